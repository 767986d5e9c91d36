// The RIFF/WAVE and AIFF chunk walk on files built byte by byte: layouts,
// sizes, ids, the stream case, and every malformed form.
#include "formats/riff/WaveChunk.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/MemoryStream.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using vlt_test::clMemoryStream;

// Takes the left side by value, so a chain such as Str(...) + LE32(...) + vBody grows one buffer
// from left to right and leaves the named operands unchanged.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the characters without a terminating zero, so Str("INFOodd") is exactly 7 bytes, an odd
// chunk body.
Bytes Str(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

Bytes LE32(uint32_t u)
{
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

Bytes BE32(uint32_t u)
{
    return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

Bytes LE16(uint16_t u)
{
    return {uint8_t(u), uint8_t(u >> 8)};
}

// A chunk with its pad byte; bBig for the AIFF byte order.
Bytes Chunk(const std::string &strID, const Bytes &vBody, bool bBig = false, bool bPad = true)
{
    // The size field holds the body length alone, without the 8 header bytes and without the pad
    // byte. A 3-byte body therefore declares 3 and takes 12 bytes in the file; with bPad false it
    // ends after 11.
    Bytes v = Str(strID) + (bBig ? BE32(uint32_t(vBody.size())) : LE32(uint32_t(vBody.size()))) + vBody;
    if (bPad && (vBody.size() & 1))
        v.push_back(0);
    return v;
}

Bytes Riff(const Bytes &vChunks, const std::string &strType = "WAVE")
{
    // The form size counts the 4 type characters and the chunks, but not the 8 bytes of id and
    // size before them. Whatever is passed in vChunks, trailing garbage included, thus lies inside
    // the declared form.
    return Str("RIFF") + LE32(uint32_t(4 + vChunks.size())) + Str(strType) + vChunks;
}

Bytes Aiff(const Bytes &vChunks, const std::string &strType = "AIFF")
{
    return Str("FORM") + BE32(uint32_t(4 + vChunks.size())) + Str(strType) + vChunks;
}

Bytes Fmt(uint16_t uTag = 1, uint16_t uChannels = 2, uint32_t uRate = 44100, uint16_t uBits = 16)
{
    // Gives the 16-byte record. Byte rate and block alignment stay 0, so a sample size the tests
    // expect can come only from the bit count: 20 bits must give 3 bytes.
    return LE16(uTag) + LE16(uChannels) + LE32(uRate) + LE32(0) + LE16(0) + LE16(uBits);
}

// A 40-byte record: the 16 bytes of Fmt, the extension size, then the 22 bytes it announces (2 for
// the valid bits, 4 for the channel mask, 16 for the sub-format GUID). The GUID starts at offset
// 24, and its first byte tells integer (1) from float (3).
Bytes Extensible(uint16_t uContainer, uint16_t uValid, bool bFloat)
{
    Bytes vGuid = {uint8_t(bFloat ? 3 : 1), 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    return Fmt(0xFFFE, 2, 48000, uContainer) + LE16(22) + LE16(uValid) + LE32(3) + vGuid;
}

// The 80-bit extended form of an integer rate.
Bytes Ext80(uint64_t uRate)
{
    // Shifts the rate up until its top bit is set, as the format stores the leading 1 explicitly,
    // and lowers the exponent with each shift. 44100 takes 48 shifts, leaving exponent 15: 16383 +
    // 15 = 0x400E, then the mantissa AC 44 and six zero bytes. The rate must not be 0, since no
    // shift would ever set the top bit.
    int iExp = 63;
    while (!(uRate & (1ull << 63)))
    {
        uRate <<= 1;
        iExp--;
    }
    const uint16_t uSE = uint16_t(16383 + iExp);
    Bytes v = {uint8_t(uSE >> 8), uint8_t(uSE)};
    for (int i = 7; i >= 0; --i)
        v.push_back(uint8_t(uRate >> (8 * i)));
    return v;
}

// The frame count is written as 0 whatever the SSND chunk holds, so the data sizes checked in the
// tests have to come from the sample chunk itself.
Bytes Comm(uint16_t uChannels, const Bytes &vRate, uint16_t uBits = 16)
{
    return Bytes{uint8_t(uChannels >> 8), uint8_t(uChannels)} + BE32(0) +
           Bytes{uint8_t(uBits >> 8), uint8_t(uBits)} + vRate;
}

Bytes Id3Tag(const std::string &strTitle)
{
    // The seven bytes after the frame id are the 4-byte size, two flag bytes and the text
    // encoding, which the size counts: "Song" gives 5. ID3v2.4 sizes carry 7 bits per byte and
    // just the last byte is filled here, so the whole frame has to stay below 128 bytes, which
    // allows a title of up to 116 characters.
    const Bytes vFrame = Str("TIT2") + Bytes{0, 0, 0, uint8_t(strTitle.size() + 1), 0, 0, 0} + Str(strTitle);
    return Str("ID3") + Bytes{4, 0, 0, 0, 0, 0, uint8_t(vFrame.size())} + vFrame;
}

// The constructor does the whole walk and throws on a refused file. The chunks go on reading
// through Stream afterwards, so the caller has to keep it alive as long as the result.
std::unique_ptr<clWaveMainChunk> Walk(clMemoryStream &Stream)
{
    return std::make_unique<clWaveMainChunk>(&Stream);
}

// Turns the outcome into text, so that one table can hold accepted and refused files. Catching
// std::exception lets a failure of an unexpected type show up as a wrong message instead of ending
// the test.
std::string WalkError(const Bytes &v, bool bStream = false)
{
    clMemoryStream Stream(v, bStream);
    try
    {
        Walk(Stream);
    }
    catch (const std::exception &x)
    {
        return x.what();
    }
    return "(no error)";
}

}  // namespace

TEST(WaveChunk, WaveLayoutWithOtherChunksAndTag)
{
    const Bytes vSamples = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes v = Riff(Chunk("fmt ", Fmt()) + Chunk("LIST", Str("INFOodd")) + Chunk("fact", LE32(2)) +
                         Chunk("data", vSamples) + Chunk("id3 ", Id3Tag("Song")));
    clMemoryStream Stream(v, false);
    auto pMain = Walk(Stream);
    EXPECT_EQ(pMain->GetType(), 1);
    // The tag chunk lies behind the samples, so a count of five shows that a seekable file is
    // walked past its data before the reader goes back to the first sample.
    ASSERT_EQ(pMain->GetSubChunks().size(), 5u);
    EXPECT_EQ(pMain->GetSubChunks()[1]->GetSize(), 7u);   // odd body, pad byte skipped
    auto *pTag = dynamic_cast<clWaveTagChunk *>(pMain->GetSubChunkById("id3 "));
    ASSERT_NE(pTag, nullptr);
    EXPECT_STREQ(pTag->Tag.GetTitle().c_str(), "Song");
    auto *pData = dynamic_cast<clWaveDataChunk *>(pMain->GetSubChunkById("data"));
    ASSERT_NE(pData, nullptr);
    // The reader stands at the first sample.
    EXPECT_EQ(Stream.Tell(), pData->GetStart());
    uint8_t ucBuf[16];
    // The buffer has room for 16 bytes and the file goes on with the tag chunk, yet the read must
    // end with the chunk's 8 bytes.
    EXPECT_EQ(pData->Read(ucBuf, sizeof(ucBuf)), 8u);
    EXPECT_EQ(ucBuf[7], 8);
}

TEST(WaveChunk, FormatRecordSizesAndTags)
{
    const Bytes v18 = Fmt() + LE16(0);
    Bytes v12 = Fmt();
    v12.resize(12);
    const struct
    {
        Bytes vFmt;
        // The expected message, or nullptr for a record that must be accepted. Lengths 16, 18 and
        // 40 pass, while 12 and 48 are refused for their size.
        const char *cpError;
    } aCases[] = {
        {Fmt(), nullptr},
        {v18, nullptr},
        {Extensible(32, 24, false), nullptr},
        {v12, "clWaveFormatChunk::clWaveFormatChunk(): data size error"},
        {Extensible(32, 24, false) + Bytes(8, 0), "clWaveFormatChunk::clWaveFormatChunk(): data size error"},
        {Fmt(2), "clWaveFormatChunk::clWaveFormatChunk(): unsupported format 2"},
    };
    for (const auto &Case : aCases)
    {
        const Bytes v = Riff(Chunk("fmt ", Case.vFmt) + Chunk("data", Bytes(8, 0)));
        EXPECT_EQ(WalkError(v), Case.cpError ? Case.cpError : "(no error)") << Case.vFmt.size();
    }

    const struct
    {
        Bytes vFmt;
        // uSize is the container's width in bytes and uBits the significant bits within it, so 24
        // valid bits in a 32-bit container give 4 and 24. A plain record has one bit count for
        // both: 20 bits round up to 3 bytes.
        unsigned uSize, uBits;
        bool bFloat;
    } aFormats[] = {
        {Extensible(32, 24, false), 4, 24, false},
        {Extensible(32, 32, true), 4, 32, true},
        {Extensible(24, 20, false), 3, 20, false},
        {Extensible(24, 0, false), 3, 24, false},   // valid bits left 0: the container's
        {Fmt(3, 2, 44100, 64), 8, 64, true},
        {Fmt(1, 1, 8000, 20), 3, 20, false},
    };
    for (const auto &Case : aFormats)
    {
        clMemoryStream Stream(Riff(Chunk("fmt ", Case.vFmt) + Chunk("data", Bytes(8, 0))), false);
        auto pMain = Walk(Stream);
        auto *pFmt = dynamic_cast<clWaveFormatChunk *>(pMain->GetSubChunkById("fmt "));
        ASSERT_NE(pFmt, nullptr);
        EXPECT_EQ(pFmt->GetSampleSize(), Case.uSize);
        EXPECT_EQ(pFmt->GetBits(), Case.uBits);
        EXPECT_EQ(pFmt->IsFloat(), Case.bFloat);
    }

    // An extensible format with an unknown sub-format fails at the question.
    Bytes vOdd = Extensible(16, 16, false);
    // Offset 24 is the first byte of the sub-format GUID (16 + 2 + 2 + 4 bytes precede it); 9 is
    // neither the integer nor the float code.
    vOdd[24] = 9;
    clMemoryStream Stream(Riff(Chunk("fmt ", vOdd) + Chunk("data", Bytes(8, 0))), false);
    auto pMain = Walk(Stream);
    EXPECT_THROW(dynamic_cast<clWaveFormatChunk *>(pMain->GetSubChunkById("fmt "))->IsFloat(), clXWave);
}

TEST(WaveChunk, AiffRatesAndDataRegion)
{
    const struct
    {
        Bytes vRate;
        uint32_t uRate;
        // Tells whether GetSampleRate() throws. The walk itself succeeds for these files too,
        // because the rate is not judged until it is asked for. The neighbours 12288000 and
        // 12288001 mark the highest rate accepted, while a fraction below 1 and a negative rate
        // come back as 0 without an error.
        bool bError;
    } aCases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100, false},
        {Ext80(12288000), 12288000, false},
        {Ext80(12288001), 0, true},
        {{0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0, false},   // 0.5 Hz
        {{0x40, 0x3E, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0, true},    // 2^63
        {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 0, false},   // negative
    };
    for (const auto &Case : aCases)
    {
        const Bytes v = Aiff(Chunk("COMM", Comm(2, Case.vRate), true) +
                             Chunk("SSND", BE32(0) + BE32(0) + Bytes(12, 0), true));
        clMemoryStream Stream(v, false);
        auto pMain = Walk(Stream);
        EXPECT_EQ(pMain->GetType(), 2);
        auto *pFmt = dynamic_cast<clWaveFormatChunk *>(pMain->GetSubChunkById("COMM"));
        if (Case.bError)
            EXPECT_THROW(pFmt->GetSampleRate(), clXWave);
        else
            EXPECT_EQ(pFmt->GetSampleRate(), Case.uRate);
        auto *pData = dynamic_cast<clWaveDataChunk *>(pMain->GetSubChunkById("SSND"));
        // The SSND body is 20 bytes long, of which the first 8 are the offset and block size
        // fields, so 12 are left for samples. The body is even and last in the file, hence the
        // start at 12 bytes before the end.
        EXPECT_EQ(pData->GetDataSize(), 12u);
        EXPECT_EQ(pData->GetStart(), v.size() - 12);
    }
}

// A tag chunk that holds no readable tag costs the tag, not the file: the
// walk goes on, and the chunk keeps why for the transport to tell.
TEST(WaveChunk, ATagThatCannotBeReadIsPassedOver)
{
    const Bytes vWave = Chunk("fmt ", Fmt()) + Chunk("data", Bytes(8, 0));
    Bytes vCut = Id3Tag("Song");
    // Chunk() later writes the size of the shortened body, so the chunk is whole and just the tag
    // inside claims one byte more than it has. That separates a damaged tag, which is passed over,
    // from a chunk that runs past the file, which RefusedForms covers.
    vCut.pop_back();
    const struct
    {
        const char *cpCase;
        Bytes vData;
        const char *cpDamage;
    } aCases[] = {
        {"tag not ID3", Riff(vWave + Chunk("id3 ", Str("TAG....."))), "clID3tag::Parse(): not an ID3v2 tag"},
        {"tag a byte short, before the sound", Riff(Chunk("fmt ", Fmt()) + Chunk("ID3 ", vCut) + Chunk("data", Bytes(8, 0))),
         "clID3tag::Parse(): incomplete data"},
        {"whole tag", Riff(vWave + Chunk("id3 ", Id3Tag("Song"))), ""},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        clMemoryStream Stream(Case.vData, false);
        std::unique_ptr<clWaveMainChunk> pMain;
        ASSERT_NO_THROW(pMain = Walk(Stream));
        // The table spells the chunk id both as "id3 " and as "ID3 ", and the lookup is tried with
        // each. Both must give a tag chunk, even when its tag could not be read.
        const auto *pTag = dynamic_cast<const clWaveTagChunk *>(
            pMain->GetSubChunkById("id3 ") != nullptr ? pMain->GetSubChunkById("id3 ") : pMain->GetSubChunkById("ID3 "));
        ASSERT_NE(pTag, nullptr);
        EXPECT_EQ(pTag->GetDamage(), Case.cpDamage);
        // An empty damage text stands for a tag that was read, with its single title frame; a
        // damaged tag must leave no frames behind.
        EXPECT_EQ(pTag->Tag.GetFrameCount(), *Case.cpDamage == 0 ? 1u : 0u);
        // In the second case the damaged tag comes before the samples, so finding the data shows
        // that the walk went on from the right position.
        EXPECT_EQ(pMain->GetSubChunkById("data")->GetSize(), 8u);
    }
}

TEST(WaveChunk, RefusedForms)
{
    const Bytes vWave = Chunk("fmt ", Fmt()) + Chunk("data", Bytes(8, 0));
    const Bytes vAiff = Chunk("COMM", Comm(2, Ext80(44100)), true) +
                        Chunk("SSND", BE32(0) + BE32(0) + Bytes(4, 0), true);
    // Just the form id is changed here and in vRIFX; sizes and chunks stay those of a good file,
    // so the refusal can come only from the id.
    Bytes vRF64 = Riff(vWave);
    std::copy_n("RF64", 4, vRF64.begin());
    Bytes vRIFX = Riff(vWave);
    vRIFX[3] = 'X';
    const std::string strMissing = "clWaveMainChunk::clWaveMainChunk(): mandatory chunks missing";
    // strMissing is the answer wherever the walk ends without both format and data: an unknown
    // form id, a file shorter than its header, or a declared form size of 4, which covers the type
    // alone and so hides the chunks that follow. A wrong form type has its own message.
    const struct
    {
        const char *cpCase;
        Bytes vData;
        std::string strError;
    } aCases[] = {
        {"AIFC", Aiff(vAiff, "AIFC"), "clWaveMainChunk::clWaveMainChunk(): compressed AIFF (AIFF-C) is not read"},
        {"FORM not AIFF", Aiff(vAiff, "8SVX"), "clWaveMainChunk::clWaveMainChunk(): not an AIFF file"},
        {"RIFF not WAVE", Riff(vWave, "AVI "), "clWaveMainChunk::clWaveMainChunk(): not a WAVE file"},
        {"RF64", vRF64, strMissing},
        {"RIFX", vRIFX, strMissing},
        {"short", Str("RIF"), strMissing},
        {"no data", Riff(Chunk("fmt ", Fmt())), strMissing},
        {"form size 4", Str("RIFF") + LE32(4) + Str("WAVE") + vWave, strMissing},
        {"empty data", Riff(Chunk("fmt ", Fmt()) + Chunk("data", {})),
         "clWaveDataChunk::Seek(): sizeNewPos >= sizeChunk"},
        {"SSND below 8", Aiff(Chunk("COMM", Comm(2, Ext80(44100)), true) + Chunk("SSND", BE32(0), true)),
         "clWaveDataChunk::clWaveDataChunk(): data size error"},
        {"tag beyond the file", Riff(Chunk("fmt ", Fmt()) + Str("id3 ") + LE32(1000) + Bytes(10, 0)),
         "clWaveTagChunk::clWaveTagChunk(): chunk beyond the end of the file"},
        {"huge tag", Riff(Chunk("fmt ", Fmt()) + Str("ID3 ") + LE32(0xFFFFFFF0u) + Bytes(10, 0)),
         "clWaveTagChunk::clWaveTagChunk(): chunk beyond the end of the file"},
        {"cut in the samples before the format", Riff(Str("data") + LE32(100) + Bytes(10, 0)),
         "clWaveMainChunk::clWaveMainChunk(): mandatory chunks missing"},
        {"too many chunks", Riff(vWave + [] {
             // Ten thousand empty chunks of 8 bytes each, properly declared and behind a complete
             // format and data. The limit on the count is thus an error even where other trailing
             // trouble would be ignored.
             Bytes v;
             for (int i = 0; i < 10000; ++i)
                 for (uint8_t u : Chunk("junk", {}))
                     v.push_back(u);
             return v;
         }()),
         "clWaveMainChunk::clWaveMainChunk(): too many chunks"},
        {"data first on a stream", Riff(Chunk("data", Bytes(8, 0)) + Chunk("fmt ", Fmt())),
         "clWaveMainChunk::clWaveMainChunk(): data before format on a stream"},
    };
    // The stream case is picked by its name, so the string here and the one in the table have to
    // change together; otherwise it would be opened as a seekable file.
    for (const auto &Case : aCases)
        EXPECT_EQ(WalkError(Case.vData, std::string(Case.cpCase) == "data first on a stream"), Case.strError)
            << Case.cpCase;

    // Once the format and the data are known, what follows the last whole
    // chunk is left unread: a cut header, bytes that are no chunk id, a body
    // or a pad byte past the end of the file.
    for (const Bytes &vTrailing : {Str("LIS"), Bytes{0x81, 0x00, 0xFE, 0x7F, 1, 0, 0, 0, 9},
                                   Str("LIST") + LE32(1000) + Bytes(10, 0), Str("id3 ") + LE32(1000) + Bytes(10, 0),
                                   Chunk("junk", Bytes(3, 0), false, false)})
    {
        // Riff() counts the trailing bytes in the form size, so the walk does come upon them and
        // does not stop at the end of the form.
        clMemoryStream Stream(Riff(vWave + vTrailing), false);
        std::unique_ptr<clWaveMainChunk> pWalked;
        EXPECT_NO_THROW(pWalked = Walk(Stream)) << vTrailing.size();
        // EXPECT_NO_THROW lets the test go on after a failure, which would leave pWalked empty.
        if (pWalked)
        {
            EXPECT_EQ(pWalked->GetSubChunkById("data")->GetSize(), 8u);
        }
    }

    // A file cut inside its samples opens with the samples up to the cut;
    // the reads end there, short of the declared size.
    clMemoryStream Cut(Riff(Chunk("fmt ", Fmt()) + Str("data") + LE32(100) + Bytes(10, 7)), false);
    auto pMain = Walk(Cut);
    auto *pData = dynamic_cast<clWaveDataChunk *>(pMain->GetSubChunkById("data"));
    ASSERT_NE(pData, nullptr);
    // The declared size is kept although just 10 bytes are there; the cut shows in the reads
    // alone.
    EXPECT_EQ(pData->GetDataSize(), 100u);
    uint8_t ucBuf[100];
    // Whole frames only (two of the format's four bytes are a partial one).
    EXPECT_EQ(pData->Read(ucBuf, sizeof(ucBuf)), 8u);
    // The two bytes of the partial frame are not handed out later either: the next read reports
    // the end.
    EXPECT_EQ(pData->Read(ucBuf, sizeof(ucBuf)), 0u);
}

TEST(WaveChunk, StreamStopsAtTheFirstSample)
{
    const Bytes vSamples = {9, 8, 7, 6};
    const Bytes v = Riff(Chunk("fmt ", Fmt()) + Chunk("data", vSamples) + Str("garbage that is never read"));
    clMemoryStream Stream(v, true);
    auto pMain = Walk(Stream);
    EXPECT_EQ(pMain->GetSubChunks().size(), 2u);
    // The 4 samples and the 26 bytes of garbage are still unread, so the position is 44, right
    // behind the data header. Going further would lose the samples, as a stream cannot go back.
    EXPECT_EQ(Stream.Tell(), v.size() - 4 - 26);
    uint8_t ucBuf[4];
    auto *pData = dynamic_cast<clWaveDataChunk *>(pMain->GetSubChunkById("data"));
    EXPECT_EQ(pData->Read(ucBuf, 4), 4u);
    EXPECT_EQ(ucBuf[0], 9);
}

TEST(WaveChunk, TwoDataChunksTheFirstServes)
{
    const Bytes v = Riff(Chunk("fmt ", Fmt()) + Chunk("data", {1, 1, 1, 1}) + Chunk("data", {2, 2}));
    clMemoryStream Stream(v, false);
    auto pMain = Walk(Stream);
    auto *pData = dynamic_cast<clWaveDataChunk *>(pMain->GetSubChunkById("data"));
    EXPECT_EQ(pData->GetDataSize(), 4u);
    uint8_t ucBuf[8];
    EXPECT_EQ(pData->Read(ucBuf, 8), 4u);
    EXPECT_EQ(ucBuf[0], 1);
    // Positions are bytes within the chunk and have to lie below its size, so 4 is refused in a
    // 4-byte chunk. Position 3 is accepted although it is inside a frame, and one byte is left to
    // read from there.
    EXPECT_THROW(pData->Seek(4), clXWave);
    pData->Seek(3);
    EXPECT_EQ(pData->Read(ucBuf, 8), 1u);
}
