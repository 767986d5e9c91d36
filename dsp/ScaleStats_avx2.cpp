// Sum, mean and deviation, square, avx2 copies.
#include "dsp/ScaleStatsKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stScaleStatsTable dsp_scalestats_avx2 = scalestats_kernels::MakeTable();
