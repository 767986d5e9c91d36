/*
 * Edits the directory entries of the transport element: a path with its artist, album and
 * performer. mapPaths, keyed by path, is the data, and the table is a view of it: realize() fills
 * the map and then the rows, itemChanged() carries cell edits back, and accepted() writes the map
 * without looking at the table. The path cell of each row keeps its map key in the user role,
 * which ties row and entry together wherever sorting moves the row. Code that changes one side has
 * to change the other.
 */
#include "app/DialogPaths.h"

#include <QMessageBox>
#include <QSettings>
#include <QtDebug>

#include "app/DialogConfig.h"
#include "app/Globals.h"

using namespace dlgcfg;

namespace
{
constexpr const char *CLASS = "clDialogPaths";

// The directory children the dialog read (those with a path); the others
// stay in the element untouched.
bool HasPath(clXmlElement *pChild)
{
    clString *pValue = nullptr;
    return pChild->GetAttribute(&pValue, "path");
}
}

clDialogPaths::clDialogPaths(QWidget *parent, clXmlElement *transport)
    : QDialog(parent), bStructureOnly(false), pTransport(transport), pSettings(nullptr)
{
}

clDialogPaths::~clDialogPaths() = default;

void clDialogPaths::setHeaders()
{
    tableWidgetPaths->setColumnCount(4);
    const char *acpHeaders[] = {"Path", "Artist", "Album", "Performer"};
    for (int i = 0; i < 4; i++)
        tableWidgetPaths->setHorizontalHeaderItem(i, new QTableWidgetItem(tr(acpHeaders[i])));
}

void clDialogPaths::realize()
{
    setupUi(this);
    mapPaths.clear();
    setHeaders();
    if (pTransport)
    {
        auto range = pTransport->mapElements.equal_range(clString("directory"));
        for (auto it = range.first; it != range.second; ++it)
        {
            clXmlElement *pDir = it->second;
            // An entry without a path cannot be shown; it is kept as it is
            // and the others are still read.
            if (!HasPath(pDir))
            {
                LogFailure('!', CLASS, "realize", "clXmlElement::GetAttribute(): not found");
                continue;
            }
            // A missing attribute and an empty one both come back as an empty string.
            auto text = [pDir](const char *cpKey) {
                clString *pValue = nullptr;
                return pDir->GetAttribute(&pValue, cpKey)
                           ? QString::fromUtf8(clXmlElement::PlainValue(*pValue).c_str())
                           : QString("");
            };
            Tags tags;
            tags["artist"] = text("artist");
            tags["album"] = text("album");
            const QString strPerformer = text("performer");
            const QString strCover = text("cover");
            // Performer and cover enter the tags only when they have text, so loading and saving
            // alone does not add empty attributes. The cover has no column; it survives an OK
            // because it stays in the map.
            if (!strPerformer.isEmpty())
                tags["performer"] = strPerformer;
            if (!strCover.isEmpty())
                tags["cover"] = strCover;
            // If two entries have the same path, the later one replaces the earlier, and one
            // directory is written on OK.
            mapPaths[text("path")] = tags;
        }
    }
    // With sorting on, setting the path cell could move the new row at once, and the remaining
    // cells would land in whatever row then has that number.
    tableWidgetPaths->setSortingEnabled(false);
    for (auto it = mapPaths.constBegin(); it != mapPaths.constEnd(); ++it)
        appendRow(it.key(), it.value());
    tableWidgetPaths->setSortingEnabled(true);
    tableWidgetPaths->sortItems(0, Qt::AscendingOrder);

    connect(pushButtonAdd, SIGNAL(clicked()), this, SLOT(clickedAdd()));
    connect(pushButtonAddTree, SIGNAL(clicked()), this, SLOT(clickedAddTree()));
    connect(pushButtonRemove, SIGNAL(clicked()), this, SLOT(clickedRemove()));
    connect(pushButtonRemoveAll, SIGNAL(clicked()), this, SLOT(clickedRemoveAll()));
    // Connected after the rows are filled, so that building the table is not taken for editing.
    connectItemChanged(true);

    pSettings = new QSettings(VLT_ORGANIZATION, VLT_APPLICATION, this);
    // The group stays open, so accepted() reaches the same "LastPath" key without naming the group
    // again.
    pSettings->beginGroup("PathsDialog");
    strLastPath = pSettings->value("LastPath", QString("")).toString();
}

// The unique connection makes switching on twice harmless: itemChanged() still runs once per
// change.
void clDialogPaths::connectItemChanged(bool bOn)
{
    if (bOn)
        connect(tableWidgetPaths, SIGNAL(itemChanged(QTableWidgetItem *)), this,
                SLOT(itemChanged(QTableWidgetItem *)), Qt::UniqueConnection);
    else
        disconnect(tableWidgetPaths, SIGNAL(itemChanged(QTableWidgetItem *)), this,
                   SLOT(itemChanged(QTableWidgetItem *)));
}

// Adds the row only; the entry has to be in mapPaths already, and sorting has to be off while the
// cells are set. value() yields an empty text for a missing tag without inserting it.
void clDialogPaths::appendRow(const QString &path, const Tags &tags)
{
    const int iRow = tableWidgetPaths->rowCount();
    tableWidgetPaths->insertRow(iRow);
    // The path cell remembers the entry it shows, so that an edit of the
    // path renames the entry instead of leaving the old one behind.
    auto *pPath = new QTableWidgetItem(path);
    pPath->setData(Qt::UserRole, path);
    tableWidgetPaths->setItem(iRow, 0, pPath);
    tableWidgetPaths->setItem(iRow, 1, new QTableWidgetItem(tags.value("artist")));
    tableWidgetPaths->setItem(iRow, 2, new QTableWidgetItem(tags.value("album")));
    tableWidgetPaths->setItem(iRow, 3, new QTableWidgetItem(tags.value("performer")));
}

// Turns double quotes in a tag value into single ones: 12" Mix becomes 12' Mix.
QString clDialogPaths::toConfigString(const QString &strValue)
{
    QString strOut = strValue;
    strOut.replace(QChar('"'), QChar('\''));
    return strOut;
}

void clDialogPaths::accept()
{
    if (accepted())
        QDialog::accept();
}

bool clDialogPaths::accepted()
{
    const bool bDone = Guarded('!', CLASS, "accepted", [this] {
        if (pTransport == nullptr)
            return;
        // The new list is complete before ReplaceChildren() touches the element, so a failure
        // while building it changes nothing. HasPath limits the replacement to entries that
        // realize() could show.
        ElementList listNew;
        for (auto it = mapPaths.constBegin(); it != mapPaths.constEnd(); ++it)
        {
            auto pDir = std::make_unique<clXmlElement>("directory");
            pDir->SetAttribute("path", it.key().toUtf8().constData());
            for (auto tag = it.value().constBegin(); tag != it.value().constEnd(); ++tag)
                pDir->SetAttribute(tag.key().toUtf8().constData(),
                                   toConfigString(tag.value()).toUtf8().constData());
            listNew.push_back(std::move(pDir));
        }
        ReplaceChildren(pTransport, "directory", HasPath, std::move(listNew));
    });
    // The last path is remembered only after a successful write; pSettings is null until realize()
    // has run.
    if (bDone && pSettings)
        pSettings->setValue("LastPath", strLastPath);
    return bDone;
}

void clDialogPaths::clickedRemove()
{
    // The selection is fetched anew for each row because removeRow() deletes the items, leaving
    // pointers from an earlier list dangling. A row with four selected cells is thus removed once,
    // and the loop ends when nothing is selected.
    for (;;)
    {
        const QList<QTableWidgetItem *> listSelected = tableWidgetPaths->selectedItems();
        if (listSelected.isEmpty())
            break;
        const int iRow = tableWidgetPaths->row(listSelected.first());
        if (iRow < 0)
        {
            qWarning("clDialogPaths::clickedRemove(): invalid row");
            // Leaving the loop here keeps an item without a row from being met again endlessly.
            tableWidgetPaths->clearSelection();
            break;
        }
        QTableWidgetItem *pPath = tableWidgetPaths->item(iRow, 0);
        // The key comes from the user role, and before removeRow(), which destroys the item that
        // holds it.
        if (pPath)
            mapPaths.remove(pPath->data(Qt::UserRole).toString());
        tableWidgetPaths->removeRow(iRow);
    }
}

void clDialogPaths::clickedRemoveAll()
{
    if (QMessageBox::question(this, tr("Confirmation"), tr("Are you sure you want to remove all entries?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    mapPaths.clear();
    // clear() drops the items and the headers but keeps the number of rows, hence the loop below
    // and the second call of setHeaders().
    tableWidgetPaths->clear();
    while (tableWidgetPaths->rowCount() > 0)
        tableWidgetPaths->removeRow(0);
    setHeaders();
}

void clDialogPaths::itemChanged(QTableWidgetItem *item)
{
    const int iRow = item->row();
    QTableWidgetItem *apCells[4];
    // A row with a cell still missing is being built, not edited, and is ignored.
    for (int i = 0; i < 4; i++)
        if ((apCells[i] = tableWidgetPaths->item(iRow, i)) == nullptr)
            return;
    const QString strOld = apCells[0]->data(Qt::UserRole).toString();
    const QString strNew = apCells[0]->text();
    if (strNew != strOld)
    {
        // An empty path or one that another row already shows would leave
        // an entry nobody can see: the cell goes back to its entry.
        if (strNew.isEmpty() || mapPaths.contains(strNew))
        {
            // Without the blocker, setText() would emit itemChanged and enter this slot again.
            const QSignalBlocker blockTable(tableWidgetPaths);
            apCells[0]->setText(strOld);
            return;
        }
        // take() moves the whole entry, so renaming "/a" to "/b" carries the cover along. The user
        // role must follow, or the next edit or removal would look for "/a".
        mapPaths[strNew] = mapPaths.take(strOld);
        const QSignalBlocker blockTable(tableWidgetPaths);
        apCells[0]->setData(Qt::UserRole, strNew);
    }
    // Only the three visible tags are overwritten; a cover in the entry is kept.
    Tags &tags = mapPaths[strNew];
    tags["artist"] = apCells[1]->text();
    tags["album"] = apCells[2]->text();
    tags["performer"] = apCells[3]->text();
}
