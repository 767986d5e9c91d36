// clDialogProgress: the frameless "Please wait..." box with a bar that sweeps
// back and forth while a long step runs on the GUI thread.
#pragma once

#include <QDialog>

#include "ui_dialogProgress.h"

class QTimer;

class clDialogProgress : public QDialog, public Ui_dialogProgress
{
    Q_OBJECT

public:
    explicit clDialogProgress(QWidget *parent);
    ~clDialogProgress() override;

    // The form is built by the constructor; kept for the callers that build
    // every dialog in two steps.
    void realize() {}
    // Shows the box and starts the pulse.
    void start();

public slots:
    void updateTimeout();

public:
    QTimer *pTimer;
};
