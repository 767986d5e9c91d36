// Convolution and correlation, avx2 copies.
#include "dsp/ConvolutionKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stConvolutionTable dsp_convolution_avx2 = convolution_kernels::MakeTable();
