// The complex cores and the complex FFT entry. cftfsub computes
// Z(k) = sum z(j) e^(+2 pi i jk/N), cftbsub the same with e^(-2 pi i jk/N),
// natural order in and out, unscaled. Above 32 reals the inverse core is the
// forward one on conjugated data with a conjugated result, both conjugations
// folded into its first stage and final permutation; up to 32 reals it runs
// the forward transform and stores it in index-negated order.
#pragma once

#include "dsp/fft/TransformParallel.h"
#include "dsp/fft/TransformTables.h"

namespace vlt_fft
{
namespace
{

template <typename T, typename Tr>
inline void Radix4Body(long n, T *a, long Ntw, const T *coef)
{
    if (n > 512)
    {
        if (n > ParallelLimits<T>::lThreshold)
            cftrec4_th<T, Tr>(n, a, Ntw, coef);
        else
            Radix4Recursion<T, Tr>(n, a, Ntw, coef);
    }
    else if (n > 128)
        Radix4Leaf<T, Tr>(n, 1, a, Ntw, coef);
    else
        Radix4ShortLeaf<T, Tr>(n, a, Ntw, coef);
}

template <typename T, typename Tr, bool bConj>
inline bool FirstStageLaidOut(long n, T *a)
{
    if constexpr (VecTraits<T, Tr>::W > 1)
        return SmallFirstStage<T, Tr, bConj>(n, a);
    return false;
}

// Float and double above the parallel threshold: the first stage, the
// recursion and the permutation share one parallel region, each pass handing
// out its iterations to the team (the barrier at the end of each keeps the
// order), so the team is formed once per transform.
template <typename T, typename Tr, bool bConj>
inline bool CoreInOneRegion(long n, T *a, const long *index, long Ntw, const T *coef)
{
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
    {
        if (n <= ParallelLimits<T>::lThreshold)
            return false;
#pragma omp parallel default(shared)
        {
            FirstStageAny<T, Tr, bConj>(n, a, coef + Ntw - (n >> 2), true);
            Radix4RecursionTeam<T, Tr>(n, a, Ntw, coef, true);
            BitReverseAny<T, bConj>(n, index, a, true);
        }
        return true;
    }
    return false;
}

template <typename T, typename Tr>
void cftfsub(long n, T *a, const long *index, long Ntw, const T *coef)
{
    if (CoreInOneRegion<T, Tr, false>(n, a, index, Ntw, coef))
        return;
    if (n > 8)
    {
        if (n > 32)
        {
            if (!FirstStageLaidOut<T, Tr, false>(n, a))
                Radix4FirstStage<T, Tr>(n, a, coef + Ntw - (n >> 2));
            Radix4Body<T, Tr>(n, a, Ntw, coef);
            BitReverse<T, Tr>(n, index, a);
        }
        else if (n == 32)
        {
            SmallFFT16Plain<T, Tr>(a, coef + Ntw - 8);
            BitReverse16<T, Tr>(a);
        }
        else
        {
            SmallFFT8Plain<T, Tr>(a, coef);
            BitReverse8<T, Tr>(a);
        }
    }
    else if (n == 8)
        SmallFFT4Forward<T, Tr>(a);
    else if (n == 4)
        SmallFFT2<T, Tr>(a);
}

template <typename T, typename Tr>
void cftbsub(long n, T *a, const long *index, long Ntw, const T *coef)
{
    if (CoreInOneRegion<T, Tr, true>(n, a, index, Ntw, coef))
        return;
    if (n > 8)
    {
        if (n > 32)
        {
            if (!FirstStageLaidOut<T, Tr, true>(n, a))
                Radix4FirstStageConj<T, Tr>(n, a, coef + Ntw - (n >> 2));
            Radix4Body<T, Tr>(n, a, Ntw, coef);
            BitReverseConj<T, Tr>(n, index, a);
        }
        else if (n == 32)
        {
            SmallFFT16Plain<T, Tr>(a, coef + Ntw - 8);
            BitReverse16Neg<T, Tr>(a);
        }
        else
        {
            SmallFFT8Plain<T, Tr>(a, coef);
            BitReverse8Neg<T, Tr>(a);
        }
    }
    else if (n == 8)
        SmallFFT4Inverse<T, Tr>(a);
    else if (n == 4)
        SmallFFT2<T, Tr>(a);
}

template <typename T, typename Tr>
void ComplexFFT(long n, long dir, T *a, long *index, T *coef)
{
    long Ntw = index[0];
    if (n > 4 * Ntw)
    {
        Ntw = n >> 2;
        MakeTwiddles<T, Tr>(Ntw, index, coef);
    }
    if (dir < 0)
        cftbsub<T, Tr>(n, a, index, Ntw, coef);
    else
        cftfsub<T, Tr>(n, a, index, Ntw, coef);
}

}  // namespace
}  // namespace vlt_fft
