// Multistage rate change of one channel by an integer ratio: a chain of up to
// 32 stages of ratio 3 or 2, all of one kind (FFT convolution, linear-phase
// FIR, IIR or minimum-phase FIR). clRecDecimator lowers the rate (stage 0 takes
// the high-rate input), clRecInterpolator raises it (stage 0 takes the low-rate
// input); the last stage holds the output for Get.
//
// Every stage object exists for the chain's whole life (32 of each kind), so
// Initialize only designs. After every Put each stage hands everything it can
// deliver to the next, through one work vector sized at Initialize, so the
// output keeps pace with the input. Only the FFT stages deliver in steps (of
// their filter's block); an FFT chain holds its first output back until it
// has those steps in reserve, so once Get has succeeded, the share of every
// later block is there in time: a stream never gets a gap after its start.
#pragma once

#include <array>
#include <cstdint>

#include "base/Alloc.h"
#include "dsp/rate/FFTMultiRate.h"
#include "dsp/rate/FIRMultiRate.h"
#include "dsp/rate/IIRMultiRate.h"

// Kind of every stage of a chain.
enum clRecStage_e : int32_t
{
    REC_STAGE_FFT = 0,
    REC_STAGE_FIR = 1,
    REC_STAGE_IIR = 2,
    REC_STAGE_FIR_MINPHASE = 3
};

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
class clRecChain
{
public:
    using Stage_e = clRecStage_e;
    static constexpr long kMaxStages = 32;

    clRecChain();
    virtual ~clRecChain();
    clRecChain(const clRecChain &) = delete;
    clRecChain &operator=(const clRecChain &) = delete;

    // Plans and sets up the chain. Without a band position (|position| below
    // the epsilon of the form) the ratio must factor exactly into 3s and 2s
    // (3x stages first: 6 -> 3, 2; 12 -> 3, 2, 2); with one it must be a power
    // of two, and each 2x stage keeps the lower or upper band so that the
    // band around the position (1 = Nyquist of the high rate) survives.
    // lLength is the FFT block length (kind 0; the work vector holds a
    // quarter of it) or the FIR length and work vector (kinds 1-3; an even
    // length loses one tap). The reserved pointer goes to every stage's
    // set-up. False, leaving the chain uninitialised, for a ratio below 2, a
    // ratio the stages cannot make exactly, more than 32 stages, an unknown
    // kind, a work vector below one sample (an FFT length below 4), or a
    // stage that refuses its set-up (an FFT length that is no power of two).
    bool Initialize(long lRatio, long lLength, const void *pReserved, Stage_e eStage, double dBandPosition,
        double dStageParam);
    // The same for float samples.
    bool Initialize(long lRatio, long lLength, const void *pReserved, Stage_e eStage, float fBandPosition,
        float fStageParam);
    void Put(const float *pfSrc, long lCount);
    void Put(const double *pdSrc, long lCount);
    // False, with nothing taken, while fewer than lCount output samples are
    // ready (or, before the first success, while an FFT chain's reserve is
    // not yet there). Meant to be asked, after each Put, for that block's
    // share of output; a caller that keeps asking for everything owed since
    // the start would never see an FFT chain's reserve fill.
    bool Get(float *pfDst, long lCount);
    bool Get(double *pdDst, long lCount);
    // Every stage in use forgets its history and buffered samples; the next
    // output waits for the reserve again.
    void Reset();
    bool IsOffload();
    void Uninitialize();
    // Lets the next Initialize of a double chain run transform frames where
    // they cost less: a lone FIR stage its own (see
    // clFIRMultiRate::SetFastConvolution); several FIR stages, or the FFT
    // stages (on the processor), as one stage whose filter is the stages'
    // filters composed, the same linear map with fewer operations.
    void SetFastConvolution(bool bAllow) { bFastAllowed = bAllow; }
    // What the frames delay the output, in output samples.
    long GetFrameDelay() const;
    // Whether the chain runs as one composed stage of frames.
    bool IsComposed() const { return bComposed; }
    // Band flags of the current stage count for a band position.
    void GetStageFlags(double dBandPosition);
    // Whether a chain without a band position can make the whole ratio: even,
    // 2 or more, nothing but 3s and 2s, at most 32 stages.
    static bool IsValidRatio(long lRatio);

    bool IsInitialized() const { return bInitialized; }
    Stage_e GetStageKind() const { return eStage; }
    long GetRatio() const { return lRatio; }
    long GetStages() const { return lStages; }
    long GetBlockSize() const { return lBlockSize; }
    long GetFilterSize() const { return lFilterSize; }
    long GetStageRatio(long lStage) const { return aFactor[lStage]; }
    bool IsHighBand(long lStage) const { return bHighBand[lStage]; }
    // Output samples held back before the first output (FFT chains).
    long GetReserve() const { return lReserve; }

protected:
    template <typename T>
    bool InitializeT(long lRatio, long lLength, const void *pReserved, Stage_e eStage, double dBandPosition,
        double dStageParam);
    template <typename T>
    bool SetUpStage(long lStage, const T *pReserved, long lLength, double dStageParam);
    template <typename T>
    void PutT(const T *pSrc, long lCount, const char *cpWhere);
    template <typename T>
    bool GetT(T *pDst, long lCount, const char *cpWhere);
    template <typename T>
    void PutDirect(const T *pSrc, long lCount);
    // Sets up the composed stage where it pays; true when it runs.
    bool Compose();
    // Inputs an interpolator's direct hand-over takes through its inner
    // stages at a time.
    static constexpr long kDirectPiece = 1024;
    // Calls F with the stage array of the current kind.
    template <typename F>
    auto WithStages(F &&Func);
    // What the FFT stages' steps can leave the output behind the input, in
    // output samples.
    long FFTReserve();

    bool bInitialized;
    Stage_e eStage;
    long lRatio;
    long lFilterSize;
    long lStages;
    long lBlockSize;
    long lReserve;
    bool bStarted;
    bool bFastAllowed = false;
    bool bComposed = false;
    std::array<bool, kMaxStages> bHighBand;
    std::array<long, kMaxStages> aFactor;
    clDSPAlloc WorkBuf;
    clDSPAlloc WorkBuf2;
    std::array<FFTStage, kMaxStages> FFTStage_;
    std::array<FIRStage, kMaxStages> FIRStage_;
    std::array<IIRStage, kMaxStages> IIRStage_;
    // The whole chain as one stage of frames (an interpolator or decimator
    // at the total ratio).
    FIRStage Composed;
};

class clRecDecimator : public clRecChain<clFFTDecimator, clFIRDecimator, clIIRDecimator, true>
{
public:
    ~clRecDecimator() override;
};

class clRecInterpolator : public clRecChain<clFFTInterpolator, clFIRInterpolator, clIIRInterpolator, false>
{
public:
    ~clRecInterpolator() override;
};
