// The seven modulator loops: stability, density, noise shaping, decisions and
// the plain and fused copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "SdmTestSupport.h"
#include "dsp/noise/FastPRNG.h"
#include "dsp/sdm/SdmKernels.h"
#include "support/TierLimit.h"

namespace {

constexpr long kDsd64 = 2822400;
constexpr long kDsd256 = 11289600;

// The 256+fs kinds run only above 10.24 MHz.
long RateOf(int iKind) { return (iKind == 3 || iKind == 4) ? kDsd256 : kDsd64; }

bool FusedAvailable()
{
    return dsp_tier_for_features(dsp_feature_word()) >= eDSPTier::AVX2;
}

// Modulates lCount samples of fnSignal(i) at the kind's rate, in blocks.
template <class Fn>
std::vector<uint8_t> Modulate(clDeltaSigma &D, long lCount, Fn fnSignal, bool &bClipped)
{
    std::vector<uint8_t> Bytes(static_cast<size_t>(lCount / 8));
    std::vector<double> Block(65536);
    bClipped = false;
    long lOut = 0;
    for (long lDone = 0; lDone < lCount; lDone += static_cast<long>(Block.size()))
    {
        for (size_t i = 0; i < Block.size(); i++)
            Block[i] = fnSignal(lDone + static_cast<long>(i));
        bool bBlockClipped = false;
        const long lBytes = D.Modulate(Bytes.data() + lOut, static_cast<long>(Bytes.size()) - lOut, Block.data(),
            static_cast<long>(Block.size()), &bBlockClipped);
        EXPECT_EQ(lBytes, static_cast<long>(Block.size() / 8));
        lOut += lBytes;
        bClipped |= bBlockClipped;
    }
    return Bytes;
}

class SdmKind : public ::testing::TestWithParam<int>
{
protected:
    void Make(clDeltaSigma &D, eDSPTier eTier = eDSPTier::Baseline, bool bSetTier = false)
    {
        D.Initialize(44100, RateOf(GetParam()), clDeltaSigma::OVERSAMPLER_POLY_SINC_SHORT,
            static_cast<clDeltaSigma::Modulator_e>(GetParam()), clDeltaSigma::INTEGRATOR_IIR, nullptr);
        if (bSetTier)
            D.SetKernelTier(eTier);
        // Fixed seeds keep the figures repeatable.
        SyncSeed(D, 1000u + static_cast<uint32_t>(GetParam()));
    }
};

// DC at +-0.5 and a -6 dBFS sine for 2^22 samples: no restart, no limiting,
// and the density of ones follows the input: 1/2 + b L / 2 for the sign
// kinds, 1/2 + b L for the level kinds.
TEST_P(SdmKind, StableAtHalfScale)
{
    const int iKind = GetParam();
    const double dB = iKind == 0 ? 0.4999995231628418 : iKind >= 5 ? 0.5
        : iKind == 1 ? 0.24609375 : iKind == 3 ? 0.249755859375 : 0.248046875;
    const double dSlope = iKind == 0 || iKind >= 5 ? dB / 2.0 : dB;
    clDeltaSigma D;
    Make(D);
    const long lCount = 1L << 22;
    for (double dLevel : {0.5, -0.5})
    {
        bool bClipped = true;
        const auto Bytes = Modulate(D, lCount, [&](long) { return dLevel; }, bClipped);
        EXPECT_FALSE(bClipped) << dLevel;
        EXPECT_NEAR(DensityOfOnes(Bytes, Bytes.size() / 4), 0.5 + dSlope * dLevel, 2e-3) << dLevel;
    }
    bool bClipped = true;
    const double dW = 2.0 * std::acos(-1.0) * 1001.0 / static_cast<double>(RateOf(iKind));
    const auto Bytes = Modulate(D, lCount, [&](long i) { return 0.5 * std::sin(dW * static_cast<double>(i)); },
        bClipped);
    EXPECT_FALSE(bClipped);
    EXPECT_NEAR(DensityOfOnes(Bytes), 0.5, 1e-3);
    EXPECT_EQ(D.GetLimiterGain(), 1.0);
}

// Full scale: kinds 1 to 4 stay stable with a full-scale sine and at DC 1.0,
// kind 6 with the sine (at DC 1.0 it restarts now and then, depending on the
// noise); the fifth-order sign loops 0 and 5 run into their density bounds
// and restart (counted as clips), and keep the stream going.
TEST_P(SdmKind, FullScale)
{
    const int iKind = GetParam();
    const bool bStable = iKind != 0 && iKind != 5;
    const bool bStableAtDc = bStable && iKind != 6;
    clDeltaSigma D;
    Make(D);
    const long lCount = 1L << 22;
    const double dW = 2.0 * std::acos(-1.0) * 1001.0 / static_cast<double>(RateOf(iKind));
    bool bClipped = false;
    auto Bytes = Modulate(D, lCount, [&](long i) { return std::sin(dW * static_cast<double>(i)); }, bClipped);
    EXPECT_EQ(bClipped, !bStable);
    EXPECT_NEAR(DensityOfOnes(Bytes), 0.5, 2e-3);
    Bytes = Modulate(D, lCount / 4, [&](long) { return 1.0; }, bClipped);
    if (bStableAtDc)
    {
        EXPECT_FALSE(bClipped);
    }
    EXPECT_GT(DensityOfOnes(Bytes, Bytes.size() / 2), 0.72);
    EXPECT_EQ(D.GetLimiterGain(), 1.0);
}

// In-band SNR and noise shaping of a -6 dBFS sine, for the plain and (where
// the processor has it) the fused copy; the two copies agree statistically.
TEST_P(SdmKind, NoiseShapingAndCopies)
{
    const int iKind = GetParam();
    const long lRate = RateOf(iKind);
    const long lCount = 1L << 20;
    const long lBin = 372;   // about 1 kHz at DSD64, 4 kHz at DSD256
    const double dW = 2.0 * std::acos(-1.0) * static_cast<double>(lBin) / static_cast<double>(lCount);
    std::vector<eDSPTier> Tiers{eDSPTier::Baseline};
    if (FusedAvailable())
        Tiers.push_back(eDSPTier::AVX2);
    std::vector<stSpectrumFigures> Figures;
    std::vector<double> Densities;
    for (eDSPTier eTier : Tiers)
    {
        clDeltaSigma D;
        // (With some seeds the weakly dithered 256+fs loops leave in-band
        // spurs of about -140 dB.)
        Make(D, eTier, true);
        bool bClipped = true;
        // The first 2^16 samples fill the limiter and the loop; then measure.
        const long lSkip = 1L << 16;
        const auto Bytes = Modulate(D, lCount + lSkip,
            [&](long i) { return 0.5 * std::sin(dW * static_cast<double>(i - lSkip + 4096)); }, bClipped);
        EXPECT_FALSE(bClipped);
        const auto Fig = MeasureSpectrum(BitsToLevels(Bytes, lSkip / 8, lCount), static_cast<double>(lRate), lBin);
        std::printf("kind %d %s: SNR 20 Hz-20 kHz %.1f dB, noise/bin in band %.1f dB, 100-200 kHz %.1f dB\n", iKind,
            eTier == eDSPTier::Baseline ? "plain" : "fused", Fig.dSnrDb, Fig.dInBandNoiseDb, Fig.dHighNoiseDb);
        EXPECT_GT(Fig.dSnrDb, 110.0);
        // The noise is pushed out of the audio band.
        EXPECT_GT(Fig.dHighNoiseDb - Fig.dInBandNoiseDb, 40.0);
        Figures.push_back(Fig);
        Densities.push_back(DensityOfOnes(Bytes, lSkip / 8));
    }
    // The copies differ in the last bits and so in the noise sequence: their
    // shaped noise and densities agree; the in-band floor can differ by the
    // spurs of the 256+fs loops, far below audibility.
    if (Figures.size() == 2)
    {
        if (iKind != 3 && iKind != 4)
        {
            EXPECT_NEAR(Figures[0].dSnrDb, Figures[1].dSnrDb, 6.0);
        }
        EXPECT_NEAR(Figures[0].dHighNoiseDb, Figures[1].dHighNoiseDb, 1.0);
        EXPECT_NEAR(Densities[0], Densities[1], 1e-4);
    }
}

// Two objects with the same seed, state and input give the same bits when
// they run the same copy.
TEST_P(SdmKind, SameSeedSameBits)
{
    for (eDSPTier eTier : {eDSPTier::Baseline, eDSPTier::AVX2})
    {
        if (eTier == eDSPTier::AVX2 && !FusedAvailable())
            continue;
        clDeltaSigma A, B;
        Make(A, eTier, true);
        Make(B, eTier, true);
        SyncSeed(A, 1234u);
        SyncSeed(B, 1234u);
        bool bClipped;
        auto Signal = [](long i) { return 0.3 * std::sin(0.001 * static_cast<double>(i)); };
        EXPECT_EQ(Modulate(A, 1L << 17, Signal, bClipped), Modulate(B, 1L << 17, Signal, bClipped));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SdmKind, ::testing::Range(0, 7));

// The level kinds' feedback: halves away from zero, except at v = 0.5
// exactly, where the bit is 0 and so is the level fed back.
TEST(SdmDecision, LevelFeedback)
{
    using sdm_kernels_impl::LevelFeedback;
    const struct { double v, y; } aCases[] = {
        {0.0, 0.5}, {0.49, 0.5}, {0.5, 0.5}, {0.5000001, -0.5}, {1.2, -0.5}, {1.5, -1.5}, {1.7, -1.5},
        {2.6, -2.5}, {-0.3, 0.5}, {-0.5, 1.5}, {-1.6, 2.5}};
    for (const auto &c : aCases)
        EXPECT_EQ(LevelFeedback(c.v), c.y) << c.v;
}

// The loop's inline generator runs the sequence of clFastPRNG.
TEST(SdmDecision, GeneratorMatchesFastPRNG)
{
    clFastPRNG Ref;
    Ref.Seed(987654321u);
    uint32_t auWords[4];
    Ref.GetState(auWords);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(sdm_kernels_impl::SignedOpen(auWords), Ref.GetSignedOpen()) << i;
    Ref.SetTier(eDSPTier::Baseline);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(sdm_kernels_impl::Signed<sdm_kernels_impl::stPlain>(auWords), Ref.GetSigned()) << i;
}

} // namespace
