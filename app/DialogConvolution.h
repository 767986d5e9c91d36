// clDialogConvolution: convolution on or off, its method and gain, and one
// impulse-response file per channel for the first eight channels.
#pragma once

#include <QDialog>

#include "ui_dialogConvolution.h"

class QLineEdit;
class QSettings;
class QSignalMapper;
class clXmlElement;

class clDialogConvolution : public QDialog, public Ui::dialogConvolution
{
    Q_OBJECT

public:
    // Longest impulse the gain check reads (a header may claim any length).
    static constexpr unsigned long long IMPULSE_MAX_SAMPLES = 1ULL << 26;

    clDialogConvolution(QWidget *parent, clXmlElement *convolution);
    ~clDialogConvolution() override;

    void realize();
    void checkWaveFile(const QString &path);
    bool accepted();
    // The file picker; a null string means cancel.
    virtual QString getImpulseFile(const QString &strDir);

public slots:
    void accept() override;
    void clickedBrowse(int channel);

public:
    clXmlElement *XEConvolution;
    QLineEdit *apLineEdits[8];
    QSignalMapper *pMapper;
    QSettings *pSettings;
};
