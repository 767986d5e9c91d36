// Small transforms (2 to 16 points) and the permutations that put a spectrum
// into natural order. The 8- and 16-point transforms leave their result in
// bit-reversed order; all have the positive exponent except SmallFFT4Inverse.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>
#include <omp.h>

#include "dsp/fft/TransformVector.h"

namespace vlt_fft
{
namespace
{

// Size (in reals) above which a complex transform spreads over an OpenMP
// team, and the smallest block its recursion splits into.
template <typename T>
struct ParallelLimits
{
    static constexpr long lThreshold = 65536;
    static constexpr long lMinSlice = 2048;
};

template <>
struct ParallelLimits<long double>
{
    static constexpr long lThreshold = 65536;
    static constexpr long lMinSlice = 2048;
};

// Runs fn(i) for i = 0 .. nIter-1 over the threads. With bTeam the caller is
// inside the one parallel region a large transform opens for all its passes,
// and the iterations go to that region's team (every thread must call);
// otherwise they go to a region of their own. bCyclic deals single
// iterations round robin instead of contiguous blocks. bLastInRegion: the
// team's region ends right after, and its closing barrier is the only one
// needed (each barrier costs a wake-up when the threads wait passively).
template <bool bCyclic, typename Fn, bool bLastInRegion = false>
inline void ShareOut(bool bTeam, long nIter, const Fn &fn)
{
    if (bTeam)
    {
        if constexpr (bCyclic && bLastInRegion)
        {
#pragma omp for schedule(static, 1) nowait
            for (long i = 0; i < nIter; i++)
                fn(i);
        }
        else if constexpr (bCyclic)
        {
#pragma omp for schedule(static, 1)
            for (long i = 0; i < nIter; i++)
                fn(i);
        }
        else
        {
#pragma omp for schedule(static)
            for (long i = 0; i < nIter; i++)
                fn(i);
        }
    }
    else if constexpr (bCyclic)
    {
#pragma omp parallel for schedule(static, 1) default(shared)
        for (long i = 0; i < nIter; i++)
            fn(i);
    }
    else
    {
#pragma omp parallel for schedule(static) default(shared)
        for (long i = 0; i < nIter; i++)
            fn(i);
    }
}

// Points (log2) from which the bit reversal runs cache-blocked (with only 16
// narrow registers the tiles spill, and the table-driven swaps stay ahead
// while the array sits in L1).
#if defined(__AVX__)
constexpr int kTiledBitReverseLog = 6;
#else
constexpr int kTiledBitReverseLog = 12;
#endif

template <typename T>
struct cx
{
    T r, i;
};

template <typename T>
inline cx<T> Ld(const T *a, long p)
{
    return {a[2 * p], a[2 * p + 1]};
}
template <typename T>
inline void St(T *a, long p, cx<T> z)
{
    a[2 * p] = z.r;
    a[2 * p + 1] = z.i;
}
template <typename T>
inline cx<T> Add(cx<T> x, cx<T> y)
{
    return {x.r + y.r, x.i + y.i};
}
template <typename T>
inline cx<T> Sub(cx<T> x, cx<T> y)
{
    return {x.r - y.r, x.i - y.i};
}
// x + i*y
template <typename T>
inline cx<T> AddI(cx<T> x, cx<T> y)
{
    return {x.r - y.i, x.i + y.r};
}
// x - i*y
template <typename T>
inline cx<T> SubI(cx<T> x, cx<T> y)
{
    return {x.r + y.i, x.i - y.r};
}
// w*x
template <typename T>
inline cx<T> Mul(cx<T> w, cx<T> x)
{
    return {w.r * x.r - w.i * x.i, w.r * x.i + w.i * x.r};
}
// c*(1 + i)*x, c = cos(pi/4)
template <typename T>
inline cx<T> MulC1(T c, cx<T> x)
{
    return {c * (x.r - x.i), c * (x.r + x.i)};
}
// c*(-1 + i)*x
template <typename T>
inline cx<T> MulC3(T c, cx<T> x)
{
    return {-(c * (x.r + x.i)), c * (x.r - x.i)};
}
template <typename T>
inline cx<T> Conj(cx<T> x)
{
    return {x.r, -x.i};
}

// Plain 4-point transform, results in bit-reversed order (Z0, Z2, Z1, Z3).
template <typename T>
inline void Fft4BR(cx<T> z0, cx<T> z1, cx<T> z2, cx<T> z3, cx<T> *o)
{
    cx<T> s0 = Add(z0, z2), s1 = Add(z1, z3);
    cx<T> a = Sub(z0, z2), b = Sub(z1, z3);
    o[0] = Add(s0, s1);
    o[1] = Sub(s0, s1);
    o[2] = AddI(a, b);
    o[3] = SubI(a, b);
}

// Plain 8-point transform (split radix), bit-reversed order; c = cos(pi/4).
template <typename T>
inline void Fft8BR(const cx<T> *z, T c, cx<T> *o)
{
    cx<T> s0 = Add(z[0], z[4]), s1 = Add(z[1], z[5]), s2 = Add(z[2], z[6]), s3 = Add(z[3], z[7]);
    cx<T> a0 = Sub(z[0], z[4]), b0 = Sub(z[2], z[6]);
    cx<T> a1 = Sub(z[1], z[5]), b1 = Sub(z[3], z[7]);
    cx<T> u0 = AddI(a0, b0), v0 = SubI(a0, b0);
    cx<T> u1 = MulC1(c, AddI(a1, b1)), v1 = MulC3(c, SubI(a1, b1));
    Fft4BR(s0, s1, s2, s3, o);
    o[4] = Add(u0, u1);
    o[5] = Sub(u0, u1);
    o[6] = Add(v0, v1);
    o[7] = Sub(v0, v1);
}

template <typename T, typename Tr>
void SmallFFT2(T *a)
{
    T x0r = a[0], x0i = a[1];
    a[0] = x0r + a[2];
    a[1] = x0i + a[3];
    a[2] = x0r - a[2];
    a[3] = x0i - a[3];
}

template <typename T, typename Tr>
void SmallFFT4Forward(T *a)
{
    cx<T> o[4];
    Fft4BR(Ld(a, 0), Ld(a, 1), Ld(a, 2), Ld(a, 3), o);
    St(a, 0, o[0]);
    St(a, 1, o[2]);
    St(a, 2, o[1]);
    St(a, 3, o[3]);
}

template <typename T, typename Tr>
void SmallFFT4Inverse(T *a)
{
    cx<T> o[4];
    Fft4BR(Ld(a, 0), Ld(a, 1), Ld(a, 2), Ld(a, 3), o);
    St(a, 0, o[0]);
    St(a, 1, o[3]);
    St(a, 2, o[1]);
    St(a, 3, o[2]);
}

template <typename T, typename Tr>
void SmallFFT8Plain(T *a, const T *w)
{
    if constexpr (VecTraits<T, Tr>::W > 1)
        return VSmall8Plain<T>(a, VSmallConsts<T>(w[1], 0, 0, nullptr));
    cx<T> z[8], o[8];
    for (int p = 0; p < 8; p++)
        z[p] = Ld(a, p);
    Fft8BR(z, w[1], o);
    for (int p = 0; p < 8; p++)
        St(a, p, o[p]);
}

// Rotated 8-point block: point p turned by pi p / 8 first. w is the twiddle
// level for the count 8: w[1] = cos(pi/4), w[2], w[3] = cos, sin(pi/8).
template <typename T, typename Tr>
void SmallFFT8Rotated(T *a, const T *w)
{
    if constexpr (VecTraits<T, Tr>::W > 1)
        return VSmall8Rotated<T>(a, VSmallConsts<T>(w[1], w[2], w[3], nullptr));
    const T c = w[1], c1 = w[2], s1 = w[3];
    cx<T> z0 = Ld(a, 0), z1 = Ld(a, 1), z2 = Ld(a, 2), z3 = Ld(a, 3);
    cx<T> z4 = Ld(a, 4), z5 = Ld(a, 5), z6 = Ld(a, 6), z7 = Ld(a, 7);
    cx<T> u0 = AddI(z0, z4), v0 = SubI(z0, z4);
    cx<T> u1 = Mul<T>({c1, s1}, AddI(z1, z5)), v1 = Mul<T>({s1, c1}, SubI(z1, z5));
    cx<T> u2 = MulC1(c, AddI(z2, z6)), v2 = MulC3(c, SubI(z2, z6));
    cx<T> u3 = Mul<T>({s1, c1}, AddI(z3, z7)), v3 = Mul<T>({-c1, -s1}, SubI(z3, z7));
    cx<T> o[8];
    Fft4BR(u0, u1, u2, u3, o);
    Fft4BR(v0, v1, v2, v3, o + 4);
    for (int p = 0; p < 8; p++)
        St(a, p, o[p]);
}

// Plain 16-point block; w is the twiddle level for the count 8.
template <typename T, typename Tr>
void SmallFFT16Plain(T *a, const T *w)
{
    if constexpr (VecTraits<T, Tr>::W > 1)
        return VSmall16Plain<T>(a, VSmallConsts<T>(w[1], w[2], w[3], nullptr));
    const T c = w[1], c1 = w[2], s1 = w[3];
    cx<T> z[16];
    for (int p = 0; p < 16; p++)
        z[p] = Ld(a, p);
    cx<T> s[8];
    for (int p = 0; p < 8; p++)
        s[p] = Add(z[p], z[p + 8]);
    cx<T> a0 = Sub(z[0], z[8]), b0 = Sub(z[4], z[12]);
    cx<T> a1 = Sub(z[1], z[9]), b1 = Sub(z[5], z[13]);
    cx<T> a2 = Sub(z[2], z[10]), b2 = Sub(z[6], z[14]);
    cx<T> a3 = Sub(z[3], z[11]), b3 = Sub(z[7], z[15]);
    cx<T> u0 = AddI(a0, b0), v0 = SubI(a0, b0);
    cx<T> u1 = Mul<T>({c1, s1}, AddI(a1, b1)), v1 = Mul<T>({s1, c1}, SubI(a1, b1));
    cx<T> u2 = MulC1(c, AddI(a2, b2)), v2 = MulC3(c, SubI(a2, b2));
    cx<T> u3 = Mul<T>({s1, c1}, AddI(a3, b3)), v3 = Mul<T>({-c1, -s1}, SubI(a3, b3));
    cx<T> o[16];
    Fft8BR(s, c, o);
    Fft4BR(u0, u1, u2, u3, o + 8);
    Fft4BR(v0, v1, v2, v3, o + 12);
    for (int p = 0; p < 16; p++)
        St(a, p, o[p]);
}

// Rotated 16-point block; t is the twiddle level for the count 32, whose
// positions 4 .. 9 hold cos, sin(pi/16), cos, -sin(3 pi/16), cos, sin(pi/8).
template <typename T, typename Tr>
void SmallFFT16Rotated(T *a, const T *t)
{
    if constexpr (VecTraits<T, Tr>::W > 1)
        return VSmall16Rotated<T>(a, VSmallConsts<T>(t[1], t[8], t[9], t));
    const T c = t[1];
    static_assert(sizeof(cx<T>) == 2 * sizeof(T));
    const cx<T> r1[8] = {{1, 0},          {t[4], t[5]},  {t[8], t[9]}, {t[6], -t[7]},
                         {c, c},          {-t[7], t[6]}, {t[9], t[8]}, {t[5], t[4]}};
    const cx<T> r3[8] = {{1, 0},        {t[6], -t[7]}, {t[9], t[8]},   {-t[5], t[4]},
                         {-c, c},       {-t[4], t[5]}, {-t[8], -t[9]}, {t[7], -t[6]}};
    cx<T> u[8], v[8];
    u[0] = AddI(Ld(a, 0), Ld(a, 8));
    v[0] = SubI(Ld(a, 0), Ld(a, 8));
    for (int p = 1; p < 8; p++)
    {
        cx<T> x = Ld(a, p), y = Ld(a, p + 8);
        if (p == 4)
        {
            u[p] = MulC1(c, AddI(x, y));
            v[p] = MulC3(c, SubI(x, y));
        }
        else
        {
            u[p] = Mul(r1[p], AddI(x, y));
            v[p] = Mul(r3[p], SubI(x, y));
        }
    }
    cx<T> o[16];
    Fft8BR(u, c, o);
    Fft8BR(v, c, o + 8);
    for (int p = 0; p < 16; p++)
        St(a, p, o[p]);
}

// Moves whole points as bytes (one 16-byte move per double point): no
// arithmetic touches the values, so every bit pattern survives.
template <typename T>
__attribute__((always_inline)) inline void SwapPoints(T *a, long x, long y)
{
    T t[2], u[2];
    std::memcpy(t, a + x, sizeof(t));
    std::memcpy(u, a + y, sizeof(u));
    std::memcpy(a + x, u, sizeof(u));
    std::memcpy(a + y, t, sizeof(t));
}

// Position j receives the point from src[j].
template <typename T, int N>
inline void PermutePoints(T *a, const int (&src)[N])
{
    T tmp[2 * N];
    for (int j = 0; j < 2 * N; j++)
        tmp[j] = a[j];
    for (int j = 0; j < N; j++)
    {
        a[2 * j] = tmp[2 * src[j]];
        a[2 * j + 1] = tmp[2 * src[j] + 1];
    }
}

template <typename T, typename Tr>
void BitReverse8(T *a)
{
    SwapPoints(a, 2, 8);
    SwapPoints(a, 6, 12);
}

template <typename T, typename Tr>
void BitReverse8Neg(T *a)
{
    static constexpr int src[8] = {0, 7, 3, 5, 1, 6, 2, 4};
    PermutePoints(a, src);
}

template <typename T, typename Tr>
void BitReverse16(T *a)
{
    SwapPoints(a, 2, 16);
    SwapPoints(a, 4, 8);
    SwapPoints(a, 6, 24);
    SwapPoints(a, 10, 20);
    SwapPoints(a, 14, 28);
    SwapPoints(a, 22, 26);
}

template <typename T, typename Tr>
void BitReverse16Neg(T *a)
{
    static constexpr int src[16] = {0, 15, 7, 11, 3, 13, 5, 9, 1, 14, 6, 10, 2, 12, 4, 8};
    PermutePoints(a, src);
}

template <typename T>
__attribute__((always_inline)) inline void SwapConj(T *a, long x, long y)
{
    T r = a[x], i = a[x + 1];
    a[x] = a[y];
    a[x + 1] = -a[y + 1];
    a[y] = r;
    a[y + 1] = -i;
}

template <typename T, bool bConj>
__attribute__((always_inline)) inline void BitRevSwap(T *a, long x, long y)
{
    if constexpr (bConj)
        SwapConj(a, x, y);
    else
        SwapPoints(a, x, y);
}

template <typename T, bool bConj>
__attribute__((always_inline)) inline void BitRevFlip(T *a, long x)
{
    if constexpr (bConj)
        a[x + 1] = -a[x + 1];
    else
        (void)a, (void)x;
}

// Group k of the permutation: the pairs (j, k), j < k, then the diagonal.
// Each group exchanges points no other group touches, so the groups may run
// in any order or at once with the same result, bit for bit.
template <typename T, bool bConj, bool bEight>
inline void BitRevGroup(T *a, const long *ip, long k, const long nh, const long nm)
{
    auto swp = [a](long x, long y) { BitRevSwap<T, bConj>(a, x, y); };
    auto flip = [a](long x) { BitRevFlip<T, bConj>(a, x); };
    if constexpr (bEight)
    {
        const long e = 4 * k + 2 * ip[k];
        for (long j = 0; j < k; j++)
        {
            const long p = 4 * j + 2 * ip[k], q = 4 * k + 2 * ip[j];
            swp(p, q);
            swp(p + nm, q + 2 * nm);
            swp(p + 2 * nm, q + nm);
            swp(p + 3 * nm, q + 3 * nm);
            swp(p + nh + 3 * nm, q + 3 * nm + 2);
            swp(p + nh + 2 * nm, q + nm + 2);
            swp(p + nh + nm, q + 2 * nm + 2);
            swp(p + nh, q + 2);
            swp(p + nh + 2, q + nh + 2);
            swp(p + nh + nm + 2, q + nh + 2 * nm + 2);
            swp(p + nh + 2 * nm + 2, q + nh + nm + 2);
            swp(p + nh + 3 * nm + 2, q + nh + 3 * nm + 2);
            swp(p + 3 * nm + 2, q + nh + 3 * nm);
            swp(p + 2 * nm + 2, q + nh + nm);
            swp(p + nm + 2, q + nh + 2 * nm);
            swp(p + 2, q + nh);
        }
        flip(e);
        swp(e + 2, e + nh);
        flip(e + nh + 2);
        swp(e + nm + 2, e + nh + 2 * nm);
        swp(e + 2 * nm + 2, e + nh + nm);
        swp(e + 2 * nm, e + nm);
        swp(e + nh + 2 * nm + 2, e + nh + nm + 2);
        flip(e + 3 * nm);
        swp(e + 3 * nm + 2, e + nh + 3 * nm);
        flip(e + 3 * nm + nh + 2);
    }
    else
    {
        const long e = 4 * k + ip[k];
        for (long j = 0; j < k; j++)
        {
            const long p = 4 * j + ip[k], q = 4 * k + ip[j];
            swp(p, q);
            swp(p + nm, q + nm);
            swp(p + nm + nh, q + nm + 2);
            swp(p + nh, q + 2);
            swp(p + nh + 2, q + nh + 2);
            swp(p + nm + nh + 2, q + nm + nh + 2);
            swp(p + nm + 2, q + nm + nh);
            swp(p + 2, q + nh);
        }
        flip(e);
        swp(e + 2, e + nh);
        flip(e + nh + 2);
        flip(e + nm);
        swp(e + nm + 2, e + nm + nh);
        flip(e + nm + nh + 2);
    }
}

// The low iBits bits of v in reverse order, a byte at a time.
inline long ReverseBits(long v, int iBits)
{
    static constexpr auto kByte = []
    {
        std::array<uint8_t, 256> a{};
        for (int i = 0; i < 256; i++)
            for (int b = 0; b < 8; b++)
                a[i] |= static_cast<uint8_t>(((i >> b) & 1) << (7 - b));
        return a;
    }();
    uint64_t r = 0;
    for (int i = 0; i < iBits; i += 8, v >>= 8)
        r = (r << 8) | kByte[v & 255];
    return static_cast<long>(r >> (((iBits + 7) & ~7) - iBits));
}

// Tiles: float 8 x 8 points, streamed through blocks of 4 x 4 (2 x 2 with
// SSE2 alone), double 4 x 4 held in registers (a row of one cache line either
// way). Row i of a tile is the row rev(i) of the array (lStride reals apart),
// and row c of the transposed tile goes to row rev(c) of the partner tile.
// Points move as bit patterns in double lanes.
constexpr int kRev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kRev4[4] = {0, 2, 1, 3};

template <typename T>
constexpr int kTileRows = std::is_same_v<T, float> ? 8 : 4;
template <typename T>
constexpr const int *kTileRev = std::is_same_v<T, float> ? kRev8 : kRev4;

#if defined(__AVX__)
typedef __m256d tTileVec;
inline tTileVec TileLoadVec(const void *p) { return _mm256_loadu_pd(static_cast<const double *>(p)); }
inline void TileStoreVec(void *p, tTileVec v) { _mm256_storeu_pd(static_cast<double *>(p), v); }
inline tTileVec TileXor(tTileVec a, tTileVec b) { return _mm256_xor_pd(a, b); }
#else
typedef __m128d tTileVec;
inline tTileVec TileLoadVec(const void *p) { return _mm_loadu_pd(static_cast<const double *>(p)); }
inline void TileStoreVec(void *p, tTileVec v) { _mm_storeu_pd(static_cast<double *>(p), v); }
inline tTileVec TileXor(tTileVec a, tTileVec b) { return _mm_xor_pd(a, b); }
#endif

template <typename T>
constexpr int kVecReals = sizeof(tTileVec) / sizeof(T);
template <typename T>
constexpr int kTileVecs = 2 * kTileRows<T> * kTileRows<T> / kVecReals<T>;
template <typename T>
constexpr int kRowVecs = kTileVecs<T> / kTileRows<T>;

// r[kRowVecs i + k]: vector k of row i of the tile.
template <typename T>
__attribute__((always_inline)) inline void TileLoadRows(const T *p, long lStride, tTileVec r[])
{
#pragma GCC unroll 16
    for (int i = 0; i < kTileRows<T>; i++)
#pragma GCC unroll 16
        for (int k = 0; k < kRowVecs<T>; k++)
            r[kRowVecs<T> * i + k] = TileLoadVec(p + kTileRev<T>[i] * lStride + k * kVecReals<T>);
}

template <typename T>
__attribute__((always_inline)) inline void TileStore(T *p, long lStride, const tTileVec v[])
{
#pragma GCC unroll 16
    for (int c = 0; c < kTileRows<T>; c++)
#pragma GCC unroll 16
        for (int k = 0; k < kRowVecs<T>; k++)
            TileStoreVec(p + kTileRev<T>[c] * lStride + k * kVecReals<T>, v[kRowVecs<T> * c + k]);
}

// Flips the sign bit of every imaginary part of n vectors.
template <typename T, bool bConj>
__attribute__((always_inline)) inline void TileConjVecs(tTileVec v[], int n)
{
    if constexpr (bConj)
    {
        T aMask[kVecReals<T>];
        for (int i = 0; i < kVecReals<T>; i++)
            aMask[i] = (i & 1) ? T(-0.0) : T(0.0);
        const tTileVec m = TileLoadVec(aMask);
#pragma GCC unroll 16
        for (int i = 0; i < n; i++)
            v[i] = TileXor(v[i], m);
    }
}

template <typename T, bool bConj>
__attribute__((always_inline)) inline void TileConj(tTileVec v[])
{
    TileConjVecs<T, bConj>(v, kTileVecs<T>);
}

#if defined(__AVX__)
// Double: two points a vector, 2 x 2 blocks transposed by lane swaps.
template <bool bConj>
__attribute__((always_inline)) inline void TileLoadTransposed(const double *p, long lStride, tTileVec out[8])
{
    tTileVec r[8];
    TileLoadRows(p, lStride, r);
#pragma GCC unroll 16
    for (int h = 0; h < 2; h++)
    {
        out[2 * (2 * h)] = _mm256_permute2f128_pd(r[h], r[2 + h], 0x20);
        out[2 * (2 * h) + 1] = _mm256_permute2f128_pd(r[4 + h], r[6 + h], 0x20);
        out[2 * (2 * h + 1)] = _mm256_permute2f128_pd(r[h], r[2 + h], 0x31);
        out[2 * (2 * h + 1) + 1] = _mm256_permute2f128_pd(r[4 + h], r[6 + h], 0x31);
    }
    TileConj<double, bConj>(out);
}
#else
// SSE2, double: one point a vector, so the transposition is a renaming.
template <bool bConj>
__attribute__((always_inline)) inline void TileLoadTransposed(const double *p, long lStride, tTileVec out[16])
{
    tTileVec r[16];
    TileLoadRows(p, lStride, r);
#pragma GCC unroll 16
    for (int i = 0; i < 4; i++)
#pragma GCC unroll 16
        for (int c = 0; c < 4; c++)
            out[4 * c + i] = r[4 * i + c];
    TileConj<double, bConj>(out);
}
#endif

#if defined(__AVX__)
// Float, streamed: each 4 x 4 block of points goes from four source rows
// (read in reversed order) to four destination rows (written in reversed
// order when bRevDst), since the whole tile would not fit the 16 registers.
template <bool bConj>
__attribute__((always_inline)) inline void TileTransposeTo(const float *pSrc, long lSrcStride, float *pDst,
                                                           long lDstStride, bool bRevDst)
{
#pragma GCC unroll 4
    for (int g = 0; g < 2; g++)       // source rows 4g .. 4g+3
#pragma GCC unroll 4
        for (int h = 0; h < 2; h++)   // source points 4h .. 4h+3
        {
            __m256d x[4];
#pragma GCC unroll 4
            for (int i = 0; i < 4; i++)
                x[i] = TileLoadVec(pSrc + kRev8[4 * g + i] * lSrcStride + 8 * h);
            const __m256d t0 = _mm256_unpacklo_pd(x[0], x[1]), t1 = _mm256_unpackhi_pd(x[0], x[1]);
            const __m256d t2 = _mm256_unpacklo_pd(x[2], x[3]), t3 = _mm256_unpackhi_pd(x[2], x[3]);
            __m256d y[4] = {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
                            _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
            TileConjVecs<float, bConj>(y, 4);
#pragma GCC unroll 4
            for (int k = 0; k < 4; k++)
            {
                const int c = 4 * h + k;
                TileStoreVec(pDst + (bRevDst ? kRev8[c] : c) * lDstStride + 8 * g, y[k]);
            }
        }
}
#else
// SSE2, float, streamed: the same with 2 x 2 blocks.
template <bool bConj>
__attribute__((always_inline)) inline void TileTransposeTo(const float *pSrc, long lSrcStride, float *pDst,
                                                           long lDstStride, bool bRevDst)
{
#pragma GCC unroll 4
    for (int g = 0; g < 4; g++)       // source rows 2g, 2g+1
#pragma GCC unroll 4
        for (int k = 0; k < 4; k++)   // source points 2k, 2k+1
        {
            const __m128d x0 = TileLoadVec(pSrc + kRev8[2 * g] * lSrcStride + 4 * k);
            const __m128d x1 = TileLoadVec(pSrc + kRev8[2 * g + 1] * lSrcStride + 4 * k);
            __m128d y[2] = {_mm_unpacklo_pd(x0, x1), _mm_unpackhi_pd(x0, x1)};
            TileConjVecs<float, bConj>(y, 2);
            const int c = 2 * k;
            TileStoreVec(pDst + (bRevDst ? kRev8[c] : c) * lDstStride + 4 * g, y[0]);
            TileStoreVec(pDst + (bRevDst ? kRev8[c + 1] : c + 1) * lDstStride + 4 * g, y[1]);
        }
}
#endif

// Tile b (at pA) and its partner (at pB; the same tile when b = rev b).
template <typename T, bool bConj>
inline void TilePairVector(T *pA, T *pB, long lStride)
{
    if constexpr (std::is_same_v<T, float>)
    {
        alignas(32) float aTile[128];   // the transposed tile b, rows in order
        TileTransposeTo<bConj>(pA, lStride, aTile, 16, false);
        if (pA != pB)
            TileTransposeTo<bConj>(pB, lStride, pA, lStride, true);
#pragma GCC unroll 8
        for (int c = 0; c < 8; c++)
#pragma GCC unroll 4
            for (int k = 0; k < 16 / kVecReals<float>; k++)
                TileStoreVec(pB + kRev8[c] * lStride + kVecReals<float> * k,
                             TileLoadVec(aTile + 16 * c + kVecReals<float> * k));
    }
    else
    {
        constexpr int nV = kTileVecs<T>;
        tTileVec vA[nV];
        TileLoadTransposed<bConj>(pA, lStride, vA);
        if (pA != pB)
        {
            tTileVec vB[nV];
            TileLoadTransposed<bConj>(pB, lStride, vB);
            TileStore(pA, lStride, vB);
        }
        TileStore(pB, lStride, vA);
    }
}

// Asks for the cache line at p in a state that allows writing. The compiler
// drops write prefetches unless the target names the instruction, so the
// copies for AVX2 (whose processors run it, or take it as a no-op) state it
// themselves; the others do without.
inline void PrefetchForWrite([[maybe_unused]] const void *p)
{
#if defined(__AVX2__)
    __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char *>(p)));
#endif
}

// Cache-blocked bit reversal of N = 2^L points. A point index splits into
// (row a: t bits, column group b: L - 2t bits, column c: t bits), and the
// reversal sends (a, b, c) to (rev c, rev b, rev a): the tile of group b, R
// rows of R neighbouring points, lands transposed in the tile of rev b. Each
// pair of tiles is read while its 2R cache lines are in L1, and pairs are
// independent, so any share-out among threads gives the same bits.
template <typename T, bool bConj>
inline void BitReverseTiled(long N, int L, T *a, bool bTeam)
{
    // Tiles of R x R points (R = 2^t), one cache line a row.
    constexpr int t = std::is_same_v<T, float> ? 3 : 2;
    const long lStride = 2 * (N >> t);   // reals between rows
    const int iMid = L - 2 * t;
    const long nGroups = 1L << iMid;
    if (!bTeam && (2 * N <= ParallelLimits<T>::lThreshold || iMid < 2))
    {
        for (long b = 0; b < nGroups; b++)
        {
            const long rb = ReverseBits(b, iMid);
            if (rb >= b)
                TilePairVector<T, bConj>(a + 2 * (b << t), a + 2 * (rb << t), lStride);
        }
        return;
    }
    // Shared out, neighbouring tiles (whose rows may share the pair of cache
    // lines a core fetches together) stay with one thread: a set holds the
    // groups b, b^1, b^top, b^1^top, and the partners of a set form a set.
    const long lTop = nGroups >> 1, nSets = nGroups >> 2;
    const long lRun = 64, nRuns = (nSets + lRun - 1) / lRun;
    // With more than one thread the rows of a tile mostly sit in other cores'
    // caches, far apart: the lines of the set after next are claimed for
    // writing while this one is exchanged (alone, the thread finds them in
    // its own cache and the requests only cost time).
    const bool bPrefetch = bTeam && omp_get_num_threads() > 1;
    auto prefetch = [&](long g)
    {
        const long rg = ReverseBits(g, iMid);
        if (rg < g)
            return;   // the partner set's owner exchanges these
        for (long m : {g, g | 1, g | lTop, g | 1 | lTop, rg, rg | 1, rg | lTop, rg | 1 | lTop})
            for (long r = 0; r < (1L << t); r++)
                PrefetchForWrite(a + 2 * (m << t) + r * lStride);
    };
    // In the team, the bit reversal is the transform's last pass.
    auto exchange = [&](long r) {
        const long iEnd = std::min(nSets, (r + 1) * lRun);
        for (long i = r * lRun; i < iEnd; i++)
        {
            if (bPrefetch && i + 2 < iEnd)
                prefetch(2 * (i + 2));
            const long g = 2 * i;   // bit 0 and the top bit clear
            const long rg = ReverseBits(g, iMid);
            if (rg < g)
                continue;
            for (long m : {g, g | 1, g | lTop, g | 1 | lTop})
            {
                const long rm = ReverseBits(m, iMid);
                if (rg == g && rm < m)
                    continue;   // the set is its own partner: each pair once
                TilePairVector<T, bConj>(a + 2 * (m << t), a + 2 * (rm << t), lStride);
            }
        }
    };
    ShareOut<true, decltype(exchange), true>(bTeam, nRuns, exchange);
}

// Bit reversal of the n/2 points of the array (n >= 64). Float and double
// run cache-blocked tiles; long double is driven by the level of the
// bit-reversal table that belongs to n: each group exchanges points at fixed
// offsets from two reversed block offsets, and points that stay in place are
// not touched (except the sign flip of the conjugating form).
// bTeam (float and double only): called by every thread of the core's region,
// as its last pass.
template <typename T, bool bConj>
inline void BitReverseAny(long n, const long *index, T *a, bool bTeam = false)
{
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
    {
        // Up to where the array sits in L1 the table-driven swaps are faster.
        int L = 0;
        while ((2L << L) < n)
            L++;
        if (L >= kTiledBitReverseLog)
        {
            BitReverseTiled<T, bConj>(n >> 1, L, a, bTeam);
            return;
        }
    }
    long l = n >> 2, m = 1;
    while (l > 8)
    {
        l >>= 2;
        m <<= 1;
    }
    const long nh = n >> 1, nm = 4 * m;
    const long *ip = index + m;
    if (n > ParallelLimits<T>::lThreshold)
    {
        // Neighbouring groups share cache lines, so a thread takes a run of
        // them; the runs are handed out largest (highest k) first.
        const long lRun = 8, nRuns = (m + lRun - 1) / lRun;
#pragma omp parallel for schedule(dynamic, 1) default(shared)
        for (long r = 0; r < nRuns; r++)
        {
            const long k1 = m - r * lRun, k0 = k1 > lRun ? k1 - lRun : 0;
            for (long k = k0; k < k1; k++)
            {
                if (l == 8)
                    BitRevGroup<T, bConj, true>(a, ip, k, nh, nm);
                else
                    BitRevGroup<T, bConj, false>(a, ip, k, nh, nm);
            }
        }
    }
    else if (l == 8)
    {
        for (long k = 0; k < m; k++)
            BitRevGroup<T, bConj, true>(a, ip, k, nh, nm);
    }
    else
    {
        for (long k = 0; k < m; k++)
            BitRevGroup<T, bConj, false>(a, ip, k, nh, nm);
    }
}

template <typename T, typename Tr>
void BitReverse(long n, const long *index, T *a)
{
    BitReverseAny<T, false>(n, index, a);
}

template <typename T, typename Tr>
void BitReverseConj(long n, const long *index, T *a)
{
    BitReverseAny<T, true>(n, index, a);
}

}  // namespace
}  // namespace vlt_fft
