// The started player driven by vlt-control over its control port.
#include <chrono>
#include <cstdlib>
#include <regex>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "PlayerProcess.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;

namespace
{

struct clReply
{
    int iExitCode = -1;
    std::string strErr;
};

clReply Control(quint16 uPort, const QStringList &listArgs)
{
    QProcess Process;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("VLT_CONTROL_TIMEOUT", "10");
    Process.setProcessEnvironment(Env);
    Process.start(VLT_CONTROL_EXE, QStringList{QStringLiteral("127.0.0.1:%1").arg(uPort)} + listArgs);
    clReply Reply;
    if (!Process.waitForFinished(20000))
    {
        Process.kill();
        Process.waitForFinished(5000);
        return Reply;
    }
    Reply.iExitCode = Process.exitCode();
    Reply.strErr = Process.readAllStandardError().toStdString();
    return Reply;
}

}  // namespace

TEST(PlayerControl, RequestsReachTheWindowAndAreAnswered)
{
    quint16 uPort = 0;
    {
        QTcpServer Probe;
        ASSERT_TRUE(Probe.listen(QHostAddress::LocalHost, 0));
        uPort = Probe.serverPort();
    }
    ::setenv("VLT_CONTROL_PORT", std::to_string(uPort).c_str(), 1);

    clPlayerProcess Player;
    Player.Start({});
    // The server listens once the window is set up.
    clReply Reply;
    ASSERT_TRUE(Player.WaitFor(
        [&] {
            Reply = Control(uPort, {"--state"});
            return Reply.iExitCode == 0;
        },
        20s))
        << Reply.strErr << Player.Errors();
    EXPECT_TRUE(std::regex_search(Reply.strErr, std::regex(R"(^state: \d -?\d+:\(-?\d+, -?\d+, -?\d+\) -?\d+\.\d{6} [01]:\d+$)",
                                                           std::regex::multiline)))
        << Reply.strErr;

    Reply = Control(uPort, {"--get-modes"});
    EXPECT_EQ(Reply.iExitCode, 0);
    EXPECT_NE(Reply.strErr.find("[0] \"Auto\" -1"), std::string::npos) << Reply.strErr;

    Reply = Control(uPort, {"--volume-range"});
    EXPECT_EQ(Reply.iExitCode, 0);
    EXPECT_TRUE(std::regex_search(Reply.strErr, std::regex(R"(volume range: -?\d+\.\d{6} -?\d+\.\d{6} \([01]\))")))
        << Reply.strErr;

    // Once the engine exists, status requests are answered; a stopped player
    // ends a subscription with its first status.
    ASSERT_TRUE(Player.WaitFor(
        [&] {
            Reply = Control(uPort, {"--get-status"});
            return Reply.iExitCode == 0;
        },
        20s))
        << Reply.strErr;
    EXPECT_EQ(Reply.strErr, "status: 0 0 0:0 0\n");
    Reply = Control(uPort, {"--status"});
    EXPECT_EQ(Reply.iExitCode, 0);
    EXPECT_EQ(Reply.strErr, "status: 0 0 0:0 0\n");

    // A command reaches the engine: the volume is set in whole dB.
    Reply = Control(uPort, {"--volume", "-10.4"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--state"});
    EXPECT_NE(Reply.strErr.find(" -10.000000 "), std::string::npos) << Reply.strErr << Player.Errors();

    // Play with nothing to play fails in the window, and the client is told
    // why instead of "OK".
    Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 2);
    EXPECT_EQ(Reply.strErr.rfind("Play: clMainWindow::", 0), 0u) << Reply.strErr << "\nPLAYER:\n" << Player.Errors();

    // Not a request of the protocol: the usage error comes from vlt-control
    // itself, and the player keeps serving.
    Reply = Control(uPort, {"--Pause"});
    EXPECT_EQ(Reply.iExitCode, 1);
    Reply = Control(uPort, {"--get-rates"});
    EXPECT_EQ(Reply.iExitCode, 0);

    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// Play, Stop, Play as a user does it: the stopped playback's last failed
// write must not stop the second one, which plays the whole file.
TEST(PlayerControl, PlayAfterStopRunsToTheEnd)
{
    quint16 uPort = 0;
    {
        QTcpServer Probe;
        ASSERT_TRUE(Probe.listen(QHostAddress::LocalHost, 0));
        uPort = Probe.serverPort();
    }
    ::setenv("VLT_CONTROL_PORT", std::to_string(uPort).c_str(), 1);

    clPlayerProcess Player;
    const std::string strTrack = Player.Home() + "/tone.wav";
    const double dSeconds = 3.0;
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2",
                                        QString::fromStdString(strTrack), "synth",
                                        QString::number(dSeconds), "sine", "440", "gain", "-6"}),
              0);
    const std::string strCapture = Player.Home() + "/played.raw";
    Player.SetEnv("VLT_COREAUDIO_CAPTURE", QString::fromStdString(strCapture));
    // The window plays the file it was started with once the splash is gone.
    Player.Start({QString::fromStdString(strTrack)});
    clReply Reply;
    const auto StatusIs = [&](const char *cpState) {
        const clReply R = Control(uPort, {"--get-status"});
        return R.iExitCode == 0 && R.strErr.rfind(std::string("status: ") + cpState + " ", 0) == 0;
    };

    ASSERT_TRUE(Player.WaitFor([&] { return StatusIs("2"); }, 30s)) << Player.Errors();
    Reply = Control(uPort, {"--stop"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    ASSERT_TRUE(Player.WaitFor([&] { return StatusIs("0"); }, 20s));
    const size_t sizeFirst = vlt_test::ReadFile(strCapture).size();
    Reply = Control(uPort, {"--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    ASSERT_TRUE(Player.WaitFor([&] { return StatusIs("2"); }, 20s));
    // The second playback ends by itself, at the end of the file.
    ASSERT_TRUE(Player.WaitFor([&] { return StatusIs("0"); }, 60s));
    const size_t sizeSecond = vlt_test::ReadFile(strCapture).size() - sizeFirst;
    EXPECT_GE(sizeSecond, static_cast<size_t>(dSeconds * 44100) * 2 * 2) << Player.Errors();

    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}
