// Test noise: layouts, rotation order and the pink slope.
#include "transports/NoiseTransport.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>

#include "support/TestSupport.h"

// Opens a noise transport by layout name, picks a track, reads float blocks and checks what comes
// out. A block holds 588 frames, 1/75 s at 44100 Hz, so block counts double as clock time. The
// first test looks at sizes, silence and position, the second at which channel sounds when, the
// third at the spectrum.
TEST(NoiseTransport, LayoutsTracksAndPositions)
{
    vlt_test::clMxcsrGuard Guard;
    clNoiseTransport Noise;
    // Layout names are matched with their case: "STEREO" is not "stereo" and gets eight channels.
    for (const auto &[cpLayout, uChannels] :
         std::vector<std::pair<const char *, unsigned>>{{"stereo", 2}, {"5.1", 6}, {"7.1", 8}, {"", 8}, {"STEREO", 8}})
    {
        ASSERT_TRUE(Noise.Open(cpLayout));
        EXPECT_EQ(Noise.GetChannels(), uChannels);
        EXPECT_EQ(Noise.GetBlockSize(), 4u * 588 * uChannels);
    }
    ASSERT_TRUE(Noise.Open("stereo"));
    std::vector<float> vBuf(588 * 2, 1.5f);
    // Before a track is chosen: silence, and the position still moves.
    EXPECT_EQ(Noise.Read(vBuf.data(), 1), 1176u);
    for (float f : vBuf)
        ASSERT_EQ(f, 0.0f);
    EXPECT_THROW(Noise.SetTrack(0), clXTransport);
    EXPECT_THROW(Noise.SetTrack(3), clXTransport);
    EXPECT_STREQ(Noise.GetTrackName(1), "Pink noise on all channels");
    EXPECT_STREQ(Noise.GetTrackName(2), "Rotating pink noise");
    EXPECT_EQ(Noise.GetTrackLength(7), 5940.0);
    ASSERT_TRUE(Noise.SetTrack(1));
    // SetTrack(1) must have put the position back to zero, since the read above already moved it:
    // 76 blocks would give 1.013 s.
    for (int i = 0; i < 75; ++i)
        Noise.Read(vBuf.data(), 1);
    EXPECT_DOUBLE_EQ(Noise.GetPosition(), 1.0);
    // Each channel has its own filter and noise.
    int iDiffer = 0;
    for (size_t i = 0; i < 588; ++i)
        iDiffer += vBuf[2 * i] != vBuf[2 * i + 1];
    EXPECT_GT(iDiffer, 500);
    Noise.SetTrack(2);
    EXPECT_EQ(Noise.GetPosition(), 0.0);
}

TEST(NoiseTransport, RotatingNoiseMovesOnEveryFiveSeconds)
{
    vlt_test::clMxcsrGuard Guard;
    clNoiseTransport Noise;
    Noise.Open("stereo");
    Noise.SetTrack(2);
    std::vector<float> vBuf(588 * 2);
    auto Active = [&](int iChannel) {
        for (size_t i = 0; i < 588; ++i)
            if (vBuf[2 * i + iChannel] != 0.0f)
                return true;
        return false;
    };
    for (int iBlock = 1; iBlock <= 751; ++iBlock)
    {
        Noise.Read(vBuf.data(), 1);
        // Five seconds are 375 blocks. Channel 1 already sounds within block 375, so that block
        // carries both channels, while block 750 belongs to channel 0 alone.
        const bool b0 = iBlock <= 375 || iBlock >= 750;
        const bool b1 = iBlock >= 375 && iBlock <= 749;
        ASSERT_EQ(Active(0), b0) << "block " << iBlock;
        ASSERT_EQ(Active(1), b1) << "block " << iBlock;
    }
}

TEST(NoiseTransport, PinkSlopeIsThreeDecibelsAnOctave)
{
    vlt_test::clMxcsrGuard Guard;
    clNoiseTransport Noise;
    Noise.Open("stereo");
    Noise.SetTrack(1);
    // The generator is seeded from the clock: the lowest octave (seven bins)
    // wanders by up to about 0.6 dB between runs.
    constexpr int kSeg = 16384, kSegs = 192;
    std::vector<float> vBuf(588 * 2 * 75);
    std::vector<double> vSignal;
    while (vSignal.size() < size_t(kSeg) * kSegs)
    {
        Noise.Read(vBuf.data(), 75);
        for (size_t i = 0; i < vBuf.size(); i += 2)
            vSignal.push_back(vBuf[i]);
    }
    // Welch periodogram with a Hann window.
    std::vector<double> vPSD(kSeg / 2 + 1, 0.0), vIn(kSeg);
    std::vector<fftw_complex> vOut(kSeg / 2 + 1);
    // The plan keeps the two data pointers, so vIn is refilled in place for each segment and
    // neither vector may be resized before the plan is destroyed.
    fftw_plan Plan = fftw_plan_dft_r2c_1d(kSeg, vIn.data(), vOut.data(), FFTW_ESTIMATE);
    for (int s = 0; s < kSegs; ++s)
    {
        for (int i = 0; i < kSeg; ++i)
            vIn[i] = vSignal[size_t(s) * kSeg + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / kSeg));
        fftw_execute(Plan);
        for (int k = 0; k <= kSeg / 2; ++k)
            vPSD[k] += vOut[k][0] * vOut[k][0] + vOut[k][1] * vOut[k][1];
    }
    fftw_destroy_plan(Plan);
    // Averages the power per bin instead of summing it. Pink noise has equal power in each octave
    // and an octave up has twice the bins, so the mean halves: 10 * log10(1/2) = -3.01 dB. Window
    // and segment scaling cancel in the difference.
    auto BandDB = [&](double dLow, double dHigh) {
        const double dBin = 44100.0 / kSeg;
        double dSum = 0;
        int iCount = 0;
        for (int k = int(std::ceil(dLow / dBin)); k * dBin < dHigh; ++k, ++iCount)
            dSum += vPSD[k];
        return 10 * std::log10(dSum / iCount);
    };
    // The last f is 5120, whose upper band ends at 20480 Hz, still below the 22050 Hz limit of the
    // spectrum.
    for (double f = 20; f < 10000; f *= 2)
    {
        const double dSlope = BandDB(2 * f, 4 * f) - BandDB(f, 2 * f);
        EXPECT_NEAR(dSlope, -3.01, f < 40 ? 1.0 : 0.5) << "octave from " << f << " Hz";
    }
}
