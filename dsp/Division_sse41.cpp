// Division and reciprocal, sse41 copies.
#include "dsp/DivisionKernels.h"

static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stDivisionTable dsp_division_sse41 = division_kernels::MakeTable();
