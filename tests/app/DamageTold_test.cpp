// The player started without a display, given what is damaged or broken
// off: an AIFF whose tag is damaged, a raw stream cut inside a block, an Ogg
// FLAC stream whose last page fails its checksum. The music plays and the
// person is told, on the error stream, in the words the README gives.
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

// Before: every whole frame played, not a word, exit code 0.
TEST(DamageTold, ARawStreamCutInsideABlockIsTold)
{
    clPlayerProcess player;
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.vecHeaders = {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int24le",
                        "X-Vorlenta-Raw-SampleRate: 48000", "X-Vorlenta-Raw-Channels: 2"};
    // Two seconds of a quiet pattern; the server closes 1.5 s and a part of
    // a block (and of a frame) in.
    Route.strBody.assign(48000 * 6 * 2, '\0');
    for (size_t i = 0; i < Route.strBody.size(); i += 3)
        Route.strBody[i] = static_cast<char>(i % 251);
    Route.sizeCloseAfter = 48000 * 6 * 3 / 2 + 1001;
    Server.Route("/live", Route);
    const std::string strURL = Server.URL("/live");
    player.SetEnv("VLT_COREAUDIO_PACE", "fast");
    player.Start({QString::fromStdString(strURL)});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit));
    EXPECT_NE(player.ExitCode(), 0) << player.Errors();
    EXPECT_TRUE(std::regex_search(player.Errors(),
                                  std::regex(Escaped(strURL) + ": the server closed the connection at 0:01")))
        << player.Errors();
}

// Before: the last page's frames were dropped and the stream told as ended
// early, exit code 1.
TEST(DamageTold, AnOggFlacStreamWhoseLastPageIsDamagedIsToldAsDamage)
{
    clPlayerProcess player;
    const std::string strWav = player.Home() + "/tone.wav", strOga = player.Home() + "/tone.oga";
    RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 3 sine 440 gain -6");
    RunTool("flac -s -f --ogg -o " + Quote(strOga) + " " + Quote(strWav));
    std::string strBody = vlt_test::ReadFile(strOga);
    strBody[strBody.size() - 30] = static_cast<char>(strBody[strBody.size() - 30] ^ 0x5A);
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.vecHeaders = {"Content-Type: audio/ogg"};
    Route.strBody = strBody;
    Server.Route("/tone.oga", Route);
    const std::string strURL = Server.URL("/tone.oga");
    const std::string strCapture = player.Home() + "/played.wav";
    player.SetEnv("VLT_COREAUDIO_CAPTURE", QString::fromStdString(strCapture));
    player.SetEnv("VLT_COREAUDIO_PACE", "fast");
    player.Start({QString::fromStdString(strURL)});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit));
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
    EXPECT_TRUE(std::regex_search(
        player.Errors(), std::regex("warning: " + Escaped(strURL) + ": [0-9]+[.][0-9][0-9] s lost to damaged frames at 0:0[0-2]\n")))
        << player.Errors();
    EXPECT_EQ(player.Errors().find("ended early"), std::string::npos) << player.Errors();
    EXPECT_GE(PlayedSeconds(strCapture), 3.0) << player.Errors();
}
