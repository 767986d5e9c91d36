// clFastPRNG, one copy per tier the build lists.
#include "dsp/noise/FastPRNGKernels.h"

constinit const stFastPRNGTable VLT_TIER_NAME(dsp_prng) = prng_kernels::MakeTable();
