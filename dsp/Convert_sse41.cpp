// Conversion kernels, sse41 copies.
#include "dsp/ConvertKernels.h"

static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stConvertTable dsp_convert_sse41 = convert_kernels::MakeTable();
