// The playback thread, rate selection, chain and state machine, played from a
// synthetic source into an output that keeps what it is given.
#include "EngineTestSupport.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <cmath>
#include <thread>

#include "dsp/core/DSPOp.h"
#include "dsp/rate/Factories.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;

class EnginePlayback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dsp_init();
        pDefaults = new clXmlElement("defaults");
        pDefaults->SetAttribute("samplerate", "192000");
        Config.AddElement(pDefaults);
    }

    // An initialised engine on the capture output.
    void Make(unsigned uChannels = 2)
    {
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType("null");
        Engine->Initialize(strType);
        pOut = Engine->UseCaptureOutput(uChannels);
    }

    // An initialised engine on a stereo output of the test's own; returns
    // the output.
    template <class tOutput>
    tOutput *MakeWith(std::unique_ptr<tOutput> pOutput)
    {
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType("null");
        Engine->Initialize(strType);
        tOutput *pRaw = pOutput.get();
        Engine->AEngine = std::move(pOutput);
        Engine->AEngine->Initialize(clString(), 2, 0);
        return pRaw;
    }



    clMxcsrGuard Mxcsr;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    clXmlElement *pDefaults = nullptr;
    std::unique_ptr<clTestEngine> Engine;
    clCaptureOutput *pOut = nullptr;
};

// Counts, on the playback thread, the blocks made for another rate than the
// one the output was started at, and the frames played at each start rate.
class clRateCheckingOutput : public clCaptureOutput
{
public:
    void Start() override
    {
        uStarted = uRate;
        clCaptureOutput::Start();
    }
    bool PushPCM(const int *piSamples, unsigned long ulFrames) override
    {
        if (static_cast<unsigned>(pEngine->ChainRate()) != uStarted.load())
            mismatches++;
        {
            std::lock_guard<std::mutex> lock(mtxFrames);
            mapFrames[uStarted.load()] += static_cast<long>(ulFrames);
        }
        return clCaptureOutput::PushPCM(piSamples, ulFrames);
    }
    long Frames(unsigned uAtRate)
    {
        std::lock_guard<std::mutex> lock(mtxFrames);
        return mapFrames[uAtRate];
    }
    clTestEngine *pEngine = nullptr;
    std::atomic<unsigned> uStarted{0};
    std::atomic<long> mismatches{0};

private:
    std::mutex mtxFrames;
    std::map<unsigned, long> mapFrames;
};

// Peak and RMS of one channel's words (full scale 2^31) over [first, end).
std::pair<double, double> Level(const std::vector<int> &vecWords, unsigned uChannels, unsigned uChannel,
    size_t sizeFirst, size_t sizeEnd)
{
    // A capture shorter than the span asked for is a failure, not a read
    // past its end.
    const size_t sizeFrames = vecWords.size() / uChannels;
    EXPECT_LE(sizeEnd, sizeFrames) << "frames captured";
    sizeEnd = std::min(sizeEnd, sizeFrames);
    if (sizeEnd <= sizeFirst)
        return {0.0, 0.0};
    double dPeak = 0.0, dSum = 0.0;
    for (size_t f = sizeFirst; f < sizeEnd; f++)
    {
        const double d = vecWords[f * uChannels + uChannel] / 2147483648.0;
        dPeak = std::max(dPeak, fabs(d));
        dSum += d * d;
    }
    return {dPeak, sqrt(dSum / static_cast<double>(sizeEnd - sizeFirst))};
}
}   // namespace

// The output's first start fails, as a device that is busy for a moment:
// the playback thread initialises it again, which rebuilds its rate list,
// while the window reads that list (a remote SetRate fills the rate box).
TEST_F(EnginePlayback, RateListReadWhileThePlaybackThreadReinitialisesTheOutput)
{
    class clBusyOnceOutput : public clCaptureOutput
    {
    public:
        void Initialize(const clString &strDeviceP, unsigned int uChannelsP, int iPeriodP) override
        {
            clCaptureOutput::Initialize(strDeviceP, uChannelsP, iPeriodP);
            // A longer list the second time: new storage, the old one freed.
            RateList = {44100, 48000, 88200, 96000, 176400, 192000};
            if (inits++ > 0)
                RateList.push_back(352800);
        }
        void Start() override
        {
            if (failures.fetch_sub(1) > 0)
                throw clXMiniEngine("clBusyOnceOutput::Start(): device busy");
            clCaptureOutput::Start();
        }
        std::atomic<int> inits{0}, failures{1};
    };
    clBusyOnceOutput *pRaw = MakeWith(std::make_unique<clBusyOnceOutput>());
    clToneTransport Source(44100, 2, 16, 1, 44100);
    Engine->UseSource(&Source);
    Engine->SetFilter(E::FILTER_NONE);

    std::atomic<bool> bDone{false};
    std::atomic<long> lReads{0};
    std::thread Reader([&] {
        while (!bDone.load())
        {
            const std::vector<int> vecRates = Engine->GetOutputRates();
            EXPECT_TRUE(vecRates.empty() || vecRates.front() == 44100);
            lReads++;
        }
    });
    // Reads before and after the rebuild, so that a race checker sees both.
    EXPECT_TRUE(WaitFor([&] { return lReads.load() > 0; }));
    Engine->Play(-1, false);
    EXPECT_TRUE(WaitFor([&] { return pRaw->pushes.load() > 0; }));
    bDone = true;
    Reader.join();
    Engine->Stop();
    EXPECT_EQ(pRaw->inits.load(), 2);
    EXPECT_GT(lReads.load(), 0);
    EXPECT_TRUE(Has(Log, ' ', "Starting backend failed, attempt to reinitialize..."));
}

TEST_F(EnginePlayback, TrackPlaysThroughPolySincToTheAutomaticRate)
{
    Config.SetAttribute("auto_family", "1");
    Make();
    clToneTransport Source(44100, 2, 16, 1, 88200);
    Engine->UseSource(&Source);
    Engine->SetFilter(E::FILTER_POLY_SINC);
    Engine->SetDither(0);
    Engine->SetVolume(false, true, 0.0);
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    Engine->Stop();

    // 176400 is the highest rate of the source's family up to 192000.
    EXPECT_TRUE(Has(Log, ' ', "Automatic output rate: 176400"));
    EXPECT_EQ(pOut->GetSampleRate(), 176400u);
    EXPECT_TRUE(Has(Log, ' ', "Filter: poly sinc"));
    // At an integer ratio the long design runs in transform frames: a frame
    // of 908 input samples later, the same count of outputs per block.
    EXPECT_TRUE(Has(Log, ' ', "Poly-sinc in transform frames, latency 908 samples"));
    EXPECT_TRUE(Has(Log, ' ', "Dither: none for 24-bit"));
    EXPECT_TRUE(Has(Log, ' ', "Playback engine ratio: 4"));
    EXPECT_TRUE(Has(Log, ' ', "Rate: 44100, block size: 2352, frame size: 588"));
    EXPECT_TRUE(Has(Log, '+', "Playback engine running"));
    EXPECT_TRUE(Has(Log, '-', "Playback engine stopped"));

    // The track, then one second of silence (44100 samples over both
    // channels): every frame the resampler gives for those blocks, which a
    // resampler of its own, fed the same blocks, tells.
    clPolyphaseDesign Design;
    Design.Initialize(44100, 176400, false, false);
    auto pReference = polyphase_new();
    pReference->Initialize(Design);
    std::vector<double> vecIn(4704), vecOut(4 * 4704);
    long lExpected = 0;
    for (long lLeft : {88200L, 22050L})
        for (; lLeft > 0; lLeft -= 4704)
        {
            const long lBlock = std::min(lLeft, 4704L);
            lExpected += pReference->Process(vecOut.data(), 4 * lBlock, vecIn.data(), lBlock);
        }
    EXPECT_NEAR(lExpected, 4 * (88200 + 22050), 4);
    const std::vector<int> vecWords = pOut->Take();
    ASSERT_EQ(vecWords.size(), 2u * static_cast<size_t>(lExpected));
    for (int i : vecWords)
        ASSERT_EQ(i & 0xFF, 0) << "24-bit words, left-justified";
    // A sine of amplitude 0.5, after the fade-in and the filter's delay.
    const auto [dPeak, dRms] = Level(vecWords, 2, 1, 20000, 300000);
    EXPECT_NEAR(dPeak, 0.5, 0.002);
    EXPECT_NEAR(dRms, 0.5 / sqrt(2.0), 0.002);
    // Silence at the end.
    EXPECT_LT(Level(vecWords, 2, 0, 400000, vecWords.size() / 2).first, 1e-6);
    EXPECT_GE(Engine->stopRequests.load(), 1);
    const E::_position_t pos = Engine->Position();
    EXPECT_EQ(pos.iState, E::ENGINE_STOPPED);
    EXPECT_EQ(pos.uiTrack, 0u);
    EXPECT_EQ(Engine->GetPositionText(), "");
}

// A restart at the same rate pair keeps the design it has, but a change of
// filter or of rates never plays through the old one.
TEST_F(EnginePlayback, RestartsKeepTheDesignOnlyForTheSameFilterAndRates)
{
    Make();
    const struct
    {
        int iFilter;
        unsigned uRate;
        bool bMinPhase;
        long lLength;
    } aCases[] = {{E::FILTER_POLY_SINC_MP, 88200, true, 2 * 117}, {E::FILTER_POLY_SINC_MP, 88200, true, 2 * 117},
        {E::FILTER_POLY_SINC, 88200, false, 2 * 117}, {E::FILTER_POLY_SINC_SHORT_MP, 88200, true, 2 * 71},
        {E::FILTER_POLY_SINC_SHORT_MP, 176400, true, 4 * 71}};
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(std::to_string(c.iFilter) + " to " + std::to_string(c.uRate));
        clToneTransport Source(44100, 2, 16, 1, 4 * 588);
        Engine->UseSource(&Source);
        Engine->SetFilter(c.iFilter);
        Engine->SetSampleRate(c.uRate);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
        Engine->Stop();
        const std::vector<double> vecH = Engine->PolyPrototype();
        ASSERT_EQ(static_cast<long>(vecH.size()), c.lLength);
        // The peak of a linear-phase prototype is its middle; a minimum-phase
        // one has its energy at the start.
        const auto itPeak = std::max_element(vecH.begin(), vecH.end(),
            [](double a, double b) { return std::fabs(a) < std::fabs(b); });
        const long lPeak = itPeak - vecH.begin();
        if (c.bMinPhase)
            EXPECT_LT(lPeak, c.lLength / 4);
        else
            EXPECT_EQ(lPeak, c.lLength / 2);
    }
}

TEST_F(EnginePlayback, MultistageSincAndPolynomialFiltersPlayAtTheirRatePairs)
{
    struct stCase
    {
        int iFilter;
        unsigned uIn, uOut;
        const char *cpLine;
    };
    const stCase aCases[] = {
        {E::FILTER_IIR, 44100, 176400, "Filter: IIR"},
        {E::FILTER_FIR, 96000, 48000, "Filter: FIR"},
        {E::FILTER_ASYM_FIR, 44100, 264600, "Filter: AsymFIR"},
        {E::FILTER_MINPHASE_FIR, 192000, 48000, "Filter: MinPhaseFIR"},
        {E::FILTER_FFT, 44100, 88200, "Filter: FFT (1024)"},
        {E::FILTER_FFT, 96000, 48000, "Filter: FFT (1024)"},
        {E::FILTER_SINC, 44100, 48000, "Filter: sinc"},
        {E::FILTER_SINC, 96000, 44100, "Filter: sinc"},
        {E::FILTER_POLYNOMIAL_1, 48000, 96000, "Filter: polynomial 1"},
        {E::FILTER_POLYNOMIAL_2, 44100, 176400, "Filter: polynomial 2"},
    };
    Config.SetAttribute("fft_size", "1024");
    long lFrameLinesBefore = 0;
    for (const stCase &Case : aCases)
    {
        SCOPED_TRACE(testing::Message() << "filter " << Case.iFilter << " " << Case.uIn << " -> " << Case.uOut);
        Make();
        // Half a second of a 1 kHz sine of amplitude 0.5.
        clToneTransport Source(Case.uIn, 2, 16, 1, Case.uIn / 2);
        Engine->UseSource(&Source);
        Engine->SetFilter(Case.iFilter);
        Engine->SetDither(0);
        Engine->SetVolume(false, true, 0.0);
        Engine->SetSampleRate(Case.uOut);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
        Engine->Stop();
        EXPECT_TRUE(Has(Log, ' ', Case.cpLine));
        // The FIR stages (255 taps at 2x) and the FFT stages run in
        // transform frames, the others in their own forms (the log keeps the
        // earlier cases' lines).
        const bool bFIR = Case.iFilter == E::FILTER_FIR || Case.iFilter == E::FILTER_ASYM_FIR ||
                          Case.iFilter == E::FILTER_MINPHASE_FIR;
        const bool bFrames = bFIR || Case.iFilter == E::FILTER_FFT;
        const auto FrameLines = [&] {
            const std::vector<std::string> vecLines = Log.Lines();
            return static_cast<long>(std::count_if(vecLines.begin(), vecLines.end(), [&](const std::string &s) {
                return s.find(" stages in transform frames, latency ") != std::string::npos;
            }));
        };
        EXPECT_EQ(FrameLines() - lFrameLinesBefore, bFrames ? 1 : 0);
        if (bFrames)
        {
            EXPECT_TRUE(HasPrefix(Log, ' ', bFIR ? "FIR stages in transform frames" : "FFT stages in transform frames"));
        }
        lFrameLinesBefore = FrameLines();
        EXPECT_EQ(pOut->GetSampleRate(), Case.uOut);
        EXPECT_FALSE(HasPrefix(Log, '!', "clVorlentaEngine::InnerLoopPCM(): "));
        const std::vector<int> vecWords = pOut->Take();
        // The track and the silence after it (a second of samples over both
        // channels), at the output rate, to within what a filter still held.
        const double dFrames = 1.0 * Case.uOut;
        EXPECT_NEAR(static_cast<double>(vecWords.size()) / 2.0, dFrames, 0.03 * dFrames);
        // The sine at full level after the chain has filled and faded in, up
        // to the end of the track.
        const size_t sizeFirst = Case.uOut / 4, sizeEnd = Case.uOut / 2;
        const auto [dPeak, dRms] = Level(vecWords, 2, 1, sizeFirst, sizeEnd);
        EXPECT_NEAR(dPeak, 0.5, 0.01);
        EXPECT_NEAR(dRms, 0.5 / sqrt(2.0), 0.01);
        // No block of silence in the middle of the stream.
        size_t sizeRun = 0, sizeLongest = 0;
        for (size_t f = sizeFirst; f < sizeEnd; f++)
        {
            sizeRun = vecWords[2 * f + 1] == 0 ? sizeRun + 1 : 0;
            sizeLongest = std::max(sizeLongest, sizeRun);
        }
        EXPECT_LT(sizeLongest, 4u);
        Engine.reset();
    }
}

// Every filter plays the whole source in order at every rate pair it serves:
// the tone runs from its onset to its end without a silent stretch, and that
// stretch is the source's length at the output rate. The source reads blocks
// of 588 frames, which do not divide the block lengths of the filters' own
// stages.
TEST_F(EnginePlayback, EveryFilterPlaysTheWholeSourceWithoutAGap)
{
    const std::pair<unsigned, unsigned> aPairs[] = {
        {44100, 44100}, {44100, 88200}, {44100, 96000}, {96000, 44100}, {48000, 192000}, {96000, 48000}};
    Config.SetAttribute("fft_size", "1024");
    for (int iFilter = E::FILTER_NONE; iFilter <= E::FILTER_POLY_SINC_MQA; iFilter++)
        for (const auto &[uIn, uOut] : aPairs)
        {
            if (!E::CanFilterConvert(iFilter, uIn, uOut))
                continue;
            SCOPED_TRACE(testing::Message() << "filter " << iFilter << " " << uIn << " -> " << uOut);
            Make();
            const uint64_t uFrames = uIn * 3 / 10;
            clToneTransport Source(uIn, 2, 16, 1, uFrames);
            Engine->UseSource(&Source);
            Engine->SetFilter(iFilter);
            Engine->SetDither(0);
            Engine->SetVolume(false, true, 0.0);
            Engine->SetSampleRate(uOut);
            Engine->Play(-1, false);
            ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
            Engine->Stop();
            ASSERT_EQ(pOut->GetSampleRate(), uOut);
            const std::vector<int> vecWords = pOut->Take();
            // The tone's first and last peaks: the filters' ringing before and
            // after it stays below them.
            const auto Loud = [&](size_t f) { return std::abs(vecWords[2 * f + 1]) > 0.45 * 2147483648.0; };
            size_t sizeOnset = 0, sizeEnd = vecWords.size() / 2;
            while (sizeOnset < sizeEnd && !Loud(sizeOnset))
                sizeOnset++;
            while (sizeEnd > sizeOnset && !Loud(sizeEnd - 1))
                sizeEnd--;
            ASSERT_LT(sizeOnset, sizeEnd);
            // The tone (1 kHz at half scale) is never still for long.
            size_t sizeRun = 0, sizeLongest = 0;
            for (size_t f = sizeOnset; f < sizeEnd; f++)
            {
                sizeRun = std::abs(vecWords[2 * f + 1]) < (1 << 16) ? sizeRun + 1 : 0;
                sizeLongest = std::max(sizeLongest, sizeRun);
            }
            EXPECT_LT(sizeLongest, 4u);
            // Within a millisecond of the source's length: the peaks lie a
            // quarter of the tone's period inside its ends at most.
            const double dWant = static_cast<double>(uFrames) * uOut / uIn;
            EXPECT_NEAR(static_cast<double>(sizeEnd - sizeOnset), dWant, uOut / 1000.0);
            Engine.reset();
        }
}

// A client can still choose while playing: the running chain keeps the
// filter and dither it was built with (the jobs never switch to a resampler
// that was not built), and the choice comes with the next start.
TEST_F(EnginePlayback, ChoicesMadeWhilePlayingWaitForTheNextStart)
{
    Make();
    clToneTransport Source(44100, 2, 16, 1, 44100);
    Engine->UseSource(&Source);
    Engine->SetFilter(E::FILTER_POLY_SINC);
    Engine->SetDither(0);
    Engine->SetVolume(false, true, 0.0);
    Engine->SetSampleRate(176400);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pOut->CapturedWords() > 0; }));
    Engine->SetFilter(E::FILTER_IIR);
    Engine->SetDither(clDither::DITHER_TPDF);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    Engine->Stop();
    EXPECT_FALSE(Has(Log, ' ', "Filter: IIR"));
    EXPECT_FALSE(HasPrefix(Log, '!', "clVorlentaEngine::InnerLoopPCM(): "));
    {
        // Undithered: the sine's words at full level to the end of the track.
        const std::vector<int> vecWords = pOut->Take();
        ASSERT_GT(vecWords.size(), 2u * 176400u);
        const auto [dPeak, dRms] = Level(vecWords, 2, 1, 176400 / 4, 176400 * 3 / 4);
        EXPECT_NEAR(dPeak, 0.5, 0.01);
        EXPECT_NEAR(dRms, 0.5 / sqrt(2.0), 0.01);
    }
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    Engine->Stop();
    EXPECT_TRUE(Has(Log, ' ', "Filter: IIR"));
}

// The window chooses a rate while the playback thread is writing a block:
// the output is the thread's, so the rate reaches it only from there, at the
// thread's next turn, never in the middle of a write. The window reads the
// rate asked for at once, and the log tells the request and the output's
// setting as before.
TEST_F(EnginePlayback, RateChosenWhilePlayingReachesTheOutputOnlyFromThePlaybackThread)
{
    class clGatedOutput : public clCaptureOutput
    {
    public:
        struct stCall
        {
            unsigned uRate;
            bool bDuringPush;
            std::thread::id idCaller;
        };
        // Each write waits at the gate until the test opens it.
        bool PushPCM(const int *piSamples, unsigned long ulFrames) override
        {
            {
                std::unique_lock<std::mutex> lock(mtxGate);
                idPusher = std::this_thread::get_id();
                bInPush = true;
                cvGate.notify_all();
                cvGate.wait_for(lock, std::chrono::seconds(10), [&] { return bOpen; });
            }
            const bool bDone = clCaptureOutput::PushPCM(piSamples, ulFrames);
            std::lock_guard<std::mutex> lock(mtxGate);
            bInPush = false;
            return bDone;
        }
        void SetSampleRate(unsigned int uRateP) override
        {
            {
                std::lock_guard<std::mutex> lock(mtxGate);
                vecCalls.push_back({uRateP, bInPush, std::this_thread::get_id()});
            }
            clCaptureOutput::SetSampleRate(uRateP);
        }
        bool WaitInPush()
        {
            std::unique_lock<std::mutex> lock(mtxGate);
            return cvGate.wait_for(lock, std::chrono::seconds(20), [&] { return bInPush; });
        }
        void Open()
        {
            std::lock_guard<std::mutex> lock(mtxGate);
            bOpen = true;
            cvGate.notify_all();
        }
        std::vector<stCall> Calls()
        {
            std::lock_guard<std::mutex> lock(mtxGate);
            return vecCalls;
        }
        std::thread::id Pusher()
        {
            std::lock_guard<std::mutex> lock(mtxGate);
            return idPusher;
        }

    private:
        std::mutex mtxGate;
        std::condition_variable cvGate;
        bool bInPush = false;
        bool bOpen = false;
        std::thread::id idPusher;
        std::vector<stCall> vecCalls;
    };
    clGatedOutput *pRaw = MakeWith(std::make_unique<clGatedOutput>());
    clToneTransport Source(44100, 2, 16, 1, 44100 * 4);
    Engine->UseSource(&Source);
    Engine->SetFilter(E::FILTER_POLY_SINC);
    Engine->SetSampleRate(88200);
    ASSERT_EQ(1u, pRaw->Calls().size()) << "stopped: the rate is set at once";
    Engine->Play(-1, false);
    ASSERT_TRUE(pRaw->WaitInPush());

    Engine->SetSampleRate(96000);
    EXPECT_EQ(96000u, Engine->GetSampleRate()) << "the rate asked for is reported at once";
    Engine->SetSampleRate(0);
    EXPECT_EQ(96000u, Engine->GetSampleRate()) << "automatic choice leaves the output's rate";
    pRaw->Open();
    // The thread puts the rate asked for in force, then builds the chain
    // anew, where the automatic choice now in force picks its own.
    ASSERT_TRUE(WaitFor([&] { return pRaw->Calls().size() >= 3; }, 10.0));
    Engine->Stop();

    const std::vector<clGatedOutput::stCall> vecCalls = pRaw->Calls();
    ASSERT_EQ(3u, vecCalls.size());
    EXPECT_EQ(96000u, vecCalls[1].uRate);
    EXPECT_EQ(192000u, vecCalls[2].uRate);
    for (const auto &call : vecCalls)
        EXPECT_FALSE(call.bDuringPush) << "SetSampleRate(" << call.uRate << ") came in the middle of a write";
    for (size_t i = 1; i < vecCalls.size(); i++)
        EXPECT_EQ(pRaw->Pusher(), vecCalls[i].idCaller) << "the rate came from another thread than the writer's";
    EXPECT_EQ(192000u, Engine->GetSampleRate());
    EXPECT_EQ(192000u, pRaw->GetSampleRate());
    EXPECT_TRUE(Has(Log, ' ', "Requested output rate: 96000"));
    EXPECT_TRUE(Has(Log, ' ', "Set sampling rate: 96000 (96000)"));
    // Stop answers without awaiting a slow thread (a loaded machine under a
    // sanitizer): the engine goes, and its thread with it, before the source.
    Engine.reset();
}

// A rate chosen while a track plays comes with the next chain: when the next
// track has another rate and the chain is built anew, for the rate chosen,
// the output is started at that rate too, not left running at the old one
// (the music would play too fast or too slow).
TEST_F(EnginePlayback, ATrackOfAnotherRateAfterARateChoiceStartsTheOutputAtTheChosenRate)
{
    class clTwoRateSource : public clToneTransport
    {
    public:
        using clToneTransport::clToneTransport;
        unsigned GetSampleRate() override { return GetTrack() >= 2 ? 48000 : 44100; }
        unsigned GetTransportRate() override { return GetSampleRate(); }
    };
    clRateCheckingOutput *pRaw = MakeWith(std::make_unique<clRateCheckingOutput>());
    pRaw->pEngine = Engine.get();
    clTwoRateSource Source(44100, 2, 16, 2, 44100);
    Engine->UseSource(&Source);
    Engine->SetFilter(E::FILTER_POLY_SINC);
    Engine->SetSampleRate(88200);
    pRaw->dPaceUs = 2.0;
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pRaw->pushes.load() > 0; }));
    Engine->SetSampleRate(96000);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
    Engine->Stop();
    EXPECT_EQ(2u, Source.GetTrack()) << "both tracks played";
    EXPECT_EQ(0, pRaw->mismatches.load()) << "blocks for one rate went to an output started at another";
    EXPECT_EQ(96000u, pRaw->uStarted.load());
    EXPECT_TRUE(Has(Log, ' ', "Rate: 48000, block size: 2352, frame size: 588"));
}

// A rate chosen while a track plays is heard at once, not only from the next
// track: the output starts anew at it while the same track plays on from
// where it was, every block goes to an output started at the rate its
// chain was built for, and no source frame is lost on the way (the block
// read ahead included).
TEST_F(EnginePlayback, RateChosenWhilePlayingIsHeardAtOnceWhereTheMusicStands)
{
    // The same track played once at one rate, once with the rate changed
    // half-way: the seconds played at each rate add up alike.
    double adSeconds[2] = {0.0, 0.0};
    for (const bool bChange : {false, true})
    {
        SCOPED_TRACE(bChange ? "rate changed while playing" : "one rate");
        clRateCheckingOutput *pRaw = MakeWith(std::make_unique<clRateCheckingOutput>());
        pRaw->pEngine = Engine.get();
        clToneTransport Source(44100, 2, 16, 1, 44100 * 2);
        Engine->UseSource(&Source);
        Engine->SetFilter(E::FILTER_POLY_SINC);
        Engine->SetSampleRate(88200);
        // About four times real time.
        pRaw->dPaceUs = 1e6 / 88200.0 / 4.0;
        Engine->Play(-1, false);
        ASSERT_TRUE(WaitFor([&] { return pRaw->Frames(88200) >= 88200; }));
        if (bChange)
        {
            Engine->SetSampleRate(96000);
            EXPECT_EQ(96000u, Engine->GetSampleRate());
            ASSERT_TRUE(WaitFor([&] { return pRaw->Frames(96000) > 0; }, 20.0)) << "still at the old rate";
            EXPECT_EQ(E::ENGINE_PLAYING, Engine->GetState());
            EXPECT_LT(Engine->WithTransport([&] { return Source.Position(); }), 44100u * 2)
                << "the track was read to its end before the rate was heard";
        }
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
        Engine->Stop();
        EXPECT_EQ(0, pRaw->mismatches.load()) << "blocks for one rate went to an output started at another";
        EXPECT_EQ(bChange ? 2 : 1, pRaw->starts.load());
        adSeconds[bChange] = pRaw->Frames(88200) / 88200.0 + pRaw->Frames(96000) / 96000.0;
        EXPECT_EQ(bChange ? 96000u : 88200u, pRaw->uStarted.load());
    }
    // A read of the source lost on the way would be 4704 frames (107 ms);
    // the old chain's delay (22 ms at 88.2 kHz, where the filter runs as
    // transform frames) now plays at the old rate, not in the final drain.
    EXPECT_NEAR(adSeconds[1], adSeconds[0], 0.03);
}

TEST_F(EnginePlayback, FFTFilterNeedsAUsableFFTSize)
{
    const std::pair<const char *, const char *> aCases[] = {
        {nullptr, "fft_size not set"},
        {"500", "fft_size must be a power of two from 4 to 65536: 500"},
        {"2", "fft_size must be a power of two from 4 to 65536: 2"},
        {"131072", "fft_size must be a power of two from 4 to 65536: 131072"},
    };
    for (auto [cpSize, cpMessage] : aCases)
    {
        if (cpSize)
            Config.SetAttribute("fft_size", cpSize);
        Make();
        clToneTransport Source(44100, 2, 16, 1, 4410);
        Engine->UseSource(&Source);
        Engine->SetFilter(E::FILTER_FFT);
        Engine->SetSampleRate(88200);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
        Engine->Stop();
        EXPECT_TRUE(Has(Log, '!', std::string("clVorlentaEngine::Execute(): clVorlentaEngine::InitResamplers(): ") +
                                     cpMessage))
            << cpMessage;
        EXPECT_EQ(pOut->CapturedWords(), 0u);
        Engine.reset();
    }
}

TEST_F(EnginePlayback, StopAfterADrainThatEndedByItselfJoinsAndStopsTheOutput)
{
    Make();
    clToneTransport Source(48000, 2, 16, 1, 4800);
    Engine->UseSource(&Source);
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    // The thread ended by itself; the output still runs on silence.
    ASSERT_TRUE(WaitFor([&] { return !Engine->IsJoinable() || Has(Log, '-', "Playback engine stopped"); }));
    EXPECT_TRUE(pOut->IsRunning());
    Engine->Stop();
    EXPECT_FALSE(Engine->IsJoinable());
    EXPECT_FALSE(pOut->IsRunning());
    EXPECT_TRUE(Has(Log, '&', "Stop"));
    // And it plays again from stopped.
    const size_t sizeBefore = pOut->CapturedWords();
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pOut->CapturedWords() > sizeBefore; }));
    Engine->Stop();
    EXPECT_EQ(Engine->GetState(), E::ENGINE_STOPPED);
}

TEST_F(EnginePlayback, FilterThatCannotServeTheRatePairStopsAndKeepsTheChoice)
{
    Make();
    clToneTransport Source(44100, 2, 16, 1, 44100);
    Engine->UseSource(&Source);
    Engine->SetFilter(E::FILTER_FIR);
    Engine->SetSampleRate(48000);
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    Engine->Stop();
    EXPECT_TRUE(Has(Log, '#', "Requested filter not possible with this rate combination 44100/48000, stop"));
    EXPECT_EQ(Engine->Filter(), E::FILTER_FIR);
    EXPECT_EQ(pOut->CapturedWords(), 0u);
    EXPECT_GE(Engine->stopRequests.load(), 1);

    // Automatic rate: the polynomial filters only raise the rate by whole
    // factors, and nothing above 192000 is allowed.
    clToneTransport Fast(192000, 2, 16, 1, 19200);
    Engine->UseSource(&Fast);
    Engine->SetFilter(E::FILTER_POLYNOMIAL_1);
    Engine->SetSampleRate(0);
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    Engine->Stop();
    EXPECT_TRUE(Has(Log, ' ', "No suitable output rate for 192000, stop"));
    EXPECT_EQ(pOut->CapturedWords(), 0u);
}

TEST_F(EnginePlayback, FailedThreadEndsStoppedAndRequestsAStop)
{
    // A source of a sample size no chain converts.
    class clOddSource : public clToneTransport
    {
    public:
        clOddSource() : clToneTransport(44100, 2, 16, 1, 44100) {}
        unsigned GetSampleSize() override { return 5; }
    };
    Make();
    clOddSource Source;
    Engine->UseSource(&Source);
    Engine->SetFilter(E::FILTER_POLY_SINC);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return Engine->stopRequests.load() > 0; }));
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    ASSERT_TRUE(WaitFor([&] { return Has(Log, '-', "Playback engine stopped"); }));
    EXPECT_TRUE(Has(Log, '!', "clVorlentaEngine::Execute(): clVorlentaEngine::Init(): unsupported sample size 5"));
    Engine->Stop();
    EXPECT_FALSE(Engine->IsJoinable());
    EXPECT_FALSE(pOut->IsRunning());
}

// What the output says of its device (why ALSA offers none, that nobody
// hears it) is told once a play, each line a notice; a device that goes away
// while it plays ends the playback with the output's words, and the next
// play goes on as before.
TEST_F(EnginePlayback, OutputNoticeAndDisconnectReachThePerson)
{
    Make();
    clToneTransport Source(44100, 2, 16, 1, 441000);
    Engine->UseSource(&Source);
    const char *cpWhy = "ALSA's default device cannot be opened: Unknown PCM nosuch";
    const char *cpNotice = "No sound device was found: playing into a simulated device, which nobody hears";
    pOut->strNotice = clString(cpWhy) + "\n" + cpNotice;
    for (int iPlay = 0; iPlay < 2; iPlay++)
    {
        Engine->Play(-1, false);
        clString strFailure;
        ASSERT_EQ(Engine->WaitPlayOutcome(60000, strFailure), E::PLAY_STARTED) << strFailure.c_str();
        ASSERT_TRUE(WaitFor([&] { return pOut->pushes.load() > 2; }));
        Engine->Stop();
        Engine->ForgetToldNotices();
        const std::vector<clString> vecNotices = Engine->TakeNotices();
        ASSERT_EQ(vecNotices.size(), 2u);
        EXPECT_STREQ(vecNotices[0].c_str(), cpWhy);
        EXPECT_STREQ(vecNotices[1].c_str(), cpNotice);
    }
    pOut->strNotice = "";
    pOut->bDisconnected = true;
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    EXPECT_STREQ(Engine->TakeFailure().c_str(), "clCoreMiniEngine::PushPCM(): Test DAC was disconnected");
    Engine->Stop();
    pOut->bDisconnected = false;
    const long lPushes = pOut->pushes.load();
    Engine->Play(-1, false);
    clString strFailure;
    EXPECT_EQ(Engine->WaitPlayOutcome(60000, strFailure), E::PLAY_STARTED) << strFailure.c_str();
    EXPECT_TRUE(WaitFor([&] { return pOut->pushes.load() > lPushes + 2; }));
    Engine->Stop();
}

TEST_F(EnginePlayback, LimiterActsOnAVolumeAboveFullScale)
{
    Config.SetAttribute("volume_limit", "6");
    Make();
    clToneTransport Source(44100, 2, 16, 1, 22050, 0.9);
    Engine->UseSource(&Source);
    Engine->SetFilter(E::FILTER_POLY_SINC);
    Engine->SetSampleRate(88200);
    Engine->SetVolume(false, true, 6.0);
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    Engine->Stop();
    EXPECT_TRUE(HasPrefix(Log, ' ', "Limiting for channel 0 gain "));
    EXPECT_TRUE(HasPrefix(Log, ' ', "Limiting for channel 1 gain "));
    const std::vector<int> vecWords = pOut->Take();
    const double dPeak = Level(vecWords, 2, 0, 0, vecWords.size() / 2).first;
    EXPECT_LE(dPeak, 1.0);
    EXPECT_GT(dPeak, 0.99);
}

TEST_F(EnginePlayback, PositionPauseSeekAndTrackChanges)
{
    Make();
    // Ten seconds a track, played at about twenty times real time.
    clToneTransport Source(44100, 2, 16, 2, 441000);
    pOut->dPaceUs = 1e6 / 44100.0 / 20.0;
    Engine->UseSource(&Source);
    Engine->SetTimeMode(E::TIME_TRACK_LEFT);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iPosSeconds >= 2; }));
    E::_position_t pos = Engine->Position();
    EXPECT_EQ(pos.iState, E::ENGINE_PLAYING);
    EXPECT_EQ(pos.uiTrack, 1u);
    EXPECT_EQ(pos.uiLastTrack, 2u);
    EXPECT_EQ(pos.iLengthSeconds, 10);
    EXPECT_EQ(pos.iLengthMinutes, 0);
    // Time left counts down while the elapsed time counts up.
    EXPECT_NEAR(pos.iSeconds, 10 - pos.iPosSeconds, 1);
    EXPECT_EQ(Engine->GetPositionText(), "Artist - Album - Title 1");
    const uint32_t uSequence = pos.uiSequence;

    Engine->Pause();
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iState == E::ENGINE_PAUSED; }));
    const long lReads = Source.reads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(Source.reads.load(), lReads + 1);
    Engine->Pause();
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iState == E::ENGINE_PLAYING; }));

    Engine->Seek(8);
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iPosSeconds >= 8; }));
    Engine->Next();
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack == 2u; }));
    EXPECT_GT(Engine->Position().uiSequence, uSequence);
    EXPECT_EQ(Engine->GetPositionText(), "Artist - Album - Title 2");
    Engine->Prev();
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack == 1u; }));
    Engine->GoTo(2);
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack == 2u; }));
    // Out of range: nothing changes.
    Engine->GoTo(0);
    Engine->Play(-1, false);
    EXPECT_EQ(Source.GetTrack(), 2u);

    Engine->Stop();
    EXPECT_EQ(Engine->Position().iState, E::ENGINE_STOPPED);
    EXPECT_EQ(Engine->Position().uiTrack, 0u);
    EXPECT_TRUE(Has(Log, '&', "Seek to: 8"));
    EXPECT_TRUE(Has(Log, '&', "GoTo"));
}

// Next and Previous while paused move to that track, which stays paused at
// its start; the report tells the new track even where the second is the
// same (0:00 to 0:00).
TEST_F(EnginePlayback, NextAndPreviousWhilePausedMoveAndStayPaused)
{
    Make();
    clToneTransport Source(44100, 2, 16, 3, 441000);
    pOut->dPaceUs = 1e6 / 44100.0 / 20.0;
    Engine->UseSource(&Source);
    Engine->Play(-1, true);
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iState == E::ENGINE_PAUSED; }));
    ASSERT_EQ(Engine->Position().uiTrack, 1u);
    EXPECT_TRUE(Engine->Next());
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack == 2u; }));
    EXPECT_EQ(Engine->Position().iState, E::ENGINE_PAUSED);
    EXPECT_EQ(Engine->Position().iPosSeconds, 0);
    EXPECT_EQ(Engine->GetPositionText(), "Artist - Album - Title 2");
    EXPECT_TRUE(Engine->Next());
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack == 3u; }));
    // The last track has no next one.
    EXPECT_FALSE(Engine->Next());
    EXPECT_TRUE(Engine->Prev());
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack == 2u; }));
    EXPECT_EQ(Engine->Position().iState, E::ENGINE_PAUSED);
    // Nothing was played meanwhile; resumed, the new track plays.
    EXPECT_EQ(pOut->pushes.load(), 0);
    Engine->Pause();
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iPosSeconds >= 1; }));
    EXPECT_EQ(Engine->Position().uiTrack, 2u);
    EXPECT_EQ(Source.GetTrack(), 2u);
    Engine->Stop();
    // Stopped, there is no track to move from.
    EXPECT_FALSE(Engine->Next());
    EXPECT_FALSE(Engine->Prev());
}

TEST_F(EnginePlayback, RepeatAndRandomOrder)
{
    Make();
    clToneTransport Source(44100, 2, 16, 3, 441000);
    pOut->dPaceUs = 1e6 / 44100.0 / 5.0;
    Engine->UseSource(&Source);
    Engine->SetRepeat(E::REPEAT_ALL);
    Engine->Play(3, false);
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack == 3u; }));
    EXPECT_TRUE(Engine->Next());
    EXPECT_EQ(Source.GetTrack(), 1u);
    Engine->SetRepeat(E::REPEAT_ONE);
    Engine->Seek(5);
    EXPECT_TRUE(Engine->Next());
    EXPECT_EQ(Source.GetTrack(), 1u);
    EXPECT_LT(Engine->WithTransport([&] { return Source.Position(); }), 44100u * 5);
    Engine->Stop();

    // Random order over one track: it plays, then nothing is left.
    clToneTransport One(44100, 2, 16, 1, 441000);
    Engine->UseSource(&One);
    Engine->SetRepeat(E::REPEAT_OFF);
    Engine->SetRandom(true);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iState == E::ENGINE_PLAYING; }));
    const uint32_t uSequence = Engine->Position().uiSequence;
    EXPECT_FALSE(Engine->Next());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Engine->Position().uiSequence, uSequence);
    Engine->Stop();
}

TEST_F(EnginePlayback, RefusedWriteRequestsAStop)
{
    Make();
    clToneTransport Source(44100, 2, 16, 1, 441000);
    Engine->UseSource(&Source);
    pOut->bAccept = false;
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    EXPECT_GE(Engine->stopRequests.load(), 1);
    // The drain ran on silence after the first refused block only.
    EXPECT_LT(Source.reads.load(), 5);
    Engine->Stop();
}

TEST_F(EnginePlayback, IdleKeepsTheOutputOnSilenceAndPlayResumes)
{
    Make();
    clToneTransport Source(44100, 2, 16, 1, 441000);
    pOut->dPaceUs = 1e6 / 44100.0 / 10.0;
    Engine->UseSource(&Source);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pOut->pushes.load() > 2; }));
    Engine->Idle();
    EXPECT_EQ(Engine->GetState(), E::ENGINE_IDLE);
    EXPECT_TRUE(Has(Log, '&', "Idle"));
    // After 0.9 s, one second of silence goes out.
    const size_t sizeBefore = pOut->CapturedWords();
    ASSERT_TRUE(WaitFor([&] { return pOut->CapturedWords() > sizeBefore; }, 5.0));
    EXPECT_EQ(Engine->Position().iState, E::ENGINE_IDLE);
    Engine->Play(-1, false);
    EXPECT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
    Engine->Stop();
}

TEST_F(EnginePlayback, DestructorReleasesEverythingWhenTheOutputFailsToStop)
{
    Make();
    clToneTransport Source(44100, 2, 16, 1, 441000);
    pOut->dPaceUs = 1e6 / 44100.0 / 10.0;
    bool bDestroyed = false;
    pOut->pbDestroyed = &bDestroyed;
    Engine->UseSource(&Source);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pOut->pushes.load() > 2; }));
    pOut->bThrowOnStop = true;
    // Stop itself reports the output's failure, behind its prefix...
    try
    {
        Engine->Stop();
        FAIL();
    }
    catch (const clXVorlentaEngine &x)
    {
        EXPECT_STREQ(x.what(), "clVorlentaEngine::Stop(): clCaptureOutput::Stop(): device gone");
    }
    // ...having joined the thread and reset the chain all the same.
    EXPECT_FALSE(Engine->IsJoinable());
    EXPECT_EQ(Engine->Position().iState, E::ENGINE_STOPPED);
    // Deleting a playing engine whose output fails to stop still joins the
    // thread and frees the output.
    pOut->bThrowOnStop = false;
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return Engine->GetState() == E::ENGINE_PLAYING; }));
    pOut->bThrowOnStop = true;
    Engine.reset();
    EXPECT_TRUE(bDestroyed);
}

TEST_F(EnginePlayback, TestSignalForTheSpeakerSetUp)
{
    Make(6);
    pOut->dPaceUs = 1e6 / 44100.0 / 10.0;
    Engine->SetFilter(E::FILTER_POLY_SINC);
    Engine->PlayNoise(1);
    EXPECT_TRUE(Has(Log, '&', "Set transport (255): 5.1"));
    ASSERT_TRUE(WaitFor([&] { return pOut->CapturedWords() > 6u * 200000u; }));
    EXPECT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
    Engine->Stop();
    // Pink noise on every one of the six channels.
    const std::vector<int> vecWords = pOut->Take();
    for (unsigned c = 0; c < 6; c++)
        EXPECT_GT(Level(vecWords, 6, c, 50000, 200000).second, 0.01) << c;
}

// The outcome of a Play: started once a block reached the output, undecided
// while the source holds its first block back (the wait ends, nothing is
// said), and a failure that comes after the wait is kept for TakeFailure.
TEST_F(EnginePlayback, PlayOutcomeStartedUndecidedAndALateFailure)
{
    // Holds its first read until opened, then delivers or fails.
    class clGatedSource : public clToneTransport
    {
    public:
        using clToneTransport::clToneTransport;
        size_t Read(void *pBuffer, size_t uBlocks) override
        {
            if (!WaitFor([&] { return bOpen.load(); }, 60.0))
                return 0;
            if (bFail.load())
                throw clXTransport("clGatedSource::Read(): the source is gone");
            return clToneTransport::Read(pBuffer, uBlocks);
        }
        std::atomic<bool> bOpen{false}, bFail{false};
    };
    Make();
    clGatedSource Source(44100, 2, 16, 1, 44100 * 30);
    Engine->UseSource(&Source);
    Engine->SetFilter(E::FILTER_POLY_SINC);

    clString strFailure;
    Engine->Play(-1, false);
    EXPECT_EQ(Engine->WaitPlayOutcome(200, strFailure), E::PLAY_PENDING);
    EXPECT_TRUE(strFailure.IsEmpty());
    Source.bOpen = true;
    EXPECT_EQ(Engine->WaitPlayOutcome(60000, strFailure), E::PLAY_STARTED);
    Engine->Stop();

    Source.bOpen = false;
    Source.bFail = true;
    Engine->Play(-1, false);
    EXPECT_EQ(Engine->WaitPlayOutcome(200, strFailure), E::PLAY_PENDING);
    Source.bOpen = true;
    ASSERT_TRUE(WaitFor([&] {
        strFailure = Engine->TakeFailure();
        return !strFailure.IsEmpty();
    }, 60.0));
    EXPECT_STREQ(strFailure.c_str(), "clGatedSource::Read(): the source is gone");
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    Engine->Stop();
}

// The next read is made while the channel jobs of a block run: through a
// pause, a seek and the change to the next track every frame reaches the
// output once and in order, and a read that fails is told after the blocks
// read before it have been played.
TEST_F(EnginePlayback, ReadsAheadWithoutLosingOrRepeatingAFrame)
{
    // Left: the frame's place in a ramp of 30000 values; right: the track.
    class clRampSource : public clToneTransport
    {
    public:
        clRampSource() : clToneTransport(44100, 2, 16, 2, 3 * 44100) {}
        size_t Read(void *pBuffer, size_t uBlocks) override
        {
            if (lFailAt > 0 && reads.load() + 1 >= lFailAt)
            {
                reads++;
                throw clXTransport("clRampSource::Read(): the source is gone");
            }
            const uint64_t uFirst = Position();
            const size_t sizeSamples = clToneTransport::Read(pBuffer, uBlocks);
            int16_t *ipOut = static_cast<int16_t *>(pBuffer);
            for (size_t f = 0; f < sizeSamples / 2; f++)
            {
                ipOut[2 * f] = static_cast<int16_t>((uFirst + f) % 30000 - 15000);
                ipOut[2 * f + 1] = static_cast<int16_t>(1000 * GetTrack());
            }
            return sizeSamples;
        }
        long lFailAt = 0;
    };
    constexpr long kRead = 8 * 588;
    const auto Frames = [](const std::vector<int> &vecWords) {
        std::vector<std::pair<int, int>> vec;
        for (size_t i = 0; i + 1 < vecWords.size(); i += 2)
            vec.emplace_back(vecWords[i] / 65536, vecWords[i + 1] / 65536);
        return vec;
    };

    Make();
    clRampSource Source;
    Engine->UseSource(&Source);
    Engine->SetFilter(E::FILTER_NONE);
    Engine->SetDither(clDither::DITHER_NONE);
    pOut->dPaceUs = 1e6 / 44100.0 / 5.0;
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pOut->pushes.load() >= 3; }));
    Engine->Pause();
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iState == E::ENGINE_PAUSED; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Engine->Pause();
    ASSERT_TRUE(WaitFor([&] { return pOut->pushes.load() >= 6; }));
    ASSERT_LT(Engine->WithTransport([&] { return Source.Position(); }), 2u * 44100u);
    Engine->Seek(2);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    Engine->Stop();

    // Track 1 from its start up to the seek, then from 2 s to its end, then
    // track 2 whole, then the silence of the drain.
    const std::vector<std::pair<int, int>> vecFrames = Frames(pOut->Take());
    // (The limiter's look-ahead puts some silence first.)
    size_t i = 0;
    while (i < vecFrames.size() && vecFrames[i] == std::make_pair(0, 0))
        i++;
    const auto Run = [&](int iTrack, long lFrom, long lTo, bool bOpenEnd) {
        SCOPED_TRACE("track " + std::to_string(iTrack) + " from " + std::to_string(lFrom));
        ASSERT_LT(i, vecFrames.size());
        long k = lFrom;
        for (; i < vecFrames.size() && vecFrames[i].second == 1000 * iTrack && k < lTo; i++, k++)
            if (vecFrames[i].first != static_cast<int>(k % 30000 - 15000))
                break;
        if (bOpenEnd)
            EXPECT_GT(k, lFrom + 6 * kRead - 1);
        else
            EXPECT_EQ(k, lTo);
    };
    Run(1, 0, 3 * 44100, true);
    Run(1, 2 * 44100, 3 * 44100, false);
    Run(2, 0, 3 * 44100, false);
    for (; i < vecFrames.size(); i++)
        ASSERT_EQ(vecFrames[i], std::make_pair(0, 0)) << "frame " << i;

    // The fifth read fails: four blocks are played, then the thread ends.
    Source.lFailAt = 5;
    Source.reads = 0;
    const size_t sizeBefore = pOut->CapturedWords();
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    ASSERT_TRUE(WaitFor([&] { return Has(Log, '!', "clVorlentaEngine::Execute(): clRampSource::Read(): the source is gone"); }));
    Engine->Stop();
    EXPECT_EQ(pOut->CapturedWords() - sizeBefore, static_cast<size_t>(4 * kRead * 2));
}

namespace
{
// An output whose stop hangs until released, as one on a sound server that
// froze: whatever waits on it waits as long.
class clStuckOutput : public clCaptureOutput
{
public:
    void Stop() override
    {
        {
            std::unique_lock<std::mutex> lock(mtx);
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return !bStuck; });
        }
        clCaptureOutput::Stop();
    }
    void Hold()
    {
        std::lock_guard<std::mutex> lock(mtx);
        bStuck = true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            bStuck = false;
        }
        cv.notify_all();
    }

private:
    std::mutex mtx;
    std::condition_variable cv;
    bool bStuck = false;
};
}   // namespace

// A Stop whose output does not stop is answered at once, a Play meanwhile is
// refused in words, and what became of the output's stop is told when it
// comes; then the output plays again. Neither a natural end nor a Stop waits
// on it.
TEST_F(EnginePlayback, StopAnswersAtOnceWhileTheOutputDoesNotStop)
{
    clStuckOutput *pStuck = MakeWith(std::make_unique<clStuckOutput>());
    clToneTransport Source(44100, 2, 16, 1, 441000);
    pStuck->dPaceUs = 1e6 / 44100.0 / 10.0;
    Engine->UseSource(&Source);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pStuck->pushes.load() > 2; }));
    pStuck->Hold();
    // Released after a while in any case: the old, waiting Stop returns then.
    std::thread Releaser([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        pStuck->Release();
    });
    const auto tStop = std::chrono::steady_clock::now();
    Engine->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, std::chrono::milliseconds(1500));
    EXPECT_EQ(Engine->GetState(), E::ENGINE_STOPPED);
    EXPECT_EQ(Engine->Position().iState, E::ENGINE_STOPPED);
    const auto tPlay = std::chrono::steady_clock::now();
    std::string strRefusal;
    try
    {
        Engine->Play(-1, false);
    }
    catch (const clXVorlentaEngine &x)
    {
        strRefusal = x.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - tPlay, std::chrono::milliseconds(2500));
    EXPECT_EQ(strRefusal, "clVorlentaEngine::Play(): The output has not stopped yet: its device does not answer");
    // The stop fails once it is let go: told, with a stop request.
    const int iRequests = Engine->stopRequests.load();
    pStuck->bThrowOnStop = true;
    pStuck->Release();
    clString strFailure;
    EXPECT_TRUE(WaitFor([&] { return !(strFailure = Engine->TakeFailure()).IsEmpty(); }, 10.0));
    EXPECT_STREQ(strFailure.c_str(), "clCaptureOutput::Stop(): device gone");
    EXPECT_GT(Engine->stopRequests.load(), iRequests);
    Releaser.join();
    pStuck->bThrowOnStop = false;
    const long lPushes = pStuck->pushes.load();
    Engine->Play(-1, false);
    EXPECT_EQ(Engine->WaitPlayOutcome(60000, strFailure), E::PLAY_STARTED) << strFailure.c_str();
    EXPECT_TRUE(WaitFor([&] { return pStuck->pushes.load() > lPushes + 2; }));
    // Played to its end, the output runs on: the Stop after it does not wait
    // on it either.
    pStuck->Hold();
    std::thread Releaser2([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        pStuck->Release();
    });
    pStuck->dPaceUs = 0.0;
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    const auto tStop2 = std::chrono::steady_clock::now();
    Engine->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - tStop2, std::chrono::milliseconds(1500));
    Releaser2.join();
}

// The device goes away while the music is paused: told then, not at the next
// Play, and the playback ends; the next Play opens it again.
// A device lost while the music is paused is told at once; the music waits
// where it stood, and resumed it opens the device anew and plays on from
// there, not from the track's start.
TEST_F(EnginePlayback, DeviceLostWhilePausedIsToldAndTheMusicWaitsWhereItStood)
{
    Make();
    clToneTransport Source(44100, 2, 16, 1, 441000);
    pOut->dPaceUs = 1e6 / 44100.0 / 10.0;
    Engine->UseSource(&Source);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pOut->pushes.load() > 2; }));
    Engine->Seek(5);
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iPosSeconds >= 5; }));
    Engine->Pause();
    ASSERT_EQ(Engine->GetState(), E::ENGINE_PAUSED);
    // The block under way when the pause came is written first.
    long lPushes = -1;
    ASSERT_TRUE(WaitFor([&] {
        const long lNow = std::exchange(lPushes, pOut->pushes.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return lNow == lPushes;
    }));
    const uint64_t uAt = Engine->WithTransport([&] { return Source.Position(); });
    const int iRequests = Engine->stopRequests.load();
    pOut->bDisconnected = true;
    clString strFailure;
    EXPECT_TRUE(WaitFor([&] { return !(strFailure = Engine->TakeFailure()).IsEmpty(); }, 5.0));
    EXPECT_STREQ(strFailure.c_str(), "Test DAC was disconnected");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(Engine->GetState(), E::ENGINE_PAUSED);
    EXPECT_EQ(Engine->stopRequests.load(), iRequests);
    EXPECT_TRUE(Engine->TakeFailure().IsEmpty()) << "told once";

    pOut->bBackOnStart = true;
    const long lStarts = pOut->starts.load();
    Engine->Pause();
    EXPECT_EQ(Engine->WaitPlayOutcome(60000, strFailure), E::PLAY_STARTED) << strFailure.c_str();
    EXPECT_GT(pOut->starts.load(), lStarts);
    EXPECT_GE(Engine->WithTransport([&] { return Source.Position(); }), uAt);
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iState == E::ENGINE_PLAYING; }));
    EXPECT_GE(Engine->Position().iPosSeconds, 5);
    Engine->Stop();
}

namespace
{
// An output whose reaching ahead of a start (a network connection) takes
// as long as the test holds it.
class clSlowToReachOutput : public clCaptureOutput
{
public:
    void PrepareStart() override
    {
        bEntered.store(true);
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (bHeld.load() && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bLeft.store(true);
    }
    std::atomic<bool> bHeld{true};
    std::atomic<bool> bEntered{false};
    std::atomic<bool> bLeft{false};
};
}   // namespace

// Another source is chosen while the playback thread, stopped, is still
// reaching its output: the source is not changed under the thread; the
// choice is refused with the reason until the thread has ended, then made.
TEST_F(EnginePlayback, SourceIsNotChangedUnderAPlaybackThreadStillReachingItsOutput)
{
    clSlowToReachOutput *pSlow = MakeWith(std::make_unique<clSlowToReachOutput>());
    clToneTransport Source(44100, 2, 16, 1, 441000);
    Engine->UseSource(&Source);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pSlow->bEntered.load(); }));
    Engine->Stop();
    std::string strRefusal;
    try
    {
        Engine->SetTransport(E::TRANSPORT_NONE, nullptr);
    }
    catch (const clXVorlentaEngine &x)
    {
        strRefusal = x.what();
    }
    EXPECT_TRUE(pSlow->bLeft.load() || !strRefusal.empty()) << "the source changed under the playback thread";
    EXPECT_NE(strRefusal.find("The output has not stopped yet"), std::string::npos) << strRefusal;
    pSlow->bHeld.store(false);
    ASSERT_TRUE(WaitFor([&] { return pSlow->bLeft.load(); }));
    EXPECT_NO_THROW(Engine->SetTransport(E::TRANSPORT_NONE, nullptr));
}
