// vlt-control and the player's control server together on loopback: the
// program is run as a process against a server in the test process.
#include "control/ControlServer.h"

#include "support/FakeControlPlayer.h"
#include "support/QtTestSupport.h"
#include "support/TestSupport.h"

#include <fstream>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using vlt_test::RunUntil;

namespace
{

// What one run of the program left behind. The tests compare all three parts, since the program
// prints its results and its errors on the error stream and just the usage text on the standard
// output.
struct clRun
{
    // Stays -1 for a run that crashed or was killed, a value that matches none of the codes the
    // tests expect (0, 1 and 2).
    int iExitCode = -1;
    QByteArray baOut;
    QStringList listErr;  // the program's lines on the standard error stream
};

// Server and player live in the test's own thread, so they answer just while the event loop turns.
// SetUp() opens the server and derives strHost from it; run() starts the program and keeps the
// loop turning until it ends.
class ControlApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Sockets, timers and the event loop need the application object, so it has to exist
        // before the server listens.
        vlt_test::QtApplication();
        // Port 0 lets the system pick a free port. The real number is known after listen(), which
        // is why strHost is built from port() afterwards.
        ASSERT_TRUE(Server.listen(false, 0));
        strHost = QStringLiteral("127.0.0.1:%1").arg(Server.port());
    }

    // Runs vlt-control with the arguments; fnWhile runs in the event loop while
    // it runs.
    clRun run(const QStringList &listArgs, const char *cpTimeout = "5",
              const std::function<void(QProcess &)> &fnWhile = nullptr)
    {
        QProcess Process;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(QStringLiteral("VLT_CONTROL_TIMEOUT"), QString::fromLatin1(cpTimeout));
        // Taken out first and the test's own variables put in afterwards: a port set in the shell
        // that runs the tests cannot leak in, while a test can still set one through envExtra.
        Env.remove(QStringLiteral("VLT_CONTROL_PORT"));
        for (const QString &strName : envExtra.keys())
            Env.insert(strName, envExtra.value(strName));
        Process.setProcessEnvironment(Env);
        Process.start(QStringLiteral(VLT_CONTROL_EXE), listArgs);
        EXPECT_TRUE(Process.waitForStarted(5000));
        // waitForFinished() here would block the thread the server runs in, and the program would
        // get no answers. The condition is evaluated again and again, so fnWhile is called many
        // times per run and has to remember itself what it has already done.
        const bool bEnded = RunUntil(
            [&] {
                if (fnWhile)
                    fnWhile(Process);
                return Process.state() == QProcess::NotRunning;
            },
            20000);
        EXPECT_TRUE(bEnded) << listArgs.join(' ').toStdString();
        if (!bEnded)
        {
            // A hung program is ended here so that the exit status below is final. It then counts
            // as a crash exit and gives -1.
            Process.kill();
            Process.waitForFinished(5000);
        }
        clRun Run;
        Run.iExitCode = Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
        Run.baOut = Process.readAllStandardOutput();
        const QString strErr = QString::fromUtf8(Process.readAllStandardError());
        // Skipping empty parts drops the piece after the last line end: "a\nb\n" gives two lines
        // and no output gives an empty list. A blank line in the output is therefore not seen by
        // the tests.
        Run.listErr = strErr.split('\n', Qt::SkipEmptyParts);
        return Run;
    }
    // Short form for one option on the fixture's server. A null strValue means the option has no
    // value, while an empty but non-null one is still passed on as an empty argument.
    clRun run(const QString &strOption, const QString &strValue = QString())
    {
        QStringList listArgs{strHost, strOption};
        if (!strValue.isNull())
            listArgs << strValue;
        return run(listArgs);
    }

    // Player is constructed from Server, so Server has to be declared before it; it is then also
    // destroyed after it.
    clControlServer Server;
    vlt_test::clFakeControlPlayer Player{Server};
    QString strHost;
    // Variables the program is run with, over the test's own environment.
    QProcessEnvironment envExtra;
};


// Sits between vlt-control and the server, keeps the bytes of both directions
// and passes them on whole, one byte at a time, or (replies) held back until
// iJoin documents can go in one write.
class clRelay
{
public:
    // How the queued bytes are released. Joined holds back replies; requests pass in that mode as
    // in Whole.
    enum class eMode
    {
        Whole,
        ByteWise,
        Joined
    };
    // Arriving bytes are just queued by the socket handlers, and pump() moves them on. That
    // separation lets the relay choose the size of each write, whatever pieces the bytes arrived
    // in.
    clRelay(quint16 uServerPort, eMode eModeIn, int iJoinIn = 1) : eMode_(eModeIn), iJoin(iJoinIn)
    {
        Listener.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&Listener, &QTcpServer::newConnection, [this, uServerPort] {
            // The socket belongs to Listener, which deletes it. The relay keeps one pointer, so it
            // is made for a single client connection.
            pIn = Listener.nextPendingConnection();
            QObject::connect(pIn, &QTcpSocket::readyRead, [this] { baUpQueue += pIn->readAll(); });
            QObject::connect(pIn, &QTcpSocket::disconnected, [this] { Out.disconnectFromHost(); });
            // The server is contacted when the program connects, not before. Requests that arrive
            // while this connection is being made wait in baUpQueue.
            Out.connectToHost(QHostAddress::LocalHost, uServerPort);
        });
        QObject::connect(&Out, &QTcpSocket::readyRead, [this] { baDownQueue += Out.readAll(); });
        // A close on either side is passed to the other, so the program notices when the server
        // drops it. pIn is still null as long as no client has come.
        QObject::connect(&Out, &QTcpSocket::disconnected, [this] {
            if (pIn)
                pIn->disconnectFromHost();
        });
        QObject::connect(&Pump, &QTimer::timeout, [this] { pump(); });
        // A timer with interval 0 fires once per turn of the event loop. ByteWise thus sends at
        // most one byte per direction in each turn, and the receiver can run in between.
        Pump.start(0);
    }
    quint16 port() const { return Listener.serverPort(); }

    QByteArray baUp, baDown;  // what went through

private:
    // One step for both directions. What is sent is added to baUp or baDown at the same moment, so
    // these hold the bytes in the order they were passed on.
    void pump()
    {
        if (Out.state() == QAbstractSocket::ConnectedState && !baUpQueue.isEmpty())
            baUp += forward(Out, baUpQueue, eMode_ == eMode::ByteWise);
        if (pIn == nullptr || baDownQueue.isEmpty())
            return;
        // Each document ends in one line feed, so counting them counts complete replies. With
        // iJoin 2, the first reply waits for the second and both go in one write. A client that
        // waited for the first reply before sending its second request would get stuck here.
        if (eMode_ == eMode::Joined && baDownQueue.count('\n') < iJoin)
            return;
        baDown += forward(*pIn, baDownQueue, eMode_ == eMode::ByteWise);
    }
    // Takes the next piece off the queue, sends it and returns it for the log. With "<Play/>"
    // queued, one call in byte mode sends "<" and leaves "Play/>".
    static QByteArray forward(QTcpSocket &To, QByteArray &baQueue, bool bOneByte)
    {
        const QByteArray ba = bOneByte ? baQueue.left(1) : baQueue;
        baQueue.remove(0, ba.size());
        To.write(ba);
        // Without the flush, Qt could gather several single bytes in its write buffer and send
        // them together.
        To.flush();
        return ba;
    }

    eMode eMode_;
    int iJoin;
    QTcpServer Listener;
    // Null until the program has connected; pump() sends no replies before that.
    QTcpSocket *pIn = nullptr;
    QTcpSocket Out;
    QByteArray baUpQueue, baDownQueue;
    QTimer Pump;
};

// One row of the option table: the arguments after the host, the exit code, the calls the player
// should see, in order, and the lines expected on the error stream.
struct clOptionCase
{
    QStringList listArgs;
    int iExitCode;
    QStringList listCalls;
    QStringList listErr;
};

}  // namespace

// Exit code 1 goes with an empty call list throughout the table. In the row "--play --Stop" even
// the valid first option is not carried out, so the whole command line is checked before the first
// request goes out.
TEST_F(ControlApplicationTest, OptionsSendTheirRequestAndPrintTheReply)
{
    // In "--volume -3" the value begins with a dash and must still be read as a value. Entry and
    // track numbers are lowered by one on the way ("--playlist-remove 1" calls playlistRemove(0)),
    // but "--set-rate 2" stays 2, as that list is shown from 0. "--set-invert 5" arrives as 1: a
    // number other than 0 means on.
    const QList<clOptionCase> aCases = {
        {{"--play"}, 0, {"play()"}, {}},
        // Several options are carried out in the order given.
        {{"--play", "--stop"}, 0, {"play()", "stop()"}, {}},
        {{"--volume", "-3", "--play"}, 0, {"volume(-3)", "play()"}, {}},
        {{"--stop", "--volume", "0", "--state", "--get-rates"}, 0, {"stop()", "volume(0)", "state()", "getRates()"},
         {"state: 2 0:(6, 5, 0) -20.000000 0:44100", "[0] 0", "[1] 44100", "[2] 88200"}},
        {{"--play", "--Stop"}, 1, {}, {"error: unknown option --Stop"}},
        {{"--status", "--stop"}, 1, {},
         {"error: --status watches the player until it stops, so it comes last (\"--stop\" follows it)"}},
        {{"--pause"}, 0, {"pause()"}, {}},
        {{"--stop"}, 0, {"stop()"}, {}},
        {{"--previous"}, 0, {"previous()"}, {}},
        {{"--next"}, 0, {"next()"}, {}},
        {{"--backward"}, 0, {"backward()"}, {}},
        {{"--forward"}, 0, {"forward()"}, {}},
        {{"--seek", "30"}, 0, {"seek(30)"}, {}},
        {{"--volume-down"}, 0, {"volumeDown()"}, {}},
        {{"--volume-up"}, 0, {"volumeUp()"}, {}},
        {{"--mute"}, 0, {"volumeMute()"}, {}},
        {{"--volume", "-20.5"}, 0, {"volume(-20.5)"}, {}},
        // Entries and tracks by the numbers the listings show, from 1; the
        // protocol's rows count from 0.
        {{"--playlist-remove", "1"}, 0, {"playlistRemove(0)"}, {}},
        {{"--playlist-move-up", "2"}, 0, {"playlistMoveUp(1)"}, {}},
        {{"--playlist-move-down", "3"}, 0, {"playlistMoveDown(2)"}, {}},
        {{"--playlist-clear"}, 0, {"playlistClear()"}, {}},
        {{"--select-track", "1"}, 0, {"selectTrack(0)"}, {}},
        {{"--set-mode", "1"}, 0, {"setMode(1)"}, {}},
        {{"--set-filter", "12"}, 0, {"setFilter(12)"}, {}},
        {{"--set-shaping", "3"}, 0, {"setShaping(3)"}, {}},
        {{"--set-rate", "2"}, 0, {"setRate(2)"}, {}},
        {{"--set-invert", "5"}, 0, {"setInvert(1)"}, {}},
        {{"--set-invert", "0"}, 0, {"setInvert(0)"}, {}},
        {{"--set-convolution", "1"}, 0, {"setConvolution(1)"}, {}},
        {{"--set-convolution", "0"}, 0, {"setConvolution(0)"}, {}},
        {{"--set-repeat", "2"}, 0, {"setRepeat(2)"}, {}},
        {{"--state"}, 0, {"state()"}, {"state: 2 0:(6, 5, 0) -20.000000 0:44100"}},
        {{"--get-status"}, 0, {"status()"}, {"status: 2 3 1:5 0"}},
        {{"--volume-range"}, 0, {"volumeRange()"}, {"volume range: -90.000000 0.000000 (1)"}},
        {{"--get-modes"}, 0, {"getModes()"}, {"[0] \"Auto\" -1", "[1] \"PCM\" 0"}},
        {{"--get-filters"}, 0, {"getFilters()"}, {"[0] \"Auto\" -1", "[1] \"PCM\" 0"}},
        {{"--get-shapers"}, 0, {"getShapers()"}, {"[0] \"Auto\" -1", "[1] \"PCM\" 0"}},
        {{"--get-rates"}, 0, {"getRates()"}, {"[0] 0", "[1] 44100", "[2] 88200"}},
        {{"--playlist-get"}, 0, {"playlistGet()"}, {}},
        // Command-line errors: nothing is sent.
        {{"--Play"}, 1, {}, {"error: unknown option --Play"}},
        {{"--seek"}, 1, {}, {"error: option --seek needs a value"}},
        {{"--seek", ""}, 1, {}, {"error: invalid value \"\" for --seek"}},
        {{"--volume", "loud"}, 1, {}, {"error: invalid value \"loud\" for --volume"}},
        {{"--set-invert", "yes"}, 1, {}, {"error: invalid value \"yes\" for --set-invert"}},
        {{"--set-convolution", "on"}, 1, {}, {"error: invalid value \"on\" for --set-convolution"}},
        // Values outside what the option takes: refused with the range.
        {{"--playlist-remove", "0"}, 1, {},
         {"error: --playlist-remove 0 is out of range: --playlist-remove takes an entry number from 1, as "
          "--playlist-get lists them"}},
        {{"--playlist-move-up", "-1"}, 1, {},
         {"error: --playlist-move-up -1 is out of range: --playlist-move-up takes an entry number from 1, as "
          "--playlist-get lists them"}},
        {{"--select-track", "0"}, 1, {},
         {"error: --select-track 0 is out of range: --select-track takes a track number from 1, as the "
          "player's track list shows them"}},
        {{"--seek", "-5"}, 1, {},
         {"error: --seek -5 is out of range: --seek takes a position in seconds from 0"}},
        {{"--set-repeat", "9"}, 1, {},
         {"error: --set-repeat 9 is out of range: --set-repeat takes 0 (off), 1 (one track) or 2 (all tracks)"}},
        {{"--set-repeat", "-1"}, 1, {},
         {"error: --set-repeat -1 is out of range: --set-repeat takes 0 (off), 1 (one track) or 2 (all tracks)"}},
        {{"--set-rate", "-2"}, 1, {},
         {"error: --set-rate -2 is out of range: --set-rate takes a position from 0, as --get-rates lists them"}},
    };
    for (const clOptionCase &Case : aCases)
    {
        // One player serves the whole table, so the calls of the previous case have to go first.
        Player.vCalls.clear();
        const clRun Run = run(QStringList{strHost} + Case.listArgs);
        const std::string strCase = Case.listArgs.join(' ').toStdString();
        EXPECT_EQ(Run.iExitCode, Case.iExitCode) << strCase;
        // Comparing the complete list checks the order too and catches a request that was sent
        // twice or should not have been sent.
        EXPECT_EQ(Player.vCalls, Case.listCalls) << strCase;
        EXPECT_EQ(Run.listErr, Case.listErr) << strCase;
        // Listings go to the error stream as well, so the standard output stays empty even for the
        // options that print data.
        EXPECT_TRUE(Run.baOut.isEmpty()) << strCase;
    }
}

TEST_F(ControlApplicationTest, ListModeAddsCanonicalPathsAndRefusesBadEntries)
{
    vlt_test::clTempDir Dir;
    const QString strDir = QString::fromStdString(Dir.Path());
    for (const char *cpName : {"a.flac", "b.flac", "c.flac"})
    {
        QFile File(strDir + "/" + cpName);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    }
    // The temporary directory may itself be reached through a symbolic link. The program sends
    // canonical paths, so the expected ones have to be resolved in the same way.
    const QString strCanonical = QDir(strDir).canonicalPath();
    // The program inherits this working directory, which is what makes the relative names below
    // findable.
    QDir::setCurrent(strDir);

    // "-q" applies to the entries after it: a.flac goes with 0, the rest with 1. The path through
    // ".." must come out shortened, the URIs go unchanged even where the file does not exist, and
    // the directory is sent as one entry.
    clRun Run = run({strHost, "a.flac", "-q", strDir + "/../" + QDir(strDir).dirName() + "/b.flac", "c.flac",
                     "file:///no/such.flac", "http://host/stream", strDir});
    EXPECT_EQ(Run.iExitCode, 0);
    EXPECT_EQ(Run.listErr, QStringList{});
    EXPECT_EQ(Player.vCalls, (QStringList{"playlistAdd(" + strCanonical + "/a.flac,0)",
                                          "playlistAdd(" + strCanonical + "/b.flac,1)",
                                          "playlistAdd(" + strCanonical + "/c.flac,1)",
                                          "playlistAdd(file:///no/such.flac,1)",
                                          "playlistAdd(http://host/stream,1)",
                                          "playlistAdd(" + strCanonical + ",1)"}));

    // One bad entry refuses the whole list before anything is sent.
    const QList<QPair<QStringList, QString>> aRefused = {
        {{"a.flac", "missing.flac"}, "error: no such file or directory: \"missing.flac\""},
        {{"ftp://host/a.flac"}, "error: unsupported URI scheme \"ftp\": ftp://host/a.flac"},
        {{"a.flac", ""}, "error: no such file or directory: \"\""},
        {{"-q"}, "error: nothing to add"},
    };
    // In two of the cases a valid a.flac comes before the bad entry, so a program that sent
    // entries while still checking would show up in vCalls.
    for (const auto &Refused : aRefused)
    {
        Player.vCalls.clear();
        Run = run(QStringList{strHost} + Refused.first);
        EXPECT_EQ(Run.iExitCode, 1);
        EXPECT_EQ(Run.listErr, QStringList{Refused.second});
        EXPECT_TRUE(Player.vCalls.isEmpty());
    }

    // A name in another encoding than UTF-8 (a Latin-1 file name, here on
    // disk) cannot travel to the player: it is refused as such.
    const std::string strLatin1 = Dir.File("caf\xE9.flac");
    // The file really exists, so the refusal must come from its name and not from a failed lookup.
    std::ofstream(strLatin1).put(0);
    Player.vCalls.clear();
    QProcess Latin1;
    Latin1.setWorkingDirectory(strDir);
    // QProcess takes its arguments as QString, which cannot carry a lone 0xE9 byte reliably, so
    // the shell's printf makes it from octal 351 (3*64 + 5*8 + 1 = 233 = 0xE9). The exec replaces
    // the shell, so exit code and error output are those of the program itself.
    Latin1.start(QStringLiteral("/bin/sh"), {"-c", "exec \"$0\" \"$1\" \"$(printf 'caf\\351.flac')\"",
                                             QStringLiteral(VLT_CONTROL_EXE), strHost});
    // The event loop does not turn during this wait and the server answers nothing. That is enough
    // here because the name is refused without an answer from the player.
    ASSERT_TRUE(Latin1.waitForFinished(10000));
    EXPECT_EQ(Latin1.exitCode(), 1);
    // The byte that cannot be decoded is printed as the four characters \xE9, which keeps the
    // message itself valid text.
    EXPECT_EQ(Latin1.readAllStandardError().toStdString(), "error: the name is not valid UTF-8: \"caf\\xE9.flac\"\n");
    EXPECT_TRUE(Player.vCalls.isEmpty());

    // Entries and options mix, each carried out in its place.
    Player.vCalls.clear();
    Run = run({strHost, "--playlist-clear", "a.flac", "-q", "b.flac", "--play"});
    EXPECT_EQ(Run.iExitCode, 0);
    EXPECT_EQ(Player.vCalls, (QStringList{"playlistClear()", "playlistAdd(" + strCanonical + "/a.flac,0)",
                                          "playlistAdd(" + strCanonical + "/b.flac,1)", "play()"}));

    // A refused add fails the run; the other entries are still added.
    Player.vCalls.clear();
    // The hook runs while the player handles a call, so an error written here becomes the reply to
    // that very request. The program puts the name of the request in front of it.
    Player.fnDuring = [&](const QString &strCall) {
        if (strCall.contains("b.flac"))
            Server.writeError(QStringLiteral("clMainWindow::playlistAdd(): cannot read b.flac"));
    };
    Run = run({strHost, "a.flac", "b.flac", "c.flac"});
    EXPECT_EQ(Run.iExitCode, 2);
    EXPECT_EQ(Run.listErr, QStringList{"PlaylistAdd: clMainWindow::playlistAdd(): cannot read b.flac"});
    // Three calls show that c.flac was still sent after b.flac had been refused.
    EXPECT_EQ(Player.vCalls.size(), 3);
}

// The codes told apart here: 1 for a command line or setting that cannot be used, 2 for a request
// or connection that failed, 0 for success, including a request that was carried out with a
// warning.
TEST_F(ControlApplicationTest, FailuresEndWithAMessageAndNonZeroCode)
{
    // Too few arguments: the usage text on the standard output. Asked for,
    // it is no failure, and nothing is sent.
    const struct
    {
        QStringList listArgs;
        int iExitCode;
    } aUsage[] = {{{}, 1}, {{strHost}, 1}, {{"--help"}, 0}, {{"-h"}, 0}, {{strHost, "--help"}, 0},
                  {{strHost, "-h"}, 0}, {{strHost, "--play", "--help"}, 0}};
    for (const auto &Usage : aUsage)
    {
        Player.vCalls.clear();
        // These argument lists go to the program as they are, some without a host. "--play --help"
        // shows that a request for help wins over an option before it.
        const clRun Run = run(Usage.listArgs);
        EXPECT_EQ(Run.iExitCode, Usage.iExitCode) << Usage.listArgs.join(' ').toStdString();
        EXPECT_TRUE(Run.baOut.startsWith("Usage: ")) << Run.baOut.constData();
        EXPECT_TRUE(Run.baOut.contains("<host>[:<port>] <--playlist-remove <index>|"));
        EXPECT_TRUE(Run.listErr.isEmpty()) << Run.listErr.join('|').toStdString();
        EXPECT_TRUE(Player.vCalls.isEmpty());
    }
    // A refused request.
    Player.fnDuring = [&](const QString &strCall) {
        if (strCall == "play()")
            Server.writeError(QStringLiteral("clMainWindow::startPlay(): no rates"));
        if (strCall == "stop()")
            Server.disconnectClient();
    };
    clRun Run = run("--play");
    EXPECT_EQ(Run.iExitCode, 2);
    EXPECT_EQ(Run.listErr, QStringList{"Play: clMainWindow::startPlay(): no rates"});
    // A request carried out with a warning is told, but is no failure.
    Player.fnDuring = [&](const QString &strCall) {
        if (strCall == "next()")
            Server.writeWarning(QStringLiteral("Convolution disabled: ir.wav"));
    };
    Run = run("--next");
    EXPECT_EQ(Run.iExitCode, 0);
    EXPECT_EQ(Run.listErr, QStringList{"Next: warning: Convolution disabled: ir.wav"});
    // The hook for the warning replaced the first one, so it is set again: the "--stop" run
    // further down needs the branch that drops the connection.
    Player.fnDuring = [&](const QString &strCall) {
        if (strCall == "play()")
            Server.writeError(QStringLiteral("clMainWindow::startPlay(): no rates"));
        if (strCall == "stop()")
            Server.disconnectClient();
    };
    // Without an engine a data request is refused, never answered with zeros.
    Server.setEngineCheck([] { return false; });
    Run = run("--get-status");
    EXPECT_EQ(Run.iExitCode, 2);
    EXPECT_EQ(Run.listErr,
              QStringList{"Status: The player has no audio output open (it is starting, or its output failed to open)"});
    // Still answered while the engine check fails, unlike the status request above.
    Run = run("--state");
    EXPECT_EQ(Run.iExitCode, 0);
    Server.setEngineCheck(nullptr);
    // The player drops the connection.
    Run = run("--stop");
    EXPECT_EQ(Run.iExitCode, 2);
    // Has to stop the test here, since first() must not be called on an empty list.
    ASSERT_FALSE(Run.listErr.isEmpty());
    EXPECT_TRUE(Run.listErr.first().startsWith("error: ")) << Run.listErr.join('|').toStdString();
    // Nobody listens.
    const quint16 uPort = Server.port();
    Server.listen(false, 1);
    // A port that was free a moment ago and is closed again is one where a connection is refused
    // at once. The number has to be read before close(), after which serverPort() returns 0.
    QTcpServer Probe;
    ASSERT_TRUE(Probe.listen(QHostAddress::LocalHost, 0));
    const quint16 uClosed = Probe.serverPort();
    Probe.close();
    Run = run(QStringList{QStringLiteral("127.0.0.1:%1").arg(uClosed), "--play"});
    EXPECT_EQ(Run.iExitCode, 2);
    EXPECT_EQ(Run.listErr, QStringList{QStringLiteral("error: no connection to 127.0.0.1:%1: Connection refused").arg(uClosed)});
    // Back on the old port, so strHost is valid again for the runs below.
    Server.listen(false, uPort);
    // A bad host or time-out setting is a usage error.
    Run = run(QStringList{"127.0.0.1:99999", "--play"});
    EXPECT_EQ(Run.iExitCode, 1);
    // The time-out has to be a number of seconds, so a word is refused.
    Run = run(QStringList{strHost, "--play"}, "never");
    EXPECT_EQ(Run.iExitCode, 1);
}

// The system completes the connection to a listening socket by itself, so the program does connect
// and then waits for an answer that never comes. The message must name the time set, 0.3 s.
TEST_F(ControlApplicationTest, SilentPlayerTimesOut)
{
    QTcpServer Silent;
    ASSERT_TRUE(Silent.listen(QHostAddress::LocalHost, 0));
    const clRun Run = run(QStringList{QStringLiteral("127.0.0.1:%1").arg(Silent.serverPort()), "--state"}, "0.3");
    EXPECT_EQ(Run.iExitCode, 2);
    EXPECT_EQ(Run.listErr, QStringList{"error: no answer from 127.0.0.1 within 0.3 s"});
}

// The subscription prints the reply to its request first, then each pushed change, and ends with
// code 0 once a status with first value 0 arrives.
TEST_F(ControlApplicationTest, StatusSubscriptionPrintsPushesUntilStopped)
{
    int iPushes = 0;
    const clRun Run = run(QStringList{strHost, "--status"}, "5", [&](QProcess &) {
        // Pushing starts after the request has arrived, so the reply (1:5) is printed first.
        // iPushes makes each step happen once: 0 sends two changes, 1 sends the stop, 2 does
        // nothing more. onStatusChanged(2, 3, 1, 6, 0) comes out as "2 3 1:6 0".
        if (Player.vCalls.contains("status()") && iPushes == 0)
        {
            ++iPushes;
            Server.onStatusChanged(2, 3, 1, 6, 0);
            Server.onStatusChanged(2, 3, 1, 7, 1);
        }
        else if (iPushes == 1)
        {
            ++iPushes;
            Server.onStatusChanged(0, 0, 0, 0, 0);
        }
    });
    EXPECT_EQ(Run.iExitCode, 0);
    EXPECT_EQ(Run.listErr, (QStringList{"status: 2 3 1:5 0", "status: 2 3 1:6 0", "status: 2 3 1:7 1", "status: 0 0 0:0 0"}));

    // A quiet player is asked again before it is given up.
    Player.vCalls.clear();
    bool bStopped = false;
    // Long enough for a slow start to connect and get its first answer.
    const clRun Quiet = run(QStringList{strHost, "--status"}, "1", [&](QProcess &) {
        // The second request comes from the program itself after a second of silence, which is why
        // the line with 1:5 is printed twice. The flag is needed because the count stays at 2 in
        // later calls.
        if (Player.vCalls.count("status()") == 2 && !bStopped)
        {
            bStopped = true;
            Server.onStatusChanged(0, 0, 0, 0, 0);
        }
    });
    EXPECT_EQ(Quiet.iExitCode, 0);
    EXPECT_EQ(Quiet.listErr, (QStringList{"status: 2 3 1:5 0", "status: 2 3 1:5 0", "status: 0 0 0:0 0"}));
}

// The player serves one client at a time: the one a new connection replaces
// says so, whatever it was doing.
TEST_F(ControlApplicationTest, ClientReplacedByAnotherSaysSo)
{
    // Lives outside the callback so that the second connection stays open until the program has
    // ended; the pointer also makes sure it is made just once.
    std::unique_ptr<QTcpSocket> pOther;
    const clRun Run = run(QStringList{strHost, "--status"}, "5", [&](QProcess &) {
        if (Player.vCalls.contains("status()") && !pOther)
        {
            pOther = std::make_unique<QTcpSocket>();
            pOther->connectToHost(QHostAddress::LocalHost, Server.port());
        }
    });
    EXPECT_EQ(Run.iExitCode, 2);
    EXPECT_EQ(Run.listErr, (QStringList{"status: 2 3 1:5 0", "error: another client took over the control connection"}));

    // Many at once: each is either served or told it was replaced.
    std::vector<std::unique_ptr<QProcess>> vProcesses;
    // Started directly, since run() waits for its program to end and these have to compete for the
    // server.
    for (int i = 0; i < 30; ++i)
    {
        vProcesses.push_back(std::make_unique<QProcess>());
        vProcesses.back()->start(QStringLiteral(VLT_CONTROL_EXE), {strHost, "--get-filters"});
    }
    ASSERT_TRUE(RunUntil(
        [&] {
            return std::all_of(vProcesses.begin(), vProcesses.end(),
                               [](const auto &p) { return p->state() == QProcess::NotRunning; });
        },
        120000));
    // How many get their answer depends on timing, so the test just asks for at least one: the
    // client that connects last is replaced by nobody.
    int iServed = 0;
    for (const auto &pProcess : vProcesses)
    {
        const QString strErr = QString::fromUtf8(pProcess->readAllStandardError());
        if (pProcess->exitCode() == 0)
        {
            // An exact comparison on both branches: a client prints the full listing or the one
            // message, never part of a listing followed by the error.
            EXPECT_EQ(strErr, "[0] \"Auto\" -1\n[1] \"PCM\" 0\n");
            ++iServed;
        }
        else
        {
            EXPECT_EQ(pProcess->exitCode(), 2);
            EXPECT_EQ(strErr, "error: another client took over the control connection\n");
        }
    }
    EXPECT_GT(iServed, 0);
}

// A reply far larger than one socket read: the pictures alone hold 1,500,500 bytes, so the program
// has to put it together from many pieces.
TEST_F(ControlApplicationTest, ThousandEntryPlaylistWithPictures)
{
    for (int i = 1; i <= 1000; ++i)
    {
        // Sizes differ by one byte from entry to entry, so a mixed-up picture shows in the printed
        // size. The fill byte wraps after 255, which brings in zero bytes too (i = 256).
        QByteArray baPicture(1000 + i, char(i));
        // The path contains characters that XML must escape. The length grows in eighths, which
        // three decimals show exactly: 60.125 for the first entry, 60 + 1000/8 = 185.000 for the
        // last.
        Player.vPlaylist.push_back({QStringLiteral("/music/%1 & <x>.flac").arg(i), "Artist", "Performer", "Album",
                                    QStringLiteral("Song %1").arg(i), 60.0 + i / 8.0, baPicture});
    }
    const clRun Run = run("--playlist-get");
    EXPECT_EQ(Run.iExitCode, 0);
    // Two lines per entry, so entry n is at 2(n-1) and the line after it; entry 1000 is at 1998
    // and 1999. The assertion keeps those indexes in range.
    ASSERT_EQ(Run.listErr.size(), 2000) << Run.listErr.mid(0, 3).join('|').toStdString();
    EXPECT_EQ(Run.listErr[0], "[1] /music/1 & <x>.flac");
    EXPECT_EQ(Run.listErr[1], "\tArtist/Performer/Album/Song 1 60.125 (1001)");
    EXPECT_EQ(Run.listErr[1998], "[1000] /music/1000 & <x>.flac");
    EXPECT_EQ(Run.listErr[1999], "\tArtist/Performer/Album/Song 1000 185.000 (2000)");
}

// The bytes on the wire between the two programs, passed whole, byte by byte
// and with replies joined: the same requests, replies and printed lines.
TEST_F(ControlApplicationTest, ExactBytesBetweenTheProgramsHowEverTheyAreCut)
{
    const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // Builds a document as it goes over the wire: declaration, content and one closing line feed,
    // the same line feed the relay counts.
    auto doc = [&](const char *cp) { return kDecl + cp + "\n"; };
    // Covers the three things that need encoding: "&" becomes "&amp;", "Ä" travels as UTF-8 and
    // the four picture bytes as base64, "iVBORw==". The explicit length 4 fixes how many bytes the
    // picture has.
    Player.vPlaylist = {{"/m/a & b.flac", "Ä", "P", "Al", "S", 185.0, QByteArray("\x89PNG", 4)}};
    struct
    {
        QStringList listArgs;
        QByteArray baUp, baDown;
        QStringList listErr;
    } const aCases[] = {
        {{"--play"}, doc("<Play/>"), doc("<Play result=\"OK\"/>"), {}},
        {{"--seek", "185"}, doc("<Seek position=\"185\"/>"), doc("<Seek result=\"OK\"/>"), {}},
        {{"--volume", "-20"}, doc("<Volume value=\"-20\"/>"), doc("<Volume result=\"OK\"/>"), {}},
        {{"--state"}, doc("<State/>"),
         doc("<State state=\"2\" mode=\"0\" filter=\"6\" shaper=\"5\" rate=\"0\" volume=\"-20\" active_mode=\"0\" active_rate=\"44100\"/>"),
         {"state: 2 0:(6, 5, 0) -20.000000 0:44100"}},
        {{"--get-modes"}, doc("<GetModes/>"),
         doc("<GetModes><ModesItem index=\"0\" name=\"Auto\" value=\"-1\"/><ModesItem index=\"1\" name=\"PCM\" value=\"0\"/></GetModes>"),
         {"[0] \"Auto\" -1", "[1] \"PCM\" 0"}},
        {{"--playlist-get"}, doc("<PlaylistGet/>"),
         doc("<PlaylistGet><PlaylistItem index=\"1\" uri=\"/m/a &amp; b.flac\" artist=\"Ä\" performer=\"P\" album=\"Al\" "
             "song=\"S\" length=\"185.000\" picture=\"iVBORw==\"/></PlaylistGet>"),
         {"[1] /m/a & b.flac", "\tÄ/P/Al/S 185.000 (4)"}},
        {{"file:///x.flac", "-q", "http://h/y"},
         doc("<PlaylistAdd uri=\"file:///x.flac\" queued=\"0\"/>") + doc("<PlaylistAdd uri=\"http://h/y\" queued=\"1\"/>"),
         doc("<PlaylistAdd result=\"OK\"/>") + doc("<PlaylistAdd result=\"OK\"/>"), {}},
    };
    for (clRelay::eMode eMode : {clRelay::eMode::Whole, clRelay::eMode::ByteWise, clRelay::eMode::Joined})
    {
        for (const auto &Case : aCases)
        {
            // A new relay per case starts with empty logs. The expected replies tell how many
            // documents to join: 1 in most cases, 2 for the two entries added in the last one.
            clRelay Relay(Server.port(), eMode, Case.baDown.count('\n'));
            const clRun Run = run(QStringList{QStringLiteral("127.0.0.1:%1").arg(Relay.port())} + Case.listArgs);
            const std::string strCase = Case.listArgs.join(' ').toStdString() + " mode " + std::to_string(int(eMode));
            EXPECT_EQ(Run.iExitCode, 0) << strCase;
            // Byte for byte, so a change in attribute order, number format or spacing fails here
            // even if both programs would still understand each other.
            EXPECT_EQ(Relay.baUp, Case.baUp) << strCase;
            EXPECT_EQ(Relay.baDown, Case.baDown) << strCase;
            EXPECT_EQ(Run.listErr, Case.listErr) << strCase;
        }
    }
}

// The same request through different spellings of the loopback host, then spellings that must be
// refused as usage errors.
TEST_F(ControlApplicationTest, HostNamesAddressesAndPorts)
{
    const QString strPort = QString::number(Server.port());
    QStringList listHosts{"localhost:" + strPort, "127.0.0.1:" + strPort};
    // Finds out whether this machine has IPv6 loopback and the server can be reached there; if
    // not, "[::1]" is left out and the test does not fail.
    QTcpSocket Probe;
    Probe.connectToHost(QHostAddress::LocalHostIPv6, Server.port());
    if (Probe.waitForConnected(2000))
    {
        listHosts << "[::1]:" + strPort;
        // The server sees the probe come and go before the real clients.
        EXPECT_TRUE(RunUntil([&] { return Server.hasClient(); }, 10000));
        Probe.abort();
        // The server has to have noticed that the probe left, or the first program run would take
        // over from a client that still counts as connected.
        EXPECT_TRUE(RunUntil([&] { return !Server.hasClient(); }, 10000));
    }
    Probe.abort();
    for (const QString &strHostArg : listHosts)
    {
        Player.vCalls.clear();
        const clRun Run = run({strHostArg, "--next"});
        EXPECT_EQ(Run.iExitCode, 0) << strHostArg.toStdString() << "\n"
                                    << Run.listErr.join("\n").toStdString();
        EXPECT_EQ(Player.vCalls, QStringList{"next()"}) << strHostArg.toStdString();
    }
    // Port 0, a port that is no number, a bracket that is not closed and an empty host.
    for (const QString &strBad : {QString("127.0.0.1:0"), QString("127.0.0.1:x"), QString("[::1"), QString(":4321")})
        EXPECT_EQ(run({strBad, "--next"}).iExitCode, 1) << strBad.toStdString();
}

// The player serves on VLT_CONTROL_PORT when it is set, and so a host named
// without a port is asked there; a port on the command line still wins.
TEST_F(ControlApplicationTest, PortFromTheEnvironment)
{
    // A second server with its own player shows which port was used: the variable names the first
    // server, the command line the second.
    clControlServer Other;
    ASSERT_TRUE(Other.listen(false, 0));
    vlt_test::clFakeControlPlayer OtherPlayer{Other};
    // run() adds this after removing any inherited value, so the program sees exactly this port.
    envExtra.insert("VLT_CONTROL_PORT", QString::number(Server.port()));
    for (const QString &strHostArg : {QString("127.0.0.1"), QString("localhost")})
    {
        Player.vCalls.clear();
        const clRun Run = run({strHostArg, "--next"});
        EXPECT_EQ(Run.iExitCode, 0) << strHostArg.toStdString() << "\n" << Run.listErr.join("\n").toStdString();
        EXPECT_EQ(Player.vCalls, QStringList{"next()"}) << strHostArg.toStdString();
    }
    Player.vCalls.clear();
    const clRun Run = run({QStringLiteral("127.0.0.1:%1").arg(Other.port()), "--stop"});
    EXPECT_EQ(Run.iExitCode, 0) << Run.listErr.join("\n").toStdString();
    EXPECT_EQ(OtherPlayer.vCalls, QStringList{"stop()"});
    // The variable still points to this player, so a program that preferred it to the port on the
    // command line would leave a call here.
    EXPECT_TRUE(Player.vCalls.isEmpty());

    // 65536 is one above the highest port and 0 just below the lowest usable one. The message has
    // to name the variable, as the command line itself is in order.
    for (const char *cpBad : {"0", "65536", "port", "-1"})
    {
        envExtra.insert("VLT_CONTROL_PORT", cpBad);
        const clRun Bad = run({"127.0.0.1", "--next"});
        EXPECT_EQ(Bad.iExitCode, 1) << cpBad;
        EXPECT_TRUE(Bad.listErr.join("\n").contains("VLT_CONTROL_PORT")) << Bad.listErr.join("\n").toStdString();
    }
    EXPECT_TRUE(Player.vCalls.isEmpty());
}
