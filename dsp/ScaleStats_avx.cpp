// Sum, mean and deviation, square, avx copies.
#include "dsp/ScaleStatsKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stScaleStatsTable dsp_scalestats_avx = scalestats_kernels::MakeTable();
