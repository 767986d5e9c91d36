// Assembles one instruction-set copy of the FFT package. Each tier's
// translation unit includes this under its own compiler flags and fills the
// tables declared at the end; everything else has internal linkage.
#pragma once

#include "dsp/Transform.h"
#include "dsp/TransformSymmetric.h"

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

// The copies, one per tier that has its own (defined in TransformTier*.cpp).
extern const clTransformKernels<float> g_KernelsFloatBaseline;
extern const clTransformKernels<double> g_KernelsDoubleBaseline;
extern const clTransformKernels<long double> g_KernelsLongDouble;
extern const clTransformKernels<float> g_KernelsFloatAVX;
extern const clTransformKernels<double> g_KernelsDoubleAVX;
extern const clTransformKernels<float> g_KernelsFloatAVX2;
extern const clTransformKernels<double> g_KernelsDoubleAVX2;
extern const clTransformKernels<float> g_KernelsFloatAVX512;
extern const clTransformKernels<double> g_KernelsDoubleAVX512;

}  // namespace vlt_fft
