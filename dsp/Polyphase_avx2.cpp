// Polyphase kernels, avx2 copies.
#include "dsp/PolyphaseKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stPolyphaseTable dsp_polyphase_avx2 = polyphase_kernels::MakeTable();
