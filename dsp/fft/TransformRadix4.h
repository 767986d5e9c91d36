// Radix-4 decimation in frequency for transforms of 32 points and more: the
// first stage over the whole array, the middle passes over plain and rotated
// blocks, the leaves of 256/512 reals and the depth-first traversal.
//
// A plain block of M points wants Z(k) = sum z(p) e^(+2 pi i pk/M); a rotated
// one the same after point p has been turned by pi p / M. A middle pass leaves
// its quarters as blocks for Z(4k), Z(4k+2), Z(4k+1), Z(4k+3): plain, rotated,
// plain, plain after a plain pass, and plain, rotated, plain, rotated after a
// rotated one. Finished blocks hold Z(k) at bit-reversed position.
#pragma once

#include <memory>

#include "dsp/fft/TransformSmall.h"
#include "dsp/fft/TransformTables.h"
#include "dsp/fft/TransformVector.h"

namespace vlt_fft
{
namespace
{

// One radix-4 butterfly on the points at a[j], a[j+q2], a[j+2 q2], a[j+3 q2]
// (real offsets): quarters 2 and 3 take the factors w1 and w3.
template <typename T>
inline void ButterflyPlain(T *a, long j, long q2, cx<T> w1, cx<T> w3)
{
    cx<T> u0 = Ld(a + j, 0), u1 = Ld(a + j + q2, 0), u2 = Ld(a + j + 2 * q2, 0), u3 = Ld(a + j + 3 * q2, 0);
    cx<T> x0 = Add(u0, u2), x1 = Sub(u0, u2), x2 = Add(u1, u3), x3 = Sub(u1, u3);
    St(a + j, 0, Add(x0, x2));
    St(a + j + q2, 0, Sub(x0, x2));
    St(a + j + 2 * q2, 0, Mul(w1, AddI(x1, x3)));
    St(a + j + 3 * q2, 0, Mul(w3, SubI(x1, x3)));
}

template <typename T>
inline void ButterflyPlainUnit(T *a, long j, long q2)
{
    cx<T> u0 = Ld(a + j, 0), u1 = Ld(a + j + q2, 0), u2 = Ld(a + j + 2 * q2, 0), u3 = Ld(a + j + 3 * q2, 0);
    cx<T> x0 = Add(u0, u2), x1 = Sub(u0, u2), x2 = Add(u1, u3), x3 = Sub(u1, u3);
    St(a + j, 0, Add(x0, x2));
    St(a + j + q2, 0, Sub(x0, x2));
    St(a + j + 2 * q2, 0, AddI(x1, x3));
    St(a + j + 3 * q2, 0, SubI(x1, x3));
}

template <typename T>
inline void ButterflyPlainHalf(T *a, long j, long q2, T c)
{
    cx<T> u0 = Ld(a + j, 0), u1 = Ld(a + j + q2, 0), u2 = Ld(a + j + 2 * q2, 0), u3 = Ld(a + j + 3 * q2, 0);
    cx<T> x0 = Add(u0, u2), x1 = Sub(u0, u2), x2 = Add(u1, u3), x3 = Sub(u1, u3);
    St(a + j, 0, Add(x0, x2));
    St(a + j + q2, 0, Sub(x0, x2));
    St(a + j + 2 * q2, 0, MulC1(c, AddI(x1, x3)));
    St(a + j + 3 * q2, 0, MulC3(c, SubI(x1, x3)));
}

// The first-stage butterfly reads its four points conjugated when bConj.
template <typename T, bool bConj>
inline void ButterflyFirst(T *a, long j, long q2, cx<T> w1, cx<T> w3)
{
    cx<T> u0 = Ld(a + j, 0), u1 = Ld(a + j + q2, 0), u2 = Ld(a + j + 2 * q2, 0), u3 = Ld(a + j + 3 * q2, 0);
    if constexpr (bConj)
    {
        u0 = Conj(u0);
        u1 = Conj(u1);
        u2 = Conj(u2);
        u3 = Conj(u3);
    }
    cx<T> x0 = Add(u0, u2), x1 = Sub(u0, u2), x2 = Add(u1, u3), x3 = Sub(u1, u3);
    St(a + j, 0, Add(x0, x2));
    St(a + j + q2, 0, Sub(x0, x2));
    St(a + j + 2 * q2, 0, Mul(w1, AddI(x1, x3)));
    St(a + j + 3 * q2, 0, Mul(w3, SubI(x1, x3)));
}

// First stage: a plain middle pass over the whole array whose level (the one
// for the count n/4) holds only the factors of the even points below N/8; the
// odd points take theirs from their even neighbours, W^j = c[2] (W^(j-1) +
// W^(j+1)), and mirror points Q - j use i conj(W^j) and -i conj(W^3j).
template <typename T, typename Tr, bool bConj>
void FirstStageAny(long n, T *a, const T *c, bool bTeam = false)
{
    const long q2 = n >> 2;   // reals per quarter
    const long N = n >> 1, Q = N >> 2;
    const T c1 = c[1], wd1 = c[2], wd3 = c[3];
    cx<T> one = {1, 0};
    const long kEnd = N >> 4;
    // Groups k (points 2k-1, 2k and their mirrors) are independent: large
    // transforms share them out over the team with the same result.
    auto groups = [&](long k0, long k1)
    {
        if constexpr (VecTraits<T, Tr>::W > 1)
            VecFirstStage<T, Tr, bConj>(a, q2, Q, c, k0, k1);
        else
        {
            for (long k = k0; k < k1; k++)
            {
                cx<T> e1 = one, e3 = one;
                if (k > 1)
                {
                    e1 = {c[4 * (k - 1)], c[4 * (k - 1) + 1]};
                    e3 = {c[4 * (k - 1) + 2], -c[4 * (k - 1) + 3]};
                }
                cx<T> n1 = {c[4 * k], c[4 * k + 1]};
                cx<T> n3 = {c[4 * k + 2], -c[4 * k + 3]};
                cx<T> o1 = {wd1 * (e1.r + n1.r), wd1 * (e1.i + n1.i)};
                cx<T> o3 = {wd3 * (e3.r + n3.r), wd3 * (e3.i + n3.i)};
                long j = 2 * k;
                ButterflyFirst<T, bConj>(a, 2 * (j - 1), q2, o1, o3);
                ButterflyFirst<T, bConj>(a, 2 * j, q2, n1, n3);
                ButterflyFirst<T, bConj>(a, 2 * (Q - j + 1), q2, cx<T>{o1.i, o1.r}, cx<T>{-o3.i, -o3.r});
                ButterflyFirst<T, bConj>(a, 2 * (Q - j), q2, cx<T>{n1.i, n1.r}, cx<T>{-n3.i, -n3.r});
            }
        }
    };
    // Point 0 and the points N/8 - 1 .. N/8 + 1 touch no group's points.
    auto edges = [&]
    {
        ButterflyFirst<T, bConj>(a, 0, q2, one, one);
        cx<T> e1 = one, e3 = one;
        if (kEnd > 1)
        {
            e1 = {c[4 * (kEnd - 1)], c[4 * (kEnd - 1) + 1]};
            e3 = {c[4 * (kEnd - 1) + 2], -c[4 * (kEnd - 1) + 3]};
        }
        const long j0 = N >> 3;
        cx<T> h1 = {c1, c1}, h3 = {-c1, c1};
        cx<T> o1 = {wd1 * (e1.r + h1.r), wd1 * (e1.i + h1.i)};
        cx<T> o3 = {wd3 * (e3.r + h3.r), wd3 * (e3.i + h3.i)};
        ButterflyFirst<T, bConj>(a, 2 * (j0 - 1), q2, o1, o3);
        ButterflyFirst<T, bConj>(a, 2 * j0, q2, h1, h3);
        ButterflyFirst<T, bConj>(a, 2 * (j0 + 1), q2, cx<T>{o1.i, o1.r}, cx<T>{-o3.i, -o3.r});
    };
    if (bTeam || n > ParallelLimits<T>::lThreshold)
    {
        const long lChunk = 256;
        const long lBlocks = (kEnd - 1 + lChunk - 1) / lChunk;
        ShareOut<false>(bTeam, lBlocks + 1, [&](long b) {
            if (b == lBlocks)
                edges();
            else
                groups(1 + b * lChunk, 1 + b * lChunk + lChunk < kEnd ? 1 + b * lChunk + lChunk : kEnd);
        });
    }
    else
    {
        edges();
        groups(1, kEnd);
    }
}

template <typename T, typename Tr>
void Radix4FirstStage(long n, T *a, const T *level)
{
    FirstStageAny<T, Tr, false>(n, a, level);
}

template <typename T, typename Tr>
void Radix4FirstStageConj(long n, T *a, const T *level)
{
    FirstStageAny<T, Tr, true>(n, a, level);
}

// The middle passes of the small blocks (64 to 2048 reals) run again and
// again with the same factors: each copy lays them out once, in the form the
// vector butterflies take them, so that these passes run on whole vectors
// without rebuilding factors or scalar edges.
// Two points a vector (VecOps), four for float under AVX.
template <typename T>
struct LeafPassVec
{
    typedef VecOps<T> Ops;
    typedef typename Ops::V V;
    static constexpr int P = 2;   // points a vector
    static V Load(const T *p) { return Ops::Load(p); }
    static void Store(T *p, V v) { Ops::Store(p, v); }
    static V Add(V a, V b) { return Ops::Add(a, b); }
    static V Sub(V a, V b) { return Ops::Sub(a, b); }
    static V MulI(V x) { return VMulI<T>(x); }
    static V Mul(V x, V wr, V wi) { return VMul<T>(x, VTw<T>{wr, wi}); }
    static V Conj(V x) { return Ops::Xor(x, Ops::Set(T(0.0), T(-0.0), T(0.0), T(-0.0))); }
};

#if defined(__AVX__)
template <>
struct LeafPassVec<float>
{
    typedef __m256 V;
    static constexpr int P = 4;
    static V Load(const float *p) { return _mm256_loadu_ps(p); }
    static void Store(float *p, V v) { _mm256_storeu_ps(p, v); }
    static V Add(V a, V b) { return _mm256_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V MulI(V x) { return VecOps8f::MulI(x); }
    static V Mul(V x, V wr, V wi) { return VecOps8f::Mul8(x, wr, wi); }
    static V Conj(V x) { return VecOps8f::Xor(x, VecOps8f::Set(0.0f, -0.0f, 0.0f, -0.0f)); }
};
#endif

// Q: points a quarter of the block (nb = 8 Q reals).
template <typename T, long Q>
struct PassFactors
{
    typedef LeafPassVec<T> O;
    typedef typename O::V V;
    static constexpr long nV = Q / O::P;   // vectors a quarter
    V aPlain[4][nV];                       // w1 re, im, w3 re, im
    V aRotated[8][nV];                     // f1 .. f4, re and im each

    PassFactors(const T *coef, long Ntw)
    {
        const long nb = 8 * Q;
        const T *c = coef + Ntw - (nb >> 1), *d = coef + Ntw - nb;   // plain, rotated levels
        const T c1 = c[1];
        T aW[4][Q], aF[8][Q];
        for (long p = 0; p < Q; p++)
        {
            T w[4], f[8];
            const long r = Q - p;
            if (p == 0)
            {
                T w0[4] = {1, 0, 1, 0}, f0[8] = {1, 0, c1, c1, 1, 0, -c1, c1};
                std::copy(w0, w0 + 4, w);
                std::copy(f0, f0 + 8, f);
            }
            else
            {
                if (2 * p < Q)
                {
                    T wp[4] = {c[4 * p], c[4 * p + 1], c[4 * p + 2], -c[4 * p + 3]};
                    std::copy(wp, wp + 4, w);
                }
                else if (2 * p == Q)
                {
                    T wh[4] = {c1, c1, -c1, c1};
                    std::copy(wh, wh + 4, w);
                }
                else
                {
                    T wm[4] = {c[4 * r + 1], c[4 * r], c[4 * r + 3], -c[4 * r + 2]};
                    std::copy(wm, wm + 4, w);
                }
                T fp[8] = {d[4 * p], d[4 * p + 1], d[4 * r + 1], d[4 * r], d[4 * p + 2], -d[4 * p + 3], d[4 * r + 3], -d[4 * r + 2]};
                if (2 * p == Q)
                {
                    fp[4] = d[2 * Q + 1];
                    fp[5] = d[2 * Q];
                    fp[6] = -d[2 * Q];
                    fp[7] = -d[2 * Q + 1];
                }
                std::copy(fp, fp + 8, f);
            }
            for (int k = 0; k < 2; k++)
            {
                aW[2 * k][p] = w[2 * k];
                aW[2 * k + 1][p] = w[2 * k + 1];
            }
            for (int k = 0; k < 8; k++)
                aF[k][p] = f[k];
        }
        // Each factor's parts duplicated into the two lanes of its point.
        for (long v = 0; v < nV; v++)
        {
            T buf[2 * O::P];
            for (int k = 0; k < 4; k++)
            {
                for (int j = 0; j < O::P; j++)
                    buf[2 * j] = buf[2 * j + 1] = aW[k][v * O::P + j];
                aPlain[k][v] = O::Load(buf);
            }
            for (int k = 0; k < 8; k++)
            {
                for (int j = 0; j < O::P; j++)
                    buf[2 * j] = buf[2 * j + 1] = aF[k][v * O::P + j];
                aRotated[k][v] = O::Load(buf);
            }
        }
    }

    // bConj reads the points conjugated (the first stage of the inverse core).
    template <bool bConj = false>
    void Plain(T *b) const
    {
        const long q2 = 2 * Q;
        for (long v = 0; v < nV; v++)
        {
            T *a = b + 2 * O::P * v;
            V u0 = O::Load(a), u1 = O::Load(a + q2), u2 = O::Load(a + 2 * q2), u3 = O::Load(a + 3 * q2);
            if constexpr (bConj)
            {
                u0 = O::Conj(u0);
                u1 = O::Conj(u1);
                u2 = O::Conj(u2);
                u3 = O::Conj(u3);
            }
            V x0 = O::Add(u0, u2), x1 = O::Sub(u0, u2), x2 = O::Add(u1, u3), x3 = O::MulI(O::Sub(u1, u3));
            O::Store(a, O::Add(x0, x2));
            O::Store(a + q2, O::Sub(x0, x2));
            O::Store(a + 2 * q2, O::Mul(O::Add(x1, x3), aPlain[0][v], aPlain[1][v]));
            O::Store(a + 3 * q2, O::Mul(O::Sub(x1, x3), aPlain[2][v], aPlain[3][v]));
        }
    }

    void Rotated(T *b) const
    {
        const long q2 = 2 * Q;
        for (long v = 0; v < nV; v++)
        {
            T *a = b + 2 * O::P * v;
            V u0 = O::Load(a), u1 = O::Load(a + q2), u2 = O::MulI(O::Load(a + 2 * q2)), u3 = O::MulI(O::Load(a + 3 * q2));
            V y0 = O::Mul(O::Add(u0, u2), aRotated[0][v], aRotated[1][v]);
            V y2 = O::Mul(O::Add(u1, u3), aRotated[2][v], aRotated[3][v]);
            V y1 = O::Mul(O::Sub(u0, u2), aRotated[4][v], aRotated[5][v]);
            V y3 = O::Mul(O::Sub(u1, u3), aRotated[6][v], aRotated[7][v]);
            O::Store(a, O::Add(y0, y2));
            O::Store(a + q2, O::Sub(y0, y2));
            O::Store(a + 2 * q2, O::Add(y1, y3));
            O::Store(a + 3 * q2, O::Sub(y1, y3));
        }
    }
};

// A twiddle table of a copy's own. The levels are addressed from the end and
// every level holds the same factors in every table that has it, so layouts
// that depend on the block size alone are made once per copy from this one.
template <typename T, typename Tr, long Ntw>
struct OwnTable
{
    long index[2 + 32] = {};
    T coef[Ntw] = {};
    OwnTable() { MakeTwiddles<T, Tr>(Ntw, index, coef); }
};

template <typename T, typename Tr, long Q>
const PassFactors<T, Q> &PassFactorsFor()
{
    constexpr long lTable = 8 * Q > 2048 ? 8 * Q : 2048;
    static const PassFactors<T, Q> Factors(std::make_unique<OwnTable<T, Tr, lTable>>()->coef, lTable);
    return Factors;
}

// Calls run with the laid-out factors of a block of n reals (up to 8192);
// false when there are none for n.
template <typename T, typename Tr, typename Run>
inline bool WithLaidOutFactors(long n, Run run)
{
    switch (n)
    {
        case 64: return run(PassFactorsFor<T, Tr, 8>());
        case 128: return run(PassFactorsFor<T, Tr, 16>());
        case 256: return run(PassFactorsFor<T, Tr, 32>());
        case 512: return run(PassFactorsFor<T, Tr, 64>());
        case 1024: return run(PassFactorsFor<T, Tr, 128>());
        case 2048: return run(PassFactorsFor<T, Tr, 256>());
        case 4096: return run(PassFactorsFor<T, Tr, 512>());
        case 8192: return run(PassFactorsFor<T, Tr, 1024>());
        default: return false;
    }
}

// Runs a middle pass from the laid-out factors when the block is small
// enough; false leaves it to the caller.
template <typename T, typename Tr, bool bRotated>
inline bool SmallPass(long n, T *a)
{
    return n <= 2048 && WithLaidOutFactors<T, Tr>(n, [a](const auto &F)
    {
        if constexpr (bRotated)
            F.Rotated(a);
        else
            F.Plain(a);
        return true;
    });
}

// The first stage is the plain pass over the whole array; false leaves it to
// the caller.
template <typename T, typename Tr, bool bConj>
inline bool SmallFirstStage(long n, T *a)
{
    return WithLaidOutFactors<T, Tr>(n, [a](const auto &F)
    {
        F.template Plain<bConj>(a);
        return true;
    });
}

// The points p (and their mirrors) from pBegin below pStop of a part of a
// middle pass (see PassPart); the first part also takes point 0 and the last
// one the points about Q/2. Butterflies of a pass touch disjoint points, so
// the parts may run on different threads in any order with the same bits.
struct PassPart
{
    long pBegin = 1, pStop = kPassEnd;
    bool bFirst = true;
    // Part i of nParts of a pass whose quarters hold Q points: spans of a
    // multiple of four points, so every point goes through the same kernel as
    // in the whole pass. Blocks small enough for the laid-out factors (n up
    // to 2048 reals) stay whole in part 0; parts beyond the points get none.
    PassPart(long Q, long i, long nParts)
    {
        const long lSpan = Q > 256 ? ((Q >> 1) / nParts) & ~3L : 0;
        bFirst = i == 0;
        if (lSpan == 0)
        {
            pStop = i == 0 ? kPassEnd : 1;
            return;
        }
        pBegin = 1 + i * lSpan;
        pStop = i == nParts - 1 ? kPassEnd : pBegin + lSpan;
    }
    PassPart() = default;
    bool Last() const { return pStop == kPassEnd; }
    bool Empty() const { return pStop <= pBegin; }
};

// Middle pass over a plain block of n reals; c is the level for the count n/2.
template <typename T, typename Tr>
void Radix4MiddlePlainPart(long n, T *a, const T *c, const PassPart &part)
{
    if (part.Empty())
        return;
    if constexpr (VecTraits<T, Tr>::W > 1)
        if (SmallPass<T, Tr, false>(n, a))
            return;
    const long q2 = n >> 2, Q = n >> 3;
    if (part.bFirst)
        ButterflyPlainUnit(a, 0, q2);
    if constexpr (VecTraits<T, Tr>::W > 1)
    {
        const long p = VecMiddlePlain<T, Tr>(a, q2, Q, c, part.pBegin, part.pStop);
        if (part.Last())
            ButterflyPlain(a, 2 * (Q - p), q2, cx<T>{c[4 * p + 1], c[4 * p]}, cx<T>{c[4 * p + 3], -c[4 * p + 2]});
        return;
    }
    for (long p = part.pBegin; p < part.pStop && p < (Q >> 1); p++)
    {
        cx<T> w1 = {c[4 * p], c[4 * p + 1]}, w3 = {c[4 * p + 2], -c[4 * p + 3]};
        ButterflyPlain(a, 2 * p, q2, w1, w3);
        ButterflyPlain(a, 2 * (Q - p), q2, cx<T>{w1.i, w1.r}, cx<T>{-w3.i, -w3.r});
    }
    if (part.Last())
        ButterflyPlainHalf(a, Q, q2, c[1]);
}

template <typename T, typename Tr>
void Radix4MiddlePlain(long n, T *a, const T *c)
{
    Radix4MiddlePlainPart<T, Tr>(n, a, c, PassPart());
}

// Rotated butterfly: with a = u0 + i u2, b = u1 + i u3 (and the primed forms
// with -i), the quarters get f1 a + f2 b, f1 a - f2 b, f3 a' + f4 b', f3 a' - f4 b'.
template <typename T>
inline void ButterflyRotated(T *a, long j, long q2, cx<T> f1, cx<T> f2, cx<T> f3, cx<T> f4)
{
    cx<T> u0 = Ld(a + j, 0), u1 = Ld(a + j + q2, 0), u2 = Ld(a + j + 2 * q2, 0), u3 = Ld(a + j + 3 * q2, 0);
    cx<T> x0 = AddI(u0, u2), x1 = SubI(u0, u2), x2 = AddI(u1, u3), x3 = SubI(u1, u3);
    cx<T> y0 = Mul(f1, x0), y2 = Mul(f2, x2), y1 = Mul(f3, x1), y3 = Mul(f4, x3);
    St(a + j, 0, Add(y0, y2));
    St(a + j + q2, 0, Sub(y0, y2));
    St(a + j + 2 * q2, 0, Add(y1, y3));
    St(a + j + 3 * q2, 0, Sub(y1, y3));
}

// Middle pass over a rotated block of n reals; c is the level for the count n.
template <typename T, typename Tr>
void Radix4MiddleRotatedPart(long n, T *a, const T *c, const PassPart &part)
{
    if (part.Empty())
        return;
    if constexpr (VecTraits<T, Tr>::W > 1)
        if (SmallPass<T, Tr, true>(n, a))
            return;
    const long q2 = n >> 2, Q = n >> 3;
    if (part.bFirst)
    {
        // p = 0: factors 1, e^(i pi/4), 1, e^(3 i pi/4)
        const T c1 = c[1];
        cx<T> u0 = Ld(a, 0), u1 = Ld(a + q2, 0), u2 = Ld(a + 2 * q2, 0), u3 = Ld(a + 3 * q2, 0);
        cx<T> x0 = AddI(u0, u2), x1 = SubI(u0, u2);
        cx<T> y2 = MulC1(c1, AddI(u1, u3)), y3 = MulC3(c1, SubI(u1, u3));
        St(a, 0, Add(x0, y2));
        St(a + q2, 0, Sub(x0, y2));
        St(a + 2 * q2, 0, Add(x1, y3));
        St(a + 3 * q2, 0, Sub(x1, y3));
    }
    if constexpr (VecTraits<T, Tr>::W > 1)
    {
        const long p = VecMiddleRotated<T, Tr>(a, q2, Q, c, part.pBegin, part.pStop), q = Q - p;
        if (part.Last())
            ButterflyRotated(a, 2 * q, q2, cx<T>{c[4 * q], c[4 * q + 1]}, cx<T>{c[4 * p + 1], c[4 * p]},
                             cx<T>{c[4 * q + 2], -c[4 * q + 3]}, cx<T>{c[4 * p + 3], -c[4 * p + 2]});
        return;
    }
    for (long p = part.pBegin; p < part.pStop && p < (Q >> 1); p++)
    {
        const long q = Q - p;
        cx<T> g1 = {c[4 * p], c[4 * p + 1]}, g3 = {c[4 * p + 2], -c[4 * p + 3]};
        cx<T> h1 = {c[4 * q], c[4 * q + 1]}, h3 = {c[4 * q + 2], -c[4 * q + 3]};
        ButterflyRotated(a, 2 * p, q2, g1, cx<T>{h1.i, h1.r}, g3, cx<T>{-h3.i, -h3.r});
        ButterflyRotated(a, 2 * q, q2, h1, cx<T>{g1.i, g1.r}, h3, cx<T>{-g3.i, -g3.r});
    }
    if (part.Last())
    {
        const T kc = c[2 * Q], ks = c[2 * Q + 1];
        ButterflyRotated(a, Q, q2, cx<T>{kc, ks}, cx<T>{ks, kc}, cx<T>{ks, kc}, cx<T>{-kc, -ks});
    }
}

template <typename T, typename Tr>
void Radix4MiddleRotated(long n, T *a, const T *c)
{
    Radix4MiddleRotatedPart<T, Tr>(n, a, c, PassPart());
}

// The small transforms of the leaves; vector copies build their factors once
// per leaf instead of once per small transform.
template <typename T, typename Tr, bool bVec = (VecTraits<T, Tr>::W > 1)>
struct SmallKit
{
    const T *w8, *w32;
    SmallKit(const T *coef, long Ntw, bool bRotated16) : w8(coef + Ntw - 8), w32(bRotated16 ? coef + Ntw - 32 : nullptr) {}
    void P8(T *b) const { SmallFFT8Plain<T, Tr>(b, w8); }
    void R8(T *b) const { SmallFFT8Rotated<T, Tr>(b, w8); }
    void P16(T *b) const { SmallFFT16Plain<T, Tr>(b, w8); }
    void R16(T *b) const { SmallFFT16Rotated<T, Tr>(b, w32); }
};

// The factors of the small transforms come from the levels for the counts 8
// and 32 (the same in every table the kits serve, Ntw >= 16).
template <typename T, typename Tr, typename O>
const VSmallConsts<T, O> &SmallConstsFor()
{
    static const VSmallConsts<T, O> Consts = []
    {
        const OwnTable<T, Tr, 32> Table;
        return VSmallConsts<T, O>(Table.coef[32 - 7], Table.coef[32 - 6], Table.coef[32 - 5], Table.coef);
    }();
    return Consts;
}

template <typename T, typename Tr>
struct SmallKit<T, Tr, true>
{
    const VSmallConsts<T> &k;
    SmallKit(const T *, long, bool) : k(SmallConstsFor<T, Tr, VecOps<T>>()) {}
    void P8(T *b) const { VSmall8Plain<T>(b, k); }
    void R8(T *b) const { VSmall8Rotated<T>(b, k); }
    void P16(T *b) const { VSmall16Plain<T>(b, k); }
    void R16(T *b) const { VSmall16Rotated<T>(b, k); }
};

#if defined(__AVX__)
// Float: two blocks of the same kind a call, one in each 128-bit lane.
template <typename Tr>
struct SmallKit<float, Tr, true>
{
    static constexpr bool bPairs = true;
    const VSmallConsts<float> &k;
    const VSmallConsts<float, VecOpsPair8f> &k2;
    SmallKit(const float *, long, bool)
        : k(SmallConstsFor<float, Tr, VecOps<float>>()), k2(SmallConstsFor<float, Tr, VecOpsPair8f>())
    {
    }
    void P8(float *b) const { VSmall8Plain<float>(b, k); }
    void R8(float *b) const { VSmall8Rotated<float>(b, k); }
    void P16(float *b) const { VSmall16Plain<float>(b, k); }
    void R16(float *b) const { VSmall16Rotated<float>(b, k); }
    // Blocks b and b + d.
    void P8x2(float *b, long d) const { VSmall8Plain<float, VecOpsPair8f>(b, k2, d); }
    void R8x2(float *b, long d) const { VSmall8Rotated<float, VecOpsPair8f>(b, k2, d); }
    void P16x2(float *b, long d) const { VSmall16Plain<float, VecOpsPair8f>(b, k2, d); }
    void R16x2(float *b, long d) const { VSmall16Rotated<float, VecOpsPair8f>(b, k2, d); }
};
#endif

template <typename K>
concept SmallKitPairs = K::bPairs;


// The small transforms of a leaf of 512 (or 256) reals whose middle passes
// have all run, two blocks of one kind at a time. In units u of one small
// block the plain ones start at 0 2 3 4 6 8 10 11 12 14, the rotated ones at
// 1 5 7 9 13, and block 15 takes the kind of the leaf.
template <typename T, typename Kit>
void LeafSmallPairs(long m, long plain, T *b, const Kit &kit)
{
    const bool b16 = m == 512;
    const long u = m >> 4;
    auto P2 = [&](long i, long j) { b16 ? kit.P16x2(b + i * u, (j - i) * u) : kit.P8x2(b + i * u, (j - i) * u); };
    auto R2 = [&](long i, long j) { b16 ? kit.R16x2(b + i * u, (j - i) * u) : kit.R8x2(b + i * u, (j - i) * u); };
    P2(0, 2);
    P2(3, 4);
    P2(6, 8);
    P2(10, 11);
    P2(12, 14);
    R2(1, 5);
    R2(7, 9);
    if (plain)
    {
        b16 ? kit.P16(b + 15 * u) : kit.P8(b + 15 * u);
        b16 ? kit.R16(b + 13 * u) : kit.R8(b + 13 * u);
    }
    else
        R2(13, 15);
}

// Finishes a leaf of 4 Q reals one quarter at a time, each middle pass
// followed by the small transforms of its quarter while they are in cache:
// four small blocks of Q / 4 reals a quarter (P16/R16 for Q = 128, P8/R8 for
// Q = 64).
template <long Q, typename T, typename Tr, typename Kit>
inline void LeafInterleaved(long plain, T *b, long Ntw, const T *coef, const Kit &kit)
{
    constexpr long u = Q / 4;
    auto P = [&](T *p)
    {
        if constexpr (Q == 128)
            kit.P16(p);
        else
            kit.P8(p);
    };
    auto R = [&](T *p)
    {
        if constexpr (Q == 128)
            kit.R16(p);
        else
            kit.R8(p);
    };
    Radix4MiddlePlain<T, Tr>(Q, b, coef + Ntw - Q / 2);
    P(b);
    R(b + u);
    P(b + 2 * u);
    P(b + 3 * u);
    Radix4MiddleRotated<T, Tr>(Q, b + Q, coef + Ntw - Q);
    P(b + Q);
    R(b + Q + u);
    P(b + Q + 2 * u);
    R(b + Q + 3 * u);
    Radix4MiddlePlain<T, Tr>(Q, b + 2 * Q, coef + Ntw - Q / 2);
    P(b + 2 * Q);
    R(b + 2 * Q + u);
    P(b + 2 * Q + 2 * u);
    P(b + 2 * Q + 3 * u);
    if (plain)
    {
        Radix4MiddlePlain<T, Tr>(Q, b + 3 * Q, coef + Ntw - Q / 2);
        P(b + 3 * Q + 3 * u);
    }
    else
    {
        Radix4MiddleRotated<T, Tr>(Q, b + 3 * Q, coef + Ntw - Q);
        R(b + 3 * Q + 3 * u);
    }
    P(b + 3 * Q);
    R(b + 3 * Q + u);
    P(b + 3 * Q + 2 * u);
}

// Finishes a leaf block of 512 (or 256) reals whose own middle pass has run;
// plain tells the kind of the block and of its last quarter.
template <typename T, typename Tr>
void LeafWithKit(long m, long plain, T *b, long Ntw, const T *coef, const SmallKit<T, Tr> &kit)
{
    if constexpr (SmallKitPairs<SmallKit<T, Tr>>)
    {
        // Each middle pass and each small transform touches only its own
        // block, so running all passes first changes no value.
        // The leaf's passes take their laid-out factors once.
        auto passes = [&](const auto &F)
        {
            const long q = m >> 2;
            F.Plain(b);
            F.Rotated(b + q);
            F.Plain(b + 2 * q);
            if (plain)
                F.Plain(b + 3 * q);
            else
                F.Rotated(b + 3 * q);
        };
        if (m == 512)
            passes(PassFactorsFor<T, Tr, 16>());
        else
            passes(PassFactorsFor<T, Tr, 8>());
        LeafSmallPairs(m, plain, b, kit);
        return;
    }
    if (m == 512)
        LeafInterleaved<128, T, Tr>(plain, b, Ntw, coef, kit);
    else
        LeafInterleaved<64, T, Tr>(plain, b, Ntw, coef, kit);
}

template <typename T, typename Tr>
void Radix4Leaf(long m, long plain, T *b, long Ntw, const T *coef)
{
    LeafWithKit<T, Tr>(m, plain, b, Ntw, coef, SmallKit<T, Tr>(coef, Ntw, m == 512));
}

// Finishes a whole transform of 128 or 64 reals after the first stage.
template <typename T, typename Tr>
void Radix4ShortLeaf(long n, T *a, long Ntw, const T *coef)
{
    const SmallKit<T, Tr> kit(coef, Ntw, n == 128);
    if constexpr (SmallKitPairs<SmallKit<T, Tr>>)
    {
        if (n == 128)
        {
            kit.P16x2(a, 64);
            kit.R16(a + 32);
            kit.P16(a + 96);
        }
        else
        {
            kit.P8x2(a, 32);
            kit.R8(a + 16);
            kit.P8(a + 48);
        }
        return;
    }
    if (n == 128)
    {
        kit.P16(a);
        kit.R16(a + 32);
        kit.P16(a + 64);
        kit.P16(a + 96);
    }
    else
    {
        kit.P8(a);
        kit.R8(a + 16);
        kit.P8(a + 32);
        kit.P8(a + 48);
    }
}

// Opens leaf block number k (ending at a[j]) by running the middle passes of
// the chain of last quarters it ends; returns the block's kind. With
// k = 4^t i, i mod 4 != 0, the block is the rightmost leaf of a block of
// m 4^t reals that is quarter 2 (plain), 1 (rotated) or 0 (plain) of its parent.
template <typename T, typename Tr>
long Radix4TreeStep(long m, long j, long k, T *a, long Ntw, const T *coef)
{
    long plain;
    if ((k & 3) != 0)
    {
        plain = k & 1;
        if (plain)
            Radix4MiddlePlain<T, Tr>(m, a + j - m, coef + Ntw - (m >> 1));
        else
            Radix4MiddleRotated<T, Tr>(m, a + j - m, coef + Ntw - m);
    }
    else
    {
        long i = k, s = m;
        do
        {
            i >>= 2;
            s <<= 2;
        } while ((i & 3) == 0);
        plain = i & 1;
        for (; s > 128; s >>= 2)
        {
            if (plain)
                Radix4MiddlePlain<T, Tr>(s, a + j - s, coef + Ntw - (s >> 1));
            else
                Radix4MiddleRotated<T, Tr>(s, a + j - s, coef + Ntw - s);
        }
    }
    return plain;
}

// Serial depth-first traversal: leaf blocks from the end of the array towards
// its start, each larger block's middle pass just before its first leaf, so a
// leaf goes through all its remaining passes while it is in cache.
template <typename T, typename Tr>
void Radix4Recursion(long n, T *a, long Ntw, const T *coef)
{
    long m = n;
    while (m > 512)
    {
        m >>= 2;
        Radix4MiddlePlain<T, Tr>(m, a + n - m, coef + Ntw - (m >> 1));
    }
    const SmallKit<T, Tr> kit(coef, Ntw, m == 512);
    LeafWithKit<T, Tr>(m, 1, a + n - m, Ntw, coef, kit);
    long k = 0;
    for (long j = n - m; j > 0; j -= m)
    {
        k++;
        long plain = Radix4TreeStep<T, Tr>(m, j, k, a, Ntw, coef);
        LeafWithKit<T, Tr>(m, plain, a + j - m, Ntw, coef, kit);
    }
}

}  // namespace
}  // namespace vlt_fft
