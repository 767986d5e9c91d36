// A private X server for tests that show the player on a real display, and
// the X tools that look at it.
#pragma once

#include <chrono>
#include <random>
#include <string>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#ifdef VLT_HAVE_XCB
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>
#endif

namespace
{
using namespace std::chrono_literals;

inline bool HaveTool(const char *cpName)
{
    return QProcess::execute("sh", {"-c", QString("command -v %1 >/dev/null").arg(cpName)}) == 0;
}

inline QString RunTool(const QString &strProgram, const QStringList &listArgs, const QString &strDisplay)
{
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", strDisplay);
    proc.setProcessEnvironment(env);
    proc.start(strProgram, listArgs);
    proc.waitForFinished(10000);
    return QString::fromUtf8(proc.readAllStandardOutput());
}

// A private X server on a display number nobody uses.
class clXvfb
{
public:
    clXvfb()
    {
        // Other X servers may run beside the tests (abstract socket names
        // are shared by every process on the network, not only by those
        // that share /tmp): the number is drawn from a wide range, and the
        // server listens on every way in or not at all (-nopn), so that our
        // clients reach ours. It is ready once a client gets an answer from
        // it (a busy machine may take many seconds to get there).
        std::mt19937 random(std::random_device {}());
        for (int iTry = 0; iTry < 10 && strDisplay.isEmpty(); iTry++)
        {
            const QString strTried = QString(":%1").arg(std::uniform_int_distribution<int>(1000, 60000)(random));
            proc.start("Xvfb", {strTried, "-nopn", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
            const auto tEnd = std::chrono::steady_clock::now() + 60s;
            bool bReady = false;
            while (!bReady && proc.waitForStarted(5000) && !proc.waitForFinished(100) &&
                   std::chrono::steady_clock::now() < tEnd)
                bReady = RunTool("xwininfo", {"-root"}, strTried).contains("Window id");
            if (bReady)
                strDisplay = strTried;
            else
            {
                proc.kill();
                proc.waitForFinished(5000);
            }
        }
    }
    ~clXvfb()
    {
        proc.terminate();
        proc.waitForFinished(5000);
    }
    QString strDisplay;
    QProcess proc;
};

// The id of the window of that title on the display (0: none).
inline unsigned long WindowId(const QString &strTitle, const QString &strDisplay)
{
    const QRegularExpressionMatch match = QRegularExpression("Window id: (0x[0-9a-fA-F]+)")
                                              .match(RunTool("xwininfo", {"-name", strTitle}, strDisplay));
    return match.hasMatch() ? match.captured(1).toULong(nullptr, 16) : 0;
}

#ifdef VLT_HAVE_XCB
// Asks a window to close as a window manager does when its close button is
// clicked (WM_DELETE_WINDOW); false when the display cannot be reached.
inline bool CloseWindow(unsigned long ulWindow, const QString &strDisplay)
{
    xcb_connection_t *pConnection = xcb_connect(strDisplay.toUtf8().constData(), nullptr);
    if (xcb_connection_has_error(pConnection))
    {
        xcb_disconnect(pConnection);
        return false;
    }
    const auto atom = [pConnection](const char *cpName) {
        xcb_intern_atom_reply_t *pReply = xcb_intern_atom_reply(
            pConnection, xcb_intern_atom(pConnection, 0, static_cast<uint16_t>(std::strlen(cpName)), cpName),
            nullptr);
        const xcb_atom_t atomFound = pReply ? pReply->atom : XCB_ATOM_NONE;
        std::free(pReply);
        return atomFound;
    };
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(ulWindow);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked: the answer comes only once the server has passed the
    // request on, so it is not lost with a connection closed right after.
    xcb_generic_error_t *pError = xcb_request_check(
        pConnection, xcb_send_event_checked(pConnection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                            reinterpret_cast<const char *>(&event)));
    const bool bSent = pError == nullptr && event.type != XCB_ATOM_NONE && event.data.data32[0] != XCB_ATOM_NONE;
    std::free(pError);
    xcb_disconnect(pConnection);
    return bSent;
}
#endif
}
