// Baseline copy of the FFT package (plain x86-64), and the one long double copy.
#include "dsp/TransformKernels.h"

namespace vlt_fft
{

constinit const clTransformKernels<float> g_KernelsFloatBaseline = MakeKernelTable<float, TierPlain>();
constinit const clTransformKernels<double> g_KernelsDoubleBaseline = MakeKernelTable<double, TierPlain>();
constinit const clTransformKernels<long double> g_KernelsLongDouble = MakeKernelTable<long double, TierPlain>();

}  // namespace vlt_fft
