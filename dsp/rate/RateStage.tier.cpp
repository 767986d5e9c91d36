// Kernels of the FIR and IIR rate-change stages, one copy per tier the build lists.
#include "dsp/rate/RateStageKernels.h"

constinit const stRateStageTable VLT_TIER_NAME(dsp_rate_stage) = rate_stage_kernels::MakeTable();
