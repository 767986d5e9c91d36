// Conjugate and paired products, avx copies.
#include "dsp/ConjPairKernels.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stConjPairTable dsp_conjpair_avx = conjpair_kernels::MakeTable();
