// The DSF reader and writer on files built byte by byte: bit order, block
// layout, the fill of the last group, tags, 5.1 spreading, seeks, header
// errors, truncation, and the writer's files read back (also by ffprobe).
#include "formats/dsd/DSF.h"

#include <array>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/DSDFiles.h"
#include "support/LogCapture.h"
#include "support/MediaFiles.h"
#include "support/MemoryStream.h"
#include "support/TestSupport.h"

using namespace vlt_test;

namespace
{

// A live stream that does not know its size.
class clSizelessStream : public clMemoryStream
{
public:
    // The flag marks it as a live stream, like the bStream runs of the truncation test below.
    explicit clSizelessStream(const DsdBytes &v) : clMemoryStream(v, true) {}
    // Zero stands for "size unknown", so the reader has nothing to compare the size in the header
    // with.
    uint64_t Size() override { return 0; }
};

// Gives the text of the exception Open throws, or an empty string when the file opens. An empty
// result can't match an expected message, since each of those starts with the prefix built in
// HeaderErrors. An exception of a type unrelated to clXDSF passes through and fails the test.
std::string OpenError(const DsdBytes &v)
{
    clDSF Dsf;
    try
    {
        Dsf.Open(new clMemoryStream(v, false));
    }
    catch (const clXDSF &x)
    {
        return x.what();
    }
    return "";
}

// Every byte the reader delivers until it reports the end, in reads of
// sizeRead bytes.
DsdBytes ReadAll(clDSF &Dsf, size_t sizeRead)
{
    // sizeRead has to be a multiple of the group size (block size times channels), because Read
    // throws on other sizes. BitOrderAndBlockLayout shows this with 48 bytes against groups of 32.
    DsdBytes vAll, v(sizeRead);
    // The bound ends the loop even if a broken reader never returns 0.
    for (int i = 0; i < 10000; i++)
    {
        const uint64_t uGot = Dsf.Read(v.data(), v.size());
        if (uGot == 0)
            break;
        // A read may deliver less than it was asked for, so just the first uGot bytes are kept.
        vAll.insert(vAll.end(), v.begin(), v.begin() + long(uGot));
    }
    return vAll;
}

}  // namespace

TEST(DSF, BitOrderAndBlockLayout)
{
    // 1 stores the earliest sample in the lowest bit of a byte, 8 in the highest. Both must come
    // out of Read in the same order, highest bit first.
    for (uint32_t uBits : {1u, 8u})
    {
        DsfSpec s;
        s.uBits = uBits;
        // Two groups, each holding one 16-byte block per channel: constant bytes first, then ramps
        // that make every position in the second group distinct.
        s.vSound = DsdBytes(16, 0x01) + DsdBytes(16, 0x02) + Ramp(16, 0x10) + Ramp(16, 0x40);
        clDSF Dsf;
        Dsf.Open(new clMemoryStream(MakeDsf(s), false));
        EXPECT_EQ(Dsf.GetChannels(), 2u);
        EXPECT_EQ(Dsf.GetBlockSize(), 16u);
        // 32 bytes a channel times 8 bits is 256 frames; the sample count below adds up both
        // channels and so is 512.
        EXPECT_EQ(Dsf.GetFrameCount(), 256u);
        EXPECT_EQ(Dsf.GetSampleCount(), 512u);
        EXPECT_EQ(Dsf.GetDataSize(), 64u);
        EXPECT_EQ(Dsf.IsMSB(), uBits == 8);
        DsdBytes v(64);
        ASSERT_EQ(Dsf.Read(v.data(), 64), 64u);
        // The value expected for a stored byte: unchanged in a file with 8 bits, mirrored in one
        // with 1 bit, where 0x01 arrives as 0x80.
        auto Bit = [&](uint8_t u) { return uBits == 8 ? u : Dsf.Reversed(u); };
        EXPECT_EQ(v[0], Bit(0x01));
        EXPECT_EQ(v[1], Bit(0x02));
        // Read turns blocks into alternating channel bytes. The second group starts at byte 32,
        // and byte 5 of its first channel lies 2 * 5 further on: 0x10 + 5 = 0x15. The second
        // channel follows at once with 0x40 + 5 = 0x45.
        EXPECT_EQ(v[32 + 2 * 5], Bit(0x15));
        EXPECT_EQ(v[32 + 2 * 5 + 1], Bit(0x45));
        EXPECT_EQ(Dsf.GetPosition(), 64u);
        EXPECT_EQ(Dsf.Read(v.data(), 64), 0u);
        // 48 bytes are one and a half groups. The size is refused even at the end of the data,
        // where a valid size has just returned 0.
        EXPECT_THROW(Dsf.Read(v.data(), 48), clXDSF);
    }
}

TEST(DSF, FillOfTheLastGroupReadsAsSilence)
{
    DsfSpec s;
    s.uBlock = 4096;
    // 10000 samples are 1250 bytes a channel, so 2500 of the 8192 stored bytes are sound and the
    // rest is fill.
    s.uSamples = 10000;
    // The fill holds 0xFF as well, so it can be told from sound by the sample count alone.
    s.vSound = DsdBytes(8192, 0xFF);
    clDSF Dsf;
    Dsf.Open(new clMemoryStream(MakeDsf(s), false));
    // Cleared first, so that the 0xAA expected behind the sound must have been put there by Read.
    DsdBytes v(8192, 0);
    // The return value counts the sound without the fill, although the whole buffer is written.
    ASSERT_EQ(Dsf.Read(v.data(), v.size()), 2500u);
    EXPECT_EQ(DsdBytes(v.begin(), v.begin() + 2500), DsdBytes(2500, 0xFF));
    EXPECT_EQ(DsdBytes(v.begin() + 2500, v.end()), DsdBytes(8192 - 2500, 0xAA));
}

TEST(DSF, HeaderErrors)
{
    // Builds a valid file of one group and lets fnChange spoil it, so each case differs from a
    // good file in the bytes it names.
    auto With = [](auto fnChange) {
        DsfSpec s;
        s.vSound = DsdBytes(32, 0x55);
        DsdBytes v = MakeDsf(s);
        fnChange(v);
        return v;
    };
    // Each level puts its own name before the message, so the text also shows that the failure
    // came from ReadHeaders inside Open.
    const std::string strPrefix = "clDSF::Open(): clDSF::ReadHeaders(): ";
    // The offsets follow the file's layout: the header chunk at 0, the format chunk at 28, the
    // data chunk at 80 and sound from 92. Sizes are little endian, so changing the first byte of a
    // size field is enough. The 50 zero bytes have a wrong identifier too, yet report the size,
    // which shows that the header chunk's size is tested before its identifier.
    const struct
    {
        DsdBytes v;
        std::string strDetail;
    } aCases[] = {
        {With([](DsdBytes &v) { v[4] = 27; }), "header chunk size mismatch"},
        {With([](DsdBytes &v) { v[0] = 'X'; }), "id != 'DSD '"},
        // Longer than it says (one shorter is a cut file, read to its cut).
        {With([](DsdBytes &v) { v[12] -= 1; }), "file size mismatch, incomplete file?"},
        {With([](DsdBytes &v) { v[28 + 4] = 51; }), "format chunk size mismatch"},
        {With([](DsdBytes &v) { v[28] = 'F'; }), "id != 'fmt '"},
        {With([](DsdBytes &v) { v[28 + 16] = 1; }), "unsupported data format"},
        {With([](DsdBytes &v) { v[28 + 24] = 0; }),
         "clPlayable::CheckChannels(): 0 channels, fewer than the player plays (at least 1)"},
        {With([](DsdBytes &v) { v[28 + 44] = 0; }),
         "clPlayable::CheckBlockDSD(): blocks of 0 bytes a channel, shorter than the player plays (at least 1)"},
        {With([](DsdBytes &v) { v[80 + 4] = 12; }), "data chunk size mismatch"},
        {With([](DsdBytes &v) { v[80] = 'D'; }), "id != 'data'"},
        {DsdBytes(50, 0), "header chunk size mismatch"},
        {DsdStr("DSD "), "unexpected end of file"},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(OpenError(Case.v), strPrefix + Case.strDetail);
    // A stream that does not know its size skips the file size test.
    DsdBytes v = With([](DsdBytes &v) { v[12] += 100; });
    clDSF Dsf;
    EXPECT_NO_THROW(Dsf.Open(new clSizelessStream(v)));
}

TEST(DSF, IncompleteLastGroup)
{
    // Three groups of 32 bytes less 10: dropped when the file ends there,
    // completed when a tag follows the data.
    for (bool bTag : {false, true})
    {
        DsfSpec s;
        // 1000 samples would need 125 bytes a channel, more than the 48 that three groups hold, so
        // the length read is set by the data and not by this count.
        s.uSamples = 1000;
        s.vSound = Ramp(86);
        if (bTag)
            s.vTag = DsdBytes(10, 0) + Id3Tag("after");
        // The header gives no tag position, so the reader has to work from the end of the data.
        s.bTagOffset = false;
        DsdBytes vFile = MakeDsf(s);
        if (bTag)   // the stored group is whole: its fill precedes the tag
            vFile.insert(vFile.begin() + 92 + 86, 10, 0);
        // The insertion made the file longer than its header says. The size at bytes 12 to 19 is
        // written again, low byte first, or Open would refuse the file.
        const uint64_t uFix = vFile.size();
        for (int i = 0; i < 8; i++)
            vFile[12 + i] = uint8_t(uFix >> (8 * i));
        clDSF Dsf;
        Dsf.Open(new clMemoryStream(vFile, false));
        // 86 bytes hold two whole groups, 64 bytes, plus 22 of the third. With a tag behind them
        // the third is delivered too, which makes 96.
        EXPECT_EQ(ReadAll(Dsf, 32).size(), bTag ? 96u : 64u) << bTag;
    }
}

TEST(DSF, Tags)
{
    DsfSpec s;
    s.vSound = DsdBytes(32, 0x55);
    s.vTag = Id3Tag("Title A", "7");
    // The tag must be found both through the offset in the header and, without one, behind the
    // sound.
    for (bool bOffset : {true, false})
    {
        s.bTagOffset = bOffset;
        clDSF Dsf;
        Dsf.Open(new clMemoryStream(MakeDsf(s), false));
        EXPECT_EQ(std::string(Dsf.GetTag()->GetTitle().c_str()), "Title A");
        EXPECT_EQ(Dsf.GetTag()->GetTrack(), 7);
        // The next file without a tag reports none.
        s.vTag.clear();
        // The same object opens a second file without Close in between, so a tag kept from the
        // first would show up here.
        Dsf.Open(new clMemoryStream(MakeDsf(s), false));
        EXPECT_EQ(Dsf.GetTag()->GetFrameCount(), 0u);
        // The next round expects the tag again.
        s.vTag = Id3Tag("Title A", "7");
    }
    // Bytes that are no tag are left alone; an offset past the end is ignored.
    s.vTag = DsdStr("NOTATAG");
    clDSF Dsf;
    Dsf.Open(new clMemoryStream(MakeDsf(s), false));
    EXPECT_EQ(Dsf.GetTag()->GetFrameCount(), 0u);
    s.vTag = Id3Tag("x");
    DsdBytes v = MakeDsf(s);
    // Bytes 20 to 27 hold the tag offset, low byte first. With 0x7F on top it lies far beyond the
    // file and yet stays positive if taken as a signed number.
    v[20] = 0xFF;
    v[27] = 0x7F;
    clLogCapture Log;
    EXPECT_NO_THROW(Dsf.Open(new clMemoryStream(v, false)));
    EXPECT_EQ(Dsf.GetTag()->GetFrameCount(), 0u);
    // The bad offset costs the tag but not the sound.
    DsdBytes vRead(32);
    EXPECT_EQ(Dsf.Read(vRead.data(), 32), 32u);
}

TEST(DSF, Read51)
{
    const struct
    {
        uint32_t uType, uChannels;
        std::array<int, 6> aSource;   // file channel in each slot, -1 silence
    } aCases[] = {
        {4, 4, {0, 1, -1, -1, 2, 3}}, {5, 4, {0, 1, 2, 3, -1, -1}}, {3, 3, {0, 1, 2, -1, -1, -1}},
        {6, 5, {0, 1, 2, -1, 3, 4}},  {7, 6, {0, 1, 2, 3, 4, 5}},
        {2, 6, {0, 1, -1, -1, -1, -1}},   // more channels than the type: the rest have no slot
    };
    for (const auto &Case : aCases)
    {
        DsfSpec s;
        s.uChannelType = Case.uType;
        s.uChannels = Case.uChannels;
        s.uBits = 8;
        // One block a channel, each filled with 0x10 plus its channel number, so a byte in the
        // output names the channel it came from.
        for (uint32_t c = 0; c < Case.uChannels; c++)
            s.vSound = s.vSound + DsdBytes(16, uint8_t(0x10 + c));
        clDSF Dsf;
        Dsf.Open(new clMemoryStream(MakeDsf(s), false));
        // The size counts output bytes, six for each byte position, however many channels the file
        // has: 4 channels store 64 bytes and still give 96.
        DsdBytes v(6 * 16);
        ASSERT_EQ(Dsf.Read_5_1(v.data(), v.size()), 96u) << Case.uType;
        // A slot without a source channel must hold 0xAA, the silence byte, and not whatever the
        // buffer held.
        for (int k = 0; k < 16; k++)
            for (int slot = 0; slot < 6; slot++)
                EXPECT_EQ(v[k * 6 + slot], Case.aSource[slot] < 0 ? 0xAA : 0x10 + Case.aSource[slot])
                    << Case.uType << " slot " << slot;
    }
    DsfSpec s;
    // Type 0 has no slot layout. Open accepts it, and the failure comes with the first 5.1 read.
    s.uChannelType = 0;
    s.vSound = DsdBytes(32, 0x55);
    clDSF Dsf;
    Dsf.Open(new clMemoryStream(MakeDsf(s), false));
    DsdBytes v(96);
    try
    {
        Dsf.Read_5_1(v.data(), v.size());
        FAIL();
    }
    catch (const clXDSF &x)
    {
        EXPECT_STREQ(x.what(), "clDSF::Read_5_1(): unknown channel layout");
    }
    // The position counts bytes of the file. It has moved by one group of 32, so the group is used
    // up although the call threw.
    EXPECT_EQ(Dsf.GetPosition(), 32u);
}

TEST(DSF, Seeks)
{
    DsfSpec s;
    s.uBits = 8;
    // Each group is filled with its own number plus one, so the first byte read tells which group
    // a seek reached.
    s.vSound = DsdBytes(32, 1) + DsdBytes(32, 2) + DsdBytes(32, 3);
    clDSF Dsf;
    Dsf.Open(new clMemoryStream(MakeDsf(s), false));
    DsdBytes v(32);
    // A group is 16 bytes a channel, or 128 frames. Frame 256 therefore starts group 2, at byte 2
    // * 32 = 64.
    EXPECT_EQ(Dsf.SeekFrame(256), 256u);   // group 2
    EXPECT_EQ(Dsf.GetPosition(), 64u);
    ASSERT_EQ(Dsf.Read(v.data(), 32), 32u);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(Dsf.SeekFrame(0), 0u);
    EXPECT_EQ(Dsf.GetPosition(), 0u);
    try
    {
        // The file has 3 * 128 = 384 frames, so frame 512 lies past the end.
        Dsf.SeekFrame(128 * 4);
        FAIL();
    }
    catch (const clXDSF &x)
    {
        EXPECT_STREQ(x.what(), "clDSF::SeekFrame(): newpos > length");
    }
    // Samples count both channels, 256 to a group, so sample 8 lies inside group 0 and can't be
    // reached.
    EXPECT_THROW(Dsf.SeekSample(8), clXDSF);
    // Neither refused seek moves the position, and the next read starts with group 0.
    EXPECT_EQ(Dsf.GetPosition(), 0u);
    ASSERT_EQ(Dsf.Read(v.data(), 32), 32u);
    EXPECT_EQ(v[0], 1);
}

// There is nothing to compare here: the test passes when every cut ends in a refused Open, a
// failed read or a normal end. Any other exception, a crash or a hang fails it.
TEST(DSF, TruncatedFilesFailOrReadCleanly)
{
    DsfSpec s;
    s.vSound = Ramp(96);
    s.vTag = Id3Tag("t");
    const DsdBytes vFull = MakeDsf(s);
    // Cuts at every length from an empty file to one byte short of the whole, so each header
    // field, the sound and the tag are cut at each of their bytes.
    for (size_t n = 0; n < vFull.size(); n++)
        for (bool bStream : {false, true})
        {
            clDSF Dsf;
            try
            {
                Dsf.Open(new clMemoryStream(DsdBytes(vFull.begin(), vFull.begin() + long(n)), bStream));
            }
            catch (const clXSourceDSD &)
            {
                continue;
            }
            DsdBytes v(32);
            try
            {
                // The file has three groups, so ten reads are more than enough, and the bound
                // stops a reader that never reports the end.
                for (int i = 0; i < 10 && Dsf.Read(v.data(), 32) != 0; i++)
                    ;
            }
            catch (const clXDSF &)
            {
            }
        }
}

TEST(DSF, WriterRoundTrip)
{
    clTempDir Dir;
    const std::string strPath = Dir.File("w.dsf");
    DsdBytes vSound;
    // Write takes sound in the file's own layout, a whole 4096-byte block for each channel in
    // turn, and not alternating bytes.
    for (int g = 0; g < 3; g++)
        vSound = vSound + DsdBytes(4096, uint8_t(0x80 | g)) + DsdBytes(4096, uint8_t(0x01 + g));
    const DsdBytes vTag = Id3Tag("Written");
    {
        clDSF Dsf;
        Dsf.Create(strPath.c_str(), 2822400, 2);
        try
        {
            // 4096 bytes are one channel's block, half of a group. After the refusal the writer
            // must still take the full data below.
            Dsf.Write(vSound.data(), 4096);
            FAIL();
        }
        catch (const clXDSF &x)
        {
            EXPECT_STREQ(x.what(), "clDSF::Write(): write size must be multiple of blocksize");
        }
        EXPECT_EQ(Dsf.Write(vSound.data(), vSound.size()), vSound.size());
        Dsf.WriteTag(vTag.data(), vTag.size());
        // The count is per channel: 98304 frames fit into three groups, and 100 fewer make the
        // last one partly fill.
        Dsf.SetSampleCount(3 * 4096 * 8 - 100);
        Dsf.Close();
    }
    clDSF Dsf;
    Dsf.Open(clStreamReader::Create(strPath.c_str()));
    EXPECT_EQ(Dsf.GetSampleRate(), 2822400u);
    EXPECT_EQ(Dsf.GetChannelType(), 2u);
    EXPECT_EQ(Dsf.GetFrameCount(), 3u * 4096 * 8 - 100);
    // The tag comes straight behind the sound, so its offset is the 92 header bytes plus the 24576
    // written.
    EXPECT_EQ(uint64_t{Dsf.GetHeader().uMetadataOffset}, 92u + vSound.size());
    EXPECT_EQ(std::string(Dsf.GetTag()->GetTitle().c_str()), "Written");
    DsdBytes v(8192);
    ASSERT_EQ(Dsf.Read(v.data(), v.size()), 8192u);
    // 0x80 and 0x01 are mirror images, so a stray bit reversal between writing and reading would
    // show as the two values changing places.
    EXPECT_EQ(v[0], 0x80);
    EXPECT_EQ(v[1], 0x01);

    // ffmpeg reads the file with the rate, channels and length written.
    const std::string strInfo = Dir.File("info.txt");
    RunTool("ffprobe -v error -show_entries stream=sample_rate,channels:format=duration -of "
            "default=noprint_wrappers=1 " +
            Quote(strPath) + " > " + Quote(strInfo));
    const DsdBytes vInfo = ReadBytes(strInfo);
    const std::string strText(vInfo.begin(), vInfo.end());
    EXPECT_NE(strText.find("channels=2"), std::string::npos) << strText;
    EXPECT_NE(strText.find("sample_rate=352800"), std::string::npos) << strText;   // ffmpeg decodes by 8
    // 98204 frames at 2822400 a second last about 0.0348 s. Without the 100 frames cut off it
    // would start with the same digits, so the exact length is left to the frame count above.
    EXPECT_NE(strText.find("duration=0.034"), std::string::npos) << strText;
}

TEST(DSF, WriterChannelTypes)
{
    clTempDir Dir;
    const struct
    {
        // Channels asked for, then the type and the channel count expected in the file. Five
        // channels give type 6 and six give type 7. Eight have no type of their own and get 2 but
        // keep their count; zero becomes stereo.
        uint32_t uChannels, uType, uStored;
    } aCases[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 6, 5}, {6, 7, 6}, {8, 2, 8}, {0, 2, 2}};
    for (const auto &Case : aCases)
    {
        const std::string strPath = Dir.File("c" + std::to_string(Case.uChannels) + ".dsf");
        clDSF Dsf;
        // A rate of 0 selects 2822400, which the last check reads back.
        Dsf.Create(strPath.c_str(), 0, Case.uChannels);
        Dsf.SetSampleCount(0);
        Dsf.Close();
        const DsdBytes v = ReadBytes(strPath);
        // With no sound and no tag the file is just its three headers: 28 + 52 + 12 bytes.
        ASSERT_EQ(v.size(), 92u);
        EXPECT_EQ(v[28 + 20], Case.uType) << Case.uChannels;
        EXPECT_EQ(v[28 + 24], Case.uStored) << Case.uChannels;
        // The rate is stored low byte first, and 2822400 (0x2B1100) fits into the three bytes put
        // together here.
        EXPECT_EQ(v[28 + 28] | v[28 + 29] << 8 | v[28 + 30] << 16, 2822400) << Case.uChannels;
    }
}

TEST(DSF, FailedWriteLeavesHonestHeaders)
{
    // Writing to a full device fails; what is on disk never claims sound it
    // does not hold, since the headers go last.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    clDSF Dsf;
    // Create itself must fail, so it already writes to the file and does not wait for the first
    // Write.
    EXPECT_THROW(Dsf.Create("/dev/full", 2822400, 2), clXDSF);
    clTempDir Dir;
    const std::string strPath = Dir.File("part.dsf");
    // The same object goes on to a new file, so the failed Create must leave it usable.
    Dsf.Create(strPath.c_str(), 2822400, 2);
    const DsdBytes vGroup(8192, 0x55);
    Dsf.Write(vGroup.data(), vGroup.size());
    Dsf.Close();   // given up before SetSampleCount
    // The group is in the file by now, but the size and count fields must still describe an empty
    // one.
    const DsdBytes v = ReadBytes(strPath);
    EXPECT_EQ(v[80 + 4], 12);   // the data chunk claims nothing
    EXPECT_EQ(v[28 + 36], 0);
}
