// The library as the window and the touch view see it: one entry of the
// configuration's library list, the artist key the view orders by, the
// grouping record of a tree rebuild and the tree's row class.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QTreeWidgetItem>

class QTreeWidget;

// One library entry: a folder or playlist file with its tags and cover URL.
class clTransportItem
{
public:
    clTransportItem(const QString &strPathP = QString(), const QString &strArtistP = QString(),
                    const QString &strAlbumP = QString(), const QString &strPerformerP = QString(),
                    const QString &strCoverP = QString())
        : path(strPathP), artist(strArtistP), album(strAlbumP), performer(strPerformerP),
          cover(strCoverP)
    {
    }
    virtual ~clTransportItem() = default;
    clTransportItem(const clTransportItem &) = default;
    clTransportItem &operator=(const clTransportItem &) = default;

    QString path;
    QString artist;
    QString album;
    QString performer;
    QString cover;
};

// An artist name ordered as the user's locale orders it.
class QInterfaceString : public QString
{
public:
    QInterfaceString() = default;
    QInterfaceString(const QString &str) : QString(str) {}
    bool operator<(const QInterfaceString &other) const
    {
        return QString::localeAwareCompare(*this, other) < 0;
    }
};

// The library grouped by artist, as the touch view receives it.
typedef QMap<QInterfaceString, QList<clTransportItem> > clTransportMap;

// Albums of one artist or performer while the tree is rebuilt.
struct QTransportTreeEntry
{
    QHash<QString, QString> albums;                   // unique album name -> path
    QHash<QString, QTransportTreeEntry> performers;   // only on artist entries
};

// A row of the library tree; sorts by the locale's order of its text in the
// tree's sort column.
class QTransportTreeWidgetItem : public QTreeWidgetItem
{
public:
    explicit QTransportTreeWidgetItem(QTreeWidget *pTreeP);
    QTransportTreeWidgetItem(QTreeWidget *pTreeP, QTreeWidgetItem *pParent);
    ~QTransportTreeWidgetItem() override;

    bool operator<(const QTreeWidgetItem &other) const override;

    QTreeWidget *pTree;
};
