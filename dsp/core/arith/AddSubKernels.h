// Addition and subtraction kernels, written once over the tier trait. Every
// element is one IEEE operation, so all copies agree bit for bit.
#pragma once

#include "dsp/core/DSPTypes.h"
#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

// Slot names: <In place scalar | Vector in place | three-operand><F | D | SC | DC>.
struct stAddSubTable
{
    // MakeTable fills these slots by position, so the order here and there must change together.
    // An Add slot has the same type as its Sub counterpart, so the compiler would not notice if
    // the two halves were swapped.
    void (*AddKF)(float *, long, float);
    void (*AddKD)(double *, long, double);
    void (*AddKSC)(stSCplx *, long, stSCplx);
    void (*AddKDC)(stDCplx *, long, stDCplx);
    // In the V slots the first pointer is both the left operand and the destination.
    void (*AddVF)(float *, const float *, long);
    void (*AddVD)(double *, const double *, long);
    void (*AddVSC)(stSCplx *, const stSCplx *, long);
    void (*AddVDC)(stDCplx *, const stDCplx *, long);
    void (*Add3F)(float *, const float *, const float *, long);
    void (*Add3D)(double *, const double *, const double *, long);
    void (*SubKF)(float *, long, float);
    void (*SubKD)(double *, long, double);
    void (*SubKSC)(stSCplx *, long, stSCplx);
    void (*SubKDC)(stDCplx *, long, stDCplx);
    void (*SubVF)(float *, const float *, long);
    void (*SubVD)(double *, const double *, long);
    void (*SubVSC)(stSCplx *, const stSCplx *, long);
    void (*SubVDC)(stDCplx *, const stDCplx *, long);
    void (*Sub3F)(float *, const float *, const float *, long);
    void (*Sub3D)(double *, const double *, const double *, long);
};

VLT_DECLARE_TIER_TABLES(stAddSubTable, dsp_addsub);

namespace
{

namespace addsub_kernels
{

// Keeps the choice of operation in one place, so vector blocks and single elements cannot drift
// apart.
template <bool bSub>
struct stOp
{
    // S cannot be deduced from S::V, so callers have to name it, as in Op::template Vec<S>.
    template <class S>
    static typename S::V Vec(typename S::V a, typename S::V b)
    {
        if constexpr (bSub)
            return S::sub(a, b);
        else
            return S::add(a, b);
    }
    template <typename T>
    static T Elem(T a, T b)
    {
        if constexpr (bSub)
            return a - b;
        else
            return a + b;
    }
};

// x[i] = x[i] op (k0, k1, k0, k1, ...) over lScalars scalars: a real scalar
// has k0 == k1, a complex one is its (re, im) pattern.
template <class Tr, typename T, bool bSub>
void ScalarPattern(T *pVect, long lScalars, T k0, T k1)
{
    using S = tSimd<Tr, T>;
    using Op = stOp<bSub>;
    // Lanes alternate k0, k1 from lane 0. For the complex scalar (3, -1), the scalars 1, 2, 5, 6
    // become 4, 1, 8, 5 under addition.
    const typename S::V vK = S::set2(k0, k1);
    // The leftover elements choose k0 or k1 by the parity of the absolute index. That agrees with
    // the vector lanes because each block spans an even number of scalars and so starts on an even
    // index.
    dsp_for_each<S::W, 4>(
        lScalars, [&](long i) { S::storeu(pVect + i, Op::template Vec<S>(S::loadu(pVect + i), vK)); },
        [&](long i) { pVect[i] = Op::Elem(pVect[i], (i & 1) ? k1 : k0); });
}

// ScalarPattern does not test its count, so the guard sits here.
template <class Tr, typename T, bool bSub>
void InPlaceK(T *pVect, long lCount, T k)
{
    if (lCount > 0)
        ScalarPattern<Tr, T, bSub>(pVect, lCount, k, k);
}

// Treats the array as plain scalars, which requires C to be exactly two adjacent T values with R
// first. Twice lCount must fit in a long.
template <class Tr, typename C, typename T, bool bSub>
void InPlaceKCplx(C *spVect, long lCount, C k)
{
    if (lCount > 0)
        ScalarPattern<Tr, T, bSub>(reinterpret_cast<T *>(spVect), 2 * lCount, k.R, k.I);
}

// dst[i] = dst[i] op src[i] over lScalars scalars, iStride scalars an element.
template <class Tr, typename T, bool bSub, int iStride>
void InPlaceV(T *pDest, const T *pSrc, long lScalars)
{
    using S = tSimd<Tr, T>;
    using Op = stOp<bSub>;
    // Callers have already ensured a positive count, so the cast to size_t cannot wrap a negative
    // one.
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * size_t(lScalars)))
    {
        // One ascending pass, both parts of an element read before either is written.
        for (long i = 0; i < lScalars; i += iStride)
        {
            // With a complex pDest one scalar ahead of pSrc, pDest[0] is the same storage as
            // pSrc[1]. Writing the real part at once would change the imaginary operand, so the
            // whole element is computed first.
            T aSum[iStride];
            for (int j = 0; j < iStride; ++j)
                aSum[j] = Op::Elem(pDest[i + j], pSrc[i + j]);
            for (int j = 0; j < iStride; ++j)
                pDest[i + j] = aSum[j];
        }
        return;
    }
    dsp_for_each<S::W, 4>(
        lScalars,
        [&](long i) { S::storeu(pDest + i, Op::template Vec<S>(S::loadu(pDest + i), S::loadu(pSrc + i))); },
        [&](long i) { pDest[i] = Op::Elem(pDest[i], pSrc[i]); });
}

// A real element is one scalar, hence a stride of 1.
template <class Tr, typename T, bool bSub>
void VecReal(T *pDest, const T *pSrc, long lCount)
{
    if (lCount > 0)
        InPlaceV<Tr, T, bSub, 1>(pDest, pSrc, lCount);
}

// Stride 2 keeps real and imaginary parts together in the overlap pass, and the count doubles to
// match.
template <class Tr, typename C, typename T, bool bSub>
void VecCplx(C *spDest, const C *spSrc, long lCount)
{
    if (lCount > 0)
        InPlaceV<Tr, T, bSub, 2>(reinterpret_cast<T *>(spDest), reinterpret_cast<const T *>(spSrc), 2 * lCount);
}

template <class Tr, typename T, bool bSub>
void Three(T *pDest, const T *pSrc1, const T *pSrc2, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    using Op = stOp<bSub>;
    const size_t sizeBytes = sizeof(T) * size_t(lCount);
    // An overlap with either source is enough to leave the vector path, since both are read in
    // every step.
    if (dsp_forward_overlap(pDest, pSrc1, sizeBytes) || dsp_forward_overlap(pDest, pSrc2, sizeBytes))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = Op::Elem(pSrc1[i], pSrc2[i]);
        return;
    }
    // Each block loads from both sources before it stores, so a destination equal to a source
    // still sees its original values.
    dsp_for_each<S::W, 4>(
        lCount,
        [&](long i) { S::storeu(pDest + i, Op::template Vec<S>(S::loadu(pSrc1 + i), S::loadu(pSrc2 + i))); },
        [&](long i) { pDest[i] = Op::Elem(pSrc1[i], pSrc2[i]); });
}

// These masks name the tiers offered to tTierFor for each group of forms. The real vector, complex
// double and three-operand forms leave out DSP_T_AVX, while the scalar and complex float forms
// include it. The choice affects speed only, since each element is a single rounded operation.
constexpr unsigned kScalarForms = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;
constexpr unsigned kVecReal = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;
constexpr unsigned kVecSC = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;
constexpr unsigned kVecDC = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;
constexpr unsigned kThreeReal = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;

// Gathers the kernel addresses of one operation, so addition and subtraction are built from the
// same list and differ only in bSub.
template <bool bSub>
struct stForms
{
    static constexpr auto KF = &InPlaceK<tTierFor<kScalarForms>, float, bSub>;
    static constexpr auto KD = &InPlaceK<tTierFor<kScalarForms>, double, bSub>;
    static constexpr auto KSC = &InPlaceKCplx<tTierFor<kScalarForms>, stSCplx, float, bSub>;
    static constexpr auto KDC = &InPlaceKCplx<tTierFor<kScalarForms>, stDCplx, double, bSub>;
    static constexpr auto VF = &VecReal<tTierFor<kVecReal>, float, bSub>;
    static constexpr auto VD = &VecReal<tTierFor<kVecReal>, double, bSub>;
    static constexpr auto VSC = &VecCplx<tTierFor<kVecSC>, stSCplx, float, bSub>;
    static constexpr auto VDC = &VecCplx<tTierFor<kVecDC>, stDCplx, double, bSub>;
    static constexpr auto TF = &Three<tTierFor<kThreeReal>, float, bSub>;
    static constexpr auto TD = &Three<tTierFor<kThreeReal>, double, bSub>;
};

// Has to stay constexpr, because AddSub.tier.cpp initialises a constinit table with it.
constexpr stAddSubTable MakeTable()
{
    using A = stForms<false>;
    using B = stForms<true>;
    // The first row is addition and the second subtraction, each in the slot order of
    // stAddSubTable.
    return stAddSubTable{A::KF, A::KD, A::KSC, A::KDC, A::VF, A::VD, A::VSC, A::VDC, A::TF, A::TD,
        B::KF, B::KD, B::KSC, B::KDC, B::VF, B::VD, B::VSC, B::VDC, B::TF, B::TD};
}

}  // namespace addsub_kernels

}  // namespace
