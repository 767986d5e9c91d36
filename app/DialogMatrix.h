// clDialogMatrix: 32 channel pipelines (source, gain, mix-down channel and
// an optional impulse file) and the matrix switch.
#pragma once

#include <QDialog>

#include "ui_dialogMatrix.h"

class clXmlElement;

class clDialogMatrix : public QDialog, public Ui::dialogMatrix
{
    Q_OBJECT

public:
    static constexpr int ROWS = 32;

    clDialogMatrix(QWidget *parent, clXmlElement *matrix, clXmlElement *convolution);
    ~clDialogMatrix() override;

    void realize();
    bool accepted();

public slots:
    void accept() override;

public:
    clXmlElement *XEMatrix;
    clXmlElement *XEConvolution;
};
