// A main window built as main builds it, with the start sequence run
// without the splash's wait, on a configuration written for the test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>

#include "AppEnvironment.h"
#include "PlayerProcess.h"
#include "base/LogFile.h"

namespace
{
// How the window starts.
struct clStart
{
    // At or below 0: the volume the last run saved.
    int iSavedVolume = 1;
    QStringList listArgs;
    // The settings store as the last window left it (otherwise emptied).
    bool bKeepSettings = false;
    // Message boxes open as a person meets them (the test answers them);
    // otherwise a failed engine is only reported.
    bool bBoxes = false;
};

// Builds the window as main does and runs the start sequence without the
// splash's wait; the window is shown on the offscreen screen.
class clStartedWindow
{
public:
    explicit clStartedWindow(const std::string &strConfig, int iSavedVolume = 1,
                             const QStringList &listArgs = {})
        : clStartedWindow(strConfig, clStart{iSavedVolume, listArgs})
    {
    }
    clStartedWindow(const std::string &strConfig, const clStart &start)
    {
        QSettings settings(VLT_ORGANIZATION, VLT_APPLICATION);
        if (!start.bKeepSettings)
            settings.clear();
        if (start.iSavedVolume <= 0)
            settings.setValue("MainWindow/volume", start.iSavedVolume);
        settings.sync();
        pWindow = MakeWindow(QStringList({"--nostate"}) + start.listArgs);
        ::mkdir(gstrDataPath.c_str(), 0755);
        ::unlink((std::string(gstrDataPath.c_str()) + "Vorlenta.log").c_str());
        vlt_test::WriteFile(gstrConfigFile.c_str(), strConfig);
        pWindow->bHeadless = !start.bBoxes;
        pWindow->initialize();
        pWindow->setup();
        pWindow->splashDone();
    }
    ~clStartedWindow()
    {
        pWindow->uninitialize();
        pWindow.reset();
        gLogFile.Close();
    }
    std::string Log() const
    {
        return vlt_test::ReadFile(std::string(gstrDataPath.c_str()) + "Vorlenta.log");
    }
    clMainWindow *operator->() { return pWindow.get(); }

    std::unique_ptr<clMainWindow> pWindow;
};
}
