// vlt-control: sends one control request for each option and one PlaylistAdd
// for each file, directory, playlist or link named, in the order given,
// prints what the replies carry and ends with an exit code that tells how it
// went.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

class clControlInterface;

class clControlApplication : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 kDefaultPort = 4321;
    static constexpr int kExitUsage = 1;    // the command line cannot be carried out
    static constexpr int kExitFailure = 2;  // no connection, no answer, or the player refused
    static constexpr int kDefaultTimeout = 30000;

    explicit clControlApplication(QObject *pParent = nullptr);

    // "host", "host:port", "[v6-address]:port" or a bare IPv6 address; a
    // host without a port is served on uDefaultPort.
    static bool parseHost(const QString &strArgument, QString &strHost, quint16 &uPort,
                          quint16 uDefaultPort = kDefaultPort);
    // The port a host without one is served on: VLT_CONTROL_PORT, as the
    // player reads it, else 4321. False when the variable holds no port.
    static bool portFromEnvironment(quint16 &uPort);

    // "--help" or "-h": the usage is asked for.
    static bool isHelp(const QString &strArgument);

    // Milliseconds the program waits for the connection and for each reply.
    void setTimeout(int iMilliseconds) { iTimeout = iMilliseconds; }

    // Checks the arguments and starts connecting. False, with the reason
    // printed, when the command line cannot be carried out; nothing is sent.
    bool start(const QString &strHost, const QStringList &listArguments,
               quint16 uPort = kDefaultPort);

protected slots:
    void onConnected();
    void onError(QString strText);
    void onResponse(QString strName, QString strText);
    void onWarning(QString strName, QString strText);
    void onEndOfResponse();
    void onPlaylistItem(unsigned uIndex, QString strUri, QString strArtist, QString strPerformer,
                        QString strAlbum, QString strSong, double dLength, QByteArray baPicture);
    void onModesItem(unsigned uIndex, QString strName, int iValue);
    void onFiltersItem(unsigned uIndex, QString strName, int iValue);
    void onShapersItem(unsigned uIndex, QString strName, int iValue);
    void onRatesItem(unsigned uIndex, unsigned uRate);
    void onVolumeRangeResponse(double dMin, double dMax, bool bEnabled);
    void onState(int iState, int iMode, int iFilter, int iShaper, int iRate, double dVolume,
                 unsigned uActiveMode, unsigned uActiveRate);
    void onStatus(int iState, unsigned uTrack, int iMin, int iSec, unsigned uClips);
    void onTimeout();

private:
    bool parseArguments();
    bool parseOption(const QString &strOption, bool bHasValue, const QString &strValue, bool &bTookValue);
    bool parseEntry(const QString &strArgument, bool bQueued);
    void finish(int iCode);
    void alive();

    clControlInterface *pInterface;
    QStringList listArguments;
    bool bSubscribed = false;

    std::vector<std::function<void()>> vRequests;
    QString strHost;
    // Host and port as a failure to connect names them, and whether the
    // connection was made.
    QString strAddress;
    bool bReached = false;
    int iTimeout = kDefaultTimeout;
    QTimer Timer;
    bool bProbing = false;
    int iReplies = 0;
    bool bDone = false;
    int iExitCode = 0;
};
