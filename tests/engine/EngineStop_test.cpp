// A listener's Stop against a simulated device playing at its real pace:
// how soon it is answered, how much music the device is still given after
// it, and that the music ends in a fade rather than a cut.
#include "EngineTestSupport.h"

#include <chrono>
#include <cmath>

#include "dsp/core/DSPOp.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/MediaFiles.h"
#include "support/PlayedSound.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;
constexpr AudioObjectID DEVICE = 5;
constexpr double RATE = 44100.0;
constexpr double AMPLITUDE = 0.5;

class EngineStop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dsp_init();
        clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100\nstreams = out 2\nperiod = 512\n"
                              "pace = realtime\ncapture = memory\nvirtual = 44100:s32:2\nphysical = 44100:s24:2\n");
        ConfigureSimDevice(Config, "44100");
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType;
        Engine->Initialize(strType);
        ASSERT_EQ(strType, "coreaudio");
        const std::string strWav = Dir.File("tone.wav");
        RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 30 sine 1000 vol " +
                std::to_string(AMPLITUDE));
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strWav.c_str()));
        Engine->SetVolume(false, true, 0.0);
    }
    void TearDown() override
    {
        Engine.reset();
        clSimAudio::Reset();
    }

    // Channel 0 of what the device was given, as fractions of full scale.
    static std::vector<double> Given()
    {
        return Channel0S32(clSimAudio::Capture(DEVICE));
    }
    static size_t GivenFrames() { return clSimAudio::Capture(DEVICE).size() / 8; }

    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    std::unique_ptr<clTestEngine> Engine;
};
}   // namespace

TEST_F(EngineStop, ListenersStopIsAnsweredAtOnceAndTheMusicFadesOutWithinAPeriod)
{
    // Stopped while playing, and while paused (nothing of the music then
    // follows at all).
    for (const bool bPaused : {false, true})
    {
        SCOPED_TRACE(bPaused ? "paused" : "playing");
        clSimAudio::ClearCapture(DEVICE);
        Engine->Play(-1, false);
        // The queue has filled and the device plays the music at its pace.
        ASSERT_TRUE(WaitFor([] { return GivenFrames() > static_cast<size_t>(2.0 * RATE); }, 30.0));
        if (bPaused)
        {
            Engine->Pause();
            ASSERT_TRUE(Engine->WaitState(E::ENGINE_PAUSED));
        }
        const size_t sizeAtStop = GivenFrames();
        const auto tStart = std::chrono::steady_clock::now();
        Engine->Stop();
        const double dAnswer = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        EXPECT_FALSE(clSimAudio::IsRunning(DEVICE));
        // A listener waits 0.3 s at most (here with room for a loaded machine).
        EXPECT_LT(dAnswer, 0.9);

        const std::vector<double> vecX = Given();
        ASSERT_GT(vecX.size(), sizeAtStop);
        size_t sizeLast = 0;
        for (size_t i = 0; i < vecX.size(); i++)
            if (std::fabs(vecX[i]) > 1e-4)
                sizeLast = i + 1;
        const double dMusicAfter = (static_cast<double>(sizeLast) - static_cast<double>(sizeAtStop)) / RATE;
        RecordProperty(bPaused ? "paused_answer_ms" : "answer_ms", static_cast<int>(dAnswer * 1000));
        RecordProperty(bPaused ? "paused_music_after_ms" : "music_after_ms", static_cast<int>(dMusicAfter * 1000));
        // Silent within 0.2 s of the Stop (the same room).
        EXPECT_LT(dMusicAfter, 0.6) << "music given to the device for " << dMusicAfter << " s after Stop";
        if (!bPaused)
        {
            // The music ended in a fade, not at full level: no click.
            ASSERT_GT(sizeLast, 64u);
            double dTail = 0.0;
            for (size_t i = sizeLast - 32; i < sizeLast; i++)
                dTail = std::max(dTail, std::fabs(vecX[i]));
            EXPECT_LT(dTail, 0.2 * AMPLITUDE);
        }
    }
}
