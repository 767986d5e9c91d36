// Window kernels, avx512 copies.
#include "dsp/Simd.h"
#include "dsp/WindowsDesignKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stWindowTable dsp_window_avx512 = window_kernels::MakeTable();
