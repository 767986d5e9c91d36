// The started player on the network test endpoint, driven by vlt-control,
// when the endpoint is not there for a Play: one that missed its handshake
// while the player started is tried again by every Play; while a Play waits
// on an endpoint, State and Status tell the same, and Next or a rate are
// refused in words, as they are the moment an endpoint freezes.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QProcess>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "PlayerControl.h"
#include "PlayerProcess.h"
#include "SalonEndpoint.h"
#include "support/MediaFiles.h"
#include "support/NetNamespace.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr const char *INNER_ENV = "VLT_NETSTART_INNER";

// "Salon" with the arguments given, and the player's configuration playing
// to it; its port, or "" when it did not start.
std::string StartSalon(clPlayerProcess &Player, QProcess &Endpoint, const QStringList &listArgs)
{
    return StartSalon(Player, Endpoint, {"239.255.77.81", "43299"}, listArgs, false);
}

// The player started on "Salon" with two 20 s tones in its list; false when
// something did not start.
bool StartPlayer(clPlayerProcess &Player, quint16 uPort)
{
    QStringList listTracks;
    for (const char *cpName : {"/tone.wav", "/tone2.wav"})
    {
        const std::string strPath = Player.Home() + cpName;
        if (QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2", QString::fromStdString(strPath),
                                      "synth", "20", "sine", "440", "gain", "-6"}) != 0)
            return false;
        listTracks << QString::fromStdString(strPath);
    }
    Player.Start({});
    const bool bAnswers = Player.WaitFor([&] { return Control(uPort, {"--get-status"}).iExitCode == 0; }, 60s);
    return bAnswers && Control(uPort, listTracks).iExitCode == 0;
}

// Waits for a line of the test endpoint's standard output (ten seconds at
// most); false when it does not come.
bool EndpointSays(QProcess &Endpoint, const char *cpLine)
{
    const auto tEnd = Clock::now() + 10s;
    while (Clock::now() < tEnd)
    {
        while (Endpoint.canReadLine())
            if (Endpoint.readLine().trimmed() == cpLine)
                return true;
        Endpoint.waitForReadyRead(100);
    }
    return false;
}

bool StatusIs(quint16 uPort, const char *cpState)
{
    return Control(uPort, {"--get-status"}).strErr.rfind(std::string("status: ") + cpState + " ", 0) == 0;
}

// Half a second of the stream as the endpoint writes it: 32-bit words, two
// channels at 44.1 kHz.
constexpr long long HALF_SECOND_BYTES = 44100 * 2 * 4 / 2;

long long FileSize(const std::string &strPath)
{
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Whether a connection to the port waits on a shut window: the system probes
// it (timer 4 of /proc/net/tcp), as it does once the peer's buffers are full
// and it reads nothing.
bool WindowShut(unsigned short usPort)
{
    std::ifstream in("/proc/net/tcp");
    char acRemote[8];
    std::snprintf(acRemote, sizeof(acRemote), ":%04X", usPort);
    std::string strLine;
    std::getline(in, strLine);
    while (std::getline(in, strLine))
    {
        std::istringstream Fields(strLine);
        std::string strSlot, strLocal, strRemote, strState, strQueues, strTimer;
        Fields >> strSlot >> strLocal >> strRemote >> strState >> strQueues >> strTimer;
        if (strRemote.size() > 5 && strRemote.compare(strRemote.size() - 5, 5, acRemote) == 0 && strState == "01" &&
            strTimer.rfind("04:", 0) == 0)
            return true;
    }
    return false;
}

}  // namespace

// The endpoint answered discovery but sent no challenge while the player
// started: a Play made while it stays silent connects anew (the old road
// refused every Play within 0.2 s with the reason of the start, and never
// connected again), and once it answers the next Play plays.
TEST(PlayerNetworkStart, EndpointThatMissedItsHandshakeIsTriedAtEveryPlay)
{
    vlt_test::RunInOwnNamespace("vlt-nstart-hs", INNER_ENV,
                                "PlayerNetworkStart.EndpointThatMissedItsHandshakeInNamespace");
}

TEST(PlayerNetworkStart, EndpointThatMissedItsHandshakeInNamespace)
{
    if (std::getenv(INNER_ENV) == nullptr)
        GTEST_SKIP() << "runs inside the namespace made by PlayerNetworkStart.EndpointThatMissedItsHandshakeIsTriedAtEveryPlay";
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    QProcess Endpoint;
    const stEndpointEnd End{Endpoint};
    const std::string strEndpointPort = StartSalon(Player, Endpoint, {"--fault", "silent"});
    ASSERT_FALSE(strEndpointPort.empty());
    ASSERT_TRUE(StartPlayer(Player, uPort)) << Player.Errors();
    const std::string strSilent = "Network endpoint \"Salon\" (127.0.0.1:" + strEndpointPort +
                                  "): did not answer in time (it sent no challenge)";
    ASSERT_TRUE(Player.WaitFor([&] { return Player.Errors().find(strSilent) != std::string::npos; }, 10s))
        << Player.Errors();

    for (int iPlay = 0; iPlay < 2; iPlay++)
    {
        SCOPED_TRACE("Play " + std::to_string(iPlay + 1) + " while the endpoint stays silent");
        const auto tPlay = Clock::now();
        const clReply Reply = Control(uPort, {"--play"});
        const auto msPlay = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tPlay);
        std::printf("Play refused after %ld ms: %s", static_cast<long>(msPlay.count()), Reply.strErr.c_str());
        EXPECT_EQ(Reply.iExitCode, 2);
        EXPECT_NE(Reply.strErr.find(strSilent), std::string::npos) << Reply.strErr;
        // It waited on a new connection's challenge: the old road answered
        // with the start's failure at once.
        EXPECT_GT(msPlay, 1000ms);
        EXPECT_TRUE(Player.WaitFor([&] { return StatusIs(uPort, "0"); }, 10s));
    }

    // The next Play's connection is served without the fault only once the
    // endpoint has taken the mend in.
    ASSERT_EQ(::kill(static_cast<pid_t>(Endpoint.processId()), SIGUSR1), 0);
    ASSERT_TRUE(EndpointSays(Endpoint, "mended"));
    const clReply Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
    EXPECT_TRUE(Player.WaitFor([&] { return StatusIs(uPort, "2"); }, 10s)) << Player.Errors();
    EXPECT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// A Play waits on an endpoint that froze while the player stood stopped:
// meanwhile State and Status both tell the player stopped (the old road
// said "state: 2" and "status: 0"), and Next and a rate are refused with
// the endpoint's name and why (the old road answered "OK", and nothing
// played).
TEST(PlayerNetworkStart, PlayWaitingOnTheEndpointIsToldAlike)
{
    vlt_test::RunInOwnNamespace("vlt-nstart-wait", INNER_ENV,
                                "PlayerNetworkStart.PlayWaitingOnTheEndpointInNamespace");
}

TEST(PlayerNetworkStart, PlayWaitingOnTheEndpointInNamespace)
{
    if (std::getenv(INNER_ENV) == nullptr)
        GTEST_SKIP() << "runs inside the namespace made by PlayerNetworkStart.PlayWaitingOnTheEndpointIsToldAlike";
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    QProcess Endpoint;
    const stEndpointEnd End{Endpoint};
    // Its small receive buffer lets it answer the stop at once.
    const std::string strEndpointPort = StartSalon(Player, Endpoint, {"--rcvbuf", "4096"});
    ASSERT_FALSE(strEndpointPort.empty());
    ASSERT_TRUE(StartPlayer(Player, uPort)) << Player.Errors();
    ASSERT_EQ(Control(uPort, {"--play"}).iExitCode, 0) << Player.Errors();
    ASSERT_TRUE(Player.WaitFor([&] { return StatusIs(uPort, "2"); }, 30s)) << Player.Errors();
    ASSERT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(static_cast<pid_t>(Endpoint.processId()), SIGSTOP), 0);

    const std::string strEndpoint = "Network endpoint \"Salon\" (127.0.0.1:" + strEndpointPort + "): ";
    const std::string strFailed = strEndpoint + "did not answer in time";
    const std::string strNotStarted = strEndpoint + "does not answer; playback has not started";
    // One request a Play, each while that Play waits (at most about 3 s).
    const struct
    {
        QStringList listRequest;
        int iExitCode;
        std::string strAnswer;
    } aCases[] = {
        {{"--state"}, 0, "state: 0 "},
        {{"--get-status"}, 0, "status: 0 "},
        {{"--next"}, 2, strNotStarted},
        {{"--set-rate", "0"}, 2, strNotStarted},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.listRequest.join(' ').toStdString());
        const size_t sizeFailed = Count(Player.Errors(), strFailed);
        const size_t sizePlays = Count(Player.Errors(), "play()");
        QProcess Playing;
        const auto tPlay = Clock::now();
        Playing.start(VLT_CONTROL_EXE, {QStringLiteral("127.0.0.1:%1").arg(uPort), "--play"});
        ASSERT_TRUE(Playing.waitForStarted(5000));
        // The server's trace tells when the Play has reached the player: a
        // request before it would have taken its connection over.
        ASSERT_TRUE(Player.WaitFor([&] { return Count(Player.Errors(), "play()") > sizePlays; }, 5s))
            << Player.Errors();
        const clReply Reply = Control(uPort, Case.listRequest);
        const auto msAsked = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tPlay);
        std::printf("Answered %ld ms after the Play: %s", static_cast<long>(msAsked.count()), Reply.strErr.c_str());
        ASSERT_LT(msAsked, 2800ms) << "the machine was too slow to ask while the Play waited";
        EXPECT_EQ(Reply.iExitCode, Case.iExitCode) << Reply.strErr;
        EXPECT_NE(Reply.strErr.find(Case.strAnswer), std::string::npos) << Reply.strErr;
        // The Play then fails in the endpoint's words, and all tell stopped.
        EXPECT_TRUE(Playing.waitForFinished(20000));
        EXPECT_TRUE(Player.WaitFor([&] { return Count(Player.Errors(), strFailed) > sizeFailed; }, 20s))
            << Player.Errors();
        EXPECT_TRUE(Player.WaitFor([&] { return StatusIs(uPort, "0"); }, 10s));
        EXPECT_EQ(Control(uPort, {"--state"}).strErr.rfind("state: 0 ", 0), 0u);
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(Endpoint.processId()), SIGCONT), 0);
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// The endpoint freezes while the music plays, and Next or a rate is asked
// for at that very moment: answered at once, and the request holds. Once the
// output gives up ("took no audio for 2500 ms") the player waits paused,
// at the next track or where the music was heard, and with the endpoint
// continued Play plays from there. The old road watched the connection for
// up to 2 s and refused, holding every other request meanwhile; the one
// before it answered "OK", and the playback ended 2.5 s later with nothing
// played.
TEST(PlayerNetworkStart, EndpointThatFreezesIsAnsweredAtOnce)
{
    vlt_test::RunInOwnNamespace("vlt-nstart-frz", INNER_ENV,
                                "PlayerNetworkStart.EndpointThatFreezesInNamespace");
}

TEST(PlayerNetworkStart, EndpointThatFreezesInNamespace)
{
    if (std::getenv(INNER_ENV) == nullptr)
        GTEST_SKIP() << "runs inside the namespace made by PlayerNetworkStart.EndpointThatFreezesIsAnsweredAtOnce";
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    QProcess Endpoint;
    const stEndpointEnd End{Endpoint};
    const std::string strEndpointPort = StartSalon(Player, Endpoint, {"--rcvbuf", "4096"});
    ASSERT_FALSE(strEndpointPort.empty());
    ASSERT_TRUE(StartPlayer(Player, uPort)) << Player.Errors();
    const std::string strEndpoint = "Network endpoint \"Salon\" (127.0.0.1:" + strEndpointPort + "): ";
    const std::string strAudio = Player.Home() + "/audio.raw";
    const auto usEndpointPort = static_cast<unsigned short>(std::stoul(strEndpointPort));
    const auto Status = [&](unsigned &uTrack) {
        int iState = -1;
        if (std::sscanf(Control(uPort, {"--get-status"}).strErr.c_str(), "status: %d %u", &iState, &uTrack) != 2)
            return -1;
        return iState;
    };

    const struct
    {
        QStringList listRequest;
        // The track the music waits at once the endpoint is given up.
        unsigned uTrack;
    } aCases[] = {{{"--next"}, 2}, {{"--set-rate", "0"}, 1}};
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.listRequest.join(' ').toStdString());
        const size_t sizeGivenUp = Count(Player.Errors(), strEndpoint + "took no audio for 2500 ms");
        ASSERT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
        const long long llHeard = FileSize(strAudio);
        ASSERT_EQ(Control(uPort, {"--play"}).iExitCode, 0) << Player.Errors();
        ASSERT_TRUE(Player.WaitFor([&] { return StatusIs(uPort, "2"); }, 30s)) << Player.Errors();
        // The music plays: half a second of it has reached the endpoint, which
        // reads at its pace.
        ASSERT_TRUE(Player.WaitFor([&] { return FileSize(strAudio) >= llHeard + HALF_SECOND_BYTES; }, 30s))
            << Player.Errors();
        ASSERT_EQ(::kill(static_cast<pid_t>(Endpoint.processId()), SIGSTOP), 0);
        // Asked the moment the freeze reaches the connection: what the
        // endpoint's buffers still took would tell the player it is alive.
        const auto tFrozen = Clock::now();
        ASSERT_TRUE(Player.WaitFor([&] { return WindowShut(usEndpointPort); }, 10s)) << Player.Errors();
        std::printf("The endpoint's window shut %ld ms after it froze\n",
                    static_cast<long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tFrozen).count()));
        const auto tAsked = Clock::now();
        const clReply Reply = Control(uPort, Case.listRequest);
        const auto msAnswered = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tAsked);
        std::printf("Answered after %ld ms: %s", static_cast<long>(msAnswered.count()), Reply.strErr.c_str());
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        // A client's own start and end take part of it.
        EXPECT_LT(msAnswered, 1000ms);
        EXPECT_TRUE(Player.WaitFor(
            [&] { return Count(Player.Errors(), strEndpoint + "took no audio for 2500 ms") > sizeGivenUp; }, 10s))
            << Player.Errors();
        unsigned uTrack = 0;
        EXPECT_TRUE(Player.WaitFor([&] { return Status(uTrack) == 1; }, 10s)) << Player.Errors();
        EXPECT_EQ(uTrack, Case.uTrack);
        ASSERT_EQ(::kill(static_cast<pid_t>(Endpoint.processId()), SIGCONT), 0);
        const clReply Resumed = Control(uPort, {"--play"});
        EXPECT_EQ(Resumed.iExitCode, 0) << Resumed.strErr << Player.Errors();
        EXPECT_TRUE(Player.WaitFor([&] { return Status(uTrack) == 2; }, 10s)) << Player.Errors();
        EXPECT_EQ(uTrack, Case.uTrack);
    }
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// SIGTERM while the music plays to an endpoint that takes nothing (frozen
// a moment after the music started): the player ends at once (the old road
// waited 2.5 s for the frame on its way).
TEST(PlayerNetworkStart, SigtermWhileTheEndpointTakesNothingEndsThePlayerAtOnce)
{
    vlt_test::RunInOwnNamespace("vlt-nstart-term", INNER_ENV,
                                "PlayerNetworkStart.SigtermWhileTheEndpointTakesNothingInNamespace");
}

TEST(PlayerNetworkStart, SigtermWhileTheEndpointTakesNothingInNamespace)
{
    if (std::getenv(INNER_ENV) == nullptr)
        GTEST_SKIP() << "runs inside the namespace made by "
                        "PlayerNetworkStart.SigtermWhileTheEndpointTakesNothingEndsThePlayerAtOnce";
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    QProcess Endpoint;
    const stEndpointEnd End{Endpoint};
    const std::string strEndpointPort = StartSalon(Player, Endpoint, {"--rcvbuf", "4096"});
    ASSERT_FALSE(strEndpointPort.empty());
    ASSERT_TRUE(StartPlayer(Player, uPort)) << Player.Errors();
    ASSERT_EQ(Control(uPort, {"--play"}).iExitCode, 0) << Player.Errors();
    ASSERT_TRUE(Player.WaitFor([&] { return StatusIs(uPort, "2"); }, 30s)) << Player.Errors();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::kill(static_cast<pid_t>(Endpoint.processId()), SIGSTOP), 0);
    // The connection fills up at once (the endpoint reads at the music's
    // pace into a small buffer), and the playback thread waits on it.
    std::this_thread::sleep_for(150ms);
    const auto tTerm = Clock::now();
    ASSERT_TRUE(Player.Terminate(30s));
    const auto msTerm = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tTerm);
    std::printf("The player ended %ld ms after SIGTERM\n", static_cast<long>(msTerm.count()));
    EXPECT_LT(msTerm, 1500ms);
    EXPECT_EQ(Player.ExitCode(), 0);
}
