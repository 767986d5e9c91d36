// AVX512 copy of the FFT package: the same algorithm with the AVX512 tier's
// vector butterflies.
#include "dsp/TransformKernels.h"

namespace vlt_fft
{

constinit const clTransformKernels<float> g_KernelsFloatAVX512 = MakeKernelTable<float, TierAVX512>();
constinit const clTransformKernels<double> g_KernelsDoubleAVX512 = MakeKernelTable<double, TierAVX512>();

}  // namespace vlt_fft
