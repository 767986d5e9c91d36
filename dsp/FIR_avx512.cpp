// FIR kernels, avx512 copies.
#include "dsp/FIRKernels.h"

static_assert(kBuildTier == eDSPTier::AVX512);
constinit const stFIRTable dsp_fir_avx512 = fir_kernels::MakeTable();
