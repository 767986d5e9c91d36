// The modulator loops, one copy per tier the build lists: from AVX2 on
// (fused multiply-add) the products and sums of the integrators and of the
// decision value are one operation each; below it every product is rounded on
// its own.
// The loop is one serial chain: packing its integrators into vectors only
// adds shuffles to it.
#pragma GCC optimize("no-tree-vectorize")

#include <type_traits>

#include "dsp/core/TierDispatch.h"
#include "dsp/sdm/SdmKernels.h"

#if !defined(__FMA__)
static_assert(kTierOfUnit < eDSPTier::AVX2, "the fused modulator loops need fused multiply-add");
#endif

using tSdmArithmetic =
    std::conditional_t<kTierOfUnit >= eDSPTier::AVX2, sdm_kernels_impl::stFused, sdm_kernels_impl::stPlain>;

constinit const stSdmTable VLT_TIER_NAME(dsp_sdm) = sdm_kernels_impl::MakeTable<tSdmArithmetic>();
