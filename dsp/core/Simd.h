// Vector primitives of the instruction-set tiers, for the kernel templates of
// the DSP library. Include it only from kernel headers and tier sources
// (Name.tier.cpp, compiled once per tier; see dsp/core/TierDispatch.h).
//
// Everything here lives in an unnamed namespace on purpose: a kernel
// instantiated in the AVX2 unit and the same kernel instantiated in the
// baseline unit must never be merged by the linker into one copy, or a
// processor without AVX2 would end up running AVX2 code. Kernel headers put
// their templates in an unnamed namespace for the same reason.
#pragma once

// GCC 12's AVX-512 intrinsics seed their results with _mm512_undefined_*(),
// which its flow analysis reports as uninitialised once inlined into a loop.
// The state must be set before the intrinsic headers are read.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/core/CpuTier.h"
#include "dsp/core/TierDispatch.h"

// The tier this translation unit is compiled for, read from its flags.
#if defined(__AVX512F__) && defined(__AVX512CD__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && \
    defined(__AVX512VL__)
#define VLT_BUILD_TIER eDSPTier::AVX512
#elif defined(__AVX2__) && defined(__FMA__)
#define VLT_BUILD_TIER eDSPTier::AVX2
#elif defined(__AVX__)
#define VLT_BUILD_TIER eDSPTier::AVX
#elif defined(__SSE4_2__) && defined(__POPCNT__)
#define VLT_BUILD_TIER eDSPTier::SSE42
#elif defined(__SSE4_1__)
#define VLT_BUILD_TIER eDSPTier::SSE41
#else
#define VLT_BUILD_TIER eDSPTier::Baseline
#endif

namespace
{

constexpr eDSPTier kBuildTier = VLT_BUILD_TIER;
#ifdef VLT_TIER
static_assert(kBuildTier == kTierOfUnit, "a tier copy's flags must give the tier it is named for");
#endif

// Tier sets of one form, as bit masks: DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE.
constexpr unsigned DSP_T_BASE = 1u << static_cast<int>(eDSPTier::Baseline);
constexpr unsigned DSP_T_SSE41 = 1u << static_cast<int>(eDSPTier::SSE41);
constexpr unsigned DSP_T_SSE42 = 1u << static_cast<int>(eDSPTier::SSE42);
constexpr unsigned DSP_T_AVX = 1u << static_cast<int>(eDSPTier::AVX);
constexpr unsigned DSP_T_AVX2 = 1u << static_cast<int>(eDSPTier::AVX2);
constexpr unsigned DSP_T_AVX512 = 1u << static_cast<int>(eDSPTier::AVX512);
constexpr unsigned DSP_T_ALL = DSP_T_BASE | DSP_T_SSE41 | DSP_T_SSE42 | DSP_T_AVX | DSP_T_AVX2 | DSP_T_AVX512;

// The copy that runs for a form with tier set uMask on a processor of tier
// eTier: the highest tier of the set not above eTier (baseline always exists).
constexpr eDSPTier dsp_effective_tier(unsigned uMask, eDSPTier eTier)
{
    for (int i = static_cast<int>(eTier); i > 0; --i)
        if (uMask & (1u << i))
            return static_cast<eDSPTier>(i);
    return eDSPTier::Baseline;
}

// Vector instruction levels behind the tiers.
enum eSimdLevel
{
    SIMD_SSE2,     // baseline
    SIMD_SSE3,     // SSE4.1 and SSE4.2 tiers (SSE3 shuffles and add-subtract)
    SIMD_AVX,      // 256-bit
    SIMD_AVX512    // 512-bit
};

template <typename T, int iLevel, bool bFusedOps>
struct stSimd;

// Operations every level offers (V is the vector type, W its lane count):
//   loadu, storeu, set1, zero, add, sub, mul, div, sqrt, min, max, and_, andnot, xor_
//   signs(a)                  (double) the lanes' sign bits, lane i at bit i
//   fmadd(a,b,c) = a*b+c, fmsub(a,b,c) = a*b-c   (one rounding when bFused)
//   dupre, dupim, swap        complex pairs: (r,r), (i,i), (i,r) per element
//   addsub(a,b)               even lanes a-b, odd lanes a+b
//   fmaddsub(a,b,c)           even lanes a*b-c, odd lanes a*b+c (fused when bFused)
//   dup_pairs(p)              W/2 reals from p, each duplicated (complex times real)
//   reverse                   lanes in reverse order
//   hsum                      balanced pairwise sum of the lanes
//   sfmadd, sfmsub            the same rounding rule on scalars
// min(a,b) and max(a,b) follow the processor: the second operand when either
// is a NaN or both compare equal.

template <typename T, bool bFusedOps>
struct stScalarRule
{
    static T sfmadd(T a, T b, T c)
    {
        if constexpr (bFusedOps)
            return __builtin_fma(a, b, c);
        else
            return a * b + c;
    }
    static T sfmsub(T a, T b, T c)
    {
        if constexpr (bFusedOps)
            return __builtin_fma(a, b, -c);
        else
            return a * b - c;
    }
};

template <bool bFusedOps>
struct stScalarRule<float, bFusedOps>
{
    static float sfmadd(float a, float b, float c)
    {
        if constexpr (bFusedOps)
            return __builtin_fmaf(a, b, c);
        else
            return a * b + c;
    }
    static float sfmsub(float a, float b, float c)
    {
        if constexpr (bFusedOps)
            return __builtin_fmaf(a, b, -c);
        else
            return a * b - c;
    }
};

// ---- 128-bit (baseline SSE2 and the SSE3 shuffles of the SSE4.x tiers) ----

template <typename T, int iLevel>
struct stSimdSSE;

template <int iLevel>
struct stSimdSSE<float, iLevel> : stScalarRule<float, false>
{
    static_assert(iLevel == SIMD_SSE2 || iLevel == SIMD_SSE3);
    typedef float T;
    typedef __m128 V;
    static constexpr int W = 4;
    static constexpr int kLevel = iLevel;
    static constexpr bool bFused = false;

    static V loadu(const float *p) { return _mm_loadu_ps(p); }
    static void storeu(float *p, V v) { _mm_storeu_ps(p, v); }
    static V set1(float k) { return _mm_set1_ps(k); }
    static V set2(float k0, float k1) { return _mm_setr_ps(k0, k1, k0, k1); }
    static V zero() { return _mm_setzero_ps(); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V div(V a, V b) { return _mm_div_ps(a, b); }
    static V sqrt(V a) { return _mm_sqrt_ps(a); }
    static V rsqrt(V a) { return _mm_rsqrt_ps(a); }
    static V min(V a, V b) { return _mm_min_ps(a, b); }
    static V max(V a, V b) { return _mm_max_ps(a, b); }
    static V and_(V a, V b) { return _mm_and_ps(a, b); }
    static V andnot(V a, V b) { return _mm_andnot_ps(a, b); }
    static V xor_(V a, V b) { return _mm_xor_ps(a, b); }
    static V fmadd(V a, V b, V c) { return add(mul(a, b), c); }
    static V fmsub(V a, V b, V c) { return sub(mul(a, b), c); }
    static V dupre(V a)
    {
        if constexpr (iLevel >= SIMD_SSE3)
            return _mm_moveldup_ps(a);
        else
            return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 0, 0));
    }
    static V dupim(V a)
    {
        if constexpr (iLevel >= SIMD_SSE3)
            return _mm_movehdup_ps(a);
        else
            return _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 1, 1));
    }
    static V swap(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
    static V addsub(V a, V b)
    {
        if constexpr (iLevel >= SIMD_SSE3)
            return _mm_addsub_ps(a, b);
        else
            return _mm_add_ps(a, _mm_xor_ps(b, _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f)));
    }
    static V fmaddsub(V a, V b, V c) { return addsub(mul(a, b), c); }
    // W/2 reals from p, each twice: the real factors of W/2 complex elements.
    static V dup_pairs(const float *p)
    {
        // Two floats need only 4-byte alignment: an unaligned 64-bit load, not a double.
        __m128 v = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
        return _mm_unpacklo_ps(v, v);
    }
    static V reverse(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
    static float hsum(V a)
    {
        __m128 h = _mm_add_ps(a, _mm_movehl_ps(a, a));   // (0+2), (1+3)
        h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
        return _mm_cvtss_f32(h);
    }
};

template <int iLevel>
struct stSimdSSE<double, iLevel> : stScalarRule<double, false>
{
    static_assert(iLevel == SIMD_SSE2 || iLevel == SIMD_SSE3);
    typedef double T;
    typedef __m128d V;
    static constexpr int W = 2;
    static constexpr int kLevel = iLevel;
    static constexpr bool bFused = false;

    static V loadu(const double *p) { return _mm_loadu_pd(p); }
    static void storeu(double *p, V v) { _mm_storeu_pd(p, v); }
    static V set1(double k) { return _mm_set1_pd(k); }
    static V set2(double k0, double k1) { return _mm_setr_pd(k0, k1); }
    static V zero() { return _mm_setzero_pd(); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V div(V a, V b) { return _mm_div_pd(a, b); }
    static V sqrt(V a) { return _mm_sqrt_pd(a); }
    static V min(V a, V b) { return _mm_min_pd(a, b); }
    static V max(V a, V b) { return _mm_max_pd(a, b); }
    static V and_(V a, V b) { return _mm_and_pd(a, b); }
    static V andnot(V a, V b) { return _mm_andnot_pd(a, b); }
    static unsigned signs(V a) { return static_cast<unsigned>(_mm_movemask_pd(a)); }
    static V xor_(V a, V b) { return _mm_xor_pd(a, b); }
    static V fmadd(V a, V b, V c) { return add(mul(a, b), c); }
    static V fmsub(V a, V b, V c) { return sub(mul(a, b), c); }
    static V dupre(V a)
    {
        if constexpr (iLevel >= SIMD_SSE3)
            return _mm_movedup_pd(a);
        else
            return _mm_unpacklo_pd(a, a);
    }
    static V dupim(V a) { return _mm_unpackhi_pd(a, a); }
    static V swap(V a) { return _mm_shuffle_pd(a, a, 1); }
    static V addsub(V a, V b)
    {
        if constexpr (iLevel >= SIMD_SSE3)
            return _mm_addsub_pd(a, b);
        else
            return _mm_add_pd(a, _mm_xor_pd(b, _mm_setr_pd(-0.0, 0.0)));
    }
    static V fmaddsub(V a, V b, V c) { return addsub(mul(a, b), c); }
    static V dup_pairs(const double *p) { return _mm_set1_pd(*p); }
    static V reverse(V a) { return _mm_shuffle_pd(a, a, 1); }
    static double hsum(V a) { return _mm_cvtsd_f64(_mm_add_sd(a, _mm_unpackhi_pd(a, a))); }
};

template <>
struct stSimd<float, SIMD_SSE2, false> : stSimdSSE<float, SIMD_SSE2>
{
};
template <>
struct stSimd<float, SIMD_SSE3, false> : stSimdSSE<float, SIMD_SSE3>
{
};
template <>
struct stSimd<double, SIMD_SSE2, false> : stSimdSSE<double, SIMD_SSE2>
{
};
template <>
struct stSimd<double, SIMD_SSE3, false> : stSimdSSE<double, SIMD_SSE3>
{
};

// ---- 256-bit (AVX without, AVX2 with fused multiply-add) ----

#if defined(__AVX__)

template <bool bFusedOps>
struct stSimd<float, SIMD_AVX, bFusedOps> : stScalarRule<float, bFusedOps>
{
    typedef float T;
    typedef __m256 V;
    static constexpr int W = 8;
    static constexpr int kLevel = SIMD_AVX;
    static constexpr bool bFused = bFusedOps;

    static V loadu(const float *p) { return _mm256_loadu_ps(p); }
    static void storeu(float *p, V v) { _mm256_storeu_ps(p, v); }
    static V set1(float k) { return _mm256_set1_ps(k); }
    static V set2(float k0, float k1) { return _mm256_setr_ps(k0, k1, k0, k1, k0, k1, k0, k1); }
    static V zero() { return _mm256_setzero_ps(); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V div(V a, V b) { return _mm256_div_ps(a, b); }
    static V sqrt(V a) { return _mm256_sqrt_ps(a); }
    static V rsqrt(V a) { return _mm256_rsqrt_ps(a); }
    static V min(V a, V b) { return _mm256_min_ps(a, b); }
    static V max(V a, V b) { return _mm256_max_ps(a, b); }
    static V and_(V a, V b) { return _mm256_and_ps(a, b); }
    static V andnot(V a, V b) { return _mm256_andnot_ps(a, b); }
    static V xor_(V a, V b) { return _mm256_xor_ps(a, b); }
    static V fmadd(V a, V b, V c)
    {
        if constexpr (bFusedOps)
            return _mm256_fmadd_ps(a, b, c);
        else
            return add(mul(a, b), c);
    }
    static V fmsub(V a, V b, V c)
    {
        if constexpr (bFusedOps)
            return _mm256_fmsub_ps(a, b, c);
        else
            return sub(mul(a, b), c);
    }
    static V dupre(V a) { return _mm256_moveldup_ps(a); }
    static V dupim(V a) { return _mm256_movehdup_ps(a); }
    static V swap(V a) { return _mm256_permute_ps(a, 0xB1); }
    static V addsub(V a, V b) { return _mm256_addsub_ps(a, b); }
    static V fmaddsub(V a, V b, V c)
    {
        if constexpr (bFusedOps)
            return _mm256_fmaddsub_ps(a, b, c);
        else
            return _mm256_addsub_ps(mul(a, b), c);
    }
    static V dup_pairs(const float *p)
    {
        __m128 v = _mm_loadu_ps(p);
        return _mm256_set_m128(_mm_unpackhi_ps(v, v), _mm_unpacklo_ps(v, v));
    }
    static V reverse(V a)
    {
        return _mm256_permute_ps(_mm256_permute2f128_ps(a, a, 1), _MM_SHUFFLE(0, 1, 2, 3));
    }
    static float hsum(V a)
    {
        __m128 h = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
        h = _mm_add_ps(h, _mm_movehl_ps(h, h));
        h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
        return _mm_cvtss_f32(h);
    }
};

template <bool bFusedOps>
struct stSimd<double, SIMD_AVX, bFusedOps> : stScalarRule<double, bFusedOps>
{
    typedef double T;
    typedef __m256d V;
    static constexpr int W = 4;
    static constexpr int kLevel = SIMD_AVX;
    static constexpr bool bFused = bFusedOps;

    static V loadu(const double *p) { return _mm256_loadu_pd(p); }
    static void storeu(double *p, V v) { _mm256_storeu_pd(p, v); }
    static V set1(double k) { return _mm256_set1_pd(k); }
    static V set2(double k0, double k1) { return _mm256_setr_pd(k0, k1, k0, k1); }
    static V zero() { return _mm256_setzero_pd(); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V div(V a, V b) { return _mm256_div_pd(a, b); }
    static V sqrt(V a) { return _mm256_sqrt_pd(a); }
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V and_(V a, V b) { return _mm256_and_pd(a, b); }
    static V andnot(V a, V b) { return _mm256_andnot_pd(a, b); }
    static unsigned signs(V a) { return static_cast<unsigned>(_mm256_movemask_pd(a)); }
    static V xor_(V a, V b) { return _mm256_xor_pd(a, b); }
    static V fmadd(V a, V b, V c)
    {
        if constexpr (bFusedOps)
            return _mm256_fmadd_pd(a, b, c);
        else
            return add(mul(a, b), c);
    }
    static V fmsub(V a, V b, V c)
    {
        if constexpr (bFusedOps)
            return _mm256_fmsub_pd(a, b, c);
        else
            return sub(mul(a, b), c);
    }
    static V dupre(V a) { return _mm256_movedup_pd(a); }
    static V dupim(V a) { return _mm256_permute_pd(a, 0xF); }
    static V swap(V a) { return _mm256_permute_pd(a, 0x5); }
    static V addsub(V a, V b) { return _mm256_addsub_pd(a, b); }
    static V fmaddsub(V a, V b, V c)
    {
        if constexpr (bFusedOps)
            return _mm256_fmaddsub_pd(a, b, c);
        else
            return _mm256_addsub_pd(mul(a, b), c);
    }
    static V dup_pairs(const double *p)
    {
        __m128d v = _mm_loadu_pd(p);
        return _mm256_set_m128d(_mm_unpackhi_pd(v, v), _mm_unpacklo_pd(v, v));
    }
    static V reverse(V a) { return _mm256_permute_pd(_mm256_permute2f128_pd(a, a, 1), 0x5); }
    static double hsum(V a)
    {
        __m128d h = _mm_add_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1));
        return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
    }
};

#endif  // __AVX__

// ---- 512-bit (always with fused multiply-add) ----

#if defined(__AVX512F__) && defined(__AVX512DQ__)

template <>
struct stSimd<float, SIMD_AVX512, true> : stScalarRule<float, true>
{
    typedef float T;
    typedef __m512 V;
    static constexpr int W = 16;
    static constexpr int kLevel = SIMD_AVX512;
    static constexpr bool bFused = true;

    static V loadu(const float *p) { return _mm512_loadu_ps(p); }
    static void storeu(float *p, V v) { _mm512_storeu_ps(p, v); }
    // Partial vectors: the first lCount (< W) lanes, the rest untouched.
    static V loadu_n(const float *p, long lCount) { return _mm512_maskz_loadu_ps(Mask(lCount), p); }
    static void storeu_n(float *p, V v, long lCount) { _mm512_mask_storeu_ps(p, Mask(lCount), v); }
    static __mmask16 Mask(long lCount) { return static_cast<__mmask16>((1u << lCount) - 1u); }
    static V set1(float k) { return _mm512_set1_ps(k); }
    static V set2(float k0, float k1)
    {
        return _mm512_setr_ps(k0, k1, k0, k1, k0, k1, k0, k1, k0, k1, k0, k1, k0, k1, k0, k1);
    }
    static V zero() { return _mm512_setzero_ps(); }
    static V add(V a, V b) { return _mm512_add_ps(a, b); }
    static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V div(V a, V b) { return _mm512_div_ps(a, b); }
    static V sqrt(V a) { return _mm512_sqrt_ps(a); }
    static V rsqrt(V a) { return _mm512_rsqrt14_ps(a); }
    static V min(V a, V b) { return _mm512_min_ps(a, b); }
    static V max(V a, V b) { return _mm512_max_ps(a, b); }
    static V and_(V a, V b) { return _mm512_and_ps(a, b); }
    static V andnot(V a, V b) { return _mm512_andnot_ps(a, b); }
    static V xor_(V a, V b) { return _mm512_xor_ps(a, b); }
    static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static V fmsub(V a, V b, V c) { return _mm512_fmsub_ps(a, b, c); }
    static V dupre(V a) { return _mm512_moveldup_ps(a); }
    static V dupim(V a) { return _mm512_movehdup_ps(a); }
    static V swap(V a) { return _mm512_permute_ps(a, 0xB1); }
    static V addsub(V a, V b) { return _mm512_add_ps(a, _mm512_xor_ps(b, set2(-0.0f, 0.0f))); }
    static V fmaddsub(V a, V b, V c) { return _mm512_fmaddsub_ps(a, b, c); }
    static V dup_pairs(const float *p)
    {
        const __m512i vIdx = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        return _mm512_permutexvar_ps(vIdx, _mm512_castps256_ps512(_mm256_loadu_ps(p)));
    }
    static V reverse(V a)
    {
        const __m512i vIdx = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        return _mm512_permutexvar_ps(vIdx, a);
    }
    static float hsum(V a)
    {
        __m256 h8 = _mm256_add_ps(_mm512_castps512_ps256(a),
            _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1)));
        __m128 h = _mm_add_ps(_mm256_castps256_ps128(h8), _mm256_extractf128_ps(h8, 1));
        h = _mm_add_ps(h, _mm_movehl_ps(h, h));
        h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
        return _mm_cvtss_f32(h);
    }
};

template <>
struct stSimd<double, SIMD_AVX512, true> : stScalarRule<double, true>
{
    typedef double T;
    typedef __m512d V;
    static constexpr int W = 8;
    static constexpr int kLevel = SIMD_AVX512;
    static constexpr bool bFused = true;

    static V loadu(const double *p) { return _mm512_loadu_pd(p); }
    static void storeu(double *p, V v) { _mm512_storeu_pd(p, v); }
    static V loadu_n(const double *p, long lCount) { return _mm512_maskz_loadu_pd(Mask(lCount), p); }
    static void storeu_n(double *p, V v, long lCount) { _mm512_mask_storeu_pd(p, Mask(lCount), v); }
    static __mmask8 Mask(long lCount) { return static_cast<__mmask8>((1u << lCount) - 1u); }
    static V set1(double k) { return _mm512_set1_pd(k); }
    static V set2(double k0, double k1) { return _mm512_setr_pd(k0, k1, k0, k1, k0, k1, k0, k1); }
    static V zero() { return _mm512_setzero_pd(); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V div(V a, V b) { return _mm512_div_pd(a, b); }
    static V sqrt(V a) { return _mm512_sqrt_pd(a); }
    static V min(V a, V b) { return _mm512_min_pd(a, b); }
    static V max(V a, V b) { return _mm512_max_pd(a, b); }
    static V and_(V a, V b) { return _mm512_and_pd(a, b); }
    static V andnot(V a, V b) { return _mm512_andnot_pd(a, b); }
    static unsigned signs(V a) { return static_cast<unsigned>(_mm512_movepi64_mask(_mm512_castpd_si512(a))); }
    static V xor_(V a, V b) { return _mm512_xor_pd(a, b); }
    static V fmadd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static V fmsub(V a, V b, V c) { return _mm512_fmsub_pd(a, b, c); }
    static V dupre(V a) { return _mm512_movedup_pd(a); }
    static V dupim(V a) { return _mm512_permute_pd(a, 0xFF); }
    static V swap(V a) { return _mm512_permute_pd(a, 0x55); }
    static V addsub(V a, V b) { return _mm512_add_pd(a, _mm512_xor_pd(b, set2(-0.0, 0.0))); }
    static V fmaddsub(V a, V b, V c) { return _mm512_fmaddsub_pd(a, b, c); }
    static V dup_pairs(const double *p)
    {
        const __m512i vIdx = _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3);
        return _mm512_permutexvar_pd(vIdx, _mm512_castpd256_pd512(_mm256_loadu_pd(p)));
    }
    static V reverse(V a) { return _mm512_permutexvar_pd(_mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0), a); }
    static double hsum(V a)
    {
        __m256d h4 = _mm256_add_pd(_mm512_castpd512_pd256(a), _mm512_extractf64x4_pd(a, 1));
        __m128d h = _mm_add_pd(_mm256_castpd256_pd128(h4), _mm256_extractf128_pd(h4, 1));
        return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
    }
};

#endif  // __AVX512F__

// ---- tier traits ----

// A tier trait: the tier, whether its products are fused, and the vector
// operations per element type (tSimd<Tr, float>, tSimd<Tr, double>).
template <eDSPTier eT, int iLevel, bool bFusedOps>
struct stTierTrait
{
    static constexpr eDSPTier eTier = eT;
    static constexpr bool bFused = bFusedOps;
    static constexpr int kLevel = iLevel;
    template <typename T>
    using tOps = stSimd<T, iLevel, bFusedOps>;
};

template <eDSPTier eT>
struct stTierOf;
template <>
struct stTierOf<eDSPTier::Baseline>
{
    typedef stTierTrait<eDSPTier::Baseline, SIMD_SSE2, false> type;
};
#if defined(__SSE4_1__)
template <>
struct stTierOf<eDSPTier::SSE41>
{
    typedef stTierTrait<eDSPTier::SSE41, SIMD_SSE3, false> type;
};
#endif
#if defined(__SSE4_2__)
template <>
struct stTierOf<eDSPTier::SSE42>
{
    typedef stTierTrait<eDSPTier::SSE42, SIMD_SSE3, false> type;
};
#endif
#if defined(__AVX__)
template <>
struct stTierOf<eDSPTier::AVX>
{
    typedef stTierTrait<eDSPTier::AVX, SIMD_AVX, false> type;
};
#endif
#if defined(__AVX2__) && defined(__FMA__)
template <>
struct stTierOf<eDSPTier::AVX2>
{
    typedef stTierTrait<eDSPTier::AVX2, SIMD_AVX, true> type;
};
#endif
#if defined(__AVX512F__) && defined(__AVX512DQ__)
template <>
struct stTierOf<eDSPTier::AVX512>
{
    typedef stTierTrait<eDSPTier::AVX512, SIMD_AVX512, true> type;
};
#endif

// The trait a form with tier set uMask uses in this translation unit.
template <unsigned uMask>
using tTierFor = typename stTierOf<dsp_effective_tier(uMask, kBuildTier)>::type;

template <class Tr, typename T>
using tSimd = typename Tr::template tOps<T>;

// ---- loop helpers ----

// Whether a destination starts strictly inside a source range. Then a vector
// loop, which reads a block before it writes it, would not give the result of
// one ascending element-by-element pass; the element loop must run instead.
// A destination at or below the source, or disjoint from it, is safe.
inline bool dsp_forward_overlap(const void *pDst, const void *pSrc, size_t sizeSrcBytes)
{
    auto uDst = reinterpret_cast<uintptr_t>(pDst);
    auto uSrc = reinterpret_cast<uintptr_t>(pSrc);
    return uDst > uSrc && uDst < uSrc + sizeSrcBytes;
}

inline bool dsp_ranges_disjoint(const void *pA, size_t sizeA, const void *pB, size_t sizeB)
{
    auto uA = reinterpret_cast<uintptr_t>(pA);
    auto uB = reinterpret_cast<uintptr_t>(pB);
    return uA + sizeA <= uB || uB + sizeB <= uA;
}

// Runs fnVec(i) over whole vectors of W elements (iUnroll of them per turn)
// and fnElem(i) over the remaining elements, in ascending order of i.
template <int W, int iUnroll, class FnVec, class FnElem>
__attribute__((always_inline)) inline void dsp_for_each(long lCount, FnVec fnVec, FnElem fnElem)
{
    long i = 0;
    for (; i + iUnroll * W <= lCount; i += iUnroll * W)
    {
#pragma GCC unroll 8
        for (int u = 0; u < iUnroll; ++u)
            fnVec(i + u * W);
    }
    for (; i + W <= lCount; i += W)
        fnVec(i);
    for (; i < lCount; ++i)
        fnElem(i);
}

}  // namespace
