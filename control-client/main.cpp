// vlt-control <host> <option [value] | [-q] file, directory, playlist or link...>
#include "control-client/ControlApplication.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc < 3)
    {
        printf("%s <host> <--playlist-remove <index>|--playlist-move-up <index>|--playlist-move-down "
               "<index>|--playlist-get|--playlist-clear|--select-track "
               "<index>|--play|--pause|--stop|--previous|--next|--backward|--forward|--seek "
               "<position>|--volume-down|--volume-up|--mute|--volume "
               "<value>|--state|--status|--get-status|--set-mode <index>|--get-modes|--set-filter "
               "<index>|--get-filters|--set-shaping <index>|--get-shapers|--set-rate "
               "<index>|--get-rates|--volume-range|--set-invert <value>|--set-convolution <value>|--set-repeat <value>|-q|uri>\n",
               argv[0]);
        return clControlApplication::kExitUsage;
    }
    QCoreApplication Application(argc, argv);
    QStringList listArguments = QCoreApplication::arguments();
    listArguments.removeFirst();
    listArguments.removeFirst();

    // The player serves on VLT_CONTROL_PORT when it is set; so a host named
    // without a port is asked there.
    quint16 uDefaultPort = clControlApplication::kDefaultPort;
    if (!clControlApplication::portFromEnvironment(uDefaultPort))
    {
        qDebug("error: invalid VLT_CONTROL_PORT \"%s\" (a port from 1 to 65535)",
               qgetenv("VLT_CONTROL_PORT").constData());
        return clControlApplication::kExitUsage;
    }
    QString strHost;
    quint16 uPort = uDefaultPort;
    if (!clControlApplication::parseHost(QString::fromLatin1(argv[1]), strHost, uPort, uDefaultPort))
    {
        qDebug("error: invalid host \"%s\"", argv[1]);
        return clControlApplication::kExitUsage;
    }

    clControlApplication Control;
    // Seconds to wait for the connection and for each reply.
    if (const char *cpTimeout = getenv("VLT_CONTROL_TIMEOUT"))
    {
        bool bOk = false;
        const double dSeconds = QString::fromLatin1(cpTimeout).toDouble(&bOk);
        if (!bOk || !(dSeconds > 0.0) || dSeconds > 86400.0)
        {
            qDebug("error: invalid VLT_CONTROL_TIMEOUT \"%s\"", cpTimeout);
            return clControlApplication::kExitUsage;
        }
        Control.setTimeout(static_cast<int>(std::ceil(dSeconds * 1000.0)));
    }
    if (!Control.start(strHost, listArguments, uPort))
        return clControlApplication::kExitUsage;
    return QCoreApplication::exec();
}
