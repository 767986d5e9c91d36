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

constexpr AudioObjectID kDev = 5;

// Interleaved 32-bit words of a sine per channel (a phase offset, so no
// frame is silent throughout).
std::vector<int> Sine(unsigned uChannels, unsigned long ulFrames, double dRate)
{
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
    auto put = [&](uint64_t u, int iBytes, bool bBig) {
        for (int i = 0; i < iBytes; i++)
            v.push_back(static_cast<uint8_t>(u >> (8 * (bBig ? iBytes - 1 - i : i))));
    };
    const bool bBig = strEnc.size() > 2 && strEnc.compare(strEnc.size() - 2, 2, "be") == 0;
    const std::string strBase = bBig ? strEnc.substr(0, strEnc.size() - 2) : strEnc;
    const auto u = static_cast<uint32_t>(iWord);
    if (strBase == "s16")
        put(u >> 16, 2, bBig);
    else if (strBase == "s24")
        put(u >> 8, 3, bBig);
    else if (strBase == "s32")
        put(u, 4, bBig);
    else if (strBase == "f32")
    {
        const float f = static_cast<float>(iWord) / 2147483648.0f;
        uint32_t uf;
        std::memcpy(&uf, &f, 4);
        put(uf, 4, bBig);
    }
    else if (strBase == "f64")
    {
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
    void TearDown() override { clSimAudio::Reset(); }

    // One simulated device, played fast into memory; silent periods (the
    // primed buffer, underruns) are left out of the capture.
    static void Device(const std::string &strVirtual, const std::string &strExtra = "")
    {
        clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100, 48000, 96000, 176400\n"
                              "streams = out 8\nperiod = 240\npace = fast\ncapture = memory\ndrop_silence = 1\n"
                              "virtual = " +
            strVirtual + "\nphysical = *:s24:2\n" + strExtra);
    }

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
        out.SetBufferTime(4800.0 / uRate);   // a whole number of periods
        out.Start();
        const unsigned long ulBlock = 480;
        const unsigned long ulFrames = vWords.size() / out.GetChannels();
        for (unsigned long f = 0; f < ulFrames; f += ulBlock)
            EXPECT_TRUE(out.PushPCM(vWords.data() + f * out.GetChannels(), std::min(ulBlock, ulFrames - f)));
        out.Stop();
        EXPECT_FALSE(clSimAudio::IsRunning(kDev));
        return clSimAudio::Capture(kDev);
    }
};

TEST_F(CoreStreaming, SinePlaysBitForBitInEveryDeviceFormat)
{
    for (const char *cpEnc : {"s16", "s16be", "s24", "s24be", "s32", "s32be", "f32", "f32be", "f64", "f64be"})
    {
        for (const char *cpLayout : {"", "+ni"})
        {
            SCOPED_TRACE(std::string(cpEnc) + cpLayout);
            Device(std::string("48000:") + cpEnc + ":2" + cpLayout);
            vlt_test::clLogCapture log;
            clXmlElement settings("coreaudio");
            auto pOut = Output(settings, 2);
            const auto vWords = Sine(2, 4800, 48000);
            const Bytes vCapture = Play(*pOut, 48000, vWords);
            Bytes vWant;
            for (int w : vWords)
                AppendSample(vWant, w, cpEnc);
            if (vWant.size() != vCapture.size())
                for (auto &l : log.Lines())
                    std::printf("%s\n", l.c_str());
            ASSERT_EQ(vWant.size(), vCapture.size());
            EXPECT_TRUE(vWant == vCapture);
            EXPECT_EQ(48000.0, clSimAudio::NominalRate(kDev));
        }
    }
}

}  // namespace
