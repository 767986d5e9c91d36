// Fill kernels, sse41 copies.
#include "dsp/FillKernels.h"

static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stFillTable dsp_fill_sse41 = fill_kernels::MakeTable();
