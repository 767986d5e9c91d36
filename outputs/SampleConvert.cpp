// The output sample converters and channel copies of clMiniEngine. The forms
// used on every callback go through the per-tier kernels; the big-endian,
// packed 24-bit and dual-wire forms are plain loops.
#include <cstdint>
#include <cstring>

#include "outputs/MiniEngine.h"
#include "outputs/SampleKernels.h"

namespace
{

// Writes the value's bytes most significant first.
template <typename T>
inline void StoreBigEndian(unsigned char *ucpDst, T tValue)
{
    // The value goes through a byte array because ucpDst may be unaligned and a float cannot be
    // shifted. Reversing the bytes gives big-endian output from a little-endian host: int16_t
    // 0x1234 lies in memory as 34 12 and is written as 12 34.
    unsigned char aucBytes[sizeof(T)];
    std::memcpy(aucBytes, &tValue, sizeof(T));
    for (size_t i = 0; i < sizeof(T); i++)
        ucpDst[i] = aucBytes[sizeof(T) - 1 - i];
}

// T is the stored type and also sets the byte step, so item i lands at byte i * sizeof(T). It
// cannot be deduced from the arguments, so callers name it; only the type of fnConvert is deduced.
template <typename T, typename Convert>
inline void ConvertBigEndian(void *pDst, const int *piSrc, unsigned long ulCount, Convert fnConvert)
{
    auto *ucpDst = static_cast<unsigned char *>(pDst);
    for (unsigned long i = 0; i < ulCount; i++)
        StoreBigEndian<T>(ucpDst + i * sizeof(T), fnConvert(piSrc[i]));
}

// The upper 24 bits of each word, three bytes a sample; bLSB puts the least
// significant byte first.
inline void ConvertPacked24(void *pDst, const int *piSrc, unsigned long ulCount, bool bLSB)
{
    auto *ucpDst = static_cast<unsigned char *>(pDst);
    for (unsigned long i = 0; i < ulCount; i++)
    {
        // Unsigned, so the shifts bring in no sign bits. The lowest 8 bits are cut off without
        // rounding: 0x12345678 becomes 56 34 12 with bLSB and 12 34 56 without.
        const auto uWord = static_cast<uint32_t>(piSrc[i]);
        const unsigned char ucLow = static_cast<unsigned char>(uWord >> 8);
        const unsigned char ucMid = static_cast<unsigned char>(uWord >> 16);
        const unsigned char ucHigh = static_cast<unsigned char>(uWord >> 24);
        // Samples lie three bytes apart with no padding, so most of them are not aligned for a
        // wider store; hence the single bytes.
        unsigned char *ucpItem = ucpDst + 3 * i;
        ucpItem[0] = bLSB ? ucLow : ucHigh;
        ucpItem[1] = ucMid;
        ucpItem[2] = bLSB ? ucHigh : ucLow;
    }
}

// Items of sizeItem bytes; source items 2f and 2f + 1 go to the slot pair of
// the channel in device frame f.
inline void InterleaveDualWire(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount, size_t sizeItem)
{
    auto *ucpDst = static_cast<unsigned char *>(pDst);
    const auto *ucpSrc = static_cast<const unsigned char *>(pSrc);
    // ulCount counts the source items of one channel, and a device frame takes two of them. An odd
    // last item is not copied: 5 items fill 2 frames.
    const unsigned long ulFrames = ulCount / 2;
    for (unsigned long f = 0; f < ulFrames; f++)
    {
        // uStride counts item slots per device frame, both slots of a pair included. With uChannel
        // 1, uStride 4 and 3-byte items, frame 2 starts at (2 * 4 + 2) * 3 = byte 30 and takes the
        // 6 source bytes from byte 12 on.
        unsigned char *ucpSlot = ucpDst + (f * uStride + 2ul * uChannel) * sizeItem;
        std::memcpy(ucpSlot, ucpSrc + 2 * f * sizeItem, 2 * sizeItem);
    }
}

// Keeps the upper half and rounds down, not towards zero: -1 stays -1, and 0x7FFFFFFF gives 32767.
// This must match the kernel's Int16LSB, or the two byte orders would carry different samples.
inline int16_t ToInt16(int iWord)
{
    return static_cast<int16_t>(iWord >> 16);
}

// A float holds 24 significant bits, so the cast rounds large words. 0x7FFFFFFF rounds up to
// 2147483648 and gives exactly 1.0, so the range is -1.0 to 1.0 with both ends included.
inline float ToFloat32(int iWord)
{
    return static_cast<float>(iWord) * (1.0f / 2147483648.0f);
}

// A double holds any 32-bit word exactly, so nothing is rounded here and the largest result stays
// just below 1.0.
inline double ToFloat64(int iWord)
{
    return static_cast<double>(iWord) * (1.0 / 2147483648.0);
}

}   // namespace

// The kernel stores through an int16_t pointer, so pDst must be aligned for that type; the
// big-endian forms below write bytes and do not need this.
void clMiniEngine::ConvertInt16LSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    out_kernels().Int16LSB(pDst, piSrc, ulCount);
}

// Shares ToInt16's truncation: 0x12345678 is written as 12 34.
void clMiniEngine::ConvertInt16MSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    ConvertBigEndian<int16_t>(pDst, piSrc, ulCount, ToInt16);
}

void clMiniEngine::ConvertInt24LSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    ConvertPacked24(pDst, piSrc, ulCount, true);
}

void clMiniEngine::ConvertInt24MSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    ConvertPacked24(pDst, piSrc, ulCount, false);
}

// The word is already in the device's layout, so the kernel copies the block whole. It skips the
// copy for a count of 0, when the pointers may be null.
void clMiniEngine::ConvertInt32LSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    out_kernels().Int32LSB(pDst, piSrc, ulCount);
}

void clMiniEngine::ConvertInt32MSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    // No value changes, only the byte order: 0x12345678 is written as 12 34 56 78.
    ConvertBigEndian<int32_t>(pDst, piSrc, ulCount, [](int iWord) { return int32_t(iWord); });
}

void clMiniEngine::ConvertInt32LSB24(void *pDst, const int *piSrc, unsigned long ulCount)
{
    out_kernels().Int32LSB24(pDst, piSrc, ulCount);
}

void clMiniEngine::ConvertInt32MSB24(void *pDst, const int *piSrc, unsigned long ulCount)
{
    // The 24-bit sample sits in the low three bytes of a 32-bit item, and the signed shift fills
    // the top byte with the sign: 0x80000000 is written as FF 80 00 00.
    ConvertBigEndian<int32_t>(pDst, piSrc, ulCount, [](int iWord) { return int32_t(iWord >> 8); });
}

void clMiniEngine::ConvertFloat32LSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    out_kernels().Float32LSB(pDst, piSrc, ulCount);
}

void clMiniEngine::ConvertFloat32MSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    // Scaled as in the kernel's Float32LSB, then reversed: 0x40000000 becomes 0.5 and is written
    // as 3F 00 00 00.
    ConvertBigEndian<float>(pDst, piSrc, ulCount, ToFloat32);
}

void clMiniEngine::ConvertFloat64LSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    out_kernels().Float64LSB(pDst, piSrc, ulCount);
}

void clMiniEngine::ConvertFloat64MSB(void *pDst, const int *piSrc, unsigned long ulCount)
{
    ConvertBigEndian<double>(pDst, piSrc, ulCount, ToFloat64);
}

// Source item k goes to slot uChannel + k * uStride, and the slots of other channels are left
// alone, so a device buffer is filled by one call per channel.
void clMiniEngine::Interleave8(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    out_kernels().Interleave8(pDst, pSrc, uChannel, uStride, ulCount);
}

void clMiniEngine::Interleave16(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    out_kernels().Interleave16(pDst, pSrc, uChannel, uStride, ulCount);
}

void clMiniEngine::Interleave24(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    // No integer type is three bytes wide, so the kernels' typed template does not fit and each
    // item is copied as bytes. With uChannel 1 and uStride 2, item 3 goes to byte (1 + 6) * 3 =
    // 21.
    auto *ucpDst = static_cast<unsigned char *>(pDst);
    const auto *ucpSrc = static_cast<const unsigned char *>(pSrc);
    for (unsigned long k = 0; k < ulCount; k++)
        std::memcpy(ucpDst + (uChannel + k * uStride) * 3, ucpSrc + 3 * k, 3);
}

void clMiniEngine::Interleave32(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    out_kernels().Interleave32(pDst, pSrc, uChannel, uStride, ulCount);
}

void clMiniEngine::Interleave64(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    out_kernels().Interleave64(pDst, pSrc, uChannel, uStride, ulCount);
}

// ulCount items cover only ulCount / 2 device frames here, unlike in Interleave16, where they
// cover ulCount.
void clMiniEngine::InterleaveDualWire16(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    InterleaveDualWire(pDst, pSrc, uChannel, uStride, ulCount, 2);
}

void clMiniEngine::InterleaveDualWire24(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    InterleaveDualWire(pDst, pSrc, uChannel, uStride, ulCount, 3);
}

void clMiniEngine::InterleaveDualWire32(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    InterleaveDualWire(pDst, pSrc, uChannel, uStride, ulCount, 4);
}

void clMiniEngine::InterleaveDualWire64(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    InterleaveDualWire(pDst, pSrc, uChannel, uStride, ulCount, 8);
}

// The reverse of Interleave32: slot uChannel + k * uStride of the source becomes item k of pDst,
// which is packed without gaps.
void clMiniEngine::Deinterleave32(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    out_kernels().Deinterleave32(pDst, pSrc, uChannel, uStride, ulCount);
}

void clMiniEngine::Deinterleave8(void *pDst, const void *pSrc, unsigned int uChannel, unsigned int uStride,
    unsigned long ulCount)
{
    out_kernels().Deinterleave8(pDst, pSrc, uChannel, uStride, ulCount);
}
