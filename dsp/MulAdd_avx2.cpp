// Multiply-add, multiply-accumulate and dot products, avx2 copies.
#include "dsp/MulAddKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stMulAddTable dsp_muladd_avx2 = muladd_kernels::MakeTable();
