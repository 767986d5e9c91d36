// Polyphase kernels, avx512 copies.
#include "dsp/PolyphaseKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stPolyphaseTable dsp_polyphase_avx512 = polyphase_kernels::MakeTable();
