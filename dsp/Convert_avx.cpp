// Conversion kernels, avx copies.
#include "dsp/ConvertKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stConvertTable dsp_convert_avx = convert_kernels::MakeTable();
