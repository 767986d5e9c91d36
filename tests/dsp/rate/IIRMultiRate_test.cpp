// The IIR cascade and its rate-change stages: the four tables' responses
// against their stated figures (computed from the coefficients and measured
// through the cascade), the cascade's life cycle, and the stages' counts.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

#include "support/TestSupport.h"
#include "dsp/rate/IIRCascade.h"
#include "dsp/rate/IIRMultiRate.h"
#include "dsp/rate/IIRTables.h"

namespace
{

// Response of a table at f (1 = Nyquist), in dB.
template <typename T>
double TableDb(const stIIRTable<T> &Table, double dFreq)
{
    const std::complex<double> z = std::polar(1.0, -M_PI * dFreq), z2 = z * z;
    std::complex<double> h = 1.0;
    for (long s = 0; s < Table.lSections; s++)
    {
        const T *c = Table.pCoeffs + 5 * s;
        h *= (double(c[0]) + double(c[1]) * z + double(c[2]) * z2) / (1.0 - double(c[3]) * z - double(c[4]) * z2);
    }
    return 20.0 * std::log10(std::abs(h));
}

struct stBand
{
    long lRatio;
    bool bHighBand;
    long lSections;
    double dPassFrom, dPassTo, dRipple;  // |dB| within dRipple over the passband
    double dStopFrom, dStopTo, dStopDb;  // at most dStopDb over the stopband
    double dMinus3;                      // the -3 dB point (0: not stated)
};

// The ratio-3 upper band stays within 0.132 dB (not 0.1) from 0.6833 up:
// its last ripple near 0.95 reaches -0.1318 dB.
const stBand kBands[] = {
    {2, false, 10, 0.0, 0.4875, 0.1001, 0.5, 1.0, -124.0, 0.4881},
    {2, true, 10, 0.5125, 1.0, 0.1001, 0.0, 0.5, -124.0, 0.5119},
    {3, false, 10, 0.0, 0.325, 0.1001, 1.0 / 3.0, 1.0, -125.0, 0.3254},
    {3, true, 9, 0.6833, 1.0, 0.132, 0.0, 2.0 / 3.0, -121.0, 0.0},
};

}  // namespace

TEST(IIRTables, ResponsesMeetTheirFigures)
{
    for (const stBand &B : kBands)
    {
        SCOPED_TRACE(testing::Message() << "ratio " << B.lRatio << (B.bHighBand ? " upper" : " lower"));
        const auto Table = iir_rate_table_double(B.lRatio, B.bHighBand);
        const auto TableF = iir_rate_table_float(B.lRatio, B.bHighBand);
        ASSERT_EQ(Table.lSections, B.lSections);
        ASSERT_EQ(TableF.lSections, B.lSections);
        for (int i = 0; i <= 4000; i++)
        {
            const double f = i / 4000.0;
            const double d = TableDb(Table, f);
            if (f >= B.dPassFrom && f <= B.dPassTo)
            {
                ASSERT_LE(std::fabs(d), B.dRipple) << "f " << f;
                // Single precision moves the passband by little.
                ASSERT_NEAR(TableDb(TableF, f), d, 0.01) << "f " << f;
            }
            if (f >= B.dStopFrom && f <= B.dStopTo)
            {
                ASSERT_LE(d, B.dStopDb) << "f " << f;
            }
        }
        if (B.dMinus3 > 0.0)
        {
            EXPECT_NEAR(TableDb(Table, B.dMinus3), -3.0, 0.4);
        }
    }
    EXPECT_EQ(iir_rate_table_double(4, false).pCoeffs, nullptr);
}

TEST(IIRTables, LowerBandsPassDirectCurrentAtUnitGain)
{
    for (long lRatio : {2L, 3L})
    {
        const auto Table = iir_rate_table_double(lRatio, false);
        for (long s = 0; s < Table.lSections; s++)
        {
            const double *c = Table.pCoeffs + 5 * s;
            EXPECT_NEAR(c[0] + c[1] + c[2], 1.0 - c[3] - c[4], 1e-14) << "ratio " << lRatio << " section " << s;
        }
    }
}

TEST(IIRCascade, ImpulseResponseMatchesTheTable)
{
    vlt_test::clMxcsrGuard Mxcsr;
    const auto Table = iir_rate_table_double(2, false);
    clIIRCascade Cascade;
    Cascade.Initialize(Table.pCoeffs, Table.lSections);
    // The slowest pole (radius 0.9975) has decayed by 400 dB after 16384.
    const long N = 16384;
    std::vector<double> vImpulse(N, 0.0), vOut(N);
    vImpulse[0] = 1.0;
    // Source-to-destination on the first half, in place on the second: the
    // state carries across both.
    Cascade.Process(vOut.data(), vImpulse.data(), N / 2);
    std::copy(vImpulse.begin() + N / 2, vImpulse.end(), vOut.begin() + N / 2);
    Cascade.Process(vOut.data() + N / 2, N / 2);
    for (double f : {0.1, 0.3, 0.45, 0.49, 0.6, 0.9})
    {
        std::complex<double> h = 0.0;
        for (long n = 0; n < N; n++)
            h += vOut[n] * std::polar(1.0, -M_PI * f * n);
        const double dMeasured = 20.0 * std::log10(std::abs(h));
        const double dTable = TableDb(Table, f);
        // The stopband is measured down to the response's decay residue.
        if (dTable > -100.0)
            EXPECT_NEAR(dMeasured, dTable, 1e-6) << "f " << f;
        else
            EXPECT_LT(dMeasured, -120.0) << "f " << f;
    }
}

TEST(IIRCascade, BlockSplitGivesTheSameBits)
{
    // Blocks shorter and longer than the section count, in place and not.
    const auto Table = iir_rate_table_double(3, false);
    const std::vector<double> x = vlt_test::UniformNoise<double>(500, 31);
    clIIRCascade Whole, Split;
    Whole.Initialize(Table.pCoeffs, Table.lSections);
    Split.Initialize(Table.pCoeffs, Table.lSections);
    std::vector<double> vWhole = x, vSplit(500);
    Whole.Process(vWhole.data(), 500);
    size_t i = 0;
    for (long n : {1L, 3L, 9L, 10L, 11L, 2L, 64L})
    {
        Split.Process(vSplit.data() + i, x.data() + i, n);
        i += static_cast<size_t>(n);
    }
    std::copy(x.begin() + static_cast<long>(i), x.end(), vSplit.begin() + static_cast<long>(i));
    Split.Process(vSplit.data() + i, static_cast<long>(500 - i));
    EXPECT_EQ(vWhole, vSplit);
}

TEST(IIRCascade, LifeCycle)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clIIRCascade Cascade;
    std::vector<double> v = {1.0, 2.0, 3.0};
    try
    {
        Cascade.Process(v.data(), 3);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "clIIRCascade::Process(): !bInitialized");
    }
    // No sections: initialised and transparent.
    Cascade.Initialize(static_cast<const double *>(nullptr), 0);
    EXPECT_TRUE(Cascade.IsInitialized());
    Cascade.Process(v.data(), 3);
    EXPECT_EQ(v, (std::vector<double>{1.0, 2.0, 3.0}));

    // A one-section gain-2 cascade, re-initialised: the old state is gone.
    const double aDelay[5] = {0.0, 1.0, 0.0, 0.0, 0.0};
    Cascade.Initialize(aDelay, 1);
    Cascade.Process(v.data(), 3);
    EXPECT_EQ(v, (std::vector<double>{0.0, 1.0, 2.0}));
    Cascade.Initialize(aDelay, 1);
    std::vector<double> w = {5.0, 6.0};
    Cascade.Process(w.data(), 2);
    EXPECT_EQ(w, (std::vector<double>{0.0, 5.0}));
    Cascade.Reset();
    Cascade.Process(w.data(), 2);
    EXPECT_EQ(w, (std::vector<double>{0.0, 0.0}));
    Cascade.Uninitialize();
    EXPECT_FALSE(Cascade.IsInitialized());
    EXPECT_EQ(Cascade.GetSections(), 0);
}

TEST(IIRMultiRate, TablesByRatioAndBand)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clIIRDecimator Stage;
    EXPECT_TRUE(Stage.Initialize(3, static_cast<const double *>(nullptr), true));
    EXPECT_EQ(Stage.GetSections(), 9);
    EXPECT_TRUE(Stage.Initialize(3, static_cast<const double *>(nullptr), false));
    EXPECT_EQ(Stage.GetSections(), 10);
    // Ratio 4 is refused; the ratio-3 cascade stays loaded.
    EXPECT_FALSE(Stage.Initialize(4, static_cast<const double *>(nullptr), false));
    EXPECT_EQ(Stage.GetRatio(), 4);
    EXPECT_EQ(Stage.GetSections(), 10);
}

TEST(IIRMultiRate, DecimatorKeepsEveryRatioThFilteredSample)
{
    vlt_test::clMxcsrGuard Mxcsr;
    const auto Table = iir_rate_table_double(2, false);
    clIIRCascade Reference;
    Reference.Initialize(Table.pCoeffs, Table.lSections);
    std::vector<double> vIn = vlt_test::UniformNoise<double>(4, 7);
    std::vector<double> vFiltered = vIn;
    Reference.Process(vFiltered.data(), 4);

    clIIRDecimator Stage;
    ASSERT_TRUE(Stage.Initialize(2, static_cast<const double *>(nullptr), false));
    std::vector<double> vOut(2, -1.0);
    Stage.Put(vIn.data(), 3);
    EXPECT_FALSE(Stage.Get(vOut.data(), 2));
    EXPECT_EQ(vOut[0], -1.0);
    Stage.Put(vIn.data() + 3, 1);
    ASSERT_TRUE(Stage.Get(vOut.data(), 2));
    EXPECT_EQ(vOut[0], vFiltered[0]);
    EXPECT_EQ(vOut[1], vFiltered[2]);
    Stage.Put(vIn.data(), 4);
    Stage.Reset();
    EXPECT_FALSE(Stage.Get(vOut.data(), 1));
}

// A set-up refused for a ratio below 1 leaves a decimator that takes inputs
// and gives nothing, in both precisions; a later set-up works as usual.
TEST(IIRMultiRate, DecimatorWithoutARatioTakesInputsAndGivesNothing)
{
    vlt_test::clMxcsrGuard Mxcsr;
    for (long lRatio : {0L, -2L})
    {
        clIIRDecimator Stage;
        EXPECT_FALSE(Stage.Initialize(lRatio, static_cast<const double *>(nullptr), false));
        const std::vector<double> vIn = vlt_test::UniformNoise<double>(8, 5);
        const std::vector<float> vInF(vIn.begin(), vIn.end());
        Stage.Put(vIn.data(), 8);
        Stage.Put(vInF.data(), 8);
        std::vector<double> vOut(2, -1.0);
        std::vector<float> vOutF(2, -1.0f);
        EXPECT_FALSE(Stage.Get(vOut.data(), 1));
        EXPECT_FALSE(Stage.Get(vOutF.data(), 1));
        EXPECT_EQ(vOut[0], -1.0);
        EXPECT_EQ(vOutF[0], -1.0f);
        EXPECT_EQ(Stage.Available(), 0);
        ASSERT_TRUE(Stage.Initialize(2, static_cast<const double *>(nullptr), false));
        Stage.Reset();
        Stage.Put(vIn.data(), 4);
        EXPECT_TRUE(Stage.Get(vOut.data(), 2));
    }
}

TEST(IIRMultiRate, InterpolatorMakesRatioTimesTheInputAtOnce)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clIIRInterpolator Stage;
    ASSERT_TRUE(Stage.Initialize(3, static_cast<const float *>(nullptr), false));
    const std::vector<float> vIn = vlt_test::UniformNoise<float>(10, 3);
    Stage.Put(vIn.data(), 10);
    std::vector<float> vOut(31);
    EXPECT_FALSE(Stage.Get(vOut.data(), 31));
    EXPECT_TRUE(Stage.Get(vOut.data(), 30));
    // DC settles to unit gain: zero stuffing lost a factor 3 that the stage
    // gives back.
    std::vector<float> vOnes(4000, 1.0f), vHigh(12000);
    Stage.Reset();
    Stage.Put(vOnes.data(), 4000);
    ASSERT_TRUE(Stage.Get(vHigh.data(), 12000));
    EXPECT_NEAR(vHigh.back(), 1.0f, 1e-4f);
}
