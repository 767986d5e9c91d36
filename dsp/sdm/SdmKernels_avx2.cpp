// Fused copies of the modulator loops: products and sums of the integrators
// and of the decision value as one operation each.
// The loop is one serial chain: packing its integrators into vectors only
// adds shuffles to it.
#pragma GCC optimize("no-tree-vectorize")

#include "dsp/sdm/SdmKernels.h"

#if !defined(__FMA__)
#error "the fused modulator loops need fused multiply-add"
#endif

constinit const stSdmTable dsp_sdm_fused = sdm_kernels_impl::MakeTable<sdm_kernels_impl::stFused>();
