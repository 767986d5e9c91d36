// Non-zero bounds, peak and mean, avx512 copies.
#include "dsp/ExtremesKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stExtremesTable dsp_extremes_avx512 = extremes_kernels::MakeTable();
