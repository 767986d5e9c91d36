// Decimation, interpolation and resampling primitives of clDSPOp. Sample
// values move bit for bit where no arithmetic is asked for; positions and
// blends are computed in the element type.
#include <algorithm>

#include "dsp/core/DSPOp.h"

namespace
{

template <typename T>
void Decimate(T *pDest, const T *pSrc, long lFactor, long lCount)
{
    if (lFactor <= 0)
        return;
    const long lOut = lCount / lFactor;
    // Output i reads only positions i · N and later: safe in place.
    for (long i = 0; i < lOut; i++)
        pDest[i] = pSrc[i * lFactor];
}

template <typename T>
void DecimateAverage(T *pDest, const T *pSrc, long lFactor, long lCount)
{
    if (lFactor <= 0)
        return;
    const long lOut = lCount / lFactor;
    const T tFactor = static_cast<T>(lFactor);
    for (long i = 0; i < lOut; i++)
    {
        const T *pBlock = pSrc + i * lFactor;
        T tSum = T(0);
        for (long k = 0; k < lFactor; k++)
            tSum += pBlock[k];
        pDest[i] = tSum / tFactor;
    }
}

template <typename T>
void Interpolate(T *pDest, const T *pSrc, long lFactor, long lCount)
{
    if (lFactor <= 0 || lCount <= 0)
        return;
    // Zeros first in one sweep, then the samples: a zero run per sample would
    // cost a call each.
    std::fill(pDest, pDest + lCount * lFactor, T(0));
    for (long i = 0; i < lCount; i++)
        pDest[i * lFactor] = pSrc[i];
}

template <typename T>
void InterpolateLinear(T *pDest, const T *pSrc, long lFactor, long lCount)
{
    if (lFactor <= 0 || lCount <= 0)
        return;
    const T tFactor = static_cast<T>(lFactor);
    for (long i = 0; i < lCount; i++)
    {
        const T x = pSrc[i];
        // After the last sample the line through the last two continues; a
        // single sample has no slope and is held.
        T tNext;
        if (i < lCount - 1)
            tNext = pSrc[i + 1];
        else
            tNext = lCount >= 2 ? (x - pSrc[lCount - 2]) + x : x;
        T *pOut = pDest + i * lFactor;
        pOut[0] = x;
        for (long k = 1; k < lFactor; k++)
        {
            const T tWeightX = static_cast<T>(k - lFactor) / -tFactor;
            const T tWeightNext = static_cast<T>(k) / tFactor;
            pOut[k] = x * tWeightX + tNext * tWeightNext;
        }
    }
}

template <typename T>
void InterpolateHold(T *pDest, const T *pSrc, long lFactor, long lCount)
{
    if (lFactor <= 0)
        return;
    for (long i = 0; i < lCount; i++)
        for (long k = 0; k < lFactor; k++)
            pDest[i * lFactor + k] = pSrc[i];
}

// Nearest source position of output i: trunc(i · r + 0.5), r = n/m, kept
// below lLimit.
template <typename T>
inline long NearestPosition(long i, T tRatio, long lLimit)
{
    const long j = static_cast<long>(static_cast<T>(i) * tRatio + T(0.5));
    return j >= lLimit ? lLimit - 1 : j;
}

// Nothing to take samples from.
template <typename T>
void Silence(T *pDest, long lDestCount)
{
    for (long i = 0; i < lDestCount; i++)
        pDest[i] = T(0);
}

template <typename T>
void Resample(T *pDest, long lDestCount, const T *pSrc, long lSrcCount)
{
    if (lDestCount <= 0)
        return;
    if (lSrcCount <= 0)
    {
        Silence(pDest, lDestCount);
        return;
    }
    const T tRatio = static_cast<T>(lSrcCount) / static_cast<T>(lDestCount);
    for (long i = 0; i < lDestCount; i++)
        pDest[i] = pSrc[NearestPosition(i, tRatio, lSrcCount)];
}

}  // namespace

#define DSP_MULTIRATE_PAIR(Name)                                                 \
    void clDSPOp::Name(float *pfDest, const float *pfSrc, long lFactor, long lCount)   \
    {                                                                            \
        ::Name(pfDest, pfSrc, lFactor, lCount);                                  \
    }                                                                            \
    void clDSPOp::Name(double *pdDest, const double *pdSrc, long lFactor, long lCount) \
    {                                                                            \
        ::Name(pdDest, pdSrc, lFactor, lCount);                                  \
    }

DSP_MULTIRATE_PAIR(Decimate)
DSP_MULTIRATE_PAIR(DecimateAverage)
DSP_MULTIRATE_PAIR(Interpolate)
DSP_MULTIRATE_PAIR(InterpolateLinear)
DSP_MULTIRATE_PAIR(InterpolateHold)

#undef DSP_MULTIRATE_PAIR

void clDSPOp::Resample(float *pfDest, long lDestCount, const float *pfSrc, long lSrcCount)
{
    ::Resample(pfDest, lDestCount, pfSrc, lSrcCount);
}

void clDSPOp::Resample(double *pdDest, long lDestCount, const double *pdSrc, long lSrcCount)
{
    ::Resample(pdDest, lDestCount, pdSrc, lSrcCount);
}

namespace
{

// Lengthening interpolates linearly at the output's own source position
// p = i · r (r = n/m), between the samples on either side of it; shortening
// averages the source samples from each output's nearest position up to the
// next output's, the last block running to the end of the source.
template <typename T, class FnCopy>
void ResampleLinear(T *pDest, long lDestCount, const T *pSrc, long lSrcCount, FnCopy &&fnCopy)
{
    if (lDestCount <= 0)
        return;
    if (lDestCount == lSrcCount)
    {
        fnCopy(pDest, pSrc, lSrcCount);
        return;
    }
    if (lSrcCount <= 0)
    {
        Silence(pDest, lDestCount);
        return;
    }
    const T tRatio = static_cast<T>(lSrcCount) / static_cast<T>(lDestCount);
    if (lDestCount > lSrcCount)
    {
        for (long i = 0; i < lDestCount; i++)
        {
            const T tPos = static_cast<T>(i) * tRatio;
            long a = static_cast<long>(tPos);
            if (a >= lSrcCount)
                a = lSrcCount - 1;
            const long b = a + 1 < lSrcCount ? a + 1 : lSrcCount - 1;
            const T tFrac = tPos - static_cast<T>(a);
            const T v = pSrc[a];
            pDest[i] = v + (pSrc[b] - v) * tFrac;
        }
        return;
    }
    for (long i = 0; i < lDestCount; i++)
    {
        const long a = NearestPosition(i, tRatio, lSrcCount);
        const long b = i + 1 < lDestCount ? NearestPosition(i + 1, tRatio, lSrcCount) : lSrcCount;
        if (b - a < 1)
        {
            pDest[i] = pSrc[a];
            continue;
        }
        T tSum = T(0);
        for (long k = a; k < b; k++)
            tSum += pSrc[k];
        pDest[i] = tSum / static_cast<T>(b - a);
    }
}

}  // namespace

void clDSPOp::ResampleLinear(float *pfDest, long lDestCount, const float *pfSrc, long lSrcCount)
{
    ::ResampleLinear(pfDest, lDestCount, pfSrc, lSrcCount,
        [this](float *pD, const float *pS, long n) { Copy(pD, pS, n); });
}

void clDSPOp::ResampleLinear(double *pdDest, long lDestCount, const double *pdSrc, long lSrcCount)
{
    ::ResampleLinear(pdDest, lDestCount, pdSrc, lSrcCount,
        [this](double *pD, const double *pS, long n) { Copy(pD, pS, n); });
}
