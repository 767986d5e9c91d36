// The engine's playlist as the window edits it: the tool-bar's playlist
// actions, the add, remove, move, clear and list requests that the control
// server and the touch view send, and playback from a chosen track row. Each
// of these is the one place its action is carried out, whoever asks.
#include <cerrno>
#include <cstring>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>

#include "app/DialogProgress.h"
#include "app/Engine.h"
#include "app/Guard.h"
#include "app/LinkProbes.h"
#include "app/MainWindow.h"
#include "app/ProgramEnd.h"
#include "app/SaveFile.h"
#include "base/DirEntry.h"
#include "transports/StreamReader.h"
#include "transports/playlist/Playlist.h"

#ifdef VLT_HAVE_CONTROL
#include VLT_CONTROL_H
#endif
#ifdef VLT_HAVE_TOUCH
#include VLT_PLAYER_MODEL_H
#endif

namespace
{
[[maybe_unused]] QString FromUtf8(const char *cpText)
{
    return cpText ? QString::fromUtf8(cpText) : QString();
}
}

void clMainWindow::enablePlaylistActions(bool bActive)
{
    pActionClearPlaylist->setEnabled(bActive);
    pActionSavePlaylist->setEnabled(bActive);
    pActionActivatePlaylist->setEnabled(!bActive);
}

QString clMainWindow::playlistDir() const
{
    return pSettings->value("PlaylistDir", QDir::homePath()).toString();
}

void clMainWindow::clearPlaylist()
{
#ifdef VLT_HAVE_ENGINE
    WindowGuarded('#', "clearPlaylistTriggered", [this] {
        gpEngine->PlaylistClear();
        if (gpEngine->IsPlaylist())
        {
            QSignalBlocker blockTable(ui.tableTracks);
            resetTrackTable();
            updateTrackList();
        }
    });
#endif
}

void clMainWindow::clearPlaylistTriggered(bool)
{
    if (gpEngine)
        clearPlaylist();
}

void clMainWindow::playlistClear()
{
    if (gpEngine)
        clearPlaylist();
}

void clMainWindow::openPlaylistTriggered(bool)
{
    if (!gpEngine)
        return;
    const QString strFile = QFileDialog::getOpenFileName(
        this, tr("Open playlist"), playlistDir(), tr("Playlists (*.pls *.m3u *.m3u8);;All files (*)"));
    openPlaylistFile(strFile);
}

void clMainWindow::openPlaylistFile(const QString &strFile)
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    WindowGuarded('#', "openPlaylistTriggered", [&] {
        const QFileInfo infoFile(strFile);
        if (strFile.isEmpty() || !infoFile.isFile())
            return;
        pSettings->setValue("PlaylistDir", infoFile.canonicalPath());
        // Read apart from the list: a file that gives no entry leaves the
        // list, the source and the playback as they were.
        clPlaylistProbe Read = readPlaylistFile(QDir::toNativeSeparators(strFile));
        if (Read.vecEntries.empty())
            throw clException(unreadPlaylistText(QDir::toNativeSeparators(strFile), Read.vecSkipped,
                                                 Read.sizeSkippedMore));
        replacePlaylist(std::move(Read), true);
        tellSkipped(takeSkipped());
        updateRatesIfStopped();
    });
#else
    (void)strFile;
#endif
}

clPlaylistProbe clMainWindow::readPlaylistFile(const QString &strFile)
{
    // Only these the playlist reads as lists: any other file would be
    // taken for one track.
    if (!isPlaylistFile(strFile))
        return clPlaylistProbe();
    return clPlaylist::ProbeURI(strFile.toUtf8().constData(), false);
}

std::string clMainWindow::unreadPlaylistText(const QString &strFile, const std::vector<clString> &vecSkipped,
                                             size_t sizeMore)
{
    const std::string strShown = strFile.toStdString();
    if (!isPlaylistFile(strFile))
        return "Cannot open " + strShown + ": it is no playlist (M3U, M3U8 or PLS) the player can read";
    // The list itself could not be read (empty, unreadable): that is why.
    const std::string strOwn = strShown + ": ";
    if (vecSkipped.size() == 1 && vecSkipped.front().ToStdString().rfind(strOwn, 0) == 0)
        return "Cannot open " + vecSkipped.front().ToStdString();
    if (vecSkipped.empty())
        return "Cannot open " + strShown + ": it lists no entry the player can read";
    // Which entries, and why: enough of them to know the list by.
    constexpr size_t kNamed = 3;
    std::string strWhich;
    for (size_t i = 0; i < vecSkipped.size() && i < kNamed; i++)
        strWhich += (i > 0 ? "; " : "") + vecSkipped[i].ToStdString();
    if (vecSkipped.size() + sizeMore > kNamed)
        strWhich += "; and " + std::to_string(vecSkipped.size() + sizeMore - kNamed) + " more";
    return "Cannot open " + strShown + ": none of its entries can be played (" + strWhich + ")";
}

void clMainWindow::savePlaylistTriggered(bool)
{
    if (!gpEngine)
        return;
    // The list is read back by its suffix: only ".m3u8" will do.
    const QString strFile =
        ChooseSaveFile(this, tr("Save playlist"), playlistDir(), tr("M3U8 files (*.m3u8)"), "m3u8", false);
    savePlaylistFile(strFile);
}

void clMainWindow::savePlaylistFile(const QString &strChosen)
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine || strChosen.isEmpty())
        return;
    WindowGuarded('#', "savePlaylistTriggered", [&] {
        QString strFile = strChosen;
        if (!strFile.endsWith(".m3u8", Qt::CaseInsensitive))
            strFile += ".m3u8";
        pSettings->setValue("PlaylistDir", QFileInfo(strFile).absoluteDir().canonicalPath());
        const QString strShown = QDir::toNativeSeparators(strFile);
        const clString strPath(strShown.toUtf8().constData());
        int iError = 0;
        if (gpEngine->PlaylistSave(strPath, &iError))
            return;
        const QString strWhy = iError != 0 ? QString::fromLocal8Bit(std::strerror(iError)) : tr("unknown error");
        const QString strFailure = tr("Cannot save the playlist to %1: %2").arg(strShown, strWhy);
        gLogFile.Add('#', strFailure.toUtf8().constData());
        QMessageBox::warning(this, tr("Error"), tr("Playlist save error!") + "\n" + strFailure, QMessageBox::Ok);
    });
#else
    (void)strChosen;
#endif
}

void clMainWindow::activatePlaylistTriggered(bool)
{
    if (!gpEngine)
        return;
    WindowGuarded('#', "activatePlaylistTriggered", [this] { setTransport(clString()); });
}

bool clMainWindow::addEntry(const QString &strTextP, bool bQueued, QString *pstrNothing)
{
#ifdef VLT_HAVE_ENGINE
    // A file: link to a folder adds its files, as the folder's path does.
    QString strText = strTextP;
    if (strTextP.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
    {
        const clString strPath = clStreamReaderFile::PathOf(clString(strTextP.toUtf8().constData()));
        if (clDirEntry::IsDir(strPath))
            strText = QString::fromUtf8(strPath.c_str());
    }
    const clString strEntry(strText.toUtf8().constData());
    if (isURI(strText))
        return gpEngine->PlaylistAddURI(strEntry, bQueued);
    // A local path: a folder adds its files, a playlist its entries.
    if (clDirEntry::IsDir(strEntry))
    {
        // The walk succeeds on a folder without music (empty, or a folder
        // named like a file): only the count tells that nothing came in.
        clPlaylist *pPlaylist = gpEngine->GetPlaylist();
        const unsigned uBefore = pPlaylist->GetLastTrack();
        const bool bWalked = gpEngine->PlaylistAddDirectory(strEntry);
        if (pPlaylist->GetLastTrack() != uBefore)
            return bWalked;
        const QString strNothing = tr("Nothing to add in %1").arg(strText);
        if (pstrNothing)
            *pstrNothing = strNothing;
        else
            reportNotice(strNothing);
        return false;
    }
    return gpEngine->PlaylistAddFile(strEntry);
#else
    (void)strTextP;
    (void)bQueued;
    (void)pstrNothing;
    return false;
#endif
}

std::vector<clString> clMainWindow::takeSkipped()
{
#ifdef VLT_HAVE_ENGINE
    if (gpEngine)
        return gpEngine->GetPlaylist()->TakeSkipped();
#endif
    return {};
}

void clMainWindow::tellSkipped(const std::vector<clString> &vecSkipped)
{
    for (const clString &strSkipped : vecSkipped)
        reportNotice(tr("Skipped %1").arg(QString::fromUtf8(strSkipped.c_str())));
}

namespace
{
// A link whose probe waits on a server.
bool IsLink(const QString &strText)
{
    return strText.startsWith(QLatin1String("http:"), Qt::CaseInsensitive);
}
}

bool clMainWindow::queueAdd(const std::shared_ptr<clAddRequest> &pRequest)
{
#ifdef VLT_HAVE_ENGINE
    // Every link's probe starts now, so that a slow server holds up only the
    // adds behind it, not the probes of the links they name.
    for (size_t i = 0; i < pRequest->vecItems.size(); i++)
    {
        clAddRequest::clItem &Item = pRequest->vecItems[i];
        if (Item.bLoad || !IsLink(Item.strText))
            continue;
        if (!pLinkProbes)
            pLinkProbes = new clLinkProbes(this);
        Item.bProbing = true;
        try
        {
            pLinkProbes->start(clString(Item.strText.toUtf8().constData()), Item.bQueued,
                               [this, pRequest, i](std::shared_ptr<clPlaylistProbe> pProbe) {
                                   pRequest->vecItems[i].pProbe = std::move(pProbe);
                                   runAdds();
                               });
        }
        catch (const std::exception &x)
        {
            // Without a thread of its own the link is probed in its turn.
            Item.bProbing = false;
            gLogFile.Add('#', x.what());
        }
    }
#endif
    dequeAdds.push_back(pRequest);
    runAdds();
    return pRequest->bEnded;
}

bool clMainWindow::runAddItem(clAddRequest &Request, clAddRequest::clItem &Item)
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        throw clException("Nothing can be added while the player has no output");
    const clString strEntry(Item.strText.toUtf8().constData());
    if (Item.bProbing)
    {
        if (!Item.pProbe)
            return false;
        std::shared_ptr<clPlaylistProbe> pProbe = std::move(Item.pProbe);
        Item.bProbing = false;
        Item.bAdded = gpEngine->PlaylistAddProbed(std::move(*pProbe));
    }
    else if (Item.bLoad)
    {
        // A list that gives nothing leaves what the playlist held.
        clPlaylistProbe Read = readPlaylistFile(Item.strText);
        if (!Read.vecEntries.empty())
            gpEngine->PlaylistClear();
        Item.bAdded = gpEngine->PlaylistAddProbed(std::move(Read));
    }
    else
        Item.bAdded = addEntry(Item.strText, Item.bQueued, &Item.strNothing);
    for (clString &strSkipped : takeSkipped())
        Request.vecSkipped.push_back(std::move(strSkipped));
#else
    (void)Request;
    (void)Item;
#endif
    return true;
}

void clMainWindow::runAdds()
{
    // An end step may ask for another add: it joins the queue, which the
    // outer call goes on with.
    // The adds still waiting are dropped when the player ends.
    if (bRunningAdds || bOpeningOutput || clProgramEnd::Asked())
        return;
    bRunningAdds = true;
    while (!dequeAdds.empty())
    {
        const std::shared_ptr<clAddRequest> pRequest = dequeAdds.front();
        clAddRequest &Request = *pRequest;
        bool bWaits = false;
        try
        {
            if (!Request.bBegun)
            {
                Request.bBegun = true;
                if (Request.fnBegin)
                    Request.fnBegin();
                // What another road left untold is not this request's.
                takeSkipped();
            }
            while (Request.sizeDone < Request.vecItems.size())
            {
                if (!runAddItem(Request, Request.vecItems[Request.sizeDone]))
                {
                    bWaits = true;
                    break;
                }
                Request.sizeDone++;
            }
        }
        catch (const std::exception &x)
        {
            Request.strFailure = x.what();
            for (clString &strSkipped : takeSkipped())
                Request.vecSkipped.push_back(std::move(strSkipped));
        }
        catch (...)
        {
            Request.strFailure = "unknown exception";
        }
        if (bWaits)
            break;
        dequeAdds.pop_front();
        Request.bEnded = true;
        updateTrackListMissing();
        if (Request.fnEnd)
            WindowGuarded('#', "runAdds", [&] { Request.fnEnd(Request); });
    }
    bRunningAdds = false;
}

void clMainWindow::playlistAdd(QString strURI, bool bQueued)
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    auto pRequest = std::make_shared<clAddRequest>();
    clAddRequest::clItem Item;
    Item.strText = strURI;
    Item.bQueued = bQueued;
    pRequest->vecItems.push_back(Item);
    pRequest->fnBegin = [this] { switchToPlaylist(); };
    // The one who asked learns what went in and what did not, and why: at
    // once, or, when the add waits on a server, as the answer of its remote
    // request, which is held back until then.
    auto pAnswer = std::make_shared<quint64>(0);
    const auto fnTell = [this, strURI](clAddRequest &Request) {
        WindowGuarded('#', "playlistAdd", [&] {
            if (!Request.strFailure.empty())
                throw clException(Request.strFailure);
            const clAddRequest::clItem &Done = Request.vecItems.front();
            const std::vector<clString> &vecSkipped = Request.vecSkipped;
            // What went in stays. A list or folder that names nothing skips
            // nothing: it is told too.
            if (!Done.bAdded && vecSkipped.empty() && !Done.strNothing.isEmpty())
                throw clException(Done.strNothing.toStdString());
            if (!Done.bAdded && vecSkipped.size() <= 1)
                throw clException("Cannot add " + (vecSkipped.empty()
                                                       ? strURI.toStdString() + ": it holds nothing the player can add"
                                                       : vecSkipped.front().ToStdString()));
            tellSkipped(vecSkipped);
            if (!Done.bAdded)
                throw clException("Nothing of " + strURI.toStdString() + " could be added");
        });
    };
    pRequest->fnEnd = [this, pAnswer, fnTell](clAddRequest &Request) {
#ifdef VLT_HAVE_CONTROL
        if (*pAnswer != 0 && pControlServer)
        {
            pControlServer->answerDeferred(*pAnswer, [&] { fnTell(Request); });
            return;
        }
#endif
        fnTell(Request);
    };
    const bool bEnded = queueAdd(pRequest);
#ifdef VLT_HAVE_CONTROL
    if (!bEnded && pControlServer && pControlServer->inRequest())
        *pAnswer = pControlServer->deferAnswer();
#else
    (void)bEnded;
#endif
#else
    (void)strURI;
    (void)bQueued;
#endif
}

namespace
{
// Entries are told by the numbers the listings show (from 1), whatever row
// the request named.
std::string NoEntryText(const char *cpWhat, const char *cpWhere, long long llNumber, unsigned uCount)
{
    std::string strText = std::string("No ") + cpWhat + " " + std::to_string(llNumber) + " in the " + cpWhere;
    if (uCount == 0)
        return strText + ": it is empty";
    return strText + ": it has " + std::to_string(uCount);
}
}

void clMainWindow::editPlaylistRow(const char *cpMethod, int iRow,
                                   bool (clVorlentaEngine::*pfnEdit)(unsigned), const char *cpEdge)
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    WindowGuarded('#', cpMethod, [&] {
        clPlaylist *pPlaylist = gpEngine->GetPlaylist();
        const unsigned uFirst = pPlaylist->GetFirstTrack();
        const unsigned uLast = pPlaylist->GetLastTrack();
        const unsigned uCount = uLast >= uFirst ? uLast - uFirst + 1 : 0;
        const long long llNumber = static_cast<long long>(iRow) + 1;
        if (iRow < 0 || static_cast<unsigned>(iRow) >= uCount)
            throw clException(NoEntryText("entry", "playlist", llNumber, uCount));
        const bool bDone = (gpEngine->*pfnEdit)(uFirst + static_cast<unsigned>(iRow));
        resetTrackTable();
        updateTrackList();
        // The row of the entry playing is marked at once, by the number the
        // edit gave it.
        refreshDisplay();
        if (!bDone && cpEdge)
            throw clException("Entry " + std::to_string(llNumber) + " is already the " + cpEdge +
                              " in the playlist");
        if (!bDone)
            throw clException("Entry " + std::to_string(llNumber) + " could not be changed");
    });
#else
    (void)cpMethod;
    (void)iRow;
    (void)pfnEdit;
    (void)cpEdge;
#endif
}

void clMainWindow::playlistRemove(int iRow)
{
#ifdef VLT_HAVE_ENGINE
    editPlaylistRow("playlistRemove", iRow, &clVorlentaEngine::PlaylistRemove, nullptr);
#else
    (void)iRow;
#endif
}

void clMainWindow::playlistMoveUp(int iRow)
{
#ifdef VLT_HAVE_ENGINE
    editPlaylistRow("playlistMoveUp", iRow, &clVorlentaEngine::PlaylistMoveUp, "first");
#else
    (void)iRow;
#endif
}

void clMainWindow::playlistMoveDown(int iRow)
{
#ifdef VLT_HAVE_ENGINE
    editPlaylistRow("playlistMoveDown", iRow, &clVorlentaEngine::PlaylistMoveDown, "last");
#else
    (void)iRow;
#endif
}

void clMainWindow::playlistGet()
{
#if defined(VLT_HAVE_ENGINE) && defined(VLT_HAVE_CONTROL)
    if (!gpEngine)
        return;
    WindowGuarded('#', "playlistGet", [this] {
        clPlaylist *pPlaylist = gpEngine->GetPlaylist();
        pControlServer->beginPlaylist();
        for (unsigned uTrack = pPlaylist->GetFirstTrack(); uTrack <= pPlaylist->GetLastTrack(); uTrack++)
        {
            const unsigned char *pPicture = pPlaylist->GetTrackPicture(uTrack);
            const unsigned uSize = pPlaylist->GetTrackPictureSize(uTrack);
            const QByteArray baPicture = pPicture && uSize > 0
                                             ? QByteArray(reinterpret_cast<const char *>(pPicture),
                                                          static_cast<int>(uSize))
                                             : QByteArray();
            pControlServer->writePlaylistItem(uTrack, FromUtf8(pPlaylist->GetTrackURI(uTrack)),
                                              FromUtf8(pPlaylist->GetTrackArtist(uTrack)),
                                              FromUtf8(pPlaylist->GetTrackPerformer(uTrack)),
                                              FromUtf8(pPlaylist->GetTrackAlbum(uTrack)),
                                              FromUtf8(pPlaylist->GetTrackName(uTrack)),
                                              pPlaylist->GetTrackLength(uTrack), baPicture);
        }
        pControlServer->endPlaylist();
    });
#endif
}

void clMainWindow::trackActivated(int iRow)
{
    WindowGuarded('#', "trackActivated", [&] {
        refuseWhileToneHolds("Cannot play track " + std::to_string(static_cast<long long>(iRow) + 1));
        const int iRows = ui.tableTracks->rowCount();
        if (iRow < 0 || iRow >= iRows)
            throw clException(NoEntryText("track", "track list", static_cast<long long>(iRow) + 1,
                                          static_cast<unsigned>(iRows)));
        // The row of the track playing or paused is chosen too: it plays
        // from its start.
        if (ui.tableTracks->currentRow() == iRow)
            trackSelected();
        else
            ui.tableTracks->setCurrentCell(iRow, 0);
    });
}

void clMainWindow::trackSelected()
{
#ifdef VLT_HAVE_ENGINE
    const int iRow = ui.tableTracks->currentRow();
    if (iRow < 0 || !gpEngine || ui.comboBoxRate->count() == 0 || clProgramEnd::Asked())
        return;
    try
    {
        pActionPlay->setChecked(true);
        pActionPause->setChecked(false);
        if (gpEngine->GetState() == 0)
        {
            applyPlayOptions();
            applyVolume(iVolume, false);
            setSelectionsEnabled(false);
        }
        clAudioTransport *pTransport = gpEngine->GetTransport();
        if (!pTransport)
            throw clException("Nothing is chosen to play: pick a file, a folder or a playlist");
        const unsigned uFirst = pTransport->GetFirstTrack();
        if (!pProgress)
            pProgress = new clDialogProgress(this);
        pProgress->start();
        gpEngine->GoTo(uFirst + static_cast<unsigned>(iRow));
        iShownTrack = -1;
        // A remote choice is answered once the track plays, or with why it
        // was passed over.
        answerOnceSounding(gpEngine->LastSoundingAsk());
#ifdef VLT_HAVE_TOUCH
        if (pModel)
            pModel->updateState(gpEngine->GetState());
#endif
    }
    catch (const std::exception &x)
    {
        abandonStart("trackSelected", x.what());
    }
    catch (...)
    {
        abandonStart("trackSelected", "unkown exception");
    }
#endif
}

void clMainWindow::abandonStart(const char *cpMethod, const char *cpText)
{
    LogFailure('#', "clMainWindow", cpMethod, cpText);
    delete pProgress;
    pProgress = nullptr;
    // A row chosen that could not start gives way to the playing one at the
    // next report.
    iShownTrack = -1;
    showRealPlayState();
}

void clMainWindow::setSelectionsEnabled(bool bEnabled)
{
    ui.comboBoxResampling->setEnabled(bEnabled);
    ui.comboBoxDither->setEnabled(bEnabled);
    ui.comboBoxRate->setEnabled(bEnabled);
    ui.comboBoxMode->setEnabled(bEnabled);
    pActionRandom->setEnabled(bEnabled);
}

void clMainWindow::showRealPlayState()
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    // A start that failed must not leave Play pressed over a silent engine.
    const int iState = gpEngine->GetState();
    pActionPlay->setChecked(iState == 1 || iState == 2);
    pActionPause->setChecked(iState == 1);
    if (iState == 0)
    {
        setSelectionsEnabled(true);
        if (gpEngine->IsReady())
            updateControlsEnabled();
    }
#endif
}
