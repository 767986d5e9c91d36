// Division and reciprocal, avx copies.
#include "dsp/DivisionKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stDivisionTable dsp_division_avx = division_kernels::MakeTable();
