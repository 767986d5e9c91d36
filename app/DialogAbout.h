// clDialogAbout: the fixed-size About box.
#pragma once

#include <QDialog>

#include "ui_dialogAbout.h"

class clDialogAbout : public QDialog, public Ui_dialogAbout
{
    Q_OBJECT

public:
    explicit clDialogAbout(QWidget *parent);
    ~clDialogAbout() override;

    // Builds the form; Qt's own About box stays out of reach of the user.
    void realize();

public slots:
    void aboutQt();

public:
    // The application object for Qt's About box; not owned.
    QObject *pApplication;
};
