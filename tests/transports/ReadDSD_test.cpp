// The DSD transport on DSF and DSDIFF files built byte by byte: track lists
// and the container latch, block sizes and the 5.1 presentation, reads to the
// end, silent edges, the seek grid, streams and their MIME types, tags.
#include "transports/ReadDSD.h"

#include <functional>
#include <string>
#include <vector>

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

// Builds small DSF and DSDIFF files with known sound bytes, hands them to the transport as files,
// directories or streams, and compares its answers with numbers worked out from the layout. The
// usual path is Open or OpenURI, SetTrack, then Read until a count falls short, which ReadTrack
// wraps. Sound is 0x0F and silence 0xAA, so a single byte tells which of the two was delivered.
// Lengths follow from one byte holding eight one-bit samples of one channel at kRate samples a
// second.
constexpr uint32_t kRate = 2822400;

// A DSF of uGroups groups of 4096-byte blocks, every sound byte ucByte (most
// significant bit first, so it reads back unchanged).
DsdBytes Dsf(uint32_t uChannels, uint32_t uType, uint32_t uGroups, uint8_t ucByte = 0x0F,
             const DsdBytes &vTag = {})
{
    DsfSpec s;
    s.uChannels = uChannels;
    s.uChannelType = uType;
    s.uBits = 8;
    s.uBlock = 4096;
    s.vSound = DsdBytes(size_t(4096) * uChannels * uGroups, ucByte);
    s.vTag = vTag;
    return MakeDsf(s);
}

// One frame here is one byte for each channel. 4704 frames are 37632 samples, 1/75 s at kRate,
// which is the block the transport reads from DSDIFF.
DsdBytes Dff(const std::vector<std::string> &vIds, size_t sizeFrames, uint8_t ucByte = 0x0F)
{
    return MakeDff(vIds, DsdBytes(sizeFrames * vIds.size(), ucByte));
}

// Counts log lines, not occurrences: a line holding the text twice adds one.
size_t CountOf(const clLogCapture &Log, const std::string &strPart)
{
    size_t n = 0;
    for (const auto &s : Log.Lines())
        n += s.find(strPart) != std::string::npos;
    return n;
}

// A memory stream with a chosen MIME type, so that a test can set the type against the ending of
// the URI. Only the pointer is kept, so the string must outlive the stream; the tests pass
// literals.
class clMimeStream : public clMemoryStream
{
public:
    clMimeStream(const DsdBytes &v, const char *cpURI, const char *cpMimeP)
        : clMemoryStream(v, false, cpURI), cpMime(cpMimeP)
    {
    }
    const char *GetMimeType() override { return cpMime; }
    const char *cpMime;
};

// Every byte of the current track in reads of uBlocks blocks.
DsdBytes ReadTrack(clReadDSD &Dsd, size_t uBlocks, std::vector<size_t> *pvCounts = nullptr)
{
    // The block size is taken once, so the track must be set and stay the same for the whole loop.
    DsdBytes vAll, v(Dsd.GetBlockSize() * uBlocks);
    // The limit ends the loop should a reader never return a short count.
    for (int i = 0; i < 10000; i++)
    {
        const size_t sizeGot = Dsd.Read(v.data(), uBlocks);
        if (pvCounts != nullptr)
            pvCounts->push_back(sizeGot);
        vAll.insert(vAll.end(), v.begin(), v.begin() + long(sizeGot));
        // A short count means the end. A track that fills the buffer exactly ends with one more
        // read of 0 bytes, which pvCounts records too.
        if (sizeGot < v.size())
            break;
    }
    return vAll;
}

}  // namespace

TEST(ReadDSD, DirectoryLatchesTheFirstContainerKind)
{
    clTempDir Dir;
    // The first file fixes DSDIFF as the kind, so b.DSF is left out and c.DFF becomes track 2.
    // Endings match in either case.
    WriteBytes(Dir.File("a.dff"), Dff({"SLFT", "SRGT"}, 4704 * 2));
    WriteBytes(Dir.File("b.DSF"), Dsf(2, 2, 2));
    WriteBytes(Dir.File("c.DFF"), Dff({"SLFT", "SRGT"}, 4704));
    WriteBytes(Dir.File("notes.txt"), {'x'});
    clReadDSD Dsd;
    ASSERT_TRUE(Dsd.Open(Dir.Path().c_str()));
    EXPECT_EQ(Dsd.GetContainer(), clReadDSD::CONTAINER_DSDIFF);
    ASSERT_EQ(Dsd.GetLastTrack(), 2u);
    // Answered from the track list before any SetTrack.
    EXPECT_EQ(Dsd.GetSampleRate(), kRate);
    EXPECT_EQ(Dsd.GetChannels(), 2u);
    EXPECT_TRUE(Dsd.IsSDM());
    EXPECT_EQ(Dsd.GetSampleSize(), 1u);
    EXPECT_EQ(Dsd.GetSampleBits(), 1u);
    EXPECT_NEAR(Dsd.GetTrackLength(1), 4704.0 * 2 * 8 / kRate, 1e-9);
    ASSERT_TRUE(Dsd.SetTrack(2));
    EXPECT_EQ(Dsd.GetBlockSize(), 4704u * 2);
    // The track is a single block, so a request for three comes back short with 9408 bytes.
    EXPECT_EQ(ReadTrack(Dsd, 3).size(), 4704u * 2);
}

TEST(ReadDSD, FailingFilesAreLoggedAndDropped)
{
    clTempDir Dir;
    WriteBytes(Dir.File("a.dff"), Dff({"SLFT", "SRGT"}, 4704));
    // The CHNL body is a two-byte channel count followed by a four-character id for each channel.
    DsdBytes vChnl = BigE(2, 2) + DsdStr("SLFTSRGT");
    // A well-formed file apart from its CMPR chunk, which names DST instead of plain DSD. It is
    // therefore refused as compressed, not as damaged like c.dff.
    WriteBytes(Dir.File("b.dff"),
               DffForm(DffChunk("PROP", DsdStr("SND ") + DffChunk("FS  ", BigE(kRate, 4)) + DffChunk("CHNL", vChnl) +
                                            DffChunk("CMPR", DsdStr("DST ") + DsdBytes{3} + DsdStr("DST"))) +
                       DffChunk("DST ", DsdBytes(20, 0))));
    WriteBytes(Dir.File("c.dff"), DsdStr("garbage"));
    clLogCapture Log;
    clReadDSD Dsd;
    ASSERT_TRUE(Dsd.Open(Dir.Path().c_str()));
    EXPECT_EQ(Dsd.GetLastTrack(), 1u);
    EXPECT_TRUE(Log.Contains("# clReadDSD::Open(" + Dir.Path() + "/b.dff): compressed file"));
    EXPECT_EQ(CountOf(Log, "clReadDSD::Open(" + Dir.Path() + "/c.dff): clDSDIFF::Open(): "), 1u);

    // Every file fails: false and no tracks.
    clTempDir Bad;
    WriteBytes(Bad.File("x.dsf"), DsdStr("junk"));
    // The same object held a track from the first directory. A failed open must drop it rather
    // than leave the old list in place.
    EXPECT_FALSE(Dsd.Open(Bad.Path().c_str()));
    EXPECT_EQ(Dsd.GetLastTrack(), 0u);
    // Nothing of ours: false, nothing logged.
    clTempDir Empty;
    WriteBytes(Empty.File("a.wav"), {'x'});
    const size_t sizeLines = Log.Lines().size();
    EXPECT_FALSE(Dsd.Open(Empty.Path().c_str()));
    EXPECT_EQ(Log.Lines().size(), sizeLines);
    EXPECT_FALSE(Dsd.Open(Empty.File("missing.dsf").c_str()));
    // The parentheses are empty here, so the earlier messages, which carry a path between them, do
    // not match and the count stays 1.
    EXPECT_EQ(CountOf(Log, "# clReadDSD::Open(): "), 1u);
}

TEST(ReadDSD, ChannelPresentation)
{
    // One and two channels are presented as they are, and the layouts with more become a
    // six-channel frame. uActive still gives the file's own count: the seven-channel file reports
    // 7, yet its block is 6 * 4704 bytes, with no slot for the last one.
    const struct
    {
        DsdBytes vFile;
        const char *cpName;
        unsigned uChannels, uActive;
        size_t sizeBlock;
    } aCases[] = {
        {Dsf(1, 1, 1), "m.dsf", 1, 1, 4096},
        {Dsf(2, 2, 1), "s.dsf", 2, 2, 8192},
        {Dsf(4, 4, 1), "q.dsf", 6, 4, 6 * 4096},
        {Dsf(6, 7, 1), "h.dsf", 6, 6, 6 * 4096},
        {Dff({"MLFT", "MRGT", "C   "}, 4704), "t.dff", 6, 3, 6 * 4704},
        {Dff({"MLFT", "MRGT", "C   ", "LFE ", "LS  ", "RS  ", "XTRA"}, 4704), "x.dff", 6, 7, 6 * 4704},
    };
    clTempDir Dir;
    for (const auto &Case : aCases)
    {
        WriteBytes(Dir.File(Case.cpName), Case.vFile);
        clReadDSD Dsd;
        ASSERT_TRUE(Dsd.Open(Dir.File(Case.cpName).c_str())) << Case.cpName;
        EXPECT_EQ(Dsd.GetChannels(), Case.uChannels) << Case.cpName;
        EXPECT_EQ(Dsd.GetActiveChannels(), Case.uActive) << Case.cpName;
        ASSERT_TRUE(Dsd.SetTrack(1));
        EXPECT_EQ(Dsd.GetBlockSize(), Case.sizeBlock) << Case.cpName;
        DsdBytes v(Case.sizeBlock);
        ASSERT_EQ(Dsd.Read(v.data(), 1), Case.sizeBlock) << Case.cpName;
        // A type 4 file fills slots 0, 1, 4 and 5; the two between them must hold the silence
        // pattern, not zeros or a neighbour's sound.
        if (Case.uActive == 4) {   // slots 2 and 3 carry no channel of a type 4 file
            EXPECT_EQ(DsdBytes(v.begin(), v.begin() + 6),
                      (DsdBytes{0x0F, 0x0F, 0xAA, 0xAA, 0x0F, 0x0F}));
        }
    }
}

TEST(ReadDSD, ReadsToTheEndAndSilencesTheEdges)
{
    clTempDir Dir;
    const std::string strPath = Dir.File("t.dsf");
    WriteBytes(strPath, Dsf(2, 2, 5));
    // The same reads run with and without silenced edges, so the byte counts and the final
    // position must not depend on the option.
    for (bool bFill : {false, true})
    {
        clReadDSD Dsd;
        Dsd.SetFillSilence(bFill);
        ASSERT_TRUE(Dsd.Open(strPath.c_str()));
        ASSERT_TRUE(Dsd.SetTrack(1));
        std::vector<size_t> vCounts;
        const DsdBytes vAll = ReadTrack(Dsd, 2, &vCounts);
        ASSERT_EQ(vAll.size(), 5u * 8192);
        // 5 blocks of 8192 bytes in reads of two: two full reads, then half a one. The last block
        // is thus silenced inside a short read, and the first without touching the second block of
        // its read.
        EXPECT_EQ(vCounts, (std::vector<size_t>{16384, 16384, 8192}));
        EXPECT_DOUBLE_EQ(Dsd.GetPosition(), 5.0 * 4096 * 8 / kRate);
        const uint8_t ucEdge = bFill ? 0xAA : 0x0F;
        EXPECT_EQ(DsdBytes(vAll.begin(), vAll.begin() + 8192), DsdBytes(8192, ucEdge));
        EXPECT_EQ(DsdBytes(vAll.begin() + 8192, vAll.end() - 8192), DsdBytes(3 * 8192, 0x0F));
        EXPECT_EQ(DsdBytes(vAll.end() - 8192, vAll.end()), DsdBytes(8192, ucEdge));
        // Read again from the start after a seek: the first block is silent again.
        Dsd.SeekTo(0);
        DsdBytes v(8192);
        ASSERT_EQ(Dsd.Read(v.data(), 1), 8192u);
        EXPECT_EQ(v, DsdBytes(8192, ucEdge));
    }
    // Edges joined to the tracks around it keep the music; a seek ends the
    // join at the start.
    {
        clReadDSD Dsd;
        Dsd.SetFillSilence(true);
        ASSERT_TRUE(Dsd.Open(strPath.c_str()));
        ASSERT_TRUE(Dsd.SetTrack(1));
        Dsd.JoinHead(true);
        Dsd.JoinTail(true);
        // With both joins set, all five blocks come back as music although silence filling is on.
        EXPECT_EQ(ReadTrack(Dsd, 2), DsdBytes(5 * 8192, 0x0F));
        Dsd.SeekTo(0);
        DsdBytes v(8192);
        ASSERT_EQ(Dsd.Read(v.data(), 1), 8192u);
        EXPECT_EQ(v, DsdBytes(8192, 0xAA));
    }
    // Five channels as the 5.1 frame: the edges count six-channel bytes.
    const std::string str51 = Dir.File("f.dff");
    WriteBytes(str51, Dff({"MLFT", "MRGT", "C   ", "LS  ", "RS  "}, 4704 * 3));
    clReadDSD Dsd;
    Dsd.SetFillSilence(true);
    ASSERT_TRUE(Dsd.Open(str51.c_str()));
    ASSERT_TRUE(Dsd.SetTrack(1));
    const DsdBytes vAll = ReadTrack(Dsd, 1);
    // The file holds 5 * 4704 bytes a block, but 6 * 4704 are delivered. An end worked out in file
    // bytes would put the silent tail in the wrong place.
    ASSERT_EQ(vAll.size(), 3u * 6 * 4704);
    EXPECT_EQ(DsdBytes(vAll.begin(), vAll.begin() + 6 * 4704), DsdBytes(6 * 4704, 0xAA));
    EXPECT_EQ(vAll[6 * 4704], 0x0F);
    EXPECT_EQ(vAll[6 * 4704 + 3], 0xAA);   // LFE has no channel
    EXPECT_EQ(DsdBytes(vAll.end() - 6 * 4704, vAll.end()), DsdBytes(6 * 4704, 0xAA));
}

TEST(ReadDSD, SeeksLandOnTheBlockGrid)
{
    clTempDir Dir;
    const std::string strPath = Dir.File("long.dsf");
    // 2.5 s of stereo: 172.27 groups of 4096 bytes a channel.
    WriteBytes(strPath, Dsf(2, 2, 173));
    clReadDSD Dsd;
    ASSERT_TRUE(Dsd.Open(strPath.c_str()));
    ASSERT_TRUE(Dsd.SetTrack(1));
    // The grid is counted in samples of one channel: 8192 bytes of 8 samples, 65536 in all, or two
    // DSF blocks.
    const uint64_t uGrid = 8 * 8192;
    const uint64_t uLength = 173ull * 4096 * 8;
    // Adding a half rounds to the nearest sample, because the position comes back as seconds in a
    // double.
    auto Frames = [&] { return static_cast<uint64_t>(Dsd.GetPosition() * kRate + 0.5); };
    // The order matters, as relative seeks start where the case before ended. One second lands on
    // 43 * 65536 = 2818048, one more on 86 * 65536, and one back on 42 * 65536, since each result
    // is rounded down. The sign of the argument is ignored: backward by -1 still goes back.
    // Targets outside the track stop at 0 or at the last grid point before its end, 5636096.
    const struct
    {
        std::function<void()> fn;
        uint64_t uExpect;
    } aCases[] = {
        {[&] { Dsd.SeekTo(0); }, 0},
        {[&] { Dsd.SeekTo(1); }, kRate / uGrid * uGrid},
        {[&] { Dsd.SeekForward(1); }, (kRate / uGrid * uGrid + kRate) / uGrid * uGrid},
        {[&] { Dsd.SeekBackward(-1); }, ((kRate / uGrid * uGrid + kRate) / uGrid * uGrid - kRate) / uGrid * uGrid},
        {[&] { Dsd.SeekBackward(100); }, 0},
        {[&] { Dsd.SeekTo(2000); }, (uLength - 1) / uGrid * uGrid},   // past 32 bits of frames
        {[&] { Dsd.SeekForward(-30); }, (uLength - 1) / uGrid * uGrid},
    };
    for (const auto &Case : aCases)
    {
        Case.fn();
        EXPECT_EQ(Frames(), Case.uExpect);
        EXPECT_EQ(Frames() % uGrid, 0u);
    }
    // The next read continues from the grid point.
    Dsd.SeekTo(1);
    // Samples to bytes: divided by 8 and times two channels is a division by 4, here 2850816 / 4 =
    // 712704.
    EXPECT_EQ(ReadTrack(Dsd, 4).size(), (uLength - kRate / uGrid * uGrid) / 4);

    // Track numbers start at 1 and the file is the only track, so 0 and 2 lie just outside on
    // either side.
    for (unsigned uBad : {0u, 2u})
    {
        try
        {
            Dsd.SetTrack(uBad);
            ADD_FAILURE();
        }
        catch (const clXReadDSD &x)
        {
            EXPECT_STREQ(x.what(), "clReadDSD::SetTrack(): invalid track");
        }
    }
}

TEST(ReadDSD, NotOpenAndStreams)
{
    clReadDSD Dsd;
    // Sixteen bytes are enough because Read must throw before it writes anything.
    char acBuf[16];
    const struct
    {
        std::function<void()> fn;
        const char *cpMessage;
    } aCases[] = {
        {[&] { Dsd.Read(acBuf, 1); }, "clReadDSD::Read(): transport is not open"},
        {[&] { Dsd.SetTrack(1); }, "clReadDSD::SetTrack(): transport is not open"},
        {[&] { Dsd.SeekBackward(1); }, "clReadDSD::SeekBackward(): transport is not open"},
        {[&] { Dsd.SeekForward(1); }, "clReadDSD::SeekForward(): transport is not open"},
        {[&] { Dsd.SeekTo(1); }, "clReadDSD::SeekTo(): transport is not open"},
    };
    for (const auto &Case : aCases)
    {
        try
        {
            Case.fn();
            ADD_FAILURE() << Case.cpMessage;
        }
        catch (const clXReadDSD &x)
        {
            EXPECT_STREQ(x.what(), Case.cpMessage);
        }
    }
    // Unlike the calls above, asking for the block size of a closed transport gives 0 and does not
    // throw.
    EXPECT_EQ(Dsd.GetBlockSize(), 0u);

    clLogCapture Log;
    ASSERT_TRUE(Dsd.OpenURI(new clMimeStream(Dsf(2, 2, 1), "http://h/a.DSF", ""), false));
    EXPECT_EQ(Dsd.GetContainer(), clReadDSD::CONTAINER_DSF);
    EXPECT_EQ(Dsd.GetLastTrack(), 1u);
    DsdBytes v(8192);
    EXPECT_EQ(Dsd.Read(v.data(), 1), 8192u);
    // The URI has no file ending, so the MIME type alone has to lead to DSDIFF.
    ASSERT_TRUE(Dsd.OpenURI(new clMimeStream(Dff({"SLFT", "SRGT"}, 4704), "http://h/x", "audio/x-dsdiff"), false));
    EXPECT_EQ(Dsd.GetContainer(), clReadDSD::CONTAINER_DSDIFF);
    // The bytes are a valid DSF, but the MIME type is compared with its case, so this spelling is
    // unknown and the open fails.
    EXPECT_FALSE(Dsd.OpenURI(new clMimeStream(Dsf(2, 2, 1), "http://h/y", "Audio/X-DSF"), false));
    EXPECT_TRUE(Log.Contains("# clReadDSD::OpenURI(): unknown mime type"));
    // The ending selects DSF and only then does the parser reject the bytes, so the log names
    // clDSF rather than the MIME type.
    EXPECT_FALSE(Dsd.OpenURI(new clMimeStream(DsdStr("junk"), "http://h/z.dsf", ""), false));
    EXPECT_EQ(CountOf(Log, "# clReadDSD::OpenURI(): clDSF::Open(): "), 1u);

    // SetTrack(1) after OpenURI opens the stream again by its URI.
    clTempDir Dir;
    // A file on disk is needed here, since the URI of a memory stream leads to nothing that could
    // be opened a second time.
    const std::string strPath = Dir.File("s.dsf");
    WriteBytes(strPath, Dsf(2, 2, 2));
    ASSERT_TRUE(Dsd.OpenURI(clStreamReader::Create(strPath.c_str()), false));
    EXPECT_EQ(ReadTrack(Dsd, 1).size(), 16384u);
    ASSERT_TRUE(Dsd.SetTrack(1));
    EXPECT_EQ(ReadTrack(Dsd, 1).size(), 16384u);
}

TEST(ReadDSD, Tags)
{
    clTempDir Dir;
    const DsdBytes vPicture = {1, 2, 3, 4, 5};
    // A GIF picture has no type of its own and reports PICTURE_NONE, yet its size and bytes are
    // still available. PICTURE_NONE alone therefore does not mean that there is no picture; a size
    // of 0 does.
    const struct
    {
        DsdBytes vTag;
        const char *cpTitle;
        unsigned uTrack;
        clAudioTransport::_picture_type eType;
        unsigned uPictureSize;
    } aCases[] = {
        {Id3Tag("Song", "3", "image/png", vPicture), "Song", 3, clAudioTransport::PICTURE_PNG, 5},
        {Id3Tag("Odd", "", "image/gif", vPicture), "Odd", 0, clAudioTransport::PICTURE_NONE, 5},
        {{}, nullptr, 0, clAudioTransport::PICTURE_NONE, 0},
    };
    for (const auto &Case : aCases)
    {
        const std::string strPath = Dir.File("tag.dsf");
        WriteBytes(strPath, Dsf(2, 2, 1, 0x0F, Case.vTag));
        clReadDSD Dsd;
        ASSERT_TRUE(Dsd.Open(strPath.c_str()));
        if (Case.cpTitle != nullptr)
            EXPECT_STREQ(Dsd.GetTrackName(1), Case.cpTitle);
        else
            EXPECT_EQ(Dsd.GetTrackArtist(1), nullptr);
        EXPECT_EQ(Dsd.GetTrackNumber(1), Case.uTrack);
        EXPECT_EQ(Dsd.GetTrackPictureType(1), Case.eType);
        EXPECT_EQ(Dsd.GetTrackPictureSize(1), Case.uPictureSize);
        // Without a picture there are no bytes to compare, and the pointer must not be advanced by
        // 5.
        if (Case.uPictureSize != 0) {
            EXPECT_EQ(DsdBytes(Dsd.GetTrackPicture(1), Dsd.GetTrackPicture(1) + 5), vPicture);
        }
    }
}
