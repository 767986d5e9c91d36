// General-order IIR kernels, one copy per tier the build lists.
#include "dsp/filter/IIRKernels.h"

constinit const stIIRTable VLT_TIER_NAME(dsp_iir) = iir_kernels::MakeTable();
