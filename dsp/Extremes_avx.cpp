// Non-zero bounds, peak and mean, avx copies.
#include "dsp/ExtremesKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stExtremesTable dsp_extremes_avx = extremes_kernels::MakeTable();
