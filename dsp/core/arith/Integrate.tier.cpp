// Running integrator, one copy per tier the build lists.
#include "dsp/core/arith/IntegrateKernels.h"

constinit const stIntegrateTable VLT_TIER_NAME(dsp_integrate) = integrate_kernels::MakeTable();
