// Convolution and correlation, sse41 copies.
#include "dsp/ConvolutionKernels.h"

static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stConvolutionTable dsp_convolution_sse41 = convolution_kernels::MakeTable();
