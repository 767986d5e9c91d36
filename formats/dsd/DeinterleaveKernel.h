// The one body of the channel-layout copy, compiled once per instruction-set
// tier (the tier's compiler flags do the vectorising). In an unnamed
// namespace, so the linker can never merge the AVX-512 copy's body into the
// baseline one.
#pragma once

#include <cstdint>
#include <cstring>

namespace
{
namespace dsd_kernel
{

inline void Deinterleave(unsigned char *pucDest, const unsigned char *pucSrc, uint64_t uFrames,
                         const uint32_t *puMap, uint32_t uDestChannels, uint32_t uSrcChannels)
{
    // An empty block may come with null buffers, which memcpy must not see.
    if (uFrames == 0)
        return;
    // Same layout both ways: a straight copy.
    bool bIdentity = uDestChannels == uSrcChannels;
    for (uint32_t c = 0; c < uSrcChannels && bIdentity; c++)
        bIdentity = puMap[c] == c;
    if (bIdentity)
    {
        std::memcpy(pucDest, pucSrc, uFrames * uSrcChannels);
        return;
    }
    // Channel by channel: a fixed stride on both sides lets the compiler
    // gather and scatter in wide registers.
    for (uint32_t c = 0; c < uSrcChannels; c++)
    {
        const uint32_t uSlot = puMap[c];
        if (uSlot >= uDestChannels)
            continue;
        unsigned char *pucD = pucDest + uSlot;
        const unsigned char *pucS = pucSrc + c;
        for (uint64_t j = 0; j < uFrames; j++)
            pucD[j * uDestChannels] = pucS[j * uSrcChannels];
    }
}

}  // namespace dsd_kernel
}  // namespace
