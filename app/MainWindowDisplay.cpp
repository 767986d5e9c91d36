// What the window shows of playback: the position refresh, the time modes,
// the State and Status answers, the track table and the two panes.
#include <algorithm>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalBlocker>
#include <QTableWidgetItem>
#include <QtDebug>

#include "app/CoverLink.h"
#include "app/DialogProgress.h"
#include "app/Engine.h"
#include "app/Guard.h"
#include "app/MainWindow.h"
#include "base/LogFile.h"
#include "formats/Playable.h"

#ifdef VLT_HAVE_CONTROL
#include VLT_CONTROL_H
#endif
#ifdef VLT_HAVE_TOUCH
#include VLT_PLAYER_MODEL_H
#endif

namespace
{
// Shared by both refresh slots for the whole run.
[[maybe_unused]] unsigned guLastSequence = 0;
[[maybe_unused]] int giLastSeconds = 0;

const char *const cpRichPreamble =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
    "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /></head><body>";

[[maybe_unused]] QString FromUtf8(const char *cpText)
{
    return cpText ? QString::fromUtf8(cpText) : QString();
}

#ifdef VLT_HAVE_ENGINE
// The status the engine's record tells, or, while the test tone holds the
// listener's music paused, that pause: the engine has stopped for the tone's
// end, while the Pause was answered as done.
struct stStatus
{
    int iState = 0;
    unsigned uTrack = 0;
    int iMinutes = 0;
    int iSeconds = 0;
    unsigned uClips = 0;
};

template <class Place>
stStatus StatusOf(const clVorlentaEngine::_position_t &sPos, const Place *pHeld)
{
    if (pHeld == nullptr)
        return {sPos.iState, sPos.uiTrack, sPos.iMinutes, sPos.iSeconds, sPos.uiClips};
    stStatus Told;
    Told.iState = clVorlentaEngine::ENGINE_PAUSED;
    Told.uTrack = pHeld->uTrack;
    clAudioTransport::SecondsToMS(pHeld->dSeconds, Told.iMinutes, Told.iSeconds);
    return Told;
}
#endif
}

void clMainWindow::positionUpdated()
{
    // A failure after which the playback goes on (a file that ended early)
    // brings no stop request: the next position report carries it. One told
    // while paused (the device went away) is mended once the music plays.
#ifdef VLT_HAVE_ENGINE
    takeEngineReports(gpEngine && gpEngine->GetState() == clVorlentaEngine::ENGINE_PAUSED ? QStringLiteral("playback")
                                                                                          : QString());
    // The music waits by itself where an endpoint gone left it: the pause
    // shows, and the next press of it resumes.
    if (gpEngine && gpEngine->GetState() == clVorlentaEngine::ENGINE_PAUSED && pActionPlay->isChecked() &&
        !pActionPause->isChecked())
    {
        pActionPause->setChecked(true);
#ifdef VLT_HAVE_TOUCH
        if (pModel)
            pModel->updateState(clVorlentaEngine::ENGINE_PAUSED);
#endif
    }
#else
    takeEngineReports();
#endif
    refreshDisplay();
}

void clMainWindow::updateDisplay()
{
    refreshDisplay();
}

void clMainWindow::refreshDisplay()
{
    delete pProgress;
    pProgress = nullptr;
    if (!gpEngine)
        return;
#ifdef VLT_HAVE_ENGINE
    WindowGuarded('#', "updateDisplay", [this] {
        clVorlentaEngine::_position_t sPos;
        gpEngine->GetPosition(&sPos);
        toldSeen = {sPos.iState, sPos.uiTrack, sPos.iSeconds, sPos.uiSequence};
        const stStatus Told = StatusOf(sPos, heldPause());
        emit statusChanged(Told.iState, Told.uTrack, Told.iMinutes, Told.iSeconds, Told.uClips);
        if (sPos.iState == 0 || sPos.iState == 3)
            return;
        // A new playback plays: why an earlier one could not start is
        // mended. The one that went on while a chosen track failed is not.
        if (sPos.iState == 2 && sPos.uiSequence != uReportSequence)
            clearReport(QStringLiteral("playback"));
        // The music the test tone stopped plays again: that it would is no
        // news any more.
        const bool bTone = gpEngine->IsTestTone();
        if (!bTone)
            clearReport(QStringLiteral("tone"));
        if (sPos.uiSequence != guLastSequence && sPos.bQueued != 0)
        {
            guLastSequence = sPos.uiSequence;
            {
                QSignalBlocker blockTable(ui.tableTracks);
                resetTrackTable();
                updateTrackList();
            }
            iShownTrack = -1;
        }
        // A new track shows at once, even at the second the last one showed
        // (Next while paused at 0:00).
        if (sPos.iSeconds == giLastSeconds && static_cast<int>(sPos.uiTrack) == iShownTrack)
            return;
        giLastSeconds = sPos.iSeconds;
        if (static_cast<int>(sPos.uiTrack) != iShownTrack)
        {
            iShownTrack = static_cast<int>(sPos.uiTrack);
            {
                QSignalBlocker blockTable(ui.tableTracks);
                ui.tableTracks->setCurrentCell(static_cast<int>(sPos.uiTrack) - 1, 0);
#ifdef VLT_HAVE_TOUCH
                if (pModel)
                    pModel->updateCurrentTrack(static_cast<int>(sPos.uiTrack) - 1);
#endif
            }
            // Not under the person's hand: a new range moves the handle, and
            // a move of the held handle seeks (its release sets it).
            if (!ui.horizontalSliderTime->isSliderDown())
                ui.horizontalSliderTime->setRange(0, sPos.iLengthMinutes * 60 + sPos.iLengthSeconds);
            updateTrackDetails(sPos.uiTrack);
        }
        // The tone is no track of the list, which still holds its tracks.
        const unsigned uLastTrack =
            bTone ? static_cast<unsigned>(std::max(0, ui.tableTracks->rowCount())) : sPos.uiLastTrack;
        QString strTrack = (bTone ? QStringLiteral("\u2013") : QString::number(sPos.uiTrack)) + " / " +
                           QString::number(uLastTrack);
        updateAlbumInfo(strTrack);
        updateTimeInfo(timeText(sPos.iMinutes, sPos.iSeconds), sPos.uiClips,
                       gpEngine->GetSampleRate());
        // Never under the person's hand: with the handle held, moving it
        // would also seek back to where the playback was.
        if (!ui.horizontalSliderTime->isSliderDown())
            ui.horizontalSliderTime->setValue(sPos.iPosMinutes * 60 + sPos.iPosSeconds);
        // Left in the track whatever the time display shows: in the
        // remaining modes the displayed time is no elapsed time.
        int iRemain = (sPos.iLengthMinutes - sPos.iPosMinutes) * 60 +
                      (sPos.iLengthSeconds - sPos.iPosSeconds);
        emit positionChanged(sPos.uiTrack, uLastTrack, sPos.iMinutes, sPos.iSeconds,
                             iRemain / 60, iRemain % 60, sPos.uiClips);
    });
#endif
}

void clMainWindow::followTold()
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    clVorlentaEngine::_position_t sPos;
    if (!WindowGuarded('#', "updateDisplay", [&] { gpEngine->GetPosition(&sPos); }))
        return;
    if (clToldSeen{sPos.iState, sPos.uiTrack, sPos.iSeconds, sPos.uiSequence} == toldSeen)
        return;
    refreshDisplay();
#endif
}

const clMainWindow::clPlace *clMainWindow::heldPause() const
{
    if (pToneHold == nullptr || pToneHold->pPlace == nullptr)
        return nullptr;
    const clPlace &place = *pToneHold->pPlace;
    return place.bPlaying && place.bPaused ? &place : nullptr;
}

void clMainWindow::setTimeMode(int iMode, bool bChecked)
{
    if (!gpEngine || !bChecked)
        return;
    iTimeMode = iMode;
#ifdef VLT_HAVE_ENGINE
    WindowGuarded('#', "setTimeMode", [iMode] { gpEngine->SetTimeMode(iMode); });
#endif
}

void clMainWindow::timeClicked(bool bChecked)
{
    setTimeMode(0, bChecked);
}

void clMainWindow::remainClicked(bool bChecked)
{
    setTimeMode(1, bChecked);
}

void clMainWindow::totalRemainClicked(bool bChecked)
{
    setTimeMode(2, bChecked);
}

void clMainWindow::stateRequested()
{
#ifdef VLT_HAVE_CONTROL
    WindowGuarded('#', "stateRequested", [this] {
        int iState = 0;
        int iActiveMode = 0;
        unsigned uActiveRate = 0;
#ifdef VLT_HAVE_ENGINE
        if (gpEngine)
        {
            // As the Status tells it: stopped until the output has started.
            iState = heldPause() ? clVorlentaEngine::ENGINE_PAUSED : gpEngine->GetToldState();
            iActiveMode = gpEngine->GetSDM() ? 1 : 0;
            uActiveRate = gpEngine->GetSampleRate();
        }
#endif
        pControlServer->writeState(iState, ui.comboBoxMode->currentIndex(),
                                   ui.comboBoxResampling->currentIndex(),
                                   ui.comboBoxDither->currentIndex(),
                                   ui.comboBoxRate->currentIndex(),
                                   static_cast<double>(ui.dialVolume->value()), iActiveMode,
                                   uActiveRate);
    });
#endif
}

void clMainWindow::statusRequested()
{
#if defined(VLT_HAVE_CONTROL) && defined(VLT_HAVE_ENGINE)
    if (!gpEngine)
        return;
    WindowGuarded('#', "statusRequested", [this] {
        clVorlentaEngine::_position_t sPos;
        gpEngine->GetPosition(&sPos);
        const stStatus Told = StatusOf(sPos, heldPause());
        pControlServer->writeStatus(Told.iState, Told.uTrack, Told.iMinutes, Told.iSeconds, Told.uClips);
    });
#endif
}

// --- track table and panes ---------------------------------------------

void clMainWindow::resetTrackTable()
{
    QTableWidget *pTable = ui.tableTracks;
    // The selection the clearing drops is no choice of a track: a playlist
    // edit would otherwise play whatever entry now stands at the old row.
    const QSignalBlocker blockTable(pTable);
    pTable->clear();
    pTable->setRowCount(0);
    pTable->setHorizontalHeaderItem(0, new QTableWidgetItem("#"));
    pTable->setHorizontalHeaderItem(1, new QTableWidgetItem(tr("Length")));
    pTable->setHorizontalHeaderItem(2, new QTableWidgetItem(tr("Performer / Artist")));
    pTable->setHorizontalHeaderItem(3, new QTableWidgetItem(tr("Album")));
    pTable->setHorizontalHeaderItem(4, new QTableWidgetItem(tr("Song")));
    pTable->resizeColumnToContents(0);
    pTable->resizeColumnToContents(1);
    // No row is marked now: the next report marks the one playing.
    iShownTrack = -1;
}

#ifdef VLT_HAVE_ENGINE
namespace
{
// Appends the row of track uTrack (row uTrack - 1) and gives its length text.
QString AppendTrackRow(QTableWidget *pTable, clAudioTransport *pTransport, unsigned uTrack)
{
    unsigned uNumber = pTransport->GetTrackNumber(uTrack);
    int iMinutes = 0;
    int iSeconds = 0;
    pTransport->GetTrackLengthMS(uTrack, iMinutes, iSeconds);
    const char *cpPerformer = pTransport->GetTrackPerformer(uTrack);
    if (!cpPerformer || !*cpPerformer)
        cpPerformer = pTransport->GetTrackArtist(uTrack);
    QString strLength =
        QString::number(iMinutes) + ":" + QString("%1").arg(iSeconds, 2, 10, QChar('0'));
    int iRow = pTable->rowCount();
    pTable->insertRow(iRow);
    if (uNumber > 0)
        pTable->setItem(iRow, 0, new QTableWidgetItem(QString("%1").arg(uNumber, 2, 10, QChar('0'))));
    pTable->setItem(iRow, 1, new QTableWidgetItem(strLength));
    pTable->setItem(iRow, 2, new QTableWidgetItem(FromUtf8(cpPerformer)));
    pTable->setItem(iRow, 3, new QTableWidgetItem(FromUtf8(pTransport->GetTrackAlbum(uTrack))));
    pTable->setItem(iRow, 4, new QTableWidgetItem(FromUtf8(pTransport->GetTrackName(uTrack))));
    return strLength;
}

clAudioTransport *CurrentTransport()
{
    clAudioTransport *pTransport = gpEngine->GetTransport();
    if (!pTransport)
        throw clException("Nothing is chosen to play: pick a file, a folder or a playlist");
    return pTransport;
}
}
#endif

void clMainWindow::updateTrackList()
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    try
    {
        clAudioTransport *pTransport = CurrentTransport();
        for (unsigned uTrack = pTransport->GetFirstTrack(); uTrack <= pTransport->GetLastTrack();
             uTrack++)
            AppendTrackRow(ui.tableTracks, pTransport, uTrack);
        ui.tableTracks->resizeColumnToContents(0);
        ui.tableTracks->resizeColumnToContents(1);
        updateModelTracklist();
        updateModelPlaylist();
    }
    catch (const std::exception &x)
    {
        LogFailure('!', "clMainWindow", "updateTrackList", x.what());
    }
#endif
}

void clMainWindow::updateTrackListMissing()
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    try
    {
        // Only the new rows are read and drawn: an add costs the same
        // whatever the list's length.
        clAudioTransport *pTransport = CurrentTransport();
        const int iOldRows = ui.tableTracks->rowCount();
        bool bWasEmpty = false;
        for (unsigned uTrack = static_cast<unsigned>(iOldRows) + 1; uTrack <= pTransport->GetLastTrack(); uTrack++)
        {
            if (uTrack == pTransport->GetFirstTrack())
                bWasEmpty = true;
            AppendTrackRow(ui.tableTracks, pTransport, uTrack);
        }
        fitColumnsToRows(iOldRows);
        appendModelRows(iOldRows);
        if (bWasEmpty)
            updateRatesIfStopped();
    }
    catch (const std::exception &x)
    {
        LogFailure('!', "clMainWindow", "updateTrackListMissing", x.what());
    }
#endif
}

void clMainWindow::fitColumnsToRows(int iFromRow)
{
    QTableWidget *pTable = ui.tableTracks;
    // The number and length columns fit their texts; rows added to a list
    // can only widen them, and only those rows need measuring.
    for (int iColumn : {0, 1})
    {
        if (iFromRow == 0)
        {
            pTable->resizeColumnToContents(iColumn);
            continue;
        }
        int iWidth = pTable->columnWidth(iColumn);
        for (int iRow = iFromRow; iRow < pTable->rowCount(); iRow++)
            iWidth = std::max(iWidth, pTable->sizeHintForIndex(pTable->model()->index(iRow, iColumn)).width() +
                                          (pTable->showGrid() ? 1 : 0));
        if (iWidth > pTable->columnWidth(iColumn))
            pTable->setColumnWidth(iColumn, iWidth);
    }
}

void clMainWindow::updateRatesIfStopped()
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine || gpEngine->GetState() != 0)
        return;
    updateRates(ui.comboBoxResampling->currentData(Qt::UserRole).toInt(),
                ui.comboBoxDither->currentData(Qt::UserRole).toInt());
#endif
}

void clMainWindow::updateTimeInfo(const QString &strTime, unsigned uClips, unsigned uRate)
{
    QString strText = cpRichPreamble;
    strText += tr("<font size=\"+2\"><b>Time: </b>") + strTime;
    strText += tr("</font><br><b>Song: </b>") + strSong;
    strText += tr("<br><b>Limited: </b>") + QString::number(uClips);
    strText += tr("<br><b>Format: </b>") + strFormat;
    if (uRate != 0)
        strText += tr(" &#8594; ") + rateText(uRate);
    strText += "</body></html>";
    ui.labelTrack->setText(strText);
}

void clMainWindow::updateAlbumInfo(const QString &strTrack)
{
    QString strText = cpRichPreamble;
    strText += tr("<font size=\"+2\"><b>Track: </b>") + strTrack;
    strText += tr("</font><br><b>Artist: </b>") + strArtist;
    strText += tr("<br><b>Performer: </b>") + strPerformer;
    strText += tr("<br><b>Album: </b>") + strAlbum;
    strText += "</body></html>";
    ui.labelAlbum->setText(strText);
}

void clMainWindow::updateTrackDetails(unsigned uTrack)
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    clAudioTransport *pTransport = gpEngine->GetTransport();
    // The test tone plays as track 0, no track of the list: it is named as
    // what it is, with the format it plays in.
    const bool bTone = gpEngine->IsTestTone();
    if (pTransport && bTone)
        uTrack = pTransport->GetTrack();
    if (!pTransport || uTrack < pTransport->GetFirstTrack() || uTrack > pTransport->GetLastTrack())
        return;
    strArtist = FromUtf8(pTransport->GetTrackArtist(uTrack));
    strPerformer = FromUtf8(pTransport->GetTrackPerformer(uTrack));
    strAlbum = FromUtf8(pTransport->GetTrackAlbum(uTrack));
    strSong = bTone ? tr("Test tone") : FromUtf8(pTransport->GetTrackName(uTrack));

    const unsigned uSourceRate = pTransport->GetSampleRate();
    const unsigned uBits = pTransport->GetSampleBits();
    const unsigned uChannels = pTransport->GetActiveChannels();
    const bool bFloat = pTransport->IsFloat();
    strFormat = rateText(uSourceRate) + " / " + QString::number(uBits) + (bFloat ? "f" : "") +
                " / " + QString::number(uChannels);
    // A source whose channels do not reach the output one to one says how.
    const clString strRouting = gpEngine->GetChannelRouting(pTransport->GetChannels());
    if (!strRouting.IsEmpty())
        strFormat += " (" + QString::fromUtf8(strRouting.c_str()) + ")";

    const unsigned char *pPicture = pTransport->GetPicture();
    const int iSize = static_cast<int>(pTransport->GetPictureSize());
    // Whatever the new track shows, a link fetched for an earlier one must
    // not replace it when its reply comes late.
    pCoverReply = nullptr;
    const auto loadDefaultCover = [this] {
        if (!strTransportCover.isEmpty())
        {
            if (!imageTrack.load(QUrl(strTransportCover).toLocalFile()))
                qDebug("failed to load transport image: %s", qUtf8Printable(strTransportCover));
        }
        else if (!imageTrack.load(":/back.jpg"))
            qDebug("failed to load default track image");
    };
    switch (pTransport->GetPictureType())
    {
    case 1:
    {
        QByteArray baURL = iSize < 0 ? QByteArray(reinterpret_cast<const char *>(pPicture))
                                     : QByteArray(reinterpret_cast<const char *>(pPicture), iSize);
        const char *cpTrackURI = pTransport->GetURI();
        const QUrl urlCover = coverLinkURL(QString::fromUtf8(baURL),
                                           QString::fromUtf8(cpTrackURI ? cpTrackURI : ""));
        if (!urlCover.isEmpty())
        {
            pCoverReply = fetchCover(urlCover);
            break;
        }
        // The link is the file's text: kept to one log line.
        QByteArray baShown = baURL.left(256);
        for (char &c : baShown)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
        gLogFile.Add(clLogFile::LOG_WARNING,
                     ("clMainWindow::updateTrackDetails(): cover link refused: " +
                      baShown.toStdString()).c_str());
        loadDefaultCover();
        break;
    }
    case 2:
        if (!imageTrack.loadFromData(pPicture, iSize, "JPEG"))
            qDebug("failed to load JPEG track image");
        break;
    case 3:
        if (!imageTrack.loadFromData(pPicture, iSize, "PNG"))
            qDebug("failed to load PNG track image");
        break;
    default:
        loadDefaultCover();
        break;
    }
    ui.labelPicture->setPixmap(QPixmap::fromImage(imageTrack));
    emit trackChanged(imageTrack, strPerformer, strArtist, strAlbum, strSong, uSourceRate, uBits,
                      uChannels, bFloat);
    showOffloadStatus();
#else
    (void)uTrack;
#endif
}

void clMainWindow::imageFinished(QNetworkReply *pReply)
{
    pReply->deleteLater();
    if (pReply != pCoverReply)
        return;
    pCoverReply = nullptr;
    // Never more than a picture the player keeps: a link to something
    // larger (a huge file, /dev/zero) shows no picture.
    const qint64 llMost = static_cast<qint64>(clPlayable::kMaxPictureBytes);
    const QByteArray baPicture = pReply->read(llMost + 1);
    if (baPicture.size() > llMost)
        imageTrack = QImage();
    else
        imageTrack.loadFromData(baPicture);
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    WindowGuarded('#', "imageFinished", [this] {
        clAudioTransport *pTransport = gpEngine->GetTransport();
        if (!pTransport)
            return;
        ui.labelPicture->setPixmap(QPixmap::fromImage(imageTrack));
        emit trackChanged(imageTrack, strPerformer, strArtist, strAlbum, strSong,
                          pTransport->GetSampleRate(), pTransport->GetSampleBits(),
                          pTransport->GetActiveChannels(), pTransport->IsFloat());
    });
#endif
}

void clMainWindow::resetModelTrackInfo()
{
    // Only the touch view keeps track information apart from the window.
#ifdef VLT_HAVE_TOUCH
    if (!pModel)
        return;
    pModel->setTracks({});
    pModel->setPlaylist({});
    if (!imageTrack.load(":/back.jpg"))
        qDebug("failed to load default track image");
    emit trackChanged(imageTrack, QString(), QString(), QString(), QString(), 0, 0, 0, false);
    updateModelTracklist();
    updateModelPlaylist();
#endif
}

QNetworkReply *clMainWindow::fetchCover(const QUrl &urlCover)
{
    QNetworkReply *pReply = coverNetwork()->get(QNetworkRequest(urlCover));
    // A reply is kept whole until it ends: one that outgrows a picture (a
    // server that never stops) is ended there, and no more of it is taken
    // from the connection meanwhile.
    const qint64 llMost = static_cast<qint64>(clPlayable::kMaxPictureBytes);
    pReply->setReadBufferSize(llMost + (1 << 20));
    connect(pReply, &QNetworkReply::readyRead, pReply, [pReply, llMost] {
        if (pReply->bytesAvailable() > llMost)
            pReply->abort();
    });
    return pReply;
}

QNetworkAccessManager *clMainWindow::coverNetwork()
{
    // Made at the first linked cover: the manager starts Qt's network bearer
    // and D-Bus threads, which most listeners never need.
    if (!pNetworkManager)
    {
        pNetworkManager = new QNetworkAccessManager(this);
        connect(pNetworkManager, SIGNAL(finished(QNetworkReply *)), this, SLOT(imageFinished(QNetworkReply *)));
    }
    return pNetworkManager;
}
