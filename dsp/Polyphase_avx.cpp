// Polyphase kernels, avx copies.
#include "dsp/PolyphaseKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stPolyphaseTable dsp_polyphase_avx = polyphase_kernels::MakeTable();
