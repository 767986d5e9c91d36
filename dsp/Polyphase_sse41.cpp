// Polyphase kernels, sse41 copies.
#include "dsp/PolyphaseKernels.h"

static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stPolyphaseTable dsp_polyphase_sse41 = polyphase_kernels::MakeTable();
