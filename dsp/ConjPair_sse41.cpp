// Conjugate and paired products, sse41 copies.
#include "dsp/ConjPairKernels.h"

static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stConjPairTable dsp_conjpair_sse41 = conjpair_kernels::MakeTable();
