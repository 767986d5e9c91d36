// Helpers for tests that run Qt objects on the test's own thread.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace vlt_test
{

// The one application object of a test process.
inline QCoreApplication &QtApplication()
{
    static int iArgc = 1;
    static char szName[] = "vlt-test";
    static char *apArgv[] = {szName, nullptr};
    static QCoreApplication *pApplication =
        QCoreApplication::instance() ? QCoreApplication::instance()
                                     : new QCoreApplication(iArgc, apArgv);
    return *pApplication;
}

// Runs the event loop until fnDone holds or iTimeoutMs has passed; returns
// whether fnDone held.
inline bool RunUntil(const std::function<bool()> &fnDone, int iTimeoutMs = 5000)
{
    QElapsedTimer Clock;
    Clock.start();
    while (!fnDone())
    {
        if (Clock.elapsed() > iTimeoutMs)
            return false;
        QEventLoop Loop;
        QTimer::singleShot(1, &Loop, &QEventLoop::quit);
        Loop.exec();
    }
    return true;
}

// Runs the event loop for iMs milliseconds.
inline void RunFor(int iMs)
{
    QEventLoop Loop;
    QTimer::singleShot(iMs, &Loop, &QEventLoop::quit);
    Loop.exec();
}

}  // namespace vlt_test

#include <QByteArray>
#include <QStringList>

#include <ostream>

// Readable failure messages for Qt values in GoogleTest.
inline void PrintTo(const QByteArray &ba, std::ostream *pStream)
{
    *pStream << '"' << ba.toStdString() << '"';
}

inline void PrintTo(const QString &str, std::ostream *pStream)
{
    *pStream << '"' << str.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *pStream)
{
    *pStream << '{' << list.join(QStringLiteral(" | ")).toStdString() << '}';
}
