// Multiplication, avx copies.
#include "dsp/MulKernels.h"

// Constant-initialises the multiplication table, and compiles only as the AVX tier.
static_assert(kBuildTier == eDSPTier::AVX);
constinit const stMulTable dsp_mul_avx = mul_kernels::MakeTable();
