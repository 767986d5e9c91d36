// A listener's stop and moves on the ASIO output, the driver's periods run
// by hand: what plays fades out at once instead of playing out the queue,
// and a move's new place comes in once the writer has dropped the old one.
// Each place written is a level of its own, so what the driver was given
// tells which place was heard and where it cut.
#include <chrono>
#include <thread>

#include "AsioFixture.h"
#include "support/PlayedSound.h"

using namespace asio_test;
using vlt_test::FramesAt;
using vlt_test::LargestStep;

namespace
{

constexpr double kStepMax = 0.02;

class AsioMoves : public AsioTest
{
protected:
    // A driver at 48 kHz with 240-frame periods, the engine's second of
    // queue with a little silence in front.
    void Open()
    {
        Config().initialRate = 48000;
        Config().preferredSize = 240;
        engine = std::make_unique<clASIOMiniEngine>(nullptr);
        engine->Initialize("", 2, 0);
        engine->SetSampleRate(48000);
        engine->SetBufferTimePrimed(1.0, 480);
        engine->Start();
    }
    void TearDown() override
    {
        engine.reset();
        AsioTest::TearDown();
    }
    // dSeconds at dLevel, coming in over 4 ms; the last place written goes
    // out so, followed by silence.
    bool Write(double dLevel, double dSeconds, bool bLast = false)
    {
        const auto ulFrames = static_cast<unsigned long>(dSeconds * 48000);
        const long lFade = 192;
        std::vector<int> vWords(2 * ulFrames);
        for (unsigned long f = 0; f < ulFrames; f++)
        {
            const auto Rise = [&](unsigned long k) {
                return k < static_cast<unsigned long>(lFade)
                           ? 0.5 * (1.0 - std::cos(M_PI * (static_cast<double>(k) + 0.5) / lFade))
                           : 1.0;
            };
            const double dGain = Rise(f) * (bLast ? Rise(ulFrames - 1 - f) : 1.0);
            vWords[2 * f] = vWords[2 * f + 1] = static_cast<int>(std::lround(dLevel * dGain * 2147483647.0));
        }
        if (bLast)
            vWords.resize(vWords.size() + 2 * 4800, 0);
        return engine->PushPCM(vWords.data(), vWords.size() / 2);
    }
    void Run(long lPeriods) { fake.Run(0, lPeriods); }
    // Channel 0 as the driver got it (32-bit little-endian words).
    std::vector<double> Played()
    {
        const std::vector<uint8_t> v = fake.Bytes(0, 0);
        return vlt_test::Channel0(v.data(), v.size(), 4, 1);
    }
    // The last frame of the old place heard after sizeFrom.
    static size_t HeardUntil(const std::vector<double> &vX, size_t sizeFrom)
    {
        size_t sizeHeard = sizeFrom;
        for (size_t i = sizeFrom; i < vX.size(); i++)
            if (std::fabs(vX[i]) > 1e-6)
                sizeHeard = i + 1;
        return sizeHeard;
    }

    std::unique_ptr<clASIOMiniEngine> engine;
};

}   // namespace

TEST_F(AsioMoves, AMoveFadesOutAtOnceAndTheNewPlaceComesInAfterTheDrop)
{
    Open();
    ASSERT_TRUE(Write(0.5, 0.5));
    Run(40);
    const size_t sizeAsked = Played().size();
    EXPECT_TRUE(engine->FadeForMove()) << "the move is not carried out";
    Run(4);
    const size_t sizeHeard = HeardUntil(Played(), sizeAsked);
    RecordProperty("old_frames_after_move", static_cast<int>(sizeHeard - sizeAsked));
    EXPECT_LE(sizeHeard - sizeAsked, 240u) << "the queue plays on after the move";
    engine->DropForMove();
    ASSERT_TRUE(Write(-0.4, 0.5, true));
    Run(150);
    const std::vector<double> vX = Played();
    EXPECT_LT(LargestStep(vX), kStepMax) << "a cut";
    EXPECT_GT(FramesAt(vX, -0.4), 10000u) << "the new place is not heard";
    engine->Halt();
}

// A listener's stop fades out what plays and drops the rest of the queue;
// the driver runs at its own pace.
TEST_F(AsioMoves, AStopFadesOutAtOnce)
{
    Config().pace = FAKE_PACE_REALTIME;
    Open();
    ASSERT_TRUE(Write(0.5, 0.8, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t sizeAsked = Played().size();
    engine->Halt();
    const std::vector<double> vX = Played();
    const size_t sizeHeard = HeardUntil(vX, sizeAsked);
    RecordProperty("frames_after_stop", static_cast<int>(sizeHeard - sizeAsked));
    // The fade's period, and those the driver ran before the halt looked
    // (the queue held 0.7 s more).
    EXPECT_LT(sizeHeard - sizeAsked, 0.25 * 48000) << "the queue played out after the stop";
    EXPECT_LT(LargestStep(vX), kStepMax) << "a cut";
}
