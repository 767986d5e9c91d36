// Addition and subtraction, avx512 copies.
#include "dsp/AddSubKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stAddSubTable dsp_addsub_avx512 = addsub_kernels::MakeTable();
