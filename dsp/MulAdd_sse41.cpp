// Multiply-add, multiply-accumulate and dot products, sse41 copies.
#include "dsp/MulAddKernels.h"

static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stMulAddTable dsp_muladd_sse41 = muladd_kernels::MakeTable();
