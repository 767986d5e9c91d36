// Sum, mean and deviation, square and the offset of the bipolar scaling,
// written once over the tier trait and instantiated by ScaleStats.tier.cpp
// once per listed tier.
//
// Sums run in eight vector accumulators (two in the AVX copy of the float
// deviation), combined pairwise; the fused tiers accumulate the squares of
// the deviation with fused multiply-adds. Results therefore differ between
// tiers in the last bits; squares are the same everywhere.
#pragma once

#include <cmath>

#include "dsp/core/Simd.h"
#include "dsp/core/SimdExtras.h"
#include "dsp/core/TierDispatch.h"

struct stScaleStatsTable
{
    void (*MeanStdDevF)(float *, float *, const float *, long);
    void (*MeanStdDevD)(double *, double *, const double *, long);
    float (*SumF)(const float *, long);
    double (*SumD)(const double *, long);
    void (*SquareF)(float *, long);
    void (*SquareD)(double *, long);
    void (*Square2F)(float *, const float *, long);
    void (*Square2D)(double *, const double *, long);
    float (*BipolarOffsetF)(float, float);
    double (*BipolarOffsetD)(double, double);
};

VLT_DECLARE_TIER_TABLES(stScaleStatsTable, dsp_scalestats);

namespace
{

namespace scalestats_kernels
{

using namespace simd_extras;

template <class Tr, typename T>
T Sum(const T *pSrc, long lCount)
{
    return SumInAccumulators<tSimd<Tr, T>, 8>(pSrc, lCount);
}

// Two passes in the element type: the mean, then the squared deviations.
// A count of 0 gives 0/0 (NaN) for both, a negative count -0 for both.
template <class Tr, typename T>
void MeanStdDev(T *pStdDev, T *pMean, const T *pSrc, long lCount)
{
    using S = tSimd<Tr, T>;
    constexpr int iAcc = (Tr::eTier == eDSPTier::AVX && sizeof(T) == 4) ? 2 : 8;
    const T Count = static_cast<T>(lCount);
    if (lCount <= 0)
    {
        *pStdDev = std::sqrt(T(0) / Count);
        *pMean = T(0) / Count;
        return;
    }
    const T Mean = SumInAccumulators<S, iAcc>(pSrc, lCount) / Count;
    const T SumSq = SquaredDeviationInAccumulators<S, iAcc>(pSrc, lCount, Mean);
    *pStdDev = std::sqrt(SumSq / Count);
    *pMean = Mean;
}

// dst[i] = src[i]^2; the in-place form passes src = dst.
template <class Tr, typename T>
void Square2(T *pDest, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    auto fnElem = [&](long i) { pDest[i] = pSrc[i] * pSrc[i]; };
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * static_cast<size_t>(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            fnElem(i);
        return;
    }
    dsp_for_each<S::W, 4>(
        lCount,
        [&](long i)
        {
            const typename S::V v = S::loadu(pSrc + i);
            S::storeu(pDest + i, S::mul(v, v));
        },
        fnElem);
}

template <class Tr, typename T>
void Square(T *pVect, long lCount)
{
    Square2<Tr, T>(pVect, pVect, lCount);
}

// c = 1 - max k, one rounding in the fused tiers.
template <class Tr, typename T>
T BipolarOffset(T Max, T k)
{
    return tSimd<Tr, T>::sfmadd(-Max, k, T(1));
}

constexpr unsigned kMeanStdDev = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kSumF = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;
constexpr unsigned kSumD = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;
constexpr unsigned kSquare = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kSquare2 = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kBipolar = DSP_T_AVX2 | DSP_T_BASE;

constexpr stScaleStatsTable MakeTable()
{
    return stScaleStatsTable{
        &MeanStdDev<tTierFor<kMeanStdDev>, float>,
        &MeanStdDev<tTierFor<kMeanStdDev>, double>,
        &Sum<tTierFor<kSumF>, float>,
        &Sum<tTierFor<kSumD>, double>,
        &Square<tTierFor<kSquare>, float>,
        &Square<tTierFor<kSquare>, double>,
        &Square2<tTierFor<kSquare2>, float>,
        &Square2<tTierFor<kSquare2>, double>,
        &BipolarOffset<tTierFor<kBipolar>, float>,
        &BipolarOffset<tTierFor<kBipolar>, double>,
    };
}

}  // namespace scalestats_kernels

}  // namespace
