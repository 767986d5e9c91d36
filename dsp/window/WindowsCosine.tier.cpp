// Cosine-sum and flat-top window kernels, one copy per tier the build lists.
#include "dsp/window/WindowsCosineVector.h"

constinit const stWindowCosineTable VLT_TIER_NAME(dsp_window_cosine) = window_cosine_kernels::MakeTable();
