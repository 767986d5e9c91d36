// The library tree: its rows, the rebuild from the configuration with the
// search mask and field filters, album rows unfolding into their tracks, and
// the selection of a library entry.
#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>

#include "app/Engine.h"
#include "app/Globals.h"
#include "app/Guard.h"
#include "app/MainWindow.h"
#include "app/TransportTree.h"
#include "base/DirEntry.h"
#include "base/FileIO.h"
#include "base/XmlElement.h"
#include "transports/playlist/Playlist.h"

#ifdef VLT_HAVE_TOUCH
#include VLT_PLAYER_MODEL_H
#endif

// The tree is kept for its sort column and is not given to the base class, so the row belongs to
// nobody until addTopLevelItems takes it.
QTransportTreeWidgetItem::QTransportTreeWidgetItem(QTreeWidget *pTreeP)
    : QTreeWidgetItem(QTreeWidgetItem::UserType), pTree(pTreeP)
{
    // Top-level rows are handed to the tree in one go once a rebuild has
    // made them all, which spares the tree a sort per row.
}

// Passing the parent to the base class inserts the row beneath it at once, and the parent then
// owns and deletes it.
QTransportTreeWidgetItem::QTransportTreeWidgetItem(QTreeWidget *pTreeP, QTreeWidgetItem *pParent)
    : QTreeWidgetItem(pParent, QTreeWidgetItem::UserType), pTree(pTreeP)
{
}

QTransportTreeWidgetItem::~QTransportTreeWidgetItem() = default;

// Text columns compare by the rules of the locale, so accented letters sort where a reader expects
// them. Column 0, which carries the icons, and a row without a tree fall back to Qt's own
// comparison.
bool QTransportTreeWidgetItem::operator<(const QTreeWidgetItem &other) const
{
    const int iColumn = pTree ? pTree->sortColumn() : -1;
    if (iColumn > 0)
        return QString::localeAwareCompare(data(iColumn, Qt::DisplayRole).toString(),
                                           other.data(iColumn, Qt::DisplayRole).toString()) < 0;
    return QTreeWidgetItem::operator<(other);
}

namespace
{
const char *const cpDefaultCover = "qrc:files/qml/images/default-cover2.png";

// A value as it was set: a folder named with a double quote is found.
QString Attribute(clXmlElement *pElement, const char *cpName)
{
    // A missing attribute gives a null QString, which callers treat like an empty one: an entry
    // without a performer is filed directly under its artist.
    clString *pValue = nullptr;
    if (!pElement->GetAttribute(&pValue, cpName))
        return QString();
    return QString::fromUtf8(clXmlElement::PlainValue(*pValue).c_str());
}

// "the" has three letters, so it finds "The Wall" but not "Over the Top"; "wall" has four and
// finds "The Wall". The start meant here is that of the whole field, not of each word in it.
bool StartsOrContains(const QString &strField, const QString &strWord)
{
    // Short words would match nearly everything anywhere in a name.
    if (strWord.length() <= 3)
        return strField.startsWith(strWord, Qt::CaseInsensitive);
    return strField.contains(strWord, Qt::CaseInsensitive);
}

QIcon StandardIcon(QStyle::StandardPixmap ePixmap)
{
    return QApplication::style()->standardIcon(ePixmap);
}

// A name not yet among the keys: "Album", "Album (2)", "Album (3)", ...
QString UniqueName(const QHash<QString, QString> &hashAlbums, const QString &strAlbum)
{
    if (!hashAlbums.contains(strAlbum))
        return strAlbum;
    // Albums are hash keys, so inserting a name twice would replace the first path and lose that
    // album. With "Live" and "Live (2)" taken, n = 2 fails and n = 3 returns "Live (3)".
    for (int n = 2;; n++)
    {
        const QString strTry = strAlbum + " (" + QString::number(n) + ")";
        if (!hashAlbums.contains(strTry))
            return strTry;
    }
}

void AddAlbumRows(QTreeWidget *pTree, QTreeWidgetItem *pParent, const QHash<QString, QString> &hashAlbums)
{
    for (auto it = hashAlbums.constBegin(); it != hashAlbums.constEnd(); ++it)
    {
        auto *pAlbum = new QTransportTreeWidgetItem(pTree, pParent);
        pAlbum->setIcon(0, StandardIcon(QStyle::SP_DirLinkIcon));
        pAlbum->setText(1, it.key());
        // Column 2 carries the path that transportItemExpanded and transportSelected read back.
        // Artist and performer rows leave it empty, which is how those methods tell them from
        // albums.
        pAlbum->setText(2, it.value());
        // The row has no children until it is first unfolded, and Qt shows no expander on a
        // childless row by default, so without this the tracks could not be reached.
        pAlbum->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
}
}

// Two separate modes. A search mask passes an entry as soon as one of the three fields matches,
// and the field filters are then ignored; without a mask, each filter that is set has to match its
// own field.
bool clMainWindow::transportPasses(const QString &strMask, const QString &strArtist,
                                   const QString &strPerformer, const QString &strAlbum) const
{
    if (strMask.isEmpty())
    {
        // The pairs hold pointers, so no expression or text is copied. exactMatch wants the whole
        // field: the filter "Bach" rejects "Bach Family", while "Bach*" accepts it.
        for (const auto &pair : {std::make_pair(&regexpArtist, &strArtist),
                                 std::make_pair(&regexpPerformer, &strPerformer),
                                 std::make_pair(&regexpAlbum, &strAlbum)})
            if (!pair.first->pattern().isEmpty() && !pair.first->exactMatch(*pair.second))
                return false;
        return true;
    }
    if (strMask.contains('*') || strMask.contains('?'))
    {
        const QRegExp regexpMask(strMask, Qt::CaseInsensitive, QRegExp::Wildcard);
        return regexpMask.exactMatch(strArtist) || regexpMask.exactMatch(strPerformer) ||
               regexpMask.exactMatch(strAlbum);
    }
    // One matching word is enough, so adding words widens the result. A mask made of spaces alone
    // has no words and passes nothing.
    for (const QString &strWord : strMask.split(' ', Qt::SkipEmptyParts))
        if (StartsOrContains(strArtist, strWord) || StartsOrContains(strPerformer, strWord) ||
            StartsOrContains(strAlbum, strWord))
            return true;
    return false;
}

// Rebuilds the tree in two steps: configuration entries that pass the filters are grouped by
// artist, performer and album in hashes, then rows are made from the groups. Pointers to earlier
// rows are invalid afterwards, since clearing the tree deletes them.
void clMainWindow::updateTransports(const QString &strMask)
{
    QTreeWidget *pTree = ui.treeTransports;
    // Pairs with the connect at the end. Without it each rebuild would add one more connection,
    // and a single activation would run the slot several times.
    disconnect(pTree, SIGNAL(itemActivated(QTreeWidgetItem *, int)),
               this, SLOT(transportSelected(QTreeWidgetItem *, int)));
    pTree->clear();
    pTree->setHeaderLabels({QString(), tr("Artist / Performer / Album / Song"), tr("Path")});

    WindowGuarded('!', "updateTransports", [&] {
        strTransportCover.clear();
        hashCovers.clear();
        QHash<QString, QTransportTreeEntry> hashArtists;
        clTransportMap mapTransports;

        clXmlElement *pTransport = XEConfig->GetElement("engine")->GetElement("transport");
        // The folders all share the key "directory", so equal_range walks each of them where a
        // plain lookup would find one.
        auto range = pTransport->mapElements.equal_range(clString("directory"));
        for (auto it = range.first; it != range.second; ++it)
        {
            clXmlElement *pDirectory = it->second;
            const QString strPath =
                QString::fromUtf8(clXmlElement::PlainValue(pDirectory->GetAttribute("path")).c_str());
            const QString strArtist = Attribute(pDirectory, "artist");
            const QString strPerformer = Attribute(pDirectory, "performer");
            const QString strAlbum = Attribute(pDirectory, "album");
            // The default picture goes to the touch view alone. hashCovers receives just the
            // covers that are configured, and it does so before the filter test, so entries hidden
            // from the tree keep theirs for transportSelected.
            QString strCover = cpDefaultCover;
            clString *pCover = nullptr;
            if (pDirectory->GetAttribute(&pCover, "cover"))
            {
                strCover = Attribute(pDirectory, "cover");
                hashCovers.insert(strPath, strCover);
            }
            if (!transportPasses(strMask, strArtist, strPerformer, strAlbum))
                continue;

            // The first use of an artist creates its group, and later entries with the same artist
            // join it.
            QTransportTreeEntry &entryArtist = hashArtists[strArtist];
            QHash<QString, QString> &hashAlbums =
                strPerformer.isEmpty() ? entryArtist.albums : entryArtist.performers[strPerformer].albums;
            hashAlbums.insert(UniqueName(hashAlbums, strAlbum), strPath);
            // The view gets the album name as configured, without the number that UniqueName may
            // have added for the tree row.
            if (pModel)
                mapTransports[strArtist].append(
                    clTransportItem(strPath, strArtist, strAlbum, strPerformer, strCover));
        }

        QList<QTreeWidgetItem *> listArtists;
        for (auto itArtist = hashArtists.constBegin(); itArtist != hashArtists.constEnd(); ++itArtist)
        {
            auto *pArtist = new QTransportTreeWidgetItem(pTree);
            pArtist->setIcon(0, StandardIcon(QStyle::SP_DirIcon));
            pArtist->setText(1, itArtist.key());
            const QTransportTreeEntry &entry = itArtist.value();
            for (auto itPerformer = entry.performers.constBegin();
                 itPerformer != entry.performers.constEnd(); ++itPerformer)
            {
                auto *pPerformer = new QTransportTreeWidgetItem(pTree, pArtist);
                pPerformer->setIcon(0, StandardIcon(QStyle::SP_DirIcon));
                pPerformer->setText(1, itPerformer.key());
                AddAlbumRows(pTree, pPerformer, itPerformer.value().albums);
            }
            AddAlbumRows(pTree, pArtist, entry.albums);
            listArtists.append(pArtist);
        }
        // The tree takes ownership here. Sorting has to follow, because the hashes deliver
        // artists, performers and albums in no particular order.
        pTree->addTopLevelItems(listArtists);
        pTree->sortItems(1, Qt::AscendingOrder);
        pTree->setColumnWidth(0, 96);
        pTree->resizeColumnToContents(1);
#ifdef VLT_HAVE_TOUCH
        if (pModel)
            pModel->setTransports(mapTransports);
#else
        (void)mapTransports;
#endif
    });

    connect(pTree, SIGNAL(itemActivated(QTreeWidgetItem *, int)),
            this, SLOT(transportSelected(QTreeWidgetItem *, int)));
}

void clMainWindow::searchMaskEdited()
{
    updateTransports(ui.lineEditSearch->text());
}

void clMainWindow::searchChanged(QString strText)
{
    updateTransports(strText);
}

// A leading '#' selects a regular expression: "#B.*h" is stored as "B.*h", while "B*h" without the
// sign is a wildcard. regexpField must be one of the window's three filter members, since
// transportPasses reads those.
void clMainWindow::setFieldFilter(QRegExp &regexpField, const QString &strText)
{
    regexpField.setCaseSensitivity(Qt::CaseInsensitive);
    if (strText.startsWith('#'))
    {
        regexpField.setPatternSyntax(QRegExp::RegExp);
        regexpField.setPattern(strText.mid(1));
    }
    else
    {
        regexpField.setPatternSyntax(QRegExp::Wildcard);
        regexpField.setPattern(strText);
    }
    // The mask has to be empty here, because transportPasses skips the field filters as soon as it
    // is given one.
    updateTransports(QString());
}

void clMainWindow::filterArtistEdited()
{
    setFieldFilter(regexpArtist, ui.lineEditArtistFilter->text());
}

void clMainWindow::filterPerformerEdited()
{
    setFieldFilter(regexpPerformer, ui.lineEditPerformerFilter->text());
}

void clMainWindow::filterAlbumEdited()
{
    setFieldFilter(regexpAlbum, ui.lineEditAlbumFilter->text());
}

void clMainWindow::transportItemExpanded(QTreeWidgetItem *pItem)
{
    ui.treeTransports->resizeColumnToContents(1);
    if (!pItem)
        return;
    WindowGuarded('#', "transportItemExpanded", [&] {
        // Artist and performer rows stop here for lack of a path, and an album that has its tracks
        // stops at the child count. An album that gave none is read again the next time it is
        // unfolded.
        const QString strPath = pItem->text(2);
        // Tracks of an album are read once per rebuild.
        if (strPath.isEmpty() || pItem->childCount() > 0)
            return;
        const clString strPathU(strPath.toUtf8().constData());
        // A playlist local to this call reads the titles, so the engine's own transport is left
        // alone. A folder is scanned, and another path is opened as a file.
        clPlaylist Playlist;
        const bool bRead = clDirEntry::IsDir(strPathU) ? Playlist.AddDirectory(strPathU.c_str())
                                                       : Playlist.Open(strPathU.c_str());
        if (!bRead)
            return;
        const QIcon iconFile = StandardIcon(QStyle::SP_FileIcon);
        for (unsigned uTrack = 1; uTrack <= Playlist.GetLastTrack(); uTrack++)
        {
            // The track's file name lands in column 2, so activating a track row takes the same
            // way through transportSelected as an album row does.
            auto *pTrack = new QTransportTreeWidgetItem(ui.treeTransports, pItem);
            pTrack->setData(0, Qt::DecorationRole, iconFile);
            const char *cpName = Playlist.GetTrackName(uTrack);
            const char *cpFile = Playlist.GetTrackFileName(uTrack);
            pTrack->setText(1, cpName ? QString::fromUtf8(cpName) : QString());
            pTrack->setText(2, cpFile ? QString::fromUtf8(cpFile) : QString());
        }
    });
}

void clMainWindow::transportItemCollapsed(QTreeWidgetItem *)
{
    ui.treeTransports->resizeColumnToContents(1);
}

// Rows without a path, those of artists and performers, do nothing when activated.
void clMainWindow::transportSelected(QTreeWidgetItem *pItem, int)
{
    if (!gpEngine || !pItem)
        return;
    const QString strPath = pItem->data(2, Qt::DisplayRole).toString();
    if (!strPath.isEmpty())
        transportSelected(strPath);
}

// Serves the tree and the touch view alike. A folder or a playlist file becomes the transport
// itself; a URI or a single file is queued as an addition to the playlist. So an album folder
// replaces the source, while one song from it joins the list.
void clMainWindow::transportSelected(const QString &strPath)
{
#ifdef VLT_HAVE_ENGINE
    if (strPath.isEmpty() || !gpEngine)
        return;
    WindowGuarded('#', "transportSelected", [&] {
        const clString strPathU(strPath.toUtf8().constData());
        const bool bList = isPlaylistFile(strPath);
        if (isURI(strPath) || (!clDirEntry::IsDir(strPathU) && !bList))
        {
            // A library entry whose folder or file went is named, not passed over.
            if (!isURI(strPath) && !clDirEntry::IsFile(strPathU))
                throw clException("Cannot play " + strPath.toStdString() + ": no such file or folder");
            // A request with a single item, which is why fnEnd may look at the front of vecItems.
            // fnEnd works on the request handed to it and does not capture pRequest: a request
            // holding a shared pointer to itself would never be freed.
            auto pRequest = std::make_shared<clAddRequest>();
            pRequest->vecItems.resize(1);
            pRequest->vecItems.front().strText = strPath;
            pRequest->fnBegin = [this] { switchToPlaylist(); };
            // A failure is thrown first, so the notice and the skipped entries are reported only
            // for a request that went through.
            pRequest->fnEnd = [this](clAddRequest &Request) {
                if (!Request.strFailure.empty())
                    throw clException(Request.strFailure);
                if (!Request.vecItems.front().strNothing.isEmpty())
                    reportNotice(Request.vecItems.front().strNothing);
                tellSkipped(Request.vecSkipped);
            };
            queueAdd(pRequest);
        }
        else
        {
            setTransport(strPathU);
            // An album without a configured cover gets an empty string here, not the default
            // picture.
            strTransportCover = hashCovers.value(strPath);
            updateTrackDetails(1);
            updateAlbumInfo("00/00");
            updateTimeInfo("00:00", 0, 0);
        }
    });
#else
    (void)strPath;
#endif
}

void clMainWindow::switchToPlaylist()
{
#ifdef VLT_HAVE_ENGINE
    // The list kept while an album played takes the new entries after its own.
    if (gpEngine->IsPlaylist())
        return;
    setTransport(clString());
#endif
}

// The kept playlist is loaded before the saved source is opened. If the saved source is that
// playlist itself, loading is left to openTransport, so the file is not read twice.
void clMainWindow::openSavedSource(const clString &strSaved, bool bLoadList)
{
#ifdef VLT_HAVE_ENGINE
    // An album was the source: the playlist kept beside it comes back too,
    // unless the list is there already (kept in memory, not from the file).
    const clString strPlaylist = playlistFile();
    // The list in memory wins over the file: with entries already there, nothing is loaded and
    // they stay as they are. The file is looked for last, after the cheaper tests have passed.
    if (bLoadList && !strPlaylist.IsEmpty() && strSaved != strPlaylist && gpEngine->PlaylistIsEmpty() &&
        clFileIO::Exists(strPlaylist.c_str()))
        gpEngine->PlaylistLoad(strPlaylist);
#endif
    openTransport(strSaved);
}
