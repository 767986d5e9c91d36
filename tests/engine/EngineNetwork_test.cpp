// The engine playing to the network test endpoint, read slowly as a real
// endpoint on a busy network reads: what the endpoint reads is always a
// stream in step, frames, the end word, then control lines only, whether
// playback stops or the output switches from PCM to DSD while a frame is on
// its way.
#include "EngineTestSupport.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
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

class EngineNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dsp_init();
        strMusic = Dir.File("music.wav");
        RunTool("sox -D -r 44100 -c 2 -n -b 16 " + Quote(strMusic) + " synth 20 sine 440 sine 660 vol 0.3");
        pEndpoint = std::make_unique<clNetTestEndpoint>(Dir.File("audio.raw"));
        // Slow enough that the playback thread always waits for it.
        pEndpoint->iReadDelayMs = 15;
        Settings.SetAttribute("address", "Test endpoint");
        Settings.SetAttribute("period_time", "100");
    }

    // An engine whose output is the network output, connected to the
    // endpoint (as discovery would have found it).
    std::unique_ptr<clTestEngine> MakeEngine()
    {
        clXmlElement *pDefaults = new clXmlElement("defaults");
        pDefaults->SetAttribute("samplerate", "44100");
        pDefaults->SetAttribute("bitrate", "2822400");
        Config.AddElement(pDefaults);
        auto pEngine = std::make_unique<clTestEngine>(&Config);
        clString strType("null");
        pEngine->Initialize(strType);
        auto pNet = std::make_unique<clNetMiniEngine>(&Settings);
        pNet->Endpoints.emplace(clString("Test endpoint"), clSocketAddrIPv4("127.0.0.1", pEndpoint->Port()));
        pNet->Initialize(clString(), 2, 0);
        pEngine->AEngine = std::move(pNet);
        pEngine->SetFilter(E::FILTER_NONE);
        pEngine->SetDither(0);
        return pEngine;
    }

    // The frames the endpoint has read so far.
    size_t FramesRead()
    {
        const std::vector<std::string> vecWire = pEndpoint->Wire();
        return static_cast<size_t>(std::count(vecWire.begin(), vecWire.end(), "frame"));
    }
    // Waits until the endpoint has read that many frames in all.
    bool WaitFrames(size_t sizeFrames)
    {
        return WaitFor([&] { return FramesRead() >= sizeFrames; }, 30.0);
    }

    // Ends the engine (and with it the output's connection), then the
    // endpoint: what it read, the frames of a stream taken together as
    // "frames", as one line; its protocol error in strError.
    std::string FinishedSteps(std::unique_ptr<clTestEngine> &Engine, std::string &strError)
    {
        Engine.reset();
        const std::vector<std::string> vecWire = pEndpoint->Wire();
        strError = pEndpoint->ProtocolError();
        pEndpoint.reset();
        std::vector<std::string> vecSteps;
        for (const std::string &s : vecWire)
            if (s != "frame" || vecSteps.empty() || vecSteps.back() != "frames")
                vecSteps.push_back(s == "frame" ? "frames" : s);
        return Joined(vecSteps);
    }

    // The endpoint's reading as one line, for the failure message.
    static std::string Joined(const std::vector<std::string> &vecWire)
    {
        std::string str;
        for (const std::string &s : vecWire)
            str += (str.empty() ? "" : ", ") + s;
        return str;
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

// Stop while the playback thread is in the middle of a send: the thread is
// taken out first, then the output ends the stream. Eight times, at
// different moments; each stop is answered, and after each "stop" the
// endpoint reads only control lines.
TEST_F(EngineNetwork, StopEndsTheStreamOnlyAfterTheLastFrame)
{
    pEndpoint->Formats = {{44100, 24, 2, false, 1}};
    std::unique_ptr<clTestEngine> Engine = MakeEngine();
    const int aiStopAfterMs[] = {300, 450, 600, 350, 500, 400, 550, 320};
    for (int iMs : aiStopAfterMs)
    {
        SCOPED_TRACE(iMs);
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));
        const size_t sizeBefore = FramesRead();
        Engine->Play(-1, false);
        // The stream flows (however slowly the machine starts it) when the
        // stop comes.
        ASSERT_TRUE(WaitFrames(sizeBefore + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
        EXPECT_NO_THROW(Engine->Stop());
        EXPECT_EQ(Engine->GetState(), E::ENGINE_STOPPED);
        EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
    }
    EXPECT_TRUE(Has(Log, '-', "Network engine stopped"));
    EXPECT_FALSE(HasPrefix(Log, '!', ""));
    Engine.reset();
    // All the endpoint was sent has been read once the output is gone.
    const std::vector<std::string> vecWire = pEndpoint->Wire();
    const std::string strError = pEndpoint->ProtocolError();
    pEndpoint.reset();
    EXPECT_EQ(strError, "");
    // start, frames, end, stop; eight times.
    int iStops = 0;
    std::string strExpect = "start pcm";
    for (size_t i = 0; i < vecWire.size(); i++)
    {
        const std::string &s = vecWire[i];
        if (s == "start pcm")
        {
            ASSERT_EQ(strExpect, "start pcm") << "at " << i << ": " << Joined(vecWire);
            strExpect = "frame";
        }
        else if (s == "frame")
        {
            ASSERT_TRUE(strExpect == "frame" || strExpect == "frame or end") << "at " << i << ": " << Joined(vecWire);
            strExpect = "frame or end";
        }
        else if (s == "end")
        {
            ASSERT_EQ(strExpect, "frame or end") << "at " << i << ": " << Joined(vecWire);
            strExpect = "stop";
        }
        else if (s == "initialize")
            ASSERT_EQ(iStops + (strExpect == "start pcm" ? 0 : 1), 0) << "at " << i << ": " << Joined(vecWire);
        // Each start follows an answer: the idle connection is asked for
        // the formats first.
        else if (s == "getformats")
            ASSERT_EQ(strExpect, "start pcm") << "at " << i << ": " << Joined(vecWire);
        else if (s == "stop")
        {
            ASSERT_EQ(strExpect, "stop") << "at " << i << ": " << Joined(vecWire);
            strExpect = "start pcm";
            iStops++;
        }
        else
            ADD_FAILURE() << "unexpected " << s << " at " << i << ": " << Joined(vecWire);
    }
    EXPECT_EQ(iStops, 8) << Joined(vecWire);
}

// Switching to DSD while PCM streams: the PCM stream is ended (its last
// frames, the end word, "stop") before the DSD stream starts, and the music
// goes on in DSD.
TEST_F(EngineNetwork, SwitchToDSDWhilePCMStreamsEndsThePCMStreamFirst)
{
    // Framed PCM at 44.1 kHz and framed DSD64, each with its stream flag.
    pEndpoint->Formats = {{44100, 24, 2, false, 1}, {2822400, 1, 2, true, -1, 1}};
    std::unique_ptr<clTestEngine> Engine = MakeEngine();
    EXPECT_FALSE(Engine->SetSDM(false));
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFrames(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The mode asked for is the one reported at once.
    EXPECT_TRUE(Engine->SetSDM(true));
    EXPECT_TRUE(Engine->GetSDM());
    // A few frames of DSD reach the endpoint.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::string> vecNow = pEndpoint->Wire();
        const auto it = std::find(vecNow.begin(), vecNow.end(), "start dsd");
        return it != vecNow.end() && std::count(it, vecNow.end(), "frame") >= 5;
    }, 30.0));
    EXPECT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
    EXPECT_NO_THROW(Engine->Stop());
    EXPECT_TRUE(Engine->GetSDM());
    EXPECT_EQ(Engine->GetOutput()->GetSampleRate(), 2822400u);
    EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
    std::string strError;
    EXPECT_EQ(FinishedSteps(Engine, strError),
        "initialize, getformats, getformats, start pcm, frames, end, stop, getformats, start dsd, frames, end, stop");
    EXPECT_EQ(strError, "");
}

// The music's last moments at an endpoint, which is sent it up to a
// fraction of a second before it plays it: while the endpoint still plays, the
// player says it plays, and a Pause acts on the music heard (what was sent
// counted as played: the status said stopped and Pause was refused as
// nothing playing).
TEST_F(EngineNetwork, InTheMusicsLastMomentsTheEndpointStillPlaysItAndPauseActs)
{
    constexpr double LENGTH_S = 1.5;
    constexpr size_t FRAME_BYTES = 8;
    pEndpoint->Formats = {{44100, 24, 2, false, 1}};
    pEndpoint->iReadDelayMs = 0;
    pEndpoint->bPaced = true;
    pEndpoint->bKeepsTime = true;
    std::unique_ptr<clTestEngine> Engine = MakeEngine();
    const std::string strShort = Dir.File("short.wav");
    RunTool("sox -D -r 44100 -c 2 -n -b 16 " + Quote(strShort) + " synth " + std::to_string(LENGTH_S) +
            " sine 440 vol 0.3");
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strShort.c_str()));
    const auto tPlay = std::chrono::steady_clock::now();
    Engine->Play(-1, false);
    // The music's first frame at the endpoint tells where its last one is.
    size_t sizeFirst = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::vector<uint8_t> vecAudio = pEndpoint->Audio();
            const auto it = std::find_if(vecAudio.begin(), vecAudio.end(), [](uint8_t u) { return u != 0; });
            sizeFirst = static_cast<size_t>(it - vecAudio.begin()) / FRAME_BYTES;
            return it != vecAudio.end();
        },
        10.0));
    const size_t sizeEnd = (sizeFirst + static_cast<size_t>(LENGTH_S * 44100)) * FRAME_BYTES;
    const size_t sizeAt = sizeEnd - static_cast<size_t>(0.03 * 44100) * FRAME_BYTES;
    ASSERT_TRUE(WaitFor([&] { return pEndpoint->AudioReadSince(tPlay) >= sizeAt; }, 10.0));
    EXPECT_EQ(Engine->GetToldState(), E::ENGINE_PLAYING);
    Engine->Pause();
    EXPECT_EQ(Engine->GetState(), E::ENGINE_PAUSED) << "Pause refused while the endpoint plays";
    // Made in time: the endpoint was still playing the music.
    EXPECT_LT(pEndpoint->AudioReadSince(tPlay), sizeEnd);
    EXPECT_NO_THROW(Engine->Stop());
}

// The window chooses rates, one after another, while the playback thread
// starts the stream and sends it: the output is the playback thread's while
// it runs, so the choice reaches the output only through that thread (under
// ThreadSanitizer a call from the window's thread shows as a race on the
// output's rate). The window reads the last rate chosen at once, the stream
// stays in step, and the next start plays at that rate.
TEST_F(EngineNetwork, RatesChosenWhileStreamingReachTheOutputThroughThePlaybackThread)
{
    pEndpoint->Formats = {{44100, 24, 2, false, 1}, {48000, 24, 2, false, 1}};
    std::unique_ptr<clTestEngine> Engine = MakeEngine();
    // Resampled, so that the rate chosen is the rate sent.
    Engine->SetFilter(E::FILTER_POLY_SINC);
    Engine->SetSampleRate(44100);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));
    unsigned uLast = 44100;
    for (int iRound = 0; iRound < 3; iRound++)
    {
        SCOPED_TRACE(iRound);
        const size_t sizeBefore = FramesRead();
        Engine->Play(-1, false);
        // From the first turn of the playback thread (the chain's set-up,
        // the output's start) to the frames on their way.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        for (int i = 0; std::chrono::steady_clock::now() < tEnd || FramesRead() <= sizeBefore + 1; i++)
        {
            uLast = (i + iRound) % 2 ? 48000 : 44100;
            Engine->SetSampleRate(uLast);
            EXPECT_EQ(Engine->GetSampleRate(), uLast);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_LT(i, 20000) << "no frame reached the endpoint";
        }
        EXPECT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
        EXPECT_NO_THROW(Engine->Stop());
        EXPECT_EQ(Engine->GetSampleRate(), uLast);
        EXPECT_EQ(Engine->GetOutput()->GetSampleRate(), uLast);
        EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
    }
    // A rate chosen while stopped is the next start's.
    const unsigned uOther = uLast == 48000 ? 44100 : 48000;
    Engine->SetSampleRate(uOther);
    const size_t sizeBefore = FramesRead();
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFrames(sizeBefore + 2));
    EXPECT_EQ(Engine->GetOutput()->GetSampleRate(), uOther);
    EXPECT_NO_THROW(Engine->Stop());
    EXPECT_FALSE(HasPrefix(Log, '!', ""));
    std::string strError;
    // A rate chosen while the stream runs is heard at once: the stream ends
    // and starts anew at it, as often as the rate changes, each stream whole.
    const std::string strSteps = FinishedSteps(Engine, strError);
    EXPECT_TRUE(std::regex_match(strSteps, std::regex("initialize, getformats(, getformats, start pcm(, frames)?, end, stop)+")))
        << strSteps;
    EXPECT_TRUE(strSteps.size() >= 30 && strSteps.compare(strSteps.size() - 30, 30, ", start pcm, frames, end, stop") == 0)
        << strSteps;
    EXPECT_EQ(strError, "");
}

// Waits for the engine to stop, reading its rates every 100 ms as the
// window does; how many of those reads took longer than half a second.
int SlowReadsUntilStopped(clTestEngine &Engine)
{
    int iSlow = 0;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Engine.GetState() != E::ENGINE_STOPPED && std::chrono::steady_clock::now() < tEnd)
    {
        const auto tAsked = std::chrono::steady_clock::now();
        Engine.GetOutputRates();
        if (std::chrono::steady_clock::now() - tAsked > std::chrono::milliseconds(500))
            iSlow++;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return iSlow;
}

// The endpoint stops answering while it plays or while the connection stands
// idle between two plays: the stop before another mode, or the next start,
// waits on it with the engine's lock free (the window reads at once), and
// the failure names the endpoint and why.
TEST_F(EngineNetwork, EndpointThatStopsAnsweringIsWaitedForWithTheEngineFree)
{
    for (const bool bWhilePlaying : {true, false})
    {
        SCOPED_TRACE(bWhilePlaying ? "switch of mode while playing" : "play after an idle time");
        pEndpoint = std::make_unique<clNetTestEndpoint>(Dir.File("audio.raw"));
        pEndpoint->iReadDelayMs = 15;
        pEndpoint->Formats = {{44100, 24, 2, false, 1}, {2822400, 1, 2, true, -1, 1}};
        pEndpoint->Publish();
        std::unique_ptr<clTestEngine> Engine = MakeEngine();
        EXPECT_FALSE(Engine->SetSDM(false));
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));
        Engine->Play(-1, false);
        ASSERT_TRUE(WaitFrames(3));
        if (!bWhilePlaying)
        {
            EXPECT_NO_THROW(Engine->Stop());
            EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
        }
        pEndpoint->eFault = clNetTestEndpoint::Fault::NO_REPLY;
        if (bWhilePlaying)
            Engine->SetSDM(true);
        else
            Engine->Play(-1, false);
        EXPECT_EQ(SlowReadsUntilStopped(*Engine), 0);
        const std::string strFailure = Engine->TakeFailure().c_str();
        EXPECT_NE(strFailure.find("Network endpoint \"Test endpoint\" (127.0.0.1:" +
                                  std::to_string(pEndpoint->Port()) + "): did not answer in time"),
                  std::string::npos)
            << strFailure;
        Engine.reset();
    }
}

// The endpoint answers the start 3.5 s late, or froze while its connection
// stood idle: the Play fails within about 3 s, told as the endpoint not
// answering, the start tried once; the window reads the rates at once
// meanwhile (nothing waits on the endpoint under the engine's lock).
TEST_F(EngineNetwork, EndpointThatDoesNotAnswerFailsThePlayWithinSecondsAndTheEngineFree)
{
    const struct
    {
        const char *cpCase;
        std::string strWords;
    } aCases[] = {
        {"start answered late", "did not answer in time"},
        {"frozen while idle", "did not answer in time (it sent no challenge)"},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        const bool bLate = std::string(Case.cpCase) == "start answered late";
        pEndpoint = std::make_unique<clNetTestEndpoint>(Dir.File("audio.raw"));
        pEndpoint->Formats = {{44100, 24, 2, false, 1}};
        if (bLate)
        {
            pEndpoint->strFaultOp = "start";
            pEndpoint->iReplyDelayMs = 3500;
            pEndpoint->eFault = clNetTestEndpoint::Fault::LATE_REPLY;
        }
        pEndpoint->Publish();
        std::unique_ptr<clTestEngine> Engine = MakeEngine();
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));
        if (!bLate)
            pEndpoint->bFrozen = true;
        const auto tPlay = std::chrono::steady_clock::now();
        Engine->Play(-1, false);
        EXPECT_EQ(SlowReadsUntilStopped(*Engine), 0);
        // The old road tried the start twice, or a new connection after the
        // idle one: 5 s and more.
        EXPECT_LT(std::chrono::steady_clock::now() - tPlay, std::chrono::milliseconds(4500));
        const std::string strFailure = Engine->TakeFailure().c_str();
        const std::string strExpected = "Network endpoint \"Test endpoint\" (127.0.0.1:" +
            std::to_string(pEndpoint->Port()) + "): " + Case.strWords;
        EXPECT_EQ(strFailure.substr(strFailure.size() - std::min(strFailure.size(), strExpected.size())), strExpected)
            << strFailure;
        const std::vector<std::string> vecWire = pEndpoint->Wire();
        EXPECT_EQ(std::count(vecWire.begin(), vecWire.end(), "start pcm"), bLate ? 1 : 0);
        pEndpoint->bFrozen = false;
        Engine.reset();
    }
}

// The endpoint comes back (restarted, here on its old port) offering other
// formats: the next Play asks it anew, the rates are those it offers now,
// and the refusal names the format asked for and what it offers. Once a
// rate it offers is chosen, the music plays to it.
TEST_F(EngineNetwork, EndpointBackWithOtherFormatsIsAskedAnew)
{
    const struct
    {
        clNetTestEndpoint::Format Format;
        std::string strOffers;
        unsigned uPlayable;   // a rate to play at once chosen, or 0
    } aCases[] = {
        {{96000, 24, 2, false, 1}, "PCM 96000 Hz 24-bit 2 channels", 96000},
        {{44100, 24, 1, false, 1}, "PCM 44100 Hz 24-bit 1 channel", 0},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.strOffers);
        pEndpoint = std::make_unique<clNetTestEndpoint>(Dir.File("audio.raw"));
        pEndpoint->Formats = {{44100, 24, 2, false, 1}};
        pEndpoint->Publish();
        const unsigned short usPort = pEndpoint->Port();
        std::unique_ptr<clTestEngine> Engine = MakeEngine();
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strMusic.c_str()));
        Engine->Play(-1, false);
        ASSERT_TRUE(WaitFrames(2));
        EXPECT_NO_THROW(Engine->Stop());

        pEndpoint.reset();
        pEndpoint = std::make_unique<clNetTestEndpoint>(Dir.File("back.raw"), "127.0.0.1", usPort);
        pEndpoint->Formats = {Case.Format};
        pEndpoint->Publish();
        Engine->Play(-1, false);
        ASSERT_TRUE(WaitFor([&] { return Engine->GetState() == E::ENGINE_STOPPED; }, 30.0));
        const std::string strFailure = Engine->TakeFailure().c_str();
        EXPECT_NE(strFailure.find("Network endpoint \"Test endpoint\" (127.0.0.1:" + std::to_string(usPort) +
                                  "): Requested format not available! PCM 44100 Hz, 2 channels was asked for; "
                                  "the endpoint offers " + Case.strOffers),
                  std::string::npos)
            << strFailure;
        EXPECT_EQ(Engine->GetOutputRates(), std::vector<int>{static_cast<int>(Case.Format.rate)});
        if (Case.uPlayable != 0)
        {
            Engine->SetFilter(E::FILTER_POLY_SINC);
            Engine->SetSampleRate(Case.uPlayable);
            Engine->Play(-1, false);
            ASSERT_TRUE(WaitFrames(2)) << Engine->TakeFailure().c_str();
            EXPECT_NO_THROW(Engine->Stop());
            EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
        }
        Engine.reset();
    }
}
