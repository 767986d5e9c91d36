// The start sequence after the splash, creation and re-creation of the
// engine, the configured defaults, stopping and the engine's stop requests.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QQuickWidget>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include "app/DialogProgress.h"
#include "app/Engine.h"
#include "app/FailureText.h"
#include "app/Guard.h"
#include "app/MainWindow.h"
#include "app/ProgramEnd.h"
#include "base/DirEntry.h"
#include "base/XmlElement.h"

#ifdef VLT_HAVE_CONTROL
#include VLT_CONTROL_H
#endif
#ifdef VLT_HAVE_TOUCH
#include VLT_PLAYER_MODEL_H
#endif

namespace
{
// The control server as a plain QObject (null while there is none), for the
// signal blocking around an engine re-creation.
QObject *ServerObject(clControlServer *pServer)
{
#ifdef VLT_HAVE_CONTROL
    return pServer;
#else
    (void)pServer;
    return nullptr;
#endif
}
}

void clMainWindow::splashDone()
{
    createFullScreenView();
    resetTrackTable();

    bEngineFailed = false;
    try
    {
        createEngine();
        updateEngineMenus();
        setDefaults();
        restoreUIState();
#ifdef VLT_HAVE_ENGINE
        if (gpEngine->IsConvolutionReady())
            pActionConvolution->setChecked(gpEngine->Conv(true));
#endif
    }
    catch (const std::exception &x)
    {
        gLogFile.Add('!', (std::string("createEngine(): ") + x.what()).c_str());
        bEngineFailed = true;
        strEngineFailure = QString::fromUtf8(x.what());
    }
    catch (...)
    {
        gLogFile.Add('!', "createEngine(): unknown exception");
        bEngineFailed = true;
        strEngineFailure = "unknown exception";
    }
    if (QObject *pServer = ServerObject(pControlServer))
        pServer->blockSignals(false);
    // Ended while it started (an output that would not open, a list whose
    // links did not answer): nothing more is shown, told or played.
    if (clProgramEnd::Asked())
        return;
    updateTransports(QString());

    delete gpSplashDialog;
    gpSplashDialog = nullptr;

    // The full-screen mode needs the view; without one the window itself
    // shows, so that the program never runs without a visible window.
    if (iWindowMode == 1)
        showMaximized();
    else if (iWindowMode == 2 && pFullScreenView)
    {
        showMinimized();
        pFullScreenView->showFullScreen();
    }
    else
        show();
    // News that stays on show: the next volume line must not replace it.
    if (!strStartupNotice.isEmpty())
        showReport(strStartupNotice, QString());

    if (bEngineFailed)
    {
        const QString strWhy = PersonText(strEngineFailure);
        showReport(strWhy, QStringLiteral("output"));
        if (bHeadless)
        {
            qWarning("Failed to open audio device: %s", qUtf8Printable(strWhy));
            headlessGiveUp(strWhy);
        }
        else
            deviceFailure();
    }

    // A run without a display that cannot play ends here: the files it was
    // given do not replace the playlist the listener left.
    if (!glistPlayFiles.empty() && gpEngine && !(bHeadless && bEngineFailed))
        queuePlayFiles();
}

void clMainWindow::queuePlayFiles()
{
#ifdef VLT_HAVE_ENGINE
    // Played once every file named has come in (a link waits on its server),
    // after any add asked for before.
    auto pRequest = std::make_shared<clAddRequest>();
    for (const clString &strEntry : glistPlayFiles)
    {
        // A playlist named here replaces what came before it.
        clAddRequest::clItem Item;
        Item.strText = QString::fromUtf8(strEntry.c_str());
        Item.bLoad = !isURI(Item.strText) && !clDirEntry::IsDir(strEntry) &&
isPlaylistFile(Item.strText);
        pRequest->vecItems.push_back(Item);
    }
    // The files named replace the list the last run left.
    pRequest->fnBegin = [this] {
        gpEngine->PlaylistClear();
        setTransport(clString());
    };
    pRequest->fnEnd = [this](clAddRequest &Request) {
        if (!Request.strFailure.empty())
        {
            if (bHeadless)
            {
                gLogFile.Add('#', Request.strFailure.c_str());
                headlessGiveUp(QString::fromUtf8(Request.strFailure.c_str()));
                return;
            }
            // Told on the status bar by the guard around this call.
            throw clException(Request.strFailure);
        }
        for (const clAddRequest::clItem &Item : Request.vecItems)
            if (!Item.strNothing.isEmpty())
                reportNotice(Item.strNothing);
        // Each file passed over is named with its reason.
        tellSkipped(Request.vecSkipped);
        if (bHeadless && gpEngine && gpEngine->PlaylistIsEmpty())
            headlessGiveUp(glistPlayFiles.size() == 1 ? "the file given cannot be played"
                                                      : "none of the files given can be played");
        QTimer::singleShot(1000, this, SLOT(playActivated()));
    };
    queueAdd(pRequest);
#endif
}

void clMainWindow::headlessGiveUp(const QString &strWhy)
{
    // Without a display nobody can mend what went wrong: a run that was
    // started to play given files ends, with the reason on the error stream.
    // A run ended meanwhile failed at nothing.
    if (!bHeadless || glistPlayFiles.empty() || clProgramEnd::Asked())
        return;
    qWarning("Cannot play: %s", qUtf8Printable(PersonText(strWhy)));
    QApplication::exit(-1);
}

void clMainWindow::createFullScreenView()
{
#ifdef VLT_HAVE_TOUCH
    pFullScreenView = new QQuickWidget;
    pFullScreenView->setResizeMode(QQuickWidget::SizeRootObjectToView);
    // Closed by its window's own button, the view goes back to the window
    // like its close button does; it never ends the program.
    pFullScreenView->setAttribute(Qt::WA_QuitOnClose, false);
    pFullScreenView->installEventFilter(this);
    // Without a window manager (a bare touch panel) maximized and full
    // screen are not honoured: the view then opens at the screen's size.
    // The size is set before the QML loads: a view laid out at 0 x 0 while
    // hidden gives its lists no height, and a list without height makes a
    // row item for every entry it holds, at every change of a long playlist.
    if (QScreen *pScreen = QGuiApplication::primaryScreen())
        pFullScreenView->setGeometry(pScreen->availableGeometry());
    QUrl urlView(strFullScreenQml, QUrl::TolerantMode);
    // "qrc:files/..." loads the root file, but the page files beside it
    // resolve only against an absolute resource path.
    if (urlView.scheme() == "qrc" && !urlView.path().startsWith('/'))
        urlView.setPath('/' + urlView.path());
    pFullScreenView->setSource(urlView);
    pFullScreenView->setWindowTitle(windowTitle());
#endif
    if (!imageTrack.load(":/back.jpg"))
        qDebug("default track image is null");
#ifdef VLT_HAVE_TOUCH
    if (pModel)
        pModel->setCover(imageTrack);
#endif
}

void clMainWindow::createEngine()
{
    stopTriggered(false);

    // Remote requests must not reach a half-built engine; the blocker lets
    // them through again however this ends, so that a failed creation never
    // leaves the server silently swallowing requests.
    QSignalBlocker blockServer(ServerObject(pControlServer));
#ifdef VLT_HAVE_CONTROL
    // A client that came while the player starts keeps its connection: with
    // the signals blocked its requests are answered busy until the engine
    // stands. Only a client of the engine that goes now is let go.
    if (pControlServer && gpEngine)
        pControlServer->disconnectClient();
#endif

    discardEngine();
    // Until restoreUIState runs for the new engine the window shows no state
    // of the listener's that could be saved.
    bStateRestored = false;
    bOutputOpen = false;
    bEngineFailed = false;
    strEngineFailure.clear();

#ifdef VLT_HAVE_ENGINE
    try
    {
        buildEngine(XEConfig->GetElement("engine"));
    }
    catch (...)
    {
        // A half-built engine would take requests it cannot serve and save an
        // empty playlist over the listener's: there is none instead.
        bEngineFailed = true;
        discardEngine();
        throw;
    }
#else
    XEConfig->GetElement("engine");
    throw clException("clMainWindow::createEngine(): this build has no playback engine");
#endif
}

void clMainWindow::discardEngine()
{
    DeleteEngine();
    ++uEngineGeneration;
}

#ifdef VLT_HAVE_ENGINE
namespace
{
// How long the end of the program waits for an output still opening.
constexpr int kOpeningGraceMs = 200;

// Opens the configured output on a thread of its own: discovering and
// connecting a network endpoint, or a device that does not answer at once,
// takes seconds, and meanwhile this thread keeps the window painted and
// remote control answered (busy, as the engine is being made). Clicks and
// keys wait until the output is open. The end of the program does not wait
// for it: the opening is let go (a device may hang in its open for as long
// as it likes), and the process ends around it.
clVorlentaEngine::clOpenedOutput OpenOutputAside(clXmlElement *pXEEngine, const clString &strType)
{
    enum : int
    {
        OPENING,
        OPENED,
        LET_GO
    };
    // Shared with the opening thread, which outlives this call once let go.
    struct clOpening
    {
        clVorlentaEngine::clOpenedOutput Opened;
        std::exception_ptr pFailure;
        std::atomic<int> iState{OPENING};
        // Told when the opening is over.
        std::mutex mtxOpened;
        std::condition_variable cvOpened;
    };
    auto pOpening = std::make_shared<clOpening>();
    QEventLoop loop;
    // The loop is told only while this call waits for the thread: it is
    // joined before the loop goes.
    std::thread threadOpen([pOpening, pXEEngine, strType, pLoop = &loop] {
        pthread_setname_np(pthread_self(), "vlt-open-output");
        try
        {
            pOpening->Opened = clVorlentaEngine::OpenOutput(pXEEngine, strType);
        }
        catch (...)
        {
            pOpening->pFailure = std::current_exception();
        }
        int iOpening = OPENING;
        if (!pOpening->iState.compare_exchange_strong(iOpening, OPENED))
        {
            // Nobody waits for it any more: what it opened closes here,
            // before the process may end around it.
            pOpening->Opened = clVorlentaEngine::clOpenedOutput();
            pOpening->pFailure = nullptr;
            clProgramEnd::DetachedEnds();
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(pOpening->mtxOpened);
            pOpening->cvOpened.notify_all();
        }
        QMetaObject::invokeMethod(pLoop, "quit", Qt::QueuedConnection);
    });
    // Only a quit of the program ends the loop early.
    if (pOpening->iState.load() == OPENING)
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        QApplication::restoreOverrideCursor();
    }
    if (clProgramEnd::Asked())
    {
        // An opening about to end is given a moment, so that the listener's
        // state restored after it is saved at the end.
        {
            std::unique_lock<std::mutex> lock(pOpening->mtxOpened);
            pOpening->cvOpened.wait_for(lock, std::chrono::milliseconds(kOpeningGraceMs),
                                        [&] { return pOpening->iState.load() != OPENING; });
        }
        clProgramEnd::DetachedBegins();
        int iOpening = OPENING;
        if (pOpening->iState.compare_exchange_strong(iOpening, LET_GO))
        {
            threadOpen.detach();
            throw clException("the output was still opening when the player ended");
        }
        clProgramEnd::DetachedEnds();
    }
    // Otherwise the opening is bounded by its own time limits.
    threadOpen.join();
    if (pOpening->pFailure)
        std::rethrow_exception(pOpening->pFailure);
    return std::move(pOpening->Opened);
}
}
#endif

void clMainWindow::buildEngine(clXmlElement *pXEEngine)
{
#ifdef VLT_HAVE_ENGINE
    const auto OpeningEnded = [this] {
        bOpeningOutput = false;
        // Once the engine stands, after the step that made it.
        if (!dequeAdds.empty())
            QTimer::singleShot(0, this, [this] { runAdds(); });
    };
    clVorlentaEngine::clOpenedOutput Opened;
    bOpeningOutput = true;
    try
    {
        Opened = OpenOutputAside(pXEEngine, strEngineType);
    }
    catch (...)
    {
        OpeningEnded();
        throw;
    }
    OpeningEnded();
    strEngineType = Opened.strType;
    gpPlayerEngine = new QPlayerEngine(pXEEngine);
    // Playbacks are counted per engine: a request that an engine made just
    // before it was replaced must not stop the new engine's playback of the
    // same number, so each engine's requests carry its generation.
    connect(gpPlayerEngine, &QPlayerEngine::stopRequest, this,
            [this, uGeneration = ++uEngineGeneration](unsigned uPlayback) {
                if (uGeneration == uEngineGeneration)
                    stopRequest(uPlayback);
            });
    // Queued also when a request on this thread has its move told: the
    // refresh reads the engine, whose locks the request may still hold.
    connect(gpPlayerEngine, SIGNAL(positionUpdated()), this, SLOT(positionUpdated()), Qt::QueuedConnection);
    if (!pToldTimer)
    {
        pToldTimer = new QTimer(this);
        connect(pToldTimer, &QTimer::timeout, this, &clMainWindow::followTold);
        pToldTimer->start(kToldFollowMs);
    }
    connect(gpPlayerEngine, &QPlayerEngine::playlistChanged, this, [this, uGeneration = uEngineGeneration] {
        if (uGeneration != uEngineGeneration || !gpPlayerEngine)
            return;
        gpPlayerEngine->PlaylistChangeSeen();
        noteStateChange();
    });
    gpEngine = gpPlayerEngine;
    // The new engine counts its playbacks anew: a playback's report from the
    // old one goes with the first playback that plays on this one.
    uReportSequence = gpEngine->GetSequence();
    gpEngine->Initialize(std::move(Opened));
    bOutputOpen = gpEngine->GetOutputFailure().IsEmpty();
    gpEngine->SetTimeMode(iTimeMode);
    // Slow filter designs are kept between runs beside the configuration.
    if (!gstrDataPath.IsEmpty())
        gpEngine->SetDesignCacheDir(gstrDataPath + "designs");

    updateResamplers();
    updateDithers();

    disconnect(ui.comboBoxMode, SIGNAL(currentIndexChanged(int)), this, SLOT(modeChanged(int)));
    ui.comboBoxMode->clear();
    ui.comboBoxMode->addItem(tr("Auto"), -1);
    if (gpEngine->AEngine && bOutputOpen)
    {
        if (gpEngine->AEngine->CanPCM())
            ui.comboBoxMode->addItem("PCM", 0);
        if (gpEngine->AEngine->CanSDM())
            ui.comboBoxMode->addItem("SDM (DSD)", 1);
        selectByData(ui.comboBoxMode, gpEngine->GetSDM() ? 1 : 0);
    }
    else
        ui.comboBoxMode->setCurrentIndex(0);
    connect(ui.comboBoxMode, SIGNAL(currentIndexChanged(int)), this, SLOT(modeChanged(int)));
    if (bOutputOpen)
    {
        // An output that failed before opens now.
        clearReport(QStringLiteral("output"));
        return;
    }
    bEngineFailed = true;
    strEngineFailure = QString::fromUtf8(gpEngine->GetOutputFailure().c_str());
    showReport(PersonText(strEngineFailure), QStringLiteral("output"));
#else
    (void)pXEEngine;
#endif
}

clMainWindow::clPlace clMainWindow::keepPlace() const
{
    clPlace place;
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return place;
    const int iState = gpEngine->GetState();
    clAudioTransport *pTransport = gpEngine->GetTransport();
    if ((iState != clVorlentaEngine::ENGINE_PLAYING && iState != clVorlentaEngine::ENGINE_PAUSED) || !pTransport)
        return place;
    // The track and the frame heard, not those the engine reads ahead.
    const clVorlentaEngine::clHeardPlace heard = gpEngine->GetHeardPlace();
    place.bPlaying = true;
    place.bPaused = iState == clVorlentaEngine::ENGINE_PAUSED;
    place.uTrack = heard.uTrack != 0 ? heard.uTrack : pTransport->GetTrack();
    place.dSeconds = heard.dSeconds;
#endif
    return place;
}

void clMainWindow::keepHeardPlace(clPlace &place) const
{
#ifdef VLT_HAVE_ENGINE
    if (!place.bPlaying || !gpEngine)
        return;
    const clVorlentaEngine::clHeardPlace heard = gpEngine->GetHeardPlace();
    if (!heard.bKnown)
        return;
    place.uTrack = heard.uTrack;
    place.dSeconds = heard.dSeconds;
#else
    (void)place;
#endif
}

void clMainWindow::playOnFrom(const clPlace &place)
{
#ifdef VLT_HAVE_ENGINE
    // An output that did not open is told as such already; nothing plays
    // on once the player ends.
    if (!place.bPlaying || !gpEngine || !bOutputOpen || clProgramEnd::Asked())
        return;
    try
    {
        clAudioTransport *pTransport = gpEngine->GetTransport();
        if (!pTransport || place.uTrack < pTransport->GetFirstTrack() || place.uTrack > pTransport->GetLastTrack())
            throw clException("track " + std::to_string(place.uTrack) + " is no longer in the source");
        // Started as the row chosen in the track list starts it, at the
        // frame heard; a start that fails tells why itself.
        gpEngine->SetStartAt(place.dSeconds);
        trackActivated(static_cast<int>(place.uTrack - pTransport->GetFirstTrack()));
        gpEngine->SetStartAt(0.0);
        // Shown at once: a stream is taken back there apart, and its first
        // report may be a while in coming.
        refreshDisplay();
        if (gpEngine->GetState() != clVorlentaEngine::ENGINE_PLAYING)
            return;
        // Random play starts on a track of its own choosing.
        if (pTransport->GetTrack() != place.uTrack)
        {
            gpEngine->GoTo(place.uTrack);
            if (place.dSeconds > 0.0)
            {
                followMove("playOnFrom", [&place] { gpEngine->SeekTime(place.dSeconds); });
            }
        }
        // Paused where the seek on a stream puts the music, once it has.
        if (place.bPaused && !keptForAfterMove([this] { pActionPause->trigger(); }))
            pActionPause->trigger();
    }
    catch (const std::exception &x)
    {
        gLogFile.Add(clLogFile::LOG_FAILURE, XMessage("clMainWindow", "playOnFrom", x.what()).c_str());
        showRealPlayState();
        reportFailure(tr("The music could not play on where it stood: %1").arg(PersonText(QString::fromUtf8(x.what()))));
    }
#else
    (void)place;
#endif
}

void clMainWindow::reinitEngine(const std::optional<clPlace> &place)
{
    clPlace placeKept = place ? *place : keepPlace();
    try
    {
        const clChoices choices = keepChoices();
        stopTriggered(false);
        if (!place)
            keepHeardPlace(placeKept);
        saveUIState();
        ui.treeTransports->setCurrentItem(nullptr, 1, QItemSelectionModel::Clear);
        resetTrackTable();
        createEngine();
        updateRates(ui.comboBoxResampling->currentData().toInt(),
                    ui.comboBoxDither->currentData().toInt());
#ifdef VLT_HAVE_ENGINE
        if (gpEngine->IsConvolutionReady())
            pActionConvolution->setChecked(gpEngine->Conv(true));
#endif
        resetModelTrackInfo();
        setDefaults();
        restoreUIState();
        giveChoicesBack(choices);
    }
    catch (const std::exception &x)
    {
        throw clException(XMessage("clMainWindow", "reinitEngine", x.what()));
    }
    catch (...)
    {
        throw clException(XMessage("clMainWindow", "reinitEngine", "unknown exception"));
    }
    // An engine made anew from a changed setting plays on as the listener
    // left it.
    playOnFrom(placeKept);
}

void clMainWindow::setDefaults()
{
#ifdef VLT_HAVE_ENGINE
    WindowGuarded('#', "setDefaults", [this] {
        clXmlElement *pEngine = nullptr;
        clXmlElement *pDefaults = nullptr;
        if (!XEConfig->GetElement(&pEngine, "engine") ||
            !pEngine->GetElement(&pDefaults, "defaults"))
            return;
        clXmlElement *pConvolution = nullptr;
        pEngine->GetElement(&pConvolution, "convolution");
        clString *pValue = nullptr;

        if (pDefaults->GetAttribute(&pValue, "filter"))
            iFilter = pValue->ToInt();
        if (pDefaults->GetAttribute(&pValue, "oversampling"))
            iOversampling = pValue->ToInt();
        gpEngine->SetFilter(clVorlentaEngine::Filter(iFilter));
        gpEngine->SetOversampling(clVorlentaEngine::Oversampling(iOversampling));
        const bool bSDM = gpEngine->GetSDM();
        selectByData(ui.comboBoxResampling, bSDM ? iOversampling : iFilter);

        if (pDefaults->GetAttribute(&pValue, "dither"))
            iDither = pValue->ToInt();
        if (pDefaults->GetAttribute(&pValue, "modulator"))
            iModulator = pValue->ToInt();
        gpEngine->SetDither(iDither >= 0 && iDither <= 8 ? iDither : 5);
        gpEngine->SetModulator(iModulator >= 0 && iModulator <= 6 ? iModulator : 5);
        selectByData(ui.comboBoxDither, bSDM ? iModulator : iDither);

        if (pDefaults->GetAttribute(&pValue, "samplerate"))
            uSampleRate = static_cast<unsigned>(pValue->ToInt());
        if (pDefaults->GetAttribute(&pValue, "bitrate"))
            uBitRate = static_cast<unsigned>(pValue->ToInt());
        if (bSDM)
            updateRates(iOversampling, iModulator);
        else
            updateRates(iFilter, iDither);

        if (pConvolution && pConvolution->GetAttribute(&pValue, "engine"))
            iConvolutionEngine = pValue->ToInt();

        bVolumeControl = true;
        int iMin = -60;
        int iLimit = 0;
        if (pEngine->GetAttribute(&pValue, "volume_min"))
            iMin = static_cast<int>(pValue->ToDouble());
        if (pEngine->GetAttribute(&pValue, "volume_limit"))
            iLimit = static_cast<int>(pValue->ToDouble());
        if (iLimit < iMin)
            iMin = iLimit - 1;
        ui.dialVolume->setRange(iMin, iLimit);
        if (iMin == 0 && iLimit == 0)
        {
            bVolumeControl = false;
            gLogFile.Add('&', "Volume control disabled");
        }
        ui.dialVolume->setEnabled(bVolumeControl);
        pActionInvert->setEnabled(bVolumeControl);

        if (pEngine->GetAttribute(&pValue, "direct_sdm"))
            bDirectSDM = pValue->ToInt() != 0;
        if (gpEngine->IsReady())
            updateControlsEnabled();

        emit selectionsChanged(ui.comboBoxMode->currentIndex(),
                               ui.comboBoxResampling->currentIndex(),
                               ui.comboBoxDither->currentIndex(), iVolume);
    });
#endif
}

void clMainWindow::updateControlsEnabled()
{
#ifdef VLT_HAVE_ENGINE
    const bool bDirect = gpEngine->FullSDM() && bDirectSDM && !gpEngine->IsPlaylist();
    ui.comboBoxResampling->setEnabled(!bDirect);
    ui.comboBoxDither->setEnabled(!bDirect);
    pActionConvolution->setEnabled(!bDirect);
    const bool bVolume = bVolumeControl && !(gpEngine->GetSDM() && bDirectSDM);
    ui.dialVolume->setEnabled(bVolume);
    pActionInvert->setEnabled(bVolume);
#endif
}

void clMainWindow::updateEngineMenus()
{
    ui.actionASIOchannelMappings->setVisible(strEngineType == "asio");
    ui.actionASIOcontrolPanel->setVisible(strEngineType == "asio");
    ui.actionNetworkNaming->setVisible(strEngineType == "network");
}

void clMainWindow::stopTriggered(bool)
{
    // The listener's Stop while the test tone has the output: the tone ends,
    // and nothing plays on when Speaker setup closes.
    if (pToneHold)
    {
        pToneHold->pPlace->bPlaying = false;
        pToneHold->fnToneOff();
        tellToneHold();
    }
    else
        // Stopped after the dialog closed: the music played on already.
        clearReport(QStringLiteral("tone"));
    delete pProgress;
    pProgress = nullptr;
    if (!gpEngine)
        return;
    iShownTrack = -1;
#ifdef VLT_HAVE_ENGINE
    // A failed stop is told, yet the window shows the player stopped: the
    // next Play must start afresh, not take the play button for pressed.
    WindowGuarded('#', "stopTriggered", [] { gpEngine->Stop(); });
    WindowGuarded('#', "stopTriggered", [this] {
        if (gpEngine->IsReady())
            updateControlsEnabled();
        ui.comboBoxMode->setEnabled(true);
        ui.comboBoxRate->setEnabled(true);
        pActionRandom->setEnabled(true);
        pActionPlay->setChecked(false);
        pActionPause->setChecked(false);
        strArtist.clear();
        strPerformer.clear();
        strAlbum.clear();
        strSong.clear();
        strFormat.clear();
        updateAlbumInfo("00/00");
        updateTimeInfo("00:00", 0, 0);
        ui.horizontalSliderTime->setValue(0);
        {
            QSignalBlocker blockTable(ui.tableTracks);
            if (gpEngine->IsPlaylist())
            {
                resetTrackTable();
                updateTrackList();
            }
            ui.tableTracks->setCurrentCell(-1, 0);
        }
        ui.labelPicture->setPixmap(QPixmap(":/cover.png"));
#ifdef VLT_HAVE_TOUCH
        if (pModel)
            pModel->updateState(gpEngine->GetState());
#endif
    });
#endif
}

void clMainWindow::stopRequest(unsigned uPlayback)
{
    // Every failure of the playback thread ends in a stop request; its
    // report goes when a playback starts again.
    takeEngineReports(QStringLiteral("playback"));
    // A start that failed may have found the output offering other rates
    // (a network endpoint that came back with other formats).
    updateRatesIfStopped();
    QTimer::singleShot(1000, this, [this, uPlayback, uGeneration = uEngineGeneration] {
#ifdef VLT_HAVE_ENGINE
        // An engine re-created meanwhile (a dialog accepted) counts its
        // playbacks anew: the old one's request is about nothing now.
        if (uGeneration != uEngineGeneration)
            return;
        // The request of a playback that was stopped since (its thread fails
        // its last write when the output stops under it) must not stop the
        // playback the user started meanwhile. A driver reset is still due.
        if (gpEngine && !gpEngine->IsCurrentPlayback(uPlayback) && !isResetPending())
            return;
#else
        (void)uPlayback;
#endif
        timerStop();
    });
}

bool clMainWindow::isResetPending()
{
#ifdef VLT_HAVE_ENGINE
    try
    {
        return gpEngine && gpEngine->AEngine && gpEngine->AEngine->IsResetPending();
    }
    catch (...)
    {
    }
#endif
    return false;
}

void clMainWindow::timerStop()
{
#ifdef VLT_HAVE_ENGINE
    const bool bReset = isResetPending();
    if (bReset)
    {
        gLogFile.Add('%', "Reset requested by the driver");
        // Nothing above this timer slot could handle a failed re-creation:
        // it is logged and shown as the device failure it is.
        try
        {
            reinitEngine();
        }
        catch (const std::exception &x)
        {
            LogFailure('!', "clMainWindow", "timerStop", x.what());
            strEngineFailure = QString::fromUtf8(x.what());
        }
        // An output that does not open again is a failure too, though the
        // engine stands.
        if (!bEngineFailed)
            gLogFile.Add('%', "Reset complete");
        else if (bHeadless)
            headlessGiveUp(strEngineFailure);
        else
            deviceFailure();
        return;
    }
    stopTriggered(false);
    // Without a display nobody can start the next thing: a headless run
    // ends with the playback it was started for.
    if (bHeadless && !glistPlayFiles.empty())
        QApplication::exit(iHeadlessExit);
#endif
}

void clMainWindow::deviceFailure()
{
    if (pDeviceWarning)
        return;
    // The warning blocks nothing: the window closes (and the program quits)
    // while it is shown, as always. The settings follow when it is closed.
    // The output's own words name the device and why it did not open.
    pDeviceWarning = new QMessageBox(QMessageBox::Warning, tr("Warning"),
                                     tr("Failed to open audio device: %1\nPlease check settings!")
                                         .arg(PersonText(strEngineFailure)),
                                     QMessageBox::Ok, this);
    pDeviceWarning->setWindowModality(Qt::NonModal);
    pDeviceWarning->setAttribute(Qt::WA_DeleteOnClose);
    connect(pDeviceWarning, &QMessageBox::finished, this, [this] {
        // Closed with the window (the program quitting), it leads nowhere.
        if (!isVisible())
            return;
        // The settings dialog arrives with its own slot; until it does, the
        // failure says so instead of pretending to open it.
        if (!QMetaObject::invokeMethod(this, "settingsTriggered", Qt::DirectConnection, Q_ARG(bool, false)))
            LogFailure('!', "clMainWindow", "deviceFailure", "no settings dialog in this build");
    });
    pDeviceWarning->show();
}
