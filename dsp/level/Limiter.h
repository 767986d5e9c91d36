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

    // Samples of delay between input and output (ring length - 1).
    long GetDelay() const { return lRingLength - 1; }

protected:
    long lWriteIdx;
    long lRingLength;
    long lMask;
    long lLookAhead;
    long lRampSteps;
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

extern template class clLimiter<double>;
