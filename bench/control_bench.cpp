// Round trips of the remote-control protocol on loopback: one request and its
// reply at a time (latency), a hundred requests in one write (throughput),
// and the run of the vlt-control program. The reference is a plain Qt socket
// echo on the same thread layout, which is the floor any Qt-based server can
// reach: the difference is the server's framing, parsing, dispatch and reply.
#include <benchmark/benchmark.h>

#include "control/ControlServer.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <memory>
#include <mutex>
#include <condition_variable>

namespace
{

const QByteArray kPlay = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Play/>\n";
const QByteArray kState = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><State/>\n";
const QByteArray kEchoReply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Play result=\"OK\"/>\n";

// A server thread with its own event loop: the control server answering like
// the window does, and the echo reference beside it.
class clServerThread
{
public:
    clServerThread()
    {
        Thread.start();
        QMetaObject::invokeMethod(
            &Anchor,
            [this] {
                pServer = std::make_unique<clControlServer>();
                QObject::connect(pServer.get(), &clControlServer::play, [] {});
                QObject::connect(pServer.get(), &clControlServer::state, [this] {
                    pServer->writeState(2, 0, 6, 5, 0, -20.0, 0, 44100);
                });
                pServer->listen(false, 0);
                pEcho = std::make_unique<QTcpServer>();
                QObject::connect(pEcho.get(), &QTcpServer::newConnection, [this] {
                    QTcpSocket *pSocket = pEcho->nextPendingConnection();
                    QObject::connect(pSocket, &QTcpSocket::readyRead, [pSocket] {
                        const QByteArray ba = pSocket->readAll();
                        for (int i = ba.count('\n'); i > 0; --i)
                            pSocket->write(kEchoReply);
                    });
                });
                pEcho->listen(QHostAddress::LocalHost, 0);
                std::lock_guard<std::mutex> Lock(Mutex);
                uControlPort = pServer->port();
                uEchoPort = pEcho->serverPort();
                Ready.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> Lock(Mutex);
        Ready.wait(Lock, [this] { return uControlPort != 0 && uEchoPort != 0; });
    }
    ~clServerThread()
    {
        QMetaObject::invokeMethod(
            &Anchor, [this] { pServer.reset(); pEcho.reset(); }, Qt::BlockingQueuedConnection);
        Thread.quit();
        Thread.wait();
    }
    quint16 uControlPort = 0;
    quint16 uEchoPort = 0;

private:
    struct clAnchor : QObject
    {
        explicit clAnchor(QThread &T) { moveToThread(&T); }
    };
    QThread Thread;
    clAnchor Anchor{Thread};
    std::unique_ptr<clControlServer> pServer;
    std::unique_ptr<QTcpServer> pEcho;
    std::mutex Mutex;
    std::condition_variable Ready;
};

clServerThread &Servers()
{
    static clServerThread Threads;
    return Threads;
}

// Writes the request iCount times in one write and reads until iCount replies
// (line feeds) have come back.
bool Exchange(QTcpSocket &Socket, const QByteArray &baRequest, int iCount)
{
    Socket.write(baRequest.repeated(iCount));
    int iLines = 0;
    while (iLines < iCount)
    {
        if (Socket.bytesAvailable() == 0 && !Socket.waitForReadyRead(5000))
            return false;
        iLines += Socket.readAll().count('\n');
    }
    return true;
}

void RoundTrips(benchmark::State &State, quint16 uPort, const QByteArray &baRequest, int iBatch)
{
    QTcpSocket Socket;
    Socket.connectToHost(QHostAddress::LocalHost, uPort);
    if (!Socket.waitForConnected(5000))
    {
        State.SkipWithError("no connection");
        return;
    }
    Socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Exchange(Socket, baRequest, 1);
    for (auto _ : State)
    {
        if (!Exchange(Socket, baRequest, iBatch))
        {
            State.SkipWithError("no reply");
            break;
        }
    }
    State.SetItemsProcessed(State.iterations() * iBatch);
}

void BM_ControlPlay(benchmark::State &State)
{
    RoundTrips(State, Servers().uControlPort, kPlay, int(State.range(0)));
}

void BM_ControlState(benchmark::State &State)
{
    RoundTrips(State, Servers().uControlPort, kState, int(State.range(0)));
}

void BM_QtSocketEcho(benchmark::State &State)
{
    RoundTrips(State, Servers().uEchoPort, kPlay, int(State.range(0)));
}

#ifdef VLT_CONTROL_EXE
// One whole run of the program: start, connect, request, reply, exit.
void BM_VltControlRun(benchmark::State &State)
{
    const QString strHost = QStringLiteral("127.0.0.1:%1").arg(Servers().uControlPort);
    for (auto _ : State)
    {
        QProcess Process;
        Process.start(QStringLiteral(VLT_CONTROL_EXE), {strHost, QStringLiteral("--play")});
        if (!Process.waitForFinished(10000) || Process.exitCode() != 0)
        {
            State.SkipWithError("vlt-control failed");
            break;
        }
    }
}
BENCHMARK(BM_VltControlRun)->Unit(benchmark::kMillisecond)->Iterations(30);
#endif

}  // namespace

BENCHMARK(BM_ControlPlay)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ControlState)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_QtSocketEcho)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication Application(argc, argv);
    // The request trace lines go to the standard error stream; they would
    // measure the terminal, not the protocol.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
