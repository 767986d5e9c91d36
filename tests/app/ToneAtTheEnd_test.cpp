// SIGTERM while Speaker setup's test tone sounds: the program's own answer to
// the signal (as main sets it up) ends the dialog, the tone stops with the
// player, and the music the tone took over does not come back. The window is
// built as main builds it, on the simulated device, whose stream is caught.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QCheckBox>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "SimDeviceWindow.h"
#include "app/DialogSpeakerSetup.h"
#include "app/Engine.h"
#include "app/ProgramEnd.h"
#include "base/LogFile.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/MediaFiles.h"
#include "support/PlayedSound.h"
#include "support/QtTestSupport.h"

#ifdef VLT_HAVE_ENGINE

namespace
{
constexpr AudioObjectID DEVICE = 2;
// The music: a sine of this frequency.
constexpr double MUSIC_HZ = 300.0;
// Stretches of the device's stream looked at one by one.
constexpr double WINDOW_S = 0.02;

std::string TextOf(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Channel 0 of the device's stream, as fractions of full scale.
std::vector<double> Given(const std::vector<unsigned char> &vecBytes, double &dRate)
{
    const AudioStreamBasicDescription f = clSimAudio::CaptureFormat(DEVICE);
    dRate = f.mSampleRate;
    return vlt_test::Channel0(vecBytes.data(), vecBytes.size(), f.mBytesPerFrame, f.mChannelsPerFrame,
                              (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0);
}

// Whether the window of samples holds the music: a sine whose period hardly
// moves, at the music's frequency (the tone is noise).
bool IsMusic(const std::vector<double> &vecX, size_t sizeFrom, size_t sizeCount, double dRate)
{
    const vlt_test::stSteadyTone Tone = vlt_test::SteadyToneIn(vecX, sizeFrom, sizeCount);
    return Tone.Steady(4) && std::fabs(dRate / Tone.dPeriod - MUSIC_HZ) < 10.0;
}

}  // namespace

TEST(WindowEndsAtOnce, WhileTheTestToneSounds)
{
    // SIGTERM answered as the program answers it.
    clProgramEnd::WatchTerm();
    vlt_test::clTempDir dir;
    std::unique_ptr<clMainWindow> pWindow = StartSimDeviceWindow();
    ASSERT_NE(gpEngine, nullptr);
    const std::string strMusic = dir.File("music.flac");
    vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strMusic) + " synth 30 sine " +
                      std::to_string(static_cast<int>(MUSIC_HZ)) + " vol 0.5");
    pWindow->playlistAdd(QString::fromStdString(strMusic));
    clSimAudio::CaptureToMemory(DEVICE, true);
    pWindow->trackActivated(0);
    ASSERT_TRUE(vlt_test::RunUntil(
        [] { return gpEngine->GetState() == clVorlentaEngine::ENGINE_PLAYING && clSimAudio::Periods(DEVICE) > 50; },
        20000));

    using Clock = std::chrono::steady_clock;
    Clock::time_point tSignal;
    size_t sizeAtSignal = 0;
    const std::string strLog = std::string(gstrDataPath.c_str()) + "Vorlenta.log";
    size_t sizeLogAtSignal = 0;
    dlgtest::clDialogAnswer<clDialogSpeakerSetup> answer([&](clDialogSpeakerSetup *p) {
        vlt_test::RunUntil([] { return false; }, 300);
        p->checkBoxTestTone->setCheckState(Qt::Checked);
        vlt_test::RunUntil([] { return false; }, 1000);
        sizeAtSignal = clSimAudio::Capture(DEVICE).size();
        sizeLogAtSignal = TextOf(strLog).size();
        tSignal = Clock::now();
        ::kill(::getpid(), SIGTERM);
    });
    pWindow->ui.actionSpeakerSetup->trigger();
    ASSERT_TRUE(answer.bDone);
    // The quit's end of the event loop: what main does once it returns.
    pWindow->uninitialize();
    const auto msEnded = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tSignal);
    clSimAudio::CaptureToMemory(DEVICE, false);
    const std::vector<unsigned char> vecBytes = clSimAudio::Capture(DEVICE);
    pWindow.reset();
    gLogFile.Close();
    clProgramEnd::StopWatching();
    // What the engine was asked after the signal, in its own log: a Play
    // would be music started, whether or not the device got to it.
    const std::string strAsked = TextOf(strLog).substr(sizeLogAtSignal);
    EXPECT_EQ(strAsked.find(" Play\n"), std::string::npos) << strAsked;

    double dRate = 0.0;
    const std::vector<double> vecX = Given(vecBytes, dRate);
    const AudioStreamBasicDescription f = clSimAudio::CaptureFormat(DEVICE);
    ASSERT_GT(f.mBytesPerFrame, 0u);
    const size_t sizeSignal = sizeAtSignal / f.mBytesPerFrame;
    ASSERT_LT(sizeSignal, vecX.size());
    // The tone sounded up to the signal.
    size_t sizeLastSound = sizeSignal;
    for (size_t i = sizeSignal; i < vecX.size(); i++)
        if (std::fabs(vecX[i]) > 1e-4)
            sizeLastSound = i;
    const size_t sizeWindow = static_cast<size_t>(WINDOW_S * dRate);
    size_t sizeMusic = 0;
    for (size_t i = sizeSignal; sizeWindow > 0 && i + sizeWindow <= vecX.size(); i += sizeWindow)
        if (IsMusic(vecX, i, sizeWindow, dRate))
            sizeMusic += sizeWindow;
    const double dSoundAfter = static_cast<double>(sizeLastSound - sizeSignal) / dRate;
    const double dMusicAfter = static_cast<double>(sizeMusic) / dRate;
    std::printf("Ended %ld ms after SIGTERM; sound went on %.3f s, music %.3f s of it\n",
                static_cast<long>(msEnded.count()), dSoundAfter, dMusicAfter);
    EXPECT_LT(msEnded, std::chrono::milliseconds(1500));
    EXPECT_LT(dSoundAfter, 0.5);
    EXPECT_EQ(dMusicAfter, 0.0);
}

#else
TEST(WindowEndsAtOnce, NeedsTheEngine)
{
    GTEST_SKIP() << "built without the engine";
}
#endif
