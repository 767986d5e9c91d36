// Multiplication, one copy per tier the build lists.
#include "dsp/core/arith/MulKernels.h"

constinit const stMulTable VLT_TIER_NAME(dsp_mul) = mul_kernels::MakeTable();
