#include "dsp/level/Limiter.h"

#include <cmath>
#include <stdexcept>

#include "base/Exception.h"
#include "dsp/level/LimiterBlocks.h"

template <typename T>
clLimiter<T>::clLimiter()
    : lWriteIdx(0), lMask(0), lRampSteps(0), tRampValue(1), tRampStart(0), tGain(1), tRampSpan(0),
      pRing(nullptr), pTablePos(nullptr), bReleasing(false), lRingLength(0), lLookAhead(0), pRampTable(nullptr),
      DSP(dspop_new())
{
}

template <typename T>
clLimiter<T>::~clLimiter() = default;

template <typename T>
void clLimiter<T>::SetSize(long lNewSize)
{
    if (lNewSize <= 0)
        throw std::runtime_error("clLimiter::SetSize(): lNewSize <= 0");
    const long lNewRing = clDSPOp::ToPowerOfTwo(lNewSize);
    // The window's peak is exactly 1, so that an event's sample lands on +-1.
    vlt_limiter::MakeRingAndTable<T>(lNewRing, 2 * lNewSize - 1, lNewSize - 1,
        [&](T *pTable, long lTable) { DSP->WinBlackmanHarris(pTable, lTable); }, RingMem, TableMem, pRing,
        pRampTable);
    pTablePos = pRampTable;
    lRingLength = lNewRing;
    lMask = lNewRing - 1;
    Reset();
    lLookAhead = lNewSize;
}

template <typename T>
void clLimiter<T>::Reset()
{
    lWriteIdx = 0;
    lRampSteps = 0;
    tRampValue = T(1);
    tGain = T(1);
    bReleasing = false;
    if (pRing != nullptr)
        DSP->Zero(pRing, lRingLength);
}

template <typename T>
void clLimiter<T>::RestoreGain()
{
    // The ring holds its samples already scaled: only the entry changes.
    tGain = T(1);
    tRampValue = T(1);
    lRampSteps = 0;
    bReleasing = false;
}

template <typename T>
void clLimiter<T>::Release()
{
    if (pRing == nullptr || tGain == T(1))
        return;
    // The rising half of the event's fade, from the gain now to 1, applied
    // as the samples enter.
    tRampStart = tGain;
    tRampSpan = T(1) - tGain;
    tRampValue = tGain;
    pTablePos = pRampTable + 1;
    lRampSteps = lLookAhead - 1;
    bReleasing = true;
}

template <typename T>
bool clLimiter<T>::Process(T &x)
{
    if (pRing == nullptr)
        throw std::runtime_error("clLimiter::Process(): SetSize() not called");
    stLimiterRegs<T> Regs(*this);
    const bool bLimited = Regs.Step(x);
    Regs.Store();
    return bLimited;
}

template <typename T>
void clLimiter<T>::Limit(T x, T y)
{
    const T r = T(1) / std::fabs(y);
    const T tNewGain = T(1) / std::fabs(x);
    tRampStart = tRampValue;
    tRampSpan = tNewGain - tRampStart;
    tGain = tNewGain;
    bReleasing = false;
    // The waiting samples were all scaled by the old gain, so the fade runs
    // from 1 at the oldest (continuing what was already sent) to r at the
    // newest. Starting it at the ramp value instead would step the output
    // down by the old gain at every event after the first.
    const T k = r - T(1);
    // The newest lLookAhead samples; with a power-of-two look-ahead that is
    // the whole ring, from the oldest slot at the write index.
    const long lFirst = lWriteIdx + lRingLength - lLookAhead;
    for (long i = 0; i < lLookAhead; i++)
        pRing[(lFirst + i) & lMask] *= T(1) + k * pRampTable[i];
    // 1 + (r - 1) need not round back to r: the event's own sample is set to
    // its limit outright.
    pRing[(lWriteIdx + lMask) & lMask] = std::copysign(T(1), y);
    pTablePos = pRampTable + 1;
    lRampSteps = lLookAhead - 1;
}

template <typename T>
bool clLimiter<T>::Process(T *pDst, const T &src)
{
    *pDst = src;
    return Process(*pDst);
}

template <typename T>
bool clLimiter<T>::Process(T *pData, long lCount)
{
    return vlt_limiter::ForEachSample<T>(pData, nullptr, lCount, "clLimiter::Process(): lCount <= 0",
        [this](T &x) { return Process(x); });
}

template <typename T>
bool clLimiter<T>::Process(T *pDst, const T *pSrc, long lCount)
{
    return vlt_limiter::ForEachSample<T>(pDst, pSrc, lCount, "clLimiter::Process(): lCount <= 0",
        [this](T &x) { return Process(x); });
}

template class clLimiter<double>;
