// The control server on loopback, driven by a raw socket that sends request
// documents and compares the reply bytes.
#include "control/ControlServer.h"

#include "support/FakeControlPlayer.h"
#include "support/QtTestSupport.h"

#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

using vlt_test::RunFor;
using vlt_test::RunUntil;

namespace
{

const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

QByteArray doc(const QByteArray &baElement)
{
    return kDecl + baElement + "\n";
}

// A plain socket connected to the server, for tests that must act while the
// server's thread is busy or stopped; -1 when it cannot connect.
int ConnectRaw(quint16 uPort)
{
    const int iFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (iFd < 0)
        return -1;
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(uPort);
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(iFd, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) != 0)
    {
        ::close(iFd);
        return -1;
    }
    return iFd;
}

// A client of the server: writes bytes, collects what comes back.
class clRawClient
{
public:
    explicit clRawClient(quint16 uPort, const QString &strHost = QStringLiteral("127.0.0.1"))
    {
        QObject::connect(&Socket, &QTcpSocket::readyRead, [this] { baReceived += Socket.readAll(); });
        Socket.connectToHost(strHost, uPort);
        bConnected = RunUntil([this] { return Socket.state() == QAbstractSocket::ConnectedState; });
    }
    void write(const QByteArray &ba)
    {
        Socket.write(ba);
        Socket.flush();
    }
    // One byte at a time, each seen by the server before the next.
    void writeByteByByte(const QByteArray &ba)
    {
        for (char c : ba)
        {
            write(QByteArray(1, c));
            QCoreApplication::processEvents();
        }
    }
    // Waits until iCount documents (each ends in a line feed) have arrived.
    bool waitDocuments(int iCount, int iTimeoutMs = 5000)
    {
        return RunUntil([&] { return baReceived.count('\n') >= iCount; }, iTimeoutMs);
    }
    bool waitClosed(int iTimeoutMs = 5000)
    {
        return RunUntil([&] { return Socket.state() == QAbstractSocket::UnconnectedState; }, iTimeoutMs);
    }
    QByteArray take()
    {
        QByteArray ba = baReceived;
        baReceived.clear();
        return ba;
    }

    QTcpSocket Socket;
    QByteArray baReceived;
    bool bConnected = false;
};

class ControlServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vlt_test::QtApplication();
        pServer = std::make_unique<clControlServer>();
        pPlayer = std::make_unique<vlt_test::clFakeControlPlayer>(*pServer);
        ASSERT_TRUE(pServer->listen(false, 0));
        uPort = pServer->port();
        ASSERT_NE(uPort, 0);
    }
    void TearDown() override
    {
        pPlayer.reset();
        pServer.reset();
    }
    std::unique_ptr<clRawClient> connectClient()
    {
        auto pClient = std::make_unique<clRawClient>(uPort);
        EXPECT_TRUE(pClient->bConnected);
        EXPECT_TRUE(RunUntil([&] { return pServer->hasClient(); }));
        return pClient;
    }
    // Sends one request and returns the replies it brought.
    QByteArray exchange(clRawClient &Client, const QByteArray &baRequest, int iReplies = 1)
    {
        Client.write(baRequest);
        EXPECT_TRUE(Client.waitDocuments(iReplies)) << baRequest.constData();
        RunFor(5);
        return Client.take();
    }

    std::unique_ptr<clControlServer> pServer;
    std::unique_ptr<vlt_test::clFakeControlPlayer> pPlayer;
    quint16 uPort = 0;
};

struct clCase
{
    const char *cpRequest;
    const char *cpCall;   // signal the player saw, empty for none
    const char *cpReply;  // the reply element
};

// Every request of the protocol, the slot it reaches and its exact reply.
const clCase aCases[] = {
    {"<PlaylistAdd uri=\"/music/a &amp; b.flac\" queued=\"1\"/>", "playlistAdd(/music/a & b.flac,1)", "<PlaylistAdd result=\"OK\"/>"},
    {"<PlaylistAdd uri=\"http://host/x?a=1&amp;b=&lt;2&gt;\"/>", "playlistAdd(http://host/x?a=1&b=<2>,0)", "<PlaylistAdd result=\"OK\"/>"},
    {"<PlaylistRemove index=\"0\"/>", "playlistRemove(0)", "<PlaylistRemove result=\"OK\"/>"},
    {"<PlaylistMoveUp index=\"3\"/>", "playlistMoveUp(3)", "<PlaylistMoveUp result=\"OK\"/>"},
    {"<PlaylistMoveDown index=\"4\"/>", "playlistMoveDown(4)", "<PlaylistMoveDown result=\"OK\"/>"},
    {"<PlaylistClear/>", "playlistClear()", "<PlaylistClear result=\"OK\"/>"},
    {"<SelectTrack index=\"2\"/>", "selectTrack(2)", "<SelectTrack result=\"OK\"/>"},
    {"<Play/>", "play()", "<Play result=\"OK\"/>"},
    {"<Pause/>", "pause()", "<Pause result=\"OK\"/>"},
    {"<Stop/>", "stop()", "<Stop result=\"OK\"/>"},
    {"<Previous/>", "previous()", "<Previous result=\"OK\"/>"},
    {"<Next/>", "next()", "<Next result=\"OK\"/>"},
    {"<Backward/>", "backward()", "<Backward result=\"OK\"/>"},
    {"<Forward/>", "forward()", "<Forward result=\"OK\"/>"},
    {"<Seek position=\"185\"/>", "seek(185)", "<Seek result=\"OK\"/>"},
    {"<VolumeDown/>", "volumeDown()", "<VolumeDown result=\"OK\"/>"},
    {"<VolumeUp/>", "volumeUp()", "<VolumeUp result=\"OK\"/>"},
    {"<VolumeMute/>", "volumeMute()", "<VolumeMute result=\"OK\"/>"},
    {"<Volume value=\"-20.5\"/>", "volume(-20.5)", "<Volume result=\"OK\"/>"},
    {"<VolumeRange/>", "volumeRange()", "<VolumeRange enabled=\"1\" min=\"-90\" max=\"0\"/>"},
    {"<State/>", "state()", "<State state=\"2\" mode=\"0\" filter=\"6\" shaper=\"5\" rate=\"0\" volume=\"-20\" active_mode=\"0\" active_rate=\"44100\"/>"},
    {"<Status subscribe=\"0\"/>", "status()", "<Status state=\"2\" track=\"3\" min=\"1\" sec=\"5\" clips=\"0\"/>"},
    {"<GetModes/>", "getModes()", "<GetModes><ModesItem index=\"0\" name=\"Auto\" value=\"-1\"/><ModesItem index=\"1\" name=\"PCM\" value=\"0\"/></GetModes>"},
    {"<GetFilters/>", "getFilters()", "<GetFilters><FiltersItem index=\"0\" name=\"Auto\" value=\"-1\"/><FiltersItem index=\"1\" name=\"PCM\" value=\"0\"/></GetFilters>"},
    {"<GetShapers/>", "getShapers()", "<GetShapers><ShapersItem index=\"0\" name=\"Auto\" value=\"-1\"/><ShapersItem index=\"1\" name=\"PCM\" value=\"0\"/></GetShapers>"},
    {"<GetRates/>", "getRates()", "<GetRates><RatesItem index=\"0\" rate=\"0\"/><RatesItem index=\"1\" rate=\"44100\"/><RatesItem index=\"2\" rate=\"88200\"/></GetRates>"},
    {"<SetMode value=\"1\"/>", "setMode(1)", "<SetMode result=\"OK\"/>"},
    {"<SetFilter value=\"12\"/>", "setFilter(12)", "<SetFilter result=\"OK\"/>"},
    {"<SetShaping value=\"7\"/>", "setShaping(7)", "<SetShaping result=\"OK\"/>"},
    {"<SetRate value=\"-1\"/>", "setRate(-1)", "<SetRate result=\"OK\"/>"},
    {"<SetInvert value=\"2\"/>", "setInvert(1)", "<SetInvert result=\"OK\"/>"},
    {"<SetInvert value=\"0\"/>", "setInvert(0)", "<SetInvert result=\"OK\"/>"},
    {"<SetConvolution value=\"1\"/>", "setConvolution(1)", "<SetConvolution result=\"OK\"/>"},
    {"<SetConvolution value=\"0\"/>", "setConvolution(0)", "<SetConvolution result=\"OK\"/>"},
    {"<SetRepeat value=\"2\"/>", "setRepeat(2)", "<SetRepeat result=\"OK\"/>"},
    // Not requests: names are case-sensitive.
    {"<Random/>", "", "<Random result=\"Error\">Unknown command Random</Random>"},
    {"<play/>", "", "<play result=\"Error\">Unknown command play</play>"},
    // A number that is missing, empty or not a number is refused, never read as 0.
    {"<PlaylistRemove/>", "", "<PlaylistRemove result=\"Error\">Missing attribute index</PlaylistRemove>"},
    {"<Seek position=\"\"/>", "", "<Seek result=\"Error\">Invalid position &quot;&quot;</Seek>"},
    {"<SetRate value=\"two\"/>", "", "<SetRate result=\"Error\">Invalid value &quot;two&quot;</SetRate>"},
    {"<Volume value=\"\"/>", "", "<Volume result=\"Error\">Invalid value &quot;&quot;</Volume>"},
    {"<Volume value=\"nan\"/>", "", "<Volume result=\"Error\">Invalid value &quot;nan&quot;</Volume>"},
    {"<Volume value=\"inf\"/>", "", "<Volume result=\"Error\">Invalid value &quot;inf&quot;</Volume>"},
    // Any finite volume, however far out, is the window's to set as near as it can.
    {"<Volume value=\"1e+09\"/>", "volume(1e+09)", "<Volume result=\"OK\"/>"},
    {"<Status subscribe=\"yes\"/>", "", "<Status result=\"Error\">Invalid subscribe &quot;yes&quot;</Status>"},
    {"<PlaylistAdd uri=\"\"/>", "", "<PlaylistAdd result=\"Error\">Missing attribute uri</PlaylistAdd>"},
    {"<PlaylistAdd uri=\"/a.flac\" queued=\"x\"/>", "", "<PlaylistAdd result=\"Error\">Invalid queued &quot;x&quot;</PlaylistAdd>"},
};

QByteArray allRequests()
{
    QByteArray ba;
    for (const clCase &Case : aCases)
        ba += doc(Case.cpRequest);
    return ba;
}

QByteArray allReplies()
{
    QByteArray ba;
    for (const clCase &Case : aCases)
        ba += doc(Case.cpReply);
    return ba;
}

QStringList allCalls()
{
    QStringList list;
    for (const clCase &Case : aCases)
    {
        if (*Case.cpCall)
            list << QString::fromUtf8(Case.cpCall);
    }
    return list;
}

}  // namespace

TEST_F(ControlServerTest, EveryRequestGetsItsExactReply)
{
    auto pClient = connectClient();
    for (const clCase &Case : aCases)
    {
        pPlayer->vCalls.clear();
        const QByteArray baReply = exchange(*pClient, doc(Case.cpRequest));
        EXPECT_EQ(baReply, doc(Case.cpReply)) << Case.cpRequest;
        const QStringList listExpected =
            *Case.cpCall ? QStringList{QString::fromUtf8(Case.cpCall)} : QStringList{};
        EXPECT_EQ(pPlayer->vCalls, listExpected) << Case.cpRequest;
    }
}

TEST_F(ControlServerTest, AllRequestsInOneWriteAndByteByByte)
{
    const int iCount = int(sizeof(aCases) / sizeof(aCases[0]));
    {
        auto pClient = connectClient();
        pClient->write(allRequests());
        ASSERT_TRUE(pClient->waitDocuments(iCount));
        EXPECT_EQ(pClient->take(), allReplies());
        EXPECT_EQ(pPlayer->vCalls, allCalls());
    }
    pPlayer->vCalls.clear();
    auto pClient = connectClient();
    pClient->writeByteByByte(allRequests());
    ASSERT_TRUE(pClient->waitDocuments(iCount));
    EXPECT_EQ(pClient->take(), allReplies());
    EXPECT_EQ(pPlayer->vCalls, allCalls());
}

// Split at every position, so both the tag-inside and the between-tags cuts
// that the plain bracket count got wrong are covered, and the cuts inside a
// comment and between two documents.
TEST_F(ControlServerTest, DocumentSplitAnywhereIsReadOnce)
{
    auto pClient = connectClient();
    const QByteArray baRequest = doc("<Play><!-- a > b --></Play>") + "<Seek position=\"7\"/>\n";
    const QByteArray baReplies = doc("<Play result=\"OK\"/>") + doc("<Seek result=\"OK\"/>");
    for (int iCut = 1; iCut < baRequest.size(); ++iCut)
    {
        pPlayer->vCalls.clear();
        pClient->write(baRequest.left(iCut));
        RunFor(2);
        pClient->write(baRequest.mid(iCut));
        ASSERT_TRUE(pClient->waitDocuments(2)) << iCut;
        RunFor(2);
        EXPECT_EQ(pClient->take(), baReplies) << iCut;
        EXPECT_EQ(pPlayer->vCalls, (QStringList{"play()", "seek(7)"})) << iCut;
    }
}

TEST_F(ControlServerTest, MalformedDocumentsGetAnErrorAndTheConnectionGoesOn)
{
    auto pClient = connectClient();
    struct
    {
        QByteArray baSent;
        QByteArray baReplies;
        QStringList listCalls;
    } const aBad[] = {
        // Not well-formed.
        {doc("<Play a='1' a='2'/>") + doc("<Stop/>"),
         doc("<Error result=\"Error\">XML error: Attribute 'a' redefined.</Error>") + doc("<Stop result=\"OK\"/>"),
         {"stop()"}},
        // Cut off by the next document: not carried out.
        {kDecl + "<Play>" + doc("<Stop/>"),
         doc("<Error result=\"Error\">XML error: Premature end of document.</Error>") + doc("<Stop result=\"OK\"/>"),
         {"stop()"}},
        // Cut off, then broken by what came next.
        {kDecl + "<Play a='1'>" + "</Stop>" + doc("<Stop/>"),
         doc("<Error result=\"Error\">XML error: Opening and ending tag mismatch.</Error>") +
             doc("<Stop result=\"OK\"/>"),
         {"stop()"}},
    };
    for (const auto &Bad : aBad)
    {
        pPlayer->vCalls.clear();
        const QByteArray baReplies = exchange(*pClient, Bad.baSent, Bad.baReplies.count('\n'));
        EXPECT_EQ(baReplies, Bad.baReplies) << Bad.baSent.constData();
        EXPECT_EQ(pPlayer->vCalls, Bad.listCalls) << Bad.baSent.constData();
    }
}

namespace
{

const QByteArray kStateReply = doc("<State state=\"2\" mode=\"0\" filter=\"6\" shaper=\"5\" rate=\"0\" volume=\"-20\" "
                                   "active_mode=\"0\" active_rate=\"44100\"/>");
const QByteArray kNotARequest =
    doc("<Request result=\"Error\">Not a request: text outside an XML document (a request is one, such as "
        "&lt;State/&gt;)</Request>");

QByteArray Nested(const char *cpInner, const char *cpOuter)
{
    return doc(QByteArray("<") + cpInner + " result=\"Error\">" + cpInner + " inside " + cpOuter +
               " is not carried out: each request is a document of its own</" + cpInner + ">");
}

// The text in UTF-16, in either byte order, with or without a byte-order mark.
QByteArray Utf16(const QByteArray &baUtf8, bool bBigEndian, bool bMark)
{
    QByteArray ba;
    if (bMark)
        ba += bBigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const QChar c : QString::fromUtf8(baUtf8))
    {
        const char cHigh = static_cast<char>(c.unicode() >> 8), cLow = static_cast<char>(c.unicode() & 0xFF);
        ba.append(bBigEndian ? cHigh : cLow).append(bBigEndian ? cLow : cHigh);
    }
    return ba;
}

struct clShape
{
    QByteArray baSent;
    QByteArray baReplies;
    QStringList listCalls;
};

// What clients send besides the protocol's own form: each is answered, in
// words where it is no request, and only a document's own request acts.
const clShape aShapes[] = {
    // Without a declaration, and without the line feed after it.
    {"<State/>", kStateReply, {"state()"}},
    {"<Play/><Stop/>", doc("<Play result=\"OK\"/>") + doc("<Stop result=\"OK\"/>"), {"play()", "stop()"}},
    // A byte-order mark, and a document laid out over lines.
    {"\xEF\xBB\xBF" + doc("<Next/>"), doc("<Next result=\"OK\"/>"), {"next()"}},
    {kDecl + "\n<Seek\n    position=\"3\"\n/>\n", doc("<Seek result=\"OK\"/>"), {"seek(3)"}},
    // Brackets in comments and character data are no markup.
    {"<!-- <Play/> & > -->\n<Stop><![CDATA[ <Play/> ]]></Stop>\n", doc("<Stop result=\"OK\"/>"), {"stop()"}},
    {kDecl + "<!-- <Play> -->" + "<Pause/>\n", doc("<Pause result=\"OK\"/>"), {"pause()"}},
    // Text is answered once for each run of it.
    {"hello\n", kNotARequest, {}},
    // Only the document's own request acts; what is nested in it is refused once.
    {"<State><Play/></State>\n", kStateReply + Nested("Play", "State"), {"state()"}},
    {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", kNotARequest, {}},
    {doc("<PlaylistGet><PlaylistClear/><PlaylistClear/></PlaylistGet>"),
     doc("<PlaylistGet/>") + Nested("PlaylistClear", "PlaylistGet"),
     {"playlistGet()"}},
    {">\n", kNotARequest, {}},
    {"<Random><Play><Stop/></Play></Random>",
     doc("<Random result=\"Error\">Unknown command Random</Random>") + Nested("Play", "Random"),
     {}},
};

}  // namespace

// Each shape alone, all of them in one write and byte by byte: the same
// replies and calls however the stream is cut.
TEST_F(ControlServerTest, EveryShapeOfRequestIsAnswered)
{
    QByteArray baAll, baAllReplies;
    QStringList listAllCalls;
    auto pClient = connectClient();
    for (const clShape &Shape : aShapes)
    {
        pPlayer->vCalls.clear();
        EXPECT_EQ(exchange(*pClient, Shape.baSent, Shape.baReplies.count('\n')), Shape.baReplies)
            << Shape.baSent.constData();
        EXPECT_EQ(pPlayer->vCalls, Shape.listCalls) << Shape.baSent.constData();
        baAll += Shape.baSent;
        baAllReplies += Shape.baReplies;
        listAllCalls += Shape.listCalls;
    }
    for (bool bByByte : {false, true})
    {
        pClient = connectClient();
        pPlayer->vCalls.clear();
        if (bByByte)
            pClient->writeByteByByte(baAll);
        else
            pClient->write(baAll);
        ASSERT_TRUE(pClient->waitDocuments(baAllReplies.count('\n'))) << bByByte;
        RunFor(5);
        EXPECT_EQ(pClient->take(), baAllReplies) << bByByte;
        EXPECT_EQ(pPlayer->vCalls, listAllCalls) << bByByte;
    }
}

// A client that writes UTF-16 is read as such, with or without a byte-order
// mark or declaration, in either byte order, cut anywhere, also after text
// that was no request.
TEST_F(ControlServerTest, RequestsInUtf16AreRead)
{
    const QByteArray baAdd = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><PlaylistAdd uri=\"/m/\xC3\x84rger \xF0\x9F\x8E\xB5.flac\"/>\n";
    const QString strAdded = QStringLiteral("playlistAdd(/m/\u00C4rger \U0001F3B5.flac,0)");
    for (bool bAfterText : {false, true})
    {
        for (bool bBigEndian : {false, true})
        {
            for (bool bMark : {true, false})
            {
                // In one write, byte by byte, and cut just after the request's
                // first byte, which comes with what went before it.
                for (const char *cpCut : {"whole", "byte by byte", "after the first"})
                {
                    SCOPED_TRACE(testing::Message() << bAfterText << bBigEndian << bMark << cpCut);
                    const QByteArray baText = bAfterText ? "hello " : "";
                    const QByteArray baSent = baText + Utf16(baAdd, bBigEndian, bMark) +
                                              Utf16("<State/>\n<Stop/>", bBigEndian, false);
                    auto pClient = connectClient();
                    pPlayer->vCalls.clear();
                    if (cpCut[0] == 'w')
                        pClient->write(baSent);
                    else if (cpCut[0] == 'b')
                        pClient->writeByteByByte(baSent);
                    else
                    {
                        pClient->write(baSent.left(baText.size() + 1));
                        RunFor(20);
                        pClient->write(baSent.mid(baText.size() + 1));
                    }
                    ASSERT_TRUE(pClient->waitDocuments(bAfterText ? 4 : 3));
                    RunFor(5);
                    EXPECT_EQ(pClient->take(), (bAfterText ? kNotARequest : QByteArray()) +
                                                   doc("<PlaylistAdd result=\"OK\"/>") + kStateReply +
                                                   doc("<Stop result=\"OK\"/>"));
                    EXPECT_EQ(pPlayer->vCalls, (QStringList{strAdded, "state()", "stop()"}));
                }
            }
        }
    }
}

// A document of nested elements past the size limit: its request does not
// act, and the size ends the connection.
TEST_F(ControlServerTest, NestedElementsAreRefusedOnceUpToTheLimit)
{
    auto pClient = connectClient();
    pClient->write(kDecl + "<State>" + QByteArray("<a>").repeated(470000));
    EXPECT_TRUE(pClient->waitClosed(10000));
    EXPECT_EQ(pClient->take(), doc("<State result=\"Error\">The request is larger than 1 MB, more than the player "
                                   "reads; the connection is closed</State>"));
    EXPECT_TRUE(pPlayer->vCalls.isEmpty());
}

// A request that never ends is answered in words and its connection closed:
// after a pause in it, or when it still trickles on past its time. A client
// that sent whole requests may stay as long as it likes.
TEST_F(ControlServerTest, UnfinishedRequestsAreToldAndClosed)
{
    pServer->setUnfinishedLimits(300, 2000);
    const QByteArray baStalled = "The request stopped before its end (nothing more of it came for 0.3 s); the "
                                 "connection is closed";
    const struct
    {
        QByteArray baSent;
        QByteArray baReplies;
    } aCases[] = {
        {kDecl, doc("<Request result=\"Error\">" + baStalled + "</Request>")},
        {"<", doc("<Request result=\"Error\">" + baStalled + "</Request>")},
        {"<!-- <State/>", doc("<Request result=\"Error\">" + baStalled + "</Request>")},
        {kDecl + "<Seek position=\"1", doc("<Seek result=\"Error\">" + baStalled + "</Seek>")},
        {kDecl + "<Play>", doc("<Play result=\"Error\">" + baStalled + "</Play>")},
        // Half a UTF-16 unit.
        {QByteArray("\xFF\xFE<", 3), doc("<Request result=\"Error\">" + baStalled + "</Request>")},
    };
    for (const auto &Case : aCases)
    {
        auto pClient = connectClient();
        pClient->write(Case.baSent);
        EXPECT_TRUE(pClient->waitClosed(10000)) << Case.baSent.constData();
        EXPECT_EQ(pClient->take(), Case.baReplies) << Case.baSent.constData();
    }

    // A byte every 50 ms: never a pause, but no end either.
    pServer->setUnfinishedLimits(1000, 1500);
    auto pClient = connectClient();
    pClient->write(kDecl + "<PlaylistAdd uri=\"");
    for (int i = 0; i < 400 && pClient->Socket.state() == QAbstractSocket::ConnectedState; ++i)
    {
        pClient->write("a");
        RunFor(50);
    }
    EXPECT_TRUE(pClient->waitClosed(10000));
    EXPECT_EQ(pClient->take(), doc("<PlaylistAdd result=\"Error\">The request was still not complete 1.5 s after it "
                                   "began; the connection is closed</PlaylistAdd>"));

    // Whole requests, then a silence longer than both limits.
    pClient = connectClient();
    EXPECT_EQ(exchange(*pClient, doc("<Stop/>") + "\n\n<!-- end -->\n"), doc("<Stop result=\"OK\"/>"));
    RunFor(1700);
    EXPECT_TRUE(pServer->hasClient());
    EXPECT_EQ(exchange(*pClient, "<Next/>"), doc("<Next result=\"OK\"/>"));
}

TEST_F(ControlServerTest, PeerSendingEndlessBytesIsDropped)
{
    const QByteArray baChunk(64 * 1024, 'a');
    for (const QByteArray &baStart : {QByteArray(), kDecl + "<Play>"})
    {
        auto pClient = connectClient();
        pClient->write(baStart);
        // Twice the limit at most, then the server must have hung up.
        bool bClosed = false;
        for (int i = 0; i < 32 && !bClosed; ++i)
        {
            pClient->write(baStart.isEmpty() ? baChunk : QByteArray("<a>").repeated(20000));
            bClosed = pClient->waitClosed(20);
        }
        EXPECT_TRUE(bClosed || pClient->waitClosed(10000));
        EXPECT_TRUE(RunUntil([&] { return !pServer->hasClient(); }));
    }
}

// A request of more than 1 MB is not read, but it is answered before the
// connection closes: under its own name where the start of the document
// gives it. One just under the limit is carried out whole.
TEST_F(ControlServerTest, RequestOverTheLimitIsAnsweredBeforeTheClose)
{
    const int iLimit = clControlServer::kReceiveLimit;
    const QByteArray baHead = kDecl + "<PlaylistAdd uri=\"http://h/";
    // The line feed after a document is no part of it.
    const QByteArray baTail = "\"/>\n";
    const QByteArray baUnder(iLimit - baHead.size() - baTail.size() + 1, 'a');
    {
        auto pClient = connectClient();
        pPlayer->vCalls.clear();
        EXPECT_EQ(exchange(*pClient, baHead + baUnder + baTail), doc("<PlaylistAdd result=\"OK\"/>"));
        EXPECT_EQ(pPlayer->vCalls, QStringList{"playlistAdd(http://h/" + QString::fromLatin1(baUnder) + ",0)"});
    }
    const struct
    {
        QByteArray baSent;
        QByteArray baReply;
    } aCases[] = {
        {baHead + baUnder + "a" + baTail,
         doc("<PlaylistAdd result=\"Error\">The request is larger than 1 MB, more than the player reads; the "
             "connection is closed</PlaylistAdd>")},
        {QByteArray(iLimit + 1, 'a'),
         doc("<Request result=\"Error\">Not a request: text outside an XML document (a request is one, such as "
             "&lt;State/&gt;)</Request>") +
             doc("<Request result=\"Error\">More than 1 MB came without a request; the connection is closed</Request>")},
        // Space and a comment between documents count as well, unanswered
        // until the limit.
        {QByteArray(iLimit + 1, '\n'),
         doc("<Request result=\"Error\">More than 1 MB came without a request; the connection is closed</Request>")},
        {"<!--" + QByteArray(iLimit, '-'),
         doc("<Request result=\"Error\">More than 1 MB came without a request; the connection is closed</Request>")},
    };
    for (const auto &Case : aCases)
    {
        auto pClient = connectClient();
        pPlayer->vCalls.clear();
        pClient->write(Case.baSent);
        EXPECT_TRUE(pClient->waitClosed(10000));
        EXPECT_EQ(pClient->take(), Case.baReply);
        EXPECT_TRUE(pPlayer->vCalls.isEmpty()) << pPlayer->vCalls.join(' ').left(200).toStdString();
        EXPECT_TRUE(RunUntil([&] { return !pServer->hasClient(); }));
    }
}

// A client that asks and never reads its replies does not make the player
// hold them without bound.
TEST_F(ControlServerTest, ClientThatDoesNotReadIsDropped)
{
    for (int i = 1; i <= 1000; ++i)
        pPlayer->vPlaylist.push_back({QStringLiteral("/m/%1.flac").arg(i), "", "", "", "", 1.0, QByteArray(3000, 'p')});
    clRawClient Client(uPort);
    ASSERT_TRUE(Client.bConnected);
    QObject::disconnect(&Client.Socket, &QTcpSocket::readyRead, nullptr, nullptr);
    Client.Socket.setReadBufferSize(4096);
    bool bDropped = false;
    for (int i = 0; i < 40 && !bDropped; ++i)
    {
        Client.write(doc("<PlaylistGet/>"));
        bDropped = RunUntil([&] { return !pServer->hasClient(); }, 100);
    }
    EXPECT_TRUE(bDropped);
    EXPECT_LE(pPlayer->vCalls.size(), 20);
}

TEST_F(ControlServerTest, FailedOrUnansweredRequestsAreErrors)
{
    auto pClient = connectClient();

    // A slot that reports a failure: its message instead of "OK".
    pPlayer->fnDuring = [&](const QString &strCall) {
        if (strCall == "play()")
            pServer->writeError(QStringLiteral("clMainWindow::startPlay(): no rates"));
        if (strCall == "playlistGet()")
            pServer->writeError(QStringLiteral("bad entry"));
    };
    pPlayer->vPlaylist = {{"/a.flac", "", "", "", "", 1.0, {}}};
    EXPECT_EQ(exchange(*pClient, doc("<Play/>")),
              doc("<Play result=\"Error\">clMainWindow::startPlay(): no rates</Play>"));

    // A request carried out with something left out: "OK" with the warnings;
    // a warning after a failure, or outside a request, changes nothing.
    pPlayer->fnDuring = [&](const QString &strCall) {
        if (strCall == "play()")
        {
            pServer->writeWarning(QStringLiteral("Convolution disabled: a.wav & b"));
            pServer->writeWarning(QStringLiteral("Track 2 cannot be played, skipped"));
        }
        if (strCall == "stop()")
        {
            pServer->writeError(QStringLiteral("no output"));
            pServer->writeWarning(QStringLiteral("late"));
        }
    };
    pServer->writeWarning(QStringLiteral("outside"));
    EXPECT_EQ(exchange(*pClient, doc("<Play/>")),
              doc("<Play result=\"OK\" warning=\"Convolution disabled: a.wav &amp; b; Track 2 cannot be played, "
                  "skipped\"/>"));
    EXPECT_EQ(exchange(*pClient, doc("<Stop/>")), doc("<Stop result=\"Error\">no output</Stop>"));
    EXPECT_EQ(exchange(*pClient, doc("<Next/>")), doc("<Next result=\"OK\"/>"));
    pPlayer->fnDuring = [&](const QString &strCall) {
        if (strCall == "play()")
            pServer->writeError(QStringLiteral("clMainWindow::startPlay(): no rates"));
        if (strCall == "playlistGet()")
            pServer->writeError(QStringLiteral("bad entry"));
    };
    // A failure in the middle of a list: only the error goes out.
    EXPECT_EQ(exchange(*pClient, doc("<PlaylistGet/>")), doc("<PlaylistGet result=\"Error\">bad entry</PlaylistGet>"));

    // A list begun and never ended.
    pPlayer->fnDuring = [&](const QString &strCall) {
        if (strCall == "getRates()")
            throw 1;
    };
    QObject::disconnect(pServer.get(), &clControlServer::getRates, nullptr, nullptr);
    QObject::connect(pServer.get(), &clControlServer::getRates, &pPlayer->Context, [&] {
        pServer->beginRates();
        pServer->writeRatesItem(0, 0);
    });
    EXPECT_EQ(exchange(*pClient, doc("<GetRates/>")), doc("<GetRates result=\"Error\">The player could not complete its answer</GetRates>"));

    // A data request nobody answers.
    QObject::disconnect(pServer.get(), &clControlServer::status, nullptr, nullptr);
    QObject::connect(pServer.get(), &clControlServer::status, &pPlayer->Context, [] {});
    EXPECT_EQ(exchange(*pClient, doc("<Status/>")), doc("<Status result=\"Error\">This player does not carry out this request</Status>"));
    // A request nobody is connected to.
    QObject::disconnect(pServer.get(), &clControlServer::next, nullptr, nullptr);
    EXPECT_EQ(exchange(*pClient, doc("<Next/>")), doc("<Next result=\"Error\">This player does not carry out this request</Next>"));

    // While the engine is re-created the window blocks the signals.
    pPlayer->fnDuring = nullptr;
    pPlayer->vCalls.clear();
    pServer->blockSignals(true);
    EXPECT_EQ(exchange(*pClient, doc("<Stop/>")), doc("<Stop result=\"Error\">The player is busy setting up its audio output; try again in a moment</Stop>"));
    pServer->blockSignals(false);

    // Without an engine only the requests that need none are carried out.
    pServer->setEngineCheck([] { return false; });
    EXPECT_EQ(exchange(*pClient, doc("<Stop/>")), doc("<Stop result=\"Error\">The player has no audio output open (it is starting, or its output failed to open)</Stop>"));
    EXPECT_EQ(exchange(*pClient, doc("<PlaylistGet/>")), doc("<PlaylistGet result=\"Error\">The player has no audio output open (it is starting, or its output failed to open)</PlaylistGet>"));
    EXPECT_EQ(exchange(*pClient, doc("<VolumeRange/>")), doc("<VolumeRange enabled=\"1\" min=\"-90\" max=\"0\"/>"));
    EXPECT_EQ(pPlayer->vCalls, QStringList{"volumeRange()"});
}

TEST_F(ControlServerTest, PlaylistReplyCarriesTagsLengthAndPicture)
{
    auto pClient = connectClient();
    EXPECT_EQ(exchange(*pClient, doc("<PlaylistGet/>")), doc("<PlaylistGet/>"));
    pPlayer->vPlaylist = {
        {"/m/1.flac", "Ärtist \"A\"", "P<1>", "Alb & um", "Song", 185.0, QByteArray("\x89PNG\r\n\x1a\n", 8)},
        {"http://h/2", "", "", "", "", 245.32, {}},
    };
    EXPECT_EQ(exchange(*pClient, doc("<PlaylistGet/>")),
              doc("<PlaylistGet><PlaylistItem index=\"1\" uri=\"/m/1.flac\" artist=\"Ärtist &quot;A&quot;\" "
                  "performer=\"P&lt;1&gt;\" album=\"Alb &amp; um\" song=\"Song\" length=\"185.000\" picture=\"iVBORw0KGgo=\"/>"
                  "<PlaylistItem index=\"2\" uri=\"http://h/2\" artist=\"\" performer=\"\" album=\"\" song=\"\" "
                  "length=\"245.320\" picture=\"\"/></PlaylistGet>"));
}

TEST_F(ControlServerTest, StatusSubscriptionAndPushes)
{
    const QByteArray baStatus = doc("<Status state=\"2\" track=\"3\" min=\"1\" sec=\"5\" clips=\"0\"/>");
    const QByteArray baPush = doc("<Status state=\"2\" track=\"4\" min=\"0\" sec=\"9\" clips=\"1\"/>");
    auto pClient = connectClient();
    pServer->onStatusChanged(2, 4, 0, 9, 1);
    RunFor(20);
    EXPECT_TRUE(pClient->take().isEmpty());

    EXPECT_EQ(exchange(*pClient, doc("<Status/>")), baStatus);
    pServer->onStatusChanged(2, 4, 0, 9, 1);
    ASSERT_TRUE(pClient->waitDocuments(1));
    EXPECT_EQ(pClient->take(), baPush);

    // Ending the subscription still answers once.
    EXPECT_EQ(exchange(*pClient, doc("<Status subscribe=\"0\"/>")), baStatus);
    pServer->onStatusChanged(2, 4, 0, 9, 1);
    RunFor(20);
    EXPECT_TRUE(pClient->take().isEmpty());

    // A new connection starts without subscription.
    EXPECT_EQ(exchange(*pClient, doc("<Status subscribe=\"1\"/>")), baStatus);
    pClient.reset();
    ASSERT_TRUE(RunUntil([&] { return !pServer->hasClient(); }));
    pClient = connectClient();
    pServer->onStatusChanged(2, 4, 0, 9, 1);
    RunFor(20);
    EXPECT_TRUE(pClient->take().isEmpty());
}

TEST_F(ControlServerTest, NewClientReplacesTheOldOne)
{
    auto pFirst = connectClient();
    EXPECT_EQ(exchange(*pFirst, doc("<Status/>")), doc("<Status state=\"2\" track=\"3\" min=\"1\" sec=\"5\" clips=\"0\"/>"));
    // Unread bytes of the first client go with it.
    pFirst->write(kDecl + "<Pla");
    RunFor(10);
    auto pSecond = std::make_unique<clRawClient>(uPort);
    ASSERT_TRUE(pFirst->waitClosed());
    pServer->onStatusChanged(0, 0, 0, 0, 0);
    pPlayer->vCalls.clear();
    EXPECT_EQ(exchange(*pSecond, doc("<Stop/>")), doc("<Stop result=\"OK\"/>"));
    EXPECT_EQ(pPlayer->vCalls, QStringList{"stop()"});
    // The first client is told why its connection ended, and gets nothing
    // more (no status push, no answer to what it left unfinished).
    EXPECT_EQ(pFirst->take(),
              doc("<Takeover result=\"Error\">another client took over the control connection</Takeover>"));
}

// A connection that is closed before the server accepts it (reset, or
// closed with nothing sent) leaves the live client in place.
TEST_F(ControlServerTest, ConnectionClosedBeforeAcceptKeepsTheClient)
{
    auto pClient = connectClient();
    for (bool bReset : {true, false})
    {
        // Connected and closed while the server's event loop is not running:
        // the connection waits in the backlog, already closed.
        const int iFd = ConnectRaw(uPort);
        ASSERT_GE(iFd, 0);
        if (bReset)
        {
            const linger Linger{1, 0};
            ::setsockopt(iFd, SOL_SOCKET, SO_LINGER, &Linger, sizeof(Linger));
        }
        ::close(iFd);
        RunFor(50);
        EXPECT_TRUE(pServer->hasClient()) << bReset;
        pPlayer->vCalls.clear();
        EXPECT_EQ(exchange(*pClient, doc("<Stop/>")), doc("<Stop result=\"OK\"/>")) << bReset;
        EXPECT_EQ(pPlayer->vCalls, QStringList{"stop()"});
    }
}

TEST_F(ControlServerTest, DroppedClientGetsNothingMore)
{
    auto pClient = connectClient();
    EXPECT_EQ(exchange(*pClient, doc("<Status/>")), doc("<Status state=\"2\" track=\"3\" min=\"1\" sec=\"5\" clips=\"0\"/>"));
    pServer->disconnectClient();
    EXPECT_FALSE(pServer->hasClient());
    pServer->onStatusChanged(1, 1, 1, 1, 1);
    pServer->writeState(0, 0, 0, 0, 0, 0.0, 0, 0);
    ASSERT_TRUE(pClient->waitClosed());
    EXPECT_TRUE(pClient->take().isEmpty());
}

TEST_F(ControlServerTest, ListeningModesKeepALocalClient)
{
    auto pClient = connectClient();
    ASSERT_TRUE(pServer->listen(true, uPort));
    EXPECT_TRUE(pServer->isRemote());
    ASSERT_TRUE(pServer->listen(false, uPort));
    EXPECT_EQ(exchange(*pClient, doc("<Play/>")), doc("<Play result=\"OK\"/>"));

    // The IPv6 loopback listener serves on the same port.
    clRawClient Client6(uPort, QStringLiteral("::1"));
    if (Client6.bConnected)
    {
        ASSERT_TRUE(pClient->waitClosed());
        EXPECT_EQ(exchange(Client6, doc("<Next/>")), doc("<Next result=\"OK\"/>"));
    }

    // A second server cannot take the port.
    clControlServer Other;
    EXPECT_FALSE(Other.listen(false, uPort));
    EXPECT_EQ(Other.port(), 0);
}

// A slot may run a nested event loop (a dialog): the client can send more,
// go, or be replaced meanwhile. Nothing may crash, and the replies that are
// written stay whole and in order.
TEST_F(ControlServerTest, NestedEventLoopInsideARequest)
{
    auto pClient = connectClient();
    std::unique_ptr<clRawClient> pSecond;
    pPlayer->fnDuring = [&](const QString &strCall) {
        if (strCall == "play()")
        {
            pClient->write(doc("<Stop/>"));
            RunFor(30);
        }
        if (strCall == "next()")
        {
            // Gone at once: reset, not closed (a client that closes is
            // still answered what it sent).
            const linger Reset{1, 0};
            ::setsockopt(static_cast<int>(pClient->Socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &Reset,
                         sizeof(Reset));
            pClient->Socket.abort();
            RunUntil([&] { return !pServer->hasClient(); });
        }
        if (strCall == "previous()")
        {
            pSecond = std::make_unique<clRawClient>(uPort);
            pClient->waitClosed();
        }
    };
    EXPECT_EQ(exchange(*pClient, doc("<Play/>"), 2), doc("<Play result=\"OK\"/>") + doc("<Stop result=\"OK\"/>"));
    EXPECT_EQ(pPlayer->vCalls, (QStringList{"play()", "stop()"}));

    pClient->write(doc("<Next/>") + doc("<Forward/>"));
    EXPECT_TRUE(RunUntil([&] { return !pServer->hasClient(); }));
    RunFor(20);
    EXPECT_FALSE(pPlayer->vCalls.contains("forward()"));

    pClient = connectClient();
    pClient->write(doc("<Previous/>") + doc("<Backward/>"));
    ASSERT_TRUE(pClient->waitClosed());
    ASSERT_TRUE(pSecond);
    EXPECT_EQ(exchange(*pSecond, doc("<Pause/>")), doc("<Pause result=\"OK\"/>"));
    EXPECT_FALSE(pPlayer->vCalls.contains("backward()"));
}

// Valid requests mixed with junk, broken and cut-off documents, sent in
// random pieces: every valid request is carried out once, in order, and the
// connection stays up.
TEST_F(ControlServerTest, ValidRequestsSurviveJunkAndRandomCuts)
{
    std::mt19937 Rng(20261214);
    const QByteArray baJunkChars = "<>/a\"= \n?x&;!-[]";
    auto junk = [&](int iMax) {
        QByteArray ba;
        for (int i = std::uniform_int_distribution<int>(0, iMax)(Rng); i > 0; --i)
            ba += baJunkChars[std::uniform_int_distribution<int>(0, baJunkChars.size() - 1)(Rng)];
        return ba;
    };
    QByteArray baStream;
    QStringList listValid;
    for (int i = 0; i < 300; ++i)
    {
        switch (std::uniform_int_distribution<int>(0, 4)(Rng))
        {
        case 0:
            baStream += junk(20).replace("<?", "<");
            break;
        case 1:
            baStream += kDecl + "<Seek position=\"1" + junk(8);
            break;
        case 2:
            baStream += "<?" + junk(30);
            break;
        default:
            const int iPosition = 1000 + i;
            baStream += doc("<Seek position=\"" + QByteArray::number(iPosition) + "\"/>");
            listValid << QStringLiteral("seek(%1)").arg(iPosition);
        }
    }
    auto pClient = connectClient();
    for (int iPos = 0; iPos < baStream.size();)
    {
        const int iCut = std::uniform_int_distribution<int>(1, 40)(Rng);
        pClient->write(baStream.mid(iPos, iCut));
        iPos += iCut;
        QCoreApplication::processEvents();
    }
    // A last request marks the end of the stream.
    pClient->write(doc("<Stop/>"));
    ASSERT_TRUE(RunUntil([&] { return pPlayer->vCalls.contains("stop()"); }));
    QStringList listSeen;
    for (const QString &strCall : pPlayer->vCalls)
    {
        if (strCall.startsWith("seek(") && strCall.size() == 10)
            listSeen << strCall;
    }
    EXPECT_EQ(listSeen, listValid);
    EXPECT_TRUE(pServer->hasClient());
}

// Requests sent together are answered one by one as each is done: the answer
// to the first has left while the second is still being carried out (a
// batch of a thousand adds must not keep every answer until the last).
TEST_F(ControlServerTest, AnswersLeaveAsEachRequestIsDone)
{
    const int iFd = ConnectRaw(uPort);
    ASSERT_GE(iFd, 0);
    ASSERT_TRUE(RunUntil([&] { return pServer->hasClient(); }));
    timeval Timeout{10, 0};
    ::setsockopt(iFd, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof(Timeout));

    // The client reads on a thread of its own while the server's thread is
    // busy in a request.
    std::atomic<int> iAnswers{0};
    std::string strAnswers;
    std::thread Reader([&] {
        char acBuffer[512];
        while (iAnswers < 2)
        {
            const ssize_t iRead = ::recv(iFd, acBuffer, sizeof(acBuffer), 0);
            if (iRead <= 0)
                break;
            strAnswers.append(acBuffer, static_cast<size_t>(iRead));
            iAnswers = static_cast<int>(std::count(strAnswers.begin(), strAnswers.end(), '\n'));
        }
    });
    bool bFirstOutDuringSecond = false;
    pPlayer->fnDuring = [&](const QString &strCall) {
        if (strCall != "next()")
            return;
        // Bounded, and without the event loop: the answer must have gone out
        // by itself.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (iAnswers < 1 && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bFirstOutDuringSecond = iAnswers >= 1;
    };
    const QByteArray baBatch = doc("<Play/>") + doc("<Next/>");
    ASSERT_EQ(::send(iFd, baBatch.constData(), static_cast<size_t>(baBatch.size()), MSG_NOSIGNAL), baBatch.size());
    EXPECT_TRUE(RunUntil([&] { return iAnswers >= 2; }, 10000));
    Reader.join();
    ::close(iFd);
    EXPECT_TRUE(bFirstOutDuringSecond);
    EXPECT_EQ(strAnswers, (doc("<Play result=\"OK\"/>") + doc("<Next result=\"OK\"/>")).toStdString());
}

// A request whose answer is deferred (an add waiting on a server) holds back
// only its own client's later requests, which are read and answered in order
// once it is answered; a new client is served meanwhile, and an answer whose
// client went is written nowhere.
TEST_F(ControlServerTest, DeferredAnswerKeepsTheOrderOfItsClient)
{
    auto pClient = connectClient();
    quint64 uAnswer = 0;
    pPlayer->fnDuring = [&](const QString &strCall) {
        if (strCall.startsWith("playlistAdd("))
            uAnswer = pServer->deferAnswer();
    };
    // Two documents, an element nested in the first's: its refusal waits
    // with the rest of that document.
    pClient->write(doc("<PlaylistAdd uri=\"http://a/1.flac\"><Play/></PlaylistAdd>") + doc("<State/>"));
    ASSERT_TRUE(RunUntil([&] { return uAnswer != 0; }));
    pClient->write(doc("<Stop/>"));
    RunFor(50);
    EXPECT_EQ(pPlayer->vCalls, QStringList{"playlistAdd(http://a/1.flac,0)"});
    EXPECT_TRUE(pClient->take().isEmpty());

    pPlayer->fnDuring = nullptr;
    pServer->answerDeferred(uAnswer, [&] { pServer->writeWarning(QStringLiteral("Skipped x")); });
    ASSERT_TRUE(pClient->waitDocuments(4));
    RunFor(20);
    EXPECT_EQ(pClient->take(), doc("<PlaylistAdd result=\"OK\" warning=\"Skipped x\"/>") +
                                   doc("<Play result=\"Error\">Play inside PlaylistAdd is not carried out: each "
                                       "request is a document of its own</Play>") +
                                   doc("<State state=\"2\" mode=\"0\" filter=\"6\" shaper=\"5\" rate=\"0\" "
                                       "volume=\"-20\" active_mode=\"0\" active_rate=\"44100\"/>") +
                                   doc("<Stop result=\"OK\"/>"));
    EXPECT_EQ(pPlayer->vCalls, (QStringList{"playlistAdd(http://a/1.flac,0)", "state()", "stop()"}));

    // A failure is the deferred request's answer.
    pPlayer->fnDuring = [&](const QString &strCall) {
        if (strCall.startsWith("playlistAdd("))
            uAnswer = pServer->deferAnswer();
    };
    uAnswer = 0;
    pClient->write(doc("<PlaylistAdd uri=\"http://a/2.flac\"/>") + doc("<Next/>"));
    ASSERT_TRUE(RunUntil([&] { return uAnswer != 0; }));
    pServer->answerDeferred(uAnswer, [&] { pServer->writeError(QStringLiteral("Cannot add http://a/2.flac")); });
    ASSERT_TRUE(pClient->waitDocuments(2));
    RunFor(20);
    EXPECT_EQ(pClient->take(), doc("<PlaylistAdd result=\"Error\">Cannot add http://a/2.flac</PlaylistAdd>") +
                                   doc("<Next result=\"OK\"/>"));

    // Replaced while its answer waits: the new client is served at once and
    // never gets the old one's answer.
    uAnswer = 0;
    pClient->write(doc("<PlaylistAdd uri=\"http://a/3.flac\"/>"));
    ASSERT_TRUE(RunUntil([&] { return uAnswer != 0; }));
    auto pSecond = std::make_unique<clRawClient>(uPort);
    ASSERT_TRUE(pClient->waitClosed());
    EXPECT_EQ(exchange(*pSecond, doc("<Pause/>")), doc("<Pause result=\"OK\"/>"));
    bool bRan = false;
    pServer->answerDeferred(uAnswer, [&] {
        bRan = true;
        EXPECT_FALSE(pServer->inRequest());
        pServer->writeError(QStringLiteral("Cannot add http://a/3.flac"));
    });
    EXPECT_TRUE(bRan);
    EXPECT_EQ(exchange(*pSecond, doc("<Play/>")), doc("<Play result=\"OK\"/>"));
}

// A deferred answer whose slot, run by answerDeferred, carries the request on
// to another step that waits (a seek kept for after the one before it) waits
// on for that step: nothing is sent, the client's later requests stay unread,
// and the next answerDeferred answers it with what both slots wrote.
TEST_F(ControlServerTest, DeferredAnswerDeferredAgainWaitsOn)
{
    auto pClient = connectClient();
    quint64 uAnswer = 0;
    pPlayer->fnDuring = [&](const QString &strCall) {
        if (strCall.startsWith("seek("))
            uAnswer = pServer->deferAnswer();
    };
    pClient->write(doc("<Seek position=\"42\"/>") + doc("<Pause/>"));
    ASSERT_TRUE(RunUntil([&] { return uAnswer != 0; }));
    pPlayer->fnDuring = nullptr;
    quint64 uAgain = 0;
    pServer->answerDeferred(uAnswer, [&] {
        EXPECT_TRUE(pServer->inRequest());
        pServer->writeWarning(QStringLiteral("First step"));
        uAgain = pServer->deferAnswer();
    });
    EXPECT_EQ(uAgain, uAnswer);
    RunFor(50);
    EXPECT_TRUE(pClient->take().isEmpty());
    EXPECT_EQ(pPlayer->vCalls, QStringList{"seek(42)"});

    pServer->answerDeferred(uAnswer, [&] { pServer->writeWarning(QStringLiteral("Second step")); });
    ASSERT_TRUE(pClient->waitDocuments(2));
    RunFor(20);
    EXPECT_EQ(pClient->take(), doc("<Seek result=\"OK\" warning=\"First step; Second step\"/>") +
                                   doc("<Pause result=\"OK\"/>"));
    EXPECT_EQ(pPlayer->vCalls, (QStringList{"seek(42)", "pause()"}));

    // Failed in its second step, it is answered with the failure.
    pPlayer->fnDuring = [&](const QString &strCall) {
        if (strCall.startsWith("seek("))
            uAnswer = pServer->deferAnswer();
    };
    uAnswer = 0;
    pClient->write(doc("<Seek position=\"7\"/>"));
    ASSERT_TRUE(RunUntil([&] { return uAnswer != 0; }));
    pPlayer->fnDuring = nullptr;
    pServer->answerDeferred(uAnswer, [&] { pServer->deferAnswer(); });
    RunFor(20);
    EXPECT_TRUE(pClient->take().isEmpty());
    pServer->answerDeferred(uAnswer, [&] { pServer->writeError(QStringLiteral("Cannot seek to 7 s")); });
    ASSERT_TRUE(pClient->waitDocuments(1));
    EXPECT_EQ(pClient->take(), doc("<Seek result=\"Error\">Cannot seek to 7 s</Seek>"));
}
