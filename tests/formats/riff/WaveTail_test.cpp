// A WAV whose stated size cannot be trusted, opened as the player opens a
// file: the chunks after its sound are looked for only as the reading gets
// near them, a piece at a time, each byte once, whatever the bytes hold.
// The bytes the reader is asked for show it (the search's time is raced in
// bench/wav_read_bench).
#include "formats/riff/WaveIO.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/MemoryStream.h"

namespace
{

using Bytes = std::vector<uint8_t>;

void Put32(Bytes &v, size_t sizeAt, uint32_t u)
{
    for (int i = 0; i < 4; i++)
        v.at(sizeAt + size_t(i)) = uint8_t(u >> (8 * i));
}

// 16-bit stereo noise at 1/iDown of full scale.
Bytes Noise(size_t sizeBytes, uint32_t uSeed, int iDown = 2)
{
    Bytes v(sizeBytes);
    for (size_t i = 0; i < sizeBytes; i += 2)
    {
        uSeed = uSeed * 1664525u + 1013904223u;
        const int16_t i16 = int16_t((int32_t(uSeed >> 16) - 32768) / iDown);
        v[i] = uint8_t(i16);
        // An odd size (a chunk without its pad byte) ends on a half sample.
        if (i + 1 < sizeBytes)
            v[i + 1] = uint8_t(uint16_t(i16) >> 8);
    }
    return v;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Chunk(const char *cpID, const Bytes &vBody)
{
    Bytes v(cpID, cpID + 4);
    v.resize(8);
    Put32(v, 4, uint32_t(vBody.size()));
    v.insert(v.end(), vBody.begin(), vBody.end());
    if (vBody.size() & 1)
        v.push_back(0);
    return v;
}

// A 44.1 kHz 16-bit stereo WAV of vSound, its data size uSize, vAfter after it.
Bytes Wav(const Bytes &vSound, uint32_t uSize, const Bytes &vAfter)
{
    const uint8_t aFmt[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    Bytes v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const Bytes vFmt = Chunk("fmt ", Bytes(aFmt, aFmt + 16));
    v.insert(v.end(), vFmt.begin(), vFmt.end());
    const uint8_t aData[8] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
    v.insert(v.end(), aData, aData + 8);
    Put32(v, v.size() - 4, uSize);
    v.insert(v.end(), vSound.begin(), vSound.end());
    v.insert(v.end(), vAfter.begin(), vAfter.end());
    Put32(v, 4, uint32_t(v.size() - 8));
    return v;
}

// A live stream of known length (or, bLength false, of none) that keeps the
// furthest byte it gave.
class clCountedStream : public vlt_test::clMemoryStream
{
public:
    explicit clCountedStream(Bytes vBytes, bool bLengthP = true)
        : clMemoryStream(std::move(vBytes), true), bLength(bLengthP)
    {
    }
    size_t Read(void *pBuffer, size_t sizeBytes) override
    {
        const size_t sizeGot = clMemoryStream::Read(pBuffer, sizeBytes);
        sizeGiven = sizePos;
        return sizeGot;
    }
    uint64_t Size() override { return bLength ? vBytes.size() : 0; }
    size_t sizeGiven = 0;

private:
    bool bLength;
};

struct stRead
{
    size_t sizeAtOpen = 0;        // bytes the reader gave to open the file
    size_t sizeAtFirst = 0;       // ... and to read its first block
    size_t sizeInAll = 0;         // ... and to read it to its end
    Bytes vSound;                 // the samples' bytes, as read
    bool bEndsAtChunk = false;
    uint64_t uFramesShown = 0;    // the length known at the open
};

// Opens the file as a local one and reads it to its end in 1/75 s blocks.
stRead ReadThrough(const Bytes &vFile)
{
    stRead Read;
    auto *pStream = new vlt_test::clMemoryStream(vFile, false);
    clWaveIO Wave;
    Wave.Open(pStream);
    Read.sizeAtOpen = pStream->uBytesRead;
    Read.uFramesShown = Wave.GetFrameCountSoFar();
    std::vector<int> vBlock(588 * 2);
    for (bool bFirst = true;; bFirst = false)
    {
        const size_t sizeGot = Wave.Read(vBlock.data(), vBlock.size());
        if (bFirst)
            Read.sizeAtFirst = pStream->uBytesRead - Read.sizeAtOpen;
        for (size_t i = 0; i < sizeGot; i++)
        {
            Read.vSound.push_back(uint8_t(vBlock[i]));
            Read.vSound.push_back(uint8_t(uint32_t(vBlock[i]) >> 8));
        }
        if (sizeGot < vBlock.size())
            break;
    }
    Read.sizeInAll = pStream->uBytesRead;
    Read.bEndsAtChunk = Wave.GetDataChunk()->EndsAtChunk();
    // A seek to the last frame of the length shown at the open, past where
    // the sound was found to end, ends the track.
    Wave.SeekFrame(Read.uFramesShown - 1);
    EXPECT_EQ(Wave.Read(vBlock.data(), vBlock.size()), 0u);
    return Read;
}

}  // namespace

// 24 MB of sound whose size runs past the end, a chunk of 300 KB and one
// after it: the open reads the headers alone and the first block about
// itself; the search reads the tail once, as the reading gets there (before,
// the open read the whole tail, up to 64 MB, into memory, at every open).
TEST(WaveTail, TheTailIsLookedAtAsTheReadingGetsThere)
{
    const Bytes vSound = Noise(24u << 20, 5);
    const Bytes vAfter = Chunk("LIST", Noise(300001, 9)) + Chunk("JUNK", Bytes(26, 'x'));
    const uint32_t uPast = uint32_t(vSound.size() + vAfter.size() + 1000);
    for (const uint32_t uSize : {0xFFFFFFFFu, uPast})
    {
        SCOPED_TRACE(uSize);
        const Bytes vFile = Wav(vSound, uSize, vAfter);
        const stRead Read = ReadThrough(vFile);
        EXPECT_LT(Read.sizeAtOpen, 100u);
        EXPECT_LT(Read.sizeAtFirst, 4 * 588 * 4 + 8u);
        EXPECT_LT(Read.sizeInAll, 2 * vFile.size() + (64u << 10));
        EXPECT_TRUE(Read.bEndsAtChunk);
        EXPECT_EQ(Read.vSound.size(), vSound.size());
        EXPECT_TRUE(Read.vSound == vSound);
    }
}

// The sound's last 8 MB made of empty chunk headers, as an attack would
// have it: they run to the end as whole chunks, so the sound ends at the
// first of them, found by one pass over them (before, each place was
// followed anew, 64 links deep: seconds for a tail of 64 MB, and the sound
// ended at the last 64 headers, all the others played). The music before
// them is at -18 dBFS, where no four bytes of it can look like an id.
TEST(WaveTail, EmptyChunkHeadersCostOnePass)
{
    const Bytes vMusic = Noise(4u << 20, 3, 8);
    Bytes vJunk;
    for (size_t i = 0; i < (8u << 20) / 8; i++)
        vJunk.insert(vJunk.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
    Bytes vSound = vMusic;
    vSound.insert(vSound.end(), vJunk.begin(), vJunk.end());
    const Bytes vFile = Wav(vSound, 0xFFFFFFFF, {});
    const stRead Read = ReadThrough(vFile);
    EXPECT_LT(Read.sizeAtOpen, 100u);
    EXPECT_LT(Read.sizeInAll, 2 * vFile.size() + (64u << 10));
    EXPECT_TRUE(Read.bEndsAtChunk);
    EXPECT_EQ(Read.vSound.size(), vMusic.size());
    EXPECT_TRUE(Read.vSound == vMusic);
}

// The same 24 MB over a stream of known length (loud noise, where many
// places look like headers for a while): the bytes read and not yet played,
// held until they are told from a chunk's, stay within twice the stream's
// tail of 8 MB (its read-ahead and the search); over a stream of no given
// length, as a live one would send it, little more than the chunks after
// the sound are held (a place in the music that looks like a header does
// not hold it back: the stream may come no faster than it plays). Every
// sample plays, none of the chunks (before, the 300 KB chunk played as
// noise; without a length, it still did).
TEST(WaveTail, AStreamHoldsBackAtMostItsTail)
{
    for (const bool bLength : {true, false})
    {
        SCOPED_TRACE(bLength ? "known length" : "no length");
        const Bytes vSound = Noise(24u << 20, 5);
        const Bytes vAfter = Chunk("LIST", Noise(300001, 9)) + Chunk("JUNK", Bytes(26, 'x'));
        auto *pStream = new clCountedStream(Wav(vSound, 0xFFFFFFFF, vAfter), bLength);
        clWaveIO Wave;
        Wave.Open(pStream);
        const size_t sizeStart = Wave.GetDataChunk()->GetStart();
        std::vector<int> vBlock(588 * 2);
        Bytes vRead;
        size_t sizeMostHeld = 0;
        for (;;)
        {
            const size_t sizeGot = Wave.Read(vBlock.data(), vBlock.size());
            for (size_t i = 0; i < sizeGot; i++)
            {
                vRead.push_back(uint8_t(vBlock[i]));
                vRead.push_back(uint8_t(uint32_t(vBlock[i]) >> 8));
            }
            sizeMostHeld = std::max(sizeMostHeld, pStream->sizeGiven - sizeStart - vRead.size());
            if (sizeGot < vBlock.size())
                break;
        }
        EXPECT_LE(sizeMostHeld, bLength ? 2 * clWaveDataChunk::kStreamTailBytes + (1u << 20)
                                        : vAfter.size() + (1u << 18));
        EXPECT_TRUE(Wave.GetDataChunk()->EndsAtChunk());
        EXPECT_EQ(vRead.size(), vSound.size());
        EXPECT_TRUE(vRead == vSound);
    }
}

namespace
{

// A stream whose server serves byte ranges, of known length or (bLength
// false) of none.
class clRangedStream : public vlt_test::clMemoryStream
{
public:
    clRangedStream(Bytes vBytes, bool bLengthP) : clMemoryStream(std::move(vBytes), true), bLength(bLengthP) {}
    void Seek(uint64_t uOffset) override
    {
        if (uOffset > vBytes.size())
            throw clXStreamReader("clRangedStream::Seek(): beyond the end");
        sizePos = uOffset;
    }
    uint64_t Size() override { return bLength ? vBytes.size() : 0; }
    bool CanSeek() override { return true; }

private:
    bool bLength;
};

// The rest of the track from where it stands, as bytes of 16-bit samples.
Bytes ReadRest(clWaveIO &Wave)
{
    std::vector<int> vBlock(588 * 2);
    Bytes vRead;
    for (;;)
    {
        const size_t sizeGot = Wave.Read(vBlock.data(), vBlock.size());
        for (size_t i = 0; i < sizeGot; i++)
        {
            vRead.push_back(uint8_t(vBlock[i]));
            vRead.push_back(uint8_t(uint32_t(vBlock[i]) >> 8));
        }
        if (sizeGot < vBlock.size())
            return vRead;
    }
}

}  // namespace

// The same 24 MB over a stream that seeks, of known length or of none,
// sought before anything is read: to 10 ms past the sound, the track ends,
// and to 0.1 s before its end, the rest of the sound plays and nothing after
// it; the search reads the bytes before the place from the last 8 MB before
// it, and no more (before, it began at the place sought, and the 300 KB
// chunk played as noise from there; without a length, the chunks were not
// looked for at all).
TEST(WaveTail, AStreamsSeekReadsAtMostItsTail)
{
    const Bytes vSound = Noise(24u << 20, 5);
    const Bytes vAfter = Chunk("LIST", Noise(300001, 9)) + Chunk("JUNK", Bytes(26, 'x'));
    const size_t sizeFrame = 4;
    const uint64_t uFrames = vSound.size() / sizeFrame;
    for (const bool bLength : {true, false})
        for (const uint64_t uFrame : {uFrames + 441, uFrames - 4410})
        {
            SCOPED_TRACE(std::to_string(uFrame) + (bLength ? "" : ", no length"));
            auto *pStream = new clRangedStream(Wav(vSound, 0xFFFFFFFF, vAfter), bLength);
            clWaveIO Wave;
            Wave.Open(pStream);
            const size_t sizeAtOpen = pStream->uBytesRead;
            Wave.SeekFrame(uFrame);
            const Bytes vRead = ReadRest(Wave);
            EXPECT_TRUE(Wave.GetDataChunk()->EndsAtChunk());
            const size_t sizeRest = uFrame < uFrames ? size_t(uFrames - uFrame) * sizeFrame : 0;
            EXPECT_EQ(vRead.size(), sizeRest);
            EXPECT_TRUE(std::equal(vRead.begin(), vRead.end(), vSound.end() - long(sizeRest)));
            EXPECT_LE(pStream->uBytesRead - sizeAtOpen, clWaveDataChunk::kStreamTailBytes + (1u << 20));
        }
}

// A stream of no given length sought 10 s past its end (its length shown
// is the stand-in's): the track ends; sought back to 0.1 s before the
// sound's end, the rest of the sound plays, and nothing of the chunks after
// it, though the search had started only 8 MB before the first place.
TEST(WaveTail, AStreamOfNoLengthSoughtPastItsEndAndBack)
{
    const Bytes vSound = Noise(24u << 20, 5);
    const Bytes vAfter = Chunk("LIST", Noise(300001, 9)) + Chunk("JUNK", Bytes(26, 'x'));
    const uint64_t uFrames = vSound.size() / 4;
    auto *pStream = new clRangedStream(Wav(vSound, 0xFFFFFFFF, vAfter), false);
    clWaveIO Wave;
    Wave.Open(pStream);
    Wave.SeekFrame(uFrames + 441000);
    EXPECT_EQ(ReadRest(Wave).size(), 0u);
    Wave.SeekFrame(uFrames - 4410);
    const Bytes vRead = ReadRest(Wave);
    EXPECT_EQ(vRead.size(), 4410u * 4);
    EXPECT_TRUE(std::equal(vRead.begin(), vRead.end(), vSound.end() - long(vRead.size())));
    EXPECT_TRUE(Wave.GetDataChunk()->EndsAtChunk());
}
