// Closed-form interpolator: raises the sample rate of one channel by a power-
// of-two factor F without a prototype filter. The input is cut into
// overlapping blocks of B samples; each block is windowed (tapered cosine,
// flat over its middle half), transformed, its half spectrum padded with
// zeros to F times the length and transformed back, which gives the block's
// own band-limited (trigonometric) interpolant at F times the rate. Only the
// flat middle half of every interpolated block reaches the output.
//
// Two modes: normal overlaps blocks by three quarters and averages the two
// interpolants that cover each output quarter (output delayed by B/2 input
// samples); fast overlaps by half and takes the middle half as it is (delay
// B/4). One object works in the precision (float or double) of the stream it
// is fed; objects are made by closed_interpolator_new.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Alloc.h"
#include "dsp/core/DSPOp.h"
#include "dsp/filter/ReBuffer.h"

class clClosedInterpolator
{
public:
    clClosedInterpolator();
    virtual ~clClosedInterpolator();
    clClosedInterpolator(const clClosedInterpolator &) = delete;
    clClosedInterpolator &operator=(const clClosedInterpolator &) = delete;

    // Factor F (a power of two, see IsValidFactor) and block length B (a power
    // of two of 4 or more; the player uses 16384). Throws std::range_error for
    // other values before anything changes. Buffered input and output stay.
    virtual void Initialize(long lFactor, long lBlockSize, bool bNormal);
    // Appends srcLen input samples and interpolates every complete block; when
    // at least dstLen output samples are ready, copies exactly dstLen of them
    // and returns true, otherwise returns false and leaves dst alone (nothing
    // buffered is lost). One stream is either float or double: switching
    // precision is allowed only right after Initialize or Reset.
    virtual bool Process(float *dst, long dstLen, const float *src, long srcLen);
    virtual bool Process(double *dst, long dstLen, const double *src, long srcLen);
    // Back to the state right after Initialize: nothing buffered, silence
    // carried.
    virtual void Reset();
    virtual bool IsOffload();

    // Takes in one step of silence (the new inputs of a block: B/2 fast, B/4
    // normal) and keeps what it gives. Output comes a block at a time, F
    // times a step, while callers ask for F times each call's input: started
    // empty, a request finds too little now and then, and a caller that
    // fills the shortfall with zeros puts silence in the middle of the
    // stream. Primed, more than any request stays buffered, however the
    // input is cut, and no request fails; the output lags a step more. Binds
    // the stream to double precision.
    void Prime();
    // Input samples to feed (as zeros) to fill the pipeline: the block length.
    // (The output itself lags the input by B/2 or B/4 samples.)
    long GetDelay() const { return lBlockSize; }
    // True for 1, 2, 4, 8, ...
    static bool IsValidFactor(long lFactor);

    // ---- read-outs ----
    bool IsNormal() const { return bNormal != 0; }
    long GetBlockSize() const { return lBlockSize; }
    long GetOverlap() const { return lOverlap; }
    long GetSpecSize() const { return lSpecSize; }
    long GetOutSize() const { return lOutSize; }
    int GetOutShift() const { return iOutShift; }

protected:
    enum class eStream
    {
        None,
        Float,
        Double
    };

    template <typename T>
    bool ProcessT(T *dst, long dstLen, const T *src, long srcLen);
    // Interpolates the block in WorkBuf[0, B) and queues its output.
    template <typename T>
    void ProcessBlock();
    // Binds the stream to precision T, or throws when it already holds the
    // other precision.
    template <typename T>
    void CheckStream(const char *cpMethod);

    // Nonzero: normal mode; 0: fast mode.
    int32_t bNormal;
    // B: input samples in one transform block.
    long lBlockSize;
    // m: input samples a block shares with the previous one (3B/4 or B/2).
    long lOverlap;
    // F*B/2 + 1: bins of the output-length transform.
    long lSpecSize;
    // F*B: length of the inverse transform.
    long lOutSize;
    // One block yields lOutSize >> iOutShift output samples (2 normal, 1 fast).
    int32_t iOutShift;
    std::unique_ptr<clDSPOp> pDSP;
    // Transform set-ups of size B and F*B.
    std::unique_ptr<clDSPOp> pFFTIn;
    std::unique_ptr<clDSPOp> pFFTOut;
    // F*B values: the block in its first B, then the interpolated block.
    clDSPAlloc WorkBuf;
    // m values: the tail of the previous block.
    clDSPAlloc CarryBuf;
    // F*B/2 + 1 complex values; bins B/2 + 1 and up stay zero.
    clDSPAlloc SpecBuf;
    // F*B/4 values: the previous block's third quarter (normal mode).
    clDSPAlloc AverageBuf;
    clDSPAlloc FloatWindowBuf;
    clDSPAlloc WindowBuf;
    clReBuffer InBuf;
    clReBuffer OutBuf;
    // Set once Initialize has sized everything; a failed Initialize clears it.
    bool bInitialized;
    // Precision of the samples the FIFOs and carried buffers hold, and
    // whether they hold anything since Initialize or Reset.
    eStream eStreamType;
    bool bStreamStarted;
};
