/*
 * Runs the player as a child process in a home of its own and gathers what it prints on stderr.
 * The setters only store values, which Start turns into the child's environment, folder and
 * command line, so they must come before it. QProcess hands out output once, so each read appends
 * to strErrors, which Start does not clear: a second run adds to the first's text.
 */
#include "PlayerProcess.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <QCoreApplication>
#include <QProcessEnvironment>

namespace vlt_test
{

clPlayerProcess::clPlayerProcess()
{
    // QProcess wants an application object for its notifiers.
    if (!QCoreApplication::instance())
    {
        // Static because QCoreApplication keeps references to the count and the array for as long
        // as it lives.
        static int iArgc = 1;
        static char acName[] = "player-test";
        static char *apArgv[] = {acName, nullptr};
        new QCoreApplication(iArgc, apArgv);
    }
}

clPlayerProcess::~clPlayerProcess()
{
    // A player still running is ended here, before the members go and its home with them.
    if (Running())
    {
        proc.kill();
        proc.waitForFinished(5000);
    }
}

void clPlayerProcess::Start(const QStringList &listArgs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(Home()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(Home() + "/.config"));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(Home() + "/.cache"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(Home()));
    env.insert("QT_QPA_PLATFORM", strQpa);
    env.insert("QT_QUICK_BACKEND", "software");
    env.remove("WAYLAND_DISPLAY");
    if (strDisplay.isEmpty())
        env.remove("DISPLAY");
    else
        env.insert("DISPLAY", strDisplay);
    // Order decides: SetEnv values override the defaults above, and UnsetEnv then wins over both.
    env.insert(envExtra);
    for (const QString &strName : listUnset)
        env.remove(strName);
    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(strWorkDir.isEmpty() ? QString::fromStdString(Home()) : strWorkDir);
    // With {"nice", "-n", "5"} the command becomes nice -n 5, the player, then listArgs.
    if (listLauncher.isEmpty())
        proc.start(VLT_PLAYER_BIN, listArgs);
    else
        proc.start(listLauncher.first(), listLauncher.mid(1) + QStringList{VLT_PLAYER_BIN} + listArgs);
    proc.waitForStarted(10000);
}

bool clPlayerProcess::WaitFor(const std::function<bool()> &fnDone,
                              std::chrono::milliseconds msLimit)
{
    auto tEnd = std::chrono::steady_clock::now() + msLimit;
    while (std::chrono::steady_clock::now() < tEnd)
    {
        if (fnDone())
            return true;
        proc.waitForReadyRead(50);
        strErrors += proc.readAllStandardError().toStdString();
    }
    // One last look, so a condition met during the final 50 ms wait still counts.
    return fnDone();
}

bool clPlayerProcess::Terminate(std::chrono::milliseconds msLimit)
{
    proc.terminate();
    return WaitExit(msLimit);
}

bool clPlayerProcess::WaitExit(std::chrono::milliseconds msLimit)
{
    bool bDone = proc.waitForFinished(static_cast<int>(msLimit.count()));
    strErrors += proc.readAllStandardError().toStdString();
    return bDone;
}

void clPlayerProcess::SendSignal(int iSignal)
{
    ::kill(static_cast<pid_t>(proc.processId()), iSignal);
}

std::string clPlayerProcess::Errors()
{
    strErrors += proc.readAllStandardError().toStdString();
    return strErrors;
}

std::string ReadFile(const std::string &strPath)
{
    // A missing file and an empty one both give "".
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &strPath, const std::string &strText)
{
    std::ofstream out(strPath, std::ios::binary);
    out << strText;
}

bool FileExists(const std::string &strPath)
{
    // True for folders too; a link whose target is gone counts as absent.
    struct stat st;
    return ::stat(strPath.c_str(), &st) == 0;
}

}
