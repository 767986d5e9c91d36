// Negation, normalisation, product and in-place reversal kernels, written
// once over the tier trait and instantiated by NegateNormalize.tier.cpp once
// per listed tier.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dsp/core/Simd.h"
#include "dsp/core/SimdExtras.h"
#include "dsp/core/TierDispatch.h"

struct stNegateNormalizeTable
{
    void (*NegateF)(float *, long);
    void (*NegateD)(double *, long);
    void (*Negate2F)(float *, const float *, long);
    void (*Negate2D)(double *, const double *, long);
    void (*NormalizeF)(float *, const float *, long, float, float);
    void (*NormalizeD)(double *, const double *, long, double, double);
    float (*ProductF)(const float *, long);
    double (*ProductD)(const double *, long);
    void (*ReverseF)(float *, long);
    void (*ReverseD)(double *, long);
};

VLT_DECLARE_TIER_TABLES(stNegateNormalizeTable, dsp_negnorm);

namespace
{

namespace negnorm_kernels
{

using namespace simd_extras;

// The sign bit flipped as a bit pattern: no arithmetic, so NaN payloads and
// subnormals (under flush-to-zero too) pass unchanged.
template <typename T>
inline T FlipSign(T x)
{
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    U u;
    std::memcpy(&u, &x, sizeof(u));
    u ^= U(1) << (8 * sizeof(T) - 1);
    std::memcpy(&x, &u, sizeof(u));
    return x;
}

// dst[i] = -src[i]; the in-place form passes src = dst.
template <class Tr, typename T>
void Negate2(T *pDest, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    auto fnElem = [&](long i) { pDest[i] = FlipSign(pSrc[i]); };
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * static_cast<size_t>(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            fnElem(i);
        return;
    }
    const typename S::V vSign = SignMask<S>();
    dsp_for_each<S::W, 4>(
        lCount, [&](long i) { S::storeu(pDest + i, S::xor_(S::loadu(pSrc + i), vSign)); }, fnElem);
}

template <class Tr, typename T>
void Negate(T *pVect, long lCount)
{
    Negate2<Tr, T>(pVect, pVect, lCount);
}

// dst[i] = (src[i] - mean) / dev. Double divides exactly; float multiplies
// whole vectors by the refined reciprocal of dev and divides the tail
// exactly. A shared-memory placement that a vector pass would get wrong
// takes the exact element loop.
template <class Tr, typename T>
void NormalizeApply(T *pDest, const T *pSrc, long lCount, T Mean, T Dev)
{
    if (lCount <= 0)
        return;
    using S = tSimd<Tr, T>;
    using V = typename S::V;
    auto fnElem = [&](long i) { pDest[i] = (pSrc[i] - Mean) / Dev; };
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * static_cast<size_t>(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            fnElem(i);
        return;
    }
    const V vMean = S::set1(Mean);
    if constexpr (std::is_same_v<T, float>)
    {
        const V vRecip = RefinedRecip<S>(S::set1(Dev));
        dsp_for_each<S::W, 2>(
            lCount, [&](long i) { S::storeu(pDest + i, S::mul(S::sub(S::loadu(pSrc + i), vMean), vRecip)); },
            fnElem);
    }
    else
    {
        const V vDev = S::set1(Dev);
        dsp_for_each<S::W, 2>(
            lCount, [&](long i) { S::storeu(pDest + i, S::div(S::sub(S::loadu(pSrc + i), vMean), vDev)); },
            fnElem);
    }
}

// One partial product per lane, each from 1; lanes multiplied together in
// order, then the elements after the last whole vector.
template <class Tr, typename T>
T Product(const T *pSrc, long lCount)
{
    using S = tSimd<Tr, T>;
    typename S::V vAcc = S::set1(T(1));
    long i = 0;
    for (; i + S::W <= lCount; i += S::W)
        vAcc = S::mul(vAcc, S::loadu(pSrc + i));
    T aLanes[S::W];
    S::storeu(aLanes, vAcc);
    T Result = T(1);
    for (T Lane : aLanes)
        Result = Result * Lane;
    for (; i < lCount; ++i)
        Result = Result * pSrc[i];
    return Result;
}

// Whole vectors are swapped between the two ends, lanes reversed; what is
// left in the middle is swapped element by element.
template <class Tr, typename T>
void Reverse(T *pVect, long lCount)
{
    using S = tSimd<Tr, T>;
    long i = 0, j = lCount;
    for (; j - i >= 2 * S::W; i += S::W, j -= S::W)
    {
        const typename S::V vFront = S::loadu(pVect + i);
        const typename S::V vBack = S::loadu(pVect + j - S::W);
        S::storeu(pVect + i, simd_extras::Reverse<S>(vBack));
        S::storeu(pVect + j - S::W, simd_extras::Reverse<S>(vFront));
    }
    for (; j - i >= 2; ++i, --j)
    {
        const T Front = pVect[i];
        pVect[i] = pVect[j - 1];
        pVect[j - 1] = Front;
    }
}

constexpr unsigned kNegate = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;
constexpr unsigned kNegate2 = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;
constexpr unsigned kNormalize = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;
constexpr unsigned kProduct = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kReverseF = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kReverseD = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_BASE;

constexpr stNegateNormalizeTable MakeTable()
{
    return stNegateNormalizeTable{
        &Negate<tTierFor<kNegate>, float>,
        &Negate<tTierFor<kNegate>, double>,
        &Negate2<tTierFor<kNegate2>, float>,
        &Negate2<tTierFor<kNegate2>, double>,
        &NormalizeApply<tTierFor<kNormalize>, float>,
        &NormalizeApply<tTierFor<kNormalize>, double>,
        &Product<tTierFor<kProduct>, float>,
        &Product<tTierFor<kProduct>, double>,
        &Reverse<tTierFor<kReverseF>, float>,
        &Reverse<tTierFor<kReverseD>, double>,
    };
}

}  // namespace negnorm_kernels

}  // namespace
