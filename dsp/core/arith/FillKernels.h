// Fill kernels: clearing and filling vectors with one value, written once over
// the tier trait and instantiated by Fill.tier.cpp once per listed tier.
#pragma once

#include <cstring>

#include "dsp/core/DSPTypes.h"
#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

struct stFillTable
{
    void (*ZeroF)(float *, long);
    void (*ZeroD)(double *, long);
    void (*ZeroSC)(stSCplx *, long);
    void (*ZeroDC)(stDCplx *, long);
    void (*SetF)(float *, long, float);
    void (*SetD)(double *, long, double);
    void (*SetSC)(stSCplx *, long, stSCplx);
    void (*SetDC)(stDCplx *, long, stDCplx);
    // Disjoint copies, or a destination below its source (an ascending pass).
    void (*CopyF)(float *, const float *, long);
    void (*CopyD)(double *, const double *, long);
};

VLT_DECLARE_TIER_TABLES(stFillTable, dsp_fill);

namespace
{

namespace fill_kernels
{

// Stores the pattern (k0, k1) over lScalars scalars (a real fill has k0 == k1).
template <class Tr, typename T>
void FillPattern(T *pDest, long lScalars, T k0, T k1)
{
    using S = tSimd<Tr, T>;
    const typename S::V v = S::set2(k0, k1);
    dsp_for_each<S::W, 4>(
        lScalars, [&](long i) { S::storeu(pDest + i, v); },
        [&](long i) { pDest[i] = (i & 1) ? k1 : k0; });
}

// Zero bytes are +0 in every scalar. Long runs go to the platform's block
// fill, which outruns a store loop once the block leaves the first-level cache.
constexpr long kBlockFillBytes = 16384;

template <class Tr, typename T>
void ZeroScalars(T *pDest, long lScalars)
{
    if (lScalars * long(sizeof(T)) >= kBlockFillBytes)
        std::memset(pDest, 0, sizeof(T) * size_t(lScalars));
    else
        FillPattern<Tr, T>(pDest, lScalars, T(0), T(0));
}

template <class Tr, typename T>
void Zero(T *pDest, long lCount)
{
    if (lCount > 0)
        ZeroScalars<Tr, T>(pDest, lCount);
}

template <class Tr, typename C, typename T>
void ZeroCplx(C *spDest, long lCount)
{
    if (lCount > 0)
        ZeroScalars<Tr, T>(reinterpret_cast<T *>(spDest), 2 * lCount);
}

template <class Tr, typename T>
void Set(T *pDest, long lCount, T Value)
{
    if (lCount > 0)
        FillPattern<Tr, T>(pDest, lCount, Value, Value);
}

template <class Tr, typename C, typename T>
void SetCplx(C *spDest, long lCount, C Value)
{
    if (lCount > 0)
        FillPattern<Tr, T>(reinterpret_cast<T *>(spDest), 2 * lCount, Value.R, Value.I);
}

// A bit copy in ascending blocks; loads precede the stores that could reach
// them, so a destination below its source is copied correctly.
template <class Tr, typename T>
void CopyBlocks(T *pDest, const T *pSrc, long lCount)
{
    using S = tSimd<Tr, T>;
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pDest + i, S::loadu(pSrc + i)); }, [&](long i) { pDest[i] = pSrc[i]; });
}

// Tier sets of the forms.
constexpr unsigned kZeroReal = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;
constexpr unsigned kZeroSC = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kZeroDC = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;
constexpr unsigned kSetReal = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;
constexpr unsigned kSetSC = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;
constexpr unsigned kSetDC = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;

constexpr stFillTable MakeTable()
{
    return stFillTable{
        &Zero<tTierFor<kZeroReal>, float>,
        &Zero<tTierFor<kZeroReal>, double>,
        &ZeroCplx<tTierFor<kZeroSC>, stSCplx, float>,
        &ZeroCplx<tTierFor<kZeroDC>, stDCplx, double>,
        &Set<tTierFor<kSetReal>, float>,
        &Set<tTierFor<kSetReal>, double>,
        &SetCplx<tTierFor<kSetSC>, stSCplx, float>,
        &SetCplx<tTierFor<kSetDC>, stDCplx, double>,
        &CopyBlocks<tTierFor<DSP_T_ALL>, float>,
        &CopyBlocks<tTierFor<DSP_T_ALL>, double>,
    };
}

}  // namespace fill_kernels

}  // namespace
