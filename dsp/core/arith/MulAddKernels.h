// Multiply-add, multiply-accumulate and dot-product kernels, written once over
// the tier trait. Products are fused exactly where the trait says so.
#pragma once

#include "dsp/core/DSPTypes.h"
#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

struct stMulAddTable
{
    void (*MulAddKF)(float *, long, float, float);
    void (*MulAddKD)(double *, long, double, double);
    void (*MulAddSrcF)(float *, const float *, long, float, float);
    void (*MulAddSrcD)(double *, const double *, long, double, double);
    void (*MulAccF)(float *, const float *, long, float);
    void (*MulAccD)(double *, const double *, long, double);
    void (*MulAccSC)(stSCplx *, const stSCplx *, const stSCplx *, long);
    void (*MulAccDC)(stDCplx *, const stDCplx *, const stDCplx *, long);
    float (*DotF)(const float *, const float *, long);
    double (*DotD)(const double *, const double *, long);
    float (*DotRevF)(const float *, const float *, long);
    double (*DotRevD)(const double *, const double *, long);
    void (*AddMulKF)(float *, long, float, float);
    void (*AddMulKD)(double *, long, double, double);
    void (*AddMulSrcF)(float *, const float *, long, float, float);
    void (*AddMulSrcD)(double *, const double *, long, double, double);
    void (*AddMulVF)(float *, const float *, long, float);
    void (*AddMulVD)(double *, const double *, long, double);
};

VLT_DECLARE_TIER_TABLES(stMulAddTable, dsp_muladd);

namespace
{

namespace muladd_kernels
{

// x[i] = x[i] * a + b (fused in fused tiers, the tail too).
template <class Tr, typename T>
void MulAddK(T *pVect, long lCount, T a, T b)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    const typename S::V vA = S::set1(a), vB = S::set1(b);
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pVect + i, S::fmadd(S::loadu(pVect + i), vA, vB)); },
        [&](long i) { pVect[i] = S::sfmadd(pVect[i], a, b); });
}

template <class Tr, typename T>
void MulAddSrc(T *pDest, const T *pSrc, long lCount, T a, T b)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * size_t(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = S::sfmadd(pSrc[i], a, b);
        return;
    }
    const typename S::V vA = S::set1(a), vB = S::set1(b);
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pDest + i, S::fmadd(S::loadu(pSrc + i), vA, vB)); },
        [&](long i) { pDest[i] = S::sfmadd(pSrc[i], a, b); });
}

// dst[i] = src[i] * k + dst[i]
template <class Tr, typename T>
void MulAcc(T *pDest, const T *pSrc, long lCount, T k)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * size_t(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = S::sfmadd(pSrc[i], k, pDest[i]);
        return;
    }
    const typename S::V vK = S::set1(k);
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pDest + i, S::fmadd(S::loadu(pSrc + i), vK, S::loadu(pDest + i))); },
        [&](long i) { pDest[i] = S::sfmadd(pSrc[i], k, pDest[i]); });
}

// dst[i] += a[i] * b[i], complex. Fused tiers start from the destination:
// re = (dr + ar*br) - ai*bi, im = (di + ar*bi) + ai*br, two fused steps each;
// the others round every product: re = (ar*br - ai*bi) + dr, im = (ai*br + ar*bi) + di.
template <class Tr, typename C, typename T>
void MulAccCplx(C *spDest, const C *spA, const C *spB, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    using V = typename S::V;
    T *pDest = reinterpret_cast<T *>(spDest);
    const T *pA = reinterpret_cast<const T *>(spA);
    const T *pB = reinterpret_cast<const T *>(spB);
    auto fnElem = [&](long i) {
        T ar = pA[i], ai = pA[i + 1], br = pB[i], bi = pB[i + 1];
        T dr = pDest[i], di = pDest[i + 1];
        if constexpr (S::bFused)
        {
            pDest[i] = S::sfmadd(-ai, bi, S::sfmadd(ar, br, dr));
            pDest[i + 1] = S::sfmadd(ai, br, S::sfmadd(ar, bi, di));
        }
        else
        {
            T tRe = ar * br - ai * bi;
            T tIm = ai * br + ar * bi;
            pDest[i] = tRe + dr;
            pDest[i + 1] = tIm + di;
        }
    };
    const size_t sizeBytes = 2 * sizeof(T) * size_t(lCount);
    if (dsp_forward_overlap(pDest, pA, sizeBytes) || dsp_forward_overlap(pDest, pB, sizeBytes))
    {
        for (long i = 0; i < 2 * lCount; i += 2)
            fnElem(i);
        return;
    }
    const V vNegRe = S::set2(T(-0.0), T(0.0));
    dsp_for_each<S::W, 2>(
        2 * lCount,
        [&](long i) {
            V a = S::loadu(pA + i), b = S::loadu(pB + i), d = S::loadu(pDest + i);
            if constexpr (S::bFused)
            {
                V vStep = S::fmadd(S::dupre(a), b, d);   // (dr + ar*br, di + ar*bi)
                S::storeu(pDest + i, S::fmadd(S::xor_(S::dupim(a), vNegRe), S::swap(b), vStep));
            }
            else
            {
                V vProd = S::addsub(S::mul(S::dupre(a), b), S::mul(S::dupim(a), S::swap(b)));
                S::storeu(pDest + i, S::add(vProd, d));
            }
        },
        [&](long i) {
            if (!(i & 1))
                fnElem(i);
        });
}

// Partial sums of the dot products per tier and form.
template <eDSPTier eTier, typename T, bool bReversed>
constexpr int Partials()
{
    constexpr bool bFloat = sizeof(T) == 4;
    switch (eTier)
    {
        case eDSPTier::AVX512:
            return bFloat ? (bReversed ? 128 : 32) : 16;
        case eDSPTier::AVX2:
            return bFloat ? 16 : 32;
        case eDSPTier::AVX:
            return 16;
        default:
            return 8;
    }
}

// Sum of a[i] * b[i] (or b[n - 1 - i]): P partial sums over whole blocks of P
// elements from element 0 (P / W vector accumulators; element i of a block
// feeds partial sum i mod P), then the whole vectors after the last block
// folded in the same way, added in a balanced tree; the fewer than W products
// left are added to the total one at a time in ascending order.
// The baseline reversed float form adds its eight partial sums one after
// another and its remaining products from the highest index down.
template <class Tr, typename T, bool bReversed>
T Dot(const T *pA, const T *pB, long lCount)
{
    if (lCount <= 0)
        return T(0);
    using S = tSimd<Tr, T>;
    using V = typename S::V;
    constexpr int P = Partials<Tr::eTier, T, bReversed>();
    constexpr int A = P / S::W;
    static_assert(A >= 1 && A * S::W == P);
    constexpr bool bSequential = bReversed && sizeof(T) == 4 && Tr::eTier == eDSPTier::Baseline;

    auto fnB = [&](long k) -> T { return bReversed ? pB[lCount - 1 - k] : pB[k]; };
    // The accumulators must live in registers: every loop over them is unrolled.
    V aAcc[A];
#pragma GCC unroll 16
    for (int j = 0; j < A; ++j)
        aAcc[j] = S::zero();
    long i = 0;
    for (; i + P <= lCount; i += P)
    {
#pragma GCC unroll 16
        for (int j = 0; j < A; ++j)
        {
            const long k = i + j * S::W;
            V vB = bReversed ? S::reverse(S::loadu(pB + (lCount - k - S::W))) : S::loadu(pB + k);
            aAcc[j] = S::fmadd(S::loadu(pA + k), vB, aAcc[j]);
        }
    }
    T Sum;
    if constexpr (bSequential)
    {
        alignas(64) T aPartial[P];
#pragma GCC unroll 16
        for (int j = 0; j < A; ++j)
            S::storeu(aPartial + j * S::W, aAcc[j]);
        Sum = aPartial[0];
        for (int j = 1; j < P; ++j)
            Sum = Sum + aPartial[j];
        for (long k = lCount - 1; k >= i; --k)
            Sum = Sum + pA[k] * fnB(k);
        return Sum;
    }
    else
    {
        // Whole vectors after the last block fold into the partial sums they
        // would have fed in a further block (element k into partial sum k mod P).
#pragma GCC unroll 16
        for (int j = 0; j < A - 1; ++j)
        {
            if (i + S::W > lCount)
                break;
            V vB = bReversed ? S::reverse(S::loadu(pB + (lCount - i - S::W))) : S::loadu(pB + i);
            aAcc[j] = S::fmadd(S::loadu(pA + i), vB, aAcc[j]);
            i += S::W;
        }
#pragma GCC unroll 16
        for (int w = A / 2; w >= 1; w /= 2)
        {
#pragma GCC unroll 16
            for (int j = 0; j < w; ++j)
                aAcc[j] = S::add(aAcc[j], aAcc[j + w]);
        }
        Sum = S::hsum(aAcc[0]);
        for (; i < lCount; ++i)
            Sum = S::sfmadd(pA[i], fnB(i), Sum);
        return Sum;
    }
}

template <class Tr, typename T>
void AddMulK(T *pVect, long lCount, T a, T b)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    const typename S::V vA = S::set1(a), vB = S::set1(b);
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pVect + i, S::mul(S::add(S::loadu(pVect + i), vA), vB)); },
        [&](long i) { pVect[i] = (pVect[i] + a) * b; });
}

template <class Tr, typename T>
void AddMulSrc(T *pDest, const T *pSrc, long lCount, T a, T b)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * size_t(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = (pSrc[i] + a) * b;
        return;
    }
    const typename S::V vA = S::set1(a), vB = S::set1(b);
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pDest + i, S::mul(S::add(S::loadu(pSrc + i), vA), vB)); },
        [&](long i) { pDest[i] = (pSrc[i] + a) * b; });
}

template <class Tr, typename T>
void AddMulV(T *pDest, const T *pSrc, long lCount, T k)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * size_t(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = (pDest[i] + pSrc[i]) * k;
        return;
    }
    const typename S::V vK = S::set1(k);
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pDest + i, S::mul(S::add(S::loadu(pDest + i), S::loadu(pSrc + i)), vK)); },
        [&](long i) { pDest[i] = (pDest[i] + pSrc[i]) * k; });
}

constexpr unsigned kAll5 = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kNoAvx = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kCplx = DSP_T_AVX2 | DSP_T_BASE;

constexpr stMulAddTable MakeTable()
{
    return stMulAddTable{
        &MulAddK<tTierFor<kAll5>, float>,
        &MulAddK<tTierFor<kAll5>, double>,
        &MulAddSrc<tTierFor<kNoAvx>, float>,
        &MulAddSrc<tTierFor<kAll5>, double>,
        &MulAcc<tTierFor<kNoAvx>, float>,
        &MulAcc<tTierFor<kAll5>, double>,
        &MulAccCplx<tTierFor<kCplx>, stSCplx, float>,
        &MulAccCplx<tTierFor<kCplx>, stDCplx, double>,
        &Dot<tTierFor<kNoAvx>, float, false>,
        &Dot<tTierFor<kAll5>, double, false>,
        &Dot<tTierFor<kAll5>, float, true>,
        &Dot<tTierFor<kAll5>, double, true>,
        &AddMulK<tTierFor<kAll5>, float>,
        &AddMulK<tTierFor<kAll5>, double>,
        &AddMulSrc<tTierFor<kNoAvx>, float>,
        &AddMulSrc<tTierFor<kAll5>, double>,
        &AddMulV<tTierFor<kNoAvx>, float>,
        &AddMulV<tTierFor<kAll5>, double>,
    };
}

}  // namespace muladd_kernels

}  // namespace
