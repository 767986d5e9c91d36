// A seek on a FLAC stream that cannot be done (the server serves no parts,
// or answers for one too late) leaves the stream playing from where it
// stood, also when a read was given up inside a frame for it: every sample
// comes once, as from disk.
#include "transports/ReadFLAC.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/ReadCut.h"
#include "transports/StreamReader.h"

namespace
{

using vlt_test::clHttpTestServer;
using vlt_test::Quote;
using vlt_test::RunTool;
using vlt_test::stHttpRoute;

// 3 s of random 16-bit stereo samples at 44.1 kHz through flac.
std::vector<int> MakeFlac(const std::string &strPath)
{
    const std::vector<int32_t> vSamples = vlt_test::RandomSamples(3 * 44100 * 2, 16, 11);
    const std::string strRaw = strPath + ".raw";
    vlt_test::WriteRawLE(strRaw, vSamples, 2);
    RunTool("flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
            "--sample-rate=44100 -o " + Quote(strPath) + " " + Quote(strRaw));
    return std::vector<int>(vSamples.begin(), vSamples.end());
}

}  // namespace

TEST(StreamSeekPlaysOn, AFailedSeekLeavesTheStreamWhereItStood)
{
    // A part answered late is refused after 2 s rather than the listener's
    // 5 s: the same refusal, without waiting the bound out.
    struct stMoveLimit
    {
        stMoveLimit() { clStreamReader::SetMoveLimitMs(2000); }
        ~stMoveLimit() { clStreamReader::SetMoveLimitMs(clStreamReader::kMoveLimitMs); }
    } MoveLimit;
    vlt_test::clTempDir Dir;
    const std::vector<int> vSource = MakeFlac(Dir.File("a.flac"));
    const std::vector<uint8_t> vFile = vlt_test::ReadBytes(Dir.File("a.flac"));
    clHttpTestServer Server;
    const struct
    {
        const char *cpCase;
        bool bRanges;
        int iRangeStallMs;
        bool bGiveUp;
        const char *cpWhy;
    } aCases[] = {
        {"no ranges", false, 0, false, "for range request"},
        {"no ranges, a read given up in a pause", false, 0, true, "for range request"},
        {"a part answered late", true, 20000, false, "seek time limit"},
        {"a part answered late, a read given up in a pause", true, 20000, true, "seek time limit"},
    };
    int iCase = 0;
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        stHttpRoute Route;
        Route.strBody.assign(vFile.begin(), vFile.end());
        Route.vecHeaders = {"Content-Type: audio/flac"};
        Route.bRanges = Case.bRanges;
        Route.iRangeStallMs = Case.iRangeStallMs;
        // Inside the audio, most likely inside a frame.
        Route.sizePauseAt = vFile.size() * 2 / 5;
        Route.iPauseMs = Case.bGiveUp ? 1500 : 0;
        const std::string strPath = "/" + std::to_string(iCase++) + ".flac";
        Server.Route(strPath, Route);

        clReadCut Cut;
        std::atomic<bool> bGivenUp{false};
        std::vector<int> vPlayed;
        std::string strSeek, strError;
        std::thread Reader([&] {
            try
            {
                clReadFLAC Flac;
                if (!Flac.OpenURI(clStreamReader::Create(Server.URL(strPath).c_str()), false))
                    throw std::runtime_error("not opened");
                std::vector<int> vBlock(Flac.GetBlockSize() / 4);
                const auto ReadBlock = [&] {
                    const size_t sizeRead = Flac.Read(vBlock.data(), 1);
                    vPlayed.insert(vPlayed.end(), vBlock.begin(), vBlock.begin() + static_cast<long>(sizeRead));
                    return sizeRead == vBlock.size();
                };
                // Half a second of it, then on into the pause, where the read is
                // given up.
                while (vPlayed.size() < 44100)
                    ReadBlock();
                if (Case.bGiveUp)
                {
                    const clReadCut::clReading Reading(Cut);
                    try
                    {
                        while (ReadBlock())
                        {
                        }
                    }
                    catch (const clXReadCut &)
                    {
                        bGivenUp = true;
                    }
                }
                try
                {
                    Flac.SeekToTime(2.5);
                }
                catch (const std::exception &x)
                {
                    strSeek = x.what();
                }
                while (ReadBlock())
                {
                }
            }
            catch (const std::exception &x)
            {
                strError = x.what();
            }
            bGivenUp = true;
        });
        if (Case.bGiveUp)
        {
            // The server sends nothing more for a while: the read waits in
            // the pause when it is given up.
            while (Server.BodyBytesSent(strPath) < Route.sizePauseAt)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            while (!bGivenUp)
            {
                {
                    const clReadCut::clCutting GivingUp(Cut, false);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        Reader.join();
        EXPECT_EQ(strError, "");
        EXPECT_NE(strSeek.find(Case.cpWhy), std::string::npos) << strSeek;
        EXPECT_EQ(vPlayed.size(), vSource.size());
        EXPECT_TRUE(vPlayed == vSource);
    }
}
