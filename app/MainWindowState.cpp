// The state kept between runs (settings store and the saved playlist), the
// shutdown and the window's destruction.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickWidget>
#include <QSettings>
#include <QTimer>
#include <QtDebug>

#include "app/Engine.h"
#include "app/Guard.h"
#include "app/LinkProbes.h"
#include "app/MainWindow.h"
#include "app/ProgramEnd.h"
#include "base/LogFile.h"
#include "base/XmlElement.h"
#include "dsp/core/DSPOp.h"
#include "transports/playlist/Playlist.h"

namespace
{
// The other player's process id when a live one holds the data directory's
// lock (-1 when it has not written its id yet), 0 when this process holds it
// or no lock can be had there.
qint64 LockDataPath(const clString &strDataPath)
{
    // Held for the process's life: the system frees it however the process
    // ends, so a lock left by a killed player is taken over, and a second
    // window of the same process shares it.
    static int iLockFd = -1;
    if (iLockFd >= 0)
        return 0;
    const std::string strLock = std::string(strDataPath.c_str()) + "Vorlenta.lock";
    const int iFd = ::open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (iFd < 0)
        return 0;
    if (::flock(iFd, LOCK_EX | LOCK_NB) != 0)
    {
        char acPid[32] = {};
        const ssize_t iRead = ::pread(iFd, acPid, sizeof(acPid) - 1, 0);
        ::close(iFd);
        const long long llPid = iRead > 0 ? std::atoll(acPid) : 0;
        return llPid > 0 ? llPid : -1;
    }
    const std::string strPid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(iFd, 0) != 0 || ::pwrite(iFd, strPid.data(), strPid.size(), 0) < 0)
        gLogFile.Add('#', (std::string("Cannot write the lock ") + strLock + ": " + std::strerror(errno)).c_str());
    iLockFd = iFd;
    return 0;
}

// Why a file cannot be written in its folder, as the system says it; empty
// when a file can be made there (the failure lies elsewhere).
QString WhyNotWritable(const QString &strFile)
{
    const QString strDir = QFileInfo(strFile).absolutePath();
    QDir().mkpath(strDir);
    std::string strProbe = (strDir + "/.probe.XXXXXX").toStdString();
    const int iFd = ::mkstemp(strProbe.data());
    if (iFd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::close(iFd);
    ::unlink(strProbe.c_str());
    return QString();
}
}

void clMainWindow::findDataPath(bool bConfigGiven)
{
    const QString strDataDir = QDir::homePath() + "/.vorlenta";
    if (QDir(QDir::homePath()).mkpath(".vorlenta"))
    {
        gstrDataPath = clString(strDataDir.toUtf8().constData()) + "/";
        llOtherPlayer = LockDataPath(gstrDataPath);
        if (llOtherPlayer == 0)
        {
            // A player killed while it wrote the list left its copy in the
            // making.
            const QDir dirData(strDataDir);
            for (const QString &strLeft : dirData.entryList({"current.m3u8.??????"}, QDir::Files | QDir::Hidden))
                QFile::remove(dirData.filePath(strLeft));
        }
        else
            listStartNotices << tr("Another player (%1) uses %2: this player does not save the playlist "
                                   "or the settings, so that the other's are kept.")
                                    .arg(llOtherPlayer > 0 ? tr("process %1").arg(llOtherPlayer)
                                                           : tr("still starting"),
                                         strDataDir);
    }
    else
    {
        // Never the working folder: the settings and the list would land in
        // whatever folder the player was started from.
        const int iError =
            ::mkdir(strDataDir.toUtf8().constData(), 0755) == 0 || errno == EEXIST ? ENOTDIR : errno;
        gstrDataPath.Clear();
        strNoDataDir = tr("Settings and the playlist cannot be kept: %1 cannot be created (%2).")
                           .arg(strDataDir, QString::fromLocal8Bit(std::strerror(iError)));
        listStartNotices << strNoDataDir + " " + tr("The player runs with the default settings.");
    }
    if (!bConfigGiven)
        gstrConfigFile = gstrDataPath.IsEmpty() ? clString() : gstrDataPath + "Vorlenta.xml";
}

void clMainWindow::tellStartNotices()
{
    if (listStartNotices.isEmpty())
        return;
    const QString strText = listStartNotices.join(' ');
    gLogFile.Add('?', strText.toUtf8().constData());
    qWarning("warning: %s", qUtf8Printable(strText));
    showReport(strText, QString());
}

bool clMainWindow::keepsState() const
{
    return llOtherPlayer == 0 && !gstrDataPath.IsEmpty();
}

clString clMainWindow::playlistFile()
{
    return gstrDataPath.IsEmpty() ? clString() : gstrDataPath + "current.m3u8";
}

void clMainWindow::noteStateChange()
{
    if (!bStateRestored || !keepsState())
        return;
    if (!pStateTimer)
    {
        pStateTimer = new QTimer(this);
        pStateTimer->setSingleShot(true);
        connect(pStateTimer, &QTimer::timeout, this, [this] { writeState(); });
    }
    // Each change restarts the wait, so that a burst is written once; changes
    // that never pause are written every kStateLatestMs all the same.
    if (!pStateTimer->isActive())
        timerFirstChange.start();
    const qint64 llLeft = kStateLatestMs - timerFirstChange.elapsed();
    pStateTimer->start(static_cast<int>(std::clamp<qint64>(llLeft, 0, kStateQuietMs)));
}

bool clMainWindow::playlistOnDisk() const
{
#ifdef VLT_HAVE_ENGINE
    return gpEngine && uSavedGeneration == uEngineGeneration &&
           uSavedRevision == gpEngine->GetPlaylist()->GetRevision();
#else
    return true;
#endif
}

void clMainWindow::saveUIState()
{
    writeState();
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine || !bStateRestored)
        return;
    pCarriedPlaylist.reset();
    bCarriedSaved = playlistOnDisk();
    WindowGuarded('#', "saveUIState", [this] { pCarriedPlaylist = copyPlaylist(); });
#endif
}

std::shared_ptr<clPlaylistProbe> clMainWindow::copyPlaylist() const
{
    auto pCopy = std::make_shared<clPlaylistProbe>();
#ifdef VLT_HAVE_ENGINE
    clPlaylist *pPlaylist = gpEngine->GetPlaylist();
    for (unsigned uTrack = pPlaylist->GetFirstTrack(); uTrack <= pPlaylist->GetLastTrack(); uTrack++)
        pCopy->vecEntries.push_back(pPlaylist->GetEntry(uTrack));
#endif
    pCopy->bAdded = true;
    // Given back, it asks no server: a link opens when it is played.
    pCopy->bOpenStreams = false;
    return pCopy;
}

void clMainWindow::writeState()
{
    if (pStateTimer)
        pStateTimer->stop();
    // A start or re-creation that failed before the state was restored left
    // the window with defaults (volume 0, no source): the listener's saved
    // state stays as it is.
    if (!bStateRestored || !keepsState())
        return;
    WindowGuarded('#', "saveUIState", [this] {
        pSettings->setValue("volume", iVolume);
        if (bOutputOpen)
            pSettings->setValue("mode", ui.comboBoxMode->currentIndex());
        pSettings->setValue("network", pActionNetworkControl->isChecked());
#ifdef VLT_HAVE_ENGINE
        if (!gpEngine)
            return;
        const clString strPlaylist = playlistFile();
        clString strURI(gpEngine->GetTransportURI());
        // Only a list that changed is written: a large one costs nothing
        // while the volume turns.
        if (!strPlaylist.IsEmpty() && !playlistOnDisk())
        {
            const uint64_t uRevision = gpEngine->GetPlaylist()->GetRevision();
            int iErrno = 0;
            if (gpEngine->PlaylistSave(strPlaylist, &iErrno))
            {
                uSavedGeneration = uEngineGeneration;
                uSavedRevision = uRevision;
                stateSaved(QString::fromUtf8(strPlaylist.c_str()), tr("The playlist is saved again: %1"));
            }
            else
                reportStateFailure(tr("Cannot save the playlist: %1"), QString::fromUtf8(strPlaylist.c_str()),
                                   QString::fromLocal8Bit(std::strerror(iErrno)));
        }
        // The playlist comes back from the copy saved here, as it was left:
        // one loaded from a file of the listener's keeps what was added to it
        // since, and that file is never written.
        if (strURI.IsEmpty() || gpEngine->IsPlaylist())
            strURI = strPlaylist;
        if (!strURI.IsEmpty() && (!gpEngine->PlaylistIsEmpty() || strURI != strPlaylist))
            pSettings->setValue("transport", QString::fromUtf8(strURI.c_str()));
        else
            pSettings->remove("transport");
        qDebug("store transport: %s", strURI.c_str());
#endif
    });
    syncSettings();
}

void clMainWindow::syncSettings()
{
    // The store keeps its first error for good: after one, a fresh store
    // holding the same values learns whether the disk takes them again.
    if (pSettings->status() != QSettings::NoError)
    {
        auto *pFresh = new QSettings(VLT_ORGANIZATION, VLT_APPLICATION, this);
        pFresh->beginGroup("MainWindow");
        for (const QString &strKey : pSettings->allKeys())
            pFresh->setValue(strKey, pSettings->value(strKey));
        for (const QString &strKey : pFresh->allKeys())
            if (!pSettings->contains(strKey))
                pFresh->remove(strKey);
        delete pSettings;
        pSettings = pFresh;
    }
    pSettings->sync();
    if (pSettings->status() != QSettings::NoError)
        reportStateFailure(tr("Cannot save the settings: %1"), pSettings->fileName(),
                           WhyNotWritable(pSettings->fileName()));
    else
        stateSaved(pSettings->fileName(), tr("The settings are saved again: %1"));
}

void clMainWindow::reportSaveFailure(const QString &strText, const QString &strPath, const QString &strWhy)
{
    const QString strMessage = strText.arg(strWhy.isEmpty() ? strPath : strPath + " (" + strWhy + ")");
    gLogFile.Add(clLogFile::LOG_FAILURE, strMessage.toUtf8().constData());
    // A later save to the same place mends it.
    reportFailure(strMessage, "save:" + strPath);
}

void clMainWindow::reportStateFailure(const QString &strText, const QString &strPath, const QString &strWhy)
{
    // What the disk refused is kept in memory only: it is written once the
    // disk takes it again, whether or not anything changes meanwhile.
    if (!pRetryTimer)
    {
        pRetryTimer = new QTimer(this);
        pRetryTimer->setSingleShot(true);
        connect(pRetryTimer, &QTimer::timeout, this, [this] { writeState(); });
    }
    pRetryTimer->start(kStateRetryMs);
    const QString strMessage = strText + "\n" + strWhy;
    if (hashStateFailures.value(strPath) == strMessage)
        return;
    hashStateFailures.insert(strPath, strMessage);
    reportSaveFailure(strText, strPath, strWhy);
}

void clMainWindow::stateSaved(const QString &strPath, const QString &strAgain)
{
    const bool bWasRefused = hashStateFailures.remove(strPath) > 0;
    clearReport("save:" + strPath);
    if (!bWasRefused)
        return;
    if (hashStateFailures.isEmpty() && pRetryTimer)
        pRetryTimer->stop();
    const QString strText = strAgain.arg(strPath);
    gLogFile.Add(' ', strText.toUtf8().constData());
    if (bHeadless)
        qInfo("%s", qUtf8Printable(strText));
    showRoutine(strText, kConfirmMs);
}

bool clMainWindow::giveCarriedPlaylist(bool bAsSource)
{
    std::shared_ptr<clPlaylistProbe> pCarried = std::move(pCarriedPlaylist);
    if (!pCarried || !gpEngine)
        return false;
    replacePlaylist(std::move(*pCarried), bAsSource);
    return bAsSource;
}

void clMainWindow::replacePlaylist(clPlaylistProbe &&Entries, bool bAsSource)
{
#ifdef VLT_HAVE_ENGINE
    // The playlist source opens empty: the entries join it after.
    if (bAsSource)
        openTransport(clString());
    // The list outlives other sources in the engine: what is given is the
    // list, not more of it.
    if (!gpEngine->PlaylistIsEmpty())
        gpEngine->PlaylistClear();
    if (!Entries.vecEntries.empty() || !Entries.vecSkipped.empty())
        gpEngine->PlaylistAddProbed(std::move(Entries));
    if (bAsSource)
    {
        resetTrackTable();
        updateTrackList();
    }
#else
    (void)Entries;
    (void)bAsSource;
#endif
}

void clMainWindow::restoreUIState()
{
    // The last source not restored because the player ends meanwhile (its
    // links' waits were cut short): what the listener left is saved as it was.
    bool bCutShort = false;
    WindowGuarded('#', "restoreUIState", [this, &bCutShort] {
        int iSaved = pSettings->value("volume", ui.dialVolume->minimum()).toInt();
        if (iSaved > ui.dialVolume->maximum())
            iSaved = ui.dialVolume->maximum();
        ui.dialVolume->setValue(iSaved);
        iVolume = ui.dialVolume->value();

        if (ui.comboBoxMode->count() > 1)
            ui.comboBoxMode->setCurrentIndex(pSettings->value("mode", 0).toInt());

        pActionNetworkControl->setChecked(pSettings->value("network", false).toBool());

        // The playlist of the engine before comes back as it was, never from
        // its file (stale where the disk refused it).
        const bool bCarried = pCarriedPlaylist != nullptr;
        const QByteArray baTransport = pSettings->value("transport").toString().toUtf8();
        const clString strTransport(baTransport.constData());
        const bool bPlaylistSource = !strTransport.IsEmpty() && strTransport == playlistFile();
        if (giveCarriedPlaylist(bPlaylistSource))
            qDebug("restore transport: the playlist kept in memory");
        else if (gpEngine && pSettings->contains("transport"))
        {
            if (!baTransport.isEmpty())
            {
                // The last run's source, gone or changed since, is no failure
                // of this run: it is told, and the player starts without it.
                try
                {
                    openSavedSource(strTransport, !bCarried);
                }
                catch (const std::exception &x)
                {
                    bCutShort = clProgramEnd::Asked();
                    gLogFile.Add(clLogFile::LOG_FAILURE,
                                 XMessage("clMainWindow", "restoreUIState", x.what()).c_str());
                    reportNotice(tr("The last source was not restored: %1")
                                     .arg(QString::fromUtf8(XDetail(x.what()).c_str())));
                }
                qDebug("restore transport: %s", baTransport.constData());
            }
        }
#ifdef VLT_HAVE_ENGINE
        // The list as its file has it is not written again until it changes.
        if (gpEngine && (!bCarried || bCarriedSaved))
        {
            uSavedGeneration = uEngineGeneration;
            uSavedRevision = gpEngine->GetPlaylist()->GetRevision();
        }
#endif
    });
    if (bCutShort)
        return;
    bStateRestored = true;
    if (pStateTimer)
        pStateTimer->stop();
    // What the disk refused before the new engine is tried again.
    if (!hashStateFailures.isEmpty())
        noteStateChange();
#ifdef VLT_HAVE_ENGINE
    if (gpEngine && !playlistOnDisk())
        noteStateChange();
#endif
}

void clMainWindow::appAboutToQuit()
{
    uninitialize();
}

void clMainWindow::uninitialize()
{
    gLogFile.Add(' ', "Shutting down...");
    try
    {
        // No engine follows: nothing is carried over.
        writeState();
        if (keepsState())
        {
            pSettings->setValue("geometry", saveGeometry());
            pSettings->setValue("state", saveState(0));
            pSettings->setValue("splitter", ui.splitterTransport->saveState());
            syncSettings();
        }
        discardEngine();
    }
    catch (const clXVorlentaEngine &x)
    {
        LogFailure('!', "clMainWindow", "uninitialize", x.what());
    }
}

void clMainWindow::exitTriggered(bool)
{
    close();
}

clMainWindow::~clMainWindow()
{
    // The full-screen view has no parent; a window that ends without a close
    // event (the program quitting from elsewhere) must not leave it behind.
    delete pFullScreenView;
    pFullScreenView = nullptr;
    // Probes still running end within their time limit; what they find is
    // dropped with the adds that wait for it.
    delete pLinkProbes;
    pLinkProbes = nullptr;
    dequeAdds.clear();
    try
    {
        delete XEConfig;
        XEConfig = nullptr;
        pDSPOp.reset();
    }
    catch (...)
    {
        qWarning("clMainWindow::~clMainWindow(): exception");
    }
}
