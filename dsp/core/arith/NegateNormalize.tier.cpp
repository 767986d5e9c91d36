// Negation, normalisation, product and reversal, one copy per tier the build lists.
#include "dsp/core/arith/NegateNormalizeKernels.h"

constinit const stNegateNormalizeTable VLT_TIER_NAME(dsp_negnorm) = negnorm_kernels::MakeTable();
