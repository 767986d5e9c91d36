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

    // Whether a line of the log holds the text.
    bool Logged(const std::string &strWhat)
    {
        const std::vector<std::string> vecLines = Log.Lines();
        return std::any_of(vecLines.begin(), vecLines.end(),
            [&](const std::string &strLine) { return strLine.find(strWhat) != std::string::npos; });
    }

    // Lines of the log that hold the text.
    size_t LoggedTimes(const std::string &strWhat)
    {
        const std::vector<std::string> vecLines = Log.Lines();
        return static_cast<size_t>(std::count_if(vecLines.begin(), vecLines.end(),
            [&](const std::string &strLine) { return strLine.find(strWhat) != std::string::npos; }));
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
// it stays silent, and plays once it answers, at every Play after.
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

    // Every Play from then on plays, also after a Stop (the old road
    // refused those with the start-up's failure while the connection held).
    pEndpoint->eFault = clNetTestEndpoint::Fault::NONE;
    for (int iPlay = 0; iPlay < 3; iPlay++)
    {
        SCOPED_TRACE("Play " + std::to_string(iPlay + 1) + " once the endpoint answers");
        const size_t sizeBefore = FramesRead();
        ASSERT_NO_THROW(Engine->Play(-1, false));
        clString strFailure;
        EXPECT_EQ(Engine->WaitPlayOutcome(20000, strFailure), E::PLAY_STARTED) << strFailure.c_str();
        EXPECT_TRUE(WaitFor([&] { return FramesRead() >= sizeBefore + 2; }, 30.0));
        EXPECT_EQ(Engine->GetOutputRates(), std::vector<int>{44100});
        EXPECT_NO_THROW(Engine->Stop());
    }
    EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
}

// While a Play waits on an endpoint that froze while its connection stood
// idle, the engine tells it stopped, in its state and in its position, and
// what is asked of the music (the window's Next or rate) learns at once
// that the endpoint does not answer; once the Play has failed, all say
// stopped.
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
    // Asked once the playback thread waits on the endpoint (a moment after
    // the Play), each ask answered without a wait.
    std::string strStall;
    Clock::duration dLongest {};
    while (strStall.empty() && Clock::now() - tPlay < std::chrono::milliseconds(2000))
    {
        const auto tAsk = Clock::now();
        strStall = Engine->GetOutputStall().c_str();
        dLongest = std::max(dLongest, Clock::now() - tAsk);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LT(dLongest, std::chrono::milliseconds(100));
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
// asked for: each ask is answered at once, without a wait on the endpoint
// (the old road watched the connection for up to 2 s, and held every other
// request meanwhile); while the endpoint's buffers still take audio the ask
// goes ahead, and once nothing has gone for 1.5 s it learns that the
// endpoint takes none, before the output gives up. A live endpoint is told
// nothing.
TEST_F(EngineNetworkStart, EndpointThatFreezesIsToldWithoutAWait)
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
    EXPECT_EQ(std::string(Engine->GetOutputStall().c_str()), "");

    pEndpoint->bFrozen = true;
    const auto tFrozen = Clock::now();
    Clock::duration dLongest {};
    std::string strStall;
    while (strStall.empty() && Clock::now() - tFrozen < std::chrono::seconds(10))
    {
        const auto tAsk = Clock::now();
        strStall = Engine->GetOutputStall().c_str();
        dLongest = std::max(dLongest, Clock::now() - tAsk);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto msTold = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tFrozen);
    std::printf("A frozen endpoint is told after %ld ms; the longest ask took %ld us\n",
        static_cast<long>(msTold.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(dLongest).count()));
    EXPECT_EQ(strStall, EndpointWords("takes no audio"));
    EXPECT_LT(dLongest, std::chrono::milliseconds(100));
    // Told before the output gives up, 2.5 s after the last audio went.
    EXPECT_LT(msTold, std::chrono::milliseconds(clNetMiniEngine::STALL_TIMEOUT_MS));
    pEndpoint->bFrozen = false;
    EXPECT_NO_THROW(Engine->Stop());
    Engine.reset();
}

// An endpoint that reads steadily but at about a quarter of the music's
// pace: its system opens the window again only now and then, so a send may
// wait more than half a second, yet audio goes every second. What is asked
// of the music is not refused as if it took none (the old road told "takes
// no audio" to most asks); the listener is told, while the music goes on,
// that it plays in pieces (the old road told nothing).
TEST_F(EngineNetworkStart, EndpointThatReadsSlowlyIsNotToldAsTakingNoAudio)
{
    pEndpoint->iReadDelayMs = 75;
    pEndpoint->Publish();
    std::unique_ptr<clTestEngine> Engine = OpenEngine();
    ASSERT_TRUE(Engine->GetOutputFailure().IsEmpty()) << Engine->GetOutputFailure().c_str();
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));
    Engine->Play(-1, false);
    clString strFailure;
    ASSERT_EQ(Engine->WaitPlayOutcome(20000, strFailure), E::PLAY_STARTED) << strFailure.c_str();
    ASSERT_TRUE(WaitFor([&] { return FramesRead() >= 5; }, 30.0));
    int iAsks = 0;
    int iToldStalled = 0;
    for (const auto tEnd = Clock::now() + std::chrono::seconds(6); Clock::now() < tEnd; iAsks++)
    {
        const std::string strStall = Engine->GetOutputStall().c_str();
        if (!strStall.empty())
        {
            ADD_FAILURE() << "ask " << iAsks << ": " << strStall;
            iToldStalled++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("%d of %d asks told a stall\n", iToldStalled, iAsks);
    const std::string strSlow = EndpointWords("takes the audio at only ");
    std::string strTold;
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const clString &strNotice : Engine->TakeNotices())
                if (std::string(strNotice.c_str()).compare(0, strSlow.size(), strSlow) == 0)
                    strTold = strNotice.c_str();
            return !strTold.empty();
        },
        20.0)) << "the endpoint's slowness was not told";
    std::printf("told: %s\n", strTold.c_str());
    EXPECT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
    EXPECT_NO_THROW(Engine->Stop());
    EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
}

// The endpoint freezes while the music plays, and the listener stops it a
// moment later: the output gives the stop up after 2.5 s in the words of
// every other give-up, whether the audio goes in stream frames or in data
// lines (the old road told a stop line that found no room as "did not take
// data in time"). At different moments after the freeze.
TEST_F(EngineNetworkStart, StopIntoAnEndpointThatTakesNothingIsToldInOneWording)
{
    const struct
    {
        const char *cpCase;
        int iFramed;
        const char *cpUnit;
    } aCases[] = {{"stream frames", 1, "frame"}, {"data lines", -1, "data"}};
    pEndpoint->bPaced = true;
    pEndpoint->SetReceiveBuffer(4096);
    for (const auto &Case : aCases)
    {
        pEndpoint->Formats = {{44100, 24, 2, false, Case.iFramed}};
        pEndpoint->Publish();
        std::unique_ptr<clTestEngine> Engine = OpenEngine();
        ASSERT_TRUE(Engine->GetOutputFailure().IsEmpty()) << Engine->GetOutputFailure().c_str();
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));
        const auto Units = [&] {
            const std::vector<std::string> vecWire = pEndpoint->Wire();
            return static_cast<size_t>(std::count(vecWire.begin(), vecWire.end(), Case.cpUnit));
        };
        for (int iMs : {0, 60, 400})
        {
            SCOPED_TRACE(std::string(Case.cpCase) + ", Stop " + std::to_string(iMs) + " ms after the freeze");
            const size_t sizeBefore = Units();
            ASSERT_NO_THROW(Engine->Play(-1, false));
            clString strFailure;
            ASSERT_EQ(Engine->WaitPlayOutcome(20000, strFailure), E::PLAY_STARTED) << strFailure.c_str();
            ASSERT_TRUE(WaitFor([&] { return Units() >= sizeBefore + 5; }, 30.0));
            pEndpoint->bFrozen = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
            const size_t sizeEnded = LoggedTimes("Playback engine stopped");
            const auto tStop = Clock::now();
            EXPECT_NO_THROW(Engine->Stop());
            // The output gives up within the stop's 2.5 s, the endpoint still
            // frozen, and the playback thread ends; the next Play connects
            // anew.
            EXPECT_TRUE(WaitFor([&] { return LoggedTimes("Playback engine stopped") > sizeEnded; }, 10.0));
            std::printf("The playback ended %ld ms after the stop\n",
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tStop).count()));
            pEndpoint->bFrozen = false;
            // Nothing of the stop left, or the stop left and was not answered.
            for (clString strTold = Engine->TakeFailure(); !strTold.IsEmpty(); strTold = Engine->TakeFailure())
            {
                const std::string strText = strTold.c_str();
                EXPECT_TRUE(strText.find(EndpointWords("took no audio for 2500 ms")) != std::string::npos ||
                    strText.find(EndpointWords("did not answer in time")) != std::string::npos) << strText;
            }
            EXPECT_FALSE(Logged("did not take data in time"));
            ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
        }
    }
}

// The player ends (the engine goes) while the endpoint takes nothing, frozen
// or no longer reading its connection: the end waits on it a fifth of a
// second at most (the old road waited 2.5 s for the frame on its way or for
// the stop's answer).
TEST_F(EngineNetworkStart, EngineThatGoesWhileTheEndpointTakesNothingEndsAtOnce)
{
    using Fault = clNetTestEndpoint::Fault;
    const struct
    {
        const char *cpCase;
        Fault eFault;
    } aCases[] = {{"frozen", Fault::NONE}, {"not reading", Fault::STALL_AUDIO}};
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        pEndpoint->eFault = Case.eFault;
        pEndpoint->Publish();
        std::unique_ptr<clTestEngine> Engine = OpenEngine();
        ASSERT_TRUE(Engine->GetOutputFailure().IsEmpty()) << Engine->GetOutputFailure().c_str();
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));
        Engine->Play(-1, false);
        clString strFailure;
        ASSERT_EQ(Engine->WaitPlayOutcome(20000, strFailure), E::PLAY_STARTED) << strFailure.c_str();
        if (Case.eFault == Fault::NONE)
        {
            ASSERT_TRUE(WaitFor([&] { return FramesRead() >= 3; }, 30.0));
            pEndpoint->bFrozen = true;
        }
        // The connection fills up, and the playback thread waits on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const auto tGo = Clock::now();
        Engine.reset();
        const auto msGo = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tGo);
        std::printf("%s: the engine went after %ld ms\n", Case.cpCase, static_cast<long>(msGo.count()));
        EXPECT_LT(msGo, std::chrono::milliseconds(1500));
        pEndpoint->bFrozen = false;
    }
}
