// Division and reciprocal, one copy per tier the build lists.
#include "dsp/core/arith/DivisionKernels.h"

constinit const stDivisionTable VLT_TIER_NAME(dsp_division) = division_kernels::MakeTable();
