// A private X server for tests that show the player on a real display, and
// the X tools that look at it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>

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
        for (int n = 100 + getpid() % 300; n < 1000; n++)
            if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
                !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            {
                strDisplay = QString(":%1").arg(n);
                break;
            }
        proc.start("Xvfb", {strDisplay, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        proc.waitForStarted(5000);
        auto tEnd = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < tEnd &&
               !std::filesystem::exists("/tmp/.X11-unix/X" + strDisplay.mid(1).toStdString()))
            proc.waitForFinished(50);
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
    xcb_send_event(pConnection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    const bool bSent = xcb_flush(pConnection) > 0;
    xcb_disconnect(pConnection);
    return bSent;
}
#endif
}
