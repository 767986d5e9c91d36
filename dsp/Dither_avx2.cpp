// Dither quantiser, avx2 copies (scaling fused with the noise addition).
#include "dsp/DitherKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stDitherTable dsp_dither_avx2 = dither_kernels::MakeTable();
