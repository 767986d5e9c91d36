// Streams a loopback server breaks off inside a block: every whole frame that
// came plays, no part of a frame does, and the break is told with the
// address and where, as a break at a block's edge is. And an Ogg FLAC file
// or stream whose last page fails its checksum: that page's frames play as
// silence and are told as damaged frames, not as an early end.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/ReadDSD.h"
#include "transports/ReadFLAC.h"
#include "transports/ReadRAW.h"
#include "transports/StreamReader.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using vlt_test::Quote;
using vlt_test::RunTool;

// Bytes that never repeat within a block, so that a byte out of place shows.
Bytes Pattern(size_t sizeBytes, unsigned uSeed)
{
    Bytes v(sizeBytes);
    uint32_t u = uSeed;
    for (uint8_t &b : v)
        b = static_cast<uint8_t>((u = u * 1103515245u + 12345u) >> 16);
    return v;
}

// Everything the transport delivers, as bytes, read uBlocks blocks at a
// time; pLast learns what the last read left in the rest of its buffer.
Bytes ReadWhole(clAudioTransport &Source, size_t uBlocks, Bytes *pLast = nullptr)
{
    Bytes vAll, vBuffer(Source.GetBlockSize() * uBlocks);
    for (int i = 0; i < 100000; i++)
    {
        const size_t sizeGot = Source.Read(vBuffer.data(), uBlocks) * Source.GetSampleSize();
        vAll.insert(vAll.end(), vBuffer.begin(), vBuffer.begin() + long(sizeGot));
        if (sizeGot < vBuffer.size())
        {
            if (pLast != nullptr)
                pLast->assign(vBuffer.begin() + long(sizeGot), vBuffer.end());
            return vAll;
        }
    }
    ADD_FAILURE() << "the stream did not end";
    return vAll;
}

std::string Escaped(const std::string &strText)
{
    std::string strOut;
    for (const char c : strText)
        strOut += std::strchr(".?*+()[]{}|^$\\", c) != nullptr ? std::string("\\") + c : std::string(1, c);
    return strOut;
}

}  // namespace

// Raw 24-bit PCM and DSD from a server that closes the connection before the
// length it gave: inside a block and a frame, inside a block on a frame's
// edge, and on a block's edge. Before, a break inside a block played the
// bytes that came, a part of a frame among them, and was not told.
TEST(StreamBreaksTold, RawStreamCutInsideABlock)
{
    vlt_test::clHttpTestServer Server;
    const struct
    {
        const char *cpFormat, *cpRate;
        size_t sizeBlock, sizeFrame;
        uint8_t ucIdle;
    } aKinds[] = {{"int24le", "48000", 3840, 6, 0}, {"dsd1msb", "2822400", 9408, 2, 0xAA}};
    int iRoute = 0;
    for (const auto &Kind : aKinds)
    {
        const Bytes vBody = Pattern(Kind.sizeBlock * 6, 5);
        for (const size_t sizeCut : {2 * Kind.sizeBlock + 1001, 2 * Kind.sizeBlock + Kind.sizeFrame * 150,
                                     3 * Kind.sizeBlock})
        {
            SCOPED_TRACE(std::string(Kind.cpFormat) + ", closed after " + std::to_string(sizeCut) + " bytes");
            vlt_test::stHttpRoute Route;
            Route.vecHeaders = {"Content-Type: application/x-vorlenta-raw",
                                std::string("X-Vorlenta-Raw-Format: ") + Kind.cpFormat,
                                std::string("X-Vorlenta-Raw-SampleRate: ") + Kind.cpRate,
                                "X-Vorlenta-Raw-Channels: 2"};
            Route.strBody.assign(vBody.begin(), vBody.end());
            Route.sizeCloseAfter = sizeCut;
            const std::string strPath = "/raw" + std::to_string(iRoute++);
            Server.Route(strPath, Route);
            clReadRAW Raw;
            ASSERT_TRUE(Raw.Open(Server.URL(strPath).c_str()));
            ASSERT_EQ(Raw.GetBlockSize(), Kind.sizeBlock);
            Bytes vRest;
            const Bytes vGot = ReadWhole(Raw, 4, &vRest);
            const size_t sizeWhole = sizeCut - sizeCut % Kind.sizeFrame;
            ASSERT_EQ(vGot.size(), sizeWhole);
            EXPECT_TRUE(std::equal(vGot.begin(), vGot.end(), vBody.begin()));
            EXPECT_EQ(std::count(vRest.begin(), vRest.end(), Kind.ucIdle), long(vRest.size()));
            EXPECT_EQ(Raw.EarlyEndText(), clString((Server.URL(strPath) + ": the server closed the connection at 0:00").c_str()));
            std::vector<uint8_t> vAgain(Kind.sizeBlock);
            EXPECT_EQ(Raw.Read(vAgain.data(), 1), 0u);
        }
    }
}

// DSDIFF and DSF served over HTTP, the connection closed inside a block:
// the music plays as the same bytes do from disk (DSDIFF every whole frame,
// DSF every whole group of blocks) and the break is told. Before, the bytes
// of the read the break fell in were lost.
TEST(StreamBreaksTold, DsdStreamCutInsideABlock)
{
    vlt_test::clTempDir Dir;
    vlt_test::clHttpTestServer Server;
    const Bytes vSound = Pattern(size_t(4096) * 2 * 40, 9);
    vlt_test::DsfSpec Dsf;
    Dsf.uBits = 8;
    Dsf.uBlock = 4096;
    Dsf.vSound = vSound;
    const struct
    {
        const char *cpName;
        Bytes vFile;
        size_t sizeHeader;
    } aKinds[] = {{"a.dff", vlt_test::MakeDff({"SLFT", "SRGT"}, vSound), 0},
                  {"a.dsf", vlt_test::MakeDsf(Dsf), 92}};
    for (const auto &Kind : aKinds)
    {
        // Where the sound begins in the file.
        const size_t sizeSound =
            Kind.sizeHeader != 0 ? Kind.sizeHeader
                                 : size_t(std::search(Kind.vFile.begin(), Kind.vFile.end(), vSound.begin(),
                                                      vSound.begin() + 64) -
                                          Kind.vFile.begin());
        for (const size_t sizeCut : {sizeSound + 4096 * 2 * 17 + 5001, sizeSound + 4096 * 2 * 17 + 4096 + 11})
        {
            SCOPED_TRACE(std::string(Kind.cpName) + ", closed after " + std::to_string(sizeCut) + " bytes");
            const std::string strPath = "/" + std::to_string(sizeCut) + Kind.cpName;
            vlt_test::stHttpRoute Route;
            Route.strBody.assign(Kind.vFile.begin(), Kind.vFile.end());
            Route.sizeCloseAfter = sizeCut;
            // One request from the start: the cut stands where it is in the
            // file (the DSF reader would otherwise ask for its sound anew).
            Route.bRanges = false;
            Server.Route(strPath, Route);
            clReadDSD Served;
            ASSERT_TRUE(Served.OpenURI(clStreamReader::Create(Server.URL(strPath).c_str()), false));
            const Bytes vGot = ReadWhole(Served, 2);
            const std::string strTold = Served.EarlyEndText().c_str();
            EXPECT_TRUE(std::regex_match(strTold, std::regex(Escaped(Server.URL(strPath)) +
                                                             ": the server closed the connection at 0:00 of 0:00")))
                << strTold;
            // The same bytes from disk.
            const std::string strFile = Dir.File(std::to_string(sizeCut) + Kind.cpName);
            vlt_test::WriteBytes(strFile, Bytes(Kind.vFile.begin(), Kind.vFile.begin() + long(sizeCut)));
            clReadDSD FromDisk;
            ASSERT_TRUE(FromDisk.Open(strFile.c_str()));
            ASSERT_TRUE(FromDisk.SetTrack(1));
            const Bytes vDisk = ReadWhole(FromDisk, 2);
            EXPECT_EQ(vGot, vDisk);
            // DSDIFF: every whole frame; DSF: the whole groups.
            const size_t sizeCame = sizeCut - sizeSound;
            EXPECT_EQ(vGot.size(), Kind.sizeHeader == 0 ? sizeCame - sizeCame % 2 : sizeCame - sizeCame % 8192);
            EXPECT_TRUE(Kind.sizeHeader != 0 || std::equal(vGot.begin(), vGot.end(), vSound.begin()));
        }
    }
}

namespace
{

struct stOggPage
{
    size_t sizeAt, sizeBytes;
    int64_t iGranule;
};

std::vector<stOggPage> OggPages(const Bytes &vFile)
{
    std::vector<stOggPage> vPages;
    for (size_t i = 0; i + 27 <= vFile.size() && std::memcmp(&vFile[i], "OggS", 4) == 0;)
    {
        size_t sizeBody = 0;
        for (size_t s = 0; s < vFile[i + 26]; ++s)
            sizeBody += vFile[i + 27 + s];
        int64_t iGranule = 0;
        std::memcpy(&iGranule, &vFile[i + 6], 8);
        const size_t sizePage = 27 + vFile[i + 26] + sizeBody;
        vPages.push_back({i, sizePage, iGranule});
        i += sizePage;
    }
    return vPages;
}

std::vector<int> ReadAll(clReadFLAC &Flac)
{
    std::vector<int> vAll, vBlock(Flac.GetBlockSize() / 4 * 3);
    for (;;)
    {
        const size_t sizeRead = Flac.Read(vBlock.data(), 3);
        vAll.insert(vAll.end(), vBlock.begin(), vBlock.begin() + long(sizeRead));
        if (sizeRead < vBlock.size())
            return vAll;
    }
}

}  // namespace

// An Ogg FLAC file whose last page fails its checksum came whole: the page's
// frames play as silence in their place and are told as damaged frames,
// from disk and served. Before, they were dropped and the file was told as
// ended early. A file cut at that page's start, or inside it, is still told
// as ended early.
TEST(StreamBreaksTold, OggFlacWhoseLastPageIsDamaged)
{
    vlt_test::clTempDir Dir;
    const std::string strWav = Dir.File("tone.wav"), strGood = Dir.File("good.oga");
    RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 6 sine 440 gain -6");
    RunTool("flac -s -f --ogg -o " + Quote(strGood) + " " + Quote(strWav));
    const Bytes vGood = vlt_test::ReadBytes(strGood);
    const std::vector<stOggPage> vPages = OggPages(vGood);
    ASSERT_GT(vPages.size(), 3u);
    ASSERT_EQ(vPages.back().sizeAt + vPages.back().sizeBytes, vGood.size());
    constexpr size_t kFrames = 44100 * 6;
    ASSERT_EQ(size_t(vPages.back().iGranule), kFrames);
    // The frames of the last page: from the end of the last packet before it.
    size_t sizeLostAt = 0;
    for (size_t i = vPages.size() - 1; i-- > 0 && sizeLostAt == 0;)
        if (vPages[i].iGranule >= 0)
            sizeLostAt = size_t(vPages[i].iGranule);
    ASSERT_GT(sizeLostAt, 0u);
    ASSERT_LT(sizeLostAt, kFrames);
    std::vector<int> vWhole;
    {
        clReadFLAC Flac;
        ASSERT_TRUE(Flac.Open(strGood.c_str()));
        ASSERT_TRUE(Flac.SetTrack(1));
        vWhole = ReadAll(Flac);
        ASSERT_EQ(vWhole.size(), kFrames * 2);
    }

    Bytes vBad = vGood;
    vBad[vPages.back().sizeAt + vPages.back().sizeBytes - 40] ^= 0x5A;
    const std::string strBad = Dir.File("bad.oga");
    vlt_test::WriteBytes(strBad, vBad);
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.vecHeaders = {"Content-Type: audio/ogg"};
    Route.strBody.assign(vBad.begin(), vBad.end());
    Server.Route("/bad.oga", Route);
    char acSeconds[32];
    std::snprintf(acSeconds, sizeof(acSeconds), "%.2f", double(kFrames - sizeLostAt) / 44100);
    for (const bool bServed : {false, true})
    {
        SCOPED_TRACE(bServed ? "served" : "from disk");
        const std::string strPath = bServed ? Server.URL("/bad.oga") : strBad;
        clReadFLAC Flac;
        if (bServed)
            ASSERT_TRUE(Flac.OpenURI(clStreamReader::Create(strPath.c_str()), false));
        else
        {
            ASSERT_TRUE(Flac.Open(strPath.c_str()));
            ASSERT_TRUE(Flac.SetTrack(1));
        }
        const std::vector<int> vPlayed = ReadAll(Flac);
        ASSERT_EQ(vPlayed.size(), kFrames * 2);
        EXPECT_TRUE(std::equal(vWhole.begin(), vWhole.begin() + long(sizeLostAt * 2), vPlayed.begin()));
        EXPECT_EQ(std::count(vPlayed.begin() + long(sizeLostAt * 2), vPlayed.end(), 0), long((kFrames - sizeLostAt) * 2));
        EXPECT_EQ(Flac.EarlyEndText(), clString());
        EXPECT_EQ(Flac.TakeNotice(),
                  clString((strPath + ": " + acSeconds + " s lost to damaged frames at 0:0" +
                            std::to_string(sizeLostAt / 44100)).c_str()));
    }

    // Cut at the last page's start, and inside it: the file ended early.
    for (const size_t sizeCut : {vPages.back().sizeAt, vPages.back().sizeAt + vPages.back().sizeBytes / 2})
    {
        SCOPED_TRACE("cut after " + std::to_string(sizeCut) + " bytes");
        const std::string strCut = Dir.File("cut" + std::to_string(sizeCut) + ".oga");
        vlt_test::WriteBytes(strCut, Bytes(vGood.begin(), vGood.begin() + long(sizeCut)));
        clReadFLAC Flac;
        ASSERT_TRUE(Flac.Open(strCut.c_str()));
        ASSERT_TRUE(Flac.SetTrack(1));
        EXPECT_EQ(ReadAll(Flac).size(), sizeLostAt * 2);
        EXPECT_EQ(Flac.EarlyEndText(), clString((strCut + ": the file ended early, at 0:0" +
                                                 std::to_string(sizeLostAt / 44100) + " of 0:06").c_str()));
        EXPECT_EQ(Flac.TakeNotice(), clString());
    }
}
