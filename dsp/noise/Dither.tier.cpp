// Dither quantiser, one copy per tier the build lists (scaling fused with the noise addition).
#include "dsp/noise/DitherKernels.h"

constinit const stDitherTable VLT_TIER_NAME(dsp_dither) = dither_kernels::MakeTable();
