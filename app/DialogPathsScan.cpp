// The adding side of the library dialog: one folder, or every music folder
// and playlist file of a tree, with tags read from the first track a
// reader finds (or from the folder names).
#include <sys/stat.h>

#include <memory>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include "app/DialogConfig.h"
#include "app/DialogPaths.h"
#include "app/DialogProgress.h"
#include "base/DirEntry.h"
#include "transports/ReadDSD.h"
#include "transports/ReadFLAC.h"
#include "transports/ReadWAV.h"

namespace
{
constexpr const char *CLASS = "clDialogPaths";

// The second number comes from mapPaths during a scan, so it counts library entries.
// clickedAddTree measures this same text with the entry bound in both places to size the bar.
QString ScanCountText(unsigned long ulFolders, unsigned long ulEntries)
{
    return clDialogPaths::tr("%1 folders scanned, %2 entries listed").arg(ulFolders).arg(ulEntries);
}
}

// The picker opens at strLastPath, the folder chosen last. Cancel gives an empty string, which the
// separator conversion leaves empty, so callers need only test isEmpty().
QString clDialogPaths::getDirectory(const QString &strTitle)
{
    return QDir::toNativeSeparators(
        QFileDialog::getExistingDirectory(this, strTitle, strLastPath, QFileDialog::ShowDirsOnly));
}

// A null pointer becomes an empty string, so callers that must tell a missing tag from an empty
// one have to test the pointer themselves. Double quotes turn into single ones: Live "77" is
// stored as Live '77'.
QString clDialogPaths::tagString(const char *cpText)
{
    QString strOut = cpText ? QString::fromUtf8(cpText) : QString("");
    strOut.replace(QChar('"'), QChar('\''));
    return strOut;
}

// Writes kind only on a match. The numbers are the ones getPathMetadata switches on to choose a
// reader, so the two lists must change together; 0 is not given here because there it means "try
// each reader".
bool clDialogPaths::isAudioFile(const clString &name, int &kind)
{
    const QString strName = QString::fromUtf8(name.c_str());
    const struct
    {
        const char *cpExt;
        int iKind;
    } aKinds[] = {{".flac", 1}, {".wav", 2}, {".aif", 3}, {".aiff", 3}, {".dff", 4}, {".dsf", 5}};
    for (const auto &k : aKinds)
        if (strName.endsWith(k.cpExt, Qt::CaseInsensitive))
        {
            kind = k.iKind;
            return true;
        }
    return false;
}

// Needs both an image extension and one of three words anywhere in the name: "Folder.JPG" and
// "my-cover.png" pass, "front.jpg" does not.
bool clDialogPaths::isCoverFile(const clString &name)
{
    const QString strName = QString::fromUtf8(name.c_str());
    const bool bImage = strName.endsWith(".jpg", Qt::CaseInsensitive) ||
                        strName.endsWith(".png", Qt::CaseInsensitive) ||
                        strName.endsWith(".jpeg", Qt::CaseInsensitive);
    return bImage && (strName.contains("cover", Qt::CaseInsensitive) ||
                      strName.contains("folder", Qt::CaseInsensitive) ||
                      strName.contains("sleeve", Qt::CaseInsensitive));
}

bool clDialogPaths::isPlaylistFile(const clString &name)
{
    const QString strName = QString::fromUtf8(name.c_str());
    return strName.endsWith(".pls", Qt::CaseInsensitive) || strName.endsWith(".m3u", Qt::CaseInsensitive) ||
           strName.endsWith(".m3u8", Qt::CaseInsensitive);
}

// Fills tags for a folder and returns true when the folder may be added. bResult stays false
// unless the body reaches one of its two successful ends, and callers add nothing on false.
bool clDialogPaths::getPathMetadata(const QString &path, int kind, Tags &tags)
{
    bool bResult = false;
    Guarded('!', CLASS, "getPathMetadata", [&] {
        bool bArtist = false;
        bool bAlbum = false;
        if (!bStructureOnly)
        {
            const QByteArray baPath = path.toUtf8();
            std::unique_ptr<clAudioTransport> pReader;
            // Takes ownership of the new reader: one that does not open is freed when p goes out
            // of scope, and one that does moves into pReader.
            auto tryOpen = [&](clAudioTransport *pNew) {
                std::unique_ptr<clAudioTransport> p(pNew);
                if (p->Open(baPath.constData()))
                    pReader = std::move(p);
                return pReader != nullptr;
            };
            switch (kind)
            {
            case 0:
                // The || chain stops at the first reader that opens, so later ones are not even
                // created. clickedAdd comes here because it has not looked at the files.
                tryOpen(new clReadFLAC) || tryOpen(new clReadWAV) || tryOpen(new clReadDSD);
                break;
            case 1: tryOpen(new clReadFLAC); break;
            case 2:
            case 3: tryOpen(new clReadWAV); break;
            case 4:
            case 5: tryOpen(new clReadDSD); break;
            default: break;
            }
            // With no reader there is no fallback to the folder names: the return leaves the
            // lambda with bResult still false.
            if (!pReader)
                return;
            const char *cpArtist = pReader->GetArtistName();
            const char *cpAlbum = pReader->GetAlbumName();
            tags["artist"] = tagString(cpArtist);
            tags["performer"] = tagString(pReader->GetPerformerName());
            tags["album"] = tagString(cpAlbum);
            // The raw pointers decide, not the converted text: a tag that is present but empty
            // counts as found, and no folder name replaces it.
            bArtist = cpArtist != nullptr;
            bAlbum = cpAlbum != nullptr;
            if (bArtist && bAlbum)
            {
                bResult = true;
                return;
            }
        }
        // What the tags leave open comes from the folder names.
        QStringList listParts = path.split('/', Qt::SkipEmptyParts);
        // For /music/Artist/Album the three parts give album "Album" and, once the last is
        // removed, artist "Artist". A path of two parts or fewer fills in nothing here but still
        // succeeds.
        if (listParts.size() > 2)
        {
            if (!bAlbum)
                tags["album"] = tagString(listParts.last().toUtf8().constData());
            listParts.removeLast();
            if (!bArtist)
                tags["artist"] = tagString(listParts.last().toUtf8().constData());
        }
        bResult = true;
    });
    return bResult;
}

void clDialogPaths::clickedAdd()
{
    // Read before any folder is examined, because getPathMetadata takes the choice from this
    // member.
    bStructureOnly = checkBoxStructure->isChecked();
    const QString strFolder = getDirectory(tr("Select a directory to add"));
    if (strFolder.isEmpty())
        return;
    strLastPath = strFolder;
    if (mapPaths.contains(strFolder))
        return;
    Tags tags;
    if (!getPathMetadata(strFolder, 0, tags))
        return;
    mapPaths[strFolder] = tags;
    // A table with sorting on may move a row as soon as a cell is set, so sorting is off while the
    // row is filled; itemChanged is disconnected so that filling does not look like an edit.
    connectItemChanged(false);
    tableWidgetPaths->setSortingEnabled(false);
    appendRow(strFolder, tags);
    tableWidgetPaths->setSortingEnabled(true);
    connectItemChanged(true);
}

// Only raises the flag. The click arrives while scanTree processes events, and the walk ends at
// its next test of the flag.
void clDialogPaths::cancelScan()
{
    bScanCancelled = true;
}

void clDialogPaths::clickedAddTree()
{
    bStructureOnly = checkBoxStructure->isChecked();
    const QString strRoot = getDirectory(tr("Select a root of a tree to add"));
    if (strRoot.isEmpty())
        return;
    strLastPath = strRoot;

    ulScanEntries = 0;
    ulScanFolders = 0;
    bScanLimited = false;
    bScanCancelled = false;
    // Folders remembered from an earlier scan would otherwise be skipped as already walked.
    setScanned.clear();

    // The pulse shows how far the scan got; its Cancel button (or Escape)
    // stops the walk before its next folder.
    std::unique_ptr<clDialogProgress> upProgress(new clDialogProgress(this));
    // Borrowed: upProgress owns the box, and the box owns the label and button created with it as
    // parent.
    pProgress = upProgress.get();
    QProgressBar *pBar = pProgress->progressBar;
    // The folder being read on a line of its own above the bar, as wide as
    // the plain box's bar; its name is elided to the line, never widens it.
    pScanFolder = new QLabel(pProgress);
    pScanFolder->setObjectName("labelScanFolder");
    pScanFolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pScanFolder->setMinimumWidth(pBar->minimumWidth());
    pBar->setTextVisible(true);
    pBar->setFormat(tr("Scanning..."));
    // A bar below its minimum shows no text at all.
    pBar->setValue(pBar->minimum());
    // The bar holds its count whole up to the scan's bounds.
    pBar->setMinimumWidth(pBar->fontMetrics().horizontalAdvance(ScanCountText(ulMaxEntries, ulMaxEntries)) +
                          2 * pBar->fontMetrics().averageCharWidth());
    auto *pCancel = new QPushButton(tr("Cancel"), pProgress);
    pCancel->setObjectName("pushButtonCancel");
    if (auto *pLayout = qobject_cast<QBoxLayout *>(pProgress->layout()))
    {
        // The bar leaves its old place in the layout so it can share a row with Cancel; the
        // stretch of 1 gives it the width the button does not need.
        pLayout->removeWidget(pBar);
        auto *pRow = new QHBoxLayout;
        pRow->addWidget(pBar, 1);
        pRow->addWidget(pCancel);
        pLayout->addWidget(pScanFolder);
        pLayout->addLayout(pRow);
    }
    connect(pCancel, SIGNAL(clicked()), this, SLOT(cancelScan()));
    // Escape makes a QDialog emit rejected(), so it ends in the same slot as the button.
    connect(pProgress, SIGNAL(rejected()), this, SLOT(cancelScan()));
    pProgress->start();
    // The walk runs on the GUI thread, so the box gets its first chance to be drawn here.
    QCoreApplication::processEvents(QEventLoop::AllEvents);

    // Held off for the whole walk, since addDirectory and addPlaylist append rows without doing
    // this themselves.
    connectItemChanged(false);
    tableWidgetPaths->setSortingEnabled(false);
    Guarded('!', CLASS, "clickedAddTree", [&] {
        // The root itself must be readable: that failure is the person's to see.
        clDirEntry root;
        root.ReadDir(clString(strRoot.toUtf8().constData()));
        scanTree(clString(strRoot.toUtf8().constData()), 0);
    });
    tableWidgetPaths->setSortingEnabled(true);
    connectItemChanged(true);
    // Cleared before the box is destroyed, so neither pointer outlives its widget; scanTree tests
    // both before use.
    pProgress = nullptr;
    pScanFolder = nullptr;
    upProgress.reset();

    // A cancelled scan ends without a message even if it also met a limit. Rows added before
    // either stop remain.
    if (bScanLimited && !bScanCancelled)
    {
        const QString strText = tr("The scan stopped at its limits (%1 folder levels, %2 entries); "
                                   "the folders found so far were added.")
                                    .arg(uMaxDepth)
                                    .arg(ulMaxEntries);
        LogFailure('?', CLASS, "clickedAddTree", strText.toUtf8().constData());
        QMessageBox::information(this, tr("Library"), strText, QMessageBox::Ok);
    }
}

void clDialogPaths::scanTree(const clString &strDir, unsigned uDepth)
{
    // The entry bound ends the whole walk; the depth bound only the branch.
    if (bScanCancelled || ulScanEntries > ulMaxEntries)
        return;
    // A folder met again (through a link, possibly a cycle) is walked once.
    struct stat sDir;
    // stat follows links, so a link and its target give the same device and inode pair, and the
    // second insert fails. A folder that cannot be examined is passed over too.
    if (stat(strDir.c_str(), &sDir) != 0 || !setScanned.insert({sDir.st_dev, sDir.st_ino}).second)
        return;

    clDirEntry node;
    try
    {
        node.ReadDir(strDir);
    }
    catch (const std::exception &x)
    {
        // An unreadable subfolder is passed over; the root was checked.
        if (uDepth == 0)
            throw;
        LogFailure('!', CLASS, "clickedAddTree", x.what());
        return;
    }
    // The folder is counted before the test, so the one that crosses the bound adds nothing:
    // 199990 + 20 gives 200010 and stops, while exactly 200000 goes on. The total stays above the
    // bound, so the test at the top then ends each remaining call.
    ulScanEntries += node.mapFiles.size() + node.mapDirs.size();
    ulScanFolders++;
    if (ulScanEntries > ulMaxEntries)
    {
        bScanLimited = true;
        return;
    }

    // "/music/A/" becomes "/music/A", the form used as key in mapPaths, while "/" stays whole. The
    // joins further down use node.strPath as it is and add no separator.
    clString strFolder = node.strPath;
    if (strFolder.Size() > 1 && strFolder.EndsWith("/"))
        strFolder = strFolder.SubString(0, static_cast<unsigned>(strFolder.Size() - 1));
    const QString strFolderQ = QString::fromUtf8(strFolder.c_str());

    // The box shows this folder while its files are read (the slow part),
    // so it is drawn before they are; both ends of a long path stay.
    if (pProgress)
        pProgress->progressBar->setFormat(
            ScanCountText(ulScanFolders, static_cast<unsigned long>(mapPaths.size())));
    if (pScanFolder)
    {
        const QString strShown = QDir::toNativeSeparators(strFolderQ);
        pScanFolder->setToolTip(strShown);
        pScanFolder->setText(
            pScanFolder->fontMetrics().elidedText(strShown, Qt::ElideMiddle, pScanFolder->width()));
    }
    // Also delivers a pending Cancel, hence the test right after it, before any file is opened.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (bScanCancelled)
        return;

    // The first audio file only chooses the reader; the folder becomes one entry however many
    // tracks it holds.
    for (const auto &file : node.mapFiles)
    {
        int iKind = 0;
        if (isAudioFile(file.first, iKind))
        {
            addDirectory(strFolderQ, iKind);
            break;
        }
    }
    // Must follow addDirectory: setCover changes existing entries only, so an image in a folder
    // that is not in the library is ignored.
    for (const auto &file : node.mapFiles)
        if (isCoverFile(file.first))
        {
            setCover(strFolderQ, QString::fromUtf8((node.strPath + file.first).c_str()));
            break;
        }
    // No break here: each playlist file is an entry of its own, keyed by its file path.
    for (const auto &file : node.mapFiles)
        if (isPlaylistFile(file.first))
            addPlaylist(QString::fromUtf8((node.strPath + file.first).c_str()),
                        QString::fromUtf8(file.first.c_str()));

    for (const auto &dir : node.mapDirs)
    {
        if (bScanCancelled)
            return;
        // With a limit of 32, a folder at depth 32 is still read, but its subfolders would be at
        // 33 and are left out.
        if (uDepth + 1 > uMaxDepth)
        {
            bScanLimited = true;
            continue;
        }
        scanTree(node.strPath + dir.first, uDepth + 1);
    }
}

// An entry already present keeps its tags. The caller must have switched off sorting and
// itemChanged.
void clDialogPaths::addDirectory(const QString &path, int kind)
{
    if (mapPaths.contains(path))
        return;
    Tags tags;
    if (!getPathMetadata(path, kind, tags))
        return;
    mapPaths[path] = tags;
    appendRow(path, tags);
}

void clDialogPaths::addPlaylist(const QString &path, const QString &name)
{
    if (mapPaths.contains(path))
        return;
    Tags tags;
    tags["album"] = name;
    mapPaths[path] = tags;
    appendRow(path, tags);
}

void clDialogPaths::setCover(const QString &path, const QString &imagePath)
{
    auto it = mapPaths.find(path);
    if (it != mapPaths.end())
        it.value()["cover"] = QUrl::fromLocalFile(imagePath).toString();
}
