// The network output against the test endpoint on loopback: handshake,
// control lines, formats and PCM streams compared bit for bit.
#include "NetFixture.h"

using namespace vlt_test;

namespace
{

const char *DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

}   // namespace

TEST_F(NetFixture, InitializeAuthenticatesAndReadsFormats)
{
    pEndpoint->Formats = {{96000, 24, 2, false}, {44100, 16, 2, false, 1}, {44100, 24, 2, false},
        {2822400, 1, 2, true, -1, 1}, {192000, 32, 2, false}};
    auto out = MakeOutput();
    EXPECT_FALSE(out->CanPCM());
    EXPECT_FALSE(out->CanSDM());
    out->Initialize("", 2, 0);
    EXPECT_EQ(pEndpoint->AuthPassed(), 1);
    const auto req = pEndpoint->Requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0], std::string(DECL) +
            "<xml><operation channels=\"2\" device=\"hw:0\" periodtime=\"0\" type=\"initialize\"/></xml>");
    EXPECT_EQ(req[1], std::string(DECL) + "<xml><operation type=\"getformats\"/></xml>");
    EXPECT_EQ(out->FormatList.size(), 5u);
    // Ascending without repeats, PCM rates only in PCM mode.
    EXPECT_EQ(out->RateList, (std::vector<int> {44100, 96000, 192000}));
    EXPECT_TRUE(out->bStreamPCM);
    EXPECT_TRUE(out->bStreamSDM);
    EXPECT_EQ(out->uDevBits, 32u);
    EXPECT_TRUE(out->CanPCM());
    EXPECT_TRUE(out->CanSDM());
    EXPECT_TRUE(out->SetSDM(true));
    EXPECT_EQ(out->RateList, (std::vector<int> {2822400}));
    EXPECT_FALSE(out->SetSDM(false));
    EXPECT_EQ(out->RateList, (std::vector<int> {44100, 96000, 192000}));
    EXPECT_TRUE(log.Contains("  Network format: 44100/16/2 [pcm] "));

    // Reinitialize leaves the connection to be made anew before the start,
    // which goes through the same list builder, in the mode in force.
    out->SetSDM(true);
    out->Reinitialize();
    EXPECT_EQ(pEndpoint->AuthPassed(), 1);
    out->PrepareStart();
    out->TakePrepared();
    EXPECT_EQ(out->RateList, (std::vector<int> {2822400}));
    EXPECT_EQ(pEndpoint->AuthPassed(), 2);
}

TEST_F(NetFixture, DualWireAndDoPRateLists)
{
    pEndpoint->Formats = {{88200, 24, 4, false}, {44100, 24, 4, false}};
    settings.SetAttribute("dualwire", "1");
    settings.SetAttribute("pack_sdm", "1");
    settings.SetAttribute("period_time", "20");
    settings.SetAttribute("device", "dac\" extra=\"<1>&");
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    const auto req = pEndpoint->Requests();
    ASSERT_FALSE(req.empty());
    // The device id cannot add an attribute: its quote and brackets are entities.
    EXPECT_EQ(req[0], std::string(DECL) +
            "<xml><operation channels=\"4\" device=\"dac&quot; extra=&quot;&lt;1&gt;&amp;\" periodtime=\"20\" "
            "type=\"initialize\"/></xml>");
    EXPECT_EQ(out->RateList, (std::vector<int> {88200, 176400}));
    EXPECT_TRUE(out->SetSDM(true));
    EXPECT_EQ(out->RateList, (std::vector<int> {1411200, 2822400}));
}

TEST_F(NetFixture, AdapterNotFound)
{
    settings.SetAttribute("address", "elsewhere");
    auto out = MakeOutput();
    try
    {
        out->Initialize("", 2, 0);
        FAIL() << "no throw";
    }
    catch (const clXNetMiniEngine &x)
    {
        EXPECT_STREQ(x.what(), "clNetMiniEngine::Initialize(): adapter not found");
    }
}

struct StreamCase
{
    unsigned uRate;
    bool bFramed;
    bool bDualWire;
};

class NetStream : public NetFixture, public ::testing::WithParamInterface<StreamCase>
{
};

TEST_P(NetStream, SinePlaysBitForBit)
{
    const StreamCase sc = GetParam();
    const unsigned uDevRate = sc.bDualWire ? sc.uRate / 2 : sc.uRate;
    const unsigned uDevCh = sc.bDualWire ? 4 : 2;
    pEndpoint->Formats = {{uDevRate, 24, uDevCh, false, sc.bFramed ? 1 : 0}};
    if (sc.bDualWire)
        settings.SetAttribute("dualwire", "1");
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    out->Configure({false, sc.uRate, 32, 2}, 0.5);
    ASSERT_TRUE(out->IsRunning());

    // Blocks of uneven sizes, odd ones among them: nothing may be lost.
    const std::vector<int> sine = Sine(sc.uRate / 10 + 1, 2, 997.0, sc.uRate);
    const unsigned long ulBlocks[] = {1, 511, 1024, 3, 4096};
    size_t sizePos = 0;
    for (size_t i = 0; sizePos < sine.size() / 2; i++)
    {
        const unsigned long ulFrames = std::min<unsigned long>(ulBlocks[i % 5], sine.size() / 2 - sizePos);
        ASSERT_TRUE(out->PushPCM(sine.data() + 2 * sizePos, ulFrames));
        sizePos += ulFrames;
    }
    out->Stop();
    out->Uninitialize();
    pEndpoint.reset();   // the endpoint has read everything once it is down

    std::vector<int> expected = sine;
    if (sc.bDualWire)
    {
        // Pairs of engine frames become one device frame of 4 channels; the
        // odd last frame stays behind when the stream stops.
        expected.clear();
        for (size_t f = 0; f + 1 < sine.size() / 2; f += 2)
            for (int c = 0; c < 2; c++)
            {
                expected.push_back(sine[2 * f + c]);
                expected.push_back(sine[2 * (f + 1) + c]);
            }
    }
    std::ifstream in(dir.File("audio.raw"), std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(got == Bytes(expected)) << got.size() << " bytes against " << expected.size() * 4;
}

INSTANTIATE_TEST_SUITE_P(Rates, NetStream,
    ::testing::Values(StreamCase {44100, true, false}, StreamCase {96000, true, false},
        StreamCase {192000, false, false}, StreamCase {96000, true, true}, StreamCase {88200, false, true}));

TEST_F(NetFixture, StartLineAndStopWord)
{
    pEndpoint->Formats = {{44100, 16, 2, false, 1}};
    settings.SetAttribute("period_time", "100");
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    out->Configure({false, 44100, 32, 2}, 0.5);
    // Start while running: the stream is closed first (stop word, stop).
    out->Start();
    out->Stop();
    out->Stop();
    out->Uninitialize();
    const auto req = pEndpoint->Requests();
    ASSERT_EQ(req.size(), 6u);
    EXPECT_EQ(req[2], std::string(DECL) +
            "<xml><operation bits=\"16\" channels=\"2\" netbuftime=\"1.0\" rate=\"44100\" stream=\"pcm\" "
            "type=\"start\"/></xml>");
    EXPECT_EQ(req[3], std::string(DECL) + "<xml><operation type=\"stop\"/></xml>");
    EXPECT_EQ(req[4], req[2]);
    EXPECT_EQ(req[5], req[3]);
    EXPECT_EQ(pEndpoint->EndWords(), 2);
    EXPECT_EQ(pEndpoint->ProtocolError(), "");
}

TEST_F(NetFixture, StopWordOnlyAfterAFramedStream)
{
    // Framing announced for SDM only: PCM goes as data lines, and no stop
    // word may follow them (the endpoint would read it as a broken line).
    pEndpoint->Formats = {{44100, 24, 2, false, -1, 1}};
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    out->Configure({false, 44100, 32, 2}, 0.5);
    const std::vector<int> sine = Sine(1000, 2, 440, 44100);
    ASSERT_TRUE(out->PushPCM(sine.data(), 1000));
    out->Stop();
    out->Uninitialize();
    const auto req = pEndpoint->Requests();
    ASSERT_EQ(req.size(), 5u);
    EXPECT_EQ(req[3], std::string(DECL) + "<xml><operation samples=\"2000\" type=\"data\"/></xml>");
    pEndpoint.reset();
    std::ifstream in(dir.File("audio.raw"), std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(got == Bytes(sine));
}

// The refusal names the endpoint, the format asked for and what it offers.
TEST_F(NetFixture, StartWithoutMatchingFormatThrows)
{
    pEndpoint->Formats = {{44100, 24, 2, false}, {2822400, 1, 2, true}, {96000, 24, 1, false}};
    settings.SetAttribute("pack_sdm", "1");
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    const std::string strOffers =
        "the endpoint offers PCM 44100 Hz 24-bit 2 channels; DSD 2822400 Hz 2 channels; PCM 96000 Hz 24-bit 1 channel";
    const struct
    {
        bool bSDM;
        unsigned uRate;
        std::string strAsked;
    } aCases[] = {
        {false, 48000, "PCM 48000 Hz, 2 channels"},
        // DoP looks for its PCM carrier.
        {true, 5644800, "DoP at 352800 Hz (DSD 5644800 Hz), 2 channels"},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.strAsked);
        out->SetSDM(Case.bSDM);
        out->SetChannels(2);
        out->SetSampleRate(Case.uRate);
        try
        {
            out->Start();
            ADD_FAILURE() << "no throw";
        }
        catch (const clXNetMiniEngine &x)
        {
            EXPECT_EQ(x.what(), "clNetMiniEngine::Start(): " + Named("Requested format not available! " +
                                                                   Case.strAsked + " was asked for; " + strOffers));
        }
        EXPECT_FALSE(out->IsRunning());
    }
    EXPECT_TRUE(log.Contains("% Requested format not available!"));
}

TEST_F(NetFixture, RefusedStartAndStop)
{
    pEndpoint->Formats = {{44100, 24, 2, false}};
    pEndpoint->strFaultOp = "start";
    pEndpoint->eFault = Endpoint::Fault::NOK;
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    out->SetChannels(2);
    out->SetSampleRate(44100);
    // The answer to the start is read by the first push, not under the
    // caller's lock.
    out->Start();
    const std::vector<int> sine = Sine(441, 2, 440, 44100);
    try
    {
        out->PushPCM(sine.data(), 441);
        FAIL() << "no throw";
    }
    catch (const clXNetMiniEngine &x)
    {
        // The peer's control character does not reach the text.
        EXPECT_EQ(x.what(), "clNetMiniEngine::PushPCM(): " + Named("start: busy"));
    }
    EXPECT_NO_THROW(out->Stop());
    EXPECT_FALSE(out->IsRunning());
}

namespace
{

// DoP words built the plain way, for comparison: marker, earlier byte,
// later byte, zero; markers alternate per DoP frame.
std::vector<uint8_t> DoPExpected(const std::vector<unsigned char> &dsd, unsigned uCh, size_t sizeFrames)
{
    std::vector<uint8_t> out;
    unsigned uPhase = 0;
    for (size_t f = 0; f + 1 < sizeFrames; f += 2)
    {
        for (unsigned c = 0; c < uCh; c++)
        {
            out.push_back(0);
            out.push_back(dsd[(f + 1) * uCh + c]);
            out.push_back(dsd[f * uCh + c]);
            out.push_back(uPhase ? 0xFA : 0x05);
        }
        uPhase ^= 1;
    }
    return out;
}

std::vector<uint8_t> ReadAll(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// DSD bytes of uFrames frames of uCh channels as a stream carries them: a
// block of DSD silence (the byte 0x96, 4096 bytes a channel) before the
// music and after it.
std::vector<unsigned char> InSilence(const std::vector<unsigned char> &dsd, unsigned uCh, size_t sizeFrames)
{
    const size_t sizeEdge = clMiniEngine::PRIME_BYTES_SDM * uCh;
    std::vector<unsigned char> out(2 * sizeEdge + sizeFrames * uCh, clMiniEngine::SDM_SILENCE);
    std::copy(dsd.begin(), dsd.begin() + static_cast<long>(sizeFrames * uCh), out.begin() + static_cast<long>(sizeEdge));
    return out;
}

}   // namespace

TEST_F(NetFixture, DoPAtDSD64BitForBitWithCarriedFrames)
{
    pEndpoint->Formats = {{176400, 24, 2, false}};
    settings.SetAttribute("pack_sdm", "1");
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    ASSERT_TRUE(out->CanSDM());
    ASSERT_TRUE(out->SetSDM(true));
    EXPECT_EQ(out->RateList, (std::vector<int> {2822400}));
    out->Configure({true, 2822400, 1, 2}, 0.5);
    ASSERT_TRUE(out->IsRunning());
    std::vector<unsigned char> dsd(2 * 28225);
    for (size_t i = 0; i < dsd.size(); i++)
        dsd[i] = static_cast<unsigned char>(i * 131 + (i >> 7));
    // Odd block sizes: the frame short of a DoP frame leads the next push.
    const unsigned long ulBlocks[] = {1, 4095, 3, 8192, 7};
    size_t sizePos = 0;
    for (size_t i = 0; sizePos < dsd.size() / 2; i++)
    {
        const unsigned long ulFrames = std::min<unsigned long>(ulBlocks[i % 5], dsd.size() / 2 - sizePos);
        ASSERT_TRUE(out->PushSDM(dsd.data() + 2 * sizePos, ulFrames));
        sizePos += ulFrames;
    }
    out->Stop();
    out->Uninitialize();
    const auto req = pEndpoint->Requests();
    ASSERT_GE(req.size(), 3u);
    EXPECT_EQ(req[2], std::string(DECL) +
            "<xml><operation bits=\"24\" channels=\"2\" netbuftime=\"1.0\" rate=\"176400\" type=\"start\"/></xml>");
    pEndpoint.reset();
    // The music whole, between a block of DSD silence at each end; the last
    // frame, short of a DoP frame, stays behind.
    const std::vector<unsigned char> framed = InSilence(dsd, 2, dsd.size() / 2 - 1);
    EXPECT_TRUE(ReadAll(dir.File("audio.raw")) == DoPExpected(framed, 2, framed.size() / 2));
}

TEST_F(NetFixture, FramedSDMSendsTheBytesAsPushed)
{
    pEndpoint->Formats = {{2822400, 1, 2, true, -1, 1}};
    auto out = MakeOutput();
    out->Initialize("", 2, 0);
    out->Configure({true, 2822400, 1, 2}, 0.5);
    std::vector<unsigned char> dsd(2 * 10001);
    for (size_t i = 0; i < dsd.size(); i++)
        dsd[i] = static_cast<unsigned char>(i * 7 + 3);
    ASSERT_TRUE(out->PushSDM(dsd.data(), 3));
    ASSERT_TRUE(out->PushSDM(dsd.data() + 6, 9998));
    out->Stop();
    const auto req = pEndpoint->Requests();
    ASSERT_GE(req.size(), 3u);
    EXPECT_NE(req[2].find("stream=\"dsd\""), std::string::npos);
    pEndpoint.reset();
    // All but the last odd frame, which the stop leaves behind, between a
    // block of DSD silence at each end.
    const std::vector<unsigned char> framed = InSilence(dsd, 2, dsd.size() / 2 - 1);
    EXPECT_TRUE(ReadAll(dir.File("audio.raw")) == std::vector<uint8_t>(framed.begin(), framed.end()));
}

TEST_F(NetFixture, DoPPackersKeepThePhaseAcrossBlocksAndWires)
{
    clNetMiniEngine out;
    out.SetChannels(2);
    const unsigned char ucBytes[16] = {0x10, 0x20, 0x11, 0x21, 0x12, 0x22, 0x13, 0x23, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(out.PackDoP(ucBytes, 1), 0u);
    EXPECT_EQ(out.PackDoP(ucBytes, 5), 4u);   // the fifth frame is not packed
    const auto *pu = static_cast<const uint32_t *>(out.SendBuffer.GetData());
    EXPECT_EQ(pu[0], 0x05101100u);
    EXPECT_EQ(pu[1], 0x05202100u);
    EXPECT_EQ(pu[2], 0xFA121300u);
    EXPECT_EQ(pu[3], 0xFA222300u);
    EXPECT_EQ(out.PackDoP(ucBytes, 2), 2u);
    EXPECT_EQ(out.uDoPPhase, 1u);
    // Dual wire after a single-wire block that ended on phase 1.
    out.SetChannels(1);
    EXPECT_EQ(out.PackDoPDualWire(ucBytes + 8, 8), 4u);
    pu = static_cast<const uint32_t *>(out.SendBuffer.GetData());
    EXPECT_EQ(pu[0], 0xF9010200u);
    EXPECT_EQ(pu[1], 0xF9030400u);
    EXPECT_EQ(pu[2], 0x06050600u);
    EXPECT_EQ(pu[3], 0x06070800u);
}

// Stop while the stream flows to an endpoint that reads at the pace of the
// music through a small receive buffer, so that what it reads is what
// reached it: after the stop, at most about a tenth of a second of audio
// follows (the frame on its way and what the connection still held), and
// the stop ends once the endpoint has answered it. The blocks are as long
// as the engine's from FLAC (eight blocks of 4096 frames, about 0.75 s at
// 44.1 kHz): a block went out as one frame, finished after the stop.
TEST_F(NetFixture, StopLeavesAboutATenthOfASecondBehindIt)
{
    for (const unsigned uRate : {44100u, 192000u})
    {
        SCOPED_TRACE(uRate);
        pEndpoint = std::make_unique<Endpoint>(dir.File("audio.raw"));
        pEndpoint->Formats = {{uRate, 24, 2, false, 1}};
        pEndpoint->bPaced = true;
        pEndpoint->SetReceiveBuffer(4096);
        auto out = MakeOutput();
        out->Initialize("", 2, 0);
        for (int iRound = 0; iRound < 2; iRound++)
        {
            SCOPED_TRACE(iRound);
            out->Configure({false, uRate, 32, 2}, 0.5);
            clPusher Pusher(*out, uRate * 3 / 4);
            ASSERT_TRUE(WaitFor([&] { return Pusher.iBlocks >= 1 || Pusher.bEnded; }, 30.0));
            // Somewhere inside a block.
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + 250 * iRound));
            const auto tStop = std::chrono::steady_clock::now();
            Pusher.Join();
            EXPECT_NO_THROW(out->Stop());
            const long lStopMs = MsSince(tStop);
            const double dAfterMs = 1000.0 * static_cast<double>(pEndpoint->AudioReadSince(tStop)) / (uRate * 8.0);
            std::printf("stop at %u Hz: %ld ms, %.0f ms of audio after it\n", uRate, lStopMs, dAfterMs);
            EXPECT_LE(dAfterMs, 100.0);
            EXPECT_LT(lStopMs, 1000);
            EXPECT_TRUE(Pusher.strFailure.empty()) << Pusher.strFailure;
        }
        EXPECT_EQ(pEndpoint->EndWords(), 2);
        EXPECT_EQ(pEndpoint->ProtocolError(), "");
    }
}
