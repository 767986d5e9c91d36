#include "engine/LimiterRamp.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <stdexcept>
#include <type_traits>

#include "dsp/level/LimiterBlocks.h"

namespace
{
// Side-lobe ratio of the ramp's Dolph-Chebyshev window.
constexpr double RAMP_SIDELOBES = 1.0 / 16777216.0;
// Samples tested together for a steady run.
constexpr long kScanStretch = 64;

// Whether every sample is finite and stays within [-1, 1] under the gain:
// one pass without an early exit, two samples a vector for doubles.
template <typename T>
bool Passes(const T *pData, long lCount, T tAbsGain)
{
    long k = 0;
    bool bAll = true;
    if constexpr (std::is_same_v<T, double>)
    {
        const __m128d vAbs = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
        const __m128d vGain = _mm_set1_pd(tAbsGain), vOne = _mm_set1_pd(1.0);
        __m128d vAll = _mm_castsi128_pd(_mm_set1_epi64x(-1));
        for (; k + 2 <= lCount; k += 2)
            // A NaN compares false, as in the scalar test.
            vAll = _mm_and_pd(vAll, _mm_cmple_pd(_mm_mul_pd(_mm_and_pd(_mm_loadu_pd(pData + k), vAbs), vGain), vOne));
        bAll = _mm_movemask_pd(vAll) == 3;
    }
    for (; k < lCount; k++)
        bAll &= std::fabs(pData[k]) * tAbsGain <= T(1);
    return bAll;
}

// pDst[k] = clamp(tGain pSrc[k]) for arrays that do not overlap (finite
// values: min and max give what the clamp gives).
template <typename T>
void ScaleClamp(T *__restrict pDst, const T *__restrict pSrc, long lCount, T tGain)
{
    long k = 0;
    if constexpr (std::is_same_v<T, double>)
    {
        const __m128d vGain = _mm_set1_pd(tGain), vOne = _mm_set1_pd(1.0), vMinusOne = _mm_set1_pd(-1.0);
        for (; k + 2 <= lCount; k += 2)
            _mm_storeu_pd(pDst + k,
                _mm_min_pd(_mm_max_pd(_mm_mul_pd(vGain, _mm_loadu_pd(pSrc + k)), vMinusOne), vOne));
    }
    for (; k < lCount; k++)
        pDst[k] = std::clamp(tGain * pSrc[k], T(-1), T(1));
}
}   // namespace

template <typename T>
clLimiterRamp<T>::clLimiterRamp()
    : lWriteIdx(0), lRingLength(0), lMask(0), lRampSteps(0), tTargetGain(1), tRampValue(1), tRampStart(0),
      tGain(1), tRampSpan(0), pRing(nullptr), pRampTable(nullptr), pTablePos(nullptr), DSP(dspop_new())
{
}

template <typename T>
clLimiterRamp<T>::~clLimiterRamp() = default;

template <typename T>
void clLimiterRamp<T>::SetSize(long lNewSize)
{
    if (lNewSize <= 0)
        throw std::runtime_error("clLimiterRamp::SetSize(): lNewSize <= 0");
    const long lNewRing = clDSPOp::ToPowerOfTwo(lNewSize);
    vlt_limiter::MakeRingAndTable<T>(lNewRing, 2 * lNewRing - 1, lNewRing - 1,
        [&](T *pTable, long lTable) { DSP->WinDolphChebyshev(pTable, lTable, static_cast<T>(RAMP_SIDELOBES)); },
        RingMem, TableMem, pRing, pRampTable);
    pTablePos = pRampTable;
    lRingLength = lNewRing;
    lMask = lNewRing - 1;
    Reset();
}

template <typename T>
void clLimiterRamp<T>::Reset()
{
    lWriteIdx = 0;
    lRampSteps = 0;
    tGain = tTargetGain;
    tRampValue = tTargetGain;
    if (pRing != nullptr)
        DSP->Zero(pRing, lRingLength);
}

template <typename T>
void clLimiterRamp<T>::Reset(T g)
{
    Reset();
    tTargetGain = g;
    tGain = g;
    tRampValue = g;
}

template <typename T>
void clLimiterRamp<T>::FinishRamp()
{
    if (lRampSteps <= 0)
        return;
    // The waiting samples leave under the next ramp, which starts at this
    // ramp's end value: they carry the rest of this ramp relative to that
    // end, so the level at the output runs on without a step. (Baking the
    // plain ramp values in would scale them by the end value twice.) A ramp
    // that ends on silence leaves them as they are: the next ramp starts
    // from 0.
    // Every ramp runs towards the gain in force (both starters set it first).
    const T tEnd = tGain;
    const bool bRelative = tEnd != T(0);
    long lSlot = lWriteIdx;
    while (lRampSteps > 0)
    {
        lRampSteps--;
        const T tValue = tRampStart + tRampSpan * *pTablePos++;
        if (bRelative)
            pRing[lSlot] *= tValue / tEnd;
        lSlot = (lSlot + 1) & lMask;
    }
    tRampValue = tEnd;
}

template <typename T>
void clLimiterRamp<T>::StartRamp()
{
    tRampStart = tRampValue;
    tRampSpan = tGain - tRampValue;
    pTablePos = pRampTable;
    lRampSteps = lRingLength;
}

template <typename T>
bool clLimiterRamp<T>::SetGain(T g)
{
    tTargetGain = g;
    bool bLowered = false;
    if (pRing == nullptr)
    {
        // Not sized yet: the gain is simply in force once the ring exists.
        tGain = g;
        tRampValue = g;
        return false;
    }
    FinishRamp();
    T tPeak = T(0);
    for (long i = 0; i < lRingLength; i++)
        tPeak = std::max(tPeak, std::fabs(pRing[i]));
    if (std::fabs(g) * tPeak > T(1))
    {
        tGain = std::copysign(T(1) / tPeak, g);
        bLowered = true;
    }
    else
        tGain = g;
    StartRamp();
    return bLowered;
}

template <typename T>
void clLimiterRamp<T>::RestoreGain()
{
    // Below the target only by limiting (a muted target is never limited).
    if (pRing == nullptr || tGain == tTargetGain || tTargetGain == T(0) || tGain == T(0))
        return;
    // The waiting samples leave under the target from now on: they carry
    // their own gain relative to it, so the output runs on as it was.
    FinishRamp();
    const T tScale = tGain / tTargetGain;
    for (long i = 0; i < lRingLength; i++)
        pRing[i] *= tScale;
    tGain = tTargetGain;
    tRampValue = tTargetGain;
}

template <typename T>
void clLimiterRamp<T>::Release()
{
    if (pRing != nullptr && tGain != tTargetGain)
        SetGain(tTargetGain);
}

template <typename T>
inline bool clLimiterRamp<T>::Step(T &x)
{
    // NaN would ride through the comparisons and an infinity would set the
    // gain to 0 for good: both are silence here.
    const T tIn = std::isfinite(x) ? x : T(0);
    pRing[lWriteIdx] = tIn;
    lWriteIdx = (lWriteIdx + 1) & lMask;
    const T tOut = pRing[lWriteIdx];
    const bool bLimited = std::fabs(tIn) * std::fabs(tGain) > T(1);
    if (bLimited)
    {
        FinishRamp();
        tGain = std::copysign(T(1) / std::fabs(tIn), tGain);
        StartRamp();
    }
    if (lRampSteps > 0)
    {
        lRampSteps--;
        // The last step lands on the gain itself, not on a rounded sum.
        tRampValue = lRampSteps > 0 ? tRampStart + tRampSpan * *pTablePos++ : tGain;
    }
    // 1/|x| times x need not round back to exactly 1.
    x = std::clamp(tRampValue * tOut, T(-1), T(1));
    return bLimited;
}

template <typename T>
bool clLimiterRamp<T>::Process(T &x)
{
    if (pRing == nullptr)
        throw std::runtime_error("clLimiterRamp::Process(): SetSize() not called");
    return Step(x);
}

template <typename T>
void clLimiterRamp<T>::SteadyRun(T *pData, long lCount)
{
    // The delayed sample of step k is the ring's old value for k < L - 1 and
    // input k - (L - 1) after that. Outputs go last first, so that every
    // input is read before its slot is overwritten.
    const long lDelay = lRingLength - 1;
    const long lTail = std::min(lCount, lRingLength);
    T atTail[kSteadyRing];
    std::copy(pData + lCount - lTail, pData + lCount, atTail);
    const T tValue = tRampValue;
    // Stretches of lDelay outputs from the end: each reads the stretch
    // before it, which it does not overlap.
    long lEnd = lCount;
    for (; lEnd - lDelay >= lDelay; lEnd -= lDelay)
        ScaleClamp(pData + lEnd - lDelay, pData + lEnd - 2 * lDelay, lDelay, tValue);
    for (long k = lEnd - 1; k >= 0; k--)
    {
        const T tOut = k >= lDelay ? pData[k - lDelay] : pRing[(lWriteIdx + 1 + k) & lMask];
        pData[k] = std::clamp(tValue * tOut, T(-1), T(1));
    }
    // The ring ends as the steps would leave it: the last inputs in their slots.
    for (long k = lCount - lTail; k < lCount; k++)
        pRing[(lWriteIdx + k) & lMask] = atTail[k - (lCount - lTail)];
    lWriteIdx = (lWriteIdx + lCount) & lMask;
}

template <typename T>
bool clLimiterRamp<T>::ProcessBlock(T *pDst, const T *pSrc, long lCount)
{
    if (lCount > 0 && pRing == nullptr)
        throw std::runtime_error("clLimiterRamp::Process(): SetSize() not called");
    if (lCount <= 0)
        throw std::range_error("clLimiterRamp::Process(): lCount <= 0");
    if (pSrc != nullptr && pSrc != pDst)
        std::copy(pSrc, pSrc + lCount, pDst);
    bool bLimited = false;
    long i = 0;
    while (i < lCount)
    {
        // Between ramps, a run of samples that neither limit nor need
        // replacing leaves under one gain: no step of its own per sample.
        if (lRampSteps == 0 && lRingLength <= kSteadyRing)
        {
            const T tAbsGain = std::fabs(tGain);
            long j = i;
            // Whole stretches first (a NaN or an infinity fails the test too),
            // then the stretch that holds the first sample that does not pass.
            while (j + kScanStretch <= lCount && Passes(pDst + j, kScanStretch, tAbsGain))
                j += kScanStretch;
            while (j < lCount && std::isfinite(pDst[j]) && !(std::fabs(pDst[j]) * tAbsGain > T(1)))
                j++;
            if (j > i)
            {
                SteadyRun(pDst + i, j - i);
                i = j;
                continue;
            }
        }
        bLimited |= Step(pDst[i]);
        i++;
    }
    return bLimited;
}

template <typename T>
bool clLimiterRamp<T>::Process(T *pDst, const T &src)
{
    *pDst = src;
    return Process(*pDst);
}

template <typename T>
bool clLimiterRamp<T>::Process(T *pData, long lCount)
{
    return ProcessBlock(pData, nullptr, lCount);
}

template <typename T>
bool clLimiterRamp<T>::Process(T *pDst, const T *pSrc, long lCount)
{
    return ProcessBlock(pDst, pSrc, lCount);
}

template class clLimiterRamp<double>;
