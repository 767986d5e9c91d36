// Convolution and correlation, one copy per tier the build lists.
#include "dsp/core/signal/ConvolutionKernels.h"

constinit const stConvolutionTable VLT_TIER_NAME(dsp_convolution) = convolution_kernels::MakeTable();
