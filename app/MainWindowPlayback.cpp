// Playback control: the tool-bar actions' slots, the Activated slots through
// which shortcuts, the touch view and remote clients reach the same actions,
// volume and the remote-control switch.
#include <QAction>
#include <QDial>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QQuickWidget>
#include <QScopedValueRollback>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>

#include "app/DialogProgress.h"
#include "app/Engine.h"
#include "app/Guard.h"
#include "app/MainWindow.h"
#include "app/ProgramEnd.h"
#include "base/XmlElement.h"
#include "dsp/core/DSPOp.h"

#include <algorithm>
#include <chrono>

#ifdef VLT_HAVE_CONTROL
#include VLT_CONTROL_H
#endif
#ifdef VLT_HAVE_TOUCH
#include VLT_PLAYER_MODEL_H
#endif

void clMainWindow::playTriggered(bool bChecked)
{
    if (!gpEngine)
        return;
    WindowGuarded('#', "playTriggered", [&] {
        if (bChecked)
        {
            pActionPause->setChecked(false);
            startPlay();
        }
        else
            stopTriggered(false);
#if defined(VLT_HAVE_ENGINE) && defined(VLT_HAVE_TOUCH)
        if (pModel)
            pModel->updateState(gpEngine->GetState());
#endif
    });
}

void clMainWindow::startPlay()
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    // Nothing starts once the player ends.
    if (ui.comboBoxRate->count() == 0 || clProgramEnd::Asked())
    {
        pActionPlay->setChecked(false);
        return;
    }
    try
    {
        if (ui.tableTracks->rowCount() == 0)
        {
            const QList<QTreeWidgetItem *> listSelected = ui.treeTransports->selectedItems();
            if (!listSelected.isEmpty())
            {
                QString strPath = listSelected.first()->text(2);
                if (!strPath.isEmpty())
                    QMetaObject::invokeMethod(this, "transportSelected", Qt::DirectConnection,
                                              Q_ARG(QString, strPath));
            }
        }
        clAudioTransport *pTransport = gpEngine->GetTransport();
        if (pTransport && pTransport->GetLastTrack() < pTransport->GetFirstTrack())
            throw clException("Nothing to play: the list is empty; add files, a folder or a playlist first");
        applyPlayOptions();
        applyVolume(iVolume, false);
        if (!pProgress)
            pProgress = new clDialogProgress(this);
        pProgress->start();
        gpEngine->Play(-1, false);
        gpEngine->SetTimeMode(iTimeMode);
        ui.comboBoxResampling->setEnabled(false);
        ui.comboBoxDither->setEnabled(false);
        ui.comboBoxRate->setEnabled(false);
        ui.comboBoxMode->setEnabled(false);
        pActionRandom->setEnabled(false);
        iShownTrack = -1;
        pActionPlay->setChecked(true);
    }
    catch (const std::exception &x)
    {
        // Logged and told (status bar, remote reply) by the failure's one road.
        abandonStart("startPlay", x.what());
        headlessGiveUp(QString::fromUtf8(x.what()));
    }
    catch (...)
    {
        abandonStart("startPlay", "unknown exception");
    }
#endif
}

void clMainWindow::applyPlayOptions()
{
#ifdef VLT_HAVE_ENGINE
    if (ui.comboBoxRate->count() == 0)
        throw clException("no rates");
    gpEngine->SetConvolution(iConvolutionEngine != 0 ? 1 : 0);
    gpEngine->SetRepeat(repeatMode());
    gpEngine->SetRandom(pActionRandom->isChecked());
#endif
}

int clMainWindow::repeatMode() const
{
    if (pActionRepeat1->isChecked())
        return 1;
    if (pActionRepeatAll->isChecked())
        return 2;
    return 0;
}

void clMainWindow::pauseTriggered(bool)
{
    if (!gpEngine)
        return;
    // The action is checked anew by the place the tone holds.
    if (toneHoldsPlay(true))
        return;
    WindowGuarded('#', "pauseTriggered", [this] {
        pActionPlay->setChecked(true);
#ifdef VLT_HAVE_ENGINE
        gpEngine->Pause();
#ifdef VLT_HAVE_TOUCH
        if (pModel)
            pModel->updateState(gpEngine->GetState());
#endif
#endif
    });
}

void clMainWindow::refuseUnlessPlaying(const std::string &strAsked)
{
#ifdef VLT_HAVE_ENGINE
    // The list's last moments play too, until the device falls silent.
    if (!gpEngine->HasTrackHeard())
        throw clException(strAsked + ": nothing is playing");
#else
    (void)strAsked;
#endif
}

#ifdef VLT_HAVE_ENGINE
namespace
{
// The track heard, which every move starts from (the source reads ahead of
// it, into the next track in a track's last moments).
unsigned HeardTrack(clAudioTransport *pTransport)
{
    const clVorlentaEngine::clHeardPlace Heard = gpEngine->GetHeardPlace();
    return Heard.bKnown && Heard.uTrack != 0 && !gpEngine->IsTestTone() ? Heard.uTrack : pTransport->GetTrack();
}

// Why the track heard has no next (bNext) or previous one to move to.
std::string NoOtherTrack(bool bNext)
{
    clAudioTransport *pTransport = gpEngine->GetTransport();
    if (!pTransport)
        return "nothing is playing";
    if (bNext && gpEngine->GetRandom() && gpEngine->GetRepeat() != clVorlentaEngine::REPEAT_ONE)
        return "every track has played in random order";
    const unsigned uTrack = HeardTrack(pTransport);
    if (!bNext && uTrack == pTransport->GetTrack() && pTransport->IsQueued())
        return "a queued entry plays, which has none before it";
    if (bNext ? uTrack >= pTransport->GetLastTrack() : uTrack <= pTransport->GetFirstTrack())
        return "track " + std::to_string(uTrack) + (bNext ? " is the last" : " is the first");
    return bNext ? "no track after it can be played" : "the track before it cannot be played";
}
}   // namespace
#endif

void clMainWindow::refuseWhileOutputStalls()
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    const clString strStall = gpEngine->GetOutputStall();
    if (!strStall.IsEmpty())
        throw clException(strStall.c_str());
#endif
}

void clMainWindow::previousTriggered(bool)
{
#ifdef VLT_HAVE_ENGINE
    if (gpEngine)
        WindowGuarded('#', "previousTriggered", [this] {
            refuseWhileToneHolds("Cannot go to the previous track");
            refuseUnlessPlaying("Cannot go to the previous track");
            refuseWhileOutputStalls();
            if (!gpEngine->Prev())
                throw clException("Cannot go to the previous track: " + NoOtherTrack(false));
        });
#endif
}

void clMainWindow::nextTriggered(bool)
{
#ifdef VLT_HAVE_ENGINE
    if (gpEngine)
        WindowGuarded('#', "nextTriggered", [this] {
            refuseWhileToneHolds("Cannot go to the next track");
            refuseUnlessPlaying("Cannot go to the next track");
            refuseWhileOutputStalls();
            const bool bMoved = gpEngine->Next();
            // Entries passed over on the way are told with the answer.
            takeEngineReports();
            if (!bMoved)
                throw clException("Cannot go to the next track: " + NoOtherTrack(true));
        });
#endif
}

void clMainWindow::backwardTriggered(bool)
{
#ifdef VLT_HAVE_ENGINE
    if (gpEngine && !keptForAfterMove([this] { backwardTriggered(false); }))
        WindowGuarded('#', "backwardTriggered", [this] {
            refuseWhileToneHolds("Cannot seek 10 s back");
            refuseUnlessPlaying("Cannot seek 10 s back");
            followMove("backwardTriggered", [] { gpEngine->Back(); });
        });
#endif
}

void clMainWindow::forwardTriggered(bool)
{
#ifdef VLT_HAVE_ENGINE
    if (gpEngine && !keptForAfterMove([this] { forwardTriggered(false); }))
        WindowGuarded('#', "forwardTriggered", [this] {
            refuseWhileToneHolds("Cannot seek 10 s forward");
            refuseUnlessPlaying("Cannot seek 10 s forward");
            followMove("forwardTriggered", [] { gpEngine->Forw(); });
        });
#endif
}

void clMainWindow::convolutionTriggered(bool bOn)
{
#ifdef VLT_HAVE_ENGINE
    if (gpEngine)
        WindowGuarded('#', "convolutionTriggered",
                      [&] { pActionConvolution->setChecked(gpEngine->Conv(bOn)); });
#else
    (void)bOn;
#endif
}

void clMainWindow::convolutionChanged(bool bOn)
{
    // A switch the person could not click is refused with the reason, and
    // so is one that would answer "OK" while convolution stays off.
    if (bOn && !WindowGuarded('#', "convolutionChanged", [this] {
            if (!pActionConvolution->isEnabled())
                throw clException("Convolution is off while DSD plays direct to the output");
#ifdef VLT_HAVE_ENGINE
            if (gpEngine && !gpEngine->IsConvolutionReady())
            {
                // Impulses that did not load are named, as the window names them.
                const clString strWhy = gpEngine->GetConvolutionFailure();
                throw clException(strWhy.IsEmpty()
                                      ? "Convolution is not set up: choose its impulse responses in Convolution setup"
                                      : strWhy.c_str());
            }
#endif
        }))
        return;
    convolutionTriggered(bOn);
}

void clMainWindow::invertTriggered(bool bOn)
{
    if (!gpEngine)
        return;
    bInvert = bOn;
    applyVolume(iVolume);
}

void clMainWindow::repeatTriggered(bool)
{
#ifdef VLT_HAVE_ENGINE
    if (gpEngine)
        WindowGuarded('#', "repeatTriggered", [this] { gpEngine->SetRepeat(repeatMode()); });
#endif
}

void clMainWindow::repeatChanged(int iMode)
{
    // A mode the player does not know is refused, not taken as "off".
    if (!WindowGuarded('#', "repeatChanged", [iMode] {
            if (iMode < 0 || iMode > 2)
                throw clException("Repeat mode " + std::to_string(iMode) +
                                  " is unknown: 0 is off, 1 one track, 2 all tracks");
        }))
        return;
    pActionRepeat1->setChecked(iMode == 1);
    pActionRepeatAll->setChecked(iMode == 2);
    repeatTriggered(false);
}

void clMainWindow::volumeChanged(int iDB)
{
    // A volume chosen after a mute is what a second press keeps.
    if (iDB != ui.dialVolume->minimum())
        iMutedVolume.reset();
    // A word about an earlier volume out of range is stale now.
    clearReport(QStringLiteral("volume"));
    applyVolume(iDB);
}

void clMainWindow::applyVolume(int iDB, bool bAsked)
{
    if (!gpEngine || !bVolumeControl)
        return;
    WindowGuarded('#', "volumeChanged", [&] {
#ifdef VLT_HAVE_ENGINE
        gpEngine->SetVolume(bInvert, true, iDB);
#endif
        if (iVolume != iDB)
        {
            iVolume = iDB;
            noteStateChange();
        }
        const QString strVolume = tr("Volume ") + QString::number(iDB) + " dBFS  " + (bInvert ? "[-]" : "[+]");
        if (bAsked)
            statusBar()->showMessage(strVolume, 2000);
        else
            showRoutine(strVolume, 2000);
#ifdef VLT_HAVE_TOUCH
        if (pModel)
            pModel->updateVolume(iDB);
#endif
    });
}

void clMainWindow::volumeAdjusted(double dDB)
{
    QDial *pDial = ui.dialVolume;
    const int iMin = pDial->minimum();
    const int iMax = pDial->maximum();
    if (gpEngine && !bVolumeControl)
    {
        reportFailure(tr("Volume control is switched off in the settings"));
        return;
    }
    // The dial keeps a volume inside its range (the touch view's list goes
    // further down); the one who asked for more learns what was set.
    const double dRounded = pDSPOp->Round(std::clamp(dDB, -1e6, 1e6));
    const int iSet = static_cast<int>(std::clamp<double>(dRounded, iMin, iMax));
    pDial->setValue(iSet);
    if (dRounded < iMin || dRounded > iMax)
        reportNotice(tr("Volume %1 dB is out of range (%2 to %3 dB): set to %4 dB")
                         .arg(QString::number(dDB, 'g', 6))
                         .arg(iMin)
                         .arg(iMax)
                         .arg(iSet),
                     QStringLiteral("volume"));
    // The volume goes in whole dB (ties to even): a fraction asked for is
    // not what plays, and the one who asked learns what does.
    else if (dRounded != dDB)
        reportNotice(tr("Volume %1 dB set to %2 dB: the volume goes in steps of 1 dB")
                         .arg(QString::number(dDB, 'g', 6))
                         .arg(iSet),
                     QStringLiteral("volume"));
}

void clMainWindow::volumeDownActivated()
{
    ui.dialVolume->triggerAction(QAbstractSlider::SliderSingleStepSub);
}

void clMainWindow::volumeUpActivated()
{
    ui.dialVolume->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void clMainWindow::volumeMuteActivated()
{
    // Mute toggles: pressed again while the volume still rests at the
    // bottom where the last press left it, it brings back the volume it took
    // away. Once the volume was moved, a press mutes again.
    QDial *pDial = ui.dialVolume;
    if (iMutedVolume && pDial->value() == pDial->minimum() && *iMutedVolume != pDial->minimum())
    {
        const int iRestore = std::min(*iMutedVolume, pDial->maximum());
        pDial->setValue(iRestore);
        return;
    }
    iMutedVolume = pDial->value();
    pDial->triggerAction(QAbstractSlider::SliderToMinimum);
}

void clMainWindow::positionValueChanged(int iSeconds)
{
    // The handle's drag seeks in the track it began in; a click beside it
    // and a remote's seek in the track heard.
    const bool bDrag = sender() == ui.horizontalSliderTime && ui.horizontalSliderTime->isSliderDown();
    seekInTrack(iSeconds, bDrag ? uDragTrack : 0);
}

void clMainWindow::seekInTrack(int iSeconds, unsigned uTrack)
{
#ifdef VLT_HAVE_ENGINE
    if (gpEngine && !keptForAfterMove([this, iSeconds, uTrack] { seekInTrack(iSeconds, uTrack); }, true))
        WindowGuarded('#', "positionValueChanged", [&] {
            if (iSeconds < 0)
                throw clException("Cannot seek to " + std::to_string(iSeconds) + " s: positions start at 0");
            refuseWhileToneHolds("Cannot seek to " + std::to_string(iSeconds) + " s");
            refuseUnlessPlaying("Cannot seek to " + std::to_string(iSeconds) + " s");
            // A stream has no length to check against (0). The seek is in
            // the track heard, or in the one a drag of the handle began in
            // (the music may have gone on into the next track meanwhile).
            clAudioTransport *pTransport = gpEngine->GetTransport();
            if (pTransport)
            {
                const double dLength = pTransport->GetTrackLength(uTrack != 0 ? uTrack : HeardTrack(pTransport));
                if (dLength > 0.0 && iSeconds > static_cast<int>(dLength))
                    throw clException("Cannot seek to " + std::to_string(iSeconds) + " s: the track is " +
                                      std::to_string(static_cast<int>(dLength)) + " s long");
            }
            followMove("positionValueChanged", [iSeconds, uTrack] {
                if (uTrack != 0)
                    gpEngine->SeekInTrack(uTrack, iSeconds);
                else
                    gpEngine->Seek(iSeconds);
            });
        });
#else
    (void)iSeconds;
    (void)uTrack;
#endif
}

void clMainWindow::positionPressed()
{
#ifdef VLT_HAVE_ENGINE
    uDragTrack = 0;
    clAudioTransport *pTransport = gpEngine && !gpEngine->IsTestTone() ? gpEngine->GetTransport() : nullptr;
    if (pTransport)
        WindowGuarded('#', "positionPressed", [&] { uDragTrack = HeardTrack(pTransport); });
#endif
}

void clMainWindow::positionReleased()
{
    uDragTrack = 0;
    // What the display left alone under the hand (the next track's length)
    // is shown now.
    iShownTrack = -1;
    refreshDisplay();
}

QStyleOptionSlider clMainWindow::positionOption(const QSlider &Slider)
{
    QStyleOptionSlider option;
    option.initFrom(&Slider);
    option.orientation = Slider.orientation();
    option.minimum = Slider.minimum();
    option.maximum = Slider.maximum();
    option.sliderPosition = Slider.sliderPosition();
    option.sliderValue = Slider.value();
    option.singleStep = Slider.singleStep();
    option.pageStep = Slider.pageStep();
    option.tickPosition = Slider.tickPosition();
    option.tickInterval = Slider.tickInterval();
    option.upsideDown = option.orientation == Qt::Horizontal
                            ? (Slider.invertedAppearance() != (option.direction == Qt::RightToLeft))
                            : !Slider.invertedAppearance();
    return option;
}

void clMainWindow::seekToClick(const QMouseEvent *pEvent)
{
    QSlider *pSlider = ui.horizontalSliderTime;
    if (pEvent->button() != Qt::LeftButton || !pSlider->isEnabled() || pSlider->maximum() <= pSlider->minimum())
        return;
    const QStyleOptionSlider option = positionOption(*pSlider);
    const bool bHorizontal = option.orientation == Qt::Horizontal;
    QStyle *pStyle = pSlider->style();
    const QRect rectHandle = pStyle->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, pSlider);
    // A press on the handle starts the slider's own drag.
    if (rectHandle.contains(pEvent->pos()))
        return;
    const QRect rectGroove = pStyle->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, pSlider);
    const int iHandle = bHorizontal ? rectHandle.width() : rectHandle.height();
    const int iSpan = (bHorizontal ? rectGroove.width() : rectGroove.height()) - iHandle;
    const int iAt = bHorizontal ? pEvent->pos().x() - rectGroove.x() : pEvent->pos().y() - rectGroove.y();
    const int iSeconds = QStyle::sliderValueFromPosition(option.minimum, option.maximum, iAt - iHandle / 2,
                                                         iSpan, option.upsideDown);
    pSlider->setValue(iSeconds);
    positionValueChanged(iSeconds);
}

void clMainWindow::networkControlToggled(bool bRemote)
{
    noteStateChange();
#ifdef VLT_HAVE_CONTROL
    if (pControlServer && pControlServer->listen(bRemote, ControlPort()))
    {
        gLogFile.Add('*', bRemote ? "Control server started for remote control"
                                  : "Control server started for local control");
        const QString strShortfall = pControlServer->listenShortfall();
        if (!strShortfall.isEmpty())
            reportNotice(tr("Remote control is limited: %1").arg(strShortfall));
    }
    else
    {
        gLogFile.Add('#', "Starting control server failed");
        if (pControlServer)
            reportFailure(tr("Remote control is off: %1").arg(pControlServer->listenFailure()));
    }
#else
    (void)bRemote;
    gLogFile.Add('#', "Starting control server failed");
#endif
}

void clMainWindow::playActivated()
{
    if (toneHoldsPlay(false))
        return;
#ifdef VLT_HAVE_ENGINE
    // A playback that ended (its stop request still on the way) is not
    // paused: Play starts anew, and is answered as such.
    if (pActionPlay->isChecked() && gpEngine && gpEngine->GetState() == clVorlentaEngine::ENGINE_STOPPED)
        stopTriggered(false);
#endif
    bool bRemote = false;
    uint64_t uResumeAsk = 0;
#if defined(VLT_HAVE_ENGINE) && defined(VLT_HAVE_CONTROL)
    // A remote Play asks for music, whatever the buttons show: a player that
    // plays goes on, a paused one resumes, any other starts. The key and the
    // touch view's button toggle the pause.
    bRemote = gpEngine && pControlServer && pControlServer->inRequest();
    int iState = bRemote ? gpEngine->GetState() : clVorlentaEngine::ENGINE_STOPPED;
    // The list's last moments still play.
    if (iState == clVorlentaEngine::ENGINE_DRAINING && gpEngine->HasTrackHeard())
        iState = clVorlentaEngine::ENGINE_PLAYING;
    if (bRemote && iState == clVorlentaEngine::ENGINE_PAUSED)
    {
        pActionPause->setChecked(true);
        pActionPause->activate(QAction::Trigger);
        // Answered as the resume's music comes, as a remote Pause's is.
        uResumeAsk = gpEngine->LastSoundingAsk();
    }
    else if (bRemote && iState != clVorlentaEngine::ENGINE_PLAYING)
    {
        pActionPlay->setChecked(false);
        pActionPlay->activate(QAction::Trigger);
    }
#endif
    if (!bRemote)
    {
        if (pActionPlay->isChecked())
        {
            pActionPause->activate(QAction::Trigger);
            return;
        }
        pActionPlay->activate(QAction::Trigger);
    }
#if defined(VLT_HAVE_ENGINE) && defined(VLT_HAVE_CONTROL)
    // A remote Play is answered with what became of it: the playback thread
    // may still refuse the source or lose the output (an endpoint may take
    // seconds to connect). The answer waits, bounded, while the window and
    // the server serve on. "OK" only for a playback whose first block
    // reached the output; a failure after the wait still reaches the status
    // bar with the next stop request or position report.
    if (bRemote && pActionPlay->isChecked())
        answerOnceSounding(uResumeAsk);
#else
    (void)uResumeAsk;
#endif
}

void clMainWindow::followMove(const char *cpMethod, const std::function<void()> &fnMove)
{
#ifdef VLT_HAVE_ENGINE
    clVorlentaEngine *pEngine = gpEngine;
    if (!pEngine)
        return;
    const uint64_t uBefore = pEngine->LastMove();
    fnMove();
    // Made at once (a local file), or refused: told already.
    const uint64_t uMove = pEngine->LastMove();
    if (uMove == uBefore)
        return;
    quint64 uAnswer = 0;
#ifdef VLT_HAVE_CONTROL
    if (pControlServer && pControlServer->inRequest())
        uAnswer = pControlServer->deferAnswer();
#endif
    // The moves kept for after it wait until its outcome is told.
    ++iMovesFollowed;
    auto *pPoll = new QTimer(this);
    connect(pPoll, &QTimer::timeout, this, [this, pPoll, pEngine, uMove, uAnswer, cpMethod] {
        clString strFailure;
        clVorlentaEngine::_move_outcome eOutcome = clVorlentaEngine::MOVE_FAILED;
        // An engine made anew meanwhile took the move with the old one.
        if (gpEngine != pEngine)
            strFailure = "the seek was given up: the audio engine was set up anew";
        else
            eOutcome = pEngine->MoveOutcome(uMove, strFailure);
        if (eOutcome == clVorlentaEngine::MOVE_PENDING)
            return;
        pPoll->stop();
        pPoll->deleteLater();
        --iMovesFollowed;
        const auto fnTell = [&] {
            if (eOutcome == clVorlentaEngine::MOVE_FAILED)
                LogFailure('#', "clMainWindow", cpMethod, strFailure.c_str());
        };
#ifdef VLT_HAVE_CONTROL
        if (uAnswer != 0)
        {
            pControlServer->answerDeferred(uAnswer, fnTell);
            return;
        }
#endif
        fnTell();
    });
    pPoll->start(10);
#else
    (void)cpMethod;
    (void)fnMove;
#endif
}

bool clMainWindow::moveUnderWay() const
{
#ifdef VLT_HAVE_ENGINE
    // Or over, and its outcome not yet told.
    return iMovesFollowed > 0 || (gpEngine && gpEngine->PendingMove() != 0);
#else
    return false;
#endif
}

bool clMainWindow::keptForAfterMove(std::function<void()> fnMove, bool bWindowSeek)
{
#ifdef VLT_HAVE_ENGINE
    // A kept move carried out now, or nothing under way: it acts at once.
    if (bRunningKept || !gpEngine || (!moveUnderWay() && dequeMovesKept.empty()))
        return false;
    quint64 uAnswer = 0;
#ifdef VLT_HAVE_CONTROL
    if (pControlServer && pControlServer->inRequest())
        uAnswer = pControlServer->deferAnswer();
#endif
    bWindowSeek = bWindowSeek && uAnswer == 0;
    if (bWindowSeek && !dequeMovesKept.empty() && dequeMovesKept.back().bWindowSeek)
        dequeMovesKept.back().fnMove = std::move(fnMove);
    else
        dequeMovesKept.push_back({std::move(fnMove), uAnswer, bWindowSeek, gpEngine});
    if (pMovesKeptTimer == nullptr)
    {
        pMovesKeptTimer = new QTimer(this);
        connect(pMovesKeptTimer, &QTimer::timeout, this, &clMainWindow::runMovesKept);
    }
    if (!pMovesKeptTimer->isActive())
        pMovesKeptTimer->start(10);
    return true;
#else
    (void)fnMove;
    (void)bWindowSeek;
    return false;
#endif
}

void clMainWindow::runMovesKept()
{
#ifdef VLT_HAVE_ENGINE
    // A move carried out here may run an event loop (a message box).
    if (bRunningKept)
        return;
    while (!dequeMovesKept.empty())
    {
        // Each waits for the one before it to be over.
        if (moveUnderWay())
            return;
        const clMoveKept Kept = std::move(dequeMovesKept.front());
        dequeMovesKept.pop_front();
        const auto fnRun = [&] {
            if (gpEngine != Kept.pEngine)
            {
                LogFailure('#', "clMainWindow", "runMovesKept", "the move was given up: the audio engine was set up anew");
                return;
            }
            const QScopedValueRollback<bool> Running(bRunningKept, true);
            Kept.fnMove();
        };
#ifdef VLT_HAVE_CONTROL
        if (pControlServer)
        {
            pControlServer->answerDeferred(Kept.uAnswer, fnRun);
            continue;
        }
#endif
        fnRun();
    }
    pMovesKeptTimer->stop();
#endif
}

void clMainWindow::answerOnceSounding(uint64_t uAsk)
{
#if defined(VLT_HAVE_ENGINE) && defined(VLT_HAVE_CONTROL)
    if (!gpEngine || !pControlServer || !pControlServer->inRequest())
        return;
    const quint64 uAnswer = pControlServer->deferAnswer();
    bPlayAnswerPending = true;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRemotePlayWaitMs);
    auto *pPoll = new QTimer(this);
    connect(pPoll, &QTimer::timeout, this, [this, pPoll, uAnswer, tEnd, uAsk] {
        clString strFailure;
        const clVorlentaEngine::_play_outcome eOutcome =
            !gpEngine ? clVorlentaEngine::PLAY_PENDING
            : uAsk == 0 ? gpEngine->WaitPlayOutcome(0, strFailure)
                        : gpEngine->WaitSounding(uAsk, 0, strFailure);
        if (eOutcome == clVorlentaEngine::PLAY_PENDING && gpEngine && std::chrono::steady_clock::now() < tEnd)
            return;
        pPoll->stop();
        pPoll->deleteLater();
        bPlayAnswerPending = false;
        pControlServer->answerDeferred(uAnswer, [&] {
            switch (eOutcome)
            {
                case clVorlentaEngine::PLAY_STARTED:
                    // What the set-up left out rides on the "OK".
                    takeEngineReports();
                    break;
                case clVorlentaEngine::PLAY_FAILED:
                    reportFailure(QString::fromUtf8(strFailure.c_str()), QStringLiteral("playback"));
                    takeEngineReports(QStringLiteral("playback"));
                    break;
                case clVorlentaEngine::PLAY_PENDING:
                    pControlServer->writeError(QStringLiteral("Playback has not started yet"));
                    break;
            }
        });
    });
    pPoll->start(10);
#else
    (void)uAsk;
#endif
}

void clMainWindow::pauseActivated()
{
    if (toneHoldsPlay(true))
        return;
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    // A playback that ended (its stop request still on the way) is not
    // there to pause; a stopped player has nothing to pause or resume.
    if (pActionPlay->isChecked() && gpEngine->GetState() == clVorlentaEngine::ENGINE_STOPPED)
        stopTriggered(false);
    if (!WindowGuarded('#', "pauseActivated", [this] { refuseUnlessPlaying("Cannot pause"); }))
        return;
#endif
    if (pActionPlay->isChecked())
        pActionPause->activate(QAction::Trigger);
#ifdef VLT_HAVE_ENGINE
    // A resume may have to open a device that went away meanwhile.
    if (gpEngine && gpEngine->GetState() == clVorlentaEngine::ENGINE_PLAYING)
        answerOnceSounding(gpEngine->LastSoundingAsk());
#endif
}

void clMainWindow::stopActivated()
{
    pActionStop->activate(QAction::Trigger);
}

void clMainWindow::previousActivated()
{
    pActionPrevious->activate(QAction::Trigger);
}

void clMainWindow::nextActivated()
{
    pActionNext->activate(QAction::Trigger);
}

void clMainWindow::backwardActivated()
{
    pActionBackward->activate(QAction::Trigger);
}

void clMainWindow::forwardActivated()
{
    pActionForward->activate(QAction::Trigger);
}

void clMainWindow::convolutionActivated()
{
    pActionConvolution->activate(QAction::Trigger);
}

void clMainWindow::invertActivated()
{
    pActionInvert->activate(QAction::Trigger);
}

void clMainWindow::repeat1Activated()
{
    pActionRepeat1->activate(QAction::Trigger);
}

void clMainWindow::repeatAllActivated()
{
    pActionRepeatAll->activate(QAction::Trigger);
}

void clMainWindow::randomActivated()
{
    pActionRandom->activate(QAction::Trigger);
}

void clMainWindow::fullScreenActivated()
{
    pActionFullScreen->activate(QAction::Trigger);
}

void clMainWindow::normalActivated()
{
    if (pFullScreenView)
        pFullScreenView->hide();
    // The window comes back as it was before the view, never minimised: a
    // start with --fullscreen leaves it minimised behind the view, and a
    // window that stayed so would leave the person a black screen. It is
    // mapped anew rather than restored, which a bare touch panel without a
    // window manager would not do.
    if (windowState() & Qt::WindowMinimized)
    {
        const Qt::WindowStates eState = windowState() & ~Qt::WindowMinimized;
        hide();
        setWindowState(eState);
    }
    show();
    raise();
    activateWindow();
}

bool clMainWindow::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    if (auto *pEdit = qobject_cast<QLineEdit *>(pWatched))
        return textFieldKey(pEdit, pEvent) || QMainWindow::eventFilter(pWatched, pEvent);
    if (pWatched == ui.horizontalSliderTime && pEvent->type() == QEvent::MouseButtonPress)
        seekToClick(static_cast<QMouseEvent *>(pEvent));
    else if (pFullScreenView && pWatched == pFullScreenView && pEvent->type() == QEvent::Close)
        normalActivated();
    return QMainWindow::eventFilter(pWatched, pEvent);
}

bool clMainWindow::textFieldKey(QLineEdit *pEdit, QEvent *pEvent)
{
    if (pEvent->type() != QEvent::ShortcutOverride && pEvent->type() != QEvent::KeyPress)
        return false;
    auto *pKey = static_cast<QKeyEvent *>(pEvent);
    if (pKey->key() != Qt::Key_Escape || pKey->modifiers() != Qt::NoModifier)
        return false;
    // Escape typed into the field is the field's, not the window's stop: it
    // empties the field and the library shows what the empty field shows.
    pKey->accept();
    if (pEvent->type() == QEvent::KeyPress && !pEdit->text().isEmpty())
    {
        pEdit->clear();
        emit pEdit->editingFinished();
    }
    return true;
}

void clMainWindow::fullScreenTriggered(bool)
{
    WindowGuarded('#', "fullScreenTriggered", [this] {
        if (!pFullScreenView)
            throw clException("no full-screen view");
        bool bFullScreen = false;
        clString *pValue = nullptr;
        try
        {
            bFullScreen = XEInterface && XEInterface->GetAttribute(&pValue, "full_screen") &&
                          pValue->ToInt() != 0;
        }
        catch (const std::exception &x)
        {
            // A value that is no integer must not leave the program with no
            // window at all: it is logged, and the view opens maximized.
            LogFailure('#', "clMainWindow", "fullScreenTriggered", x.what());
            bFullScreen = false;
        }
        hide();
        if (bFullScreen)
            pFullScreenView->showFullScreen();
        else
            pFullScreenView->showMaximized();
    });
}
