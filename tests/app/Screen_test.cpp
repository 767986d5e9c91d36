// The player on a real X server (Xvfb): the main window appears after the
// splash, is not blank on screen, and the time to it is reported.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include <QProcess>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "Xvfb.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;

TEST(Screen, MainWindowAppearsAfterTheSplashAndIsNotBlank)
{
    for (const char *cpTool : {"Xvfb", "import", "convert", "xwininfo"})
        if (!HaveTool(cpTool))
            GTEST_SKIP() << cpTool << " is not installed";
    clXvfb xvfb;
    clPlayerProcess player;
    player.SetPlatform("xcb");
    player.SetDisplay(xvfb.strDisplay);

    auto tStart = std::chrono::steady_clock::now();
    player.Start({"--nostate"});
    auto mainWindowViewable = [&] {
        QString strInfo = RunTool("xwininfo", {"-name", "Brasmere Vorlenta Desktop"}, xvfb.strDisplay);
        return strInfo.contains("IsViewable");
    };
    // Hidden for the whole splash.
    EXPECT_FALSE(player.WaitFor(mainWindowViewable, 3000ms));
    // Bounds a failing run only: a sanitized player on a busy machine is slow.
    ASSERT_TRUE(player.WaitFor(mainWindowViewable, 60s));
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    RecordProperty("seconds_to_window", std::to_string(dSeconds));
    printf("main window viewable %.3f s after start\n", dSeconds);

    std::string strShot = player.Home() + "/window.png";
    // A blank screen has no spread of values; the window's widgets do. A
    // busy machine may map the window a while before it is painted.
    QString strDev;
    const auto tShotsEnd = std::chrono::steady_clock::now() + 30s;
    do
    {
        QProcess::execute("sleep", {"0.5"});
        RunTool("import", {"-window", "root", QString::fromStdString(strShot)}, xvfb.strDisplay);
        strDev = RunTool("convert", {QString::fromStdString(strShot), "-format", "%[fx:standard_deviation]", "info:"},
                         xvfb.strDisplay);
    } while (strDev.toDouble() <= 0.05 && std::chrono::steady_clock::now() < tShotsEnd);
    EXPECT_GT(strDev.toDouble(), 0.05) << strDev.toStdString();

    ASSERT_TRUE(player.Terminate());
    EXPECT_EQ(player.ExitCode(), 0);
    EXPECT_TRUE(vlt_test::FileExists(player.SettingsFile()));
}
