// AVX2 copy of the FFT package: the same algorithm with the AVX2 tier's
// vector butterflies.
#include "dsp/TransformKernels.h"

namespace vlt_fft
{

constinit const clTransformKernels<float> g_KernelsFloatAVX2 = MakeKernelTable<float, TierAVX2>();
constinit const clTransformKernels<double> g_KernelsDoubleAVX2 = MakeKernelTable<double, TierAVX2>();

}  // namespace vlt_fft
