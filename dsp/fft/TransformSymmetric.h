// Cosine transform of real symmetric data (DCT-I of n + 1 values) and sine
// transform of real antisymmetric data (DST-I). The odd-indexed results are a
// half-length DCT-III (DST-III) of the folded data; the even-indexed ones a
// transform of the same kind at half length, split again level by level in
// the caller's work array.
#pragma once

#include "dsp/fft/TransformDCT.h"

namespace vlt_fft
{
namespace
{

// Ntw >= n/8 and a cosine part of Ncos >= n/2 values.
template <typename T, typename Tr>
inline void SettleTablesHalf(long n, long *index, T *coef, long *pNtw, long *pNcos)
{
    long Ntw = index[0];
    if (n > 8 * Ntw)
    {
        Ntw = n >> 3;
        MakeTwiddles<T, Tr>(Ntw, index, coef);
    }
    long Ncos = index[1];
    if (n > 2 * Ncos)
    {
        Ncos = n >> 1;
        MakeCosTable<T, Tr>(Ncos, index, coef + Ntw);
    }
    *pNtw = Ntw;
    *pNcos = Ncos;
}

// The forward DCT (or DST) machinery on a block of M values, without the
// final neighbour butterfly, which each level folds into its scatter.
template <typename T, typename Tr, bool bSine>
inline void LevelCore(long M, T *z, const long *index, long Ntw, const T *coef, long Ncos)
{
    const T *c = coef + Ntw;
    if constexpr (bSine)
        DSTStep<T, Tr>(M, z, Ncos, c);
    else
        DCTStep<T, Tr>(M, z, Ncos, c);
    if (M > 4)
    {
        cftfsub<T, Tr>(M, z, index, Ntw, coef);
        RealFFTForwardStep<T, Tr>(M, z, Ncos, c);
    }
    else if (M == 4)
        cftfsub<T, Tr>(M, z, index, Ntw, coef);
}

template <typename T, typename Tr>
void CosineTransformSymmetric(long n, T *a, T *t, long *index, T *coef)
{
    long Ntw, Ncos;
    SettleTablesHalf<T, Tr>(n, index, coef, &Ntw, &Ncos);
    const long m = n >> 1;
    {
        const T x0 = a[0], xn = a[n], xm = a[m];
        const T s = x0 + xn;
        t[0] = s - xm;
        t[m] = s + xm;
        a[0] = x0 - xn;
    }
    if (n == 2)
    {
        a[1] = a[0];
        a[2] = t[0];
        a[0] = t[1];
        return;
    }
    const long h = m >> 1;
    for (long j = 1; j < h; j++)
    {
        const long k = m - j;
        const T xr = a[j] - a[n - j], xi = a[j] + a[n - j];
        const T yr = a[k] - a[n - k], yi = a[k] + a[n - k];
        a[j] = xr;
        a[k] = yr;
        t[j] = xi - yi;
        t[k] = xi + yi;
    }
    t[h] = a[h] + a[n - h];
    a[h] = a[h] - a[n - h];

    // Odd results: a level on the first half of data, scattered in place;
    // each value is read before it is overwritten.
    LevelCore<T, Tr, false>(m, a, index, Ntw, coef, Ncos);
    {
        const T z0 = a[0], z1 = a[1];
        a[n - 1] = z0 - z1;
        a[1] = z0 + z1;
        for (long j = m - 2; j >= 2; j -= 2)
        {
            const T zj = a[j], zj1 = a[j + 1];
            a[2 * j + 1] = zj + zj1;
            a[2 * j - 1] = zj - zj1;
        }
    }

    // Even results, level by level on the work array.
    long l = 2;
    for (long M = h; M >= 2; M >>= 1)
    {
        LevelCore<T, Tr, false>(M, t, index, Ntw, coef, Ncos);
        a[l] = t[0] + t[1];
        a[n - l] = t[0] - t[1];
        for (long j = 2; j < M; j += 2)
        {
            a[(2 * j - 1) * l] = t[j] - t[j + 1];
            a[(2 * j + 1) * l] = t[j] + t[j + 1];
        }
        l <<= 1;
        const long mh = M >> 1;
        for (long j = 0; j < mh; j++)
        {
            const long k = M - j;
            const T xk = t[M + k], xj = t[M + j];
            t[j] = xk - xj;
            t[k] = xk + xj;
        }
        t[mh] = t[M + mh];
    }
    a[m] = t[0];
    a[n] = t[2] - t[1];
    a[0] = t[2] + t[1];
}

template <typename T, typename Tr>
void SineTransformAntisymmetric(long n, T *a, T *t, long *index, T *coef)
{
    long Ntw, Ncos;
    SettleTablesHalf<T, Tr>(n, index, coef, &Ntw, &Ncos);
    if (n > 2)
    {
        const long m = n >> 1, h = m >> 1;
        for (long j = 1; j < h; j++)
        {
            const long k = m - j;
            const T xr = a[j] + a[n - j], xi = a[j] - a[n - j];
            const T yr = a[k] + a[n - k], yi = a[k] - a[n - k];
            a[j] = xr;
            a[k] = yr;
            t[j] = xi + yi;
            t[k] = xi - yi;
        }
        t[0] = a[h] - a[n - h];
        a[h] = a[h] + a[n - h];
        a[0] = a[m];

        LevelCore<T, Tr, true>(m, a, index, Ntw, coef, Ncos);
        {
            const T z0 = a[0], z1 = a[1];
            a[n - 1] = z1 - z0;
            a[1] = z0 + z1;
            for (long j = m - 2; j >= 2; j -= 2)
            {
                const T zj = a[j], zj1 = a[j + 1];
                a[2 * j + 1] = zj - zj1;
                a[2 * j - 1] = -zj - zj1;
            }
        }

        long l = 2;
        for (long M = h; M >= 2; M >>= 1)
        {
            LevelCore<T, Tr, true>(M, t, index, Ntw, coef, Ncos);
            a[l] = t[0] + t[1];
            a[n - l] = t[1] - t[0];
            for (long j = 2; j < M; j += 2)
            {
                a[(2 * j - 1) * l] = -t[j] - t[j + 1];
                a[(2 * j + 1) * l] = t[j] - t[j + 1];
            }
            l <<= 1;
            const long mh = M >> 1;
            for (long j = 1; j < mh; j++)
            {
                const long k = M - j;
                const T xk = t[M + k], xj = t[M + j];
                t[j] = xk + xj;
                t[k] = xk - xj;
            }
            t[0] = t[M + mh];
        }
        a[m] = t[0];
    }
    a[0] = 0;
}

}  // namespace
}  // namespace vlt_fft
