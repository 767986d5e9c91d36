// The player's process entry: process set-up, the application object, the
// main window with its two set-up steps, the splash and the event loop.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <QApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickWidget>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QtDebug>

#include "app/Engine.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "app/ProgramEnd.h"
#include "base/Alloc.h"
#include "base/LogFile.h"

#ifdef VLT_HAVE_TOUCH
#include "touch/TouchView.h"
#endif

namespace
{
void logLocale()
{
    QLocale locale = QLocale::system();
    qDebug("locale=%s, country=%s, language=%s", qUtf8Printable(locale.name()),
           qUtf8Printable(QLocale::countryToString(locale.country())),
           qUtf8Printable(QLocale::languageToString(locale.language())));
}

bool loadAppTranslation()
{
    auto *pTranslator = new QTranslator(gpApplication);
    if (pTranslator->load(QLocale::system(), "vorlenta", "_", "translations"))
    {
        qDebug("application translation loaded");
        QCoreApplication::installTranslator(pTranslator);
        return true;
    }
    delete pTranslator;
    return false;
}

void loadQtTranslation()
{
    auto *pTranslator = new QTranslator(gpApplication);
    QString strPath = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (pTranslator->load(QLocale::system(), "qt", "_", strPath))
    {
        qDebug("system translation loaded from: %s", qUtf8Printable(strPath));
        QCoreApplication::installTranslator(pTranslator);
    }
    else if (pTranslator->load(QLocale::system(), "qt", "_", "translations"))
    {
        qDebug("system translation loaded");
        QCoreApplication::installTranslator(pTranslator);
    }
    else
        delete pTranslator;
}

// libgomp reads OMP_WAIT_POLICY once, when it is loaded, before main runs.
// By default the workers of every parallel team (window designs, large
// transforms) spin for a while after each parallel region, which costs the
// player processor time while it plays and while it sits idle. Unless the
// user chose a policy, the program starts itself once more with passive
// waits; when that fails it runs on as it is.
void execWithPassiveOpenMP(char *argv[])
{
    const char *cpPolicy = getenv("OMP_WAIT_POLICY");
    if (cpPolicy && *cpPolicy)
        return;
    if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0)
        return;
    // The resolved path, so the process keeps its own name in ps and top
    // (through /proc/self/exe it would be listed as "exe").
    char cpPath[4096];
    const ssize_t iLength = readlink("/proc/self/exe", cpPath, sizeof(cpPath) - 1);
    if (iLength <= 0)
        return;
    cpPath[iLength] = '\0';
    execv(cpPath, argv);
}

// Without a display the player still plays what it was given (and serves
// remote control); Qt must then be told not to look for one.
bool chooseHeadless()
{
    const char *cpPlatform = getenv("QT_QPA_PLATFORM");
    bool bNoDisplay = (!getenv("DISPLAY") || !*getenv("DISPLAY")) &&
                      (!getenv("WAYLAND_DISPLAY") || !*getenv("WAYLAND_DISPLAY"));
    if (!cpPlatform && bNoDisplay)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    cpPlatform = getenv("QT_QPA_PLATFORM");
    bool bHeadless = cpPlatform && (qstrcmp(cpPlatform, "offscreen") == 0 ||
                                    qstrcmp(cpPlatform, "minimal") == 0);
    // Qt Quick draws without a GPU there.
    if (bHeadless && !getenv("QT_QUICK_BACKEND"))
        setenv("QT_QUICK_BACKEND", "software", 1);
    return bHeadless;
}
}

int main(int argc, char *argv[])
{
    execWithPassiveOpenMP(argv);
    _mm_setcsr(_mm_getcsr() | 0x8040);
    AllocKeepLargeBlocksMapped();

    errno = 0;
    if (setpriority(PRIO_PROCESS, 0, -10) != 0)
    {
        errno = 0;
        int iPriority = getpriority(PRIO_PROCESS, 0);
        if (iPriority != 0)
            fputs("warning: incorrect startup priority!\n", stderr);
    }

    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    const bool bHeadless = chooseHeadless();
    int iResult = -1;
    try
    {
        Q_INIT_RESOURCE(app);

        // Qt 5 sets up X11 for threads itself (the old attribute is void).
        gpApplication = new QApplication(argc, argv);
        // SIGTERM (a service manager, a logout, a kill) ends the player the
        // way its Exit action does, so that the state is saved.
        clProgramEnd::WatchTerm();
        // Whatever ends the program ends the waits of the window's own work,
        // and no music starts from then on.
        QObject::connect(gpApplication, &QCoreApplication::aboutToQuit, [] { clProgramEnd::Ask(); });
        // A wait of the window's thread on a peer (the links of a list read
        // at start) gives up at once when the end is asked for.
        const clReadCut::clReading ReadingUntilTheEnd(clProgramEnd::Cut());
        QApplication::setStyle("fusion");
        QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + "/imageformats");
#ifdef VLT_HAVE_TOUCH
        RegisterTouchView();
#endif
        logLocale();
        if (loadAppTranslation())
            loadQtTranslation();
        QCoreApplication::setOrganizationDomain(VLT_ORGANIZATION_DOMAIN);
        QCoreApplication::setOrganizationName(VLT_ORGANIZATION);
        QCoreApplication::setApplicationName(VLT_APPLICATION);
        QCoreApplication::setApplicationVersion(VLT_VERSION);

        gpMainWindow = new clMainWindow(QCoreApplication::arguments());
        gpMainWindow->bHeadless = bHeadless;
        gpMainWindow->initialize();
        gpMainWindow->setup();
        QObject::connect(gpApplication, SIGNAL(aboutToQuit()), gpMainWindow,
                         SLOT(appAboutToQuit()));

        gpSplashDialog = new QDialog(gpMainWindow, Qt::SplashScreen);
        auto *pSplashView = new QQuickWidget(gpSplashDialog);
        pSplashView->setResizeMode(QQuickWidget::SizeViewToRootObject);
        pSplashView->setSource(QUrl(VLT_SPLASH_QML));
        gpSplashDialog->resize(pSplashView->size());
        gpSplashDialog->open();

        // Nobody sees a splash without a display: playback starts at once.
        QTimer::singleShot(bHeadless ? 0 : VLT_SPLASH_MS, gpMainWindow, SLOT(splashDone()));

        // A request that arrived while start-up was still processing events,
        // before the event loop ran, would be lost otherwise.
        if (clProgramEnd::Asked())
            QTimer::singleShot(0, gpApplication, &QCoreApplication::quit);
        iResult = QApplication::exec();
    }
    catch (const std::exception &x)
    {
        qWarning("exception: main(): %s", x.what());
        iResult = -1;
    }
    catch (...)
    {
        qWarning("exception: main(): unknown");
        iResult = -1;
    }

    clProgramEnd::Ask();
    clProgramEnd::StopWatching();
    if (clProgramEnd::DetachedRunning())
    {
        // Work let go at the end (an output that does not open) still uses
        // the window's settings and the log: the state is saved already, and
        // the process ends without taking them down under it, "Exit" the
        // log's last line all the same.
        gLogFile.AddLast('*', "Exit");
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(iResult);
    }
    delete gpMainWindow;
    gpMainWindow = nullptr;
    delete gpApplication;
    gpApplication = nullptr;
    gLogFile.Add('*', "Exit");
    return iResult;
}
