// Naming the file a save writes: the save dialog, the kind's suffix for a
// name typed without it, and the question before a file is replaced.
#pragma once

#include <QString>

class QWidget;

// Runs the save dialog and gives the path to write, empty when the person
// cancels or keeps the file that is there. strSuffix ("xml", "m3u8") is
// added to a name that lacks it: with bAnySuffix a name with some other
// suffix keeps it, otherwise only a name ending in strSuffix (in any case)
// is left as it is.
QString ChooseSaveFile(QWidget *pParent, const QString &strTitle, const QString &strDir,
                       const QString &strFilter, const QString &strSuffix, bool bAnySuffix);

// The step after the dialog: the suffix added as ChooseSaveFile adds it and,
// when that names a file that is there, the person asked before it is
// replaced (the dialog asked about the name as typed). Empty when they say
// no.
QString SaveFileWithSuffix(QWidget *pParent, const QString &strTitle, const QString &strChosen,
                           const QString &strSuffix, bool bAnySuffix);
