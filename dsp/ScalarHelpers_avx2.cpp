// Scalar helpers, avx2 copies.
#include "dsp/ScalarKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stScalarTable dsp_scalar_avx2 = scalar_kernels::MakeTable();
