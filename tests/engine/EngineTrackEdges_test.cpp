// What one track does to the chain ends with it: a limiter's cut does not
// lower the tracks that follow, and the channels a track has and the next
// one lacks play their last frames in their own slots, then fall silent.
// Real files made here, the whole engine, the simulated device's capture
// compared with the source sample by sample.
#include "EngineTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "dsp/core/DSPOp.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/MediaFiles.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;
constexpr AudioObjectID DEVICE = 5;
// One step of the device's 24 bits, and a little more for the rounding of
// the chain's gain.
const double STEP_24 = ldexp(1.0, -23);

// A WAV file of interleaved samples: 32-bit float (the values as they
// are, over full scale too), or integers of uBits on the 2^-(uBits-1) grid.
void WriteWav(const std::string &strPath, unsigned uRate, unsigned uChannels, const std::vector<double> &vecSamples,
    unsigned uBits, bool bFloat)
{
    const unsigned uBytes = uBits / 8;
    std::vector<uint8_t> vecData;
    vecData.reserve(vecSamples.size() * uBytes);
    for (double d : vecSamples)
    {
        uint32_t uWord;
        if (bFloat)
        {
            const float f = static_cast<float>(d);
            memcpy(&uWord, &f, 4);
        }
        else
            uWord = static_cast<uint32_t>(static_cast<int32_t>(lrint(ldexp(d, static_cast<int>(uBits) - 1))));
        for (unsigned b = 0; b < uBytes; b++)
            vecData.push_back(static_cast<uint8_t>(uWord >> (8 * b)));
    }
    std::vector<uint8_t> vecFile;
    const auto Put = [&](uint32_t u, int iBytes) {
        for (int b = 0; b < iBytes; b++)
            vecFile.push_back(static_cast<uint8_t>(u >> (8 * b)));
    };
    const auto Tag = [&](const char *cp) {
        for (int b = 0; b < 4; b++)
            vecFile.push_back(static_cast<uint8_t>(cp[b]));
    };
    const uint32_t uFmt = bFloat ? 18 : 16;
    const uint32_t uFact = bFloat ? 12 : 0;
    Tag("RIFF");
    Put(static_cast<uint32_t>(4 + 8 + uFmt + uFact + 8 + vecData.size()), 4);
    Tag("WAVE");
    Tag("fmt ");
    Put(uFmt, 4);
    Put(bFloat ? 3 : 1, 2);
    Put(uChannels, 2);
    Put(uRate, 4);
    Put(uRate * uChannels * uBytes, 4);
    Put(uChannels * uBytes, 2);
    Put(uBits, 2);
    if (bFloat)
    {
        Put(0, 2);
        Tag("fact");
        Put(4, 4);
        Put(static_cast<uint32_t>(vecSamples.size() / uChannels), 4);
    }
    Tag("data");
    Put(static_cast<uint32_t>(vecData.size()), 4);
    vecFile.insert(vecFile.end(), vecData.begin(), vecData.end());
    WriteBytes(strPath, vecFile);
}

// On the 24-bit grid, so that every format here holds it exactly.
double Grid24(double d)
{
    return ldexp(lrint(ldexp(d, 23)), -23);
}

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

class EngineTrackEdges : public ::testing::Test
{
protected:
    void SetUp() override { dsp_init(); }
    void TearDown() override { Clear(); }

    void Clear()
    {
        Engine.reset();
        clSimAudio::Reset();
        Config.Clear();
        Config.strName = "engine";
    }

    // A simulated DAC of both rate families, 32-bit words, uChannels out.
    void Make(unsigned uChannels, bool bFixedVolume = false)
    {
        const std::string strCh = std::to_string(uChannels);
        clSimAudio::Configure("[device 5]\nname = Test DAC\n"
                              "rates = 44100, 48000, 88200, 96000, 176400, 192000\n"
                              "streams = out " + strCh + "\nperiod = 1024\npace = fast\ncapture = memory\n"
                              "virtual = *:s32:" + strCh + "\nphysical = *:s24:" + strCh + "\n");
        ConfigureSimDevice(Config, "192000");
        Config.SetAttribute("channels", strCh.c_str());
        if (bFixedVolume)
        {
            // No volume control: the plain limiter in place of the ramped one.
            Config.SetAttribute("volume_limit", "0");
            Config.SetAttribute("volume_min", "0");
        }
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType;
        Engine->Initialize(strType);
        ASSERT_EQ(strType, "coreaudio");
    }

    // Plays the source to its end: the filter (to uRate unless 0), no
    // dither, the volume at 0 dB.
    void Play(int iFilter, unsigned uRate)
    {
        Engine->SetFilter(iFilter);
        Engine->SetDither(0);
        Engine->SetVolume(false, true, 0.0);
        if (uRate != 0)
            Engine->SetSampleRate(uRate);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
        Engine->Stop();
    }

    // The device's words as doubles of full scale, one vector a channel.
    static std::vector<std::vector<double>> Captured(unsigned uChannels)
    {
        const std::vector<unsigned char> vecBytes = clSimAudio::Capture(DEVICE);
        std::vector<std::vector<double>> vecCh(uChannels);
        for (size_t i = 0; i + 4 * uChannels <= vecBytes.size(); i += 4 * uChannels)
            for (size_t c = 0; c < uChannels; c++)
            {
                int32_t iWord;
                memcpy(&iWord, vecBytes.data() + i + 4 * c, 4);
                vecCh[c].push_back(iWord / 2147483648.0);
            }
        return vecCh;
    }

    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    std::unique_ptr<clTestEngine> Engine;
};

// The level of a sine fitted over [sizeFrom, sizeTo) of vecX, at w radians
// a frame.
double SineLevel(const std::vector<double> &vecX, size_t sizeFrom, size_t sizeTo, double w)
{
    double dC = 0.0, dS = 0.0;
    for (size_t i = sizeFrom; i < sizeTo; i++)
    {
        dC += vecX[i] * cos(w * static_cast<double>(i));
        dS += vecX[i] * sin(w * static_cast<double>(i));
    }
    return hypot(dC, dS) * 2.0 / static_cast<double>(sizeTo - sizeFrom);
}
}   // namespace

// A track whose right channel once goes far over full scale (one float
// sample of 4.0) is held by the limiter, a cut of 12 dB to its end; the
// next track plays at its own level on both channels, whether the chain
// plays on as it is (the same format), is built anew on the running output
// (another width), or resamples. The old track's last frames, still in the
// limiter's look-ahead as the new one comes, keep the old track's cut. With
// the volume control and without (the plain limiter).
TEST_F(EngineTrackEdges, ALimitersCutEndsWithItsTrack)
{
    const struct
    {
        const char *cpName;
        bool bSecondFloat;
        int iFilter;
        unsigned uRate;
        bool bFixedVolume;
    } aCases[] = {{"same format", true, E::FILTER_NONE, 0, false},
        {"another width", false, E::FILTER_NONE, 0, false},
        {"resampled", true, E::FILTER_POLY_SINC, 96000, false},
        {"same format, no volume control", true, E::FILTER_NONE, 0, true},
        {"another width, no volume control", false, E::FILTER_NONE, 0, true}};
    constexpr unsigned RATE = 44100;
    constexpr long FRAMES = 44100, OVER_AT = 30000;
    constexpr double AMPLITUDE = 0.5, OVER = 4.0, FREQUENCY = 997.0;
    // The two tracks' music, one sine running on through both; the second
    // twice as long as what is looked at, so that a device that plays out
    // its queue slowly at the end (a loaded machine) does not matter.
    std::vector<double> avecTrack[2];
    for (int t = 0; t < 2; t++)
        for (long k = 0; k < (t + 1) * FRAMES; k++)
        {
            // Off zero at its first frame, where the capture finds it.
            const double d =
                Grid24(AMPLITUDE * sin(2.0 * M_PI * FREQUENCY * static_cast<double>(t * FRAMES + k) / RATE + 0.3));
            avecTrack[t].push_back(d);
            avecTrack[t].push_back(t == 0 && k == OVER_AT ? OVER : d);
        }
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cpName);
        Make(2, c.bFixedVolume);
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        const std::string strFirst = Dir.File("over.wav"), strSecond = Dir.File("clean.wav");
        WriteWav(strFirst, RATE, 2, avecTrack[0], 32, true);
        WriteWav(strSecond, RATE, 2, avecTrack[1], c.bSecondFloat ? 32 : 24, c.bSecondFloat);
        ASSERT_TRUE(Engine->PlaylistAddFile(strFirst.c_str()));
        ASSERT_TRUE(Engine->PlaylistAddFile(strSecond.c_str()));
        Play(c.iFilter, c.uRate);

        const std::vector<std::vector<double>> vecCh = Captured(2);
        size_t sizeOnset = 0;
        while (sizeOnset < vecCh[0].size() && fabs(vecCh[0][sizeOnset]) < 1e-3)
            sizeOnset++;
        if (c.iFilter == E::FILTER_NONE)
        {
            // Sample by sample: the second track as it is; the first track's
            // right channel at a quarter from its over on.
            ASSERT_GE(vecCh[0].size(), sizeOnset + 2 * FRAMES) << "the music is cut short";
            size_t asizeWrong[2] = {}, asizeFirst[2] = {};
            size_t sizeTailWrong = 0;
            for (long k = 0; k < FRAMES; k++)
                for (size_t ch = 0; ch < 2; ch++)
                {
                    const double dGot = vecCh[ch][sizeOnset + FRAMES + k];
                    if (fabs(dGot - avecTrack[1][2 * k + ch]) > 1.5 * STEP_24 && asizeWrong[ch]++ == 0)
                        asizeFirst[ch] = k;
                }
            for (long k = OVER_AT + 1; k < FRAMES; k++)
                if (fabs(vecCh[1][sizeOnset + k] - avecTrack[0][2 * k + 1] / OVER) > 1.5 * STEP_24)
                    sizeTailWrong++;
            EXPECT_EQ(asizeWrong[0], 0u) << "left of the second track, from its frame " << asizeFirst[0];
            EXPECT_EQ(asizeWrong[1], 0u) << "right of the second track, from its frame " << asizeFirst[1];
            EXPECT_EQ(sizeTailWrong, 0u) << "frames of the first track after its over not at its cut";
        }
        // The second track's level on each channel, away from its ends.
        const double dRate = c.uRate != 0 ? c.uRate : RATE;
        const size_t sizeTrack = static_cast<size_t>(dRate * FRAMES / RATE);
        const size_t sizeFrom = sizeOnset + sizeTrack + sizeTrack / 10, sizeTo = sizeOnset + 2 * sizeTrack - sizeTrack / 10;
        ASSERT_GE(vecCh[0].size(), sizeTo);
        const double w = 2.0 * M_PI * FREQUENCY / dRate;
        for (size_t ch = 0; ch < 2; ch++)
        {
            const double dDB = 20.0 * log10(SineLevel(vecCh[ch], sizeFrom, sizeTo, w) / AMPLITUDE);
            std::cout << "[ measured ] " << c.cpName << ": second track, channel " << ch << " at " << dDB << " dB\n";
            EXPECT_NEAR(dDB, 0.0, 0.01) << "channel " << ch << " of the second track";
        }
        Clear();
    }
}

// Six channels, then two, on a six-channel output: every frame of channels
// 3 to 6 of the first part reaches its own slot, and those slots are silent
// from there on, where no source channel feeds them; the front pair plays
// on without a gap. As two files of a list, and inside one FLAC file whose
// frames go from six channels to two.
TEST_F(EngineTrackEdges, ChannelsATrackDropsPlayTheirEndThenFallSilent)
{
    constexpr unsigned RATE = 48000, OUT = 6;
    const unsigned auChannels[2] = {6, 2};
    // The stereo part twice as long as what is looked at of it.
    const long alFrames[2] = {96000, 96000};
    constexpr long CHECKED_AFTER = 48000;
    // Every channel a level of its own and a sine on it, never zero: a frame
    // that sounds shows.
    std::vector<double> avecPart[2];
    for (int p = 0; p < 2; p++)
        for (long k = 0; k < alFrames[p]; k++)
            for (unsigned ch = 0; ch < auChannels[p]; ch++)
                avecPart[p].push_back(Grid24((0.2 + 0.03 * ch) *
                                             (1.0 + 0.5 * sin(2.0 * M_PI * (300.0 + 100.0 * ch) *
                                                              static_cast<double>(k) / RATE))));
    for (const bool bFlac : {false, true})
    {
        SCOPED_TRACE(bFlac ? "one FLAC file" : "two WAV files");
        Make(OUT);
        std::string astrWav[2];
        for (int p = 0; p < 2; p++)
        {
            astrWav[p] = Dir.File("part" + std::to_string(p) + ".wav");
            WriteWav(astrWav[p], RATE, auChannels[p], avecPart[p], 24, false);
        }
        if (bFlac)
        {
            std::vector<uint8_t> avecFlac[2];
            for (int p = 0; p < 2; p++)
            {
                // From raw words: six channels of a plain WAV have no layout
                // flac would take.
                std::vector<int32_t> vecWords;
                for (double d : avecPart[p])
                    vecWords.push_back(static_cast<int32_t>(lrint(ldexp(d, 23))));
                const std::string strRaw = astrWav[p] + ".raw";
                WriteRawLE(strRaw, vecWords, 3);
                RunTool("flac -s -f --force-raw-format --endian=little --sign=signed --bps=24 --channels=" +
                        std::to_string(auChannels[p]) + " --sample-rate=" + std::to_string(RATE) + " -o " +
                        Quote(astrWav[p] + ".flac") + " " + Quote(strRaw));
                avecFlac[p] = ReadBytes(astrWav[p] + ".flac");
            }
            const std::string strFile = Dir.File("six-then-two.flac");
            WriteBytes(strFile, SpliceFlac(avecFlac[0], avecFlac[1], alFrames[0] + alFrames[1]));
            ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_FLAC, strFile.c_str()));
        }
        else
        {
            ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
            for (const std::string &strWav : astrWav)
                ASSERT_TRUE(Engine->PlaylistAddFile(strWav.c_str()));
        }
        Play(E::FILTER_NONE, 0);

        const std::vector<std::vector<double>> vecCh = Captured(OUT);
        size_t sizeOnset = 0;
        while (sizeOnset < vecCh[0].size() && vecCh[0][sizeOnset] == 0.0)
            sizeOnset++;
        const size_t sizeEnd = sizeOnset + static_cast<size_t>(alFrames[0] + alFrames[1]);
        ASSERT_GE(vecCh[0].size(), sizeOnset + static_cast<size_t>(alFrames[0] + CHECKED_AFTER))
            << "the music is cut short";
        for (unsigned ch = 0; ch < OUT; ch++)
        {
            SCOPED_TRACE(testing::Message() << "channel " << ch + 1);
            size_t sizeWrong = 0, sizeFirstWrong = 0, sizeSounding = 0, sizeAfter = 0;
            for (size_t i = sizeOnset; i < vecCh[ch].size(); i++)
            {
                const long k = static_cast<long>(i - sizeOnset);
                const int p = k < alFrames[0] ? 0 : 1;
                const long kp = p == 0 ? k : k - alFrames[0];
                double dWant = 0.0;
                if (kp < alFrames[p] && ch < auChannels[p] && i < sizeEnd)
                    dWant = avecPart[p][static_cast<size_t>(kp) * auChannels[p] + ch];
                if (fabs(vecCh[ch][i] - dWant) > 1.5 * STEP_24 && sizeWrong++ == 0)
                    sizeFirstWrong = static_cast<size_t>(k);
                if (ch >= 2 && p == 0 && vecCh[ch][i] != 0.0)
                    sizeSounding++;
                if (ch >= 2 && p == 1 && vecCh[ch][i] != 0.0)
                    sizeAfter++;
            }
            if (ch >= 2)
            {
                EXPECT_EQ(sizeSounding, static_cast<size_t>(alFrames[0])) << "frames of the six-channel part";
                EXPECT_EQ(sizeAfter, 0u) << "frames that sound after it";
            }
            EXPECT_EQ(sizeWrong, 0u) << "from frame " << sizeFirstWrong;
        }
        Clear();
    }
}

// The same through a resampler to 96 kHz, the chain built anew for the
// stereo part: what channels 3 to 6 still ring with comes out in their
// slots as a list whose second part kept those channels, silent, would give
// it, and then they are silent.
TEST_F(EngineTrackEdges, ChannelsATrackDropsRingOutThroughTheResampler)
{
    constexpr unsigned RATE = 48000, OUT = 6, OUT_RATE = 96000;
    const long alFrames[2] = {48000, 96000};
    // The first part; the second in two channels, and in six with 3 to 6
    // silent (the reference, played by one chain throughout).
    std::vector<double> vecFirst, vecStereo, vecSix;
    for (long k = 0; k < alFrames[0]; k++)
        for (unsigned ch = 0; ch < OUT; ch++)
            vecFirst.push_back(Grid24((0.2 + 0.03 * ch) * sin(2.0 * M_PI * (300.0 + 100.0 * ch) * k / RATE + 0.3)));
    for (long k = 0; k < alFrames[1]; k++)
        for (unsigned ch = 0; ch < OUT; ch++)
        {
            const double d = ch < 2 ? Grid24(0.3 * sin(2.0 * M_PI * 440.0 * k / RATE)) : 0.0;
            if (ch < 2)
                vecStereo.push_back(d);
            vecSix.push_back(d);
        }
    std::vector<std::vector<double>> avecGot[2];
    for (int iRun = 0; iRun < 2; iRun++)
    {
        Make(OUT);
        const std::string strFirst = Dir.File("first.wav"), strSecond = Dir.File(iRun ? "two.wav" : "six.wav");
        WriteWav(strFirst, RATE, OUT, vecFirst, 24, false);
        WriteWav(strSecond, RATE, iRun ? 2 : OUT, iRun ? vecStereo : vecSix, 24, false);
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        ASSERT_TRUE(Engine->PlaylistAddFile(strFirst.c_str()));
        ASSERT_TRUE(Engine->PlaylistAddFile(strSecond.c_str()));
        Play(E::FILTER_POLY_SINC, OUT_RATE);
        avecGot[iRun] = Captured(OUT);
        Clear();
    }
    const auto Onset = [](const std::vector<std::vector<double>> &vecCh) {
        size_t i = 0;
        while (i < vecCh[0].size() && fabs(vecCh[0][i]) < 1e-3)
            i++;
        return i;
    };
    const size_t asizeOnset[2] = {Onset(avecGot[0]), Onset(avecGot[1])};
    const size_t sizeJoin = static_cast<size_t>(alFrames[0]) * OUT_RATE / RATE;
    for (unsigned ch = 2; ch < OUT; ch++)
    {
        SCOPED_TRACE(testing::Message() << "channel " << ch + 1);
        const std::vector<double> &vecRef = avecGot[0][ch], &vecGot = avecGot[1][ch];
        ASSERT_GE(vecRef.size(), asizeOnset[0] + sizeJoin + 4096);
        ASSERT_GE(vecGot.size(), asizeOnset[1] + sizeJoin + 4096);
        double dWorst = 0.0;
        size_t sizeLastSound = 0;
        for (size_t i = 0; asizeOnset[1] + i < vecGot.size() && asizeOnset[0] + i < vecRef.size(); i++)
        {
            const double dRef = vecRef[asizeOnset[0] + i];
            dWorst = std::max(dWorst, fabs(vecGot[asizeOnset[1] + i] - dRef));
            if (vecGot[asizeOnset[1] + i] != 0.0)
                sizeLastSound = i;
        }
        std::cout << "[ measured ] channel " << ch + 1 << ": most off the reference " << dWorst / STEP_24
                  << " steps of 24 bits, last sound " << static_cast<long>(sizeLastSound) - static_cast<long>(sizeJoin)
                  << " frames after the join\n";
        EXPECT_LT(dWorst, 8.0 * STEP_24) << "what the channel rings with";
        EXPECT_LT(sizeLastSound, sizeJoin + 4096) << "the channel sounds on into the stereo part";
    }
}

// Two tracks joined where the music jumps (a sine near full scale that
// ends at its crest, the next starting at its trough), through a resampler
// to 96 kHz: the filter rings over full scale around the join, and the
// limiter holds it there, but the next track plays on at its own level.
TEST_F(EngineTrackEdges, AnOvershootAtAJoinLeavesTheNextTrackAtItsLevel)
{
    constexpr unsigned RATE = 44100, OUT_RATE = 96000;
    constexpr long FRAMES = 44100;
    constexpr double AMPLITUDE = 0.95, FREQUENCY = 1000.0;
    const double w = 2.0 * M_PI * FREQUENCY / RATE;
    std::vector<double> avecTrack[2];
    // The second twice as long as what is looked at of it.
    for (long k = 0; k < 2 * FRAMES; k++)
    {
        // The first ends on its crest; the second starts on its trough.
        const double d0 = Grid24(AMPLITUDE * cos(w * static_cast<double>(k - (FRAMES - 1))));
        const double d1 = Grid24(-AMPLITUDE * cos(w * static_cast<double>(k)));
        if (k < FRAMES)
            avecTrack[0].insert(avecTrack[0].end(), 2, d0);
        avecTrack[1].insert(avecTrack[1].end(), 2, d1);
    }
    Make(2);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    for (int t = 0; t < 2; t++)
    {
        const std::string strFile = Dir.File("join" + std::to_string(t) + ".wav");
        WriteWav(strFile, RATE, 2, avecTrack[t], 24, false);
        ASSERT_TRUE(Engine->PlaylistAddFile(strFile.c_str()));
    }
    Play(E::FILTER_POLY_SINC, OUT_RATE);
    EXPECT_TRUE(HasPrefix(Log, ' ', "Limiting for channel 0")) << "the join rings over full scale";

    const std::vector<std::vector<double>> vecCh = Captured(2);
    size_t sizeOnset = 0;
    while (sizeOnset < vecCh[0].size() && fabs(vecCh[0][sizeOnset]) < 1e-3)
        sizeOnset++;
    const size_t sizeTrack = static_cast<size_t>(OUT_RATE) * FRAMES / RATE;
    const size_t sizeFrom = sizeOnset + sizeTrack + sizeTrack / 10, sizeTo = sizeOnset + 2 * sizeTrack - sizeTrack / 10;
    ASSERT_GE(vecCh[0].size(), sizeTo);
    for (size_t ch = 0; ch < 2; ch++)
    {
        const double dDB =
            20.0 * log10(SineLevel(vecCh[ch], sizeFrom, sizeTo, 2.0 * M_PI * FREQUENCY / OUT_RATE) / AMPLITUDE);
        std::cout << "[ measured ] second track, channel " << ch << " at " << dDB << " dB\n";
        EXPECT_NEAR(dDB, 0.0, 0.01) << "channel " << ch << " of the second track";
    }
}
