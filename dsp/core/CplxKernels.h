// Complex products over interleaved (re, im) vectors, shared by the kernel
// families. Rounding, as the tiers promise:
//   non-fused tiers: re = xr*yr - xi*yi, im = xr*yi + xi*yr, every product rounded;
//   fused tiers, vector rule: re = xr*yr - rnd(xi*yi), im = xi*yr + rnd(xr*yi);
//   fused tiers, scalar rule: re = xr*kr - rnd(xi*ki), im = xr*ki + rnd(xi*kr);
// each part one fused multiply-add.
#pragma once

#include "dsp/core/Simd.h"

namespace
{

// Vector rule: W/2 complex products x*y.
template <class S>
inline typename S::V dsp_cmul_vec(typename S::V x, typename S::V y)
{
    typename S::V vRounded = S::mul(S::swap(x), S::dupim(y));   // (xi*yi, xr*yi)
    return S::fmaddsub(x, S::dupre(y), vRounded);               // (xr*yr - ., xi*yr + .)
}

// Scalar rule: x times the broadcast scalar k (vK = its (re, im) pattern,
// vKSwap = (im, re)).
template <class S>
inline typename S::V dsp_cmul_scalar(typename S::V x, typename S::V vK, typename S::V vKSwap)
{
    typename S::V vRounded = S::mul(S::dupim(x), vKSwap);   // (xi*ki, xi*kr)
    return S::fmaddsub(S::dupre(x), vK, vRounded);          // (xr*kr - ., xr*ki + .)
}

template <class S, typename T>
inline void dsp_cmul_vec_elem(T &rRe, T &rIm, T xr, T xi, T yr, T yi)
{
    T tRe = xi * yi;
    T tIm = xr * yi;
    rRe = S::sfmsub(xr, yr, tRe);
    rIm = S::sfmadd(xi, yr, tIm);
}

template <class S, typename T>
inline void dsp_cmul_scalar_elem(T &rRe, T &rIm, T xr, T xi, T kr, T ki)
{
    T tRe = xi * ki;
    T tIm = xi * kr;
    rRe = S::sfmsub(xr, kr, tRe);
    rIm = S::sfmadd(xr, ki, tIm);
}

}  // namespace
