// Real files, made by sox and flac, played through the whole engine (poly-sinc,
// limiter, dither) into a simulated CoreAudio device, without a window.
#include "EngineTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "dsp/core/DSPOp.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/MediaFiles.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;
constexpr AudioObjectID DEVICE = 5;
constexpr double TONE = 1000.0;

// Amplitude of the best-fitting sine of frequency dFreq and the RMS of what
// is left once it is taken away, both relative to full scale.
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

class EngineEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override { dsp_init(); }
    void TearDown() override
    {
        Engine.reset();
        clSimAudio::Reset();
    }

    // A simulated DAC taking every rate of both families up to 768 kHz in
    // 32-bit words (or cpVirtual's), whose converter has uBits bits.
    static void Device(unsigned uBits, const char *cpPace = "fast", const char *cpVirtual = "s32")
    {
        clSimAudio::Configure(std::string("[device 5]\nname = Test DAC\n"
                                          "rates = 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, "
                                          "705600, 768000\nstreams = out 2\nperiod = 512\npace = ") +
                              cpPace + "\ncapture = memory\ndrop_silence = 1\nvirtual = *:" + cpVirtual +
                              ":2\nphysical = *:s" + std::to_string(uBits) + ":2\n");
    }

    void Make(const char *cpDefaultRate = "705600")
    {
        ConfigureSimDevice(Config, cpDefaultRate);
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType;
        Engine->Initialize(strType);
        ASSERT_EQ(strType, "coreaudio");
    }

    // A stereo sine file made by sox (WAV) or by sox and flac (FLAC).
    std::string Tone(const std::string &strName, double dSeconds, double dAmplitude, unsigned uBits = 16,
        bool bFlac = false)
    {
        const std::string strWav = Dir.File(strName + ".wav");
        RunTool("sox -D -n -r 44100 -b " + std::to_string(uBits) + " -c 2 " + Quote(strWav) + " synth " +
                std::to_string(dSeconds) + " sine " + std::to_string(TONE) + " vol " + std::to_string(dAmplitude));
        if (bFlac)
        {
            const std::string strFlac = Dir.File(strName + ".flac");
            RunTool("flac -s -f -o " + Quote(strFlac) + " " + Quote(strWav));
            return strFlac;
        }
        return strWav;
    }

    // The device's samples of 2, 3 or 4 bytes as 32-bit words, aligned high.
    static std::vector<int32_t> DeviceWords()
    {
        const std::vector<unsigned char> vecBytes = clSimAudio::Capture(DEVICE);
        const size_t sizeBytes = clSimAudio::CaptureFormat(DEVICE).mBitsPerChannel / 8;
        std::vector<int32_t> vecWords;
        vecWords.reserve(vecBytes.size() / sizeBytes);
        for (size_t i = 0; i + sizeBytes <= vecBytes.size(); i += sizeBytes)
        {
            uint32_t u = 0;
            for (size_t k = 0; k < sizeBytes; k++)
                u |= static_cast<uint32_t>(vecBytes[i + k]) << (8 * (k + 4 - sizeBytes));
            vecWords.push_back(static_cast<int32_t>(u));
        }
        return vecWords;
    }

    // The device's words as doubles of full scale, channel uChannel.
    static std::vector<double> Captured(unsigned uChannel, std::vector<int32_t> *pvecWords = nullptr)
    {
        std::vector<int32_t> vecWords = DeviceWords();
        std::vector<double> vecX;
        for (size_t i = uChannel; i < vecWords.size(); i += 2)
            vecX.push_back(vecWords[i] / 2147483648.0);
        if (pvecWords)
            *pvecWords = std::move(vecWords);
        return vecX;
    }



    // Plays a file to its end with nothing asked of the chain: no filter, no
    // dither, the volume at 0 dB.
    void PlayPlain(int iKind, const std::string &strFile)
    {
        ASSERT_TRUE(Engine->SetTransport(iKind, strFile.c_str()));
        Engine->SetFilter(E::FILTER_NONE);
        Engine->SetDither(0);
        Engine->SetVolume(false, true, 0.0);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
        Engine->Stop();
    }

    // The device's words that are not the file's samples vecWant (stereo,
    // starting with a zero frame) moved up by uShift bits. The device leaves
    // out silent periods before the first sound.
    static void ExpectWords(const std::vector<int32_t> &vecWant, unsigned uShift)
    {
        std::vector<int32_t> vecHigh;
        for (int32_t i : vecWant)
            vecHigh.push_back(static_cast<int32_t>(static_cast<uint32_t>(i) << uShift));
        ExpectDeviceWords(vecHigh);
    }

    // The same for the words vecWant as the device should hold them, aligned
    // high in 32 bits whatever its width.
    static void ExpectDeviceWords(const std::vector<int32_t> &vecWant)
    {
        ASSERT_GE(vecWant.size(), 2u);
        ASSERT_EQ(vecWant[0], 0);
        ASSERT_EQ(vecWant[1], 0);
        const std::vector<int32_t> vecWords = DeviceWords();
        size_t sizeFirst = 0;
        while (sizeFirst < vecWords.size() && vecWords[sizeFirst] == 0)
            sizeFirst++;
        ASSERT_GE(sizeFirst, 2u);
        sizeFirst -= sizeFirst % 2 + 2;
        ASSERT_GE(vecWords.size(), sizeFirst + vecWant.size());
        size_t sizeWrong = 0, sizeFirstWrong = 0;
        for (size_t i = 0; i < vecWant.size(); i++)
            if (vecWords[sizeFirst + i] != vecWant[i] && sizeWrong++ == 0)
                sizeFirstWrong = i;
        EXPECT_EQ(sizeWrong, 0u) << "first at " << sizeFirstWrong << std::hex << ": got 0x"
                                 << static_cast<uint32_t>(vecWords[sizeFirst + sizeFirstWrong]) << ", want 0x"
                                 << static_cast<uint32_t>(vecWant[sizeFirstWrong]);
    }

    // The next case starts from an empty configuration and a new device.
    void Renew()
    {
        Engine.reset();
        Config.Clear();
        Config.strName = "engine";
        clSimAudio::Reset();
    }

    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    std::unique_ptr<clTestEngine> Engine;
};
}   // namespace

TEST_F(EngineEndToEnd, FilesPlayThroughPolySincLimiterAndDitherAt705k)
{
    const struct
    {
        unsigned uBits;   // of the device, and of the source
        int iDither;
        const char *cpDither;
        bool bFlac;
    } aCases[] = {{24, 0, "none", false}, {16, 5, "triangular probability density function", true}};
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.uBits);
        Device(c.uBits);
        Make();
        const std::string strFile = Tone("tone" + std::to_string(c.uBits), 2.0, 0.5, c.uBits, c.bFlac);
        ASSERT_TRUE(Engine->SetTransport(c.bFlac ? E::TRANSPORT_FLAC : E::TRANSPORT_WAV, strFile.c_str()));
        EXPECT_EQ(Engine->GetBaseRate(), 44100u);
        Engine->SetFilter(E::FILTER_POLY_SINC);
        Engine->SetDither(c.iDither);
        Engine->SetVolume(false, true, 0.0);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
        Engine->Stop();
        // The Stop is answered at once; the output's own stop, which hears
        // the drain's last moments out, may go on apart a moment longer on
        // a busy machine.
        EXPECT_TRUE(WaitFor([] { return !clSimAudio::IsRunning(DEVICE); }, 10.0));

        EXPECT_TRUE(Has(Log, ' ', "Automatic output rate: 705600"));
        EXPECT_EQ(clSimAudio::NominalRate(DEVICE), 705600.0);
        EXPECT_TRUE(Has(Log, ' ', "Filter: poly sinc"));
        EXPECT_TRUE(Has(Log, ' ', std::string("Dither: ") + c.cpDither + " for " + std::to_string(c.uBits) + "-bit"));

        std::vector<int32_t> vecWords;
        const std::vector<double> vecLeft = Captured(0, &vecWords);
        // Two seconds at 16 times the rate, and at most a few periods of the
        // fade-in, the filter's delay and the drained silence around them.
        ASSERT_GE(vecLeft.size(), 2u * 705600u);
        EXPECT_LE(vecLeft.size(), 2u * 705600u + 705600u + 4096u);
        // Words of the device's word length only.
        const uint32_t uLowMask = (1u << (32 - c.uBits)) - 1u;
        for (int32_t i : vecWords)
            ASSERT_EQ(static_cast<uint32_t>(i) & uLowMask, 0u);
        // The middle second is the file's sine, continuous (no block lost or
        // repeated), images of the source rate filtered away, noise at the
        // word length's floor.
        size_t sizeFirst = 0;
        while (sizeFirst < vecLeft.size() && vecLeft[sizeFirst] == 0.0)
            sizeFirst++;
        const std::vector<double> vecMiddle(vecLeft.begin() + static_cast<long>(sizeFirst) + 352800,
            vecLeft.begin() + static_cast<long>(sizeFirst) + 352800 + 705600);
        const auto [dAmplitude, dResidual] = FitSine(vecMiddle, TONE, 705600.0);
        EXPECT_NEAR(dAmplitude, 0.5, 0.001);
        EXPECT_LT(dResidual, c.uBits == 16 ? 4e-5 : 1e-5);
        EXPECT_LT(FitSine(vecMiddle, 44100.0 - TONE, 705600.0).first, 1e-5);
        Engine.reset();
        Config.Clear();
        Config.strName = "engine";
    }
}

TEST_F(EngineEndToEnd, LimiterKeepsALoudTrackAtFullScale)
{
    Device(24);
    Config.SetAttribute("volume_limit", "6");
    Make("176400");
    const std::string strFile = Tone("loud", 1.0, 0.9);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strFile.c_str()));
    Engine->SetFilter(E::FILTER_POLY_SINC_MP);
    Engine->SetDither(0);
    Engine->SetVolume(false, true, 6.0);
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
    Engine->Stop();
    EXPECT_TRUE(Has(Log, ' ', "Filter: min phase poly sinc"));
    EXPECT_TRUE(HasPrefix(Log, ' ', "Limiting for channel 0 gain "));
    double dPeak = 0.0;
    for (double d : Captured(0))
        dPeak = std::max(dPeak, fabs(d));
    EXPECT_LE(dPeak, 1.0);
    EXPECT_GT(dPeak, 0.99);
}

TEST_F(EngineEndToEnd, SeekPauseTrackChangesAndPositionOnTheDevice)
{
    // Two files in one folder: two tracks of one transport. The device runs
    // at sixteen times real time.
    Device(24, "16");
    Make("88200");
    const std::string strFolder = Dir.File("album");
    RunTool("mkdir " + Quote(strFolder));
    for (const char *cpName : {"01", "02"})
        RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strFolder + "/" + cpName + ".wav") +
                " synth 30 sine 440 vol 0.3");
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, (strFolder + "/").c_str()));
    Engine->SetFilter(E::FILTER_POLY_SINC_SHORT);
    Engine->SetTimeMode(E::TIME_ELAPSED);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iPosSeconds >= 1; }));
    E::_position_t pos = Engine->Position();
    EXPECT_EQ(pos.iState, E::ENGINE_PLAYING);
    EXPECT_EQ(pos.uiTrack, 1u);
    EXPECT_EQ(pos.uiLastTrack, 2u);
    EXPECT_EQ(pos.iLengthSeconds, 30);
    EXPECT_EQ(pos.iMinutes * 60 + pos.iSeconds, pos.iPosMinutes * 60 + pos.iPosSeconds);

    Engine->Seek(20);
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iPosSeconds >= 20; }));
    Engine->Pause();
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().iState == E::ENGINE_PAUSED; }));
    const int iPaused = Engine->Position().iPosSeconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Engine->Position().iPosSeconds, iPaused);
    Engine->Pause();
    EXPECT_TRUE(Engine->Next());
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack == 2u; }));
    EXPECT_TRUE(Engine->Prev());
    ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack == 1u && Engine->Position().iPosSeconds < 5; }));
    Engine->Stop();
    EXPECT_EQ(Engine->Position().iState, E::ENGINE_STOPPED);
    EXPECT_TRUE(WaitFor([] { return !clSimAudio::IsRunning(DEVICE); }, 10.0));
    // The tone went on across the seek and the track changes at the one rate.
    EXPECT_EQ(clSimAudio::NominalRate(DEVICE), 88200.0);
}

// The channel chain runs each block in pieces that stay in the cache: the
// device gets the words of whole blocks whatever the piece (one size that
// divides the block, sizes with a rest, a fractional ratio), with the limiter
// acting across the pieces and reported once a block and channel as before.
TEST_F(EngineEndToEnd, BlocksCutIntoPiecesGiveTheWordsOfWholeBlocks)
{
    const std::string strFile = Tone("pieces", 1.0, 0.9, 16, true);
    auto Limits = [&] {
        size_t n = 0;
        for (const std::string &s : Log.Lines())
            n += s.rfind("  Limiting for channel ", 0) == 0;
        return n;
    };
    for (const char *cpRate : {"705600", "48000"})
    {
        SCOPED_TRACE(cpRate);
        std::vector<unsigned char> vecWant;
        size_t sizeWantLimits = 0;
        for (long lOutputs : {0L, 4096L, 100L, 1L << 20})
        {
            SCOPED_TRACE(lOutputs);
            Device(24);
            Config.SetAttribute("volume_limit", "6");
            Make(cpRate);
            Engine->SetChunkOutputs(lOutputs);
            ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_FLAC, strFile.c_str()));
            Engine->SetFilter(E::FILTER_POLY_SINC);
            Engine->SetDither(0);
            Engine->SetVolume(false, true, 6.0);
            const size_t sizeLimitsBefore = Limits();
            Engine->Play(-1, false);
            ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED));
            Engine->Stop();
            const size_t sizeLimits = Limits() - sizeLimitsBefore;
            const std::vector<unsigned char> vecGot = clSimAudio::Capture(DEVICE);
            if (lOutputs == 0)
            {
                vecWant = vecGot;
                sizeWantLimits = sizeLimits;
                EXPECT_GT(vecWant.size(), 4096u);
                EXPECT_GT(sizeLimits, 0u);
            }
            else
            {
                EXPECT_TRUE(vecGot == vecWant);
                EXPECT_EQ(sizeLimits, sizeWantLimits);
            }
            Engine.reset();
            clSimAudio::Reset();
            Config.Clear();
            Config.strName = "engine";
        }
    }
}

// The device plays the first block after two periods of silence, not after a
// whole queue of it: audio starts promptly when Play is pressed.
TEST_F(EngineEndToEnd, FirstBlockFollowsOnlyAShortSilence)
{
    clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100, 48000\nstreams = out 2\nperiod = 512\n"
                          "pace = manual\ncapture = memory\nvirtual = *:s32:2\nphysical = *:s24:2\n");
    Make("44100");
    const std::string strFile = Tone("prompt", 2.0, 0.5);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strFile.c_str()));
    Engine->SetFilter(E::FILTER_NONE);
    Engine->SetDither(0);
    Engine->SetVolume(false, true, 0.0);
    Engine->Play(-1, false);
    // Two blocks processed: the first one is in the queue.
    ASSERT_TRUE(WaitFor([&] { return Engine->GetLockHoldTimes().size() >= 2; }));
    ASSERT_EQ(clSimAudio::RunPeriods(DEVICE, 8), 8u);
    const std::vector<double> vecLeft = Captured(0);
    ASSERT_EQ(vecLeft.size(), 8u * 512u);
    size_t sizeFirst = 0;
    while (sizeFirst < vecLeft.size() && vecLeft[sizeFirst] == 0.0)
        sizeFirst++;
    EXPECT_GE(sizeFirst, clMiniEngine::PRIME_FRAMES_PCM);
    EXPECT_LE(sizeFirst, clMiniEngine::PRIME_FRAMES_PCM + 64u);
    Engine->Stop();
}

// Nothing asked of the chain (no filter, no dither, the volume at 0 dB or
// off): a 24-bit WAV or FLAC file reaches a 24-bit device word for word. Two sines near
// full scale keep most samples above half scale, where a gain a hair above
// one shows first; a square reaches both ends of the range (as sox writes them, +-(2^23 - 1)).
TEST_F(EngineEndToEnd, TwentyFourBitsPassUnchangedToATwentyFourBitDevice)
{
    const std::string strFile = Dir.File("loud24.wav");
    const std::string strSines = Dir.File("sines.wav"), strSquare = Dir.File("square.wav");
    // The rate before -n: synth works at the file's rate, nothing resamples.
    RunTool("sox -D -r 44100 -c 2 -n -b 24 " + Quote(strSines) + " synth 2 sine 997 sine 1201 vol 0.95");
    RunTool("sox -D -r 44100 -c 2 -n -b 24 " + Quote(strSquare) + " synth 0.2 square 100 square 150");
    RunTool("sox -D " + Quote(strSines) + " " + Quote(strSquare) + " " + Quote(strFile));
    const std::vector<int32_t> vecWant = WavSamples(strFile, 3);
    ASSERT_EQ(vecWant.size(), 2u * 44100u * 22u / 10u);
    size_t sizeHigh = 0;
    for (int32_t i : vecWant)
        sizeHigh += std::abs(i) >= (1 << 22);
    ASSERT_GT(sizeHigh, 100000u);
    ASSERT_NE(std::find(vecWant.begin(), vecWant.end(), 8388607), vecWant.end());
    ASSERT_NE(std::find(vecWant.begin(), vecWant.end(), -8388607), vecWant.end());

    const std::string strFlac = Dir.File("loud24.flac");
    RunTool("flac -s -f -o " + Quote(strFlac) + " " + Quote(strFile));
    const struct
    {
        bool bFlac, bVolumeControl;
    } aCases[] = {{false, true}, {false, false}, {true, true}};
    for (const auto &[bFlac, bVolumeControl] : aCases)
    {
        SCOPED_TRACE(std::string(bFlac ? "FLAC, " : "WAV, ") + (bVolumeControl ? "volume at 0 dB" : "volume control off"));
        Device(24);
        if (!bVolumeControl)
        {
            Config.SetAttribute("volume_limit", "0");
            Config.SetAttribute("volume_min", "0");
        }
        Make("44100");
        PlayPlain(bFlac ? E::TRANSPORT_FLAC : E::TRANSPORT_WAV, bFlac ? strFlac : strFile);
        EXPECT_EQ(clSimAudio::NominalRate(DEVICE), 44100.0);
        EXPECT_TRUE(Has(Log, ' ', "Dither: none for 24-bit"));
        // The file starts with a zero frame (both sines at phase 0).
        ExpectWords(vecWant, 8);
        Renew();
    }
}

// A FLAC file whose header contradicts its frames (the width, the channel
// count) plays what the frames hold, word for word, and the person is told.
TEST_F(EngineEndToEnd, FlacWithAContradictedHeaderPlaysItsAudioAndSaysSo)
{
    const std::string strWav = Dir.File("sines16.wav");
    RunTool("sox -D -r 44100 -c 2 -n -b 16 " + Quote(strWav) + " synth 1 sine 997 sine 1201 vol 0.5");
    const std::string strGood = Dir.File("good.flac");
    RunTool("flac -s -f -o " + Quote(strGood) + " " + Quote(strWav));
    const std::vector<int32_t> vecWant = WavSamples(strWav, 2);
    ASSERT_EQ(vecWant.size(), 2u * 44100u);
    std::ifstream InFlac(strGood, std::ios::binary);
    const std::vector<char> vecGood((std::istreambuf_iterator<char>(InFlac)), std::istreambuf_iterator<char>());
    const struct
    {
        unsigned uChannels, uBits;   // what the header is made to say
    } aCases[] = {{2, 24}, {1, 16}};
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(std::to_string(Case.uChannels) + " channels, " + std::to_string(Case.uBits) + " bits");
        // STREAMINFO from byte 8: channels - 1 in bits 3-1 of byte 20, bits
        // per sample - 1 across bit 0 of byte 20 and the top nibble of 21.
        std::vector<char> vecBad = vecGood;
        vecBad[20] = static_cast<char>((vecBad[20] & 0xF0) | ((Case.uChannels - 1) << 1) | ((Case.uBits - 1) >> 4));
        vecBad[21] = static_cast<char>((((Case.uBits - 1) & 15) << 4) | (vecBad[21] & 15));
        const std::string strBad = Dir.File("bad.flac");
        std::ofstream(strBad, std::ios::binary).write(vecBad.data(), static_cast<std::streamsize>(vecBad.size()));

        Device(24);
        Make("44100");
        PlayPlain(E::TRANSPORT_FLAC, strBad);
        const std::vector<clString> vecNotices = Engine->TakeNotices();
        ASSERT_EQ(vecNotices.size(), 1u);
        const std::string strNotice = vecNotices[0].c_str();
        EXPECT_EQ(strNotice.rfind(strBad + ": its header says ", 0), 0u) << strNotice;
        EXPECT_NE(strNotice.find("but its audio is 16-bit, 2 channels, 44100 Hz; it plays as its audio is"),
                  std::string::npos) << strNotice;
        ExpectWords(vecWant, 16);
        Renew();
    }
}

// Nothing asked of the chain: both ends of the range, the most negative word
// included, reach 32-, packed 24- and 16-bit devices word for word (aligned
// high) from 16- and 24-bit WAV and FLAC files. A 24-bit file on a 16-bit
// device is rounded to the nearest step and keeps both ends.
TEST_F(EngineEndToEnd, FullScaleEndsReachDevicesOfEveryWidthUnchanged)
{
    for (const int iBits : {16, 24})
    {
        // A zero frame, then full-scale squares between stretches of random
        // words; the left channel goes down where the right goes up.
        const int32_t iMax = (1 << (iBits - 1)) - 1, iMin = -iMax - 1;
        std::vector<int32_t> vecWant = {0, 0};
        const std::vector<int32_t> vecRandom = RandomSamples(8000, iBits, 7 + static_cast<unsigned>(iBits));
        for (int iStretch = 0; iStretch < 4; iStretch++)
        {
            for (int i = 0; i < 1000; i++)
            {
                const bool bHigh = (i / 50) % 2 == 0;
                vecWant.push_back(bHigh ? iMax : iMin);
                vecWant.push_back(bHigh ? iMin : iMax);
            }
            vecWant.insert(vecWant.end(), vecRandom.begin() + 2000 * iStretch, vecRandom.begin() + 2000 * (iStretch + 1));
        }
        const std::string strBase = "ends" + std::to_string(iBits), strRaw = Dir.File(strBase + ".raw");
        const std::string strWav = Dir.File(strBase + ".wav"), strFlac = Dir.File(strBase + ".flac");
        WriteRawLE(strRaw, vecWant, iBits / 8);
        RunTool("sox -D -t raw -r 44100 -e signed -b " + std::to_string(iBits) + " -c 2 -L " + Quote(strRaw) + " " +
                Quote(strWav));
        RunTool("flac -s -f -o " + Quote(strFlac) + " " + Quote(strWav));
        ASSERT_EQ(WavSamples(strWav, iBits / 8), vecWant);
        for (const bool bFlac : {false, true})
            for (const unsigned uDevice : {32u, 24u, 16u})
            {
                SCOPED_TRACE(std::to_string(iBits) + "-bit " + (bFlac ? "FLAC" : "WAV") + " to a " +
                             std::to_string(uDevice) + "-bit device");
                const std::string strFormat = "s" + std::to_string(uDevice);
                Device(uDevice, "fast", strFormat.c_str());
                Make("44100");
                PlayPlain(bFlac ? E::TRANSPORT_FLAC : E::TRANSPORT_WAV, bFlac ? strFlac : strWav);
                EXPECT_EQ(clSimAudio::NominalRate(DEVICE), 44100.0);
                EXPECT_EQ(clSimAudio::CaptureFormat(DEVICE).mBitsPerChannel, uDevice);
                EXPECT_TRUE(Has(Log, ' ', "Dither: none for " + std::to_string(uDevice) + "-bit"));
                std::vector<int32_t> vecDevice;
                for (int32_t i : vecWant)
                {
                    // Down to 16 bits: the nearest step, ties to even, the
                    // top end held below the range's end.
                    const double dStep = std::nearbyint(std::ldexp(i, 16 - iBits));
                    const int32_t iWord = static_cast<unsigned>(iBits) <= uDevice
                                              ? i
                                              : static_cast<int32_t>(std::min(dStep, 32767.0));
                    vecDevice.push_back(static_cast<int32_t>(static_cast<uint32_t>(iWord)
                                                             << (32 - std::min<unsigned>(iBits, uDevice))));
                }
                ExpectDeviceWords(vecDevice);
                Renew();
            }
    }
}
