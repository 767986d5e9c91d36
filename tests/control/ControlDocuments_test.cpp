// What the control server makes of whole and unwhole documents on one
// connection: a request acts only once its document has ended well-formed,
// each document is read in its own encoding, and a request of many
// attributes is answered at once without holding up the next client.
#include "control/ControlServer.h"

#include "support/FakeControlPlayer.h"
#include "support/QtTestSupport.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <vector>
#include <utility>

using vlt_test::RunFor;
using vlt_test::RunUntil;

namespace
{

const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

QByteArray doc(const QByteArray &baElement)
{
    return kDecl + baElement + "\n";
}

const QByteArray kStateReply = doc("<State state=\"2\" mode=\"0\" filter=\"6\" shaper=\"5\" rate=\"0\" volume=\"-20\" "
                                   "active_mode=\"0\" active_rate=\"44100\"/>");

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

class clClient
{
public:
    explicit clClient(quint16 uPort)
    {
        QObject::connect(&Socket, &QTcpSocket::readyRead, [this] { baReceived += Socket.readAll(); });
        Socket.connectToHost(QStringLiteral("127.0.0.1"), uPort);
        bConnected = RunUntil([this] { return Socket.state() == QAbstractSocket::ConnectedState; });
    }
    void write(const QByteArray &ba)
    {
        Socket.write(ba);
        Socket.flush();
    }
    void writeByteByByte(const QByteArray &ba)
    {
        for (char c : ba)
        {
            write(QByteArray(1, c));
            QCoreApplication::processEvents();
        }
    }
    bool waitDocuments(int iCount, int iTimeoutMs = 5000)
    {
        return RunUntil([&] { return baReceived.count('\n') >= iCount; }, iTimeoutMs);
    }
    bool waitClosed(int iTimeoutMs = 5000)
    {
        return RunUntil([&] { return Socket.state() == QAbstractSocket::UnconnectedState; }, iTimeoutMs);
    }
    QByteArray take() { return std::exchange(baReceived, QByteArray()); }
    // Shuts the sending side, as a socket tool does at the end of its input.
    void shutSending()
    {
        Socket.flush();
        ::shutdown(static_cast<int>(Socket.socketDescriptor()), SHUT_WR);
    }

    QTcpSocket Socket;
    QByteArray baReceived;
    bool bConnected = false;
};

class ControlDocumentsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vlt_test::QtApplication();
        pServer = std::make_unique<clControlServer>();
        pPlayer = std::make_unique<vlt_test::clFakeControlPlayer>(*pServer);
        ASSERT_TRUE(pServer->listen(false, 0));
        uPort = pServer->port();
    }
    void TearDown() override
    {
        pPlayer.reset();
        pServer.reset();
    }
    std::unique_ptr<clClient> connectClient()
    {
        auto pClient = std::make_unique<clClient>(uPort);
        EXPECT_TRUE(pClient->bConnected);
        EXPECT_TRUE(RunUntil([&] { return pServer->hasClient(); }));
        pPlayer->vCalls.clear();
        return pClient;
    }

    std::unique_ptr<clControlServer> pServer;
    std::unique_ptr<vlt_test::clFakeControlPlayer> pPlayer;
    quint16 uPort = 0;
};

// An element of iCount attributes, each of its own three-letter name.
QByteArray Crowded(const QByteArray &baName, int iCount)
{
    static const char acLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QByteArray ba = "<" + baName;
    for (int i = 0; i < iCount; ++i)
        ba += QByteArray(" ") + acLetters[i % 52] + acLetters[(i / 52) % 52] + acLetters[(i / 2704) % 52] + "=''";
    return ba + "/>";
}

}  // namespace

// The request acts only once its document has ended well-formed and within
// the limit: a document cut off, broken or too large leaves the list alone.
TEST_F(ControlDocumentsTest, RequestActsOnlyWhenItsDocumentIsWhole)
{
    const QByteArray kPremature = doc("<Error result=\"Error\">XML error: Premature end of document.</Error>");
    const QByteArray baTooLarge = doc("<PlaylistClear result=\"Error\">The request is larger than 1 MB, more than the "
                                      "player reads; the connection is closed</PlaylistClear>");
    const struct
    {
        const char *cpWhat;
        QByteArray baSent;
        QByteArray baReplies;
        bool bCloses;
    } aCases[] = {
        {"content past the limit", kDecl + "<PlaylistClear>" + QByteArray(1200000, 'x') + "</PlaylistClear>\n",
         baTooLarge, true},
        {"elements past the limit", kDecl + "<PlaylistClear>" + QByteArray("<a/>").repeated(300000) +
                                        "</PlaylistClear>\n",
         baTooLarge, true},
        {"a broken tag", kDecl + "<PlaylistClear><a b=></PlaylistClear>\n" + doc("<Stop/>"),
         doc("<Error result=\"Error\">XML error: Expected ''' or '&quot;', but got '&gt;'.</Error>") + doc("<Stop result=\"OK\"/>"),
         false},
        {"a mismatched end", kDecl + "<PlaylistClear></PlaylistGet>" + doc("<Stop/>"),
         doc("<Error result=\"Error\">XML error: Opening and ending tag mismatch.</Error>") + doc("<Stop result=\"OK\"/>"),
         false},
        // A request right after a broken fragment is answered on its own.
        {"a tag broken off", "<PlaylistClear\n<Stop/>\n", kPremature + doc("<Stop result=\"OK\"/>"), false},
        {"an end tag broken off", "<PlaylistClear></PlaylistClear\n<Stop/>\n", kPremature + doc("<Stop result=\"OK\"/>"),
         false},
        {"a value broken off", "<PlaylistClear a=\"b\n<Stop/>\n", kPremature + doc("<Stop result=\"OK\"/>"), false},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpWhat);
        auto pClient = connectClient();
        pClient->write(Case.baSent);
        if (Case.bCloses)
            EXPECT_TRUE(pClient->waitClosed(20000));
        else
            EXPECT_TRUE(pClient->waitDocuments(Case.baReplies.count('\n')));
        RunFor(5);
        EXPECT_EQ(pClient->take(), Case.baReplies);
        EXPECT_EQ(pPlayer->vCalls, Case.bCloses ? QStringList{} : QStringList{"stop()"});
    }

    // Its start alone does nothing; its end carries it out.
    auto pClient = connectClient();
    pClient->write(kDecl + "<PlaylistClear>");
    RunFor(100);
    EXPECT_TRUE(pPlayer->vCalls.isEmpty());
    EXPECT_TRUE(pClient->baReceived.isEmpty());
    pClient->write("</PlaylistClear>\n");
    ASSERT_TRUE(pClient->waitDocuments(1));
    EXPECT_EQ(pClient->take(), doc("<PlaylistClear result=\"OK\"/>"));
    EXPECT_EQ(pPlayer->vCalls, QStringList{"playlistClear()"});
}

// Every document in its own encoding, whatever came before it on the
// connection, in one write and byte by byte.
TEST_F(ControlDocumentsTest, EachDocumentIsReadInItsOwnEncoding)
{
    // Letters whose UTF-8 read as UTF-16 would be garbled: Chinese, Arabic,
    // Syriac, NKo.
    const QByteArray baAdd = "<PlaylistAdd uri=\"/m/\xE4\xB8\xAD\xE6\x96\x87 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A "
                             "\xDC\x90 \xDF\x92.wav\"/>";
    const QByteArray baAdd16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + baAdd;
    const QString strAdded =
        QStringLiteral("playlistAdd(/m/\u4E2D\u6587 \u0639\u0631\u0628\u064A \u0710 \u07D2.wav,0)");
    const QByteArray baAddReply = doc("<PlaylistAdd result=\"OK\"/>");
    const struct
    {
        const char *cpWhat;
        QByteArray baSent;
        int iAdds;  // each document is an add but the last, a State
    } aCases[] = {
        {"UTF-16LE then UTF-8", Utf16(baAdd16 + "\n", false, true) + doc(baAdd) + doc("<State/>"), 2},
        {"UTF-16LE without a mark then UTF-8", Utf16(baAdd16 + "\n", false, false) + doc(baAdd) + doc("<State/>"), 2},
        {"UTF-16BE then UTF-8", Utf16(baAdd16 + "\n", true, true) + doc(baAdd) + doc("<State/>"), 2},
        {"UTF-16BE without a mark, no line feed, then UTF-8",
         Utf16(baAdd16, true, false) + doc(baAdd) + doc("<State/>"), 2},
        {"UTF-8, UTF-16LE, UTF-16BE, UTF-8",
         doc(baAdd) + Utf16(baAdd16, false, false) + Utf16(baAdd16 + "\n", true, false) + doc("<State/>"), 3},
        {"UTF-16LE after a space", Utf16(" " + baAdd16 + "\n", false, false) + doc("<State/>"), 1},
        {"UTF-16LE after a line feed", Utf16("\n" + baAdd16 + "\n", false, false) + doc("<State/>"), 1},
        {"UTF-16BE after a space", Utf16(" " + baAdd16 + "\n", true, false) + doc("<State/>"), 1},
        {"UTF-16LE after UTF-8 and a space", doc(baAdd) + Utf16(" " + baAdd16, false, false) + doc("<State/>"), 2},
        {"UTF-16LE then UTF-8 without a declaration", Utf16(baAdd16 + "\n", false, false) + baAdd + "\n<State/>\n", 2},
        {"UTF-16BE without a mark after UTF-8 and its line feed",
         doc(baAdd) + Utf16(baAdd16, true, false) + "<State/>\n", 2},
        {"UTF-16BE without a mark after UTF-8, a line feed and a space",
         doc(baAdd) + Utf16(" \n" + baAdd16 + "\n", true, false) + doc("<State/>"), 2},
        {"UTF-16LE and its line feed, then UTF-16BE", Utf16(baAdd16 + "\n", false, false) +
             Utf16(baAdd16 + "\n", true, false) + doc("<State/>"), 2},
    };
    for (const auto &Case : aCases)
    {
        for (bool bByByte : {false, true})
        {
            SCOPED_TRACE(testing::Message() << Case.cpWhat << (bByByte ? ", byte by byte" : ", in one write"));
            auto pClient = connectClient();
            if (bByByte)
                pClient->writeByteByByte(Case.baSent);
            else
                pClient->write(Case.baSent);
            EXPECT_TRUE(pClient->waitDocuments(Case.iAdds + 1));
            RunFor(5);
            EXPECT_EQ(pClient->take(), baAddReply.repeated(Case.iAdds) + kStateReply);
            QStringList listCalls;
            for (int i = 0; i < Case.iAdds; ++i)
                listCalls << strAdded;
            EXPECT_EQ(pPlayer->vCalls, listCalls << "state()");
        }
    }
}

namespace
{

// iCount namespace declarations, each of its own prefix.
QByteArray Declarations(int iCount)
{
    QByteArray ba = Crowded("", iCount);
    ba.replace(" ", " xmlns:").replace("=''", "='u'");
    return ba.mid(1, ba.size() - 3);
}

// Namespace declarations, iPerElement on each of iLevels elements nested in
// the root, which carries iPerElement itself.
QByteArray NestedNamespaces(const QByteArray &baRoot, int iLevels, int iPerElement)
{
    const QByteArray baDeclarations = Declarations(iPerElement);
    QByteArray ba = "<" + baRoot + baDeclarations + ">";
    for (int i = 0; i < iLevels; ++i)
        ba += "<a" + baDeclarations + ">";
    return ba + QByteArray("</a>").repeated(iLevels) + "</" + baRoot + ">";
}

// A DOCTYPE declaring iCount attribute defaults for the root.
QByteArray Doctype(const QByteArray &baRoot, int iCount)
{
    QByteArray baAttributes = Crowded("", iCount);
    baAttributes.replace("=''", " CDATA 'x'");
    return "<!DOCTYPE " + baRoot + " [<!ATTLIST " + baRoot + baAttributes.mid(1, baAttributes.size() - 3) + ">]>";
}

const QByteArray kTooManyAttributes =
    doc("<State result=\"Error\">The request has an element with more than 1000 attributes, more than the player "
        "reads; it is not carried out</State>");
const QByteArray kDoctypeRefused =
    doc("<Request result=\"Error\">The request has a DOCTYPE, which the player does not read (a request is an "
        "element alone, such as &lt;State/&gt;); it is not carried out</Request>");
const QByteArray kNestedA =
    doc("<a result=\"Error\">a inside State is not carried out: each request is a document of its own</a>");
const QByteArray kTooMuchInAll =
    doc("<State result=\"Error\">The request holds more attributes and namespace declarations in all than the "
        "player reads; it is not carried out</State>");
const QByteArray kTooManyNamespaces =
    doc("<State result=\"Error\">The request has more than 1000 namespace declarations in scope, more than the "
        "player reads; it is not carried out</State>");

// Requests that cost the reader time with the square of what they hold, each
// just under 1 MB; read as they came, each took seconds or minutes.
const struct
{
    const char *cpWhat;
    QByteArray baDocument;
    QByteArray baReply;
} kCostly[] = {
    {"140,000 attributes", kDecl + Crowded("State", 140000), kTooManyAttributes},
    {"a DOCTYPE of 60,000 attribute defaults", kDecl + Doctype("State", 60000) + "<State/>", kDoctypeRefused},
    {"45,000 nested elements of a namespace declaration each", kDecl + NestedNamespaces("State", 45000, 1),
     kTooManyNamespaces},
    // Each element within the bounds, the document not.
    {"140 elements of 1000 attributes", kDecl + "<State>" + Crowded("a", 1000).repeated(140) + "</State>",
     kTooMuchInAll},
    {"1000 namespace declarations over 250,000 elements",
     kDecl + "<State" + Declarations(1000) + ">" + QByteArray("<a/>").repeated(250000) + "</State>", kTooMuchInAll},
};

}  // namespace

// A request within the bounds is read; one past them is refused in words as
// soon as the document shows it, however much it holds under the size limit,
// and the connection goes on.
TEST_F(ControlDocumentsTest, RequestOfManyAttributesIsAnsweredAtOnce)
{
    const int iMost = clRequestFraming::kMostAttributes;
    struct clCase
    {
        const char *cpWhat;
        QByteArray baDocument;
        QByteArray baReply;
    };
    std::vector<clCase> vCases = {
        {"1000 attributes", kDecl + Crowded("State", iMost), kStateReply},
        {"1001 attributes", kDecl + Crowded("State", iMost + 1), kTooManyAttributes},
        {"1000 namespace declarations", kDecl + "<State" + Declarations(iMost) + "/>", kStateReply},
        {"1000 namespace declarations in scope, over two elements",
         kDecl + "<State" + Declarations(iMost / 2) + "><a" + Declarations(iMost / 2) + "/></State>",
         kStateReply + kNestedA},
        {"1001 namespace declarations in scope",
         kDecl + "<State" + Declarations(iMost / 2) + "><a" + Declarations(iMost / 2 + 1) + "/></State>",
         kTooManyNamespaces},
        {"1501 in all, fewer in scope",
         kDecl + "<State><a" + Declarations(iMost / 2) + "/><b" + Declarations(iMost / 2) + "></b><c" +
             Declarations(iMost / 2 + 1) + "/></State>",
         kStateReply + kNestedA},
        {"a DOCTYPE", kDecl + "<!DOCTYPE State><State/>", kDoctypeRefused},
    };
    for (const auto &Costly : kCostly)
        vCases.push_back({Costly.cpWhat, Costly.baDocument, Costly.baReply});
    for (const auto &Case : vCases)
    {
        SCOPED_TRACE(Case.cpWhat);
        auto pClient = connectClient();
        const QByteArray baSent = Case.baDocument + "\n" + doc("<Stop/>");
        ASSERT_LT(baSent.size(), clControlServer::kReceiveLimit);
        QElapsedTimer timer;
        timer.start();
        pClient->write(baSent);
        // Far above what a loaded machine takes, under a sanitizer too.
        const int iReplies = Case.baReply.count('\n') + 1;
        EXPECT_TRUE(pClient->waitDocuments(iReplies, 15000));
        EXPECT_LT(timer.elapsed(), 15000);
        EXPECT_EQ(pClient->take(), Case.baReply + doc("<Stop result=\"OK\"/>"));
        EXPECT_EQ(pPlayer->vCalls, Case.baReply.startsWith(kStateReply) ? QStringList({"state()", "stop()"})
                                                                        : QStringList{"stop()"});
    }
}

// A client that sends such a request does not hold up the next one.
TEST_F(ControlDocumentsTest, RequestOfManyAttributesHoldsNoOtherClient)
{
    for (const auto &Costly : kCostly)
    {
        SCOPED_TRACE(Costly.cpWhat);
        auto pFirst = connectClient();
        QElapsedTimer timer;
        timer.start();
        pFirst->write(Costly.baDocument + "\n");
        // The server has it all before the next client comes.
        ASSERT_TRUE(RunUntil([&] { return pFirst->Socket.bytesToWrite() == 0; }));
        RunFor(20);
        clClient Next(uPort);
        ASSERT_TRUE(Next.bConnected);
        Next.write(doc("<State/>"));
        // Read as they came, these held the player for seconds (7.5 s for the
        // DOCTYPE); refused, a fraction of one, with room for a loaded
        // machine and a sanitizer.
        EXPECT_TRUE(Next.waitDocuments(1, 15000));
        EXPECT_LT(timer.elapsed(), 3000);
        RunFor(5);
        EXPECT_EQ(Next.take(), kStateReply);
        EXPECT_EQ(pPlayer->vCalls, QStringList{"state()"});
    }
}

// A client that shuts its sending side after its requests gets every answer,
// however large or late, and then the end of the connection; a request it
// broke off is told at once.
TEST_F(ControlDocumentsTest, ClientThatStopsSendingGetsEveryAnswer)
{
    const QByteArray baStatus = doc("<Status state=\"2\" track=\"3\" min=\"1\" sec=\"5\" clips=\"0\"/>");
    // A list far larger than what the connection holds at once.
    pPlayer->vPlaylist = {{QStringLiteral("/a.flac"), QStringLiteral("A"), QStringLiteral("P"), QStringLiteral("B"),
                           QStringLiteral("S"), 12.5, QByteArray(6 << 20, 'p')}};
    quint64 uAnswer = 0;
    pPlayer->fnDuring = [&](const QString &strCall) {
        if (strCall.startsWith("playlistAdd"))
            uAnswer = pServer->deferAnswer();
    };
    const struct
    {
        const char *cpWhat;
        QByteArray baSent;
        QByteArray baReplies;  // their start, for the list
        int iDocuments;
    } aCases[] = {
        {"three requests", "<Status/>\n<Status/>\n<Status/>\n", baStatus.repeated(3), 3},
        {"a list", "<PlaylistGet/>\n<State/>\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PlaylistGet>", 2},
        {"an answer that waits", "<PlaylistAdd uri=\"http://a/1.flac\"/>\n<State/>\n",
         doc("<PlaylistAdd result=\"OK\"/>") + kStateReply, 2},
        {"a request broken off", "<State/>\n<Status ",
         kStateReply + doc("<Status result=\"Error\">The request stopped before its end (the client sends no more); "
                           "the connection is closed</Status>"),
         2},
    };
    for (const auto &Case : aCases)
    {
        for (bool bByByte : {false, true})
        {
            SCOPED_TRACE(testing::Message() << Case.cpWhat << (bByByte ? ", byte by byte" : ", in one write"));
            auto pClient = connectClient();
            uAnswer = 0;
            if (bByByte)
                pClient->writeByteByByte(Case.baSent);
            else
                pClient->write(Case.baSent);
            pClient->shutSending();
            if (Case.baReplies.contains("PlaylistAdd"))
            {
                ASSERT_TRUE(RunUntil([&] { return uAnswer != 0; }));
                RunFor(100);
                pServer->answerDeferred(uAnswer, [] {});
            }
            // Every answer, then the end of the connection, not a wait for
            // more of a request.
            EXPECT_TRUE(pClient->waitClosed(15000));
            EXPECT_TRUE(pClient->baReceived.startsWith(Case.baReplies));
            EXPECT_EQ(pClient->baReceived.count('\n'), Case.iDocuments);
            EXPECT_FALSE(pServer->hasClient());
        }
    }
}

// The size limit counts what the client sent, in whatever encoding.
TEST_F(ControlDocumentsTest, TheLimitCountsTheBytesSent)
{
    const QByteArray baDecl16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    // 420,000 Chinese letters: 0.84 MB in UTF-16, 1.26 MB in UTF-8.
    const QByteArray baLetters = QByteArray("\xE4\xB8\xAD").repeated(420000);
    auto pClient = connectClient();
    pClient->write(Utf16(baDecl16 + "<PlaylistAdd uri=\"" + baLetters + "\"/>\n", false, true) + doc("<State/>"));
    ASSERT_TRUE(pClient->waitDocuments(2, 15000));
    EXPECT_EQ(pClient->take(), doc("<PlaylistAdd result=\"OK\"/>") + kStateReply);
    EXPECT_EQ(pPlayer->vCalls.size(), 2);

    // 600,000 letters of ASCII: 0.6 MB in UTF-8, 1.2 MB sent.
    pClient = connectClient();
    pClient->write(Utf16(baDecl16 + "<PlaylistAdd uri=\"" + QByteArray(600000, 'x') + "\"/>\n", false, true));
    EXPECT_TRUE(pClient->waitClosed(15000));
    EXPECT_EQ(pClient->take(), doc("<PlaylistAdd result=\"Error\">The request is larger than 1 MB, more than the "
                                   "player reads; the connection is closed</PlaylistAdd>"));
    EXPECT_TRUE(pPlayer->vCalls.isEmpty());
}
