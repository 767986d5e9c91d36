#include "dsp/level/Limiter.h"

#include <cmath>
#include <stdexcept>

#include "base/Exception.h"

template <typename T>
clLimiter<T>::clLimiter()
    : lWriteIdx(0), lMask(0), lRampSteps(0), tRampValue(1), tRampStart(0), tGain(1), tRampSpan(0),
      pRing(nullptr), pTablePos(nullptr), lRingLength(0), lLookAhead(0), pRampTable(nullptr),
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
    // Both blocks are made before any member changes, so a failed allocation
    // leaves the limiter as it was.
    clDSPAlloc NewRing;
    clDSPAlloc NewTable;
    T *pNewRing = static_cast<T *>(NewRing.SetSize(lNewRing * static_cast<long>(sizeof(T)), 64UL));
    const long lTable = 2 * lNewSize - 1;
    T *pNewTable = static_cast<T *>(NewTable.SetSize(lTable * static_cast<long>(sizeof(T)), 64UL));
    if (lTable > 1)
        DSP->WinBlackmanHarris(pNewTable, lTable);
    // The window's peak, exactly, so that an event's sample lands on +-1.
    pNewTable[lNewSize - 1] = T(1);

    RingMem = std::move(NewRing);
    TableMem = std::move(NewTable);
    pRing = pNewRing;
    pRampTable = pNewTable;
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
    if (pRing != nullptr)
        DSP->Zero(pRing, lRingLength);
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
    if (lCount <= 0)
        throw std::range_error("clLimiter::Process(): lCount <= 0");
    bool bLimited = false;
    for (long i = 0; i < lCount; i++)
        bLimited |= Process(pData[i]);
    return bLimited;
}

template <typename T>
bool clLimiter<T>::Process(T *pDst, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        throw std::range_error("clLimiter::Process(): lCount <= 0");
    bool bLimited = false;
    for (long i = 0; i < lCount; i++)
    {
        pDst[i] = pSrc[i];
        bLimited |= Process(pDst[i]);
    }
    return bLimited;
}

template class clLimiter<double>;
