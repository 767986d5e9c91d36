/*
 * Holds what the DSD readers share: bit reversal through a table built in the constructor, the
 * channel-layout copy sent to the processor's tier, and the handling of streams that break off.
 * ReadUpToBreak keeps a break that follows delivered bytes, and ThrowBreak raises it later from
 * pBreak.
 */
#include "formats/dsd/SourceDSD.h"

#include "dsp/core/CpuTier.h"
#include "transports/ReadCut.h"
#include "transports/StreamReader.h"

namespace
{

dsd_deinterleave_fn ChooseDeinterleave()
{
    switch (dsp_active_tier())
    {
    case eDSPTier::AVX512:
        return dsd_deinterleave_avx512;
    case eDSPTier::AVX2:
        return dsd_deinterleave_avx2;
    default:
        return dsd_deinterleave_baseline;
    }
}

}  // namespace

clSourceDSD::clSourceDSD() : uCurrentFrame(0)
{
    // Shifts each byte out from the low end and into the result from the same end, so 0x01 becomes
    // 0x80.
    for (int i = 0; i < 256; i++)
    {
        unsigned uByte = static_cast<unsigned>(i);
        unsigned uRev = 0;
        for (int b = 0; b < 8; b++, uByte >>= 1)
            uRev = (uRev << 1) | (uByte & 1u);
        aucReverse[i] = static_cast<unsigned char>(uRev);
    }
}

clSourceDSD::~clSourceDSD() = default;

void clSourceDSD::ReverseBits(unsigned char *pucBuffer, uint64_t uCount) const
{
    for (uint64_t i = 0; i < uCount; i++)
        pucBuffer[i] = aucReverse[pucBuffer[i]];
}

void clSourceDSD::ReverseBits(unsigned char *pucDest, const unsigned char *pucSrc, uint64_t uCount) const
{
    for (uint64_t i = 0; i < uCount; i++)
        pucDest[i] = aucReverse[pucSrc[i]];
}

void clSourceDSD::Deinterleave(unsigned char *pucDest, const unsigned char *pucSrc, uint64_t uFrames,
                               const uint32_t *puMap, uint32_t uDestChannels, uint32_t uSrcChannels)
{
    // Chosen once, on the first call, and kept for the whole process.
    static const dsd_deinterleave_fn fnCopy = ChooseDeinterleave();
    fnCopy(pucDest, pucSrc, uFrames, puMap, uDestChannels, uSrcChannels);
}

void clSourceDSD::ThrowBreak()
{
    if (!pBreak)
        return;
    // Cleared before the throw, so a second call finds nothing.
    const std::exception_ptr pThrown = pBreak;
    pBreak = nullptr;
    std::rethrow_exception(pThrown);
}

size_t clSourceDSD::ReadUpToBreak(clStreamReader *pStream, void *pBuffer, size_t sizeBytes, std::exception_ptr &pKeep)
{
    auto *puc = static_cast<unsigned char *>(pBuffer);
    size_t sizeGot = 0;
    while (sizeGot < sizeBytes)
    {
        size_t sizeStep = 0;
        try
        {
            sizeStep = pStream->Read(puc + sizeGot, sizeBytes - sizeGot);
        }
        catch (const clXReadCut &)
        {
            // Caught ahead of clXStreamReader so that it leaves at once even when bytes have
            // already come.
            throw;
        }
        catch (const clXStreamReader &)
        {
            if (sizeGot == 0)
                throw;
            pKeep = std::current_exception();
            break;
        }
        // A read of 0 bytes is the end of the stream; the short count tells the caller.
        if (sizeStep == 0)
            break;
        sizeGot += sizeStep;
    }
    return sizeGot;
}
