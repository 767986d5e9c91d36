// Absolute value and square root, avx copies.
#include "dsp/AbsSqrtKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stAbsSqrtTable dsp_abssqrt_avx = abssqrt_kernels::MakeTable();
