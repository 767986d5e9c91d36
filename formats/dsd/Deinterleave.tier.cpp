// The channel-layout copy, one copy per tier formats/CMakeLists.txt lists.
#include "dsp/core/TierDispatch.h"
#include "formats/dsd/DeinterleaveKernel.h"
#include "formats/dsd/SourceDSD.h"

void VLT_TIER_NAME(dsd_deinterleave)(unsigned char *pucDest, const unsigned char *pucSrc, uint64_t uFrames,
                                     const uint32_t *puMap, uint32_t uDestChannels, uint32_t uSrcChannels)
{
    dsd_kernel::Deinterleave(pucDest, pucSrc, uFrames, puMap, uDestChannels, uSrcChannels);
}
