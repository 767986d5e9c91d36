// Convolution and correlation, sse42 copies.
#include "dsp/ConvolutionKernels.h"

static_assert(kBuildTier == eDSPTier::SSE42);
constinit const stConvolutionTable dsp_convolution_sse42 = convolution_kernels::MakeTable();
