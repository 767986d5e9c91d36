// Multiplication kernels, written once over the tier trait.
#pragma once

#include "dsp/core/CplxKernels.h"
#include "dsp/core/DSPTypes.h"
#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

// Holds one multiplication kernel per operand form, filled by MakeTable and called through
// clDSPOp::Mul. The kernels view complex vectors as runs of 2 * lCount scalars, real part first,
// and hand dsp_for_each a vector step and a scalar step that compute the same product. Those with
// a separate source first test for overlap and, where the order of reads and writes matters, fall
// back to a plain ascending loop. A count of 0 or less leaves the data untouched.
struct stMulTable
{
    void (*KF)(float *, long, float);
    void (*KD)(double *, long, double);
    void (*KRealSC)(stSCplx *, long, float);
    void (*KRealDC)(stDCplx *, long, double);
    void (*KSC)(stSCplx *, long, stSCplx);
    void (*KDC)(stDCplx *, long, stDCplx);
    void (*SrcKF)(float *, const float *, long, float);
    void (*SrcKD)(double *, const double *, long, double);
    void (*VF)(float *, const float *, long);
    void (*VD)(double *, const double *, long);
    void (*VRealSC)(stSCplx *, const float *, long);
    void (*VRealDC)(stDCplx *, const double *, long);
    void (*VSC)(stSCplx *, const stSCplx *, long);
    void (*VDC)(stDCplx *, const stDCplx *, long);
    void (*ThreeF)(float *, const float *, const float *, long);
    void (*ThreeD)(double *, const double *, const double *, long);
    void (*ThreeSC)(stSCplx *, const stSCplx *, const stSCplx *, long);
    void (*ThreeDC)(stDCplx *, const stDCplx *, const stDCplx *, long);
};

VLT_DECLARE_TIER_TABLES(stMulTable, dsp_mul);

namespace
{

namespace mul_kernels
{

// x[i] *= k over lScalars scalars (real vectors, or both parts of complex ones).
template <class Tr, typename T>
void ScaleScalars(T *pVect, long lScalars, T k)
{
    using S = tSimd<Tr, T>;
    const typename S::V vK = S::set1(k);
    dsp_for_each<S::W, 4>(
        lScalars, [&](long i) { S::storeu(pVect + i, S::mul(S::loadu(pVect + i), vK)); },
        [&](long i) { pVect[i] = pVect[i] * k; });
}

template <class Tr, typename T>
void InPlaceK(T *pVect, long lCount, T k)
{
    // ScaleScalars does not check its count, so the callers do it.
    if (lCount > 0)
        ScaleScalars<Tr, T>(pVect, lCount, k);
}

template <class Tr, typename C, typename T>
void InPlaceRealK(C *spVect, long lCount, T k)
{
    // A real factor treats both parts alike, so the vector is scaled as 2 * lCount plain scalars.
    // This relies on C being exactly two adjacent T values.
    if (lCount > 0)
        ScaleScalars<Tr, T>(reinterpret_cast<T *>(spVect), 2 * lCount, k);
}

template <class Tr, typename C, typename T>
void InPlaceCplxK(C *spVect, long lCount, C k)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    T *pVect = reinterpret_cast<T *>(spVect);
    const typename S::V vK = S::set2(k.R, k.I);
    // The factor with its parts exchanged is the same for every element, so it is prepared once
    // outside the loop for the cross terms of the product.
    const typename S::V vKSwap = S::set2(k.I, k.R);
    dsp_for_each<S::W, 4>(
        2 * lCount,
        [&](long i) { S::storeu(pVect + i, dsp_cmul_scalar<S>(S::loadu(pVect + i), vK, vKSwap)); },
        [&](long i) {
            // The tail is whole elements: i is even here.
            if (i & 1)
                return;
            // The same two scalars are input and output, so both parts must be read before either
            // is written.
            dsp_cmul_scalar_elem<S>(pVect[i], pVect[i + 1], pVect[i], pVect[i + 1], k.R, k.I);
        });
}

template <class Tr, typename T>
void SrcK(T *pDest, const T *pSrc, long lCount, T k)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    // In this case a written element can be a later input, and a vector load would fetch it too
    // early. With pDest = pSrc + 1, k = 2, a count of 3 and a first value of 1, the ascending loop
    // leaves 1, 2, 4, 8 in the buffer.
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * size_t(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = pSrc[i] * k;
        return;
    }
    const typename S::V vK = S::set1(k);
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pDest + i, S::mul(S::loadu(pSrc + i), vK)); },
        [&](long i) { pDest[i] = pSrc[i] * k; });
}

template <class Tr, typename T>
void InPlaceV(T *pDest, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    // The destination is also the left operand, yet only its overlap with pSrc matters: each step
    // loads its own destination elements before storing to them.
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * size_t(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = pDest[i] * pSrc[i];
        return;
    }
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pDest + i, S::mul(S::loadu(pDest + i), S::loadu(pSrc + i))); },
        [&](long i) { pDest[i] = pDest[i] * pSrc[i]; });
}

// Complex vector times a real vector: both parts of dst[i] times src[i]. The
// strides differ, so only disjoint vectors take the vector loop.
template <class Tr, typename C, typename T>
void InPlaceRealV(C *spDest, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    T *pDest = reinterpret_cast<T *>(spDest);
    if (!dsp_ranges_disjoint(pDest, 2 * sizeof(T) * size_t(lCount), pSrc, sizeof(T) * size_t(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
        {
            // Copied first, because when the vectors overlap the write to the real part may change
            // pSrc[i], and both parts need the same factor.
            T k = pSrc[i];
            pDest[2 * i] = pDest[2 * i] * k;
            pDest[2 * i + 1] = pDest[2 * i + 1] * k;
        }
        return;
    }
    // i counts destination scalars, so i / 2 is the index of the real factor: scalars 4 and 5 both
    // use pSrc[2]. The tail may treat each scalar by itself, since the two parts do not mix.
    dsp_for_each<S::W, 4>(
        2 * lCount,
        [&](long i) { S::storeu(pDest + i, S::mul(S::loadu(pDest + i), S::dup_pairs(pSrc + i / 2))); },
        [&](long i) { pDest[i] = pDest[i] * pSrc[i / 2]; });
}

// dst[i] = a[i] * b[i] (vector rule) for complex vectors, any of them may be dst.
template <class Tr, typename C, typename T>
void CplxVec(C *spDest, const C *spA, const C *spB, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    T *pDest = reinterpret_cast<T *>(spDest);
    const T *pA = reinterpret_cast<const T *>(spA);
    const T *pB = reinterpret_cast<const T *>(spB);
    const size_t sizeBytes = 2 * sizeof(T) * size_t(lCount);
    // All four inputs are copied before the call, so spDest may be spA or spB: writing the real
    // part cannot spoil the imaginary one.
    auto fnElem = [&](long i) {
        T xr = pA[i], xi = pA[i + 1], yr = pB[i], yi = pB[i + 1];
        dsp_cmul_vec_elem<S>(pDest[i], pDest[i + 1], xr, xi, yr, yi);
    };
    if (dsp_forward_overlap(pDest, pA, sizeBytes) || dsp_forward_overlap(pDest, pB, sizeBytes))
    {
        for (long i = 0; i < 2 * lCount; i += 2)
            fnElem(i);
        return;
    }
    dsp_for_each<S::W, 4>(
        2 * lCount, [&](long i) { S::storeu(pDest + i, dsp_cmul_vec<S>(S::loadu(pA + i), S::loadu(pB + i))); },
        [&](long i) {
            // The even index writes both parts, so the odd one is skipped. With 5 elements and 8
            // scalars per vector, scalars 8 and 9 are left, and the call for 8 completes the
            // element.
            if (!(i & 1))
                fnElem(i);
        });
}

template <class Tr, typename C, typename T>
void InPlaceCplxV(C *spDest, const C *spSrc, long lCount)
{
    // Passes the destination as the first factor, so the product is dst * src in place.
    CplxVec<Tr, C, T>(spDest, spDest, spSrc, lCount);
}

template <class Tr, typename T>
void Three(T *pDest, const T *pSrc1, const T *pSrc2, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    const size_t sizeBytes = sizeof(T) * size_t(lCount);
    // An overlap with either source is enough to force the ascending loop, as both are read at the
    // same index.
    if (dsp_forward_overlap(pDest, pSrc1, sizeBytes) || dsp_forward_overlap(pDest, pSrc2, sizeBytes))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = pSrc1[i] * pSrc2[i];
        return;
    }
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pDest + i, S::mul(S::loadu(pSrc1 + i), S::loadu(pSrc2 + i))); },
        [&](long i) { pDest[i] = pSrc1[i] * pSrc2[i]; });
}

constexpr unsigned kAll5 = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
// Differs from kAll5 only in leaving out DSP_T_AVX.
constexpr unsigned kNoAvx = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kCplxThree = DSP_T_AVX2 | DSP_T_BASE;

constexpr stMulTable MakeTable()
{
    // The entries are positional and must follow the field order of stMulTable. No two fields
    // share a signature, so an entry in the wrong place fails to compile.
    return stMulTable{
        &InPlaceK<tTierFor<kAll5>, float>,
        &InPlaceK<tTierFor<kAll5>, double>,
        &InPlaceRealK<tTierFor<kAll5>, stSCplx, float>,
        &InPlaceRealK<tTierFor<kAll5>, stDCplx, double>,
        &InPlaceCplxK<tTierFor<kAll5>, stSCplx, float>,
        &InPlaceCplxK<tTierFor<kAll5>, stDCplx, double>,
        &SrcK<tTierFor<kNoAvx>, float>,
        &SrcK<tTierFor<kNoAvx>, double>,
        &InPlaceV<tTierFor<kNoAvx>, float>,
        &InPlaceV<tTierFor<kNoAvx>, double>,
        &InPlaceRealV<tTierFor<kAll5>, stSCplx, float>,
        &InPlaceRealV<tTierFor<kAll5>, stDCplx, double>,
        &InPlaceCplxV<tTierFor<kAll5>, stSCplx, float>,
        &InPlaceCplxV<tTierFor<kAll5>, stDCplx, double>,
        &Three<tTierFor<kNoAvx>, float>,
        &Three<tTierFor<kNoAvx>, double>,
        &CplxVec<tTierFor<kCplxThree>, stSCplx, float>,
        &CplxVec<tTierFor<kCplxThree>, stDCplx, double>,
    };
}

}  // namespace mul_kernels

}  // namespace
