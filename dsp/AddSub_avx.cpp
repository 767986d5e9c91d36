// Addition and subtraction, avx copies.
#include "dsp/AddSubKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stAddSubTable dsp_addsub_avx = addsub_kernels::MakeTable();
