// Fill kernels, avx copies.
#include "dsp/FillKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stFillTable dsp_fill_avx = fill_kernels::MakeTable();
