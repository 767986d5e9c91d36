// Conjugate and paired products, avx2 copies.
#include "dsp/ConjPairKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stConjPairTable dsp_conjpair_avx2 = conjpair_kernels::MakeTable();
