#include "app/DialogConfig.h"

#include <QComboBox>
#include <QMessageBox>

namespace dlgcfg
{

clXmlElement *Child(clXmlElement *pParent, const char *cpName)
{
    clXmlElement *pChild = nullptr;
    if (pParent == nullptr || !pParent->GetElement(&pChild, cpName))
        return nullptr;
    return pChild;
}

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
            it = pParent->mapElements.erase(it);
        }
        else
            ++it;
    }
    for (auto &pNew : listNew)
        pParent->AddElement(pNew.release());
    listNew.clear();
}

void RefuseAccept(QWidget *pDialog, const char *cpClass, const QString &strReason)
{
    LogFailure('!', cpClass, "accepted", strReason.toUtf8().constData());
    QMessageBox::warning(pDialog, QObject::tr("Invalid entry"), strReason, QMessageBox::Ok);
}

}   // namespace dlgcfg
