// Sum, mean and deviation, square, sse41 copies.
#include "dsp/ScaleStatsKernels.h"

static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stScaleStatsTable dsp_scalestats_sse41 = scalestats_kernels::MakeTable();
