// Scalar helpers with tiered copies: the AVX2 copy forms each real and
// imaginary part (and the divisor) as one fused multiply-add, one product
// rounded first; the baseline rounds every product.
#pragma once

#include <cmath>

#include "dsp/core/ScalarTiers.h"
#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

VLT_DECLARE_TIER_TABLES(stScalarTable, dsp_scalar);

namespace
{

namespace scalar_kernels
{

// All inputs are read before the outputs are written, so any output may
// share storage with any input.

template <class Tr, typename C>
void CplxMul(C *spDest, const C *spX, const C *spY)
{
    using S = tSimd<Tr, decltype(C::R)>;
    const auto xr = spX->R, xi = spX->I, yr = spY->R, yi = spY->I;
    if constexpr (S::bFused)
    {
        auto tRe = xi * yi, tIm = xi * yr;
        spDest->R = S::sfmsub(xr, yr, tRe);
        spDest->I = S::sfmadd(xr, yi, tIm);
    }
    else
    {
        spDest->R = xr * yr - xi * yi;
        spDest->I = xr * yi + xi * yr;
    }
}

template <class Tr, typename C>
void CplxMulConj(C *spDest, const C *spX, const C *spY)
{
    using S = tSimd<Tr, decltype(C::R)>;
    const auto xr = spX->R, xi = spX->I, yr = spY->R, yi = spY->I;
    if constexpr (S::bFused)
    {
        auto tRe = xi * yi, tIm = xi * yr;
        spDest->R = S::sfmadd(xr, yr, tRe);
        spDest->I = S::sfmadd(-xr, yi, tIm);
    }
    else
    {
        spDest->R = xr * yr + xi * yi;
        spDest->I = xi * yr - xr * yi;
    }
}

template <class Tr, typename C>
void CplxDiv(C *spDest, const C *spX, const C *spY)
{
    using S = tSimd<Tr, decltype(C::R)>;
    const auto xr = spX->R, xi = spX->I, yr = spY->R, yi = spY->I;
    decltype(C::R) d, nRe, nIm;
    if constexpr (S::bFused)
    {
        auto tD = yi * yi, tRe = xi * yi, tIm = xr * yi;
        d = S::sfmadd(yr, yr, tD);
        nRe = S::sfmadd(xr, yr, tRe);
        nIm = S::sfmsub(xi, yr, tIm);
    }
    else
    {
        d = yr * yr + yi * yi;
        nRe = xr * yr + xi * yi;
        nIm = xi * yr - xr * yi;
    }
    spDest->R = nRe / d;
    spDest->I = nIm / d;
}

inline void SinCos(float f, float *pfSin, float *pfCos) { ::sincosf(f, pfSin, pfCos); }
inline void SinCos(double d, double *pdSin, double *pdCos) { ::sincos(d, pdSin, pdCos); }

// exp(w ln z): x = L w.re - theta w.im, phi = theta w.re + L w.im, the products
// with L unrounded in the fused copy.
template <class Tr, typename C>
void CplxPow(C *spDest, const C *spZ, const C *spW)
{
    using T = decltype(C::R);
    using S = tSimd<Tr, T>;
    const T zr = spZ->R, zi = spZ->I, wr = spW->R, wi = spW->I;
    const T Theta = std::atan2(zi, zr);
    const T L = std::log(std::hypot(zr, zi));
    T x, Phi;
    if constexpr (S::bFused)
    {
        T tX = Theta * wi, tPhi = Theta * wr;
        x = S::sfmsub(L, wr, tX);
        Phi = S::sfmadd(L, wi, tPhi);
    }
    else
    {
        x = L * wr - Theta * wi;
        Phi = Theta * wr + L * wi;
    }
    const T e = std::exp(x);
    T Sin, Cos;
    SinCos(Phi, &Sin, &Cos);
    spDest->R = e * Cos;
    spDest->I = e * Sin;
}

template <class Tr, typename C>
void CplxRoot(C *spDest, const C *spZ, const C *spW)
{
    using T = decltype(C::R);
    using S = tSimd<Tr, T>;
    const T wr = spW->R, wi = spW->I;
    T s;
    if constexpr (S::bFused)
    {
        T t = wi * wi;
        s = S::sfmadd(wr, wr, t);
    }
    else
        s = wr * wr + wi * wi;
    const C Inverse{wr / s, -wi / s};
    CplxPow<Tr, C>(spDest, spZ, &Inverse);
}

// The shared quantity of the emphasis curves, in double: L = log10 of
// (1/u^2 + 1) / (1/v^2 + 1) with u, v = omega * 15 us, omega * 50 us.
inline double EmphasisLog(double dFreq)
{
    const double dOmega = dFreq * 6.283185307179586;
    const double u = dOmega * 1.5e-05;
    const double v = dOmega * 5e-05;
    const double q = (1.0 / (u * u) + 1.0) / (1.0 / (v * v) + 1.0);
    return std::log10(q);
}

template <class Tr>
double PreEmphasis(double dFreq)
{
    using S = tSimd<Tr, double>;
    return S::sfmadd(-10.0, EmphasisLog(dFreq), 10.4576);
}

template <class Tr>
double DeEmphasis(double dFreq)
{
    using S = tSimd<Tr, double>;
    return S::sfmsub(10.0, EmphasisLog(dFreq), 10.4576);
}

constexpr unsigned kTiers = DSP_T_AVX2 | DSP_T_BASE;

constexpr stScalarTable MakeTable()
{
    using Tr = tTierFor<kTiers>;
    return stScalarTable{&PreEmphasis<Tr>, &DeEmphasis<Tr>, &CplxMul<Tr, stSCplx>, &CplxMul<Tr, stDCplx>,
        &CplxMulConj<Tr, stSCplx>, &CplxMulConj<Tr, stDCplx>, &CplxDiv<Tr, stSCplx>, &CplxDiv<Tr, stDCplx>,
        &CplxPow<Tr, stSCplx>, &CplxPow<Tr, stDCplx>, &CplxRoot<Tr, stSCplx>, &CplxRoot<Tr, stDCplx>};
}

}  // namespace scalar_kernels

}  // namespace
