// Files, folders, playlists and links dropped onto the window, the offload
// note and the window's close.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>

#include "app/Engine.h"
#include "app/Foundation.h"
#include "app/Guard.h"
#include "app/MainWindow.h"

namespace
{
// The macOS form of a dropped file, resolved to a file-path URL.
QUrl ResolvedURL(const QUrl &urlDropped)
{
    if (!urlDropped.host().isEmpty() ||
        !urlDropped.path(QUrl::FullyDecoded).startsWith("/.file/id="))
        return urlDropped;
    const QUrl urlPath = filePathURL(urlDropped);
    gLogFile.Add(' ', (QStringLiteral("URI transform: ") + urlDropped.toString() + " -> " +
                       urlPath.toString())
                          .toUtf8()
                          .constData());
    return urlPath;
}

// The player takes local files and folders and plain http links; anything
// else (another scheme, a path that is gone) has no reader.
bool CanTake(const QUrl &url)
{
    if (url.scheme() == "http")
        return true;
    if (url.scheme() != "file")
        return false;
    const QFileInfo infoPath(url.toLocalFile());
    return infoPath.isDir() || infoPath.isFile();
}

void LogLine(char cLevel, const QString &strText)
{
    gLogFile.Add(cLevel, strText.toUtf8().constData());
}
}

void clMainWindow::dragEnterEvent(QDragEnterEvent *pEvent)
{
    if (pEvent->mimeData()->hasUrls())
        pEvent->acceptProposedAction();
}

void clMainWindow::dropEvent(QDropEvent *pEvent)
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine || !pEvent->mimeData()->hasUrls())
        return;
    try
    {
        QList<QUrl> listURLs;
        for (const QUrl &urlDropped : pEvent->mimeData()->urls())
        {
            LogLine(' ', "Drop event: " + urlDropped.toString());
            listURLs.append(ResolvedURL(urlDropped));
        }
        // A drop is taken whole or not at all, so that a bad item does not
        // leave the playlist emptied or half filled.
        for (const QUrl &url : listURLs)
            if (!CanTake(url))
            {
                const QString strShown = url.isLocalFile() ? url.toLocalFile() : url.toString();
                LogLine('#', "Drop refused: " + strShown);
                reportNotice(tr("Nothing added: %1 is not a file, folder, playlist or http link").arg(strShown));
                pEvent->ignore();
                return;
            }
        pEvent->acceptProposedAction();

        // A dropped playlist replaces what the list held; everything else
        // joins it through the one place every add goes through, in the
        // order dropped, links once their servers have answered.
        auto pRequest = std::make_shared<clAddRequest>();
        for (const QUrl &url : listURLs)
        {
            clAddRequest::clItem Item;
            if (url.scheme() != "file")
                Item.strText = url.toString();
            else
            {
                Item.strText = QDir::toNativeSeparators(url.toLocalFile());
                Item.bLoad = !QFileInfo(Item.strText).isDir() && clMainWindow::isPlaylistFile(Item.strText);
            }
            pRequest->vecItems.push_back(Item);
        }
        pRequest->fnBegin = [this] { switchToPlaylist(); };
        pRequest->fnEnd = [this](clAddRequest &Request) {
            int iRefused = 0;
            for (size_t i = 0; i < Request.sizeDone; i++)
            {
                const clAddRequest::clItem &Item = Request.vecItems[i];
                QString strKind = "Playlist add file";
                if (Item.bLoad)
                    strKind = "Load playlist";
                else if (isURI(Item.strText))
                    strKind = "Playlist add URI";
                else if (QFileInfo(Item.strText).isDir())
                    strKind = "Playlist add directory";
                LogLine(Item.bAdded ? ' ' : '#', strKind + (Item.bAdded ? ": " : " failed: ") + Item.strText);
                if (!Item.bAdded)
                    iRefused++;
                if (!Item.strNothing.isEmpty())
                    reportNotice(Item.strNothing);
            }
            if (!Request.strFailure.empty())
                throw clException(Request.strFailure);
            // Each item passed over is named with its reason; a refusal the
            // playlist kept no word about is counted.
            tellSkipped(Request.vecSkipped);
            if (Request.vecSkipped.empty() && iRefused > 0)
                reportNotice(tr("%n dropped item(s) could not be played and were not added", "", iRefused));
        };
        queueAdd(pRequest);
    }
    catch (const std::exception &x)
    {
        // Logged and told in the person's words by the failure's one road.
        LogFailure('!', "clMainWindow", "dropEvent", x.what());
    }
    catch (...)
    {
        LogFailure('!', "clMainWindow", "dropEvent", "unknown exception");
    }
#else
    (void)pEvent;
#endif
}

void clMainWindow::showOffloadStatus()
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return;
    WindowGuarded('#', "showOffloadStatus", [this] {
        const int iOffload = gpEngine->GetOffload();
        showRoutine(tr("Offload: resampler=") + ((iOffload & 1) ? tr("enabled") : tr("disabled")) +
                        tr(" convolution=") + ((iOffload & 2) ? tr("enabled") : tr("disabled")),
                    10000);
    });
#endif
}
