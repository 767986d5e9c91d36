// Vector panels of the extended-precision FFT: the column and row passes of
// the four-step transform in double-double arithmetic (an unevaluated sum of
// two doubles, about 104 significant bits), four transforms side by side in
// the lanes. The stored pairs of clTransformExtended are normalised double
// doubles already, so the x87 per-bin code and these panels share the data.
//
// Only the exact product needs a fused multiply-add; the error-free sums and
// the sloppy double-double addition (error below 2^-104 of the larger
// operand, ample for a transform whose error is judged against its inputs)
// use plain operations. Included by the tier sources only.
#pragma once

#include <immintrin.h>

#include <utility>

#include "dsp/fft/TransformExtended.h"

namespace vlt_extended
{
namespace
{

// Four lanes of doubles with the fused operations of the AVX2 tier.
struct TierAVX2DD
{
    typedef __m256d V;
    static V Load(const double *p) { return _mm256_load_pd(p); }
    static V LoadU(const double *p) { return _mm256_loadu_pd(p); }
    static void Store(double *p, V v) { _mm256_store_pd(p, v); }
    static void StoreU(double *p, V v) { _mm256_storeu_pd(p, v); }
    static V Set1(double d) { return _mm256_set1_pd(d); }
    // a b - c and c - a b with one rounding.
    static V Fms(V a, V b, V c) { return _mm256_fmsub_pd(a, b, c); }
    static V Fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static V Fnma(V a, V b, V c) { return _mm256_fnmadd_pd(a, b, c); }
    static V Gather(const double *p, __m256i vIndex) { return _mm256_i64gather_pd(p, vIndex, 8); }
    // Four points (Re hi, Re lo, Im hi, Im lo each) to the four planes and back.
    static void ToPlanes(V p0, V p1, V p2, V p3, V &rh, V &rl, V &ih, V &il)
    {
        const V t0 = _mm256_unpacklo_pd(p0, p1), t1 = _mm256_unpackhi_pd(p0, p1);
        const V t2 = _mm256_unpacklo_pd(p2, p3), t3 = _mm256_unpackhi_pd(p2, p3);
        rh = _mm256_permute2f128_pd(t0, t2, 0x20);
        ih = _mm256_permute2f128_pd(t0, t2, 0x31);
        rl = _mm256_permute2f128_pd(t1, t3, 0x20);
        il = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    static void FromPlanes(V rh, V rl, V ih, V il, V &p0, V &p1, V &p2, V &p3)
    {
        const V t0 = _mm256_permute2f128_pd(rh, ih, 0x20), t2 = _mm256_permute2f128_pd(rh, ih, 0x31);
        const V t1 = _mm256_permute2f128_pd(rl, il, 0x20), t3 = _mm256_permute2f128_pd(rl, il, 0x31);
        p0 = _mm256_unpacklo_pd(t0, t1);
        p1 = _mm256_unpackhi_pd(t0, t1);
        p2 = _mm256_unpacklo_pd(t2, t3);
        p3 = _mm256_unpackhi_pd(t2, t3);
    }
};

template <class Tr>
struct DD
{
    typename Tr::V h, l;
};

template <class Tr>
struct DC
{
    DD<Tr> r, i;
};

// s + e = a + b exactly, |a| >= |b|.
template <class Tr>
inline DD<Tr> Renormalise(typename Tr::V s, typename Tr::V e)
{
    const typename Tr::V h = s + e;
    return {h, e - (h - s)};
}

template <class Tr>
inline DD<Tr> Add(DD<Tr> a, DD<Tr> b)
{
    typedef typename Tr::V V;
    const V s = a.h + b.h, bb = s - a.h;
    V e = (a.h - (s - bb)) + (b.h - bb);
    e = e + (a.l + b.l);
    return Renormalise<Tr>(s, e);
}

template <class Tr>
inline DD<Tr> Sub(DD<Tr> a, DD<Tr> b)
{
    typedef typename Tr::V V;
    const V s = a.h - b.h, bb = s - a.h;
    V e = (a.h - (s - bb)) - (b.h + bb);
    e = e + (a.l - b.l);
    return Renormalise<Tr>(s, e);
}

// The same without the closing renormalisation, for values that only feed
// further sums and products: the low part may then exceed half a unit of the
// high part by a few units, which those operations absorb.
template <class Tr>
inline DD<Tr> AddU(DD<Tr> a, DD<Tr> b)
{
    typedef typename Tr::V V;
    const V s = a.h + b.h, bb = s - a.h;
    const V e = (a.h - (s - bb)) + (b.h - bb);
    return {s, e + (a.l + b.l)};
}

template <class Tr>
inline DD<Tr> SubU(DD<Tr> a, DD<Tr> b)
{
    typedef typename Tr::V V;
    const V s = a.h - b.h, bb = s - a.h;
    const V e = (a.h - (s - bb)) - (b.h + bb);
    return {s, e + (a.l - b.l)};
}

template <class Tr>
inline DC<Tr> AddU(DC<Tr> a, DC<Tr> b)
{
    return {AddU<Tr>(a.r, b.r), AddU<Tr>(a.i, b.i)};
}

template <class Tr>
inline DC<Tr> SubU(DC<Tr> a, DC<Tr> b)
{
    return {SubU<Tr>(a.r, b.r), SubU<Tr>(a.i, b.i)};
}

template <class Tr>
inline DC<Tr> Add(DC<Tr> a, DC<Tr> b)
{
    return {Add<Tr>(a.r, b.r), Add<Tr>(a.i, b.i)};
}

template <class Tr>
inline DC<Tr> Sub(DC<Tr> a, DC<Tr> b)
{
    return {Sub<Tr>(a.r, b.r), Sub<Tr>(a.i, b.i)};
}

// a b + c d (bMinus: a b - c d) with the exact products of the high parts.
template <class Tr, bool bMinus>
inline DD<Tr> Dot2(DD<Tr> a, DD<Tr> b, DD<Tr> c, DD<Tr> d)
{
    typedef typename Tr::V V;
    const V p = a.h * b.h, q = c.h * d.h;
    const V ep = Tr::Fms(a.h, b.h, p), eq = Tr::Fms(c.h, d.h, q);
    V s, e;
    if constexpr (bMinus)
    {
        s = p - q;
        const V bb = s - p;
        e = (p - (s - bb)) - (q + bb);
        e = e + (ep - eq);
        e = Tr::Fnma(c.h, d.l, e);
        e = Tr::Fnma(c.l, d.h, e);
    }
    else
    {
        s = p + q;
        const V bb = s - p;
        e = (p - (s - bb)) + (q - bb);
        e = e + (ep + eq);
        e = Tr::Fma(c.h, d.l, e);
        e = Tr::Fma(c.l, d.h, e);
    }
    e = Tr::Fma(a.h, b.l, e);
    e = Tr::Fma(a.l, b.h, e);
    return Renormalise<Tr>(s, e);
}

// x w, or x conj(w) when bConj.
template <class Tr, bool bConj>
inline DC<Tr> Mul(DC<Tr> x, DC<Tr> w)
{
    if constexpr (bConj)
        return {Dot2<Tr, false>(x.r, w.r, x.i, w.i), Dot2<Tr, true>(x.i, w.r, x.r, w.i)};
    else
        return {Dot2<Tr, true>(x.r, w.r, x.i, w.i), Dot2<Tr, false>(x.r, w.i, x.i, w.r)};
}

// Point i of a planar panel with plane stride P.
template <class Tr>
inline DC<Tr> LoadC(const double *x, long P, long i)
{
    return {{Tr::Load(x + i), Tr::Load(x + P + i)}, {Tr::Load(x + 2 * P + i), Tr::Load(x + 3 * P + i)}};
}

template <class Tr>
inline void StoreC(double *x, long P, long i, DC<Tr> z)
{
    Tr::Store(x + i, z.r.h);
    Tr::Store(x + P + i, z.r.l);
    Tr::Store(x + 2 * P + i, z.i.h);
    Tr::Store(x + 3 * P + i, z.i.l);
}

// One root of a planar table, in every lane.
template <class Tr>
inline DC<Tr> Broadcast(const double *t, long S, long m)
{
    return {{Tr::Set1(t[m]), Tr::Set1(t[S + m])}, {Tr::Set1(t[2 * S + m]), Tr::Set1(t[3 * S + m])}};
}

// Radix-4 Stockham stage over s interleaved sequences of n points (s a
// multiple of the lane count); roots[m] = e^(2 pi i m / (n f)); the exponent's
// sign is - when bInverse.
template <class Tr, bool bInverse>
void StageR4(long n, long s, const double *x, double *y, long P, const double *roots, long S, long f)
{
    constexpr long W = 4;
    const long n1 = n / 4;
    for (long p = 0; p < n1; p++)
    {
        DC<Tr> w1{}, w2{}, w3{};
        if (p > 0)
        {
            w1 = Broadcast<Tr>(roots, S, p * f);
            w2 = Broadcast<Tr>(roots, S, 2 * p * f);
            w3 = Broadcast<Tr>(roots, S, 3 * p * f);
        }
        for (long q = 0; q < s; q += W)
        {
            const DC<Tr> a = LoadC<Tr>(x, P, q + s * p), b = LoadC<Tr>(x, P, q + s * (p + n1));
            const DC<Tr> c = LoadC<Tr>(x, P, q + s * (p + 2 * n1)), d = LoadC<Tr>(x, P, q + s * (p + 3 * n1));
            const DC<Tr> apc = AddU<Tr>(a, c), amc = SubU<Tr>(a, c), bpd = AddU<Tr>(b, d), bmd = SubU<Tr>(b, d);
            StoreC<Tr>(y, P, q + s * 4 * p, Add<Tr>(apc, bpd));
            // (a - c) + i (b - d) and (a - c) - i (b - d) for the + sign.
            if (p == 0)
            {
                DC<Tr> t1{Sub<Tr>(amc.r, bmd.i), Add<Tr>(amc.i, bmd.r)};
                DC<Tr> t3{Add<Tr>(amc.r, bmd.i), Sub<Tr>(amc.i, bmd.r)};
                if constexpr (bInverse)
                    std::swap(t1, t3);
                StoreC<Tr>(y, P, q + s * (4 * p + 1), t1);
                StoreC<Tr>(y, P, q + s * (4 * p + 2), Sub<Tr>(apc, bpd));
                StoreC<Tr>(y, P, q + s * (4 * p + 3), t3);
            }
            else
            {
                DC<Tr> t1{SubU<Tr>(amc.r, bmd.i), AddU<Tr>(amc.i, bmd.r)};
                DC<Tr> t3{AddU<Tr>(amc.r, bmd.i), SubU<Tr>(amc.i, bmd.r)};
                if constexpr (bInverse)
                    std::swap(t1, t3);
                StoreC<Tr>(y, P, q + s * (4 * p + 1), Mul<Tr, bInverse>(t1, w1));
                StoreC<Tr>(y, P, q + s * (4 * p + 2), Mul<Tr, bInverse>(SubU<Tr>(apc, bpd), w2));
                StoreC<Tr>(y, P, q + s * (4 * p + 3), Mul<Tr, bInverse>(t3, w3));
            }
        }
    }
}

template <class Tr>
void StageR2(long s, const double *x, double *y, long P)
{
    for (long q = 0; q < s; q += 4)
    {
        const DC<Tr> a = LoadC<Tr>(x, P, q), b = LoadC<Tr>(x, P, q + s);
        StoreC<Tr>(y, P, q, Add<Tr>(a, b));
        StoreC<Tr>(y, P, q + s, Sub<Tr>(a, b));
    }
}

// Plane stride of a panel of M points: the planes of one panel and the two
// panels must not lie a multiple of 4 KB apart, or the loads of a butterfly
// compete for the same few level-1 cache sets.
inline long PlaneStride(long M) { return 4 * M + 40; }

// A stage whose input sequences vanish from point lSupport <= n/4 on: each
// butterfly reduces to its first point turned (exactly what the full
// butterfly gives with zeros), the rest of the output vanishes.
template <class Tr, bool bInverse>
void StageSpread(long n, long s, long lSupport, const double *x, double *y, long P, const double *roots, long S,
                 long f)
{
    const long n1 = n / 4;
    const DC<Tr> Zero{{Tr::Set1(0.0), Tr::Set1(0.0)}, {Tr::Set1(0.0), Tr::Set1(0.0)}};
    for (long p = 0; p < n1; p++)
    {
        for (long q = 0; q < s; q += 4)
        {
            if (p >= lSupport)
            {
                for (long r = 0; r < 4; r++)
                    StoreC<Tr>(y, P, q + s * (4 * p + r), Zero);
                continue;
            }
            const DC<Tr> a = LoadC<Tr>(x, P, q + s * p);
            StoreC<Tr>(y, P, q + s * 4 * p, a);
            if (p == 0)
            {
                for (long r = 1; r < 4; r++)
                    StoreC<Tr>(y, P, q + s * r, a);
                continue;
            }
            for (long r = 1; r < 4; r++)
                StoreC<Tr>(y, P, q + s * (4 * p + r), Mul<Tr, bInverse>(a, Broadcast<Tr>(roots, S, r * p * f)));
        }
    }
}

// A stage of which only the outputs below lKeep of each transform are still
// needed, with lKeep at most its stride: those are first outputs of
// butterflies (a + b + c + d), the only ones later stages read.
template <class Tr>
void StageKeep(long n, long s, long lKeep, const double *x, double *y, long P)
{
    const long n1 = n / 4;
    for (long p = 0; p < n1; p++)
        for (long q = 0; q < 4 * lKeep; q += 4)
        {
            const DC<Tr> a = LoadC<Tr>(x, P, q + s * p), b = LoadC<Tr>(x, P, q + s * (p + n1));
            const DC<Tr> c = LoadC<Tr>(x, P, q + s * (p + 2 * n1)), d = LoadC<Tr>(x, P, q + s * (p + 3 * n1));
            StoreC<Tr>(y, P, q + s * 4 * p, Add<Tr>(AddU<Tr>(a, c), AddU<Tr>(b, d)));
        }
}

// Four interleaved M-point transforms between the planar panels x and y
// (plane stride PlaneStride(M)); returns the one holding the result. Input
// points from lSupport on are zero; only outputs below lKeep are wanted
// (M for none of either). Pruned stages give the wanted outputs the same bits
// as full ones.
template <class Tr, bool bInverse>
double *Stockham(long M, double *x, double *y, const double *roots, long S, long lSupport, long lKeep)
{
    const long P = PlaneStride(M);
    long n = M, s = 4;
    while (n >= 4)
    {
        if (lSupport <= n / 4)
            StageSpread<Tr, bInverse>(n, s, lSupport, x, y, P, roots, S, M / n);
        else if (4 * lKeep <= s)
            StageKeep<Tr>(n, s, lKeep, x, y, P);
        else
        {
            StageR4<Tr, bInverse>(n, s, x, y, P, roots, S, M / n);
            lSupport = M;
        }
        std::swap(x, y);
        n /= 4;
        s *= 4;
    }
    if (n == 2)
    {
        StageR2<Tr>(s, x, y, P);
        std::swap(x, y);
    }
    return x;
}

// The four points at a[o0], a[o1], a[o2], a[o3] (point offsets) into lanes
// 0 .. 3 of panel point i, and back.
template <class Tr>
inline void GatherPoints(const stExtended *a, long o0, long o1, long o2, long o3, double *x, long P, long i)
{
    typename Tr::V rh, rl, ih, il;
    Tr::ToPlanes(Tr::LoadU(&a[2 * o0].dHi), Tr::LoadU(&a[2 * o1].dHi), Tr::LoadU(&a[2 * o2].dHi),
                 Tr::LoadU(&a[2 * o3].dHi), rh, rl, ih, il);
    Tr::Store(x + i, rh);
    Tr::Store(x + P + i, rl);
    Tr::Store(x + 2 * P + i, ih);
    Tr::Store(x + 3 * P + i, il);
}

template <class Tr>
inline void ScatterPoints(DC<Tr> z, stExtended *a, long o0, long o1, long o2, long o3)
{
    typename Tr::V p0, p1, p2, p3;
    Tr::FromPlanes(z.r.h, z.r.l, z.i.h, z.i.l, p0, p1, p2, p3);
    Tr::StoreU(&a[2 * o0].dHi, p0);
    Tr::StoreU(&a[2 * o1].dHi, p1);
    Tr::StoreU(&a[2 * o2].dHi, p2);
    Tr::StoreU(&a[2 * o3].dHi, p3);
}

// e^(2 pi i m / n) for the four exponents in vM: a product of two table roots.
template <class Tr>
inline DC<Tr> Roots(const stExtendedPanel &A, __m256i vM)
{
    const __m256i vLo = _mm256_and_si256(vM, _mm256_set1_epi64x((1LL << A.iLowBits) - 1));
    const __m256i vHi = _mm256_srli_epi64(vM, A.iLowBits);
    const long L = A.lLowStride, H = A.lHighStride;
    const DC<Tr> lo{{Tr::Gather(A.pLow, vLo), Tr::Gather(A.pLow + L, vLo)},
                    {Tr::Gather(A.pLow + 2 * L, vLo), Tr::Gather(A.pLow + 3 * L, vLo)}};
    const DC<Tr> hi{{Tr::Gather(A.pHigh, vHi), Tr::Gather(A.pHigh + H, vHi)},
                    {Tr::Gather(A.pHigh + 2 * H, vHi), Tr::Gather(A.pHigh + 3 * H, vHi)}};
    return Mul<Tr, false>(lo, hi);
}

// Columns j1 .. j1 + 3. lRows: forward, the rows from which the input
// vanishes; inverse, the rows of the result that are wanted.
template <class Tr, bool bInverse>
void ColumnPanel(const stExtendedPanel *pArgs, long j1, long lRows)
{
    const stExtendedPanel &A = *pArgs;
    const long C = A.lCols, R = A.lRows, P = PlaneStride(R);
    double *x = A.pScratch, *y = x + 4 * P + 72;
    stExtended *a = A.pData;
    // Rows at or beyond the support are never read when the first stage
    // spreads.
    const long lSupport = bInverse ? R : lRows, lKeep = bInverse ? lRows : R;
    const long lGather = lSupport <= R / 4 ? lSupport : R;
    for (long j2 = 0; j2 < lGather; j2++)
    {
        const long o = j1 + C * j2;
        GatherPoints<Tr>(a, o, o + 1, o + 2, o + 3, x, P, 4 * j2);
    }
    const double *z = Stockham<Tr, bInverse>(R, x, y, A.pColRoots, A.lColStride, lSupport, lKeep);
    const __m256i vCol = _mm256_setr_epi64x(2 * j1, 2 * (j1 + 1), 2 * (j1 + 2), 2 * (j1 + 3));
    for (long k2 = 0; k2 < lKeep; k2++)
    {
        DC<Tr> t = LoadC<Tr>(z, P, 4 * k2);
        if (!bInverse && k2 > 0)
            t = Mul<Tr, false>(t, Roots<Tr>(A, _mm256_mul_epu32(vCol, _mm256_set1_epi64x(k2))));
        const long o = j1 + C * k2;
        ScatterPoints<Tr>(t, a, o, o + 1, o + 2, o + 3);
    }
}

template <class Tr, bool bInverse>
void RowPanel(const stExtendedPanel *pArgs, long k2)
{
    const stExtendedPanel &A = *pArgs;
    const long C = A.lCols, P = PlaneStride(C);
    double *x = A.pScratch, *y = x + 4 * P + 72;
    stExtended *a = A.pData;
    const long r0 = C * k2, r1 = r0 + C, r2 = r1 + C, r3 = r2 + C;
    for (long j1 = 0; j1 < C; j1++)
        GatherPoints<Tr>(a, r0 + j1, r1 + j1, r2 + j1, r3 + j1, x, P, 4 * j1);
    const double *z = Stockham<Tr, bInverse>(C, x, y, A.pRowRoots, A.lRowStride, C, C);
    const __m256i vRow = _mm256_setr_epi64x(2 * k2, 2 * (k2 + 1), 2 * (k2 + 2), 2 * (k2 + 3));
    for (long j1 = 0; j1 < C; j1++)
    {
        DC<Tr> t = LoadC<Tr>(z, P, 4 * j1);
        if (bInverse && j1 > 0)
            t = Mul<Tr, true>(t, Roots<Tr>(A, _mm256_mul_epu32(vRow, _mm256_set1_epi64x(j1))));
        ScatterPoints<Tr>(t, a, r0 + j1, r1 + j1, r2 + j1, r3 + j1);
    }
}

// The real-FFT pair step on rows k2 and R - k2 (0 < k2 < R/2): bin
// k = k2 + R k1 at point k1 of row k2, bin N - k at point C - 1 - k1 of row
// R - k2; W = e^(2 pi i k / n). Four k1 a vector; the partner points are
// loaded ascending and turned round in the lanes.
template <class Tr, bool bInverse>
void RealRowPair(const stExtendedPanel *pArgs, long k2)
{
    typedef typename Tr::V V;
    const stExtendedPanel &A = *pArgs;
    const long C = A.lCols, R = A.lRows;
    stExtended *a = A.pData;
    const long ra = C * k2, rb = C * (R - k2);
    const V vHalf = Tr::Set1(0.5);
    auto Half = [vHalf](DD<Tr> x) { return DD<Tr>{x.h * vHalf, x.l * vHalf}; };
    auto Reverse = [](DC<Tr> z) {
        return DC<Tr>{{_mm256_permute4x64_pd(z.r.h, 0x1B), _mm256_permute4x64_pd(z.r.l, 0x1B)},
                      {_mm256_permute4x64_pd(z.i.h, 0x1B), _mm256_permute4x64_pd(z.i.l, 0x1B)}};
    };
    auto Load = [a](long o) {
        DC<Tr> z;
        Tr::ToPlanes(Tr::LoadU(&a[2 * o].dHi), Tr::LoadU(&a[2 * o + 2].dHi), Tr::LoadU(&a[2 * o + 4].dHi),
                     Tr::LoadU(&a[2 * o + 6].dHi), z.r.h, z.r.l, z.i.h, z.i.l);
        return z;
    };
    const __m256i vStep = _mm256_setr_epi64x(0, R, 2 * R, 3 * R);
    for (long k1 = 0; k1 < C; k1 += 4)
    {
        const long ob = C - 4 - k1;
        const DC<Tr> x = Load(ra + k1), y = Reverse(Load(rb + ob));
        const DC<Tr> w = Roots<Tr>(A, _mm256_add_epi64(vStep, _mm256_set1_epi64x(k2 + R * k1)));
        const DD<Tr> er = Half(Add<Tr>(x.r, y.r)), ei = Half(Sub<Tr>(x.i, y.i));
        DC<Tr> u, v;
        if constexpr (bInverse)
        {
            const DC<Tr> d{Half(Sub<Tr>(x.r, y.r)), Half(Add<Tr>(x.i, y.i))};
            const DC<Tr> o = Mul<Tr, true>(d, w);
            u = DC<Tr>{Sub<Tr>(er, o.i), Add<Tr>(ei, o.r)};
            v = DC<Tr>{Add<Tr>(er, o.i), Sub<Tr>(o.r, ei)};
        }
        else
        {
            const DC<Tr> o{Half(Add<Tr>(x.i, y.i)), Half(Sub<Tr>(y.r, x.r))};
            const DC<Tr> t = Mul<Tr, false>(o, w);
            u = DC<Tr>{Add<Tr>(er, t.r), Add<Tr>(ei, t.i)};
            v = DC<Tr>{Sub<Tr>(er, t.r), Sub<Tr>(t.i, ei)};
        }
        ScatterPoints<Tr>(u, a, ra + k1, ra + k1 + 1, ra + k1 + 2, ra + k1 + 3);
        ScatterPoints<Tr>(Reverse(v), a, rb + ob, rb + ob + 1, rb + ob + 2, rb + ob + 3);
    }
}

template <class Tr>
void RealEntry(const stExtendedPanel *pArgs, long k2, bool bInverse)
{
    if (bInverse)
        RealRowPair<Tr, true>(pArgs, k2);
    else
        RealRowPair<Tr, false>(pArgs, k2);
}

template <class Tr>
void ColumnEntry(const stExtendedPanel *pArgs, long j1, bool bInverse, long lRows)
{
    if (bInverse)
        ColumnPanel<Tr, true>(pArgs, j1, lRows);
    else
        ColumnPanel<Tr, false>(pArgs, j1, lRows);
}

template <class Tr>
void RowEntry(const stExtendedPanel *pArgs, long k2, bool bInverse)
{
    if (bInverse)
        RowPanel<Tr, true>(pArgs, k2);
    else
        RowPanel<Tr, false>(pArgs, k2);
}

}  // namespace
}  // namespace vlt_extended
