// Scalar helpers, one copy per tier the build lists.
#include "dsp/core/arith/ScalarKernels.h"

constinit const stScalarTable VLT_TIER_NAME(dsp_scalar) = scalar_kernels::MakeTable();
