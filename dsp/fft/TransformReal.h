// Real FFT: the n reals as n/2 complex values through the complex core, with
// a pair-combination step that separates (forward) or merges (inverse) the
// spectra of the even and odd samples. Packed result: data[0] = X(0),
// data[1] = X(n/2), data[2k], data[2k+1] = Re, Im X(k), positive exponent.
#pragma once

#include "dsp/fft/TransformComplex.h"

namespace vlt_fft
{
namespace
{

// W = wkr + i wki with wkr = (1 - sin(2 pi q/n))/2, wki = cos(2 pi q/n)/2,
// read from a cosine part of Ncos >= n/4 values with stride 4 Ncos/n.
template <typename T, typename Tr, bool bInverse>
inline void RealStepRange(long n, T *a, long Ncos, const T *c, long j0, long jEnd)
{
    const long ks = 2 * Ncos / (n >> 1);
    long j = j0;
    if constexpr (VecTraits<T, Tr>::W > 1)
    {
        if (ks == 1)
            j = VecRealStep<T, Tr, bInverse>(n, a, Ncos, c, j0, jEnd);
    }
    for (; j < jEnd; j += 2)
    {
        const long k = n - j;
        const long kk = (j >> 1) * ks;
        const T wkr = T(0.5) - c[Ncos - kk];
        const T wki = c[kk];
        const T xr = a[j] - a[k];
        const T xi = a[j + 1] + a[k + 1];
        T yr, yi;
        if constexpr (bInverse)
        {
            yr = wkr * xr + wki * xi;
            yi = wkr * xi - wki * xr;
        }
        else
        {
            yr = wkr * xr - wki * xi;
            yi = wkr * xi + wki * xr;
        }
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

template <typename T, typename Tr, bool bInverse>
inline void RealStepAny(long n, T *a, long Ncos, const T *c)
{
    const long m = n >> 1;
    if (n > ParallelLimits<T>::lThreshold)
    {
        // The pairs are independent; runs start at 2 mod 4 so that every point
        // takes the same (vector or scalar) path as in one sweep.
        const long lRun = 4096, nRuns = (m - 2 + lRun - 1) / lRun;
#pragma omp parallel for schedule(static) default(shared)
        for (long r = 0; r < nRuns; r++)
        {
            const long j0 = 2 + r * lRun;
            RealStepRange<T, Tr, bInverse>(n, a, Ncos, c, j0, j0 + lRun < m ? j0 + lRun : m);
        }
    }
    else
        RealStepRange<T, Tr, bInverse>(n, a, Ncos, c, 2, m);
}

template <typename T, typename Tr>
void RealFFTForwardStep(long n, T *a, long Ncos, const T *c)
{
    RealStepAny<T, Tr, false>(n, a, Ncos, c);
}

template <typename T, typename Tr>
void RealFFTInverseStep(long n, T *a, long Ncos, const T *c)
{
    RealStepAny<T, Tr, true>(n, a, Ncos, c);
}

// The complex transform of n/2 points and the real-FFT step that make a
// packed real transform of n values, forward and inverse; the real, cosine
// and sine transforms share them.
template <typename T, typename Tr>
inline void PackedForward(long n, T *a, long *index, long Ntw, long Ncos, T *coef)
{
    if (n > 4)
    {
        cftfsub<T, Tr>(n, a, index, Ntw, coef);
        RealFFTForwardStep<T, Tr>(n, a, Ncos, coef + Ntw);
    }
    else if (n == 4)
        cftfsub<T, Tr>(n, a, index, Ntw, coef);
}

template <typename T, typename Tr>
inline void PackedInverse(long n, T *a, long *index, long Ntw, long Ncos, T *coef)
{
    if (n > 4)
    {
        RealFFTInverseStep<T, Tr>(n, a, Ncos, coef + Ntw);
        cftbsub<T, Tr>(n, a, index, Ntw, coef);
    }
    else if (n == 4)
        cftbsub<T, Tr>(n, a, index, Ntw, coef);
}

template <typename T, typename Tr>
void RealFFT(long n, long dir, T *a, long *index, T *coef)
{
    long Ntw = index[0];
    if (n > 4 * Ntw)
    {
        Ntw = n >> 2;
        MakeTwiddles<T, Tr>(Ntw, index, coef);
    }
    long Ncos = index[1];
    if (n > 4 * Ncos)
    {
        Ncos = n >> 2;
        MakeCosTable<T, Tr>(Ncos, index, coef + Ntw);
    }
    if (dir >= 0)
    {
        PackedForward<T, Tr>(n, a, index, Ntw, Ncos, coef);
        T x0 = a[0], x1 = a[1];
        a[0] = x0 + x1;
        a[1] = x0 - x1;
    }
    else
    {
        T x0 = a[0], x1 = a[1];
        a[1] = T(0.5) * (x0 - x1);
        a[0] = x0 - a[1];
        PackedInverse<T, Tr>(n, a, index, Ntw, Ncos, coef);
    }
}

}  // namespace
}  // namespace vlt_fft
