// The CoreAudio output through ALSA's "pipewire" PCM into a real PipeWire
// daemon of the test's own, with a null sink whose clock runs at the music's
// rate: the output plays at real pace, and a recording of the sink's monitor
// holds exactly what it was given. Where PipeWire cannot start here, the
// test says why and skips.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/XmlElement.h"
#include "outputs/core/CoreMiniEngine.h"
#include "support/AlsaPrivate.h"
#include "support/PipeWireSession.h"

using namespace std::chrono_literals;

namespace
{

std::vector<int16_t> ReadWavSamples(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::vector<unsigned char> v((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Chunks after "WAVE": find "data".
    size_t i = 12;
    while (i + 8 <= v.size() && std::string(v.begin() + static_cast<long>(i), v.begin() + static_cast<long>(i + 4)) != "data")
        i += 8 + (v[i + 4] | v[i + 5] << 8 | v[i + 6] << 16 | static_cast<size_t>(v[i + 7]) << 24);
    std::vector<int16_t> vOut;
    for (size_t j = i + 8; j + 2 <= v.size(); j += 2)
        vOut.push_back(static_cast<int16_t>(v[j] | v[j + 1] << 8));
    return vOut;
}

// A PipeWire daemon of the test's own at 44.1 kHz, ALSA's default PCM going
// to it, and the output's settings for that device with periods of 100 ms:
// a test machine busy with other builds still keeps the sound server fed.
class CorePipeWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strWhy;
        if (!pw.Start(44100, strWhy))
            GTEST_SKIP() << strWhy;
        pAlsa = std::make_unique<vlt_test::clAlsaPrivate>(std::vector<std::string>{}, pw.Config());
        settings.SetAttribute("device", std::to_string(clAlsaAudio::DeviceId("default")).c_str());
        settings.SetAttribute("buffer_time", "100");
    }

    vlt_test::clPipeWire pw;
    std::unique_ptr<vlt_test::clAlsaPrivate> pAlsa;
    clXmlElement settings{"coreaudio"};
};

}   // namespace

TEST_F(CorePipeWire, PlaysAtRealPaceAndArrivesBitForBit)
{
    ASSERT_NE(clAlsaAudio::DeviceId("pipewire"), kAudioObjectUnknown) << "listed from ALSA's name hints";
    clCoreMiniEngine out(&settings);
    out.Initialize("", 2, 0);
    out.SetSampleRate(44100);
    // 1.5 s of 16-bit music in 32-bit words: exact through PipeWire's floats.
    const unsigned long ulFrames = 66150;
    std::vector<int16_t> vMusic(2 * ulFrames);
    for (unsigned long f = 0; f < ulFrames; f++)
        for (int c = 0; c < 2; c++)
            vMusic[2 * f + c] = static_cast<int16_t>(std::lround(20000.0 * std::sin(0.0627 * (f + 1) * (c + 1))));
    std::vector<int> vWords(vMusic.size());
    for (size_t i = 0; i < vMusic.size(); i++)
        vWords[i] = vMusic[i] * 65536;
    // A sound server without real-time priority, starved by a busy machine,
    // drops a cycle now and then (its own xrun, not the player's): up to
    // three plays, each of which must arrive whole to count.
    bool bWhole = false;
    for (int iPlay = 1; iPlay <= 3 && !bWhole; iPlay++)
    {
        const std::string strRecording = pw.Dir().File("monitor" + std::to_string(iPlay) + ".wav");
        pw.Record(strRecording);
        out.SetBufferTime(1.0);
        out.Start();
        const auto tStart = std::chrono::steady_clock::now();
        for (unsigned long f = 0; f < ulFrames; f += 441)
            ASSERT_TRUE(out.PushPCM(vWords.data() + 2 * f, std::min(441ul, ulFrames - f)));
        // The device plays whole periods: silence after the music carries its
        // last part out, as the engine's own trailing silence does.
        const std::vector<int> vTail(2 * 8820, 0);
        ASSERT_TRUE(out.PushPCM(vTail.data(), 8820));
        out.Stop();
        const auto dPlayed = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        pw.StopRecording();
        // Real pace: the stop waits for the device, which took the music
        // (1.5 s) in its own time, however much the queue held.
        EXPECT_GT(dPlayed, 1.2);
        const auto vGot = ReadWavSamples(strRecording);
        bWhole = std::search(vGot.begin(), vGot.end(), vMusic.begin(), vMusic.end()) != vGot.end();
        if (!bWhole)
            std::fprintf(stderr, "play %d: the recording (%zu samples) does not hold the music whole\n", iPlay,
                vGot.size());
    }
    EXPECT_TRUE(bWhole) << "the sink's monitor holds the music as it was sent";
}

// A move while ALSA's ring and the sound server behind it hold a good part
// of a second of a level (periods of 100 ms, a ring of four): the device
// gives back what it can and the fade is heard after the frame that played
// at the request and what the device can no longer give back, not after all
// the output had handed it (which played out first, unfaded). The place heard
// counts what has played.
TEST_F(CorePipeWire, AMoveFadesWhatTheRingHasNotPlayed)
{
    clCoreMiniEngine out(&settings);
    out.Initialize("", 2, 0);
    out.SetSampleRate(44100);
    constexpr int16_t LEVEL = 16384;
    const std::vector<int> vLevel(2 * 441, LEVEL * 65536);
    const std::string strRecording = pw.Dir().File("monitor.wav");
    pw.Record(strRecording);
    // As the engine starts it: a little silence, then the level.
    out.SetBufferTimePrimed(1.0, 2048);
    out.Start();
    for (int i = 0; i < 150; i++)
        ASSERT_TRUE(out.PushPCM(vLevel.data(), 441));
    // What the device has played (a third of a second of the level, while
    // the ring is full), what it holds for good, and what it was handed
    // (the queue's own count) at the move.
    uint64_t ullWritten = 0, ullPlayed = 0, ullHanded = 0;
    const auto tEnd = std::chrono::steady_clock::now() + 10s;
    do
    {
        std::this_thread::sleep_for(2ms);
        out.GetQueueCounts(false, ullWritten, ullPlayed);
    } while (ullPlayed < 2 * (2048 + 14700) && std::chrono::steady_clock::now() < tEnd);
    const uint64_t ullForGood = out.GetHeldForGood(false);
    out.PCMQueue.GetCountsSync(ullWritten, ullHanded);
    ASSERT_TRUE(out.FadeForMove());
    out.DropForMove();
    out.Stop();
    pw.StopRecording();
    const auto vGot = ReadWavSamples(strRecording);
    const auto itFirst = std::find(vGot.begin(), vGot.end(), LEVEL);
    ASSERT_NE(itFirst, vGot.end()) << "nothing of the level was heard";
    const auto itEnd = std::find_if(itFirst, vGot.end(), [](int16_t i) { return i != LEVEL; });
    const auto Ms = [](double dItems) { return 1000.0 * dItems / 2.0 / 44100.0; };
    const double dPrime = Ms(2 * 2048.0);
    const double dHeardMs = Ms(static_cast<double>(itEnd - itFirst));
    const double dPlayedMs = Ms(static_cast<double>(ullPlayed)) - dPrime;
    const double dForGoodMs = Ms(static_cast<double>(ullForGood));
    const double dHandedMs = Ms(static_cast<double>(ullHanded)) - dPrime;
    std::printf("level heard %.0f ms; at the move played %.0f ms, %.0f ms more for good, handed %.0f ms\n", dHeardMs,
        dPlayedMs, dForGoodMs, dHandedMs);
    RecordProperty("heard_beyond_played_and_held_ms", static_cast<int>(dHeardMs - dPlayedMs - dForGoodMs));
    // The fade came after what played and what the device could not give
    // back (and the ring's give-back within a period of the request), well
    // before what it had been handed.
    EXPECT_LT(dHeardMs, dPlayedMs + dForGoodMs + 100.0) << "what the device held played out before the fade";
    EXPECT_LT(dHeardMs, dHandedMs - 100.0) << "nothing was given back";
    // Nothing skipped: what played at the request was heard.
    EXPECT_GT(dHeardMs, dPlayedMs - 25.0);
}
