// The byte readers under the ID3 tag and its frames.
#include <cstring>
#include <vector>

#include "formats/id3/ID3Text.h"
#include "formats/id3/ID3tag.h"

// Only lets go of the view: the bytes belong to the caller and are not freed.
void clID3base::Clear()
{
    pucCursor = nullptr;
    uRemaining = 0;
}

clID3base::~clID3base() = default;

// Called before the cursor moves, so a read that fails here consumes nothing.
void clID3base::Need(uint64_t uCount, const char *cpMethod) const
{
    if (uCount > uRemaining)
        XThrow<clXID3tag>("clID3base", cpMethod, "not enough data left");
}

uint8_t clID3base::ReadByte()
{
    Need(1, "ReadByte");
    const uint8_t u = pucCursor[0];
    pucCursor++;
    uRemaining--;
    return u;
}

uint16_t clID3base::ReadWord()
{
    Need(2, "ReadWord");
    // Most significant byte first, as in the other word readers: 0x01 0x02 gives 258.
    const uint16_t u = static_cast<uint16_t>((pucCursor[0] << 8) | pucCursor[1]);
    pucCursor += 2;
    uRemaining -= 2;
    return u;
}

uint32_t clID3base::ReadWord24()
{
    Need(3, "ReadWord24");
    const uint32_t u = (uint32_t(pucCursor[0]) << 16) | (uint32_t(pucCursor[1]) << 8) | pucCursor[2];
    pucCursor += 3;
    uRemaining -= 3;
    return u;
}

uint32_t clID3base::ReadDWord()
{
    Need(4, "ReadDWord");
    const uint32_t u = (uint32_t(pucCursor[0]) << 24) | (uint32_t(pucCursor[1]) << 16) |
                       (uint32_t(pucCursor[2]) << 8) | pucCursor[3];
    pucCursor += 4;
    uRemaining -= 4;
    return u;
}

// Synchsafe numbers carry 7 bits a byte with the top bit clear, so 00 00 02 01 is 2 x 128 + 1 =
// 257. Five bytes hold 35 bits, of which the result keeps the low 32.
uint32_t clID3base::SS2Int32(const unsigned char *pucBytes, unsigned uCount)
{
    uint32_t uResult = 0;
    for (unsigned i = 0; i < uCount; ++i)
    {
        if (pucBytes[i] >= 0x80)
            throw clXID3tag("clID3base::SS2Int32(): invalid data");
        uResult = (uResult << 7) | pucBytes[i];
    }
    return uResult;
}

uint32_t clID3base::ReadSS(unsigned uCount, const char *cpMethod)
{
    Need(uCount, cpMethod);
    const uint32_t u = SS2Int32(pucCursor, uCount);   // consumes nothing when invalid
    pucCursor += uCount;
    uRemaining -= uCount;
    return u;
}

uint32_t clID3base::ReadSS3()
{
    return ReadSS(3, "ReadSS3");
}

uint32_t clID3base::ReadSS4()
{
    return ReadSS(4, "ReadSS4");
}

uint32_t clID3base::ReadSS5()
{
    return ReadSS(5, "ReadSS5");
}

void clID3base::ReadBytes(void *pDest, uint64_t uCount)
{
    Need(uCount, "ReadBytes");
    // An empty read may come with a null pointer, which memcpy must not be given.
    if (uCount > 0)
        std::memcpy(pDest, pucCursor, uCount);
    pucCursor += uCount;
    uRemaining -= uCount;
}

// Returns the bytes consumed, closing zero included, so that callers can add up the parts of a
// frame. The search is bounded by uRemaining, not by the frame, so the caller must check the sum
// against the frame's size.
uint64_t clID3base::ReadString(clString &strTarget, uint8_t uEncoding)
{
    if (uRemaining == 0)
        throw clXID3tag("clID3base::ReadString(): not enough data left");
    uint64_t uUsed = 0;
    if (uEncoding == 1 || uEncoding == 2)
    {
        // Whole 16-bit units up to and including the first zero unit.
        while (uUsed + 2 <= uRemaining)
        {
            // Tested on whole units from the start, so the zeros in 01 00 00 41 do not end the
            // text: they belong to two different units.
            const bool bEnd = pucCursor[uUsed] == 0 && pucCursor[uUsed + 1] == 0;
            uUsed += 2;
            if (bEnd)
                break;
        }
        strTarget = id3_text::Decode(pucCursor, uUsed, id3_text::TEXT_UTF16);
    }
    else
    {
        const void *pZero = std::memchr(pucCursor, 0, uRemaining);
        // The 1 added counts the zero itself: "abc" and its zero use 4 bytes. Without a zero the
        // text takes all that is left.
        uUsed = pZero != nullptr ? static_cast<const unsigned char *>(pZero) - pucCursor + 1 : uRemaining;
        strTarget = id3_text::Decode(pucCursor, uUsed,
                                     uEncoding == 0 ? id3_text::TEXT_LATIN1 : id3_text::TEXT_RAW);
    }
    pucCursor += uUsed;
    uRemaining -= uUsed;
    return uUsed;
}
