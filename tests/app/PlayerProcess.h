// Runs the player program as a user would: its own HOME and settings folder,
// a chosen Qt platform, the given arguments; collects what it printed.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "support/TestSupport.h"

namespace vlt_test
{

class clPlayerProcess
{
public:
    // A fresh home under a temporary folder; its data directory and settings
    // store are the player's defaults below it.
    clPlayerProcess();
    ~clPlayerProcess();

    const std::string &Home() const { return dirHome.Path(); }
    std::string DataFile(const std::string &strName) const
    {
        return Home() + "/.vorlenta/" + strName;
    }
    std::string SettingsFile() const
    {
        return Home() + "/.config/Brasmere/Vorlenta Desktop.conf";
    }

    // Qt platform ("offscreen" by default) and X display (for Xvfb runs).
    void SetPlatform(const QString &strPlatform) { strQpa = strPlatform; }
    void SetDisplay(const QString &strDisplayP) { strDisplay = strDisplayP; }

    // An environment variable over the defaults above.
    void SetEnv(const QString &strName, const QString &strValue) { envExtra.insert(strName, strValue); }
    // The folder the player starts in (its home by default).
    void SetWorkingDirectory(const QString &strDir) { strWorkDir = strDir; }
    // A variable the player does not get, whatever the test's own environment holds.
    void UnsetEnv(const QString &strName) { listUnset << strName; }
    // A program that starts the player ("nice", "-n", "5"), or none.
    void SetLauncher(const QStringList &listLauncherP) { listLauncher = listLauncherP; }
    void Start(const QStringList &listArgs);
    // Polls until fnDone holds or the time is up; false on time-out.
    bool WaitFor(const std::function<bool()> &fnDone, std::chrono::milliseconds msLimit);
    // SIGTERM, then waits for the exit; true when it ended in time.
    bool Terminate(std::chrono::milliseconds msLimit = std::chrono::milliseconds(10000));
    bool WaitExit(std::chrono::milliseconds msLimit);
    void SendSignal(int iSignal);

    int ExitCode() const { return proc.exitCode(); }
    qint64 Pid() const { return proc.processId(); }
    bool Crashed() const { return proc.exitStatus() == QProcess::CrashExit; }
    bool Running() const { return proc.state() != QProcess::NotRunning; }
    // Everything printed on the standard error stream so far.
    std::string Errors();

private:
    clTempDir dirHome;
    QProcess proc;
    QString strQpa = "offscreen";
    QString strDisplay;
    std::string strErrors;
    QStringList listLauncher;
    QProcessEnvironment envExtra;
    QString strWorkDir;
    QStringList listUnset;
};

// The whole text of a file ("" when it cannot be read).
std::string ReadFile(const std::string &strPath);
void WriteFile(const std::string &strPath, const std::string &strText);
bool FileExists(const std::string &strPath);

}
