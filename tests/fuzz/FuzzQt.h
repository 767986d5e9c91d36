// Helpers of the Qt harnesses: one application object, and an event loop
// turned while a plain loopback socket of the harness trades bytes with the
// Qt object under test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vlt_fuzz
{

inline void MakeApplication()
{
    // The objects' debug lines for every input would cost more than the
    // exchange.
    static bool bQuiet = (qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {}), true);
    (void)bQuiet;
    static int iArgc = 1;
    static char acName[] = "fuzz";
    static char *apArgv[] = {acName, nullptr};
    static QCoreApplication App(iArgc, apArgv);
}

// Sends the bytes on iFd, closes its sending side, and turns the event loop
// (reading and dropping what comes back) until the other side closes or
// fnDone says so. The loop sleeps until the object under test or the other
// end acts; a bound of a few seconds makes a hang show as slowness rather
// than a stuck run.
inline void Exchange(int iFd, const uint8_t *pucData, size_t sizeData, const std::function<bool()> &fnDone)
{
    ::fcntl(iFd, F_SETFL, ::fcntl(iFd, F_GETFL) | O_NONBLOCK);
    size_t sizeSent = 0;
    bool bShut = false, bEnded = false, bLate = false;
    char acDrain[65536];
    auto pump = [&] {
        if (sizeSent < sizeData)
        {
            const ssize_t iSent = ::send(iFd, pucData + sizeSent, sizeData - sizeSent, MSG_NOSIGNAL);
            if (iSent > 0)
                sizeSent += static_cast<size_t>(iSent);
            else if (iSent < 0 && errno != EAGAIN && errno != EINTR)
                sizeSent = sizeData;
        }
        if (sizeSent == sizeData && !bShut)
        {
            ::shutdown(iFd, SHUT_WR);
            bShut = true;
        }
        for (;;)
        {
            const ssize_t iGot = ::recv(iFd, acDrain, sizeof(acDrain), 0);
            if (iGot > 0)
                continue;
            if (iGot == 0 || (errno != EAGAIN && errno != EINTR))
                bEnded = true;
            break;
        }
    };
    QSocketNotifier Readable(iFd, QSocketNotifier::Read);
    QObject::connect(&Readable, &QSocketNotifier::activated, pump);
    QSocketNotifier Writable(iFd, QSocketNotifier::Write);
    QObject::connect(&Writable, &QSocketNotifier::activated, [&] {
        pump();
        if (bShut)
            Writable.setEnabled(false);
    });
    QTimer Deadline;
    Deadline.setSingleShot(true);
    QObject::connect(&Deadline, &QTimer::timeout, [&] { bLate = true; });
    Deadline.start(5000);
    pump();
    while (!bEnded && !bLate && !(bShut && fnDone && fnDone()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace vlt_fuzz
