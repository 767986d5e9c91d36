// Dialog actions of the main window.
#include <QApplication>

#include "app/DialogAbout.h"
#include "app/Guard.h"
#include "app/MainWindow.h"

void clMainWindow::aboutTriggered(bool)
{
    clDialogAbout dlgAbout(this);
    dlgAbout.realize();
    dlgAbout.labelTitle->setText(QCoreApplication::applicationName() + " version " +
                                 QCoreApplication::applicationVersion());
    dlgAbout.pApplication = QCoreApplication::instance();
    dlgAbout.exec();
}
