// The main window driven as a user drives it, around a real engine on the
// simulated device: the library tree and its search, files dropped onto the
// window, playback from the track list with filters, dithers and rates
// picked while it plays, the panes and cover following the playing track,
// the end of the list, and cover replies that arrive late. Each step leaves
// a screenshot (in $VLT_SHOT_DIR when set) that is checked for content.
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <fstream>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRadioButton>
#include <QSet>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/Guard.h"

#include "DialogSupport.h"
#include "StartedWindow.h"
#include "app/DialogPaths.h"
#include "app/DialogSettings.h"
#include "app/DialogSpeakerSetup.h"
#include "app/Engine.h"
#include "formats/Playable.h"
#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/QtTestSupport.h"
#include "transports/playlist/Playlist.h"

#ifdef VLT_HAVE_ENGINE

using vlt_test::Quote;
using vlt_test::RunTool;
using vlt_test::RunUntil;


namespace
{
QByteArray ImageBytes(QColor color, const char *cpFormat)
{
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(color);
    QByteArray ba;
    QBuffer buffer(&ba);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, cpFormat);
    return ba;
}

// The library of the tests, made once: two albums of one artist under the
// same album name (FLAC, the second track with a red PNG cover, and WAV) and
// a DSF album with a performer.
struct clMusic
{
    clMusic()
    {
        strBlueFlac = dir.File("Blue");
        strBlueWav = dir.File("Blue again");
        strDeep = dir.File("Deep");
        QDir().mkpath(QString::fromStdString(strBlueFlac));
        QDir().mkpath(QString::fromStdString(strBlueWav));
        QDir().mkpath(QString::fromStdString(strDeep));
        for (int i : {1, 2})
        {
            const std::string strWav = dir.File("t.wav");
            RunTool("sox -q -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 30 sine " +
                    std::to_string(300 * i) + " vol 0.2");
            RunTool("flac -s -f --no-padding -T ARTIST='Ann Arbor' -T ALBUM=Blue -T TITLE=" +
                    std::string(i == 1 ? "One" : "Two") + " -T TRACKNUMBER=" + std::to_string(i) +
                    " -o " + Quote(strBlueFlac + "/0" + std::to_string(i) + ".flac") + " " + Quote(strWav));
        }
        const std::string strPng = dir.File("red.png");
        QImage imageRed(32, 32, QImage::Format_RGB32);
        imageRed.fill(Qt::red);
        imageRed.save(QString::fromStdString(strPng));
        RunTool("metaflac --import-picture-from=" + Quote(strPng) + " " + Quote(strBlueFlac + "/02.flac"));
        RunTool("sox -q -n -r 96000 -b 24 -c 2 " + Quote(strBlueWav + "/Three.wav") +
                " synth 3 sine 500 vol 0.2");

        const QByteArray baPng = ImageBytes(Qt::red, "PNG");
        vlt_test::DsfSpec spec;
        spec.uBlock = 4096;
        spec.vSound.assign(2 * 4096 * 86, 0x69);   // idle pattern, about 1 s
        spec.vTag = vlt_test::Id3Tag("Deep One", "1", "image/png",
                                     vlt_test::DsdBytes(baPng.begin(), baPng.end()));
        strDsf = strDeep + "/Deep One.dsf";
        vlt_test::WriteBytes(strDsf, vlt_test::MakeDsf(spec));
    }

    std::string Config() const
    {
        return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                           "\t<engine type=\"coreaudio\" volume_limit=\"0\" volume_min=\"-60\">\n"
                           "\t\t<defaults dither=\"5\" filter=\"6\" modulator=\"6\" oversampling=\"0\"/>\n"
                           "\t\t<transport>\n") +
               "\t\t\t<directory album=\"Blue\" artist=\"Ann Arbor\" path=\"" + strBlueFlac + "\"/>\n" +
               "\t\t\t<directory album=\"Blue\" artist=\"Ann Arbor\" path=\"" + strBlueWav + "\"/>\n" +
               "\t\t\t<directory album=\"Deep\" artist=\"Zed\" performer=\"Orchestra\" path=\"" + strDeep +
               "\"/>\n\t\t</transport>\n\t</engine>\n\t<log enabled=\"1\"/>\n</xml>\n";
    }

    vlt_test::clTempDir dir;
    std::string strBlueFlac, strBlueWav, strDeep, strDsf;
};

clMusic &Music()
{
    static clMusic music;
    return music;
}

// Saves a picture of the widget and tells whether it shows something: a
// blank or single-colour picture has few distinct colours.
bool Shot(QWidget *pWidget, const char *cpName)
{
    QApplication::processEvents();
    const QImage image = pWidget->grab().toImage();
    const char *cpDir = std::getenv("VLT_SHOT_DIR");
    const QString strFile = QString(cpDir ? cpDir : gpEnv->pHome->Path().c_str()) + "/" + cpName + ".png";
    image.save(strFile);
    QSet<QRgb> setColours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            setColours.insert(image.pixel(x, y));
    return !image.isNull() && setColours.size() > 20;
}

QStringList Texts(QTreeWidgetItem *pParent)
{
    QStringList list;
    for (int i = 0; i < pParent->childCount(); i++)
        list << pParent->child(i)->text(1);
    return list;
}

QStringList TopRows(QTreeWidget *pTree)
{
    return Texts(pTree->invisibleRootItem());
}

void Drop(QWidget *pWindow, const QList<QUrl> &listURLs)
{
    // As a real drag: the drop goes to the widget that accepted the entry.
    QMimeData mime;
    mime.setUrls(listURLs);
    QDragEnterEvent eventEnter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pWindow, &eventEnter);
    ASSERT_TRUE(eventEnter.isAccepted());
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pWindow, &event);
}

QUrl FileURL(const std::string &strPath)
{
    return QUrl::fromLocalFile(QString::fromStdString(strPath));
}

bool Has(const std::string &strText, const std::string &strPart)
{
    return strText.find(strPart) != std::string::npos;
}

// The library row of a folder, found by its path.
QTreeWidgetItem *LibraryRow(QTreeWidget *pTree, const std::string &strPath)
{
    const QList<QTreeWidgetItem *> list =
        pTree->findItems(QString::fromStdString(strPath), Qt::MatchExactly | Qt::MatchRecursive, 2);
    return list.isEmpty() ? nullptr : list.first();
}

// A double-click on a library row, its parents unfolded first as the
// person would.
void DoubleClickRow(QTreeWidget *pTree, QTreeWidgetItem *pRow)
{
    for (QTreeWidgetItem *p = pRow->parent(); p; p = p->parent())
        pTree->expandItem(p);
    pTree->scrollToItem(pRow);
    const QPoint point = pTree->visualItemRect(pRow).center();
    QTest::mouseClick(pTree->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    QTest::mouseDClick(pTree->viewport(), Qt::LeftButton, Qt::NoModifier, point);
}

int ElapsedSeconds()
{
    clVorlentaEngine::_position_t sPos;
    gpEngine->GetPosition(&sPos);
    return sPos.iPosMinutes * 60 + sPos.iPosSeconds;
}

// The point of the position bar that stands for second iSecond, where the
// centre of the handle would be.
QPoint SliderPoint(QSlider *pSlider, int iSecond)
{
    const int iHandle = pSlider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, pSlider);
    const int iX = QStyle::sliderPositionFromValue(pSlider->minimum(), pSlider->maximum(), iSecond,
                                                   pSlider->width() - iHandle);
    return QPoint(iX + iHandle / 2, pSlider->height() / 2);
}
}

TEST(WindowLibrary, TreeSearchFiltersAndSelection)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    QTreeWidget *pTree = w->ui.treeTransports;
    EXPECT_EQ(pTree->headerItem()->text(1).toStdString(), "Artist / Performer / Album / Song");
    EXPECT_EQ(pTree->headerItem()->text(2).toStdString(), "Path");
    ASSERT_EQ(TopRows(pTree), QStringList({"Ann Arbor", "Zed"}));
    QTreeWidgetItem *pAnn = pTree->topLevelItem(0);
    EXPECT_EQ(Texts(pAnn), QStringList({"Blue", "Blue (2)"}));
    QTreeWidgetItem *pZed = pTree->topLevelItem(1);
    ASSERT_EQ(Texts(pZed), QStringList({"Orchestra"}));
    EXPECT_EQ(Texts(pZed->child(0)), QStringList({"Deep"}));
    EXPECT_EQ(pZed->child(0)->child(0)->text(2).toStdString(), Music().strDeep);

    // An album row unfolds into its tracks once.
    QTreeWidgetItem *pBlue = pAnn->child(0);
    pTree->expandItem(pBlue);
    EXPECT_EQ(Texts(pBlue), QStringList({"One", "Two"}));
    pTree->collapseItem(pBlue);
    pTree->expandItem(pBlue);
    EXPECT_EQ(pBlue->childCount(), 2);
    pTree->expandItem(pZed);
    pTree->expandItem(pZed->child(0));
    EXPECT_TRUE(Shot(w.pWindow.get(), "library-tree"));

    struct sMask
    {
        const char *cpMask;
        QStringList listRows;
    };
    for (const sMask &c : {sMask{"blu", {"Ann Arbor"}}, sMask{"rchestra", {"Zed"}}, sMask{"rch", {}},
                           sMask{"Z*", {"Zed"}}, sMask{"ee*", {}}, sMask{"dee xyz", {"Zed"}},
                           sMask{"   ", {}}, sMask{"", {"Ann Arbor", "Zed"}}})
    {
        SCOPED_TRACE(c.cpMask);
        w->ui.lineEditSearch->setText(c.cpMask);
        w->searchMaskEdited();
        EXPECT_EQ(TopRows(pTree), c.listRows);
    }
    struct sFilter
    {
        QLineEdit *pEdit;
        const char *cpText;
        QStringList listRows;
    };
    for (const sFilter &c : {sFilter{w->ui.lineEditArtistFilter, "#ann.*", {"Ann Arbor"}},
                             sFilter{w->ui.lineEditArtistFilter, "ann", {}},
                             sFilter{w->ui.lineEditArtistFilter, "", {"Ann Arbor", "Zed"}},
                             sFilter{w->ui.lineEditPerformerFilter, "orch*", {"Zed"}},
                             sFilter{w->ui.lineEditPerformerFilter, "", {"Ann Arbor", "Zed"}}})
    {
        SCOPED_TRACE(c.cpText);
        c.pEdit->setText(c.cpText);
        emit c.pEdit->editingFinished();
        EXPECT_EQ(TopRows(pTree), c.listRows);
    }

    // Activating an album plays its folder; a track row goes to the playlist.
    pAnn = pTree->topLevelItem(0);
    emit pTree->itemActivated(pAnn->child(0), 1);
    EXPECT_FALSE(gpEngine->IsPlaylist());
    EXPECT_EQ(std::string(gpEngine->GetTransportURI().c_str()), Music().strBlueFlac);
    EXPECT_TRUE(w->ui.labelTrack->text().contains("44.1k / 16 / 2"));
    EXPECT_EQ(w->ui.tableTracks->rowCount(), 2);
    EXPECT_EQ(w->ui.tableTracks->item(1, 4)->text().toStdString(), "Two");
    EXPECT_EQ(w->ui.tableTracks->item(1, 0)->text().toStdString(), "02");
    EXPECT_TRUE(w->pActionActivatePlaylist->isEnabled());
    pTree->expandItem(pAnn->child(0));
    emit pTree->itemActivated(pAnn->child(0)->child(1), 1);
    EXPECT_TRUE(gpEngine->IsPlaylist());
    ASSERT_EQ(w->ui.tableTracks->rowCount(), 1);
    EXPECT_EQ(w->ui.tableTracks->item(0, 4)->text().toStdString(), "Two");
    EXPECT_TRUE(w->pActionClearPlaylist->isEnabled());
    EXPECT_TRUE(Shot(w.pWindow.get(), "library-track-added"));
}

TEST(WindowLibrary, DropPickWhilePlayingAndFollowTheTrack)
{
    setenv("VLT_COREAUDIO_PACE", "4", 1);
    clStartedWindow w(Music().Config());
    unsetenv("VLT_COREAUDIO_PACE");
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    QTableWidget *pTable = w->ui.tableTracks;

    // Dragging text is refused; a drop with an item the player cannot take
    // adds nothing at all and says why.
    {
        QMimeData mime;
        mime.setText("just text");
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.pWindow.get(), &event);
        EXPECT_FALSE(event.isAccepted());
    }
    Drop(w.pWindow.get(), {FileURL(Music().strDsf), QUrl("ftp://127.0.0.1/x.flac")});
    EXPECT_EQ(pTable->rowCount(), 0);
    EXPECT_TRUE(w->statusBar()->currentMessage().contains("ftp://127.0.0.1/x.flac"))
        << w->statusBar()->currentMessage().toStdString();
    Drop(w.pWindow.get(), {FileURL(Music().strDeep + "/gone.flac")});
    EXPECT_EQ(pTable->rowCount(), 0);

    const std::string strThree = Music().strBlueWav + "/Three.wav";
    Drop(w.pWindow.get(), {FileURL(Music().strBlueFlac), FileURL(strThree)});
    ASSERT_EQ(pTable->rowCount(), 3) << w.Log();
    EXPECT_TRUE(gpEngine->IsPlaylist());
    EXPECT_TRUE(pTable->item(2, 4)->text().endsWith("Three.wav"));
    EXPECT_TRUE(Has(w.Log(), "Drop event: file://" + strThree));
    EXPECT_TRUE(Shot(w.pWindow.get(), "drop-added"));

    // Picking the first row starts it; the panes follow.
    std::vector<std::array<int, 7>> vPositions;
    QObject::connect(w.pWindow.get(), &clMainWindow::positionChanged,
                     [&](unsigned uTrack, unsigned, int iMin, int iSec, int iRemMin, int iRemSec, unsigned) {
                         vPositions.push_back({int(uTrack), iMin, iSec, iRemMin, iRemSec, 0, 0});
                     });
    w->trackActivated(0);
    ASSERT_TRUE(RunUntil([&] { return w->ui.labelTrack->text().contains("One"); }, 20000)) << w.Log();
    EXPECT_EQ(gpEngine->GetState(), 2);
    EXPECT_TRUE(w->pActionPlay->isChecked());
    EXPECT_FALSE(w->ui.comboBoxResampling->isEnabled());
    EXPECT_TRUE(w->ui.labelTrack->text().contains("44.1k / 16 / 2"));
    EXPECT_TRUE(w->ui.labelAlbum->text().contains("Ann Arbor"));
    EXPECT_TRUE(w->ui.labelAlbum->text().contains("1 / 3"));
    EXPECT_TRUE(Shot(w.pWindow.get(), "playing-one"));

    // Filter, dither and rate reach the engine while it goes on playing.
    const int iPoly = w->ui.comboBoxResampling->findText("poly-sinc-short");
    w->selectFilter(iPoly);
    w->selectShaping(w->ui.comboBoxDither->findText("NS5"));
    const int iRates = w->ui.comboBoxRate->count();
    ASSERT_GT(iRates, 1);
    w->selectRate(iRates - 1);
    const unsigned uRate = w->ui.comboBoxRate->currentData().toUInt();
    const std::string strLog = w.Log();
    EXPECT_TRUE(Has(strLog, "Set filter: 8")) << strLog;
    EXPECT_TRUE(Has(strLog, "Set dither: 7")) << strLog;
    EXPECT_TRUE(Has(strLog, "Requested output rate: " + std::to_string(uRate))) << strLog;
    EXPECT_EQ(w->ui.comboBoxResampling->currentIndex(), iPoly);
    // A position outside a list is refused and changes nothing.
    w->selectFilter(99);
    EXPECT_EQ(w->ui.comboBoxResampling->currentIndex(), iPoly);
    EXPECT_TRUE(Has(w.Log(), "clMainWindow::selectFilter(): No entry at position 99 of the filter list: it has positions 0 to "));
    EXPECT_EQ(gpEngine->GetState(), 2);

    // In the remaining-time display the remaining time is what is left.
    w->ui.radioButtonRemain->click();
    vPositions.clear();
    ASSERT_TRUE(RunUntil([&] { return vPositions.size() >= 4; }, 20000));
    // The first reports may have left the engine before the switch. (The
    // display counts whole seconds left, the remainder whole seconds played,
    // so the two may differ by one; the elapsed time differs by much more.)
    for (size_t i = 2; i < vPositions.size(); i++)
    {
        const auto &a = vPositions[i];
        EXPECT_LE(std::abs(a[1] * 60 + a[2] - (a[3] * 60 + a[4])), 1);
    }
    w->ui.radioButtonTime->click();

    // The list, the panes and the cover follow the playing track.
    w->nextActivated();
    ASSERT_TRUE(RunUntil([&] { return w->ui.labelAlbum->text().contains("2 / 3"); }, 20000)) << w.Log();
    EXPECT_EQ(pTable->currentRow(), 1);
    EXPECT_TRUE(w->ui.labelTrack->text().contains("Two"));
    const QImage imageCover = w->ui.labelPicture->grab().toImage();
    EXPECT_EQ(imageCover.pixelColor(imageCover.width() / 2, imageCover.height() / 2), QColor(Qt::red));
    EXPECT_TRUE(Shot(w.pWindow.get(), "playing-two"));
    w->nextActivated();
    ASSERT_TRUE(RunUntil([&] { return w->ui.labelAlbum->text().contains("3 / 3"); }, 20000)) << w.Log();
    EXPECT_EQ(pTable->currentRow(), 2);
    EXPECT_TRUE(w->ui.labelTrack->text().contains("96k / 24 / 2")) << w->ui.labelTrack->text().toStdString();
    EXPECT_TRUE(Shot(w.pWindow.get(), "playing-three"));

    // At the end of the list everything shows the stop: slider at the start.
    ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 0 && !w->pActionPlay->isChecked(); }, 30000))
        << w.Log();
    EXPECT_EQ(w->ui.horizontalSliderTime->value(), 0);
    EXPECT_TRUE(w->ui.comboBoxRate->isEnabled());
    EXPECT_TRUE(w->ui.labelTrack->text().contains("00:00"));
    EXPECT_TRUE(Shot(w.pWindow.get(), "list-ended"));

    // Play on an emptied list: the button stays up and the status bar says why.
    w->playlistClear();
    EXPECT_EQ(pTable->rowCount(), 0);
    w->playActivated();
    EXPECT_FALSE(w->pActionPlay->isChecked());
    EXPECT_EQ(gpEngine->GetState(), 0);
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith("Nothing to play: the list is empty"))
        << w->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(Shot(w.pWindow.get(), "empty-play"));
    // Once a playback plays, the word about the start that failed goes.
    w->playlistAdd(QString::fromStdString(Music().strBlueWav + "/Three.wav"));
    EXPECT_TRUE(w->reportText().startsWith("Nothing to play")) << w->reportText().toStdString();
    w->playActivated();
    ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 2 && w->reportText().isEmpty(); }, 20000))
        << w->reportText().toStdString();
    EXPECT_FALSE(w->statusBar()->currentMessage().startsWith("Nothing to play"));
}

// A stop that failed (a network endpoint that did not answer it) stays to
// be read until music plays again, on the same output or on one opened anew
// (the output switched in the settings).
TEST(WindowLibrary, FailedStopIsToldUntilMusicPlaysAgain)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    const QString strTold = "Network endpoint \"Salon\" (127.0.0.1:4000): did not answer in time";
    for (int iRound = 0; iRound < 2; iRound++)
    {
        SCOPED_TRACE(iRound);
        w->playlistAdd(QString::fromStdString(Music().strBlueWav + "/Three.wav"));
        w->playActivated();
        ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 2; }, 20000)) << w.Log();
        w->stopActivated();
        ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 0; }, 20000)) << w.Log();
        // As the stop action's guard tells it.
        LogFailure('#', "clMainWindow", "stopTriggered",
                   ("clVorlentaEngine::Stop(): clNetMiniEngine::Stop(): " + strTold).toUtf8().constData());
        EXPECT_EQ(w->statusBar()->currentMessage(), strTold);
        if (iRound == 1)
        {
            w->reinitEngine();
            ASSERT_NE(gpEngine, nullptr) << w.Log();
            EXPECT_EQ(w->reportText(), strTold);
        }
        w->playlistAdd(QString::fromStdString(Music().strBlueWav + "/Three.wav"));
        w->playActivated();
        ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 2 && w->reportText().isEmpty(); }, 20000))
            << w->reportText().toStdString();
        EXPECT_NE(w->statusBar()->currentMessage(), strTold);
        w->stopActivated();
        ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 0; }, 20000)) << w.Log();
    }
}

// Editing the playlist never chooses a track: the selected row that moved or
// went is no request to play, whether the player is stopped or playing.
TEST(WindowLibrary, PlaylistEditsLeaveThePlaybackAlone)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    w->playlistAdd(QString::fromStdString(Music().strBlueFlac));
    w->playlistAdd(QString::fromStdString(Music().strBlueFlac));
    w->playlistAdd(QString::fromStdString(Music().strBlueWav + "/Three.wav"));
    QTableWidget *pTable = w->ui.tableTracks;
    ASSERT_EQ(pTable->rowCount(), 5);

    // Playing the fourth row: rows before it and after it are edited.
    w->trackActivated(3);
    ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 2; }, 20000)) << w.Log();
    size_t sizeLog = w.Log().size();
    const std::string strPlaying = gpEngine->GetTransport()->GetURI();
    w->playlistRemove(0);
    w->playlistMoveUp(4);
    w->playlistMoveDown(0);
    RunUntil([] { return false; }, 300);
    std::string strAfter = w.Log().substr(sizeLog);
    EXPECT_FALSE(Has(strAfter, "GoTo")) << strAfter;
    EXPECT_EQ(gpEngine->GetState(), 2);
    EXPECT_EQ(std::string(gpEngine->GetTransport()->GetURI()), strPlaying);

    // Stopped with a row selected: removing rows around it and the row
    // itself starts nothing and fails nothing.
    w->stopActivated();
    ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 0; }, 20000)) << w.Log();
    w->trackActivated(3);
    ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 2; }, 20000)) << w.Log();
    w->stopActivated();
    ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 0; }, 20000)) << w.Log();
    sizeLog = w.Log().size();
    w->playlistRemove(0);
    w->playlistRemove(2);
    w->playlistRemove(1);
    RunUntil([] { return false; }, 300);
    strAfter = w.Log().substr(sizeLog);
    EXPECT_FALSE(Has(strAfter, "GoTo")) << strAfter;
    EXPECT_FALSE(Has(strAfter, "clMainWindow::")) << strAfter;
    EXPECT_EQ(gpEngine->GetState(), 0);
    EXPECT_EQ(pTable->rowCount(), 1);
}

TEST(WindowLibrary, PlaylistFilesAndRowEdits)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    w->playlistAdd(QString::fromStdString(Music().strBlueFlac));
    w->playlistAdd(QString::fromStdString(Music().strBlueWav + "/Three.wav"), true);
    QTableWidget *pTable = w->ui.tableTracks;
    ASSERT_EQ(pTable->rowCount(), 3);
    w->playlistMoveUp(2);
    EXPECT_TRUE(pTable->item(1, 4)->text().endsWith("Three.wav"));
    w->playlistRemove(0);
    ASSERT_EQ(pTable->rowCount(), 2);
    EXPECT_TRUE(pTable->item(0, 4)->text().endsWith("Three.wav"));
    // Rows that do not exist and files that cannot be read are failures.
    w->playlistRemove(7);
    w->playlistAdd(QString::fromStdString(Music().dir.File("none.flac")));
    EXPECT_EQ(pTable->rowCount(), 2);
    EXPECT_TRUE(Has(w.Log(), "clMainWindow::playlistRemove(): No entry 8 in the playlist: it has 2"));
    // The ends of the list are no missing entries.
    w->playlistMoveUp(0);
    EXPECT_TRUE(Has(w.Log(), "clMainWindow::playlistMoveUp(): Entry 1 is already the first in the playlist"));
    w->playlistMoveDown(1);
    EXPECT_TRUE(Has(w.Log(), "clMainWindow::playlistMoveDown(): Entry 2 is already the last in the playlist"));
    w->trackActivated(5);
    EXPECT_TRUE(Has(w.Log(), "clMainWindow::trackActivated(): No track 6 in the track list: it has 2"));
    EXPECT_TRUE(Has(w.Log(), "clMainWindow::playlistAdd(): Cannot add " + Music().dir.File("none.flac") +
                                 ": no such file"));
    // A list that names nothing is told as such, not by its name alone.
    const std::string strNoEntries = Music().dir.File("no-entries.pls");
    std::ofstream(strNoEntries) << "[playlist]\nFile1=\nNumberOfEntries=99\n";
    w->playlistAdd(QString::fromStdString(strNoEntries));
    EXPECT_EQ(pTable->rowCount(), 2);
    EXPECT_TRUE(Has(w.Log(), "clMainWindow::playlistAdd(): Cannot add " + strNoEntries +
                                 ": it holds nothing the player can add"))
        << w.Log();

    // Saved without an extension, the list gets ".m3u8"; opened again it is
    // the source, and both remember the folder.
    const QString strSaved = QString::fromStdString(Music().dir.File("mine"));
    w->savePlaylistFile(strSaved);
    ASSERT_TRUE(QFileInfo::exists(strSaved + ".m3u8"));
    EXPECT_EQ(w->pSettings->value("PlaylistDir").toString(),
              QFileInfo(QString::fromStdString(Music().dir.Path())).canonicalFilePath());
    w->playlistClear();
    EXPECT_EQ(pTable->rowCount(), 0);
    w->openPlaylistFile(strSaved + ".m3u8");
    EXPECT_EQ(pTable->rowCount(), 2);
    EXPECT_EQ(pTable->item(1, 4)->text().toStdString(), "Two");
}

// Open playlist on a file the player cannot use leaves the list, its saved
// copy and the playback as they were, and says why: a file that is no
// playlist as such; a list whose entries are all gone names them.
TEST(WindowLibrary, PlaylistFileThatGivesNothingLeavesTheList)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    w->playlistAdd(QString::fromStdString(Music().strBlueFlac));
    w->playlistAdd(QString::fromStdString(Music().strBlueWav + "/Three.wav"));
    QTableWidget *pTable = w->ui.tableTracks;
    ASSERT_EQ(pTable->rowCount(), 3);
    const std::string strSaved = std::string(gstrDataPath.c_str()) + "current.m3u8";
    w->saveUIState();
    const std::string strList = vlt_test::ReadFile(strSaved);
    ASSERT_TRUE(Has(strList, "Three.wav")) << strList;
    w->trackActivated(0);
    ASSERT_TRUE(RunUntil([] { return gpEngine->GetState() == 2; }, 20000)) << w.Log();

    vlt_test::clTempDir dir;
    const std::string strGone = dir.File("Nowhere.flac"), strGoneToo = dir.File("Gone too.flac");
    const struct
    {
        std::string strFile, strText, strTold;
    } aCases[] = {
        {dir.File("notes.txt"), "These are no entries\n",
         ": it is no playlist (M3U, M3U8 or PLS) the player can read"},
        {dir.File("gone.m3u8"), "#EXTM3U\n" + strGone + "\n",
         ": none of its entries can be played (" + strGone + ": No such file or directory)"},
        {dir.File("gone.pls"), "[playlist]\nFile1=" + strGone + "\nFile2=" + strGoneToo + "\nNumberOfEntries=2\n",
         ": none of its entries can be played (" + strGone + ": No such file or directory; " + strGoneToo +
             ": No such file or directory)"},
        {dir.File("empty.m3u"), "", ": the file is empty"},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.strFile);
        vlt_test::WriteFile(c.strFile, c.strText);
        w->openPlaylistFile(QString::fromStdString(c.strFile));
        EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), "Cannot open " + c.strFile + c.strTold);
        EXPECT_EQ(pTable->rowCount(), 3);
        EXPECT_EQ(gpEngine->GetState(), 2);
        EXPECT_TRUE(gpEngine->IsPlaylist());
        w->saveUIState();
        EXPECT_EQ(vlt_test::ReadFile(strSaved), strList);
    }
    // A list with one good entry among gone ones takes its place.
    const std::string strMixed = dir.File("mixed.m3u8");
    vlt_test::WriteFile(strMixed, strGone + "\n" + Music().strBlueWav + "/Three.wav\n");
    w->openPlaylistFile(QString::fromStdString(strMixed));
    EXPECT_EQ(pTable->rowCount(), 1);
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), "Skipped " + strGone + ": No such file or directory");
    // Dropped, a list of gone entries leaves the list too.
    Drop(w.pWindow.get(), {FileURL(dir.File("gone.m3u8"))});
    EXPECT_EQ(pTable->rowCount(), 1);
    w->stopTriggered(false);
}

// The library dialog with its folder picker answered by the test.
class clPickedPaths : public clDialogPaths
{
public:
    using clDialogPaths::clDialogPaths;
    QString getDirectory(const QString &) override { return strPick; }
    QString strPick;
};

// A folder whose name holds double quotes is added by Add tree, shown as it
// is in the library and the dialog (no escape bytes around the quotes),
// stored escaped once however often the dialog is accepted, and played by
// a double-click.
TEST(WindowLibrary, FolderNamedWithQuotesPlaysFromTheLibrary)
{
    vlt_test::clTempDir dir, dirScratch;
    const std::string strAlbum = dir.File("Plain \"Q\"/Alb X");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strAlbum)));
    RunTool("sox -q -n -r 44100 -b 16 -c 2 " + Quote(dirScratch.File("t.wav")) + " synth 3 sine 440 vol 0.2");
    RunTool("flac -s -f -o " + Quote(strAlbum + "/01.flac") + " " + Quote(dirScratch.File("t.wav")));
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    clXmlElement *pTransport = w->config()->GetElement("engine")->GetElement("transport");
    const QString qsAlbum = QString::fromStdString(strAlbum);
    for (int iRound = 0; iRound < 2; iRound++)
    {
        SCOPED_TRACE(iRound);
        clPickedPaths dlg(w.pWindow.get(), pTransport);
        dlg.realize();
        if (iRound == 0)
        {
            dlg.strPick = QString::fromStdString(dir.Path());
            QTest::mouseClick(dlg.pushButtonAddTree, Qt::LeftButton);
        }
        EXPECT_EQ(dlg.tableWidgetPaths->findItems(qsAlbum, Qt::MatchExactly).size(), 1);
        if (iRound == 1)
            dlgtest::Screenshot(&dlg, "dialogPaths-quoted-name");
        dlgtest::Click(dlg.buttonBox, QDialogButtonBox::Ok);
        w->saveConfig();
    }
    const std::string strConfig = vlt_test::ReadFile(gstrConfigFile.c_str());
    EXPECT_TRUE(Has(strConfig, "path=\"" + dir.Path() + "/Plain \x1b\"Q\x1b\"/Alb X\"")) << strConfig;

    w->updateTransports(QString());
    QTreeWidget *pTree = w->ui.treeTransports;
    QTreeWidgetItem *pRow = LibraryRow(pTree, strAlbum);
    ASSERT_NE(pRow, nullptr) << TopRows(pTree).join('|').toStdString();
    DoubleClickRow(pTree, pRow);
    EXPECT_EQ(std::string(gpEngine->GetTransportURI().c_str()), strAlbum) << w.Log();
    EXPECT_EQ(w->ui.tableTracks->rowCount(), 1) << w.Log();
    pTree->resizeColumnToContents(2);
    dlgtest::Screenshot(w.pWindow.get(), "library-quoted-name");

    // A library entry whose folder went is named when chosen.
    ASSERT_EQ(std::system(("rm -r " + Quote(strAlbum)).c_str()), 0);
    w->transportSelected(qsAlbum);
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), "Cannot play " + strAlbum + ": no such file or folder");
}

// Save playlist: a name typed without ".m3u8" gets it, and an existing file
// of that name is replaced only when the person says so, once, whether the
// dialog added the suffix (a plain folder) or the player did (a folder whose
// path has a dot). A save that fails names the file and the reason.
TEST(WindowLibrary, SavePlaylistAsksBeforeReplacing)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    const std::string strThree = Music().strBlueWav + "/Three.wav";
    w->playlistAdd(QString::fromStdString(strThree));
    ASSERT_TRUE(w->pActionSavePlaylist->isEnabled());
    vlt_test::clTempDir dir;
    for (const std::string &strFolder : {dir.File("plain"), dir.File("ann.lee")})
    {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strFolder)));
        const std::string strList = strFolder + "/mylist.m3u8";
        for (const auto eAnswer : {QMessageBox::No, QMessageBox::Yes})
        {
            SCOPED_TRACE(strFolder + (eAnswer == QMessageBox::Yes ? ": yes" : ": no"));
            vlt_test::WriteFile(strList, "kept");
            w->pSettings->setValue("PlaylistDir", QString::fromStdString(strFolder));
            dlgtest::clBoxAnswerer answer(eAnswer);
            dlgtest::AnswerFileDialog(QString::fromStdString(strFolder + "/mylist"));
            // Told no, the dialog's own question leaves the dialog open for
            // another name: the person cancels it then.
            if (eAnswer == QMessageBox::No && strFolder == dir.File("plain"))
                dlgtest::AnswerFileDialog("");
            w->pActionSavePlaylist->trigger();
            ASSERT_EQ(answer.listTexts.size(), 1) << answer.listTexts.join('|').toStdString();
            EXPECT_TRUE(answer.listTexts.front().contains("mylist.m3u8 already exists."))
                << answer.listTexts.front().toStdString();
            const std::string strText = vlt_test::ReadFile(strList);
            EXPECT_EQ(Has(strText, strThree), eAnswer == QMessageBox::Yes) << strText;
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(strList + ".m3u8")));
        }
    }

    const std::string strNotDir = dir.File("not-a-folder");
    vlt_test::WriteFile(strNotDir, "x");
    dlgtest::clBoxAnswerer answer(QMessageBox::Ok);
    w->savePlaylistFile(QString::fromStdString(strNotDir + "/mylist"));
    ASSERT_TRUE(RunUntil([&] { return !answer.listTexts.isEmpty(); }, 5000));
    EXPECT_EQ(answer.listTexts.front().toStdString(), "Playlist save error!\nCannot save the playlist to " + strNotDir +
                                                          "/mylist.m3u8: " + std::strerror(ENOTDIR));
}

// A playlist opened from a file and added to by drops comes back at the next
// start as it was left; the file itself is never written.
TEST(WindowLibrary, OpenedPlaylistComesBackWithWhatWasAddedToIt)
{
    const std::string strList = Music().dir.File("opened.m3u8");
    const std::string strText = "#EXTM3U\n" + Music().strBlueFlac + "/01.flac\n";
    vlt_test::WriteFile(strList, strText);
    {
        clStartedWindow w(Music().Config());
        ASSERT_NE(gpEngine, nullptr) << w.Log();
        w->openPlaylistFile(QString::fromStdString(strList));
        ASSERT_EQ(w->ui.tableTracks->rowCount(), 1);
        Drop(w.pWindow.get(), {FileURL(Music().strBlueFlac + "/02.flac"), FileURL(Music().strBlueWav + "/Three.wav"),
                               FileURL(Music().strDsf), FileURL(Music().strBlueFlac + "/01.flac")});
        ASSERT_EQ(w->ui.tableTracks->rowCount(), 5) << w.Log();
    }
    clStartedWindow w(Music().Config(), clStart{1, {}, true});
    QTableWidget *pTable = w->ui.tableTracks;
    ASSERT_EQ(pTable->rowCount(), 5) << w.Log();
    EXPECT_EQ(pTable->item(1, 4)->text().toStdString(), "Two");
    EXPECT_EQ(pTable->item(4, 4)->text().toStdString(), "One");
    EXPECT_EQ(vlt_test::ReadFile(strList), strText);
}

// The playlist and the volume outlive an output that cannot open: ASIO chosen
// in the Settings with no driver in its folder, then the local output again,
// then the next start. Play meanwhile is refused with the output's reason.
TEST(WindowLibrary, PlaylistAndVolumeOutliveAnOutputThatFails)
{
    vlt_test::clTempDir dirDrivers;
    const auto choose = [](clMainWindow *pWindow, const char *cpBackend) {
        dlgtest::clDialogAnswer<clDialogSettings> answer([cpBackend](clDialogSettings *pDialog) {
            pDialog->comboBoxBackend->setCurrentIndex(pDialog->comboBoxBackend->findData(QByteArray(cpBackend)));
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionSettings->trigger();
        return answer.bDone;
    };
    const std::string strThree = Music().strBlueWav + "/Three.wav";
    {
        clStartedWindow w(Music().Config());
        ASSERT_NE(gpEngine, nullptr) << w.Log();
        QTableWidget *pTable = w->ui.tableTracks;
        Drop(w.pWindow.get(), {FileURL(Music().strBlueFlac), FileURL(strThree)});
        ASSERT_EQ(pTable->rowCount(), 3);
        w->ui.dialVolume->setValue(-30);

        setenv("VLT_ASIO_DRIVERS", dirDrivers.Path().c_str(), 1);
        ASSERT_TRUE(choose(w.pWindow.get(), "asio"));
        const auto report = [&w] { return w->reportText().toStdString(); };
        EXPECT_NE(report().find(dirDrivers.Path()), std::string::npos) << report();
        EXPECT_EQ(pTable->rowCount(), 3) << w.Log();
        EXPECT_EQ(w->ui.dialVolume->value(), -30);
        w->pActionPlay->trigger();
        EXPECT_FALSE(w->pActionPlay->isChecked());
        EXPECT_NE(report().find(dirDrivers.Path()), std::string::npos) << report();
        EXPECT_TRUE(Has(w.Log(), "clMainWindow::startPlay(): clVorlentaEngine::Play(): ")) << w.Log();

        ASSERT_TRUE(choose(w.pWindow.get(), "coreaudio"));
        unsetenv("VLT_ASIO_DRIVERS");
        EXPECT_TRUE(w->reportText().isEmpty()) << w->reportText().toStdString();
        ASSERT_EQ(pTable->rowCount(), 3) << w.Log();
        EXPECT_TRUE(pTable->item(2, 4)->text().endsWith("Three.wav"));
        EXPECT_EQ(w->ui.dialVolume->value(), -30);
    }
    clStartedWindow w(Music().Config(), clStart{1, {}, true});
    EXPECT_EQ(w->ui.tableTracks->rowCount(), 3) << w.Log();
    EXPECT_EQ(w->ui.dialVolume->value(), -30);
}

// Next and Previous while paused move to that track and stay paused (the
// place the tool bar, the shortcuts, remote clients and the touch view all
// reach); the panes follow at once.
TEST(WindowLibrary, NextAndPreviousWhilePaused)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    w->playlistAdd(QString::fromStdString(Music().strBlueFlac));
    w->playlistAdd(QString::fromStdString(Music().strBlueWav + "/Three.wav"));
    QTableWidget *pTable = w->ui.tableTracks;
    ASSERT_EQ(pTable->rowCount(), 3);
    w->trackActivated(0);
    ASSERT_TRUE(RunUntil([&] { return w->ui.labelAlbum->text().contains("1 / 3"); }, 20000)) << w.Log();
    w->pauseActivated();
    ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 1; }, 20000));

    const auto paused = [&](const char *cpTrack) {
        return RunUntil([&] { return w->ui.labelAlbum->text().contains(cpTrack); }, 20000) &&
               gpEngine->GetState() == 1;
    };
    w->nextActivated();
    EXPECT_TRUE(paused("2 / 3")) << w->ui.labelAlbum->text().toStdString() << w.Log();
    EXPECT_EQ(pTable->currentRow(), 1);
    EXPECT_TRUE(w->ui.labelTrack->text().contains("Two"));
    EXPECT_TRUE(w->pActionPause->isChecked());
    w->nextActivated();
    EXPECT_TRUE(paused("3 / 3")) << w->ui.labelAlbum->text().toStdString();
    EXPECT_EQ(pTable->currentRow(), 2);
    w->previousActivated();
    EXPECT_TRUE(paused("2 / 3")) << w->ui.labelAlbum->text().toStdString();
    EXPECT_TRUE(Shot(w.pWindow.get(), "paused-next"));

    // Resumed, the track moved to plays.
    w->pauseActivated();
    ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 2; }, 20000));
    EXPECT_TRUE(w->ui.labelAlbum->text().contains("2 / 3"));
}

// A file that ends early: the list goes on with the next track, and the word
// about it is on the status bar at once and stays there; the next track's
// routine lines (its offload note) never take its place.
TEST(WindowLibrary, EarlyEndStaysToBeReadWhileTheNextTrackPlays)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    vlt_test::clTempDir dir;
    const std::string strWav = dir.File("short.wav"), strShort = dir.File("short.flac"),
                      strNext = dir.File("next.wav");
    RunTool("sox -q -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 4 sine 440 vol 0.2");
    RunTool("sox -q -n -r 44100 -b 16 -c 2 " + Quote(strNext) + " synth 30 sine 550 vol 0.2");
    RunTool("flac -s -f -o " + Quote(strShort) + " " + Quote(strWav));
    ASSERT_EQ(::truncate(strShort.c_str(), static_cast<off_t>(QFileInfo(QString::fromStdString(strShort)).size() * 2 / 5)),
              0);
    w->playlistAdd(QString::fromStdString(strShort));
    w->playlistAdd(QString::fromStdString(strNext));
    ASSERT_EQ(w->ui.tableTracks->rowCount(), 2);
    w->trackActivated(0);
    ASSERT_TRUE(RunUntil([&] { return w->ui.labelAlbum->text().contains("2 / 2"); }, 30000)) << w.Log();
    const QString strWord = w->reportText();
    EXPECT_TRUE(strWord.startsWith(QString::fromStdString(strShort) + ": the file ended early, at 0:01 of 0:04"))
        << strWord.toStdString();
    // At once, not after the next track's offload note (ten seconds).
    EXPECT_TRUE(RunUntil([&] { return w->statusBar()->currentMessage() == strWord; }, 3000))
        << w->statusBar()->currentMessage().toStdString();
    vlt_test::RunFor(1500);
    EXPECT_EQ(w->statusBar()->currentMessage(), strWord);
    EXPECT_EQ(gpEngine->GetState(), 2);
    EXPECT_TRUE(Shot(w.pWindow.get(), "early-end-told"));
}

// A FLAC link on the server that sends nothing until pHeld is cleared.
QString HeldLink(vlt_test::clHttpTestServer &server, const std::shared_ptr<std::atomic<bool>> &pHeld)
{
    vlt_test::stHttpRoute route;
    route.strBody = vlt_test::ReadFile(Music().strBlueFlac + "/01.flac");
    route.vecHeaders = {"Content-Type: audio/flac"};
    route.pHeld = pHeld;
    server.Route("/held.flac", route);
    return QString::fromStdString(server.URL("/held.flac"));
}

// A link whose server keeps it waiting holds neither the window nor what is
// added after it: the window serves its events meanwhile, and once the server
// answers the entries come in in the order they were asked for.
TEST(WindowLibrary, LinkWhoseServerWaitsLeavesTheWindowServing)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    vlt_test::clHttpTestServer server;
    const auto pHeld = std::make_shared<std::atomic<bool>>(true);
    const QString strLink = HeldLink(server, pHeld);

    bool bTimer = false;
    QTimer::singleShot(0, [&] { bTimer = true; });
    w->playlistAdd(strLink);
    Drop(w.pWindow.get(), {FileURL(Music().strBlueWav + "/Three.wav")});
    QTableWidget *pTable = w->ui.tableTracks;
    EXPECT_EQ(pTable->rowCount(), 0);
    ASSERT_TRUE(RunUntil([&] { return bTimer; }));
    ASSERT_TRUE(RunUntil([&] { return !server.Requests().empty(); }));
    EXPECT_EQ(pTable->rowCount(), 0);

    pHeld->store(false);
    ASSERT_TRUE(RunUntil([&] { return pTable->rowCount() == 2; }, 20000))
        << w.Log();
    clPlaylist *pPlaylist = gpEngine->GetPlaylist();
    const unsigned uFirst = pPlaylist->GetFirstTrack();
    EXPECT_EQ(QString::fromUtf8(pPlaylist->GetTrackURI(uFirst)), strLink);
    EXPECT_TRUE(QString::fromUtf8(pPlaylist->GetTrackURI(uFirst + 1)).endsWith("Three.wav"));
    EXPECT_TRUE(w->reportText().isEmpty()) << w->reportText().toStdString();
}

// A link whose probe ends while a new output opens (here a network output
// whose discovery waits for replies that never come) joins the new engine's
// playlist once it stands: there is no engine to add to meanwhile.
TEST(WindowLibrary, LinkProbedWhileTheOutputOpensJoinsTheNewEngine)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    vlt_test::clHttpTestServer server;
    const auto pHeld = std::make_shared<std::atomic<bool>>(true);
    const QString strLink = HeldLink(server, pHeld);
    w->playlistAdd(strLink);
    ASSERT_TRUE(RunUntil([&] { return !server.Requests().empty(); }));

    clXmlElement *pEngine = w->config()->GetElement("engine");
    pEngine->SetAttribute("type", "network");
    auto *pNetwork = new clXmlElement("network");
    pNetwork->SetAttribute("address", "Salon");
    pNetwork->SetAttribute("mcast_group", "127.0.0.1");
    pNetwork->SetAttribute("mcast_if", "127.0.0.1");
    pNetwork->SetAttribute("port", "9");
    pEngine->AddElement(pNetwork);
    bool bReleased = false;
    QTimer::singleShot(300, [&] {
        bReleased = true;
        pHeld->store(false);
    });
    // As the settings accepted do: the configured output is opened.
    w->strEngineType.Clear();
    w->reinitEngine();
    EXPECT_TRUE(bReleased);
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    ASSERT_TRUE(RunUntil([&] { return !gpEngine->PlaylistIsEmpty(); }, 20000)) << w.Log();
    clPlaylist *pPlaylist = gpEngine->GetPlaylist();
    EXPECT_EQ(QString::fromUtf8(pPlaylist->GetTrackURI(pPlaylist->GetFirstTrack())), strLink);
    EXPECT_EQ(w->reportText().indexOf("Nothing can be added"), -1) << w->reportText().toStdString();
}

TEST(WindowLibrary, LateCoverReplyOfAnEarlierTrackIsDropped)
{
    clStartedWindow w(Music().Config());
    vlt_test::clHttpTestServer server;
    const QByteArray baRed = ImageBytes(Qt::red, "PNG");
    const QByteArray baBlue = ImageBytes(Qt::blue, "PNG");
    vlt_test::stHttpRoute routeOld;
    routeOld.strBody = baRed.toStdString();
    routeOld.iStallMs = 1500;
    vlt_test::stHttpRoute routeNew;
    routeNew.strBody = baBlue.toStdString();
    server.Route("/old.png", routeOld);
    server.Route("/new.png", routeNew);

    int iFinished = 0;
    QObject::connect(w->coverNetwork(), &QNetworkAccessManager::finished, [&] { iFinished++; });
    // The track showing the old cover changes before its picture arrives.
    w->pCoverReply = w->coverNetwork()->get(QNetworkRequest(QUrl(server.URL("/old.png").c_str())));
    w->pCoverReply = w->coverNetwork()->get(QNetworkRequest(QUrl(server.URL("/new.png").c_str())));
    ASSERT_TRUE(RunUntil([&] { return iFinished == 2; }, 20000));
    ASSERT_FALSE(w->imageTrack.isNull());
    EXPECT_EQ(w->imageTrack.pixelColor(1, 1), QColor(Qt::blue));
}

// A linked cover is held whole: one larger than a picture the player keeps
// (a link to /dev/zero, a server that never stops sending) is given up
// within that size and shows no picture.
TEST(WindowLibrary, CoverLinkLargerThanAPictureIsGivenUp)
{
    clStartedWindow w(Music().Config());
    vlt_test::clHttpTestServer server;
    vlt_test::stHttpRoute routeEndless;
    routeEndless.bContentLength = false;
    routeEndless.uZeroBytes = 4ull << 30;
    server.Route("/endless.png", routeEndless);
    int iFinished = 0;
    QObject::connect(w->coverNetwork(), &QNetworkAccessManager::finished, [&] { iFinished++; });
    for (const QUrl &urlCover : {QUrl::fromLocalFile("/dev/zero"), QUrl(server.URL("/endless.png").c_str())})
    {
        SCOPED_TRACE(urlCover.toString().toStdString());
        w->imageTrack = QImage(8, 8, QImage::Format_RGB32);
        const int iBefore = iFinished;
        w->pCoverReply = w->fetchCover(urlCover);
        ASSERT_TRUE(RunUntil([&] { return iFinished > iBefore; }, 60000));
        EXPECT_TRUE(w->imageTrack.isNull());
    }
    // What the server sent, with what the sockets' buffers took on the way.
    EXPECT_LT(server.BodyBytesSent("/endless.png"), clPlayable::kMaxPictureBytes + (64ull << 20));
}

// A linked picture in a downloaded file may name any server; only a local
// picture is fetched for a local track, the other link leaves the default
// cover and a warning in the log.
TEST(WindowLibrary, CoverLinksReachOnlyLocalPictures)
{
    clStartedWindow w(Music().Config());
    vlt_test::clHttpTestServer server;
    vlt_test::stHttpRoute route;
    route.strBody = ImageBytes(Qt::blue, "PNG").toStdString();
    server.Route("/pixel.png", route);

    const std::string strDir = Music().dir.File("Links");
    QDir().mkpath(QString::fromStdString(strDir));
    const std::string strPng = strDir + "/green.png";
    QImage imageGreen(32, 32, QImage::Format_RGB32);
    imageGreen.fill(Qt::green);
    imageGreen.save(QString::fromStdString(strPng));
    const std::string strWav = strDir + "/t.wav";
    RunTool("sox -q -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 30 sine 400 vol 0.2");
    const std::string strRemote = server.URL("/pixel.png");
    const struct
    {
        const char *cpTitle;
        std::string strLink;
    } aTracks[] = {{"Remote", strRemote}, {"Local", strPng}};
    QList<QUrl> listFiles;
    for (const auto &t : aTracks)
    {
        const std::string strFlac = strDir + "/" + t.cpTitle + ".flac";
        RunTool("flac -s -f -T TITLE=" + std::string(t.cpTitle) + " -o " + Quote(strFlac) + " " +
                Quote(strWav));
        RunTool("metaflac " + Quote("--import-picture-from=3|-->||32x32x24|" + t.strLink) + " " + Quote(strFlac));
        listFiles.append(FileURL(strFlac));
    }
    Drop(w.pWindow.get(), listFiles);
    ASSERT_EQ(w->ui.tableTracks->rowCount(), 2) << w.Log();

    w->trackActivated(0);
    ASSERT_TRUE(RunUntil([&] { return w->ui.labelTrack->text().contains("Remote"); }, 20000)) << w.Log();
    EXPECT_TRUE(Has(w.Log(), "? ")) << w.Log();
    EXPECT_TRUE(Has(w.Log(), "cover link refused: " + strRemote)) << w.Log();
    EXPECT_EQ(w->pCoverReply, nullptr);
    // Nothing was fetched, so no network manager (and none of its threads).
    EXPECT_EQ(w->pNetworkManager, nullptr);
    EXPECT_NE(w->imageTrack.pixelColor(1, 1), QColor(Qt::blue));

    w->trackActivated(1);
    ASSERT_TRUE(RunUntil([&] { return w->imageTrack.pixelColor(1, 1) == QColor(Qt::green); }, 20000)) << w.Log();
    EXPECT_EQ(w->imageTrack.pixelColor(1, 1), QColor(Qt::green));
    EXPECT_TRUE(server.Requests().empty());
}

// The speaker set-up plays its test tone through the listener's engine; when
// the dialog closes, whichever way, the album or the playlist the listener
// had chosen is the source again, with its rows and its library row, and
// Play plays it.
TEST(WindowLibrary, TestToneGivesTheListenersSourceBack)
{
    for (const bool bPlaylist : {false, true})
    {
        for (const QDialogButtonBox::StandardButton eClose : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel})
        {
            SCOPED_TRACE(std::string(bPlaylist ? "playlist" : "library album") +
                         (eClose == QDialogButtonBox::Ok ? ", OK" : ", Cancel"));
            clStartedWindow w(Music().Config());
            ASSERT_NE(gpEngine, nullptr) << w.Log();
            QTreeWidget *pTree = w->ui.treeTransports;
            QTableWidget *pTable = w->ui.tableTracks;
            QTreeWidgetItem *pRow = LibraryRow(pTree, Music().strBlueFlac);
            ASSERT_NE(pRow, nullptr);
            DoubleClickRow(pTree, pRow);
            if (bPlaylist)
                Drop(w.pWindow.get(), {FileURL(Music().strBlueFlac), FileURL(Music().strBlueWav + "/Three.wav")});
            const int iRows = bPlaylist ? 3 : 2;
            ASSERT_EQ(pTable->rowCount(), iRows) << w.Log();
            ASSERT_EQ(pTree->currentItem(), pRow);

            std::vector<std::string> vSteps;
            dlgtest::clDialogAnswer<clDialogSpeakerSetup> answer([&](clDialogSpeakerSetup *pDialog) {
                // Three clicks: rotating noise, noise on all channels, off.
                QCheckBox *pTone = pDialog->checkBoxTestTone;
                for (const Qt::CheckState eState : {Qt::PartiallyChecked, Qt::Checked, Qt::Unchecked})
                {
                    dlgtest::Tick(pTone);
                    EXPECT_EQ(pTone->checkState(), eState);
                    const bool bOn = eState != Qt::Unchecked;
                    EXPECT_TRUE(RunUntil([&] { return (gpEngine->GetState() == 2) == bOn; }, 20000))
                        << gpEngine->GetState();
                    vSteps.push_back(std::string(gpEngine->GetTransportURI().c_str()) + "/" +
                                     std::to_string(gpEngine->GetState()));
                    if (eState == Qt::PartiallyChecked)
                        dlgtest::Screenshot(pDialog, "speaker-tone-on");
                }
                // And once more on, so that the dialog closes over a tone.
                dlgtest::Tick(pTone);
                EXPECT_TRUE(RunUntil([&] { return gpEngine->GetState() == 2; }, 20000));
                dlgtest::Click(pDialog->buttonBox, eClose);
            });
            w->ui.actionSpeakerSetup->trigger();
            ASSERT_TRUE(answer.bDone);
            EXPECT_EQ(vSteps, std::vector<std::string>({"stereo/2", "stereo/2", "stereo/0"}));

            ASSERT_NE(gpEngine, nullptr) << w.Log();
            EXPECT_EQ(gpEngine->GetState(), 0);
            EXPECT_EQ(gpEngine->IsPlaylist(), bPlaylist);
            if (!bPlaylist)
            {
                EXPECT_EQ(std::string(gpEngine->GetTransportURI().c_str()), Music().strBlueFlac);
            }
            ASSERT_EQ(pTable->rowCount(), iRows) << w.Log();
            EXPECT_EQ(pTable->item(1, 4)->text().toStdString(), "Two");
            EXPECT_EQ(pTree->currentItem(), LibraryRow(pTree, Music().strBlueFlac));
            EXPECT_TRUE(Shot(w.pWindow.get(), "speaker-closed"));

            w->pActionPlay->trigger();
            ASSERT_TRUE(RunUntil([&] { return w->ui.labelTrack->text().contains("One"); }, 20000)) << w.Log();
            EXPECT_EQ(gpEngine->GetState(), 2);
            EXPECT_FALSE(Has(w.Log(), "Transport == NULL")) << w.Log();
            EXPECT_FALSE(w->statusBar()->currentMessage().contains("Transport == NULL"));
            w->stopTriggered(false);
        }
    }
}

// An album activated in the library plays as a source of its own; the
// playlist the listener built stays as it was: the remote listing and the
// saved list hold it, it outlives a new engine, "Activate playlist
// transport" brings it back ready to play, a track row added later joins it
// at its end, and the next start finds it beside the album.
TEST(WindowLibrary, AlbumFromTheLibraryLeavesThePlaylistAlone)
{
    const std::string strThree = Music().strBlueWav + "/Three.wav";
    const auto expectList = [](const std::vector<std::string> &vecEnds) {
        clPlaylist *pList = gpEngine->GetPlaylist();
        ASSERT_EQ(pList->GetLastTrack(), vecEnds.size());
        for (unsigned u = 1; u <= vecEnds.size(); u++)
            EXPECT_TRUE(QString::fromUtf8(pList->GetTrackURI(u)).endsWith(QString::fromStdString(vecEnds[u - 1])))
                << pList->GetTrackURI(u);
    };
    const auto playAlbum = [](clStartedWindow &w) {
        QTreeWidget *pTree = w->ui.treeTransports;
        DoubleClickRow(pTree, LibraryRow(pTree, Music().strBlueFlac));
        EXPECT_FALSE(gpEngine->IsPlaylist());
        EXPECT_EQ(std::string(gpEngine->GetTransportURI().c_str()), Music().strBlueFlac);
        EXPECT_EQ(w->ui.tableTracks->rowCount(), 2);
        EXPECT_TRUE(w->pActionActivatePlaylist->isEnabled());
    };
    {
        clStartedWindow w(Music().Config());
        ASSERT_NE(gpEngine, nullptr) << w.Log();
        const std::string strSaved = std::string(gstrDataPath.c_str()) + "current.m3u8";
        Drop(w.pWindow.get(), {FileURL(strThree), FileURL(Music().strDsf)});
        ASSERT_EQ(w->ui.tableTracks->rowCount(), 2) << w.Log();
        playAlbum(w);
        expectList({"Three.wav", "Deep One.dsf"});
        w->saveUIState();
        const std::string strList = vlt_test::ReadFile(strSaved);
        EXPECT_TRUE(Has(strList, strThree) && Has(strList, Music().strDsf)) << strList;

        w->reinitEngine();
        ASSERT_NE(gpEngine, nullptr) << w.Log();
        EXPECT_EQ(std::string(gpEngine->GetTransportURI().c_str()), Music().strBlueFlac);
        expectList({"Three.wav", "Deep One.dsf"});

        w->pActionActivatePlaylist->trigger();
        EXPECT_TRUE(gpEngine->IsPlaylist());
        ASSERT_EQ(w->ui.tableTracks->rowCount(), 2);
        EXPECT_TRUE(w->ui.tableTracks->item(0, 4)->text().endsWith("Three.wav"));
        // Its first entry is open again: the rates follow its 96 kHz.
        EXPECT_EQ(gpEngine->GetBaseRate(), 96000u);

        playAlbum(w);
        QTreeWidget *pTree = w->ui.treeTransports;
        QTreeWidgetItem *pAlbum = LibraryRow(pTree, Music().strBlueFlac);
        pTree->expandItem(pAlbum);
        emit pTree->itemActivated(pAlbum->child(1), 1);
        EXPECT_TRUE(gpEngine->IsPlaylist());
        EXPECT_EQ(w->ui.tableTracks->rowCount(), 3);
        expectList({"Three.wav", "Deep One.dsf", "02.flac"});
        playAlbum(w);
    }
    clStartedWindow w(Music().Config(), clStart{1, {}, true});
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    EXPECT_EQ(std::string(gpEngine->GetTransportURI().c_str()), Music().strBlueFlac);
    expectList({"Three.wav", "Deep One.dsf", "02.flac"});
    w->activatePlaylistTriggered(false);
    EXPECT_EQ(w->ui.tableTracks->rowCount(), 3);
}

// An engine asks for a stop as its last playback ends; when a dialog's
// re-creation follows within the second the window waits, the new engine's
// playback (counted anew from 1) must not be stopped by that request.
TEST(WindowLibrary, StopRequestOfAReplacedEngineLeavesTheNewPlaybackAlone)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    QTreeWidget *pTree = w->ui.treeTransports;
    DoubleClickRow(pTree, LibraryRow(pTree, Music().strBlueFlac));
    emit gpPlayerEngine->stopRequest(1);
    w->reinitEngine();
    w->pActionPlay->trigger();
    ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 2; }, 20000)) << w.Log();
    ASSERT_TRUE(gpEngine->IsCurrentPlayback(1));
    vlt_test::RunFor(2000);
    EXPECT_EQ(gpEngine->GetState(), 2) << w.Log();
    EXPECT_TRUE(w->pActionPlay->isChecked());
    w->stopTriggered(false);
}

// A click on the position bar seeks there; the handle held down is not
// moved back by the playback's own reports.
TEST(WindowLibrary, ClickOnThePositionBarSeeksThere)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    QTreeWidget *pTree = w->ui.treeTransports;
    DoubleClickRow(pTree, LibraryRow(pTree, Music().strBlueFlac));
    w->pActionPlay->trigger();
    QSlider *pSlider = w->ui.horizontalSliderTime;
    ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 2 && pSlider->maximum() == 30; }, 20000))
        << w.Log();
    ASSERT_LT(ElapsedSeconds(), 10);

    QTest::mouseClick(pSlider, Qt::LeftButton, Qt::NoModifier, SliderPoint(pSlider, 20));
    EXPECT_TRUE(RunUntil([&] { return ElapsedSeconds() >= 19; }, 5000)) << ElapsedSeconds();
    EXPECT_LE(ElapsedSeconds(), 25);
    EXPECT_TRUE(RunUntil([&] { return pSlider->value() >= 19; }, 5000)) << pSlider->value();
    EXPECT_TRUE(Shot(w.pWindow.get(), "position-clicked"));

    // Pressed at 0:08 and held while the reports come in.
    QTest::mousePress(pSlider, Qt::LeftButton, Qt::NoModifier, SliderPoint(pSlider, 8));
    vlt_test::RunFor(2500);
    EXPECT_LE(std::abs(pSlider->sliderPosition() - 8), 1) << pSlider->sliderPosition();
    QTest::mouseRelease(pSlider, Qt::LeftButton, Qt::NoModifier, SliderPoint(pSlider, 8));
    const int iElapsed = ElapsedSeconds();
    EXPECT_GE(iElapsed, 8);
    EXPECT_LE(iElapsed, 13);
    w->stopTriggered(false);
}

// However small the person makes the window, the cover, the panes and the
// controls keep their room, and both lists show rows.
TEST(WindowLibrary, SmallWindowKeepsEveryControlUsable)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    QTreeWidget *pTree = w->ui.treeTransports;
    DoubleClickRow(pTree, LibraryRow(pTree, Music().strBlueFlac));
    clMainWindow *pWindow = w.pWindow.get();
    pWindow->resize(400, 300);
    QApplication::processEvents();
    EXPECT_TRUE(Shot(pWindow, "window-small"));

    const QSize sizeMin = pWindow->minimumSize();
    EXPECT_GE(sizeMin.width(), 320);
    EXPECT_GE(sizeMin.height(), 240);
    EXPECT_GE(pWindow->width(), sizeMin.width());
    EXPECT_GE(pWindow->height(), sizeMin.height());
    EXPECT_EQ(w->ui.labelPicture->size(), QSize(100, 100));

    const Ui_mainWindow &ui = w->ui;
    const std::vector<std::pair<const char *, QWidget *>> vControls = {
        {"cover", ui.labelPicture}, {"album pane", ui.labelAlbum}, {"time pane", ui.labelTrack},
        {"Time", ui.radioButtonTime}, {"Remain", ui.radioButtonRemain}, {"Total remain", ui.radioButtonTotalRemain},
        {"volume", ui.dialVolume}, {"position", ui.horizontalSliderTime}, {"filter", ui.comboBoxResampling},
        {"dither", ui.comboBoxDither}, {"rate", ui.comboBoxRate}, {"mode", ui.comboBoxMode},
        {"search", ui.lineEditSearch}, {"Artist", ui.labelArtistFilter}, {"artist", ui.lineEditArtistFilter},
        {"Performer", ui.labelPerformerFilter}, {"performer", ui.lineEditPerformerFilter},
        {"Album", ui.labelAlbumFilter}, {"album", ui.lineEditAlbumFilter}, {"library", ui.treeTransports},
        {"tracks", ui.tableTracks}};
    const QRect rectCentral = ui.centralwidget->rect();
    for (size_t i = 0; i < vControls.size(); i++)
    {
        const auto &[cpName, pWidget] = vControls[i];
        SCOPED_TRACE(cpName);
        const QRect rect(pWidget->mapTo(ui.centralwidget, QPoint(0, 0)), pWidget->size());
        EXPECT_TRUE(pWidget->isVisible());
        EXPECT_TRUE(rectCentral.contains(rect)) << rect.x() << "," << rect.y() << " " << rect.width() << "x"
                                                << rect.height();
        // Each gets at least the room it asks for as its smallest (a size set
        // on the widget stands for its own hint, as in the layout).
        QSize sizeNeed = pWidget->minimumSizeHint();
        if (pWidget->minimumWidth() > 0)
            sizeNeed.setWidth(pWidget->minimumWidth());
        if (pWidget->minimumHeight() > 0)
            sizeNeed.setHeight(pWidget->minimumHeight());
        EXPECT_GE(rect.width(), sizeNeed.width());
        EXPECT_GE(rect.height(), sizeNeed.height());
        for (size_t j = i + 1; j < vControls.size(); j++)
        {
            const QRect rectOther(vControls[j].second->mapTo(ui.centralwidget, QPoint(0, 0)),
                                  vControls[j].second->size());
            EXPECT_FALSE(rect.intersects(rectOther)) << cpName << " overlaps " << vControls[j].first;
        }
    }
    // Both lists show a few rows, not a sliver.
    const int iRow = pTree->visualItemRect(pTree->topLevelItem(0)).height();
    ASSERT_GT(iRow, 0);
    EXPECT_GE(pTree->viewport()->height(), 3 * iRow);
    EXPECT_GE(ui.tableTracks->viewport()->height(), 3 * ui.tableTracks->rowHeight(0));
    EXPECT_FALSE(ui.splitterTransport->childrenCollapsible());
    // A long song title does not force the window wider.
    w->strSong = QString(400, QChar('x'));
    w->updateTimeInfo("0:01", 0, 0);
    QApplication::processEvents();
    EXPECT_EQ(pWindow->minimumSize(), sizeMin);
}

// A folder named on the command line shows the cover beside its files, as
// the same folder chosen in the library does.
TEST(WindowLibrary, FolderFromTheCommandLineShowsItsCover)
{
    const std::string strDir = Music().dir.File("Green");
    QDir().mkpath(QString::fromStdString(strDir));
    const std::string strWav = Music().dir.File("g.wav");
    RunTool("sox -q -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 20 sine 500 vol 0.2");
    for (const char *cpTitle : {"Leaf", "Moss"})
        RunTool("flac -s -f -T TITLE=" + std::string(cpTitle) + " -o " +
                Quote(strDir + "/" + cpTitle + ".flac") + " " + Quote(strWav));
    QImage imageGreen(64, 64, QImage::Format_RGB32);
    imageGreen.fill(Qt::green);
    ASSERT_TRUE(imageGreen.save(QString::fromStdString(strDir + "/cover.jpg"), "JPEG"));
    const auto isGreen = [](const QImage &image) {
        const QColor colour = image.pixelColor(image.width() / 2, image.height() / 2);
        return colour.green() > 200 && colour.red() < 60 && colour.blue() < 60;
    };

    clStartedWindow w(Music().Config(), 1, {QString::fromStdString(strDir)});
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    ASSERT_TRUE(RunUntil([&] { return w->ui.labelTrack->text().contains("Leaf"); }, 20000)) << w.Log();
    EXPECT_TRUE(gpEngine->IsPlaylist());
    EXPECT_TRUE(isGreen(w->imageTrack));
    EXPECT_TRUE(isGreen(w->ui.labelPicture->grab().toImage()));
    EXPECT_TRUE(Shot(w.pWindow.get(), "command-line-cover"));
    w->nextActivated();
    ASSERT_TRUE(RunUntil([&] { return w->ui.labelTrack->text().contains("Moss"); }, 20000)) << w.Log();
    EXPECT_TRUE(isGreen(w->imageTrack));
    w->stopTriggered(false);
}

// A listed file deleted afterwards and then clicked in the playlist: the
// status bar names it and says it is gone. While another track plays, that
// track goes on, its row is selected again, and the word stays until a
// track that plays is chosen; stopped, the player stays stopped.
TEST(WindowLibrary, GoneFileClickedInThePlaylistIsNamed)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    vlt_test::clTempDir dir;
    const std::string strWav = dir.File("one.wav"), strGone = dir.File("gone.flac");
    RunTool("sox -q -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 30 sine 440 vol 0.2");
    RunTool("flac -s -f -o " + Quote(strGone) + " " + Quote(strWav));
    Drop(w.pWindow.get(), {FileURL(strWav), FileURL(strGone), FileURL(Music().strBlueWav + "/Three.wav")});
    QTableWidget *pTable = w->ui.tableTracks;
    ASSERT_EQ(pTable->rowCount(), 3) << w.Log();
    const auto click = [pTable](int iRow) {
        QTest::mouseClick(pTable->viewport(), Qt::LeftButton, Qt::NoModifier,
                          pTable->visualItemRect(pTable->item(iRow, 4)).center());
    };
    const auto status = [&] { return w->statusBar()->currentMessage().toStdString(); };
    const auto state = [] { return gpEngine->GetState(); };
    click(0);
    ASSERT_TRUE(RunUntil([&] { return w->ui.labelAlbum->text().contains("1 / 3"); }, 20000)) << w.Log();
    ASSERT_EQ(::unlink(strGone.c_str()), 0);
    const std::string strWord = "Cannot play track 2 (" + strGone + "): the file is gone";

    click(1);
    EXPECT_EQ(status(), strWord);
    vlt_test::RunFor(2500);
    EXPECT_EQ(state(), 2);
    EXPECT_TRUE(w->ui.labelAlbum->text().contains("1 / 3")) << w->ui.labelAlbum->text().toStdString();
    EXPECT_EQ(pTable->currentRow(), 0);
    EXPECT_EQ(status(), strWord);
    EXPECT_TRUE(Shot(w.pWindow.get(), "gone-file-clicked"));

    click(2);
    ASSERT_TRUE(RunUntil([&] { return w->ui.labelAlbum->text().contains("3 / 3"); }, 20000)) << w.Log();
    EXPECT_TRUE(RunUntil([&] { return w->reportText().isEmpty(); }, 5000)) << w->reportText().toStdString();
    w->stopTriggered(false);
    ASSERT_TRUE(RunUntil([&] { return state() == 0; }, 20000));
    click(1);
    EXPECT_EQ(status(), strWord);
    vlt_test::RunFor(1000);
    EXPECT_EQ(state(), 0);
    EXPECT_FALSE(w->pActionPlay->isChecked());
    EXPECT_EQ(status(), strWord);
}

// Dropped items the playlist cannot hold (a link of a megabyte, a file whose
// name holds a line break) are named in words, by their start where they are
// long; the rest of the drop comes in.
TEST(WindowLibrary, DroppedNamesTheListCannotHoldAreTold)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    QStringList listShown;
    QObject::connect(w->statusBar(), &QStatusBar::messageChanged,
                     [&](const QString &strMessage) { listShown << strMessage; });
    vlt_test::clTempDir dir;
    const std::string strBroken = dir.File("li\nne.wav");
    RunTool("sox -q -n -r 44100 -b 16 -c 2 " + Quote(strBroken) + " synth 1 sine 440 vol 0.2");
    const std::string strLink = "http://127.0.0.1:1/" + std::string(1 << 20, 'a');
    Drop(w.pWindow.get(), {QUrl(QString::fromStdString(strLink)), FileURL(strBroken),
                           FileURL(Music().strBlueWav + "/Three.wav")});
    const QStringList listTold = {
        QString::fromStdString("Skipped " + strLink.substr(0, 60) + "\u2026: a name of " +
                               std::to_string(strLink.size()) +
                               " bytes, longer than any path or link the player opens (at most 8192)"),
        QString::fromStdString("Skipped " + dir.File("li\u21b5ne.wav") +
                               ": the name holds a line break, which a saved playlist cannot keep")};
    EXPECT_TRUE(RunUntil([&] { return listShown.contains(listTold[0]) && listShown.contains(listTold[1]); }, 20000))
        << listShown.join('\n').left(2000).toStdString();
    EXPECT_EQ(w->ui.tableTracks->rowCount(), 1);
}

// Entries of a loaded list that are gone are named on the status bar at
// once, and the word stays while the rest plays: the lines that come with
// a source and a track (its kind, the offload note) never take its place;
// the volume the person sets shows for its two seconds, then the word is
// back.
TEST(WindowLibrary, SkippedEntryStaysBeforeRoutineLines)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    vlt_test::clTempDir dir;
    const std::string strList = dir.File("list.m3u"), strGone = dir.File("Nowhere.flac");
    std::ofstream(strList) << strGone << "\n" << Music().strBlueWav << "/Three.wav\n";
    w->openPlaylistFile(QString::fromStdString(strList));
    ASSERT_EQ(w->ui.tableTracks->rowCount(), 1) << w.Log();
    const QString strWord = QString::fromStdString("Skipped " + strGone + ": No such file or directory");
    EXPECT_EQ(w->statusBar()->currentMessage(), strWord);

    w->pActionPlay->trigger();
    ASSERT_TRUE(RunUntil([&] { return w->ui.labelTrack->text().contains("Three"); }, 20000)) << w.Log();
    vlt_test::RunFor(1500);
    EXPECT_EQ(gpEngine->GetState(), 2);
    EXPECT_EQ(w->statusBar()->currentMessage(), strWord);
    EXPECT_TRUE(Shot(w.pWindow.get(), "skipped-stays"));

    w->volumeUpActivated();
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith("Volume ")) << w->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(RunUntil([&] { return w->statusBar()->currentMessage() == strWord; }, 5000))
        << w->statusBar()->currentMessage().toStdString();
    w->stopTriggered(false);
}

// Escape typed into the library's search or filter fields is the field's: it
// empties a field that holds text and the whole library shows again, and
// the playback goes on. With the focus elsewhere Escape stops, as ever.
TEST(WindowLibrary, EscapeInATextFieldIsTheFields)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    QTreeWidget *pTree = w->ui.treeTransports;
    DoubleClickRow(pTree, LibraryRow(pTree, Music().strBlueFlac));
    w->pActionPlay->trigger();
    // Playing, and the start's modal "Please wait" box gone with the first
    // report: until then no shortcut acts.
    ASSERT_TRUE(RunUntil([&] { return gpEngine->GetState() == 2 && !w->pProgress; }, 20000)) << w.Log();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.pWindow.get()));
    // Keys come as the window system gives them, through the window.
    QWindow *pWindow = w->windowHandle();
    int iStops = 0;
    QObject::connect(w->pActionStop, &QAction::triggered, [&iStops] { iStops++; });

    QLineEdit *pSearch = w->ui.lineEditSearch;
    pSearch->setFocus();
    QTest::keyClicks(pSearch, "zed");
    QTest::keyClick(pSearch, Qt::Key_Return);
    EXPECT_EQ(TopRows(pTree), QStringList({"Zed"}));
    QTest::keyClick(pWindow, Qt::Key_Escape);
    EXPECT_TRUE(pSearch->text().isEmpty());
    EXPECT_EQ(TopRows(pTree), QStringList({"Ann Arbor", "Zed"}));
    // Once more on the empty field, and in a filter field: nothing.
    QTest::keyClick(pWindow, Qt::Key_Escape);
    QLineEdit *pAlbum = w->ui.lineEditAlbumFilter;
    pAlbum->setFocus();
    QTest::keyClicks(pAlbum, "deep");
    QTest::keyClick(pWindow, Qt::Key_Escape);
    EXPECT_TRUE(pAlbum->text().isEmpty());
    EXPECT_EQ(iStops, 0);
    vlt_test::RunFor(500);
    EXPECT_EQ(gpEngine->GetState(), 2);
    EXPECT_TRUE(w->pActionPlay->isChecked());

    w->ui.tableTracks->setFocus();
    QTest::keyClick(pWindow, Qt::Key_Escape);
    EXPECT_EQ(iStops, 1);
    EXPECT_TRUE(RunUntil([&] { return gpEngine->GetState() == 0; }, 20000)) << gpEngine->GetState();
}

// The speaker set-up on the two-channel output, as the dialog stores it
// (all eight speakers, those not touched at 0 dB and 0 cm): a Left level and
// a Right distance play without a word; speakers set that the output lacks
// are named as the dialog names them.
TEST(WindowLibrary, SpeakerSetUpNamesOnlySpeakersSetThatTheOutputLacks)
{
    clStartedWindow w(Music().Config());
    ASSERT_NE(gpEngine, nullptr) << w.Log();
    QTreeWidget *pTree = w->ui.treeTransports;
    DoubleClickRow(pTree, LibraryRow(pTree, Music().strBlueFlac));
    const auto setUp = [&](const std::vector<std::pair<const char *, const char *>> &vTyped) {
        dlgtest::clDialogAnswer<clDialogSpeakerSetup> answer([&](clDialogSpeakerSetup *pDialog) {
            if (!pDialog->checkBoxEnabled->isChecked())
                dlgtest::Tick(pDialog->checkBoxEnabled);
            for (const auto &[cpBox, cpValue] : vTyped)
            {
                auto *pBox = pDialog->findChild<QDoubleSpinBox *>(cpBox);
                ASSERT_NE(pBox, nullptr) << cpBox;
                pBox->setFocus();
                QTest::keyClick(pBox, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(pBox, cpValue);
                QTest::keyClick(pBox, Qt::Key_Tab);
            }
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Ok);
        });
        w->ui.actionSpeakerSetup->trigger();
        ASSERT_TRUE(answer.bDone);
    };
    const auto play = [&] {
        w->pActionPlay->trigger();
        // A second played and shown: what the set-up left out was told by then.
        EXPECT_TRUE(RunUntil([&] { return w->ui.labelTrack->text().contains("</b>0:01"); }, 20000)) << w.Log();
        const std::string strReport = w->reportText().toStdString();
        w->stopTriggered(false);
        EXPECT_TRUE(RunUntil([&] { return gpEngine->GetState() == 0; }, 20000));
        return strReport;
    };

    setUp({{"doubleSpinBoxLevelLeft", "-3"}, {"doubleSpinBoxDistanceRight", "250"}});
    EXPECT_NE(w->config()->GetElement("engine")->GetElement("speakers")->mapElements.count(clString("speaker")), 0u);
    EXPECT_EQ(play(), "");
    EXPECT_FALSE(w->statusBar()->currentMessage().contains("Speaker")) << w->statusBar()->currentMessage().toStdString();

    setUp({{"doubleSpinBoxLevelCenter", "-2"}, {"doubleSpinBoxDistanceBackLeft", "300"}});
    EXPECT_EQ(play(), "Speaker set-up: the output has no Center, Left back (it has 2 channels)");
}

#else

TEST(WindowLibrary, NeedsTheEngine)
{
    GTEST_SKIP() << "this build has no playback engine";
}

#endif
