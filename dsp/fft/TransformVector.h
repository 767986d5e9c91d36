// Vector butterflies of the FFT package, per tier. One vector holds two
// complex points (double: 256 bits, float: 128 bits), which matches the pairs
// of neighbouring points of every pass and of the 8/16-point transforms. The
// baseline copy has SSE2 alone: its float vector is the same 128 bits, its
// double "vector" a pair of 128-bit registers, one point each. The long
// double form keeps W = 1: scalar code alone.
// Copies built with FMA fuse the complex products, so they may differ from the
// plain copy in the last bits.
#pragma once

#include <type_traits>

#include <emmintrin.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace vlt_fft
{
namespace
{

struct TierPlain
{
};
struct TierAVX
{
};
struct TierAVX2
{
};
struct TierAVX512
{
};

template <typename T>
struct VecOps;

template <typename T, typename Tr>
struct VecTraits
{
    static constexpr int W = sizeof(T) <= sizeof(double) ? 2 : 1;
};

#if defined(__AVX__)

template <>
struct VecOps<double>
{
    typedef __m256d V;
    static V Load(const double *p) { return _mm256_loadu_pd(p); }
    static void Store(double *p, V v) { _mm256_storeu_pd(p, v); }
    static V Load(const double *p, long) { return _mm256_loadu_pd(p); }
    static void Store(double *p, long, V v) { _mm256_storeu_pd(p, v); }
    static V Set(double a0, double a1, double a2, double a3) { return _mm256_setr_pd(a0, a1, a2, a3); }
    static V Add(V a, V b) { return _mm256_add_pd(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V Xor(V a, V b) { return _mm256_xor_pd(a, b); }
    static V AddSub(V a, V b) { return _mm256_addsub_pd(a, b); }
#if defined(__FMA__)
    static V FmAddSub(V a, V b, V c) { return _mm256_fmaddsub_pd(a, b, c); }
#endif
    // Point-level moves: (p0, p1) -> ...
    static V SwapPts(V v) { return _mm256_permute2f128_pd(v, v, 0x01); }
    static V DupLoPt(V v) { return _mm256_permute2f128_pd(v, v, 0x00); }
    static V DupHiPt(V v) { return _mm256_permute2f128_pd(v, v, 0x11); }
    static V BlendPts(V lo, V hi) { return _mm256_blend_pd(lo, hi, 0xC); }
    static V LoPts(V a, V b) { return _mm256_permute2f128_pd(a, b, 0x20); }   // (a.p0, b.p0)
    static V HiPts(V a, V b) { return _mm256_permute2f128_pd(a, b, 0x31); }   // (a.p1, b.p1)
    // Lane-level moves inside each point.
    static V DupRe(V v) { return _mm256_movedup_pd(v); }
    static V DupIm(V v) { return _mm256_permute_pd(v, 0xF); }
    static V SwapRI(V v) { return _mm256_permute_pd(v, 0x5); }
    // (p[0], p[0], p[1], p[1])
    static V LoadDup2(const double *p)
    {
        __m128d x = _mm_loadu_pd(p);
        return _mm256_permute_pd(_mm256_set_m128d(x, x), 0xC);
    }
};


#else

// SSE2 alone: two double points in two registers.
template <>
struct VecOps<double>
{
    struct V
    {
        __m128d lo, hi;
    };
    static V Load(const double *p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
    static void Store(double *p, V v)
    {
        _mm_storeu_pd(p, v.lo);
        _mm_storeu_pd(p + 2, v.hi);
    }
    static V Load(const double *p, long) { return Load(p); }
    static void Store(double *p, long, V v) { Store(p, v); }
    static V Set(double a0, double a1, double a2, double a3) { return {_mm_setr_pd(a0, a1), _mm_setr_pd(a2, a3)}; }
    static V Add(V a, V b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
    static V Sub(V a, V b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
    static V Mul(V a, V b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
    static V Xor(V a, V b) { return {_mm_xor_pd(a.lo, b.lo), _mm_xor_pd(a.hi, b.hi)}; }
    // a - b in the real lanes, a + b in the imaginary ones (adding -b is exact).
    static V AddSub(V a, V b) { return Add(a, Xor(b, Set(-0.0, 0.0, -0.0, 0.0))); }
    static V SwapPts(V v) { return {v.hi, v.lo}; }
    static V DupLoPt(V v) { return {v.lo, v.lo}; }
    static V DupHiPt(V v) { return {v.hi, v.hi}; }
    static V BlendPts(V lo, V hi) { return {lo.lo, hi.hi}; }
    static V LoPts(V a, V b) { return {a.lo, b.lo}; }
    static V HiPts(V a, V b) { return {a.hi, b.hi}; }
    static V DupRe(V v) { return {_mm_unpacklo_pd(v.lo, v.lo), _mm_unpacklo_pd(v.hi, v.hi)}; }
    static V DupIm(V v) { return {_mm_unpackhi_pd(v.lo, v.lo), _mm_unpackhi_pd(v.hi, v.hi)}; }
    static V SwapRI(V v) { return {_mm_shuffle_pd(v.lo, v.lo, 1), _mm_shuffle_pd(v.hi, v.hi, 1)}; }
    static V LoadDup2(const double *p) { return {_mm_set1_pd(p[0]), _mm_set1_pd(p[1])}; }
};

#endif  // __AVX__

// Float: two points in 128 bits on every tier; SSE3 moves where the copy has them.
template <>
struct VecOps<float>
{
    typedef __m128 V;
    static V Load(const float *p) { return _mm_loadu_ps(p); }
    static void Store(float *p, V v) { _mm_storeu_ps(p, v); }
    static V Load(const float *p, long) { return _mm_loadu_ps(p); }
    static void Store(float *p, long, V v) { _mm_storeu_ps(p, v); }
    static V Set(float a0, float a1, float a2, float a3) { return _mm_setr_ps(a0, a1, a2, a3); }
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V Xor(V a, V b) { return _mm_xor_ps(a, b); }
#if defined(__SSE3__)
    static V AddSub(V a, V b) { return _mm_addsub_ps(a, b); }
    static V DupRe(V v) { return _mm_moveldup_ps(v); }
    static V DupIm(V v) { return _mm_movehdup_ps(v); }
#else
    // a - b in the real lanes, a + b in the imaginary ones (adding -b is exact).
    static V AddSub(V a, V b) { return _mm_add_ps(a, _mm_xor_ps(b, _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f))); }
    static V DupRe(V v) { return _mm_shuffle_ps(v, v, 0xA0); }
    static V DupIm(V v) { return _mm_shuffle_ps(v, v, 0xF5); }
#endif
#if defined(__FMA__)
    static V FmAddSub(V a, V b, V c) { return _mm_fmaddsub_ps(a, b, c); }
#endif
    static V SwapPts(V v) { return _mm_shuffle_ps(v, v, 0x4E); }
    static V DupLoPt(V v) { return _mm_movelh_ps(v, v); }
    static V DupHiPt(V v) { return _mm_movehl_ps(v, v); }
    static V BlendPts(V lo, V hi) { return _mm_shuffle_ps(lo, hi, 0xE4); }
    static V LoPts(V a, V b) { return _mm_movelh_ps(a, b); }
    static V HiPts(V a, V b) { return _mm_movehl_ps(b, a); }
    static V SwapRI(V v) { return _mm_shuffle_ps(v, v, 0xB1); }
    static V LoadDup2(const float *p)
    {
        // Two floats need only 4-byte alignment: an unaligned 64-bit load, not a double.
        __m128 x = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
        return _mm_unpacklo_ps(x, x);
    }
};


#if defined(__AVX__)
// Two small float transforms at once: the low 128 bits hold two points of
// one block, the high 128 bits the same points of a partner block d floats
// further on. Every move of VecOps<float> stays inside its 128-bit lane, so
// each block gets exactly the operations of the narrow form.
struct VecOpsPair8f
{
    typedef __m256 V;
    static V Load(const float *p, long d) { return _mm256_loadu2_m128(p + d, p); }
    static void Store(float *p, long d, V v) { _mm256_storeu2_m128(p + d, p, v); }
    static V Set(float a0, float a1, float a2, float a3) { return _mm256_setr_ps(a0, a1, a2, a3, a0, a1, a2, a3); }
    static V Add(V a, V b) { return _mm256_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V Xor(V a, V b) { return _mm256_xor_ps(a, b); }
    static V AddSub(V a, V b) { return _mm256_addsub_ps(a, b); }
#if defined(__FMA__)
    static V FmAddSub(V a, V b, V c) { return _mm256_fmaddsub_ps(a, b, c); }
#endif
    static V SwapPts(V v) { return _mm256_shuffle_ps(v, v, 0x4E); }
    static V BlendPts(V lo, V hi) { return _mm256_blend_ps(lo, hi, 0xCC); }
    static V SwapRI(V v) { return _mm256_permute_ps(v, 0xB1); }
};

#endif  // __AVX__

// A factor for each of the two points, re and im parts duplicated per point.
template <typename T, typename O = VecOps<T>>
struct VTw
{
    typename O::V r, i;
};

template <typename T, typename O = VecOps<T>>
inline VTw<T, O> MakeTw(T r0, T i0, T r1, T i1)
{
    return {O::Set(r0, r0, r1, r1), O::Set(i0, i0, i1, i1)};
}

template <typename T, typename O = VecOps<T>>
inline typename O::V VNeg(typename O::V v)
{
    return O::Xor(v, O::Set(T(-0.0), T(-0.0), T(-0.0), T(-0.0)));
}

// w*x per point.
template <typename T, typename O = VecOps<T>>
inline typename O::V VMul(typename O::V x, const VTw<T, O> &w)
{
    typename O::V t = O::Mul(O::SwapRI(x), w.i);
#if defined(__FMA__)
    return O::FmAddSub(x, w.r, t);
#else
    return O::AddSub(O::Mul(x, w.r), t);
#endif
}

// i*x per point.
template <typename T, typename O = VecOps<T>>
inline typename O::V VMulI(typename O::V x)
{
    return O::Xor(O::SwapRI(x), O::Set(T(-0.0), T(0.0), T(-0.0), T(0.0)));
}

// (p0 + p1, p0 - p1)
template <typename T, typename O = VecOps<T>>
inline typename O::V VHalf(typename O::V v)
{
    typename O::V t = O::SwapPts(v);
    return O::BlendPts(O::Add(v, t), O::Sub(t, v));
}

// (p0 + i p1, p0 - i p1)
template <typename T, typename O = VecOps<T>>
inline typename O::V VHalfI(typename O::V v)
{
    // One cross-lane move; the blends that spread p0 and p1 are cheap.
    typename O::V t = O::SwapPts(v);
    typename O::V lo = O::BlendPts(v, t), hi = O::BlendPts(t, v);
    typename O::V y = O::Xor(O::SwapRI(hi), O::Set(T(-0.0), T(0.0), T(0.0), T(-0.0)));
    return O::Add(lo, y);
}

// Plain 4-point transform of (p0, p1) = (z0 z1, z2 z3), bit-reversed order.
template <typename T, typename O = VecOps<T>>
inline void VFft4BR(typename O::V p0, typename O::V p1, typename O::V &o0,
                    typename O::V &o1)
{
    o0 = VHalf<T, O>(O::Add(p0, p1));
    o1 = VHalfI<T, O>(O::Sub(p0, p1));
}

// Factors of the small transforms, built once per leaf from the twiddle
// levels for the counts 8 (w8) and, when needed, 32 (w32).
template <typename T, typename O = VecOps<T>>
struct VSmallConsts
{
    VTw<T, O> f8u, f8v;                 // 8-point: (1, w), (1, w^3), w = e^(i pi/4)
    VTw<T, O> f16u0, f16u1, f16v0, f16v1;   // 16-point plain, odd part
    VTw<T, O> r8u0, r8u1, r8v0, r8v1;   // 8-point rotated
    VTw<T, O> r16u[4], r16v[4];         // 16-point rotated

    // c = cos(pi/4), c1, s1 = cos, sin(pi/8); w32 may be null when no
    // rotated 16-point transform follows.
    VSmallConsts(T c, T c1, T s1, const T *w32)
    {
        f8u = MakeTw<T, O>(1, 0, c, c);
        f8v = MakeTw<T, O>(1, 0, -c, c);
        f16u0 = MakeTw<T, O>(1, 0, c1, s1);
        f16u1 = MakeTw<T, O>(c, c, s1, c1);
        f16v0 = MakeTw<T, O>(1, 0, s1, c1);
        f16v1 = MakeTw<T, O>(-c, c, -c1, -s1);
        r8u0 = f16u0;
        r8u1 = f16u1;
        r8v0 = f16v0;
        r8v1 = f16v1;
        if (w32)
        {
            const T *t = w32;
            const T r1[8][2] = {{1, 0},      {t[4], t[5]},  {t[8], t[9]}, {t[6], -t[7]},
                                {t[1], t[1]}, {-t[7], t[6]}, {t[9], t[8]}, {t[5], t[4]}};
            const T r3[8][2] = {{1, 0},         {t[6], -t[7]}, {t[9], t[8]},   {-t[5], t[4]},
                                {-t[1], t[1]},  {-t[4], t[5]}, {-t[8], -t[9]}, {t[7], -t[6]}};
            for (int k = 0; k < 4; k++)
            {
                r16u[k] = MakeTw<T, O>(r1[2 * k][0], r1[2 * k][1], r1[2 * k + 1][0], r1[2 * k + 1][1]);
                r16v[k] = MakeTw<T, O>(r3[2 * k][0], r3[2 * k][1], r3[2 * k + 1][0], r3[2 * k + 1][1]);
            }
        }
    }
};

// Plain 8-point transform of four vectors, bit-reversed order. Kept free of
// arrays so that everything stays in registers.
template <typename T, typename O = VecOps<T>>
inline void VFft8BR(typename O::V z0, typename O::V z1, typename O::V z2,
                    typename O::V z3, const VSmallConsts<T, O> &k, typename O::V &o0,
                    typename O::V &o1, typename O::V &o2, typename O::V &o3)
{
    typedef typename O::V V;
    V s0 = O::Add(z0, z2), s1 = O::Add(z1, z3);
    V a = O::Sub(z0, z2), ib = VMulI<T, O>(O::Sub(z1, z3));
    V u = VMul<T, O>(O::Add(a, ib), k.f8u), v = VMul<T, O>(O::Sub(a, ib), k.f8v);
    VFft4BR<T, O>(s0, s1, o0, o1);
    o2 = VHalf<T, O>(u);
    o3 = VHalf<T, O>(v);
}

template <typename T, typename O = VecOps<T>>
inline void VSmall8Plain(T *a, const VSmallConsts<T, O> &k, long d = 0)
{
    typename O::V o0, o1, o2, o3;
    VFft8BR<T, O>(O::Load(a, d), O::Load(a + 4, d), O::Load(a + 8, d), O::Load(a + 12, d), k, o0, o1, o2, o3);
    O::Store(a, d, o0);
    O::Store(a + 4, d, o1);
    O::Store(a + 8, d, o2);
    O::Store(a + 12, d, o3);
}

template <typename T, typename O = VecOps<T>>
inline void VSmall8Rotated(T *a, const VSmallConsts<T, O> &k, long d = 0)
{
    typedef typename O::V V;
    V z0 = O::Load(a, d), z1 = O::Load(a + 4, d), i2 = VMulI<T, O>(O::Load(a + 8, d)), i3 = VMulI<T, O>(O::Load(a + 12, d));
    V u0 = VMul<T, O>(O::Add(z0, i2), k.r8u0), u1 = VMul<T, O>(O::Add(z1, i3), k.r8u1);
    V v0 = VMul<T, O>(O::Sub(z0, i2), k.r8v0), v1 = VMul<T, O>(O::Sub(z1, i3), k.r8v1);
    V o0, o1, o2, o3;
    VFft4BR<T, O>(u0, u1, o0, o1);
    VFft4BR<T, O>(v0, v1, o2, o3);
    O::Store(a, d, o0);
    O::Store(a + 4, d, o1);
    O::Store(a + 8, d, o2);
    O::Store(a + 12, d, o3);
}

template <typename T, typename O = VecOps<T>>
inline void VSmall16Plain(T *a, const VSmallConsts<T, O> &k, long d = 0)
{
    typedef typename O::V V;
    V z0 = O::Load(a, d), z1 = O::Load(a + 4, d), z2 = O::Load(a + 8, d), z3 = O::Load(a + 12, d);
    V z4 = O::Load(a + 16, d), z5 = O::Load(a + 20, d), z6 = O::Load(a + 24, d), z7 = O::Load(a + 28, d);
    V a0 = O::Sub(z0, z4), a1 = O::Sub(z1, z5);
    V b0 = VMulI<T, O>(O::Sub(z2, z6)), b1 = VMulI<T, O>(O::Sub(z3, z7));
    V u0 = VMul<T, O>(O::Add(a0, b0), k.f16u0), u1 = VMul<T, O>(O::Add(a1, b1), k.f16u1);
    V v0 = VMul<T, O>(O::Sub(a0, b0), k.f16v0), v1 = VMul<T, O>(O::Sub(a1, b1), k.f16v1);
    V o0, o1, o2, o3;
    VFft8BR<T, O>(O::Add(z0, z4), O::Add(z1, z5), O::Add(z2, z6), O::Add(z3, z7), k, o0, o1, o2, o3);
    O::Store(a, d, o0);
    O::Store(a + 4, d, o1);
    O::Store(a + 8, d, o2);
    O::Store(a + 12, d, o3);
    VFft4BR<T, O>(u0, u1, o0, o1);
    VFft4BR<T, O>(v0, v1, o2, o3);
    O::Store(a + 16, d, o0);
    O::Store(a + 20, d, o1);
    O::Store(a + 24, d, o2);
    O::Store(a + 28, d, o3);
}

template <typename T, typename O = VecOps<T>>
inline void VSmall16Rotated(T *a, const VSmallConsts<T, O> &k, long d = 0)
{
    typedef typename O::V V;
    V x0 = O::Load(a, d), x1 = O::Load(a + 4, d), x2 = O::Load(a + 8, d), x3 = O::Load(a + 12, d);
    V y0 = VMulI<T, O>(O::Load(a + 16, d)), y1 = VMulI<T, O>(O::Load(a + 20, d));
    V y2 = VMulI<T, O>(O::Load(a + 24, d)), y3 = VMulI<T, O>(O::Load(a + 28, d));
    V o0, o1, o2, o3;
    VFft8BR<T, O>(VMul<T, O>(O::Add(x0, y0), k.r16u[0]), VMul<T, O>(O::Add(x1, y1), k.r16u[1]),
               VMul<T, O>(O::Add(x2, y2), k.r16u[2]), VMul<T, O>(O::Add(x3, y3), k.r16u[3]), k, o0, o1, o2, o3);
    V v0 = VMul<T, O>(O::Sub(x0, y0), k.r16v[0]), v1 = VMul<T, O>(O::Sub(x1, y1), k.r16v[1]);
    V v2 = VMul<T, O>(O::Sub(x2, y2), k.r16v[2]), v3 = VMul<T, O>(O::Sub(x3, y3), k.r16v[3]);
    O::Store(a, d, o0);
    O::Store(a + 4, d, o1);
    O::Store(a + 8, d, o2);
    O::Store(a + 12, d, o3);
    VFft8BR<T, O>(v0, v1, v2, v3, k, o0, o1, o2, o3);
    O::Store(a + 16, d, o0);
    O::Store(a + 20, d, o1);
    O::Store(a + 24, d, o2);
    O::Store(a + 28, d, o3);
}

// Plain butterfly on two neighbouring points of each quarter.
template <typename T>
inline void VButterflyPlain(T *a, long q2, const VTw<T> &w1, const VTw<T> &w3)
{
    typedef VecOps<T> O;
    typedef typename O::V V;
    V u0 = O::Load(a), u1 = O::Load(a + q2), u2 = O::Load(a + 2 * q2), u3 = O::Load(a + 3 * q2);
    V x0 = O::Add(u0, u2), x1 = O::Sub(u0, u2), x2 = O::Add(u1, u3), x3 = VMulI<T>(O::Sub(u1, u3));
    O::Store(a, O::Add(x0, x2));
    O::Store(a + q2, O::Sub(x0, x2));
    O::Store(a + 2 * q2, VMul<T>(O::Add(x1, x3), w1));
    O::Store(a + 3 * q2, VMul<T>(O::Sub(x1, x3), w3));
}

// Same, on conjugated inputs (first stage of the inverse core).
template <typename T, bool bConj>
inline void VButterflyFirst(T *a, long q2, const VTw<T> &w1, const VTw<T> &w3)
{
    typedef VecOps<T> O;
    typedef typename O::V V;
    V u0 = O::Load(a), u1 = O::Load(a + q2), u2 = O::Load(a + 2 * q2), u3 = O::Load(a + 3 * q2);
    if constexpr (bConj)
    {
        const V m = O::Set(T(0.0), T(-0.0), T(0.0), T(-0.0));
        u0 = O::Xor(u0, m);
        u1 = O::Xor(u1, m);
        u2 = O::Xor(u2, m);
        u3 = O::Xor(u3, m);
    }
    V x0 = O::Add(u0, u2), x1 = O::Sub(u0, u2), x2 = O::Add(u1, u3), x3 = VMulI<T>(O::Sub(u1, u3));
    O::Store(a, O::Add(x0, x2));
    O::Store(a + q2, O::Sub(x0, x2));
    O::Store(a + 2 * q2, VMul<T>(O::Add(x1, x3), w1));
    O::Store(a + 3 * q2, VMul<T>(O::Sub(x1, x3), w3));
}

template <typename T>
inline void VButterflyRotated(T *a, long q2, const VTw<T> &f1, const VTw<T> &f2, const VTw<T> &f3,
                              const VTw<T> &f4)
{
    typedef VecOps<T> O;
    typedef typename O::V V;
    V u0 = O::Load(a), u1 = O::Load(a + q2), u2 = VMulI<T>(O::Load(a + 2 * q2)), u3 = VMulI<T>(O::Load(a + 3 * q2));
    V y0 = VMul<T>(O::Add(u0, u2), f1), y2 = VMul<T>(O::Add(u1, u3), f2);
    V y1 = VMul<T>(O::Sub(u0, u2), f3), y3 = VMul<T>(O::Sub(u1, u3), f4);
    O::Store(a, O::Add(y0, y2));
    O::Store(a + q2, O::Sub(y0, y2));
    O::Store(a + 2 * q2, O::Add(y1, y3));
    O::Store(a + 3 * q2, O::Sub(y1, y3));
}

#if defined(__AVX__)

// Four float points a vector (256 bits), for the long sweeps of the middle
// passes and the first stage.
struct VecOps8f
{
    typedef __m256 V;
    static V Load(const float *p) { return _mm256_loadu_ps(p); }
    static void Store(float *p, V v) { _mm256_storeu_ps(p, v); }
    static V Set(float a0, float a1, float a2, float a3) { return _mm256_setr_ps(a0, a1, a2, a3, a0, a1, a2, a3); }
    static V Add(V a, V b) { return _mm256_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V Xor(V a, V b) { return _mm256_xor_ps(a, b); }
    static V DupRe(V v) { return _mm256_moveldup_ps(v); }
    static V DupIm(V v) { return _mm256_movehdup_ps(v); }
    static V SwapRI(V v) { return _mm256_permute_ps(v, 0xB1); }
    // (p3, p2, p1, p0)
    static V Reverse(V v) { return _mm256_permute_ps(_mm256_permute2f128_ps(v, v, 0x01), 0x4E); }
    static V Mul8(V x, V wr, V wi)
    {
        V t = _mm256_mul_ps(SwapRI(x), wi);
#if defined(__FMA__)
        return _mm256_fmaddsub_ps(x, wr, t);
#else
        return _mm256_addsub_ps(_mm256_mul_ps(x, wr), t);
#endif
    }
    static V MulI(V x) { return Xor(SwapRI(x), Set(-0.0f, 0.0f, -0.0f, 0.0f)); }
    static V Neg(V x) { return Xor(x, Set(-0.0f, -0.0f, -0.0f, -0.0f)); }
    // Factors of four points from two vectors of table groups: (c, s) pairs
    // of groups g0..g3 when a holds g0 g1 and b holds g2 g3.
    static void Groups(V a, V b, V &w1, V &w3)
    {
        V lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
        w1 = _mm256_shuffle_ps(lo, hi, 0x44);
        w3 = _mm256_shuffle_ps(lo, hi, 0xEE);
    }
};

template <bool bConj>
inline void W8ButterflyPlain(float *a, long q2, __m256 w1r, __m256 w1i, __m256 w3r, __m256 w3i)
{
    typedef VecOps8f O;
    typedef O::V V;
    V u0 = O::Load(a), u1 = O::Load(a + q2), u2 = O::Load(a + 2 * q2), u3 = O::Load(a + 3 * q2);
    if constexpr (bConj)
    {
        const V m = O::Set(0.0f, -0.0f, 0.0f, -0.0f);
        u0 = O::Xor(u0, m);
        u1 = O::Xor(u1, m);
        u2 = O::Xor(u2, m);
        u3 = O::Xor(u3, m);
    }
    V x0 = O::Add(u0, u2), x1 = O::Sub(u0, u2), x2 = O::Add(u1, u3), x3 = O::MulI(O::Sub(u1, u3));
    O::Store(a, O::Add(x0, x2));
    O::Store(a + q2, O::Sub(x0, x2));
    O::Store(a + 2 * q2, O::Mul8(O::Add(x1, x3), w1r, w1i));
    O::Store(a + 3 * q2, O::Mul8(O::Sub(x1, x3), w3r, w3i));
}

// f1, f3: the points' own table pairs as stored; f2, f4: the partner groups,
// read with roles swapped (real part from the sine slot).
inline void W8ButterflyRotated(float *a, long q2, __m256 f1, __m256 f2, __m256 f3, __m256 f4)
{
    typedef VecOps8f O;
    typedef O::V V;
    V u0 = O::Load(a), u1 = O::Load(a + q2), u2 = O::MulI(O::Load(a + 2 * q2)), u3 = O::MulI(O::Load(a + 3 * q2));
    V y0 = O::Mul8(O::Add(u0, u2), O::DupRe(f1), O::DupIm(f1));
    V y2 = O::Mul8(O::Add(u1, u3), O::DupIm(f2), O::DupRe(f2));
    V y1 = O::Mul8(O::Sub(u0, u2), O::DupRe(f3), O::Neg(O::DupIm(f3)));
    V y3 = O::Mul8(O::Sub(u1, u3), O::DupIm(f4), O::Neg(O::DupRe(f4)));
    O::Store(a, O::Add(y0, y2));
    O::Store(a + q2, O::Sub(y0, y2));
    O::Store(a + 2 * q2, O::Add(y1, y3));
    O::Store(a + 3 * q2, O::Sub(y1, y3));
}

// Plain pass, four points and their four mirrors a step; returns the first
// p left to the two-point loop.
inline long W8MiddlePlain(float *a, long q2, long Q, const float *c, long p, long pStop)
{
    typedef VecOps8f O;
    typedef O::V V;
    for (; p < pStop && p + 4 < (Q >> 1); p += 4)
    {
        V g1, g3;
        O::Groups(O::Load(c + 4 * p), O::Load(c + 4 * p + 8), g1, g3);
        W8ButterflyPlain<false>(a + 2 * p, q2, O::DupRe(g1), O::DupIm(g1), O::DupRe(g3), O::Neg(O::DupIm(g3)));
        V m1 = O::Reverse(g1), m3 = O::Reverse(g3);   // points Q-p-3 .. Q-p
        W8ButterflyPlain<false>(a + 2 * (Q - p - 3), q2, O::DupIm(m1), O::DupRe(m1), O::DupIm(m3),
                                O::Neg(O::DupRe(m3)));
    }
    return p;
}

inline long W8MiddleRotated(float *a, long q2, long Q, const float *c, long p, long pStop)
{
    typedef VecOps8f O;
    typedef O::V V;
    for (; p < pStop && p + 4 < (Q >> 1); p += 4)
    {
        const long q = Q - p;   // partners q-3 .. q
        V g1, g3, h1, h3;
        O::Groups(O::Load(c + 4 * p), O::Load(c + 4 * p + 8), g1, g3);             // groups p .. p+3
        O::Groups(O::Load(c + 4 * (q - 3)), O::Load(c + 4 * (q - 1)), h1, h3);     // groups q-3 .. q
        W8ButterflyRotated(a + 2 * p, q2, g1, O::Reverse(h1), g3, O::Reverse(h3));
        W8ButterflyRotated(a + 2 * (q - 3), q2, h1, O::Reverse(g1), h3, O::Reverse(g3));
    }
    return p;
}

// First stage, groups k and k+1 a step (points 2k-1 .. 2k+2 and mirrors);
// returns the first k left to the two-point loop.
template <bool bConj>
inline long W8FirstStage(float *a, long q2, long Q, const float *c, long k0, long kEnd)
{
    typedef VecOps8f O;
    typedef O::V V;
    const V wd = O::Set(c[2], c[2], c[3], c[3]);
    long k = k0;
    if (k == 1)
        return k;   // the group before k = 1 is not in the table
    for (; k + 1 < kEnd; k += 2)
    {
        const long j = 2 * k;
        V g = O::Load(c + 4 * k), gp = O::Load(c + 4 * (k - 1));
        V og = O::Mul(wd, O::Add(gp, g));
        V w1 = _mm256_shuffle_ps(og, g, 0x44), w3 = _mm256_shuffle_ps(og, g, 0xEE);   // points j-1 .. j+2
        W8ButterflyPlain<bConj>(a + 2 * (j - 1), q2, O::DupRe(w1), O::DupIm(w1), O::DupRe(w3), O::Neg(O::DupIm(w3)));
        V m1 = O::Reverse(w1), m3 = O::Reverse(w3);   // points Q-j-2 .. Q-j+1
        W8ButterflyPlain<bConj>(a + 2 * (Q - j - 2), q2, O::DupIm(m1), O::DupRe(m1), O::DupIm(m3),
                                O::Neg(O::DupRe(m3)));
    }
    return k;
}

#endif  // __AVX__

// Pair step of the real FFT for a cosine part read with stride 1 (Ncos =
// n/4): points q, q+1 against their partners m-q, m-q-1, two at a time.
// Returns the first j left to the scalar loop.
// Covers the points from j0 (j0 = 2 mod 4) below jEnd.
template <typename T, typename Tr, bool bInverse>
long VecRealStep(long n, T *a, long Ncos, const T *c, long j0, long jEnd)
{
    typedef VecOps<T> O;
    typedef typename O::V V;
    const V half = O::Set(T(0.5), T(0.5), T(0.5), T(0.5));
    const V conj = O::Set(T(0.0), T(-0.0), T(0.0), T(-0.0));
    long j = j0;
    for (; j + 2 < jEnd; j += 4)
    {
        const long k = n - j, kk = j >> 1;
        V wki = O::LoadDup2(c + kk);
        V wkr = O::Sub(half, O::SwapPts(O::LoadDup2(c + Ncos - kk - 1)));
        if constexpr (bInverse)
            wki = VNeg<T>(wki);
        V aj = O::Load(a + j), ak = O::SwapPts(O::Load(a + k - 2));
        V y = VMul<T>(O::Sub(aj, O::Xor(ak, conj)), VTw<T>{wkr, wki});
        O::Store(a + j, O::Sub(aj, y));
        O::Store(a + k - 2, O::SwapPts(O::Add(ak, O::Xor(y, conj))));
    }
    return j;
}

// Two points a step; see VecFirstStage.
template <typename T, bool bConj>
void VecFirstStageNarrow(T *a, long q2, long Q, const T *c, long k0, long kEnd)
{
    typedef VecOps<T> O;
    typedef typename O::V V;
    const V wd = O::Set(c[2], c[2], c[3], c[3]);
    // The group before k0; the point 0 has both factors 1.
    V prev = k0 > 1 ? O::Load(c + 4 * (k0 - 1)) : O::Set(1, 0, 1, 0);
    for (long k = k0; k < kEnd; k++)
    {
        const long j = 2 * k;
        V g = O::Load(c + 4 * k);
        V og = O::Mul(wd, O::Add(prev, g));
        V g1 = O::LoPts(og, g), g3 = O::HiPts(og, g);   // points j-1, j
        VTw<T> w1 = {O::DupRe(g1), O::DupIm(g1)};
        VTw<T> w3 = {O::DupRe(g3), VNeg<T>(O::DupIm(g3))};
        VButterflyFirst<T, bConj>(a + 2 * (j - 1), q2, w1, w3);
        V m1 = O::SwapPts(g1), m3 = O::SwapPts(g3);   // points Q-j, Q-j+1
        VTw<T> x1 = {O::DupIm(m1), O::DupRe(m1)};
        VTw<T> x3 = {O::DupIm(m3), VNeg<T>(O::DupRe(m3))};
        VButterflyFirst<T, bConj>(a + 2 * (Q - j), q2, x1, x3);
        prev = g;
    }
}

// First-stage loop for k = 1 .. kEnd-1: the odd point 2k-1 takes the factors
// c[2] (W^(2k-2) + W^(2k)) and c[3] (...), formed on whole groups of four
// table values at once; the mirror points reuse them with roles swapped.
template <typename T, typename Tr, bool bConj>
void VecFirstStage(T *a, long q2, long Q, const T *c, long k0, long kEnd)
{
#if defined(__AVX__)
    if constexpr (std::is_same_v<T, float>)
    {
        // Group 1 with the narrow vectors, then four points a step.
        if (k0 == 1 && kEnd > 1)
        {
            VecFirstStageNarrow<T, bConj>(a, q2, Q, c, 1, 2);
            k0 = 2;
        }
        k0 = W8FirstStage<bConj>(a, q2, Q, c, k0, kEnd);
    }
#endif
    VecFirstStageNarrow<T, bConj>(a, q2, Q, c, k0, kEnd);
}

// Handle every point from 1 to Q - 1 except Q/2 + 1, two neighbouring points
// at a time; return Q/2 - 1, whose mirror Q/2 + 1 the caller finishes. A part
// of the pass covers the points p (and mirrors) from pBegin (1 mod 4) below
// pStop and returns where it stopped; only the part that runs to the end
// (pStop = kPassEnd) handles the points about Q/2.
constexpr long kPassEnd = 1L << 62;

template <typename T, typename Tr>
long VecMiddlePlain(T *a, long q2, long Q, const T *c, long pBegin = 1, long pStop = kPassEnd)
{
    typedef VecOps<T> O;
    typedef typename O::V V;
    long p = pBegin;
#if defined(__AVX__)
    if constexpr (std::is_same_v<T, float>)
        p = W8MiddlePlain(a, q2, Q, c, p, pStop);
#endif
    for (; p < pStop && p + 1 < (Q >> 1); p += 2)
    {
        V A = O::Load(c + 4 * p), B = O::Load(c + 4 * p + 4);
        V g1 = O::LoPts(A, B), g3 = O::HiPts(A, B);   // groups p, p+1
        VTw<T> w1 = {O::DupRe(g1), O::DupIm(g1)};
        VTw<T> w3 = {O::DupRe(g3), VNeg<T>(O::DupIm(g3))};
        VButterflyPlain<T>(a + 2 * p, q2, w1, w3);
        // Mirror points Q-p-1, Q-p: the same groups in reverse, roles swapped.
        V m1 = O::SwapPts(g1), m3 = O::SwapPts(g3);
        VTw<T> x1 = {O::DupIm(m1), O::DupRe(m1)};
        VTw<T> x3 = {O::DupIm(m3), VNeg<T>(O::DupRe(m3))};
        VButterflyPlain<T>(a + 2 * (Q - p - 1), q2, x1, x3);
    }
    if (pStop != kPassEnd)
        return p;
    // Points Q/2 - 1 and Q/2 (whose factors are cos(pi/4) (+-1 + i)); the
    // mirror point Q/2 + 1 is left to the caller.
    const T c1 = c[1];
    VButterflyPlain<T>(a + 2 * p, q2, MakeTw<T>(c[4 * p], c[4 * p + 1], c1, c1),
                       MakeTw<T>(c[4 * p + 2], -c[4 * p + 3], -c1, c1));
    return p;
}

template <typename T, typename Tr>
long VecMiddleRotated(T *a, long q2, long Q, const T *c, long pBegin = 1, long pStop = kPassEnd)
{
    typedef VecOps<T> O;
    typedef typename O::V V;
    long p = pBegin;
#if defined(__AVX__)
    if constexpr (std::is_same_v<T, float>)
        p = W8MiddleRotated(a, q2, Q, c, p, pStop);
#endif
    for (; p < pStop && p + 1 < (Q >> 1); p += 2)
    {
        const long q = Q - p;
        V A = O::Load(c + 4 * p), B = O::Load(c + 4 * p + 4);
        V C = O::Load(c + 4 * (q - 1)), D = O::Load(c + 4 * q);
        V g1 = O::LoPts(A, B), g3 = O::HiPts(A, B);   // groups p, p+1
        V h1 = O::LoPts(C, D), h3 = O::HiPts(C, D);   // groups q-1, q
        V g1s = O::SwapPts(g1), g3s = O::SwapPts(g3), h1s = O::SwapPts(h1), h3s = O::SwapPts(h3);
        VTw<T> f1 = {O::DupRe(g1), O::DupIm(g1)};
        VTw<T> f3 = {O::DupRe(g3), VNeg<T>(O::DupIm(g3))};
        VTw<T> f2 = {O::DupIm(h1s), O::DupRe(h1s)};
        VTw<T> f4 = {O::DupIm(h3s), VNeg<T>(O::DupRe(h3s))};
        VButterflyRotated<T>(a + 2 * p, q2, f1, f2, f3, f4);
        VTw<T> e1 = {O::DupRe(h1), O::DupIm(h1)};
        VTw<T> e3 = {O::DupRe(h3), VNeg<T>(O::DupIm(h3))};
        VTw<T> e2 = {O::DupIm(g1s), O::DupRe(g1s)};
        VTw<T> e4 = {O::DupIm(g3s), VNeg<T>(O::DupRe(g3s))};
        VButterflyRotated<T>(a + 2 * (q - 1), q2, e1, e2, e3, e4);
    }
    if (pStop != kPassEnd)
        return p;
    // Points Q/2 - 1 and Q/2; the mirror point Q/2 + 1 is left to the caller.
    {
        const long q = Q - p;
        const T kc = c[2 * Q], ks = c[2 * Q + 1];
        VButterflyRotated<T>(a + 2 * p, q2, MakeTw<T>(c[4 * p], c[4 * p + 1], kc, ks),
                             MakeTw<T>(c[4 * q + 1], c[4 * q], ks, kc),
                             MakeTw<T>(c[4 * p + 2], -c[4 * p + 3], ks, kc),
                             MakeTw<T>(c[4 * q + 3], -c[4 * q + 2], -kc, -ks));
    }
    return p;
}

}  // namespace
}  // namespace vlt_fft
