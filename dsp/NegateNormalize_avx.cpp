// Negation, normalisation, product and reversal, avx copies.
#include "dsp/NegateNormalizeKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stNegateNormalizeTable dsp_negnorm_avx = negnorm_kernels::MakeTable();
