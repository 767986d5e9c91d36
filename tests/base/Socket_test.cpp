/*
 * Exercises the descriptor life, connecting, accepting, waiting and byte transfers of clSocket,
 * and the clSocketOp waits over arrays, on real sockets and pipes. Typically a listener takes a
 * port from the system, a client connects to it, and the test acts on one end and watches the
 * other. ErrorOf turns an expected exception into text, which is compared with SysText's join of
 * call chain and system message. Where timing or the network stack decides the outcome, the tests
 * wait within a bound, accept either result or skip.
 */
#include "base/Socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace
{

// The colon is added here, so callers pass the chain without it: "clSocket::Close(): close()" and
// EBADF give "clSocket::Close(): close(): " followed by the strerror text.
std::string SysText(const char *cpPrefix, int iErr)
{
    return std::string(cpPrefix) + ": " + std::strerror(iErr);
}

// A TCP listener on 127.0.0.1 with a port the system chose.
class clLoopbackServer
{
public:
    explicit clLoopbackServer(int iBacklog = 8)
    {
        sock.Create(AF_INET, SOCK_STREAM, 0);
        // Address reuse is consulted when binding, so it has to be set before Bind.
        sock.SetReUse(true);
        sock.Bind(clSocketAddrIPv4("127.0.0.1", 0));
        sock.Listen(iBacklog);
        // Only after Bind does the socket have its real port; addr is what clients connect to.
        sock.GetSockName(addr);
    }
    clSocket sock;
    clSocketAddrIPv4 addr;
};

// A connected TCP pair over loopback: client object and accepted descriptor.
struct ConnectedPair
{
    // Declared first, so it is already listening when the constructor body connects, and it is
    // destroyed last, after both ends of the connection.
    clLoopbackServer server;
    clSocket client;
    clSocket peer;
    ConnectedPair()
    {
        client.Create(AF_INET, SOCK_STREAM, 0);
        EXPECT_TRUE(client.Connect(server.addr, 2000));
        peer.iSockH = server.sock.Accept(static_cast<clSocketAddr **>(nullptr), 2000);
        EXPECT_GE(peer.iSockH, 0);
    }
};

// A port on 127.0.0.1 where nothing listens.
clSocketAddrIPv4 ClosedPort()
{
    // Binding to port 0 serves only to learn a free number. Without Listen, a connection attempt
    // to that port is refused.
    clSocket sock;
    sock.Create(AF_INET, SOCK_STREAM, 0);
    sock.Bind(clSocketAddrIPv4("127.0.0.1", 0));
    clSocketAddrIPv4 addr;
    sock.GetSockName(addr);
    return addr;  // the socket closes, nobody listens there
}

bool IsBlocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
}

// Moves a descriptor above select's limit of 1024.
int MoveHigh(int fd, int iTarget)
{
    // The original number is closed whether or not dup2 worked. On failure, for example when
    // iTarget exceeds the process limit for open files, the caller gets -1 and its socket is gone.
    int iHigh = dup2(fd, iTarget);
    close(fd);
    return iHigh;
}

// X is named by the caller and Fn deduced. An exception of an unrelated type is not caught here
// and fails the test, while a missing one shows up as "(no exception)" in the comparison.
template <class X, class Fn>
std::string ErrorOf(Fn fn)
{
    try
    {
        fn();
    }
    catch (const X &x)
    {
        return x.what();
    }
    return "(no exception)";
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptor life

TEST(Socket, CloseCreateAndDestroy)
{
    clSocket sock;
    EXPECT_EQ(sock.iSockH, -1);
    EXPECT_TRUE(sock.bAutoClose);
    // Closing an object that holds no descriptor does nothing, however often it is called.
    EXPECT_NO_THROW(sock.Close());
    EXPECT_NO_THROW(sock.Close());

    sock.Create(AF_INET, SOCK_STREAM, 0);
    int iFirst = sock.iSockH;
    ASSERT_GE(iFirst, 0);
    sock.Create(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock.iSockH, 0);
    // Create has closed the first socket. The kernel hands out the lowest free number, so both
    // sockets may have the same one, and then there is nothing to check.
    if (sock.iSockH != iFirst)
    {
        EXPECT_EQ(fcntl(iFirst, F_GETFD), -1);
    }

    EXPECT_EQ(ErrorOf<clXSocket>([&] { sock.Create(12345, SOCK_STREAM, 0); }),
              SysText("clSocket::Create(): socket()", EAFNOSUPPORT));
    // The failed Create did not keep the datagram socket from before: the object is empty
    // afterwards.
    EXPECT_EQ(sock.iSockH, -1);

    // Closed behind its back: the destructor stays quiet.
    {
        clSocket gone;
        gone.Create(AF_INET, SOCK_STREAM, 0);
        close(gone.iSockH);
        // An explicit Close reports the failure by exception. The destructor at the closing brace
        // must not, because an exception leaving a destructor ends the program.
        EXPECT_EQ(ErrorOf<clXSocket>([&] { gone.Close(); }), SysText("clSocket::Close(): close()", EBADF));
    }

    // Without auto-close the descriptor outlives the object.
    int iKept;
    {
        clSocket keep;
        keep.Create(AF_INET, SOCK_STREAM, 0);
        keep.bAutoClose = false;
        // The number is saved while the object exists, since it is the only way left to reach and
        // close the socket later.
        iKept = keep.iSockH;
    }
    EXPECT_NE(fcntl(iKept, F_GETFD), -1);
    close(iKept);
}

TEST(Socket, SetBlockingTogglesOnlyNonBlocking)
{
    clSocket sock;
    sock.Create(AF_INET, SOCK_STREAM, 0);
    int iBefore = fcntl(sock.iSockH, F_GETFL);
    sock.SetBlocking(false);
    EXPECT_FALSE(IsBlocking(sock.iSockH));
    sock.SetBlocking(true);
    // Comparing the whole flag word, not just O_NONBLOCK, shows that the other flags survive both
    // switches.
    EXPECT_EQ(fcntl(sock.iSockH, F_GETFL), iBefore);

    clSocket closed;
    // This message carries no system error text, so it is compared with a plain literal and not
    // with SysText.
    EXPECT_EQ(ErrorOf<clXSocket>([&] { closed.SetBlocking(true); }),
              "clSocket::SetBlocking(): fcntl(F_GETFL)");
}

TEST(Socket, CreatePairCarriesBytesBothWays)
{
    clSocket sock;
    int iOther = sock.CreatePair(SOCK_STREAM);
    ASSERT_GE(iOther, 0);
    EXPECT_EQ(sock.Send("ping", 4, 0), 4);
    // The zeroed buffer supplies the terminating 0 that the 4 received bytes do not bring.
    char ca[8] = {};
    EXPECT_EQ(read(iOther, ca, sizeof(ca)), 4);
    EXPECT_STREQ(ca, "ping");
    EXPECT_EQ(write(iOther, "pong", 4), 4);
    EXPECT_EQ(sock.Read(ca, 4), 4);
    EXPECT_EQ(std::string(ca, 4), "pong");
    close(iOther);
    // With the other end closed, Read returns 0 for end of stream and does not throw.
    EXPECT_EQ(sock.Read(ca, 4), 0);

    // Write also serves a descriptor that is no socket.
    int iaPipe[2];
    ASSERT_EQ(pipe(iaPipe), 0);
    clSocket writer;
    // A pipe refuses send() with ENOTSOCK, so Write must get the bytes out in a way that suits
    // other descriptors too. The write end now belongs to writer; the test closes only the read
    // end.
    writer.iSockH = iaPipe[1];
    EXPECT_EQ(writer.Write("via pipe", 8), 8);
    EXPECT_EQ(read(iaPipe[0], ca, 8), 8);
    EXPECT_EQ(std::string(ca, 8), "via pipe");
    close(iaPipe[0]);
}

// ---------------------------------------------------------------------------
// Connection

TEST(Socket, ConnectWithTimeOutSucceedsAndStaysBlocking)
{
    clLoopbackServer server;
    clSocket client;
    client.Create(AF_INET, SOCK_STREAM, 0);
    EXPECT_TRUE(client.Connect(server.addr, 2000));
    // Whatever mode a time-limited connect uses internally, the caller must get the descriptor
    // back in blocking mode.
    EXPECT_TRUE(IsBlocking(client.iSockH));
    EXPECT_TRUE(client.IsConnected());
}

TEST(Socket, ConnectsOverIPv6Loopback)
{
    clSocket listener;
    try
    {
        listener.Create(AF_INET6, SOCK_STREAM, 0);
        // Bind is inside the try as well, because a system can create IPv6 sockets and still have
        // no ::1 address.
        listener.Bind(clSocketAddrIPv6("::1", 0));
    }
    catch (const clXSocket &x)
    {
        GTEST_SKIP() << "no IPv6 loopback: " << x.what();
    }
    listener.Listen(2);
    std::unique_ptr<clSocketAddr> addr(listener.GetSockName());
    ASSERT_STREQ(addr->GetType(), "ipv6");
    clSocket client;
    client.Create(addr->GetFamily(), SOCK_STREAM, 0);
    EXPECT_TRUE(client.Connect(*addr, 2000));
    clSocketAddr *pPeer = nullptr;
    int iFd = listener.Accept(&pPeer, 2000);
    // Ownership is taken before the ASSERT, which may return from the test. After a time-out this
    // holds a null pointer, which is harmless.
    std::unique_ptr<clSocketAddr> peer(pPeer);
    ASSERT_GE(iFd, 0);
    EXPECT_STREQ(peer->AsString().c_str(), "::1");
    close(iFd);
}

TEST(Socket, ConnectRefusedIsAnErrorNotSuccess)
{
    clSocketAddrIPv4 addr = ClosedPort();
    for (unsigned ms : {0u, 1000u})
    {
        clSocket client;
        client.Create(AF_INET, SOCK_STREAM, 0);
        bool bResult = false;
        std::string strErr = ErrorOf<clXSocket>([&] { bResult = client.Connect(addr, ms); });
        // With 0 ms Connect may return false without an exception, which means "not finished yet".
        // With 1000 ms the refusal has to arrive as an exception.
        if (ms == 0 && !bResult && strErr == "(no exception)")
            continue;  // a poll of 0 ms may come before the refusal
        EXPECT_EQ(strErr, SysText("clSocket::Connect(): connect()", ECONNREFUSED)) << ms;
        // The blocking mode must be restored on the error path too.
        EXPECT_TRUE(IsBlocking(client.iSockH));
    }

    clSocket blocking;
    blocking.Create(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(ErrorOf<clXSocket>([&] { blocking.Connect(addr); }),
              SysText("clSocket::Connect(): connect()", ECONNREFUSED));
}

TEST(Socket, ConnectToSilentPeerTimesOut)
{
    // A listener whose queue is full drops further handshakes, so the next
    // attempt never completes.
    clLoopbackServer server(0);
    // The clients stay in the array so that their connections remain open and keep filling the
    // queue, which nobody empties with Accept.
    std::unique_ptr<clSocket> aClients[16];
    bool bTimedOut = false;
    for (auto &pClient : aClients)
    {
        pClient = std::make_unique<clSocket>();
        pClient->Create(AF_INET, SOCK_STREAM, 0);
        // Only the attempt that ends the loop waits its full 200 ms; attempts that are accepted
        // into the queue return at once.
        if (!pClient->Connect(server.addr, 200))
        {
            bTimedOut = true;
            EXPECT_TRUE(IsBlocking(pClient->iSockH));
            break;
        }
    }
    if (!bTimedOut)
        GTEST_SKIP() << "this network stack completes every loopback handshake";
}

TEST(Socket, AcceptForms)
{
    clLoopbackServer server;
    // Running out of time is no error for Accept: it returns -1 and throws nothing.
    EXPECT_EQ(server.sock.Accept(static_cast<clSocketAddr **>(nullptr), 100), -1);

    clSocket c1;
    c1.Create(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(c1.Connect(server.addr, 2000));
    clSocketAddr *pPeer = nullptr;
    int iFd = server.sock.Accept(&pPeer, 2000);
    ASSERT_GE(iFd, 0);
    std::unique_ptr<clSocketAddr> peer(pPeer);
    ASSERT_NE(pPeer, nullptr);
    EXPECT_STREQ(peer->GetType(), "ipv4");
    EXPECT_STREQ(peer->AsString().c_str(), "127.0.0.1");
    close(iFd);

    clSocket c2;
    c2.Create(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(c2.Connect(server.addr, 2000));
    clSocketAddrIPv4 peer2;
    // The time means different things: 0 makes Accept block without limit, while WaitRead(0) only
    // polls.
    iFd = server.sock.Accept(peer2, 0);  // blocking accept, a client is there
    ASSERT_GE(iFd, 0);
    clSocketAddrIPv4 local2;
    c2.GetSockName(local2);
    EXPECT_EQ(peer2.GetPort(), local2.GetPort());
    close(iFd);

    clSocket closed;
    sockaddr_in sa;
    socklen_t sizeSa = sizeof(sa);
    try
    {
        // With 0 ms the call goes straight to accept(), which reports the bad descriptor. With 50
        // ms, below, the wait comes first, so the text gains the WaitRead() and select() parts.
        closed.Accept(reinterpret_cast<sockaddr *>(&sa), &sizeSa, 0);
        FAIL();
    }
    catch (const clXSocket &x)
    {
        EXPECT_EQ(std::string(x.what()), SysText("clSocket::Accept(): accept()", EBADF));
        EXPECT_EQ(x.GetErrno(), EBADF);
    }
    EXPECT_EQ(ErrorOf<clXSocket>([&] { closed.Accept(reinterpret_cast<sockaddr *>(&sa), &sizeSa, 50); }),
              "clSocket::Accept(): " + SysText("clSocket::WaitRead(): select()", EBADF));
}

// ---------------------------------------------------------------------------
// Waits

TEST(Socket, WaitsReportReadinessEndOfStreamAndTimeOut)
{
    ConnectedPair pair;
    EXPECT_FALSE(pair.client.WaitRead(0));
    EXPECT_FALSE(pair.client.WaitRead(50));
    EXPECT_TRUE(pair.client.WaitWrite(1000));
    // Nothing is there to read, but the socket can be written, and either condition is enough.
    EXPECT_TRUE(pair.client.WaitReadWrite(1000));
    pair.peer.Send("x", 1, 0);
    EXPECT_TRUE(pair.client.WaitRead(2000));
    char c;
    EXPECT_EQ(pair.client.Recv(&c, 1, 0), 1);
    pair.peer.Close();
    EXPECT_TRUE(pair.client.WaitRead(2000));
    // Without a time there is no limit to this wait, so the test would hang here if end of stream
    // did not stay readable.
    EXPECT_TRUE(pair.client.WaitRead());
    EXPECT_EQ(pair.client.Recv(&c, 1, 0), 0);

    clSocket closed;
    EXPECT_EQ(ErrorOf<clXSocket>([&] { closed.WaitRead(10); }),
              SysText("clSocket::WaitRead(): select()", EBADF));
    EXPECT_EQ(ErrorOf<clXSocket>([&] { closed.WaitWrite(10); }),
              SysText("clSocket::WaitWrite(): select()", EBADF));
}

TEST(Socket, WaitsWorkOnDescriptorsAbove1024)
{
    clLoopbackServer server;
    clSocket client;
    client.Create(AF_INET, SOCK_STREAM, 0);
    // Moved before Connect, so that the wait inside the time-limited connect also runs on the high
    // number.
    client.iSockH = MoveHigh(client.iSockH, 1500);
    ASSERT_EQ(client.iSockH, 1500);
    EXPECT_TRUE(client.Connect(server.addr, 2000));
    clSocket peer;
    peer.iSockH = MoveHigh(server.sock.Accept(static_cast<clSocketAddr **>(nullptr), 2000), 1600);
    ASSERT_EQ(peer.iSockH, 1600);

    EXPECT_FALSE(client.WaitRead(20));
    peer.Send("hello\n", 6, 0);
    EXPECT_TRUE(client.WaitRead(2000));
    EXPECT_TRUE(client.WaitWrite(2000));
    clString strLine;
    // Six bytes were sent. The newline ends the line and is neither counted nor stored, which
    // leaves 5.
    EXPECT_EQ(client.RecvLine(strLine, 2000), 5);
    EXPECT_STREQ(strLine.c_str(), "hello");

    const int iaFds[] = {client.iSockH, peer.iSockH};
    // The result is a bit mask by position in the array, not by descriptor number: entry 0 gives
    // 1, entry 1 gives 2, both together 3.
    EXPECT_EQ(clSocketOp::WaitWrite(iaFds, 2, 1000), 3u);
}

TEST(Socket, UrgentDataIsAnExceptionalCondition)
{
    ConnectedPair pair;
    if (send(pair.peer.iSockH, "!", 1, MSG_OOB) != 1)
        GTEST_SKIP() << "no urgent data on this network stack";
    // Give the byte time to arrive (bounded).
    bool bArrived = false;
    // With nothing to report each round waits 20 ms, so 100 rounds limit the whole loop to about 2
    // seconds.
    for (int i = 0; i < 100 && !bArrived; i++)
    {
        try
        {
            pair.client.WaitRead(20);
        }
        catch (const clXSocketError &)
        {
            bArrived = true;
        }
    }
    if (!bArrived)
        GTEST_SKIP() << "urgent data is not reported as exceptional here";
    // The urgent byte is never read, so the condition persists and all three kinds of wait see it,
    // even with 0 ms.
    EXPECT_EQ(ErrorOf<clXSocketError>([&] { pair.client.WaitRead(0); }), "clSocket::WaitRead(): socket error");
    EXPECT_EQ(ErrorOf<clXSocketError>([&] { pair.client.WaitWrite(0); }), "clSocket::WaitWrite(): socket error");
    EXPECT_EQ(ErrorOf<clXSocketError>([&] { pair.client.WaitReadWrite(0); }),
              "clSocket::WaitReadWrite(): socket error");

    // In an array wait it throws although another descriptor is ready.
    ConnectedPair ready;
    ready.peer.Send("r", 1, 0);
    ASSERT_TRUE(ready.client.WaitRead(2000));
    // The readable socket is entry 0 and would give the mask 1, but the exceptional entry 1 takes
    // precedence.
    const int iaFds[] = {ready.client.iSockH, pair.client.iSockH};
    EXPECT_EQ(ErrorOf<clXSocketError>([&] { clSocketOp::WaitRead(iaFds, 2, 100); }),
              "clSocket::WaitRead(): socket error");
}

namespace
{
// Empty but necessary: the default action of SIGUSR1 ends the process, and an ignored signal would
// not interrupt the wait.
void OnSignal(int) {}
}  // namespace

TEST(Socket, WaitInterruptedBySignalReturnsFalse)
{
    struct sigaction saNew {};
    struct sigaction saOld;
    saNew.sa_handler = OnSignal;  // no SA_RESTART: the wait sees EINTR
    sigaction(SIGUSR1, &saNew, &saOld);
    // Built before the thread starts, so that the signal cannot interrupt its connect or accept.
    ConnectedPair pair;
    pthread_t self = pthread_self();
    std::thread killer([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Sent to this one thread, since a signal for the whole process could be delivered to
        // another thread. The pause of 100 ms lets the wait begin first.
        pthread_kill(self, SIGUSR1);
    });
    auto tStart = std::chrono::steady_clock::now();
    bool bResult = pair.client.WaitRead(10000);
    auto tWaited = std::chrono::steady_clock::now() - tStart;
    // The thread must be finished before the old handler returns, or a late signal could meet the
    // default action and end the process.
    killer.join();
    sigaction(SIGUSR1, &saOld, nullptr);
    EXPECT_FALSE(bResult);
    // Ended by the signal, not by the time-out.
    EXPECT_LT(tWaited, std::chrono::milliseconds(9000));
}

TEST(Socket, ArrayWaits)
{
    // A null array is refused even with a count of 0, while an array with a count of 0, below,
    // just waits out its time and returns 0.
    EXPECT_EQ(ErrorOf<clXSocket>([] { clSocketOp::WaitRead(nullptr, 0, 0); }),
              "clSocketOp::WaitRead(): ipSockH == NULL");
    EXPECT_EQ(ErrorOf<clXSocket>([] { clSocketOp::WaitWrite(nullptr, 0, 0); }),
              "clSocketOp::WaitWrite(): ipSockH == NULL");
    EXPECT_EQ(ErrorOf<clXSocket>([] { clSocketOp::WaitReadWrite(nullptr, 0, 0); }),
              "clSocketOp::WaitReadWrite(): ipSockH == NULL");
    const int iaNone[] = {0};
    EXPECT_EQ(clSocketOp::WaitRead(iaNone, 0, 30), 0u);

    ConnectedPair first;
    ConnectedPair second;
    const int iaFds[] = {first.client.iSockH, second.client.iSockH};
    EXPECT_EQ(clSocketOp::WaitRead(iaFds, 2, 30), 0u);
    second.peer.Send("x", 1, 0);
    // Only second has data. It is entry 1, so the mask is 1 << 1 = 2; both are writable, so the
    // next calls give 1 + 2 = 3.
    EXPECT_EQ(clSocketOp::WaitRead(iaFds, 2, 2000), 2u);
    EXPECT_EQ(clSocketOp::WaitWrite(iaFds, 2, 2000), 3u);
    EXPECT_EQ(clSocketOp::WaitReadWrite(iaFds, 2, 2000), 3u);

    // One descriptor that is not open fails the whole wait, although the first entry could be
    // written.
    const int iaBad[] = {first.client.iSockH, 1999};
    EXPECT_EQ(ErrorOf<clXSocket>([&] { clSocketOp::WaitWrite(iaBad, 2, 10); }),
              SysText("clSocket::WaitWrite(): select()", EBADF));
}

// ---------------------------------------------------------------------------
// Byte transfers

TEST(Socket, TransfersReportFailuresWithoutSignals)
{
    ConnectedPair pair;
    char ca[16];

    pair.client.SetBlocking(false);
    // Having no data on a non-blocking socket is reported as an exception with EAGAIN, so it
    // cannot be confused with the 0 of end of stream.
    EXPECT_EQ(ErrorOf<clXSocket>([&] { pair.client.Recv(ca, sizeof(ca), 0); }),
              SysText("clSocket::Recv(): recv()", EAGAIN));
    pair.client.SetBlocking(true);

    // A peer that has gone: EPIPE (or a reset), never SIGPIPE.
    pair.peer.Close();
    std::string strSend;
    // The first Send after the close may still succeed, because the kernel accepts the bytes
    // before the peer's reset comes back. Up to 50 tries with pauses of 10 ms give it about half a
    // second.
    for (int i = 0; i < 50 && strSend.empty(); i++)
    {
        try
        {
            pair.client.Send("data", 4, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        catch (const clXSocket &x)
        {
            strSend = x.what();
        }
    }
    // rfind from position 0 tests for a prefix. The system text after it is left open because it
    // can be either of two errors.
    EXPECT_EQ(strSend.rfind("clSocket::Send(): send(): ", 0), 0u) << strSend;
    std::string strWrite = ErrorOf<clXSocket>([&] { pair.client.Write("data", 4); });
    EXPECT_EQ(strWrite.rfind("clSocket::Write(): write(): ", 0), 0u) << strWrite;

    clSocket unconnected;
    unconnected.Create(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(ErrorOf<clXSocket>([&] { unconnected.Shutdown(SHUT_RDWR); }),
              SysText("clSocket::Shutdown(): shutdown()", ENOTCONN));
    clSocket closed;
    EXPECT_EQ(ErrorOf<clXSocket>([&] { closed.Read(ca, 1); }), SysText("clSocket::Read(): read()", EBADF));
}

TEST(Socket, DatagramsAndMessages)
{
    clSocket rx;
    rx.Create(AF_INET, SOCK_DGRAM, 0);
    rx.Bind(clSocketAddrIPv4("127.0.0.1", 0));
    clSocketAddrIPv4 rxAddr;
    rx.GetSockName(rxAddr);

    clSocket tx;
    tx.Create(AF_INET, SOCK_DGRAM, 0);
    const char cpRequest[] = "discover";
    // tx was never bound; the first SendTo gives it a port. The size is 9, with the terminating 0,
    // so the received text can be compared as a C string.
    EXPECT_EQ(tx.SendTo(cpRequest, sizeof(cpRequest), 0, rxAddr.Get(), rxAddr.Size()),
              static_cast<ssize_t>(sizeof(cpRequest)));
    ASSERT_TRUE(rx.WaitRead(2000));
    // Larger than the payload of any UDP datagram over IPv4, so nothing can be cut off.
    char ca[65535];
    clSocketAddrIPv4 from;
    socklen_t sizeFrom = from.Size();
    EXPECT_EQ(rx.RecvFrom(ca, sizeof(ca), 0, from.Get(), &sizeFrom), static_cast<ssize_t>(sizeof(cpRequest)));
    EXPECT_STREQ(ca, "discover");
    EXPECT_STREQ(from.AsString().c_str(), "127.0.0.1");

    clSocket pair;
    int iOther = pair.CreatePair(SOCK_DGRAM);
    char cpOut[] = "msg";
    // The length 3 leaves out the terminating 0, so that SendMsg and recv both report 3.
    iovec io {cpOut, 3};
    msghdr mh {};
    mh.msg_iov = &io;
    mh.msg_iovlen = 1;
    EXPECT_EQ(pair.SendMsg(&mh, 0), 3);
    char cpIn[8] = {};
    EXPECT_EQ(recv(iOther, cpIn, sizeof(cpIn), 0), 3);
    EXPECT_EQ(send(iOther, "back", 4, 0), 4);
    iovec ioIn {cpIn, sizeof(cpIn)};
    // The header is reused with only its buffer pointer exchanged; msg_iovlen is still 1.
    mh.msg_iov = &ioIn;
    EXPECT_EQ(pair.RecvMsg(&mh, 0), 4);
    EXPECT_EQ(std::string(cpIn, 4), "back");
    close(iOther);
}
