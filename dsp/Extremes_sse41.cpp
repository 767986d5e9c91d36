// Non-zero bounds, peak and mean, sse41 copies.
#include "dsp/ExtremesKernels.h"

static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stExtremesTable dsp_extremes_sse41 = extremes_kernels::MakeTable();
