// Multiplication, avx2 copies.
#include "dsp/MulKernels.h"

// Compiles only as the AVX2 tier; the table needs no start-up code.
static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stMulTable dsp_mul_avx2 = mul_kernels::MakeTable();
