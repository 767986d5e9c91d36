// Addition and subtraction, one copy per tier the build lists.
#include "dsp/core/arith/AddSubKernels.h"

constinit const stAddSubTable VLT_TIER_NAME(dsp_addsub) = addsub_kernels::MakeTable();
