// Absolute value and square root, avx512 copies.
#include "dsp/AbsSqrtKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stAbsSqrtTable dsp_abssqrt_avx512 = abssqrt_kernels::MakeTable();
