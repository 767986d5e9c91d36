// The AVX2 copy of the channel-layout copy.
#include "formats/dsd/DeinterleaveKernel.h"
#include "formats/dsd/SourceDSD.h"

// ChooseDeinterleave picks this when the active tier is AVX2; only the build flags set it apart
// from the baseline.
void dsd_deinterleave_avx2(unsigned char *pucDest, const unsigned char *pucSrc, uint64_t uFrames,
                           const uint32_t *puMap, uint32_t uDestChannels, uint32_t uSrcChannels)
{
    dsd_kernel::Deinterleave(pucDest, pucSrc, uFrames, puMap, uDestChannels, uSrcChannels);
}
