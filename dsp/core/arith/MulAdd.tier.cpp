// Multiply-add, multiply-accumulate and dot products, one copy per tier the build lists.
#include "dsp/core/arith/MulAddKernels.h"

constinit const stMulAddTable VLT_TIER_NAME(dsp_muladd) = muladd_kernels::MakeTable();
