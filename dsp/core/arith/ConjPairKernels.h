// Conjugate and paired products, written once over the tier trait and
// instantiated by ConjPair.tier.cpp once per listed tier.
#pragma once

#include "dsp/core/DSPTypes.h"
#include "dsp/core/Simd.h"
#include "dsp/core/SimdExtras.h"
#include "dsp/core/TierDispatch.h"

struct stConjPairTable
{
    void (*MulConjSC)(stSCplx *, const stSCplx *, long);
    void (*MulConjDC)(stDCplx *, const stDCplx *, long);
    void (*MulConj3SC)(stSCplx *, const stSCplx *, const stSCplx *, long);
    void (*MulConj3DC)(stDCplx *, const stDCplx *, const stDCplx *, long);
    void (*MulPairF)(float *, float *, const float *, long);
    void (*MulPairD)(double *, double *, const double *, long);
};

VLT_DECLARE_TIER_TABLES(stConjPairTable, dsp_conjpair);

namespace
{

namespace conjpair_kernels
{

using namespace simd_extras;

// x * conj(y) for one element held in scalars. In the fused tiers the real
// part rounds x.im * y.im first and the imaginary part rounds x.re * y.im
// first; the vector loop of the in-place form rounds x.im * y.re instead,
// which is just as exact.
template <class S, typename T>
inline void MulConjElement(T *pDest, const T *pX, const T *pY)
{
    const T xr = pX[0], xi = pX[1], yr = pY[0], yi = pY[1];
    const T re = S::sfmadd(xr, yr, xi * yi);
    const T im = S::sfmsub(xi, yr, xr * yi);
    pDest[0] = re;
    pDest[1] = im;
}

template <class Tr, typename C, typename T>
void MulConjInPlace(C *spDest, const C *spSrc, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    T *pDest = reinterpret_cast<T *>(spDest);
    const T *pSrc = reinterpret_cast<const T *>(spSrc);
    const long lScalars = 2 * lCount;
    const size_t sizeBytes = sizeof(T) * static_cast<size_t>(lScalars);
    if (pDest != pSrc && !dsp_ranges_disjoint(pDest, sizeBytes, pSrc, sizeBytes))
    {
        // Each element reads both operands before it writes its two parts.
        for (long i = 0; i < lScalars; i += 2)
            MulConjElement<S>(pDest + i, pDest + i, pSrc + i);
        return;
    }
    const typename S::V vConj = ImagSignMask<S>();
    dsp_for_each<S::W, 2>(
        lScalars,
        [&](long i)
        {
            // even lanes: re(x) re(y) + [im(x) im(y)]; odd: -re(x) im(y) + [im(x) re(y)]
            const typename S::V vX = S::loadu(pDest + i);
            const typename S::V vY = S::loadu(pSrc + i);
            const typename S::V vRounded = S::mul(S::dupim(vX), S::swap(vY));
            S::storeu(pDest + i, S::fmadd(S::dupre(vX), S::xor_(vY, vConj), vRounded));
        },
        [&](long i)
        {
            if ((i & 1) == 0)
                MulConjElement<S>(pDest + i, pDest + i, pSrc + i);
        });
}

template <class Tr, typename C, typename T>
void MulConj3(C *spDest, const C *spSrc1, const C *spSrc2, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    T *pDest = reinterpret_cast<T *>(spDest);
    const T *pA = reinterpret_cast<const T *>(spSrc1);
    const T *pB = reinterpret_cast<const T *>(spSrc2);
    const typename S::V vConj = ImagSignMask<S>();
    dsp_for_each<S::W, 2>(
        2 * lCount,
        [&](long i)
        {
            // The element rule: even lanes a.re b.re + [a.im b.im], odd
            // a.im b.re - [a.re b.im].
            const typename S::V vA = S::loadu(pA + i);
            const typename S::V vB = S::loadu(pB + i);
            const typename S::V vRounded = S::xor_(S::mul(S::swap(vA), S::dupim(vB)), vConj);
            S::storeu(pDest + i, S::fmadd(vA, S::dupre(vB), vRounded));
        },
        [&](long i)
        {
            if ((i & 1) == 0)
                MulConjElement<S>(pDest + i, pA + i, pB + i);
        });
}

template <class Tr, typename T>
void MulPairInPlace(T *pVect1, T *pVect2, const T *pMul, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    const size_t sizeBytes = sizeof(T) * static_cast<size_t>(lCount);
    if (!dsp_ranges_disjoint(pVect1, sizeBytes, pVect2, sizeBytes) ||
        !dsp_ranges_disjoint(pVect1, sizeBytes, pMul, sizeBytes) ||
        !dsp_ranges_disjoint(pVect2, sizeBytes, pMul, sizeBytes))
    {
        // Shared storage: x1[i] is written before m[i] is read for x2[i].
        for (long i = 0; i < lCount; ++i)
        {
            pVect1[i] = pVect1[i] * pMul[i];
            pVect2[i] = pVect2[i] * pMul[i];
        }
        return;
    }
    dsp_for_each<S::W, 2>(
        lCount,
        [&](long i)
        {
            const typename S::V vM = S::loadu(pMul + i);
            S::storeu(pVect1 + i, S::mul(S::loadu(pVect1 + i), vM));
            S::storeu(pVect2 + i, S::mul(S::loadu(pVect2 + i), vM));
        },
        [&](long i)
        {
            pVect1[i] = pVect1[i] * pMul[i];
            pVect2[i] = pVect2[i] * pMul[i];
        });
}

constexpr unsigned kMulConj = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kMulConj3 = DSP_T_AVX2 | DSP_T_BASE;
constexpr unsigned kMulPair = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_SSE41 | DSP_T_BASE;

constexpr stConjPairTable MakeTable()
{
    return stConjPairTable{
        &MulConjInPlace<tTierFor<kMulConj>, stSCplx, float>,
        &MulConjInPlace<tTierFor<kMulConj>, stDCplx, double>,
        &MulConj3<tTierFor<kMulConj3>, stSCplx, float>,
        &MulConj3<tTierFor<kMulConj3>, stDCplx, double>,
        &MulPairInPlace<tTierFor<kMulPair>, float>,
        &MulPairInPlace<tTierFor<kMulPair>, double>,
    };
}

}  // namespace conjpair_kernels

}  // namespace
