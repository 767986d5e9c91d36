// Cosine-sum and flat-top window kernels, sse41 copies.
#include "dsp/WindowsCosineVector.h"

static_assert(kBuildTier == eDSPTier::SSE41);
constinit const stWindowCosineTable dsp_window_cosine_sse41 = window_cosine_kernels::MakeTable();
