// One application object on the offscreen platform and one private home for
// a whole test program that builds windows in-process.
#pragma once

#include <cstdlib>
#include <memory>

#include <string>

#include <QApplication>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "app/Globals.h"
#include "app/MainWindow.h"
#include "support/TestSupport.h"

// The resources live in the window's library and are registered by hand.
static void InitResources()
{
    Q_INIT_RESOURCE(app);
}

namespace
{
// One application object and one private home for the whole program.
class clAppEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        pHome = std::make_unique<vlt_test::clTempDir>();
        setenv("HOME", pHome->Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (pHome->Path() + "/.config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_QUICK_BACKEND", "software", 1);
        // The simulated devices, as the build's test environment asks, also
        // when a test program runs on its own: without a sound card the
        // choice by devices found adds its notice to every playback.
        setenv("VLT_COREAUDIO_BACKEND", "sim", 0);
        InitResources();
        static int iArgc = 1;
        static char acName[] = "VorlentaDesktop3";
        static char *apArgv[] = {acName, nullptr};
        pApp = std::make_unique<QApplication>(iArgc, apArgv);
        QCoreApplication::setOrganizationName(VLT_ORGANIZATION);
        QCoreApplication::setApplicationName(VLT_APPLICATION);
        QCoreApplication::setApplicationVersion(VLT_VERSION);
        // Test programs run side by side: each one's windows serve remote
        // control on a port of its own, or all but one would start with
        // remote control off and say so.
        QTcpServer Probe;
        if (!std::getenv("VLT_CONTROL_PORT") && Probe.listen(QHostAddress::LocalHost, 0))
            setenv("VLT_CONTROL_PORT", std::to_string(Probe.serverPort()).c_str(), 1);
    }
    void TearDown() override
    {
        pApp.reset();
        pHome.reset();
    }

    std::unique_ptr<vlt_test::clTempDir> pHome;
    std::unique_ptr<QApplication> pApp;
};

clAppEnvironment *gpEnv =
    static_cast<clAppEnvironment *>(::testing::AddGlobalTestEnvironment(new clAppEnvironment));


// A window built as main builds it, on the given arguments.
inline std::unique_ptr<clMainWindow> MakeWindow(const QStringList &listArgs)
{
    glistPlayFiles.clear();
    gstrConfigFile.Clear();
    QStringList listAll = listArgs;
    listAll.prepend("/usr/bin/VorlentaDesktop3");
    return std::make_unique<clMainWindow>(listAll);
}
}
