// The format record of a WAVE ("fmt ") or AIFF ("COMM") file and what the
// readers ask of it.
#include <cstring>
#include <string>

#include "formats/riff/WaveChunk.h"
#include "transports/StreamReader.h"

namespace
{

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The first two bytes hold the format tag in little-endian order, here 3; the other fourteen are
// the same as in the PCM GUID below.
const unsigned char ucGuidFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const unsigned char ucGuidPCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

const char *const cpFormatClass = "clWaveFormatChunk";

// Loops because one Read may return fewer bytes than asked for; a return of 0 before the record is
// full counts as truncation and throws.
void ReadRecord(clStreamReader *pReader, void *pRecord, size_t sizeRecord)
{
    size_t sizeHave = 0;
    auto *pucRecord = static_cast<unsigned char *>(pRecord);
    while (sizeHave < sizeRecord)
    {
        const size_t sizeRead = pReader->Read(pucRecord + sizeHave, sizeRecord - sizeHave);
        if (sizeRead == 0)
            XThrow<clXWave>(cpFormatClass, cpFormatClass, "truncated chunk");
        sizeHave += sizeRead;
    }
}

}  // namespace

// With any other id nothing of the body is read and both flags stay false, so the getters return
// 0.
clWaveFormatChunk::clWaveFormatChunk(const uint64_t &uHeader, clStreamReader *pReader,
                                     bool bBigEndian)
    : bFmt(false), bComm(false), ucFmt{}, ucComm{}
{
    SetHeader(uHeader, bBigEndian);
    if (strID == "fmt ")
    {
        // The upper bound is the size of ucFmt. Fields beyond a shorter record keep the zeros of
        // the initializer.
        if (sizeChunk < 14 || sizeChunk > 40)
            XThrow<clXWave>(cpFormatClass, cpFormatClass, "data size error");
        ReadRecord(pReader, ucFmt, static_cast<size_t>(sizeChunk));
        // Chunks are padded to an even length and the size does not count the pad byte; without
        // the skip the next header would be read one byte early.
        if (sizeChunk & 1)
            pReader->Skip(1);
        // Must come before GetFormatTag, which returns 0 while bFmt is false.
        bFmt = true;
        const uint16_t uTag = GetFormatTag();
        if (uTag != WAVE_FORMAT_PCM && uTag != WAVE_FORMAT_IEEE_FLOAT && uTag != WAVE_FORMAT_EXTENSIBLE)
            XThrow<clXWave>(cpFormatClass, cpFormatClass, "unsupported format " + std::to_string(uTag));
    }
    else if (strID == "COMM")
    {
        if (sizeChunk < 18)
            XThrow<clXWave>(cpFormatClass, cpFormatClass, "data size error");
        ReadRecord(pReader, ucComm, 18);
        // What follows the 18 bytes kept, plus the pad byte: a size of 23 leaves 5 + 1 = 6 to
        // skip, a size of 18 leaves none.
        const uint64_t uRest = sizeChunk - 18 + (sizeChunk & 1);
        if (uRest > 0)
            pReader->Skip(uRest);
        bComm = true;
    }
}

clWaveFormatChunk::~clWaveFormatChunk() = default;

int clWaveFormatChunk::GetType() const
{
    if (bFmt)
        return 1;
    if (bComm)
        return 2;
    return 0;
}

uint16_t clWaveFormatChunk::FmtWord(size_t sizeOffset) const
{
    return static_cast<uint16_t>(ucFmt[sizeOffset] | (ucFmt[sizeOffset + 1] << 8));
}

uint16_t clWaveFormatChunk::GetFormatTag() const
{
    return bFmt ? FmtWord(0) : 0;
}

uint16_t clWaveFormatChunk::GetChannels() const
{
    if (bFmt)
        return FmtWord(2);
    if (bComm)
        return static_cast<uint16_t>((ucComm[0] << 8) | ucComm[1]);
    return 0;
}

uint32_t clWaveFormatChunk::GetSampleRate() const
{
    // Each byte is widened first, as a byte of 0x80 or more shifted by 24 would overflow a signed
    // int.
    if (bFmt)
        return uint32_t(ucFmt[4]) | (uint32_t(ucFmt[5]) << 8) | (uint32_t(ucFmt[6]) << 16) |
               (uint32_t(ucFmt[7]) << 24);
    // The 80-bit rate follows channels (2 bytes), frame count (4) and bits (2). Unlike the "fmt "
    // branch, this one can throw.
    if (bComm)
        return Ext2Int(ucComm + 8);
    return 0;
}

uint64_t clWaveFormatChunk::GetStatedRate() const
{
    return bComm ? Ext2Value(ucComm + 8) : GetSampleRate();
}

uint16_t clWaveFormatChunk::ContainerBits() const
{
    if (bFmt)
        return FmtWord(14);
    if (bComm)
        return static_cast<uint16_t>((ucComm[6] << 8) | ucComm[7]);
    return 0;
}

uint16_t clWaveFormatChunk::GetSampleSize() const
{
    // Rounds up to whole bytes: 12 bits give 19 / 8 = 2, 24 bits give 3.
    return static_cast<uint16_t>((ContainerBits() + 7) / 8);
}

// For 24 valid bits in a 32-bit container this returns 24, while GetSampleSize still gives 4.
uint16_t clWaveFormatChunk::GetBits() const
{
    // Some writers leave the valid bits of an extensible format at 0: the
    // container's width is then the best answer.
    if (bFmt && GetFormatTag() == WAVE_FORMAT_EXTENSIBLE && FmtWord(16) == 22 && FmtWord(18) != 0)
        return FmtWord(18);
    return ContainerBits();
}

bool clWaveFormatChunk::IsFloat() const
{
    if (!bFmt)
        return false;
    const uint16_t uTag = GetFormatTag();
    // An extensible record whose extension size is not 22 matches no case below and ends at the
    // last throw.
    if (uTag == WAVE_FORMAT_EXTENSIBLE && FmtWord(16) == 22)
    {
        if (std::memcmp(ucFmt + 24, ucGuidFloat, 16) == 0)
            return true;
        if (std::memcmp(ucFmt + 24, ucGuidPCM, 16) == 0)
            return false;
        throw clXWave("clWaveFormatChunk::IsFloat(): unsupported format");
    }
    if (uTag == WAVE_FORMAT_IEEE_FLOAT)
        return true;
    if (uTag == WAVE_FORMAT_PCM)
        return false;
    throw clXWave("clWaveFormatChunk::IsFloat(): unsupported format: " + std::to_string(uTag));
}

uint32_t clWaveFormatChunk::Ext2Int(const unsigned char *pucExt80)
{
    const uint16_t uSignExp = static_cast<uint16_t>((pucExt80[0] << 8) | pucExt80[1]);
    const int iExp = (uSignExp & 0x7FFF) - 16383;
    // A negative value or one below 1 gives 0 without throwing; other values out of range throw.
    if ((uSignExp & 0x8000) != 0 || iExp < 0)
        return 0;
    // From 2^32 up the value cannot be a rate.
    const uint64_t uRate = Ext2Value(pucExt80);
    // The exponent is tested as well because a mantissa with leading zeros can give a small result
    // even from a large exponent.
    if (iExp >= 32 || uRate == 0 || uRate > 12288000)
        throw clXWave("clWaveFormatChunk::Ext2Int(): range error");
    return static_cast<uint32_t>(uRate);
}

uint64_t clWaveFormatChunk::Ext2Value(const unsigned char *pucExt80)
{
    const uint16_t uSignExp = static_cast<uint16_t>((pucExt80[0] << 8) | pucExt80[1]);
    uint64_t uMantissa = 0;
    for (int i = 2; i < 10; ++i)
        uMantissa = (uMantissa << 8) | pucExt80[i];
    const int iExp = (uSignExp & 0x7FFF) - 16383;
    if ((uSignExp & 0x8000) != 0 || iExp < 0)
        return 0;
    // From here on the shift count below would be negative, which is undefined; infinities and
    // NaNs with a clear sign bit also end here.
    if (iExp >= 64)
        return UINT64_MAX;
    // The mantissa's top bit is worth 2^iExp, so the shift drops the fraction. For 44100 the
    // exponent field 0x400E gives iExp 15, and 0xAC44000000000000 >> 48 is 0xAC44 = 44100.
    return uMantissa >> (63 - iExp);
}
