// Absolute value and square root kernels, written once over the tier trait.
#pragma once

#include <cfloat>
#include <cmath>

#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

struct stAbsSqrtTable
{
    void (*AbsF)(float *, long);
    void (*AbsD)(double *, long);
    void (*AbsSrcF)(float *, const float *, long);
    void (*AbsSrcD)(double *, const double *, long);
    void (*SqrtF)(float *, long);
    void (*SqrtD)(double *, long);
    void (*SqrtSrcF)(float *, const float *, long);
    void (*SqrtSrcD)(double *, const double *, long);
};

VLT_DECLARE_TIER_TABLES(stAbsSqrtTable, dsp_abssqrt);

namespace
{

namespace abssqrt_kernels
{

template <typename T>
T ClearSign(T x)
{
    return std::fabs(x);
}

template <class Tr, typename T>
void Abs(T *pDest, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * size_t(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = ClearSign(pSrc[i]);
        return;
    }
    const typename S::V vSign = S::set1(T(-0.0));
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pDest + i, S::andnot(vSign, S::loadu(pSrc + i))); },
        [&](long i) { pDest[i] = ClearSign(pSrc[i]); });
}

template <class Tr, typename T>
void AbsInPlace(T *pVect, long lCount)
{
    Abs<Tr, T>(pVect, pVect, lCount);
}

template <class Tr, typename T>
void SqrtExact(T *pDest, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * size_t(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = std::sqrt(pSrc[i]);
        return;
    }
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pDest + i, S::sqrt(S::loadu(pSrc + i))); },
        [&](long i) { pDest[i] = std::sqrt(pSrc[i]); });
}

template <class Tr>
void SqrtExactInPlace(double *pVect, long lCount)
{
    SqrtExact<Tr, double>(pVect, pVect, lCount);
}

// The refined estimate of sqrt(x) on one float vector:
//   r = estimate of 1/sqrt(x), 0 where |x| is below the smallest normal or x is NaN
//   t = x * r;  result = 0.5 t (3 - r t), r t - 3 fused in the fused tiers.
// Zero and subnormal inputs give a zero of their sign, negative inputs and
// NaN give NaN, +inf gives NaN.
template <class S>
typename S::V RefinedRoot(typename S::V x)
{
    using V = typename S::V;
    V r = S::rsqrt(x);
    const V vAbs = S::andnot(S::set1(-0.0f), x);
    if constexpr (S::kLevel == SIMD_AVX512)
        r = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(vAbs, S::set1(FLT_MIN), _CMP_GE_OQ), r);
    else if constexpr (S::kLevel == SIMD_AVX)
        r = S::and_(r, _mm256_cmp_ps(vAbs, S::set1(FLT_MIN), _CMP_GE_OQ));
    else
        r = S::and_(r, _mm_cmpge_ps(vAbs, S::set1(FLT_MIN)));
    const V t = S::mul(x, r);
    if constexpr (S::bFused)
        return S::mul(S::mul(S::set1(-0.5f), t), S::fmsub(r, t, S::set1(3.0f)));
    else
        return S::mul(S::mul(S::set1(0.5f), t), S::sub(S::set1(3.0f), S::mul(r, t)));
}

// Whole vector blocks take the estimate, the other elements the exact root.
// The in-place AVX-512 copy estimates its last partial block too. A
// destination that shares memory with its source takes the exact root
// throughout.
template <class Tr, bool bInPlace>
void SqrtFloat(float *pDest, const float *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, float>;
    if (!bInPlace && !dsp_ranges_disjoint(pDest, sizeof(float) * size_t(lCount), pSrc, sizeof(float) * size_t(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = std::sqrt(pSrc[i]);
        return;
    }
    long i = 0;
    for (; i + S::W <= lCount; i += S::W)
        S::storeu(pDest + i, RefinedRoot<S>(S::loadu(pSrc + i)));
    if constexpr (bInPlace && S::kLevel == SIMD_AVX512)
    {
        if (i < lCount)
            S::storeu_n(pDest + i, RefinedRoot<S>(S::loadu_n(pSrc + i, lCount - i)), lCount - i);
        return;
    }
    for (; i < lCount; ++i)
        pDest[i] = std::sqrt(pSrc[i]);
}

template <class Tr>
void SqrtFloatInPlace(float *pVect, long lCount)
{
    SqrtFloat<Tr, true>(pVect, pVect, lCount);
}

constexpr unsigned kVectorForms = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;

constexpr stAbsSqrtTable MakeTable()
{
    using Tv = tTierFor<kVectorForms>;
    using Tb = tTierFor<DSP_T_BASE>;
    return stAbsSqrtTable{&AbsInPlace<Tv, float>, &AbsInPlace<Tv, double>, &Abs<Tb, float>, &Abs<Tb, double>,
        &SqrtFloatInPlace<Tv>, &SqrtExactInPlace<Tv>, &SqrtFloat<Tv, false>, &SqrtExact<Tv, double>};
}

}  // namespace abssqrt_kernels

}  // namespace
