// Multiplication, avx512 copies.
#include "dsp/MulKernels.h"

// The table is a compile-time constant, and a non-AVX512 build fails here.
static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stMulTable dsp_mul_avx512 = mul_kernels::MakeTable();
