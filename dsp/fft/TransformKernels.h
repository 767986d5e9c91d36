// Assembles one instruction-set copy of the FFT package. Each tier's
// translation unit includes this under its own compiler flags and fills the
// tables declared at the end; everything else has internal linkage.
#pragma once

#include "dsp/core/TierDispatch.h"
#include "dsp/fft/Transform.h"
#include "dsp/fft/TransformSymmetric.h"

namespace vlt_fft
{
namespace
{

template <typename T, typename Tr>
constexpr clTransformKernels<T> MakeKernelTable()
{
    return clTransformKernels<T>{
        &ComplexFFT<T, Tr>,
        &RealFFT<T, Tr>,
        &DCT<T, Tr>,
        &DST<T, Tr>,
        &CosineTransformSymmetric<T, Tr>,
        &SineTransformAntisymmetric<T, Tr>,
        &MakeTwiddles<T, Tr>,
        &MakeCosTable<T, Tr>,
        &cftfsub<T, Tr>,
        &cftbsub<T, Tr>,
        &Radix4FirstStage<T, Tr>,
        &Radix4FirstStageConj<T, Tr>,
        &Radix4Recursion<T, Tr>,
        &Radix4TreeStep<T, Tr>,
        &Radix4Leaf<T, Tr>,
        &Radix4ShortLeaf<T, Tr>,
        &Radix4MiddlePlain<T, Tr>,
        &Radix4MiddleRotated<T, Tr>,
        &cftrec4_th<T, Tr>,
        &Radix4SlicePlain<T, Tr>,
        &Radix4SliceRotated<T, Tr>,
        &SmallFFT2<T, Tr>,
        &SmallFFT4Forward<T, Tr>,
        &SmallFFT4Inverse<T, Tr>,
        &SmallFFT8Plain<T, Tr>,
        &SmallFFT8Rotated<T, Tr>,
        &SmallFFT16Plain<T, Tr>,
        &SmallFFT16Rotated<T, Tr>,
        &BitReverse8<T, Tr>,
        &BitReverse8Neg<T, Tr>,
        &BitReverse16<T, Tr>,
        &BitReverse16Neg<T, Tr>,
        &BitReverse<T, Tr>,
        &BitReverseConj<T, Tr>,
        &RealFFTForwardStep<T, Tr>,
        &RealFFTInverseStep<T, Tr>,
        &DCTStep<T, Tr>,
        &DSTStep<T, Tr>,
    };
}

}  // namespace

// The copies: one per tier the build lists (Transform.tier.cpp), and the one
// long double copy (Transform.cpp).
VLT_DECLARE_TIER_TABLES(clTransformKernels<float>, g_KernelsFloat);
VLT_DECLARE_TIER_TABLES(clTransformKernels<double>, g_KernelsDouble);
extern const clTransformKernels<long double> g_KernelsLongDouble;

}  // namespace vlt_fft
