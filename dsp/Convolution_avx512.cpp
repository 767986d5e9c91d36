// Convolution and correlation, avx512 copies.
#include "dsp/ConvolutionKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stConvolutionTable dsp_convolution_avx512 = convolution_kernels::MakeTable();
