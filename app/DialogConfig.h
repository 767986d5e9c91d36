// What every settings dialog does with the configuration tree: each key is
// read on its own (a missing or malformed key leaves its widget at the
// default and the other keys are still read), and the children a dialog
// rewrites are built aside and swapped in whole, after every value passed.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QList>
#include <QString>
#include <QVariant>

#include "app/Guard.h"
#include "base/XmlElement.h"

class QComboBox;
class QWidget;

namespace dlgcfg
{

// The child of that name, or null when there is none.
clXmlElement *Child(clXmlElement *pParent, const char *cpName);
// The child of that name, added empty when missing.
clXmlElement *EnsureChild(clXmlElement *pParent, const char *cpName);

// Runs fnApply on the key's value when the key is present. A failure is
// logged '!' as "<class>::<method>(): <key>: <text>" and stays local to
// this one key. True when the key was present and applied.
template <class F>
bool ReadKey(const char *cpClass, const char *cpMethod, clXmlElement *pElement, const char *cpKey,
             F &&fnApply)
{
    clString *pValue = nullptr;
    if (pElement == nullptr || !pElement->GetAttribute(&pValue, cpKey))
        return false;
    try
    {
        fnApply(*pValue);
        return true;
    }
    catch (const std::exception &x)
    {
        LogFailure('!', cpClass, cpMethod, (std::string(cpKey) + ": " + x.what()).c_str());
    }
    catch (...)
    {
        LogFailure('!', cpClass, cpMethod, (std::string(cpKey) + ": unknown exception").c_str());
    }
    return false;
}

// A switch: on when its integer is not 0.
inline bool SwitchValue(const clString &strValue)
{
    return strValue.ToInt() != 0;
}
inline const char *SwitchText(bool bOn)
{
    return bOn ? "1" : "0";
}
// Integers as "%ld".
inline clString IntText(long lValue)
{
    return clString(lValue);
}

// The integer of a child's attribute; false when it is missing or no
// integer, so a broken child never stops the reading of its siblings.
bool ChildInt(clXmlElement *pChild, const char *cpKey, long &lValue);

// Chooses the entry carrying vValue in the user role; false (and the
// choice unchanged) when no entry carries it.
bool SelectData(QComboBox *pCombo, const QVariant &vValue);
// The same, but no entry chosen when none carries it.
void SelectDataOrBlank(QComboBox *pCombo, const QVariant &vValue);

using ElementList = std::vector<std::unique_ptr<clXmlElement>>;

// Removes (and frees) every child named cpName for which fnOwned holds and
// adds the new children in their order. Children of other names, and those
// fnOwned leaves out, stay as they were.
void ReplaceChildren(clXmlElement *pParent, const char *cpName,
                     const std::function<bool(clXmlElement *)> &fnOwned, ElementList &&listNew);

// Tells the person why the dialog cannot take its entries (and logs it);
// the dialog stays open.
void RefuseAccept(QWidget *pDialog, const char *cpClass, const QString &strReason);

// What a form shows the person, every field of it in a fixed order (the
// widgets of listIgnored, which set nothing, left out): the same list again
// means that nothing was changed.
QVariantList FormState(QWidget *pForm, const QList<QWidget *> &listIgnored = {});

// Makes the tree under live what the tree under src is; elements present in
// both (by name, in order among equal names) stay the same objects, so
// that pointers into the live tree stay good.
void AssignTree(clXmlElement &live, const clXmlElement &src);

}   // namespace dlgcfg
