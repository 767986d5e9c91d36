// Window kernels, avx2 copies.
#include "dsp/Simd.h"
#include "dsp/WindowsDesignKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stWindowTable dsp_window_avx2 = window_kernels::MakeTable();
