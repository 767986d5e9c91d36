// Conversion kernels, one copy per tier the build lists.
#include "dsp/core/signal/ConvertKernels.h"

constinit const stConvertTable VLT_TIER_NAME(dsp_convert) = convert_kernels::MakeTable();
