// The choice of the modulator loops' copy per tier.
#include "dsp/sdm/SdmKernels.h"
#include "dsp/sdm/SdmKernels.tier.h"  // generated: the tier tables

const stSdmTable &sdm_kernels(eDSPTier eTier)
{
    static constexpr tDSPTierTables<stSdmTable> apTables = VLT_TIER_TABLES_SdmKernels(dsp_sdm);
    return dsp_kernels(apTables, eTier);
}
