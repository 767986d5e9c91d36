// Parallel radix-4 recursion: the serial traversal cut into two halves or four
// quarters (fixed by n alone), one slice per iteration of an OpenMP loop. Each
// slice runs exactly the passes and leaves the serial traversal runs on it, so
// the result is bit-identical to the serial one whatever the thread count.
#pragma once

#include "dsp/Transform.h"
#include "dsp/TransformRadix4.h"

namespace vlt_fft
{
namespace
{

// A slice ending with a plain quarter. Its opening chain starts from the size
// of the whole transform: the first pass, of n/4 reals, is the middle pass of
// the quarter that ends the slice, exactly as the serial traversal runs it.
template <typename T, typename Tr>
void Radix4SlicePlain(const Radix4SliceArgs<T> *args)
{
    const long N = args->nFull, S = args->nSlice, Ntw = args->Ntw;
    T *base = args->data;
    const T *coef = args->coef;
    long m = N;
    while (m > 512)
    {
        m >>= 2;
        Radix4MiddlePlain<T, Tr>(m, base + S - m, coef + Ntw - (m >> 1));
    }
    const SmallKit<T, Tr> kit(coef, Ntw, m == 512);
    LeafWithKit<T, Tr>(m, 1, base + S - m, Ntw, coef, kit);
    long k = 0;
    for (long j = S - m; j > 0; j -= m)
    {
        k++;
        long plain = Radix4TreeStep<T, Tr>(m, j, k, base, Ntw, coef);
        LeafWithKit<T, Tr>(m, plain, base + j - m, Ntw, coef, kit);
    }
}

// The slice ending with the rotated quarter 1; its block counter continues
// the serial numbering (2 4^(L-1) for its rightmost leaf, N = m 4^L).
template <typename T, typename Tr>
void Radix4SliceRotated(const Radix4SliceArgs<T> *args)
{
    const long N = args->nFull, S = args->nSlice, Ntw = args->Ntw;
    T *base = args->data;
    const T *coef = args->coef;
    long m = N, k = 1;
    while (m > 512)
    {
        m >>= 2;
        k <<= 2;
        Radix4MiddleRotated<T, Tr>(m, base + S - m, coef + Ntw - m);
    }
    const SmallKit<T, Tr> kit(coef, Ntw, m == 512);
    LeafWithKit<T, Tr>(m, 0, base + S - m, Ntw, coef, kit);
    k >>= 1;
    for (long j = S - m; j > 0; j -= m)
    {
        k++;
        long plain = Radix4TreeStep<T, Tr>(m, j, k, base, Ntw, coef);
        LeafWithKit<T, Tr>(m, plain, base + j - m, Ntw, coef, kit);
    }
}

template <typename T, typename Tr>
void cftrec4_th(long n, T *a, long Ntw, const T *coef)
{
    long P, R, nSlice;
    if (n <= ParallelLimits<T>::lTwoSlices)
    {
        P = 2;
        R = 0;
        nSlice = n >> 1;
    }
    else
    {
        P = 4;
        R = 1;
        nSlice = n >> 2;
    }
    Radix4SliceArgs<T> aArgs[4];
#pragma omp parallel for schedule(static) default(none) shared(aArgs, P, R, nSlice, n, a, Ntw, coef)
    for (long i = 0; i < P; i++)
    {
        aArgs[i] = Radix4SliceArgs<T>{n, nSlice, a + i * nSlice, Ntw, coef};
        if (i == R)
            Radix4SliceRotated<T, Tr>(&aArgs[i]);
        else
            Radix4SlicePlain<T, Tr>(&aArgs[i]);
    }
}

}  // namespace
}  // namespace vlt_fft
