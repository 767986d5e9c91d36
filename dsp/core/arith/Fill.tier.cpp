// Fill kernels, one copy per tier the build lists.
#include "dsp/core/arith/FillKernels.h"

constinit const stFillTable VLT_TIER_NAME(dsp_fill) = fill_kernels::MakeTable();
