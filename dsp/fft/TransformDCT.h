// DCT and DST of types II and III over the real FFT of n values: a rotation
// of element pairs, one complex FFT of n/2 points with the matching real-FFT
// step, and a butterfly over neighbouring elements.
#pragma once

#include "dsp/fft/TransformReal.h"

namespace vlt_fft
{
namespace
{

// Both need Ntw >= n/4 and a cosine part of Ncos >= n values.
template <typename T, typename Tr>
inline void SettleTablesN(long n, long *index, T *coef, long *pNtw, long *pNcos)
{
    long Ntw = index[0];
    if (n > 4 * Ntw)
    {
        Ntw = n >> 2;
        MakeTwiddles<T, Tr>(Ntw, index, coef);
    }
    long Ncos = index[1];
    if (n > Ncos)
    {
        Ncos = n;
        MakeCosTable<T, Tr>(Ncos, index, coef + Ntw);
    }
    *pNtw = Ntw;
    *pNcos = Ncos;
}

// Pair rotation by theta = pi j / 2n: wr = (cos - sin)/2, wi = (cos + sin)/2.
template <typename T, typename Tr>
void DCTStep(long n, T *a, long Ncos, const T *c)
{
    const long m = n >> 1, s = Ncos / n;
    long kk = 0;
    for (long j = 1; j < m; j++)
    {
        const long k = n - j;
        kk += s;
        const T p = c[kk], q = c[Ncos - kk];
        const T wr = p - q, wi = p + q;
        const T xr = a[j], xk = a[k];
        a[j] = wr * xr + wi * xk;
        a[k] = wi * xr - wr * xk;
    }
    a[m] = c[0] * a[m];
}

template <typename T, typename Tr>
void DSTStep(long n, T *a, long Ncos, const T *c)
{
    const long m = n >> 1, s = Ncos / n;
    long kk = 0;
    for (long j = 1; j < m; j++)
    {
        const long k = n - j;
        kk += s;
        const T wr = c[kk] - c[Ncos - kk], wi = c[kk] + c[Ncos - kk];
        const T p = a[j], q = a[k];
        a[k] = wr * q + wi * p;
        a[j] = wi * q - wr * p;
    }
    a[m] = c[0] * a[m];
}

template <typename T, typename Tr>
void DCT(long n, long dir, T *a, long *index, T *coef)
{
    long Ntw, Ncos;
    SettleTablesN<T, Tr>(n, index, coef, &Ntw, &Ncos);
    const T *c = coef + Ntw;
    if (dir < 0)
    {
        // Descending, so each pair reads a[j-1] before the next one overwrites it.
        const T x = a[n - 1];
        for (long j = n - 2; j >= 2; j -= 2)
        {
            const T aj = a[j], ajm = a[j - 1];
            a[j + 1] = aj - ajm;
            a[j] = aj + ajm;
        }
        const T a0 = a[0];
        a[1] = a0 - x;
        a[0] = a0 + x;
        PackedInverse<T, Tr>(n, a, index, Ntw, Ncos, coef);
        DCTStep<T, Tr>(n, a, Ncos, c);
    }
    else
    {
        DCTStep<T, Tr>(n, a, Ncos, c);
        PackedForward<T, Tr>(n, a, index, Ntw, Ncos, coef);
        const T x = a[0] - a[1];
        a[0] = a[0] + a[1];
        for (long j = 2; j < n; j += 2)
        {
            const T aj = a[j], ajp = a[j + 1];
            a[j - 1] = aj - ajp;
            a[j] = aj + ajp;
        }
        a[n - 1] = x;
    }
}

template <typename T, typename Tr>
void DST(long n, long dir, T *a, long *index, T *coef)
{
    long Ntw, Ncos;
    SettleTablesN<T, Tr>(n, index, coef, &Ntw, &Ncos);
    const T *c = coef + Ntw;
    if (dir < 0)
    {
        const T x = a[n - 1];
        for (long j = n - 2; j >= 2; j -= 2)
        {
            const T aj = a[j], ajm = a[j - 1];
            a[j] = aj - ajm;
            a[j + 1] = -(aj + ajm);
        }
        const T a0 = a[0];
        a[1] = a0 + x;
        a[0] = a0 - x;
        PackedInverse<T, Tr>(n, a, index, Ntw, Ncos, coef);
        DSTStep<T, Tr>(n, a, Ncos, c);
    }
    else
    {
        DSTStep<T, Tr>(n, a, Ncos, c);
        PackedForward<T, Tr>(n, a, index, Ntw, Ncos, coef);
        const T u = a[0], v = a[1];
        a[0] = u + v;
        for (long j = 2; j < n; j += 2)
        {
            const T aj = a[j], ajp = a[j + 1];
            a[j - 1] = -(aj + ajp);
            a[j] = aj - ajp;
        }
        a[n - 1] = v - u;
    }
}

}  // namespace
}  // namespace vlt_fft
