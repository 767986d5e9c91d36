// clFastPRNG, avx2 copies.
#include "dsp/FastPRNGKernels.h"

// Fills the table at compile time; another build tier stops compilation.
static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stFastPRNGTable dsp_prng_avx2 = prng_kernels::MakeTable();
