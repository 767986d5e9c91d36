// Addition and subtraction, avx2 copies.
#include "dsp/AddSubKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stAddSubTable dsp_addsub_avx2 = addsub_kernels::MakeTable();
