// The player's end of the remote-control protocol: one XML document per
// request and per reply on TCP port 4321, one client at a time (a new
// connection takes the place of the one before, which is told). The root
// element of each request document becomes one Qt signal; the main window's
// slots carry it out and answer data requests through the reply writers below.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVector>
#include <QXmlStreamAttributes>

#include <functional>
#include <memory>

#include "control/RequestFraming.h"

class QBuffer;
class QSocketNotifier;
class QTimer;
class QMetaMethod;
class QTcpServer;
class QTcpSocket;
class QXmlStreamReader;
class QXmlStreamWriter;

class clControlServer : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 kDefaultPort = 4321;
    // Bytes a client may send without completing a document before it is
    // dropped; requests are small, so this only bounds a misbehaving peer.
    static constexpr int kReceiveLimit = 1 << 20;
    // Unsent reply bytes above which a client that does not read is dropped,
    // and above which status pushes are skipped.
    static constexpr qint64 kSendBacklogLimit = qint64(32) << 20;
    static constexpr qint64 kPushBacklogLimit = qint64(64) << 10;
    // Longest an answer waits in the socket's buffer while requests that
    // arrived with it are still being carried out.
    static constexpr qint64 kFlushMs = 2;
    // A request that stops coming before its end is given up, and the
    // connection closed, once nothing more of it came for kStallMs or it
    // is still unfinished kUnfinishedMs after it began.
    static constexpr int kStallMs = 5000;
    static constexpr int kUnfinishedMs = 60000;
    // The notice a client gets when a new connection takes its place: a
    // document of its own, "<Takeover result="Error">" with the text.
    static constexpr const char *kTakeoverElement = "Takeover";
    static constexpr const char *kTakeoverText = "another client took over the control connection";

    explicit clControlServer(QObject *pParent = nullptr);
    ~clControlServer() override;

    // Loopback only unless bRemote. A client from another host is dropped
    // when remote control is switched off. Port 0 picks a free port (the
    // IPv6 listener then takes the IPv4 listener's port where it can).
    bool listen(bool bRemote, quint16 uPort = kDefaultPort);
    // Port the server listens on, 0 when it does not listen.
    quint16 port() const;
    // Why the last listen failed, in a person's words ("port 4321 is taken
    // by another program").
    QString listenFailure() const;
    // After a listen that succeeded for one address only: which address
    // could not be taken and why, in a person's words; empty when the
    // server listens on both, or the other address is missing on this host.
    QString listenShortfall() const;
    bool isRemote() const { return bRemote; }
    bool hasClient() const;
    // Drops the client without a message to it.
    void disconnectClient();

    // Tells whether the player can carry out engine requests now; without it
    // every request is taken as possible.
    void setEngineCheck(std::function<bool()> fnHasEngine);
    // Shorter bounds for an unfinished request (tests).
    void setUnfinishedLimits(int iStallMs, int iUnfinishedMs);

    // Reply writers, called by the request slots. Each writes nothing while
    // no client is connected. A list is sent when its end writer runs.
    void writeState(int iState, int iMode, int iFilter, int iShaper, int iRate, double dVolume,
                    unsigned uActiveMode, unsigned uActiveRate);
    void writeStatus(int iState, unsigned uTrack, int iMin, int iSec, unsigned uClips);
    void writeVolumeRange(bool bEnabled, double dMin, double dMax);
    void beginPlaylist();
    void writePlaylistItem(unsigned uIndex, const QString &strUri, const QString &strArtist,
                           const QString &strPerformer, const QString &strAlbum,
                           const QString &strSong, double dLength, const QByteArray &baPicture);
    void endPlaylist();
    void beginModes();
    void writeModesItem(unsigned uIndex, const QString &strName, int iValue);
    void endModes();
    void beginFilters();
    void writeFiltersItem(unsigned uIndex, const QString &strName, int iValue);
    void endFilters();
    void beginShapers();
    void writeShapersItem(unsigned uIndex, const QString &strName, int iValue);
    void endShapers();
    void beginRates();
    void writeRatesItem(unsigned uIndex, unsigned uRate);
    void endRates();
    // Called by a request slot whose request failed: the request is answered
    // with result "Error" and this text instead of "OK" or its data (a list
    // begun for it is discarded). Outside a request it does nothing.
    void writeError(const QString &strText);
    // Called by a request slot that did what was asked but had to leave
    // something out: the "OK" answer carries the text in its "warning"
    // attribute (several joined by "; "). Outside a request, after a
    // failure and for data requests it does nothing.
    void writeWarning(const QString &strText);
    // Whether a request slot is running now (its failure can be answered).
    bool inRequest() const { return !strRequest.isEmpty(); }
    // Called by a request slot that carries its request out later (an add
    // that waits on a server): the request is answered when answerDeferred
    // is called with the number this returns, and the client's requests
    // after it are read only then, so answers keep the order of requests.
    // The window and the server serve on meanwhile. 0 outside a request.
    quint64 deferAnswer();
    // Runs fnAnswer as the deferred request's slot: writeError and
    // writeWarning answer that request, and "OK" follows unless it failed;
    // then the client's later requests are read. fnAnswer may defer the
    // answer again (deferAnswer gives the same number): it then waits for
    // the next answerDeferred. For a request whose client went meanwhile,
    // and for 0, fnAnswer runs as outside any request.
    void answerDeferred(quint64 uAnswer, const std::function<void()> &fnAnswer);

signals:
    void playlistAdd(QString uri, bool queued);
    void playlistRemove(int index);
    void playlistMoveUp(int index);
    void playlistMoveDown(int index);
    void playlistGet();
    void playlistClear();
    void selectTrack(int index);
    void play();
    void pause();
    void stop();
    void previous();
    void next();
    void backward();
    void forward();
    void seek(int position);
    void volumeDown();
    void volumeUp();
    void volumeMute();
    void volumeRange();
    void volume(double dB);
    void state();
    void status();
    void getModes();
    void setMode(int index);
    void getFilters();
    void setFilter(int index);
    void getShapers();
    void setShaping(int index);
    void getRates();
    void setRate(int index);
    void setInvert(bool invert);
    void setConvolution(bool on);
    void setRepeat(int mode);

public slots:
    void onStatusChanged(int iState, unsigned uTrack, int iMin, int iSec, unsigned uClips);

protected slots:
    void onNewConnection();
    void onClientDisconnected();
    void onReadyRead();
    void onCanWrite();

protected:
    struct clRequest;
    static const clRequest *findRequest(const QString &strElement);
    static QMetaMethod requestSignal(const clRequest &Request);
    void dispatch(const QString &strElement, const QXmlStreamAttributes &Attrs);
    void replyOK(const QString &strElement);
    void replyError(const QString &strElement, const QString &strText);

private:
    enum class eReadResult { Done, NeedMore, Aborted, Deferred };

    // Takes what the client sent, unless a deferred answer holds it back.
    void readClient();
    void processReceived();
    eReadResult readDocument();
    void beginDocument();
    void endDocument();
    // A document is being received that is not yet whole.
    bool receivingDocument() const;
    eReadResult carryOut();
    void tellText();
    // Watches the request being received for one that never ends.
    void watchUnfinished();
    void onUnfinished();
    // Drops the client; with an element, it is told why first, in a
    // document of that name with result "Error" and the text.
    void dropClient(const QString &strElement = QString(), const QString &strText = QString());
    void tellEnd(const QString &strElement, const QString &strText);
    // Replies go out through a descriptor of the server's own, which stays
    // open when the client shuts its sending side (the socket class then
    // closes its own): the client still gets every reply.
    void flushReplies();
    void closeReplies();
    // Once the client sends no more and every request it sent is answered
    // and the answers are out, the connection is closed.
    void finishIfDone();
    void retireSocket(QTcpSocket *pSocket);
    void releaseRetired();

    // Every reply document is built in memory and sent with one write, so
    // replies never interleave and a failed list never reaches the client.
    bool canReply() const;
    void sendDocument(const std::function<void(QXmlStreamWriter &)> &fnWrite, bool bAnswer = true);
    void send(const QByteArray &baDocument, bool bAnswer);
    void beginList(const char *cpRoot);
    QXmlStreamWriter *listWriter(const char *cpRoot);
    void writeListItem(const char *cpRoot, const char *cpElement, unsigned uIndex,
                       const QString &strName, int iValue);
    void endList(const char *cpRoot);
    void discardList();
    static void writeStatusElement(QXmlStreamWriter &Writer, int iState, unsigned uTrack, int iMin,
                                   int iSec, unsigned uClips);

    QTcpServer *pServerIPv4;
    QTcpServer *pServerIPv6;
    QTcpSocket *pClient = nullptr;
    int iReplyFd = -1;
    QSocketNotifier *pReplyNotifier = nullptr;
    // Replies not yet taken by the connection: baUnsent from iUnsentFrom.
    QByteArray baUnsent;
    int iUnsentFrom = 0;
    qint64 unsentBytes() const { return baUnsent.size() - iUnsentFrom; }
    void queueReply(const QByteArray &baDocument);
    bool bClientDone = false;  // the client shut its sending side
    std::shared_ptr<QXmlStreamReader> pReader;  // the document being read
    clRequestFraming Framing{kReceiveLimit};     // bytes not yet handed to the reader
    qint64 iDocumentBytes = 0;
    QByteArray baDocumentStart;                  // its first bytes, which name its request
    bool bDocumentWhole = false;                 // all of it has been handed to the reader
    // The document's request (its root element's name, empty until it is
    // read) with its attributes, and the first element nested in it. The
    // request is carried out once the document has ended well-formed.
    QString strDocumentRequest;
    QXmlStreamAttributes attrsDocument;
    QString strNested;
    // A nested element to refuse once the deferred answer is sent.
    QString strNestedAfter;
    // The document is refused and what is left of it is passed over.
    bool bRefusing = false;
    // Since the request being received began and since its last bytes came.
    QTimer *pUnfinishedTimer;
    QElapsedTimer timerUnfinished;
    QElapsedTimer timerStall;
    bool bWatching = false;
    int iStallMs = kStallMs;
    int iUnfinishedMs = kUnfinishedMs;
    bool bSubscribed = false;
    bool bRemote = false;
    // The port the last listen asked for.
    quint16 uListenPort = 0;

    // Since the answers last went out to the client.
    QElapsedTimer timerFlush;
    std::unique_ptr<QBuffer> pDocumentBuffer;
    std::unique_ptr<QXmlStreamWriter> pDocumentWriter;
    // A list reply while its items are written.
    QByteArray baList;
    std::unique_ptr<QXmlStreamWriter> pListWriter;
    const char *cpListRoot = nullptr;

    // The request being carried out (empty outside dispatch) and whether it
    // has been answered.
    QString strRequest;
    bool bAnswered = false;
    bool bFailed = false;
    QString strWarning;

    // The request whose answer waits (0: none), its element and its client;
    // whether its slot, run by answerDeferred, deferred it again, and the
    // warnings written before that.
    quint64 uDeferred = 0;
    bool bDeferredAgain = false;
    QString strDeferredWarning;
    quint64 uLastAnswer = 0;
    QString strDeferred;
    unsigned uDeferredConnection = 0;

    // A request slot may run a nested event loop, in which the socket can
    // report again or the client can go; reading is not re-entered and
    // sockets are deleted only once every slot call from them has returned.
    int iSocketDepth = 0;
    bool bReading = false;
    unsigned uConnection = 0;
    QVector<QTcpSocket *> vRetired;

    std::function<bool()> fnHasEngine;
};
