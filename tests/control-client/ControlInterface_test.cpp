// The client connection against a scripted server on loopback: the reply
// bytes it turns into signals, and the request bytes it writes.
#include "control-client/ControlInterface.h"

#include "support/QtTestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>

using vlt_test::RunFor;
using vlt_test::RunUntil;

namespace
{

const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Used both ways: the tests send replies built here and expect requests in the same form, so the
// line feed at the end counts in the byte-for-byte comparison of requests.
QByteArray doc(const QByteArray &baElement)
{
    return kDecl + baElement + "\n";
}

// Each test gets its own server, client and event list. SetUp turns each signal it listens to into
// one line of text, so comparing listEvents with a list of strings checks the signals' names,
// arguments and order together.
class ControlInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vlt_test::QtApplication();
        // Port 0 lets the system pick a free port, which connectInterface reads back with
        // serverPort(). A failed assertion here keeps the test body from running.
        ASSERT_TRUE(Server.listen(QHostAddress::LocalHost, 0));
        using C = clControlInterface;
        // Holds only the fixture's pointer, so the copies taken by the slots below all append to
        // the same listEvents.
        auto record = [this](const QString &str) { listEvents << str; };
        QObject::connect(&Interface, &C::connected, [=] { record("connected"); });
        QObject::connect(&Interface, &C::error, [=](QString s) { record("error(" + s + ")"); });
        QObject::connect(&Interface, &C::response, [=](QString n, QString t) { record("response(" + n + "," + t + ")"); });
        QObject::connect(&Interface, &C::endOfResponse, [=] { record("end"); });
        QObject::connect(&Interface, &C::playlistItem,
                         [=](unsigned i, QString u, QString a, QString p, QString al, QString s, double l, QByteArray pic) {
                             // The first arg fills %1, the five strings fill %2 to %6 in one call,
                             // and the length and picture take %7 and %8. The length is printed in
                             // its short form, so 245.320 reads 245.32. The picture is shown in
                             // hex because it arrives as raw bytes: the case with iVBORw== expects
                             // 89504e47.
                             record(QStringLiteral("playlistItem(%1,%2,%3,%4,%5,%6,%7,%8)")
                                        .arg(i).arg(u, a, p, al, s).arg(l).arg(QString::fromLatin1(pic.toHex())));
                         });
        // Builds a slot for the three signals that share the arguments index, name and value; the
        // given name is the only difference in the recorded line.
        auto item = [=](const char *cpName) {
            return [=](unsigned i, QString n, int v) { record(QStringLiteral("%1(%2,%3,%4)").arg(cpName).arg(i).arg(n).arg(v)); };
        };
        QObject::connect(&Interface, &C::modesItem, item("modesItem"));
        QObject::connect(&Interface, &C::filtersItem, item("filtersItem"));
        QObject::connect(&Interface, &C::shapersItem, item("shapersItem"));
        QObject::connect(&Interface, &C::ratesItem, [=](unsigned i, unsigned r) { record(QStringLiteral("ratesItem(%1,%2)").arg(i).arg(r)); });
        // Recorded as minimum, maximum, enabled, though the reply has enabled first: enabled 0,
        // min -90.5 and max 1e-05 become volumeRange(-90.5,1e-05,0).
        QObject::connect(&Interface, &C::volumeRangeResponse, [=](double a, double b, bool e) {
            record(QStringLiteral("volumeRange(%1,%2,%3)").arg(a).arg(b).arg(e ? 1 : 0));
        });
        QObject::connect(&Interface, &C::state, [=](int s, int m, int f, int sh, int r, double v, unsigned am, unsigned ar) {
            record(QStringLiteral("state(%1,%2,%3,%4,%5,%6,%7,%8)").arg(s).arg(m).arg(f).arg(sh).arg(r).arg(v).arg(am).arg(ar));
        });
        // The minutes are signed, unlike track and clips, and one case sends min -1 and expects it
        // unchanged.
        QObject::connect(&Interface, &C::status, [=](int s, unsigned t, int mi, int se, unsigned c) {
            record(QStringLiteral("status(%1,%2,%3,%4,%5)").arg(s).arg(t).arg(mi).arg(se).arg(c));
        });
    }

    // Has to run before send() or any read from pPeer, which is null until then.
    void connectInterface()
    {
        Interface.connectServer(QStringLiteral("127.0.0.1"), Server.serverPort());
        ASSERT_TRUE(RunUntil([&] { return Server.hasPendingConnections() || pPeer; }));
        // The socket is a child of Server, which deletes it, so the fixture does not.
        pPeer = Server.nextPendingConnection();
        ASSERT_TRUE(RunUntil([&] { return listEvents.contains("connected"); }));
        // Drops the connected line, so that a test's expected list starts with its own first
        // reply.
        listEvents.clear();
    }
    void send(const QByteArray &ba)
    {
        pPeer->write(ba);
        // Pushes the bytes out now instead of at the next turn of the event loop, which keeps the
        // single-byte writes apart.
        pPeer->flush();
    }

    QTcpServer Server;
    QTcpSocket *pPeer = nullptr;
    clControlInterface Interface;
    QStringList listEvents;
};

// One reply and the exact signals it must cause. Each list has "end" once, as its last entry; the
// tests wait for it and count replies by it, so a new case must keep to that.
struct clReplyCase
{
    QByteArray baReply;
    QStringList listEvents;
};

const QList<clReplyCase> &replyCases()
{
    // A bare result gives a response with empty text, and an error gives one with the message. The
    // lists of modes, filters, shapers and rates open with an empty response before their items,
    // while PlaylistGet, State, Status and VolumeRange give one only when refused. In the shaper
    // case index 3 and value 7 differ, so swapping them would show.
    static const QList<clReplyCase> aCases = {
        {doc("<Play result=\"OK\"/>"), {"response(Play,)", "end"}},
        {doc("<Random result=\"Error\">Unknown command Random</Random>"), {"response(Random,Unknown command Random)", "end"}},
        {doc("<Seek result=\"Error\">a &lt;b&gt; &amp; &quot;c&quot;</Seek>"), {"response(Seek,a <b> & \"c\")", "end"}},
        // Refused data requests carry the data element's name.
        {doc("<Status result=\"Error\">No engine</Status>"), {"response(Status,No engine)", "end"}},
        {doc("<PlaylistGet result=\"Error\">No engine</PlaylistGet>"), {"response(PlaylistGet,No engine)", "end"}},
        {doc("<GetModes><ModesItem index=\"0\" name=\"Auto\" value=\"-1\"/><ModesItem index=\"1\" name=\"SDM (DSD)\" value=\"1\"/></GetModes>"),
         {"response(GetModes,)", "modesItem(0,Auto,-1)", "modesItem(1,SDM (DSD),1)", "end"}},
        {doc("<GetFilters><FiltersItem index=\"6\" name=\"poly-sinc\" value=\"6\"/></GetFilters>"),
         {"response(GetFilters,)", "filtersItem(6,poly-sinc,6)", "end"}},
        {doc("<GetShapers><ShapersItem index=\"3\" name=\"NS5\" value=\"7\"/></GetShapers>"),
         {"response(GetShapers,)", "shapersItem(3,NS5,7)", "end"}},
        {doc("<GetRates><RatesItem index=\"0\" rate=\"0\"/><RatesItem index=\"1\" rate=\"352800\"/></GetRates>"),
         {"response(GetRates,)", "ratesItem(0,0)", "ratesItem(1,352800)", "end"}},
        {doc("<PlaylistGet/>"), {"end"}},
        {doc("<PlaylistGet><PlaylistItem index=\"1\" uri=\"/m/a &amp; b.flac\" artist=\"Ä\" performer=\"P\" album=\"A\" "
             "song=\"S\" length=\"185.000\" picture=\"iVBORw==\"/><PlaylistItem index=\"2\" uri=\"u\" artist=\"\" "
             "performer=\"\" album=\"\" song=\"\" length=\"245.320\" picture=\"\"/></PlaylistGet>"),
         {"playlistItem(1,/m/a & b.flac,Ä,P,A,S,185,89504e47)", "playlistItem(2,u,,,,,245.32,)", "end"}},
        {doc("<State state=\"2\" mode=\"1\" filter=\"6\" shaper=\"5\" rate=\"0\" volume=\"-20\" active_mode=\"1\" active_rate=\"2822400\"/>"),
         {"state(2,1,6,5,0,-20,1,2822400)", "end"}},
        {doc("<Status state=\"1\" track=\"3\" min=\"-1\" sec=\"5\" clips=\"7\"/>"), {"status(1,3,-1,5,7)", "end"}},
        {doc("<VolumeRange enabled=\"0\" min=\"-90.5\" max=\"1e-05\"/>"), {"volumeRange(-90.5,1e-05,0)", "end"}},
    };
    return aCases;
}

}  // namespace

// Sends the same replies three ways, and the signals must not depend on how the bytes are cut up:
// one document at a time, all in one write, then one byte per write.
TEST_F(ControlInterfaceTest, RepliesWholeJoinedAndByteByByte)
{
    connectInterface();
    QByteArray baAll;
    QStringList listAll;
    for (const clReplyCase &Case : replyCases())
    {
        listEvents.clear();
        send(Case.baReply);
        ASSERT_TRUE(RunUntil([&] { return listEvents.contains("end"); })) << Case.baReply.constData();
        EXPECT_EQ(listEvents, Case.listEvents);
        baAll += Case.baReply;
        listAll += Case.listEvents;
    }
    // One "end" per reply, so this is the number of documents the client must finish in each of
    // the two joined passes.
    const int iEnds = listAll.count("end");
    listEvents.clear();
    // A single read may now hold several documents, so the client has to find where one stops and
    // the next starts.
    send(baAll);
    ASSERT_TRUE(RunUntil([&] { return listEvents.count("end") == iEnds; }));
    EXPECT_EQ(listEvents, listAll);

    listEvents.clear();
    for (char c : baAll)
    {
        send(QByteArray(1, c));
        // Lets the client read between bytes, so that breaks can fall inside a tag, an entity such
        // as &amp; or the two UTF-8 bytes of Ä.
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(RunUntil([&] { return listEvents.count("end") == iEnds; }));
    EXPECT_EQ(listEvents, listAll);
}

TEST_F(ControlInterfaceTest, MalformedReplyIsAnErrorAndReadingGoesOn)
{
    connectInterface();
    // Three documents in a row: one with a repeated attribute, one cut off after "<State", and a
    // whole Stop. The declaration that opens the third shows the second to be unfinished.
    send(doc("<Play result='OK' result='OK'/>") + kDecl + "<State" + doc("<Stop result=\"OK\"/>"));
    // Neither broken document gives an "end", so the first one seen belongs to Stop, and both
    // errors must already be in the list.
    ASSERT_TRUE(RunUntil([&] { return listEvents.contains("end"); }));
    EXPECT_EQ(listEvents, (QStringList{"error(Attribute 'result' redefined.)", "error(Premature end of document.)",
                                       "response(Stop,)", "end"}));
}

TEST_F(ControlInterfaceTest, RequestsAreWrittenAsWholeDocuments)
{
    // Before the connection nothing is written.
    Interface.play();
    // The play() above must not be kept and sent now either: its bytes would come ahead of the
    // first PlaylistAdd and spoil the comparison.
    connectInterface();
    using C = clControlInterface;
    // Pairs each call with the element it must write. Flags become 1 or 0, -1 goes out as it is,
    // -20.0 is written as -20, and the characters <, &, > and the double quote are escaped in the
    // uri.
    const QList<QPair<std::function<void(C &)>, QByteArray>> aRequests = {
        {[](C &c) { c.playlistAdd("/m/a <&> \"b\".flac", true); }, "<PlaylistAdd uri=\"/m/a &lt;&amp;&gt; &quot;b&quot;.flac\" queued=\"1\"/>"},
        {[](C &c) { c.playlistAdd("http://h/x", false); }, "<PlaylistAdd uri=\"http://h/x\" queued=\"0\"/>"},
        {[](C &c) { c.playlistRemove(0); }, "<PlaylistRemove index=\"0\"/>"},
        {[](C &c) { c.playlistMoveUp(2); }, "<PlaylistMoveUp index=\"2\"/>"},
        {[](C &c) { c.playlistMoveDown(-1); }, "<PlaylistMoveDown index=\"-1\"/>"},
        {[](C &c) { c.playlistGet(); }, "<PlaylistGet/>"},
        {[](C &c) { c.playlistClear(); }, "<PlaylistClear/>"},
        {[](C &c) { c.selectTrack(4); }, "<SelectTrack index=\"4\"/>"},
        {[](C &c) { c.play(); }, "<Play/>"},
        {[](C &c) { c.pause(); }, "<Pause/>"},
        {[](C &c) { c.stop(); }, "<Stop/>"},
        {[](C &c) { c.previous(); }, "<Previous/>"},
        {[](C &c) { c.next(); }, "<Next/>"},
        {[](C &c) { c.backward(); }, "<Backward/>"},
        {[](C &c) { c.forward(); }, "<Forward/>"},
        {[](C &c) { c.seek(185); }, "<Seek position=\"185\"/>"},
        {[](C &c) { c.volumeDown(); }, "<VolumeDown/>"},
        {[](C &c) { c.volumeUp(); }, "<VolumeUp/>"},
        {[](C &c) { c.volumeMute(); }, "<VolumeMute/>"},
        {[](C &c) { c.volume(-20.5); }, "<Volume value=\"-20.5\"/>"},
        {[](C &c) { c.volume(-20.0); }, "<Volume value=\"-20\"/>"},
        {[](C &c) { c.volumeRange(); }, "<VolumeRange/>"},
        {[](C &c) { c.getState(); }, "<State/>"},
        {[](C &c) { c.getStatus(true); }, "<Status subscribe=\"1\"/>"},
        {[](C &c) { c.getStatus(false); }, "<Status subscribe=\"0\"/>"},
        {[](C &c) { c.setMode(1); }, "<SetMode value=\"1\"/>"},
        {[](C &c) { c.getModes(); }, "<GetModes/>"},
        {[](C &c) { c.setFilter(12); }, "<SetFilter value=\"12\"/>"},
        {[](C &c) { c.getFilters(); }, "<GetFilters/>"},
        {[](C &c) { c.setShaping(3); }, "<SetShaping value=\"3\"/>"},
        {[](C &c) { c.getShapers(); }, "<GetShapers/>"},
        {[](C &c) { c.setRate(2); }, "<SetRate value=\"2\"/>"},
        {[](C &c) { c.getRates(); }, "<GetRates/>"},
        {[](C &c) { c.setInvert(true); }, "<SetInvert value=\"1\"/>"},
        {[](C &c) { c.setConvolution(false); }, "<SetConvolution value=\"0\"/>"},
        {[](C &c) { c.setRepeat(2); }, "<SetRepeat value=\"2\"/>"},
    };
    QByteArray baExpected;
    for (const auto &Request : aRequests)
    {
        // The server answers none of these, so each request has to go out without waiting for a
        // reply to the one before.
        Request.first(Interface);
        baExpected += doc(Request.second);
    }
    QByteArray baReceived;
    ASSERT_TRUE(RunUntil([&] {
        // The stream may arrive in pieces, so they are gathered across calls. Testing for at least
        // the expected size lets surplus bytes end the wait and then fail the comparison below.
        baReceived += pPeer->readAll();
        return baReceived.size() >= baExpected.size();
    }));
    EXPECT_EQ(baReceived, baExpected);
}

TEST_F(ControlInterfaceTest, ServerClosingIsReported)
{
    connectInterface();
    // Closing from the server's side, with no request pending, has to reach the user of the client
    // as an error signal with this text.
    pPeer->close();
    ASSERT_TRUE(RunUntil([&] { return listEvents.contains("error(Server disconnected)"); }));
}
