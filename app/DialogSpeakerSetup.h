// clDialogSpeakerSetup: level and distance of the first eight speakers,
// with live levels and a pink-noise test tone on the running engine.
#pragma once

#include <QDialog>

#include "ui_dialogSpeakerSetup.h"

class QDoubleSpinBox;
class QSignalMapper;
class QSlider;
class clXmlElement;

class clDialogSpeakerSetup : public QDialog, public Ui::dialogSpeakerSetup
{
    Q_OBJECT

public:
    clDialogSpeakerSetup(QWidget *parent, clXmlElement *speakers);
    ~clDialogSpeakerSetup() override;

    void realize();
    bool accepted();
    // The engine plays the levels the tree holds again (those shown when the
    // dialog opened), after levels tried live and not kept.
    void restoreLevels();

signals:
    // The test tone is about to take the engine: what plays stops now.
    void toneStarting();

public slots:
    void accept() override;
    void sliderChanged(int channel);
    void valueChanged(int channel);
    void stateChanged(int state);

public:
    // The levels the engine plays, in dB; always what the spin boxes show.
    double adLevels[8];
    // The levels shown when the dialog opened.
    double adLevelsSet[8];
    clXmlElement *XESpeakers;
    QSlider *apSliders[8];
    QDoubleSpinBox *apLevels[8];
    QDoubleSpinBox *apDistances[8];
    QSignalMapper *pSliderMapper;
    QSignalMapper *pLevelMapper;

private:
    void sendLevels();
};
