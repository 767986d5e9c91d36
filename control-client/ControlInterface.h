// The client end of the remote-control protocol: the TCP connection to the
// player, one request document per writer call, and one signal per reply
// element as the replies arrive.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTcpSocket;
class QXmlStreamReader;
class QXmlStreamWriter;

class clControlInterface : public QObject
{
    Q_OBJECT

public:
    // Bytes the player may send outside any document before the connection
    // is taken as broken.
    static constexpr int kReceiveLimit = 1 << 20;

    explicit clControlInterface(QObject *pParent = nullptr);
    ~clControlInterface() override;

    void connectServer(const QString &strHost, quint16 uPort);
    bool isConnected() const { return bConnected; }

    // Request writers; each writes one document, nothing before the
    // connection is up.
    void playlistAdd(const QString &strUri, bool bQueued);
    void playlistRemove(int iIndex);
    void playlistMoveUp(int iIndex);
    void playlistMoveDown(int iIndex);
    void playlistGet();
    void playlistClear();
    void selectTrack(int iIndex);
    void play();
    void pause();
    void stop();
    void previous();
    void next();
    void backward();
    void forward();
    void seek(int iPosition);
    void volumeDown();
    void volumeUp();
    void volumeMute();
    void volume(double dB);
    void volumeRange();
    void getState();
    void getStatus(bool bSubscribe);
    void setMode(int iIndex);
    void getModes();
    void setFilter(int iIndex);
    void getFilters();
    void setShaping(int iIndex);
    void getShapers();
    void setRate(int iIndex);
    void getRates();
    void setInvert(bool bInvert);
    void setConvolution(bool bOn);
    void setRepeat(int iMode);

signals:
    void connected();
    void error(QString text);
    void response(QString name, QString text);
    // A request carried out with something left out ("OK" with a warning).
    void warning(QString name, QString text);
    void endOfResponse();
    void playlistItem(unsigned index, QString uri, QString artist, QString performer, QString album,
                      QString song, double length, QByteArray picture);
    void modesItem(unsigned index, QString name, int value);
    void filtersItem(unsigned index, QString name, int value);
    void shapersItem(unsigned index, QString name, int value);
    void ratesItem(unsigned index, unsigned rate);
    void volumeRangeResponse(double min, double max, bool enabled);
    void state(int state, int mode, int filter, int shaper, int rate, double volume,
               unsigned activeMode, unsigned activeRate);
    void status(int state, unsigned track, int min, int sec, unsigned clips);

protected slots:
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError eError);
    void onReadyRead();

private:
    enum class eReadResult { Done, NeedMore };

    void writeRequest(const std::function<void(QXmlStreamWriter &)> &fnWrite);
    void writeEmpty(const char *cpElement);
    void writeValue(const char *cpElement, const char *cpAttribute, const QString &strValue);
    eReadResult readReply(bool bMoreFollows);
    void handleStart();
    void endReply();

    QTcpSocket *pSocket;
    bool bConnected = false;
    std::unique_ptr<QXmlStreamReader> pReader;  // the reply being read
    QByteArray baReceived;                       // bytes not yet handed to the reader
    // An error reply collects its text up to its end tag.
    QString strErrorElement;
    QString strErrorText;
    int iDepth = 0;
    int iErrorDepth = 0;
};
