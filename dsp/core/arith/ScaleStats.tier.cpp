// Sum, mean and deviation, square, one copy per tier the build lists.
#include "dsp/core/arith/ScaleStatsKernels.h"

constinit const stScaleStatsTable VLT_TIER_NAME(dsp_scalestats) = scalestats_kernels::MakeTable();
