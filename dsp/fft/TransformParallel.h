// Parallel radix-4 recursion: the serial traversal cut into blocks (fixed by n
// alone), one block per iteration of an OpenMP loop. Each block runs exactly
// the passes and leaves the serial traversal runs on it, so the result is
// bit-identical to the serial one whatever the thread count.
#pragma once

#include "dsp/fft/Transform.h"
#include "dsp/fft/TransformRadix4.h"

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

// Kind of block b (base-4 digits from the top, d levels below the root): the
// last quarter inherits its parent's kind, quarter 1 is rotated, 0 and 2 plain.
inline bool Radix4BlockRotated(long b, long d)
{
    bool bRotated = false;
    for (long t = d - 1; t >= 0; t--)
    {
        const long q = (b >> (2 * t)) & 3;
        if (q != 3)
            bRotated = q == 1;
    }
    return bRotated;
}

// The serial traversal runs every block's middle pass before its quarters and
// nothing else touches a block in between, so the upper levels' middle passes
// run level by level (one block an iteration) and the blocks of the lowest
// split level run their whole subtrees as slices. The split depends on n alone.
template <typename T, typename Tr>
void Radix4RecursionTeam(long n, T *a, long Ntw, const T *coef, bool bTeam)
{
    long D = 1, s = n >> 2;
    while (D < 3 && (s >> 2) >= ParallelLimits<T>::lMinSlice)
    {
        s >>= 2;
        D++;
    }
    for (long d = 1; d < D; d++)
    {
        const long sz = n >> (2 * d);
        ShareOut<false>(bTeam, 1L << (2 * d), [&](long b) {
            if (Radix4BlockRotated(b, d))
                Radix4MiddleRotated<T, Tr>(sz, a + b * sz, coef + Ntw - sz);
            else
                Radix4MiddlePlain<T, Tr>(sz, a + b * sz, coef + Ntw - (sz >> 1));
        });
    }
    ShareOut<false>(bTeam, 1L << (2 * D), [&](long b) {
        const Radix4SliceArgs<T> args{4 * s, s, a + b * s, Ntw, coef};
        if (Radix4BlockRotated(b, D))
            Radix4SliceRotated<T, Tr>(&args);
        else
            Radix4SlicePlain<T, Tr>(&args);
    });
}

template <typename T, typename Tr>
void cftrec4_th(long n, T *a, long Ntw, const T *coef)
{
    Radix4RecursionTeam<T, Tr>(n, a, Ntw, coef, false);
}

}  // namespace
}  // namespace vlt_fft
