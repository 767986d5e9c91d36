#include "app/Globals.h"

clString gstrDataPath;
clString gstrConfigFile;
std::list<clString> glistPlayFiles;

QApplication *gpApplication = nullptr;
clMainWindow *gpMainWindow = nullptr;
QDialog *gpSplashDialog = nullptr;

QPlayerEngine *gpPlayerEngine = nullptr;
clVorlentaEngine *gpEngine = nullptr;
