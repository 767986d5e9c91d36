// clDialogDSDsettings: how DSD sources become PCM, direct DSD and the
// integrator of the modulator.
#pragma once

#include <QDialog>

#include "ui_dialogDSDsettings.h"

class clXmlElement;

class clDialogDSDsettings : public QDialog, public Ui::dialogDSDsettings
{
    Q_OBJECT

public:
    clDialogDSDsettings(QWidget *parent, clXmlElement *config);
    ~clDialogDSDsettings() override;

    void realize();
    bool accepted();

public slots:
    void accept() override;

public:
    clXmlElement *XEConfig;
};
