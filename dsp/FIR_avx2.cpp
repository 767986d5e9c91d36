// FIR kernels, avx2 copies.
#include "dsp/FIRKernels.h"

static_assert(kBuildTier == eDSPTier::AVX2);
constinit const stFIRTable dsp_fir_avx2 = fir_kernels::MakeTable();
