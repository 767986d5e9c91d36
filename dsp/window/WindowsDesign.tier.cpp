// Window kernels, one copy per tier the build lists.
#include "dsp/core/Simd.h"
#include "dsp/window/WindowsDesignKernels.h"

constinit const stWindowTable VLT_TIER_NAME(dsp_window) = window_kernels::MakeTable();
