// Sum, mean and deviation, square, avx512 copies.
#include "dsp/ScaleStatsKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stScaleStatsTable dsp_scalestats_avx512 = scalestats_kernels::MakeTable();
