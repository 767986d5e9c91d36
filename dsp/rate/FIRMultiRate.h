// Rate change of one channel by 2, 3, 4 or 8 with a windowed-sinc FIR lowpass
// designed on the spot, in linear phase or turned minimum phase. Both run the
// filter's polyphase branches, so no zero of the stuffed stream is multiplied
// and no discarded output is computed: the decimator buffers its input and
// sums one branch per input phase, the interpolator makes one output phase
// per branch and buffers its output.
//
// The upper band (bHighBand) is the mirror image of the lower-band design:
// the prototype's taps with every odd one negated (z -> -z), which passes the
// top of the band as the IIR tables' upper bands do.
//
// A stage works in the precision named by the type of the reserved pointer of
// its Initialize and is then fed only that type.
#pragma once

#include <memory>

#include "base/Alloc.h"
#include "dsp/core/DSPOp.h"
#include "dsp/filter/BranchConvolution.h"
#include "dsp/filter/ReBuffer.h"

class clFIRMultiRate
{
public:
    clFIRMultiRate();
    virtual ~clFIRMultiRate();
    clFIRMultiRate(const clFIRMultiRate &) = delete;
    clFIRMultiRate &operator=(const clFIRMultiRate &) = delete;

    // Linear phase. lTaps 0 takes the default length of the ratio (lower
    // band 255, 383, 511, 1023; upper band 255, 191, 127, 63 for ratios 2, 3,
    // 4, 8). False for any other ratio (nothing designed; the stage is then
    // not usable until a successful Initialize).
    bool Initialize(long lRatio, const double *pdReserved, bool bHighBand, long lTaps);
    bool Initialize(long lRatio, const float *pfReserved, bool bHighBand, long lTaps);
    // The same prototype with its phase blended from minimum (0) towards
    // linear (the blend grows with dPhaseMix).
    bool InitializeMinimumPhase(long lRatio, const double *pdReserved, bool bHighBand, long lTaps, double dPhaseMix);
    bool InitializeMinimumPhase(long lRatio, const float *pfReserved, bool bHighBand, long lTaps, float fPhaseMix);
    // History and decimation phase cleared, coefficients kept.
    virtual void Reset();

    long GetRatio() const { return lRatio; }
    bool IsReady() const { return bReady; }
    // Lets the next design run a double stage's branches as transform frames
    // (clBranchConvolution) where that costs less than the direct sums: the
    // stream then comes one frame later, after as many zeros, and every call
    // still gives what it gave before. lSize forces that FFT length.
    void SetFastConvolution(bool bAllow, long lSize = 0)
    {
        bFastAllowed = bAllow;
        lFastForced = lSize;
    }
    bool IsFastConvolution() const { return static_cast<bool>(pFast); }
    // The delay the frames add, in samples of the stage's input (0 without).
    long GetFrameDelay() const;
    // A whole rate change given as lTaps taps (tap 0 weighs the newest
    // sample) at ratio lRatio, outputs scaled by dGain: only as transform
    // frames, and only when they fit and cost less per output than
    // dAgainst (in the units of clBranchConvolution::CostPerOutput). True
    // when the stage then runs them; false leaves it as it was. A chain puts
    // its composed stages here.
    bool InitializeFrames(const double *pdTaps, long lTaps, long lRatio, double dGain, double dAgainst);
    // Whether InitializeFrames would take lTaps taps at that ratio.
    bool FramesPay(long lTaps, long lRatio, double dAgainst) const { return FrameSize(lTaps, lRatio, dAgainst) > 0; }
    // What this stage costs per output as set up (direct sums or frames).
    double CostPerOutput() const;
    // Coefficients in natural order (the set-up's precision) and their count.
    long GetCoeffs(clDSPAlloc &Dest) { return pFIR->FIRGetCoeffs(Dest); }

    // Cutoff of the lower-band prototype (1 = Nyquist of the high rate) and
    // default length; 0 taps for an unsupported ratio.
    static double Cutoff(long lRatio);
    static long DefaultTaps(long lRatio, bool bHighBand);

protected:
    template <typename T>
    bool Design(long lRatio, bool bHighBand, long lTaps, bool bMinimumPhase, T PhaseMix);
    // Called after every successful design, with its precision (the
    // interpolator keeps its polyphase branches).
    virtual void CoefficientsChanged(bool) {}
    // Throws unless a design is in place.
    void CheckReady(const char *cpWhere) const;
    // The FFT length of frames for lTaps taps at that ratio, 0 when they do
    // not fit or do not cost less than dAgainst.
    long FrameSize(long lTaps, long lRatio, double dAgainst) const;
    // Whether the stage sums its branches into one output (a decimator).
    virtual bool Gathers() const = 0;
    // The stage's buffers emptied for frames that InitializeFrames set up.
    virtual void FramesReady() {}
    // The frames for K-tap branches in the layout of the branch table
    // (oldest input first), when allowed and cheaper; else none.
    void PlanFast(const double *pdBranches, long lTaps, bool bGather, double dGain);
    // Frames of lSize for lRatio branches of K taps (branch table layout).
    void StartFrames(const double *pdBranches, long lRatio, long K, long lSize, bool bGather, double dGain);

    long lRatio;
    std::unique_ptr<clDSPOp> pFIR;
    bool bReady;
    bool bFastAllowed = false;
    bool bFastGather = false;
    long lFastForced = 0;
    std::unique_ptr<clBranchConvolution> pFast;
};

class clFIRDecimator : public clFIRMultiRate
{
public:
    clFIRDecimator();
    ~clFIRDecimator() override;

    void Put(const float *pfSrc, long lCount);
    void Put(const double *pdSrc, long lCount);
    // False, with nothing taken, while fewer than lCount × ratio inputs wait.
    bool Get(float *pfDst, long lCount);
    bool Get(double *pdDst, long lCount);
    // Output samples a Get could take now.
    long Available() const { return lRatio >= 1 ? InBuf.GetCount() / lRatio : 0; }
    void Reset() override;
    void Uninitialize();

protected:
    template <typename T>
    bool GetT(T *pDst, long lCount);
    template <typename T>
    void Branches(const T *pCoeffs, long lTaps);
    void CoefficientsChanged(bool bDouble) override;
    bool Gathers() const override { return true; }
    void FramesReady() override;

    clDSPAlloc WorkBuf;
    std::unique_ptr<clDSPOp> pDSP;
    clReBuffer InBuf;
    // Polyphase form: branch p runs over the inputs ratio·m − p of output m,
    // so each branch is a plain FIR over its own line of inputs, outputs
    // across the vector lanes. Tails keeps each line's last lBranchTaps − 1
    // inputs, then the block's last ratio − 1 raw inputs.
    long lBranchTaps;
    clDSPAlloc BranchCoeffs;
    clDSPAlloc Tails;
    clDSPAlloc Lines;
    bool bDoubleBranches;
};

class clFIRInterpolator : public clFIRMultiRate
{
public:
    clFIRInterpolator();
    ~clFIRInterpolator() override;

    // Makes lCount × ratio output samples available at once.
    void Put(const float *pfSrc, long lCount);
    void Put(const double *pdSrc, long lCount);
    bool Get(float *pfDst, long lCount);
    bool Get(double *pdDst, long lCount);
    long Available() const { return OutBuf.GetCount(); }
    // The lCount × ratio outputs of lCount inputs straight to pDst, past the
    // output buffer: for a caller that hands them on at once (a chain's
    // inner stage) and never mixes this with Put and Get.
    void Filter(float *pfDst, const float *pfSrc, long lCount);
    void Filter(double *pdDst, const double *pdSrc, long lCount);
    void Reset() override;
    void Uninitialize();

protected:
    template <typename T>
    void PutT(const T *pSrc, long lCount);
    template <typename T>
    void FilterT(T *pDst, const T *pSrc, long lCount);
    template <typename T>
    void Branches(const T *pCoeffs, long lTaps);
    void CoefficientsChanged(bool bDouble) override;
    bool Gathers() const override { return false; }
    void FramesReady() override;

    clDSPAlloc WorkBuf;
    std::unique_ptr<clDSPOp> pDSP;
    clReBuffer OutBuf;
    // Polyphase form of the coefficients: branch p holds h[p + k·ratio] for
    // k = 0 .. lBranchTaps-1 (zero past the end), oldest input first; the
    // last lBranchTaps − 1 inputs, and the line they start (with the block
    // behind them) that every branch runs over.
    long lBranchTaps;
    clDSPAlloc BranchCoeffs;
    clDSPAlloc History;
    clDSPAlloc Line;
    bool bDoubleBranches;
};
