// libFuzzer: bytes from a player (reply documents, split and joined any way)
// into vlt-control's reply reader over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "FuzzQt.h"
#include "control-client/ControlInterface.h"

#include <QSocketNotifier>
#include <QTimer>

// Plays the server to a fresh client for each input, on a listening socket kept across calls. The
// event loop turns until the connection is up on both sides, one request goes out, and Exchange
// then sends the input as the reply. Client outlives the exchange, so its handlers run on a live
// object.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    vlt_fuzz::MakeApplication();
    static int iListen = -1;
    static uint16_t usPort = 0;
    if (iListen < 0)
    {
        iListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(iListen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        // Port 0 was bound, so the kernel picked a free one; it is read back for connectServer.
        socklen_t sizeAddr = sizeof(addr);
        ::getsockname(iListen, reinterpret_cast<sockaddr *>(&addr), &sizeAddr);
        usPort = ntohs(addr.sin_port);
        ::listen(iListen, 8);
    }
    clControlInterface Client;
    int iConn = -1;
    bool bConnected = false, bLate = false;
    QSocketNotifier Accept(iListen, QSocketNotifier::Read);
    QObject::connect(&Accept, &QSocketNotifier::activated, [&] {
        if (iConn < 0)
            iConn = ::accept4(iListen, nullptr, nullptr, SOCK_CLOEXEC);
    });
    QObject::connect(&Client, &clControlInterface::connected, [&] { bConnected = true; });
    // An error ends the wait only while the connection is not yet up.
    QObject::connect(&Client, &clControlInterface::error, [&](const QString &) { bLate = !bConnected; });
    QTimer Deadline;
    Deadline.setSingleShot(true);
    QObject::connect(&Deadline, &QTimer::timeout, [&] { bLate = true; });
    Deadline.start(5000);
    Client.connectServer(QStringLiteral("127.0.0.1"), usPort);
    // The kernel completes the handshake from the backlog, so connected may fire before or after
    // the accept; both are awaited. The timer also wakes this sleeping loop.
    while ((iConn < 0 || !bConnected) && !bLate)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (iConn < 0)
        return 0;
    // Ask for something so that a reply is awaited, as vlt-control does.
    Client.getState();
    vlt_fuzz::Exchange(iConn, pucData, sizeData, [&] { return !Client.isConnected(); });
    ::close(iConn);
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}
