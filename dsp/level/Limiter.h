// Look-ahead peak limiter for one channel: it keeps a signal inside [-1, 1]
// before it is dithered to integers or modulated to one bit. The gain starts
// at 1 and only falls: a sample that would leave [-1, 1] lowers the gain so
// that it lands exactly on +-1, and the samples already waiting in the
// look-ahead ring are faded down to meet it (a Blackman-Harris rise).
//
// It delays the signal by ring length - 1 samples. A non-finite input (NaN,
// +-Inf) is taken as silence: one bad sample must not drive the gain to zero
// or poison the ring for good. One instance serves one thread at a time.
#pragma once

#include <cmath>
#include <memory>

#include "base/Alloc.h"
#include "dsp/core/DSPOp.h"

template <typename T>
class clLimiter
{
public:
    clLimiter();
    virtual ~clLimiter();
    clLimiter(const clLimiter &) = delete;
    clLimiter &operator=(const clLimiter &) = delete;

    // Look-ahead of lNewSize samples (ring: the next power of two); resets.
    virtual void SetSize(long lNewSize);
    // Clears the ring; gain 1.
    virtual void Reset();
    // One sample in place; true when it limited.
    virtual bool Process(T &x);
    virtual bool Process(T *pDst, const T &src);
    // Every sample in order; true when any of them limited.
    virtual bool Process(T *pData, long lCount);
    virtual bool Process(T *pDst, const T *pSrc, long lCount);
    virtual T GetGain() { return tGain; }
    // The gain back at 1 for the samples that enter from here on (a new
    // track); those already waiting keep the gain they entered with.
    void RestoreGain();
    // The gain back at 1 along the look-ahead's rise, from the next sample
    // on (a cut that has served its purpose, released without a step).
    void Release();

    // Samples of delay between input and output (ring length - 1).
    long GetDelay() const { return lRingLength - 1; }
    bool IsSized() const { return pRing != nullptr; }

    // A limiting event: x entered as y = x * gain with |y| > 1. Lowers the
    // gain and fades the waiting samples; out of line, as events are rare.
    void Limit(T x, T y);

    // The state of the per-sample step (stLimiterRegs below), public so that
    // the modulator kernels can expand the step inline in their loops.
    long lWriteIdx;
    long lMask;
    long lRampSteps;
    T tRampValue;
    T tRampStart;
    T tGain;
    T tRampSpan;
    T *pRing;
    const T *pTablePos;
    // The ramp moves the gain itself (a release), not only its record.
    bool bReleasing;

protected:
    long lRingLength;
    long lLookAhead;
    T *pRampTable;
    clDSPAlloc RingMem;
    clDSPAlloc TableMem;
    std::unique_ptr<clDSPOp> DSP;
};

extern template class clLimiter<double>;

// The per-sample step on working copies of the limiter's hot fields, so a
// loop can keep them in registers (stores through the ring would otherwise
// force them back to memory every sample); Store() writes them back. In an
// unnamed namespace so that a kernel compiled for one instruction set never
// lends its copy to code built for another.
namespace
{
template <typename T>
struct stLimiterRegs
{
    explicit stLimiterRegs(clLimiter<T> &Owner)
        : Lim(Owner), lWriteIdx(Owner.lWriteIdx), lMask(Owner.lMask), lRampSteps(Owner.lRampSteps),
          tGain(Owner.tGain), pRing(Owner.pRing)
    {
    }

    // One sample in place (the limiter must be sized); true when it limited.
    [[gnu::always_inline]] bool Step(T &x)
    {
        // NaN compares false against the limit and would ride through the
        // ring; an infinity would set the gain to 0 for good. Both are
        // silence here.
        if (!std::isfinite(x)) [[unlikely]]
            x = T(0);
        const T y = x * tGain;
        pRing[lWriteIdx] = y;
        lWriteIdx = (lWriteIdx + 1) & lMask;
        const bool bLimited = std::fabs(y) > T(1);
        if (bLimited || lRampSteps > 0) [[unlikely]]
            Slow(x, y, bLimited);
        x = pRing[lWriteIdx];
        return bLimited;
    }

    void Store() const
    {
        Lim.lWriteIdx = lWriteIdx;
    }

    // A limiting event and the ramp bookkeeping, on the object itself.
    [[gnu::noinline]] void Slow(T x, T y, bool bLimited)
    {
        Lim.lWriteIdx = lWriteIdx;
        if (bLimited)
            Lim.Limit(x, y);
        if (Lim.lRampSteps > 0)
        {
            Lim.lRampSteps--;
            Lim.tRampValue = Lim.tRampStart + Lim.tRampSpan * *Lim.pTablePos++;
            if (Lim.bReleasing)
            {
                // The last step lands on the gain itself.
                Lim.tGain = Lim.lRampSteps > 0 ? Lim.tRampValue : Lim.tRampStart + Lim.tRampSpan;
                Lim.bReleasing = Lim.lRampSteps > 0;
            }
        }
        lRampSteps = Lim.lRampSteps;
        tGain = Lim.tGain;
    }

    clLimiter<T> &Lim;
    long lWriteIdx;
    const long lMask;
    long lRampSteps;
    T tGain;
    T *const pRing;
};
} // namespace
