// Negation, normalisation, product and reversal, avx512 copies.
#include "dsp/NegateNormalizeKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stNegateNormalizeTable dsp_negnorm_avx512 = negnorm_kernels::MakeTable();
