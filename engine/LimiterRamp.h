// clLimiterRamp: look-ahead peak limiter of one channel with a settable gain
// (the volume). Samples enter the look-ahead ring unscaled; the gain is
// applied where they leave it and moves along a smooth ramp (the rising half
// of a Dolph-Chebyshev window) over one ring length, both when SetGain asks
// for a new volume and when a sample would leave [-1, 1] under the gain in
// force, which then drops so that this sample leaves at exactly +-1.
//
// A negative gain (phase inversion) limits like its magnitude: the tests
// compare magnitudes and the sign stays with the gain. The signal is delayed
// by ring length - 1 samples. One instance serves one thread at a time.
#pragma once

#include <memory>

#include "base/Alloc.h"
#include "dsp/core/DSPOp.h"

template <typename T>
class clLimiterRamp
{
public:
    clLimiterRamp();
    virtual ~clLimiterRamp();
    clLimiterRamp(const clLimiterRamp &) = delete;
    clLimiterRamp &operator=(const clLimiterRamp &) = delete;

    // Ring and ramp of the next power of two not below lNewSize; resets.
    // lNewSize <= 0 throws std::runtime_error and changes nothing.
    virtual void SetSize(long lNewSize);
    // Clears the ring; gain and ramp value = target gain.
    virtual void Reset();
    // Reset(), then target gain, gain and ramp value = g (no ramp).
    virtual void Reset(T g);
    // One sample in place; true when it limited.
    virtual bool Process(T &x);
    virtual bool Process(T *pDst, const T &src);
    // Every sample in order (lCount <= 0 throws std::range_error); true when
    // any of them limited.
    virtual bool Process(T *pData, long lCount);
    virtual bool Process(T *pDst, const T *pSrc, long lCount);
    // The gain the ramp moves towards.
    virtual T GetGain() { return tGain; }
    // New target gain, reached along the ramp; true when it had to be lowered
    // to keep the samples already waiting inside [-1, 1].
    virtual bool SetGain(T g);
    // The target gain again for the samples that enter from here on (a new
    // track), when limiting had lowered it; those already waiting leave at
    // the gain they would have had. A volume ramp in progress runs on.
    void RestoreGain();
    // Back to the target gain along the ramp (as SetGain of it), when
    // limiting had lowered the gain.
    void Release();

    T GetTargetGain() const { return tTargetGain; }
    long GetDelay() const { return lRingLength > 0 ? lRingLength - 1 : 0; }

protected:
    // Bakes the rest of a running ramp into the waiting samples, relative to
    // the ramp's end, which becomes the ramp value.
    void FinishRamp();
    // A ramp of one ring length from the ramp value to tGain.
    void StartRamp();
    // The one-sample step every form runs (inline in the block loops, so a
    // block costs no call per sample).
    inline bool Step(T &x);
    // The block forms: Step over lCount samples, copied from pSrc first when
    // it is not null.
    bool ProcessBlock(T *pDst, const T *pSrc, long lCount);
    // lCount steps at once while no ramp runs and none of the samples limits
    // or is replaced (not finite), with rings of at most kSteadyRing values.
    void SteadyRun(T *pData, long lCount);
    static constexpr long kSteadyRing = 256;

    long lWriteIdx;
    long lRingLength;
    long lMask;
    long lRampSteps;
    T tTargetGain;
    T tRampValue;
    T tRampStart;
    T tGain;
    T tRampSpan;
    T *pRing;
    T *pRampTable;
    const T *pTablePos;
    clDSPAlloc RingMem;
    clDSPAlloc TableMem;
    std::unique_ptr<clDSPOp> DSP;
};

extern template class clLimiterRamp<double>;
