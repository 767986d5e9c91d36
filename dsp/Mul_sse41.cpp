// Multiplication, sse41 copies.
#include "dsp/MulKernels.h"

// Building this unit for a tier other than SSE41 is an error.
static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stMulTable dsp_mul_sse41 = mul_kernels::MakeTable();
