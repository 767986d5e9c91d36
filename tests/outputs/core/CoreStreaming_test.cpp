/*
 * Plays generated audio through a complete output on the simulated CoreAudio device and compares
 * the captured bytes with a reference computed separately here. A test configures the simulator,
 * builds an output bound to device 5 through its settings, sets rate and buffer time, starts,
 * pushes blocks and stops. The capture is read only after the stop, because stopping first plays
 * out what is still queued. The simulator is reached through static calls and shared by all tests,
 * so it is configured before an output is created and reset after each test.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/XmlElement.h"
#include "outputs/core/CoreMiniEngine.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/LogCapture.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// This must match both the section name in the simulator's configuration and the device attribute
// in the settings.
constexpr AudioObjectID kDev = 5;

// Interleaved 32-bit words of a sine per channel (a phase offset, so no
// frame is silent throughout).
std::vector<int> Sine(unsigned uChannels, unsigned long ulFrames, double dRate)
{
    // Channel c gets 997 + 100 × c Hz, so swapped channels show up as different bytes. The peak of
    // 0.7 of full scale keeps the rounded value well inside an int.
    std::vector<int> v(uChannels * ulFrames);
    for (unsigned long f = 0; f < ulFrames; f++)
        for (unsigned c = 0; c < uChannels; c++)
            v[f * uChannels + c] = static_cast<int>(
                std::lround(0.7 * 2147483647.0 * std::sin(2.0 * M_PI * (997.0 + 100 * c) * f / dRate + 0.3 + c)));
    return v;
}

// The device bytes of one word, written out by hand for each encoding.
void AppendSample(Bytes &v, int iWord, const std::string &strEnc)
{
    // Writes the low iBytes bytes of u, the least significant first unless bBig is set. For
    // example, 0x1234 in two bytes becomes 34 12, or 12 34 when big-endian.
    auto put = [&](uint64_t u, int iBytes, bool bBig) {
        for (int i = 0; i < iBytes; i++)
            v.push_back(static_cast<uint8_t>(u >> (8 * (bBig ? iBytes - 1 - i : i))));
    };
    // The length check keeps size() - 2 from wrapping on very short names. "s24be" splits into the
    // base "s24" and big-endian order.
    const bool bBig = strEnc.size() > 2 && strEnc.compare(strEnc.size() - 2, 2, "be") == 0;
    const std::string strBase = bBig ? strEnc.substr(0, strEnc.size() - 2) : strEnc;
    const auto u = static_cast<uint32_t>(iWord);
    // The narrower integers are cut off, not rounded: 0x12345678 becomes 0x1234 in 16 bits and
    // 0x123456 in 24.
    if (strBase == "s16")
        put(u >> 16, 2, bBig);
    else if (strBase == "s24")
        put(u >> 8, 3, bBig);
    else if (strBase == "s32")
        put(u, 4, bBig);
    else if (strBase == "f32")
    {
        // The cast rounds to the 24 significant bits of a float, and dividing by a power of two
        // then adds no further error. An output that scaled in another order or by another factor
        // would differ in its bits.
        const float f = static_cast<float>(iWord) / 2147483648.0f;
        uint32_t uf;
        std::memcpy(&uf, &f, 4);
        put(uf, 4, bBig);
    }
    else if (strBase == "f64")
    {
        // A double holds any 32-bit word exactly, so nothing is rounded here.
        const double d = static_cast<double>(iWord) / 2147483648.0;
        uint64_t ud;
        std::memcpy(&ud, &d, 8);
        put(ud, 8, bBig);
    }
    else
        ADD_FAILURE() << "no reference for " << strEnc;
}

class CoreStreaming : public ::testing::Test
{
protected:
    // Without the reset, a configuration or capture could carry over into the next test.
    void TearDown() override { clSimAudio::Reset(); }

    // One simulated device, played fast into memory; silent periods (the
    // primed buffer, underruns) are left out of the capture.
    static void Device(const std::string &strVirtual, const std::string &strExtra = "")
    {
        // strExtra comes last so that it can replace an earlier key: the manual pace of one test
        // takes effect over the fast pace set here.
        clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100, 48000, 96000, 176400\n"
                              "streams = out 8\nperiod = 240\npace = fast\ncapture = memory\ndrop_silence = 1\n"
                              "virtual = " +
            strVirtual + "\nphysical = *:s24:2\n" + strExtra);
    }

    // The output is handed the address of settings. Each caller declares the element before the
    // pointer, so it is destroyed after the output.
    static std::unique_ptr<clCoreMiniEngine> Output(clXmlElement &settings, unsigned uChannels)
    {
        settings.SetAttribute("device", "5");
        settings.SetAttribute("dev_name", "Test DAC");
        auto pOut = std::make_unique<clCoreMiniEngine>(&settings);
        pOut->Initialize("", uChannels, 0);
        return pOut;
    }

    // Plays the words (blocks of two periods), stops and returns the capture.
    static Bytes Play(clCoreMiniEngine &out, unsigned uRate, const std::vector<int> &vWords)
    {
        out.SetSampleRate(uRate);
        // The buffer is 4800 stream frames at any rate, or 20 periods of 240. In dual wire they
        // make 2400 device frames, still a whole 10 periods.
        out.SetBufferTime(4800.0 / uRate);   // a whole number of periods
        out.Start();
        const unsigned long ulBlock = 480;
        const unsigned long ulFrames = vWords.size() / out.GetChannels();
        // The last block may be shorter than 480 frames, and the minimum keeps the push inside the
        // vector.
        for (unsigned long f = 0; f < ulFrames; f += ulBlock)
            EXPECT_TRUE(out.PushPCM(vWords.data() + f * out.GetChannels(), std::min(ulBlock, ulFrames - f)));
        // Capturing before the stop would miss whatever is still waiting in the queue.
        out.Stop();
        EXPECT_FALSE(clSimAudio::IsRunning(kDev));
        return clSimAudio::Capture(kDev);
    }
};

TEST_F(CoreStreaming, SinePlaysBitForBitInEveryDeviceFormat)
{
    for (const char *cpEnc : {"s16", "s16be", "s24", "s24be", "s32", "s32be", "f32", "f32be", "f64", "f64be"})
    {
        // The expected bytes do not depend on the layout: with a buffer per channel the capture is
        // still compared in interleaved order.
        for (const char *cpLayout : {"", "+ni"})
        {
            SCOPED_TRACE(std::string(cpEnc) + cpLayout);
            Device(std::string("48000:") + cpEnc + ":2" + cpLayout);
            clXmlElement settings("coreaudio");
            auto pOut = Output(settings, 2);
            // 4800 frames fill 20 periods exactly. A partial last period would be padded with
            // silence and make the capture longer than the reference.
            const auto vWords = Sine(2, 4800, 48000);
            const Bytes vCapture = Play(*pOut, 48000, vWords);
            Bytes vWant;
            for (int w : vWords)
                AppendSample(vWant, w, cpEnc);
            // The length is checked first and ends the test, which tells missing or extra periods
            // apart from wrong samples.
            ASSERT_EQ(vWant.size(), vCapture.size());
            EXPECT_TRUE(vWant == vCapture);
            EXPECT_EQ(48000.0, clSimAudio::NominalRate(kDev));
        }
    }
}

TEST_F(CoreStreaming, DualWireCarriesEachChannelOnTwoWires)
{
    Device("48000:s32:4");
    clXmlElement settings("coreaudio");
    settings.SetAttribute("dualwire", "1");
    auto pOut = Output(settings, 2);
    // The device runs at 48000, but two wires per channel carry two stream frames in each device
    // frame, so the output accepts twice that rate.
    EXPECT_TRUE(pOut->IsRateSupported(96000));
    const auto vWords = Sine(2, 9600, 96000);
    const Bytes vCapture = Play(*pOut, 96000, vWords);
    EXPECT_EQ(48000.0, clSimAudio::NominalRate(kDev));
    Bytes vWant;
    // Two stream frames make one device frame in the order left f, left f + 1, right f, right f +
    // 1, which are words 2f, 2f + 2, 2f + 1 and 2f + 3.
    for (size_t f = 0; f + 1 < vWords.size() / 2; f += 2)
        for (int iWord : {vWords[2 * f], vWords[2 * f + 2], vWords[2 * f + 1], vWords[2 * f + 3]})
            AppendSample(vWant, iWord, "s32");
    ASSERT_EQ(vWant.size(), vCapture.size());
    EXPECT_TRUE(vWant == vCapture);
}

TEST_F(CoreStreaming, DoPCarriesTheDSDBytes)
{
    Device("176400:s24:2");
    clXmlElement settings("coreaudio");
    settings.SetAttribute("pack_sdm", "1");
    auto pOut = Output(settings, 2);
    ASSERT_TRUE(pOut->SetSDM(true));
    // The rate is in bits per second and channel. A DoP frame carries 16 of them, and 2822400 / 16
    // = 176400, the rate of the device.
    ASSERT_TRUE(pOut->IsRateSupported(2822400));
    pOut->SetSampleRate(2822400);
    pOut->SetBufferTime(38400.0 / 2822400);   // 4800 bytes a channel: ten whole periods
    // 4800 bytes for each of two channels.
    ASSERT_EQ(9600u, pOut->SDMQueue.GetSize());
    pOut->Start();
    // A period is 240 DoP frames: 2 × 240 bytes of each channel.
    std::vector<unsigned char> vDSD(960 * 20);
    // The step of 37 runs through all 256 byte values before repeating, so no period of data
    // consists only of the bytes that count as silence below.
    for (size_t i = 0; i < vDSD.size(); i++)
        vDSD[i] = static_cast<unsigned char>(i * 37 + 11);
    // 960 bytes are 480 per channel, exactly one period, so a push never leaves a period partly
    // filled.
    for (size_t i = 0; i < vDSD.size(); i += 960)
        ASSERT_TRUE(pOut->PushSDM(vDSD.data() + i, 480));
    pOut->Stop();
    const Bytes vCapture = clSimAudio::Capture(kDev);

    // Periods of DoP silence (the primed 0x96, 0xAA where the fast device
    // underran) are left out; the markers run on through them.
    const size_t sizePeriod = 240 * 2 * 3;
    ASSERT_EQ(0u, vCapture.size() % sizePeriod);
    Bytes vData;
    unsigned long ulFrame = 0;
    for (size_t p = 0; p < vCapture.size(); p += sizePeriod)
    {
        bool bSilent = true;
        for (size_t i = p; i < p + sizePeriod; i += 3)
        {
            // A frame is 6 bytes, so (i - p) / 6 is the frame within the period and both channels
            // of a frame share a marker. ulFrame also counts periods that are dropped as silent,
            // since the alternation has to continue across them.
            const uint8_t ucMarker = ((ulFrame + (i - p) / 6) % 2 == 0) ? 0x05 : 0xFA;
            ASSERT_EQ(ucMarker, vCapture[i + 2]) << "byte " << i;
            for (size_t k : {i, i + 1})
                bSilent = bSilent && (vCapture[k] == 0x96 || vCapture[k] == 0xAA);
        }
        ulFrame += 240;
        // One byte other than 0x96 or 0xAA is enough to keep the period.
        if (!bSilent)
            vData.insert(vData.end(), vCapture.begin() + p, vCapture.begin() + p + sizePeriod);
    }
    Bytes vWant;
    for (size_t f = 0; f < vDSD.size() / 4; f++)
        for (unsigned c = 0; c < 2; c++)
        {
            // The marker is copied from the capture because the loop above has already checked it.
            // The 0 stands in only where the capture is too short, and then the size check fails.
            const unsigned char ucMarker = vData.size() > 6 * f ? vData[6 * f + 2] : 0;
            // Samples are little-endian, so the later byte of the channel comes first, then the
            // earlier one, then the marker.
            vWant.insert(vWant.end(), {vDSD[4 * f + 2 + c], vDSD[4 * f + c], ucMarker});
        }
    ASSERT_EQ(vWant.size(), vData.size());
    EXPECT_TRUE(vWant == vData);
}

// A stop drains the queue even when the last period before it underran.
TEST_F(CoreStreaming, StopAfterAnUnderrunStillPlaysWhatIsQueued)
{
    Device("48000:s32:2", "pace = manual\n");
    clXmlElement settings("coreaudio");
    auto pOut = Output(settings, 2);
    pOut->SetSampleRate(48000);
    pOut->SetBufferTime(0.01);   // two periods of silence
    pOut->Start();
    // At the manual pace periods run only on request. The two primed ones use up the 480 frames of
    // silence, and the third finds the queue empty.
    EXPECT_EQ(3ul, clSimAudio::RunPeriods(kDev, 3));
    EXPECT_EQ(1, pOut->iPullStatus.load()) << "the third period underran";
    const auto vWords = Sine(2, 480, 48000);
    ASSERT_TRUE(pOut->PushPCM(vWords.data(), 480));
    std::atomic<bool> bStopped{false};
    // Stop returns only after the queue has drained, and nothing else runs periods at this pace.
    // Without a second thread to drive the device, the call below would wait in vain.
    std::thread device([&] {
        while (!bStopped)
        {
            clSimAudio::RunPeriods(kDev, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    pOut->Stop();
    // The flag is set after Stop has returned, so the device keeps taking data for as long as the
    // drain needs it.
    bStopped = true;
    device.join();
    Bytes vWant;
    for (int w : vWords)
        AppendSample(vWant, w, "s32");
    // The primed periods and the underrun are silent and dropped from the capture, which leaves
    // the 480 frames pushed afterwards.
    EXPECT_TRUE(vWant == clSimAudio::Capture(kDev));
}

}  // namespace

// At the fast pace the device waits for data: what it captures is what was
// played, without a silent period where the player was slower than it.
TEST_F(CoreStreaming, FastPaceWaitsForDataInsteadOfPlayingSilence)
{
    // The drop_silence key is left out here, so a silent period would stay in the capture and make
    // the comparison fail.
    clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 48000\nstreams = out 8\nperiod = 240\n"
                          "pace = fast\ncapture = memory\nvirtual = 48000:s32:2\nphysical = *:s24:2\n");
    clXmlElement settings("coreaudio");
    auto pOut = Output(settings, 2);
    const auto vWords = Sine(2, 48000, 48000);
    pOut->SetSampleRate(48000);
    // The second argument of 0 asks for no silence ahead of the data. Primed periods would
    // otherwise appear at the start of this capture.
    pOut->SetBufferTimePrimed(4800.0 / 48000, 0);
    pOut->Start();
    const unsigned long ulBlock = 480;
    const unsigned long ulFrames = vWords.size() / 2;
    // The 48000 frames go out in 100 blocks, with a pause before every tenth. The 5 ms are as long
    // as one period of 240 frames at 48000.
    for (unsigned long f = 0; f < ulFrames; f += ulBlock)
    {
        // A player slower than the device, now and then.
        if (f % (ulBlock * 10) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(pOut->PushPCM(vWords.data() + f * 2, std::min(ulBlock, ulFrames - f)));
    }
    pOut->Stop();
    const Bytes vCapture = clSimAudio::Capture(kDev);
    Bytes vWant;
    for (int w : vWords)
        AppendSample(vWant, w, "s32");
    ASSERT_EQ(vWant.size(), vCapture.size());
    EXPECT_TRUE(vWant == vCapture);
}
