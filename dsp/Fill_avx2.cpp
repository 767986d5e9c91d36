// Fill kernels, avx2 copies.
#include "dsp/FillKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stFillTable dsp_fill_avx2 = fill_kernels::MakeTable();
