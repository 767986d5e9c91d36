// Absolute value and square root, one copy per tier the build lists.
#include "dsp/core/arith/AbsSqrtKernels.h"

constinit const stAbsSqrtTable VLT_TIER_NAME(dsp_abssqrt) = abssqrt_kernels::MakeTable();
