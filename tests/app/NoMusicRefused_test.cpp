// Files and streams whose headers state less than one frame of sound, given
// to the player started without a display: each is named with why it was
// passed over, and the run ends as for other files that cannot play (before,
// nothing played and the run ended with exit code 0 without a word).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;
using vlt_test::DsdBytes;

namespace
{

// sox's WAV with its data chunk stating uBytes and holding them.
std::string WavOf(const std::string &strSox, uint32_t uBytes)
{
    std::string str = vlt_test::ReadFile(strSox);
    const size_t sizeData = str.find("data");
    // An odd chunk is padded to an even size, as writers do.
    str.resize(sizeData + 8 + uBytes + (uBytes & 1));
    for (int i = 0; i < 4; i++)
        str[sizeData + 4 + i] = static_cast<char>(uBytes >> (8 * i));
    const uint64_t uRiff = str.size() - 8;
    for (int i = 0; i < 4; i++)
        str[4 + i] = static_cast<char>(uRiff >> (8 * i));
    return str;
}

}  // namespace

TEST(NoMusicRefused, StatedSoundOfLessThanAFrameIsToldAndEndsTheRunAsRefused)
{
    clPlayerProcess player;
    const std::string strSox = player.Home() + "/sox.wav";
    vlt_test::RunTool("sox -D -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strSox) + " synth 0.1 sine 1000");
    const std::string strOne = player.Home() + "/one-byte.wav";
    vlt_test::WriteFile(strOne, WavOf(strSox, 1));
    const auto Dff = [&](const std::string &strName, const DsdBytes &vSound) {
        const std::string strPath = player.Home() + "/" + strName;
        vlt_test::WriteBytes(strPath, vlt_test::MakeDff({"SLFT", "SRGT"}, vSound));
        return strPath;
    };
    const std::string strDffNone = Dff("none.dff", {}), strDffOne = Dff("one.dff", {0x69});

    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.vecHeaders = {"Content-Type: audio/x-wav"};
    Route.strBody = WavOf(strSox, 0);
    Server.Route("/empty.wav", Route);
    const std::string strURL = Server.URL("/empty.wav");

    for (const std::vector<std::string> &vecGiven :
         {std::vector<std::string>{strOne}, std::vector<std::string>{strURL},
          std::vector<std::string>{strDffNone, strDffOne}})
    {
        SCOPED_TRACE(vecGiven.front());
        clPlayerProcess run;
        QStringList listArgs;
        for (const std::string &str : vecGiven)
            listArgs << QString::fromStdString(str);
        run.Start(listArgs);
        ASSERT_TRUE(run.WaitExit(60s)) << run.Errors();
        EXPECT_EQ(run.ExitCode(), 255);
        const std::string strErrors = run.Errors();
        for (const std::string &str : vecGiven)
            EXPECT_NE(strErrors.find("warning: Skipped " + str + ": it holds no music\n"), std::string::npos)
                << str << "\n" << strErrors;
        EXPECT_NE(strErrors.find(vecGiven.size() == 1 ? "Cannot play: the file given cannot be played"
                                                      : "Cannot play: none of the files given can be played"),
                  std::string::npos)
            << strErrors;
    }
}
