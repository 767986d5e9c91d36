// The touch view as a person meets it: every QML file loads without a
// warning, the view follows the engine while a real file plays into the
// simulated device, taps and touches reach the engine through the window's
// slots, and each page is captured as a picture for a look.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <QAction>
#include <QDial>
#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/AppEnvironment.h"
#include "app/Engine.h"
#include "base/LogFile.h"
#include "support/MediaFiles.h"
#include "support/QtTestSupport.h"
#include "touch/PlayerModel.h"
#include "touch/TouchView.h"

namespace
{
// Every warning of the QML engine, whichever file it names.
QStringList &QmlWarnings()
{
    static QStringList list;
    return list;
}

void CollectQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &strMessage)
{
    // A connection of the model that finds no slot counts as well.
    const bool bQml = strMessage.contains(".qml") || strMessage.contains("QML") ||
                      strMessage.startsWith("QObject::connect") ||
                      (context.category && (QByteArray(context.category) == "qml" ||
                                            QByteArray(context.category) == "js"));
    if (type != QtDebugMsg && type != QtInfoMsg && bQml)
        QmlWarnings().append(strMessage);
    fprintf(stderr, "%s\n", qUtf8Printable(strMessage));
}

class clWarningWatch
{
public:
    clWarningWatch()
    {
        QmlWarnings().clear();
        pPrevious = qInstallMessageHandler(CollectQmlWarnings);
    }
    ~clWarningWatch() { qInstallMessageHandler(pPrevious); }

private:
    QtMessageHandler pPrevious;
};

const char *const kViewFiles[] = {
    "FullScreen", "CoverView", "PlayView", "TransportView", "SpinBox",
    "PlayButton", "PauseButton", "StopButton", "PrevButton", "NextButton",
    "BackButton", "ForwButton", "ConvButton", "CloseButton", "PlaylistAddButton",
    "PlaylistRemoveButton", "PlaylistMoveUpButton", "PlaylistMoveDownButton",
    "PlaylistClearButton"};

QString ScreenshotDir()
{
    const QString strDir = QDir::currentPath() + "/screens-" + QGuiApplication::platformName();
    QDir().mkpath(strDir);
    return strDir;
}

// A folder of two real FLAC tracks long enough to be caught playing.
std::string MakeAlbum(const std::string &strDir)
{
    const std::string strAlbum = strDir + "/Album";
    ::mkdir(strAlbum.c_str(), 0755);
    for (const char *cpName : {"01 First.flac", "02 Second.flac"})
        vlt_test::RunTool("sox -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strAlbum + "/" + cpName) +
                          " synth 20 sine 440 gain -20");
    return strAlbum;
}

// The window started as the program starts it, with the touch view made from
// the built-in QML and the engine on the simulated CoreAudio device.
class clTouchWindow
{
public:
    explicit clTouchWindow(const QStringList &listArgs = {})
    {
        RegisterTouchView();
        {
            QSettings settings(VLT_ORGANIZATION, VLT_APPLICATION);
            settings.clear();
            settings.setValue("MainWindow/volume", -20);
        }
        pWindow = MakeWindow(QStringList({"--nostate"}) + listArgs);
        gpMainWindow = pWindow.get();
        ::mkdir(gstrDataPath.c_str(), 0755);
        std::ofstream(gstrConfigFile.c_str())
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
               "\t<engine type=\"coreaudio\" volume_limit=\"0\" volume_min=\"-60\">\n"
               "\t\t<defaults dither=\"5\" filter=\"6\" samplerate=\"44100\"/>\n"
               "\t\t<transport/>\n\t</engine>\n\t<log enabled=\"1\"/>\n</xml>\n";
        pWindow->bHeadless = true;
        pWindow->initialize();
        pWindow->setup();
        pWindow->splashDone();
    }
    ~clTouchWindow()
    {
        pWindow->uninitialize();
        // The view goes first: its model detaches from the window.
        delete pWindow->pFullScreenView;
        pWindow->pFullScreenView = nullptr;
        pWindow.reset();
        gpMainWindow = nullptr;
        gLogFile.Close();
    }
    clMainWindow *operator->() { return pWindow.get(); }
    QQuickWidget *View() { return pWindow->pFullScreenView; }
    clPlayerModel *Model() { return pWindow->pModel; }

    QQuickItem *Item(const char *cpName)
    {
        return View()->rootObject()->findChild<QQuickItem *>(cpName);
    }
    QPoint Centre(QQuickItem *pItem)
    {
        return pItem->mapToScene(QPointF(pItem->width() / 2, pItem->height() / 2)).toPoint();
    }
    void Tap(const char *cpName)
    {
        QQuickItem *pItem = Item(cpName);
        ASSERT_NE(pItem, nullptr) << cpName;
        QTest::mouseClick(View(), Qt::LeftButton, Qt::NoModifier, Centre(pItem));
    }
    void Touch(const char *cpName)
    {
        QQuickItem *pItem = Item(cpName);
        ASSERT_NE(pItem, nullptr) << cpName;
        QWidget *pView = View();
        QTest::touchEvent(pView, TouchDevice()).press(0, Centre(pItem), pView);
        QTest::touchEvent(pView, TouchDevice()).release(0, Centre(pItem), pView);
    }
    // A finger drawn across the view, in small steps as a hand moves.
    void Drag(QPoint ptFrom, QPoint ptTo)
    {
        QWidget *pView = View();
        QTest::touchEvent(pView, TouchDevice()).press(0, ptFrom, pView);
        for (int i = 1; i <= 10; i++)
        {
            QTest::qWait(16);
            QTest::touchEvent(pView, TouchDevice()).move(0, ptFrom + (ptTo - ptFrom) * i / 10, pView);
        }
        QTest::touchEvent(pView, TouchDevice()).release(0, ptTo, pView);
    }
    static QTouchDevice *TouchDevice()
    {
        static QTouchDevice *pDevice = QTest::createTouchDevice();
        return pDevice;
    }
    void ShowPage(int iPage)
    {
        QQuickItem *pFlick = Item("flickView");
        pFlick->setProperty("contentX", iPage * pFlick->width());
        vlt_test::RunFor(50);
    }
    void Screenshot(const QString &strName)
    {
        // Lets the lists' highlight moves settle before the picture.
        vlt_test::RunFor(300);
        const QImage image = View()->grabFramebuffer();
        EXPECT_FALSE(image.isNull());
        image.save(ScreenshotDir() + "/" + strName + ".png");
    }
    // The part of the view the cover is painted on: fitted, centred.
    QRectF CoverRect()
    {
        const QSizeF sizeView = View()->size();
        const QSizeF sizeCover = QSizeF(Model()->cover().size()).scaled(sizeView, Qt::KeepAspectRatio);
        return QRectF(QPointF((sizeView.width() - sizeCover.width()) / 2,
                              (sizeView.height() - sizeCover.height()) / 2),
                      sizeCover);
    }
    int EngineTrack()
    {
        clVorlentaEngine::_position_t sPos;
        gpEngine->GetPosition(&sPos);
        return static_cast<int>(sPos.uiTrack);
    }

    std::unique_ptr<clMainWindow> pWindow;
};
}

TEST(TouchView, EveryFileLoadsWithoutWarnings)
{
    RegisterTouchView();
    clWarningWatch watch;
    QQmlEngine engine;
    for (const char *cpFile : kViewFiles)
    {
        SCOPED_TRACE(cpFile);
        // Each file in the context the root file gives its pages: the model
        // and the animation they reach by id.
        const QByteArray baWrapper =
            QByteArray("import QtQuick 2.15\nimport com.brasmere.vorlenta 2.0\n"
                       "Item { width: 1280; height: 768\n"
                       "  PlayerModel { id: playerModel }\n"
                       "  NumberAnimation { id: flickToCenter }\n  ") +
            cpFile + " { }\n}\n";
        QQmlComponent component(&engine);
        component.setData(baWrapper, QUrl("qrc:/files/qml/Wrapper.qml"));
        std::unique_ptr<QObject> pObject(component.create());
        EXPECT_NE(pObject, nullptr) << component.errorString().toStdString();
        vlt_test::RunFor(20);
    }
    EXPECT_TRUE(QmlWarnings().isEmpty()) << QmlWarnings().join("\n").toStdString();
}

TEST(TouchView, FollowsTheEngineAndDrivesIt)
{
    clWarningWatch watch;
    vlt_test::clTempDir dir;
    const std::string strAlbum = MakeAlbum(dir.Path());

    clTouchWindow w;
    ASSERT_NE(gpEngine, nullptr);
    ASSERT_NE(w.View(), nullptr);
    ASSERT_EQ(w.View()->status(), QQuickWidget::Ready);
    ASSERT_NE(w.Model(), nullptr) << "the view's model attaches itself";
    clPlayerModel *pModel = w.Model();
    w.View()->resize(1280, 768);
    w->fullScreenTriggered(false);
    ASSERT_TRUE(vlt_test::RunUntil([&] { return w.View()->isVisible(); }));
    EXPECT_FALSE(w->isVisible());
    // The saved volume reaches the spin box.
    EXPECT_EQ(pModel->currentVolume(), 20);
    EXPECT_EQ(w.Item("spinVolume")->property("currentIndex").toInt(), 20);
    w.Screenshot("play-idle");

    // What the window tells the person reaches the full-screen view too,
    // which hides the status bar.
    w->reportNotice(QStringLiteral("Convolution disabled: ir.wav"));
    EXPECT_EQ(w.Item("messageText")->property("text").toString(), QStringLiteral("Convolution disabled: ir.wav"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Convolution disabled: ir.wav"));
    w.Screenshot("play-notice");
    // A failure reads as words there too, and goes once it is mended.
    w->reportFailure(QStringLiteral("clMainWindow::startPlay(): clVorlentaEngine::Play(): Transport == NULL"),
                     QStringLiteral("playback"));
    EXPECT_EQ(w.Item("messageText")->property("text").toString(),
              QStringLiteral("Nothing to play: choose a file, a folder or a playlist first"));
    w->clearReport(QStringLiteral("playback"));
    EXPECT_EQ(w.Item("messageText")->property("text").toString(), QString());

    // The library as the window hands it over; a tap on the album's cover
    // makes it the engine's source and brings the play page back.
    QMap<QInterfaceString, QList<clTransportItem>> mapLibrary;
    mapLibrary[QInterfaceString("Tone Maker")].append(
        clTransportItem(QString::fromStdString(strAlbum), "Tone Maker", "Album", "Tone Maker",
                        "qrc:/files/qml/images/default-cover2.png"));
    pModel->setTransports(mapLibrary);
    w.ShowPage(0);
    w.Screenshot("cover");
    QQuickItem *pGrid = w.Item("flowView");
    ASSERT_NE(pGrid, nullptr);
    ASSERT_TRUE(vlt_test::RunUntil([&] { return pGrid->property("count").toInt() == 1; }));
    const QPoint ptCell = pGrid->mapToScene(QPointF(150, 150)).toPoint();
    QTest::mouseClick(w.View(), Qt::LeftButton, Qt::NoModifier, ptCell);
    ASSERT_TRUE(vlt_test::RunUntil([&] { return gpEngine->GetTransport() &&
                                                gpEngine->GetTransport()->GetLastTrack() == 2; }));
    EXPECT_EQ(pModel->currentTransport(), 0);
    QQuickItem *pFlick = w.Item("flickView");
    EXPECT_TRUE(vlt_test::RunUntil([&] {
        return pFlick->property("contentX").toReal() == pFlick->width();
    }));
    ASSERT_EQ(static_cast<QAbstractItemModel *>(pModel->tracks())->rowCount(), 2);

    // Play by touch: the view follows the engine.
    w.Touch("playButton");
    ASSERT_TRUE(vlt_test::RunUntil([&] { return gpEngine->GetState() == 2; }, 20000));
    EXPECT_TRUE(w->pActionPlay->isChecked());
    ASSERT_TRUE(vlt_test::RunUntil([&] {
        return pModel->state() == "playing" && pModel->currentTrack() == 0 &&
               pModel->info().contains("<td>1 / 2</td>");
    }, 10000)) << pModel->info().toStdString();
    EXPECT_TRUE(pModel->info().contains("44100 / 16 / 2")) << pModel->info().toStdString();
    EXPECT_EQ(w.Item("tracksView")->property("currentIndex").toInt(), 0);
    w.Screenshot("play-playing");

    // Next by touch, pause by click.
    w.Touch("nextButton");
    ASSERT_TRUE(vlt_test::RunUntil([&] { return w.EngineTrack() == 2; }, 20000));
    EXPECT_TRUE(vlt_test::RunUntil([&] { return pModel->currentTrack() == 1; }, 10000));
    w.Tap("pauseButton");
    ASSERT_TRUE(vlt_test::RunUntil([&] { return gpEngine->GetState() == 1; }, 10000));
    EXPECT_EQ(pModel->state(), "paused");
    EXPECT_TRUE(w->pActionPause->isChecked());
    w.Screenshot("play-paused");

    // Volume: dragging the spin box up turns it down, as the dial would.
    QQuickItem *pSpin = w.Item("spinVolume");
    const QPoint ptSpin = w.Centre(pSpin);
    w.Drag(ptSpin, ptSpin - QPoint(0, 80));
    ASSERT_TRUE(vlt_test::RunUntil([&] { return pSpin->property("currentIndex").toInt() > 20 &&
                                                !pSpin->findChild<QQuickItem *>("spinList")
                                                     ->property("moving").toBool(); }));
    const int iRow = pSpin->property("currentIndex").toInt();
    EXPECT_EQ(w->ui.dialVolume->value(), -iRow);
    EXPECT_EQ(w->iVolume, -iRow);
    EXPECT_EQ(pModel->currentVolume(), iRow);

    // The track list: a tap asks for that track.
    QSignalSpy spyTrack(pModel, &clPlayerModel::trackSelected);
    QQuickItem *pTracks = w.Item("tracksView");
    QTest::mouseClick(w.View(), Qt::LeftButton, Qt::NoModifier,
                      pTracks->mapToScene(QPointF(40, 5)).toPoint());
    ASSERT_EQ(spyTrack.count(), 1);
    EXPECT_EQ(spyTrack.at(0).at(0).toInt(), 0);

    // The library page: the artist's albums follow a tap on the artist.
    w.ShowPage(2);
    QQuickItem *pArtists = w.Item("artistsView");
    QTest::mouseClick(w.View(), Qt::LeftButton, Qt::NoModifier,
                      pArtists->mapToScene(QPointF(40, 5)).toPoint());
    EXPECT_EQ(pModel->currentArtist(), 0);
    EXPECT_EQ(static_cast<QAbstractItemModel *>(pModel->albums())->rowCount(), 1);
    QQuickItem *pAlbums = w.Item("albumsView");
    ASSERT_TRUE(vlt_test::RunUntil([&] { return pAlbums->property("count").toInt() == 1; }));
    // Below the performer's section heading.
    QTest::mouseClick(w.View(), Qt::LeftButton, Qt::NoModifier,
                      pAlbums->mapToScene(QPointF(40, 40)).toPoint());
    EXPECT_EQ(pModel->currentAlbum(), 0);
    EXPECT_EQ(static_cast<QAbstractItemModel *>(pModel->songs())->rowCount(), 2);
    w.Screenshot("library");

    // Stop by click ends playback; the close button brings the window back.
    w.ShowPage(1);
    w.Tap("stopButton");
    ASSERT_TRUE(vlt_test::RunUntil([&] { return gpEngine->GetState() == 0; }, 10000));
    EXPECT_TRUE(vlt_test::RunUntil([&] { return pModel->state().isEmpty(); }));
    EXPECT_EQ(pModel->currentTrack(), -1);
    w.Tap("closeButton");
    EXPECT_TRUE(vlt_test::RunUntil([&] { return w->isVisible() && !w.View()->isVisible(); }));

    EXPECT_TRUE(QmlWarnings().isEmpty()) << QmlWarnings().join("\n").toStdString();
}

// Leaving the touch view brings the main window back as it was before,
// never minimised: after a start with --fullscreen (which shows the window
// minimised behind the view), and after the view's own window was closed.
TEST(TouchView, LeavingTheViewBringsTheWindowBack)
{
    clWarningWatch watch;
    QSignalSpy spyQuit(qApp, &QGuiApplication::lastWindowClosed);
    {
        clTouchWindow w({"--fullscreen"});
        ASSERT_NE(w.Model(), nullptr);
        ASSERT_TRUE(vlt_test::RunUntil([&] { return w.View()->isVisible(); }));
        EXPECT_TRUE(w->windowState() & Qt::WindowMinimized);
        w.Tap("closeButton");
        ASSERT_TRUE(vlt_test::RunUntil([&] { return w->isVisible() && !w.View()->isVisible(); }));
        EXPECT_FALSE(w->isMinimized());
        w->grab().save(ScreenshotDir() + "/window-after-fullscreen-start.png");
    }
    {
        clTouchWindow w;
        w->showMaximized();
        ASSERT_TRUE(vlt_test::RunUntil([&] { return w->isMaximized(); }));
        w->pActionFullScreen->trigger();
        ASSERT_TRUE(vlt_test::RunUntil([&] { return w.View()->isVisible() && !w->isVisible(); }));
        // Closed through its window rather than its close button.
        EXPECT_TRUE(w.View()->close());
        ASSERT_TRUE(vlt_test::RunUntil([&] { return w->isVisible() && !w.View()->isVisible(); }));
        EXPECT_TRUE(w->isMaximized());
        EXPECT_FALSE(w->isMinimized());
        // And the view opens again from the tool bar.
        w->pActionFullScreen->trigger();
        EXPECT_TRUE(vlt_test::RunUntil([&] { return w.View()->isVisible() && !w->isVisible(); }));
        w.Tap("closeButton");
        EXPECT_TRUE(vlt_test::RunUntil([&] { return w->isVisible() && w->isMaximized(); }));
    }
    EXPECT_EQ(spyQuit.count(), 0) << "leaving the view must not end the program";
    EXPECT_TRUE(QmlWarnings().isEmpty()) << QmlWarnings().join("\n").toStdString();
}

// The play page keeps its texts and controls apart: the notice stays beside
// the cover, and the volume box shows the one value that is set.
TEST(TouchView, NoticeBesideTheCoverAndOneVolumeValue)
{
    clWarningWatch watch;
    clTouchWindow w;
    ASSERT_NE(w.Model(), nullptr);
    w->fullScreenTriggered(false);
    ASSERT_TRUE(vlt_test::RunUntil([&] { return w.View()->isVisible(); }));
    // The page as on a wide touch panel.
    w.View()->showNormal();
    w.View()->resize(1280, 768);
    ASSERT_TRUE(vlt_test::RunUntil([&] { return w.View()->width() == 1280; }));

    w->reportNotice(QStringLiteral("Convolution disabled: /home/listener/impulses/living-room-left.wav "
                                   "cannot be read (truncated file)"));
    QQuickItem *pMessage = w.Item("messageText");
    ASSERT_NE(pMessage, nullptr);
    ASSERT_TRUE(pMessage->property("text").toString().startsWith("Convolution disabled"));
    const QRectF rectMessage = pMessage->mapRectToScene(QRectF(0, 0, pMessage->width(), pMessage->height()));
    const QRectF rectCover = w.CoverRect();
    EXPECT_GT(rectCover.width(), 0);
    EXPECT_FALSE(rectMessage.intersects(rectCover))
        << "notice " << rectMessage.left() << ".." << rectMessage.right() << ", cover " << rectCover.left() << ".."
        << rectCover.right();
    EXPECT_GE(rectMessage.width(), 96);
    EXPECT_LE(rectMessage.bottom(), w.Item("playButton")->mapRectToScene(QRectF(0, 0, 1, 1)).top());

    QQuickItem *pSpin = w.Item("spinVolume");
    auto *pList = pSpin->findChild<QQuickItem *>("spinList");
    ASSERT_NE(pList, nullptr);
    ASSERT_EQ(pSpin->property("currentIndex").toInt(), 20);
    // Shown for the first time, the box scrolls to the step that is set.
    // (The box of main's view never lines a row up with its top, so this
    // wait runs out there and the rows below tell.)
    vlt_test::RunUntil([&] {
        auto *pCurrent = pList->property("currentItem").value<QQuickItem *>();
        return pCurrent && std::abs(pList->property("contentY").toReal() - pCurrent->y()) < 0.5;
    });
    w.Screenshot("play-notice-long");
    // The rows whose text shows inside the box.
    QStringList listShown;
    auto *pContent = pList->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(pContent, nullptr);
    const QRectF rectBox(0, 0, pList->width(), pList->height());
    for (QQuickItem *pRow : pContent->childItems())
    {
        if (!pRow->isVisible() || pRow->property("text").toString().isEmpty())
            continue;
        const QRectF rectRow = pRow->mapRectToItem(pList, QRectF(0, 0, pRow->width(), pRow->height()));
        if (rectRow.intersected(rectBox).height() >= 2)
            listShown << pRow->property("text").toString();
    }
    EXPECT_EQ(listShown, QStringList({"-20"}));
    EXPECT_TRUE(QmlWarnings().isEmpty()) << QmlWarnings().join("\n").toStdString();
}

// The volume box turns both ways, as the window's dial does: a wheel notch
// a step, up louder and down quieter, stopping at the ends; a drag by mouse
// or finger a step for every half box height, drawn up quieter (the next row
// comes in) and down louder.
TEST(TouchView, VolumeBoxTurnsBothWaysByWheelAndDrag)
{
    clWarningWatch watch;
    clTouchWindow w;
    ASSERT_NE(w.Model(), nullptr);
    w->fullScreenTriggered(false);
    ASSERT_TRUE(vlt_test::RunUntil([&] { return w.View()->isVisible(); }));
    w.View()->resize(1280, 768);
    vlt_test::RunFor(50);
    QQuickItem *pSpin = w.Item("spinVolume");
    ASSERT_NE(pSpin, nullptr);
    const QPoint ptSpin = w.Centre(pSpin);
    const auto SetVolume = [&](int iDB) {
        w->ui.dialVolume->setValue(iDB);
        ASSERT_EQ(pSpin->property("currentIndex").toInt(), -iDB);
    };
    // The dial, the model and the box agree on what is set.
    const auto ExpectVolume = [&](int iDB, const char *cpWhat) {
        EXPECT_EQ(w->ui.dialVolume->value(), iDB) << cpWhat;
        EXPECT_EQ(w.Model()->currentVolume(), -iDB) << cpWhat;
        EXPECT_EQ(pSpin->property("currentIndex").toInt(), -iDB) << cpWhat;
    };

    const struct
    {
        int iFrom;
        int iDelta;  // of each wheel event, 120 a notch
        int iEvents;
        int iTo;
    } aWheels[] = {{-30, -120, 3, -33}, {-33, 120, 3, -30}, {-5, 120, 7, 0}, {0, -120, 5, -5},
                   {-58, -120, 5, -60}, {-20, -30, 8, -22}, {-20, 240, 1, -18}};
    for (const auto &c : aWheels)
    {
        SCOPED_TRACE(testing::Message() << c.iFrom << " by " << c.iEvents << " x " << c.iDelta);
        SetVolume(c.iFrom);
        for (int i = 0; i < c.iEvents; ++i)
        {
            QWheelEvent event(QPointF(ptSpin), QPointF(w.View()->mapToGlobal(ptSpin)), QPoint(), QPoint(0, c.iDelta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(w.View(), &event);
            vlt_test::RunFor(10);
        }
        ExpectVolume(c.iTo, "wheel");
    }

    // 80 pixels are three steps of a 48-pixel box.
    for (bool bTouch : {false, true})
    {
        for (int iDy : {-80, 80})
        {
            SCOPED_TRACE(testing::Message() << (bTouch ? "finger " : "mouse ") << iDy);
            SetVolume(-30);
            const QPoint ptTo = ptSpin + QPoint(0, iDy);
            if (bTouch)
                w.Drag(ptSpin, ptTo);
            else
            {
                // As a mouse sends them: the moves carry the button held.
                const auto Send = [&](QEvent::Type eType, QPoint pt, Qt::MouseButtons buttons) {
                    QMouseEvent event(eType, pt, w.View()->mapToGlobal(pt), Qt::LeftButton, buttons, Qt::NoModifier);
                    QCoreApplication::sendEvent(w.View(), &event);
                };
                Send(QEvent::MouseButtonPress, ptSpin, Qt::LeftButton);
                for (int i = 1; i <= 10; ++i)
                {
                    QTest::qWait(16);
                    Send(QEvent::MouseMove, ptSpin + (ptTo - ptSpin) * i / 10, Qt::LeftButton);
                }
                Send(QEvent::MouseButtonRelease, ptTo, Qt::NoButton);
            }
            vlt_test::RunFor(20);
            ExpectVolume(iDy < 0 ? -33 : -27, "drag");
        }
    }
    EXPECT_TRUE(QmlWarnings().isEmpty()) << QmlWarnings().join("\n").toStdString();
}

TEST(TouchView, KeysOfTheView)
{
    clWarningWatch watch;
    clTouchWindow w;
    ASSERT_NE(w.Model(), nullptr);
    w->fullScreenTriggered(false);
    ASSERT_TRUE(vlt_test::RunUntil([&] { return w.View()->isVisible(); }));
    // -60 is the dial's end: a step past it leaves the volume there, and the
    // view shows that.
    w->ui.dialVolume->setValue(-60);
    QQuickItem *pSpin = w.Item("spinVolume");
    ASSERT_EQ(pSpin->property("currentIndex").toInt(), 60);
    struct sCase
    {
        Qt::Key key;
        int iRow;
    } aCases[] = {{Qt::Key_VolumeUp, 59}, {Qt::Key_VolumeDown, 60}, {Qt::Key_VolumeDown, 60}};
    for (const sCase &c : aCases)
    {
        // Without a window manager no item of the view holds the keyboard
        // focus, so the key goes to the root item, which handles it.
        QKeyEvent eventKey(QEvent::KeyPress, c.key, Qt::NoModifier);
        QCoreApplication::sendEvent(w.View()->rootObject(), &eventKey);
        vlt_test::RunFor(20);
        EXPECT_EQ(pSpin->property("currentIndex").toInt(), c.iRow);
        EXPECT_EQ(w.Model()->currentVolume(), c.iRow);
        EXPECT_EQ(w->ui.dialVolume->value(), -c.iRow) << "never a jump to full volume";
    }

    // The media keys ask the model for the same actions as the buttons.
    const std::pair<Qt::Key, void (clPlayerModel::*)()> aMediaKeys[] = {
        {Qt::Key_MediaPlay, &clPlayerModel::playClicked},
        {Qt::Key_MediaTogglePlayPause, &clPlayerModel::playClicked},
        {Qt::Key_MediaStop, &clPlayerModel::stopClicked},
        {Qt::Key_MediaPrevious, &clPlayerModel::prevClicked},
        {Qt::Key_MediaNext, &clPlayerModel::nextClicked},
        {Qt::Key_AudioRewind, &clPlayerModel::backClicked},
        {Qt::Key_AudioForward, &clPlayerModel::forwClicked},
        {Qt::Key_VolumeMute, &clPlayerModel::muteClicked}};
    for (const auto &c : aMediaKeys)
    {
        QSignalSpy spy(w.Model(), c.second);
        QKeyEvent eventKey(QEvent::KeyPress, c.first, Qt::NoModifier);
        QCoreApplication::sendEvent(w.View()->rootObject(), &eventKey);
        EXPECT_EQ(spy.count(), 1) << c.first;
    }
    EXPECT_TRUE(QmlWarnings().isEmpty()) << QmlWarnings().join("\n").toStdString();
}

// Paused, the view's Next and Previous move to that track and stay paused;
// its mute key mutes and, pressed again, gives the volume back.
TEST(TouchView, PausedNextPreviousAndMute)
{
    clWarningWatch watch;
    vlt_test::clTempDir dir;
    const std::string strAlbum = MakeAlbum(dir.Path());
    clTouchWindow w;
    ASSERT_NE(gpEngine, nullptr);
    ASSERT_NE(w.Model(), nullptr);
    clPlayerModel *pModel = w.Model();
    w.View()->resize(1280, 768);
    w->fullScreenTriggered(false);
    ASSERT_TRUE(vlt_test::RunUntil([&] { return w.View()->isVisible(); }));
    w->playlistAdd(QString::fromStdString(strAlbum));
    w->trackActivated(0);
    ASSERT_TRUE(vlt_test::RunUntil([&] { return gpEngine->GetState() == 2; }, 20000));
    w.Tap("pauseButton");
    ASSERT_TRUE(vlt_test::RunUntil([&] { return gpEngine->GetState() == 1; }, 10000));

    w.Tap("nextButton");
    EXPECT_TRUE(vlt_test::RunUntil([&] { return w.EngineTrack() == 2 && pModel->currentTrack() == 1; }, 10000))
        << w.EngineTrack() << " " << pModel->currentTrack();
    EXPECT_EQ(gpEngine->GetState(), 1);
    EXPECT_EQ(pModel->state(), "paused");
    w.Tap("prevButton");
    EXPECT_TRUE(vlt_test::RunUntil([&] { return w.EngineTrack() == 1 && pModel->currentTrack() == 0; }, 10000))
        << w.EngineTrack() << " " << pModel->currentTrack();
    EXPECT_EQ(gpEngine->GetState(), 1);
    w.Screenshot("paused-previous");

    ASSERT_EQ(w->ui.dialVolume->value(), -20);
    QKeyEvent eventMute(QEvent::KeyPress, Qt::Key_VolumeMute, Qt::NoModifier);
    QCoreApplication::sendEvent(w.View()->rootObject(), &eventMute);
    EXPECT_EQ(w->ui.dialVolume->value(), -60);
    EXPECT_EQ(pModel->currentVolume(), 60);
    QCoreApplication::sendEvent(w.View()->rootObject(), &eventMute);
    EXPECT_EQ(w->ui.dialVolume->value(), -20);
    EXPECT_EQ(pModel->currentVolume(), 20);
    EXPECT_TRUE(QmlWarnings().isEmpty()) << QmlWarnings().join("\n").toStdString();
}

// An add to a long playlist costs what the add brings: the view's lists gain
// the new row without being rebuilt, and a list that is not on screen (the
// view hidden behind the main window) makes row items for the rows it could
// show, not for every entry.
TEST(TouchView, LongListsGrowByWhatTheyGain)
{
    clWarningWatch watch;
    vlt_test::clTempDir dir;
    const std::string strFolder = dir.File("many");
    ::mkdir(strFolder.c_str(), 0755);
    const std::string strOne = dir.File("one.wav");
    vlt_test::RunTool("sox -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strOne) + " synth 0.05 sine 440");
    constexpr int kEntries = 300;
    for (int i = 0; i < kEntries; i++)
        std::filesystem::copy_file(strOne, strFolder + "/" + std::to_string(1000 + i) + ".wav");

    clTouchWindow w;
    ASSERT_NE(gpEngine, nullptr);
    ASSERT_NE(w.Model(), nullptr);
    ASSERT_FALSE(w.View()->isVisible());
    w->playlistAdd(QString::fromStdString(strFolder));
    ASSERT_EQ(w->ui.tableTracks->rowCount(), kEntries);
    auto *pTracks = static_cast<QAbstractItemModel *>(w.Model()->tracks());
    auto *pPlaylist = static_cast<QAbstractItemModel *>(w.Model()->playlist());
    ASSERT_EQ(pTracks->rowCount(), kEntries);
    ASSERT_EQ(pPlaylist->rowCount(), kEntries);
    for (const char *cpList : {"tracksView", "playlistView"})
    {
        QQuickItem *pContent = w.Item(cpList)->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(pContent, nullptr) << cpList;
        EXPECT_LT(pContent->childItems().size(), 100) << cpList;
    }

    QSignalSpy spyTracksReset(pTracks, &QAbstractItemModel::modelReset);
    QSignalSpy spyPlaylistReset(pPlaylist, &QAbstractItemModel::modelReset);
    QSignalSpy spyTracksInserted(pTracks, &QAbstractItemModel::rowsInserted);
    QSignalSpy spyPlaylistInserted(pPlaylist, &QAbstractItemModel::rowsInserted);
    w->playlistAdd(QString::fromStdString(strOne));
    EXPECT_EQ(w->ui.tableTracks->rowCount(), kEntries + 1);
    EXPECT_EQ(spyTracksReset.count(), 0);
    EXPECT_EQ(spyPlaylistReset.count(), 0);
    ASSERT_EQ(spyTracksInserted.count(), 1);
    ASSERT_EQ(spyPlaylistInserted.count(), 1);
    for (const QSignalSpy *pSpy : {&spyTracksInserted, &spyPlaylistInserted})
    {
        EXPECT_EQ(pSpy->at(0).at(1).toInt(), kEntries);
        EXPECT_EQ(pSpy->at(0).at(2).toInt(), kEntries);
    }
    EXPECT_EQ(pTracks->data(pTracks->index(kEntries, 0), Qt::UserRole).toUInt(), static_cast<unsigned>(kEntries + 1));
    EXPECT_EQ(pPlaylist->data(pPlaylist->index(kEntries, 0), Qt::UserRole + 1).toString().toStdString(),
              "file://" + strOne);
    EXPECT_TRUE(QmlWarnings().isEmpty()) << QmlWarnings().join("\n").toStdString();
}

TEST(TouchView, PagesSnapWhereTheMovementEnds)
{
    clWarningWatch watch;
    RegisterTouchView();
    QQuickWidget view;
    view.setResizeMode(QQuickWidget::SizeRootObjectToView);
    view.resize(1000, 600);
    view.setSource(QUrl("qrc:/files/qml/FullScreen.qml"));
    view.show();
    QQuickItem *pFlick = view.rootObject()->findChild<QQuickItem *>("flickView");
    ASSERT_NE(pFlick, nullptr);
    ASSERT_EQ(pFlick->property("contentX").toReal(), 1000.0) << "the play page comes first";
    const std::pair<double, double> aCases[] = {
        {500.0, 0.0}, {501.0, 1000.0}, {1499.0, 1000.0}, {1500.0, 2000.0}, {120.0, 0.0}};
    for (const auto &c : aCases)
    {
        pFlick->setProperty("contentX", c.first);
        QMetaObject::invokeMethod(pFlick, "movementEnded");
        EXPECT_TRUE(vlt_test::RunUntil([&] { return pFlick->property("contentX").toReal() == c.second; }))
            << c.first << " went to " << pFlick->property("contentX").toReal();
    }
    EXPECT_TRUE(QmlWarnings().isEmpty()) << QmlWarnings().join("\n").toStdString();
}

TEST(TouchView, ALaterModelReplacesTheAttachedOne)
{
    clWarningWatch watch;
    RegisterTouchView();
    auto pWindow = MakeWindow({});
    gpMainWindow = pWindow.get();
    auto pFirst = std::make_unique<clPlayerModel>();
    auto pSecond = std::make_unique<clPlayerModel>();
    EXPECT_EQ(pWindow->pModel, pSecond.get());
    QSignalSpy spyInfo(pSecond.get(), &clPlayerModel::infoChanged);
    emit pWindow->positionChanged(1, 2, 0, 1, 0, 2, 0);
    EXPECT_EQ(spyInfo.count(), 1);
    // Detaching the first one detaches whatever is attached.
    pFirst.reset();
    EXPECT_EQ(pWindow->pModel, nullptr);
    pSecond.reset();
    gpMainWindow = nullptr;
    EXPECT_TRUE(QmlWarnings().isEmpty()) << QmlWarnings().join("\n").toStdString();
}
