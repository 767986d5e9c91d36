// Conversion kernels, avx512 copies.
#include "dsp/ConvertKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stConvertTable dsp_convert_avx512 = convert_kernels::MakeTable();
