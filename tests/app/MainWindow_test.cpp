// The main window, its form and the two small dialogs, built in-process on
// the offscreen platform with a private home.
#include <cstdlib>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/DialogAbout.h"
#include "app/DialogProgress.h"
#include "app/Globals.h"
#include "app/Guard.h"
#include "app/MainWindow.h"

#include "AppEnvironment.h"
#include "support/QtTestSupport.h"

namespace
{
std::vector<std::string> PlayFiles()
{
    std::vector<std::string> v;
    for (const clString &s : glistPlayFiles)
        v.push_back(s.c_str());
    return v;
}
}

TEST(MainWindow, CommandLine)
{
    struct sCase
    {
        QStringList listArgs;
        const char *cpEngine;
        int iMode;
        bool bNoState;
        const char *cpQml;
        std::vector<std::string> vecPlay;
    };
    const char *cpDefaultQml = "qrc:files/qml/FullScreen.qml";
    const sCase aCases[] = {
        {{}, "", 0, false, cpDefaultQml, {}},
        {{"--net", "--asio"}, "asio", 0, false, cpDefaultQml, {}},
        {{"--asio", "--net"}, "network", 0, false, cpDefaultQml, {}},
        {{"--wasapi"}, "wasapi", 0, false, cpDefaultQml, {}},
        {{"--alsa", "--oss"}, "oss", 0, false, cpDefaultQml, {}},
        {{"--coreaudio"}, "coreaudio", 0, false, cpDefaultQml, {}},
        // Options are exact and case-sensitive: anything else is to be played.
        {{"--NET"}, "", 0, false, cpDefaultQml, {"--NET"}},
        {{"--fullscreen", "--maximized"}, "", 1, false, cpDefaultQml, {}},
        {{"--maximized", "--fullscreen", "--nostate"}, "", 2, true, cpDefaultQml, {}},
        {{"file:/tmp/View.QML"}, "", 0, false, "file:/tmp/View.QML", {}},
        {{"file:/tmp/x.qml.bak", "/music/a.flac", "http://host/s"}, "", 0, false, cpDefaultQml,
         {"file:/tmp/x.qml.bak", "/music/a.flac", "http://host/s"}},
        {{"/music/Ä ö.dsf"}, "", 0, false, cpDefaultQml, {"/music/Ä ö.dsf"}},
    };
    for (const sCase &c : aCases)
    {
        SCOPED_TRACE(c.listArgs.join(' ').toStdString());
        auto pWindow = MakeWindow(c.listArgs);
        EXPECT_STREQ(pWindow->engineType().c_str(), c.cpEngine);
        EXPECT_EQ(pWindow->windowMode(), c.iMode);
        EXPECT_EQ(pWindow->noState(), c.bNoState);
        EXPECT_EQ(pWindow->fullScreenQml().toStdString(), c.cpQml);
        EXPECT_EQ(PlayFiles(), c.vecPlay);
        EXPECT_EQ(std::string(gstrConfigFile.c_str()), gpEnv->pHome->Path() + "/.vorlenta/Vorlenta.xml");
        EXPECT_EQ(std::string(gstrDataPath.c_str()), gpEnv->pHome->Path() + "/.vorlenta/");
    }
    // The last ".xml" names the configuration file, whatever its case.
    auto pWindow = MakeWindow({"/a/first.xml", "/b/Settings.XML"});
    EXPECT_STREQ(gstrConfigFile.c_str(), "/b/Settings.XML");
    EXPECT_TRUE(glistPlayFiles.empty());
}

TEST(MainWindow, SetUpBuildsToolBarAndKeepsTheFormLimits)
{
    auto pWindow = MakeWindow({"--nostate"});
    pWindow->setup();
    const QList<QAction *> listActions = pWindow->ui.toolBar->actions();
    QStringList listTexts;
    for (QAction *pAction : listActions)
        if (!pAction->isSeparator())
            listTexts << pAction->text();
    EXPECT_EQ(listTexts.join('|').toStdString(),
              "Play|Pause|Stop|Previous track|Next track|Seek backward|Seek forward|Convolution|"
              "Inv|1|Rpt|Rnd|Clear playlist|Open playlist|Save playlist|"
              "Activate playlist transport|Full screen / touch mode|Allow control from network");
    EXPECT_EQ(listActions.size(), 18 + 3);
    EXPECT_TRUE(pWindow->pActionPlay->isCheckable());
    EXPECT_TRUE(pWindow->pActionBackward->autoRepeat());
    EXPECT_FALSE(pWindow->pActionClearPlaylist->isEnabled());
    EXPECT_EQ(pWindow->pActionInvert->toolTip().toStdString(), "Invert phase");
    EXPECT_EQ(pWindow->ui.comboBoxMode->count(), 1);
    EXPECT_EQ(pWindow->ui.comboBoxMode->itemData(0).toInt(), -1);
    EXPECT_EQ(pWindow->ui.comboBoxRate->count(), 0);
    EXPECT_EQ(pWindow->size(), QSize(1024, 700));
    // Never below the form's limit, and large enough for what the form holds.
    pWindow->show();
    pWindow->resize(320, 240);
    EXPECT_GE(pWindow->minimumWidth(), 320);
    EXPECT_GE(pWindow->minimumHeight(), 240);
    EXPECT_EQ(pWindow->size(), pWindow->minimumSize());
    EXPECT_EQ(pWindow->ui.labelPicture->maximumSize(), QSize(100, 100));
    EXPECT_EQ(pWindow->windowTitle().toStdString(), "Brasmere Vorlenta Desktop");
    EXPECT_FALSE(pWindow->ui.labelPicture->pixmap(Qt::ReturnByValue).isNull());
}

TEST(MainWindow, ActivatedSlotsWorkWithoutEngine)
{
    auto pWindow = MakeWindow({"--nostate"});
    pWindow->setup();
    QDial *pDial = pWindow->ui.dialVolume;
    pDial->setRange(-60, 0);
    // Ties go to even in the processor's rounding.
    pWindow->volumeAdjusted(-12.5);
    EXPECT_EQ(pDial->value(), -12);
    // A volume outside the range is set to the nearest end, and said so.
    struct sOutside
    {
        double dAsked;
        int iSet;
        const char *cpTold;
    };
    for (const sOutside &c : {sOutside{-80.0, -60, "Volume -80 dB is out of range (-60 to 0 dB): set to -60 dB"},
                              sOutside{12.0, 0, "Volume 12 dB is out of range (-60 to 0 dB): set to 0 dB"},
                              sOutside{-60.6, -60, "Volume -60.6 dB is out of range (-60 to 0 dB): set to -60 dB"}})
    {
        pWindow->volumeAdjusted(-12);
        pWindow->volumeAdjusted(c.dAsked);
        EXPECT_EQ(pDial->value(), c.iSet) << c.dAsked;
        EXPECT_EQ(pWindow->statusBar()->currentMessage().toStdString(), c.cpTold);
    }
    // The word stays to be read until a volume inside the range is set.
    pWindow->statusBar()->clearMessage();
    EXPECT_EQ(pWindow->statusBar()->currentMessage().toStdString(),
              "Volume -60.6 dB is out of range (-60 to 0 dB): set to -60 dB");
    pWindow->volumeAdjusted(-30);
    EXPECT_EQ(pDial->value(), -30);
    EXPECT_TRUE(pWindow->statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(pWindow->reportText().isEmpty());
    // The volume goes in whole dB: a fraction is rounded, and said so.
    pWindow->volumeAdjusted(-60.4);
    EXPECT_EQ(pDial->value(), -60);
    EXPECT_EQ(pWindow->statusBar()->currentMessage().toStdString(),
              "Volume -60.4 dB set to -60 dB: the volume goes in steps of 1 dB");
    pWindow->volumeUpActivated();
    EXPECT_EQ(pDial->value(), -59);
    // Mute toggles: the second press gives the volume back; a volume moved
    // after a mute is what the next press takes away.
    pWindow->volumeMuteActivated();
    EXPECT_EQ(pDial->value(), -60);
    pWindow->volumeMuteActivated();
    EXPECT_EQ(pDial->value(), -59);
    pWindow->volumeMuteActivated();
    EXPECT_EQ(pDial->value(), -60);
    pWindow->volumeAdjusted(-30);
    pWindow->volumeMuteActivated();
    EXPECT_EQ(pDial->value(), -60);
    pWindow->volumeMuteActivated();
    EXPECT_EQ(pDial->value(), -30);
    // Muted, then turned up from the bottom by hand: mute mutes again.
    pWindow->volumeMuteActivated();
    pWindow->volumeUpActivated();
    pWindow->volumeMuteActivated();
    EXPECT_EQ(pDial->value(), -60);
    pWindow->volumeMuteActivated();
    EXPECT_EQ(pDial->value(), -59);

    pWindow->repeatChanged(1);
    EXPECT_TRUE(pWindow->pActionRepeat1->isChecked());
    EXPECT_FALSE(pWindow->pActionRepeatAll->isChecked());
    pWindow->repeatChanged(2);
    EXPECT_FALSE(pWindow->pActionRepeat1->isChecked());
    EXPECT_TRUE(pWindow->pActionRepeatAll->isChecked());
    // An unknown mode is refused and the choice stays.
    pWindow->repeatChanged(7);
    EXPECT_TRUE(pWindow->pActionRepeatAll->isChecked());
    EXPECT_TRUE(pWindow->statusBar()->currentMessage().contains("Repeat mode 7 is unknown"))
        << pWindow->statusBar()->currentMessage().toStdString();

    // A time mode clicked while no engine exists changes nothing.
    pWindow->remainClicked(true);
    EXPECT_EQ(pWindow->iTimeMode, 0);
    pWindow->pauseActivated();
    EXPECT_FALSE(pWindow->pActionPause->isChecked());
}

// A step that fails on a worker thread is told in the status bar, from the
// window's own thread: widgets must never be touched from another.
TEST(MainWindow, FailureOnAWorkerThreadIsToldFromTheWindowsThread)
{
    auto pWindow = MakeWindow({"--nostate"});
    pWindow->setup();
    QThread *pToldFrom = nullptr;
    QString strTold;
    QObject::connect(pWindow->statusBar(), &QStatusBar::messageChanged, [&](const QString &strText) {
        if (strText.isEmpty())
            return;
        pToldFrom = QThread::currentThread();
        strTold = strText;
    });
    std::thread worker([] {
        Guarded('!', "clRunnableDisco", "run", [] { throw clException("no route to the endpoints"); });
    });
    worker.join();
    ASSERT_TRUE(vlt_test::RunUntil([&] { return !strTold.isEmpty(); }));
    EXPECT_EQ(pToldFrom, qApp->thread());
    // The person reads the detail; the log keeps the chain.
    EXPECT_EQ(strTold.toStdString(), "no route to the endpoints");
}

TEST(MainWindow, PanesAndTexts)
{
    auto pWindow = MakeWindow({"--nostate"});
    pWindow->setup();
    pWindow->strSong = "Song A";
    pWindow->strFormat = "44.1k / 16 / 2";
    pWindow->updateTimeInfo("4:07", 3, 352800);
    QString strTime = pWindow->ui.labelTrack->text();
    EXPECT_TRUE(strTime.endsWith("<font size=\"+2\"><b>Time: </b>4:07</font><br><b>Song: </b>Song A"
                                 "<br><b>Limited: </b>3<br><b>Format: </b>44.1k / 16 / 2 &#8594; "
                                 "352.8k</body></html>"))
        << strTime.toStdString();
    pWindow->updateTimeInfo("00:00", 0, 0);
    EXPECT_FALSE(pWindow->ui.labelTrack->text().contains("&#8594;"));
    pWindow->strArtist = "Artist";
    pWindow->updateAlbumInfo("3 / 12");
    EXPECT_TRUE(pWindow->ui.labelAlbum->text().contains(
        "<font size=\"+2\"><b>Track: </b>3 / 12</font><br><b>Artist: </b>Artist<br>"));

    struct sRate
    {
        unsigned uRate;
        const char *cpText;
    };
    for (sRate r : {sRate{352800, "352.8k"}, sRate{5644800, "5.6448M"}, sRate{44100, "44.1k"},
                    sRate{1000000, "1M"}, sRate{999999, "999.999k"}})
        EXPECT_EQ(clMainWindow::rateText(r.uRate).toStdString(), r.cpText);
    EXPECT_EQ(clMainWindow::timeText(4, 7).toStdString(), "4:07");
    EXPECT_EQ(clMainWindow::timeText(12, 30).toStdString(), "12:30");
    EXPECT_TRUE(clMainWindow::isURI("http://host/a"));
    EXPECT_TRUE(clMainWindow::isURI("file:///a"));
    EXPECT_FALSE(clMainWindow::isURI("C:/music/a.flac"));
    EXPECT_FALSE(clMainWindow::isURI("/music/a.flac"));

    pWindow->resetTrackTable();
    EXPECT_EQ(pWindow->ui.tableTracks->rowCount(), 0);
    EXPECT_EQ(pWindow->ui.tableTracks->horizontalHeaderItem(2)->text().toStdString(),
              "Performer / Artist");
}

TEST(DialogProgress, PulseSweepsBothWays)
{
    clDialogProgress dlg(nullptr);
    dlg.realize();
    EXPECT_FALSE(dlg.pTimer->isActive());
    dlg.start();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.pTimer->isActive());
    EXPECT_EQ(dlg.pTimer->interval(), 100);
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_LT(dlg.progressBar->value(), dlg.progressBar->minimum());
    // Ticks are driven by hand: one tick, one step, also after realize.
    dlg.updateTimeout();
    EXPECT_EQ(dlg.progressBar->value(), 0);
    for (int i = 1; i < 100; i++)
        dlg.updateTimeout();
    EXPECT_EQ(dlg.progressBar->value(), 99);
    EXPECT_FALSE(dlg.progressBar->invertedAppearance());
    dlg.updateTimeout();
    EXPECT_EQ(dlg.progressBar->value(), 0);
    EXPECT_TRUE(dlg.progressBar->invertedAppearance());
    for (int i = 0; i < 100; i++)
        dlg.updateTimeout();
    EXPECT_EQ(dlg.progressBar->value(), 0);
    EXPECT_FALSE(dlg.progressBar->invertedAppearance());
}

TEST(DialogAbout, TitleAndHiddenAboutQt)
{
    auto pWindow = MakeWindow({"--nostate"});
    clDialogAbout dlg(pWindow.get());
    dlg.realize();
    EXPECT_TRUE(dlg.toolButtonAboutQt->isHidden());
    // A box of fixed size, the size its texts need at the person's font.
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    EXPECT_EQ(dlg.size(), dlg.sizeHint());
    dlg.hide();
    // The window's About action sets the title line and runs the box.
    QTimer::singleShot(0, [&] {
        for (QWidget *pTop : QApplication::topLevelWidgets())
            if (auto *pAbout = qobject_cast<clDialogAbout *>(pTop); pAbout && pAbout->isVisible())
            {
                EXPECT_EQ(pAbout->labelTitle->text().toStdString(),
                          "Vorlenta Desktop version 3.13.3");
                EXPECT_TRUE(pAbout->pApplication != nullptr);
                pAbout->accept();
            }
    });
    pWindow->aboutTriggered(false);
}

TEST(MainWindow, WindowStateRestoredUnlessNoState)
{
    {
        // A run that ended small and with its tool bar hidden.
        auto pWindow = MakeWindow({});
        pWindow->setup();
        pWindow->resize(600, 400);
        pWindow->ui.toolBar->setVisible(false);
        QSettings settings(VLT_ORGANIZATION, VLT_APPLICATION);
        settings.setValue("MainWindow/geometry", pWindow->saveGeometry());
        settings.setValue("MainWindow/state", pWindow->saveState(0));
        settings.sync();
    }
    for (bool bNoState : {false, true})
    {
        SCOPED_TRACE(bNoState ? "--nostate" : "state restored");
        auto pWindow = MakeWindow(bNoState ? QStringList{"--nostate"} : QStringList{});
        pWindow->setup();
        EXPECT_EQ(pWindow->size(), bNoState ? QSize(1024, 700) : QSize(600, 400));
        // The tool bar shows whatever the saved state said.
        EXPECT_FALSE(pWindow->ui.toolBar->isHidden());
    }
    QSettings(VLT_ORGANIZATION, VLT_APPLICATION).clear();
}
