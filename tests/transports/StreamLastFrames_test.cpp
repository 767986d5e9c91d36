// FLAC and Ogg FLAC streams from a loopback server: every frame a server sent
// reaches the reads, whether it closes before the length it declared or the
// file holds a tag block of a wrong size; what the same bytes give from disk
// is what the stream gives.
#include "transports/ReadFLAC.h"
#include "transports/ReadWAV.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/StreamReader.h"

namespace
{

using vlt_test::clHttpTestServer;
using vlt_test::Quote;
using vlt_test::RunTool;
using vlt_test::stHttpRoute;

// Random 16-bit stereo samples at 44.1 kHz through flac into strPath.
std::vector<int> MakeFlac(const std::string &strPath, long lFrames, const std::string &strOptions)
{
    const std::vector<int32_t> vSamples = vlt_test::RandomSamples(lFrames * 2, 16, 7);
    const std::string strRaw = strPath + ".raw";
    vlt_test::WriteRawLE(strRaw, vSamples, 2);
    RunTool("flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
            "--sample-rate=44100 " + strOptions + " -o " + Quote(strPath) + " " + Quote(strRaw));
    std::remove(strRaw.c_str());
    return std::vector<int>(vSamples.begin(), vSamples.end());
}

// Everything the transport delivers for its track, a block at a time as the
// engine reads a stream.
std::vector<int> ReadAll(clAudioTransport &Flac)
{
    std::vector<int> vAll;
    std::vector<int> vBlock(Flac.GetBlockSize() / 4);
    try
    {
        for (int i = 0; i < 100000; i++)
        {
            const size_t sizeRead = Flac.Read(vBlock.data(), 1);
            vAll.insert(vAll.end(), vBlock.begin(), vBlock.begin() + static_cast<long>(sizeRead));
            if (sizeRead < vBlock.size())
                break;
        }
    }
    catch (const std::exception &x)
    {
        ADD_FAILURE() << x.what() << " after " << vAll.size() << " samples";
    }
    return vAll;
}

// The samples of bytes opened as a file (none when it does not open).
std::vector<int> FromDisk(const std::string &strPath, const std::vector<uint8_t> &vBytes)
{
    vlt_test::WriteBytes(strPath, vBytes);
    clReadFLAC Flac;
    if (!Flac.OpenURI(clStreamReader::Create(strPath.c_str()), false))
        return {};
    return ReadAll(Flac);
}

// A route that sends vBytes and declares uDeclared bytes (0: their own count).
stHttpRoute Served(const std::vector<uint8_t> &vBytes, const char *cpType, uint64_t uDeclared = 0)
{
    stHttpRoute Route;
    Route.bContentLength = false;
    Route.bRanges = false;
    Route.vecHeaders = {std::string("Content-Type: ") + cpType,
                        "Content-Length: " + std::to_string(uDeclared != 0 ? uDeclared : vBytes.size())};
    Route.strBody.assign(vBytes.begin(), vBytes.end());
    return Route;
}

}  // namespace

// A server that declares more than it sends and closes: the frames it sent
// all play (as the same bytes from disk play), then the early end is told.
TEST(StreamLastFrames, AServerThatClosesEarlyLosesNoFrameItSent)
{
    vlt_test::clTempDir Dir;
    clHttpTestServer Server;
    const struct
    {
        const char *cpName, *cpOptions, *cpType;
    } aKinds[] = {{"a.oga", "--ogg", "audio/ogg"}, {"a.flac", "", "audio/flac"}};
    for (const auto &Kind : aKinds)
    {
        const std::vector<int> vSource = MakeFlac(Dir.File(Kind.cpName), 44100, Kind.cpOptions);
        const std::vector<uint8_t> vFile = vlt_test::ReadBytes(Dir.File(Kind.cpName));
        // Whole, and cut inside the audio at a few places, each after a
        // whole Ogg page of frames (flac writes pages of up to 64 KB).
        for (const double dShare : {1.0, 0.93, 0.71, 0.5})
        {
            const size_t sizeSent = static_cast<size_t>(static_cast<double>(vFile.size()) * dShare);
            SCOPED_TRACE(std::string(Kind.cpName) + ", " + std::to_string(sizeSent) + " of " +
                         std::to_string(vFile.size()) + " bytes sent");
            const std::vector<uint8_t> vSent(vFile.begin(), vFile.begin() + static_cast<long>(sizeSent));
            const std::vector<int> vDisk = FromDisk(Dir.File(std::string("cut-") + Kind.cpName), vSent);
            if (dShare == 1.0)
            {
                EXPECT_EQ(vDisk, vSource);
            }
            ASSERT_GT(vDisk.size(), 0u);

            const std::string strPath = "/" + std::to_string(sizeSent) + Kind.cpName;
            Server.Route(strPath, Served(vSent, Kind.cpType, vFile.size() + 5000));
            clReadFLAC Flac;
            ASSERT_TRUE(Flac.OpenURI(clStreamReader::Create(Server.URL(strPath).c_str()), false));
            const std::vector<int> vStream = ReadAll(Flac);
            EXPECT_EQ(vStream.size(), vDisk.size()) << "ms short: "
                << (static_cast<double>(vDisk.size()) - static_cast<double>(vStream.size())) / 88.2;
            EXPECT_TRUE(vStream == vDisk);
            // The early end is told as it is.
            EXPECT_NE(std::string(Flac.EarlyEndText().c_str()).find("closed the connection"), std::string::npos)
                << Flac.EarlyEndText().c_str();
        }
    }
}

// A tag or picture block whose size field is wrong: the file plays from a
// server as it plays from disk, whole.
TEST(StreamLastFrames, ABadTagBlockSizePlaysFromAServerAsFromDisk)
{
    vlt_test::clTempDir Dir;
    vlt_test::clLogCapture Log;
    clHttpTestServer Server;
    const std::string strPng = Dir.File("cover.png");
    RunTool("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 " + Quote(strPng));
    const std::vector<int> vSource =
        MakeFlac(Dir.File("t.flac"), 44100, "-T TITLE=Tagged -T ARTIST=Someone --picture=" + Quote(strPng));
    const std::vector<uint8_t> vFile = vlt_test::ReadBytes(Dir.File("t.flac"));

    // Where the first block of a type begins (its 4-byte header).
    auto BlockAt = [&](int iType) {
        size_t sizeAt = 4;
        for (;;)
        {
            const size_t sizeBlock = (static_cast<size_t>(vFile.at(sizeAt + 1)) << 16) |
                                     (static_cast<size_t>(vFile.at(sizeAt + 2)) << 8) | vFile.at(sizeAt + 3);
            if ((vFile.at(sizeAt) & 0x7F) == iType)
                return sizeAt;
            if (vFile.at(sizeAt) & 0x80)
                return size_t{0};
            sizeAt += 4 + sizeBlock;
        }
    };
    auto Get = [](const std::vector<uint8_t> &v, size_t sizeAt, int iBytes, bool bBig) {
        uint64_t u = 0;
        for (int i = 0; i < iBytes; i++)
            u |= static_cast<uint64_t>(v.at(sizeAt + static_cast<size_t>(i))) << (8 * (bBig ? iBytes - 1 - i : i));
        return u;
    };
    auto Put = [](std::vector<uint8_t> &v, size_t sizeAt, int iBytes, bool bBig, uint64_t u) {
        for (int i = 0; i < iBytes; i++)
            v.at(sizeAt + static_cast<size_t>(i)) = static_cast<uint8_t>(u >> (8 * (bBig ? iBytes - 1 - i : i)));
    };
    const size_t sizeComment = BlockAt(4), sizePicture = BlockAt(6);
    ASSERT_NE(sizeComment, 0u);
    ASSERT_NE(sizePicture, 0u);
    // The size fields: the blocks' own (3 bytes, big-endian), the comment's
    // vendor string, count and first entry (4, little-endian), the
    // picture's MIME type, description and data (4, big-endian).
    const size_t sizeVendor = sizeComment + 4;
    const size_t sizeCount = sizeVendor + 4 + Get(vFile, sizeVendor, 4, false);
    const size_t sizeMime = sizePicture + 8;
    const size_t sizeDesc = sizeMime + 4 + Get(vFile, sizeMime, 4, true);
    const size_t sizeData = sizeDesc + 4 + Get(vFile, sizeDesc, 4, true) + 16;
    const struct
    {
        const char *cpField;
        size_t sizeAt;
        int iBytes;
        bool bBig;
        int64_t lChange;
    } aCases[] = {
        {"comment block", sizeComment + 1, 3, true, 1},     {"comment block", sizeComment + 1, 3, true, -1},
        {"comment block", sizeComment + 1, 3, true, 9000},  {"picture block", sizePicture + 1, 3, true, 1},
        {"picture block", sizePicture + 1, 3, true, -1},    {"picture block", sizePicture + 1, 3, true, 20000},
        {"vendor", sizeVendor, 4, false, 1000},             {"vendor", sizeVendor, 4, false, 0x7FFFFFF0},
        {"comment count", sizeCount, 4, false, 1000},       {"first comment", sizeCount + 4, 4, false, 1000},
        {"first comment", sizeCount + 4, 4, false, 0x7FFFFFF0}, {"picture MIME type", sizeMime, 4, true, 1000},
        {"picture description", sizeDesc, 4, true, 1000},   {"picture data", sizeData, 4, true, 1000},
        {"picture data", sizeData, 4, true, 0x7FFFFFF0},    {"picture data", sizeData, 4, true, -10},
    };
    int iCase = 0;
    int iWhole = 0;
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(std::string(Case.cpField) + " size " + std::to_string(Case.lChange));
        std::vector<uint8_t> vBad = vFile;
        Put(vBad, Case.sizeAt, Case.iBytes, Case.bBig,
            static_cast<uint64_t>(static_cast<int64_t>(Get(vBad, Case.sizeAt, Case.iBytes, Case.bBig)) + Case.lChange));
        const std::string strName = "bad" + std::to_string(iCase++) + ".flac";
        const std::vector<int> vDisk = FromDisk(Dir.File(strName), vBad);
        iWhole += vDisk == vSource;

        for (const bool bRanges : {true, false})
        {
            SCOPED_TRACE(bRanges ? "ranges" : "no ranges");
            stHttpRoute Route = Served(vBad, "audio/flac");
            Route.bRanges = bRanges;
            const std::string strPath = std::string("/") + (bRanges ? "r" : "n") + strName;
            Server.Route(strPath, Route);
            clReadFLAC Flac;
            if (vDisk.empty())
            {
                EXPECT_TRUE(!Flac.OpenURI(clStreamReader::Create(Server.URL(strPath).c_str()), false) ||
                            ReadAll(Flac).empty());
                continue;
            }
            ASSERT_TRUE(Flac.OpenURI(clStreamReader::Create(Server.URL(strPath).c_str()), false));
            const std::vector<int> vStream = ReadAll(Flac);
            EXPECT_EQ(vStream.size(), vDisk.size());
            EXPECT_TRUE(vStream == vDisk);
            EXPECT_TRUE(Flac.EarlyEndText().IsEmpty()) << Flac.EarlyEndText().c_str();
        }
    }
    // The damage is in the tags alone: from disk most of them play whole.
    EXPECT_GE(iWhole, 8);
}

// A WAV or AIFF stream whose server closes or falls silent inside a block:
// every sample that came plays, as the same bytes from disk play, and the
// break is told (before, the samples of the block it broke in were lost).
TEST(StreamLastFrames, AWavOrAiffStreamThatBreaksOffPlaysEverySampleThatCame)
{
    vlt_test::clTempDir Dir;
    clHttpTestServer Server;
    for (const char *cpName : {"w.wav", "w.aiff"})
    {
        const std::string strPath = Dir.File(cpName);
        RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strPath) + " synth 1 whitenoise vol 0.5");
        const std::vector<uint8_t> vFile = vlt_test::ReadBytes(strPath);
        // A stall costs the reader's time-out: one case of it.
        const struct
        {
            size_t sizeSent;
            bool bStall;
        } aCases[] = {{vFile.size() / 2 + 1001, false}, {vFile.size() / 3 + 2, false}, {vFile.size() / 2 + 1001, true}};
        for (const auto &Case : aCases)
        {
            if (Case.bStall && std::string(cpName) != "w.wav")
                continue;
            SCOPED_TRACE(std::string(cpName) + ", " + std::to_string(Case.sizeSent) + " bytes, " +
                         (Case.bStall ? "then silence" : "then closed"));
            const std::vector<uint8_t> vSent(vFile.begin(), vFile.begin() + static_cast<long>(Case.sizeSent));
            clReadWAV Disk;
            const std::string strCut = Dir.File(std::string("cut-") + cpName);
            vlt_test::WriteBytes(strCut, vSent);
            ASSERT_TRUE(Disk.OpenURI(clStreamReader::Create(strCut.c_str()), false));
            const std::vector<int> vDisk = ReadAll(Disk);
            ASSERT_GT(vDisk.size(), 0u);

            stHttpRoute Route = Served(Case.bStall ? vFile : vSent, "audio/x-wav");
            if (Case.bStall)
                Route.sizeHoldAfter = Case.sizeSent;
            const std::string strRoute = "/" + std::to_string(Case.sizeSent) + (Case.bStall ? "s" : "c") + cpName;
            Server.Route(strRoute, Route);
            if (!Case.bStall)
                Server.Route(strRoute, Served(vSent, "audio/x-wav", vFile.size()));
            clReadWAV Stream;
            ASSERT_TRUE(Stream.OpenURI(clStreamReader::Create(Server.URL(strRoute).c_str()), false));
            const std::vector<int> vStream = ReadAll(Stream);
            EXPECT_EQ(vStream.size(), vDisk.size());
            EXPECT_TRUE(vStream == vDisk);
            EXPECT_NE(std::string(Stream.EarlyEndText().c_str())
                          .find(Case.bStall ? "sent nothing for 5 s" : "closed the connection"),
                      std::string::npos)
                << Stream.EarlyEndText().c_str();
        }
    }
}
