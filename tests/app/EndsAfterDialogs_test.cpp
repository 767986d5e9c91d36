// A player used a while on the network output (a stream played and moved in,
// the Settings opened on it, the naming dialog's search run to its end) ends
// within moments, whether SIGTERM comes while the naming dialog searches
// again or the window is closed right after that dialog: the searches for
// endpoints, the dialog's and the output's own as the engine is made anew,
// give up at once. The window is built as main builds it, in a network
// namespace of its own with the test endpoints, so that discovery never
// leaves its loopback.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <QProcess>
#include <QTimer>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "StartedWindow.h"
#include "app/DialogNetworkNaming.h"
#include "app/DialogSettings.h"
#include "app/Engine.h"
#include "app/ProgramEnd.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/NetNamespace.h"
#include "support/QtTestSupport.h"

#ifdef VLT_HAVE_ENGINE

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr const char *INNER_ENV = "VLT_ENDS_DIALOGS_INNER";
constexpr const char *GROUP = "239.255.77.83";
constexpr const char *GROUP_PORT = "43301";
// What the promise of half a second is held to here, with room for a busy
// machine.
constexpr auto END_BOUND = 1500ms;

off_t FileSize(const std::string &strPath)
{
    struct stat st = {};
    return ::stat(strPath.c_str(), &st) == 0 ? st.st_size : 0;
}

// "Salon", which the player plays to; and, for the last search, "Attic",
// which answers discovery but never lists its devices: a search for
// endpoints then lasts its full time (a second of quiet, then two for the
// devices).
class WindowEndsAtOnceInner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv(INNER_ENV) == nullptr)
            GTEST_SKIP() << "runs inside the namespace made by WindowEndsAtOnce.AfterTheDialogsOfAWhile";
        Salon.start(VLT_TEST_ENDPOINT, QStringList{"--audio", QString::fromStdString(strAudio), "--name", "Salon",
                                                   "--format", "44100/24/2/pcm", "--paced", "1"} +
                                           listAt);
        ASSERT_TRUE(Salon.waitForReadyRead(5000));
        clProgramEnd::WatchTerm();
    }
    void StartAttic()
    {
        Attic.start(VLT_TEST_ENDPOINT, QStringList{"--audio", QString::fromStdString(dir.File("attic.raw")), "--name",
                                                   "Attic", "--fault", "no-reply", "--fault-op", "getdevices"} +
                                           listAt);
        ASSERT_TRUE(Attic.waitForReadyRead(5000));
    }
    void TearDown() override
    {
        clProgramEnd::StopWatching();
        for (QProcess *pEndpoint : {&Salon, &Attic})
        {
            pEndpoint->terminate();
            pEndpoint->waitForFinished(5000);
        }
    }

    // The log stays off: its writes, which a disk busy with other work can
    // hold for seconds, would be measured rather than the player.
    std::string Config() const
    {
        return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                           "\t<engine type=\"network\" volume_limit=\"0\" volume_min=\"-60\">\n"
                           "\t\t<defaults dither=\"5\" filter=\"6\" samplerate=\"44100\"/>\n"
                           "\t\t<network address=\"Salon\" device=\"hw:0\" mcast_group=\"") +
               GROUP + "\" mcast_if=\"127.0.0.1\" port=\"" + GROUP_PORT +
               "\"/>\n\t\t<transport/>\n\t</engine>\n\t<log enabled=\"0\"/>\n</xml>\n";
    }

    // A loaded machine may let "Salon" miss a search's window as the engine
    // is made: the person would try again, and so does the test, a few
    // times.
    static void OutputOpen(clStartedWindow &w)
    {
        for (int i = 0; i < 3 && !w->bOutputOpen; i++)
            w->reinitEngine();
        ASSERT_TRUE(w->bOutputOpen) << w->reportText().toStdString();
        ASSERT_NE(gpEngine, nullptr) << w->reportText().toStdString();
    }

    // A stream played and moved in, the Settings opened on it and
    // cancelled, and the naming dialog's search run to its end.
    void UseAWhile(clStartedWindow &w)
    {
        ASSERT_NO_FATAL_FAILURE(OutputOpen(w));
        const std::string strTone = dir.File("tone.wav");
        vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strTone) + " synth 60 sine 440 vol 0.2");
        std::ifstream file(strTone, std::ios::binary);
        vlt_test::stHttpRoute Route;
        Route.vecHeaders = {"Content-Type: audio/wav"};
        Route.strBody.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        Server.Route("/tone.wav", Route);
        w->playlistAdd(QString::fromStdString(Server.URL("/tone.wav")));
        ASSERT_TRUE(vlt_test::RunUntil([] { return gpEngine->GetPlaylist()->GetLastTrack() >= 1; }, 10000));
        w->trackActivated(0);
        ASSERT_TRUE(vlt_test::RunUntil([] { return gpEngine->GetState() == clVorlentaEngine::ENGINE_PLAYING; }, 20000))
            << w->reportText().toStdString();
        w->positionValueChanged(20);
        w->forwardActivated();
        ASSERT_TRUE(vlt_test::RunUntil([] { return gpEngine->PendingMove() == 0; }, 10000));

        dlgtest::clDialogAnswer<clDialogSettings> settings(
            [](clDialogSettings *p) { dlgtest::Click(p->buttonBox, QDialogButtonBox::Cancel); });
        w->ui.actionSettings->trigger();
        ASSERT_TRUE(settings.bDone);
        ASSERT_NO_FATAL_FAILURE(OutputOpen(w));

        dlgtest::clDialogAnswer<clDialogNetworkNaming> naming([](clDialogNetworkNaming *p) {
            EXPECT_TRUE(vlt_test::RunUntil([&] { return !p->isDiscovering(); }, 15000));
            dlgtest::Click(p->buttonBox, QDialogButtonBox::Close);
        });
        w->ui.actionNetworkNaming->trigger();
        ASSERT_TRUE(naming.bDone);
        ASSERT_NO_FATAL_FAILURE(OutputOpen(w));
    }

    // The window used a while, its naming dialog opened again, and fnEnd
    // (cpEnd) given once that dialog has searched for 0.3 s: the player
    // ends within moments of it, what main does once its event loop has
    // returned included. After the end the output let go while it opened
    // is closed, and the endpoint gets no music.
    void EndsWhileTheNamingDialogSearches(const char *cpEnd,
                                          const std::function<void(clStartedWindow &, clDialogNetworkNaming *)> &fnEnd)
    {
        clStartedWindow w(Config());
        w->show();
        ASSERT_NO_FATAL_FAILURE(UseAWhile(w));
        ASSERT_NO_FATAL_FAILURE(StartAttic());
        Clock::time_point tEnd;
        dlgtest::clDialogAnswer<clDialogNetworkNaming> naming([&](clDialogNetworkNaming *p) {
            vlt_test::RunUntil([] { return false; }, 300);
            EXPECT_TRUE(p->isDiscovering());
            tEnd = Clock::now();
            fnEnd(w, p);
        });
        w->ui.actionNetworkNaming->trigger();
        ASSERT_TRUE(naming.bDone);
        w->uninitialize();
        const auto msEnded = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tEnd);
        std::printf("Ended %ld ms after %s\n", static_cast<long>(msEnded.count()), cpEnd);
        EXPECT_LT(msEnded, END_BOUND);
        EXPECT_TRUE(vlt_test::RunUntil([] { return !clProgramEnd::DetachedRunning(); }, 10000));
        const off_t offEnded = FileSize(strAudio);
        vlt_test::RunUntil([] { return false; }, 500);
        EXPECT_EQ(FileSize(strAudio), offEnded);
    }

    const QStringList listAt{"--group", GROUP, "--port", GROUP_PORT, "--if", "127.0.0.1"};
    vlt_test::clTempDir dir;
    std::string strAudio = dir.File("audio.raw");
    QProcess Salon, Attic;
    vlt_test::clHttpTestServer Server;
};
}   // namespace

TEST(WindowEndsAtOnce, AfterTheDialogsOfAWhile)
{
    vlt_test::RunInOwnNamespace("vlt-ends-term", INNER_ENV, "WindowEndsAtOnceInner.SigtermWhileTheNamingDialogSearches");
    vlt_test::RunInOwnNamespace("vlt-ends-close", INNER_ENV, "WindowEndsAtOnceInner.CloseRightAfterTheNamingDialog");
}

// SIGTERM while the naming dialog searches: the dialog ends, its search
// gives up, and the player is down within moments (the old road waited for
// the search, up to its three seconds).
TEST_F(WindowEndsAtOnceInner, SigtermWhileTheNamingDialogSearches)
{
    EndsWhileTheNamingDialogSearches("SIGTERM", [](clStartedWindow &, clDialogNetworkNaming *) {
        ::kill(::getpid(), SIGTERM);
    });
}

// The naming dialog closed while it searches, and the window closed at once
// after it, while the engine is made anew and its output searches for the
// endpoint: neither search is waited for (the old road waited for both, up
// to six seconds).
TEST_F(WindowEndsAtOnceInner, CloseRightAfterTheNamingDialog)
{
    EndsWhileTheNamingDialogSearches("the dialog's close", [](clStartedWindow &w, clDialogNetworkNaming *p) {
        QTimer::singleShot(100, w.pWindow.get(), [&w] {
            w->close();
            // What the application does once its last window closed (its
            // own event loop, which would do it, does not run here).
            QCoreApplication::quit();
        });
        dlgtest::Click(p->buttonBox, QDialogButtonBox::Close);
    });
}

#else
TEST(WindowEndsAtOnce, NeedsTheEngine)
{
    GTEST_SKIP() << "built without the engine";
}
#endif
