/*
 * Turns a command line into requests to the player, sends them over one connection and prints what
 * comes back. start() checks the whole line first, storing one closure per option or entry in
 * vRequests, and only then connects; onConnected() sends them all in order. Answers arrive as
 * signals: nearly all restart the timeout through alive(), and onEndOfResponse() counts finished
 * requests until it matches vRequests. finish() then ends the event loop with the exit code. A
 * --status request changes this: bSubscribed keeps the program running until the player reports
 * that it has stopped, fails or falls silent.
 */
#include "control-client/ControlApplication.h"

#include "control-client/ControlInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace
{

// The returned array is a temporary. Its constData() is valid until the end of the full
// expression, which is enough for one qDebug call, but the pointer must not be kept.
QByteArray utf8(const QString &str)
{
    return str.toUtf8();
}

// The kind decides whether parseOption() takes the next argument as a value and how it checks it.
enum class eValue
{
    None,
    // A decimal integer held to iMin and iMax.
    Int,
    // An integer without a range check: 0 is off and any other number is on.
    Flag,
    // A finite floating-point number. No range is checked on this side.
    Volume
};

// The largest int, so the upper comparison in parseOption() can't fail for these options.
constexpr int kNoLimit = std::numeric_limits<int>::max();

// One row of the option table, which drives both the checking and the sending. A new option needs
// only a row here, unless it subscribes as --status does.
struct clOption
{
    // Compared as a whole, so --play doesn't match --playlist-get.
    const char *cpName;
    eValue eKind;
    // The values a number option takes, and how the refusal of another says so.
    int iMin;
    int iMax;
    // Printed with %s when an Int value is out of range, so each Int row needs a text. The other
    // kinds never reach that message and leave it null.
    const char *cpRange;
    // Receives both values and uses the one its kind filled in; the other is 0. The lambdas in the
    // table must capture nothing, or they wouldn't convert to a plain function pointer.
    void (*pfnSend)(clControlInterface &Interface, int iValue, double dValue);
};

// Options that carry no number ignore the value they are given; those that do
// refuse a missing, non-numeric or out-of-range one rather than send it (row
// 0, 0 dB). Entries and tracks are given by the numbers the listings show
// (from 1); the protocol counts its rows from 0.
constexpr const char *kEntry = "an entry number from 1, as --playlist-get lists them";
constexpr const char *kTrack = "a track number from 1, as the player's track list shows them";
// Rows that count from 1 subtract 1 when sending: "--playlist-remove 3" calls playlistRemove(2).
// Their minimum of 1 keeps the result from going negative. The rows for modes, filters, shapers
// and rates count from 0 and pass the number unchanged.
const clOption aOptions[] = {
    {"--playlist-remove", eValue::Int, 1, kNoLimit, kEntry,
     [](clControlInterface &C, int i, double) { C.playlistRemove(i - 1); }},
    {"--playlist-move-up", eValue::Int, 1, kNoLimit, kEntry,
     [](clControlInterface &C, int i, double) { C.playlistMoveUp(i - 1); }},
    {"--playlist-move-down", eValue::Int, 1, kNoLimit, kEntry,
     [](clControlInterface &C, int i, double) { C.playlistMoveDown(i - 1); }},
    {"--playlist-get", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.playlistGet(); }},
    {"--playlist-clear", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.playlistClear(); }},
    {"--select-track", eValue::Int, 1, kNoLimit, kTrack,
     [](clControlInterface &C, int i, double) { C.selectTrack(i - 1); }},
    {"--play", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.play(); }},
    {"--pause", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.pause(); }},
    {"--stop", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.stop(); }},
    {"--previous", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.previous(); }},
    {"--next", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.next(); }},
    {"--backward", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.backward(); }},
    {"--forward", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.forward(); }},
    {"--seek", eValue::Int, 0, kNoLimit, "a position in seconds from 0",
     [](clControlInterface &C, int i, double) { C.seek(i); }},
    {"--volume-down", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.volumeDown(); }},
    {"--volume-up", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.volumeUp(); }},
    {"--mute", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.volumeMute(); }},
    {"--volume", eValue::Volume, 0, 0, nullptr, [](clControlInterface &C, int, double d) { C.volume(d); }},
    {"--state", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.getState(); }},
    {"--status", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.getStatus(true); }},
    {"--get-status", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.getStatus(false); }},
    {"--set-mode", eValue::Int, 0, kNoLimit, "a position from 0, as --get-modes lists them",
     [](clControlInterface &C, int i, double) { C.setMode(i); }},
    {"--get-modes", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.getModes(); }},
    {"--set-filter", eValue::Int, 0, kNoLimit, "a position from 0, as --get-filters lists them",
     [](clControlInterface &C, int i, double) { C.setFilter(i); }},
    {"--get-filters", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.getFilters(); }},
    {"--set-shaping", eValue::Int, 0, kNoLimit, "a position from 0, as --get-shapers lists them",
     [](clControlInterface &C, int i, double) { C.setShaping(i); }},
    {"--get-shapers", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.getShapers(); }},
    {"--set-rate", eValue::Int, 0, kNoLimit, "a position from 0, as --get-rates lists them",
     [](clControlInterface &C, int i, double) { C.setRate(i); }},
    {"--get-rates", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.getRates(); }},
    {"--volume-range", eValue::None, 0, 0, nullptr, [](clControlInterface &C, int, double) { C.volumeRange(); }},
    {"--set-invert", eValue::Flag, 0, 0, nullptr,
     [](clControlInterface &C, int i, double) { C.setInvert(i != 0); }},
    {"--set-convolution", eValue::Flag, 0, 0, nullptr,
     [](clControlInterface &C, int i, double) { C.setConvolution(i != 0); }},
    {"--set-repeat", eValue::Int, 0, 2, "0 (off), 1 (one track) or 2 (all tracks)",
     [](clControlInterface &C, int i, double) { C.setRepeat(i); }},
};

// The player takes a text with a scheme of two or more characters before its
// first ':' as a link; it can fetch only these.
bool hasScheme(const QString &strArgument, QString &strScheme)
{
    // The class after the first letter must match at least once, so a drive letter such as "C:"
    // isn't a scheme while "http:" is. A file name like "ab:c" does count as one, and needs a path
    // in front ("./ab:c") to be taken as a file.
    static const QRegularExpression Scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):"));
    const QRegularExpressionMatch Match = Scheme.match(strArgument);
    if (!Match.hasMatch())
        return false;
    // Lower case lets the caller compare directly, so "HTTP:" is accepted like "http:".
    strScheme = Match.captured(1).toLower();
    return true;
}

}  // namespace

// The interface is created as a child of this object, which therefore deletes it.
clControlApplication::clControlApplication(QObject *pParent)
    : QObject(pParent), pInterface(new clControlInterface(this))
{
    connect(pInterface, &clControlInterface::connected, this, &clControlApplication::onConnected);
    connect(pInterface, &clControlInterface::error, this, &clControlApplication::onError);
    connect(pInterface, &clControlInterface::response, this, &clControlApplication::onResponse);
    connect(pInterface, &clControlInterface::warning, this, &clControlApplication::onWarning);
    connect(pInterface, &clControlInterface::endOfResponse, this, &clControlApplication::onEndOfResponse);
    connect(pInterface, &clControlInterface::playlistItem, this, &clControlApplication::onPlaylistItem);
    connect(pInterface, &clControlInterface::modesItem, this, &clControlApplication::onModesItem);
    connect(pInterface, &clControlInterface::filtersItem, this, &clControlApplication::onFiltersItem);
    connect(pInterface, &clControlInterface::shapersItem, this, &clControlApplication::onShapersItem);
    connect(pInterface, &clControlInterface::ratesItem, this, &clControlApplication::onRatesItem);
    connect(pInterface, &clControlInterface::volumeRangeResponse, this,
            &clControlApplication::onVolumeRangeResponse);
    connect(pInterface, &clControlInterface::state, this, &clControlApplication::onState);
    connect(pInterface, &clControlInterface::status, this, &clControlApplication::onStatus);
    // Each start() allows one timeout. alive() restarts the timer, so it measures silence and not
    // the total running time.
    Timer.setSingleShot(true);
    connect(&Timer, &QTimer::timeout, this, &clControlApplication::onTimeout);
}

// Returns false only for a variable that is set to something other than a port. Unset or empty
// counts as success with the default.
bool clControlApplication::portFromEnvironment(quint16 &uPort)
{
    uPort = kDefaultPort;
    const QByteArray baPort = qgetenv("VLT_CONTROL_PORT");
    if (baPort.isEmpty())
        return true;
    bool bOk = false;
    const uint uValue = QString::fromLatin1(baPort).toUInt(&bOk, 10);
    // The range is checked on the wider type before the cast, since 65537 would otherwise wrap to
    // port 1.
    if (!bOk || uValue == 0 || uValue > 65535)
        return false;
    uPort = static_cast<quint16>(uValue);
    return true;
}

// Accepts "host", "host:port", "[address]" and "[address]:port". Text with two or more colons and
// no brackets, such as "::1", is taken whole as an address, because its last part can't be told
// from a port.
bool clControlApplication::parseHost(const QString &strArgument, QString &strHostOut, quint16 &uPort,
                                     quint16 uDefaultPort)
{
    QString strPort;
    if (strArgument.startsWith(QLatin1Char('[')))
    {
        const int iClose = strArgument.indexOf(QLatin1Char(']'));
        if (iClose < 0)
            return false;
        // For "[::1]:6000" the bracket closes at index 4, so this takes the 3 characters "::1" and
        // leaves ":6000" as the rest.
        strHostOut = strArgument.mid(1, iClose - 1);
        const QString strRest = strArgument.mid(iClose + 1);
        if (!strRest.isEmpty())
        {
            // Only a port may follow the bracket, so "[::1]x" is refused.
            if (!strRest.startsWith(QLatin1Char(':')))
                return false;
            strPort = strRest.mid(1);
        }
    }
    else if (strArgument.count(QLatin1Char(':')) == 1)
    {
        const int iColon = strArgument.indexOf(QLatin1Char(':'));
        strHostOut = strArgument.left(iColon);
        strPort = strArgument.mid(iColon + 1);
    }
    else
        strHostOut = strArgument;
    // Catches an empty argument as well as ":6000" and "[]".
    if (strHostOut.isEmpty())
        return false;
    uPort = uDefaultPort;
    // Null means that no port was written. "host:" leaves the text empty but not null, so it goes
    // on to the conversion below and is refused.
    if (strPort.isNull())
        return true;
    bool bOk = false;
    const uint uValue = strPort.toUInt(&bOk, 10);
    if (!bOk || uValue == 0 || uValue > 65535)
        return false;
    uPort = static_cast<quint16>(uValue);
    return true;
}

// Returns false, without having connected, if there is nothing to do or the line is wrong. After
// true, the outcome arrives through the event loop and finish().
bool clControlApplication::start(const QString &strHostName, const QStringList &listArgs,
                                 quint16 uPort)
{
    listArguments = listArgs;
    strHost = strHostName;
    // An address with colons gets its brackets back, so "::1" and port 6000 are shown as
    // "[::1]:6000".
    strAddress = (strHost.contains(':') ? "[" + strHost + "]" : strHost) + ":" + QString::number(uPort);
    bReached = false;
    vRequests.clear();
    bSubscribed = false;
    if (listArguments.isEmpty())
    {
        qDebug("empty argument list");
        return false;
    }
    if (!parseArguments())
        return false;
    // The timer starts before the connection attempt, so an attempt that gets no reaction at all
    // also ends in onTimeout().
    Timer.start(iTimeout);
    pInterface->connectServer(strHost, uPort);
    return true;
}

// To be asked before start(), which knows neither spelling: "--help" would be an unknown option
// and "-h" would be looked up as a file.
bool clControlApplication::isHelp(const QString &strArgument)
{
    return strArgument == QLatin1String("--help") || strArgument == QLatin1String("-h");
}

// Options and entries are carried out in the order given. The whole line is
// checked before anything is sent, so a typing error anywhere does nothing
// rather than a part of it.
bool clControlApplication::parseArguments()
{
    // Once -q is seen it holds for the rest of the line: in "a.flac -q b.flac" only b.flac is
    // queued.
    bool bQueued = false;
    for (int i = 0; i < listArguments.size(); ++i)
    {
        const QString &strArgument = listArguments[i];
        // Tested at the top of each turn, so whatever follows --status is refused, even a lone -q.
        if (bSubscribed)
        {
            qDebug("error: --status watches the player until it stops, so it comes last (\"%s\" follows it)",
                   utf8(strArgument).constData());
            return false;
        }
        if (strArgument == QLatin1String("-q"))
            bQueued = true;
        else if (strArgument.startsWith(QLatin1String("--")))
        {
            // The next argument is only offered here; the option's kind decides whether it is
            // used. In "--play song.flac" it isn't, so the next turn handles song.flac as an
            // entry.
            const bool bHasValue = i + 1 < listArguments.size();
            const QString strValue = bHasValue ? listArguments[i + 1] : QString();
            bool bTookValue = false;
            if (!parseOption(strArgument, bHasValue, strValue, bTookValue))
                return false;
            // Steps over the value, which would otherwise be parsed again as an entry.
            if (bTookValue)
                ++i;
        }
        else if (!parseEntry(strArgument, bQueued))
            return false;
    }
    // Reached with an empty list when the line held nothing but -q.
    if (vRequests.empty())
    {
        qDebug("error: nothing to add");
        return false;
    }
    return true;
}

bool clControlApplication::parseOption(const QString &strOption, bool bHasValue, const QString &strValue,
                                       bool &bTookValue)
{
    bTookValue = false;
    const clOption *pOption = nullptr;
    for (const clOption &Option : aOptions)
    {
        if (strOption == QLatin1String(Option.cpName))
            pOption = &Option;
    }
    if (pOption == nullptr)
    {
        qDebug("error: unknown option %s", utf8(strOption).constData());
        return false;
    }
    int iValue = 0;
    double dValue = 0.0;
    if (pOption->eKind != eValue::None)
    {
        if (!bHasValue)
        {
            qDebug("error: option %s needs a value", pOption->cpName);
            return false;
        }
        bTookValue = true;
        bool bNumber = false;
        if (pOption->eKind == eValue::Volume)
        {
            dValue = strValue.toDouble(&bNumber);
            bNumber = bNumber && std::isfinite(dValue);
        }
        else
            iValue = strValue.toInt(&bNumber, 10);
        // An integer too large for int fails the conversion as well, so 3000000000 is reported as
        // invalid and not as out of range.
        if (!bNumber)
        {
            qDebug("error: invalid value \"%s\" for %s", utf8(strValue).constData(), pOption->cpName);
            return false;
        }
        if (pOption->eKind == eValue::Int && (iValue < pOption->iMin || iValue > pOption->iMax))
        {
            qDebug("error: %s %d is out of range: %s takes %s", pOption->cpName, iValue, pOption->cpName,
                   pOption->cpRange);
            return false;
        }
    }
    // Set only once the option has passed its checks. --get-status asks for a single status and
    // doesn't subscribe.
    if (strOption == QLatin1String("--status"))
        bSubscribed = true;
    const auto pfnSend = pOption->pfnSend;
    // The values are copied into the closure because it runs later, from onConnected(). It also
    // holds this, so it must not outlive the object.
    vRequests.push_back([this, pfnSend, iValue, dValue] { pfnSend(*pInterface, iValue, dValue); });
    return true;
}

// Takes a link or a local path. A link is checked for its scheme alone, while a path must exist on
// this machine.
bool clControlApplication::parseEntry(const QString &strArgument, bool bQueued)
{
    QString strUri;
    QString strScheme;
    if (hasScheme(strArgument, strScheme))
    {
        if (strScheme != QLatin1String("file") && strScheme != QLatin1String("http"))
        {
            qDebug("error: unsupported URI scheme \"%s\": %s", utf8(strScheme).constData(),
                   utf8(strArgument).constData());
            return false;
        }
        strUri = strArgument;
    }
    else
    {
        // canonicalFilePath() gives an absolute path with links and ".." resolved, so the entry no
        // longer depends on this program's working directory. It returns an empty string for a
        // path that doesn't exist, which the next test relies on.
        const QString strPath =
            strArgument.isEmpty() ? QString() : QFileInfo(strArgument).canonicalFilePath();
        if (strPath.isEmpty())
        {
            qDebug("error: no such file or directory: \"%s\"", utf8(strArgument).constData());
            return false;
        }
        strUri = QDir::toNativeSeparators(strPath);
    }
    vRequests.push_back([this, strUri, bQueued] { pInterface->playlistAdd(strUri, bQueued); });
    return true;
}

void clControlApplication::finish(int iCode)
{
    // The larger code wins, so a failure noted earlier isn't lost when the last request ends well.
    iExitCode = std::max(iExitCode, iCode);
    // exit() only asks the event loop to return, and slots can still run before it does. This flag
    // keeps a late error or timeout from being reported.
    bDone = true;
    Timer.stop();
    QCoreApplication::exit(iExitCode);
}

// Called when the player shows a sign of life. It also clears the probe, so the next silence gets
// a probe of its own.
void clControlApplication::alive()
{
    bProbing = false;
    // Without the test, a message arriving after finish() would start the timer again.
    if (!bDone)
        Timer.start(iTimeout);
}

void clControlApplication::onConnected()
{
    bReached = true;
    alive();
    // All requests go out at once, without waiting for replies. onEndOfResponse() counts the
    // replies as they come.
    for (const auto &fnSend : vRequests)
        fnSend();
}

void clControlApplication::onTimeout()
{
    if (bDone)
        return;
    // A subscription waits for pushes as long as the player lives; a quiet
    // player is asked once for its status before it is given up.
    if (bSubscribed && iReplies >= static_cast<int>(vRequests.size()) && !bProbing)
    {
        // The probe gets one more full timeout. If that passes without a sign of life, bProbing is
        // still set and the next call reports the failure.
        bProbing = true;
        // The reply to this extra request may raise iReplies above the number of requests, which
        // is why the counts are compared with >= and not ==.
        pInterface->getStatus(true);
        Timer.start(iTimeout);
        return;
    }
    if (pInterface->isConnected())
        qDebug("error: no answer from %s within %g s", utf8(strHost).constData(), iTimeout / 1000.0);
    else
        qDebug("error: no connection to %s within %g s", utf8(strHost).constData(), iTimeout / 1000.0);
    finish(kExitFailure);
}

void clControlApplication::onError(QString strText)
{
    if (bDone)
        return;
    // Before the first connection the address is the useful detail; afterwards the error text
    // stands alone.
    if (!bReached)
        qDebug("error: no connection to %s: %s", utf8(strAddress).constData(), utf8(strText).constData());
    else
        qDebug("error: %s", utf8(strText).constData());
    finish(kExitFailure);
}

void clControlApplication::onResponse(QString strName, QString strText)
{
    alive();
    if (strText.isEmpty())
        return;
    // Only a refused request carries a text.
    qDebug("%s: %s", utf8(strName).constData(), utf8(strText).constData());
    // Without a subscription the remaining requests still run to their end, and finish() then
    // returns this code.
    iExitCode = kExitFailure;
    // A watching client has no last reply to end it, so any refusal ends it here.
    if (bSubscribed)
        finish(kExitFailure);
}

// A warning neither restarts the timer nor counts as a reply.
void clControlApplication::onWarning(QString strName, QString strText)
{
    // The request was carried out: told, but the exit status stays.
    qDebug("%s: warning: %s", utf8(strName).constData(), utf8(strText).constData());
}

void clControlApplication::onEndOfResponse()
{
    alive();
    ++iReplies;
    // With three requests the third end of response finishes the program. A subscription is left
    // to onStatus(), since its status messages go on after the request was answered.
    if (!bSubscribed && iReplies >= static_cast<int>(vRequests.size()))
        finish(iExitCode);
}

void clControlApplication::onPlaylistItem(unsigned uIndex, QString strUri, QString strArtist,
                                          QString strPerformer, QString strAlbum, QString strSong,
                                          double dLength, QByteArray baPicture)
{
    alive();
    // The picture is shown only by its size in bytes, in the last brackets.
    qDebug("[%u] %s\n\t%s/%s/%s/%s %.3f (%d)", uIndex, utf8(strUri).constData(),
           utf8(strArtist).constData(), utf8(strPerformer).constData(), utf8(strAlbum).constData(),
           utf8(strSong).constData(), dLength, static_cast<int>(baPicture.size()));
}

// Also prints the filter and shaper lists, which have the same three fields. The index in brackets
// is the position the matching --set option takes.
void clControlApplication::onModesItem(unsigned uIndex, QString strName, int iValue)
{
    alive();
    qDebug("[%u] \"%s\" %d", uIndex, utf8(strName).constData(), iValue);
}

void clControlApplication::onFiltersItem(unsigned uIndex, QString strName, int iValue)
{
    onModesItem(uIndex, strName, iValue);
}

void clControlApplication::onShapersItem(unsigned uIndex, QString strName, int iValue)
{
    onModesItem(uIndex, strName, iValue);
}

void clControlApplication::onRatesItem(unsigned uIndex, unsigned uRate)
{
    alive();
    qDebug("[%u] %u", uIndex, uRate);
}

void clControlApplication::onVolumeRangeResponse(double dMin, double dMax, bool bEnabled)
{
    alive();
    qDebug("volume range: %f %f (%d)", dMin, dMax, bEnabled ? 1 : 0);
}

void clControlApplication::onState(int iState, int iMode, int iFilter, int iShaper, int iRate,
                                   double dVolume, unsigned uActiveMode, unsigned uActiveRate)
{
    alive();
    // The layout is state, mode:(filter, shaper, rate), volume, then active mode:active rate, so
    // the chosen settings can be compared with those in use.
    qDebug("state: %d %d:(%d, %d, %d) %f %u:%u", iState, iMode, iFilter, iShaper, iRate, dVolume,
           uActiveMode, uActiveRate);
}

// The + 1 stands for the --status request itself, whose end of response may not have been counted
// yet. For "--get-status --status" the first status comes with iReplies at 0, and 0 + 1 < 2 means
// it is only printed. Once the first request has ended, 1 + 1 >= 2 lets a stopped state finish the
// program.
void clControlApplication::onStatus(int iState, unsigned uTrack, int iMin, int iSec, unsigned uClips)
{
    alive();
    qDebug("status: %d %u %d:%d %u", iState, uTrack, iMin, iSec, uClips);
    // The watch, the last request, ends with the player stopped; a status
    // asked for before it is only printed.
    if (bSubscribed && iState == 0 && iReplies + 1 >= static_cast<int>(vRequests.size()))
        finish(iExitCode);
}
