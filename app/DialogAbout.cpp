/*
 * Builds the About form with its Qt button hidden; aboutQt() does nothing while pApplication is
 * null, as the constructor leaves it.
 */
#include "app/DialogAbout.h"

#include <QApplication>

clDialogAbout::clDialogAbout(QWidget *parent) : QDialog(parent), pApplication(nullptr)
{
}

clDialogAbout::~clDialogAbout() = default;

void clDialogAbout::realize()
{
    setupUi(this);
    toolButtonAboutQt->hide();
    connect(toolButtonAboutQt, SIGNAL(released()), this, SLOT(aboutQt()));
}

void clDialogAbout::aboutQt()
{
    if (pApplication)
        QApplication::aboutQt();
}
