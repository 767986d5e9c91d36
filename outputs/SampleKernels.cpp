// Output-side kernels: the choice of copy.
#include "outputs/SampleKernels.h"

const stSampleKernels &out_kernels_for(eDSPTier eTier)
{
    // Tested from the highest tier down, since an AVX512 tier also passes the AVX2 test.
    if (eTier >= eDSPTier::AVX512)
        return out_kernels_avx512;
    if (eTier >= eDSPTier::AVX2)
        return out_kernels_avx2;
    return out_kernels_baseline;
}

const stSampleKernels &out_kernels()
{
    // Bound at the first call; a later change of tier has no effect.
    static const stSampleKernels &kernels = out_kernels_for(dsp_active_tier());
    return kernels;
}
