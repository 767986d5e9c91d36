// FIR kernels, one copy per tier the build lists.
#include "dsp/filter/FIRKernels.h"

constinit const stFIRTable VLT_TIER_NAME(dsp_fir) = fir_kernels::MakeTable();
