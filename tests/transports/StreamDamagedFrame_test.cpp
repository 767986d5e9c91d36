// A FLAC stream with a damaged frame plays from a server as the same bytes
// play from disk, whether the server serves parts of it or not: the damage
// costs its own frame, never the rest of the track.
#include "transports/ReadFLAC.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/StreamReader.h"

namespace
{

// Everything the transport delivers for its track, and the failure that
// ended it early, if any.
std::vector<int> ReadAll(clReadFLAC &Flac, std::string &strFailure)
{
    std::vector<int> vAll;
    std::vector<int> vBlock(Flac.GetBlockSize() / 4);
    try
    {
        for (;;)
        {
            const size_t sizeRead = Flac.Read(vBlock.data(), 1);
            vAll.insert(vAll.end(), vBlock.begin(), vBlock.begin() + static_cast<long>(sizeRead));
            if (sizeRead < vBlock.size())
                break;
        }
    }
    catch (const std::exception &x)
    {
        strFailure = x.what();
    }
    return vAll;
}

}  // namespace

TEST(StreamDamagedFrame, PlaysFromAServerAsFromDisk)
{
    vlt_test::clTempDir Dir;
    const std::string strWav = Dir.File("t.wav"), strFlac = Dir.File("t.flac");
    vlt_test::RunTool("sox -D -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strWav) +
                      " synth 6 sine 440 sine 660 vol 0.5");
    vlt_test::RunTool("flac -s -f -o " + vlt_test::Quote(strFlac) + " " + vlt_test::Quote(strWav));
    const std::vector<uint8_t> vFile = vlt_test::ReadBytes(strFlac);
    // The frame that begins first after the middle of the file.
    size_t sizeFrame = vFile.size() / 2;
    while (sizeFrame + 1 < vFile.size() && !(vFile[sizeFrame] == 0xFF && (vFile[sizeFrame + 1] & 0xFE) == 0xF8))
        sizeFrame++;
    ASSERT_LT(sizeFrame + 100, vFile.size());
    const struct
    {
        const char *cpCase;
        size_t sizeAt, sizeCount;
    } aCases[] = {{"a few of its samples", 40, 16}, {"its second half", 1500, 1500}, {"all of it", 0, 3000}};
    vlt_test::clHttpTestServer Server;
    int iCase = 0;
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        std::vector<uint8_t> vBad = vFile;
        // Bytes from there turn to noise.
        for (size_t i = sizeFrame + Case.sizeAt; i < sizeFrame + Case.sizeAt + Case.sizeCount; i++)
            vBad[i] ^= static_cast<uint8_t>(0x5A + i * 37);
        const std::string strBad = Dir.File("bad.flac");
        vlt_test::WriteBytes(strBad, vBad);
        std::string strDiskFailure;
        clReadFLAC Disk;
        ASSERT_TRUE(Disk.OpenURI(clStreamReader::Create(strBad.c_str()), false));
        const std::vector<int> vDisk = ReadAll(Disk, strDiskFailure);
        EXPECT_EQ(strDiskFailure, "");
        // The damage costs a frame or so of the 6 s.
        EXPECT_GT(vDisk.size(), 5u * 44100 * 2);
        for (const bool bRanges : {true, false})
        {
            SCOPED_TRACE(bRanges ? "ranges" : "no ranges");
            vlt_test::stHttpRoute Route;
            Route.strBody.assign(vBad.begin(), vBad.end());
            Route.vecHeaders = {"Content-Type: audio/flac"};
            Route.bRanges = bRanges;
            const std::string strPath = "/" + std::to_string(iCase++) + ".flac";
            Server.Route(strPath, Route);
            clReadFLAC Flac;
            ASSERT_TRUE(Flac.OpenURI(clStreamReader::Create(Server.URL(strPath).c_str()), false));
            std::string strFailure;
            const std::vector<int> vStream = ReadAll(Flac, strFailure);
            EXPECT_EQ(strFailure, "");
            EXPECT_EQ(vStream.size(), vDisk.size());
            EXPECT_TRUE(vStream == vDisk);
        }
    }
}
