// The DSDIFF reader on forms built byte by byte: channel maps, 5.1 spreading,
// the end of the data, compression, odd chunks, tags inside and after the
// form, live streams, seeks, errors, truncation.
#include "formats/dsd/DSDIFF.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "support/DSDFiles.h"
#include "support/LogCapture.h"
#include "support/MediaFiles.h"
#include "support/MemoryStream.h"
#include "support/TestSupport.h"
#include "transports/StreamReader.h"

using namespace vlt_test;

namespace
{

// The identifiers stand in the reader's own output order, left before right, so Read returns the
// bytes of Frames unchanged and later tests can compare what they read directly with what they put
// in.
const std::vector<std::string> vStereo = {"SLFT", "SRGT"};

// Gives the message of the clXDSDIFF that Open throws, so a table of broken forms can be checked
// by text. An exception of a type not derived from it is not caught here and fails the calling
// test.
std::string OpenError(const DsdBytes &v, bool bStream = false)
{
    clDSDIFF Dff;
    try
    {
        Dff.Open(new clMemoryStream(v, bStream));
    }
    catch (const clXDSDIFF &x)
    {
        return x.what();
    }
    return "";
}

// Byte frames whose byte c is 0x10 x (c + 1) + frame index.
DsdBytes Frames(size_t sizeChannels, size_t sizeFrames)
{
    // Bytes are interleaved by frame: Frames(2, 2) gives 0x10, 0x20, 0x11, 0x21. For up to 16
    // frames the high digit names the channel and the low one the frame, so a misplaced byte shows
    // where it came from. With more frames the two run into each other, and past 255 the value
    // wraps.
    DsdBytes v;
    for (size_t j = 0; j < sizeFrames; j++)
        for (size_t c = 0; c < sizeChannels; c++)
            v.push_back(uint8_t(0x10 * (c + 1) + j));
    return v;
}

}  // namespace

// Each form is read first with Read and then with Read_5_1 on the same object. Both move one
// shared position, so the second call has to go on where the first stopped.
TEST(DSDIFF, StandardAnd51Orders)
{
    const struct
    {
        std::vector<std::string> vIds;
        std::vector<int> vStd;      // file channel of each output channel of Read
        std::array<int, 6> a51;     // file channel of each 5.1 slot, -1 silence
    } aCases[] = {
        {{"SRGT", "SLFT"}, {1, 0}, {1, 0, -1, -1, -1, -1}},
        {{"MLFT", "MRGT", "C   ", "LFE ", "LS  ", "RS  "}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
        {{"MLFT", "MRGT", "LS  ", "RS  "}, {0, 1, 2, 3}, {0, 1, -1, -1, 2, 3}},
        {{"MLFT", "MRGT", "C   "}, {0, 1, 2}, {0, 1, 2, -1, -1, -1}},
        {{"MLFT", "MRGT", "C   ", "LS  ", "RS  "}, {0, 1, 2, 3, 4}, {0, 1, 2, -1, 3, 4}},
        {{"C   "}, {0}, {-1, -1, 0, -1, -1, -1}},
        // Unknown identifiers keep their index; index 6 and on have no 5.1 slot.
        {{"MLFT", "MRGT", "C   ", "LFE ", "LS  ", "RS  ", "XTRA", "YTRA"},
         {0, 1, 2, 3, 4, 5, 6, 7},
         {0, 1, 2, 3, 4, 5}},
    };
    for (const auto &Case : aCases)
    {
        const size_t n = Case.vIds.size();
        // Eight frames are enough for both reads: Read takes frames 0 to 3, Read_5_1 frames 4 to
        // 7.
        const DsdBytes vFile = MakeDff(Case.vIds, Frames(n, 8));
        clDSDIFF Dff;
        Dff.Open(new clMemoryStream(vFile, false));
        ASSERT_EQ(Dff.GetChannels(), n);
        DsdBytes v(n * 4);
        ASSERT_EQ(Dff.Read(v.data(), v.size()), v.size());
        // For the swapped pair SRGT, SLFT, output channel 0 comes from file channel 1, so its
        // first byte is 0x10 x 2 + 0 = 0x20.
        for (size_t j = 0; j < 4; j++)
            for (size_t c = 0; c < n; c++)
                EXPECT_EQ(v[j * n + c], 0x10 * (Case.vStd[c] + 1) + j) << n << " ch " << c;
        // Read_5_1 gives six bytes a frame however many channels the file has, so four frames make
        // 24 bytes. A slot with no channel of its own holds 0xAA, the silence byte, not zero.
        DsdBytes v51(6 * 4);
        ASSERT_EQ(Dff.Read_5_1(v51.data(), v51.size()), 24u);
        // The 4 in the expected value is the number of frames Read has already used up. A mono C
        // file thus gives 0x14 in slot 2 of the first frame here, and 0xAA in the other five.
        for (size_t j = 0; j < 4; j++)
            for (size_t slot = 0; slot < 6; slot++)
                EXPECT_EQ(v51[j * 6 + slot], Case.a51[slot] < 0 ? 0xAA : 0x10 * (Case.a51[slot] + 1) + 4 + j)
                    << n << " slot " << slot;
    }
}

TEST(DSDIFF, ATakenSlotDropsTheLaterChannel)
{
    // The capture has to exist before Open, because the line looked for is logged while the
    // properties are being read.
    clLogCapture Log;
    clDSDIFF Dff;
    Dff.Open(new clMemoryStream(MakeDff({"SLFT", "SLFT"}, Frames(2, 4)), false));
    DsdBytes v(8);
    ASSERT_EQ(Dff.Read(v.data(), v.size()), 8u);
    // The file still counts as two channels: the second SLFT loses its data (0x20 and on) but not
    // its place, which is filled with silence. The frame size therefore stays two bytes.
    EXPECT_EQ(v, (DsdBytes{0x10, 0xAA, 0x11, 0xAA, 0x12, 0xAA, 0x13, 0xAA}));
    // Only the start of the line is compared, since rfind with position 0 can match nowhere else;
    // the rest of the message may change freely.
    bool bLogged = false;
    for (const auto &strLine : Log.Lines())
        bLogged |= strLine.rfind("# clDSDIFFPropChunk::Read(): channel 1 'SLFT' left out", 0) == 0;
    EXPECT_TRUE(bLogged);
}

TEST(DSDIFF, ReadsToTheEnd)
{
    clDSDIFF Dff;
    // 150 frames of three channels become 150 x 6 = 900 bytes of 5.1 output: one full read of 600
    // and a short one of 300.
    Dff.Open(new clMemoryStream(MakeDff({"MLFT", "MRGT", "C   "}, Frames(3, 150)), false));
    DsdBytes v(600);
    // 601 is no multiple of six. The refused call must use up no frames, or the two reads below
    // would not add up to 900 bytes.
    EXPECT_THROW(Dff.Read_5_1(v.data(), 601), clXDSDIFF);
    ASSERT_EQ(Dff.Read_5_1(v.data(), 600), 600u);
    // Slot 3 of the first frame, which MLFT, MRGT and C leave empty.
    EXPECT_EQ(v[3], 0xAA);
    ASSERT_EQ(Dff.Read_5_1(v.data(), 600), 300u);
    // On a short read the rest of the buffer is filled with silence, though the return value
    // counts real frames only. Before this call v[300] held slot 0 of frame 50, 0x10 + 50 = 0x42,
    // so 0xAA here proves it was overwritten.
    EXPECT_EQ(v[300], 0xAA);
    EXPECT_EQ(v[599], 0xAA);
    EXPECT_EQ(Dff.Read_5_1(v.data(), 600), 0u);
    // The size check comes before the check for the end of the data: four bytes do not divide by
    // three channels, so this throws even though nothing is left to read.
    try
    {
        Dff.Read(v.data(), 4);
        FAIL();
    }
    catch (const clXDSDIFF &x)
    {
        EXPECT_STREQ(x.what(), "clDSDIFF::Read(): read size must be multiple of channels");
    }
}

TEST(DSDIFF, Compression)
{
    // Builds a form whose CMPR chunk has a body of uSize bytes. The identifier (4), the length
    // byte (1) and the name (14) make 19, so a larger uSize appends zeros that the chunk's stated
    // size includes.
    auto Cmpr = [](uint64_t uSize) {
        DsdBytes vBody = DsdStr("DST ") + DsdBytes{14} + DsdStr("DST Encoded   ");
        vBody.resize(uSize, 0);
        DsdBytes vChnl = BigE(2, 2) + DsdStr("SLFTSRGT");
        return DffForm(DffChunk("PROP", DsdStr("SND ") + DffChunk("FS  ", BigE(2822400, 4)) +
                                            DffChunk("CHNL", vChnl) + DffChunk("CMPR", vBody)) +
                       DffChunk("DST ", DsdBytes(20, 0)));
    };
    // 19 is the exact size, and 20 counts one pad byte after the name. Both must be accepted; 21
    // is beyond what padding explains and is refused below.
    for (uint64_t uSize : {19u, 20u})
    {
        clDSDIFF Dff;
        Dff.Open(new clMemoryStream(Cmpr(uSize), false));
        EXPECT_TRUE(Dff.IsCompressed());
    }
    EXPECT_EQ(OpenError(Cmpr(21)), "clDSDIFF::Open(): clDSDIFFFormChunk::Read(): clDSDIFFPropChunk::Read(): "
                                   "name size mismatch, chunk 'CMPR'");
    // An unknown compression does not stop Open. It comes out only when IsCompressed asks, and the
    // message is that of GetCompression beneath it.
    clDSDIFF Dff;
    Dff.Open(new clMemoryStream(DffForm(DffProp(vStereo, 2822400, "") + DffChunk("DSD ", Frames(2, 4))), false));
    try
    {
        Dff.IsCompressed();
        FAIL();
    }
    catch (const clXDSDIFF &x)
    {
        EXPECT_STREQ(x.what(), "clDSDIFFPropChunk::GetCompression(): unknown compression");
    }
}

TEST(DSDIFF, Errors)
{
    // Each layer puts its own name in front of the message it passes on, so this prefix marks
    // errors found while the form was being walked.
    const std::string strForm = "clDSDIFF::Open(): clDSDIFFFormChunk::Read(): ";
    const DsdBytes vSound = DffChunk("DSD ", Frames(2, 4));
    DsdBytes vTruncated = MakeDff(vStereo, Frames(2, 100));
    // The sound data is the last thing in this form, so the 50 bytes cut off are all sound: 150 of
    // its 200 remain.
    vTruncated.resize(vTruncated.size() - 50);
    // Faults in a chunk's own bytes carry strForm. A part that is absent altogether, such as the
    // sound data, CHNL or FS, is only known after the walk, so Open reports it without that
    // prefix. This is why an empty CHNL and a missing one give different messages, and why a
    // missing FS shows up as a rate of 0 Hz.
    const struct
    {
        DsdBytes v;
        std::string strError;
    } aCases[] = {
        {DffForm(DffChunk("FVER", DsdBytes(8, 0)) + DffProp(vStereo) + vSound),
         strForm + "clDSDIFFVersChunk::Read(): size mismatch, chunk 'FVER'"},
        {DffForm(DffChunk("PROP", DsdStr("SND ") + DffChunk("FS  ", DsdBytes(5, 0))) + vSound),
         strForm + "clDSDIFFPropChunk::Read(): size mismatch, chunk 'FS  '"},
        {DffForm(DffChunk("PROP", DsdStr("SND ") + DffChunk("CHNL", BigE(2, 2) + DsdStr("SLFT"))) + vSound),
         strForm + "clDSDIFFPropChunk::Read(): size mismatch, chunk 'CHNL'"},
        {DffForm(DffChunk("PROP", DsdStr("SNX "))), strForm + "clDSDIFFPropChunk::Read(): type != 'SND '"},
        {DffChunk("FORM", DsdStr("DSD ")), strForm + "id != 'FRM8'"},
        {DffChunk("FRM8", DsdStr("DSX ")), strForm + "type != 'DSD '"},
        {DffForm(DffProp(vStereo)), "clDSDIFF::Open(): no sound data"},
        {DffForm(DffProp({}) + vSound),
         strForm + "clDSDIFFPropChunk::Read(): clPlayable::CheckChannels(): 0 channels, fewer than the player "
                   "plays (at least 1)"},
        {DffForm(DffChunk("PROP", DsdStr("SND ") + DffChunk("FS  ", BigE(2822400, 4))) + vSound),
         "clDSDIFF::Open(): no channels"},
        {DffForm(DffProp(vStereo, 500) + vSound),
         strForm + "clDSDIFFPropChunk::Read(): clPlayable::CheckRate(): a DSD rate of 500 Hz, lower than the "
                   "player plays (at least 2048000 Hz)"},
        {DffForm(DffChunk("PROP", DsdStr("SND ") + DffChunk("CHNL", BigE(2, 2) + DsdStr("SLFTSRGT"))) + vSound),
         "clDSDIFF::Open(): clPlayable::CheckRate(): a DSD rate of 0 Hz, lower than the player plays (at least "
         "2048000 Hz)"},
        {DsdBytes{}, strForm + "unexpected end of file"},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(OpenError(Case.v), Case.strError);
    // A file cut inside its sound data opens; its reads end at the cut, short
    // of the size the chunk states.
    EXPECT_EQ(OpenError(vTruncated), "");
    clDSDIFF Dff;
    Dff.Open(new clMemoryStream(vTruncated, false));
    // The count follows the size the chunk states, 2 channels x 100 bytes x 8 bits = 1600, so it
    // can be more than the reads deliver.
    EXPECT_EQ(Dff.GetSampleCount(), 2u * 100 * 8);
    DsdBytes vRead(200);
    EXPECT_EQ(Dff.Read(vRead.data(), vRead.size()), 150u);
}

TEST(DSDIFF, OddChunksAndTags)
{
    const DsdBytes vSound = Frames(2, 4);
    // An unknown chunk of odd size with its pad byte, then the data.
    {
        // The nine bytes of COMT are followed by a pad byte that its size does not count. A reader
        // that did not skip it would look for the next chunk one byte too early and miss the sound
        // data.
        clDSDIFF Dff;
        Dff.Open(new clMemoryStream(
            DffForm(DffProp(vStereo) + DffChunk("COMT", DsdBytes(9, 1)) + DffChunk("DSD ", vSound)), false));
        DsdBytes v(8);
        ASSERT_EQ(Dff.Read(v.data(), 8), 8u);
        EXPECT_EQ(v, vSound);
        // Without a tag GetTag still gives an object to ask, one with no frames.
        EXPECT_EQ(Dff.GetTag()->GetFrameCount(), 0u);
    }
    // A tag may sit in an ID3 chunk of the form or follow the form as plain bytes. Bytes that are
    // no valid tag in either place must not make Open fail; they just leave the tag empty.
    const struct
    {
        DsdBytes vFile;
        bool bStream;
        const char *cpTitle;   // null: no frames
    } aCases[] = {
        {MakeDff(vStereo, vSound, DffChunk("ID3 ", Id3Tag("Inside"))), false, "Inside"},
        {MakeDff(vStereo, vSound, DffChunk("ID3 ", DsdStr("ID3garbage"))), false, nullptr},
        {MakeDff(vStereo, vSound) + Id3Tag("After"), false, "After"},
        {MakeDff(vStereo, vSound) + DsdStr("trailing"), false, nullptr},
        // A live stream stops at the sound data.
        {MakeDff(vStereo, vSound, DffChunk("ID3 ", Id3Tag("Inside"))), true, nullptr},
        {MakeDff(vStereo, vSound) + Id3Tag("After"), true, nullptr},
    };
    for (const auto &Case : aCases)
    {
        clDSDIFF Dff;
        Dff.Open(new clMemoryStream(Case.vFile, Case.bStream));
        if (Case.cpTitle == nullptr)
            EXPECT_EQ(Dff.GetTag()->GetFrameCount(), 0u);
        else
            EXPECT_EQ(std::string(Dff.GetTag()->GetTitle().c_str()), Case.cpTitle);
        // Looking for tags takes the reader past the sound on a seekable file, so this also checks
        // that Open leaves the position at the first sound byte.
        DsdBytes v(8);
        ASSERT_EQ(Dff.Read(v.data(), 8), 8u);
        EXPECT_EQ(v, vSound);
    }
}

TEST(DSDIFF, SeeksAndProperties)
{
    // ABSS holds hours (1), minutes (2), seconds (3) and a sample count of 1411200. At this file's
    // rate of 5644800 the last is 0.25 s, so the start time is 3600 + 120 + 3 + 0.25 = 3723.25.
    DsdBytes vExtra = DffChunk("ABSS", BigE(1, 2) + DsdBytes{2, 3} + BigE(2822400 / 2, 4)) +
                      DffChunk("LSCO", BigE(4, 2));
    const DsdBytes vFile =
        DffForm(DffChunk("FVER", BigE(0x01050000, 4)) + DffProp(vStereo, 5644800, "DSD ", vExtra) +
                DffChunk("DSD ", Frames(2, 16)));
    clDSDIFF Dff;
    Dff.Open(new clMemoryStream(vFile, false));
    EXPECT_EQ(Dff.GetBlockSize(), 9408u);
    // 16 bytes a channel hold 128 one-bit frames. Samples count both channels, giving 256, and the
    // data size is in bytes, 256 / 8 = 32.
    EXPECT_EQ(Dff.GetFrameCount(), 128u);
    EXPECT_EQ(Dff.GetSampleCount(), 256u);
    EXPECT_EQ(Dff.GetDataSize(), 32u);
    EXPECT_FALSE(Dff.IsCompressed());
    const clDSDIFFPropChunk &Prop = Dff.GetForm().Properties;
    EXPECT_DOUBLE_EQ(Prop.GetStartTime(), 3723.25);
    EXPECT_EQ(Prop.GetSpeakerConfig(), 2);
    EXPECT_EQ(std::string(Prop.GetChannelId(1).c_str()), "SRGT");
    EXPECT_THROW(Prop.GetChannelId(2), clXDSDIFF);
    EXPECT_EQ(Dff.GetForm().Version.GetVersion(), 0x01050000u);

    // The argument counts samples over all channels, the result frames and GetPosition bytes: 16
    // samples are 8 frames of two channels, or 2 bytes. The next read thus starts at byte frame 1,
    // with 0x11 and 0x21.
    EXPECT_EQ(Dff.SeekSample(16), 8u);
    EXPECT_EQ(Dff.GetPosition(), 2u);
    DsdBytes v(2);
    Dff.Read(v.data(), 2);
    EXPECT_EQ(v, (DsdBytes{0x11, 0x21}));
    // 3 does not divide by two channels; 2 is a whole frame but not a whole byte; 8 x 34 samples
    // is byte 34 of 32.
    const std::pair<uint64_t, const char *> aErrors[] = {
        {3, "clDSDIFF::SeekSample(): position must match frame boundary"},
        {2, "clDSDIFFDataChunk::Seek(): size must be multiple of 8"},
        {8 * 34, "clDSDIFFDataChunk::Seek(): newpos > length"}};
    for (auto [uPos, cpError] : aErrors)
    {
        try
        {
            Dff.SeekSample(uPos);
            ADD_FAILURE() << uPos;
        }
        catch (const clXDSDIFF &x)
        {
            EXPECT_STREQ(x.what(), cpError);
        }
    }
    // The failed seeks moved nothing: this is still the position after the two bytes read from
    // byte 2.
    EXPECT_EQ(Dff.GetPosition(), 4u);
    EXPECT_EQ(Dff.SeekFrame(0), 0u);
}

TEST(DSDIFF, TruncatedFormsEndTheWalk)
{
    const DsdBytes vFull =
        MakeDff(vStereo, Frames(2, 40), DffChunk("ID3 ", Id3Tag("t")) + DffChunk("COMT", DsdBytes(5, 0)));
    // Cuts the file at every length, so the end falls once inside each header, size field and
    // body. Open may either refuse the form with a clXSourceDSD or accept it; another exception
    // type, or one thrown by the reads that follow, fails the test.
    for (size_t n = 0; n < vFull.size(); n++)
        for (bool bStream : {false, true})
        {
            clDSDIFF Dff;
            try
            {
                Dff.Open(new clMemoryStream(DsdBytes(vFull.begin(), vFull.begin() + long(n)), bStream));
            }
            catch (const clXSourceDSD &)
            {
                continue;
            }
            DsdBytes v(16);
            // The 80 sound bytes need five reads of 16. The limit of 100 keeps the test finite
            // should Read never return 0.
            for (int i = 0; i < 100 && Dff.Read(v.data(), 16) != 0; i++)
                ;
        }
    // A form that claims more than the file holds, ending after its data.
    DsdBytes vLong = MakeDff(vStereo, Frames(2, 4));
    // Byte 11 is the lowest byte of the form's size, which is stored as eight big-endian bytes
    // after the four of the identifier.
    vLong[11] += 100;
    clDSDIFF Dff;
    Dff.Open(new clMemoryStream(vLong, false));
    EXPECT_EQ(Dff.GetDataSize(), 8u);
}

TEST(DSDIFF, BuiltFormsAreWhatFFmpegReads)
{
    // The forms these tests build are real DSDIFF: ffprobe reads them alike.
    vlt_test::clTempDir Dir;
    const std::string strPath = Dir.File("probe.dff"), strInfo = Dir.File("info.txt");
    // ffprobe needs a real file, so the form is written to the temporary directory instead of a
    // memory stream.
    WriteBytes(strPath, MakeDff({"MLFT", "MRGT", "C   ", "LFE ", "LS  ", "RS  "}, Frames(6, 4704 * 2)));
    RunTool("ffprobe -v error -show_entries stream=sample_rate,channels -of default=noprint_wrappers=1 " +
            Quote(strPath) + " > " + Quote(strInfo));
    const DsdBytes vInfo = ReadBytes(strInfo);
    const std::string strText(vInfo.begin(), vInfo.end());
    EXPECT_NE(strText.find("channels=6"), std::string::npos) << strText;
    // ffprobe counts DSD in bytes, not bits: 2822400 / 8 = 352800. GetFrameCount below counts
    // bits, hence its factor of 8.
    EXPECT_NE(strText.find("sample_rate=352800"), std::string::npos) << strText;
    clDSDIFF Dff;
    Dff.Open(clStreamReader::Create(strPath.c_str()));
    EXPECT_EQ(Dff.GetFrameCount(), 4704u * 2 * 8);
}

// A chunk after the sound data whose size runs past the end of the file (a
// copy cut short, a writer's wrong size): the sound plays, the rest of the
// file is ignored and the log says so. From a real file, whose reader
// refuses to skip past its end.
TEST(DSDIFF, ChunkPastTheEndOfTheFileIsClamped)
{
    const DsdBytes vSound = Frames(2, 4);
    clTempDir dir;
    // One capture serves both rounds. The message names the chunk, so the line logged for COMT
    // cannot satisfy the check for DIIN.
    clLogCapture Log;
    for (const char *cpId : {"COMT", "DIIN"})
    {
        DsdBytes vTail = DffChunk(cpId, DsdBytes(6, 7));
        // Only the lowest byte of the big-endian size is changed; the upper seven are zero for a
        // size of 6, so the chunk now states exactly 200.
        vTail[11] = 200;   // claims 200 bytes, holds 6
        const std::string strPath = dir.File(std::string(cpId) + ".dff");
        WriteBytes(strPath, MakeDff(vStereo, vSound, vTail));
        clDSDIFF Dff;
        ASSERT_NO_THROW(Dff.Open(new clStreamReaderFile(strPath.c_str()))) << cpId;
        DsdBytes v(8);
        ASSERT_EQ(Dff.Read(v.data(), 8), 8u);
        EXPECT_EQ(v, vSound);
        EXPECT_TRUE(Log.Contains(std::string("# clDSDIFFFormChunk::Read(): chunk '") + cpId +
                                 "' of 200 bytes runs past the end of the file, 6 bytes ignored"))
            << cpId;
    }
}
