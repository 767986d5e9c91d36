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
    ::testing::Values(InitFault {Fault::SILENT, "", "the handshake failed (initialization failed)"},
        InitFault {Fault::SHORT_CHALLENGE, "", "the handshake failed (initialization failed)"},
        InitFault {Fault::WRONG_CHECKSUM, "", "the handshake failed (initialization failed)"},
        InitFault {Fault::NO_REPLY, "initialize", "did not answer in time"},
        InitFault {Fault::CLOSE_MID_LINE, "getformats", "closed the connection or did not answer in time"},
        InitFault {Fault::NOK, "initialize", "initialize: busy"},
        InitFault {Fault::NOK, "getformats", "getformats: busy"},
        InitFault {Fault::MALFORMED, "initialize", "*"}));

// The endpoint gone (its port refuses): the failure names it, and what it
// offered is still known, so a later start tells the refusal again rather
// than finding no rate to play at.
TEST_F(NetFixture, RefusedEndpointIsNamedAndItsFormatsKept)
{
    pEndpoint->Formats = {{44100, 24, 2, false, 1}};
    // The discovery that a refusal makes stays on loopback, where nothing answers.
    settings.SetAttribute("mcast_group", "127.0.0.1");
    settings.SetAttribute("port", "9");
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    const std::string strRefused = "clNetMiniEngine::Initialize(): " + Named(std::strerror(ECONNREFUSED));
    pEndpoint.reset();
    for (int iTry = 0; iTry < 2; iTry++)
    {
        SCOPED_TRACE(iTry);
        std::string strError = "no throw";
        try
        {
            if (iTry == 0)
                out->Reinitialize();
            else
            {
                out->SetChannels(2);
                out->SetSampleRate(44100);
                out->Start();
            }
        }
        catch (const clException &x)
        {
            strError = x.what();
        }
        EXPECT_NE(strError.find(strRefused), std::string::npos) << strError;
        EXPECT_EQ(out->RateList, (std::vector<int> {44100}));
    }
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
    out->Start();
    EXPECT_TRUE(out->PushPCM(block.data(), 19200));
    out->Stop();
    EXPECT_EQ(pEndpoint->AuthPassed(), 2);
}

TEST_F(NetFixture, PushSDMRefusesWhatItCannotSend)
{
    // DSD formats without SDM framing and without DoP packing.
    pEndpoint->Formats = {{2822400, 1, 2, true}};
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    ASSERT_TRUE(out->SetSDM(true));
    out->SetChannels(2);
    out->SetSampleRate(2822400);
    out->Start();
    const std::vector<unsigned char> bytes(64, 0x69);
    EXPECT_FALSE(out->PushSDM(bytes.data(), 32));
    EXPECT_TRUE(log.Contains("! clNetMiniEngine::PushSDM(): the endpoint takes DSD neither framed nor as DoP"));
    out->Stop();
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
