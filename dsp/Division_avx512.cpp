// Division and reciprocal, avx512 copies.
#include "dsp/DivisionKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stDivisionTable dsp_division_avx512 = division_kernels::MakeTable();
