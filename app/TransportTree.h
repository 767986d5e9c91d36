// The library tree of the main window: the library as the touch view gets
// it, the grouping record of a tree rebuild and the tree's row class.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QTreeWidgetItem>

#include "app/TransportItem.h"

class QTreeWidget;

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
