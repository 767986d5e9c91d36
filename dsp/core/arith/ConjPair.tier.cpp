// Conjugate and paired products, one copy per tier the build lists.
#include "dsp/core/arith/ConjPairKernels.h"

constinit const stConjPairTable VLT_TIER_NAME(dsp_conjpair) = conjpair_kernels::MakeTable();
