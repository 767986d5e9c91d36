// Format records of the ALSA devices, DoP recognition and native DSD layout.
#include "platform/coreaudio/AlsaFormats.h"

#include <cstring>

// Describes ALSA sample formats as stream formats and rearranges the bytes of a period for output.
// Nothing here keeps state: apart from two constant tables, the functions work only on their
// arguments and the caller's buffers. The physical description is derived from the virtual one, so
// a change to the latter reaches both. AlsaUnpackDoP does not look at the markers, so AlsaIsDoP
// has to accept the samples first, and it must see them before AlsaAlignLow24 shifts the marker
// out of the top byte.
const std::vector<snd_pcm_format_t> &AlsaPCMFormats()
{
    static const std::vector<snd_pcm_format_t> v = {SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_FLOAT_LE,
        SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S16_LE};
    return v;
}

const std::vector<snd_pcm_format_t> &AlsaDSDFormats()
{
    static const std::vector<snd_pcm_format_t> v = {SND_PCM_FORMAT_DSD_U32_BE, SND_PCM_FORMAT_DSD_U32_LE,
        SND_PCM_FORMAT_DSD_U16_BE, SND_PCM_FORMAT_DSD_U16_LE, SND_PCM_FORMAT_DSD_U8};
    return v;
}

unsigned int AlsaDSDBytes(snd_pcm_format_t eFormat)
{
    switch (eFormat)
    {
    case SND_PCM_FORMAT_DSD_U32_BE:
    case SND_PCM_FORMAT_DSD_U32_LE:
        return 4;
    case SND_PCM_FORMAT_DSD_U16_BE:
    case SND_PCM_FORMAT_DSD_U16_LE:
        return 2;
    // DSD_U8 lands here, and so does any format that is not DSD. The result is never 0, which
    // AlsaUnpackDoP relies on when it divides by it.
    default:
        return 1;
    }
}

namespace
{

AudioStreamBasicDescription Record(double dRate, unsigned int uChannels, unsigned int uBytes, unsigned int uBits,
    AudioFormatFlags uFlags)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = dRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = uFlags;
    // The container size counts here, not the significant bits: stereo S24_LE has 24 bits per
    // channel but 4 × 2 = 8 bytes per frame.
    f.mBytesPerFrame = uBytes * uChannels;
    f.mBytesPerPacket = f.mBytesPerFrame;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = uChannels;
    f.mBitsPerChannel = uBits;
    return f;
}

}   // namespace

AudioStreamBasicDescription AlsaVirtualFormat(snd_pcm_format_t eFormat, double dRate, unsigned int uChannels)
{
    constexpr AudioFormatFlags uInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    switch (eFormat)
    {
    case SND_PCM_FORMAT_S16_LE:
        return Record(dRate, uChannels, 2, 16, uInt);
    case SND_PCM_FORMAT_S24_3LE:
        return Record(dRate, uChannels, 3, 24, uInt);
    case SND_PCM_FORMAT_S24_LE:
        return Record(dRate, uChannels, 4, 24, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh);
    case SND_PCM_FORMAT_FLOAT_LE:
        return Record(dRate, uChannels, 4, 32, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked);
    // S32_LE comes here together with every format not named above, so an unknown format is also
    // described as packed 32-bit integers.
    default:
        return Record(dRate, uChannels, 4, 32, uInt);
    }
}

AudioStreamBasicDescription AlsaPhysicalFormat(snd_pcm_format_t eFormat, double dRate, unsigned int uChannels,
    bool bExclusive)
{
    AudioStreamBasicDescription f = AlsaVirtualFormat(eFormat, dRate, uChannels);
    // This replaces all the flags, leaving the 24 bits low in their 4-byte word. It must stay
    // ahead of the non-mixable flag, which it would otherwise wipe out.
    if (eFormat == SND_PCM_FORMAT_S24_LE)
        f.mFormatFlags = kAudioFormatFlagIsSignedInteger;
    if (bExclusive)
        f.mFormatFlags |= kAudioFormatFlagIsNonMixable;
    return f;
}

bool AlsaIsDoP(const unsigned char *ucpSamples, unsigned long ulFrames, unsigned int uChannels, unsigned int ulWidth)
{
    // A DoP sample needs a marker byte and two DSD bytes, so 16-bit samples cannot qualify; an
    // empty period counts as PCM.
    if (ulFrames == 0 || uChannels == 0 || ulWidth < 3)
        return false;
    const size_t sizeFrame = size_t(uChannels) * ulWidth;
    unsigned char ucLast = 0;
    for (unsigned long f = 0; f < ulFrames; f++)
    {
        const unsigned char *ucpFrame = ucpSamples + f * sizeFrame;
        const unsigned char ucMarker = ucpFrame[ulWidth - 1];
        // The first frame may carry either marker, so a period can begin at either phase; from
        // then on a repeated marker ends the test.
        if ((ucMarker != 0x05 && ucMarker != 0xFA) || (f > 0 && ucMarker == ucLast))
            return false;
        for (unsigned int c = 1; c < uChannels; c++)
            if (ucpFrame[c * ulWidth + ulWidth - 1] != ucMarker)
                return false;
        ucLast = ucMarker;
    }
    return true;
}

void AlsaUnpackDoP(unsigned char *ucpNative, const unsigned char *ucpSamples, unsigned long ulFrames,
    unsigned int uChannels, unsigned int ulWidth, snd_pcm_format_t eFormat)
{
    const unsigned int uBytes = AlsaDSDBytes(eFormat);
    const bool bLittle = eFormat == SND_PCM_FORMAT_DSD_U16_LE || eFormat == SND_PCM_FORMAT_DSD_U32_LE;
    // The division rounds down: 3 DoP frames for a 4-byte format give 6 / 4 = 1 native frame, and
    // the last two DSD bytes of each channel are dropped.
    const unsigned long ulNative = ulFrames * 2 / uBytes;
    for (unsigned int c = 0; c < uChannels; c++)
        for (unsigned long k = 0; k < ulNative; k++)
        {
            unsigned char *ucpOut = ucpNative + (k * uChannels + c) * uBytes;
            for (unsigned int j = 0; j < uBytes; j++)
            {
                // DSD byte t of this channel, oldest first: word t / 2, the
                // upper of its two DSD bytes first.
                const unsigned long t = k * uBytes + j;
                // With 4-byte samples and a 4-byte format, k = 1 and j = 3 give t = 7: word 3 of
                // the channel, byte 4 - 2 - 1 = 1. Byte 3 is the marker and is never copied.
                const unsigned char *ucpWord = ucpSamples + ((t / 2) * uChannels + c) * ulWidth;
                const unsigned char ucByte = ucpWord[ulWidth - 2 - (t % 2)];
                // A little-endian word keeps its oldest byte at the top.
                ucpOut[bLittle ? uBytes - 1 - j : j] = ucByte;
            }
        }
}

void AlsaAlignLow24(int32_t *ipSamples, unsigned long ulCount)
{
    // The samples change in place, so a second pass would lose 8 more bits. The shift keeps the
    // sign: 0x80000000 becomes 0xFF800000, and 0x12345600 becomes 0x00123456.
    for (unsigned long i = 0; i < ulCount; i++)
        ipSamples[i] >>= 8;
}
