// Running integrator, avx2 copies.
#include "dsp/IntegrateKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stIntegrateTable dsp_integrate_avx2 = integrate_kernels::MakeTable();
