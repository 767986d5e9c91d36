// Non-zero bounds, peak and mean, one copy per tier the build lists.
#include "dsp/core/signal/ExtremesKernels.h"

constinit const stExtremesTable VLT_TIER_NAME(dsp_extremes) = extremes_kernels::MakeTable();
