// Division and reciprocal kernels, written once over the tier trait and
// instantiated by Division.tier.cpp once per listed tier.
//
// Double forms always divide exactly. Float forms multiply whole vector
// blocks by the refined reciprocal estimate of the divisor and divide exactly
// the elements they take one at a time: below AVX-512 a head up to the
// destination's vector alignment and at most three elements after the last
// block (the AVX copies end with a half block of four); the AVX-512 copies use masked partial blocks instead and divide nothing exactly.
// Wherever a float destination shares memory with a source, every element is
// divided exactly in one ascending pass.
#pragma once

#include <cstdint>
#include <type_traits>

#include "dsp/core/DSPTypes.h"
#include "dsp/core/Simd.h"
#include "dsp/core/SimdExtras.h"
#include "dsp/core/TierDispatch.h"

struct stDivisionTable
{
    void (*DivKF)(float *, long, float);
    void (*DivKD)(double *, long, double);
    void (*DivKSC)(stSCplx *, long, stSCplx);
    void (*DivKDC)(stDCplx *, long, stDCplx);
    void (*DivVF)(float *, const float *, long);
    void (*DivVD)(double *, const double *, long);
    void (*DivVSC)(stSCplx *, const stSCplx *, long);
    void (*DivVDC)(stDCplx *, const stDCplx *, long);
    void (*Div3F)(float *, const float *, const float *, long);
    void (*Div3D)(double *, const double *, const double *, long);
    void (*Div3SC)(stSCplx *, const stSCplx *, const stSCplx *, long);
    void (*Div3DC)(stDCplx *, const stDCplx *, const stDCplx *, long);
    void (*RecipF)(float *, long);
    void (*RecipD)(double *, long);
    void (*Recip2F)(float *, const float *, long);
    void (*Recip2D)(double *, const double *, long);
};

VLT_DECLARE_TIER_TABLES(stDivisionTable, dsp_division);

namespace
{

namespace division_kernels
{

using namespace simd_extras;

template <typename T>
inline bool SharesMemory(const void *pA, const void *pB, long lScalars)
{
    const size_t sizeBytes = sizeof(T) * static_cast<size_t>(lScalars);
    return !dsp_ranges_disjoint(pA, sizeBytes, pB, sizeBytes);
}

// Float real forms: fnVec(i, type_identity<Ops>) on whole vectors of the
// operation set Ops, fnElem(i) exact on the rest. The AVX tiers finish with a
// half block of four when they can, so at most three elements follow the
// last block.
template <class S, class FnVec, class FnPart, class FnElem>
__attribute__((always_inline)) inline void EstimateSplit(
    const void *pDest, long lCount, FnVec fnVec, FnPart fnPart, FnElem fnElem)
{
    long i = 0;
    if constexpr (S::kLevel == SIMD_AVX512)
    {
        for (; i + S::W <= lCount; i += S::W)
            fnVec(i, std::type_identity<S>{});
        if (i < lCount)
            fnPart(i, lCount - i);
    }
    else
    {
        constexpr uintptr_t uBytes = sizeof(typename S::V);
        const uintptr_t uMisalign = reinterpret_cast<uintptr_t>(pDest) % uBytes;
        long lHead = static_cast<long>(((uBytes - uMisalign) % uBytes) / sizeof(typename S::T));
        if (lHead > lCount)
            lHead = lCount;
        for (; i < lHead; ++i)
            fnElem(i);
        for (; i + S::W <= lCount; i += S::W)
            fnVec(i, std::type_identity<S>{});
        if constexpr (kHasHalfBlock<S>)
        {
            if (i + 4 <= lCount)
            {
                fnVec(i, std::type_identity<tHalfBlock<S>>{});
                i += 4;
            }
        }
        for (; i < lCount; ++i)
            fnElem(i);
    }
}

// Complex forms: blocks start at element 0; below AVX-512 a block is two
// vectors and what is left goes one element (two scalars) at a time.
template <class S, class FnVec, class FnPart, class FnElem>
__attribute__((always_inline)) inline void CplxSplit(long lScalars, FnVec fnVec, FnPart fnPart, FnElem fnElem)
{
    long i = 0;
    if constexpr (S::kLevel == SIMD_AVX512)
    {
        for (; i + S::W <= lScalars; i += S::W)
            fnVec(i);
        if (i < lScalars)
            fnPart(i, lScalars - i);
    }
    else
    {
        (void)fnPart;
        for (; i + 2 * S::W <= lScalars; i += 2 * S::W)
        {
            fnVec(i);
            fnVec(i + S::W);
        }
        for (; i < lScalars; i += 2)
            fnElem(i);
    }
}

// Partial vector of the AVX-512 copies; never reached below.
template <class S>
inline typename S::V LoadPart(const typename S::T *p, long lCount)
{
    if constexpr (S::kLevel == SIMD_AVX512)
        return S::loadu_n(p, lCount);
    else
        return (void)p, (void)lCount, S::zero();
}
template <class S>
inline void StorePart(typename S::T *p, typename S::V v, long lCount)
{
    if constexpr (S::kLevel == SIMD_AVX512)
        S::storeu_n(p, v, lCount);
    else
        (void)p, (void)v, (void)lCount;
}

// ---- real ----

template <class Tr, typename T>
void DivK(T *pVect, long lCount, T Div)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    using V = typename S::V;
    if constexpr (std::is_same_v<T, float>)
    {
        const V vR = RefinedRecip<S>(S::set1(Div));
        EstimateSplit<S>(
            pVect, lCount,
            [&](long i, auto Ops)
            {
                using SS = typename decltype(Ops)::type;
                if constexpr (std::is_same_v<SS, S>)
                    S::storeu(pVect + i, S::mul(S::loadu(pVect + i), vR));
                else   // the same estimate, from the low half
                    SS::storeu(pVect + i, SS::mul(SS::loadu(pVect + i), RefinedRecip<SS>(SS::set1(Div))));
            },
            [&](long i, long n) { StorePart<S>(pVect + i, S::mul(LoadPart<S>(pVect + i, n), vR), n); },
            [&](long i) { pVect[i] = pVect[i] / Div; });
    }
    else
    {
        const V vDiv = S::set1(Div);
        dsp_for_each<S::W, 2>(
            lCount, [&](long i) { S::storeu(pVect + i, S::div(S::loadu(pVect + i), vDiv)); },
            [&](long i) { pVect[i] = pVect[i] / Div; });
    }
}

// dst[i] = a[i] / b[i]; the in-place form passes a = dst with bInPlace (its
// dividend is the destination itself, not a source that shares memory).
template <class Tr, typename T, bool bInPlace = false>
void Div3(T *pDest, const T *pA, const T *pB, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    auto fnElem = [&](long i) { pDest[i] = pA[i] / pB[i]; };
    if constexpr (std::is_same_v<T, float>)
    {
        if ((!bInPlace && SharesMemory<T>(pDest, pA, lCount)) || SharesMemory<T>(pDest, pB, lCount))
        {
            for (long i = 0; i < lCount; ++i)
                fnElem(i);
            return;
        }
        EstimateSplit<S>(
            pDest, lCount,
            [&](long i, auto Ops)
            {
                using SS = typename decltype(Ops)::type;
                SS::storeu(pDest + i, SS::mul(SS::loadu(pA + i), RefinedRecip<SS>(SS::loadu(pB + i))));
            },
            [&](long i, long n)
            { StorePart<S>(pDest + i, S::mul(LoadPart<S>(pA + i, n), RefinedRecip<S>(LoadPart<S>(pB + i, n))), n); },
            fnElem);
    }
    else
    {
        const size_t sizeBytes = sizeof(T) * static_cast<size_t>(lCount);
        if (dsp_forward_overlap(pDest, pA, sizeBytes) || dsp_forward_overlap(pDest, pB, sizeBytes))
        {
            for (long i = 0; i < lCount; ++i)
                fnElem(i);
            return;
        }
        dsp_for_each<S::W, 2>(
            lCount, [&](long i) { S::storeu(pDest + i, S::div(S::loadu(pA + i), S::loadu(pB + i))); }, fnElem);
    }
}

template <class Tr, typename T>
void DivV(T *pDest, const T *pSrc, long lCount)
{
    Div3<Tr, T, true>(pDest, pDest, pSrc, lCount);
}

// dst[i] = 1 / src[i]; the in-place form passes src = dst with bInPlace.
template <class Tr, typename T, bool bInPlace = false>
void Recip2(T *pDest, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    auto fnElem = [&](long i) { pDest[i] = T(1) / pSrc[i]; };
    if constexpr (std::is_same_v<T, float>)
    {
        // Short copies and copies within shared memory divide exactly.
        if (!bInPlace && (lCount <= 6 || SharesMemory<T>(pDest, pSrc, lCount)))
        {
            for (long i = 0; i < lCount; ++i)
                fnElem(i);
            return;
        }
        EstimateSplit<S>(
            pDest, lCount,
            [&](long i, auto Ops)
            {
                using SS = typename decltype(Ops)::type;
                SS::storeu(pDest + i, RefinedRecip<SS>(SS::loadu(pSrc + i)));
            },
            [&](long i, long n) { StorePart<S>(pDest + i, RefinedRecip<S>(LoadPart<S>(pSrc + i, n)), n); },
            fnElem);
    }
    else
    {
        if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * static_cast<size_t>(lCount)))
        {
            for (long i = 0; i < lCount; ++i)
                fnElem(i);
            return;
        }
        const typename S::V vOne = S::set1(T(1));
        dsp_for_each<S::W, 2>(
            lCount, [&](long i) { S::storeu(pDest + i, S::div(vOne, S::loadu(pSrc + i))); }, fnElem);
    }
}

template <class Tr, typename T>
void Recip(T *pVect, long lCount)
{
    Recip2<Tr, T, true>(pVect, pVect, lCount);
}

// ---- complex: (p, q) / (c, d) = (p c + q d, q c - p d) / (c c + d d) ----

// Divides the numerator pair by the denominator held in both lanes of a pair:
// refined estimate for float, exact division for double.
template <class S>
inline typename S::V DivideByDen(typename S::V vNum, typename S::V vDen)
{
    if constexpr (std::is_same_v<typename S::T, float>)
        return S::mul(vNum, RefinedRecip<S>(vDen));
    else
        return S::div(vNum, vDen);
}

// One element, exact division; the first product of each sum enters the fused
// operation unrounded in the fused tiers.
template <class S, typename T>
inline void CplxDivElement(T *pDest, T p, T q, T c, T d)
{
    const T Den = S::sfmadd(c, c, d * d);
    const T Re = S::sfmadd(p, c, q * d);
    const T Im = S::sfmsub(q, c, p * d);
    pDest[0] = Re / Den;
    pDest[1] = Im / Den;
}

template <class Tr, typename C, typename T>
void DivKCplx(C *spVect, long lCount, C Div)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    using V = typename S::V;
    T *pVect = reinterpret_cast<T *>(spVect);
    const T c = Div.R, d = Div.I;
    const T Den = S::sfmadd(c, c, d * d);
    const V vC = S::set1(c), vD = S::set1(d), vConj = ImagSignMask<S>();
    V vFactor;
    if constexpr (std::is_same_v<T, float>)
        vFactor = RefinedRecip<S>(S::set1(Den));
    else
        vFactor = S::set1(Den);
    auto fnOp = [&](V vX)
    {
        const V vNum = S::fmadd(vX, vC, S::xor_(S::mul(S::swap(vX), vD), vConj));
        if constexpr (std::is_same_v<T, float>)
            return S::mul(vNum, vFactor);
        else
            return S::div(vNum, vFactor);
    };
    CplxSplit<S>(
        2 * lCount, [&](long i) { S::storeu(pVect + i, fnOp(S::loadu(pVect + i))); },
        [&](long i, long n) { StorePart<S>(pVect + i, fnOp(LoadPart<S>(pVect + i, n)), n); },
        [&](long i)
        {
            const T Re = S::sfmadd(pVect[i], c, pVect[i + 1] * d);
            const T Im = S::sfmsub(pVect[i + 1], c, pVect[i] * d);
            pVect[i] = Re / Den;
            pVect[i + 1] = Im / Den;
        });
}

template <class Tr, typename C, typename T>
void DivVCplx(C *spDest, const C *spSrc, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    using V = typename S::V;
    T *pDest = reinterpret_cast<T *>(spDest);
    const T *pSrc = reinterpret_cast<const T *>(spSrc);
    auto fnElem = [&](long i) { CplxDivElement<S>(pDest + i, pDest[i], pDest[i + 1], pSrc[i], pSrc[i + 1]); };
    const bool bShared = std::is_same_v<T, float>
        ? SharesMemory<T>(pDest, pSrc, 2 * lCount)
        : dsp_forward_overlap(pDest, pSrc, sizeof(T) * static_cast<size_t>(2 * lCount));
    if (bShared)
    {
        for (long i = 0; i < 2 * lCount; i += 2)
            fnElem(i);
        return;
    }
    const V vConj = ImagSignMask<S>();
    auto fnOp = [&](V vX, V vY)
    {
        const V vC = S::dupre(vY), vD = S::dupim(vY);
        const V vDen = S::fmadd(vC, vC, S::mul(vD, vD));
        const V vNum = S::fmadd(vX, vC, S::xor_(S::mul(S::swap(vX), vD), vConj));
        return DivideByDen<S>(vNum, vDen);
    };
    CplxSplit<S>(
        2 * lCount, [&](long i) { S::storeu(pDest + i, fnOp(S::loadu(pDest + i), S::loadu(pSrc + i))); },
        [&](long i, long n) { StorePart<S>(pDest + i, fnOp(LoadPart<S>(pDest + i, n), LoadPart<S>(pSrc + i, n)), n); },
        fnElem);
}

// Three-operand complex division: exact for every element, the destination
// overlapping neither source. The real numerator is fused the other way round
// here: q d + [p c].
template <class Tr, typename C, typename T>
void Div3Cplx(C *spDest, const C *spSrc1, const C *spSrc2, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    using V = typename S::V;
    T *pDest = reinterpret_cast<T *>(spDest);
    const T *pA = reinterpret_cast<const T *>(spSrc1);
    const T *pB = reinterpret_cast<const T *>(spSrc2);
    const V vConj = ImagSignMask<S>();
    dsp_for_each<S::W, 2>(
        2 * lCount,
        [&](long i)
        {
            const V vX = S::loadu(pA + i), vY = S::loadu(pB + i);
            const V vC = S::dupre(vY), vD = S::dupim(vY);
            const V vDen = S::fmadd(vC, vC, S::mul(vD, vD));
            const V vNum = S::fmadd(S::dupim(vX), S::swap(vY), S::xor_(S::mul(S::dupre(vX), vY), vConj));
            S::storeu(pDest + i, S::div(vNum, vDen));
        },
        [&](long i)
        {
            if (i & 1)
                return;
            const T p = pA[i], q = pA[i + 1], c = pB[i], d = pB[i + 1];
            const T Den = S::sfmadd(c, c, d * d);
            const T Re = S::sfmadd(q, d, p * c);
            const T Im = S::sfmsub(q, c, p * d);
            pDest[i] = Re / Den;
            pDest[i + 1] = Im / Den;
        });
}

constexpr unsigned kReal = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;
constexpr unsigned kCplx = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kCplx3 = DSP_T_AVX2 | DSP_T_BASE;

constexpr stDivisionTable MakeTable()
{
    return stDivisionTable{
        &DivK<tTierFor<kReal>, float>,
        &DivK<tTierFor<kReal>, double>,
        &DivKCplx<tTierFor<kCplx>, stSCplx, float>,
        &DivKCplx<tTierFor<kCplx>, stDCplx, double>,
        &DivV<tTierFor<kReal>, float>,
        &DivV<tTierFor<kReal>, double>,
        &DivVCplx<tTierFor<kCplx>, stSCplx, float>,
        &DivVCplx<tTierFor<kCplx>, stDCplx, double>,
        &Div3<tTierFor<kReal>, float>,
        &Div3<tTierFor<kReal>, double>,
        &Div3Cplx<tTierFor<kCplx3>, stSCplx, float>,
        &Div3Cplx<tTierFor<kCplx3>, stDCplx, double>,
        &Recip<tTierFor<kReal>, float>,
        &Recip<tTierFor<kReal>, double>,
        &Recip2<tTierFor<kReal>, float>,
        &Recip2<tTierFor<kReal>, double>,
    };
}

}  // namespace division_kernels

}  // namespace
