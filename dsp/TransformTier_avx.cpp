// AVX copy of the FFT package: the same algorithm with the AVX tier's
// vector butterflies.
#include "dsp/TransformKernels.h"

namespace vlt_fft
{

constinit const clTransformKernels<float> g_KernelsFloatAVX = MakeKernelTable<float, TierAVX>();
constinit const clTransformKernels<double> g_KernelsDoubleAVX = MakeKernelTable<double, TierAVX>();

}  // namespace vlt_fft
