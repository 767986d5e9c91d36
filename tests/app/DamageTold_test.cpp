// The player started without a display, given what is damaged or broken
// off: the music plays and the person is told, on the error stream, in the
// words the README gives.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;
using vlt_test::Quote;
using vlt_test::RunTool;

namespace
{

constexpr auto kPlayerLimit = 60s;

std::string Escaped(const std::string &strText)
{
    return std::regex_replace(strText, std::regex(R"([.?*+()\[\]{}|^$\\])"), R"(\$&)");
}

// Seconds of the WAV file the simulated device wrote.
double PlayedSeconds(const std::string &strCapture)
{
    QProcess Soxi;
    Soxi.start("soxi", {"-D", QString::fromStdString(strCapture)});
    if (!Soxi.waitForFinished(30000))
        return -1.0;
    return Soxi.readAllStandardOutput().trimmed().toDouble();
}

}  // namespace

// Before: "not a WAV or AIFF file the player can read", nothing played,
// exit code 255.
TEST(DamageTold, AnAiffWhoseTagIsDamagedPlaysAndIsTold)
{
    clPlayerProcess player;
    const std::string strWav = player.Home() + "/tagged.aiff";
    RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(player.Home() + "/tone.wav") + " synth 2 sine 440 gain -6");
    RunTool("ffmpeg -v error -i " + Quote(player.Home() + "/tone.wav") +
            " -c:a pcm_s16be -write_id3v2 1 -metadata title=Tune " + Quote(strWav));
    // The tag's own size one more than its bytes.
    std::string strFile = vlt_test::ReadFile(strWav);
    const size_t sizeTag = strFile.rfind("ID3 ");
    ASSERT_NE(sizeTag, std::string::npos);
    ASSERT_EQ(strFile.compare(sizeTag + 8, 3, "ID3"), 0);
    ASSERT_LT(uint8_t(strFile[sizeTag + 8 + 9]), 0x7F);
    strFile[sizeTag + 8 + 9] = static_cast<char>(strFile[sizeTag + 8 + 9] + 1);
    vlt_test::WriteFile(strWav, strFile);

    const std::string strCapture = player.Home() + "/played.wav";
    player.SetEnv("VLT_COREAUDIO_CAPTURE", QString::fromStdString(strCapture));
    player.SetEnv("VLT_COREAUDIO_PACE", "fast");
    player.Start({QString::fromStdString(strWav)});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit));
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
    EXPECT_TRUE(std::regex_search(player.Errors(),
                                  std::regex("warning: " + Escaped(strWav) + ": a damaged tag was passed over\n")))
        << player.Errors();
    EXPECT_GE(PlayedSeconds(strCapture), 2.0) << player.Errors();
}
