// SIGTERM ends the started player within moments whatever a peer does: a
// link's server that takes the request and never answers, a network endpoint
// that stalls its handshake, an output that does not open; and no music
// starts once the signal came.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>

#include <gtest/gtest.h>

#include "PlayerControl.h"
#include "PlayerProcess.h"
#include "SalonEndpoint.h"
#include "support/HttpTestServer.h"
#include "support/NetNamespace.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;
using Clock = std::chrono::steady_clock;

namespace
{

// What the promise of half a second is held to here, with room for a busy
// machine.
constexpr auto END_BOUND = 1500ms;

// SIGTERM, and how long the player took to end (20 s at most).
std::chrono::milliseconds TimedTerminate(clPlayerProcess &Player)
{
    const auto tTerm = Clock::now();
    EXPECT_TRUE(Player.Terminate(20s)) << "the player did not end within 20 s";
    const auto msTerm = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tTerm);
    std::printf("The player ended %ld ms after SIGTERM\n", static_cast<long>(msTerm.count()));
    return msTerm;
}

// The player's data directory made, holding a configuration on the
// simulated device.
void WriteConfig(clPlayerProcess &Player, const std::string &strEngine)
{
    ::mkdir((Player.Home() + "/.vorlenta").c_str(), 0755);
    vlt_test::WriteFile(Player.DataFile("Vorlenta.xml"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n" + strEngine +
                            "\t<log enabled=\"1\"/>\n</xml>\n");
}

const char *const SIMULATED_ENGINE = "\t<engine channels=\"2\" type=\"coreaudio\">\n"
                                     "\t\t<defaults dither=\"0\" filter=\"0\" samplerate=\"44100\"/>\n"
                                     "\t</engine>\n";

}  // namespace

// The link's server takes the request and never answers, whichever way the
// link came: the player ends at once, not once the link's check gives up
// (the old road ended 2.0-5 s later).
TEST(PlayerEndsAtOnce, WhileALinkWaitsOnItsServer)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    enum class Way
    {
        Remote,
        CommandLine,
        ListOnTheCommandLine,
        ListKept,
    };
    const struct
    {
        const char *cpName;
        Way eWay;
    } aCases[] = {
        {"added by the remote", Way::Remote},
        {"given on the command line", Way::CommandLine},
        {"in a list given on the command line", Way::ListOnTheCommandLine},
        {"in the list the last run left", Way::ListKept},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpName);
        clPlayerProcess Player;
        vlt_test::clHttpTestServer Server;
        vlt_test::stHttpRoute Route;
        Route.pHeld = std::make_shared<std::atomic<bool>>(true);
        Route.vecHeaders = {"Content-Type: audio/wav"};
        Server.Route("/never.wav", Route);
        const std::string strLink = Server.URL("/never.wav");
        WriteConfig(Player, SIMULATED_ENGINE);
        const std::string strList = Player.Home() + "/list.m3u8";
        vlt_test::WriteFile(strList, "#EXTM3U\n" + strLink + "\n");
        std::unique_ptr<QProcess> pAdding;
        switch (Case.eWay)
        {
        case Way::Remote:
            Player.Start({"--nostate"});
            ASSERT_TRUE(Player.WaitFor([&] { return Control(uPort, {"--get-status"}).iExitCode == 0; }, 60s))
                << Player.Errors();
            pAdding = std::make_unique<QProcess>();
            pAdding->start(VLT_CONTROL_EXE, {QStringLiteral("127.0.0.1:%1").arg(uPort),
                                             QString::fromStdString(strLink)});
            break;
        case Way::CommandLine:
            Player.Start({"--nostate", QString::fromStdString(strLink)});
            break;
        case Way::ListOnTheCommandLine:
            Player.Start({"--nostate", QString::fromStdString(strList)});
            break;
        case Way::ListKept:
        {
            ::mkdir((Player.Home() + "/.config").c_str(), 0755);
            ::mkdir((Player.Home() + "/.config/Brasmere").c_str(), 0755);
            vlt_test::WriteFile(Player.DataFile("current.m3u8"), "#EXTM3U\n" + strLink + "\n");
            vlt_test::WriteFile(Player.SettingsFile(),
                                "[MainWindow]\ntransport=" + Player.DataFile("current.m3u8") + "\n");
            Player.Start({"--nostate"});
            break;
        }
        }
        // The server has the request, and will never answer it.
        ASSERT_TRUE(Player.WaitFor([&] { return !Server.Requests().empty(); }, 60s)) << Player.Errors();
        std::this_thread::sleep_for(200ms);
        EXPECT_LT(TimedTerminate(Player), END_BOUND) << Player.Errors();
        EXPECT_FALSE(Player.Crashed());
        EXPECT_EQ(Player.ExitCode(), 0) << Player.Errors();
        if (Case.eWay == Way::ListKept)
        {
            // Cut short by the end, the restore leaves the listener's list
            // and source for the next run.
            EXPECT_NE(vlt_test::ReadFile(Player.DataFile("current.m3u8")).find(strLink), std::string::npos);
            EXPECT_NE(vlt_test::ReadFile(Player.SettingsFile()).find("transport="), std::string::npos)
                << vlt_test::ReadFile(Player.SettingsFile());
        }
        if (pAdding)
            pAdding->waitForFinished(20000);
    }
}

namespace
{

constexpr const char *INNER_ENV = "VLT_ENDS_AT_ONCE_INNER";

// "Salon" with the arguments given, and the player's configuration playing
// to it; its port, or "" when it did not start.
std::string StartEndpoint(clPlayerProcess &Player, QProcess &Endpoint, const QStringList &listArgs)
{
    return StartSalon(Player, Endpoint, {"239.255.77.82", "43298"}, QStringList{"--rcvbuf", "4096"} + listArgs, true);
}

off_t FileSize(const std::string &strPath)
{
    struct stat st = {};
    return ::stat(strPath.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

// A Play waits on the endpoint: one that takes the connection and sends no
// challenge, one that never answers the set-up asked after the handshake,
// and one that froze while the player stood stopped. SIGTERM meanwhile ends
// the player at once (the old road waited out the wait, 2-3 s), and no
// music reaches the endpoint after it.
TEST(PlayerEndsAtOnce, WhileAPlayWaitsOnTheEndpoint)
{
    vlt_test::RunInOwnNamespace("vlt-ends-play", INNER_ENV, "PlayerEndsAtOnce.WhileAPlayWaitsOnTheEndpointInNamespace");
}

TEST(PlayerEndsAtOnce, WhileAPlayWaitsOnTheEndpointInNamespace)
{
    if (std::getenv(INNER_ENV) == nullptr)
        GTEST_SKIP() << "runs inside the namespace made by PlayerEndsAtOnce.WhileAPlayWaitsOnTheEndpoint";
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    const struct
    {
        const char *cpName;
        QStringList listFault;
    } aCases[] = {
        {"no challenge", {"--fault", "silent"}},
        {"no answer to the set-up", {"--fault", "no-reply", "--fault-op", "initialize"}},
        {"frozen", {}},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpName);
        clPlayerProcess Player;
        QProcess Endpoint;
        const stEndpointEnd End{Endpoint};
        const std::string strEndpointPort = StartEndpoint(Player, Endpoint, Case.listFault);
        ASSERT_FALSE(strEndpointPort.empty());
        const std::string strTone = Player.Home() + "/tone.wav";
        ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2",
                                            QString::fromStdString(strTone), "synth", "20", "sine", "440", "gain",
                                            "-6"}),
                  0);
        Player.Start({"--nostate"});
        ASSERT_TRUE(Player.WaitFor([&] { return Control(uPort, {"--get-status"}).iExitCode == 0; }, 60s))
            << Player.Errors();
        ASSERT_EQ(Control(uPort, {QString::fromStdString(strTone)}).iExitCode, 0) << Player.Errors();
        const std::string strAudio = Player.Home() + "/audio.raw";
        if (Case.listFault.isEmpty())
        {
            // Played and stopped; the endpoint froze after it took all.
            ASSERT_EQ(Control(uPort, {"--play"}).iExitCode, 0) << Player.Errors();
            ASSERT_TRUE(Player.WaitFor(
                [&] { return Control(uPort, {"--get-status"}).strErr.rfind("status: 2 ", 0) == 0; }, 30s))
                << Player.Errors();
            ASSERT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
            off_t offLast = -1;
            ASSERT_TRUE(Player.WaitFor(
                [&] {
                    const off_t offNow = FileSize(strAudio);
                    const bool bStill = offNow == offLast;
                    offLast = offNow;
                    return bStill;
                },
                10s));
            ASSERT_EQ(::kill(static_cast<pid_t>(Endpoint.processId()), SIGSTOP), 0);
        }
        else
        {
            // The start's own connection failed alike.
            ASSERT_TRUE(Player.WaitFor(
                [&] { return Player.Errors().find("Network endpoint \"Salon\"") != std::string::npos; }, 20s))
                << Player.Errors();
        }
        const off_t offBefore = FileSize(strAudio);
        const size_t sizePlays = Count(Player.Errors(), "play()");
        QProcess Playing;
        Playing.start(VLT_CONTROL_EXE, {QStringLiteral("127.0.0.1:%1").arg(uPort), "--play"});
        ASSERT_TRUE(Playing.waitForStarted(5000));
        // The server's trace tells when the Play has reached the player; it
        // waits on the endpoint for up to 3 s from then.
        ASSERT_TRUE(Player.WaitFor([&] { return Count(Player.Errors(), "play()") > sizePlays; }, 5s))
            << Player.Errors();
        std::this_thread::sleep_for(300ms);
        EXPECT_LT(TimedTerminate(Player), END_BOUND)
            << Player.Errors() << vlt_test::ReadFile(Player.DataFile("Vorlenta.log"));
        EXPECT_FALSE(Player.Crashed());
        EXPECT_EQ(Player.ExitCode(), 0) << Player.Errors();
        Playing.waitForFinished(20000);
        // Given time to take what reached it, the endpoint got no music.
        ASSERT_EQ(::kill(static_cast<pid_t>(Endpoint.processId()), SIGCONT), 0);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(FileSize(strAudio), offBefore);
    }
}

namespace
{

// A local server that takes every connection and never answers: ALSA's
// shared-memory PCM asks it to open the device, and waits for the answer.
class clSilentLocalServer
{
public:
    explicit clSilentLocalServer(const std::string &strPathP) : strPath(strPathP)
    {
        iListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strPath.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        if (::bind(iListen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(iListen, 8) != 0)
        {
            ::close(iListen);
            iListen = -1;
            return;
        }
        Acceptor = std::thread([this] {
            for (;;)
            {
                const int iFd = ::accept(iListen, nullptr, nullptr);
                if (iFd < 0)
                    return;
                const std::lock_guard<std::mutex> Lock(Mutex);
                vecTaken.push_back(iFd);
            }
        });
    }
    ~clSilentLocalServer()
    {
        if (iListen >= 0)
            ::shutdown(iListen, SHUT_RDWR);
        if (Acceptor.joinable())
            Acceptor.join();
        if (iListen >= 0)
            ::close(iListen);
        for (int iFd : vecTaken)
            ::close(iFd);
        ::unlink(strPath.c_str());
    }
    bool Listening() const { return iListen >= 0; }
    size_t Taken()
    {
        const std::lock_guard<std::mutex> Lock(Mutex);
        return vecTaken.size();
    }

private:
    std::string strPath;
    int iListen = -1;
    std::mutex Mutex;
    std::vector<int> vecTaken;
    std::thread Acceptor;
};

}  // namespace

// The output's device does not answer its open at start (ALSA's PCM waits
// on a server that never answers): SIGTERM ends the player at once, where
// the old road waited for the open for as long as it took.
TEST(PlayerEndsAtOnce, WhileTheOutputOpensAtStart)
{
    clPlayerProcess Player;
    const std::string strSocket = Player.Home() + "/device.sock";
    clSilentLocalServer Device(strSocket);
    ASSERT_TRUE(Device.Listening());
    const std::string strAlsa = Player.Home() + "/asound.conf";
    vlt_test::WriteFile(strAlsa, "server.stalled { host \"localhost\" socket \"" + strSocket +
                                     "\" }\npcm.!default { type shm server \"stalled\" pcm \"hw:0\" }\n");
    Player.SetEnv("ALSA_CONFIG_PATH", QString::fromStdString(strAlsa));
    Player.SetEnv("VLT_COREAUDIO_BACKEND", "alsa");
    Player.UnsetEnv("VLT_COREAUDIO_CONFIG");
    WriteConfig(Player, SIMULATED_ENGINE);
    Player.Start({"--nostate"});
    ASSERT_TRUE(Player.WaitFor([&] { return Device.Taken() > 0; }, 60s)) << Player.Errors();
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(TimedTerminate(Player), END_BOUND)
        << Player.Errors() << vlt_test::ReadFile(Player.DataFile("Vorlenta.log"));
    EXPECT_FALSE(Player.Crashed());
    EXPECT_EQ(Player.ExitCode(), 0) << Player.Errors();
}

// The endpoint answers discovery and takes the connection, but sends no
// challenge, while the player starts: SIGTERM ends the player at once (the
// old road waited out the challenge's 2.5 s).
TEST(PlayerEndsAtOnce, WhileTheEndpointIsReachedAtStart)
{
    vlt_test::RunInOwnNamespace("vlt-ends-start", INNER_ENV,
                                "PlayerEndsAtOnce.WhileTheEndpointIsReachedAtStartInNamespace");
}

TEST(PlayerEndsAtOnce, WhileTheEndpointIsReachedAtStartInNamespace)
{
    if (std::getenv(INNER_ENV) == nullptr)
        GTEST_SKIP() << "runs inside the namespace made by PlayerEndsAtOnce.WhileTheEndpointIsReachedAtStart";
    ASSERT_NE(ControlPort(), 0);
    clPlayerProcess Player;
    QProcess Endpoint;
    const stEndpointEnd End{Endpoint};
    const std::string strEndpointPort = StartEndpoint(Player, Endpoint, {"--fault", "silent"});
    ASSERT_FALSE(strEndpointPort.empty());
    Player.Start({"--nostate"});
    const std::string strConnect = "Connect to 127.0.0.1:" + strEndpointPort;
    ASSERT_TRUE(Player.WaitFor(
        [&] { return vlt_test::ReadFile(Player.DataFile("Vorlenta.log")).find(strConnect) != std::string::npos; },
        60s))
        << Player.Errors();
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(TimedTerminate(Player), END_BOUND)
        << Player.Errors() << vlt_test::ReadFile(Player.DataFile("Vorlenta.log"));
    EXPECT_FALSE(Player.Crashed());
    EXPECT_EQ(Player.ExitCode(), 0) << Player.Errors();
}
