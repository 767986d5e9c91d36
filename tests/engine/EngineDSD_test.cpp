// DSD output, DSD sources, convolution, speakers, matrix and downmix, end to
// end: files made at test time played through the engine into a simulated
// device (DSD as DoP words), and what the device got decoded and measured.
#include "EngineTestSupport.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <cstring>
#include <fstream>
#include <random>

#include "dsp/core/DSPOp.h"
#include "dsp/sdm/DeltaSigma.h"
#include "formats/dsd/DSD.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/DSDFiles.h"
#include "support/MediaFiles.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;
using DS = clDeltaSigma;
constexpr AudioObjectID DEVICE = 5;
constexpr double TONE = 1000.0;

// Amplitude of the best-fitting sine and the RMS of the rest.
std::pair<double, double> FitSine(const std::vector<double> &vecX, double dFreq, double dRate)
{
    double dC = 0.0, dS = 0.0;
    const size_t n = vecX.size();
    for (size_t i = 0; i < n; i++)
    {
        const double w = 2.0 * M_PI * dFreq * static_cast<double>(i) / dRate;
        dC += vecX[i] * cos(w);
        dS += vecX[i] * sin(w);
    }
    dC *= 2.0 / static_cast<double>(n);
    dS *= 2.0 / static_cast<double>(n);
    double dResidual = 0.0;
    for (size_t i = 0; i < n; i++)
    {
        const double w = 2.0 * M_PI * dFreq * static_cast<double>(i) / dRate;
        const double e = vecX[i] - dC * cos(w) - dS * sin(w);
        dResidual += e * e;
    }
    return {hypot(dC, dS), sqrt(dResidual / static_cast<double>(n))};
}

// dSeconds of vecX from dSkip seconds after the signal first passes 0.05.
// The tones measured so last 0.8 s: a fifth of a second to settle, half a
// second measured and a tenth to spare (the chain's delay); more sound after
// the window would only be played and never looked at.
std::vector<double> ToneWindow(const std::vector<double> &vecX, double dRate, double dSkip, double dSeconds)
{
    size_t sizeOnset = 0;
    while (sizeOnset < vecX.size() && fabs(vecX[sizeOnset]) < 0.05)
        sizeOnset++;
    const size_t sizeFrom = sizeOnset + static_cast<size_t>(dSkip * dRate);
    const size_t sizeTo = sizeFrom + static_cast<size_t>(dSeconds * dRate);
    if (sizeTo > vecX.size())
        return {};
    return std::vector<double>(vecX.begin() + static_cast<long>(sizeFrom), vecX.begin() + static_cast<long>(sizeTo));
}

// A sine modulated to DSD at uRate, uChannels alike, in DSF's layout (blocks
// of uBlock bytes per channel, least significant bit first). The bytes of
// channel 0 as the engine reads them (most significant bit first) go to
// pvecBytes. With bDistinct, channel c carries the bytes of channel 0 turned
// by c bytes, so a channel read from another's place shows.
DsdBytes SineDsf(double dSeconds, unsigned uRate, unsigned uChannels, double dAmplitude,
    std::vector<uint8_t> *pvecBytes = nullptr, unsigned uBlock = 4096, bool bDistinct = false)
{
    const long lPCM = static_cast<long>(dSeconds * 44100.0);
    std::vector<double> vecPCM(static_cast<size_t>(lPCM));
    for (long i = 0; i < lPCM; i++)
        vecPCM[static_cast<size_t>(i)] = dAmplitude * sin(2.0 * M_PI * TONE * static_cast<double>(i) / 44100.0);
    clDeltaSigma Modulator;
    Modulator.Initialize(44100, uRate, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD7, DS::INTEGRATOR_IIR, nullptr);
    Modulator.SetGain(1.0);
    std::vector<uint8_t> vecBytes(static_cast<size_t>(Modulator.GetOutputSize(lPCM)));
    bool bClipped = false;
    const long lBytes = Modulator.Process(vecBytes.data(), static_cast<long>(vecBytes.size()), vecPCM.data(), lPCM,
        &bClipped);
    // Whole DSF blocks.
    const size_t sizeBlocks = static_cast<size_t>(lBytes) / uBlock;
    vecBytes.resize(sizeBlocks * uBlock);
    if (pvecBytes)
        *pvecBytes = vecBytes;
    DsfSpec Spec;
    Spec.uChannels = uChannels;
    Spec.uChannelType = uChannels == 1 ? 1 : 2;
    Spec.uRate = uRate;
    Spec.uBlock = uBlock;
    for (size_t b = 0; b < sizeBlocks; b++)
        for (unsigned c = 0; c < uChannels; c++)
            for (size_t j = 0; j < uBlock; j++)
            {
                const size_t sizeAt = b * uBlock + j + (bDistinct ? c : 0);
                uint8_t u = vecBytes[sizeAt % vecBytes.size()];
                uint8_t r = 0;
                for (int k = 0; k < 8; k++)
                    r |= static_cast<uint8_t>(((u >> k) & 1) << (7 - k));
                Spec.vSound.push_back(r);
            }
    return MakeDsf(Spec);
}

class EngineDSD : public ::testing::Test
{
protected:
    void SetUp() override { dsp_init(); }
    void TearDown() override
    {
        Engine.reset();
        clSimAudio::Reset();
    }

    // A DAC of every PCM rate to 768 kHz in 32-bit words; DSD goes to it as
    // DoP (one-bit rates of 16 times the word rate).
    static void Device(unsigned uChannels = 2, unsigned uPeriod = 512, const std::string &strPace = "fast")
    {
        const std::string strCh = std::to_string(uChannels);
        clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100, 48000, 88200, 96000, 176400, 192000, "
                              "352800, 384000, 705600, 768000\nstreams = out " + strCh +
                              "\nperiod = " + std::to_string(uPeriod) + "\npace = " + strPace +
                              "\ncapture = memory\ndrop_silence = 1\nvirtual = *:s32:" + strCh +
                              "\nphysical = *:s24:" + strCh + "\n");
    }

    void Make(const char *cpDefaultRate = "44100", const char *cpBitRate = "2822400", unsigned uChannels = 2)
    {
        Config.SetAttribute("type", "coreaudio");
        Config.SetAttribute("channels", std::to_string(uChannels).c_str());
        clXmlElement *pCore = new clXmlElement("coreaudio");
        pCore->SetAttribute("device", "5");
        pCore->SetAttribute("dev_name", "Test DAC");
        pCore->SetAttribute("pack_sdm", "1");
        Config.AddElement(pCore);
        clXmlElement *pDefaults = new clXmlElement("defaults");
        pDefaults->SetAttribute("samplerate", cpDefaultRate);
        pDefaults->SetAttribute("bitrate", cpBitRate);
        Config.AddElement(pDefaults);
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType;
        Engine->Initialize(strType);
    }

    std::string WriteFile(const std::string &strName, const DsdBytes &vData)
    {
        const std::string strPath = Dir.File(strName);
        std::ofstream(strPath, std::ios::binary).write(reinterpret_cast<const char *>(vData.data()),
            static_cast<std::streamsize>(vData.size()));
        return strPath;
    }

    // The files as a list, played to its end.
    void PlayListToEnd(const std::vector<std::string> &vecFiles)
    {
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        for (const std::string &strFile : vecFiles)
            ASSERT_TRUE(Engine->PlaylistAddFile(strFile.c_str()));
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 120.0));
        Engine->Stop();
    }

    void PlayToEnd(int iKind, const std::string &strFile)
    {
        ASSERT_TRUE(Engine->SetTransport(iKind, strFile.c_str()));
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 120.0));
        Engine->Stop();
    }

    // A DSD file through PCM: decimated, then resampled by poly-sinc to the
    // device's 88.2 kHz, no dither, volume at 0 dB.
    void PlayAsPCMAt88k(const std::string &strFile)
    {
        Device();
        Make("88200");
        EXPECT_FALSE(Engine->SetSDM(false));
        Engine->SetFilter(E::FILTER_POLY_SINC);
        Engine->SetDither(0);
        Engine->SetVolume(false, true, 0.0);
        PlayToEnd(E::TRANSPORT_DSD, strFile);
    }

    static std::vector<int32_t> Words()
    {
        const std::vector<unsigned char> vecBytes = clSimAudio::Capture(DEVICE);
        std::vector<int32_t> vecWords(vecBytes.size() / 4);
        memcpy(vecWords.data(), vecBytes.data(), vecWords.size() * 4);
        return vecWords;
    }

    // Channel c of the PCM capture, as doubles of full scale.
    static std::vector<double> PCM(unsigned c, unsigned uChannels = 2)
    {
        std::vector<double> vecX;
        const std::vector<int32_t> vecWords = Words();
        for (size_t i = c; i < vecWords.size(); i += uChannels)
            vecX.push_back(vecWords[i] / 2147483648.0);
        return vecX;
    }

    // Channel c of the DoP capture as DSD bytes; every word must carry the
    // DoP markers. Periods the device had to fill with the idle pattern (the
    // fast pace outruns the modulators) are left out.
    static std::vector<uint8_t> DoP(unsigned c, unsigned uChannels = 2)
    {
        constexpr size_t PERIOD = 512;
        std::vector<uint8_t> vecBytes;
        const std::vector<int32_t> vecWords = Words();
        for (size_t p = 0; p + PERIOD * uChannels <= vecWords.size(); p += PERIOD * uChannels)
        {
            bool bIdle = true;
            for (size_t i = p; i < p + PERIOD * uChannels && bIdle; i++)
                bIdle = ((static_cast<uint32_t>(vecWords[i]) >> 8) & 0xFFFF) == 0xAAAA;
            if (bIdle)
                continue;
            for (size_t i = p + c; i < p + PERIOD * uChannels; i += uChannels)
            {
                const uint32_t u = static_cast<uint32_t>(vecWords[i]);
                const uint8_t ucMarker = static_cast<uint8_t>(u >> 24);
                EXPECT_TRUE(ucMarker == 0x05 || ucMarker == 0xFA) << std::hex << u;
                if (ucMarker != 0x05 && ucMarker != 0xFA)
                    return {};
                vecBytes.push_back(static_cast<uint8_t>(u >> 16));
                vecBytes.push_back(static_cast<uint8_t>(u >> 8));
            }
        }
        return vecBytes;
    }

    // Level and in-band noise of a 1 kHz tone in DSD bytes: the middle of the
    // decoded signal.
    static std::pair<double, double> MeasureDSD(const std::vector<uint8_t> &vecBytes, unsigned uBitRate)
    {
        const double dRate = uBitRate / 16.0;
        // Half a second from a fifth of a second into the tone.
        const std::vector<double> vecMid = ToneWindow(DecodeDSD(vecBytes), dRate, 0.2, 0.5);
        if (vecMid.empty())
            return {0.0, 1.0};
        // A low-pass at 20 kHz by a windowed sinc keeps the in-band part.
        const long lTaps = 255;
        const double fc = 20000.0 / dRate;
        std::vector<double> vecH(lTaps);
        for (long k = 0; k < lTaps; k++)
        {
            const double m = k - (lTaps - 1) / 2.0;
            const double sinc = m == 0 ? 2.0 * fc : sin(2.0 * M_PI * fc * m) / (M_PI * m);
            vecH[static_cast<size_t>(k)] = sinc * (0.42 - 0.5 * cos(2 * M_PI * k / (lTaps - 1)) +
                                                   0.08 * cos(4 * M_PI * k / (lTaps - 1)));
        }
        std::vector<double> vecY;
        for (size_t i = lTaps; i < vecMid.size(); i++)
        {
            double d = 0.0;
            for (long k = 0; k < lTaps; k++)
                d += vecH[static_cast<size_t>(k)] * vecMid[i - static_cast<size_t>(k)];
            vecY.push_back(d);
        }
        // The converter without its 6 dB gain halves the level.
        auto [dLevel, dNoise] = FitSine(vecY, TONE, dRate);
        return {2.0 * dLevel, 2.0 * dNoise};
    }

    // The next engine of a test starts from an empty configuration.
    void Renew()
    {
        Engine.reset();
        Config.Clear();
        Config.strName = "engine";
    }

    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    std::unique_ptr<clTestEngine> Engine;
};
}   // namespace

// A DSF file three ways: its bytes unchanged to a DSD output (DoP), re-
// modulated at its own rate, and converted to PCM.
TEST_F(EngineDSD, DsfPlaysDirectReModulatedAndAsPCM)
{
    std::vector<uint8_t> vecSource;
    const DsdBytes vFile = SineDsf(0.8, 2822400, 2, 0.5, &vecSource);

    Device();
    Make();
    const std::string strFile = WriteFile("tone.dsf", vFile);
    ASSERT_TRUE(Engine->SetSDM(true));
    PlayToEnd(E::TRANSPORT_DSD, strFile);
    EXPECT_EQ(clSimAudio::NominalRate(DEVICE), 176400.0);
    // The direct road is bit exact: the file's bytes appear in order.
    const std::vector<uint8_t> vecLeft = DoP(0);
    ASSERT_GE(vecLeft.size(), vecSource.size());
    const auto it = std::search(vecLeft.begin(), vecLeft.end(), vecSource.begin(), vecSource.end());
    EXPECT_NE(it, vecLeft.end());

    // With direct_sdm off the bytes are re-modulated at the same rate, the
    // volume (0 dB) the modulators' gain.
    Renew();
    Config.SetAttribute("direct_sdm", "0");
    Device();
    Make();
    ASSERT_TRUE(Engine->SetSDM(true));
    PlayToEnd(E::TRANSPORT_DSD, strFile);
    EXPECT_EQ(clSimAudio::NominalRate(DEVICE), 176400.0);
    {
        const auto [dLevel, dNoise] = MeasureDSD(DoP(1), 2822400);
        EXPECT_NEAR(dLevel, 0.5, 0.02);
        EXPECT_LT(dNoise, 1e-3);
    }

    // To PCM: decimated to 176.4 kHz and resampled to the device's 88.2 kHz;
    // the standard converter without its 6 dB gain halves the level.
    Renew();
    PlayAsPCMAt88k(strFile);
    EXPECT_EQ(clSimAudio::NominalRate(DEVICE), 88200.0);
    const std::vector<double> vecMid = ToneWindow(PCM(0), 88200.0, 0.2, 0.5);
    ASSERT_FALSE(vecMid.empty());
    const auto [dLevel, dNoise] = FitSine(vecMid, TONE, 88200.0);
    EXPECT_NEAR(dLevel, 0.25, 0.01);
    EXPECT_LT(dNoise, 1e-3);
}

// DSF files store a block of each channel in turn; the block size is the
// file's own. Every channel keeps its own bytes, whatever that size, both on
// the direct road and converted to PCM. The longest blocks the player takes
// last long enough that a read of several is more than the output's queue
// holds at once: their files run long enough for such reads.
TEST_F(EngineDSD, DsfOfAnyBlockSizeKeepsItsChannelsApart)
{
    for (unsigned uBlock : {1000u, 1001u, 333u, 4095u, 16u, 65536u, 81920u})
    {
        SCOPED_TRACE(uBlock);
        std::vector<uint8_t> vecSource;
        DsdBytes vFile = SineDsf(uBlock > 4096 ? 3.0 : 0.8, 2822400, 2, 0.5, &vecSource, uBlock, true);
        // As an encoder writes it: the last block of each channel is filled
        // up, the sample count says where the sound ends.
        const uint64_t uSamples = vecSource.size() * 8 - 8 * (uBlock / 3);
        for (int k = 0; k < 8; k++)
            vFile[64 + k] = static_cast<uint8_t>(uSamples >> (8 * k));
        const std::string strFile = WriteFile("tone.dsf", vFile);
        std::vector<uint8_t> vecTurned(vecSource.size());
        for (size_t i = 0; i < vecSource.size(); i++)
            vecTurned[i] = vecSource[(i + 1) % vecSource.size()];
        Device();
        Make();
        ASSERT_TRUE(Engine->SetSDM(true));
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        ASSERT_TRUE(Engine->PlaylistAddFile(strFile.c_str()));
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 120.0));
        Engine->Stop();
        // A stretch from the middle of each channel, found in order in the
        // channel it belongs to.
        const std::vector<uint8_t> vecL = DoP(0), vecR = DoP(1);
        const size_t sizeMid = vecSource.size() / 2;
        const std::vector<uint8_t> vecWantL(vecSource.begin() + static_cast<long>(sizeMid),
            vecSource.begin() + static_cast<long>(sizeMid + 20000));
        const std::vector<uint8_t> vecWantR(vecTurned.begin() + static_cast<long>(sizeMid),
            vecTurned.begin() + static_cast<long>(sizeMid + 20000));
        EXPECT_NE(std::search(vecL.begin(), vecL.end(), vecWantL.begin(), vecWantL.end()), vecL.end());
        EXPECT_NE(std::search(vecR.begin(), vecR.end(), vecWantR.begin(), vecWantR.end()), vecR.end());
        Renew();

        // Converted to PCM, both channels carry the clean tone.
        PlayAsPCMAt88k(strFile);
        for (unsigned c = 0; c < 2; c++)
        {
            const std::vector<double> vecMid = ToneWindow(PCM(c), 88200.0, 0.2, 0.5);
            ASSERT_FALSE(vecMid.empty());
            const auto [dLevel, dNoise] = FitSine(vecMid, TONE, 88200.0);
            EXPECT_NEAR(dLevel, 0.25, 0.01) << "channel " << c;
            EXPECT_LT(dNoise, 1e-3) << "channel " << c;
        }
        Renew();
    }
}

// A refused rate names what stands in the way: a device that takes DSD only
// natively cannot be fed DSD as DoP, which needs PCM at a sixteenth of the
// rate; and a source rate the filter can only reach above the highest rate
// allowed names that limit and the rate it would take.
TEST_F(EngineDSD, RefusedRatesNameWhatStandsInTheWay)
{
    // The reason the playback of a file failed with.
    auto Refusal = [&](int iKind, const std::string &strFile) {
        EXPECT_TRUE(Engine->SetTransport(iKind, strFile.c_str()));
        Engine->Play(-1, false);
        clString strFailure;
        EXPECT_EQ(Engine->WaitPlayOutcome(60000, strFailure), E::PLAY_FAILED);
        EXPECT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
        Engine->Stop();
        return std::string(strFailure.c_str());
    };

    // PCM to 96 kHz, DSD64 natively only: no PCM at 176.4 kHz.
    clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100, 48000, 88200, 96000, 2822400\n"
                          "streams = out 2\nperiod = 512\npace = fast\ncapture = memory\n"
                          "virtual = 44100|48000|88200|96000:s32:2, 2822400:dsd:2\n"
                          "physical = 44100|48000|88200|96000:s24:2, 2822400:dsd:2\n");
    Make();
    const std::string strDsf = WriteFile("tone.dsf", SineDsf(0.2, 2822400, 2, 0.5));
    ASSERT_TRUE(Engine->SetSDM(true));
    EXPECT_EQ(Refusal(E::TRANSPORT_DSD, strDsf), "The output cannot play DSD at 2822400 Hz: it sends DSD as DoP "
                                                 "inside PCM, at 176400 Hz, and the device offers no PCM format at "
                                                 "that rate");
    Renew();

    // A 176.4 kHz source through the minimum-ringing filter, which only
    // raises the rate, with nothing above 96 kHz allowed.
    Device();
    Make("96000");
    const std::string strWav = Dir.File("fast.wav");
    RunTool("sox -D -r 176400 -c 2 -n -b 24 " + Quote(strWav) + " synth 0.2 sine 1000 vol 0.5");
    Engine->SetFilter(E::FILTER_MINRING_FIR);
    EXPECT_EQ(Refusal(E::TRANSPORT_WAV, strWav), "No suitable output rate for 176400 Hz: the resampling filter needs "
                                                 "176400 Hz or more, above the highest rate allowed, 96000 Hz "
                                                 "(\"Sample rate (/ Limit)\" in the settings)");
    Renew();

    // DSD output of a 44.1 kHz source by a modulator that needs DSD256,
    // with DSD64 the highest allowed.
    Device();
    Make("44100", "2822400");
    const std::string strTone = Dir.File("tone.wav");
    RunTool("sox -D -r 44100 -c 2 -n -b 24 " + Quote(strTone) + " synth 0.2 sine 1000 vol 0.5");
    ASSERT_TRUE(Engine->SetSDM(true));
    Engine->SetOversampling(DS::OVERSAMPLER_POLY_SINC);
    Engine->SetModulator(DS::MODULATOR_DSD7_256);
    EXPECT_EQ(Refusal(E::TRANSPORT_WAV, strTone), "No suitable output rate for 44100 Hz: the oversampling filter and "
                                                  "modulator need 11289600 Hz or more, above the highest rate "
                                                  "allowed, 2822400 Hz (\"Bit rate (/ Limit)\" in the settings)");
}

// After the last track the engine pushes silence that carries the chain's
// tail out: for a DSD source the same stretch of time as for PCM (half a
// second of stereo, a second of mono), not the DSD rate's count of bits
// taken for as many bytes (4 s of stereo, 8 s of mono). A device with a
// clock plays it in real time, so the list ends that soon after its music.
TEST_F(EngineDSD, EndOfTheListIsFollowedByAsMuchSilenceAsPCMs)
{
    for (const unsigned uChannels : {2u, 1u})
    {
        SCOPED_TRACE(std::to_string(uChannels) + " channels");
        Device(2, 512, "realtime");
        Make();
        const std::string strFile = WriteFile("short.dsf", SineDsf(0.2, 2822400, uChannels, 0.5));
        ASSERT_TRUE(Engine->SetSDM(true));
        const auto tStart = std::chrono::steady_clock::now();
        PlayToEnd(E::TRANSPORT_DSD, strFile);
        const double dPlayed = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        // 0.2 s of music and 0.5 or 1 s of silence, however busy the machine.
        EXPECT_GT(dPlayed, 0.2 + 0.5 * 2 / uChannels);
        EXPECT_LT(dPlayed, 3.9);
        Renew();
    }
}

// PCM to DSD64, 128 and 256 through every modulator kind, decoded back.
TEST_F(EngineDSD, PCMToDSDThroughEachModulator)
{
    const struct
    {
        unsigned uRate;
        int iModulator;
    } aCases[] = {{2822400, DS::MODULATOR_DSD5}, {2822400, DS::MODULATOR_DSD5V2}, {2822400, DS::MODULATOR_DSD7},
                  {5644800, DS::MODULATOR_ASDM5}, {11289600, DS::MODULATOR_DSD5V2_256},
                  {11289600, DS::MODULATOR_DSD7_256}, {11289600, DS::MODULATOR_ASDM7}};
    const std::string strWav = Dir.File("tone.wav");
    RunTool("sox -D -n -r 44100 -b 24 -c 2 " + Quote(strWav) + " synth 0.8 sine 1000 vol 0.5");
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(std::to_string(c.uRate) + "/" + std::to_string(c.iModulator));
        Device();
        Make("44100", std::to_string(c.uRate).c_str());
        ASSERT_TRUE(Engine->SetSDM(true));
        Engine->SetOversampling(DS::OVERSAMPLER_POLY_SINC_2S);
        Engine->SetModulator(c.iModulator);
        PlayToEnd(E::TRANSPORT_WAV, strWav);
        EXPECT_EQ(clSimAudio::NominalRate(DEVICE), c.uRate / 16.0);
        const auto [dLevel, dNoise] = MeasureDSD(DoP(0), c.uRate);
        // The modulators' fixed headroom of 3 dB.
        EXPECT_NEAR(dLevel, 0.5 * pow(10.0, -3.0 / 20.0), 0.02);
        EXPECT_LT(dNoise, 3e-4);
        Renew();
    }
}

// The closed-form oversamplers take the music whole: from the tone's first
// peak to its last, no silent stretch and the source's length.
TEST_F(EngineDSD, ClosedFormOversamplersPlayTheWholeSource)
{
    const std::string strWav = Dir.File("tone.wav");
    RunTool("sox -D -n -r 44100 -b 24 -c 2 " + Quote(strWav) + " synth 0.8 sine 1000 vol 0.5");
    for (const int iOversampler : {DS::OVERSAMPLER_CLOSED_FORM, DS::OVERSAMPLER_CLOSED_FORM_FAST})
    {
        SCOPED_TRACE(iOversampler);
        Device();
        Make("44100", "2822400");
        ASSERT_TRUE(Engine->SetSDM(true));
        Engine->SetOversampling(iOversampler);
        PlayToEnd(E::TRANSPORT_WAV, strWav);
        const std::vector<double> vecX = DecodeDSD(DoP(0));
        const double dRate = 2822400 / 16.0;
        // The modulators' headroom of 3 dB and the converter's halving leave
        // peaks of 0.177.
        const auto Loud = [&](size_t i) { return fabs(vecX[i]) > 0.15; };
        size_t sizeOnset = 0, sizeEnd = vecX.size();
        while (sizeOnset < sizeEnd && !Loud(sizeOnset))
            sizeOnset++;
        while (sizeEnd > sizeOnset && !Loud(sizeEnd - 1))
            sizeEnd--;
        size_t sizeRun = 0, sizeLongest = 0;
        for (size_t i = sizeOnset; i < sizeEnd; i++)
        {
            sizeRun = fabs(vecX[i]) < 1e-3 ? sizeRun + 1 : 0;
            sizeLongest = std::max(sizeLongest, sizeRun);
        }
        EXPECT_LT(sizeLongest, 4u);
        EXPECT_NEAR(static_cast<double>(sizeEnd - sizeOnset), 0.8 * dRate, dRate / 1000.0);
        Renew();
    }
}

// Two DSD tracks of one run in a playlist, straight to a DSD output: the
// music passes whole across the change of track, also where the second has
// another rate and the device starts anew for it, and where the second is a
// DSDIFF file (another block size: the chain is built anew) through speaker
// delays, which carry on into it; only where playback starts and where it
// ends is a block of each channel silenced.
TEST_F(EngineDSD, PlaylistJoinsDsdTracksWholeAndSilencesTheRunsEdges)
{
    constexpr size_t BLOCK = 4096, BLOCKS = 10;
    // DSDIFF's blocks: 13.3 ms.
    constexpr size_t DFF_BLOCK = 2822400 / 600;
    // Bytes as the engine reads them, channel by channel; none is a silence
    // pattern, so every music byte can be told from what the chain and the
    // device put around it.
    std::mt19937 Rng(17);
    auto Music = [&](size_t sizeBytes) {
        std::vector<uint8_t> v(sizeBytes);
        for (uint8_t &u : v)
            do
                u = static_cast<uint8_t>(Rng());
            while (u == 0xAA || u == 0x96 || u == 0x69);
        return v;
    };
    auto Reversed = [](uint8_t u) {
        uint8_t r = 0;
        for (int k = 0; k < 8; k++)
            r |= static_cast<uint8_t>(((u >> k) & 1) << (7 - k));
        return r;
    };
    const auto IsMusic = [](uint8_t u) { return u != 0xAA && u != 0x96 && u != 0x69; };
    const struct
    {
        uint32_t uSecondRate;
        bool bDff;
    } aCases[] = {{2822400, false}, {5644800, false}, {2822400, true}};
    for (const auto &k : aCases)
    {
        const uint32_t uSecondRate = k.uSecondRate;
        SCOPED_TRACE(testing::Message() << uSecondRate << (k.bDff ? ", DSDIFF through speaker delays" : ""));
        const bool bRestart = uSecondRate != 2822400;
        const size_t sizeLastBlock = k.bDff ? DFF_BLOCK : BLOCK;
        std::vector<uint8_t> avecTrack[2][2];   // [track][channel]
        std::vector<std::string> vecFiles;
        for (int t = 0; t < 2; t++)
        {
            const size_t sizeBytes = t == 1 && k.bDff ? 9 * DFF_BLOCK : BLOCK * BLOCKS;
            avecTrack[t][0] = Music(sizeBytes);
            avecTrack[t][1] = Music(sizeBytes);
            if (t == 1 && k.bDff)
            {
                DsdBytes vecSound;
                for (size_t j = 0; j < sizeBytes; j++)
                    for (int c = 0; c < 2; c++)
                        vecSound.push_back(avecTrack[t][c][j]);
                vecFiles.push_back(WriteFile("track2.dff", MakeDff({"SLFT", "SRGT"}, vecSound)));
                continue;
            }
            DsfSpec Spec;
            Spec.uBlock = BLOCK;
            Spec.uRate = t == 0 ? 2822400 : uSecondRate;
            for (size_t b = 0; b < BLOCKS; b++)
                for (int c = 0; c < 2; c++)
                    for (size_t j = 0; j < BLOCK; j++)
                        Spec.vSound.push_back(Reversed(avecTrack[t][c][b * BLOCK + j]));
            vecFiles.push_back(WriteFile("track" + std::to_string(t + 1) + ".dsf", MakeDsf(Spec)));
        }

        // Periods that end inside the tracks' blocks.
        Device(2, 1000);
        if (k.bDff)
        {
            clXmlElement *pSpeakers = new clXmlElement("speakers");
            pSpeakers->SetAttribute("enabled", "1");
            for (const char *cpChannel : {"0", "1"})
            {
                clXmlElement *pSpeaker = new clXmlElement("speaker");
                pSpeaker->SetAttribute("channel", cpChannel);
                pSpeaker->SetAttribute("level", "0");
                pSpeaker->SetAttribute("distance", *cpChannel == '0' ? "300" : "150");
                pSpeakers->AddElement(pSpeaker);
            }
            Config.AddElement(pSpeakers);
        }
        Make("44100", "5644800");
        ASSERT_TRUE(Engine->SetSDM(true));
        PlayListToEnd(vecFiles);
        EXPECT_EQ(clSimAudio::NominalRate(DEVICE), uSecondRate / 16.0);
        for (unsigned c = 0; c < 2; c++)
        {
            SCOPED_TRACE(c);
            // The first track but its first block, then the second but its
            // last, in one stretch; where the device starts anew for the
            // second's rate, the first plays to its last byte before, and
            // the second starts in silence after.
            std::vector<uint8_t> vecFirst(avecTrack[0][c].begin() + BLOCK, avecTrack[0][c].end());
            std::vector<uint8_t> vecSecond(avecTrack[1][c].begin() + (bRestart ? BLOCK : 0),
                avecTrack[1][c].end() - static_cast<long>(sizeLastBlock));
            if (!bRestart)
            {
                vecFirst.insert(vecFirst.end(), vecSecond.begin(), vecSecond.end());
                vecSecond.clear();
            }
            const std::vector<uint8_t> vecGot = DoP(c);
            const auto itFirst = std::search(vecGot.begin(), vecGot.end(), vecFirst.begin(), vecFirst.end());
            EXPECT_TRUE(itFirst != vecGot.end());
            EXPECT_TRUE(std::search(itFirst, vecGot.end(), vecSecond.begin(), vecSecond.end()) != vecGot.end());
            // And nothing else of the music: the edges were silence.
            EXPECT_EQ(static_cast<size_t>(std::count_if(vecGot.begin(), vecGot.end(), IsMusic)),
                vecFirst.size() + vecSecond.size());
        }
        if (!bRestart)
        {
            // Playback started at the second track starts from silence again.
            clSimAudio::ClearCapture(DEVICE);
            Engine->Play(2, false);
            ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 120.0));
            Engine->Stop();
            const std::vector<uint8_t> vecWant(avecTrack[1][0].begin() + static_cast<long>(sizeLastBlock),
                avecTrack[1][0].end() - static_cast<long>(sizeLastBlock));
            const std::vector<uint8_t> vecGot = DoP(0);
            EXPECT_TRUE(std::search(vecGot.begin(), vecGot.end(), vecWant.begin(), vecWant.end()) != vecGot.end());
            EXPECT_EQ(static_cast<size_t>(std::count_if(vecGot.begin(), vecGot.end(), IsMusic)), vecWant.size());
        }
        Renew();
        clSimAudio::Reset();
    }
}

// A DSD64 track, then a DSD128 one, to a PCM output at their own rates after
// the conversion (176.4 and 352.8 kHz): the device starts anew for the second,
// and the first plays to its end before, its last bytes brought out of the
// converter whole; each comes out as the converter makes it of the track on
// its own, from its first silenced block to its last sample's ringing.
TEST_F(EngineDSD, DsdTracksToPCMPlayWholeThroughTheConverter)
{
    constexpr size_t BLOCK = 4096;
    std::vector<uint8_t> avecBytes[2];
    const std::string astrFile[2] = {WriteFile("dsd64.dsf", SineDsf(0.3, 2822400, 2, 0.5, &avecBytes[0])),
        WriteFile("dsd128.dsf", SineDsf(0.3, 5644800, 2, 0.5, &avecBytes[1]))};
    Device();
    Make("352800");
    ASSERT_FALSE(Engine->SetSDM(false));
    Engine->SetFilter(E::FILTER_NONE);
    Engine->SetDither(0);
    Engine->SetVolume(false, true, 0.0);
    PlayListToEnd({astrFile[0], astrFile[1]});
    EXPECT_EQ(clSimAudio::NominalRate(DEVICE), 352800.0);

    const std::vector<double> vecGot = PCM(0);
    size_t sizeAt = 0;
    for (int t = 0; t < 2; t++)
    {
        SCOPED_TRACE(t == 0 ? "DSD64" : "DSD128");
        // The track as the list plays it: its first block silenced, its last
        // too where no DSD track follows; then silence.
        std::vector<uint8_t> vecBytes = avecBytes[t];
        std::fill(vecBytes.begin(), vecBytes.begin() + BLOCK, 0xAA);
        if (t == 1)
            std::fill(vecBytes.end() - BLOCK, vecBytes.end(), 0xAA);
        vecBytes.insert(vecBytes.end(), 8 * BLOCK, t == 1 ? 0xAA : 0x96);
        const std::vector<double> vecWant = DecodeDSD(vecBytes);
        // From where the music starts (the converter's own start, in the
        // silence before, left out) to where it has rung out below -80 dB.
        size_t sizeFrom = BLOCK / 4;
        while (sizeFrom < vecWant.size() && fabs(vecWant[sizeFrom]) < 1e-3)
            sizeFrom++;
        size_t sizeTo = vecWant.size();
        while (sizeTo > sizeFrom && fabs(vecWant[sizeTo - 1]) < 1e-4)
            sizeTo--;
        // The same start in what the device played.
        constexpr size_t MATCH = 256;
        ASSERT_GT(sizeTo - sizeFrom, MATCH);
        double dBest = 1e30;
        for (size_t at = sizeAt; at + MATCH < std::min(vecGot.size(), sizeAt + 100000); at++)
        {
            double dErr = 0.0;
            for (size_t j = 0; j < MATCH && dErr < dBest; j++)
                dErr += fabs(vecGot[at + j] - vecWant[sizeFrom + j]);
            if (dErr < dBest)
            {
                dBest = dErr;
                sizeAt = at;
            }
        }
        ASSERT_LT(dBest, 1e-3) << "the track's start is not there";
        ASSERT_LE(sizeAt + (sizeTo - sizeFrom), vecGot.size()) << "the track is cut short";
        double dWorst = 0.0;
        size_t sizeWorst = 0;
        for (size_t i = 0; i < sizeTo - sizeFrom; i++)
            if (fabs(vecGot[sizeAt + i] - vecWant[sizeFrom + i]) > dWorst)
            {
                dWorst = fabs(vecGot[sizeAt + i] - vecWant[sizeFrom + i]);
                sizeWorst = i;
            }
        EXPECT_LT(dWorst, ldexp(1.0, -22)) << "at " << sizeWorst << " of " << sizeTo - sizeFrom;
        sizeAt += sizeTo - sizeFrom;
    }
}

// A DSD64 file to DSD256: decimated to PCM, oversampled and modulated anew.
TEST_F(EngineDSD, Dsd64ToDsd256ThroughPCM)
{
    const std::string strFile = WriteFile("tone.dsf", SineDsf(0.8, 2822400, 2, 0.5));
    Device();
    Config.SetAttribute("direct_sdm", "0");
    Make("44100", "11289600");
    ASSERT_TRUE(Engine->SetSDM(true));
    Engine->SetOversampling(DS::OVERSAMPLER_POLY_SINC);
    Engine->SetModulator(DS::MODULATOR_ASDM7);
    PlayToEnd(E::TRANSPORT_DSD, strFile);
    EXPECT_TRUE(Has(Log, ' ', "DSD converted through PCM at 176400"));
    EXPECT_EQ(clSimAudio::NominalRate(DEVICE), 705600.0);
    // Half the level through the converter, the volume (0 dB) as gain.
    const auto [dLevel, dNoise] = MeasureDSD(DoP(0), 11289600);
    EXPECT_NEAR(dLevel, 0.25, 0.01);
    EXPECT_LT(dNoise, 1e-3);
}

namespace
{
// A mono float WAV of the given samples.
void WriteFloatWav(const std::string &strPath, const std::vector<float> &vecSamples, unsigned uRate = 44100,
    unsigned uChannels = 1)
{
    const uint32_t uData = static_cast<uint32_t>(vecSamples.size() * 4);
    DsdBytes v = DsdStr("RIFF") + LE(36 + uData, 4) + DsdStr("WAVEfmt ") + LE(16, 4) + LE(3, 2) + LE(uChannels, 2) +
                 LE(uRate, 4) + LE(uRate * 4 * uChannels, 4) + LE(4 * uChannels, 2) + LE(32, 2) + DsdStr("data") +
                 LE(uData, 4);
    const size_t sizeHead = v.size();
    v.resize(sizeHead + uData);
    memcpy(v.data() + sizeHead, vecSamples.data(), uData);
    std::ofstream(strPath, std::ios::binary).write(reinterpret_cast<const char *>(v.data()),
        static_cast<std::streamsize>(v.size()));
}


// The first index whose magnitude passes dThreshold.
size_t Onset(const std::vector<double> &vecX, double dThreshold)
{
    size_t i = 0;
    while (i < vecX.size() && fabs(vecX[i]) <= dThreshold)
        i++;
    return i;
}

class EngineProcessing : public EngineDSD
{
protected:
    // Channel c of a 24-bit WAV file of uChannels channels, full scale 1.
    static std::vector<double> Samples24(const std::string &strPath, unsigned uChannels, unsigned c)
    {
        std::vector<double> vecX;
        const std::vector<int32_t> vecAll = WavSamples(strPath, 3);
        for (size_t i = c; i < vecAll.size(); i += uChannels)
            vecX.push_back(vecAll[i] / 8388608.0);
        return vecX;
    }
    // The samples of a mono float WAV file.
    static std::vector<double> FloatSamples(const std::string &strPath)
    {
        std::vector<double> vecH;
        const std::vector<uint8_t> vecData = WavData(strPath);
        for (size_t i = 0; i + 4 <= vecData.size(); i += 4)
        {
            float f;
            memcpy(&f, vecData.data() + i, 4);
            vecH.push_back(f);
        }
        return vecH;
    }
    // What the device got is the whole linear convolution of vecX with vecH
    // (the response's tail included), computed here in double precision,
    // to within dLimit.
    static void ExpectDirectConvolution(const std::vector<double> &vecGot, const std::vector<double> &vecX,
        const std::vector<double> &vecH, double dLimit = 2e-6)
    {
        ASSERT_FALSE(vecX.empty());
        ASSERT_FALSE(vecH.empty());
        std::vector<double> vecWant(vecX.size() + vecH.size() - 1);
        for (size_t i = 0; i < vecWant.size(); i++)
        {
            double d = 0.0;
            for (size_t k = (i >= vecX.size() ? i - vecX.size() + 1 : 0); k < vecH.size() && k <= i; k++)
                d += vecH[k] * vecX[i - k];
            vecWant[i] = d;
        }
        // The chain's latency: the lag at which a stretch of the expected
        // signal matches best. The device leaves out periods that are silent
        // throughout, which may take some of a delayed response's own
        // leading silence: the lag may be negative.
        long lLag = 0;
        double dBest = 1e30;
        for (long l = -4096; l < 8192 && static_cast<size_t>(l + 6000) < vecGot.size(); l++)
        {
            double dErr = 0.0;
            for (long i = 5000; i < 6000 && dErr < dBest; i++)
                dErr += fabs(vecGot[static_cast<size_t>(i + l)] - vecWant[static_cast<size_t>(i)]);
            if (dErr < dBest)
            {
                dBest = dErr;
                lLag = l;
            }
        }
        ASSERT_LT(dBest, 1e-3);
        // Up to the end of the response's tail after the last sample of the
        // file; what the device left out before the capture must be silence.
        ASSERT_GE(static_cast<long>(vecGot.size()), static_cast<long>(vecWant.size()) + lLag);
        double dMaxErr = 0.0;
        size_t sizeWorst = 0;
        for (size_t i = 0; i < vecWant.size(); i++)
        {
            const long lAt = static_cast<long>(i) + lLag;
            const double dErr = fabs((lAt >= 0 ? vecGot[static_cast<size_t>(lAt)] : 0.0) - vecWant[i]);
            if (dErr > dMaxErr)
            {
                dMaxErr = dErr;
                sizeWorst = i;
            }
        }
        EXPECT_LT(dMaxErr, dLimit) << "worst at " << sizeWorst << " of " << vecWant.size() << ", lag " << lLag;
    }

    // PCM at the source rate, no dither, no volume ramp: what the device gets
    // is the chain's own arithmetic.
    void MakePlain(unsigned uChannels = 2)
    {
        Config.SetAttribute("volume_limit", "0");
        Config.SetAttribute("volume_min", "0");
        Make("44100", "2822400", uChannels);
        Engine->SetFilter(E::FILTER_NONE);
        Engine->SetDither(0);
    }
    // The simulated device and a plain engine that convolves both channels
    // with the response by the method (engine "0" overlap-save, "1"
    // overlap-add).
    void MakeConvolving(const std::string &strImpulse, const char *cpMethod)
    {
        Device();
        clXmlElement *pConv = Child("convolution", {{"enabled", "1"}, {"engine", cpMethod}, {"gain_comp", "0"}});
        pConv->AddElement(Child("impulse", {{"channel", "0"}, {"wav", strImpulse}}));
        pConv->AddElement(Child("impulse", {{"channel", "1"}, {"wav", strImpulse}}));
        Config.AddElement(pConv);
        MakePlain();
        ASSERT_TRUE(Engine->IsConvolutionReady());
        EXPECT_TRUE(Engine->Conv(true));
    }
    clXmlElement *Child(const char *cpName, std::initializer_list<std::pair<const char *, std::string>> attrs)
    {
        clXmlElement *p = new clXmlElement(cpName);
        for (const auto &[cpKey, strValue] : attrs)
            p->SetAttribute(cpKey, strValue.c_str());
        return p;
    }
    std::string Sox(const std::string &strName, unsigned uChannels, const std::string &strEffects)
    {
        const std::string strPath = Dir.File(strName);
        RunTool("sox -D -n -r 44100 -b 24 -c " + std::to_string(uChannels) + " " + Quote(strPath) + " " + strEffects);
        return strPath;
    }
};
}   // namespace

// Convolution against a direct convolution of the file with the impulse: a
// Dirac, a delay with gain, and a room response made by sox's reverb, by both
// methods, to the end of the response's tail after the file's last sample
// (the drain at the end brings it through the filters).
TEST_F(EngineProcessing, ConvolutionMatchesDirectConvolution)
{
    const std::string strDirac = Dir.File("dirac.wav");
    WriteFloatWav(strDirac, {1.0f, 0.0f, 0.0f, 0.0f});
    const std::string strDelay = Dir.File("delay.wav");
    std::vector<float> vecDelay(301, 0.0f);
    vecDelay[300] = 0.5f;
    WriteFloatWav(strDelay, vecDelay);
    const std::string strRoom = Dir.File("room.wav");
    RunTool("sox -D " + Quote(strDirac) + " -b 32 -e float " + Quote(strRoom) + " pad 0 0.2 reverb 60 50 40 vol 0.5");
    // A sweep never repeats itself, so the lag that matches is the only one.
    const std::string strSource = Sox("src.wav", 2, "synth 1 sine 300-3000 vol 0.3");

    // Overlap-add and overlap-save for each.
    const std::pair<std::string, const char *> aCases[] = {{strDirac, "1"}, {strDelay, "1"}, {strRoom, "1"},
        {strDirac, "0"}, {strDelay, "0"}, {strRoom, "0"}};
    for (const auto &[strImpulse, cpMethod] : aCases)
    {
        SCOPED_TRACE(strImpulse + " engine " + cpMethod);
        MakeConvolving(strImpulse, cpMethod);
        PlayToEnd(E::TRANSPORT_WAV, strSource);

        ExpectDirectConvolution(PCM(0), Samples24(strSource, 2, 0), FloatSamples(strImpulse));
        Renew();
    }
}

// Tracks of one rate but of other widths and channel counts, through a
// room's response: the output plays on from one to the next, and the device
// gets the whole convolution of the tracks one after the other, each one's
// tail ringing on into the next, as one file of them all would give.
TEST_F(EngineProcessing, TracksOfOtherFormatsJoinWholeThroughConvolution)
{
    const std::string strDirac = Dir.File("dirac.wav");
    WriteFloatWav(strDirac, {1.0f, 0.0f, 0.0f, 0.0f});
    const std::string strRoom = Dir.File("room.wav");
    RunTool("sox -D " + Quote(strDirac) + " -b 32 -e float " + Quote(strRoom) + " pad 0 0.1 reverb 60 50 40 vol 0.5");
    const std::string strFirst = Sox("first.wav", 2, "synth 0.25 sine 300-3000 vol 0.3");
    const std::string strSecond = Dir.File("second.wav");
    RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strSecond) + " synth 0.15 sine 3000-500 vol 0.3");
    const std::string strThird = Sox("third.wav", 1, "synth 0.15 sine 700-1400 vol 0.3");
    // The tracks one after the other, each channel (the mono one on both).
    std::vector<double> avecSource[2];
    for (unsigned c = 0; c < 2; c++)
    {
        avecSource[c] = Samples24(strFirst, 2, c);
        const std::vector<int32_t> vecSecond = WavSamples(strSecond, 2);
        for (size_t i = c; i < vecSecond.size(); i += 2)
            avecSource[c].push_back(vecSecond[i] / 32768.0);
        const std::vector<double> vecThird = Samples24(strThird, 1, 0);
        avecSource[c].insert(avecSource[c].end(), vecThird.begin(), vecThird.end());
    }
    for (const char *cpMethod : {"0", "1"})
    {
        SCOPED_TRACE(std::string("engine ") + cpMethod);
        MakeConvolving(strRoom, cpMethod);
        PlayListToEnd({strFirst, strSecond, strThird});
        for (unsigned c = 0; c < 2; c++)
        {
            SCOPED_TRACE(c);
            ExpectDirectConvolution(PCM(c), avecSource[c], FloatSamples(strRoom));
        }
        Renew();
    }
}

// Separate measurements per channel have responses of their own lengths: a
// 512-sample one on the left, a 13267-sample one on the right. Each channel
// is convolved with its own response, the shorter taken as if it went on in
// silence to the longer one's length. A response's name may hold a double
// quote.
TEST_F(EngineProcessing, ImpulsesOfDifferentLengthsEachConvolveTheirChannel)
{
    // Gains that keep the result below full scale: nothing for the limiter.
    std::vector<float> vecShort(512), vecLong(13267);
    for (size_t k = 0; k < vecShort.size(); k++)
        vecShort[k] = static_cast<float>(0.05 * exp(-static_cast<double>(k) / 60.0) * cos(0.3 * static_cast<double>(k)));
    uint32_t uNoise = 12345;
    for (size_t k = 0; k < vecLong.size(); k++)
    {
        uNoise = uNoise * 1664525u + 1013904223u;
        const double dNoise = static_cast<double>(uNoise >> 8) / 8388608.0 - 1.0;
        vecLong[k] = static_cast<float>((k == 0 ? 0.5 : 0.02 * dNoise) * exp(-static_cast<double>(k) / 3000.0));
    }
    const std::string strShort = Dir.File("left \"ir\".wav"), strLong = Dir.File("right-ir.wav");
    WriteFloatWav(strShort, vecShort);
    WriteFloatWav(strLong, vecLong);
    const std::string strSource = Dir.File("src.wav");
    RunTool("sox -D -r 44100 -c 2 -n -b 24 " + Quote(strSource) + " synth 0.5 sine 300-3000 sine 2000-200 vol 0.3");
    Device();
    clXmlElement *pConv = Child("convolution", {{"enabled", "1"}, {"gain_comp", "0"}});
    pConv->AddElement(Child("impulse", {{"channel", "0"}, {"wav", strShort}}));
    pConv->AddElement(Child("impulse", {{"channel", "1"}, {"wav", strLong}}));
    Config.AddElement(pConv);
    MakePlain();
    ASSERT_TRUE(Engine->IsConvolutionReady());
    EXPECT_TRUE(Has(Log, ' ', "Longest IR: 13267"));
    EXPECT_TRUE(Engine->Conv(true));
    PlayToEnd(E::TRANSPORT_WAV, strSource);
    EXPECT_TRUE(Engine->TakeNotices().empty());
    EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
    EXPECT_TRUE(HasPrefix(Log, ' ', "Convolution filter of length 13267 initialized for channel 0 "));
    {
        SCOPED_TRACE("left");
        ExpectDirectConvolution(PCM(0), Samples24(strSource, 2, 0),
            std::vector<double>(vecShort.begin(), vecShort.end()));
    }
    {
        SCOPED_TRACE("right");
        ExpectDirectConvolution(PCM(1), Samples24(strSource, 2, 1),
            std::vector<double>(vecLong.begin(), vecLong.end()));
    }
}

// The magnitude of vecX at dFreq (a single-bin DFT).
double Magnitude(const std::vector<double> &vecX, double dFreq, double dRate)
{
    double dC = 0.0, dS = 0.0;
    for (size_t i = 0; i < vecX.size(); i++)
    {
        const double w = 2.0 * M_PI * dFreq * static_cast<double>(i) / dRate;
        dC += vecX[i] * cos(w);
        dS += vecX[i] * sin(w);
    }
    return hypot(dC, dS);
}

// HF expansion of a response measured at 44.1 kHz and played at 88.2 kHz:
// the resampled response has nothing above its old band edge; the expansion
// fills that band flat, at the level the response has just below the edge,
// in step with the response's peak and with its polarity, and leaves the
// band below as it was. What the device plays for a single impulse of the
// music is the response itself. Responses that are not raised in rate stay
// as they are.
TEST_F(EngineProcessing, HighFrequencyExpansionOfAnUpsampledResponse)
{
    // A peak 400 samples in, a rise of 2 dB towards the band edge and a
    // short tail with a resonance near 5 kHz: the level at the edge is its
    // own.
    std::vector<float> vecH(1200, 0.0f);
    for (size_t k = 400; k < vecH.size(); k++)
        vecH[k] = static_cast<float>((k == 400 ? 0.8 : k == 401 ? -0.3 : 0.0) +
                                     0.1 * exp(-static_cast<double>(k - 400) / 40.0) *
                                         cos(0.7 * static_cast<double>(k - 400)));
    std::vector<float> vecNegative(vecH.size());
    for (size_t k = 0; k < vecH.size(); k++)
        vecNegative[k] = -vecH[k];
    const std::string strIR = Dir.File("ir.wav"), strNegative = Dir.File("negative.wav"),
                      strFast = Dir.File("ir-88k.wav");
    WriteFloatWav(strIR, vecH, 44100);
    WriteFloatWav(strNegative, vecNegative, 44100);
    WriteFloatWav(strFast, vecH, 88200);
    // One impulse of the music, at 88.2 kHz and at 44.1 kHz.
    std::vector<float> vecDirac(44100, 0.0f);
    vecDirac[2000] = 0.25f;
    const std::string strDirac = Dir.File("dirac.wav"), strDiracSlow = Dir.File("dirac-44k.wav");
    WriteFloatWav(strDirac, vecDirac, 88200);
    WriteFloatWav(strDiracSlow, vecDirac, 44100);

    // The device plays what it gets, silence included, so the response's
    // place in time can be compared between runs.
    auto Response = [&](const std::string &strImpulse, bool bExpand, const std::string &strSource) {
        clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100, 88200\nstreams = out 1\nperiod = 512\n"
                              "pace = fast\ncapture = memory\nvirtual = *:s32:1\nphysical = *:s24:1\n");
        clXmlElement *pConv =
            Child("convolution", {{"enabled", "1"}, {"gain_comp", "0"}, {"expand_hf", bExpand ? "1" : "0"}});
        pConv->AddElement(Child("impulse", {{"channel", "0"}, {"wav", strImpulse}}));
        Config.AddElement(pConv);
        Log.Clear();
        MakePlain(1);
        EXPECT_TRUE(Engine->Conv(true));
        PlayToEnd(E::TRANSPORT_WAV, strSource);
        std::vector<double> vecAll = PCM(0, 1);
        Renew();
        return vecAll;
    };
    auto PeakAt = [](const std::vector<double> &vecX) {
        size_t sizePeak = 0;
        for (size_t i = 0; i < vecX.size(); i++)
            if (fabs(vecX[i]) > fabs(vecX[sizePeak]))
                sizePeak = i;
        return sizePeak;
    };
    // 4096 samples around the response's peak.
    auto Around = [](const std::vector<double> &vecX, size_t sizePeak) {
        EXPECT_GE(sizePeak, 2048u);
        EXPECT_GE(vecX.size(), sizePeak + 2048);
        if (sizePeak < 2048 || vecX.size() < sizePeak + 2048)
            return std::vector<double>(4096, 0.0);
        return std::vector<double>(vecX.begin() + static_cast<long>(sizePeak - 2048),
            vecX.begin() + static_cast<long>(sizePeak + 2048));
    };
    auto Db = [](const std::vector<double> &vecX, double dFreq) {
        return 20.0 * log10(Magnitude(vecX, dFreq, 88200.0) + 1e-30);
    };

    const std::vector<double> vecPlain = Response(strIR, false, strDirac);
    EXPECT_FALSE(Has(Log, ' ', "HF expansion for channel 0"));
    const std::vector<double> vecExpanded = Response(strIR, true, strDirac);
    EXPECT_TRUE(Has(Log, ' ', "Impulse response resampled with ratio: 2"));
    EXPECT_TRUE(Has(Log, ' ', "HF expansion for channel 0"));
    EXPECT_FALSE(HasPrefix(Log, '?', ""));
    // In step: the peak of the response stays where it was.
    const size_t sizePeak = PeakAt(vecPlain);
    ASSERT_EQ(PeakAt(vecExpanded), sizePeak);
    const std::vector<double> vecP = Around(vecPlain, sizePeak), vecE = Around(vecExpanded, sizePeak);
    // The level just below the old band edge, where the expansion takes it.
    const double dEdge = Db(vecP, 0.9333333 * 22050.0);
    for (double dFreq : {1000.0, 5000.0, 10000.0, 15000.0, 19000.0, 20000.0})
        EXPECT_NEAR(Db(vecE, dFreq), Db(vecP, dFreq), 0.05) << dFreq << " Hz";
    for (double dFreq : {23000.0, 25000.0, 30000.0, 35000.0, 40000.0, 43000.0})
    {
        EXPECT_LT(Db(vecP, dFreq), dEdge - 60.0) << dFreq << " Hz";
        EXPECT_NEAR(Db(vecE, dFreq), dEdge, 0.3) << dFreq << " Hz";
    }
    // What the expansion added peaks with the response.
    std::vector<double> vecAdded(vecE.size());
    for (size_t i = 0; i < vecE.size(); i++)
        vecAdded[i] = vecE[i] - vecP[i];
    EXPECT_EQ(PeakAt(vecAdded), 2048u);
    EXPECT_GT(vecAdded[2048], 0.0);

    // A response of the other polarity gets an extension of its polarity:
    // the whole comes out negated, word for word.
    const std::vector<double> vecNegated = Response(strNegative, true, strDirac);
    EXPECT_TRUE(Has(Log, ' ', "HF expansion for channel 0"));
    ASSERT_EQ(vecNegated.size(), vecExpanded.size());
    size_t sizeUnlike = 0;
    for (size_t i = 0; i < vecNegated.size(); i++)
        sizeUnlike += vecNegated[i] != -vecExpanded[i];
    EXPECT_EQ(sizeUnlike, 0u);

    // Not raised in rate: a response at the music's rate, and one lowered
    // from 88.2 to 44.1 kHz, are used as they are.
    for (const auto &[strImpulse, strSource] :
         {std::pair{strFast, strDirac}, std::pair{strFast, strDiracSlow}})
    {
        SCOPED_TRACE(strSource);
        const std::vector<double> vecOff = Response(strImpulse, false, strSource);
        const std::vector<double> vecOn = Response(strImpulse, true, strSource);
        EXPECT_FALSE(Has(Log, ' ', "HF expansion for channel 0"));
        EXPECT_EQ(vecOn, vecOff);
    }
}

// What the set-up cannot build (an impulse missing or not mono, a matrix
// impulse missing or a matrix gain out of range, speakers the output does
// not have) is left out: the music plays on unchanged, the Play counts as
// started, and the person gets one notice for each start of playback, not a
// failure.
TEST_F(EngineProcessing, SetUpThatCannotBeBuiltIsLeftOutWithANotice)
{
    const std::string strStereo = Sox("stereo-ir.wav", 2, "synth 0.01 sine 100");
    const std::string strMissing = Dir.File("missing.wav");
    auto Convolution = [&](const std::string &strImpulse) {
        clXmlElement *p = Child("convolution", {{"enabled", "1"}});
        p->AddElement(Child("impulse", {{"channel", "0"}, {"wav", strImpulse}}));
        return p;
    };
    const struct
    {
        const char *cpName;
        std::function<clXmlElement *()> fnConfig;
        std::string strNotice;   // its beginning
        std::string strDetail;   // somewhere in it
    } aCases[] = {
        {"missing impulse", [&] { return Convolution(strMissing); },
         "Convolution disabled: the impulse responses could not be loaded: ", strMissing},
        {"stereo impulse", [&] { return Convolution(strStereo); },
         "Convolution disabled: the impulse responses could not be loaded: ", "this one has 2"},
        {"missing matrix impulse",
         [&] {
             clXmlElement *p = Child("matrix", {{"enabled", "1"}});
             p->AddElement(Child("pipeline", {{"channel", "0"}, {"process", strMissing}}));
             return p;
         },
         "Matrix processing disabled: ", strMissing},
        // A gain far beyond what the output can carry would play the channel
        // silent without a word.
        {"matrix gain out of range",
         [&] {
             clXmlElement *p = Child("matrix", {{"enabled", "1"}});
             p->AddElement(Child("pipeline", {{"channel", "1"}, {"gain", "1e9"}}));
             return p;
         },
         "Matrix processing disabled: the gain of channel 2 is out of range (-144 to 144 dB): 1e9 dB", ""},
        {"speakers beyond the output",
         [&] {
             clXmlElement *p = Child("speakers", {{"enabled", "1"}});
             p->AddElement(Child("speaker", {{"channel", "4"}, {"level", "0"}, {"distance", "200"}}));
             p->AddElement(Child("speaker", {{"channel", "5"}, {"level", "0"}, {"distance", "100"}}));
             return p;
         },
         "Speaker set-up: the output has no Left back, Right back (it has 2 channels)", ""},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpName);
        Device();
        Config.AddElement(Case.fnConfig());
        MakePlain();
        EXPECT_FALSE(Engine->IsConvolutionReady());
        const std::string strSource = Sox("src.wav", 2, "synth 0.5 sine 440 vol 0.3");
        for (int iPlay = 0; iPlay < 2; iPlay++)
        {
            ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strSource.c_str()));
            Engine->Play(-1, false);
            clString strFailure;
            EXPECT_EQ(Engine->WaitPlayOutcome(60000, strFailure), E::PLAY_STARTED) << strFailure.c_str();
            ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 120.0));
            Engine->Stop();
            const std::vector<clString> vecNotices = Engine->TakeNotices();
            ASSERT_EQ(vecNotices.size(), 1u);
            const std::string strNotice = vecNotices[0].c_str();
            EXPECT_EQ(strNotice.rfind(Case.strNotice, 0), 0u) << strNotice;
            EXPECT_NE(strNotice.find(Case.strDetail), std::string::npos) << strNotice;
            EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
            EXPECT_TRUE(Engine->TakeNotices().empty());
        }
        const auto [dLevel, dNoise] = FitSine(ToneWindow(PCM(0), 44100.0, 0.1, 0.2), 440.0, 44100.0);
        EXPECT_NEAR(dLevel, 0.3, 0.001);
        Renew();
    }
}

// Speakers at 300 cm and 150 cm: the nearer one waits 193 samples at
// 44.1 kHz, and its level trim applies.
TEST_F(EngineProcessing, SpeakerDelaysAndLevels)
{
    Device();
    clXmlElement *pSpeakers = Child("speakers", {{"enabled", "1"}});
    pSpeakers->AddElement(Child("speaker", {{"channel", "0"}, {"level", "0"}, {"distance", "300"}}));
    pSpeakers->AddElement(Child("speaker", {{"channel", "1"}, {"level", "-6"}, {"distance", "150"}}));
    Config.AddElement(pSpeakers);
    Make("44100");
    Engine->SetFilter(E::FILTER_NONE);
    Engine->SetDither(0);
    Engine->SetVolume(false, true, 0.0);
    PlayToEnd(E::TRANSPORT_WAV, Sox("src.wav", 2, "synth 1 sine 440 vol 0.3"));
    EXPECT_TRUE(Has(Log, ' ', "Channel 1 delay 193 samples, gain 0.501187"));
    const std::vector<double> vecL = PCM(0), vecR = PCM(1);
    EXPECT_EQ(Onset(vecR, 0.0), Onset(vecL, 0.0) + 193);
    const auto [dL, dNL] = FitSine(ToneWindow(vecL, 44100.0, 0.3, 0.3), 440.0, 44100.0);
    const auto [dR, dNR] = FitSine(ToneWindow(vecR, 44100.0, 0.3, 0.3), 440.0, 44100.0);
    EXPECT_NEAR(dL, 0.3, 0.001);
    EXPECT_NEAR(dR / dL, pow(10.0f, -6.0f / 20.0f), 1e-3);
}

// The same speakers on the direct DSD road: whole bytes of delay.
TEST_F(EngineProcessing, SpeakerDelaysOnTheDirectDSDRoad)
{
    std::vector<uint8_t> vecSource;
    const std::string strFile = WriteFile("tone.dsf", SineDsf(1.0, 2822400, 2, 0.5, &vecSource));
    Device();
    clXmlElement *pSpeakers = Child("speakers", {{"enabled", "1"}});
    pSpeakers->AddElement(Child("speaker", {{"channel", "0"}, {"level", "0"}, {"distance", "300"}}));
    pSpeakers->AddElement(Child("speaker", {{"channel", "1"}, {"level", "0"}, {"distance", "150"}}));
    Config.AddElement(pSpeakers);
    Make();
    ASSERT_TRUE(Engine->SetSDM(true));
    PlayToEnd(E::TRANSPORT_DSD, strFile);
    const float fInv = 1.0f / 2822400.0f;
    const long lNear = static_cast<long>(1.5f * 0.0029073486f / fInv + 0.5f);
    const long lFar = static_cast<long>(3.0f * 0.0029073486f / fInv + 0.5f);
    const long lBytes = lrint(static_cast<double>(lFar - lNear) * 0.125);
    const std::vector<uint8_t> vecL = DoP(0), vecR = DoP(1);
    const std::vector<uint8_t> vecHead(vecSource.begin() + 8192, vecSource.begin() + 16384);
    const auto itL = std::search(vecL.begin(), vecL.end(), vecHead.begin(), vecHead.end());
    const auto itR = std::search(vecR.begin(), vecR.end(), vecHead.begin(), vecHead.end());
    ASSERT_NE(itL, vecL.end());
    ASSERT_NE(itR, vecR.end());
    EXPECT_EQ((itR - vecR.begin()) - (itL - vecL.begin()), lBytes);
}

// A matrix on the DSD road: the bytes become multi-bit values at their own
// rate through each integrator the engine offers (the converters' 1-bit-rate
// road), then are modulated again: the tone comes out at its level.
TEST_F(EngineProcessing, MatrixOnTheDSDRoadThroughEachIntegrator)
{
    std::vector<uint8_t> vecSource;
    const std::string strFile = WriteFile("tone.dsf", SineDsf(0.8, 2822400, 2, 0.5, &vecSource));
    const struct
    {
        const char *cpIntegrator, *cpLine;
    } aIntegrators[] = {{"0", "IntegratorM: IIR"}, {"1", "IntegratorM: FIR"}, {"2", "IntegratorM: CIC"}};
    for (const auto &c : aIntegrators)
    {
        SCOPED_TRACE(c.cpLine);
        Renew();
        Device();
        Config.SetAttribute("direct_sdm", "0");
        Config.SetAttribute("sdm_integrator", c.cpIntegrator);
        clXmlElement *pMatrix = Child("matrix", {{"enabled", "1"}});
        pMatrix->AddElement(Child("pipeline", {{"channel", "1"}, {"source", "0"}}));
        Config.AddElement(pMatrix);
        Make();
        ASSERT_TRUE(Engine->SetSDM(true));
        PlayToEnd(E::TRANSPORT_DSD, strFile);
        EXPECT_TRUE(Has(Log, ' ', c.cpLine));
        EXPECT_EQ(clSimAudio::NominalRate(DEVICE), 176400.0);
        const auto [dLevel, dNoise] = MeasureDSD(DoP(1), 2822400);
        EXPECT_NEAR(dLevel, 0.5, 0.02);
        EXPECT_LT(dNoise, 1e-3);
    }
}

// Matrix pipelines: channel 0 takes the right source and the left one mixed
// in at -6 dB; channel 1 the left source unscaled.
TEST_F(EngineProcessing, MatrixPipelinesRouteAndMix)
{
    Device();
    clXmlElement *pMatrix = Child("matrix", {{"enabled", "1"}});
    pMatrix->AddElement(Child("pipeline", {{"channel", "0"}, {"source", "1"}}));
    pMatrix->AddElement(Child("pipeline", {{"channel", "1"}, {"source", "0"}, {"mixdown", "0"}, {"gain", "-6"}}));
    Config.AddElement(pMatrix);
    MakePlain();
    const std::string strL = Sox("l.wav", 1, "synth 1 sine 440 vol 0.2");
    const std::string strR = Sox("r.wav", 1, "synth 1 sine 1000 vol 0.3");
    const std::string strSrc = Dir.File("lr.wav");
    RunTool("sox -D -M " + Quote(strL) + " " + Quote(strR) + " " + Quote(strSrc));
    PlayToEnd(E::TRANSPORT_WAV, strSrc);
    EXPECT_TRUE(Has(Log, ' ', "Matrix processing enabled"));
    const std::vector<double> vec0 = ToneWindow(PCM(0), 44100.0, 0.1, 0.5);
    const std::vector<double> vec1 = ToneWindow(PCM(1), 44100.0, 0.1, 0.5);
    EXPECT_NEAR(FitSine(vec0, 1000.0, 44100.0).first, 0.3, 1e-3);
    EXPECT_NEAR(FitSine(vec0, 440.0, 44100.0).first, 0.2 * pow(10.0, -0.3), 1e-3);
    EXPECT_NEAR(FitSine(vec1, 440.0, 44100.0).first, 0.2, 1e-3);
    EXPECT_LT(FitSine(vec1, 1000.0, 44100.0).first, 1e-4);
}

// Without a matrix: a mono file on both channels, and 5.1 folded onto
// stereo with centre and surrounds at -3 dB and no LFE.
TEST_F(EngineProcessing, MonoFeedsBothAndSurroundFoldsDown)
{
    Device();
    MakePlain();
    PlayToEnd(E::TRANSPORT_WAV, Sox("mono.wav", 1, "synth 1 sine 440 vol 0.3"));
    EXPECT_TRUE(Has(Log, ' ', "No channel matrix: 1 \xE2\x86\x92 2"));
    EXPECT_EQ(Engine->GetChannelRouting(1), "1 \xE2\x86\x92 2");
    const std::vector<double> vecL = PCM(0), vecR = PCM(1);
    EXPECT_EQ(vecL, vecR);
    EXPECT_NEAR(FitSine(ToneWindow(vecL, 44100.0, 0.1, 0.5), 440.0, 44100.0).first, 0.3, 1e-3);
    Renew();

    // FL 200, FR 300, C 400, LFE 50, BL 500, BR 600 Hz.
    Device();
    MakePlain();
    const std::string strSix = Dir.File("six.flac");
    RunTool("sox -D -n -r 44100 -b 16 -c 6 " + Quote(strSix) +
            " synth 1 sine 200 sine 300 sine 400 sine 50 sine 500 sine 600 vol 0.2");
    PlayToEnd(E::TRANSPORT_FLAC, strSix);
    EXPECT_TRUE(Has(Log, ' ', "No channel matrix: 6 \xE2\x86\x92 2 downmix"));
    const std::vector<double> vecFL = ToneWindow(PCM(0), 44100.0, 0.1, 0.5);
    const std::vector<double> vecFR = ToneWindow(PCM(1), 44100.0, 0.1, 0.5);
    const double dSide = 0.2 * sqrt(0.5);
    EXPECT_NEAR(FitSine(vecFL, 200.0, 44100.0).first, 0.2, 1e-3);
    EXPECT_NEAR(FitSine(vecFL, 400.0, 44100.0).first, dSide, 1e-3);
    EXPECT_NEAR(FitSine(vecFL, 500.0, 44100.0).first, dSide, 1e-3);
    EXPECT_LT(FitSine(vecFL, 50.0, 44100.0).first, 1e-3);
    EXPECT_LT(FitSine(vecFL, 300.0, 44100.0).first, 1e-3);
    EXPECT_NEAR(FitSine(vecFR, 300.0, 44100.0).first, 0.2, 1e-3);
    EXPECT_NEAR(FitSine(vecFR, 400.0, 44100.0).first, dSide, 1e-3);
    EXPECT_NEAR(FitSine(vecFR, 600.0, 44100.0).first, dSide, 1e-3);
}

// Speakers and matrix as a user writes them into the configuration file by
// hand (a comment, a hexadecimal channel, signed and fractional numbers, a
// speaker the output does not have), read by the same parser as the
// program's: on a four-channel device every channel carries its mix, level
// and delay, word for word up to the last bit of the device's 24.
TEST_F(EngineProcessing, SpeakersAndMatrixFromAHandWrittenConfigurationFile)
{
    const std::string strConfig = Dir.File("Vorlenta.xml");
    std::ofstream(strConfig) << R"(<?xml version="1.0" encoding="UTF-8"?>
<xml>
	<engine channels="4" type="coreaudio" volume_limit="0" volume_min="-60">
		<coreaudio device="5" dev_name="Test DAC"/>
		<defaults samplerate="44100" bitrate="2822400"/>
		<!-- the living room: the sofa is not in the middle -->
		<speakers enabled="1">
			<speaker channel="0" level="0" distance="300"/>
			<speaker channel="1" level="-6.0" distance="150.5"/>
			<speaker channel="0x2" level="-3" distance="250"/>
			<speaker channel="3" level="+1.5" distance="300.0"/>
			<speaker channel="40" level="-10" distance="10"/>
		</speakers>
		<matrix enabled="1">
			<pipeline channel="0" source="1"/>
			<pipeline channel="1" source="0"/>
			<pipeline channel="2" source="0" mixdown="2" gain="-6"/>
			<pipeline channel="3" source="0" mixdown="0" gain="-12"/>
		</matrix>
	</engine>
</xml>
)";
    const std::string strSource = Dir.File("lr.wav");
    RunTool("sox -D -r 44100 -c 2 -n -b 24 " + Quote(strSource) + " synth 1 sine 440 sine 1000 vol 0.3");
    const std::vector<double> vecL = Samples24(strSource, 2, 0), vecR = Samples24(strSource, 2, 1);
    ASSERT_EQ(vecL.size(), 44100u);

    clXmlElement Root;
    Root.ParseFile(strConfig.c_str());
    clXmlElement *pEngine = nullptr;
    ASSERT_TRUE(Root.GetElement(&pEngine, "engine"));
    Device(4);
    Engine = std::make_unique<clTestEngine>(pEngine);
    clString strType;
    Engine->Initialize(strType);
    ASSERT_EQ(strType, "coreaudio");
    Engine->SetFilter(E::FILTER_NONE);
    Engine->SetDither(0);
    Engine->SetVolume(false, true, 0.0);
    PlayToEnd(E::TRANSPORT_WAV, strSource);
    EXPECT_TRUE(Has(Log, ' ', "Matrix processing enabled"));
    EXPECT_TRUE(Has(Log, ' ', "Multichannel speaker processing enabled"));

    // What each channel must carry, before its delay: the matrix mix times
    // the speaker's level (single precision, as the level is written).
    const double dMinus12 = pow(10.0, -12.0 / 20.0), dMinus6 = pow(10.0, -6.0 / 20.0);
    const struct
    {
        double dLevel;
        long lDelay;
        std::function<double(size_t)> fnMix;
    } aChannels[] = {{1.0, 0, [&](size_t n) { return vecR[n] + dMinus12 * vecL[n]; }},
                     {static_cast<double>(powf(10.0f, -6.0f / 20.0f)), 192, [&](size_t n) { return vecL[n]; }},
                     {static_cast<double>(powf(10.0f, -3.0f / 20.0f)), 64, [&](size_t n) { return dMinus6 * vecL[n]; }},
                     {static_cast<double>(powf(10.0f, 1.5f / 20.0f)), 0, [&](size_t n) { return vecL[n]; }}};
    // The common latency, from channel 0 (no delay): where its words match.
    const std::vector<double> vec0 = PCM(0, 4);
    long lLag = -1;
    for (long l = 0; l + 30000 < static_cast<long>(vec0.size()) && lLag < 0; l++)
    {
        bool bMatch = true;
        for (size_t n = 10000; n < 10064 && bMatch; n++)
            bMatch = fabs(vec0[static_cast<size_t>(l) + n] - aChannels[0].fnMix(n)) < 1e-6;
        if (bMatch)
            lLag = l;
    }
    ASSERT_GE(lLag, 0);
    for (unsigned c = 0; c < 4; c++)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        const std::vector<double> vecGot = PCM(c, 4);
        ASSERT_GE(vecGot.size(), static_cast<size_t>(lLag + aChannels[c].lDelay) + vecL.size());
        // After the fade-in of the start, to the end of the file.
        double dWorst = 0.0;
        for (size_t n = 8192; n < vecL.size(); n++)
        {
            const double dWant = aChannels[c].dLevel * aChannels[c].fnMix(n);
            const double dGot = vecGot[n + static_cast<size_t>(lLag + aChannels[c].lDelay)];
            dWorst = std::max(dWorst, fabs(dGot - dWant));
        }
        // Half a step of 24 bits for the rounding, and the float level.
        EXPECT_LT(dWorst * 8388608.0, 0.6);
    }
}

// Switching between PCM and DSD output leaves nothing of the other chain, and
// convolution re-initialised while playing swaps the filters between blocks.
TEST_F(EngineProcessing, ModeSwitchesAndConvolutionReloadsLeaveNoOldStage)
{
    const std::string strRoom = Dir.File("room.wav");
    RunTool("sox -D -n -r 44100 -b 32 -e float -c 1 " + Quote(strRoom) + " synth 0.05 whitenoise fade 0 0.05 0.05 vol 0.05");
    Device();
    clXmlElement *pConv = Child("convolution", {{"enabled", "1"}});
    pConv->AddElement(Child("impulse", {{"channel", "0"}, {"wav", strRoom}}));
    pConv->AddElement(Child("impulse", {{"channel", "1"}, {"wav", strRoom}}));
    Config.AddElement(pConv);
    Make("88200", "2822400");
    Engine->SetFilter(E::FILTER_POLY_SINC);
    const std::string strSource = Sox("src.wav", 2, "synth 0.5 sine 440 vol 0.3");
    for (bool bSDM : {false, true, false})
    {
        SCOPED_TRACE(bSDM);
        EXPECT_EQ(Engine->SetSDM(bSDM), bSDM);
        PlayToEnd(E::TRANSPORT_WAV, strSource);
        EXPECT_EQ(Engine->ModulatorAlive(0), bSDM);
        EXPECT_EQ(Engine->ResamplerAlive(0), !bSDM);
        EXPECT_TRUE(Engine->ConvolutionAlive(0));
        EXPECT_FALSE(Engine->ConvolutionAlive(2));
    }

    // Reloads while the device plays at eight times real time.
    Engine.reset();
    clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100, 88200\nstreams = out 2\nperiod = 512\n"
                          "pace = 8\ncapture = memory\nvirtual = *:s32:2\nphysical = *:s24:2\n");
    Make("88200", "2822400");
    Engine->SetFilter(E::FILTER_POLY_SINC);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, Sox("long.wav", 2, "synth 3 sine 440 vol 0.3").c_str()));
    EXPECT_TRUE(Engine->Conv(true));
    Engine->Play(-1, false);
    for (int i = 0; i < 10 && Engine->GetState() == E::ENGINE_PLAYING; i++)
    {
        Engine->ReInitConvolution();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
    Engine->Stop();
    EXPECT_TRUE(Engine->IsConvolutionReady());
    EXPECT_FALSE(HasPrefix(Log, '!', ""));
}

// The DSD rate rules: a PCM source by the modulator's rule, a DSD source at
// its own rate only when passed on directly, else through PCM.
TEST_F(EngineDSD, RateRulesForDSDOutput)
{
    Device();
    Make();
    clToneTransport Source(44100, 2, 16, 1, 44100);
    Engine->UseSource(&Source);
    const struct
    {
        unsigned uRate;
        int iOversampler, iModulator;
        bool bWant;
    } aPCM[] = {{5644800, 0, DS::MODULATOR_DSD5V2_256, false}, {11289600, 0, DS::MODULATOR_DSD5V2_256, true},
                {1411200, 0, DS::MODULATOR_DSD7, false}, {2822400, 15, DS::MODULATOR_DSD7, false},
                {2822400, 0, 7, false}, {2822400, DS::OVERSAMPLER_POLY_SINC_2S, DS::MODULATOR_ASDM7, true}};
    for (const auto &c : aPCM)
        EXPECT_EQ(Engine->IsRateSupportedSDM(c.uRate, c.iOversampler, c.iModulator), c.bWant) << c.uRate;
    EXPECT_EQ(Engine->GetBaseRate(), 44100u);

    const std::string strFile = WriteFile("tone.dsf", SineDsf(0.2, 2822400, 2, 0.5));
    ASSERT_TRUE(Engine->SetSDM(true));
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_DSD, strFile.c_str()));
    for (unsigned uRate : {2822400u, 5644800u, 11289600u})
        EXPECT_EQ(Engine->IsRateSupportedSDM(uRate, 0, DS::MODULATOR_ASDM7), uRate == 2822400u) << uRate;
    Renew();
    Config.SetAttribute("direct_sdm", "0");
    Device();
    Make();
    ASSERT_TRUE(Engine->SetSDM(true));
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_DSD, strFile.c_str()));
    for (unsigned uRate : {2822400u, 5644800u, 11289600u})
        EXPECT_TRUE(Engine->IsRateSupportedSDM(uRate, 0, DS::MODULATOR_ASDM7)) << uRate;
}
