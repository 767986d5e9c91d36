// The FLAC transport on files made by flac and metaflac: samples bit for bit
// in every channel layout, Ogg FLAC, tags and covers, track lists, seeks and
// the failures it must survive.
#include "transports/ReadFLAC.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/MediaFiles.h"
#include "support/MemoryStream.h"
#include "support/TestSupport.h"
#include "transports/StreamReader.h"

namespace
{

using vlt_test::Quote;
using vlt_test::RunTool;

// Known samples through flac into strPath.
std::vector<int32_t> MakeFlac(const std::string &strPath, int iRate, int iChannels, long lFrames, int iBits = 16,
                              const std::string &strOptions = "", unsigned uSeed = 1)
{
    std::vector<int32_t> vSamples = vlt_test::RandomSamples(lFrames * iChannels, iBits, uSeed);
    const std::string strRaw = strPath + ".raw";
    vlt_test::WriteRawLE(strRaw, vSamples, (iBits + 7) / 8);
    RunTool("flac -s -f --force-raw-format --endian=little --sign=signed --channels=" + std::to_string(iChannels) +
            " --bps=" + std::to_string(iBits) + " --sample-rate=" + std::to_string(iRate) + " " + strOptions +
            " -o " + Quote(strPath) + " " + Quote(strRaw));
    std::remove(strRaw.c_str());
    return vSamples;
}

// Everything the transport delivers for the current track.
std::vector<int> ReadAll(clReadFLAC &Flac)
{
    std::vector<int> vAll;
    std::vector<int> vBlock(Flac.GetBlockSize() / 4 * 3);
    for (;;)
    {
        const size_t sizeRead = Flac.Read(vBlock.data(), 3);
        vAll.insert(vAll.end(), vBlock.begin(), vBlock.begin() + static_cast<long>(sizeRead));
        if (sizeRead < vBlock.size())
            return vAll;
    }
}

// The source samples in the delivered layout.
std::vector<int> Delivered(const std::vector<int32_t> &vSource, int iChannels)
{
    static const unsigned auMap[9][8] = {{},           {0},             {0, 1},             {0, 1, 2},
                                         {0, 1, 4, 5}, {0, 1, 2, 4, 5}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6},
                                         {0, 1, 2, 3, 4, 5, 6, 7}};
    const unsigned uWidth = clReadFLAC::DeliveredChannels(static_cast<unsigned>(iChannels));
    const size_t sizeFrames = vSource.size() / static_cast<size_t>(iChannels);
    std::vector<int> v(sizeFrames * uWidth, 0);
    for (size_t f = 0; f < sizeFrames; ++f)
        for (int c = 0; c < iChannels; ++c)
            v[f * uWidth + auMap[iChannels][c]] = vSource[f * static_cast<size_t>(iChannels) + static_cast<size_t>(c)];
    return v;
}

bool HasLine(const vlt_test::clLogCapture &Log, const std::string &strPart)
{
    for (const std::string &strLine : Log.Lines())
        if (strLine.find(strPart) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(ReadFLAC, EveryLayoutAndWidthBitForBit)
{
    const struct
    {
        int iChannels, iBits, iRate;
        unsigned uDelivered;
    } aCases[] = {{1, 16, 44100, 1}, {2, 16, 44100, 2}, {2, 24, 96000, 2}, {2, 32, 48000, 2}, {3, 16, 44100, 6},
                  {4, 24, 48000, 6}, {5, 16, 44100, 6}, {6, 24, 48000, 6}, {7, 16, 44100, 8}, {8, 24, 48000, 8}};
    vlt_test::clTempDir Dir;
    for (const auto &Case : aCases)
    {
        const std::string strPath = Dir.File("c" + std::to_string(Case.iChannels) + "b" + std::to_string(Case.iBits) + ".flac");
        const std::vector<int32_t> vSource = MakeFlac(strPath, Case.iRate, Case.iChannels, 5000, Case.iBits);
        clReadFLAC Flac;
        ASSERT_TRUE(Flac.Open(strPath.c_str())) << strPath;
        EXPECT_EQ(Flac.GetChannels(), Case.uDelivered);
        EXPECT_EQ(Flac.GetActiveChannels(), Case.uDelivered);
        EXPECT_EQ(Flac.GetSampleBits(), unsigned(Case.iBits));
        EXPECT_EQ(Flac.GetSampleSize(), 4u);
        EXPECT_FALSE(Flac.IsFloat());
        EXPECT_EQ(Flac.GetBlockSize(), size_t(Case.iRate / 75) * Case.uDelivered * 4);
        ASSERT_TRUE(Flac.SetTrack(1));
        EXPECT_EQ(ReadAll(Flac), Delivered(vSource, Case.iChannels)) << strPath;
        EXPECT_EQ(Flac.Read(std::vector<int>(Flac.GetBlockSize()).data(), 1), 0u);
    }
}

TEST(ReadFLAC, DirectoryWithCorruptAndOggFiles)
{
    vlt_test::clTempDir Dir;
    MakeFlac(Dir.File("02-b.flac"), 44100, 2, 1000, 16, "-T TRACKNUMBER=1");
    MakeFlac(Dir.File("01-a.FLAC"), 44100, 2, 1000, 16, "-T TRACKNUMBER=2");
    const std::vector<int32_t> vOgg = MakeFlac(Dir.File("03-c.oga"), 44100, 2, 3000, 16, "--ogg -T TRACKNUMBER=3");
    vlt_test::WriteBytes(Dir.File("04-d.flac"), std::vector<uint8_t>(500, 'f'));
    RunTool("convert -size 2x2 xc:green " + Quote(Dir.File("folder.jpg")));

    vlt_test::clLogCapture Log;
    clReadFLAC Flac;
    ASSERT_TRUE(Flac.Open(Dir.Path().c_str()));
    ASSERT_EQ(Flac.GetLastTrack(), 3u);
    EXPECT_STREQ(Flac.GetTrackName(1), "02-b.flac");
    EXPECT_STREQ(Flac.GetTrackName(2), "01-a.FLAC");
    EXPECT_STREQ(Flac.GetTrackName(3), "03-c.oga");
    EXPECT_EQ(Flac.GetPictureType(), clAudioTransport::PICTURE_JPEG);
    EXPECT_TRUE(HasLine(Log, "# clReadFLAC::Open(" + Dir.File("04-d.flac") + "): "));

    ASSERT_TRUE(Flac.SetTrack(3));
    EXPECT_EQ(ReadAll(Flac), Delivered(vOgg, 2));

    vlt_test::clTempDir Bad;
    vlt_test::WriteBytes(Bad.File("x.flac"), std::vector<uint8_t>(500, 'f'));
    EXPECT_FALSE(Flac.Open(Bad.Path().c_str()));
    EXPECT_EQ(Flac.GetLastTrack(), 0u);
    EXPECT_EQ(Flac.GetBlockSize(), 0u);
}

TEST(ReadFLAC, TagsAndCovers)
{
    vlt_test::clTempDir Dir;
    RunTool("convert -size 3x3 xc:red " + Quote(Dir.File("front.png")));
    RunTool("convert -size 3x3 xc:blue " + Quote(Dir.File("back.jpg")));
    RunTool("convert -size 3x3 xc:white " + Quote(Dir.File("front.gif")));
    MakeFlac(Dir.File("t.flac"), 44100, 2, 100, 16,
             "-T artist=A -T ARTIST=B -T TRACKNUMBER=3 -T TITLE= -T TITLE=X -T ALBUM=Al");
    // metaflac adds to the file: a later TRACKNUMBER, a back and a front cover.
    RunTool("metaflac --set-tag=TRACKNUMBER=5 --set-tag=PERFORMER=P --import-picture-from=" +
            Quote("4|image/jpeg|||" + Dir.File("back.jpg")) + " --import-picture-from=" +
            Quote("3|image/png|||" + Dir.File("front.png")) + " " + Quote(Dir.File("t.flac")));
    clReadFLAC Flac;
    ASSERT_TRUE(Flac.Open(Dir.File("t.flac").c_str()));
    EXPECT_STREQ(Flac.GetArtistName(), "A");
    EXPECT_STREQ(Flac.GetPerformerName(), "P");
    EXPECT_STREQ(Flac.GetAlbumName(), "Al");
    EXPECT_STREQ(Flac.GetSongName(), "X");
    EXPECT_EQ(Flac.GetTrackNumber(), 5u);
    EXPECT_EQ(Flac.GetPictureType(), clAudioTransport::PICTURE_PNG);
    const std::vector<uint8_t> vPng = vlt_test::ReadBytes(Dir.File("front.png"));
    ASSERT_EQ(Flac.GetPictureSize(), vPng.size());
    EXPECT_EQ(std::memcmp(Flac.GetPicture(), vPng.data(), vPng.size()), 0);

    // A front cover of an unknown kind keeps its bytes without a kind.
    MakeFlac(Dir.File("g.flac"), 44100, 2, 100, 16, "--picture=" + Quote("3|image/gif|||" + Dir.File("front.gif")));
    ASSERT_TRUE(Flac.Open(Dir.File("g.flac").c_str()));
    EXPECT_EQ(Flac.GetTrackPictureType(1), clAudioTransport::PICTURE_NONE);
    EXPECT_EQ(Flac.GetTrackPictureSize(1), vlt_test::ReadBytes(Dir.File("front.gif")).size());
}

// Blocks the track record does not read (an application block, a cue
// sheet) are passed over: the tags behind them and the samples still arrive.
TEST(ReadFLAC, UnreadBlocksArePassedOver)
{
    vlt_test::clTempDir Dir;
    const std::string strPath = Dir.File("a.flac");
    const std::vector<int32_t> vSource = MakeFlac(strPath, 44100, 2, 3000, 16, "-T TITLE=Behind");
    std::vector<uint8_t> vFile = vlt_test::ReadBytes(strPath);
    // "fLaC", then STREAMINFO (4-byte header, 34 bytes); tags follow, so it
    // is not the last block and a block can go in behind it.
    ASSERT_GT(vFile.size(), 42u);
    ASSERT_EQ(vFile[4] & 0x80, 0);
    const uint32_t uLength = 1u << 20;
    std::vector<uint8_t> vBlock = {2, uint8_t(uLength >> 16), uint8_t(uLength >> 8), uint8_t(uLength), 't', 'e', 's', 't'};
    vBlock.resize(4 + uLength, 0xA5);
    vFile.insert(vFile.begin() + 42, vBlock.begin(), vBlock.end());
    vlt_test::WriteBytes(strPath, vFile);

    clReadFLAC Flac;
    ASSERT_TRUE(Flac.Open(strPath.c_str()));
    EXPECT_STREQ(Flac.GetSongName(), "Behind");
    ASSERT_TRUE(Flac.SetTrack(1));
    EXPECT_EQ(ReadAll(Flac), Delivered(vSource, 2));
}

TEST(ReadFLAC, CommentEntries)
{
    const struct
    {
        std::vector<std::string> vEntries;
        uint32_t uTrack;
        const char *cpTitle;
    } aCases[] = {
        {{"TRACKNUMBER=-2"}, 0, nullptr},
        {{"TRACKNUMBER=7/12"}, 7, nullptr},
        {{"TRACKNUMBER=x"}, 0, nullptr},
        {{"TRACKNUMBER=99999999999"}, 0, nullptr},
        {{"TITLE"}, 0, nullptr},
        {{"TITLE=", "title=Y"}, 0, "Y"},
        {{"TITLE=a=b"}, 0, "a=b"},
    };
    for (const auto &Case : aCases)
    {
        clAudioTransport::_track_info Info;
        for (const std::string &str : Case.vEntries)
            clReadFLAC::ParseComment(Info, str.data(), static_cast<uint32_t>(str.size()));
        EXPECT_EQ(Info.uTrackNumber, Case.uTrack);
        if (Case.cpTitle == nullptr)
            EXPECT_EQ(Info.Title, nullptr);
        else
            EXPECT_STREQ(Info.Title.get(), Case.cpTitle);
    }
}

TEST(ReadFLAC, ReadsBeforeATrackAndAfterClose)
{
    vlt_test::clTempDir Dir;
    MakeFlac(Dir.File("a.flac"), 44100, 2, 3000);
    MakeFlac(Dir.File("b.flac"), 44100, 2, 3000, 16, "", 9);
    clReadFLAC Flac;
    ASSERT_TRUE(Flac.Open(Dir.File("a.flac").c_str()));
    std::vector<int> vBuf(1176, -1);
    EXPECT_THROW(Flac.Read(vBuf.data(), 1), clXReadFLAC);
    EXPECT_THROW(Flac.SetTrack(0), clXReadFLAC);
    EXPECT_THROW(Flac.SetTrack(2), clXReadFLAC);
    ASSERT_TRUE(Flac.SetTrack(1));
    ASSERT_EQ(Flac.Read(vBuf.data(), 1), 1176u);   // decodes more than a block
    EXPECT_EQ(Flac.Read(vBuf.data(), 0), 0u);

    // A new source never starts with samples left from the last one.
    const std::vector<int32_t> vB = MakeFlac(Dir.File("b.flac"), 44100, 2, 3000, 16, "", 9);
    ASSERT_TRUE(Flac.OpenURI(clStreamReader::Create(Dir.File("b.flac").c_str()), false));
    ASSERT_EQ(Flac.Read(vBuf.data(), 1), 1176u);
    EXPECT_TRUE(std::equal(vBuf.begin(), vBuf.end(), vB.begin()));
    Flac.Close();
    EXPECT_EQ(Flac.Read(vBuf.data(), 1), 0u);
}

TEST(ReadFLAC, Seeks)
{
    vlt_test::clTempDir Dir;
    const std::vector<int32_t> v = MakeFlac(Dir.File("s.flac"), 8000, 2, 8000 * 20);
    clReadFLAC Flac;
    ASSERT_TRUE(Flac.Open(Dir.File("s.flac").c_str()));
    ASSERT_TRUE(Flac.SetTrack(1));
    std::vector<int> vBuf(212);
    const struct
    {
        void (clReadFLAC::*pfnSeek)(int);
        int iSeconds;
        int64_t llFrame;   // absolute, or relative to the position before (bRelative)
        bool bRelative;
    } aCases[] = {
        {&clReadFLAC::SeekTo, -10, 80000, false},     {&clReadFLAC::SeekTo, 3, 24000, false},
        {&clReadFLAC::SeekForward, 2, 16000, true},   {&clReadFLAC::SeekBackward, 1, -8000, true},
        {&clReadFLAC::SeekBackward, 100, 0, false},   {&clReadFLAC::SeekForward, 100, 159999, false},
        {&clReadFLAC::SeekTo, INT_MAX, 159999, false},
    };
    for (const auto &Case : aCases)
    {
        // A block is read first, so samples decoded before the seek are waiting.
        Flac.Read(vBuf.data(), 1);
        const int64_t llBefore = std::llround(Flac.GetPosition() * 8000);
        (Flac.*Case.pfnSeek)(Case.iSeconds);
        const uint64_t uFrame = static_cast<uint64_t>(Case.llFrame + (Case.bRelative ? llBefore : 0));
        EXPECT_DOUBLE_EQ(Flac.GetPosition(), uFrame / 8000.0) << Case.iSeconds;
        ASSERT_GE(Flac.Read(vBuf.data(), 1), 2u);
        EXPECT_EQ(vBuf[0], v[uFrame * 2]) << Case.iSeconds;
        EXPECT_EQ(vBuf[1], v[uFrame * 2 + 1]) << Case.iSeconds;
    }
}

namespace
{

// A file stream whose seeks fail while bFailSeeks is set.
class clFlakyStream : public vlt_test::clMemoryStream
{
public:
    using clMemoryStream::clMemoryStream;
    void Seek(uint64_t uOffset) override
    {
        if (bFailSeeks)
        {
            bFailSeeks = false;
            throw clXStreamReader("clFlakyStream::Seek(): failed");
        }
        clMemoryStream::Seek(uOffset);
    }
    bool bFailSeeks = false;
};

}  // namespace

TEST(ReadFLAC, FailedSeekKeepsPlayingFromWhereItWas)
{
    vlt_test::clTempDir Dir;
    const std::vector<int32_t> v = MakeFlac(Dir.File("f.flac"), 8000, 2, 8000 * 5);
    auto *pStream = new clFlakyStream(vlt_test::ReadBytes(Dir.File("f.flac")), false);
    clReadFLAC Flac;
    vlt_test::clLogCapture Log;
    ASSERT_TRUE(Flac.OpenURI(pStream, false));
    std::vector<int> vBuf(212);
    ASSERT_EQ(Flac.Read(vBuf.data(), 1), 212u);
    pStream->bFailSeeks = true;
    Flac.SeekTo(3);
    EXPECT_TRUE(HasLine(Log, "ReadFLACSeekCB(): clFlakyStream::Seek(): failed"));
    EXPECT_DOUBLE_EQ(Flac.GetPosition(), 106 / 8000.0);
    // The next block follows the one delivered before the seek.
    ASSERT_EQ(Flac.Read(vBuf.data(), 1), 212u);
    EXPECT_TRUE(std::equal(vBuf.begin(), vBuf.end(), v.begin() + 212));
}

TEST(ReadFLAC, StreamsOggAndUnseekable)
{
    vlt_test::clTempDir Dir;
    const std::vector<int32_t> v = MakeFlac(Dir.File("o.oga"), 44100, 2, 4000, 24, "--ogg");
    clReadFLAC Flac;
    const std::string strURI = "file://" + Dir.File("o.oga");
    ASSERT_TRUE(Flac.OpenURI(clStreamReader::Create(strURI.c_str()), false));
    EXPECT_STREQ(Flac.GetTrackName(1), strURI.c_str());
    EXPECT_EQ(ReadAll(Flac), Delivered(v, 2));
    // A restart of a stream opened as Ogg is Ogg again.
    ASSERT_TRUE(Flac.SetTrack(1));
    EXPECT_EQ(ReadAll(Flac), Delivered(v, 2));

    // A live stream cannot seek: decoding works and a seek changes nothing.
    const std::vector<int32_t> vNative = MakeFlac(Dir.File("n.flac"), 44100, 2, 4000);
    ASSERT_TRUE(Flac.OpenURI(new vlt_test::clMemoryStream(vlt_test::ReadBytes(Dir.File("n.flac")), true), false));
    std::vector<int> vBuf(1176);
    ASSERT_EQ(Flac.Read(vBuf.data(), 1), 1176u);
    Flac.SeekTo(0);
    ASSERT_EQ(Flac.Read(vBuf.data(), 1), 1176u);
    EXPECT_TRUE(std::equal(vBuf.begin(), vBuf.end(), vNative.begin() + 1176));

    vlt_test::clLogCapture Log;
    EXPECT_FALSE(Flac.OpenURI(new vlt_test::clMemoryStream(std::vector<uint8_t>(300, 1), false), false));
    EXPECT_TRUE(HasLine(Log, "# clReadFLAC::OpenURI(): FLAC__stream_decoder_process_until_end_of_metadata()"));
    EXPECT_EQ(Flac.GetLastTrack(), 0u);
}

TEST(ReadFLAC, RefusesStreamInfoItCannotServe)
{
    vlt_test::clTempDir Dir;
    MakeFlac(Dir.File("ok.flac"), 44100, 2, 100);
    const std::vector<uint8_t> vGood = vlt_test::ReadBytes(Dir.File("ok.flac"));
    // STREAMINFO starts at byte 8: max block size at 10-11, rate in the top
    // 20 bits of 18-20.
    std::vector<uint8_t> vRate = vGood;
    vRate[18] = 0;
    vRate[19] = 0;
    vRate[20] &= 0x0F;
    std::vector<uint8_t> vBlock = vGood;
    vBlock[10] = 0;
    vBlock[11] = 0;
    for (const auto &[vBytes, strError] : {std::pair{vRate, std::string("STREAMINFO: sample rate 0")},
                                           std::pair{vBlock, std::string("STREAMINFO: block size 0")}})
    {
        vlt_test::WriteBytes(Dir.File("bad.flac"), vBytes);
        vlt_test::clLogCapture Log;
        clReadFLAC Flac;
        EXPECT_FALSE(Flac.Open(Dir.File("bad.flac").c_str()));
        EXPECT_TRUE(HasLine(Log, "): " + strError)) << strError;
    }
}

TEST(ReadFLAC, SeeksFromAnotherThreadWhileReading)
{
    // The engine reads on its thread while the window seeks: every block is
    // whole and in order from wherever the last seek landed.
    vlt_test::clTempDir Dir;
    std::vector<int32_t> v(8000 * 10 * 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int32_t>(i / 2);   // both channels count frames
    vlt_test::WriteRawLE(Dir.File("r.raw"), v, 3);
    RunTool("flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=24 --sample-rate=8000 -o " +
            Quote(Dir.File("r.flac")) + " " + Quote(Dir.File("r.raw")));
    clReadFLAC Flac;
    ASSERT_TRUE(Flac.Open(Dir.File("r.flac").c_str()));
    ASSERT_TRUE(Flac.SetTrack(1));
    std::atomic<bool> bStop{false};
    std::atomic<int> iBad{0};
    std::thread Reader([&] {
        std::vector<int> vBuf(212);
        while (!bStop)
        {
            const size_t sizeRead = Flac.Read(vBuf.data(), 1);
            for (size_t i = 2; i < sizeRead; i += 2)
                iBad += vBuf[i] != vBuf[i - 2] + 1 || vBuf[i + 1] != vBuf[i];
        }
    });
    for (int i = 0; i < 200; ++i)
        Flac.SeekTo(i % 9);
    bStop = true;
    Reader.join();
    EXPECT_EQ(iBad, 0);
}

// A stream whose frames change rate, channel count or width part-way (made
// by appending the frames of a second flac file to a first): the reads end
// with the last frame of the first format, bit for bit; asked after that
// short read, the reader moves on into the second format, whose frames then
// play bit for bit in their own layout, and the log says where.
TEST(ReadFLAC, FormatChangeMidStreamGoesOnInTheNewFormat)
{
    const struct
    {
        int iRate, iChannels, iBits;
    } aCases[] = {{48000, 2, 16}, {44100, 1, 16}, {44100, 2, 24}, {44100, 6, 16}};
    vlt_test::clTempDir Dir;
    const std::vector<int32_t> vFirst = MakeFlac(Dir.File("first.flac"), 44100, 2, 9000, 16);
    const std::vector<uint8_t> vFirstBytes = vlt_test::ReadBytes(Dir.File("first.flac"));
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(testing::Message() << Case.iRate << " Hz, " << Case.iChannels << " channels, " << Case.iBits
                                        << " bits");
        const std::vector<int32_t> vSecond =
            MakeFlac(Dir.File("second.flac"), Case.iRate, Case.iChannels, 9000, Case.iBits, "", 5);
        const std::vector<uint8_t> vSecondBytes = vlt_test::ReadBytes(Dir.File("second.flac"));
        // Past "fLaC" and the metadata blocks (last-block flag, 24-bit size).
        size_t sizeFrames = 4;
        for (bool bLast = false; !bLast && sizeFrames + 4 <= vSecondBytes.size();)
        {
            bLast = (vSecondBytes[sizeFrames] & 0x80) != 0;
            sizeFrames += 4 + ((size_t{vSecondBytes[sizeFrames + 1]} << 16) |
                               (size_t{vSecondBytes[sizeFrames + 2]} << 8) | vSecondBytes[sizeFrames + 3]);
        }
        std::vector<uint8_t> vJoined = vFirstBytes;
        vJoined.insert(vJoined.end(), vSecondBytes.begin() + static_cast<long>(sizeFrames), vSecondBytes.end());
        const std::string strPath = Dir.File("joined.flac");
        vlt_test::WriteBytes(strPath, vJoined);

        vlt_test::clLogCapture Log;
        clReadFLAC Flac;
        ASSERT_TRUE(Flac.Open(strPath.c_str()));
        ASSERT_TRUE(Flac.SetTrack(1));
        EXPECT_FALSE(Flac.TakeFormatChange()) << "nothing to take before the reads reach the change";
        EXPECT_EQ(ReadAll(Flac), Delivered(vFirst, 2));
        EXPECT_TRUE(HasLine(Log, "  clReadFLAC::WriteStream(): " + strPath + ": the format changes at sample 9000 to " +
                                     std::to_string(Case.iRate) + " Hz, " + std::to_string(Case.iChannels) +
                                     " channels, " + std::to_string(Case.iBits) + " bits"));
        ASSERT_TRUE(Flac.TakeFormatChange());
        EXPECT_EQ(Flac.GetSampleRate(), static_cast<unsigned>(Case.iRate));
        EXPECT_EQ(Flac.GetChannels(), clReadFLAC::DeliveredChannels(static_cast<unsigned>(Case.iChannels)));
        EXPECT_EQ(Flac.GetSampleBits(), static_cast<unsigned>(Case.iBits));
        EXPECT_EQ(ReadAll(Flac), Delivered(vSecond, Case.iChannels));
        EXPECT_FALSE(Flac.TakeFormatChange()) << "the end of the track";
        EXPECT_EQ(Flac.Read(std::vector<int>(Flac.GetBlockSize()).data(), 1), 0u);
        // A seek back meets the first format again, the same way.
        Flac.SeekTo(0);
        EXPECT_EQ(ReadAll(Flac).size(), 0u);
        ASSERT_TRUE(Flac.TakeFormatChange());
        EXPECT_EQ(ReadAll(Flac), Delivered(vFirst, 2));
        EXPECT_TRUE(Flac.TakeFormatChange());
    }
}

// STREAMINFO that its own frames contradict (a width or a channel count
// other than the audio's, as in the faulty files of public FLAC test sets):
// the track plays what its frames hold, bit for bit, and says so once, for
// a file opened as such and for a stream alike.
TEST(ReadFLAC, HeaderContradictedByItsFramesPlaysTheFrames)
{
    const struct
    {
        unsigned uChannels, uBits;   // what the header is made to say
        const char *cpSays;
    } aCases[] = {{2, 24, "24-bit, 2 channels"}, {2, 8, "8-bit, 2 channels"}, {1, 16, "16-bit, 1 channel"},
                  {6, 16, "16-bit, 6 channels"}, {1, 24, "24-bit, 1 channel"}};
    vlt_test::clTempDir Dir;
    const std::vector<int32_t> vSource = MakeFlac(Dir.File("good.flac"), 44100, 2, 20000, 16);
    const std::vector<uint8_t> vGood = vlt_test::ReadBytes(Dir.File("good.flac"));
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpSays);
        // STREAMINFO from byte 8: channels - 1 in bits 3-1 of byte 20, bits
        // per sample - 1 across bit 0 of byte 20 and the top nibble of 21.
        std::vector<uint8_t> vBad = vGood;
        vBad[20] = static_cast<uint8_t>((vBad[20] & 0xF0) | ((Case.uChannels - 1) << 1) | ((Case.uBits - 1) >> 4));
        vBad[21] = static_cast<uint8_t>((((Case.uBits - 1) & 15) << 4) | (vBad[21] & 15));
        const std::string strPath = Dir.File("bad.flac");
        vlt_test::WriteBytes(strPath, vBad);
        const std::string strNotice = ": its header says " + std::string(Case.cpSays) +
                                      ", 44100 Hz, but its audio is 16-bit, 2 channels, 44100 Hz; it plays as its "
                                      "audio is";

        vlt_test::clLogCapture Log;
        clReadFLAC Flac;
        ASSERT_TRUE(Flac.Open(strPath.c_str()));
        ASSERT_TRUE(Flac.SetTrack(1));
        EXPECT_EQ(Flac.GetSampleBits(), 16u);
        EXPECT_EQ(Flac.GetChannels(), 2u);
        EXPECT_EQ(Flac.TakeNotice(), clString((strPath + strNotice).c_str()));
        EXPECT_TRUE(Flac.TakeNotice().IsEmpty());
        EXPECT_EQ(ReadAll(Flac), Delivered(vSource, 2));
        // Told again when the track starts again.
        ASSERT_TRUE(Flac.SetTrack(1));
        EXPECT_FALSE(Flac.TakeNotice().IsEmpty());
        EXPECT_TRUE(HasLine(Log, "? " + strPath + strNotice));

        const std::string strURI = "file://" + strPath;
        ASSERT_TRUE(Flac.OpenURI(clStreamReader::Create(strURI.c_str()), false));
        EXPECT_EQ(Flac.GetSampleBits(), 16u);
        EXPECT_EQ(Flac.GetChannels(), 2u);
        EXPECT_EQ(Flac.TakeNotice(), clString((strURI + strNotice).c_str()));
        EXPECT_EQ(ReadAll(Flac), Delivered(vSource, 2));
    }
}

// The position is what reads delivered: 0 once a track is opened, though its
// first frame is decoded then, the target after a seek, and the track's whole
// length at its end, so a track that played to its end is never told as cut
// short. Frames of 32768 samples at 8 kHz make a frame 4 s.
TEST(ReadFLAC, PositionCountsDeliveredSamples)
{
    vlt_test::clTempDir Dir;
    const std::string strPath = Dir.File("long-frames.flac");
    const std::vector<int32_t> v = MakeFlac(strPath, 8000, 2, 8000 * 12, 16, "--lax --blocksize=32768");
    const std::function<void(clReadFLAC &)> aOpens[] = {
        [&](clReadFLAC &Flac) { ASSERT_TRUE(Flac.OpenURI(clStreamReader::Create(strPath.c_str()), false)); },
        [&](clReadFLAC &Flac) {
            ASSERT_TRUE(Flac.Open(strPath.c_str()));
            ASSERT_TRUE(Flac.SetTrack(1));
        },
    };
    for (const auto &fnOpen : aOpens)
    {
        clReadFLAC Flac;
        fnOpen(Flac);
        EXPECT_EQ(Flac.GetPosition(), 0.0);
        std::vector<int> vBuf(Flac.GetBlockSize() / 4);
        ASSERT_EQ(Flac.Read(vBuf.data(), 1), vBuf.size());
        EXPECT_DOUBLE_EQ(Flac.GetPosition(), 106 / 8000.0);
        // 10 s lies inside the third frame: the rest of it waits in the ring.
        Flac.SeekTo(10);
        EXPECT_EQ(Flac.GetPosition(), 10.0);
        const std::vector<int> vRest = ReadAll(Flac);
        EXPECT_TRUE(std::equal(vRest.begin(), vRest.end(), v.begin() + 80000 * 2, v.end()));
        EXPECT_EQ(Flac.GetPosition(), 12.0);
        EXPECT_EQ(Flac.EarlyEndText(), clString());
        ASSERT_TRUE(Flac.SetTrack(1));
        EXPECT_EQ(Flac.GetPosition(), 0.0);
    }
}

// Frames libFLAC cannot decode (bytes overwritten in the middle of a file)
// play as the silence it stands in for them, and the person learns once a
// track how much was lost and where.
TEST(ReadFLAC, DamagedFramesAreToldOnceATrack)
{
    vlt_test::clTempDir Dir;
    const std::string strWav = Dir.File("tone.wav"), strGood = Dir.File("good.flac"), strBad = Dir.File("bad.flac");
    RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 12 sine 440 gain -6");
    RunTool("flac -s -f -o " + Quote(strGood) + " " + Quote(strWav));
    std::vector<uint8_t> vFile = vlt_test::ReadBytes(strGood);
    // Two damaged stretches, at a third and at two thirds of the file.
    uint32_t uNoise = 12345;
    for (const size_t sizeAt : {vFile.size() / 3, vFile.size() * 2 / 3})
        for (size_t i = sizeAt; i < sizeAt + 20000; ++i)
            vFile[i] = static_cast<uint8_t>((uNoise = uNoise * 1103515245u + 12345u) >> 16);
    vlt_test::WriteBytes(strBad, vFile);

    clReadFLAC Flac;
    ASSERT_TRUE(Flac.Open(strGood.c_str()));
    ASSERT_TRUE(Flac.SetTrack(1));
    ReadAll(Flac);
    EXPECT_EQ(Flac.TakeNotice(), clString());

    vlt_test::clLogCapture Log;
    ASSERT_TRUE(Flac.Open(strBad.c_str()));
    ASSERT_TRUE(Flac.SetTrack(1));
    const std::vector<int> vPlayed = ReadAll(Flac);
    // The whole length plays; the first run of silence in the tone is what
    // the first stretch lost.
    ASSERT_EQ(vPlayed.size(), 44100u * 12 * 2);
    size_t sizeStart = 0, sizeEnd = 0;
    for (size_t f = 0; f < vPlayed.size() / 2 && sizeEnd == 0; ++f)
    {
        const bool bSilent = vPlayed[2 * f] == 0 && vPlayed[2 * f + 1] == 0;
        if (bSilent && sizeStart == 0)
            sizeStart = f;
        else if (!bSilent && sizeStart != 0 && f - sizeStart > 1000)
            sizeEnd = f;
        else if (!bSilent)
            sizeStart = 0;
    }
    ASSERT_GT(sizeEnd, sizeStart);
    char acSeconds[32];
    std::snprintf(acSeconds, sizeof(acSeconds), "%.2f", double(sizeEnd - sizeStart) / 44100);
    const int iAt = int(sizeStart / 44100);
    const std::string strTold =
        strBad + ": " + acSeconds + " s lost to damaged frames at 0:0" + std::to_string(iAt);
    EXPECT_EQ(Flac.TakeNotice(), clString(strTold.c_str()));
    EXPECT_EQ(Flac.TakeNotice(), clString());
    // Both stretches are in the log.
    int iLogged = 0;
    for (const std::string &strLine : Log.Lines())
        iLogged += strLine.find(" s lost to damaged frames at ") != std::string::npos;
    EXPECT_EQ(iLogged, 2);
    // A new start of the track tells it again.
    ASSERT_TRUE(Flac.SetTrack(1));
    ReadAll(Flac);
    EXPECT_EQ(Flac.TakeNotice(), clString(strTold.c_str()));
}

// An Ogg page whose checksum fails is dropped, and its frames play as the
// silence libFLAC stands in for them: told as damaged frames are, with the
// file's name and the place (before, nothing was told).
TEST(ReadFLAC, AnOggPageWithABadChecksumIsToldAsDamage)
{
    vlt_test::clTempDir Dir;
    const std::string strWav = Dir.File("tone.wav"), strGood = Dir.File("good.oga"), strBad = Dir.File("bad.oga");
    RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 6 sine 440 gain -6");
    RunTool("flac -s -f --ogg -o " + Quote(strGood) + " " + Quote(strWav));
    std::vector<uint8_t> vFile = vlt_test::ReadBytes(strGood);
    // One byte of the body of the page that begins after the middle.
    const uint8_t aucCapture[] = {'O', 'g', 'g', 'S'};
    const auto itPage = std::search(vFile.begin() + static_cast<long>(vFile.size() / 2), vFile.end(),
                                    std::begin(aucCapture), std::end(aucCapture));
    ASSERT_NE(itPage, vFile.end());
    const size_t sizePage = static_cast<size_t>(itPage - vFile.begin());
    vFile.at(sizePage + 27 + vFile.at(sizePage + 26) + 100) ^= 0xFF;
    vlt_test::WriteBytes(strBad, vFile);

    // From disk, and as a stream (where the player reads Ogg FLAC).
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.vecHeaders = {"Content-Type: audio/ogg"};
    Route.strBody.assign(vFile.begin(), vFile.end());
    Server.Route("/bad", Route);
    for (const int iCase : {0, 1, 2})
    {
        const bool bDamaged = iCase != 0;
        SCOPED_TRACE(iCase == 0 ? "whole" : iCase == 1 ? "bad checksum" : "bad checksum, served");
        const std::string strPath = iCase == 0 ? strGood : iCase == 1 ? strBad : Server.URL("/bad");
        clReadFLAC Flac;
        if (iCase == 2)
            ASSERT_TRUE(Flac.OpenURI(clStreamReader::Create(strPath.c_str()), false));
        else
        {
            ASSERT_TRUE(Flac.Open(strPath.c_str()));
            ASSERT_TRUE(Flac.SetTrack(1));
        }
        const std::vector<int> vPlayed = ReadAll(Flac);
        ASSERT_EQ(vPlayed.size(), 44100u * 6 * 2);
        // The run of silence in the tone.
        size_t sizeStart = 0, sizeEnd = 0;
        for (size_t f = 1; f < vPlayed.size() / 2 && sizeEnd == 0; ++f)
        {
            const bool bSilent = vPlayed[2 * f] == 0 && vPlayed[2 * f + 1] == 0;
            if (bSilent && sizeStart == 0)
                sizeStart = f;
            else if (!bSilent && sizeStart != 0 && f - sizeStart > 1000)
                sizeEnd = f;
            else if (!bSilent)
                sizeStart = 0;
        }
        if (!bDamaged)
        {
            EXPECT_EQ(sizeEnd, 0u);
            EXPECT_EQ(Flac.TakeNotice(), clString());
            continue;
        }
        ASSERT_GT(sizeEnd, sizeStart);
        char acSeconds[32];
        std::snprintf(acSeconds, sizeof(acSeconds), "%.2f", double(sizeEnd - sizeStart) / 44100);
        const std::string strTold = strPath + ": " + acSeconds + " s lost to damaged frames at 0:0" +
                                    std::to_string(sizeStart / 44100);
        EXPECT_EQ(Flac.TakeNotice(), clString(strTold.c_str()));
    }
}
