// Non-zero bounds, peak and mean, avx2 copies.
#include "dsp/ExtremesKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stExtremesTable dsp_extremes_avx2 = extremes_kernels::MakeTable();
