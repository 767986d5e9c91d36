// Convolution of a stream with several short filters at once by overlap-save
// in the frequency domain, frame by frame. Two shapes, the two halves of an
// integer rate change in polyphase form:
//
// - spread (interpolating): one input line, P branch filters, P outputs per
//   input sample, interleaved: y[n P + p] = Σ_i g_p[i] x[n - i];
// - gather (decimating): P input lines (the phases of the high-rate input),
//   one output: y[n] = Σ_p Σ_i g_p[i] x_p[n - i].
//
// A frame takes N samples of each line (an FFT length, a power of two): the
// last N - B of the previous frame and B new ones, B = N - K + 1 for filters
// of K taps, and makes the B outputs (per branch) of the new samples. The
// streams below place frames at fixed positions of the stream (frame f takes
// line samples f B … (f + 1) B - 1), so that the result never depends on how
// the stream reached them; they hand out the outputs one frame late, after B
// (spread: B P) zeros, so that every call can return as many outputs as a
// direct sum would, whatever the frame boundaries.
//
// The branch spectra are computed once and shared read-only by every copy
// (the channels of one stream); each object has its own work area and
// transform tables, so copies may run on different threads.
#pragma once

#include <memory>

#include "base/Alloc.h"
#include "dsp/core/CpuTier.h"

class clBranchConvolution
{
public:
    explicit clBranchConvolution(eDSPTier eTier = dsp_active_tier());
    ~clBranchConvolution();
    clBranchConvolution(const clBranchConvolution &) = delete;
    clBranchConvolution &operator=(const clBranchConvolution &) = delete;

    // lBranches filters of lTaps each, filter p at pdFilters[p lTaps …] in
    // natural order (tap 0 weighs the newest sample), each scaled by dGain;
    // lSize the FFT length (a power of two above lTaps). std::range_error for
    // sizes that do not fit.
    void Initialize(const double *pdFilters, long lBranches, long lTaps, long lSize, double dGain = 1.0);
    // A new object with this one's spectra (shared) and tier, its own work.
    std::unique_ptr<clBranchConvolution> Share() const;

    long GetSize() const { return lSize; }
    long GetTaps() const { return lTaps; }
    long GetBranches() const { return lBranches; }
    // New samples per frame and line: B = N - K + 1.
    long GetFrame() const { return lSize - lTaps + 1; }
    eDSPTier GetTier() const { return eTier; }
    // Rows a line apart from a power of two: the interleave reads a column
    // of all rows at once, which would otherwise fall in one cache set.
    long GetRowStride() const { return lSize + 8; }

    // pdLine: N samples, the oldest first; writes the B outputs of branch p
    // to pdRows[p S + K - 1 …] (P rows of S = GetRowStride() values; the
    // first K - 1 of a row are scratch).
    void Spread(double *pdRows, const double *pdLine);
    // The interleaved outputs lFirst … lFirst + lCount - 1 of a frame that
    // Spread made (output m P + p is branch p's output m).
    void Interleave(double *pdDst, const double *pdRows, long lFirst, long lCount) const;
    void Interleave(float *pfDst, const double *pdRows, long lFirst, long lCount) const;
    // ppdLines: P lines of N samples; writes pdDst[m], m < B.
    void Gather(double *pdDst, const double *const *ppdLines);

    // ---- streams (each object keeps one) ----

    // Back to the start of a stream: empty lines, and the frame of silence
    // in front. lHold: outputs of the last input position that a direct sum
    // hands out only with the next input (0, or P - 1 for the polyphase
    // engine's schedule).
    void StartStream(long lHold = 0);
    // Spread: lCount inputs in; out go the outputs due after them, T P -
    // lHold after T inputs since the start (none before the first). Returns
    // the count written.
    long StreamSpread(double *pdDst, const double *pdSrc, long lCount);
    long StreamSpread(float *pfDst, const float *pfSrc, long lCount);
    // The count StreamSpread would write for lCount more inputs.
    long SpreadDue(long lCount) const { return OutputsAfter(lStreamIn + lCount) - lStreamOut; }
    // Gather: lCount P inputs in (the high-rate stream u; line p takes
    // u[m P - p] for output m, u before the start being 0), lCount outputs
    // out.
    void StreamGather(double *pdDst, const double *pdSrc, long lCount);

    // Processor time of one output, in units of one multiply-add of the
    // direct sum, for branches of lTaps taps transformed at lSize (a model of
    // this machine's measured costs; used to choose a form and a size).
    static double CostPerOutput(long lTaps, long lBranches, long lSize, bool bGather);
    // The same model for a plain overlap block convolution of FFT length
    // lSize that takes lNew new samples a block: its cost per output.
    static double BlockCostPerOutput(long lSize, long lNew);
    // The size of least cost per output for such branches, at most
    // lMaxSize (0 when none above lTaps fits).
    static long BestSize(long lTaps, long lBranches, bool bGather, long lMaxSize);

private:
    struct stSpectra;

    void PrepareWork();
    // Spread of the line already in the transform buffer (destroyed).
    void SpreadX(double *pdRows);
    void Forward(double *pdData);
    void Inverse(double *pdData);
    long OutputsAfter(long lInputs) const { return lInputs > 0 ? lInputs * lBranches - lStreamHold : 0; }
    template <typename T>
    long StreamSpreadT(T *pDst, const T *pSrc, long lCount);
    // The two frame slots of a stream: frame f in slot (f + 1) mod 2, slot 0
    // starting as the silence in front of frame 0.
    double *Slot(long lFrameNo) const { return pdSlots + ((lFrameNo + 1) & 1) * lSlotSize; }

    eDSPTier eTier;
    long lSize = 0;
    long lTaps = 0;
    long lBranches = 0;
    std::shared_ptr<const stSpectra> pSpectra;
    long *plIndex = nullptr;
    double *pdTwiddle = nullptr;
    double *pdX = nullptr;
    double *pdY = nullptr;
    clDSPAlloc IndexBuf;
    clDSPAlloc TwiddleBuf;
    clDSPAlloc WorkBuf;
    // The stream: the lines (one, or P for a gather) hold the last N - B
    // samples of the previous frame and lStreamFill new ones; lStreamIn
    // inputs (line samples for a gather) taken, lStreamOut outputs handed out.
    long lStreamHold = 0;
    long lStreamFill = 0;
    long lStreamIn = 0;
    long lStreamOut = 0;
    long lSlotSize = 0;
    double *pdLines = nullptr;
    double *pdSlots = nullptr;
    clDSPAlloc StreamBuf;
    // Gather: the last P - 1 inputs before the next output's group.
    clDSPAlloc TailBuf;
};
