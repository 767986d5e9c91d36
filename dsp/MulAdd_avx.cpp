// Multiply-add, multiply-accumulate and dot products, avx copies.
#include "dsp/MulAddKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stMulAddTable dsp_muladd_avx = muladd_kernels::MakeTable();
