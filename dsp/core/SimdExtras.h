// Vector primitives beyond dsp/core/Simd.h that the arithmetic, statistics and
// ordering kernels of the vector core share: lane reversal, reciprocal
// estimates, compare masks and sign handling. Templates over the operation set
// S = tSimd<Tr, T> of one tier, in an unnamed namespace for the same reason as
// Simd.h (no instantiation may be shared between tier copies).
#pragma once

#include <cstdint>
#include <type_traits>

#include "dsp/core/Simd.h"

namespace
{

namespace simd_extras
{

template <class S>
using tElem = typename S::T;

// All bits of the element's sign, in every lane.
template <class S>
typename S::V SignMask()
{
    return S::set1(tElem<S>(-0.0));
}

// |v| by clearing the sign bit (NaN stays NaN).
template <class S>
typename S::V Abs(typename S::V v)
{
    return S::andnot(SignMask<S>(), v);
}

// Sign of the odd lanes flipped: the imaginary parts of interleaved pairs.
template <class S>
typename S::V ImagSignMask()
{
    return S::set2(tElem<S>(0.0), tElem<S>(-0.0));
}

template <class S>
tElem<S> FirstLane(typename S::V v)
{
    tElem<S> a[S::W];
    S::storeu(a, v);
    return a[0];
}

// Lanes in reverse order.
template <class S>
typename S::V Reverse(typename S::V v)
{
    if constexpr (S::kLevel == SIMD_AVX512)
    {
#if defined(__AVX512F__)
        if constexpr (std::is_same_v<tElem<S>, float>)
            return _mm512_permutexvar_ps(
                _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
        else
            return _mm512_permutexvar_pd(_mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0), v);
#endif
    }
    else if constexpr (S::kLevel == SIMD_AVX)
    {
#if defined(__AVX__)
        if constexpr (std::is_same_v<tElem<S>, float>)
        {
            __m256 r = _mm256_permute_ps(v, _MM_SHUFFLE(0, 1, 2, 3));
            return _mm256_permute2f128_ps(r, r, 1);
        }
        else
        {
            __m256d r = _mm256_permute_pd(v, 0x5);
            return _mm256_permute2f128_pd(r, r, 1);
        }
#endif
    }
    else
    {
        if constexpr (std::is_same_v<tElem<S>, float>)
            return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
        else
            return _mm_shuffle_pd(v, v, 1);
    }
}

// Bit i set when lane i of a compares true with lane i of b; kPredicate is
// _CMP_GT_OQ or _CMP_EQ_OQ (both false with NaN).
template <class S, int kPredicate>
unsigned MaskCompare(typename S::V a, typename S::V b)
{
    static_assert(kPredicate == _CMP_GT_OQ || kPredicate == _CMP_EQ_OQ);
    constexpr bool bFloat = std::is_same_v<tElem<S>, float>;
    if constexpr (S::kLevel == SIMD_AVX512)
    {
#if defined(__AVX512F__)
        if constexpr (bFloat)
            return _mm512_cmp_ps_mask(a, b, kPredicate);
        else
            return _mm512_cmp_pd_mask(a, b, kPredicate);
#endif
    }
    else if constexpr (S::kLevel == SIMD_AVX)
    {
#if defined(__AVX__)
        if constexpr (bFloat)
            return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, kPredicate)));
        else
            return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, kPredicate)));
#endif
    }
    else if constexpr (bFloat)
        return static_cast<unsigned>(
            _mm_movemask_ps(kPredicate == _CMP_GT_OQ ? _mm_cmpgt_ps(a, b) : _mm_cmpeq_ps(a, b)));
    else
        return static_cast<unsigned>(
            _mm_movemask_pd(kPredicate == _CMP_GT_OQ ? _mm_cmpgt_pd(a, b) : _mm_cmpeq_pd(a, b)));
}

template <class S>
unsigned MaskGreater(typename S::V a, typename S::V b)
{
    return MaskCompare<S, _CMP_GT_OQ>(a, b);
}

template <class S>
unsigned MaskEqual(typename S::V a, typename S::V b)
{
    return MaskCompare<S, _CMP_EQ_OQ>(a, b);
}

// The processor's reciprocal estimate of float lanes: about 12 bits (relative
// error at most 1.5 * 2^-12), 14 bits in the AVX-512 tier. Maps +-0 to
// +-infinity and +-infinity to +-0.
template <class S>
typename S::V RecipEstimate(typename S::V v)
{
    static_assert(std::is_same_v<tElem<S>, float>);
    if constexpr (S::kLevel == SIMD_AVX512)
    {
#if defined(__AVX512F__)
        return _mm512_rcp14_ps(v);
#endif
    }
    else if constexpr (S::kLevel == SIMD_AVX)
    {
#if defined(__AVX__)
        return _mm256_rcp_ps(v);
#endif
    }
    else
        return _mm_rcp_ps(v);
}

// One Newton-Raphson step on the estimate: r1 = (r0 + r0) - (y * r0) * r0, the
// last product and the difference fused in the fused tiers. A zero or
// infinite y gives NaN (0 * infinity), so quotients formed with r1 are NaN.
template <class S>
typename S::V RefinedRecip(typename S::V vY)
{
    const typename S::V vR0 = RecipEstimate<S>(vY);
    const typename S::V vT = S::mul(vY, vR0);
    // -(t * r0) + 2 r0: negating t is exact, so unfused tiers round t * r0
    // and subtract, as the step is written.
    return S::fmadd(S::xor_(vT, SignMask<S>()), vR0, S::add(vR0, vR0));
}

// The 128-bit half of the float vectors of the AVX tiers, with their
// rounding rule (fused in AVX2), for a last half block of four elements.
template <bool bFusedOps>
struct stSimdHalfAvx;

#if defined(__AVX__)
template <bool bFusedOps>
struct stSimdHalfAvx : stSimdSSE<float, SIMD_SSE3>
{
    static constexpr bool bFused = bFusedOps;
    static V fmadd(V a, V b, V c)
    {
#if defined(__FMA__)
        if constexpr (bFusedOps)
            return _mm_fmadd_ps(a, b, c);
#endif
        return add(mul(a, b), c);
    }
};
#endif

template <class S>
constexpr bool kHasHalfBlock = S::kLevel == SIMD_AVX && std::is_same_v<typename S::T, float>;

template <class S>
using tHalfBlock = stSimdHalfAvx<S::bFused>;

// Lane count of a complex element (two scalars) in one vector.
template <class S>
constexpr int CplxPerVector()
{
    return S::W / 2;
}

// Product a * b + c with one rounding when bFuse, else two.
template <bool bFuse, typename T>
inline T Mac(T a, T b, T c)
{
    if constexpr (bFuse)
    {
        if constexpr (std::is_same_v<T, float>)
            return __builtin_fmaf(a, b, c);
        else
            return __builtin_fma(a, b, c);
    }
    else
        return a * b + c;
}

template <class S, bool bFuse>
inline typename S::V MacV(typename S::V a, typename S::V b, typename S::V c)
{
    if constexpr (bFuse)
    {
        static_assert(S::bFused, "fused products need a fused tier");
        return S::fmadd(a, b, c);
    }
    else
        return S::add(S::mul(a, b), c);
}

// Sum of lCount elements in iAcc vector accumulators (a power of two),
// combined pairwise, then the elements after the last whole vector in order.
template <class S, int iAcc>
tElem<S> SumInAccumulators(const tElem<S> *p, long lCount)
{
    static_assert(iAcc >= 1 && (iAcc & (iAcc - 1)) == 0);
    constexpr int W = S::W;
    typename S::V avAcc[iAcc];
#pragma GCC unroll 8
    for (auto &v : avAcc)
        v = S::zero();
    long i = 0;
    for (; i + iAcc * W <= lCount; i += iAcc * W)
#pragma GCC unroll 8
        for (int u = 0; u < iAcc; ++u)
            avAcc[u] = S::add(avAcc[u], S::loadu(p + i + u * W));
    for (; i + W <= lCount; i += W)
        avAcc[0] = S::add(avAcc[0], S::loadu(p + i));
    for (int iStep = 1; iStep < iAcc; iStep *= 2)
        for (int u = 0; u + iStep < iAcc; u += 2 * iStep)
            avAcc[u] = S::add(avAcc[u], avAcc[u + iStep]);
    tElem<S> Sum = S::hsum(avAcc[0]);
    for (; i < lCount; ++i)
        Sum = Sum + p[i];
    return Sum;
}

// Σ (x[i] - m)^2 in the same grouping; the square and its addition are one
// fused operation in the fused tiers.
template <class S, int iAcc>
tElem<S> SquaredDeviationInAccumulators(const tElem<S> *p, long lCount, tElem<S> Mean)
{
    static_assert(iAcc >= 1 && (iAcc & (iAcc - 1)) == 0);
    constexpr int W = S::W;
    const typename S::V vMean = S::set1(Mean);
    typename S::V avAcc[iAcc];
#pragma GCC unroll 8
    for (auto &v : avAcc)
        v = S::zero();
    long i = 0;
    for (; i + iAcc * W <= lCount; i += iAcc * W)
#pragma GCC unroll 8
        for (int u = 0; u < iAcc; ++u)
        {
            const typename S::V vDev = S::sub(S::loadu(p + i + u * W), vMean);
            avAcc[u] = S::fmadd(vDev, vDev, avAcc[u]);
        }
    for (; i + W <= lCount; i += W)
    {
        const typename S::V vDev = S::sub(S::loadu(p + i), vMean);
        avAcc[0] = S::fmadd(vDev, vDev, avAcc[0]);
    }
    for (int iStep = 1; iStep < iAcc; iStep *= 2)
        for (int u = 0; u + iStep < iAcc; u += 2 * iStep)
            avAcc[u] = S::add(avAcc[u], avAcc[u + iStep]);
    tElem<S> Sum = S::hsum(avAcc[0]);
    for (; i < lCount; ++i)
    {
        const tElem<S> Dev = p[i] - Mean;
        Sum = S::sfmadd(Dev, Dev, Sum);
    }
    return Sum;
}

}  // namespace simd_extras

}  // namespace
