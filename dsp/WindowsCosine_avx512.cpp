// Cosine-sum and flat-top window kernels, avx512 copies.
#include "dsp/WindowsCosineVector.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stWindowCosineTable dsp_window_cosine_avx512 = window_cosine_kernels::MakeTable();
