// Absolute value and square root, avx2 copies.
#include "dsp/AbsSqrtKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stAbsSqrtTable dsp_abssqrt_avx2 = abssqrt_kernels::MakeTable();
