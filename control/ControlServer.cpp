// Connection handling, framing and request dispatch of the control server.
#include "control/ControlServer.h"

#include <QBuffer>
#include <QHash>
#include <QHostAddress>
#include <QMetaMethod>
#include <QMutex>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>

namespace
{

// A number attribute of a request. An absent, empty or non-numeric value is an
// error: reading it as 0 would act on the first entry or on full volume.
bool readInt(const QXmlStreamAttributes &Attrs, const char *cpName, int &iValue, QString &strError)
{
    const QLatin1String strName(cpName);
    if (!Attrs.hasAttribute(strName))
    {
        strError = QStringLiteral("Missing attribute %1").arg(strName);
        return false;
    }
    const QStringRef strValue = Attrs.value(strName);
    bool bOk = false;
    iValue = strValue.toInt(&bOk, 10);
    if (!bOk)
        strError = QStringLiteral("Invalid %1 \"%2\"").arg(strName, strValue.toString());
    return bOk;
}

// An optional flag: absent gives bDefault.
bool readFlag(const QXmlStreamAttributes &Attrs, const char *cpName, bool bDefault, bool &bValue,
              QString &strError)
{
    if (!Attrs.hasAttribute(QLatin1String(cpName)))
    {
        bValue = bDefault;
        return true;
    }
    int iValue = 0;
    if (!readInt(Attrs, cpName, iValue, strError))
        return false;
    bValue = iValue != 0;
    return true;
}

// Any finite volume goes to the window, which sets the nearest it can and
// says so; only a value that is no number is refused here.
bool readVolume(const QXmlStreamAttributes &Attrs, double &dValue, QString &strError)
{
    const QLatin1String strName("value");
    if (!Attrs.hasAttribute(strName))
    {
        strError = QStringLiteral("Missing attribute value");
        return false;
    }
    const QStringRef strValue = Attrs.value(strName);
    bool bOk = false;
    dValue = strValue.toDouble(&bOk);
    if (!bOk || !std::isfinite(dValue))
    {
        strError = QStringLiteral("Invalid value \"%1\"").arg(strValue.toString());
        return false;
    }
    return true;
}

QByteArray utf8(const QString &str)
{
    return str.toUtf8();
}

// A trace line names a long text by its start: a link of a megabyte would
// fill the error stream, which may be a pipe nobody reads at once.
QByteArray traceText(const QString &str)
{
    constexpr int kShown = 200;
    if (str.size() <= kShown)
        return utf8(str);
    return utf8(str.left(kShown)) + "\xE2\x80\xA6 (" + QByteArray::number(str.size()) + " characters)";
}

// The refusals the server makes itself, read by the person at the client.
const QString kBusy = QStringLiteral("The player is busy setting up its audio output; try again in a moment");
const QString kNoOutput =
    QStringLiteral("The player has no audio output open (it is starting, or its output failed to open)");
const QString kUnavailable = QStringLiteral("This player does not carry out this request");
const QString kIncomplete = QStringLiteral("The player could not complete its answer");
const QString kTooLarge = QStringLiteral("The request is larger than 1 MB, more than the player reads; "
                                         "the connection is closed");
const QString kNoDocument = QStringLiteral("More than 1 MB came without a request; the connection is closed");
const QString kStalled = QStringLiteral("The request stopped before its end (nothing more of it came for %1 s); "
                                        "the connection is closed");
const QString kUnfinished = QStringLiteral("The request was still not complete %1 s after it began; "
                                           "the connection is closed");
const QString kCutOff = QStringLiteral("The request stopped before its end (the client sends no more); "
                                      "the connection is closed");
const QString kNotARequest =
    QStringLiteral("Not a request: text outside an XML document (a request is one, such as <State/>)");
const QString kCrowded = QStringLiteral("The request has an element with more than %1 attributes, more than the "
                                        "player reads; it is not carried out");
const QString kCrowdedNamespaces = QStringLiteral("The request has more than %1 namespace declarations in scope, more "
                                                  "than the player reads; it is not carried out");
const QString kCrowdedDocument = QStringLiteral("The request holds more attributes and namespace declarations in all "
                                                "than the player reads; it is not carried out");
const QString kDoctype = QStringLiteral("The request has a DOCTYPE, which the player does not read (a request is "
                                        "an element alone, such as <State/>); it is not carried out");
const QString kNested = QStringLiteral("%1 inside %2 is not carried out: each request is a document of its own");
// Answers a request the server could not read whole, when its name cannot be.
const QString kUnreadRequest = QStringLiteral("Request");
// Enough of a document's start to hold its declaration and its root's name.
constexpr int kDocumentStartBytes = 256;

// The name of a document's root element from its first bytes; empty when
// they do not hold all of it.
QString RootName(const QByteArray &baStart)
{
    // The declaration, processing instructions, comments and a doctype come
    // before the root.
    int iOpen = baStart.indexOf('<');
    while (iOpen >= 0 && iOpen + 1 < baStart.size() && (baStart[iOpen + 1] == '?' || baStart[iOpen + 1] == '!'))
    {
        const int iClose = baStart.indexOf('>', iOpen);
        iOpen = iClose < 0 ? -1 : baStart.indexOf('<', iClose);
    }
    if (iOpen < 0)
        return QString();
    int iEnd = iOpen + 1;
    while (iEnd < baStart.size() && (std::isalnum(static_cast<unsigned char>(baStart[iEnd])) || baStart[iEnd] == '_'))
        ++iEnd;
    if (iEnd == iOpen + 1 || iEnd == baStart.size())
        return QString();
    return QString::fromLatin1(baStart.mid(iOpen + 1, iEnd - iOpen - 1));
}

}  // namespace

// One request of the protocol: its element, whether the player answers it with
// data instead of "OK", whether it needs the engine, the signal it raises and
// the step that reads its attributes, writes its trace line and emits.
struct clControlServer::clRequest
{
    const char *cpName;
    bool bData;
    bool bEngine;
    const char *cpSignal;
    bool (*pfnRun)(clControlServer &Server, const QXmlStreamAttributes &Attrs, QString &strError);
};

#define VLT_ROW_INDEX(Name, Sig, Trace)                                                            \
    {Name, false, true, #Sig "(int)",                                                             \
     [](clControlServer &S, const QXmlStreamAttributes &A, QString &E) {                          \
         int i = 0;                                                                               \
         if (!readInt(A, "index", i, E))                                                          \
             return false;                                                                        \
         qDebug(Trace "(%d)", i);                                                                 \
         emit S.Sig(i);                                                                           \
         return true;                                                                             \
     }}
#define VLT_ROW_VALUE(Name, Sig, Trace)                                                            \
    {Name, false, true, #Sig "(int)",                                                             \
     [](clControlServer &S, const QXmlStreamAttributes &A, QString &E) {                          \
         int i = 0;                                                                               \
         if (!readInt(A, "value", i, E))                                                          \
             return false;                                                                        \
         qDebug(Trace);                                                                           \
         emit S.Sig(i);                                                                           \
         return true;                                                                             \
     }}
// A switch: any number other than 0 is on.
#define VLT_ROW_FLAG(Name, Sig, Trace)                                                             \
    {Name, false, true, #Sig "(bool)",                                                            \
     [](clControlServer &S, const QXmlStreamAttributes &A, QString &E) {                          \
         int i = 0;                                                                               \
         if (!readInt(A, "value", i, E))                                                          \
             return false;                                                                        \
         qDebug(Trace ": %d", i != 0 ? 1 : 0);                                                    \
         emit S.Sig(i != 0);                                                                      \
         return true;                                                                             \
     }}
#define VLT_ROW_PLAIN(Name, Sig, Trace, bData, bEngine)                                            \
    {Name, bData, bEngine, #Sig "()",                                                             \
     [](clControlServer &S, const QXmlStreamAttributes &, QString &) {                            \
         qDebug(Trace);                                                                           \
         emit S.Sig();                                                                            \
         return true;                                                                             \
     }}

const clControlServer::clRequest *clControlServer::findRequest(const QString &strElement)
{
    static const clRequest aRequests[] = {
        {"PlaylistAdd", false, true, "playlistAdd(QString,bool)",
         [](clControlServer &S, const QXmlStreamAttributes &A, QString &E) {
             const QString strUri = A.value(QLatin1String("uri")).toString();
             bool bQueued = false;
             if (!readFlag(A, "queued", false, bQueued, E))
                 return false;
             if (strUri.isEmpty())
             {
                 E = QStringLiteral("Missing attribute uri");
                 return false;
             }
             qDebug("playlistAdd(\"%s\")", traceText(strUri).constData());
             emit S.playlistAdd(strUri, bQueued);
             return true;
         }},
        VLT_ROW_INDEX("PlaylistRemove", playlistRemove, "playlistRemove"),
        VLT_ROW_INDEX("PlaylistMoveUp", playlistMoveUp, "playlistMoveUp"),
        VLT_ROW_INDEX("PlaylistMoveDown", playlistMoveDown, "playlistMoveDown"),
        VLT_ROW_PLAIN("PlaylistGet", playlistGet, "playlistGet", true, true),
        VLT_ROW_PLAIN("PlaylistClear", playlistClear, "playlistClear", false, true),
        VLT_ROW_INDEX("SelectTrack", selectTrack, "selectTrack"),
        VLT_ROW_PLAIN("Play", play, "play()", false, true),
        VLT_ROW_PLAIN("Pause", pause, "pause()", false, true),
        VLT_ROW_PLAIN("Stop", stop, "stop()", false, true),
        VLT_ROW_PLAIN("Previous", previous, "previous()", false, true),
        VLT_ROW_PLAIN("Next", next, "next()", false, true),
        VLT_ROW_PLAIN("Backward", backward, "backward()", false, true),
        VLT_ROW_PLAIN("Forward", forward, "forward()", false, true),
        {"Seek", false, true, "seek(int)",
         [](clControlServer &S, const QXmlStreamAttributes &A, QString &E) {
             int i = 0;
             if (!readInt(A, "position", i, E))
                 return false;
             qDebug("seek(%d)", i);
             emit S.seek(i);
             return true;
         }},
        VLT_ROW_PLAIN("VolumeDown", volumeDown, "volumeDown()", false, true),
        VLT_ROW_PLAIN("VolumeUp", volumeUp, "volumeUp()", false, true),
        VLT_ROW_PLAIN("VolumeMute", volumeMute, "volumeMute()", false, true),
        VLT_ROW_PLAIN("VolumeRange", volumeRange, "volumeRange", true, false),
        {"Volume", false, true, "volume(double)",
         [](clControlServer &S, const QXmlStreamAttributes &A, QString &E) {
             double d = 0.0;
             if (!readVolume(A, d, E))
                 return false;
             qDebug("volume(%f)", d);
             emit S.volume(d);
             return true;
         }},
        VLT_ROW_PLAIN("State", state, "state", true, false),
        {"Status", true, true, "status()",
         [](clControlServer &S, const QXmlStreamAttributes &A, QString &E) {
             bool bSubscribe = true;
             if (!readFlag(A, "subscribe", true, bSubscribe, E))
                 return false;
             S.bSubscribed = bSubscribe;
             qDebug("status: %d", S.bSubscribed ? 1 : 0);
             emit S.status();
             return true;
         }},
        VLT_ROW_PLAIN("GetModes", getModes, "getModes", true, false),
        VLT_ROW_VALUE("SetMode", setMode, "setMode"),
        VLT_ROW_PLAIN("GetFilters", getFilters, "getFilters", true, false),
        VLT_ROW_VALUE("SetFilter", setFilter, "setFilter"),
        VLT_ROW_PLAIN("GetShapers", getShapers, "getShapers", true, false),
        VLT_ROW_VALUE("SetShaping", setShaping, "setShaping"),
        VLT_ROW_PLAIN("GetRates", getRates, "getRates", true, false),
        VLT_ROW_VALUE("SetRate", setRate, "setRate"),
        VLT_ROW_FLAG("SetInvert", setInvert, "setInvert"),
        VLT_ROW_FLAG("SetConvolution", setConvolution, "setConvolution"),
        {"SetRepeat", false, true, "setRepeat(int)",
         [](clControlServer &S, const QXmlStreamAttributes &A, QString &E) {
             int i = 0;
             if (!readInt(A, "value", i, E))
                 return false;
             qDebug("setRepeat: %d", i);
             emit S.setRepeat(i);
             return true;
         }},
    };
    for (const clRequest &Request : aRequests)
    {
        if (strElement == QLatin1String(Request.cpName))
            return &Request;
    }
    return nullptr;
}

// The signal of a request, looked up once by its signature.
QMetaMethod clControlServer::requestSignal(const clRequest &Request)
{
    static QHash<const clRequest *, QMetaMethod> hashSignals;
    static QMutex Mutex;
    QMutexLocker Lock(&Mutex);
    auto it = hashSignals.find(&Request);
    if (it == hashSignals.end())
    {
        const QMetaObject &Meta = staticMetaObject;
        it = hashSignals.insert(&Request, Meta.method(Meta.indexOfSignal(Request.cpSignal)));
    }
    return it.value();
}

#undef VLT_ROW_INDEX
#undef VLT_ROW_VALUE
#undef VLT_ROW_PLAIN
#undef VLT_ROW_FLAG

clControlServer::clControlServer(QObject *pParent)
    : QObject(pParent), pServerIPv4(new QTcpServer(this)), pServerIPv6(new QTcpServer(this)),
      pUnfinishedTimer(new QTimer(this))
{
    pUnfinishedTimer->setSingleShot(true);
    connect(pUnfinishedTimer, &QTimer::timeout, this, &clControlServer::onUnfinished);
    connect(pServerIPv4, &QTcpServer::newConnection, this, &clControlServer::onNewConnection);
    connect(pServerIPv6, &QTcpServer::newConnection, this, &clControlServer::onNewConnection);
}

clControlServer::~clControlServer()
{
    bSubscribed = false;
    pReader.reset();
    discardList();
    if (pClient != nullptr)
    {
        disconnect(pClient, nullptr, this, nullptr);
        vRetired.append(pClient);
        pClient = nullptr;
    }
    closeReplies();
    for (QTcpSocket *pSocket : vRetired)
        delete pSocket;
}

bool clControlServer::listen(bool bRemoteControl, quint16 uPort)
{
    bRemote = bRemoteControl;
    uListenPort = uPort;
    if (pServerIPv4->isListening())
        pServerIPv4->close();
    if (pServerIPv6->isListening())
        pServerIPv6->close();
    const bool bIPv4 = pServerIPv4->listen(
        bRemote ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(QHostAddress::LocalHost), uPort);
    // With a chosen free port both listeners share it, so clients of either
    // family find the server on one port.
    const quint16 uPortIPv6 = (uPort == 0 && bIPv4) ? pServerIPv4->serverPort() : uPort;
    const bool bIPv6 = pServerIPv6->listen(bRemote ? QHostAddress(QHostAddress::AnyIPv6)
                                                   : QHostAddress(QHostAddress::LocalHostIPv6),
                                           uPortIPv6);
    // Remote control switched off: a client from another host must not keep
    // control through its open connection.
    if (!bRemote && pClient != nullptr && !pClient->peerAddress().isLoopback())
    {
        qDebug("control client %s dropped: remote control is off",
               utf8(pClient->peerAddress().toString()).constData());
        dropClient();
    }
    return bIPv4 || bIPv6;
}

QString clControlServer::listenFailure() const
{
    if (pServerIPv4->serverError() == QAbstractSocket::AddressInUseError)
        return tr("port %1 is taken by another program").arg(uListenPort);
    return tr("it cannot listen on port %1 (%2)").arg(uListenPort).arg(pServerIPv4->errorString());
}

QString clControlServer::listenShortfall() const
{
    const bool bIPv4 = pServerIPv4->isListening(), bIPv6 = pServerIPv6->isListening();
    if (bIPv4 == bIPv6)
        return QString();
    const QTcpServer *pFailed = bIPv4 ? pServerIPv6 : pServerIPv4;
    const QAbstractSocket::SocketError eError = pFailed->serverError();
    // A host without this address family is no fault the person can mend.
    if (eError == QAbstractSocket::UnsupportedSocketOperationError ||
        eError == QAbstractSocket::SocketAddressNotAvailableError)
        return QString();
    const QString strFailed = bIPv4 ? (bRemote ? QStringLiteral("::") : QStringLiteral("::1"))
                                    : (bRemote ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1"));
    const QString strListening = bIPv4 ? (bRemote ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1"))
                                       : (bRemote ? QStringLiteral("::") : QStringLiteral("::1"));
    const QString strWhy = eError == QAbstractSocket::AddressInUseError
                               ? tr("is taken by another program")
                               : tr("cannot be used (%1)").arg(pFailed->errorString());
    return tr("port %1 on %2 %3, so the player listens on %4 alone")
        .arg(uListenPort != 0 ? uListenPort : port())
        .arg(strFailed, strWhy, strListening);
}

quint16 clControlServer::port() const
{
    if (pServerIPv4->isListening())
        return pServerIPv4->serverPort();
    if (pServerIPv6->isListening())
        return pServerIPv6->serverPort();
    return 0;
}

bool clControlServer::hasClient() const
{
    return pClient != nullptr;
}

void clControlServer::setEngineCheck(std::function<bool()> fnCheck)
{
    fnHasEngine = std::move(fnCheck);
}

void clControlServer::disconnectClient()
{
    dropClient();
}

void clControlServer::dropClient(const QString &strElement, const QString &strText)
{
    bSubscribed = false;
    uDeferred = 0;
    strDeferredWarning.clear();
    endDocument();
    strNestedAfter.clear();
    Framing.clear();
    pUnfinishedTimer->stop();
    bWatching = false;
    discardList();
    ++uConnection;
    if (pClient != nullptr)
    {
        QTcpSocket *pSocket = pClient;
        pClient = nullptr;
        disconnect(pSocket, nullptr, this, nullptr);
        if (!strElement.isEmpty())
            tellEnd(strElement, strText);
        retireSocket(pSocket);
    }
    closeReplies();
    bClientDone = false;
}

namespace
{
// Sends what the connection takes now, from iFrom on; false when it is
// broken. What went out is dropped once all of it has, so a large reply is
// not moved in memory at each send.
bool SendSome(int iFd, QByteArray &baUnsent, int &iFrom)
{
    while (iFrom < baUnsent.size())
    {
        const ssize_t iSent = ::send(iFd, baUnsent.constData() + iFrom, static_cast<size_t>(baUnsent.size() - iFrom),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
        if (iSent > 0)
            iFrom += static_cast<int>(iSent);
        else if (iSent < 0 && errno == EINTR)
            continue;
        else
            return iSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    baUnsent.clear();
    iFrom = 0;
    return true;
}
}  // namespace

void clControlServer::flushReplies()
{
    if (iReplyFd < 0)
        return;
    if (!SendSome(iReplyFd, baUnsent, iUnsentFrom))
    {
        qDebug("control client dropped: its connection takes no replies (%s)", strerror(errno));
        dropClient();
        return;
    }
    pReplyNotifier->setEnabled(unsentBytes() > 0);
}

void clControlServer::queueReply(const QByteArray &baDocument)
{
    if (iUnsentFrom > baUnsent.size() / 2)
    {
        baUnsent.remove(0, iUnsentFrom);
        iUnsentFrom = 0;
    }
    baUnsent += baDocument;
}

void clControlServer::onCanWrite()
{
    flushReplies();
    if (unsentBytes() == 0)
        finishIfDone();
}

void clControlServer::closeReplies()
{
    baUnsent.clear();
    iUnsentFrom = 0;
    if (pReplyNotifier != nullptr)
    {
        // Its slot may be running further up the stack.
        pReplyNotifier->setEnabled(false);
        pReplyNotifier->deleteLater();
        pReplyNotifier = nullptr;
    }
    if (iReplyFd >= 0)
        ::close(iReplyFd);
    iReplyFd = -1;
}

void clControlServer::finishIfDone()
{
    // Not while a request is carried out or its answer waits: it is answered
    // first.
    if (pClient == nullptr || !bClientDone || bReading || uDeferred != 0 || !strRequest.isEmpty())
        return;
    if (Framing.pending() || receivingDocument())
    {
        // Nothing more of it will come: told now rather than after the wait.
        const QString strName = RootName(baDocumentStart);
        qDebug("control request cut off by the client's end");
        endDocument();
        Framing.clear();
        replyError(strName.isEmpty() ? kUnreadRequest : strName, kCutOff);
        if (pClient == nullptr)
            return;
    }
    if (unsentBytes() > 0)
    {
        pReplyNotifier->setEnabled(true);
        return;
    }
    qDebug("control connection closed after its last answer");
    dropClient();
}

// A client the server ends (replaced by a new one, or sending more than it
// reads) learns why rather than seeing its connection close: the notice goes
// out, then the end of the stream, so it is read before the close. What the
// client sent and was not read yet is discarded first, as a close over
// unread bytes would reset the connection instead.
void clControlServer::tellEnd(const QString &strElement, const QString &strText)
{
    QByteArray baNotice;
    QXmlStreamWriter Writer(&baNotice);
    Writer.writeStartDocument();
    Writer.writeStartElement(strElement);
    Writer.writeAttribute(QStringLiteral("result"), QStringLiteral("Error"));
    Writer.writeCharacters(strText);
    Writer.writeEndElement();
    Writer.writeEndDocument();
    queueReply(baNotice);
    if (iReplyFd < 0 || !SendSome(iReplyFd, baUnsent, iUnsentFrom) || unsentBytes() > 0)
        return;
    char acDiscard[4096];
    for (int i = 0; i < kReceiveLimit / int(sizeof(acDiscard)); ++i)
    {
        if (::recv(iReplyFd, acDiscard, sizeof(acDiscard), MSG_DONTWAIT) <= 0)
            break;
    }
    ::shutdown(iReplyFd, SHUT_WR);
}

// The socket may be the sender of a signal whose slot is still running
// further up the stack; it is deleted once no slot of it is running.
void clControlServer::retireSocket(QTcpSocket *pSocket)
{
    disconnect(pSocket, nullptr, this, nullptr);
    pSocket->abort();
    vRetired.append(pSocket);
    releaseRetired();
}

void clControlServer::releaseRetired()
{
    if (iSocketDepth != 0)
        return;
    const QVector<QTcpSocket *> vSockets = std::move(vRetired);
    vRetired.clear();
    for (QTcpSocket *pSocket : vSockets)
        pSocket->deleteLater();
}

namespace
{
// Whether the peer of a just accepted socket is already gone: reset, or
// closed without a byte left to read.
bool IsClosedOnAccept(QTcpSocket &Socket)
{
    if (Socket.state() != QAbstractSocket::ConnectedState)
        return true;
    const qintptr iFd = Socket.socketDescriptor();
    if (iFd < 0)
        return true;
    pollfd Poll{static_cast<int>(iFd), POLLIN | POLLRDHUP, 0};
    if (::poll(&Poll, 1, 0) <= 0)
        return false;
    if (Poll.revents & (POLLERR | POLLHUP | POLLNVAL))
        return true;
    char c;
    return (Poll.revents & POLLRDHUP) && ::recv(static_cast<int>(iFd), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}
}   // namespace

void clControlServer::onNewConnection()
{
    for (QTcpServer *pServer : {pServerIPv4, pServerIPv6})
    {
        while (QTcpSocket *pSocket = pServer->nextPendingConnection())
        {
            // A connection its peer closed while it waited to be accepted
            // (aborted, or closed with nothing sent) must not replace the
            // live client.
            if (IsClosedOnAccept(*pSocket))
            {
                retireSocket(pSocket);
                continue;
            }
            if (!bRemote && !pSocket->peerAddress().isLoopback())
            {
                retireSocket(pSocket);
                continue;
            }
            dropClient(QLatin1String(kTakeoverElement), QLatin1String(kTakeoverText));
            iReplyFd = ::fcntl(static_cast<int>(pSocket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
            if (iReplyFd < 0)
            {
                qDebug("control connection refused: %s", strerror(errno));
                retireSocket(pSocket);
                continue;
            }
            pReplyNotifier = new QSocketNotifier(iReplyFd, QSocketNotifier::Write, this);
            pReplyNotifier->setEnabled(false);
            connect(pReplyNotifier, &QSocketNotifier::activated, this, &clControlServer::onCanWrite);
            pClient = pSocket;
            connect(pClient, &QTcpSocket::disconnected, this,
                    &clControlServer::onClientDisconnected);
            connect(pClient, &QTcpSocket::readyRead, this, &clControlServer::onReadyRead);
            qDebug("control connection from %s",
                   utf8(pClient->peerAddress().toString()).constData());
        }
    }
}

void clControlServer::onClientDisconnected()
{
    if (sender() != pClient)
        return;
    ++iSocketDepth;
    // A connection reset is gone. One the client shut its sending side of,
    // or closed (which cannot be told apart): what it sent is carried out
    // and answered, then the connection is closed; one that is gone fails
    // the first answer sent to it.
    pollfd Poll{iReplyFd, POLLOUT, 0};
    if (iReplyFd < 0 || (::poll(&Poll, 1, 0) > 0 && (Poll.revents & (POLLHUP | POLLERR))))
    {
        qDebug("control disconnected");
        dropClient();
    }
    else
    {
        qDebug("control client sends no more");
        bClientDone = true;
        readClient();
        finishIfDone();
    }
    --iSocketDepth;
    releaseRetired();
}

void clControlServer::onReadyRead()
{
    if (sender() != pClient || pClient == nullptr)
        return;
    readClient();
}

void clControlServer::readClient()
{
    // While an answer is deferred what the client sends stays with its
    // socket (whose buffer is bounded meanwhile), to be read after it.
    if (pClient == nullptr || uDeferred != 0)
        return;
    ++iSocketDepth;
    // A request slot that runs a nested event loop may bring a new client's
    // bytes here; the reading loop further up takes them in turn. The socket
    // does not signal again while this slot runs, so what came meanwhile is
    // read before returning.
    if (!bReading)
    {
        bReading = true;
        // What came before an answer was deferred goes first.
        processReceived();
        while (pClient != nullptr && uDeferred == 0 && pClient->bytesAvailable() > 0)
        {
            Framing.append(pClient->readAll());
            timerStall.start();
            processReceived();
        }
        watchUnfinished();
        bReading = false;
        finishIfDone();
    }
    else
    {
        Framing.append(pClient->readAll());
        timerStall.start();
    }
    --iSocketDepth;
    releaseRetired();
}

quint64 clControlServer::deferAnswer()
{
    if (strRequest.isEmpty() || bFailed || pClient == nullptr)
        return 0;
    if (uDeferred == 0)
    {
        uDeferred = ++uLastAnswer;
        strDeferred = strRequest;
        uDeferredConnection = uConnection;
        pClient->setReadBufferSize(kReceiveLimit);
    }
    else
        bDeferredAgain = true;
    return uDeferred;
}

void clControlServer::answerDeferred(quint64 uAnswer, const std::function<void()> &fnAnswer)
{
    const bool bLive = uAnswer != 0 && uAnswer == uDeferred && uDeferredConnection == uConnection &&
                       pClient != nullptr;
    // A request being carried out now (its slot runs an event loop) is not
    // the one answered here: its state is kept aside meanwhile.
    const QString strOuter = strRequest;
    const bool bOuterAnswered = bAnswered, bOuterFailed = bFailed, bOuterAgain = bDeferredAgain;
    const QString strOuterWarning = strWarning;
    strRequest = bLive ? strDeferred : QString();
    bAnswered = false;
    bFailed = false;
    bDeferredAgain = false;
    // Warnings written before the answer was deferred again still ride on it.
    strWarning = bLive ? std::exchange(strDeferredWarning, QString()) : QString();
    const unsigned uStartConnection = uConnection;
    fnAnswer();
    // The slot carried the request on to another step that waits (a seek
    // kept for after the one before it): the answer waits for that.
    const bool bWaitsOn = bLive && uConnection == uStartConnection && bDeferredAgain && !bAnswered;
    if (bWaitsOn)
        strDeferredWarning = strWarning;
    else if (bLive && uConnection == uStartConnection && !bAnswered)
        replyOK(strRequest);
    strRequest = strOuter;
    bAnswered = bOuterAnswered;
    bFailed = bOuterFailed;
    bDeferredAgain = bOuterAgain;
    strWarning = strOuterWarning;
    if (!bLive || uConnection != uStartConnection || bWaitsOn)
        return;
    uDeferred = 0;
    pClient->setReadBufferSize(0);
    const QString strNestedFound = std::exchange(strNestedAfter, QString());
    if (!strNestedFound.isEmpty())
    {
        replyError(strNestedFound, kNested.arg(strNestedFound, strDeferred));
        if (uConnection != uStartConnection)
            return;
    }
    // The later requests are read from the event loop, not inside the
    // caller, which may be about to start the next of its own steps.
    QMetaObject::invokeMethod(
        this,
        [this, uStartConnection] {
            if (uConnection == uStartConnection)
                readClient();
        },
        Qt::QueuedConnection);
}

// Hands the received bytes to the reader document by document, as the
// framing finds them: each document is read while its bytes come, and one
// whose answer is deferred holds back what follows it.
void clControlServer::processReceived()
{
    while (pClient != nullptr && uDeferred == 0)
    {
        if (pReader)
        {
            const eReadResult eRead = readDocument();
            if (eRead == eReadResult::Deferred || eRead == eReadResult::Aborted)
                return;
            if (eRead == eReadResult::Done)
                continue;
        }
        clRequestFraming::clPiece Piece;
        if (!Framing.take(Piece))
        {
            if (Framing.overLimit())
            {
                qDebug("control client dropped: more than %d bytes without a document", kReceiveLimit);
                dropClient(kUnreadRequest, kNoDocument);
            }
            return;
        }
        if (Piece.bText)
        {
            if (Piece.bBegins)
                tellText();
            continue;
        }
        if (Piece.bBegins || (!pReader && !bRefusing))
            beginDocument();
        if (baDocumentStart.size() < kDocumentStartBytes)
            baDocumentStart += Piece.baBytes.left(kDocumentStartBytes - baDocumentStart.size());
        // The client's own bytes count, whatever their encoding.
        iDocumentBytes += Piece.iSentBytes;
        using eRefusal = clRequestFraming::clPiece::eRefusal;
        if (Piece.eRefused != eRefusal::None && !bRefusing)
        {
            // Refused before the reader sees it: it would take time with the
            // square of what the document declares.
            const int iMost = clRequestFraming::kMostAttributes;
            const QString strText = Piece.eRefused == eRefusal::Attributes    ? kCrowded.arg(iMost)
                                    : Piece.eRefused == eRefusal::Namespaces  ? kCrowdedNamespaces.arg(iMost)
                                    : Piece.eRefused == eRefusal::Comparisons ? kCrowdedDocument
                                                                              : kDoctype;
            qDebug("control request refused: %s", utf8(strText).constData());
            // A DOCTYPE comes before the root, whose name is not known then.
            const QString strName = Piece.eRefused == eRefusal::Doctype ? QString() : RootName(baDocumentStart);
            pReader.reset();
            bRefusing = true;
            replyError(strName.isEmpty() ? kUnreadRequest : strName, strText);
            if (pClient == nullptr)
                return;
        }
        if (!bRefusing && !Piece.baBytes.isEmpty())
        {
            // A document read as UTF-16 is handed on as text, which keeps the
            // reader from following its declaration back to UTF-16.
            if (Piece.bUtf16)
                pReader->addData(QString::fromUtf8(Piece.baBytes));
            else
                pReader->addData(Piece.baBytes);
        }
        bDocumentWhole = Piece.bEnds;
        if (iDocumentBytes > kReceiveLimit)
        {
            qDebug("control client dropped: document of more than %d bytes", kReceiveLimit);
            const QString strName = RootName(baDocumentStart);
            dropClient(strName.isEmpty() ? kUnreadRequest : strName, kTooLarge);
            return;
        }
        if (bRefusing && Piece.bEnds)
            endDocument();
    }
}

void clControlServer::beginDocument()
{
    pReader = std::make_shared<QXmlStreamReader>();
    iDocumentBytes = 0;
    baDocumentStart.clear();
    bDocumentWhole = false;
    strDocumentRequest.clear();
    attrsDocument.clear();
    strNested.clear();
    bRefusing = false;
    timerUnfinished.start();
}

bool clControlServer::receivingDocument() const
{
    return (pReader || bRefusing) && !bDocumentWhole;
}

clControlServer::eReadResult clControlServer::readDocument()
{
    // The reader stays alive here even when the client goes during a request.
    const std::shared_ptr<QXmlStreamReader> pDocument = pReader;
    const unsigned uStartConnection = uConnection;
    for (;;)
    {
        switch (pDocument->readNext())
        {
        case QXmlStreamReader::StartElement:
            // The root element is the document's request. An element inside
            // it is no request of its own: a document of a thousand nested
            // elements would otherwise act a thousand times. The reader
            // takes no second root, so the first element is the root.
            if (strDocumentRequest.isEmpty())
            {
                strDocumentRequest = pDocument->name().toString();
                attrsDocument = pDocument->attributes();
            }
            else if (strNested.isEmpty())
                strNested = pDocument->name().toString();
            break;
        case QXmlStreamReader::EndDocument:
            if (!bDocumentWhole)
                Framing.skipDocument();
            return carryOut();
        case QXmlStreamReader::Invalid:
            if (pDocument->error() == QXmlStreamReader::PrematureEndOfDocumentError && !bDocumentWhole)
                return eReadResult::NeedMore;
            qDebug("XML error: %s", utf8(pDocument->errorString()).constData());
            replyError(QStringLiteral("Error"), QStringLiteral("XML error: ") + pDocument->errorString());
            if (uConnection != uStartConnection)
                return eReadResult::Aborted;
            // What is left of a broken document is no request.
            if (!bDocumentWhole)
                Framing.skipDocument();
            endDocument();
            return eReadResult::Done;
        default:
            break;
        }
    }
}

void clControlServer::endDocument()
{
    pReader.reset();
    iDocumentBytes = 0;
    baDocumentStart.clear();
    bDocumentWhole = false;
    strDocumentRequest.clear();
    attrsDocument.clear();
    strNested.clear();
    bRefusing = false;
}

// The document has ended well-formed: its request is carried out now, never
// before, so a document cut off or broken later does nothing.
clControlServer::eReadResult clControlServer::carryOut()
{
    const QString strElement = strDocumentRequest;
    const QXmlStreamAttributes Attrs = attrsDocument;
    const QString strNestedFound = strNested;
    endDocument();
    if (strElement.isEmpty())
        return eReadResult::Done;
    const unsigned uStartConnection = uConnection;
    dispatch(strElement, Attrs);
    if (uConnection != uStartConnection)
        return eReadResult::Aborted;
    if (uDeferred != 0)
    {
        strNestedAfter = strNestedFound;
        return eReadResult::Deferred;
    }
    if (!strNestedFound.isEmpty())
    {
        replyError(strNestedFound, kNested.arg(strNestedFound, strElement));
        if (uConnection != uStartConnection)
            return eReadResult::Aborted;
    }
    return eReadResult::Done;
}

// Text outside any document (a client of another protocol, or a person at a
// terminal) is answered once for each run of it, whichever way it is cut.
void clControlServer::tellText()
{
    qDebug("control client sent text outside a request");
    replyError(kUnreadRequest, kNotARequest);
}

void clControlServer::setUnfinishedLimits(int iStallMsP, int iUnfinishedMsP)
{
    iStallMs = iStallMsP;
    iUnfinishedMs = iUnfinishedMsP;
}

// A request that is being received must end in bounded time: a client that
// stopped within one (or sent only the start of one) is told and dropped,
// rather than holding the connection open unanswered.
void clControlServer::watchUnfinished()
{
    const bool bWaiting =
        pClient != nullptr && uDeferred == 0 && (Framing.pending() || receivingDocument());
    if (!bWaiting)
    {
        pUnfinishedTimer->stop();
        bWatching = false;
        return;
    }
    if (!bWatching)
    {
        bWatching = true;
        timerUnfinished.start();
    }
    const qint64 iLeft = std::min<qint64>(iStallMs - timerStall.elapsed(), iUnfinishedMs - timerUnfinished.elapsed());
    pUnfinishedTimer->start(static_cast<int>(std::max<qint64>(iLeft, 0)));
}

void clControlServer::onUnfinished()
{
    // A request being carried out (a slot in a dialog) is not the client's
    // delay.
    if (bReading || uDeferred != 0 || !strRequest.isEmpty())
    {
        timerStall.start();
        watchUnfinished();
        return;
    }
    const bool bStalled = timerStall.elapsed() >= iStallMs;
    if (!bStalled && timerUnfinished.elapsed() < iUnfinishedMs)
    {
        watchUnfinished();
        return;
    }
    if (pClient == nullptr || !(Framing.pending() || receivingDocument()))
        return;
    const QString strName = RootName(baDocumentStart);
    const QString strText = bStalled ? kStalled.arg(iStallMs / 1000.0) : kUnfinished.arg(iUnfinishedMs / 1000.0);
    qDebug("control client dropped: %s", utf8(strText).constData());
    dropClient(strName.isEmpty() ? kUnreadRequest : strName, strText);
}

void clControlServer::dispatch(const QString &strElement, const QXmlStreamAttributes &Attrs)
{
    const clRequest *pRequest = findRequest(strElement);
    if (pRequest == nullptr)
    {
        replyError(strElement, QStringLiteral("Unknown command ") + strElement);
        return;
    }
    // The window blocks these signals while it re-creates the engine; a
    // request then has nobody to carry it out.
    if (signalsBlocked())
    {
        replyError(strElement, kBusy);
        return;
    }
    if (pRequest->bEngine && fnHasEngine && !fnHasEngine())
    {
        replyError(strElement, kNoOutput);
        return;
    }
    if (!isSignalConnected(requestSignal(*pRequest)))
    {
        replyError(strElement, kUnavailable);
        return;
    }

    const unsigned uStartConnection = uConnection;
    strRequest = strElement;
    bAnswered = false;
    bFailed = false;
    strWarning.clear();
    QString strError;
    const bool bRun = pRequest->pfnRun(*this, Attrs, strError);
    const bool bAnsweredNow = bAnswered;
    strRequest.clear();
    if (uConnection != uStartConnection || uDeferred != 0)
        return;
    if (!bRun)
        replyError(strElement, strError);
    else if (cpListRoot != nullptr)
    {
        // The slot began a list and returned without ending it.
        discardList();
        replyError(strElement, kIncomplete);
    }
    else if (!bAnsweredNow)
    {
        if (pRequest->bData)
            replyError(strElement, kUnavailable);
        else
            replyOK(strElement);
    }
}
