/*
 * Finds, rewrites and copies parts of the configuration tree for the settings dialogs, and takes a
 * snapshot of a form's fields. The tree holds its children as raw pointers: code that takes one
 * out of mapElements must delete it, and a new one leaves its unique_ptr when it is added. Missing
 * children, missing attributes and failed conversions come back as null or false, so callers can
 * go on with the next key.
 */
#include "app/DialogConfig.h"

#include <map>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>

namespace dlgcfg
{

clXmlElement *Child(clXmlElement *pParent, const char *cpName)
{
    clXmlElement *pChild = nullptr;
    if (pParent == nullptr || !pParent->GetElement(&pChild, cpName))
        return nullptr;
    return pChild;
}

// The parent must not be null here, whereas Child answers a null parent with null.
clXmlElement *EnsureChild(clXmlElement *pParent, const char *cpName)
{
    clXmlElement *pChild = Child(pParent, cpName);
    if (pChild == nullptr)
    {
        auto pNew = std::make_unique<clXmlElement>(cpName);
        pChild = pNew.get();
        pParent->AddElement(pNew.release());
    }
    return pChild;
}

// On failure lValue keeps what the caller put there, since the assignment happens only after ToInt
// has succeeded.
bool ChildInt(clXmlElement *pChild, const char *cpKey, long &lValue)
{
    clString *pValue = nullptr;
    if (!pChild->GetAttribute(&pValue, cpKey))
        return false;
    try
    {
        lValue = pValue->ToInt();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool SelectData(QComboBox *pCombo, const QVariant &vValue)
{
    const int iIndex = pCombo->findData(vValue, Qt::UserRole, Qt::MatchExactly);
    if (iIndex < 0)
        return false;
    pCombo->setCurrentIndex(iIndex);
    return true;
}

void SelectDataOrBlank(QComboBox *pCombo, const QVariant &vValue)
{
    // findData gives -1 when nothing matches, and index -1 leaves the box with no entry chosen.
    pCombo->setCurrentIndex(pCombo->findData(vValue, Qt::UserRole, Qt::MatchExactly));
}

void ReplaceChildren(clXmlElement *pParent, const char *cpName,
                     const std::function<bool(clXmlElement *)> &fnOwned, ElementList &&listNew)
{
    auto range = pParent->mapElements.equal_range(clString(cpName));
    for (auto it = range.first; it != range.second;)
    {
        if (fnOwned(it->second))
        {
            delete it->second;
            // erase returns the next position, and in a multimap it leaves the other iterators
            // valid, range.second among them.
            it = pParent->mapElements.erase(it);
        }
        else
            ++it;
    }
    // Added after the removal has ended, so fnOwned is never asked about a new child.
    for (auto &pNew : listNew)
        pParent->AddElement(pNew.release());
    listNew.clear();
}

void RefuseAccept(QWidget *pDialog, const char *cpClass, const QString &strReason)
{
    LogFailure('!', cpClass, "accepted", strReason.toUtf8().constData());
    QMessageBox::warning(pDialog, QObject::tr("Invalid entry"), strReason, QMessageBox::Ok);
}

QVariantList FormState(QWidget *pForm, const QList<QWidget *> &listIgnored)
{
    QVariantList listState;
    for (QWidget *pWidget : pForm->findChildren<QWidget *>())
    {
        if (listIgnored.contains(pWidget))
            continue;
        // A spin box's or combo box's own line edit is read through its owner.
        if (qobject_cast<QLineEdit *>(pWidget) &&
            (qobject_cast<QAbstractSpinBox *>(pWidget->parentWidget()) ||
             qobject_cast<QComboBox *>(pWidget->parentWidget())))
            continue;
        // A combo box gives its index and its text, because typing into an editable one can change
        // the text alone.
        if (auto *pCombo = qobject_cast<QComboBox *>(pWidget))
            listState << pCombo->currentIndex() << pCombo->currentText();
        else if (auto *pSpin = qobject_cast<QAbstractSpinBox *>(pWidget))
            listState << pSpin->text();
        else if (auto *pEdit = qobject_cast<QLineEdit *>(pWidget))
            listState << pEdit->text();
        else if (auto *pButton = qobject_cast<QAbstractButton *>(pWidget); pButton && pButton->isCheckable())
            listState << pButton->isChecked();
        else if (auto *pSlider = qobject_cast<QAbstractSlider *>(pWidget))
            listState << pSlider->value();
        else if (auto *pTable = qobject_cast<QTableWidget *>(pWidget))
        {
            // The counts go first, so a table with an added empty row differs even before its
            // cells are compared.
            listState << pTable->rowCount() << pTable->columnCount();
            for (int r = 0; r < pTable->rowCount(); r++)
                for (int c = 0; c < pTable->columnCount(); c++)
                {
                    const QTableWidgetItem *pItem = pTable->item(r, c);
                    // -1 marks a cell without an item and cannot be mistaken for a check state,
                    // which is 0 to 2.
                    listState << (pItem ? pItem->text() : QString()) << (pItem ? int(pItem->checkState()) : -1);
                }
        }
    }
    return listState;
}

// With two live children of a name and three in the source, the first two are updated in place and
// the third is copied; the other way round, the surplus live child is deleted.
void AssignTree(clXmlElement &live, const clXmlElement &src)
{
    if (&live == &src)
        return;
    live.strName = src.strName;
    live.strText = src.strText;
    live.mapAttributes = src.mapAttributes;
    // The live children of each name, in order, to be matched with the
    // source's of that name.
    std::map<clString, std::vector<clXmlElement *>> mapLive;
    for (auto &child : live.mapElements)
        mapLive[child.first].push_back(child.second);
    std::map<clString, size_t> mapUsed;
    std::multimap<clString, clXmlElement *> mapNew;
    for (const auto &child : src.mapElements)
    {
        std::vector<clXmlElement *> &vecLive = mapLive[child.first];
        size_t &sizeUsed = mapUsed[child.first];
        clXmlElement *pChild = nullptr;
        if (sizeUsed < vecLive.size())
        {
            pChild = vecLive[sizeUsed++];
            AssignTree(*pChild, *child.second);
        }
        else
            pChild = new clXmlElement(*child.second);
        // Equal keys are stored in the order they are inserted, so children of one name keep the
        // source's order.
        mapNew.emplace(child.first, pChild);
    }
    // Frees what was not matched. A name the source lacks has no count yet, so it starts at 0 and
    // all its children go.
    for (auto &names : mapLive)
        for (size_t i = mapUsed[names.first]; i < names.second.size(); i++)
            delete names.second[i];
    // By now each old pointer has been reused or deleted, so replacing the map loses none.
    live.mapElements = std::move(mapNew);
}

}   // namespace dlgcfg
