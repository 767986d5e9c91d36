// Cosine-sum and flat-top window kernels, avx2 copies.
#include "dsp/WindowsCosineVector.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stWindowCosineTable dsp_window_cosine_avx2 = window_cosine_kernels::MakeTable();
