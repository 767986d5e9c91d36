// Polyphase kernels, one copy per tier the build lists.
#include "dsp/rate/PolyphaseKernels.h"

constinit const stPolyphaseTable VLT_TIER_NAME(dsp_polyphase) = polyphase_kernels::MakeTable();
