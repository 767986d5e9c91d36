// clDialogPaths: the library entries (music folders and playlist files with
// their artist, album, performer and cover), added one folder at a time or
// by a scan of a whole tree.
#pragma once

#include <sys/types.h>

#include <set>
#include <utility>

#include <QDialog>
#include <QHash>
#include <QMap>
#include <QString>

#include "base/String.h"
#include "ui_dialogPaths.h"

class QLabel;
class QSettings;
class QTableWidgetItem;
class clDialogProgress;
class clXmlElement;

class clDialogPaths : public QDialog, public Ui_dialogPaths
{
    Q_OBJECT

public:
    using Tags = QHash<QString, QString>;

    clDialogPaths(QWidget *parent, clXmlElement *transport);
    ~clDialogPaths() override;

    void realize();
    void setHeaders();
    // Writes the entries into the transport element; true when it did.
    bool accepted();

    // The folder picker; empty means cancel.
    virtual QString getDirectory(const QString &strTitle);
    bool getPathMetadata(const QString &path, int kind, Tags &tags);
    static QString tagString(const char *cpText);
    static bool isAudioFile(const clString &name, int &kind);
    static bool isCoverFile(const clString &name);
    static bool isPlaylistFile(const clString &name);
    static QString toConfigString(const QString &strValue);

    void addDirectory(const QString &path, int kind);
    void addPlaylist(const QString &path, const QString &name);
    void setCover(const QString &path, const QString &imagePath);

public slots:
    void accept() override;
    void clickedAdd();
    void clickedAddTree();
    void clickedRemove();
    void clickedRemoveAll();
    void itemChanged(QTableWidgetItem *item);
    // Asks a running tree scan to stop at its next step.
    void cancelScan();

public:
    bool bStructureOnly;
    clXmlElement *pTransport;
    QMap<QString, Tags> mapPaths;
    QString strLastPath;
    QSettings *pSettings;

    // Bounds of a tree scan: folder depth below the root and folder
    // entries seen; a folder reached twice (a link cycle) is walked once.
    unsigned uMaxDepth = 32;
    unsigned long ulMaxEntries = 200000;
    // What the last scan met, for the person and for tests.
    unsigned long ulScanEntries = 0;
    unsigned long ulScanFolders = 0;
    bool bScanLimited = false;
    bool bScanCancelled = false;

protected:
    // One folder of a tree scan and, within the bounds, its subfolders.
    void scanTree(const clString &strDir, unsigned uDepth);
    void appendRow(const QString &path, const Tags &tags);
    void connectItemChanged(bool bOn);

    clDialogProgress *pProgress = nullptr;
    // The progress box's line naming the folder being scanned.
    QLabel *pScanFolder = nullptr;
    std::set<std::pair<dev_t, ino_t>> setScanned;
};
