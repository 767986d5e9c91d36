// Negation, normalisation, product and reversal, avx2 copies.
#include "dsp/NegateNormalizeKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stNegateNormalizeTable dsp_negnorm_avx2 = negnorm_kernels::MakeTable();
