// Fill kernels, avx512 copies.
#include "dsp/FillKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stFillTable dsp_fill_avx512 = fill_kernels::MakeTable();
