/*
 * Defines the process-wide objects, null or empty at start, and picks the control server's port.
 */
#include "app/Globals.h"

#include <cstdlib>
#include <cstring>

clString gstrDataPath;
clString gstrConfigFile;
std::list<clString> glistPlayFiles;

QApplication *gpApplication = nullptr;
clMainWindow *gpMainWindow = nullptr;
QDialog *gpSplashDialog = nullptr;

QPlayerEngine *gpPlayerEngine = nullptr;
clVorlentaEngine *gpEngine = nullptr;

unsigned short ControlPort()
{
    const char *cpPort = std::getenv("VLT_CONTROL_PORT");
    if (cpPort == nullptr || *cpPort == '\0' || std::strlen(cpPort) > 5)
        return VLT_CONTROL_PORT;
    char *cpEnd = nullptr;
    const unsigned long ulPort = std::strtoul(cpPort, &cpEnd, 10);
    // "80a" stops at the letter and "0" is no usable port, so both give the default; 65535 is the
    // highest accepted.
    if (*cpEnd != '\0' || ulPort == 0 || ulPort > 65535)
        return VLT_CONTROL_PORT;
    return static_cast<unsigned short>(ulPort);
}
