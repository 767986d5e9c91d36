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

// Started with --net and no endpoint answering, on a real display: while the
// device warning is shown, the close a window manager sends to the main
// window (its close button) quits the player, which leaves the saved volume
// as it found it.
TEST(Screen, ClosingTheWindowQuitsWhileTheOutputWarningIsShown)
{
#ifndef VLT_HAVE_XCB
    GTEST_SKIP() << "built without xcb";
#else
    for (const char *cpTool : {"Xvfb", "xwininfo"})
        if (!HaveTool(cpTool))
            GTEST_SKIP() << cpTool << " is not installed";
    clXvfb xvfb;
    ASSERT_FALSE(xvfb.strDisplay.isEmpty()) << "Xvfb did not start";
    clPlayerProcess player;
    player.SetPlatform("xcb");
    player.SetDisplay(xvfb.strDisplay);
    std::filesystem::create_directories(player.Home() + "/.vorlenta");
    std::filesystem::create_directories(player.Home() + "/.config/Brasmere");
    // Discovery asks loopback only, where nothing answers.
    vlt_test::WriteFile(player.DataFile("Vorlenta.xml"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                        "\t<engine channels=\"2\" type=\"coreaudio\" volume_limit=\"0\" volume_min=\"-60\">\n"
                        "\t\t<defaults dither=\"5\" filter=\"6\" samplerate=\"96000\"/>\n"
                        "\t\t<network address=\"Salon\" mcast_group=\"127.0.0.1\" mcast_if=\"127.0.0.1\" "
                        "port=\"9\"/>\n"
                        "\t</engine>\n\t<log enabled=\"0\"/>\n</xml>\n");
    vlt_test::WriteFile(player.SettingsFile(), "[MainWindow]\nvolume=-30\n");
    const auto warned = [&] {
        return RunTool("xwininfo", {"-name", "Warning"}, xvfb.strDisplay).contains("IsViewable");
    };
    // A player that could not reach the fresh server at all (which a loaded
    // machine shared with other X servers now and then makes it) is started
    // again: that is the harness's fault, not the player's.
    bool bWarned = false;
    for (int iStart = 0; iStart < 3 && !bWarned; iStart++)
    {
        player.Start({"--nostate", "--net"});
        bWarned = player.WaitFor([&] { return warned() || !player.Running(); }, 60s) && player.Running();
        if (!bWarned && player.Errors().find("could not connect to display") == std::string::npos)
            break;
    }
    ASSERT_TRUE(bWarned) << player.Errors();
    const unsigned long ulWindow = WindowId("Brasmere Vorlenta Desktop", xvfb.strDisplay);
    ASSERT_NE(ulWindow, 0u);
    ASSERT_TRUE(CloseWindow(ulWindow, xvfb.strDisplay));
    ASSERT_TRUE(player.WaitExit(30s)) << "the close was not taken\n"
                                      << RunTool("xwininfo", {"-root", "-tree"}, xvfb.strDisplay).toStdString()
                                      << player.Errors();
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
    EXPECT_NE(vlt_test::ReadFile(player.SettingsFile()).find("\nvolume=-30\n"), std::string::npos)
        << vlt_test::ReadFile(player.SettingsFile());
#endif
}
