// Multiply-add, multiply-accumulate and dot products, avx512 copies.
#include "dsp/MulAddKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stMulAddTable dsp_muladd_avx512 = muladd_kernels::MakeTable();
