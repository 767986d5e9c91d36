// The started player driven by vlt-control over its control port.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <regex>
#include <thread>

#include <QProcess>
#include <QProcessEnvironment>
#include <QFile>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PlayerControl.h"
#include "PlayerProcess.h"
#include "SalonEndpoint.h"
#include "Xvfb.h"
#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/NetNamespace.h"
#include "support/PipeWireSession.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;

namespace
{

// The player's configuration: the engine's element as given, the log off.
void WriteConfig(clPlayerProcess &Player, const std::string &strEngine)
{
    ::mkdir((Player.Home() + "/.vorlenta").c_str(), 0755);
    vlt_test::WriteFile(Player.DataFile("Vorlenta.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n" +
                                                             strEngine + "\t<log enabled=\"0\"/>\n</xml>\n");
}

// What the window's last run left in the settings store.
void WriteSettings(clPlayerProcess &Player, const std::string &strText)
{
    ::mkdir((Player.Home() + "/.config").c_str(), 0755);
    ::mkdir((Player.Home() + "/.config/Brasmere").c_str(), 0755);
    vlt_test::WriteFile(Player.SettingsFile(), strText);
}

// A 440 Hz tone, 44.1 kHz 16-bit stereo, in the format the name asks for.
bool MakeTone(const std::string &strPath, double dSeconds, double dGain = 0)
{
    return QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2", QString::fromStdString(strPath),
                                     "synth", QString::number(dSeconds), "sine", "440", "gain",
                                     QString::number(dGain)}) == 0;
}

// What a plain connection to the control port gets back for what it sent:
// up to the end of the first iDocuments documents, or with bToClose up to
// the end of the stream. Sending and reading go on together, each within the
// time limit.
std::string RawExchange(quint16 uPort, const std::string &strSent, bool bToClose, int iDocuments = 1)
{
    const int iFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(uPort);
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string strReceived;
    if (iFd < 0 || ::connect(iFd, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) != 0)
    {
        if (iFd >= 0)
            ::close(iFd);
        return strReceived;
    }
    const auto tEnd = std::chrono::steady_clock::now() + 30s;
    size_t sizeSent = 0;
    while (std::chrono::steady_clock::now() < tEnd)
    {
        pollfd Poll{iFd, static_cast<short>(POLLIN | (sizeSent < strSent.size() ? POLLOUT : 0)), 0};
        if (::poll(&Poll, 1, 100) <= 0)
            continue;
        if ((Poll.revents & POLLOUT) != 0)
        {
            const ssize_t sSent = ::send(iFd, strSent.data() + sizeSent, strSent.size() - sizeSent,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sSent > 0)
                sizeSent += static_cast<size_t>(sSent);
        }
        if ((Poll.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char acChunk[4096];
        const ssize_t sRead = ::recv(iFd, acChunk, sizeof(acChunk), MSG_DONTWAIT);
        if (sRead <= 0 && !(sRead < 0 && errno == EAGAIN))
            break;
        if (sRead > 0)
            strReceived.append(acChunk, static_cast<size_t>(sRead));
        if (!bToClose && std::count(strReceived.begin(), strReceived.end(), '\n') >= iDocuments)
            break;
    }
    ::close(iFd);
    return strReceived;
}

}  // namespace

TEST(PlayerControl, RequestsReachTheWindowAndAreAnswered)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);

    clPlayerProcess Player;
    Player.Start({});
    // The server listens once the window is set up.
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--state"}, Reply, 20s))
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
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 20s))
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
    // Mute, and mute again: the volume comes back.
    Reply = Control(uPort, {"--mute"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--state"});
    EXPECT_NE(Reply.strErr.find(" -60.000000 "), std::string::npos) << Reply.strErr;
    Reply = Control(uPort, {"--mute"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--state"});
    EXPECT_NE(Reply.strErr.find(" -10.000000 "), std::string::npos) << Reply.strErr;
    // Beyond the range the volume stops at its end, and the client is told.
    struct sVolume
    {
        const char *cpAsked;
        const char *cpState;
        const char *cpTold;
    };
    for (const sVolume &c : {sVolume{"12", " 0.000000 ", "Volume: warning: Volume 12 dB is out of range (-60 to 0 dB): set to 0 dB"},
                             sVolume{"-200", " -60.000000 ",
                                     "Volume: warning: Volume -200 dB is out of range (-60 to 0 dB): set to -60 dB"}})
    {
        Reply = Control(uPort, {"--volume", c.cpAsked});
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        EXPECT_NE(Reply.strErr.find(c.cpTold), std::string::npos) << Reply.strErr;
        Reply = Control(uPort, {"--state"});
        EXPECT_NE(Reply.strErr.find(c.cpState), std::string::npos) << Reply.strErr;
    }
    // Out of range on the command line: refused before anything is sent.
    for (const QStringList &listBad : {QStringList{"--seek", "-5"}, QStringList{"--set-repeat", "9"}})
    {
        Reply = Control(uPort, listBad);
        EXPECT_EQ(Reply.iExitCode, 1) << Reply.strErr;
        EXPECT_NE(Reply.strErr.find("is out of range"), std::string::npos) << Reply.strErr;
    }

    // Play with nothing to play fails in the window, and the client is told
    // why instead of "OK".
    Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 2);
    // In words, not the chain of functions the log keeps.
    EXPECT_EQ(Reply.strErr, "Play: Nothing to play: choose a file, a folder or a playlist first\n")
        << Reply.strErr << "\nPLAYER:\n" << Player.Errors();

    // Not a request of the protocol: the usage error comes from vlt-control
    // itself, and the player keeps serving.
    Reply = Control(uPort, {"--Pause"});
    EXPECT_EQ(Reply.iExitCode, 1);
    Reply = Control(uPort, {"--get-rates"});
    EXPECT_EQ(Reply.iExitCode, 0);

    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// A list built, edited and played from the command line, the player on a real
// X display where one can be had; what goes wrong is told to the client.
TEST(PlayerControl, PlaylistEditedAndPlayedThroughVltControl)
{
    vlt_test::clTempDir dirMusic;
    const std::string strAlbum = dirMusic.File("Album");
    ASSERT_EQ(::mkdir(strAlbum.c_str(), 0755), 0);
    for (const char *cpTitle : {"First", "Second"})
    {
        const std::string strWav = dirMusic.File("t.wav");
        vlt_test::RunTool("sox -q -n -r 48000 -b 16 -c 2 " + vlt_test::Quote(strWav) + " synth 30 sine 440 vol 0.1");
        vlt_test::RunTool("flac -s -f -T TITLE=" + std::string(cpTitle) + " -o " +
                          vlt_test::Quote(strAlbum + "/" + cpTitle + ".flac") + " " + vlt_test::Quote(strWav));
    }

    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    std::unique_ptr<clXvfb> pXvfb;
    clPlayerProcess Player;
    if (HaveTool("Xvfb") && HaveTool("import"))
    {
        pXvfb = std::make_unique<clXvfb>();
        Player.SetPlatform("xcb");
        Player.SetDisplay(pXvfb->strDisplay);
    }
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 30s))
        << Reply.strErr << Player.Errors();

    // A folder given as a file list is one PlaylistAdd; so is a file.
    Reply = Control(uPort, {QString::fromStdString(strAlbum)});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--playlist-get"});
    EXPECT_EQ(Reply.iExitCode, 0);
    EXPECT_TRUE(std::regex_search(Reply.strErr, std::regex(R"(\[1\] \S*First\.flac\n\t///First 30\.000)")))
        << Reply.strErr;
    EXPECT_NE(Reply.strErr.find("[2] "), std::string::npos);
    // Entries are named by the numbers the listing shows.
    Reply = Control(uPort, {"--playlist-move-down", "1"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--playlist-get"});
    EXPECT_TRUE(std::regex_search(Reply.strErr, std::regex(R"(\[1\] \S*Second\.flac)"))) << Reply.strErr;
    EXPECT_TRUE(std::regex_search(Reply.strErr, std::regex(R"(\[2\] \S*First\.flac)"))) << Reply.strErr;
    Reply = Control(uPort, {"--playlist-move-up", "2"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--playlist-get"});
    EXPECT_TRUE(std::regex_search(Reply.strErr, std::regex(R"(\[1\] \S*First\.flac)"))) << Reply.strErr;

    // Requests that cannot be carried out are answered with the reason.
    const std::string strNotAudio = dirMusic.File("notes.flac");
    vlt_test::WriteFile(strNotAudio, "not a FLAC stream");
    struct sRefused
    {
        QStringList listArgs;
        std::string strReason;
    };
    for (const sRefused &c : {sRefused{{"--playlist-remove", "5"}, "No entry 5 in the playlist: it has 2"},
                              sRefused{{"--playlist-move-up", "1"}, "Entry 1 is already the first in the playlist"},
                              sRefused{{"--playlist-move-down", "2"}, "Entry 2 is already the last in the playlist"},
                              sRefused{{"--select-track", "7"}, "No track 7 in the track list: it has 2"},
                              sRefused{{"--set-filter", "99"}, "No entry at position 99 of the filter list: it has positions 0 to "},
                              sRefused{{strNotAudio.c_str()},
                                       "Cannot add " + strNotAudio + ": not a FLAC file the player can read"}})
    {
        SCOPED_TRACE(c.listArgs.join(' ').toStdString());
        Reply = Control(uPort, c.listArgs);
        EXPECT_EQ(Reply.iExitCode, 2);
        EXPECT_NE(Reply.strErr.find(c.strReason), std::string::npos) << Reply.strErr;
    }

    // A filter picked by position, then the second row played.
    Reply = Control(uPort, {"--set-filter", "8"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--select-track", "2"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    ASSERT_TRUE(Player.WaitFor(
        [&] {
            Reply = Control(uPort, {"--get-status"});
            return Reply.strErr.rfind("status: 2 2 ", 0) == 0;
        },
        20s))
        << Reply.strErr;
    Reply = Control(uPort, {"--state"});
    EXPECT_TRUE(std::regex_search(Reply.strErr, std::regex(R"(^state: 2 -?\d+:\(8, )"))) << Reply.strErr;
    if (pXvfb)
    {
        const std::string strShot = Player.Home() + "/control-playing.png";
        RunTool("import", {"-window", "root", QString::fromStdString(strShot)}, pXvfb->strDisplay);
        if (const char *cpDir = std::getenv("VLT_SHOT_DIR"))
            QFile::copy(QString::fromStdString(strShot), QString(cpDir) + "/control-playing.png");
        const QString strDev = RunTool("convert", {QString::fromStdString(strShot), "-format",
                                                   "%[fx:standard_deviation]", "info:"},
                                       pXvfb->strDisplay);
        EXPECT_GT(strDev.toDouble(), 0.05) << strDev.toStdString();
    }

    // Emptied, the list has nothing to play, and Play says so.
    Reply = Control(uPort, {"--stop"});
    EXPECT_EQ(Reply.iExitCode, 0);
    Reply = Control(uPort, {"--playlist-clear"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--playlist-get"});
    EXPECT_EQ(Reply.iExitCode, 0);
    EXPECT_EQ(Reply.strErr.find("[1]"), std::string::npos) << Reply.strErr;
    Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 2);
    EXPECT_NE(Reply.strErr.find("Play: Nothing to play: the list is empty"), std::string::npos) << Reply.strErr;

    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// Play, Stop, Play as a user does it: the stopped playback's last failed
// write must not stop the second one, which plays the whole file.
TEST(PlayerControl, PlayAfterStopRunsToTheEnd)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);

    clPlayerProcess Player;
    const std::string strTrack = Player.Home() + "/tone.wav";
    const double dSeconds = 3.0;
    ASSERT_TRUE(MakeTone(strTrack, dSeconds, -6));
    const std::string strCapture = Player.Home() + "/played.raw";
    Player.SetEnv("VLT_COREAUDIO_CAPTURE", QString::fromStdString(strCapture));
    // Started without files, the player keeps running when a list ends.
    Player.Start({});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s))
        << Reply.strErr << Player.Errors();
    Reply = Control(uPort, {QString::fromStdString(strTrack)});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    const auto StatusIs = [&](const char *cpState) {
        const clReply R = Control(uPort, {"--get-status"});
        return R.iExitCode == 0 && R.strErr.rfind(std::string("status: ") + cpState + " ", 0) == 0;
    };

    Reply = Control(uPort, {"--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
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

// A Play the engine then refuses (the automatic rate rule without a highest
// rate allows none) is answered with the refusal, not "OK".
TEST(PlayerControl, RemotePlayThatFailsIsAnsweredWithTheReason)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);

    clPlayerProcess Player;
    WriteConfig(Player,
                "\t<engine channels=\"2\" type=\"coreaudio\" volume_limit=\"0\" volume_min=\"-60\">\n"
                "\t\t<defaults dither=\"5\" filter=\"6\" samplerate=\"0\"/>\n"
                "\t</engine>\n");
    const std::string strTrack = Player.Home() + "/tone.flac";
    ASSERT_TRUE(MakeTone(strTrack, 1));
    // A playlist of the file is the source the last run left selected.
    const std::string strList = Player.Home() + "/list.m3u8";
    vlt_test::WriteFile(strList, strTrack + "\n");
    WriteSettings(Player, "[MainWindow]\ntransport=" + strList + "\n");
    Player.Start({});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 20s))
        << Reply.strErr << Player.Errors();
    Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 2) << Reply.strErr;
    EXPECT_NE(Reply.strErr.find("No suitable output rate for 44100"), std::string::npos)
        << Reply.strErr << "\nPLAYER:\n" << Player.Errors();
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// Without a working output (a network endpoint that does not answer) the
// player still serves: the saved volume and list are there, volume, list and
// selections take requests, and Play is refused with the output's reason.
// What was set is what the next start finds; the saved mode stays, the
// failed output offering none to choose.
TEST(PlayerControl, WithoutItsOutputThePlayerKeepsWhatIsSet)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);

    clPlayerProcess Player;
    WriteConfig(Player,
                "\t<engine channels=\"2\" type=\"network\" volume_limit=\"0\" volume_min=\"-60\">\n"
                "\t\t<defaults dither=\"5\" filter=\"6\" modulator=\"6\" oversampling=\"6\" "
                "samplerate=\"96000\"/>\n"
                "\t\t<network address=\"Salon\" mcast_group=\"127.0.0.1\" mcast_if=\"127.0.0.1\" "
                "port=\"9\"/>\n"
                "\t</engine>\n");
    std::string strList = "#EXTM3U\n";
    for (const char *cpName : {"/a.flac", "/b.flac", "/c.flac"})
    {
        ASSERT_TRUE(MakeTone(Player.Home() + cpName, 0.5));
        if (std::string(cpName) != "/c.flac")
            strList += Player.Home() + cpName + "\n";
    }
    const std::string strSaved = Player.DataFile("current.m3u8");
    vlt_test::WriteFile(strSaved, strList);
    WriteSettings(Player, "[MainWindow]\nmode=1\ntransport=" + strSaved + "\nvolume=-30\n");
    Player.Start({});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--state"}, Reply, 30s)) << Reply.strErr << Player.Errors();
    // Stopped, "Auto" mode, the configured filter and dither, the saved volume.
    EXPECT_EQ(Reply.strErr.rfind("state: 0 0:(6, 6, 0) -30.000000 ", 0), 0u) << Reply.strErr;

    Reply = Control(uPort, {"--volume", "-20"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--set-filter", "8"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"-q", QString::fromStdString(Player.Home() + "/c.flac")});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--playlist-get"});
    EXPECT_TRUE(std::regex_search(Reply.strErr, std::regex(R"(\[1\] \S*a\.flac\n(.*\n)*\[2\] \S*b\.flac\n(.*\n)*)"
                                                           R"(\[3\] \S*c\.flac\n)")))
        << Reply.strErr;

    Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 2) << Reply.strErr;
    EXPECT_EQ(Reply.strErr, "Play: No Kavrimo endpoint of the name chosen in the settings answered\n")
        << Reply.strErr << "\nPLAYER:\n" << Player.Errors();
    Reply = Control(uPort, {"--state"});
    EXPECT_EQ(Reply.strErr.rfind("state: 0 0:(8, 6, 0) -20.000000 ", 0), 0u) << Reply.strErr;

    ASSERT_TRUE(Player.Terminate());
    EXPECT_EQ(Player.ExitCode(), 0);
    const std::string strSettings = vlt_test::ReadFile(Player.SettingsFile());
    EXPECT_NE(strSettings.find("\nvolume=-20\n"), std::string::npos) << strSettings;
    EXPECT_NE(strSettings.find("\nmode=1\n"), std::string::npos) << strSettings;
    const std::string strListAfter = vlt_test::ReadFile(strSaved);
    EXPECT_EQ(strListAfter.rfind(strList, 0), 0u) << strListAfter;
    EXPECT_NE(strListAfter.find("c.flac", strList.size()), std::string::npos) << strListAfter;
    // Nothing but the output is said to be at fault.
    for (const char *cpFalse : {"Cannot open", "Nothing is chosen", "switched off"})
        EXPECT_EQ(Player.Errors().find(cpFalse), std::string::npos) << Player.Errors();
}

// The test endpoint "Salon" offering the format given, started with the
// arguments given; its port, or "" when it did not start.
std::string StartSalonEndpoint(clPlayerProcess &Player, QProcess &Endpoint, const QStringList &listArgs,
                               const QString &strFormat = "44100/24/2/pcm")
{
    Endpoint.start(VLT_TEST_ENDPOINT, QStringList{"--audio", QString::fromStdString(Player.Home() + "/audio.raw"),
                                                  "--name", "Salon", "--group", "239.255.77.79", "--port", "43297",
                                                  "--if", "127.0.0.1", "--format", strFormat} +
                                          listArgs);
    if (!Endpoint.waitForReadyRead(5000))
        return std::string();
    return Endpoint.readLine().trimmed().toStdString();
}

// The test endpoint "Salon" started with the faults given, and the player's
// configuration playing to it; the endpoint's port, or "" when it did not
// start.
std::string StartSalon(clPlayerProcess &Player, QProcess &Endpoint, const QStringList &listFaults)
{
    const std::string strPort = StartSalonEndpoint(Player, Endpoint, listFaults);
    if (strPort.empty())
        return strPort;
    WriteConfig(Player,
                "\t<engine channels=\"2\" type=\"network\">\n"
                "\t\t<defaults dither=\"0\" filter=\"0\" samplerate=\"44100\"/>\n"
                "\t\t<network address=\"Salon\" mcast_group=\"239.255.77.79\" mcast_if=\"127.0.0.1\" "
                "port=\"43297\"/>\n"
                "\t</engine>\n");
    return strPort;
}

// "Salon", reading at the pace of the music (by default refusing to answer
// the stop), and the player started on it with two 20 s tones in its list;
// the endpoint's port, or "" when something did not start.
std::string StartOnSalon(clPlayerProcess &Player, QProcess &Endpoint, quint16 uPort,
                         const QStringList &listEndpoint = {"--fault", "no-reply", "--fault-op", "stop"})
{
    const std::string strEndpointPort = StartSalon(Player, Endpoint, QStringList{"--paced", "1"} + listEndpoint);
    if (strEndpointPort.empty())
        return std::string();
    QStringList listTracks;
    for (const char *cpName : {"/tone.wav", "/tone2.wav"})
    {
        if (!MakeTone(Player.Home() + cpName, 20.0, -6))
            return std::string();
        listTracks << QString::fromStdString(Player.Home() + cpName);
    }
    Player.Start({});
    clReply Reply;
    if (!Answered(Player, uPort, {"--get-status"}, Reply, 60s) || Control(uPort, listTracks).iExitCode != 0)
        return std::string();
    return strEndpointPort;
}

// A network endpoint that does not answer the stop: the Stop is refused with
// the endpoint's name and why, yet the player is stopped, and the next Play
// plays (on a new connection), neither paused nor refused.
TEST(PlayerControl, NetworkStopThatFailsLeavesThePlayerStopped)
{
    vlt_test::RunInOwnNamespace("vlt-net-stop", "VLT_CONTROL_NET_INNER",
                                "PlayerControl.NetworkStopThatFailsInNamespace");
}

TEST(PlayerControl, NetworkStopThatFailsInNamespace)
{
    if (std::getenv("VLT_CONTROL_NET_INNER") == nullptr)
        GTEST_SKIP() << "runs inside the namespace made by PlayerControl.NetworkStopThatFailsLeavesThePlayerStopped";
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    QProcess Endpoint;
    const stEndpointEnd End{Endpoint};
    const std::string strEndpointPort = StartOnSalon(Player, Endpoint, uPort);
    ASSERT_FALSE(strEndpointPort.empty()) << Player.Errors();
    clReply Reply;
    const auto StatusIs = [&](const char *cpState) {
        const clReply R = Control(uPort, {"--get-status"});
        return R.iExitCode == 0 && R.strErr.rfind(std::string("status: ") + cpState + " ", 0) == 0;
    };
    Reply = Control(uPort, {"--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
    ASSERT_TRUE(Player.WaitFor([&] { return StatusIs("2"); }, 30s)) << Player.Errors();

    // Stop is answered at once: the output's own stop goes on apart, and its
    // failure is told when it comes.
    const auto tStop = std::chrono::steady_clock::now();
    Reply = Control(uPort, {"--stop"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, 2s);
    EXPECT_TRUE(StatusIs("0"));
    const std::string strTold =
        "Network endpoint \"Salon\" (127.0.0.1:" + strEndpointPort + "): did not answer in time";
    EXPECT_TRUE(Player.WaitFor([&] { return Player.Errors().find(strTold) != std::string::npos; }, 10s))
        << Player.Errors();

    Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
    EXPECT_TRUE(Player.WaitFor([&] { return StatusIs("2"); }, 10s)) << Control(uPort, {"--get-status"}).strErr;
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// An endpoint that froze while the player stood stopped: a Play is answered
// within about 3 s, in words that say the endpoint did not answer; while a
// Play waits on it, other requests are answered at once.
TEST(PlayerControl, NetworkPlayWaitingOnTheEndpointLeavesThePlayerAnswering)
{
    vlt_test::RunInOwnNamespace("vlt-net-play", "VLT_CONTROL_NET_INNER",
                                "PlayerControl.NetworkPlayWaitingOnTheEndpointInNamespace");
}

TEST(PlayerControl, NetworkPlayWaitingOnTheEndpointInNamespace)
{
    if (std::getenv("VLT_CONTROL_NET_INNER") == nullptr)
        GTEST_SKIP() << "runs inside the namespace made by "
                        "PlayerControl.NetworkPlayWaitingOnTheEndpointLeavesThePlayerAnswering";
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    QProcess Endpoint;
    const stEndpointEnd End{Endpoint};
    // Its small receive buffer lets it answer the stop at once, before it
    // is frozen.
    const std::string strEndpointPort = StartOnSalon(Player, Endpoint, uPort, {"--rcvbuf", "4096"});
    ASSERT_FALSE(strEndpointPort.empty()) << Player.Errors();
    clReply Reply;
    ASSERT_EQ(Control(uPort, {"--play"}).iExitCode, 0) << Player.Errors();
    ASSERT_TRUE(Player.WaitFor([&] { return Control(uPort, {"--get-status"}).strErr.rfind("status: 2 ", 0) == 0; },
                               30s))
        << Player.Errors();
    ASSERT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(static_cast<pid_t>(Endpoint.processId()), SIGSTOP), 0);

    // The connection that stood idle is asked first, then a new one made:
    // the old road waited 2.5 s on each, and told a failed handshake.
    const std::string strTold =
        "Network endpoint \"Salon\" (127.0.0.1:" + strEndpointPort + "): did not answer in time";
    const auto tPlay = std::chrono::steady_clock::now();
    Reply = Control(uPort, {"--play"});
    const auto msPlay = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tPlay);
    std::printf("Play answered after %ld ms: %s", static_cast<long>(msPlay.count()), Reply.strErr.c_str());
    EXPECT_EQ(Reply.iExitCode, 2);
    EXPECT_NE(Reply.strErr.find(strTold), std::string::npos) << Reply.strErr;
    EXPECT_LT(msPlay, 4500ms);

    QProcess Playing;
    Playing.start(VLT_CONTROL_EXE, {QStringLiteral("127.0.0.1:%1").arg(uPort), "--play"});
    ASSERT_TRUE(Playing.waitForStarted(5000));
    for (int i = 0; i < 4; i++)
    {
        std::this_thread::sleep_for(400ms);
        for (const char *cpRequest : {"--get-status", "--get-rates"})
        {
            const auto tAsked = std::chrono::steady_clock::now();
            Reply = Control(uPort, {cpRequest});
            EXPECT_EQ(Reply.iExitCode, 0) << cpRequest << ": " << Reply.strErr;
            // The client's own start counts too, slow under a sanitizer on a
            // busy machine; a request held behind the endpoint took 2.2 s
            // and more.
            EXPECT_LT(std::chrono::steady_clock::now() - tAsked, 2s) << cpRequest;
        }
    }
    // The other requests took the Play's connection over: its failure is
    // told by the player itself.
    EXPECT_TRUE(Playing.waitForFinished(20000));
    EXPECT_TRUE(Player.WaitFor([&] { return Player.Errors().find(strTold) != std::string::npos; }, 20s))
        << Player.Errors();
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// The endpoint freezes while the music plays: a Stop before that is answered
// at once; while it takes no audio, Next, a rate and a mode are refused with
// its name and why, not answered "OK"; the output then gives up and says so,
// the music waits paused where it was, and the endpoint, continued, is
// played to again.
TEST(PlayerControl, NetworkEndpointThatFreezesWhilePlaying)
{
    vlt_test::RunInOwnNamespace("vlt-net-freeze", "VLT_CONTROL_NET_INNER",
                                "PlayerControl.NetworkEndpointThatFreezesInNamespace");
}

TEST(PlayerControl, NetworkEndpointThatFreezesInNamespace)
{
    if (std::getenv("VLT_CONTROL_NET_INNER") == nullptr)
        GTEST_SKIP() << "runs inside the namespace made by PlayerControl.NetworkEndpointThatFreezesWhilePlaying";
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    QProcess Endpoint;
    const stEndpointEnd End{Endpoint};
    const std::string strEndpointPort = StartOnSalon(Player, Endpoint, uPort, {"--rcvbuf", "4096"});
    ASSERT_FALSE(strEndpointPort.empty()) << Player.Errors();
    const auto StatusIs = [&](const char *cpState) {
        return Control(uPort, {"--get-status"}).strErr.rfind(std::string("status: ") + cpState + " ", 0) == 0;
    };
    ASSERT_EQ(Control(uPort, {"--play"}).iExitCode, 0) << Player.Errors();
    ASSERT_TRUE(Player.WaitFor([&] { return StatusIs("2"); }, 30s)) << Player.Errors();
    std::this_thread::sleep_for(500ms);
    const auto tStop = std::chrono::steady_clock::now();
    clReply Reply = Control(uPort, {"--stop"});
    const auto msStop = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStop);
    std::printf("Stop answered after %ld ms\n", static_cast<long>(msStop.count()));
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    EXPECT_LT(msStop, 1000ms);
    ASSERT_EQ(Control(uPort, {"--play"}).iExitCode, 0) << Player.Errors();
    ASSERT_TRUE(Player.WaitFor([&] { return StatusIs("2"); }, 30s)) << Player.Errors();
    std::this_thread::sleep_for(500ms);

    ASSERT_EQ(::kill(static_cast<pid_t>(Endpoint.processId()), SIGSTOP), 0);
    const std::string strStall = "Network endpoint \"Salon\" (127.0.0.1:" + strEndpointPort + "): takes no audio";
    // Told once nothing has gone for a second and a half, until the output
    // gives up at 2.5 s: Next, a rate and a mode asked in one connection
    // (one write, acted on in order), until each is refused so. The rate
    // and the mode reach the player with the Next, not after another
    // client's start: on a busy machine that start took longer than the
    // second left, and the output had given up. The only rate and mode on
    // offer are those playing, should they go ahead before it is told.
    const auto AllRefused = [&] {
        for (const char *cpName : {"Next: ", "SetRate: ", "SetMode: "})
            if (Reply.strErr.find(cpName + strStall) == std::string::npos)
                return false;
        return true;
    };
    EXPECT_TRUE(Player.WaitFor(
        [&] {
            Reply = Control(uPort, {"--next", "--set-rate", "0", "--set-mode", "0"});
            return AllRefused();
        },
        10s));
    EXPECT_EQ(Reply.iExitCode, 2);
    EXPECT_TRUE(AllRefused()) << Reply.strErr;
    EXPECT_TRUE(Player.WaitFor(
        [&] {
            return Player.Errors().find("Network endpoint \"Salon\" (127.0.0.1:" + strEndpointPort +
                                        "): took no audio for 2500 ms") != std::string::npos;
        },
        10s))
        << Player.Errors();
    EXPECT_TRUE(Player.WaitFor([&] { return StatusIs("1"); }, 10s));

    // The connection was reset when the output gave up: the endpoint,
    // continued, takes the next one, and the music goes on.
    ASSERT_EQ(::kill(static_cast<pid_t>(Endpoint.processId()), SIGCONT), 0);
    Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
    EXPECT_TRUE(Player.WaitFor([&] { return StatusIs("2"); }, 10s)) << Player.Errors();
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// The endpoint comes back (restarted on another port) offering other
// formats: the Play finds it again and asks it anew; its refusal names the
// format asked for and what the endpoint offers, and the rates the player
// lists are those it offers now.
TEST(PlayerControl, NetworkEndpointBackWithOtherFormats)
{
    vlt_test::RunInOwnNamespace("vlt-net-back", "VLT_CONTROL_NET_INNER",
                                "PlayerControl.NetworkEndpointBackInNamespace");
}

TEST(PlayerControl, NetworkEndpointBackInNamespace)
{
    if (std::getenv("VLT_CONTROL_NET_INNER") == nullptr)
        GTEST_SKIP() << "runs inside the namespace made by PlayerControl.NetworkEndpointBackWithOtherFormats";
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    QProcess Endpoint;
    const stEndpointEnd End{Endpoint};
    ASSERT_FALSE(StartOnSalon(Player, Endpoint, uPort, {}).empty()) << Player.Errors();
    ASSERT_EQ(Control(uPort, {"--play"}).iExitCode, 0) << Player.Errors();
    ASSERT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
    EXPECT_NE(Control(uPort, {"--get-rates"}).strErr.find("44100"), std::string::npos);

    Endpoint.terminate();
    ASSERT_TRUE(Endpoint.waitForFinished(5000));
    QProcess Back;
    const stEndpointEnd EndBack{Back};
    const std::string strBackPort = StartSalonEndpoint(Player, Back, {"--paced", "1"}, "96000/24/2/pcm");
    ASSERT_FALSE(strBackPort.empty());
    const clReply Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 2);
    EXPECT_NE(Reply.strErr.find("Network endpoint \"Salon\" (127.0.0.1:" + strBackPort +
                                "): Requested format not available! PCM 44100 Hz, 2 channels was asked for; "
                                "the endpoint offers PCM 96000 Hz 24-bit 2 channels"),
              std::string::npos)
        << Reply.strErr << Player.Errors();
    const std::string strRates = Control(uPort, {"--get-rates"}).strErr;
    EXPECT_EQ(strRates.find("44100"), std::string::npos) << strRates;
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// An endpoint that takes the connection and the challenge but never answers
// the set-up: while the player opens its output on it at start, requests are
// answered at once (busy, then the status), not held behind the endpoint.
TEST(PlayerControl, NetworkOutputOpeningLeavesThePlayerAnswering)
{
    vlt_test::RunInOwnNamespace("vlt-net-open", "VLT_CONTROL_NET_INNER",
                                "PlayerControl.NetworkOutputOpeningInNamespace");
}

TEST(PlayerControl, NetworkOutputOpeningInNamespace)
{
    if (std::getenv("VLT_CONTROL_NET_INNER") == nullptr)
        GTEST_SKIP() << "runs inside the namespace made by PlayerControl.NetworkOutputOpeningLeavesThePlayerAnswering";
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    QProcess Endpoint;
    const stEndpointEnd End{Endpoint};
    const std::string strEndpointPort =
        StartSalon(Player, Endpoint, {"--fault", "no-reply", "--fault-op", "initialize"});
    ASSERT_FALSE(strEndpointPort.empty());
    Player.Start({});
    const std::string strBusy = "The player is busy setting up its audio output; try again in a moment";
    int iBusy = 0;
    bool bStatus = false;
    const auto tGiveUp = std::chrono::steady_clock::now() + 60s;
    while (!bStatus && std::chrono::steady_clock::now() < tGiveUp && !Player.Crashed())
    {
        const auto tAsked = std::chrono::steady_clock::now();
        const clReply Reply = Control(uPort, {"--get-status"});
        // The client's own start counts too; the opening held every request
        // for 3.5 s and more.
        EXPECT_LT(std::chrono::steady_clock::now() - tAsked, 2s) << Reply.strErr;
        if (Reply.strErr.find(strBusy) != std::string::npos)
            iBusy++;
        bStatus = Reply.iExitCode == 0 && Reply.strErr.rfind("status: ", 0) == 0;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(bStatus) << Player.Errors();
    EXPECT_GT(iBusy, 0);
    // The output that did not open answers the Play with the endpoint's
    // name and why.
    const clReply Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 2) << Reply.strErr;
    EXPECT_NE(Reply.strErr.find("Network endpoint \"Salon\" (127.0.0.1:" + strEndpointPort +
                                "): did not answer in time"),
              std::string::npos)
        << Reply.strErr << Player.Errors();
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// The convolution switch from afar: with impulse responses it is switched as
// the window's button switches it; without them (or switched off in its
// setup), switching on is refused with the reason and switching off is done.
TEST(PlayerControl, RemoteConvolutionSwitch)
{
    struct sStep
    {
        const char *cpValue;
        int iExit;
        std::string strReply;  // in the client's output, or "" for none
    };
    struct sCase
    {
        const char *cpName;
        bool bImpulses;
        bool bEnabled;
        std::vector<sStep> vSteps;
        // In the player's log after the steps, in this order; and what it must not hold.
        std::vector<std::string> vLogged;
        const char *cpNever;
    };
    const char *const cpRefused = "Convolution is not set up: choose its impulse responses in Convolution setup";
    // The impulse named for the left channel is not there: the reply names
    // it, as the window's notice does.
    const std::string strNotLoaded = "SetConvolution: Convolution disabled: the impulse responses could not be "
                                     "loaded: ";
    const sCase aCases[] = {
        {"set up", true, true, {{"0", 0, ""}, {"1", 0, ""}},
         {"Convolution disabled", "Convolution enabled"}, ""},
        {"none", false, false, {{"1", 2, cpRefused}, {"0", 0, ""}}, {"Convolution disabled"},
         "Convolution enabled"},
        {"switched off in its setup", true, false, {{"1", 2, cpRefused}}, {}, "Convolution enabled"},
        {"impulse missing", true, true, {{"1", 2, strNotLoaded}}, {}, "Convolution enabled"},
    };
    for (const sCase &Case : aCases)
    {
        SCOPED_TRACE(Case.cpName);
        const quint16 uPort = ControlPort();
        ASSERT_NE(uPort, 0);
        clPlayerProcess Player;
        ::mkdir((Player.Home() + "/.vorlenta").c_str(), 0755);
        std::string strConvolution;
        if (Case.bImpulses)
        {
            for (const char *cpSide : {"left", "right"})
            {
                const std::string strWav = Player.Home() + "/" + cpSide + ".wav";
                ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-b", "24", "-c", "1",
                                                    QString::fromStdString(strWav), "synth", "0.01",
                                                    "whitenoise", "vol", "0.05"}),
                          0);
            }
            strConvolution = std::string("\t\t<convolution enabled=\"") + (Case.bEnabled ? "1" : "0") +
                             "\">\n"
                             "\t\t\t<impulse channel=\"0\" wav=\"" + Player.Home() + "/left.wav\"/>\n"
                             "\t\t\t<impulse channel=\"1\" wav=\"" + Player.Home() + "/right.wav\"/>\n"
                             "\t\t</convolution>\n";
        }
        vlt_test::WriteFile(Player.DataFile("Vorlenta.xml"),
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                            "\t<engine channels=\"2\" type=\"coreaudio\" volume_limit=\"0\" volume_min=\"-60\">\n"
                            "\t\t<defaults dither=\"5\" filter=\"6\" samplerate=\"96000\"/>\n" +
                                strConvolution + "\t</engine>\n\t<log enabled=\"1\"/>\n</xml>\n");
        const bool bMissing = std::string(Case.cpName) == "impulse missing";
        if (bMissing)
            ::unlink((Player.Home() + "/left.wav").c_str());
        Player.Start({});
        clReply Reply;
        ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 20s))
            << Reply.strErr << Player.Errors();
        // What the start-up did is not what the requests did.
        const size_t sizeStart = vlt_test::ReadFile(Player.DataFile("Vorlenta.log")).size();
        for (const sStep &Step : Case.vSteps)
        {
            Reply = Control(uPort, {"--set-convolution", Step.cpValue});
            EXPECT_EQ(Reply.iExitCode, Step.iExit) << Step.cpValue << ": " << Reply.strErr;
            if (!Step.strReply.empty())
            {
                EXPECT_NE(Reply.strErr.find(Step.strReply), std::string::npos) << Reply.strErr;
                if (bMissing)
                {
                    EXPECT_NE(Reply.strErr.find(Player.Home() + "/left.wav: "), std::string::npos) << Reply.strErr;
                }
            }
            else
            {
                EXPECT_EQ(Reply.strErr, "");
            }
        }
        ASSERT_TRUE(Player.Terminate());
        EXPECT_FALSE(Player.Crashed());
        const std::string strLog = vlt_test::ReadFile(Player.DataFile("Vorlenta.log"));
        size_t pos = sizeStart;
        for (const std::string &strLine : Case.vLogged)
        {
            pos = strLog.find(strLine, pos);
            EXPECT_NE(pos, std::string::npos) << strLine << "\n" << strLog.substr(sizeStart);
            if (pos == std::string::npos)
                break;
        }
        if (*Case.cpNever != '\0')
        {
            EXPECT_EQ(strLog.find(Case.cpNever, sizeStart), std::string::npos) << strLog.substr(sizeStart);
        }
    }
}

// What a script is answered is what was done: an entry the output cannot
// take is passed over with a warning while the next one plays; a track
// chosen and then Play plays on; a seek with nothing playing says so.
TEST(PlayerControl, RepliesTellWhatWasDone)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    // One second of DSD64, which the "none" filter cannot bring to a rate
    // the output is allowed (176.4 kHz after decimation, 96 kHz at most).
    vlt_test::DsfSpec Dsd;
    Dsd.uBlock = 4096;
    Dsd.vSound = vlt_test::DsdBytes(2 * 87 * 4096, 0x69);
    const std::string strDsd = Player.Home() + "/a.dsf", strWav = Player.Home() + "/b.wav";
    vlt_test::WriteBytes(strDsd, vlt_test::MakeDsf(Dsd));
    ASSERT_TRUE(MakeTone(strWav, 30, -20));
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    const auto StatusStarts = [&](const std::string &strStart) {
        Reply = Control(uPort, {"--get-status"});
        return Reply.iExitCode == 0 && Reply.strErr.rfind("status: " + strStart, 0) == 0;
    };

    Reply = Control(uPort, {"--set-filter", "0", "--playlist-clear", QString::fromStdString(strDsd),
                            QString::fromStdString(strWav), "--play"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
    EXPECT_NE(Reply.strErr.find("Play: warning: Skipped track 1 (" + strDsd + "): No suitable output rate for 176400 Hz"),
              std::string::npos)
        << Reply.strErr;
    EXPECT_TRUE(Player.WaitFor([&] { return StatusStarts("2 2 "); }, 20s)) << Reply.strErr;

    // Chosen, then played: it plays, whether a track played before or not.
    for (const char *cpBefore : {"--next", "--stop"})
    {
        SCOPED_TRACE(cpBefore);
        Reply = Control(uPort, {cpBefore});
        Reply = Control(uPort, {"--select-track", "2", "--play"});
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        EXPECT_TRUE(StatusStarts("2 2 ")) << Reply.strErr;
        // And goes on playing.
        EXPECT_FALSE(Player.WaitFor([&] { return !StatusStarts("2 2 "); }, 1500ms)) << Reply.strErr;
    }

    Reply = Control(uPort, {"--stop", "--seek", "7"});
    EXPECT_EQ(Reply.iExitCode, 2) << Reply.strErr;
    EXPECT_NE(Reply.strErr.find("Seek: Cannot seek to 7 s: nothing is playing\n"), std::string::npos) << Reply.strErr;
    EXPECT_TRUE(StatusStarts("0 ")) << Reply.strErr;
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

namespace
{

// The player's ALSA default is the test's PipeWire daemon (running or not yet).
void PlayThroughPipeWire(clPlayerProcess &Player, const vlt_test::clPipeWire &pw)
{
    const std::string strAlsa = Player.Home() + "/asound.conf";
    vlt_test::WriteFile(strAlsa, pw.Config());
    Player.SetEnv("ALSA_CONFIG_PATH", QString::fromStdString(strAlsa));
    Player.SetEnv("XDG_RUNTIME_DIR", QString::fromStdString(pw.RuntimeDir()));
    Player.UnsetEnv("VLT_COREAUDIO_BACKEND");
}

}  // namespace

// The sound server behind ALSA's default device dies mid-track (a PipeWire
// daemon of the test's own, killed): playback ends within a bounded time with
// the device's name and what happened to it. A run given files then ends with
// an error; a player serving remote control keeps answering, plays nothing,
// and ends cleanly on SIGTERM.
TEST(PlayerControl, SoundServerThatDiesEndsPlaybackInWords)
{
    for (const bool bServing : {false, true})
    {
        SCOPED_TRACE(bServing ? "serving remote control" : "playing the files given");
        vlt_test::clPipeWire pw;
        std::string strWhy;
        if (!pw.Start(44100, strWhy))
            GTEST_SKIP() << strWhy;
        const quint16 uPort = ControlPort();
        ASSERT_NE(uPort, 0);
        clPlayerProcess Player;
        const std::string strTrack = Player.Home() + "/music.flac";
        ASSERT_TRUE(MakeTone(strTrack, 30, -6));
        // As a person starts it: ALSA's default is the sound server.
        PlayThroughPipeWire(Player, pw);
        clReply Reply;
        if (bServing)
        {
            Player.Start({});
            ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
            Reply = Control(uPort, {QString::fromStdString(strTrack)});
            ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
            Reply = Control(uPort, {"--play"});
            ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        }
        else
            Player.Start({QString::fromStdString(strTrack)});
        // Two seconds into the track.
        const std::regex rePlaying(R"(^status: 2 1 (\d+):(\d+))");
        ASSERT_TRUE(Player.WaitFor(
            [&] {
                Reply = Control(uPort, {"--get-status"});
                std::smatch m;
                return std::regex_search(Reply.strErr, m, rePlaying) &&
                       std::stoi(m[1].str()) * 60 + std::stoi(m[2].str()) >= 2;
            },
            60s))
            << Reply.strErr << Player.Errors();
        pw.Signal(SIGKILL);
        const std::string strTold = "Default (system sound) was disconnected";
        if (!bServing)
        {
            ASSERT_TRUE(Player.WaitExit(30s)) << "hangs after the sound server died\n" << Player.Errors();
            EXPECT_NE(Player.ExitCode(), 0) << Player.Errors();
            EXPECT_NE(Player.Errors().find(strTold), std::string::npos) << Player.Errors();
            continue;
        }
        ASSERT_TRUE(Player.WaitFor([&] { return Player.Errors().find(strTold) != std::string::npos; }, 30s))
            << Player.Errors();
        ASSERT_TRUE(Player.WaitFor(
            [&] {
                Reply = Control(uPort, {"--get-status"});
                return Reply.strErr.rfind("status: 0 ", 0) == 0;
            },
            30s))
            << Reply.strErr;
        Reply = Control(uPort, {"--state"});
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        EXPECT_TRUE(Player.Terminate()) << Player.Errors();
        EXPECT_FALSE(Player.Crashed());
        EXPECT_EQ(Player.ExitCode(), 0);
    }
}

namespace
{

// A player serving remote control whose ALSA default is the test's PipeWire
// daemon (running or not yet), with a track of a 440 Hz tone in its list.
void StartOnPipeWire(clPlayerProcess &Player, const vlt_test::clPipeWire &pw, quint16 uPort, double dSeconds)
{
    const std::string strTrack = Player.Home() + "/music.flac";
    ASSERT_TRUE(MakeTone(strTrack, dSeconds, -6));
    PlayThroughPipeWire(Player, pw);
    WriteConfig(Player, "\t<engine channels=\"2\" type=\"coreaudio\" volume_min=\"-60\">\n"
                        "\t\t<defaults samplerate=\"96000\"/>\n\t</engine>\n");
    Player.Start({});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    Reply = Control(uPort, {QString::fromStdString(strTrack)});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
}

// Waits until the status says that state (0 stopped, 1 paused, 2 playing)
// and, playing, at least that many seconds into the track.
bool WaitStatus(clPlayerProcess &Player, quint16 uPort, int iState, int iSeconds = 0,
    std::chrono::milliseconds msLimit = 30s)
{
    const std::regex re("^status: " + std::to_string(iState) + R"( \d+ (\d+):(\d+))");
    return Player.WaitFor(
        [&] {
            const clReply Reply = Control(uPort, {"--get-status"});
            std::smatch m;
            return std::regex_search(Reply.strErr, m, re) && std::stoi(m[1].str()) * 60 + std::stoi(m[2].str()) >= iSeconds;
        },
        msLimit);
}

// The loudest sample of a 16-bit recording of the sink's monitor.
int Loudest(const std::string &strWav)
{
    const std::string strData = vlt_test::ReadFile(strWav);
    const size_t sizeData = strData.find("data");
    int iPeak = 0;
    for (size_t i = sizeData == std::string::npos ? strData.size() : sizeData + 8; i + 1 < strData.size(); i += 2)
        iPeak = std::max(iPeak, std::abs(static_cast<int>(static_cast<int16_t>(
                                    static_cast<unsigned char>(strData[i]) | static_cast<unsigned char>(strData[i + 1]) << 8))));
    return iPeak;
}

}  // namespace

// The sound server freezes (its daemon stopped by SIGSTOP) while the player
// plays through it: Stop is answered at once, every other request too, the
// stop's outcome is told once the device is given up, and SIGTERM ends the
// player within a few seconds, all while the server stays frozen.
TEST(PlayerControl, SoundServerThatFreezesLeavesThePlayerAnswering)
{
    vlt_test::clPipeWire pw;
    std::string strWhy;
    if (!pw.Start(44100, strWhy))
        GTEST_SKIP() << strWhy;
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    StartOnPipeWire(Player, pw, uPort, 30);
    clReply Reply = Control(uPort, {"--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    ASSERT_TRUE(WaitStatus(Player, uPort, 2, 1)) << Player.Errors();
    pw.Signal(SIGSTOP);
    std::this_thread::sleep_for(500ms);
    const auto tStop = std::chrono::steady_clock::now();
    Reply = Control(uPort, {"--stop"});
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, 2s);
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    for (const char *cpRequest : {"--get-status", "--state", "--get-rates"})
    {
        const auto tAsked = std::chrono::steady_clock::now();
        Reply = Control(uPort, {cpRequest});
        EXPECT_EQ(Reply.iExitCode, 0) << cpRequest << ": " << Reply.strErr;
        EXPECT_LT(std::chrono::steady_clock::now() - tAsked, 1s) << cpRequest;
    }
    EXPECT_TRUE(Player.WaitFor(
        [&] { return Player.Errors().find("Default (system sound) was disconnected") != std::string::npos; }, 10s))
        << Player.Errors();
    const auto tTerm = std::chrono::steady_clock::now();
    EXPECT_TRUE(Player.Terminate(10s)) << Player.Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - tTerm, 5s);
    EXPECT_FALSE(Player.Crashed());
    pw.Signal(SIGCONT);
}

// The player stopped (SIGSTOP, as Ctrl-Z does) for six seconds while it plays
// a file through the sound server: continued, it plays on and finishes the
// file, exit code 0, and tells of no disconnection that did not happen. The
// sound server frozen for as long (its daemon stopped) is still a device
// lost, told in words with an error at the end.
TEST(PlayerControl, StoppedPlayerPlaysOnWhereAFrozenSoundServerIsLost)
{
    for (const bool bPlayerStopped : {true, false})
    {
        SCOPED_TRACE(bPlayerStopped ? "the player stopped" : "the sound server frozen");
        vlt_test::clPipeWire pw;
        std::string strWhy;
        if (!pw.Start(44100, strWhy))
            GTEST_SKIP() << strWhy;
        const quint16 uPort = ControlPort();
        ASSERT_NE(uPort, 0);
        clPlayerProcess Player;
        const double dSeconds = 4;
        const std::string strTrack = Player.Home() + "/music.flac";
        ASSERT_TRUE(MakeTone(strTrack, dSeconds, -6));
        PlayThroughPipeWire(Player, pw);
        // Periods of 100 ms: the ring outlasts the sound server's long cycles.
        WriteConfig(Player, "\t<engine channels=\"2\" type=\"coreaudio\" volume_min=\"-60\">\n"
                            "\t\t<defaults samplerate=\"44100\"/>\n"
                            "\t\t<coreaudio buffer_time=\"100\"/>\n\t\t<transport/>\n\t</engine>\n");
        Player.Start({QString::fromStdString(strTrack)});
        ASSERT_TRUE(WaitStatus(Player, uPort, 2, 1, 60s)) << Player.Errors();
        const auto tStop = std::chrono::steady_clock::now();
        if (bPlayerStopped)
        {
            Player.SendSignal(SIGSTOP);
            std::this_thread::sleep_for(6s);
            Player.SendSignal(SIGCONT);
        }
        else
            pw.Signal(SIGSTOP);
        const bool bEnded = Player.WaitExit(40s);
        const auto dRun = std::chrono::steady_clock::now() - tStop;
        if (!bPlayerStopped)
            pw.Signal(SIGCONT);
        ASSERT_TRUE(bEnded) << Player.Errors();
        EXPECT_FALSE(Player.Crashed());
        const std::string strErrors = Player.Errors();
        if (bPlayerStopped)
        {
            EXPECT_EQ(Player.ExitCode(), 0) << strErrors;
            EXPECT_EQ(strErrors.find("was disconnected"), std::string::npos) << strErrors;
            EXPECT_EQ(strErrors.find("stopped taking data"), std::string::npos) << strErrors;
            // The rest of the file was played after the continue, not dropped.
            EXPECT_GT(dRun, 6s + std::chrono::milliseconds(static_cast<int>(1000 * (dSeconds - 3)))) << strErrors;
        }
        else
        {
            EXPECT_NE(Player.ExitCode(), 0) << strErrors;
            EXPECT_NE(strErrors.find("Default (system sound) was disconnected"), std::string::npos) << strErrors;
        }
    }
}

// The sound server starts after the player, dies while the music is paused
// and comes back, dies once more: each Play looks for ALSA's default again
// and plays on it once it opens (and says so), a device lost while paused is
// told then, and a Play the device cannot serve is answered with its reason.
TEST(PlayerControl, SoundServerThatStartsLateAndComesBackIsPlayedOn)
{
    vlt_test::clPipeWire pw;
    std::string strWhy;
    if (!pw.Prepare(strWhy))
        GTEST_SKIP() << strWhy;
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    StartOnPipeWire(Player, pw, uPort, 60);
    // Nothing opens: the simulation stands in, and says so.
    clReply Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    EXPECT_NE(Reply.strErr.find("playing into a simulated device"), std::string::npos) << Reply.strErr;
    Reply = Control(uPort, {"--stop"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;

    if (!pw.Start(44100, strWhy))
        GTEST_SKIP() << strWhy;
    {
        SCOPED_TRACE("the sound server started");
        const std::string strRecording = pw.Dir().File("late.wav");
        pw.Record(strRecording);
        Reply = Control(uPort, {"--play"});
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        EXPECT_NE(Reply.strErr.find("Playing on Default (system sound)"), std::string::npos)
            << Reply.strErr << Player.Errors();
        ASSERT_TRUE(WaitStatus(Player, uPort, 2, 2)) << Player.Errors();
        pw.StopRecording();
        // The tone at -6 dBFS, the volume at the dial's bottom (-60 dB).
        EXPECT_GT(Loudest(strRecording), 8) << "the sink heard nothing";
    }
    // Lost while paused: the music waits where it stood, and Pause or Play
    // takes it on from there once the sound server is back.
    for (const char *cpResume : {"--pause", "--play"})
    {
        SCOPED_TRACE(std::string("lost while paused, then ") + cpResume);
        ASSERT_TRUE(WaitStatus(Player, uPort, 2, 3)) << Player.Errors();
        Reply = Control(uPort, {"--pause"});
        ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        ASSERT_TRUE(WaitStatus(Player, uPort, 1)) << Player.Errors();
        std::smatch m;
        const std::string strPaused = Control(uPort, {"--get-status"}).strErr;
        ASSERT_TRUE(std::regex_search(strPaused, m, std::regex(R"(^status: 1 1 (\d+):(\d+))"))) << strPaused;
        const int iPaused = std::stoi(m[1].str()) * 60 + std::stoi(m[2].str());
        const size_t sizeTold = Player.Errors().size();
        pw.Signal(SIGKILL);
        EXPECT_TRUE(Player.WaitFor(
            [&] {
                return Player.Errors().find("Default (system sound) was disconnected", sizeTold) != std::string::npos;
            },
            10s))
            << Player.Errors();
        ASSERT_TRUE(pw.Restart(strWhy)) << strWhy;
        EXPECT_TRUE(WaitStatus(Player, uPort, 1, iPaused, 1s)) << Player.Errors();
        Reply = Control(uPort, {cpResume});
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        EXPECT_TRUE(WaitStatus(Player, uPort, 2, iPaused, 1500ms)) << Player.Errors();
        EXPECT_TRUE(WaitStatus(Player, uPort, 2, iPaused + 1, 4s)) << Player.Errors();
    }
    {
        SCOPED_TRACE("Play while the sound server is down");
        pw.Signal(SIGKILL);
        ASSERT_TRUE(WaitStatus(Player, uPort, 0)) << Player.Errors();
        const auto tPlay = std::chrono::steady_clock::now();
        Reply = Control(uPort, {"--play"});
        EXPECT_LT(std::chrono::steady_clock::now() - tPlay, 3s);
        EXPECT_NE(Reply.iExitCode, 0);
        EXPECT_NE(Reply.strErr.find("Play: ALSA's default device cannot be opened: Host is down"), std::string::npos)
            << Reply.strErr << Player.Errors();
    }
    EXPECT_TRUE(Player.Terminate()) << Player.Errors();
    EXPECT_FALSE(Player.Crashed());
}

// A saved device that is no longer there: the default device plays (the Play
// is answered once music reached it), and the person is told so, on the
// error stream without a display and in the reply to the Play.
TEST(PlayerControl, SavedDeviceThatIsGoneIsToldAndTheDefaultPlays)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    WriteConfig(Player,
                "\t<engine channels=\"2\" type=\"coreaudio\" volume_limit=\"0\" volume_min=\"-60\">\n"
                "\t\t<defaults dither=\"5\" filter=\"6\" samplerate=\"96000\"/>\n"
                "\t\t<coreaudio device=\"4242\" dev_name=\"USB DAC\"/>\n"
                "\t</engine>\n");
    const std::string strTrack = Player.Home() + "/tone.wav";
    ASSERT_TRUE(MakeTone(strTrack, 1));
    const std::string strAlsa = Player.Home() + "/asound.conf";
    vlt_test::WriteFile(strAlsa, "pcm.!default { type null }\n");
    Player.SetEnv("ALSA_CONFIG_PATH", QString::fromStdString(strAlsa));
    Player.UnsetEnv("VLT_COREAUDIO_BACKEND");
    Player.Start({});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    Reply = Control(uPort, {QString::fromStdString(strTrack)});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    const std::string strTold = "USB DAC is not connected: playing on Default (system sound)";
    EXPECT_NE(Reply.strErr.find("Play: warning: " + strTold), std::string::npos) << Reply.strErr;
    EXPECT_TRUE(Player.WaitFor([&] { return Player.Errors().find("warning: " + strTold) != std::string::npos; }, 20s))
        << Player.Errors();
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// Tracks of long FLAC frames (4 s each at 8 kHz): the time told after a track
// change while paused is the new track's start, not its first frame's end;
// and a track played to its end after a seek near it is not told as cut short.
TEST(PlayerControl, TimeAfterATrackChangeAndASeekNearTheEnd)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);

    clPlayerProcess Player;
    std::vector<std::string> vecTracks;
    for (const char *cpName : {"a", "b"})
    {
        const std::string strWav = Player.Home() + "/" + cpName + ".wav", strFlac = Player.Home() + "/" + cpName + ".flac";
        vlt_test::RunTool("sox -q -n -r 8000 -b 16 -c 2 " + vlt_test::Quote(strWav) + " synth 12 sine 440 vol 0.1");
        vlt_test::RunTool("flac -s -f --lax --blocksize=32768 -o " + vlt_test::Quote(strFlac) + " " +
                          vlt_test::Quote(strWav));
        vecTracks.push_back(strFlac);
    }
    Player.Start({});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    for (const std::string &strTrack : vecTracks)
    {
        Reply = Control(uPort, {QString::fromStdString(strTrack)});
        ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    }
    const auto StatusStarts = [&](const std::string &strStart) {
        Reply = Control(uPort, {"--get-status"});
        return Reply.iExitCode == 0 && Reply.strErr.rfind("status: " + strStart, 0) == 0;
    };
    Reply = Control(uPort, {"--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    ASSERT_TRUE(Player.WaitFor([&] { return StatusStarts("2 1 "); }, 30s)) << Reply.strErr << Player.Errors();
    Reply = Control(uPort, {"--pause"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--next"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    ASSERT_TRUE(Player.WaitFor([&] { return StatusStarts("1 2 "); }, 20s)) << Reply.strErr;
    EXPECT_EQ(Reply.strErr, "status: 1 2 0:0 0\n");

    Reply = Control(uPort, {"--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    ASSERT_TRUE(Player.WaitFor([&] { return StatusStarts("2 2 "); }, 20s)) << Reply.strErr;
    Reply = Control(uPort, {"--seek", "10"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    // The list ends with the second track's last two seconds.
    ASSERT_TRUE(Player.WaitFor([&] { return StatusStarts("0 "); }, 60s)) << Reply.strErr;
    EXPECT_EQ(Player.Errors().find("ended early"), std::string::npos) << Player.Errors();
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// A URL added from afar is decided from the first bytes it serves: a huge
// resource that is no audio is refused at once, not downloaded whole while
// the player answers nobody.
TEST(PlayerControl, AddedURLIsDecidedFromItsFirstBytes)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Zeros;
    Zeros.uZeroBytes = 2ull << 30;
    Server.Route("/sparse.flac", Zeros);

    clPlayerProcess Player;
    Player.Start({});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    const std::string strURL = Server.URL("/sparse.flac");
    Reply = Control(uPort, {QString::fromStdString(strURL)});
    EXPECT_EQ(Reply.iExitCode, 2) << Reply.strErr;
    EXPECT_NE(Reply.strErr.find("Cannot add " + strURL + ": not a FLAC stream the player can read"),
              std::string::npos)
        << Reply.strErr;
    // Its first bytes and what the sockets' buffers held on the way.
    EXPECT_LE(Server.BodyBytesSent("/sparse.flac"), 16u << 20);
    Reply = Control(uPort, {"--get-status"});
    EXPECT_EQ(Reply.strErr, "status: 0 0 0:0 0\n");
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// An add whose server keeps it waiting holds neither the player nor another
// client: a status asked for meanwhile is answered, the add comes in once the
// server answers, and the add's own answer waits for it, failure or not.
TEST(PlayerControl, AddWaitingOnItsServerLeavesThePlayerAnswering)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    const std::string strWav = Player.Home() + "/tone.wav", strFlac = Player.Home() + "/tone.flac";
    vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strWav) + " synth 2 sine 440 vol 0.1");
    vlt_test::RunTool("flac -s -f -o " + vlt_test::Quote(strFlac) + " " + vlt_test::Quote(strWav));
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.strBody = vlt_test::ReadFile(strFlac);
    Route.vecHeaders = {"Content-Type: audio/flac"};
    Route.pHeld = std::make_shared<std::atomic<bool>>(true);
    Server.Route("/first.flac", Route);
    Server.Route("/second.flac", Route);
    vlt_test::stHttpRoute Silent = Route;
    Silent.pHeld = std::make_shared<std::atomic<bool>>(true);
    Server.Route("/silent.flac", Silent);

    Player.Start({});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    const auto Asked = [&](const std::string &strPath) {
        for (const std::string &strRequest : Server.Requests())
            if (strRequest.find(" " + strPath + " ") != std::string::npos)
                return true;
        return false;
    };
    const auto AddStarted = [&](QProcess &Adding, const std::string &strPath) {
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("VLT_CONTROL_TIMEOUT", "10");
        Adding.setProcessEnvironment(Env);
        Adding.start(VLT_CONTROL_EXE, {QStringLiteral("127.0.0.1:%1").arg(uPort),
                                       QString::fromStdString(Server.URL(strPath))});
        return Player.WaitFor([&] { return Asked(strPath); }, 20s);
    };

    // Another client, while the server keeps the first link waiting.
    QProcess Adding;
    ASSERT_TRUE(AddStarted(Adding, "/first.flac")) << Player.Errors();
    Reply = Control(uPort, {"--get-status"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    EXPECT_EQ(Reply.strErr, "status: 0 0 0:0 0\n");
    Route.pHeld->store(false);
    EXPECT_TRUE(Player.WaitFor(
        [&] {
            Reply = Control(uPort, {"--playlist-get"});
            return Reply.strErr.find("[1] " + Server.URL("/first.flac")) != std::string::npos;
        },
        20s))
        << Reply.strErr << Player.Errors();
    Adding.waitForFinished(20000);

    // The add's own answer comes once it is decided.
    QProcess AddingSecond;
    ASSERT_TRUE(AddStarted(AddingSecond, "/second.flac")) << Player.Errors();
    ASSERT_TRUE(AddingSecond.waitForFinished(20000));
    EXPECT_EQ(AddingSecond.exitCode(), 0) << AddingSecond.readAllStandardError().toStdString();
    Reply = Control(uPort, {"--playlist-get"});
    EXPECT_NE(Reply.strErr.find("[2] " + Server.URL("/second.flac")), std::string::npos) << Reply.strErr;

    QProcess AddingSilent;
    ASSERT_TRUE(AddStarted(AddingSilent, "/silent.flac")) << Player.Errors();
    ASSERT_TRUE(AddingSilent.waitForFinished(20000));
    EXPECT_EQ(AddingSilent.exitCode(), 2);
    EXPECT_NE(AddingSilent.readAllStandardError().toStdString().find(
                  "Cannot add " + Server.URL("/silent.flac") + ": the server did not send the start of the stream"),
              std::string::npos);
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// What a script meets at the started player: every refusal and every file
// passed over is told in words, with the valid range where there is one;
// options on one line are all carried out, in order.
TEST(PlayerControl, RefusalsAndSkipsAreToldInWords)
{
    vlt_test::clTempDir dirMusic;
    // A WAV whose header claims 30 s of which the file holds 10.
    const std::string strShort = dirMusic.File("short.wav");
    vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strShort) + " synth 30 sine 440 vol 0.1");
    ASSERT_EQ(::truncate(strShort.c_str(), 44 + 44100 * 4 * 10), 0);
    // A DSF file that gives 0 Hz as its rate.
    vlt_test::DsfSpec Rate0;
    Rate0.uRate = 0;
    Rate0.uBlock = 4096;
    Rate0.vSound = vlt_test::DsdBytes(2 * 4096, 0x69);
    const std::string strRate0 = dirMusic.File("bad_rate0.dsf");
    vlt_test::WriteBytes(strRate0, vlt_test::MakeDsf(Rate0));
    // A list of 150 missing files and the WAV.
    std::string strList;
    for (int i = 0; i < 150; i++)
        strList += dirMusic.File("missing" + std::to_string(i) + ".flac") + "\n";
    const std::string strM3u = dirMusic.File("many.m3u");
    vlt_test::WriteFile(strM3u, strList + strShort + "\n");
    // Folders without music, one named like a file.
    const std::string strEmpty = dirMusic.File("empty");
    const std::string strNamedLikeAFile = dirMusic.File("dir.flac");
    ASSERT_EQ(::mkdir(strEmpty.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(strNamedLikeAFile.c_str(), 0755), 0);

    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 30s)) << Reply.strErr << Player.Errors();

    const struct
    {
        QStringList listArgs;
        int iExitCode;
        std::string strTold;  // the end of what vlt-control prints
    } aCases[] = {
        {{QString::fromStdString(strEmpty)}, 2, "PlaylistAdd: Nothing to add in " + strEmpty + "\n"},
        {{QString::fromStdString(strNamedLikeAFile)}, 2, "PlaylistAdd: Nothing to add in " + strNamedLikeAFile + "\n"},
        {{QString::fromStdString(strRate0)},
         2,
         "PlaylistAdd: Cannot add " + strRate0 + ": a DSD rate of 0 Hz, lower than the player plays (at least 2048000 Hz)\n"},
        {{QString::fromStdString(strM3u)}, 0, "; Skipped 50 more entries\n"},
        {{"--set-filter", "19"}, 2, "SetFilter: No entry at position 19 of the filter list: it has positions 0 to 18\n"},
        {{"--set-mode", "9"}, 2, "SetMode: No entry at position 9 of the mode list: it has positions 0 to "},
        {{"--volume", "1e9"}, 0, "Volume: warning: Volume 1e+09 dB is out of range (-60 to 0 dB): set to 0 dB\n"},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.listArgs.join(' ').toStdString());
        Reply = Control(uPort, Case.listArgs);
        EXPECT_EQ(Reply.iExitCode, Case.iExitCode) << Reply.strErr;
        EXPECT_NE(Reply.strErr.find(Case.strTold), std::string::npos) << Reply.strErr;
    }

    // Options on one line all take effect: the volume, then playback.
    Reply = Control(uPort, {"--volume", "-3", "--play"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    ASSERT_TRUE(Player.WaitFor(
        [&] {
            Reply = Control(uPort, {"--state"});
            return Reply.strErr.rfind("state: 2 ", 0) == 0;
        },
        20s))
        << Reply.strErr;
    EXPECT_NE(Reply.strErr.find(" -3.000000 "), std::string::npos) << Reply.strErr;
    // A seek the file cannot follow is told in words.
    for (const QStringList &listSeek : {QStringList{"--seek", "20"}, QStringList{"--seek", "8", "--forward"}})
    {
        Reply = Control(uPort, listSeek);
        EXPECT_EQ(Reply.iExitCode, 2) << Reply.strErr;
        EXPECT_NE(Reply.strErr.find(": That position lies beyond the end of the file (the file is shorter than its "
                                    "header says)\n"),
                  std::string::npos)
            << Reply.strErr;
    }
    Reply = Control(uPort, {"--stop", "--volume", "-7", "--state"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    EXPECT_TRUE(std::regex_search(Reply.strErr, std::regex(R"(^state: 0 .* -7\.000000 )"))) << Reply.strErr;

    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// Names the playlist cannot hold are refused in words, whatever their length
// and however they come: vlt-control's longest arguments (a link, a file
// link), nearly a megabyte on the control port, more than the port reads (a
// word, then the close), a file whose name holds a line break. The player
// answers on, and the saved list holds what came in, one entry a line.
TEST(PlayerControl, NamesTheListCannotHoldAreRefusedInWords)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    const std::string strBroken = Player.Home() + "/li\nne.wav", strGood = Player.Home() + "/good.wav";
    ASSERT_TRUE(MakeTone(strBroken, 1));
    ASSERT_TRUE(MakeTone(strGood, 1));
    Player.Start({});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();

    const auto Refusal = [](const std::string &strShown, size_t sizeName) {
        return "Cannot add " + strShown + "\u2026: a name of " + std::to_string(sizeName) +
               " bytes, longer than any path or link the player opens (at most 8192)";
    };
    // An argument may have 128 KiB with its end.
    const std::string strLink = "http://127.0.0.1:1/" + std::string(120000, 'a');
    const std::string strFileLink = "file:///" + std::string(120000, 'b');
    const struct
    {
        std::string strArgument;
        int iExitCode;
        std::string strTold;
    } aCases[] = {
        {strLink, 2, "PlaylistAdd: " + Refusal(strLink.substr(0, 60), strLink.size()) + "\n"},
        {strFileLink, 2, "PlaylistAdd: " + Refusal("/" + std::string(52, 'b'), strFileLink.size()) + "\n"},
        {strBroken, 2,
         "PlaylistAdd: Cannot add " + Player.Home() +
             "/li\u21b5ne.wav: the name holds a line break, which a saved playlist cannot keep\n"},
        {strGood, 0, ""},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.strArgument.substr(0, 60));
        Reply = Control(uPort, {QString::fromStdString(Case.strArgument)});
        EXPECT_EQ(Reply.iExitCode, Case.iExitCode) << Reply.strErr.substr(0, 1000);
        EXPECT_EQ(Reply.strErr, Case.strTold);
    }

    const std::string strDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string strNear = "http://127.0.0.1:1/" + std::string(1000000, 'c');
    EXPECT_EQ(RawExchange(uPort, strDeclaration + "<PlaylistAdd uri=\"" + strNear + "\"/>\n", false),
              strDeclaration + "<PlaylistAdd result=\"Error\">" + Refusal(strNear.substr(0, 60), strNear.size()) +
                  "</PlaylistAdd>\n");
    EXPECT_EQ(RawExchange(uPort, strDeclaration + "<PlaylistAdd uri=\"" + strNear + std::string(100000, 'c') + "\"/>\n",
                          true),
              strDeclaration +
                  "<PlaylistAdd result=\"Error\">The request is larger than 1 MB, more than the player reads; the "
                  "connection is closed</PlaylistAdd>\n");

    Reply = Control(uPort, {"--playlist-get"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    EXPECT_EQ(Reply.strErr.rfind("[1] file://" + strGood + "\n", 0), 0u) << Reply.strErr;
    EXPECT_EQ(Reply.strErr.find("[2]"), std::string::npos) << Reply.strErr;
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
    EXPECT_EQ(vlt_test::ReadFile(Player.DataFile("current.m3u8")), "#EXTM3U\n" + strGood + "\n");
}

// Links a script gives play as what they name: a file: link to a folder adds
// the folder's files as its path does, a scheme in capitals is the scheme.
TEST(PlayerControl, LinksAddWhatTheyName)
{
    vlt_test::clTempDir dirMusic;
    const std::string strAlbum = dirMusic.File("Album"), strEmpty = dirMusic.File("Empty");
    ASSERT_EQ(::mkdir(strAlbum.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(strEmpty.c_str(), 0755), 0);
    ASSERT_TRUE(MakeTone(strAlbum + "/one.wav", 1));
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.strBody = vlt_test::ReadFile(strAlbum + "/one.wav");
    Server.Route("/two.wav", Route);

    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 30s)) << Reply.strErr << Player.Errors();

    Reply = Control(uPort, {QString::fromStdString("file://" + strAlbum)});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {QString::fromStdString("file://" + strEmpty)});
    EXPECT_EQ(Reply.iExitCode, 2) << Reply.strErr;
    EXPECT_EQ(Reply.strErr, "PlaylistAdd: Nothing to add in " + strEmpty + "\n");
    const std::string strCapitals = "HTTP" + Server.URL("/two.wav").substr(4);
    Reply = Control(uPort, {QString::fromStdString(strCapitals)});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--playlist-get"});
    EXPECT_TRUE(std::regex_search(Reply.strErr, std::regex(R"(\[1\] \S*/Album/one\.wav\n)"))) << Reply.strErr;
    EXPECT_NE(Reply.strErr.find("[2] " + Server.URL("/two.wav") + "\n"), std::string::npos) << Reply.strErr;
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// Requests as other clients write them, sent over a connection of the test's
// own to the player started without a display: each is answered, none is left
// waiting, and only a document's own request acts.
TEST(PlayerControl, RawRequestsOfAnyShapeAreAnswered)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    const std::string strTone = Player.Home() + "/tone.wav";
    ASSERT_TRUE(MakeTone(strTone, 1));
    Player.Start({});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"-q", QString::fromStdString(strTone)}, Reply, 20s))
        << Reply.strErr << Player.Errors();

    const std::string strDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::regex reState(R"(^<\?xml version="1\.0" encoding="UTF-8"\?><State state="0" mode="\d+" filter="\d+" )"
                             R"(shaper="\d+" rate="\d+" volume="-?\d+" active_mode="\d+" active_rate="\d+"/>\n$)");
    const auto Utf16 = [](const std::string &str, bool bBigEndian, bool bMark) {
        std::string strOut = bMark ? (bBigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (char c : str)
            strOut += bBigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return strOut;
    };
    // Without a declaration and without the line feed, the connection left
    // open; in UTF-16 of either byte order, with and without a mark.
    for (const std::string &strSent :
         {std::string("<State/>"), Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><State/>\n", false, true),
          Utf16("<State/>", true, false), Utf16("<State/>", false, false)})
    {
        const std::string strReply = RawExchange(uPort, strSent, false);
        EXPECT_TRUE(std::regex_match(strReply, reState)) << strReply << "\nfor " << strSent.size() << " bytes";
    }
    // Text that is no document.
    EXPECT_EQ(RawExchange(uPort, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", false),
              strDeclaration + "<Request result=\"Error\">Not a request: text outside an XML document (a request is "
                               "one, such as &lt;State/&gt;)</Request>\n");
    // A request nested in another is refused, and the list stays.
    const std::string strNested = RawExchange(uPort, "<PlaylistGet><PlaylistClear/></PlaylistGet>", false, 2);
    EXPECT_NE(strNested.find("<PlaylistItem index=\"1\""), std::string::npos) << strNested;
    EXPECT_NE(strNested.find(strDeclaration + "<PlaylistClear result=\"Error\">PlaylistClear inside PlaylistGet is "
                                              "not carried out: each request is a document of its own</PlaylistClear>\n"),
              std::string::npos)
        << strNested;
    Reply = Control(uPort, {"--playlist-get"});
    EXPECT_NE(Reply.strErr.find("tone.wav"), std::string::npos) << Reply.strErr;
    // A request that never ends is told, and its connection closed.
    EXPECT_EQ(RawExchange(uPort, "<", true),
              strDeclaration + "<Request result=\"Error\">The request stopped before its end (nothing more of it came "
                               "for 5 s); the connection is closed</Request>\n");

    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

namespace
{

// Asks for the status until it starts with strStart ("2 5 ": playing track
// 5), or the time is up.
bool StatusComes(clPlayerProcess &Player, quint16 uPort, const std::string &strStart,
                 std::chrono::milliseconds msLimit = 20s)
{
    return Player.WaitFor(
        [&] { return Control(uPort, {"--get-status"}).strErr.rfind("status: " + strStart, 0) == 0; }, msLimit);
}

}  // namespace

// A track chosen is the track that plays, whether the player was stopped,
// playing or paused; an entry that cannot be opened is refused in words that
// name it and the player goes on as it was; one the output cannot take is
// passed over, and the answer says so.
TEST(PlayerControl, ChosenTrackPlaysOrIsRefusedInWords)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    const std::string strDir = Player.Home();
    const std::string strFirst = strDir + "/one.wav", strBad = strDir + "/bad.wav", strGone = strDir + "/gone.wav",
                      strDsd = strDir + "/dsd.dsf", strLast = strDir + "/five.wav";
    for (const std::string &strTone : {strFirst, strBad, strGone, strLast})
        ASSERT_TRUE(MakeTone(strTone, 30, -20));
    // One second of DSD64, which the "none" filter cannot bring to a rate the
    // output is allowed (176.4 kHz after decimation, 96 kHz at most).
    vlt_test::DsfSpec Dsd;
    Dsd.uBlock = 4096;
    Dsd.vSound = vlt_test::DsdBytes(2 * 87 * 4096, 0x69);
    vlt_test::WriteBytes(strDsd, vlt_test::MakeDsf(Dsd));
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    Reply = Control(uPort, {"--set-filter", "0", QString::fromStdString(strFirst), QString::fromStdString(strBad),
                            QString::fromStdString(strGone), QString::fromStdString(strDsd),
                            QString::fromStdString(strLast)});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    // Damaged and deleted once listed.
    vlt_test::WriteFile(strBad, std::string(4096, 'x'));
    ASSERT_EQ(::unlink(strGone.c_str()), 0);

    const struct
    {
        const char *cpBefore;
        QStringList listSetUp;
        std::string strState;  // the status the refusals leave
    } aBefore[] = {
        {"stopped", {"--stop"}, "0 0 "},
        {"playing", {"--stop", "--play"}, "2 1 "},
        {"paused", {"--stop", "--play", "--pause"}, "1 1 "},
    };
    for (const auto &Before : aBefore)
    {
        SCOPED_TRACE(Before.cpBefore);
        Reply = Control(uPort, Before.listSetUp);
        ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        ASSERT_TRUE(StatusComes(Player, uPort, Before.strState));
        const struct
        {
            const char *cpRow;
            std::string strTold;
        } aRefused[] = {
            {"2", "SelectTrack: Cannot play track 2 (" + strBad + "): not a WAV or AIFF file the player can read\n"},
            {"3", "SelectTrack: Cannot play track 3 (" + strGone + "): the file is gone\n"},
        };
        for (const auto &Refused : aRefused)
        {
            Reply = Control(uPort, {"--select-track", Refused.cpRow});
            EXPECT_EQ(Reply.iExitCode, 2) << Reply.strErr;
            EXPECT_EQ(Reply.strErr, Refused.strTold);
            EXPECT_TRUE(StatusComes(Player, uPort, Before.strState, 1s)) << Refused.cpRow;
        }
        // The DSD entry opens but no rate takes it: the answer waits for the
        // music and says which entry was passed over for the next one.
        Reply = Control(uPort, {"--select-track", "4"});
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        EXPECT_NE(Reply.strErr.find("SelectTrack: warning: Skipped track 4 (" + strDsd +
                                    "): No suitable output rate for 176400 Hz"),
                  std::string::npos)
            << Reply.strErr;
        EXPECT_TRUE(StatusComes(Player, uPort, "2 5 ", 5s));
        // Paused again, a track chosen plays from its start, the one paused
        // on too.
        if (Before.strState == "1 1 ")
        {
            Reply = Control(uPort, {"--pause", "--select-track", "1"});
            EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
            EXPECT_TRUE(StatusComes(Player, uPort, "2 1 0:", 5s));
            ASSERT_TRUE(WaitStatus(Player, uPort, 2, 2));
            // The time told is the read's, which runs up to the queue's
            // second ahead of the start once the move has dropped the queue.
            Reply = Control(uPort, {"--pause", "--select-track", "1"});
            EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
            EXPECT_TRUE(Player.WaitFor(
                [&] {
                    const std::string strStatus = Control(uPort, {"--get-status"}).strErr;
                    return strStatus.rfind("status: 2 1 0:0", 0) == 0 || strStatus.rfind("status: 2 1 0:1", 0) == 0;
                },
                2s));
        }
    }
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// A request that cannot act is refused in words and leaves the player as it
// was: stopped, with an empty list, at either end of the list or the track;
// a step onto an entry that is gone names it; a volume between whole dB says
// what it set; a fifo or a device is never read, only named for what it is.
TEST(PlayerControl, RequestsThatCannotActAreRefusedInWords)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    const std::string strDir = Player.Home();
    const std::string strFirst = strDir + "/one.wav", strSecond = strDir + "/two.wav",
                      strGone = strDir + "/gone.wav", strLast = strDir + "/four.wav", strFifo = strDir + "/fifo.wav",
                      strDevice = strDir + "/zero.wav", strList = strDir + "/odd.m3u";
    for (const std::string &strTone : {strFirst, strSecond, strGone, strLast})
        ASSERT_TRUE(MakeTone(strTone, 30, -20));
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", strDevice.c_str()), 0);
    vlt_test::WriteFile(strList, strFifo + "\n/dev/zero\n" + strFirst + "\n");
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();

    const struct
    {
        const char *cpOption;
        std::string strTold;
    } aStopped[] = {
        {"--next", "Next: Cannot go to the next track: nothing is playing\n"},
        {"--previous", "Previous: Cannot go to the previous track: nothing is playing\n"},
        {"--forward", "Forward: Cannot seek 10 s forward: nothing is playing\n"},
        {"--backward", "Backward: Cannot seek 10 s back: nothing is playing\n"},
        {"--pause", "Pause: Cannot pause: nothing is playing\n"},
    };
    for (const char *cpList : {"an empty list", "a list"})
    {
        SCOPED_TRACE(cpList);
        for (const auto &Stopped : aStopped)
        {
            Reply = Control(uPort, {Stopped.cpOption});
            EXPECT_EQ(Reply.iExitCode, 2) << Stopped.cpOption;
            EXPECT_EQ(Reply.strErr, Stopped.strTold);
        }
        EXPECT_TRUE(StatusComes(Player, uPort, "0 0 ", 1s));
        if (std::string(cpList) == "a list")
            break;
        Reply = Control(uPort, {QString::fromStdString(strFirst), QString::fromStdString(strSecond),
                                QString::fromStdString(strGone), QString::fromStdString(strLast)});
        ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    }
    ASSERT_EQ(::unlink(strGone.c_str()), 0);

    // At the start of the list and of the track.
    Reply = Control(uPort, {"--play", "--pause", "--seek", "0"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--previous"});
    EXPECT_EQ(Reply.strErr, "Previous: Cannot go to the previous track: track 1 is the first\n");
    Reply = Control(uPort, {"--backward"});
    EXPECT_EQ(Reply.iExitCode, 2);
    EXPECT_EQ(Reply.strErr, "Backward: Cannot seek 10 s back: the track is at its start\n");
    EXPECT_TRUE(StatusComes(Player, uPort, "1 1 0:0 ", 1s));
    // Over the entry that is gone, and back onto it; then at the end.
    Reply = Control(uPort, {"--pause", "--select-track", "2", "--next"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    EXPECT_NE(Reply.strErr.find("Next: warning: Skipped track 3 (" + strGone + "): the file is gone\n"),
              std::string::npos)
        << Reply.strErr;
    EXPECT_TRUE(StatusComes(Player, uPort, "2 4 ", 5s));
    Reply = Control(uPort, {"--previous"});
    EXPECT_EQ(Reply.iExitCode, 2);
    EXPECT_EQ(Reply.strErr, "Previous: Cannot go to the previous track: track 3 (" + strGone + "): the file is gone\n");
    Reply = Control(uPort, {"--next"});
    EXPECT_EQ(Reply.strErr, "Next: Cannot go to the next track: track 4 is the last\n");
    EXPECT_TRUE(StatusComes(Player, uPort, "2 4 ", 1s));

    Reply = Control(uPort, {"--volume", "-6.5"});
    EXPECT_EQ(Reply.iExitCode, 0);
    EXPECT_EQ(Reply.strErr, "Volume: warning: Volume -6.5 dB set to -6 dB: the volume goes in steps of 1 dB\n");
    Reply = Control(uPort, {"--state"});
    EXPECT_NE(Reply.strErr.find(" -6.000000 "), std::string::npos) << Reply.strErr;

    const struct
    {
        std::string strAdded;
        int iExitCode;
        std::string strTold;
    } aOdd[] = {
        {strFifo, 2, "PlaylistAdd: Cannot add " + strFifo + ": not a regular file (a fifo)\n"},
        {"file://" + strFifo, 2, "PlaylistAdd: Cannot add " + strFifo + ": not a regular file (a fifo)\n"},
        {strDevice, 2, "PlaylistAdd: Cannot add /dev/zero: not a regular file (a character device)\n"},
        {"file:///dev/zero", 2, "PlaylistAdd: Cannot add /dev/zero: not a regular file (a character device)\n"},
        {strList, 0,
         "PlaylistAdd: warning: Skipped " + strFifo +
             ": not a regular file (a fifo); Skipped /dev/zero: not a regular file (a character device)\n"},
    };
    for (const auto &Odd : aOdd)
    {
        SCOPED_TRACE(Odd.strAdded);
        const auto tAsked = std::chrono::steady_clock::now();
        Reply = Control(uPort, {QString::fromStdString(Odd.strAdded)});
        EXPECT_LT(std::chrono::steady_clock::now() - tAsked, 5s);
        EXPECT_EQ(Reply.iExitCode, Odd.iExitCode);
        EXPECT_EQ(Reply.strErr, Odd.strTold);
    }
    EXPECT_TRUE(StatusComes(Player, uPort, "2 4 ", 1s));
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// Another output mode chosen while the music plays: it plays on from where
// it stood in that mode, and so back.
TEST(PlayerControl, ModeChosenWhilePlayingPlaysOn)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    WriteConfig(Player, "\t<engine channels=\"2\" type=\"coreaudio\" volume_min=\"-60\">\n"
                        "\t\t<defaults samplerate=\"96000\"/>\n"
                        "\t\t<coreaudio dac_bits=\"24\" dev_name=\"Vorlenta Simulated Output\" pack_sdm=\"1\"/>\n"
                        "\t</engine>\n");
    const std::string strTrack = Player.Home() + "/tone.wav";
    ASSERT_TRUE(MakeTone(strTrack, 60, -20));
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    Reply = Control(uPort, {"--get-modes"});
    ASSERT_NE(Reply.strErr.find("[2] \"SDM (DSD)\" 1"), std::string::npos) << Reply.strErr;
    Reply = Control(uPort, {QString::fromStdString(strTrack), "--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    const std::regex reStatus(R"(^status: (\d) 1 (\d+):(\d+) )");
    const auto Seconds = [&]() -> int {
        std::smatch m;
        const std::string strStatus = Control(uPort, {"--get-status"}).strErr;
        if (!std::regex_search(strStatus, m, reStatus) || m[1] != "2")
            return -1;
        return std::stoi(m[2].str()) * 60 + std::stoi(m[3].str());
    };
    ASSERT_TRUE(WaitStatus(Player, uPort, 2, 2)) << Player.Errors();
    for (const auto &Mode : {std::pair<const char *, const char *>{"2", " 1:2822400\n"}, {"1", " 0:96000\n"}})
    {
        SCOPED_TRACE(Mode.first);
        const int iBefore = Seconds();
        Reply = Control(uPort, {"--set-mode", Mode.first});
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        Reply = Control(uPort, {"--state"});
        EXPECT_TRUE(Reply.strErr.size() > strlen(Mode.second) &&
                    Reply.strErr.compare(Reply.strErr.size() - strlen(Mode.second), std::string::npos, Mode.second) == 0)
            << Reply.strErr;
        // Played on, not from the start: at least where it stood, and on.
        const int iAfter = Seconds();
        EXPECT_GE(iAfter, iBefore);
        EXPECT_TRUE(Player.WaitFor([&] { return Seconds() > iAfter; }, 5s)) << Player.Errors();
    }
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

namespace
{
// A 10 s tone served as WAV: 2 s of its audio at once, then, by bTrickle, a
// byte every half second, or nothing for 4.5 s before the rest; the player
// started and told to play it. Reply holds the answer to the Play.
void PlayStallingTone(clPlayerProcess &Player, vlt_test::clHttpTestServer &Server, quint16 uPort, bool bTrickle,
                      clReply &Reply)
{
    const std::string strTone = Player.Home() + "/tone.wav";
    ASSERT_TRUE(MakeTone(strTone, 10, -6));
    vlt_test::stHttpRoute Route;
    Route.strBody = vlt_test::ReadFile(strTone);
    Route.vecHeaders = {"Content-Type: audio/wav"};
    const size_t sizeTwoSeconds = Route.strBody.size() - vlt_test::WavData(strTone).size() + 2 * 44100 * 4;
    if (bTrickle)
    {
        Route.sizeTrickleFrom = sizeTwoSeconds;
        Route.iTrickleMs = 500;
    }
    else
    {
        Route.sizePauseAt = sizeTwoSeconds;
        Route.iPauseMs = 4500;
    }
    Server.Route("/tone.wav", Route);
    Player.Start({"--nostate"});
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    Reply = Control(uPort, {QString::fromStdString(Server.URL("/tone.wav")), "--play"});
}

// How long vlt-control took to be answered.
std::chrono::milliseconds Timed(quint16 uPort, const QStringList &listArgs, clReply &Reply)
{
    const auto tStart = std::chrono::steady_clock::now();
    Reply = Control(uPort, listArgs);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart);
}
}   // namespace

// A stream whose server stalls or trickles keeps no request waiting: the
// volume changed while it waits and the state asked every 0.3 s meanwhile
// are all answered at once (the state writer saves the volume meanwhile).
TEST(PlayerControl, StreamThatStallsOrTricklesLeavesEveryRequestAnswered)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    for (const bool bTrickle : {false, true})
    {
        SCOPED_TRACE(bTrickle ? "trickles" : "stalls");
        clPlayerProcess Player;
        vlt_test::clHttpTestServer Server;
        clReply Reply;
        ASSERT_NO_FATAL_FAILURE(PlayStallingTone(Player, Server, uPort, bTrickle, Reply));
        ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
        std::this_thread::sleep_for(1500ms);
        std::chrono::milliseconds msLongest = Timed(uPort, {"--volume", "-20"}, Reply);
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        for (int i = 0; i < 12; i++)
        {
            std::this_thread::sleep_for(300ms);
            msLongest = std::max(msLongest, Timed(uPort, {"--state"}, Reply));
            EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        }
        EXPECT_LT(msLongest, 1500ms) << Player.Errors();
        EXPECT_NE(Reply.strErr.find(" -20.000000 "), std::string::npos) << Reply.strErr;
        ASSERT_TRUE(Player.Terminate());
        EXPECT_FALSE(Player.Crashed());
    }
}

// Stop while a stream trickles is answered at once, and SIGTERM ends the
// player at once: the read that waits on the server is given up.
TEST(PlayerControl, StopAndSigtermGiveUpAStreamThatTrickles)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    vlt_test::clHttpTestServer Server;
    clReply Reply;
    ASSERT_NO_FATAL_FAILURE(PlayStallingTone(Player, Server, uPort, true, Reply));
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
    std::this_thread::sleep_for(4s);
    EXPECT_LT(Timed(uPort, {"--stop"}, Reply), 1500ms);
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    Reply = Control(uPort, {"--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
    std::this_thread::sleep_for(4s);
    const auto tTerm = std::chrono::steady_clock::now();
    ASSERT_TRUE(Player.Terminate(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - tTerm, 4s);
    EXPECT_EQ(Player.ExitCode(), 0);
}
