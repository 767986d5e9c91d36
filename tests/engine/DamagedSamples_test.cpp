// Float files whose samples are damaged (infinite, not a number, or far
// beyond any recording) played through the whole engine onto a simulated
// device: the damaged sample costs the music no more than itself, and the
// person hears of it once, by the file's name.
#include "EngineTestSupport.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "dsp/core/DSPOp.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;
constexpr AudioObjectID DEVICE = 5;
constexpr unsigned RATE = 44100;
constexpr double LEVEL = 0.5;

// A stereo float WAV (IEEE float, 4 or 8 bytes a sample) of a 1 kHz sine at
// LEVEL in both channels, one second long, whose left channel holds dDamage
// at each of the frames in vecAt. Written here: a converting tool would
// clip the very values the test is about.
void WriteFloatWav(const std::string &strPath, unsigned uBytes, double dDamage, const std::vector<long> &vecAt)
{
    const uint32_t uFrames = RATE;
    std::vector<unsigned char> vecData;
    auto Put = [&](double d) {
        unsigned char ac[8];
        if (uBytes == 4)
        {
            const float f = static_cast<float>(d);
            std::memcpy(ac, &f, 4);
        }
        else
            std::memcpy(ac, &d, 8);
        vecData.insert(vecData.end(), ac, ac + uBytes);
    };
    for (uint32_t k = 0; k < uFrames; k++)
    {
        const double d = LEVEL * sin(2.0 * M_PI * 1000.0 * k / RATE);
        Put(std::find(vecAt.begin(), vecAt.end(), static_cast<long>(k)) != vecAt.end() ? dDamage : d);
        Put(d);
    }
    std::vector<unsigned char> vecFile;
    auto Word = [&](uint32_t u, int iBytes) {
        for (int i = 0; i < iBytes; i++)
            vecFile.push_back(static_cast<unsigned char>(u >> (8 * i)));
    };
    auto Tag = [&](const char *cp) { vecFile.insert(vecFile.end(), cp, cp + 4); };
    Tag("RIFF");
    Word(static_cast<uint32_t>(4 + 24 + 8 + vecData.size()), 4);
    Tag("WAVE");
    Tag("fmt ");
    Word(16, 4);
    Word(3, 2);   // IEEE float
    Word(2, 2);
    Word(RATE, 4);
    Word(RATE * 2 * uBytes, 4);
    Word(2 * uBytes, 2);
    Word(8 * uBytes, 2);
    Tag("data");
    Word(static_cast<uint32_t>(vecData.size()), 4);
    vecFile.insert(vecFile.end(), vecData.begin(), vecData.end());
    std::ofstream(strPath, std::ios::binary)
        .write(reinterpret_cast<const char *>(vecFile.data()), static_cast<std::streamsize>(vecFile.size()));
}

// The largest difference in level between two channels over windows of
// sizeWindow values (those where the right one sounds) in their first
// sizeEnd values, leaving out those that overlap [sizeSkipFrom, sizeSkipTo),
// in dB, and how many were compared. A window that holds a damaged sample
// played as silence changes by that one sample, far below 0.1 dB.
std::pair<double, int> WorstGap(const std::vector<double> &vecLeft, const std::vector<double> &vecRight,
    size_t sizeWindow = RATE / 20, size_t sizeEnd = SIZE_MAX, size_t sizeSkipFrom = 0, size_t sizeSkipTo = 0)
{
    int iWindows = 0;
    double dWorst = 0.0;
    const size_t sizeAll = std::min({vecLeft.size(), vecRight.size(), sizeEnd});
    for (size_t at = 0; at + sizeWindow <= sizeAll; at += sizeWindow)
    {
        if (at < sizeSkipTo && at + sizeWindow > sizeSkipFrom)
            continue;
        double dL = 0.0, dR = 0.0;
        for (size_t i = at; i < at + sizeWindow; i++)
        {
            dL += vecLeft[i] * vecLeft[i];
            dR += vecRight[i] * vecRight[i];
        }
        if (dR < 0.01 * static_cast<double>(sizeWindow))
            continue;
        iWindows++;
        dWorst = std::max(dWorst, std::fabs(10.0 * log10(std::max(dL, 1e-300) / dR)));
    }
    return {dWorst, iWindows};
}

// The notices that tell of damaged samples.
std::vector<std::string> DamageNotices(const std::vector<clString> &vecNotices)
{
    std::vector<std::string> vecDamage;
    for (const clString &strNotice : vecNotices)
        if (std::string(strNotice.c_str()).find("damaged samples") != std::string::npos)
            vecDamage.push_back(strNotice.c_str());
    return vecDamage;
}

// Tracks of 64-bit floats, as a raw float stream delivers them: the tone
// source's sine at LEVEL in both channels, with dDamage in the left channel
// of the first track at lCount frames from lAt; uFrames frames a track.
class clDoubleTransport : public clToneTransport
{
public:
    clDoubleTransport(double dDamageP, long lAtP, long lCountP = 1, uint64_t uFrames = RATE)
        : clToneTransport(RATE, 2, 32, 2, uFrames, LEVEL), dDamage(dDamageP), lAt(lAtP), lCount(lCountP)
    {
        for (clTrack &Track : Tracks)
            Track.Info.bFloat = true;
    }
    size_t GetBlockSize() override { return 588u * 2 * 8; }
    unsigned GetSampleSize() override { return 8; }
    unsigned GetSampleBits() override { return 64; }
    bool IsFloat() override { return true; }
    size_t Read(void *pBuffer, size_t uBlocks) override
    {
        const uint64_t uFrames = std::min<uint64_t>(uBlocks * 588u, Tracks[uTrack].Info.uLength - uPosition);
        double *dpOut = static_cast<double *>(pBuffer);
        for (uint64_t f = 0; f < uFrames; f++)
        {
            const long k = static_cast<long>(uPosition + f);
            const double d = Sample(uTrack + 1, static_cast<uint64_t>(k));
            dpOut[2 * f] = uTrack == 0 && k >= lAt && k < lAt + lCount ? dDamage : d;
            dpOut[2 * f + 1] = d;
        }
        uPosition += uFrames;
        return static_cast<size_t>(uFrames * 2);
    }

private:
    double dDamage;
    long lAt;
    long lCount;
};

class DamagedSamples : public ::testing::Test
{
protected:
    void SetUp() override { dsp_init(); }
    void TearDown() override
    {
        Engine.reset();
        clSimAudio::Reset();
    }

    // A simulated DAC at 44.1 kHz, 32-bit words, as fast as it goes.
    static void Device()
    {
        clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100\nstreams = out 2\nperiod = 512\n"
                              "pace = fast\ncapture = memory\ndrop_silence = 1\nvirtual = *:s32:2\n"
                              "physical = *:s24:2\n");
    }

    void Make()
    {
        ConfigureSimDevice(Config, "44100");
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType;
        Engine->Initialize(strType);
        ASSERT_EQ(strType, "coreaudio");
    }

    // Channel uChannel of the device's words as doubles of full scale.
    static std::vector<double> Captured(unsigned uChannel)
    {
        const std::vector<unsigned char> vecBytes = clSimAudio::Capture(DEVICE);
        std::vector<double> vecX;
        for (size_t i = 4 * uChannel; i + 4 <= vecBytes.size(); i += 8)
        {
            int32_t iWord;
            std::memcpy(&iWord, vecBytes.data() + i, 4);
            vecX.push_back(iWord / 2147483648.0);
        }
        return vecX;
    }

    clMxcsrGuard Mxcsr;
    clLogCapture Log;
    clTempDir Dir;
    clXmlElement Config{"engine"};
    std::unique_ptr<clTestEngine> Engine;
};

}   // namespace

// Two tracks of a folder, the first with damaged samples in its left
// channel: the left channel plays at the right one's level everywhere, in
// the rest of the first track and in the whole second one, and the damage
// is told once, with the first file's name.
TEST_F(DamagedSamples, ADamagedSampleCostsTheMusicNoMoreThanItself)
{
    const double dInf = std::numeric_limits<double>::infinity();
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char *cpName;
        unsigned uBytes;
        double dDamage;
    } aCases[] = {
        {"1e30", 4, 1e30},       {"3.4e38", 4, 3.4e38}, {"-3.4e38", 4, -3.4e38}, {"NaN", 4, dNaN},
        {"inf", 4, dInf},        {"-inf", 4, -dInf},    {"64-bit 1e300", 8, 1e300}, {"64-bit NaN", 8, dNaN},
        {"64-bit 1e30", 8, 1e30},
    };
    int iCase = 0;
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpName);
        const std::string strFolder = Dir.File("album" + std::to_string(iCase++));
        RunTool("mkdir " + Quote(strFolder));
        // Twice in the first track, a few blocks apart, and nowhere in the
        // second.
        WriteFloatWav(strFolder + "/01.wav", Case.uBytes, Case.dDamage, {11025, 22050});
        WriteFloatWav(strFolder + "/02.wav", Case.uBytes, 0.0, {});

        Device();
        Make();
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, (strFolder + "/").c_str()));
        Engine->SetFilter(E::FILTER_NONE);
        Engine->SetDither(0);
        Engine->SetVolume(false, true, 0.0);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
        Engine->Stop();

        const std::vector<double> vecLeft = Captured(0), vecRight = Captured(1);
        ASSERT_EQ(vecLeft.size(), vecRight.size());
        ASSERT_GE(vecLeft.size(), 2u * RATE - 4096);
        const auto [dWorst, iWindows] = WorstGap(vecLeft, vecRight);
        EXPECT_GE(iWindows, 36);
        EXPECT_LT(dWorst, 0.1) << "dB between the channels";

        const std::vector<std::string> vecDamage = DamageNotices(Engine->TakeNotices());
        ASSERT_EQ(vecDamage.size(), 1u);
        // The folder as it was given, then the file's name.
        EXPECT_EQ(vecDamage[0].rfind(strFolder, 0), 0u) << vecDamage[0];
        EXPECT_NE(vecDamage[0].find("/01.wav: damaged samples"), std::string::npos) << vecDamage[0];
        int iLogged = 0;
        for (const std::string &strLine : Log.Lines())
            iLogged += strLine.find("damaged samples") != std::string::npos;
        EXPECT_EQ(iLogged, 1);
        Log.Clear();
        Engine.reset();
        clSimAudio::Reset();
        Config.Clear();
        Config.strName = "engine";
    }
}

// 64-bit floats, the samples of a raw float stream, on the engine's own
// conversion: the same repair, told by the track's name.
TEST_F(DamagedSamples, DoublesAreRepairedAsFloatsAre)
{
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    for (const double dDamage : {1e300, -1e30, dNaN, std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(dDamage);
        clXmlElement *pDefaults = new clXmlElement("defaults");
        pDefaults->SetAttribute("samplerate", "44100");
        Config.AddElement(pDefaults);
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType("null");
        Engine->Initialize(strType);
        clCaptureOutput *pOut = Engine->UseCaptureOutput(2);
        clDoubleTransport Source(dDamage, 5000);
        Engine->UseSource(&Source);
        Engine->SetFilter(E::FILTER_NONE);
        Engine->SetDither(0);
        Engine->SetVolume(false, true, 0.0);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
        Engine->Stop();

        const std::vector<int> vecWords = pOut->Take();
        std::vector<double> vecLeft, vecRight;
        for (size_t i = 0; i + 1 < vecWords.size(); i += 2)
        {
            vecLeft.push_back(vecWords[i] / 2147483648.0);
            vecRight.push_back(vecWords[i + 1] / 2147483648.0);
        }
        ASSERT_GE(vecLeft.size(), 2u * RATE - 4096);
        const auto [dWorst, iWindows] = WorstGap(vecLeft, vecRight);
        EXPECT_GE(iWindows, 36);
        EXPECT_LT(dWorst, 0.1) << "dB between the channels";
        const std::vector<std::string> vecDamage = DamageNotices(Engine->TakeNotices());
        ASSERT_EQ(vecDamage.size(), 1u);
        EXPECT_EQ(vecDamage[0].rfind("track1: damaged samples", 0), 0u) << vecDamage[0];
        Engine.reset();
        Config.Clear();
        Config.strName = "engine";
    }
}

// A burst of damage (100 samples of +inf, as a corrupt block of a file
// gives) through each family of filters, and one sample just beyond +18
// dBFS: away from the damage, the left channel plays at the right one's
// level to the end of the track, and the damage is told.
TEST_F(DamagedSamples, DamageCostsTheChannelNoMoreThanItselfWithEveryFilter)
{
    const double dInf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char *cpName;
        int iFilter;
        unsigned uRate;
        double dValue;
        long lCount;
        // Seconds after the damage not compared: a filter's delay (the
        // closed form's is a quarter of a second).
        double dSkip;
        bool bTold;
    } aCases[] = {
        {"inf burst, none", E::FILTER_NONE, RATE, dInf, 100, 0.05, true},
        {"inf burst, poly-sinc", E::FILTER_POLY_SINC, 2 * RATE, dInf, 100, 0.5, true},
        {"inf burst, poly-sinc minimum phase", E::FILTER_POLY_SINC_MP, 2 * RATE, dInf, 100, 0.5, true},
        {"inf burst, sinc", E::FILTER_SINC, 2 * RATE, dInf, 100, 0.5, true},
        {"inf burst, polynomial", E::FILTER_POLYNOMIAL_2, 2 * RATE, dInf, 100, 0.5, true},
        {"inf burst, closed form", E::FILTER_CLOSED_FORM, 2 * RATE, dInf, 100, 0.5, true},
        {"inf burst, FIR", E::FILTER_FIR, 2 * RATE, dInf, 100, 0.5, true},
        {"inf burst, IIR", E::FILTER_IIR, 2 * RATE, dInf, 100, 0.5, true},
        {"7.95, beyond +18 dBFS", E::FILTER_NONE, RATE, 7.95, 1, 0.05, true},
        {"-7.95, beyond +18 dBFS", E::FILTER_NONE, RATE, -7.95, 1, 0.05, true},
    };
    constexpr long AT = RATE / 4;
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cpName);
        clXmlElement *pDefaults = new clXmlElement("defaults");
        pDefaults->SetAttribute("samplerate", std::to_string(RATE).c_str());
        Config.AddElement(pDefaults);
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType("null");
        Engine->Initialize(strType);
        clCaptureOutput *pOut = Engine->UseCaptureOutput(2);
        clDoubleTransport Source(c.dValue, AT, c.lCount, 3 * RATE);
        Engine->UseSource(&Source);
        Engine->SetFilter(c.iFilter);
        Engine->SetDither(0);
        Engine->SetVolume(false, true, 0.0);
        if (c.uRate != RATE)
            Engine->SetSampleRate(c.uRate);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
        Engine->Stop();

        const std::vector<int> vecWords = pOut->Take();
        std::vector<double> vecLeft, vecRight;
        for (size_t i = 0; i + 1 < vecWords.size(); i += 2)
        {
            vecLeft.push_back(vecWords[i] / 2147483648.0);
            vecRight.push_back(vecWords[i + 1] / 2147483648.0);
        }
        // The first track, in 50 ms windows of the output rate.
        const double dScale = static_cast<double>(c.uRate) / RATE;
        const size_t sizeTrack = static_cast<size_t>(3 * RATE * dScale);
        ASSERT_GE(vecLeft.size(), sizeTrack);
        const size_t sizeFrom = static_cast<size_t>((AT - RATE / 20) * dScale),
                     sizeTo = static_cast<size_t>((AT + c.lCount + c.dSkip * RATE) * dScale);
        const auto [dWorst, iWindows] = WorstGap(vecLeft, vecRight, static_cast<size_t>(RATE / 20 * dScale),
            sizeTrack, sizeFrom, sizeTo);
        EXPECT_GE(iWindows, 30);
        EXPECT_LT(dWorst, 0.1) << "dB between the channels";
        const std::vector<std::string> vecDamage = DamageNotices(Engine->TakeNotices());
        EXPECT_EQ(vecDamage.size(), c.bTold ? 1u : 0u);
        Engine.reset();
        Config.Clear();
        Config.strName = "engine";
    }
}

// A raw stream of 32-bit floats over HTTP with damage in two places: told
// once, by the stream's address, as damage in a file is.
TEST_F(DamagedSamples, DamageInARawFloatStreamIsTold)
{
    std::string strBody;
    for (long k = 0; k < RATE / 2; k++)
        for (int ch = 0; ch < 2; ch++)
        {
            const float f = k == 3000 || k == 15000 ? std::numeric_limits<float>::infinity()
                                                    : static_cast<float>(LEVEL * sin(2.0 * M_PI * 1000.0 * k / RATE));
            strBody.append(reinterpret_cast<const char *>(&f), sizeof(f));
        }
    clHttpTestServer Server;
    stHttpRoute Raw;
    Raw.vecHeaders = {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: float32le",
                      "X-Vorlenta-Raw-SampleRate: 44100", "X-Vorlenta-Raw-Channels: 2"};
    Raw.strBody = strBody;
    Server.Route("/live.raw", Raw);
    clXmlElement *pDefaults = new clXmlElement("defaults");
    pDefaults->SetAttribute("samplerate", "44100");
    Config.AddElement(pDefaults);
    Engine = std::make_unique<clTestEngine>(&Config);
    clString strType("null");
    Engine->Initialize(strType);
    Engine->UseCaptureOutput(2);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    ASSERT_TRUE(Engine->PlaylistAddURI(Server.URL("/live.raw").c_str(), false));
    Engine->SetFilter(E::FILTER_NONE);
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
    Engine->Stop();
    const std::vector<std::string> vecDamage = DamageNotices(Engine->TakeNotices());
    ASSERT_EQ(vecDamage.size(), 1u);
    EXPECT_EQ(vecDamage[0].rfind(Server.URL("/live.raw") + ": damaged samples", 0), 0u) << vecDamage[0];
}
