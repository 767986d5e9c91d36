// Process-wide objects of the player program. The log itself is the base
// layer's gLogFile; the engine pointers are set and cleared only by the main
// window's engine creation and by the shutdown.
#pragma once

#include <list>

#include "base/String.h"

class QApplication;
class QDialog;
class clMainWindow;
class QPlayerEngine;
class clVorlentaEngine;

// The data directory, always ending in "/".
extern clString gstrDataPath;
// Full path of the configuration file.
extern clString gstrConfigFile;
// Command-line entries to play at start, UTF-8, in command-line order.
extern std::list<clString> glistPlayFiles;

extern QApplication *gpApplication;
extern clMainWindow *gpMainWindow;
// The splash window; deleted by clMainWindow::splashDone.
extern QDialog *gpSplashDialog;

// The engine object and its engine part; both null while no engine exists.
extern QPlayerEngine *gpPlayerEngine;
extern clVorlentaEngine *gpEngine;

// Fixed values of the program.
constexpr const char *VLT_ORGANIZATION = "Brasmere";
constexpr const char *VLT_ORGANIZATION_DOMAIN = "brasmere.com";
constexpr const char *VLT_APPLICATION = "Vorlenta Desktop";
constexpr const char *VLT_VERSION = "3.13.3";
// Module name of the view's QML types (the reverse-domain identifier).
constexpr const char *VLT_QML_MODULE = "com.brasmere.vorlenta";
constexpr const char *VLT_SPLASH_QML = "qrc:files/qml/SplashScreen.qml";
constexpr int VLT_SPLASH_MS = 4000;
constexpr unsigned short VLT_CONTROL_PORT = 4321;
// The control server's port: VLT_CONTROL_PORT, or the port named by the
// environment variable of that name (players run side by side in tests).
unsigned short ControlPort();
