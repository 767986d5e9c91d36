#include "app/DialogProgress.h"

#include <QTimer>

clDialogProgress::clDialogProgress(QWidget *parent) : QDialog(parent)
{
    pTimer = new QTimer(this);
    pTimer->setInterval(100);
    pTimer->setSingleShot(false);
    setupUi(this);
    QMetaObject::connectSlotsByName(this);
    connect(pTimer, SIGNAL(timeout()), this, SLOT(updateTimeout()));
    setModal(true);
    setWindowFlags((windowFlags() & ~Qt::WindowCloseButtonHint) | Qt::FramelessWindowHint);
}

clDialogProgress::~clDialogProgress()
{
    pTimer->stop();
}

void clDialogProgress::start()
{
    show();
    pTimer->start();
}

void clDialogProgress::updateTimeout()
{
    // The bar never shows its maximum: the step that would reach it starts
    // over from the minimum and reverses the fill direction, so the pulse
    // sweeps one way, then the other.
    int iValue = progressBar->value() + 1;
    if (iValue >= progressBar->maximum())
    {
        iValue = progressBar->minimum();
        progressBar->setInvertedAppearance(!progressBar->invertedAppearance());
    }
    progressBar->setValue(iValue);
}
