// The music stays whole where the chain or the device changes: a rate chosen
// while playing, a change of format between the tracks of a list (and inside
// one FLAC file), a source rate that changes under a fixed output rate. Real
// files, the whole engine, the simulated device's capture compared with the
// source sample by sample.
#include "EngineTestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <random>

#include "dsp/core/DSPOp.h"
#include "dsp/sdm/DeltaSigma.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/DSDFiles.h"
#include "support/MediaFiles.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;
constexpr AudioObjectID DEVICE = 5;
// A constant level and noise, the music of the tests of switches and joins:
// the level shows where the music fades or stops, the noise where in the
// source it stands.
constexpr double LEVEL = 0.3;
constexpr double NOISE = 0.3;

class EngineContinuity : public ::testing::Test
{
protected:
    void SetUp() override { dsp_init(); }
    void TearDown() override
    {
        Engine.reset();
        clSimAudio::Reset();
    }

    // A simulated DAC of every rate of both families, 32-bit words.
    static void Device(const char *cpPace = "fast")
    {
        clSimAudio::Configure(std::string("[device 5]\nname = Test DAC\n"
                                          "rates = 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000\n"
                                          "streams = out 2\nperiod = 1024\npace = ") +
                              cpPace + "\ncapture = memory\nvirtual = *:s32:2\nphysical = *:s24:2\n");
    }

    void Make(const char *cpDefaultRate = "384000")
    {
        ConfigureSimDevice(Config, cpDefaultRate);
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType;
        Engine->Initialize(strType);
        ASSERT_EQ(strType, "coreaudio");
    }

    // A 24-bit stereo file of lFrames frames at uRate: left a 997 Hz sine at
    // -6 dBFS, right a ramp across dReach of full scale either side of
    // zero, so that every sample tells where in the file it stands (the
    // filters ring above the step it starts with, which must stay clear of
    // the limiter).
    std::string RampFile(const std::string &strName, unsigned uRate, long lFrames, double dReach = 0.8)
    {
        std::vector<int32_t> vecSamples;
        vecSamples.reserve(static_cast<size_t>(2 * lFrames));
        for (long k = 0; k < lFrames; k++)
        {
            vecSamples.push_back(static_cast<int32_t>(lrint(0.5 * sin(2.0 * M_PI * 997.0 * k / uRate) * 8388608.0)));
            vecSamples.push_back(static_cast<int32_t>(lrint(RampValue(k, lFrames, dReach) * 8388608.0)));
        }
        const std::string strRaw = Dir.File(strName + ".raw"), strWav = Dir.File(strName + ".wav");
        WriteRawLE(strRaw, vecSamples, 3);
        RunTool("sox -D -t raw -r " + std::to_string(uRate) + " -e signed -b 24 -c 2 -L " + Quote(strRaw) + " " +
                Quote(strWav));
        return strWav;
    }
    static double RampValue(double dFrame, long lFrames, double dReach)
    {
        return dReach * (2.0 * dFrame / static_cast<double>(lFrames) - 1.0);
    }

    // The level (left) and noise (right) as a 24-bit WAV at 44.1 kHz.
    std::string LevelNoiseWav(const std::string &strName, const std::vector<double> &vecNoise)
    {
        std::vector<int32_t> vecWords;
        for (double dNoise : vecNoise)
        {
            vecWords.push_back(static_cast<int32_t>(lrint(LEVEL * 8388608.0)));
            vecWords.push_back(static_cast<int32_t>(lrint(dNoise * 8388608.0)));
        }
        const std::string strRaw = Dir.File(strName + ".raw"), strWav = Dir.File(strName + ".wav");
        WriteRawLE(strRaw, vecWords, 3);
        RunTool("sox -D -t raw -r 44100 -e signed -b 24 -c 2 -L " + Quote(strRaw) + " " + Quote(strWav));
        return strWav;
    }

    // Plays the source to its end with nothing asked of the chain: no
    // filter, no dither, the volume at 0 dB.
    void PlayPlain()
    {
        Engine->SetFilter(E::FILTER_NONE);
        Engine->SetDither(0);
        Engine->SetVolume(false, true, 0.0);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
        Engine->Stop();
    }

    // Plays the source to its end through the poly-sinc filter at uRate, no
    // dither, the volume at 0 dB.
    void PlayResampled(unsigned uRate)
    {
        Engine->SetFilter(E::FILTER_POLY_SINC);
        Engine->SetDither(0);
        Engine->SetVolume(false, true, 0.0);
        Engine->SetSampleRate(uRate);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
        Engine->Stop();
    }

    // The device's words as doubles of full scale, one vector a channel.
    static std::vector<std::vector<double>> Captured()
    {
        const std::vector<unsigned char> vecBytes = clSimAudio::Capture(DEVICE);
        std::vector<std::vector<double>> vecChannels(2);
        for (size_t i = 0; i + 8 <= vecBytes.size(); i += 8)
            for (size_t c = 0; c < 2; c++)
            {
                int32_t iWord;
                memcpy(&iWord, vecBytes.data() + i + 4 * c, 4);
                vecChannels[c].push_back(iWord / 2147483648.0);
            }
        return vecChannels;
    }

    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    std::unique_ptr<clTestEngine> Engine;
};

// Runs of frames silent on both channels, as [first, end), at least
// sizeShortest long.
std::vector<std::pair<size_t, size_t>> SilentRuns(const std::vector<std::vector<double>> &vecCh, size_t sizeShortest)
{
    std::vector<std::pair<size_t, size_t>> vecRuns;
    const size_t n = vecCh[0].size();
    size_t f = 0;
    while (f < n)
    {
        if (vecCh[0][f] != 0.0 || vecCh[1][f] != 0.0)
        {
            f++;
            continue;
        }
        size_t e = f;
        while (e < n && vecCh[0][e] == 0.0 && vecCh[1][e] == 0.0)
            e++;
        if (e - f >= sizeShortest)
            vecRuns.emplace_back(f, e);
        f = e;
    }
    return vecRuns;
}

// The largest step from one sample to the next on either channel over
// [first, end): a cut at level or a chain that starts from nothing shows as a
// step far beyond what the sine and the ramp make.
double LargestStep(const std::vector<std::vector<double>> &vecCh, size_t sizeFirst, size_t sizeEnd, size_t *psizeAt)
{
    double dLargest = 0.0;
    for (const auto &vecX : vecCh)
        for (size_t f = sizeFirst + 1; f < sizeEnd; f++)
            if (fabs(vecX[f] - vecX[f - 1]) > dLargest)
            {
                dLargest = fabs(vecX[f] - vecX[f - 1]);
                *psizeAt = f;
            }
    return dLargest;
}
}   // namespace

// A rate chosen while the music plays: the device starts anew at the rate,
// the music fades out a few milliseconds before the restart and in after it,
// nothing steps at level, and the source goes on where it stood (no frame
// skipped or repeated within a millisecond). The filters' delays differ
// from 1 to 22 ms between the cases (transform frames at 2:1).
TEST_F(EngineContinuity, RateChosenWhilePlayingFadesAcrossTheRestartAndSkipsNothing)
{
    const struct
    {
        int iFilter;
        unsigned uFirst, uThen;
    } aCases[] = {{E::FILTER_POLY_SINC, 96000, 192000}, {E::FILTER_POLY_SINC, 192000, 88200},
        {E::FILTER_FIR, 88200, 352800}};
    const long lFrames = 44100 * 4;
    const std::string strFile = RampFile("ramp", 44100, lFrames);
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << "filter " << c.iFilter << ", " << c.uFirst << " then " << c.uThen);
        Device();
        Make();
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_WAV, strFile.c_str()));
        Engine->SetFilter(c.iFilter);
        Engine->SetDither(0);
        Engine->SetVolume(false, true, 0.0);
        Engine->SetSampleRate(c.uFirst);
        // Started paused, so that the rate is chosen where the music stands
        // whatever the pace: with the device running at the first rate, and
        // the first read of the source played at it.
        Engine->Play(-1, true);
        ASSERT_TRUE(WaitFor([&] { return clSimAudio::IsRunning(DEVICE); }));
        Engine->SetSampleRate(c.uThen);
        EXPECT_EQ(Engine->GetSampleRate(), c.uThen);
        Engine->Pause();
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
        Engine->Stop();
        EXPECT_EQ(clSimAudio::NominalRate(DEVICE), static_cast<double>(c.uThen));

        const std::vector<std::vector<double>> vecCh = Captured();
        const std::vector<double> &vecRamp = vecCh[1];
        // The music: from the first sound to the last; the restart is the one
        // silent stretch inside it.
        size_t sizeOnset = 0, sizeEnd = vecRamp.size();
        while (sizeOnset < sizeEnd && vecRamp[sizeOnset] == 0.0)
            sizeOnset++;
        while (sizeEnd > sizeOnset && vecRamp[sizeEnd - 1] == 0.0)
            sizeEnd--;
        std::vector<std::pair<size_t, size_t>> vecRuns = SilentRuns(vecCh, 16);
        vecRuns.erase(std::remove_if(vecRuns.begin(), vecRuns.end(),
                          [&](const auto &r) { return r.first < sizeOnset || r.second > sizeEnd; }),
            vecRuns.end());
        ASSERT_EQ(vecRuns.size(), 1u) << "one silence, where the device starts anew";
        const auto [sizeCut, sizeResume] = vecRuns[0];

        // Where in the file the music stood as it faded out and as it came
        // back: from the ramp outside the fades, carried to the edges of the
        // silence at each rate.
        const double dOld = 44100.0 / c.uFirst, dNew = 44100.0 / c.uThen;
        const auto Place = [&](size_t f) { return (vecRamp[f] + 0.8) / 1.6 * lFrames; };
        const size_t sizeBefore = sizeCut - c.uFirst / 50, sizeAfter = sizeResume + c.uThen / 50;
        const double dLeft = Place(sizeBefore) + static_cast<double>(sizeCut - sizeBefore) * dOld;
        const double dCame = Place(sizeAfter) - static_cast<double>(sizeAfter - sizeResume) * dNew;
        // The ramp itself advances as it should at both rates.
        EXPECT_NEAR(Place(sizeBefore) - Place(sizeBefore - c.uFirst / 100), c.uFirst / 100 * dOld, 0.5);
        EXPECT_NEAR(Place(sizeAfter + c.uThen / 100) - Place(sizeAfter), c.uThen / 100 * dNew, 0.5);
        EXPECT_NEAR(dCame, dLeft, 44.1) << "source frames skipped (positive) or repeated (negative): "
                                        << dCame - dLeft;
        // The fades take a few milliseconds: 6 ms from the silence the music
        // is whole.
        const size_t sizeOld = sizeCut - c.uFirst * 6 / 1000, sizeNew = sizeResume + c.uThen * 6 / 1000;
        EXPECT_NEAR(Place(sizeOld), Place(sizeBefore) + static_cast<double>(sizeOld - sizeBefore) * dOld, 0.5);
        EXPECT_NEAR(Place(sizeNew), Place(sizeAfter) - static_cast<double>(sizeAfter - sizeNew) * dNew, 0.5);

        // No step at level around the restart: the sine moves at most
        // 0.5 * 2 pi 997 / rate a sample, the ramp and the fades far less.
        size_t sizeAt = 0;
        const double dStep =
            LargestStep(vecCh, std::max(sizeCut - c.uFirst / 20, sizeOnset + c.uFirst / 30), sizeResume + c.uThen / 20,
                &sizeAt);
        EXPECT_LT(dStep, 0.5 * 2.0 * M_PI * 997.0 / std::min(c.uFirst, c.uThen) * 1.2)
            << "at frame " << sizeAt << " of " << sizeEnd << ", silence " << sizeCut << " to " << sizeResume;
        Engine.reset();
        Config.Clear();
        Config.strName = "engine";
        clSimAudio::Reset();
    }
}

// Tracks of other formats in one list, nothing asked of the chain: every
// frame of every track reaches the device, in order, before the device is
// opened anew for the next rate; where the rate stays (another width, one
// channel), the tracks follow each other without a frame between them.
TEST_F(EngineContinuity, FormatChangesBetweenTracksLoseNoFrame)
{
    const struct
    {
        unsigned uRate, uBits, uChannels;
    } aTracks[] = {{44100, 24, 2}, {48000, 24, 2}, {88200, 24, 2}, {44100, 24, 2}, {44100, 16, 2}, {44100, 24, 1},
        {44100, 24, 2}};
    Device();
    Make();
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    // The device's words of every track, one after the other (a track of one
    // channel plays on both).
    std::vector<std::vector<int32_t>> vecTracks;
    for (size_t t = 0; t < std::size(aTracks); t++)
    {
        const auto &k = aTracks[t];
        const std::string strFile = Dir.File("noise" + std::to_string(t) + ".wav");
        // The rate ahead of -n: the noise is made at the file's rate.
        RunTool("sox -D -R -r " + std::to_string(k.uRate) + " -c " + std::to_string(k.uChannels) + " -n -b " +
                std::to_string(k.uBits) + " " + Quote(strFile) + " synth 0.5 whitenoise vol 0.5");
        ASSERT_TRUE(Engine->PlaylistAddFile(strFile.c_str()));
        std::vector<int32_t> vecWords;
        for (int32_t i : WavSamples(strFile, static_cast<int>(k.uBits / 8)))
            for (unsigned c = 0; c < 3 - k.uChannels; c++)
                vecWords.push_back(static_cast<int32_t>(static_cast<uint32_t>(i) << (32 - k.uBits)));
        vecTracks.push_back(std::move(vecWords));
    }
    PlayPlain();

    std::vector<int32_t> vecGot(clSimAudio::Capture(DEVICE).size() / 4);
    memcpy(vecGot.data(), clSimAudio::Capture(DEVICE).data(), vecGot.size() * 4);
    // Each track in one piece, where the one before it ended; silence only
    // where the device starts anew at another rate.
    size_t sizeAt = 0;
    for (size_t t = 0; t < vecTracks.size(); t++)
    {
        SCOPED_TRACE(testing::Message() << "track " << t + 1 << " at " << aTracks[t].uRate << " Hz, "
                                        << aTracks[t].uBits << " bits, " << aTracks[t].uChannels << " channel(s)");
        const std::vector<int32_t> &vecWant = vecTracks[t];
        const bool bRestart = t == 0 || aTracks[t].uRate != aTracks[t - 1].uRate;
        while (bRestart && sizeAt + 1 < vecGot.size() && vecGot[sizeAt] == 0 && vecGot[sizeAt + 1] == 0)
            sizeAt += 2;
        ASSERT_LE(sizeAt + vecWant.size(), vecGot.size()) << "the track is cut short";
        size_t sizeWrong = 0, sizeFirstWrong = 0;
        for (size_t i = 0; i < vecWant.size(); i++)
            if (vecGot[sizeAt + i] != vecWant[i] && sizeWrong++ == 0)
                sizeFirstWrong = i;
        EXPECT_EQ(sizeWrong, 0u) << "from frame " << sizeFirstWrong / 2 << " of " << vecWant.size() / 2;
        sizeAt += vecWant.size();
    }
    while (sizeAt < vecGot.size() && vecGot[sizeAt] == 0)
        sizeAt++;
    EXPECT_EQ(sizeAt, vecGot.size()) << "only silence after the last track";
}

// A fixed output rate under a source rate that changes between tracks: the
// resampler is built anew for each, and the tracks follow each other at the
// device without a hole, each as long as it lasts.
TEST_F(EngineContinuity, SourceRateChangesAtAFixedOutputRateLeaveNoHole)
{
    const unsigned auRates[] = {44100, 48000, 88200, 44100};
    const double dSeconds = 0.5;
    Device();
    Make();
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    for (size_t t = 0; t < std::size(auRates); t++)
    {
        const long lFrames = static_cast<long>(auRates[t] * dSeconds);
        const std::string strFile = RampFile("rate" + std::to_string(t), auRates[t], lFrames, 0.6);
        ASSERT_TRUE(Engine->PlaylistAddFile(strFile.c_str()));
    }
    PlayResampled(96000);
    EXPECT_EQ(clSimAudio::NominalRate(DEVICE), 96000.0);

    const std::vector<double> vecRamp = Captured()[1];
    size_t sizeOnset = 0;
    while (sizeOnset < vecRamp.size() && vecRamp[sizeOnset] == 0.0)
        sizeOnset++;
    // Each track's ramp, away from the ringing at its ends, carried to where
    // its first and last frames stand at the output rate.
    const double dOut = 96000.0 * dSeconds;
    double dStart = static_cast<double>(sizeOnset), dEndBefore = 0.0;
    for (size_t t = 0; t < std::size(auRates); t++)
    {
        SCOPED_TRACE(testing::Message() << "track " << t + 1 << " at " << auRates[t] << " Hz");
        // Where the ramp of this track is at a place inside it.
        const auto At = [&](double dFraction) {
            const size_t f = static_cast<size_t>(dStart + dFraction * dOut);
            const double dValue = vecRamp[f];
            return static_cast<double>(f) - (dValue + 0.6) / 1.2 * dOut;
        };
        // The track's first frame, seen from a tenth and from nine tenths in.
        const double dFirst = At(0.1), dCheck = At(0.9);
        EXPECT_NEAR(dCheck, dFirst, 2.0) << "the track plays at the output rate";
        if (t > 0)
        {
            EXPECT_NEAR(dFirst, dEndBefore, 8.0) << "output frames between the end of one track and the next";
        }
        dEndBefore = dFirst + dOut;
        dStart = dEndBefore;
    }
}

// Tracks that go on from one to the next, of other widths or rates, through
// a resampler to a fixed output rate: the new resampler's music takes up where
// the old one's leaves off, what the old one still rings with added to the
// new one's first frames, as one resampler over the whole would give: a sine
// that runs on through the tracks shows no step, no dip and no shift at the
// joins (at another source rate the resamplers' grids differ by a fraction of
// an output frame).
TEST_F(EngineContinuity, TracksThatGoOnJoinThroughTheResamplerWithoutATrace)
{
    const struct
    {
        unsigned auRates[3];
        double dShiftMost;
    } aCases[] = {{{44100, 44100, 44100}, 0.05}, {{44100, 48000, 88200}, 0.5}};
    const double dSeconds = 0.5, dAmplitude = 0.5;
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.auRates[0] << ", " << c.auRates[1] << ", " << c.auRates[2] << " Hz");
        Device();
        Make();
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        for (int t = 0; t < 3; t++)
        {
            // 24 bits, then 16, then 24 again: the chain is built anew for
            // each.
            const unsigned uRate = c.auRates[t];
            std::vector<int32_t> vecSamples;
            for (long k = 0; k < static_cast<long>(uRate * dSeconds); k++)
            {
                const double dTime = t * dSeconds + static_cast<double>(k) / uRate;
                const double d = dAmplitude * sin(2.0 * M_PI * 1000.0 * dTime);
                vecSamples.insert(vecSamples.end(), 2, static_cast<int32_t>(lrint(d * 8388608.0)));
            }
            const std::string strRaw = Dir.File("sine" + std::to_string(t) + ".raw"),
                              strWav = Dir.File("sine" + std::to_string(t) + ".wav");
            WriteRawLE(strRaw, vecSamples, 3);
            RunTool("sox -D -t raw -r " + std::to_string(uRate) + " -e signed -b 24 -c 2 -L " + Quote(strRaw) +
                    (t == 1 ? " -b 16 " : " ") + Quote(strWav));
            ASSERT_TRUE(Engine->PlaylistAddFile(strWav.c_str()));
        }
        PlayResampled(96000);

        const std::vector<double> vecX = Captured()[0];
        size_t sizeOnset = 0;
        while (sizeOnset < vecX.size() && fabs(vecX[sizeOnset]) < 1e-3)
            sizeOnset++;
        // Each track's sine fitted away from its ends; the output frames by
        // which its music comes sooner than the first track's.
        const double w = 2.0 * M_PI * 1000.0 / 96000.0;
        const size_t sizeTrack = static_cast<size_t>(96000 * dSeconds);
        ASSERT_GE(vecX.size(), sizeOnset + 3 * sizeTrack);
        double adC[3], adS[3], adShift[3];
        for (size_t t = 0; t < 3; t++)
        {
            adC[t] = adS[t] = 0.0;
            const size_t sizeFrom = sizeOnset + t * sizeTrack + 4000, sizeTo = sizeOnset + (t + 1) * sizeTrack - 4000;
            for (size_t i = sizeFrom; i < sizeTo; i++)
            {
                adC[t] += vecX[i] * cos(w * static_cast<double>(i));
                adS[t] += vecX[i] * sin(w * static_cast<double>(i));
            }
            adShift[t] = (atan2(adS[t], adC[t]) - atan2(adS[0], adC[0])) / w;
            EXPECT_NEAR(hypot(adC[t], adS[t]) * 2.0 / static_cast<double>(sizeTo - sizeFrom), dAmplitude, 1e-3);
        }
        for (size_t t = 1; t < 3; t++)
        {
            SCOPED_TRACE(testing::Message() << "join " << t);
            std::cout << "[ measured ] join " << t << ": moved " << adShift[t] - adShift[t - 1] << " output frames, ";
            EXPECT_NEAR(adShift[t], adShift[t - 1], c.dShiftMost) << "output frames the music moved by";
            // Around the join, each side as its track's sine.
            const size_t sizeJoin = sizeOnset + t * sizeTrack;
            double dWorst = 0.0;
            for (size_t i = sizeJoin - 2000; i < sizeJoin + 2000; i++)
            {
                const size_t u = i < sizeJoin ? t - 1 : t;
                const double dAt = w * static_cast<double>(i);
                const double dFit =
                    (adC[u] * cos(dAt) + adS[u] * sin(dAt)) * 2.0 / static_cast<double>(sizeTrack - 8000);
                dWorst = std::max(dWorst, fabs(vecX[i] - dFit));
            }
            std::cout << "most off the sine " << dWorst / dAmplitude << " of its amplitude\n";
            EXPECT_LT(dWorst, dAmplitude * (0.01 + 2.0 * w * c.dShiftMost)) << "the music steps or dips at the join";
        }
        Engine.reset();
        Config.Clear();
        Config.strName = "engine";
        clSimAudio::Reset();
    }
}

namespace
{
// A FLAC file whose frames change format: the frames of the second encode
// follow those of the first behind the first's STREAMINFO (its length made
// the sum; frame sizes and checksum unknown), as libFLAC decodes it.
std::vector<uint8_t> SpliceFlac(const std::vector<uint8_t> &vecFirst, const std::vector<uint8_t> &vecSecond,
    uint64_t uFrames)
{
    const auto Frames = [](const std::vector<uint8_t> &v) {
        size_t i = 4;
        for (bool bLast = false; !bLast;)
        {
            bLast = (v.at(i) & 0x80) != 0;
            i += 4 + (size_t(v.at(i + 1)) << 16 | size_t(v.at(i + 2)) << 8 | v.at(i + 3));
        }
        return i;
    };
    // "fLaC", then the first encode's STREAMINFO as the last metadata block.
    const size_t sizeFirst = Frames(vecFirst), sizeSecond = Frames(vecSecond);
    std::vector<uint8_t> vecOut(8 + 34 + (vecFirst.size() - sizeFirst) + (vecSecond.size() - sizeSecond));
    const uint8_t aucHead[] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    memcpy(vecOut.data(), aucHead, sizeof(aucHead));
    uint8_t *pInfo = vecOut.data() + 8;
    memcpy(pInfo, vecFirst.data() + 8, 34);
    memset(pInfo + 4, 0, 6);
    pInfo[13] = static_cast<uint8_t>((pInfo[13] & 0xF0) | ((uFrames >> 32) & 0x0F));
    for (int k = 0; k < 4; k++)
        pInfo[14 + k] = static_cast<uint8_t>(uFrames >> (24 - 8 * k));
    memset(pInfo + 18, 0, 16);
    memcpy(pInfo + 34, vecFirst.data() + sizeFirst, vecFirst.size() - sizeFirst);
    memcpy(pInfo + 34 + (vecFirst.size() - sizeFirst), vecSecond.data() + sizeSecond, vecSecond.size() - sizeSecond);
    return vecOut;
}
}   // namespace

// A FLAC file whose channel count or width changes from one frame to the
// next plays to its end, on in the new format: every frame reaches the
// device (six channels folded down to the output's two), without a gap.
TEST_F(EngineContinuity, FlacWhoseFormatChangesInsidePlaysOnInTheNewFormat)
{
    const struct
    {
        unsigned uChannels[2], uBits[2];
    } aCases[] = {{{2, 6}, {16, 16}}, {{6, 2}, {16, 16}}, {{2, 2}, {16, 24}}};
    const unsigned uFrames[2] = {44100, 30000};
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.uChannels[0] << " then " << c.uChannels[1] << " channels, "
                                        << c.uBits[0] << " then " << c.uBits[1] << " bits");
        // The words the device should get, part by part: one to one for two
        // channels, else the output's fold-down.
        std::vector<double> vecWant;
        std::vector<uint8_t> avecFlac[2];
        for (int p = 0; p < 2; p++)
        {
            const unsigned uCh = c.uChannels[p], uBits = c.uBits[p];
            const std::string strWav = Dir.File("part" + std::to_string(p) + ".wav");
            RunTool("sox -D -R -r 44100 -c " + std::to_string(uCh) + " -n -b " + std::to_string(uBits) + " " +
                    Quote(strWav) + " synth " + std::to_string(uFrames[p]) + "s whitenoise vol " +
                    (uCh > 2 ? "0.3" : "0.5"));
            RunTool("flac -s -f -o " + Quote(strWav + ".flac") + " " + Quote(strWav));
            avecFlac[p] = ReadBytes(strWav + ".flac");
            const std::vector<int32_t> vecSamples = WavSamples(strWav, static_cast<int>(uBits / 8));
            ASSERT_EQ(vecSamples.size(), size_t(uFrames[p]) * uCh);
            const std::vector<double> vecGains = E::FoldDownGains(uCh, 2);
            for (size_t f = 0; f < uFrames[p]; f++)
                for (unsigned o = 0; o < 2; o++)
                {
                    double d = 0.0;
                    for (unsigned s = 0; s < uCh; s++)
                        d += (vecGains.empty() ? (s == o ? 1.0 : 0.0) : vecGains[o * uCh + s]) *
                             ldexp(vecSamples[f * uCh + s], 1 - static_cast<int>(uBits));
                    vecWant.push_back(d);
                }
        }
        const std::string strFile = Dir.File("changes.flac");
        WriteBytes(strFile, SpliceFlac(avecFlac[0], avecFlac[1], uFrames[0] + uFrames[1]));

        Device();
        Make();
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_FLAC, strFile.c_str()));
        PlayPlain();

        const std::vector<std::vector<double>> vecCh = Captured();
        size_t sizeOnset = 0;
        while (sizeOnset < vecCh[0].size() && vecCh[0][sizeOnset] == 0.0 && vecCh[1][sizeOnset] == 0.0)
            sizeOnset++;
        ASSERT_GE(vecCh[0].size(), sizeOnset + vecWant.size() / 2) << "the file is cut short";
        // The device's 24 bits: a step of 2^-23 at most from the folded sum.
        size_t sizeWrong = 0, sizeFirstWrong = 0;
        for (size_t i = 0; i < vecWant.size(); i++)
            if (fabs(vecCh[i % 2][sizeOnset + i / 2] - vecWant[i]) > ldexp(1.0, -23) && sizeWrong++ == 0)
                sizeFirstWrong = i / 2;
        EXPECT_EQ(sizeWrong, 0u) << "from frame " << sizeFirstWrong << " of " << vecWant.size() / 2;
        Engine.reset();
        Config.Clear();
        Config.strName = "engine";
        clSimAudio::Reset();
    }
}

namespace
{
// A switch of output mode or DSD rate, as the device played it: a constant
// level on the left (where the music fades, or stops at a block edge) and
// noise on the right (where in the source it stands), each side of the switch
// brought to 44.1 kHz.
constexpr unsigned PERIOD = 1024;
// Source frames a fade lasts.
constexpr double FADE_FRAMES = 0.004 * 44100.0;

// The device of the switches: the PCM rates of one family up to 352.8 kHz in
// 32-bit words; DSD goes to it as DoP, DSD64 at 176.4 kHz and DSD128 at
// 352.8 kHz. Periods the device had to fill because the producer did not
// keep up are left out.
void DeviceDoP()
{
    clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100, 88200, 176400, 352800\nstreams = out 2\n"
                          "period = 1024\npace = fast\ncapture = memory\ndrop_silence = 1\n"
                          "virtual = *:s32:2\nphysical = *:s24:2\n");
}

// The source's frames at 44.1 kHz: the level, and noise.
std::vector<double> SourceNoise(long lFrames)
{
    std::mt19937 Rng(7);
    std::uniform_real_distribution<double> Dist(-NOISE, NOISE);
    std::vector<double> vecNoise(static_cast<size_t>(lFrames));
    for (double &d : vecNoise)
        d = Dist(Rng);
    return vecNoise;
}

// What the device played, run by run: a run is one start of the device, PCM
// words or DoP decoded to PCM at the word rate.
struct stRun
{
    bool bDoP = false;
    std::vector<double> avecCh[2];
};

std::vector<stRun> Runs(const std::vector<unsigned char> &vecBytes)
{
    const auto Word = [&](size_t f, int c) {
        int32_t i;
        memcpy(&i, vecBytes.data() + 8 * f + 4 * c, 4);
        return static_cast<uint32_t>(i);
    };
    // Periods by format, those the device filled for want of data left out;
    // each of a stretch of DoP as its DSD bytes.
    struct stStretch
    {
        bool bDoP;
        std::vector<size_t> vecFrames;
    };
    std::vector<stStretch> vecStretches;
    const size_t sizeFrames = vecBytes.size() / 8;
    for (size_t p = 0; p + PERIOD <= sizeFrames; p += PERIOD)
    {
        const uint32_t uTop = Word(p, 0) >> 24;
        const bool bDoP = (uTop == 0x05 || uTop == 0xFA) && (Word(p, 1) >> 24) == uTop;
        bool bIdle = bDoP;
        for (size_t f = p; f < p + PERIOD && bIdle; f++)
            bIdle = ((Word(f, 0) >> 8) & 0xFFFF) == 0xAAAA && ((Word(f, 1) >> 8) & 0xFFFF) == 0xAAAA;
        if (bIdle)
            continue;
        if (vecStretches.empty() || vecStretches.back().bDoP != bDoP)
            vecStretches.push_back({bDoP, {}});
        for (size_t f = p; f < p + PERIOD; f++)
            vecStretches.back().vecFrames.push_back(f);
    }
    // Every run between silences of its own, so that one that starts or
    // ends at level (DSD played as it is) shows its edge.
    constexpr size_t QUIET = 2048;
    std::vector<stRun> vecRuns;
    for (const stStretch &S : vecStretches)
    {
        if (!S.bDoP)
        {
            vecRuns.emplace_back();
            for (int c = 0; c < 2; c++)
                vecRuns.back().avecCh[c].assign(QUIET, 0.0);
            for (size_t f : S.vecFrames)
                for (int c = 0; c < 2; c++)
                    vecRuns.back().avecCh[c].push_back(static_cast<int32_t>(Word(f, c)) / 2147483648.0);
            for (int c = 0; c < 2; c++)
                vecRuns.back().avecCh[c].insert(vecRuns.back().avecCh[c].end(), QUIET, 0.0);
            continue;
        }
        // DSD at another rate starts anew where the level's ones, more than
        // half of its bits in the music, fall to half between two stretches
        // of music.
        constexpr size_t CHUNK = 64;
        std::vector<bool> vecMusic;
        for (size_t i = 0; i + CHUNK <= S.vecFrames.size(); i += CHUNK)
        {
            long lOnes = 0;
            for (size_t k = i; k < i + CHUNK; k++)
                lOnes += __builtin_popcount((Word(S.vecFrames[k], 0) >> 8) & 0xFFFF);
            vecMusic.push_back(static_cast<double>(lOnes) / (16.0 * CHUNK) > 0.525);
        }
        std::vector<size_t> vecCuts = {0};
        size_t sizeQuiet = 0;
        bool bHeard = false;
        for (size_t i = 0; i < vecMusic.size(); i++)
        {
            if (!vecMusic[i])
            {
                sizeQuiet++;
                continue;
            }
            if (bHeard && sizeQuiet >= 2)
                vecCuts.push_back((i - sizeQuiet / 2) * CHUNK);
            bHeard = true;
            sizeQuiet = 0;
        }
        vecCuts.push_back(S.vecFrames.size());
        for (size_t r = 0; r + 1 < vecCuts.size(); r++)
        {
            std::vector<uint8_t> avecDSD[2] = {std::vector<uint8_t>(2 * QUIET, 0x96),
                std::vector<uint8_t>(2 * QUIET, 0x96)};
            for (size_t k = vecCuts[r]; k < vecCuts[r + 1]; k++)
                for (int c = 0; c < 2; c++)
                {
                    const uint32_t u = Word(S.vecFrames[k], c);
                    avecDSD[c].push_back(static_cast<uint8_t>(u >> 16));
                    avecDSD[c].push_back(static_cast<uint8_t>(u >> 8));
                }
            for (int c = 0; c < 2; c++)
                avecDSD[c].insert(avecDSD[c].end(), 2 * QUIET, 0x96);
            vecRuns.emplace_back();
            vecRuns.back().bDoP = true;
            for (int c = 0; c < 2; c++)
                vecRuns.back().avecCh[c] = DecodeDSD(avecDSD[c]);
        }
    }
    return vecRuns;
}

// One side of a switch at 44.1 kHz, low-passed at 16 kHz (the modulator's
// noise above the band stays out), whatever the rate it was played at.
struct stSide
{
    std::vector<double> vecLevel, vecNoise;
    double dLevel = 0.0;
};

stSide SideAt44k(const stRun &Run, unsigned uRate)
{
    const long M = static_cast<long>(uRate / 44100);
    const long lTaps = 32 * M + 1;
    const double dCut = 16000.0 / uRate;
    std::vector<double> vecH(static_cast<size_t>(lTaps));
    double dSum = 0.0;
    for (long k = 0; k < lTaps; k++)
    {
        const double m = static_cast<double>(k - lTaps / 2);
        const double dSinc = m == 0.0 ? 2.0 * dCut : sin(2.0 * M_PI * dCut * m) / (M_PI * m);
        const double w = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(lTaps - 1);
        vecH[static_cast<size_t>(k)] = dSinc * (0.42 - 0.5 * cos(w) + 0.08 * cos(2.0 * w));
        dSum += vecH[static_cast<size_t>(k)];
    }
    stSide Side;
    std::vector<double> *apvecOut[2] = {&Side.vecLevel, &Side.vecNoise};
    for (int c = 0; c < 2; c++)
    {
        const std::vector<double> &vecX = Run.avecCh[c];
        for (size_t j = 0; j * M + static_cast<size_t>(lTaps) <= vecX.size(); j++)
        {
            double d = 0.0;
            for (long k = 0; k < lTaps; k++)
                d += vecH[static_cast<size_t>(k)] * vecX[j * M + static_cast<size_t>(k)];
            apvecOut[c]->push_back(d / dSum);
        }
    }
    // The music's level: what most of the side holds where it is not silent.
    std::vector<double> vecSorted = Side.vecLevel;
    std::sort(vecSorted.begin(), vecSorted.end());
    Side.dLevel = vecSorted.empty() ? 0.0 : vecSorted[vecSorted.size() * 9 / 10];
    return Side;
}

// Where the level of a side crosses half its own on the way out (the last
// crossing) or in (the first), to a fraction of a frame.
double HalfWay(const stSide &Side, bool bOut)
{
    const std::vector<double> &y = Side.vecLevel;
    const double dHalf = Side.dLevel / 2.0;
    if (bOut)
    {
        for (size_t j = y.size() - 1; j > 0; j--)
            if (y[j - 1] >= dHalf && y[j] < dHalf)
                return static_cast<double>(j - 1) + (y[j - 1] - dHalf) / (y[j - 1] - y[j]);
        return -1.0;
    }
    for (size_t j = 1; j < y.size(); j++)
        if (y[j - 1] < dHalf && y[j] >= dHalf)
            return static_cast<double>(j - 1) + (dHalf - y[j - 1]) / (y[j] - y[j - 1]);
    return -1.0;
}

// The source frame a side's frame dAt stands for: its noise 20 ms before
// (bOut) or after it, and well away from the fade, matched against the
// source's noise within lFrom .. lTo.
double SourceFrameAt(const stSide &Side, double dAt, bool bOut, const std::vector<double> &vecSource, long lFrom,
    long lTo)
{
    constexpr long WINDOW = 882;
    const long lStart = bOut ? static_cast<long>(dAt) - 2 * static_cast<long>(FADE_FRAMES) - 64 - WINDOW
                             : static_cast<long>(dAt) + 2 * static_cast<long>(FADE_FRAMES) + 64;
    if (lStart < 0 || lStart + WINDOW > static_cast<long>(Side.vecNoise.size()))
        return -1e9;
    double dBest = -1e300;
    long lBest = 0;
    for (long lAt = std::max(0L, lFrom); lAt + WINDOW <= std::min(lTo, static_cast<long>(vecSource.size())); lAt++)
    {
        double d = 0.0;
        for (long i = 0; i < WINDOW; i++)
            d += Side.vecNoise[static_cast<size_t>(lStart + i)] * vecSource[static_cast<size_t>(lAt + i)];
        if (d > dBest)
        {
            dBest = d;
            lBest = lAt;
        }
    }
    return dAt + static_cast<double>(lBest - lStart);
}

// The largest step from one frame to the next of a side's level, as a share
// of that level, where it leaves (bOut) or comes: from 10 ms of the music
// before over the fade to its end, or from the fade's start on 10 ms. (The
// silence beyond is no music: DSD whose bits meet the device's own pattern
// as it stops or starts gives a short blip there, whatever the music.)
double LargestLevelStep(const stSide &Side, double dAt, bool bOut)
{
    double dLargest = 0.0;
    // The fade's half, and the low-pass's reach.
    const long lEdge = static_cast<long>(FADE_FRAMES) / 2 + 20;
    const long lFrom = std::max(1L, static_cast<long>(dAt) - (bOut ? 441 : lEdge));
    const long lTo = std::min(static_cast<long>(Side.vecLevel.size()), static_cast<long>(dAt) + (bOut ? lEdge : 441));
    for (long j = lFrom; j < lTo; j++)
        dLargest = std::max(dLargest, fabs(Side.vecLevel[static_cast<size_t>(j)] -
                                           Side.vecLevel[static_cast<size_t>(j - 1)]));
    return dLargest / Side.dLevel;
}

// The level and the noise modulated to DSD at uRate, each channel's bits most
// significant first.
std::array<std::vector<uint8_t>, 2> LevelNoiseDSD(const std::vector<double> &vecNoise, unsigned uRate)
{
    std::array<std::vector<uint8_t>, 2> avecBits;
    const long lFrames = static_cast<long>(vecNoise.size());
    for (int c = 0; c < 2; c++)
    {
        const std::vector<double> vecPCM = c == 0 ? std::vector<double>(vecNoise.size(), LEVEL) : vecNoise;
        clDeltaSigma Modulator;
        Modulator.Initialize(44100, uRate, clDeltaSigma::OVERSAMPLER_POLY_SINC, clDeltaSigma::MODULATOR_DSD7,
            clDeltaSigma::INTEGRATOR_IIR, nullptr);
        Modulator.SetGain(1.0);
        avecBits[c].resize(static_cast<size_t>(Modulator.GetOutputSize(lFrames)));
        bool bClipped = false;
        avecBits[c].resize(static_cast<size_t>(Modulator.Process(avecBits[c].data(),
            static_cast<long>(avecBits[c].size()), vecPCM.data(), lFrames, &bClipped)));
    }
    return avecBits;
}

// A DSF of whole blocks of 4096 bytes a channel (bits least significant
// first) of two channels' bits.
constexpr size_t DSF_BLOCK = 4096;
DsdBytes DsfOf(const std::array<std::vector<uint8_t>, 2> &avecBits)
{
    DsfSpec Spec;
    Spec.uBlock = DSF_BLOCK;
    const size_t sizeBlocks = std::min(avecBits[0].size(), avecBits[1].size()) / DSF_BLOCK;
    for (size_t b = 0; b < sizeBlocks; b++)
        for (int c = 0; c < 2; c++)
            for (size_t j = 0; j < DSF_BLOCK; j++)
            {
                const uint8_t u = avecBits[c][b * DSF_BLOCK + j];
                uint8_t r = 0;
                for (int i = 0; i < 8; i++)
                    r |= static_cast<uint8_t>(((u >> i) & 1) << (7 - i));
                Spec.vSound.push_back(r);
            }
    return MakeDsf(Spec);
}

}   // namespace

// Another output mode, or another DSD rate, chosen while the music plays:
// the device starts anew, the music fades out a few milliseconds before and
// in after where it can be faded (PCM, and PCM modulated to DSD), a DSD
// source played as it is stops and starts at a block edge, and the source
// goes on where it stood (no frame skipped or repeated within a millisecond).
TEST_F(EngineContinuity, ModeOrDSDRateChosenWhilePlayingFadesAndSkipsNothing)
{
    const long lFrames = 44100 * 3 / 4;
    const std::vector<double> vecNoise = SourceNoise(lFrames);
    // The source as a 24-bit WAV, and modulated to a DSD64 DSF.
    const std::string strWav = LevelNoiseWav("switch", vecNoise), strDsf = Dir.File("switch.dsf");
    WriteBytes(strDsf, DsfOf(LevelNoiseDSD(vecNoise, 2822400)));

    const struct
    {
        const char *cpCase;
        bool bDSDSource;
        bool bFirstSDM, bThenSDM;
        unsigned uThenRate;   // 0: the mode's own
        // Each side's rate (the DoP word rate for DSD), and whether the music
        // fades there.
        unsigned uRateA, uRateB;
        bool bFadeA, bFadeB;
        // The modulators work a block behind, on threads of their own; a
        // DSD source to DSD goes through them too (is re-modulated).
        bool bPipeline = false;
        bool bDirect = true;
    } aCases[] = {
        {"PCM to DSD", false, false, true, 0, 88200, 176400, true, true},
        {"DSD to PCM", false, true, false, 0, 176400, 88200, true, true},
        {"DSD to PCM, modulators pipelined", false, true, false, 0, 176400, 88200, true, true, true},
        {"DSD64 to DSD128", false, true, true, 5644800, 176400, 352800, true, true},
        {"DSD source, PCM to DSD", true, false, true, 0, 88200, 176400, true, false},
        {"DSD source, DSD to PCM", true, true, false, 0, 176400, 88200, false, true},
        {"DSD source re-modulated, PCM to DSD", true, false, true, 0, 88200, 176400, true, true, false, false},
        {"DSD source re-modulated, DSD to PCM", true, true, false, 0, 176400, 88200, true, true, false, false},
        {"DSD source re-modulated, DSD64 to DSD128", true, true, true, 5644800, 176400, 352800, true, true, false,
            false},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cpCase);
        Log.Clear();
        DeviceDoP();
        Config.SetAttribute("channels", "2");
        Config.SetAttribute("pipeline_sdm", c.bPipeline ? "1" : "0");
        Config.SetAttribute("direct_sdm", c.bDirect ? "1" : "0");
        ConfigureSimDevice(Config, "88200");
        clXmlElement *pCore = nullptr, *pDefaults = nullptr;
        ASSERT_TRUE(Config.GetElement(&pCore, "coreaudio") && Config.GetElement(&pDefaults, "defaults"));
        pCore->SetAttribute("pack_sdm", "1");
        pDefaults->SetAttribute("bitrate", "2822400");
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType;
        Engine->Initialize(strType);
        ASSERT_EQ(Engine->SetSDM(c.bFirstSDM), c.bFirstSDM);
        ASSERT_TRUE(Engine->SetTransport(c.bDSDSource ? E::TRANSPORT_DSD : E::TRANSPORT_WAV,
            (c.bDSDSource ? strDsf : strWav).c_str()));
        Engine->SetFilter(E::FILTER_POLY_SINC);
        Engine->SetDither(0);
        Engine->SetVolume(false, true, 0.0);
        // Chosen where the music stands whatever the pace: with the device
        // running in the first mode, before the first block plays.
        Engine->Play(-1, true);
        ASSERT_TRUE(WaitFor([&] { return clSimAudio::IsRunning(DEVICE); }));
        if (c.bThenSDM != c.bFirstSDM)
        {
            EXPECT_EQ(Engine->SetSDM(c.bThenSDM), c.bThenSDM);
        }
        if (c.uThenRate != 0)
            Engine->SetSampleRate(c.uThenRate);
        Engine->Pause();
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
        Engine->Stop();

        const std::vector<stRun> vecRuns = Runs(clSimAudio::Capture(DEVICE));
        ASSERT_EQ(vecRuns.size(), 2u) << "the music before the switch, and after it";
        const stSide A = SideAt44k(vecRuns[0], c.uRateA), B = SideAt44k(vecRuns[1], c.uRateB);
        ASSERT_GT(A.dLevel, 0.05);
        ASSERT_GT(B.dLevel, 0.05);
        // Where the music left and came back: the fades' middles, half a fade
        // before their ends; a DSD source's block edge as it is.
        const double dOutAt = HalfWay(A, true), dInAt = HalfWay(B, false);
        ASSERT_GT(dOutAt, 0.0);
        ASSERT_GT(dInAt, 0.0);
        const double dLeft = SourceFrameAt(A, dOutAt, true, vecNoise, 0, lFrames) + (c.bFadeA ? FADE_FRAMES / 2 : 0.0);
        const double dCame = SourceFrameAt(B, dInAt, false, vecNoise, static_cast<long>(dLeft) - 22050,
                                 static_cast<long>(dLeft) + 22050) -
                             (c.bFadeB ? FADE_FRAMES / 2 : 0.0);
        const double dStepA = LargestLevelStep(A, dOutAt, true), dStepB = LargestLevelStep(B, dInAt, false);
        std::cout << "[ measured ] " << c.cpCase << ": source frames skipped " << dCame - dLeft
                  << ", largest step out " << dStepA << ", in " << dStepB << " of the level\n";
        EXPECT_NEAR(dCame, dLeft, 44.1) << "source frames skipped (positive) or repeated (negative)";
        // A fade moves the level by a few thousandths of it a frame; a cut at
        // level by a good part of it.
        if (c.bFadeA)
        {
            EXPECT_LT(dStepA, 0.03) << "the music stops at level";
        }
        if (c.bFadeB)
        {
            EXPECT_LT(dStepB, 0.03) << "the music starts at level";
        }
        Engine.reset();
        Config.Clear();
        Config.strName = "engine";
        clSimAudio::Reset();
    }
}
