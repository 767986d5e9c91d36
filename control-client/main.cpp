// vlt-control <host> <option [value] | [-q] file, directory, playlist or link>...
#include "control-client/ControlApplication.h"

#include <QCoreApplication>
#include <QTextCodec>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Both counters matter. A Latin-1 "caf\xE9" ends in a byte that opens a three-byte sequence, so it
// shows up as remaining and not as invalid. An empty argument passes.
bool IsUtf8(const char *cpText)
{
    QTextCodec::ConverterState State;
    QTextCodec::codecForMib(106)->toUnicode(cpText, static_cast<int>(std::strlen(cpText)), &State);
    return State.invalidChars == 0 && State.remainingChars == 0;
}

// A name of another encoding as it can be printed: bytes above ASCII as
// "\xE9".
std::string Escaped(const char *cpText)
{
    std::string str;
    // Read as unsigned: a negative char would be widened and print as FFFFFFE9 instead of E9.
    for (const unsigned char *cp = reinterpret_cast<const unsigned char *>(cpText); *cp != 0; ++cp)
    {
        char acHex[8];
        std::snprintf(acHex, sizeof(acHex), "\\x%02X", *cp);
        // Control bytes are escaped too, a newline as "\x0A", so the message stays on one line; a
        // backslash in the name is printed as it is.
        str += *cp >= 0x20 && *cp < 0x7F ? std::string(1, static_cast<char>(*cp)) : std::string(acHex);
    }
    return str;
}

void PrintUsage(const char *cpProgram)
{
    printf("Usage: %s <host>[:<port>] <--playlist-remove <index>|--playlist-move-up <index>|--playlist-move-down "
           "<index>|--playlist-get|--playlist-clear|--select-track "
           "<index>|--play|--pause|--stop|--previous|--next|--backward|--forward|--seek "
           "<position>|--volume-down|--volume-up|--mute|--volume "
           "<value>|--state|--status|--get-status|--set-mode <index>|--get-modes|--set-filter "
           "<index>|--get-filters|--set-shaping <index>|--get-shapers|--set-rate "
           "<index>|--get-rates|--volume-range|--set-invert <value>|--set-convolution <value>|--set-repeat "
           "<value>|-q|uri>...\n"
           "Carries out the options and adds the files, folders, playlists and file: or http: links in the\n"
           "order given; -q adds the entries after it as queued. --status watches the player until it stops\n"
           "and comes last. Entries and tracks count from 1 as --playlist-get lists them; positions in the\n"
           "mode, filter, shaper and rate lists from 0 as --get-modes and the others list them.\n"
           "Exit codes: 0 done, 1 the command line cannot be carried out, 2 the player could not be\n"
           "reached, did not answer in time or refused a request.\n",
           cpProgram);
}
}   // namespace

int main(int argc, char *argv[])
{
    // Runs before any other check, so "-h" works without a host. It also wins anywhere else on the
    // line, even where an option's value would stand, and then nothing is sent.
    for (int i = 1; i < argc; ++i)
    {
        if (clControlApplication::isHelp(QString::fromLocal8Bit(argv[i])))
        {
            PrintUsage(argv[0]);
            return 0;
        }
    }
    // argc counts the program name, so 3 means a host and at least one option or entry.
    if (argc < 3)
    {
        PrintUsage(argv[0]);
        return clControlApplication::kExitUsage;
    }
    // Names travel to the player as UTF-8 text: one in another encoding (a
    // Latin-1 file name) would reach it as a name that does not exist.
    for (int i = 2; i < argc; ++i)
    {
        // Tests the raw bytes of argv, before Qt decodes them into QString. The host at index 1 is
        // left out; it is read as Latin-1 below.
        if (!IsUtf8(argv[i]))
        {
            qDebug("error: the name is not valid UTF-8: \"%s\"", Escaped(argv[i]).c_str());
            return clControlApplication::kExitUsage;
        }
    }
    QCoreApplication Application(argc, argv);
    QStringList listArguments = QCoreApplication::arguments();
    // Drops the program name, then the host; the argc check above guarantees both are there.
    listArguments.removeFirst();
    listArguments.removeFirst();

    // The player serves on VLT_CONTROL_PORT when it is set; so a host named
    // without a port is asked there.
    quint16 uDefaultPort = clControlApplication::kDefaultPort;
    // Checked even when the host names its own port, so a bad variable stops the program either
    // way.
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

    // Lives on main's stack until exec() returns, so it outlasts every slot call made by the event
    // loop.
    clControlApplication Control;
    // Seconds to wait for the connection and for each reply.
    if (const char *cpTimeout = getenv("VLT_CONTROL_TIMEOUT"))
    {
        bool bOk = false;
        const double dSeconds = QString::fromLatin1(cpTimeout).toDouble(&bOk);
        // Written as !(x > 0) so that NaN is refused as well. The upper bound of a day keeps the
        // milliseconds, at most 86400000, within int.
        if (!bOk || !(dSeconds > 0.0) || dSeconds > 86400.0)
        {
            qDebug("error: invalid VLT_CONTROL_TIMEOUT \"%s\"", cpTimeout);
            return clControlApplication::kExitUsage;
        }
        // Rounded up so that a tiny value does not become 0: 0.0004 seconds is 0.4 ms and gives 1.
        // Must come before start(), which begins the wait for the connection.
        Control.setTimeout(static_cast<int>(std::ceil(dSeconds * 1000.0)));
    }
    // start() has printed the reason itself, so only the exit code is left to give.
    if (!Control.start(strHost, listArguments, uPort))
        return clControlApplication::kExitUsage;
    // Connecting, sending and reading replies all happen inside this loop; its return value
    // becomes the exit code.
    return QCoreApplication::exec();
}
