// A private X server for tests that show the player on a real display, and
// the X tools that look at it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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
}
