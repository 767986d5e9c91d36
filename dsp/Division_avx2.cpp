// Division and reciprocal, avx2 copies.
#include "dsp/DivisionKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stDivisionTable dsp_division_avx2 = division_kernels::MakeTable();
