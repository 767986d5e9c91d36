// The network output against a misbehaving endpoint: every wait has a
// limit, every refusal a clear message, and nothing from the peer reaches
// the request or the log unchecked.
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "NetFixture.h"
#include "outputs/net/NetKey.h"

using namespace vlt_test;
using Fault = Endpoint::Fault;

namespace
{

struct InitFault
{
    Fault eFault;
    const char *cpOp;
    const char *cpExpected;   // what follows the endpoint's name, or a prefix ending in '*'
};

bool Matches(const std::string &strGot, const std::string &strExpected)
{
    if (!strExpected.empty() && strExpected.back() == '*')
        return strGot.compare(0, strExpected.size() - 1, strExpected, 0, strExpected.size() - 1) == 0;
    return strGot == strExpected;
}

}   // namespace

class NetInitFault : public NetFixture, public ::testing::WithParamInterface<InitFault>
{
};

TEST_P(NetInitFault, InitializeFailsWithinItsLimits)
{
    const InitFault fc = GetParam();
    pEndpoint->Formats = {{44100, 24, 2, false}};
    pEndpoint->strFaultOp = fc.cpOp;
    pEndpoint->eFault = fc.eFault;
    auto out = MakeOutput();
    const auto tStart = std::chrono::steady_clock::now();
    std::string strError = "no throw";
    try
    {
        out->Initialize("", 2, 0);
    }
    catch (const clXNetMiniEngine &x)
    {
        strError = x.what();
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_TRUE(Matches(strError, "clNetMiniEngine::Initialize(): " + Named(fc.cpExpected))) << strError;
    EXPECT_LT(ms, 4000);
}

INSTANTIATE_TEST_SUITE_P(Faults, NetInitFault,
    ::testing::Values(InitFault {Fault::SILENT, "", "did not answer in time (it sent no challenge)"},
        InitFault {Fault::SHORT_CHALLENGE, "", "closed the connection before the handshake"},
        InitFault {Fault::WRONG_CHECKSUM, "", "the handshake failed (its challenge was damaged)"},
        InitFault {Fault::NO_REPLY, "initialize", "did not answer in time"},
        InitFault {Fault::CLOSE_MID_LINE, "getformats", "closed the connection"},
        InitFault {Fault::NOK, "initialize", "initialize: busy"},
        InitFault {Fault::NOK, "getformats", "getformats: busy"},
        InitFault {Fault::MALFORMED, "initialize", "sent an answer that is not a control line (*"},
        InitFault {Fault::GARBAGE, "getformats", "sent an answer that is not a control line (start tag not found)"},
        InitFault {Fault::HUGE_REPLY, "initialize", "sent an answer longer than 65536 bytes"}));

// The endpoint gone (its port refuses): the failure names it, and what it
// offered is still known, so a later start tells the refusal again rather
// than finding no rate to play at. The connection is made anew before a
// start (PrepareStart), never by Reinitialize or Start, which the engine
// calls under its lock.
TEST_F(NetFixture, RefusedEndpointIsNamedAndItsFormatsKept)
{
    pEndpoint->Formats = {{44100, 24, 2, false, 1}};
    // The discovery that a refusal makes stays on loopback, where nothing answers.
    settings.SetAttribute("mcast_group", "127.0.0.1");
    settings.SetAttribute("port", "9");
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    const std::string strRefused =
        "clNetMiniEngine::Start(): clNetMiniEngine::Initialize(): " + Named(std::strerror(ECONNREFUSED));
    pEndpoint.reset();
    for (int iTry = 0; iTry < 2; iTry++)
    {
        SCOPED_TRACE(iTry);
        std::string strError = "no throw";
        try
        {
            if (iTry == 0)
                out->Reinitialize();
            out->PrepareStart();
        }
        catch (const clException &x)
        {
            strError = x.what();
        }
        EXPECT_NE(strError.find(strRefused), std::string::npos) << strError;
        EXPECT_EQ(out->RateList, (std::vector<int> {44100}));
    }
    out->SetChannels(2);
    out->SetSampleRate(44100);
    EXPECT_THROW(out->Start(), clXNetMiniEngine);
}

// Two endpoints announce one name: the first to answer is played to, and
// the notice says which address that is and that the name is not unique.
TEST_F(NetFixture, SharedNameIsToldWithTheAddressTaken)
{
    pEndpoint->Formats = {{44100, 24, 2, false, 1}};
    auto out = MakeOutput();
    out->Endpoints.emplace(clString("Test endpoint"), clSocketAddrIPv4("127.0.0.2", 4000));
    out->Initialize("", 2, 0);
    EXPECT_EQ(out->GetNotice(), clString(("The name \"Test endpoint\" is not unique: playing to 127.0.0.1:" +
                                          std::to_string(pEndpoint->Port()) + ", not to 127.0.0.2:4000")
                                             .c_str()));
    EXPECT_EQ(pEndpoint->AuthPassed(), 1);
}

TEST_F(NetFixture, ReplyInTwoSegmentsIsOneLine)
{
    pEndpoint->Formats = {{44100, 24, 2, false}};
    pEndpoint->eFault = Fault::SPLIT_REPLY;
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    EXPECT_EQ(out->RateList, (std::vector<int> {44100}));
}

TEST_F(NetFixture, StalledEndpointFailsThePushInsteadOfHanging)
{
    pEndpoint->Formats = {{192000, 24, 2, false, 1}};
    pEndpoint->strFaultOp = "start";
    pEndpoint->eFault = Fault::STALL_AUDIO;
    auto out = MakeOutput();
    out->uSendTimeoutMs = 300;
    out->Initialize("", 2, 0);
    out->Configure({false, 192000, 32, 2}, 0.5);
    const std::vector<int> block = Sine(19200, 2, 1000, 192000);
    std::string strFailure;
    try
    {
        for (int i = 0; i < 200; i++)
            out->PushPCM(block.data(), 19200);
    }
    catch (const clXNetMiniEngine &x)
    {
        strFailure = x.what();
    }
    EXPECT_EQ(strFailure, "clNetMiniEngine::PushPCM(): " + Named("took no audio for 300 ms"));
    bool bLogged = false;
    for (const auto &s : log.Lines())
        bLogged |= s.rfind("! clNetMiniEngine::PushPCM(): clNetMiniEngine::SendStreamPCM(): send time-out", 0) == 0;
    EXPECT_TRUE(bLogged);
    // Half a frame went out: no later push may send.
    EXPECT_THROW(out->PushPCM(block.data(), 16), clXNetMiniEngine);
    // The push told the failure; Stop gives the connection up at once.
    EXPECT_NO_THROW(out->Stop());
    EXPECT_FALSE(out->IsRunning());
    // The next start connects anew.
    pEndpoint->eFault = Fault::NONE;
    out->PrepareStart();
    out->Start();
    EXPECT_TRUE(out->PushPCM(block.data(), 19200));
    out->Stop();
    EXPECT_EQ(pEndpoint->AuthPassed(), 2);
}

// DSD formats without SDM framing and without DoP packing: DSD has no way
// to such an endpoint, and the output says so instead of taking the mode
// and sending nothing.
TEST_F(NetFixture, PushSDMRefusesWhatItCannotSend)
{
    pEndpoint->Formats = {{44100, 24, 2, false, 1}, {2822400, 1, 2, true}};
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    EXPECT_FALSE(out->CanSDM());
    EXPECT_FALSE(out->SetSDM(true));
    EXPECT_EQ(std::string(out->GetSDMRefusal().c_str()),
        "Network endpoint \"Test endpoint\" (127.0.0.1:" + std::to_string(pEndpoint->Port()) +
            ") cannot be sent DSD: it lists DSD formats but no framed DSD stream, and DSD goes to an endpoint "
            "only framed, or as DoP (pack_sdm=\"1\" in the network settings)");
    out->SetChannels(2);
    out->SetSampleRate(44100);
    out->Start();
    const std::vector<unsigned char> bytes(64, 0x69);
    EXPECT_FALSE(out->PushSDM(bytes.data(), 32));
    EXPECT_TRUE(log.Contains("! clNetMiniEngine::PushSDM(): output is in PCM mode"));
    out.reset();
    // With DoP packing it can.
    settings.SetAttribute("pack_sdm", "1");
    auto outDoP = MakeOutput();
    outDoP->Initialize("", 2, 0);
    EXPECT_TRUE(outDoP->CanSDM());
    EXPECT_TRUE(outDoP->GetSDMRefusal().IsEmpty());
}

TEST_F(NetFixture, SetNameSendsTheNameAsAValueOnly)
{
    auto out = MakeOutput();
    const clSocketAddrIPv4 addr("127.0.0.1", pEndpoint->Port());
    const std::string strName = "Den \"Salon\" <b>&\x01";
    EXPECT_TRUE(out->SetName(addr, strName.c_str()));
    const auto req = pEndpoint->Requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xml><operation "
                      "name=\"Den &quot;Salon&quot; &lt;b&gt;&amp;\x01\" type=\"setname\"/></xml>");
    EXPECT_EQ(pEndpoint->strName, strName);
    // The log shows the name without its control character.
    bool bLogged = false;
    for (const auto &s : log.Lines())
        bLogged |= s.find("/Den \"Salon\" <b>&") != std::string::npos && s.find('\x01') == std::string::npos;
    EXPECT_TRUE(bLogged);

    pEndpoint->eFault = Fault::NOK;
    EXPECT_FALSE(out->SetName(addr, "x"));
    EXPECT_TRUE(log.Contains("! clNetMiniEngine::SetName(): setname: busy"));
    pEndpoint->eFault = Fault::NO_REPLY;
    EXPECT_FALSE(out->SetName(addr, "x"));
    EXPECT_TRUE(log.Contains("! clNetMiniEngine::SetName(): clNetMiniEngine::RecvResponse(): clSocket::WaitRead()"));
}

TEST(NetAuthenticate, AnswerIsRandomThenDigestOfRandomAndCipheredChallenge)
{
    clNetMiniEngine out;
    for (int iCase = 0; iCase < 3; iCase++)
    {
        clSocket ours;
        const int iPeer = ours.CreatePair(SOCK_STREAM);
        uint8_t ucChallenge[16];
        std::memset(ucChallenge, iCase == 0 ? 0xFF : 0, 16);
        ucChallenge[15] = iCase == 0 ? 0xF1 : 0;   // fifteen times 255 is 241 modulo 256
        if (iCase == 2)
            ucChallenge[15] = 1;   // wrong checksum: nothing is sent
        ASSERT_EQ(send(iPeer, ucChallenge, 16, 0), 16);
        EXPECT_EQ(out.Authenticate(ours), iCase != 2);
        uint8_t ucAnswer[81];
        const ssize_t iGot = recv(iPeer, ucAnswer, sizeof(ucAnswer), MSG_DONTWAIT);
        if (iCase == 2)
        {
            EXPECT_LT(iGot, 1);
            close(iPeer);
            continue;
        }
        ASSERT_EQ(iGot, 80);
        anubis_ctx *pCipher = anubis_create(128);
        anubis_set_key(pCipher, vlt_net::AUTH_KEY);
        uint8_t ucE[16], ucD[64];
        anubis_encrypt(pCipher, ucE, ucChallenge);
        anubis_destroy(pCipher);
        whirlpool_ctx *pHash = whirlpool_create();
        whirlpool_init(pHash);
        whirlpool_add(pHash, ucAnswer, 16);
        whirlpool_add(pHash, ucE, 16);
        whirlpool_final(pHash, ucD);
        whirlpool_destroy(pHash);
        EXPECT_EQ(0, std::memcmp(ucD, ucAnswer + 16, 64));
        close(iPeer);
    }
}

TEST(NetAuthenticate, ShortChallengeFailsAndSendsNothing)
{
    clNetMiniEngine out;
    clSocket ours;
    const int iPeer = ours.CreatePair(SOCK_STREAM);
    const uint8_t ucPart[10] = {};
    ASSERT_EQ(send(iPeer, ucPart, 10, 0), 10);
    shutdown(iPeer, SHUT_WR);
    EXPECT_FALSE(out.Authenticate(ours));
    uint8_t c;
    EXPECT_LT(recv(iPeer, &c, 1, MSG_DONTWAIT), 1);
    close(iPeer);
}

// An endpoint that does not answer a start (frozen while its connection
// stood idle, or busy with another player, as a frozen one is)
// fails it within about 3 s, told as not answering; once it answers again,
// the next start plays: the connections given up were reset, so it takes
// the next one at once.
TEST_F(NetFixture, EndpointThatDoesNotAnswerFailsTheStartWithinItsLimit)
{
    pEndpoint->Formats = {{44100, 24, 2, false, 1}};
    const std::vector<int> vecBlock = Sine(4410, 2, 440, 44100);
    for (const char *cpCase : {"frozen, its connection idle", "busy with another player"})
    {
        SCOPED_TRACE(cpCase);
        const std::string strCase = cpCase;
        auto out = MakeOutput();
        out->Initialize("", 2, 0);
        std::unique_ptr<clNetMiniEngine> pOther;
        if (strCase == "busy with another player")
        {
            out->Reinitialize();
            pOther = MakeOutput();
            pOther->Initialize("", 2, 0);
        }
        else
            pEndpoint->bFrozen = true;
        const auto tStart = std::chrono::steady_clock::now();
        std::string strError = "no throw";
        try
        {
            out->PrepareStart();
        }
        catch (const clXNetMiniEngine &x)
        {
            strError = x.what();
        }
        // The old road took the idle connection's 2.5 s and the new one's
        // 2.5 s.
        EXPECT_LT(MsSince(tStart), 4500);
        const std::string strWords = Named("did not answer in time (it sent no challenge)");
        EXPECT_EQ(strError.substr(strError.size() - std::min(strError.size(), strWords.size())), strWords)
            << strError;

        pEndpoint->bFrozen = false;
        pOther.reset();
        const auto tAgain = std::chrono::steady_clock::now();
        out->PrepareStart();
        EXPECT_LT(MsSince(tAgain), 1500);
        out->Configure({false, 44100, 32, 2}, 0.5);
        EXPECT_TRUE(out->PushPCM(vecBlock.data(), 4410));
        out->Stop();
    }
}

// The endpoint answers the start 3.5 s late: the start itself waits for
// nothing (it runs under the engine's lock), the first push tells that the
// endpoint did not answer, the connection is reset so that the endpoint
// takes the next, and the start is not tried again on its own.
TEST_F(NetFixture, StartAnsweredLateIsAwaitedByThePushAlone)
{
    pEndpoint->Formats = {{44100, 24, 2, false, 1}};
    pEndpoint->strFaultOp = "start";
    pEndpoint->iReplyDelayMs = 3500;
    pEndpoint->eFault = Fault::LATE_REPLY;
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    out->SetChannels(2);
    out->SetSampleRate(44100);
    const auto tStart = std::chrono::steady_clock::now();
    out->Start();
    EXPECT_LT(MsSince(tStart), 1000);
    const std::vector<int> vecBlock = Sine(4410, 2, 440, 44100);
    std::string strError = "no throw";
    try
    {
        out->PushPCM(vecBlock.data(), 4410);
    }
    catch (const clXNetMiniEngine &x)
    {
        strError = x.what();
    }
    EXPECT_EQ(strError, "clNetMiniEngine::PushPCM(): " + Named("did not answer in time"));
    EXPECT_LT(MsSince(tStart), 4000);
    EXPECT_NO_THROW(out->Stop());

    pEndpoint->eFault = Fault::NONE;
    out->PrepareStart();
    out->Start();
    EXPECT_TRUE(out->PushPCM(vecBlock.data(), 4410));
    out->Stop();
    const std::vector<std::string> vecWire = pEndpoint->Wire();
    EXPECT_EQ(std::count(vecWire.begin(), vecWire.end(), "start pcm"), 2);
    EXPECT_EQ(pEndpoint->EndWords(), 1);
}

// The endpoint freezes while the stream flows: the output says so while it
// lasts (GetStall), the push fails 2.5 s after the endpoint took its last
// audio, and the connection is reset then: continued, the endpoint reads no
// more than what its own system took in before it froze, none of what the
// output still held. The next start plays.
TEST_F(NetFixture, FrozenEndpointIsToldAndWhatTheOutputHeldNeverReachesIt)
{
    pEndpoint->Formats = {{44100, 24, 2, false, 1}};
    pEndpoint->bPaced = true;
    pEndpoint->SetReceiveBuffer(4096);
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    out->Configure({false, 44100, 32, 2}, 0.5);
    {
        clPusher Pusher(*out);
        ASSERT_TRUE(WaitFor([&] { return Pusher.iBlocks >= 5; }, 30.0));
        EXPECT_TRUE(out->GetStall().IsEmpty());
        pEndpoint->bFrozen = true;
        const auto tFrozen = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitFor([&] { return !out->GetStall().IsEmpty() || Pusher.bEnded; }, 10.0));
        EXPECT_FALSE(Pusher.bEnded) << "the stall was not told before the push gave up";
        EXPECT_EQ(std::string(out->GetStall().c_str()), Named("takes no audio"));
        EXPECT_LT(MsSince(tFrozen), 2500);
        ASSERT_TRUE(WaitFor([&] { return Pusher.bEnded.load(); }, 10.0));
        EXPECT_EQ(Pusher.strFailure, "clNetMiniEngine::PushPCM(): " + Named("took no audio for 2500 ms"));
        EXPECT_TRUE(out->GetStall().IsEmpty());
        // Continued before the output is stopped.
        const auto tThaw = std::chrono::steady_clock::now();
        pEndpoint->bFrozen = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // The endpoint's own receive buffer (4 KB asked, 8 KB taken), not the
        // output's queue.
        EXPECT_LE(pEndpoint->AudioReadSince(tThaw), 8192u);
    }
    EXPECT_NO_THROW(out->Stop());
    out->PrepareStart();
    out->Start();
    const std::vector<int> vecBlock = Sine(4410, 2, 440, 44100);
    EXPECT_TRUE(out->PushPCM(vecBlock.data(), 4410));
    out->Stop();
}
