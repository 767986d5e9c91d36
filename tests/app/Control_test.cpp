// The started player driven by vlt-control over its control port.
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sys/stat.h>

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

// A Play the engine then refuses (the automatic rate rule without a highest
// rate allows none) is answered with the refusal, not "OK".
TEST(PlayerControl, RemotePlayThatFailsIsAnsweredWithTheReason)
{
    quint16 uPort = 0;
    {
        QTcpServer Probe;
        ASSERT_TRUE(Probe.listen(QHostAddress::LocalHost, 0));
        uPort = Probe.serverPort();
    }
    ::setenv("VLT_CONTROL_PORT", std::to_string(uPort).c_str(), 1);

    clPlayerProcess Player;
    ::mkdir((Player.Home() + "/.vorlenta").c_str(), 0755);
    vlt_test::WriteFile(Player.DataFile("Vorlenta.xml"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                        "\t<engine channels=\"2\" type=\"coreaudio\" volume_limit=\"0\" volume_min=\"-60\">\n"
                        "\t\t<defaults dither=\"5\" filter=\"6\" samplerate=\"0\"/>\n"
                        "\t</engine>\n\t<log enabled=\"0\"/>\n</xml>\n");
    const std::string strTrack = Player.Home() + "/tone.flac";
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2",
                                        QString::fromStdString(strTrack), "synth", "1", "sine", "440"}),
              0);
    // A playlist of the file is the source the last run left selected.
    const std::string strList = Player.Home() + "/list.m3u8";
    vlt_test::WriteFile(strList, strTrack + "\n");
    ::mkdir((Player.Home() + "/.config").c_str(), 0755);
    ::mkdir((Player.Home() + "/.config/Brasmere").c_str(), 0755);
    vlt_test::WriteFile(Player.SettingsFile(), "[MainWindow]\ntransport=" + strList + "\n");
    Player.Start({});
    clReply Reply;
    ASSERT_TRUE(Player.WaitFor(
        [&] {
            Reply = Control(uPort, {"--get-status"});
            return Reply.iExitCode == 0;
        },
        20s))
        << Reply.strErr << Player.Errors();
    Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 2) << Reply.strErr;
    EXPECT_NE(Reply.strErr.find("No suitable output rate for 44100"), std::string::npos)
        << Reply.strErr << "\nPLAYER:\n" << Player.Errors();
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}
