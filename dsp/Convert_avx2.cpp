// Conversion kernels, avx2 copies.
#include "dsp/ConvertKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stConvertTable dsp_convert_avx2 = convert_kernels::MakeTable();
