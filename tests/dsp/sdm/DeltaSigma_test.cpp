// Set-up of the modulator: rates, sizes, bounds, errors, seeds, oversamplers.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "SdmTestSupport.h"

namespace {

using DS = clDeltaSigma;

// Runs fn and compares the whole text of what() with strWhat. Catching by std::exception accepts
// std::runtime_error and std::range_error alike, so the exception type goes unchecked here; tests
// that care about the type use EXPECT_THROW. If fn returns normally, ADD_FAILURE records the
// missing exception and the test carries on.
template <class Fn>
void ExpectMessage(Fn fn, const std::string &strWhat)
{
    try
    {
        fn();
        ADD_FAILURE() << "no exception, expected " << strWhat;
    }
    catch (const std::exception &x)
    {
        EXPECT_EQ(std::string(x.what()), strWhat);
    }
}

TEST(DeltaSigmaSetup, OutputSizesAndStages)
{
    DS D;
    // The ratio is 2822400 / 44100 = 64 one-bit samples per input sample, hence 8 output bytes for
    // each.
    D.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD5, DS::INTEGRATOR_IIR, nullptr);
    EXPECT_EQ(D.GetOutputSize(0), 0);
    // Sizes such as 1 and 7 still give whole bytes, because each input sample yields a multiple of
    // 8 bits.
    for (long n : {1L, 7L, 4096L, 44100L})
        EXPECT_EQ(D.GetOutputSize(n), 8 * n);
    EXPECT_FALSE(D.IsTwoStage());

    // The same object is set up again without being rebuilt, so the new set-up has to replace the
    // single-stage one completely.
    D.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC_2S, DS::MODULATOR_DSD5, DS::INTEGRATOR_IIR, nullptr);
    EXPECT_TRUE(D.IsTwoStage());
    // The first stage multiplies by 8, 44100 * 8 = 352800, and the second makes up the rest,
    // 2822400 / 352800 = 8.
    EXPECT_EQ(D.GetMidRate(), 352800);
    EXPECT_EQ(D.GetStage2Factor(), 8);
    for (long n : {0L, 1L, 4096L})
        EXPECT_EQ(D.GetOutputSize(n), 8 * n);

    // At ratio 256 the middle rate stays put and the second stage takes the whole increase:
    // 11289600 / 352800 = 32.
    D.Initialize(44100, 11289600, DS::OVERSAMPLER_POLY_SINC_2S, DS::MODULATOR_DSD5, DS::INTEGRATOR_IIR, nullptr);
    EXPECT_EQ(D.GetMidRate(), 352800);
    EXPECT_EQ(D.GetStage2Factor(), 32);
}

TEST(DeltaSigmaSetup, WindowAndDensityBounds)
{
    // Window and bounds scale with the ratio over 64: ratio 256 gives 4 * 28 = 112, 4 * 4 = 16 and
    // 4 * 24 = 96. The 48 kHz row also has ratio 64 and must match the first, so the absolute rate
    // plays no part.
    const struct { long lIn, lOut, lWindow, lMin, lMax; } aCases[] = {
        {44100, 2822400, 28, 4, 24}, {44100, 11289600, 112, 16, 96}, {48000, 3072000, 28, 4, 24}};
    for (const auto &c : aCases)
    {
        DS D;
        D.Initialize(c.lIn, c.lOut, DS::OVERSAMPLER_POLY_SINC_SHORT, DS::MODULATOR_DSD7, DS::INTEGRATOR_IIR, nullptr);
        EXPECT_EQ(D.GetWindow(), c.lWindow) << c.lOut;
        EXPECT_EQ(D.GetOnesMin(), c.lMin);
        EXPECT_EQ(D.GetOnesMax(), c.lMax);
    }
}

// The ratio form: input rate 1; the multiple follows the ratio (over 64, or
// the ratio itself for DSD sources); two-stage kinds split off 2^(log2 r - 3).
TEST(DeltaSigmaSetup, RatioForm)
{
    // The window is 28 times the multiple. DSD source with ratio 2 gives 56, while ratio 4 with a
    // two-stage kind still gives 28, so the multiple does not drop below 1. The second factor is
    // 2^(6 - 3) = 8 for ratio 64; for ratio 4 the exponent would be -1 and the factor stays at 1.
    const struct { long lRatio; int iOs; long lWindow; bool bTwoStage; long lFactor2; } aCases[] = {
        {64, DS::OVERSAMPLER_POLY_SINC, 28, false, 1}, {256, DS::OVERSAMPLER_POLY_SINC_SHORT, 112, false, 1},
        {64, DS::OVERSAMPLER_POLY_SINC_2S, 28, true, 8}, {4, DS::OVERSAMPLER_POLY_SINC_2S, 28, true, 1}, {2, DS::OVERSAMPLER_DSD_SOURCE, 56, false, 1}};
    for (const auto &c : aCases)
    {
        DS D;
        D.Initialize(c.lRatio, static_cast<DS::Oversampler_e>(c.iOs), DS::MODULATOR_DSD7, DS::INTEGRATOR_IIR, nullptr);
        EXPECT_EQ(D.GetWindow(), c.lWindow) << c.lRatio;
        EXPECT_EQ(D.IsTwoStage(), c.bTwoStage) << c.lRatio;
        EXPECT_EQ(D.GetStage2Factor(), c.lFactor2) << c.lRatio;
        // Multiplying before dividing matters for small ratios: 1000 * 2 / 8 = 250, whereas 2 / 8
        // alone would truncate to 0.
        EXPECT_EQ(D.GetOutputSize(1000), 1000 * c.lRatio / 8);
        std::vector<double> Src(1000, 0.25);
        std::vector<unsigned char> Out(static_cast<size_t>(D.GetOutputSize(1000)));
        // The buffer has exactly the announced size, so this ties GetOutputSize to what Process
        // really returns.
        EXPECT_EQ(D.Process(Out.data(), static_cast<long>(Out.size()), Src.data(), 1000, nullptr),
            1000 * c.lRatio / 8) << c.lRatio;
    }
}

// The query works on an object that was not initialized. Unsupported combinations answer false,
// but an oversampler outside the accepted kinds throws.
TEST(DeltaSigmaSetup, CanConvert)
{
    DS D;
    for (int iOs = 0; iOs <= 14; iOs++)
    {
        // The 256 kinds need a higher output rate than DSD64, whichever oversampler is chosen; the
        // 11289600 case below is accepted.
        EXPECT_FALSE(D.CanConvert(44100, 2822400, static_cast<DS::Oversampler_e>(iOs), DS::MODULATOR_DSD5V2_256));
        // A zero rate is answered with false here, while Initialize throws for it.
        EXPECT_FALSE(D.CanConvert(0, 2822400, static_cast<DS::Oversampler_e>(iOs), DS::MODULATOR_DSD7));
    }
    EXPECT_TRUE(D.CanConvert(44100, 2822400, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD7));
    EXPECT_TRUE(D.CanConvert(44100, 11289600, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD7_256));
    EXPECT_TRUE(D.CanConvert(44100, 2822400, DS::OVERSAMPLER_CLOSED_FORM, DS::MODULATOR_ASDM7));
    // 2822400 / 48000 = 58.8 is not a whole ratio.
    EXPECT_FALSE(D.CanConvert(48000, 2822400, DS::OVERSAMPLER_CLOSED_FORM_FAST, DS::MODULATOR_ASDM7));
    // The DSD source kind counts as invalid for this query although Initialize takes it.
    ExpectMessage([&] { D.CanConvert(2822400, 2822400, DS::OVERSAMPLER_DSD_SOURCE, DS::MODULATOR_DSD7); },
        "clDeltaSigma::CanConvert(): invalid oversampler");
    ExpectMessage([&] { D.CanConvert(44100, 2822400, static_cast<DS::Oversampler_e>(16), DS::MODULATOR_DSD7); },
        "clDeltaSigma::CanConvert(): invalid oversampler");
}

TEST(DeltaSigmaSetup, InitializeErrors)
{
    DS D;
    ExpectMessage([&] { D.Initialize(0, 2822400, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD5, DS::INTEGRATOR_IIR, nullptr); },
        "clDeltaSigma::Initialize(): invalid rate");
    ExpectMessage([&] { D.Initialize(0L, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD5, DS::INTEGRATOR_IIR, nullptr); },
        "clDeltaSigma::Initialize(): lOsRatio <= 0");
    ExpectMessage([&] {
        // Modulator kinds run from 0 to 6, so 7 is the first value past the end.
        D.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC, static_cast<DS::Modulator_e>(7), DS::INTEGRATOR_IIR, nullptr);
    }, "clDeltaSigma::Initialize(): invalid modulator");
    ExpectMessage([&] {
        D.Initialize(44100, 2822400, static_cast<DS::Oversampler_e>(16), DS::MODULATOR_DSD5, DS::INTEGRATOR_IIR, nullptr);
    }, "clDeltaSigma::Initialize(): invalid oversampler");
    ExpectMessage([&] {
        // One above 64 * 44100, so the division leaves a remainder of 1.
        D.Initialize(44100, 2822401, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD5, DS::INTEGRATOR_IIR, nullptr);
    }, "clDeltaSigma::Initialize(): lOutRate % lMidRate != 0");
    // None of the failed calls above may leave the object marked as ready.
    EXPECT_FALSE(D.IsInitialized());
    // Sharing needs an object set up for the same conversion.
    DS First;
    // First has not been initialized yet, so it has no tables to lend.
    EXPECT_THROW(D.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD5, DS::INTEGRATOR_IIR, &First),
        std::runtime_error);
    // The ratio is 64 here too and the kinds are equal; differing rates alone must be enough to
    // refuse sharing.
    First.Initialize(48000, 3072000, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD5, DS::INTEGRATOR_IIR, nullptr);
    EXPECT_THROW(D.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD5, DS::INTEGRATOR_IIR, &First),
        std::runtime_error);
}

// Every block operation needs a successful Initialize; Reset before it does
// nothing.
TEST(DeltaSigmaSetup, CallsBeforeInitializeThrow)
{
    DS D;
    // 64 bytes would hold 8 samples at ratio 64, so the buffer size is not what makes the calls
    // below throw.
    std::vector<unsigned char> Dst(64);
    std::vector<double> Src(8, 0.0);
    std::vector<float> SrcF(8, 0.0f);
    const unsigned char aBits[1] = {0xAA};
    // An exception here would end the test as a failure, which is how the silent return is
    // checked.
    D.Reset();
    const std::string strPrefix = "clDeltaSigma::";
    ExpectMessage([&] { D.Process(Dst.data(), 64, Src.data(), 8, nullptr); }, strPrefix + "Process(): not initialized");
    ExpectMessage([&] { D.Process(Dst.data(), 64, SrcF.data(), 8, nullptr); }, strPrefix + "Process(): not initialized");
    ExpectMessage([&] { D.Process(Dst.data(), 64, aBits, 1, nullptr); }, strPrefix + "Process(): not initialized");
    ExpectMessage([&] { D.ProcessPipelined(Dst.data(), 64, Src.data(), 8, nullptr); },
        strPrefix + "ProcessPipelined(): not initialized");
    ExpectMessage([&] { D.ProcessPipelined(Dst.data(), 64, aBits, 1, nullptr); },
        strPrefix + "ProcessPipelined(): not initialized");
    ExpectMessage([&] { D.Modulate(Dst.data(), 64, Src.data(), 8, nullptr); }, strPrefix + "Modulate(): not initialized");
    ExpectMessage([&] { D.GetOutputSize(8); }, strPrefix + "GetOutputSize(): not initialized");
    // A failed Initialize leaves the object unusable the same way.
    EXPECT_THROW(D.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC, static_cast<DS::Modulator_e>(9), DS::INTEGRATOR_IIR, nullptr),
        std::range_error);
    EXPECT_THROW(D.Modulate(Dst.data(), 64, Src.data(), 8, nullptr), std::runtime_error);
}

// Channels sharing channel 0's tables draw seeds t + 1, t + 2, ...
TEST(DeltaSigmaSetup, SharedChannelsDrawOtherNoise)
{
    // Ch0 is declared first and therefore destroyed last, after the channels that were set up from
    // it.
    DS Ch0, Ch1, Ch2;
    Ch0.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC_2S, DS::MODULATOR_ASDM7, DS::INTEGRATOR_IIR, nullptr);
    const uint32_t uSeed = Ch0.GetSeed();
    Ch1.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC_2S, DS::MODULATOR_ASDM7, DS::INTEGRATOR_IIR, &Ch0);
    Ch2.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC_2S, DS::MODULATOR_ASDM7, DS::INTEGRATOR_IIR, &Ch0);
    EXPECT_EQ(Ch1.GetSeed(), uSeed + 1);
    // Ch2 also names Ch0 as its source yet gets the next seed, so the order of the Initialize
    // calls decides which channel draws which noise.
    EXPECT_EQ(Ch2.GetSeed(), uSeed + 2);
    EXPECT_TRUE(Ch1.IsTwoStage());
    EXPECT_EQ(Ch1.GetStage2Factor(), 8);
    // The shared stages convert like channel 0's.
    std::vector<double> Src(4410);
    for (size_t i = 0; i < Src.size(); i++)
        Src[i] = 0.4 * std::sin(0.05 * static_cast<double>(i));
    std::vector<unsigned char> Out0(static_cast<size_t>(Ch0.GetOutputSize(4410))), Out1(Out0.size());
    EXPECT_EQ(Ch0.Process(Out0.data(), static_cast<long>(Out0.size()), Src.data(), 4410, nullptr), 8 * 4410);
    EXPECT_EQ(Ch1.Process(Out1.data(), static_cast<long>(Out1.size()), Src.data(), 4410, nullptr), 8 * 4410);
    // Input and set-up are the same, so the streams must differ through their seeds; equal bits
    // would mean both channels carry the same noise.
    EXPECT_NE(Out0, Out1);
}

// Every oversampler kind converts 44.1 kHz to DSD64 (DSD256 for the closed
// forms too): a block gives exactly its bytes, a sine stays unclipped and
// the stream keeps a density of one half.
TEST(DeltaSigmaSetup, EveryOversamplerRuns)
{
    // The DSD source kind is left out, since CanConvert throws for it.
    for (int iOs = 0; iOs <= 14; iOs++)
    {
        DS D;
        // ASSERT stops the test before Initialize is tried with a refused combination.
        ASSERT_TRUE(D.CanConvert(44100, 2822400, static_cast<DS::Oversampler_e>(iOs), DS::MODULATOR_DSD7)) << iOs;
        D.Initialize(44100, 2822400, static_cast<DS::Oversampler_e>(iOs), DS::MODULATOR_DSD7, DS::INTEGRATOR_IIR, nullptr);
        const long n = 16384;
        std::vector<double> Src(n);
        std::vector<unsigned char> Out(static_cast<size_t>(D.GetOutputSize(n)));
        std::vector<unsigned char> All;
        bool bAnyClip = false;
        for (int iBlock = 0; iBlock < 3; iBlock++)
        {
            // The index runs on across blocks. A block holds about 371.5 periods, so restarting at
            // zero each time would put a phase jump at each boundary.
            for (long i = 0; i < n; i++)
                Src[static_cast<size_t>(i)] = 0.5 * std::sin(2.0 * std::acos(-1.0) * 1000.0 *
                    static_cast<double>(iBlock * n + i) / 44100.0);
            bool bClip = false;
            const long lBytes = D.Process(Out.data(), static_cast<long>(Out.size()), Src.data(), n, &bClip);
            EXPECT_EQ(lBytes, 8 * n) << iOs;
            // The flag is gathered over the blocks so that a clip in an early one is not lost.
            bAnyClip |= bClip;
            All.insert(All.end(), Out.begin(), Out.begin() + lBytes);
        }
        EXPECT_FALSE(bAnyClip) << iOs;
        // Counting starts halfway, at byte 196608 of 393216, to keep the start-up of filters and
        // loop out of the density.
        EXPECT_NEAR(DensityOfOnes(All, All.size() / 2), 0.5, 0.01) << iOs;
    }
}

// DSD sources: the decimating oversampler takes DSD128 down to DSD64 and
// DSD64 up to DSD128.
TEST(DeltaSigmaSetup, DsdOversampler)
{
    for (auto Rates : {std::pair<long, long>{5644800, 2822400}, std::pair<long, long>{2822400, 5644800}})
    {
        DS D;
        D.Initialize(Rates.first, Rates.second, DS::OVERSAMPLER_DSD_SOURCE, DS::MODULATOR_DSD7, DS::INTEGRATOR_IIR, nullptr);
        // 0x96 is 10010110, four ones in eight bits, so the source has a density of one half and
        // the output must keep it.
        std::vector<unsigned char> Src(8192, 0x96);
        // GetOutputSize counts one-bit samples here, 8 * 8192, whereas Process below takes the
        // source length in bytes.
        std::vector<unsigned char> Out(static_cast<size_t>(D.GetOutputSize(8 * 8192)));
        const long lBytes = D.Process(Out.data(), static_cast<long>(Out.size()), Src.data(), 8192, nullptr);
        // Bytes scale with the rates: 8192 become 4096 going down and 16384 going up.
        EXPECT_EQ(lBytes, static_cast<long>(8192 * Rates.second / Rates.first));
        EXPECT_NEAR(DensityOfOnes(std::vector<uint8_t>(Out.begin() + lBytes / 2, Out.begin() + lBytes)), 0.5, 0.01);
    }
}

} // namespace
