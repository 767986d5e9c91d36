// A listener's moves as the local device output carries them out, the
// device's periods run by hand so that each move meets the device and the
// writer at the moment the case names: moves close together, and a move
// while the output plays out its queue to open the device at another rate.
// Each place written is a level of its own (the new ones fading in, as the
// engine writes them), so what the device played tells which place was
// heard and where it cut.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/XmlElement.h"
#include "outputs/core/CoreMiniEngine.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/LogCapture.h"
#include "support/PlayedSound.h"

using vlt_test::FramesAt;
using vlt_test::LargestStep;

namespace
{

constexpr AudioObjectID kDev = 5;
// Larger than any step of a fade (a 4 ms raised cosine of 0.5 moves under
// 0.005 a frame), far below a cut.
constexpr double kStepMax = 0.02;

class CoreMoves : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100, 48000\nstreams = out 2\nperiod = 128\n"
                              "pace = manual\ncapture = memory\nvirtual = 44100:s32:2, 48000:s32:2\n"
                              "physical = 44100:s32:2, 48000:s32:2\n");
        Settings.SetAttribute("device", "5");
        Settings.SetAttribute("dev_name", "Test DAC");
        pOut = std::make_unique<clCoreMiniEngine>(&Settings);
        pOut->Initialize("", 2, 0);
    }
    void TearDown() override
    {
        // Without a period run nothing drains: the halt does not wait for it.
        pOut->Halt();
        pOut.reset();
        clSimAudio::Reset();
    }

    // As the engine starts it: a second of queue, a little silence in front.
    void StartAt(unsigned uRate)
    {
        pOut->SetSampleRate(uRate);
        pOut->SetBufferTimePrimed(1.0, 256);
        pOut->Start();
    }
    // dSeconds at dLevel; a new place comes in over the engine's 4 ms, and
    // the last one written goes out so, followed by silence (it is not cut
    // where the device then runs dry).
    bool Write(double dLevel, double dSeconds, bool bFadesIn, bool bLast = false)
    {
        const double dRate = pOut->GetSampleRate();
        const auto ulFrames = static_cast<unsigned long>(dSeconds * dRate);
        const long lFade = std::lround(0.004 * dRate);
        std::vector<int> vWords(2 * ulFrames);
        for (unsigned long f = 0; f < ulFrames; f++)
        {
            double dGain = 1.0;
            const auto Rise = [&](unsigned long k) {
                return 0.5 * (1.0 - std::cos(M_PI * (static_cast<double>(k) + 0.5) / static_cast<double>(lFade)));
            };
            if (bFadesIn && static_cast<long>(f) < lFade)
                dGain = Rise(f);
            if (bLast && static_cast<long>(ulFrames - 1 - f) < lFade)
                dGain = Rise(ulFrames - 1 - f);
            vWords[2 * f] = vWords[2 * f + 1] = static_cast<int>(std::lround(dLevel * dGain * 2147483647.0));
        }
        if (bLast)
            vWords.resize(vWords.size() + static_cast<size_t>(0.1 * dRate) * 2, 0);
        return pOut->PushPCM(vWords.data(), vWords.size() / 2);
    }
    static void Run(unsigned long ulPeriods) { clSimAudio::RunPeriods(kDev, ulPeriods); }
    // Channel 0 of all the device played.
    static std::vector<double> Played() { return vlt_test::Channel0S32(clSimAudio::Capture(kDev)); }

    vlt_test::clLogCapture Log;
    clXmlElement Settings{"coreaudio"};
    std::unique_ptr<clCoreMiniEngine> pOut;
};

}   // namespace

// The writer has given the first move's new place its lead, but the device
// has not yet looked, when the second move comes (two seeks 10 ms apart):
// that place is never heard, and nothing cuts.
TEST_F(CoreMoves, AMoveBeforeTheLastMovesPlaceIsHeardKeepsThatPlaceUnheard)
{
    StartAt(44100);
    ASSERT_TRUE(Write(0.5, 0.5, true));
    Run(20);
    ASSERT_TRUE(pOut->FadeForMove());
    Run(4);
    pOut->DropForMove();
    ASSERT_TRUE(Write(-0.3, 0.4, true));
    ASSERT_TRUE(pOut->FadeForMove());
    Run(8);
    pOut->DropForMove();
    ASSERT_TRUE(Write(0.4, 0.5, true, true));
    Run(200);

    const std::vector<double> vX = Played();
    EXPECT_EQ(0u, FramesAt(vX, -0.3)) << "the place left at once was heard";
    EXPECT_LT(LargestStep(vX), kStepMax) << "a cut";
    EXPECT_GT(FramesAt(vX, 0.4), 10000u) << "the last place asked is not heard";
}

// The second move comes while the writer's drop for the first waits for
// its fade: what the writer gives after that drop is of a place left, and
// nothing of it cuts in, however the two meet.
TEST_F(CoreMoves, AMoveWhileTheWriterDropsForTheOneBeforeNeverCuts)
{
    StartAt(44100);
    ASSERT_TRUE(Write(0.5, 0.5, true));
    Run(20);
    ASSERT_TRUE(pOut->FadeForMove());
    // The drop waits on the fade, which no period has played yet.
    std::thread Writer([&] {
        pOut->DropForMove();
        Write(-0.3, 0.4, true, true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(pOut->FadeForMove());
    std::atomic<bool> bDone{false};
    std::thread Device([&] {
        while (!bDone)
        {
            Run(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Writer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pOut->DropForMove();
    EXPECT_TRUE(Write(0.4, 0.5, true, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    bDone = true;
    Device.join();
    Run(200);

    const std::vector<double> vX = Played();
    EXPECT_LT(LargestStep(vX), kStepMax) << "a cut";
    EXPECT_GT(FramesAt(vX, 0.4), 10000u) << "the last place asked is not heard";
}

// In a track's last moments before a track at another rate, the output
// plays out its queue, stops and starts anew at the other rate. A move
// while it plays out fades out what plays and ends that; one while it
// stands stopped waits for the start. Either way the output started at the
// other rate stays silent, refusing the writes, until the writer has
// dropped for the move, and the new place comes in faded.
TEST_F(CoreMoves, AMoveWhileTheOutputStopsForAnotherRateIsHeardAtOnceAndHoldsForTheStart)
{
    for (const bool bPlayingOut : {true, false})
    {
        SCOPED_TRACE(bPlayingOut ? "while the queue plays out" : "while the output stands stopped");
        TearDown();
        SetUp();
        StartAt(44100);
        ASSERT_TRUE(Write(0.5, 0.8, true, true));
        Run(20);
        std::atomic<bool> bStopped{false};
        std::thread Stopper([&] {
            pOut->Stop();
            bStopped = true;
        });
        // The stop plays out what is queued: the device keeps taking.
        while (pOut->IsRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Run(4);
        const auto RunUntilStopped = [&] {
            for (int i = 0; i < 5000 && !bStopped; i++)
            {
                Run(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        if (!bPlayingOut)
            RunUntilStopped();
        const size_t sizeAsked = Played().size();
        EXPECT_TRUE(pOut->FadeForMove()) << "the move is not carried out";
        RunUntilStopped();
        Stopper.join();
        const std::vector<double> vOld = Played();
        // What the device played of the old place after the move: its fade,
        // and the rest of the period it fell in.
        size_t sizeHeard = sizeAsked;
        for (size_t i = sizeAsked; i < vOld.size(); i++)
            if (std::fabs(vOld[i]) > 1e-6)
                sizeHeard = i + 1;
        if (bPlayingOut)
            RecordProperty("old_frames_after_move", static_cast<int>(sizeHeard - sizeAsked));
        EXPECT_LT(sizeHeard - sizeAsked, 2u * 128u + 176u) << "the queue played out after the move";

        StartAt(48000);
        EXPECT_TRUE(pOut->IsRefusedForMove()) << "the move was forgotten at the start";
        EXPECT_FALSE(Write(0.2, 0.1, false)) << "a write of the place left was taken";
        Run(4);
        pOut->DropForMove();
        ASSERT_TRUE(Write(-0.4, 0.5, true, true));
        Run(250);
        const std::vector<double> vX = Played();
        EXPECT_EQ(0u, FramesAt(vX, 0.2));
        EXPECT_LT(LargestStep(vX), kStepMax) << "a cut";
        EXPECT_GT(FramesAt(vX, -0.4), 10000u) << "the new place is not heard";
        EXPECT_EQ(48000.0, clSimAudio::NominalRate(kDev));
    }
}

// After a move's drop, the writer is slow to bring the new place: its first
// part is written, then nothing for a while. The device waits for a lead of
// it before it plays any, also where the new place is at another rate and
// the output starts anew for it, so that the first moments do not run dry.
TEST_F(CoreMoves, TheNewPlaceWaitsForItsLeadAlsoAtAnotherRate)
{
    for (const unsigned uNewRate : {44100u, 48000u})
    {
        SCOPED_TRACE("new place at " + std::to_string(uNewRate));
        TearDown();
        SetUp();
        StartAt(44100);
        ASSERT_TRUE(Write(0.5, 0.5, true));
        Run(20);
        ASSERT_TRUE(pOut->FadeForMove());
        Run(4);
        pOut->DropForMove();
        if (uNewRate != 44100)
        {
            // As the engine stops the output for the new place's rate: the
            // drop left nothing to play out.
            std::thread Stopper([&] { pOut->Stop(); });
            for (int i = 0; i < 5000 && clSimAudio::IsRunning(kDev); i++)
            {
                Run(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            Stopper.join();
            StartAt(uNewRate);
        }
        // A tenth of a second of the new place, then the device runs on for
        // twice that before the rest comes.
        ASSERT_TRUE(Write(-0.4, 0.1, true));
        Run(2 * uNewRate / 10 / 128);
        ASSERT_TRUE(Write(-0.4, 0.4, false, true));
        Run(250);
        const std::vector<double> vX = Played();
        EXPECT_LT(LargestStep(vX), kStepMax) << "the new place ran dry";
        EXPECT_GT(FramesAt(vX, -0.4), 10000u) << "the new place is not heard";
    }
}
