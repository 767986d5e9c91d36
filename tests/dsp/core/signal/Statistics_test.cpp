// Statistics: correlation coefficients, energy, RMS, variance, peak level.
#include <cmath>
#include <limits>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Checks correlation, energy, RMS, variance and peak level on vectors short enough to work out by
// hand, in double and float. The edge cases fix a convention: a sum over nothing is 0, a ratio
// with nothing to divide by is NaN, and the peak level of silence is -infinity.
class StatisticsTest : public ::testing::Test
{
protected:
    clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
};

TEST_F(StatisticsTest, CorrelationOfRawSamples)
{
    const double adA[] = {1, 2, 3};
    const double adScaled[] = {2, 4, 6}, adNeg[] = {-1, -2, -3}, adFlat[] = {1, 1, 1}, adZero[] = {0, 0, 0};
    // Products over the root of both energies: 28 / sqrt(14 * 56) = 1.
    EXPECT_NEAR(pOp->CorrelationCoefficient(adA, adScaled, 3), 1.0, 1e-15);
    EXPECT_NEAR(pOp->CorrelationCoefficient(adA, adNeg, 3), -1.0, 1e-15);
    // No mean removed: a constant vector still correlates.
    EXPECT_NEAR(pOp->CorrelationCoefficient(adA, adFlat, 3), 6.0 / std::sqrt(42.0), 1e-15);
    // With an all-zero vector or no samples the quotient is 0 / 0, hence NaN.
    EXPECT_TRUE(std::isnan(pOp->CorrelationCoefficient(adA, adZero, 3)));
    EXPECT_TRUE(std::isnan(pOp->CorrelationCoefficient(adA, adScaled, 0)));
    const float afA[] = {1, 2, 3};
    const float afFlat[] = {1, 1, 1};
    EXPECT_NEAR(pOp->CorrelationCoefficient(afA, afFlat, 3), 0.9258201f, 1e-6f);

    const double adLagA[] = {1, 2, 3, 4};
    const double adLagB[] = {9, 1, 2, 3};
    // Lag 1 pairs adLagA[i] with adLagB[i + 1], so 1, 2, 3 meets 1, 2, 3 and the leading 9 stays
    // out.
    EXPECT_NEAR(pOp->CorrelationCoefficient(adLagA, adLagB, 1L, 4L), 1.0, 1e-15);
    const long alLags[] = {1, 4, -1};
    double adResults[3];
    pOp->CorrelationCoefficient(adResults, adLagA, adLagB, 4, alLags, 3);
    EXPECT_NEAR(adResults[0], 1.0, 1e-15);
    EXPECT_TRUE(std::isnan(adResults[1]));   // nothing left at lag 4
    EXPECT_TRUE(std::isnan(adResults[2]));   // a negative lag is refused, not read
    EXPECT_TRUE(std::isnan(pOp->CorrelationCoefficient(adLagA, adLagB, -2L, 4L)));
}

TEST_F(StatisticsTest, EnergyRmsAndVariance)
{
    const double adIn[] = {3, 4};
    EXPECT_EQ(pOp->Energy(adIn, 2), 25.0);
    EXPECT_NEAR(pOp->RMS(adIn, 2), std::sqrt(12.5), 1e-15);
    EXPECT_EQ(pOp->Energy(adIn, 0), 0.0);
    EXPECT_TRUE(std::isnan(pOp->RMS(adIn, 0)));
    const float afIn[] = {3, 4};
    EXPECT_NEAR(pOp->RMS(afIn, 2), 3.5355339f, 1e-6f);

    const double adV[] = {1, 2, 3, 4};
    double dVar = 0, dMean = 0;
    // The divisor is n, not n - 1: squared deviations from 2.5 add up to 5, and 5 / 4 = 1.25.
    EXPECT_EQ(pOp->Variance(&dVar, &dMean, adV, 4), 1.25);
    EXPECT_EQ(dVar, 1.25);
    EXPECT_EQ(dMean, 2.5);
    // Both output pointers may be null; the variance is still returned.
    EXPECT_EQ(pOp->Variance(static_cast<double *>(nullptr), nullptr, adV, 4), 1.25);
    // Starting from 0 shows that an empty input overwrites both outputs with NaN.
    float fVar = 0, fMean = 0;
    EXPECT_TRUE(std::isnan(pOp->Variance(&fVar, &fMean, afIn, 0)));
    EXPECT_TRUE(std::isnan(fVar));
    EXPECT_TRUE(std::isnan(fMean));
}

TEST_F(StatisticsTest, PeakLevelInDecibels)
{
    const double adLoud[] = {0.5, -1.0};
    const double adQuiet[] = {0.25, -0.1};
    const double adZero[] = {0, 0, 0};
    // The peak is taken from absolute values, so -1.0 outweighs 0.5 and gives 20 log10(1) = 0.
    EXPECT_EQ(pOp->PeakLevel(adLoud, 2), 0.0);
    EXPECT_NEAR(pOp->PeakLevel(adQuiet, 2), -12.041199826559248, 1e-12);
    EXPECT_EQ(pOp->PeakLevel(adZero, 3), -std::numeric_limits<double>::infinity());
    const float afQuiet[] = {0.25f, -0.1f};
    EXPECT_NEAR(pOp->PeakLevel(afQuiet, 2), -12.0412f, 1e-4f);
    // An empty vector is silence, not the level of the largest finite value
    // (770 dB in float, 6165 dB in double).
    EXPECT_EQ(pOp->PeakLevel(adLoud, 0), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(pOp->PeakLevel(afQuiet, 0), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(pOp->PeakLevel(afQuiet, -4), -std::numeric_limits<float>::infinity());
}

}  // namespace
