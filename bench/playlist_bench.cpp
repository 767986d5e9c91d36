// Adding to the playlist as the player does it, at 10, 100, 1000 and 10000
// entries: one file added through the window's one place for it (the track
// table and the touch view's lists follow), the same add sent by a remote
// client (a thousand requests in one write, each answer timed as it arrives),
// and a folder of 1000 files dropped onto the window. The cost of an add must
// not grow with the list.
//
// The reference is the floor of any add: libFLAC reading the file's stream
// header and a plain Qt table taking one more row, at the same list lengths.
#include <benchmark/benchmark.h>

#include <FLAC/metadata.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QQuickWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QUrl>

#include "MediaBench.h"
#include "app/Engine.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "base/LogFile.h"

#ifdef VLT_HAVE_TOUCH
#include "touch/TouchView.h"
#endif

// The window's resources live in its library and are registered by hand (at
// global scope, as the macro needs).
static void InitResources()
{
    Q_INIT_RESOURCE(app);
}

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

quint16 FreePort()
{
    QTcpServer Probe;
    return Probe.listen(QHostAddress::LocalHost, 0) ? Probe.serverPort() : 0;
}

// The player's window on the simulated device, started as the program starts
// it (touch view included), in a private home; one for the whole program.
class clPlayer
{
public:
    static clPlayer &Get()
    {
        static clPlayer Player;
        return Player;
    }

    // The playlist holds uCount entries of the test file, shown everywhere.
    void Fill(unsigned uCount)
    {
        if (uFilled == uCount && pWindow->ui.tableTracks->rowCount() == static_cast<int>(uCount))
            return;
        const std::string strList = Media.File("list" + std::to_string(uCount) + ".m3u");
        {
            std::ofstream List(strList);
            for (unsigned u = 0; u < uCount; ++u)
                List << strFlac << '\n';
        }
        pWindow->openPlaylistFile(QString::fromStdString(strList));
        uFilled = uCount;
        if (pWindow->ui.tableTracks->rowCount() != static_cast<int>(uCount))
            throw std::runtime_error("the playlist did not fill");
    }
    // Once the entries added after Fill have grown the list by a tenth, it is
    // filled afresh (not timed), so every add meets a list of about the
    // length asked for.
    void Trim()
    {
        const unsigned uRows = static_cast<unsigned>(pWindow->ui.tableTracks->rowCount());
        if (uRows - uFilled < std::max(1u, uFilled / 10))
            return;
        const unsigned uCount = uFilled;
        uFilled = ~0u;
        Fill(uCount);
    }

    std::unique_ptr<clMainWindow> pWindow;
    vlt_bench::clMediaDir Media;
    std::string strFlac;
    std::string strFolder;
    quint16 uPort = 0;

private:
    clPlayer()
    {
        setenv("HOME", Media.File("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", Media.File("home/.config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        setenv("VLT_COREAUDIO_PACE", "manual", 1);
        vlt_bench::clMediaDir::Run("mkdir -p '" + Media.File("home/.vorlenta") + "' '" + Media.File("folder") + "'");
        strFlac = Media.File("tone.flac");
        vlt_bench::clMediaDir::Run("sox -q -n -r 44100 -b 16 -c 2 '" + strFlac + "' synth 0.1 sine 440 vol 0.2");
        strFolder = Media.File("folder");
        for (int i = 0; i < 1000; ++i)
            std::filesystem::copy_file(strFlac, strFolder + "/" + std::to_string(1000 + i) + ".flac");
        std::ofstream(Media.File("home/.vorlenta/Vorlenta.xml"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
               "\t<engine type=\"coreaudio\" volume_limit=\"0\" volume_min=\"-60\">\n"
               "\t\t<defaults dither=\"5\" filter=\"6\" samplerate=\"44100\"/>\n"
               "\t\t<transport/>\n\t</engine>\n\t<log enabled=\"0\"/>\n</xml>\n";
        uPort = FreePort();
        setenv("VLT_CONTROL_PORT", std::to_string(uPort).c_str(), 1);

        static int iArgc = 1;
        static char acName[] = "VorlentaDesktop3";
        static char *apArgv[] = {acName, nullptr};
        new QApplication(iArgc, apArgv);
        InitResources();
#ifdef VLT_HAVE_TOUCH
        RegisterTouchView();
#endif
        pWindow = std::make_unique<clMainWindow>(QStringList{"VorlentaDesktop3", "--nostate"});
        gpMainWindow = pWindow.get();
        pWindow->bHeadless = true;
        pWindow->initialize();
        pWindow->setup();
        pWindow->splashDone();
        if (!gpEngine)
            throw std::runtime_error("no engine");
    }
    ~clPlayer()
    {
        pWindow->uninitialize();
        delete pWindow->pFullScreenView;
        pWindow->pFullScreenView = nullptr;
        pWindow.reset();
        gpMainWindow = nullptr;
    }
    unsigned uFilled = ~0u;
};

// One file added the way the window, the touch view and remote clients add.
void BM_WindowAdd(benchmark::State &State)
{
    clPlayer &Player = clPlayer::Get();
    Player.Fill(static_cast<unsigned>(State.range(0)));
    const QString strFile = QString::fromStdString(Player.strFlac);
    for (auto _ : State)
    {
        const auto tStart = Clock::now();
        Player.pWindow->playlistAdd(strFile);
        State.SetIterationTime(Seconds(Clock::now() - tStart));
        State.PauseTiming();
        Player.Trim();
        State.ResumeTiming();
    }
    State.counters["adds_per_s"] = benchmark::Counter(static_cast<double>(State.iterations()),
                                                      benchmark::Counter::kIsRate);
}

// The floor: the FLAC header read by libFLAC and one row more in a plain
// Qt table of the same length.
void BM_ReferenceAdd(benchmark::State &State)
{
    clPlayer &Player = clPlayer::Get();
    QTableWidget Table(0, 5);
    const int iRows = static_cast<int>(State.range(0));
    for (int i = 0; i < iRows; ++i)
    {
        Table.insertRow(i);
        Table.setItem(i, 4, new QTableWidgetItem(QStringLiteral("Tone")));
    }
    for (auto _ : State)
    {
        const auto tStart = Clock::now();
        FLAC__StreamMetadata Info;
        if (!FLAC__metadata_get_streaminfo(Player.strFlac.c_str(), &Info))
            State.SkipWithError("libFLAC cannot read the file");
        const int iRow = Table.rowCount();
        Table.insertRow(iRow);
        Table.setItem(iRow, 1, new QTableWidgetItem(QString::number(Info.data.stream_info.total_samples)));
        Table.setItem(iRow, 4, new QTableWidgetItem(QStringLiteral("Tone")));
        State.SetIterationTime(Seconds(Clock::now() - tStart));
        State.PauseTiming();
        Table.removeRow(iRow);
        State.ResumeTiming();
    }
    State.counters["adds_per_s"] = benchmark::Counter(static_cast<double>(State.iterations()),
                                                      benchmark::Counter::kIsRate);
}

// A thousand PlaylistAdd requests in one write from a remote client: every
// answer is timed as the client receives it, so an answer held back until
// the batch is done shows in the first answer's time.
void BM_RemoteBatch(benchmark::State &State)
{
    clPlayer &Player = clPlayer::Get();
    Player.Fill(static_cast<unsigned>(State.range(0)));
    constexpr int kBatch = 1000;
    std::string strBatch;
    for (int i = 0; i < kBatch; ++i)
        strBatch += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PlaylistAdd uri=\"" + Player.strFlac + "\"/>\n";
    double dFirst = 0.0, dLast = 0.0;
    for (auto _ : State)
    {
        std::atomic<bool> bDone{false};
        std::atomic<double> dFirstNow{0.0}, dLastNow{0.0};
        std::atomic<int> iReplies{0};
        std::thread Client([&] {
            const int iFd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in Addr{};
            Addr.sin_family = AF_INET;
            Addr.sin_port = htons(Player.uPort);
            Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(iFd, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) != 0)
            {
                ::close(iFd);
                bDone = true;
                return;
            }
            const auto tStart = Clock::now();
            ::send(iFd, strBatch.data(), strBatch.size(), MSG_NOSIGNAL);
            char acBuffer[4096];
            while (iReplies < kBatch)
            {
                const ssize_t iRead = ::recv(iFd, acBuffer, sizeof(acBuffer), 0);
                if (iRead <= 0)
                    break;
                for (ssize_t i = 0; i < iRead; ++i)
                    if (acBuffer[i] == '\n' && ++iReplies == 1)
                        dFirstNow = Seconds(Clock::now() - tStart);
            }
            dLastNow = Seconds(Clock::now() - tStart);
            ::close(iFd);
            bDone = true;
        });
        const auto tLimit = Clock::now() + std::chrono::seconds(600);
        while (!bDone && Clock::now() < tLimit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        Client.join();
        if (iReplies < kBatch)
            State.SkipWithError("not every request was answered");
        dFirst += dFirstNow;
        dLast += dLastNow;
        State.SetIterationTime(dLastNow);
        State.PauseTiming();
        Player.Trim();
        State.ResumeTiming();
    }
    const double dRuns = static_cast<double>(State.iterations());
    State.counters["adds_per_s"] = dRuns * kBatch / dLast;
    State.counters["first_answer_ms"] = 1e3 * dFirst / dRuns;
}

// A folder of 1000 files dropped onto a list of the given length.
void BM_DropFolder(benchmark::State &State)
{
    clPlayer &Player = clPlayer::Get();
    Player.Fill(static_cast<unsigned>(State.range(0)));
    QMimeData Mime;
    Mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(Player.strFolder))});
    for (auto _ : State)
    {
        const int iBefore = Player.pWindow->ui.tableTracks->rowCount();
        const auto tStart = Clock::now();
        // As a real drag: the drop follows the entry the window accepted.
        QDragEnterEvent Enter(QPoint(10, 10), Qt::CopyAction, &Mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Player.pWindow.get(), &Enter);
        QDropEvent Event(QPointF(10, 10), Qt::CopyAction, &Mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Player.pWindow.get(), &Event);
        State.SetIterationTime(Seconds(Clock::now() - tStart));
        if (Player.pWindow->ui.tableTracks->rowCount() != iBefore + 1000)
            State.SkipWithError("the folder was not added");
        State.PauseTiming();
        Player.Trim();
        State.ResumeTiming();
    }
    State.counters["files_per_s"] =
        benchmark::Counter(1000.0 * static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ReferenceAdd)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowAdd)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteBatch)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropFolder)->Arg(10)->Arg(10000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
