// Naming the file a save writes, for every save of the window that asks
// the person for a file.
#include "app/SaveFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

QString ChooseSaveFile(QWidget *pParent, const QString &strTitle, const QString &strDir,
                       const QString &strFilter, const QString &strSuffix, bool bAnySuffix)
{
    QFileDialog dlgFile(pParent, strTitle, strDir, strFilter);
    dlgFile.setAcceptMode(QFileDialog::AcceptSave);
    // The dialog adds the suffix before it asks about replacing a file, but
    // only when the whole path has no dot.
    dlgFile.setDefaultSuffix(strSuffix);
    if (dlgFile.exec() != QDialog::Accepted || dlgFile.selectedFiles().isEmpty())
        return QString();
    const QString strChosen = dlgFile.selectedFiles().constFirst();
    if (strChosen.isEmpty())
        return QString();
    return SaveFileWithSuffix(pParent, strTitle, strChosen, strSuffix, bAnySuffix);
}

QString SaveFileWithSuffix(QWidget *pParent, const QString &strTitle, const QString &strChosen,
                           const QString &strSuffix, bool bAnySuffix)
{
    // A name typed into a folder such as ~/.vorlenta or /home/ann.lee (and
    // every name from a native dialog there) comes back bare: the question
    // the dialog asked was about the bare name.
    const bool bHasIt = bAnySuffix ? !QFileInfo(strChosen).suffix().isEmpty()
                                   : strChosen.endsWith('.' + strSuffix, Qt::CaseInsensitive);
    if (bHasIt)
        return strChosen;
    QString strFile = strChosen;
    if (!strFile.endsWith('.'))
        strFile += '.';
    strFile += strSuffix;
    if (QFileInfo::exists(strFile) &&
        QMessageBox::question(pParent, strTitle,
                              QCoreApplication::translate("clMainWindow",
                                                          "%1 already exists.\nDo you want to replace it?")
                                  .arg(QDir::toNativeSeparators(strFile))) != QMessageBox::Yes)
        return QString();
    return strFile;
}
