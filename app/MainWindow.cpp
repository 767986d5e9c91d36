// Construction with the command line, the second set-up step and the small
// helpers of the main window.
#include "app/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHeaderView>
#include <QKeySequence>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProxyStyle>
#include <QQuickWidget>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QtDebug>

#include "app/DialogProgress.h"
#include "app/Engine.h"
#include "app/FailureText.h"
#include "app/Foundation.h"
#include "app/Guard.h"
#include "app/ProgramEnd.h"
#include "base/XmlElement.h"
#include "dsp/core/DSPOp.h"

#ifdef VLT_HAVE_CONTROL
#include VLT_CONTROL_H
#endif

namespace
{
// What a failure logged by a window step concerns, so that its report goes
// once that works again: the output (the engine's creation, the settings
// dialog listing devices), or a start of playback.
QString ConcernOf(const std::string &strChain)
{
#ifdef VLT_HAVE_ENGINE
    // A Play refused for the output that did not open goes with that output.
    if (gpEngine && !gpEngine->GetOutputFailure().IsEmpty() &&
        strChain.find(gpEngine->GetOutputFailure().c_str()) != std::string::npos)
        return QStringLiteral("output");
#endif
    // Tested before the playback steps because a chain can hold both:
    // "clMainWindow::playTriggered(): clMainWindow::reinitEngine(): ..." concerns the output,
    // wherever in the chain the engine's step stands. The settings dialog is caught here too, so
    // its refused entries count as output and not as dialog.
    if (strChain.find("::reinitEngine(): ") != std::string::npos ||
        strChain.find("::createEngine(): ") != std::string::npos ||
        strChain.rfind("clDialogSettings::", 0) == 0)
        return QStringLiteral("output");
    // A stop that failed goes with the playback it ended: told until music
    // plays again.
    if (strChain.rfind("clMainWindow::stopTriggered(): ", 0) == 0)
        return QStringLiteral("playback");

    // rfind() with position 0 matches only at the head of the chain. A startPlay() further down,
    // called by some other step, does not make the failure one of playback.
    for (const char *cpStart : {"clMainWindow::startPlay(): ", "clMainWindow::playTriggered(): ",
                                "clMainWindow::pauseTriggered(): ", "clMainWindow::trackSelected(): "})
        if (strChain.rfind(cpStart, 0) == 0)
            return QStringLiteral("playback");
    // An entry a dialog refused: mended when the dialog is accepted.
    if (strChain.rfind("clDialog", 0) == 0 && strChain.find("::accepted(): ") != std::string::npos)
        return QStringLiteral("dialog");
    // A report without a concern cannot be taken back by clearReport(), which ignores an empty
    // one; it stays until another report replaces it.
    return QString();
}

// The position bar's handle comes to a press beside it and is held from
// there, as where it is pressed on: a drag always begins with the press.
// (Moved by whole seconds, a handle that would move by less than half of
// one stays where it was, and the press would be a page step without a
// drag.)
class clPositionStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint eHint, const QStyleOption *pOption, const QWidget *pWidget,
                  QStyleHintReturn *pReturn) const override
    {
        if (eHint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        // All other hints come from the base style, so that the slider otherwise behaves as the
        // rest of the window does.
        return QProxyStyle::styleHint(eHint, pOption, pWidget, pReturn);
    }
};
}   // namespace

// Sets the defaults and reads the command line. The toolbar actions, shortcuts, settings and
// control server stay null until setup() creates them, so nothing here may use them.
clMainWindow::clMainWindow(const QStringList &listArgs, QWidget *parent,
                           Qt::WindowFlags flags)
    : QMainWindow(parent, flags),
      bVolumeControl(false),
      bDirectSDM(true),
      bInvert(false),
      bNoState(false),
      iFilter(6),
      iOversampling(0),
      iDither(5),
      iModulator(6),
      uSampleRate(44100),
      uBitRate(2822400),
      iConvolutionEngine(1),
      iVolume(0),
      iShownTrack(-1),
      uRate(0),
      iWindowMode(0),
      iTimeMode(0),
      strFullScreenQml("qrc:files/qml/FullScreen.qml"),
      pShortcutPlay(nullptr), pShortcutF8(nullptr), pShortcutStop(nullptr),
      pShortcutEscape(nullptr), pShortcutPrevious(nullptr), pShortcutF7(nullptr),
      pShortcutNext(nullptr), pShortcutF9(nullptr), pShortcutVolumeDown(nullptr),
      pShortcutF11(nullptr), pShortcutVolumeUp(nullptr), pShortcutF12(nullptr),
      pShortcutVolumeMute(nullptr), pShortcutF10(nullptr),
      pActionPlay(nullptr), pActionPause(nullptr), pActionStop(nullptr),
      pActionPrevious(nullptr), pActionNext(nullptr), pActionBackward(nullptr),
      pActionForward(nullptr), pActionConvolution(nullptr), pActionInvert(nullptr),
      pActionRepeat1(nullptr), pActionRepeatAll(nullptr), pActionRandom(nullptr),
      pActionClearPlaylist(nullptr), pActionOpenPlaylist(nullptr),
      pActionSavePlaylist(nullptr), pActionActivatePlaylist(nullptr),
      pActionFullScreen(nullptr), pActionNetworkControl(nullptr),
      pFullScreenView(nullptr),
      pProgress(nullptr),
      pSettings(nullptr),
      pNetworkManager(nullptr),
      pControlServer(nullptr),
      XEConfig(nullptr),
      XEInterface(nullptr),
      pModel(nullptr),
      bEngineFailed(false)
{
    setAcceptDrops(true);
    try
    {
        listArguments = listArgs;
        // Drops the program's own name. The test is needed because removeFirst() must not be
        // called on an empty list.
        if (!listArguments.isEmpty())
            listArguments.removeFirst();
        bool bConfigGiven = false;
        // The tests run from the exact options to the endings, and what matches none of them is an
        // entry to play. Where options exclude each other the last one counts: "--alsa --net"
        // leaves "network", and "--maximized --fullscreen" leaves window mode 2.
        for (const QString &strArg : listArguments)
        {
            if (strArg == "--wasapi")
                strEngineType = "wasapi";
            else if (strArg == "--asio")
                strEngineType = "asio";
            else if (strArg == "--alsa")
                strEngineType = "alsa";
            else if (strArg == "--oss")
                strEngineType = "oss";
            else if (strArg == "--coreaudio")
                strEngineType = "coreaudio";
            else if (strArg == "--net")
                strEngineType = "network";
            else if (strArg == "--maximized")
                iWindowMode = 1;
            else if (strArg == "--fullscreen")
                iWindowMode = 2;
            else if (strArg == "--nostate")
                bNoState = true;
            else if (strArg.endsWith(".xml", Qt::CaseInsensitive))
            {
                gstrConfigFile = strArg.toUtf8().constData();
                bConfigGiven = true;
            }
            else if (strArg.startsWith("file:", Qt::CaseInsensitive) &&
                     strArg.endsWith(".qml", Qt::CaseInsensitive))
                strFullScreenQml = strArg;
            else
                glistPlayFiles.push_back(clString(strArg.toUtf8().constData()));
        }

        // Called after the loop, because the configuration file may be named by any of the
        // arguments, including the last.
        findDataPath(bConfigGiven);

        pDSPOp = dspop_new();

    }
    catch (...)
    {
        // The exception ends here and the window object still comes into being, with whatever was
        // set up to that point.
        qWarning("clMainWindow::clMainWindow(): exception");
    }
}

// The order matters. setupUi() creates the widgets that everything after it uses; the shortcuts
// must exist before connectForm() connects them; buildToolBar() must have made pActionInvert
// before connectControlServer() connects to it; and tellStartNotices() comes after the control
// server, which adds to the notices.
void clMainWindow::setup()
{
    ui.setupUi(this);
    pProgress = nullptr;

    buildToolBar();
    keepControlsUsable();
    // The entry carries -1 as its data, by which selectByData() can find it whatever its position
    // in the list.
    ui.comboBoxMode->addItem(tr("Auto"), -1);
    ui.lineEditSearch->setPlaceholderText(tr("Search library"));
    ui.treeTransports->setHeaderLabels({QString(), tr("Artist / Performer / Album / Song"), tr("Path")});

    // The shortcuts are created without a slot, as connectForm() connects them, and work only
    // while this window is the active one. Each function gets two keys, a media key and an
    // ordinary one (F7 to F12 or Escape), so that a keyboard without media keys can do the same.
    auto shortcut = [this](int iKey) {
        return new QShortcut(QKeySequence(iKey), this, nullptr, nullptr,
                             Qt::WindowShortcut);
    };
    pShortcutPlay = shortcut(Qt::Key_MediaPlay);
    pShortcutF8 = shortcut(Qt::Key_F8);
    pShortcutStop = shortcut(Qt::Key_MediaStop);
    pShortcutEscape = shortcut(Qt::Key_Escape);
    pShortcutPrevious = shortcut(Qt::Key_MediaPrevious);
    pShortcutF7 = shortcut(Qt::Key_F7);
    pShortcutNext = shortcut(Qt::Key_MediaNext);
    pShortcutF9 = shortcut(Qt::Key_F9);
    pShortcutVolumeDown = shortcut(Qt::Key_VolumeDown);
    pShortcutF11 = shortcut(Qt::Key_F11);
    pShortcutVolumeUp = shortcut(Qt::Key_VolumeUp);
    pShortcutF12 = shortcut(Qt::Key_F12);
    pShortcutVolumeMute = shortcut(Qt::Key_VolumeMute);
    pShortcutF10 = shortcut(Qt::Key_F10);

    connectForm();
    // Keys typed into the library's search and filter fields are theirs.
    for (QLineEdit *pEdit : ui.centralwidget->findChildren<QLineEdit *>())
        pEdit->installEventFilter(this);

    pSettings = new QSettings(VLT_ORGANIZATION, VLT_APPLICATION, this);
    // The keys below are read as "MainWindow/geometry" and so on. The group is still open when
    // setup() returns.
    pSettings->beginGroup("MainWindow");
    if (!bNoState)
    {
        // A key not stored yet gives an empty array, which the restore calls refuse, leaving the
        // form's own layout. The 0 given to restoreState() is a version number: a state saved with
        // a different one is refused as well.
        restoreGeometry(pSettings->value("geometry").toByteArray());
        restoreState(pSettings->value("state").toByteArray(), 0);
        ui.splitterTransport->restoreState(pSettings->value("splitter").toByteArray());
    }
    // The restored state may include a hidden toolbar; this shows it again, and so has to follow
    // restoreState().
    ui.toolBar->setVisible(true);
    // A passing message (the volume the person set) covers a report for its
    // time only.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString &strNow) {
        // The text is empty when a message has been cleared or has timed out. Showing the report
        // emits the signal once more, this time with a text, so the handler does not go round in
        // circles.
        if (strNow.isEmpty() && !strReport.isEmpty())
            statusBar()->showMessage(strReport);
    });

    connectControlServer();
    tellStartNotices();

    beginAudioActivity();
}

// Creates the actions in the order in which they appear on the bar. Their pointers are used later
// to connect, check and enable them, so this has to run before connectControlServer().
void clMainWindow::buildToolBar()
{
    QStyle *pStyle = style();
    QToolBar *pBar = ui.toolBar;
    // For actions with an icon: addAction() itself connects triggered(bool) to the slot given.
    auto add = [&](QStyle::StandardPixmap ePixmap, const QString &strText,
                   const char *cpSlot) {
        return pBar->addAction(pStyle->standardIcon(ePixmap), strText, this, cpSlot);
    };
    // For actions shown as a short text, all of them checkable. They get no slot here, since the
    // callers differ in the signal they need.
    auto addText = [&](const QString &strText, const QString &strTip) {
        QAction *pAction = pBar->addAction(strText);
        pAction->setToolTip(strTip);
        pAction->setCheckable(true);
        return pAction;
    };

    pActionPlay = add(QStyle::SP_MediaPlay, tr("Play"), SLOT(playTriggered(bool)));
    pActionPlay->setCheckable(true);
    pActionPause = add(QStyle::SP_MediaPause, tr("Pause"), SLOT(pauseTriggered(bool)));
    pActionPause->setCheckable(true);
    pActionStop = add(QStyle::SP_MediaStop, tr("Stop"), SLOT(stopTriggered(bool)));
    pActionPrevious = add(QStyle::SP_MediaSkipBackward, tr("Previous track"),
                          SLOT(previousTriggered(bool)));
    pActionNext = add(QStyle::SP_MediaSkipForward, tr("Next track"),
                      SLOT(nextTriggered(bool)));
    pActionBackward = add(QStyle::SP_MediaSeekBackward, tr("Seek backward"),
                          SLOT(backwardTriggered(bool)));
    pActionBackward->setAutoRepeat(true);
    pActionForward = add(QStyle::SP_MediaSeekForward, tr("Seek forward"),
                         SLOT(forwardTriggered(bool)));
    pActionForward->setAutoRepeat(true);
    pActionConvolution = add(QStyle::SP_DialogApplyButton, tr("Convolution"),
                             SLOT(convolutionTriggered(bool)));
    pActionConvolution->setCheckable(true);
    pActionInvert = addText(tr("Inv"), tr("Invert phase"));
    // toggled() also comes when the program calls setChecked(), which triggered() does not. The
    // control server sets the inversion through setChecked(), and only by this signal does that
    // reach invertTriggered().
    connect(pActionInvert, SIGNAL(toggled(bool)), this, SLOT(invertTriggered(bool)));
    pBar->addSeparator();
    pActionRepeat1 = addText(tr("1"), tr("Repeat single track"));
    // With triggered(), setting the check mark from the program does not call repeatTriggered();
    // only using the action does. The same holds for the repeat-all action.
    connect(pActionRepeat1, SIGNAL(triggered(bool)), this, SLOT(repeatTriggered(bool)));
    pActionRepeatAll = addText(tr("Rpt"), tr("Repeat all tracks"));
    connect(pActionRepeatAll, SIGNAL(triggered(bool)), this, SLOT(repeatTriggered(bool)));
    pActionRandom = addText(tr("Rnd"), tr("Random"));
    pBar->addSeparator();
    pActionClearPlaylist = add(QStyle::SP_DialogResetButton, tr("Clear playlist"),
                               SLOT(clearPlaylistTriggered(bool)));
    pActionClearPlaylist->setEnabled(false);
    pActionOpenPlaylist = add(QStyle::SP_DialogOpenButton, tr("Open playlist"),
                              SLOT(openPlaylistTriggered(bool)));
    pActionSavePlaylist = add(QStyle::SP_DialogSaveButton, tr("Save playlist"),
                              SLOT(savePlaylistTriggered(bool)));
    pActionSavePlaylist->setEnabled(false);
    pActionActivatePlaylist = add(QStyle::SP_BrowserReload, tr("Activate playlist transport"),
                                  SLOT(activatePlaylistTriggered(bool)));
    pBar->addSeparator();
    pActionFullScreen = add(QStyle::SP_TitleBarMaxButton, tr("Full screen / touch mode"),
                            SLOT(fullScreenTriggered(bool)));
    pActionNetworkControl = pBar->addAction(pStyle->standardIcon(QStyle::SP_DriveNetIcon),
                                            tr("Allow control from network"));
    pActionNetworkControl->setCheckable(true);
    // As with the inversion, toggled() lets a setChecked() from the program take effect just like
    // a click.
    connect(pActionNetworkControl, SIGNAL(toggled(bool)),
            this, SLOT(networkControlToggled(bool)));
}

// Derives the smallest sizes from the fonts and styles in use, so that they hold for large fonts
// too. It needs the form's widgets and therefore runs after setupUi().
void clMainWindow::keepControlsUsable()
{
    // The panes show texts of any length: their smallest width is fixed, so
    // that a long title is cut off instead of pushing the window wider.
    const int iPaneWidth = fontMetrics().horizontalAdvance(QString(20, QLatin1Char('x')));
    ui.labelAlbum->setMinimumWidth(iPaneWidth);
    ui.labelTrack->setMinimumWidth(iPaneWidth);
    // The library and the track list keep a few rows each rather than
    // collapsing to slivers under the splitter or a small window.
    ui.splitterTransport->setChildrenCollapsible(false);
    // The row height of the tree is estimated: the taller of text and icon plus 6 pixels. A text
    // of 15 and an icon of 16 pixels give 22. The table has a default row height of its own, which
    // is used as it is.
    const int iTreeRow = qMax(ui.treeTransports->fontMetrics().height(),
                              style()->pixelMetric(QStyle::PM_SmallIconSize)) + 6;
    const int iTableRow = ui.tableTracks->verticalHeader()->defaultSectionSize();
    // Room for three rows, the header, the horizontal scroll bar and the frame at top and bottom.
    // With rows of 22, a header of 24, a scroll bar of 14 and a frame of 1 that is 66 + 24 + 14 +
    // 2 = 106 pixels. The scroll bar is counted even while it is hidden, so that its appearance
    // does not cost a row.
    const auto listHeight = [](QAbstractScrollArea *pList, QHeaderView *pHeader, int iRow) {
        return 3 * iRow + pHeader->sizeHint().height() + pList->horizontalScrollBar()->sizeHint().height() +
               2 * pList->frameWidth();
    };
    ui.treeTransports->setMinimumHeight(listHeight(ui.treeTransports, ui.treeTransports->header(), iTreeRow));
    ui.tableTracks->setMinimumHeight(listHeight(ui.tableTracks, ui.tableTracks->horizontalHeader(), iTableRow));
    // The form's fixed smallest size let a small window squeeze the controls
    // over each other; without it the layout keeps the window at the size
    // its controls need (well above that one), whatever they hold later.
    setMinimumSize(0, 0);
}

// Connects the form and the shortcuts to the window's slots by name. Such connections are checked
// at run time only: a misspelt signal or slot still compiles, and Qt merely prints a warning and
// leaves it unconnected.
void clMainWindow::connectForm()
{
    connect(ui.actionExit, SIGNAL(triggered(bool)), this, SLOT(exitTriggered(bool)));
    connect(ui.actionExport, SIGNAL(triggered(bool)), this, SLOT(exportTriggered(bool)));
    connect(ui.actionImport, SIGNAL(triggered(bool)), this, SLOT(importTriggered(bool)));
    connect(ui.actionASIOcontrolPanel, SIGNAL(triggered(bool)), this, SLOT(asiocpTriggered(bool)));
    connect(ui.actionAbout, SIGNAL(triggered(bool)), this, SLOT(aboutTriggered(bool)));
    connectDialogActions();
    // clicked() comes from the person alone, so the program can set these buttons without calling
    // the slots.
    connect(ui.radioButtonTime, SIGNAL(clicked(bool)), this, SLOT(timeClicked(bool)));
    connect(ui.radioButtonRemain, SIGNAL(clicked(bool)), this, SLOT(remainClicked(bool)));
    connect(ui.radioButtonTotalRemain, SIGNAL(clicked(bool)),
            this, SLOT(totalRemainClicked(bool)));
    // valueChanged() comes for a setValue() by the program too. Code that only wants to show a
    // volume has to block the dial's signals, or volumeChanged() runs.
    connect(ui.dialVolume, SIGNAL(valueChanged(int)), this, SLOT(volumeChanged(int)));
    connect(ui.treeTransports, SIGNAL(itemActivated(QTreeWidgetItem *, int)),
            this, SLOT(transportSelected(QTreeWidgetItem *, int)));
    connect(ui.treeTransports, SIGNAL(itemExpanded(QTreeWidgetItem *)),
            this, SLOT(transportItemExpanded(QTreeWidgetItem *)));
    connect(ui.treeTransports, SIGNAL(itemCollapsed(QTreeWidgetItem *)),
            this, SLOT(transportItemCollapsed(QTreeWidgetItem *)));
    connect(ui.tableTracks, SIGNAL(itemSelectionChanged()), this, SLOT(trackSelected()));
    // Like the dial, the combo boxes also signal when the program fills them or selects an entry,
    // for instance through selectByData().
    connect(ui.comboBoxResampling, SIGNAL(currentIndexChanged(int)),
            this, SLOT(resamplerChanged(int)));
    connect(ui.comboBoxDither, SIGNAL(currentIndexChanged(int)), this, SLOT(ditherChanged(int)));
    connect(ui.comboBoxRate, SIGNAL(currentIndexChanged(int)), this, SLOT(rateChanged(int)));
    connect(ui.comboBoxMode, SIGNAL(currentIndexChanged(int)), this, SLOT(modeChanged(int)));
    // Sent on Enter or when the field loses the focus, not for each letter typed.
    connect(ui.lineEditSearch, SIGNAL(editingFinished()), this, SLOT(searchMaskEdited()));
    connect(ui.lineEditArtistFilter, SIGNAL(editingFinished()), this, SLOT(filterArtistEdited()));
    connect(ui.lineEditPerformerFilter, SIGNAL(editingFinished()),
            this, SLOT(filterPerformerEdited()));
    connect(ui.lineEditAlbumFilter, SIGNAL(editingFinished()), this, SLOT(filterAlbumEdited()));
    connect(pShortcutPlay, SIGNAL(activated()), this, SLOT(playActivated()));
    connect(pShortcutF8, SIGNAL(activated()), this, SLOT(playActivated()));
    connect(pShortcutStop, SIGNAL(activated()), this, SLOT(stopActivated()));
    connect(pShortcutEscape, SIGNAL(activated()), this, SLOT(stopActivated()));
    connect(pShortcutPrevious, SIGNAL(activated()), this, SLOT(previousActivated()));
    connect(pShortcutF7, SIGNAL(activated()), this, SLOT(previousActivated()));
    connect(pShortcutNext, SIGNAL(activated()), this, SLOT(nextActivated()));
    connect(pShortcutF9, SIGNAL(activated()), this, SLOT(nextActivated()));
    connect(pShortcutVolumeDown, SIGNAL(activated()), this, SLOT(volumeDownActivated()));
    connect(pShortcutF11, SIGNAL(activated()), this, SLOT(volumeDownActivated()));
    connect(pShortcutVolumeUp, SIGNAL(activated()), this, SLOT(volumeUpActivated()));
    connect(pShortcutF12, SIGNAL(activated()), this, SLOT(volumeUpActivated()));
    connect(pShortcutVolumeMute, SIGNAL(activated()), this, SLOT(volumeMuteActivated()));
    connect(pShortcutF10, SIGNAL(activated()), this, SLOT(volumeMuteActivated()));
    // sliderMoved() comes only while the handle is dragged. With valueChanged() instead, each
    // setValue() that follows the playing position would come back as a seek.
    connect(ui.horizontalSliderTime, SIGNAL(sliderMoved(int)),
            this, SLOT(positionValueChanged(int)));
    connect(ui.horizontalSliderTime, SIGNAL(sliderPressed()), this, SLOT(positionPressed()));
    connect(ui.horizontalSliderTime, SIGNAL(sliderReleased()), this, SLOT(positionReleased()));
    ui.horizontalSliderTime->installEventFilter(this);
    auto *pPositionStyle = new clPositionStyle;
    // setStyle() does not take ownership of the style; as a child of the slider it is deleted
    // along with it.
    pPositionStyle->setParent(ui.horizontalSliderTime);
    ui.horizontalSliderTime->setStyle(pPositionStyle);
}

// Installs the failure observer first and starts the server after it, then connects the server's
// requests. Most of them go to the slots that the shortcuts and the form use as well, so a change
// to such a slot changes the remote command too.
void clMainWindow::connectControlServer()
{
    // Every failure a slot logs is told: the status bar, the error stream
    // without a display, and the remote request that caused it.
    QPointer<clMainWindow> pWindow(this);
    // The observer is a static object and can outlive the window. The QPointer becomes null when
    // the window is destroyed, and a failure told after that is dropped.
    FailureObserver() = [pWindow](const std::string &strMessage) {
        const QString strText = QString::fromStdString(strMessage);
        const QString strConcern = ConcernOf(strMessage);
        // Text and concern are captured by value, because a queued call runs after this function
        // has returned. The concern is worked out before that, while the engine is still in the
        // state in which the step failed.
        const auto fnTell = [pWindow, strText, strConcern] {
            if (pWindow)
                pWindow->reportFailure(strText, strConcern);
        };
        // A step guarded on a worker thread (the naming dialog's discovery)
        // is told from the window's: widgets and sockets live there.
        if (QThread::currentThread() == qApp->thread())
            fnTell();
        else
            QMetaObject::invokeMethod(qApp, fnTell, Qt::QueuedConnection);
    };
#ifdef VLT_HAVE_CONTROL
    pControlServer = new clControlServer(this);
    // Requests that need the engine are refused while there is none, and a
    // request whose slot fails is answered with the failure's text.
    pControlServer->setEngineCheck([] { return gpEngine != nullptr; });
    // Until the start sequence has made the engine and restored what the
    // listener set, the window's lists and dial hold the form's defaults:
    // requests are answered busy, never with those.
    pControlServer->blockSignals(true);
    // Listening begins with the signals already blocked, so a client that connects at once cannot
    // reach a slot. The connections below may be made meanwhile; they take effect once the signals
    // are released.
    if (pControlServer->listen(false, ControlPort()))
    {
        gLogFile.Add('*', "Control server started");
        // Clients that ask for "localhost" may find the other program there.
        const QString strShortfall = pControlServer->listenShortfall();
        if (!strShortfall.isEmpty())
        {
            gLogFile.Add('#', ("Control server: " + strShortfall).toUtf8().constData());
            listStartNotices << tr("Remote control is limited: %1.").arg(strShortfall);
        }
    }
    else
    {
        gLogFile.Add('#', "Starting control server failed");
        // Collected rather than shown at once: setup() calls tellStartNotices() when this method
        // is done. The program goes on without remote control.
        listStartNotices << tr("Remote control is off: %1.").arg(pControlServer->listenFailure());
    }

    clControlServer *s = pControlServer;
    connect(s, SIGNAL(playlistAdd(QString, bool)), this, SLOT(playlistAdd(QString, bool)));
    connect(s, SIGNAL(playlistRemove(int)), this, SLOT(playlistRemove(int)));
    connect(s, SIGNAL(playlistMoveUp(int)), this, SLOT(playlistMoveUp(int)));
    connect(s, SIGNAL(playlistMoveDown(int)), this, SLOT(playlistMoveDown(int)));
    connect(s, SIGNAL(playlistGet()), this, SLOT(playlistGet()));
    connect(s, SIGNAL(playlistClear()), this, SLOT(playlistClear()));
    connect(s, SIGNAL(selectTrack(int)), this, SLOT(trackActivated(int)));
    connect(s, SIGNAL(play()), this, SLOT(playActivated()));
    connect(s, SIGNAL(pause()), this, SLOT(pauseActivated()));
    connect(s, SIGNAL(stop()), this, SLOT(stopActivated()));
    connect(s, SIGNAL(previous()), this, SLOT(previousActivated()));
    connect(s, SIGNAL(next()), this, SLOT(nextActivated()));
    connect(s, SIGNAL(backward()), this, SLOT(backwardActivated()));
    connect(s, SIGNAL(forward()), this, SLOT(forwardActivated()));
    // A remote seek takes the same way as dragging the handle of the position bar.
    connect(s, SIGNAL(seek(int)), this, SLOT(positionValueChanged(int)));
    connect(s, SIGNAL(volumeDown()), this, SLOT(volumeDownActivated()));
    connect(s, SIGNAL(volumeUp()), this, SLOT(volumeUpActivated()));
    connect(s, SIGNAL(volumeMute()), this, SLOT(volumeMuteActivated()));
    connect(s, SIGNAL(volume(double)), this, SLOT(volumeAdjusted(double)));
    connect(s, SIGNAL(state()), this, SLOT(stateRequested()));
    connect(s, SIGNAL(status()), this, SLOT(statusRequested()));
    // The one connection in the other direction: the window tells the server its status. The
    // server's blocked signals do not hold it back, since the window is the sender.
    connect(this, SIGNAL(statusChanged(int, unsigned, int, int, unsigned)),
            s, SLOT(onStatusChanged(int, unsigned, int, int, unsigned)));
    connect(s, SIGNAL(setMode(int)), this, SLOT(selectMode(int)));
    connect(s, SIGNAL(setFilter(int)), this, SLOT(selectFilter(int)));
    connect(s, SIGNAL(setShaping(int)), this, SLOT(selectShaping(int)));
    connect(s, SIGNAL(setRate(int)), this, SLOT(selectRate(int)));
    connect(s, SIGNAL(getFilters()), this, SLOT(resamplersGet()));
    connect(s, SIGNAL(getShapers()), this, SLOT(dithersGet()));
    connect(s, SIGNAL(getRates()), this, SLOT(ratesGet()));
    connect(s, SIGNAL(getModes()), this, SLOT(modesGet()));
    connect(s, SIGNAL(volumeRange()), this, SLOT(volumeRange()));
    // Goes to the action and not to the slot, so that the button on the toolbar shows the new
    // state. Setting the state it already has emits no toggled() and changes nothing.
    connect(s, SIGNAL(setInvert(bool)), pActionInvert, SLOT(setChecked(bool)));
    connect(s, SIGNAL(setConvolution(bool)), this, SLOT(convolutionChanged(bool)));
    connect(s, SIGNAL(setRepeat(int)), this, SLOT(repeatChanged(int)));
#endif
}

// Clearing first ends the timeout of a passing message, so that the new text stays. If a report is
// kept, the clearing brings it up through the messageChanged handler, and strText then replaces
// it.
void clMainWindow::showStatus(const QString &strText)
{
    statusBar()->clearMessage();
    statusBar()->showMessage(strText);
}

// Routine texts give way to a report that is still kept. A positive timeout makes the text pass by
// itself; with zero or less it stays until the next one.
void clMainWindow::showRoutine(const QString &strText, int iTimeoutMs)
{
    if (!strReport.isEmpty())
        return;
    if (iTimeoutMs > 0)
        statusBar()->showMessage(strText, iTimeoutMs);
    else
        showStatus(strText);
}

void clMainWindow::showReport(const QString &strText, const QString &strConcern)
{
    // Stored before showStatus() is called, whose clearing makes the messageChanged handler show
    // strReport: by then it must be the new report and not the previous one.
    strReport = strText;
    strReportConcern = strConcern;
#ifdef VLT_HAVE_ENGINE
    if (strConcern == QLatin1String("playback") && gpEngine)
        uReportSequence = gpEngine->GetSequence();
#endif
    showStatus(strText);
    showModelMessage(strText);
}

// Tells one failure to everyone concerned in the same words: status bar and view through
// showReport(), the error stream when there is no display, and the remote client.
void clMainWindow::reportFailure(const QString &strChain, const QString &strConcern)
{
    const QString strText = PersonText(strChain);
    showReport(strText, strConcern);
    if (bHeadless)
    {
        qWarning("%s", qUtf8Printable(strText));
        // The exit code becomes 1 only if the command line named something to play; a failure
        // without such entries leaves it alone.
        if (!glistPlayFiles.empty())
            iHeadlessExit = 1;
    }
#ifdef VLT_HAVE_CONTROL
    // Null until connectControlServer() has run, and a failure can be reported before that.
    if (pControlServer)
        pControlServer->writeError(strText);
#endif
}

// Takes the same way as reportFailure(), but as a warning: the exit code stays as it is, and the
// remote client gets a warning instead of an error.
void clMainWindow::reportNotice(const QString &strChain, const QString &strConcern)
{
    const QString strText = PersonText(strChain);
    showReport(strText, strConcern);
    if (bHeadless)
        qWarning("warning: %s", qUtf8Printable(strText));
#ifdef VLT_HAVE_CONTROL
    if (pControlServer)
        pControlServer->writeWarning(strText);
#endif
}

// Takes a report back once what it concerns works again. Only the matching concern does so: an
// "output" report stays when clearReport() is called for "playback".
void clMainWindow::clearReport(const QString &strConcern)
{
    if (strReport.isEmpty() || strConcern.isEmpty() || strConcern != strReportConcern)
        return;
    // strReport is emptied before the status bar is cleared, because the messageChanged handler
    // would otherwise put the report straight back. The copy is kept for the comparison below.
    const QString strMended = strReport;
    strReport.clear();
    strReportConcern.clear();
    // If a passing message covers the report just now, it is left to run out; after it nothing
    // returns, as strReport is empty.
    if (statusBar()->currentMessage() == strMended)
        statusBar()->clearMessage();
    showModelMessage(QString());
}

void clMainWindow::takeEngineReports(const QString &strConcern)
{
#ifdef VLT_HAVE_ENGINE
    // While the answer to a Play is pending, the reports are left with the engine for a later
    // call.
    if (!gpEngine || bPlayAnswerPending)
        return;
    // Notices come before failures: the status bar keeps the last report shown, and that should be
    // the graver one.
    for (const clString &strNotice : gpEngine->TakeNotices())
        reportNotice(QString::fromUtf8(strNotice.c_str()));
    // Each failure is told; the status bar, which holds one line, keeps all
    // of those that came together.
    QStringList listTold;
    for (clString strText = gpEngine->TakeFailure(); !strText.IsEmpty(); strText = gpEngine->TakeFailure())
    {
        reportFailure(QString::fromUtf8(strText.c_str()), strConcern);
        // strReport now holds the text in a person's words, as reportFailure() has just passed it
        // through PersonText().
        listTold << strReport;
    }
    // A single failure is already on show. Several are joined as "first; second" through
    // showReport() and not reportFailure(), so that the error stream and the remote client do not
    // get them twice.
    if (listTold.size() > 1)
        showReport(listTold.join(QStringLiteral("; ")), strConcern);
#else
    (void)strConcern;
#endif
}

void clMainWindow::closeEvent(QCloseEvent *pEvent)
{
    delete pFullScreenView;
    // Cleared so that nothing called after the close uses the deleted view. Without a full screen
    // view the delete above does nothing.
    pFullScreenView = nullptr;
    pEvent->accept();
    // The window's close ends the program, as SIGTERM does: what the window
    // waits on from here (an output still opening, a search for network
    // endpoints) gives up at once.
    clProgramEnd::Ask();
}

bool clMainWindow::isURI(const QString &strPath)
{
    int iColon = strPath.indexOf(':');
    // A colon at position 1 belongs to a drive letter, as in "C:\a.flac", which is a path. "http:"
    // has it at position 4 and counts as a URI; without a colon indexOf() gives -1, which is a
    // path again.
    return iColon > 1;
}

bool clMainWindow::isPlaylistFile(const QString &strPath)
{
    // Only the ending decides, in upper or lower case: "List.M3U8" is a playlist, "list.m3u?x=1"
    // is not.
    return strPath.endsWith(".m3u", Qt::CaseInsensitive) || strPath.endsWith(".m3u8", Qt::CaseInsensitive) ||
           strPath.endsWith(".pls", Qt::CaseInsensitive);
}

QString clMainWindow::timeText(int iMinutes, int iSeconds)
{
    // 3 and 7 give "3:07", 75 and 30 give "75:30": minutes are not carried into hours. The caller
    // has to pass seconds from 0 to 59, since a higher number would be written as it is.
    return QString::number(iMinutes) + (iSeconds < 10 ? ":0" : ":") +
           QString::number(iSeconds);
}

QString clMainWindow::rateText(unsigned uRate)
{
    // 2822400 becomes "2.8224M", and below a million 44100 becomes "44.1k". The 'g' format keeps
    // up to six significant digits and drops trailing zeros, so 192000 is "192k".
    if (uRate >= 1000000)
        return QString::number(uRate / 1000000.0, 'g', 6) + "M";
    return QString::number(uRate / 1000.0, 'g', 6) + "k";
}

void clMainWindow::selectByData(QComboBox *pCombo, int iValue)
{
    // If no entry carries the value, findData() gives -1 and the box is left with nothing
    // selected. A change of entry emits currentIndexChanged(), so the connected slot runs unless
    // the caller blocks the box's signals.
    pCombo->setCurrentIndex(pCombo->findData(iValue, Qt::UserRole, Qt::MatchExactly));
}
