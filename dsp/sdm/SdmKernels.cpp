// Plain copies of the modulator loops (every product rounded on its own), and
// the choice of copy per tier.
// The loop is one serial chain: packing its integrators into vectors only
// adds shuffles to it.
#pragma GCC optimize("no-tree-vectorize")

#include "dsp/sdm/SdmKernels.h"

constinit const stSdmTable dsp_sdm_plain = sdm_kernels_impl::MakeTable<sdm_kernels_impl::stPlain>();

const stSdmTable &sdm_kernels(eDSPTier eTier)
{
    static constexpr tDSPTierTables<stSdmTable> apTables = {&dsp_sdm_plain, &dsp_sdm_plain, &dsp_sdm_plain,
        &dsp_sdm_plain, &dsp_sdm_fused, &dsp_sdm_fused};
    return dsp_kernels(apTables, eTier);
}
