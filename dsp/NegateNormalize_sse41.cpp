// Negation, normalisation, product and reversal, sse41 copies.
#include "dsp/NegateNormalizeKernels.h"

static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stNegateNormalizeTable dsp_negnorm_sse41 = negnorm_kernels::MakeTable();
