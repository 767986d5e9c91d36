// Convolution and correlation, avx copies.
#include "dsp/ConvolutionKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stConvolutionTable dsp_convolution_avx = convolution_kernels::MakeTable();
