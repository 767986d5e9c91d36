// Non-zero bound, peak and mean kernels, written once over the tier trait and
// instantiated by Extremes.tier.cpp once per listed tier. No form
// fuses or approximates: the non-zero and peak indices are the same in every
// tier; the mean's partial sums group differently per vector width.
#pragma once

#include <cmath>
#include <limits>

#include "dsp/core/Simd.h"
#include "dsp/core/SimdExtras.h"
#include "dsp/core/TierDispatch.h"

struct stExtremesTable
{
    long (*FirstNonZeroF)(const float *, long);
    long (*FirstNonZeroD)(const double *, long);
    long (*PeakIndexF)(const float *, long);
    long (*PeakIndexD)(const double *, long);
    float (*MeanF)(const float *, long);
    double (*MeanD)(const double *, long);
};

VLT_DECLARE_TIER_TABLES(stExtremesTable, dsp_extremes);

namespace
{

namespace extremes_kernels
{

using namespace simd_extras;

template <class Tr, typename T>
long FirstNonZero(const T *pSrc, long lCount)
{
    using S = tSimd<Tr, T>;
    constexpr T Epsilon = std::numeric_limits<T>::epsilon();
    const typename S::V vEpsilon = S::set1(Epsilon);
    long i = 0;
    for (; i + S::W <= lCount; i += S::W)
    {
        // Ordered compare: a NaN lane never counts.
        const unsigned uHits = MaskGreater<S>(Abs<S>(S::loadu(pSrc + i)), vEpsilon);
        if (uHits)
            return i + __builtin_ctz(uHits);
    }
    for (; i < lCount; ++i)
        if (std::fabs(pSrc[i]) > Epsilon)
            return i;
    return -1;
}

// Largest magnitude of a run (0 when none is larger; NaNs never win: max
// keeps its second operand when either is NaN).
template <class S, typename T>
T LargestMagnitude(const T *pSrc, long lCount)
{
    typename S::V vPeak = S::zero();
    long i = 0;
    for (; i + S::W <= lCount; i += S::W)
        vPeak = S::max(Abs<S>(S::loadu(pSrc + i)), vPeak);
    T aLanes[S::W];
    S::storeu(aLanes, vPeak);
    T Peak = T(0);
    for (T Lane : aLanes)
        if (Peak < Lane)
            Peak = Lane;
    for (; i < lCount; ++i)
        if (Peak < std::fabs(pSrc[i]))
            Peak = std::fabs(pSrc[i]);
    return Peak;
}

// First index of a run whose magnitude equals Peak (which the run holds).
template <class S, typename T>
long FirstOfMagnitude(const T *pSrc, long lCount, T Peak)
{
    const typename S::V vWanted = S::set1(Peak);
    long i = 0;
    for (; i + S::W <= lCount; i += S::W)
    {
        const unsigned uHits = MaskEqual<S>(Abs<S>(S::loadu(pSrc + i)), vWanted);
        if (uHits)
            return i + __builtin_ctz(uHits);
    }
    for (; i < lCount; ++i)
        if (std::fabs(pSrc[i]) == Peak)
            break;
    return i;
}

// The strict "peak < |x[i]|" scan, a cache-sized run at a time: a run whose
// largest magnitude beats the peak so far holds the new peak's first
// occurrence, found again while the run is still in cache; a later run with
// an equal magnitude does not beat it, so the first occurrence wins.
template <class Tr, typename T>
long PeakIndex(const T *pSrc, long lCount)
{
    using S = tSimd<Tr, T>;
    constexpr long kRun = 2048;
    T Peak = T(0);
    long lIndex = 0;
    for (long lStart = 0; lStart < lCount; lStart += kRun)
    {
        const long lRun = (lCount - lStart < kRun) ? lCount - lStart : kRun;
        const T RunPeak = LargestMagnitude<S>(pSrc + lStart, lRun);
        if (Peak < RunPeak)
        {
            Peak = RunPeak;
            lIndex = lStart + FirstOfMagnitude<S>(pSrc + lStart, lRun, RunPeak);
        }
    }
    return lIndex;
}

// Divided by the count also when it is 0 or less: 0/0 is NaN, 0/-n is -0.
template <class Tr, typename T>
T Mean(const T *pSrc, long lCount)
{
    return SumInAccumulators<tSimd<Tr, T>, 8>(pSrc, lCount) / static_cast<T>(lCount);
}

constexpr unsigned kFirstNonZero = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;
constexpr unsigned kPeakIndexF = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kPeakIndexD = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;
constexpr unsigned kMeanF = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;
constexpr unsigned kMeanD = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;

constexpr stExtremesTable MakeTable()
{
    return stExtremesTable{
        &FirstNonZero<tTierFor<kFirstNonZero>, float>,
        &FirstNonZero<tTierFor<kFirstNonZero>, double>,
        &PeakIndex<tTierFor<kPeakIndexF>, float>,
        &PeakIndex<tTierFor<kPeakIndexD>, double>,
        &Mean<tTierFor<kMeanF>, float>,
        &Mean<tTierFor<kMeanD>, double>,
    };
}

}  // namespace extremes_kernels

}  // namespace
