// Convolution and correlation kernels, written once over the tier trait and
// instantiated by Convolution.tier.cpp once per listed tier.
//
// Every sum runs in four vector accumulators, combined pairwise, then the
// elements after the last whole vector in order. Whether a product and its
// addition are fused is a property of the form and the tier (see MakeTable):
// the single-output forms fuse in the fused tiers (the float autocorrelation
// only in AVX-512), the circular forms only in AVX-512.
#pragma once

#include "dsp/core/Simd.h"
#include "dsp/core/SimdExtras.h"
#include "dsp/core/TierDispatch.h"

struct stConvolutionTable
{
    float (*ConvolveF)(const float *, const float *, long);
    double (*ConvolveD)(const double *, const double *, long);
    void (*ConvolveCircF)(float *, const float *, const float *, long);
    void (*ConvolveCircD)(double *, const double *, const double *, long);
    float (*CorrelateF)(const float *, const float *, long);
    double (*CorrelateD)(const double *, const double *, long);
    void (*CorrelateCircF)(float *, const float *, const float *, long);
    void (*CorrelateCircD)(double *, const double *, const double *, long);
    float (*AutoCorrelateF)(const float *, long);
    double (*AutoCorrelateD)(const double *, long);
    void (*AutoCorrelateCircF)(float *, const float *, long);
    void (*AutoCorrelateCircD)(double *, const double *, long);
    float (*InnerProductF)(const float *, const float *, long);
    double (*InnerProductD)(const double *, const double *, long);
};

VLT_DECLARE_TIER_TABLES(stConvolutionTable, dsp_convolution);

namespace
{

namespace convolution_kernels
{

using namespace simd_extras;

// Which copies fuse a product with its addition.
enum eFuse
{
    FUSE_NEVER,
    FUSE_TIER,      // the fused tiers (AVX2, AVX-512)
    FUSE_AVX512     // AVX-512 only
};

template <class Tr, int iFuse>
constexpr bool Fuses()
{
    if constexpr (iFuse == FUSE_TIER)
        return Tr::bFused;
    else if constexpr (iFuse == FUSE_AVX512)
        return Tr::kLevel == SIMD_AVX512;
    else
        return false;
}

// Σ x[i] y[i] over lCount elements; with bReverse, Σ x[i] y[lCount-1-i].
template <class S, bool bFuse, bool bReverse, typename T>
T DotSum(const T *pX, const T *pY, long lCount)
{
    using V = typename S::V;
    constexpr int W = S::W;
    auto fnLoadY = [&](long i)
    {
        if constexpr (bReverse)
            return Reverse<S>(S::loadu(pY + lCount - W - i));
        else
            return S::loadu(pY + i);
    };
    V vAcc0 = S::zero(), vAcc1 = S::zero(), vAcc2 = S::zero(), vAcc3 = S::zero();
    long i = 0;
    for (; i + 4 * W <= lCount; i += 4 * W)
    {
        vAcc0 = MacV<S, bFuse>(S::loadu(pX + i), fnLoadY(i), vAcc0);
        vAcc1 = MacV<S, bFuse>(S::loadu(pX + i + W), fnLoadY(i + W), vAcc1);
        vAcc2 = MacV<S, bFuse>(S::loadu(pX + i + 2 * W), fnLoadY(i + 2 * W), vAcc2);
        vAcc3 = MacV<S, bFuse>(S::loadu(pX + i + 3 * W), fnLoadY(i + 3 * W), vAcc3);
    }
    for (; i + W <= lCount; i += W)
        vAcc0 = MacV<S, bFuse>(S::loadu(pX + i), fnLoadY(i), vAcc0);
    T Sum = S::hsum(S::add(S::add(vAcc0, vAcc1), S::add(vAcc2, vAcc3)));
    for (; i < lCount; ++i)
        Sum = Mac<bFuse>(pX[i], bReverse ? pY[lCount - 1 - i] : pY[i], Sum);
    return Sum;
}

template <class Tr, typename T, int iFuse>
T Convolve(const T *pX, const T *pH, long lCount)
{
    return DotSum<tSimd<Tr, T>, Fuses<Tr, iFuse>(), true>(pX, pH, lCount);
}

template <class Tr, typename T, int iFuse>
T InnerProduct(const T *pX, const T *pY, long lCount)
{
    return DotSum<tSimd<Tr, T>, Fuses<Tr, iFuse>(), false>(pX, pY, lCount);
}

// Divided by the count also when it is 0 or less: 0/0 is NaN, 0/-n is -0.
template <class Tr, typename T, int iFuse>
T Correlate(const T *pX, const T *pY, long lCount)
{
    return DotSum<tSimd<Tr, T>, Fuses<Tr, iFuse>(), false>(pX, pY, lCount) / static_cast<T>(lCount);
}

template <class Tr, typename T, int iFuse>
T AutoCorrelate(const T *pX, long lCount)
{
    return DotSum<tSimd<Tr, T>, Fuses<Tr, iFuse>(), false>(pX, pX, lCount) / static_cast<T>(lCount);
}

// Lag k pairs x[j] with h[(n-1+k-j) mod n]: the reversed run h[k-1..0] for
// j < k and h[n-1..k] for j >= k, so lag 0 is the single-output convolution.
template <class Tr, typename T, int iFuse>
void ConvolveCirc(T *pDest, const T *pX, const T *pH, long lCount)
{
    using S = tSimd<Tr, T>;
    constexpr bool bFuse = Fuses<Tr, iFuse>();
    for (long k = 0; k < lCount; ++k)
        pDest[k] = DotSum<S, bFuse, true>(pX, pH, k) + DotSum<S, bFuse, true>(pX + k, pH + k, lCount - k);
}

// Lag k pairs x[j] with y[j+k] up to the end of y, then wraps to y[0].
template <class Tr, typename T, int iFuse>
void CorrelateCirc(T *pDest, const T *pX, const T *pY, long lCount)
{
    using S = tSimd<Tr, T>;
    constexpr bool bFuse = Fuses<Tr, iFuse>();
    const T Count = static_cast<T>(lCount);
    for (long k = 0; k < lCount; ++k)
    {
        const T Sum = DotSum<S, bFuse, false>(pX, pY + k, lCount - k) +
            DotSum<S, bFuse, false>(pX + lCount - k, pY, k);
        pDest[k] = Sum / Count;
    }
}

template <class Tr, typename T, int iFuse>
void AutoCorrelateCirc(T *pDest, const T *pX, long lCount)
{
    CorrelateCirc<Tr, T, iFuse>(pDest, pX, pX, lCount);
}

constexpr unsigned kConvolveF = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kConvolveD = kConvolveF;
constexpr unsigned kConvolveCircF = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE42 | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kConvolveCircD = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_SSE42 | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kCorrelateF = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kCorrelateD = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kCorrelateCircF = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kCorrelateCircD = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kAutoF = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kAutoD = kAutoF;
constexpr unsigned kInnerF = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_SSE41 | DSP_T_BASE;
constexpr unsigned kInnerD = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;

constexpr stConvolutionTable MakeTable()
{
    return stConvolutionTable{
        &Convolve<tTierFor<kConvolveF>, float, FUSE_TIER>,
        &Convolve<tTierFor<kConvolveD>, double, FUSE_TIER>,
        &ConvolveCirc<tTierFor<kConvolveCircF>, float, FUSE_AVX512>,
        &ConvolveCirc<tTierFor<kConvolveCircD>, double, FUSE_AVX512>,
        &Correlate<tTierFor<kCorrelateF>, float, FUSE_TIER>,
        &Correlate<tTierFor<kCorrelateD>, double, FUSE_TIER>,
        &CorrelateCirc<tTierFor<kCorrelateCircF>, float, FUSE_AVX512>,
        &CorrelateCirc<tTierFor<kCorrelateCircD>, double, FUSE_AVX512>,
        &AutoCorrelate<tTierFor<kAutoF>, float, FUSE_AVX512>,
        &AutoCorrelate<tTierFor<kAutoD>, double, FUSE_TIER>,
        &AutoCorrelateCirc<tTierFor<kCorrelateCircF>, float, FUSE_AVX512>,
        &AutoCorrelateCirc<tTierFor<kCorrelateCircD>, double, FUSE_AVX512>,
        &InnerProduct<tTierFor<kInnerF>, float, FUSE_TIER>,
        &InnerProduct<tTierFor<kInnerD>, double, FUSE_TIER>,
    };
}

}  // namespace convolution_kernels

}  // namespace
