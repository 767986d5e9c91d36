// Conjugate and paired products, avx512 copies.
#include "dsp/ConjPairKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stConjPairTable dsp_conjpair_avx512 = conjpair_kernels::MakeTable();
