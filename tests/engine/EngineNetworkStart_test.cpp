// The engine's start of playback on the network test endpoint when the
// endpoint is not there for it: one that missed its handshake when the
// output opened is tried again by every Play, and what is asked of the
// music while the endpoint keeps a start waiting, or the moment it freezes,
// is told what is true.
#include "EngineTestSupport.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "outputs/net/NetMiniEngine.h"
#include "support/MediaFiles.h"
#include "support/NetTestEndpoint.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;
using Clock = std::chrono::steady_clock;

class EngineNetworkStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dsp_init();
        strMusic = Dir.File("music.wav");
        RunTool("sox -D -r 44100 -c 2 -n -b 16 " + Quote(strMusic) + " synth 20 sine 440 vol 0.3");
        pEndpoint = std::make_unique<clNetTestEndpoint>(Dir.File("audio.raw"));
        pEndpoint->Formats = {{44100, 24, 2, false, 1}};
        Settings.SetAttribute("address", "Test endpoint");
        Settings.SetAttribute("period_time", "100");
        clXmlElement *pDefaults = new clXmlElement("defaults");
        pDefaults->SetAttribute("samplerate", "44100");
        Config.AddElement(pDefaults);
    }

    // An engine whose network output was opened as the player opens it
    // (discovery had found the endpoint): a failure to reach the endpoint
    // leaves the output closed, offering no rate, with the reason kept.
    std::unique_ptr<clTestEngine> OpenEngine()
    {
        E::clOpenedOutput Opened;
        Opened.strType = "network";
        auto pNet = std::make_unique<clNetMiniEngine>(&Settings);
        pNet->Endpoints.emplace(clString("Test endpoint"), clSocketAddrIPv4("127.0.0.1", pEndpoint->Port()));
        try
        {
            pNet->Initialize(clString(), 2, 0);
        }
        catch (const std::exception &x)
        {
            Opened.strFailure = x.what();
            pNet->Uninitialize();
            pNet->RateList.clear();
        }
        Opened.pOutput = std::move(pNet);
        auto pEngine = std::make_unique<clTestEngine>(&Config);
        pEngine->Initialize(std::move(Opened));
        pEngine->SetFilter(E::FILTER_NONE);
        pEngine->SetDither(0);
        return pEngine;
    }

    size_t FramesRead()
    {
        const std::vector<std::string> vecWire = pEndpoint->Wire();
        return static_cast<size_t>(std::count(vecWire.begin(), vecWire.end(), "frame"));
    }

    // Connections the output made to the endpoint so far.
    size_t Connects()
    {
        size_t sizeConnects = 0;
        for (const std::string &strLine : Log.Lines())
            if (strLine.find("Connect to 127.0.0.1:" + std::to_string(pEndpoint->Port())) != std::string::npos)
                sizeConnects++;
        return sizeConnects;
    }

    std::string EndpointWords(const std::string &strWhat)
    {
        return "Network endpoint \"Test endpoint\" (127.0.0.1:" + std::to_string(pEndpoint->Port()) + "): " + strWhat;
    }

    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    clXmlElement Settings{"network"};
    std::string strMusic;
    std::unique_ptr<clNetTestEndpoint> pEndpoint;
};
}   // namespace

// The endpoint sent no challenge while the output opened: the output stays
// closed, but each Play connects anew (the old road refused every Play at
// once with the reason of the start), fails in the endpoint's words while
// it stays silent, and plays once it answers.
TEST_F(EngineNetworkStart, EndpointThatMissedItsHandshakeIsTriedAtEveryPlay)
{
    pEndpoint->eFault = clNetTestEndpoint::Fault::SILENT;
    pEndpoint->Publish();
    std::unique_ptr<clTestEngine> Engine = OpenEngine();
    const std::string strSilent = EndpointWords("did not answer in time (it sent no challenge)");
    ASSERT_NE(std::string(Engine->GetOutputFailure().c_str()).find(strSilent), std::string::npos)
        << Engine->GetOutputFailure().c_str();
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));

    for (int iPlay = 0; iPlay < 2; iPlay++)
    {
        SCOPED_TRACE("Play " + std::to_string(iPlay + 1) + " while the endpoint stays silent");
        const size_t sizeBefore = Connects();
        EXPECT_NO_THROW(Engine->Play(-1, false));
        clString strFailure;
        EXPECT_EQ(Engine->WaitPlayOutcome(20000, strFailure), E::PLAY_FAILED);
        EXPECT_NE(std::string(strFailure.c_str()).find(strSilent), std::string::npos) << strFailure.c_str();
        EXPECT_EQ(Connects(), sizeBefore + 1);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
        EXPECT_NO_THROW(Engine->Stop());
    }

    pEndpoint->eFault = clNetTestEndpoint::Fault::NONE;
    EXPECT_NO_THROW(Engine->Play(-1, false));
    clString strFailure;
    EXPECT_EQ(Engine->WaitPlayOutcome(20000, strFailure), E::PLAY_STARTED) << strFailure.c_str();
    EXPECT_TRUE(WaitFor([&] { return FramesRead() >= 2; }, 30.0));
    EXPECT_EQ(Engine->GetOutputRates(), std::vector<int>{44100});
    EXPECT_NO_THROW(Engine->Stop());
    EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
}

// While a Play waits on an endpoint that froze while its connection stood
// idle, the engine tells it stopped, in its state and in its position, and
// what is asked of the music (the window's Next or rate) learns that the
// endpoint does not answer; once the Play has failed, all say stopped.
TEST_F(EngineNetworkStart, PlayWaitingOnTheEndpointIsToldAsNotStarted)
{
    pEndpoint->Publish();
    std::unique_ptr<clTestEngine> Engine = OpenEngine();
    ASSERT_TRUE(Engine->GetOutputFailure().IsEmpty()) << Engine->GetOutputFailure().c_str();
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));
    pEndpoint->bFrozen = true;
    const auto tPlay = Clock::now();
    Engine->Play(-1, false);
    ASSERT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
    EXPECT_EQ(Engine->GetToldState(), E::ENGINE_STOPPED);
    EXPECT_EQ(Engine->Position().iState, E::ENGINE_STOPPED);
    const std::string strStall = Engine->GetOutputStall().c_str();
    // The start waits up to 3 s; the answer came while it still waited.
    const bool bWhileWaiting = Clock::now() - tPlay < std::chrono::milliseconds(2500);
    if (bWhileWaiting)
    {
        EXPECT_EQ(strStall, EndpointWords("does not answer; playback has not started"));
        EXPECT_EQ(Engine->GetToldState(), E::ENGINE_STOPPED);
    }
    clString strFailure;
    EXPECT_EQ(Engine->WaitPlayOutcome(20000, strFailure), E::PLAY_FAILED);
    EXPECT_NE(std::string(strFailure.c_str()).find(EndpointWords("did not answer in time")), std::string::npos)
        << strFailure.c_str();
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    EXPECT_EQ(Engine->GetToldState(), E::ENGINE_STOPPED);
    pEndpoint->bFrozen = false;
    EXPECT_NO_THROW(Engine->Stop());
    Engine.reset();
}

// The endpoint freezes while the music plays, and another track or rate is
// asked for at that moment: the output's buffers still take audio for a
// while, yet the engine tells that the endpoint takes none (the old road
// said nothing until half a second had passed, and the request went ahead
// to a playback that was lost). A live endpoint is told nothing, at once.
TEST_F(EngineNetworkStart, EndpointThatFreezesIsToldTheMomentItIsAsked)
{
    pEndpoint->bPaced = true;
    pEndpoint->SetReceiveBuffer(4096);
    pEndpoint->Publish();
    std::unique_ptr<clTestEngine> Engine = OpenEngine();
    ASSERT_TRUE(Engine->GetOutputFailure().IsEmpty()) << Engine->GetOutputFailure().c_str();
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));
    Engine->Play(-1, false);
    clString strFailure;
    ASSERT_EQ(Engine->WaitPlayOutcome(20000, strFailure), E::PLAY_STARTED) << strFailure.c_str();
    ASSERT_TRUE(WaitFor([&] { return FramesRead() >= 10; }, 30.0));

    const auto tLive = Clock::now();
    EXPECT_EQ(std::string(Engine->GetOutputStall().c_str()), "");
    const auto msLive = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tLive);
    std::printf("A live endpoint is told after %ld ms\n", static_cast<long>(msLive.count()));

    pEndpoint->bFrozen = true;
    const auto tFrozen = Clock::now();
    EXPECT_EQ(std::string(Engine->GetOutputStall().c_str()), EndpointWords("takes no audio"));
    const auto msFrozen = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tFrozen);
    std::printf("A frozen endpoint is told after %ld ms\n", static_cast<long>(msFrozen.count()));
    EXPECT_LT(msFrozen, std::chrono::milliseconds(3 * clNetMiniEngine::STALL_WATCH_MS));
    pEndpoint->bFrozen = false;
    EXPECT_NO_THROW(Engine->Stop());
    Engine.reset();
}
