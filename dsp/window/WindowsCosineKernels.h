// dsp/window: clDSPOp's window family, the cosine-sum generators and the
// designed windows (Kaiser, Dolph-Chebyshev, ...). May use dsp/core/ only.
//
// Window generators of the cosine-sum, flat-top, triangular, Blackman and
// exponential families and the cosine tapers, written once over the element
// type. Each form computes in its own precision throughout (the single-
// precision cosine in the float forms) with the pi the caller passes, the
// object's constant of that type. The cosine-sum, flat-top and Blackman windows have
// instruction-set copies (dsp/window/WindowsCosineVector.h); the others are one plain
// copy, since they run at design time, not per block.
#pragma once

#include <cmath>
#include <cstdint>

namespace dsp_window
{
namespace
{

// A decimal coefficient as the nearest float and the nearest double (a float
// rounded from the double could differ from the nearest float).
struct sCoeff
{
    float f;
    double d;
};
#define DSP_WIN_COEFF(x) sCoeff{x##f, x}

template <typename T>
constexpr T Coeff(const sCoeff &c)
{
    if constexpr (sizeof(T) == sizeof(float))
        return c.f;
    else
        return c.d;
}

inline constexpr sCoeff acNuttall[4] = {DSP_WIN_COEFF(0.355768), DSP_WIN_COEFF(0.487396),
    DSP_WIN_COEFF(0.144232), DSP_WIN_COEFF(0.012604)};
inline constexpr sCoeff acBlackmanHarris[4] = {DSP_WIN_COEFF(0.35875), DSP_WIN_COEFF(0.48829),
    DSP_WIN_COEFF(0.14128), DSP_WIN_COEFF(0.01168)};
inline constexpr sCoeff acBlackmanNuttall[4] = {DSP_WIN_COEFF(0.3635819), DSP_WIN_COEFF(0.4891775),
    DSP_WIN_COEFF(0.1365995), DSP_WIN_COEFF(0.0106411)};

inline constexpr sCoeff acFTNI[3] = {DSP_WIN_COEFF(0.2810639), DSP_WIN_COEFF(0.5208972),
    DSP_WIN_COEFF(0.1980399)};
inline constexpr sCoeff acFTSRS[5] = {DSP_WIN_COEFF(1.0), DSP_WIN_COEFF(1.93), DSP_WIN_COEFF(1.29),
    DSP_WIN_COEFF(0.388), DSP_WIN_COEFF(0.028)};
inline constexpr sCoeff acHFT144D[7] = {DSP_WIN_COEFF(1.0), DSP_WIN_COEFF(1.96760033),
    DSP_WIN_COEFF(1.57983607), DSP_WIN_COEFF(0.81123644), DSP_WIN_COEFF(0.22583558),
    DSP_WIN_COEFF(0.02773848), DSP_WIN_COEFF(0.0009036)};
inline constexpr sCoeff acHFT169D[8] = {DSP_WIN_COEFF(1.0), DSP_WIN_COEFF(1.97441842),
    DSP_WIN_COEFF(1.65409888), DSP_WIN_COEFF(0.95788186), DSP_WIN_COEFF(0.3367342),
    DSP_WIN_COEFF(0.06364621), DSP_WIN_COEFF(0.00521942), DSP_WIN_COEFF(0.00010599)};
inline constexpr sCoeff acHFT196D[9] = {DSP_WIN_COEFF(1.0), DSP_WIN_COEFF(1.97928042),
    DSP_WIN_COEFF(1.710288951), DSP_WIN_COEFF(1.081629853), DSP_WIN_COEFF(0.448734314),
    DSP_WIN_COEFF(0.112376628), DSP_WIN_COEFF(0.015122992), DSP_WIN_COEFF(0.000871252),
    DSP_WIN_COEFF(0.000011896)};
inline constexpr sCoeff acHFT223D[10] = {DSP_WIN_COEFF(1.0), DSP_WIN_COEFF(1.98298997309),
    DSP_WIN_COEFF(1.75556083063), DSP_WIN_COEFF(1.19037717712), DSP_WIN_COEFF(0.56155440797),
    DSP_WIN_COEFF(0.17296769663), DSP_WIN_COEFF(0.03233247087), DSP_WIN_COEFF(0.00324954578),
    DSP_WIN_COEFF(0.0001380104), DSP_WIN_COEFF(0.00000132725)};
inline constexpr sCoeff acHFT248D[11] = {DSP_WIN_COEFF(1.0), DSP_WIN_COEFF(1.985844164102),
    DSP_WIN_COEFF(1.791176438506), DSP_WIN_COEFF(1.282075284005), DSP_WIN_COEFF(0.667777530266),
    DSP_WIN_COEFF(0.240160796576), DSP_WIN_COEFF(0.056656381764), DSP_WIN_COEFF(0.008134974479),
    DSP_WIN_COEFF(0.00062454465), DSP_WIN_COEFF(0.000019808998), DSP_WIN_COEFF(0.000000132974)};

#undef DSP_WIN_COEFF

// Coefficients of one precision, in the order applied.
template <typename T, int K>
struct stCoeffs
{
    T a[K];
};

template <typename T, int K>
constexpr stCoeffs<T, K> CoeffsOf(const sCoeff (&ac)[K])
{
    stCoeffs<T, K> c{};
    for (int k = 0; k < K; k++)
        c.a[k] = Coeff<T>(ac[k]);
    return c;
}

// Triangle with zero ends over N − 1; the falling half is 2 minus the ramp.
template <typename T>
void Bartlett(T *pVect, int64_t lCount)
{
    if (lCount <= 0)
        return;
    const T tDen = static_cast<T>(lCount - 1);
    const int64_t lHalf = (lCount - 1) / 2;
    for (int64_t i = 0; i < lCount; i++)
    {
        const T x = static_cast<T>(i);
        const T tRamp = (x + x) / tDen;
        pVect[i] = (i <= lHalf) ? tRamp : T(2) - tRamp;
    }
}

// Mirrored exponential rising from 0 at both ends: g(i) = (p + 1)^(2i/N) − 1,
// stored at i and at N − 1 − i. An even count keeps the last rising value in
// both centre elements, so the window stays a mirror image of its rising half.
template <typename T>
void Exponential(T *pVect, int64_t lCount, T tPeak)
{
    if (lCount <= 0)
        return;
    const T tLog = std::log(tPeak + T(1));
    const T tStep = tLog / (static_cast<T>(lCount) * T(0.5));
    const int64_t lPasses = (lCount + 1) / 2;
    for (int64_t i = 0; i < lPasses; i++)
    {
        const T g = std::exp(static_cast<T>(i) * tStep) - T(1);
        pVect[lCount - 1 - i] = g;
        pVect[i] = g;
    }
}

// Tapered cosine (periodic Tukey): flanks of r/2 of the length at each end.
template <typename T>
void CosTaperWindow(T *pVect, int64_t lCount, T tPi, T tRatio)
{
    if (lCount <= 0)
        return;
    const T h = T(0.5) * tRatio;
    const T s = T(1) / static_cast<T>(lCount);
    const T u = T(1) - h;
    for (int64_t i = 0; i < lCount; i++)
    {
        const T x = static_cast<T>(i) * s;
        T w;
        // The factor 2π/r is formed only inside a flank, so r = 0 never divides.
        if (h > x)
            w = T(0.5) * (T(1) + std::cos(((T(2) * tPi) / tRatio) * (x - h)));
        else if (x >= u)
            w = T(0.5) * (T(1) + std::cos(((T(2) * tPi) / tRatio) * ((x - T(1)) + h)));
        else
            w = T(1);
        pVect[i] = w;
    }
}

// Rising half-cosine over lTaper elements: 0 at j = 0, just below 1 at
// j = lTaper − 1, so the taper joins the untouched middle without a step.
template <typename T>
inline T TaperFactor(int64_t j, int64_t lTaper, T tPi)
{
    return T(0.5) * (T(1) - std::cos((tPi * static_cast<T>(j)) / static_cast<T>(lTaper)));
}

// Multiplies lTaper elements at each end by the rising and falling half-cosine;
// the source may be the destination. Elements between are copied when the
// arrays differ and left alone when they are the same.
template <typename T>
void CosTaper(T *pDst, const T *pSrc, int64_t lCount, int64_t lTaper, T tPi)
{
    if (lCount <= 0)
        return;
    if (lTaper > lCount / 2)
        lTaper = lCount / 2;
    if (lTaper < 0)
        lTaper = 0;
    for (int64_t j = 0; j < lTaper; j++)
    {
        const T g = TaperFactor(j, lTaper, tPi);
        pDst[j] = pSrc[j] * g;
        pDst[lCount - 1 - j] = pSrc[lCount - 1 - j] * g;
    }
    if (pDst != pSrc)
    {
        for (int64_t i = lTaper; i < lCount - lTaper; i++)
            pDst[i] = pSrc[i];
    }
}

}  // namespace
}  // namespace dsp_window
