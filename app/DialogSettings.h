// clDialogSettings: the output backend and its device, channels, volume
// range, processing switches, PCM and SDM defaults, log and full screen.
#pragma once

#include <memory>

#include <QDialog>

#include "base/String.h"
#include "ui_dialogSettings.h"

class clMiniEngine;
class clXmlElement;

class clDialogSettings : public QDialog, public Ui::dialogSettings
{
    Q_OBJECT

public:
    // strFailedType: the type of an output that failed to open, shown
    // instead of the configured one (empty: the configured one).
    clDialogSettings(QWidget *parent, clXmlElement *config, const clString &strFailedType = clString());
    ~clDialogSettings() override;

    void realize();
    // Lists the devices of strBackend and loads that backend's keys.
    void updateDevice();
    // Checks every entry, then writes the tree; false (nothing written)
    // when an entry cannot be stored.
    bool accepted();

public slots:
    void accept() override;
    void changedBackend(int index);
    void changedPackSDM(int index);

public:
    int iPackSDM;
    clString strBackend;
    clString strFailedBackend;
    clXmlElement *XEConfig;
    clXmlElement *XEEngine;
    std::unique_ptr<clMiniEngine> AEngine;
};
