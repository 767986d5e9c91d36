// Cosine-sum and flat-top window kernels, avx copies.
#include "dsp/WindowsCosineVector.h"

static_assert(kBuildTier == eDSPTier::AVX);
constinit const stWindowCosineTable dsp_window_cosine_avx = window_cosine_kernels::MakeTable();
