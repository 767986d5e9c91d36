// Scaling onto a range, zero truncation, mean and deviation, sum and square:
// exact values, calls through the object's own operations, and every tier
// against exact arithmetic.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Exercises range scaling, zero truncation, mean and deviation, sum and square through pOp, once
// for each tier that AllTiers() supplies. Small literal cases fix the exact results and the
// handling of empty, NaN and overflowing input. Longer runs over EdgeCounts() compare against a
// reference computed in the test, either bit for bit with SameBits or within a tolerance. One test
// leaves pOp aside and uses a subclass with contradictory bound scans to reach the error path of
// TruncateZeros.
class ScaleStatsTest : public clTierTest
{
};

TEST_P(ScaleStatsTest, ScalingsMapTheExtremes)
{
    std::vector<float> v{1, 2, 3}, vDst(3);
    // The factor is 2 / (3 - 1) = 1 and the offset 1 - 3 * 1 = -2, so 1, 2, 3 become -1, 0, 1.
    pOp->ScaleBipolar(vDst.data(), v.data(), 3);
    EXPECT_EQ(vDst, (std::vector<float>{-1, 0, 1}));
    pOp->ScaleUnipolar(vDst.data(), v.data(), 3);
    EXPECT_EQ(vDst, (std::vector<float>{0, 0.5f, 1}));
    EXPECT_EQ(v, (std::vector<float>{1, 2, 3}));
    std::vector<double> vD{1, 2, 3};
    pOp->ScaleBipolar(vD.data(), 3);
    EXPECT_EQ(vD, (std::vector<double>{-1, 0, 1}));
    vD = {1, 2, 3};
    pOp->ScaleUnipolar(vD.data(), 3);
    EXPECT_EQ(vD, (std::vector<double>{0, 0.5, 1}));
}

TEST_P(ScaleStatsTest, ScalingsOfEqualExtremesAndEmptyVectors)
{
    // Equal extremes make the range zero and the factor infinite. For 5 the sum becomes infinity
    // minus infinity, for 0 the product is 0 times infinity, and both are NaN.
    for (double dValue : {5.0, 0.0})
    {
        std::vector<double> v(2, dValue);
        pOp->ScaleBipolar(v.data(), 2);
        EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]));
        std::vector<float> vF(2, static_cast<float>(dValue)), vOut(2);
        pOp->ScaleUnipolar(vOut.data(), vF.data(), 2);
        EXPECT_TRUE(std::isnan(vOut[0]) && std::isnan(vOut[1]));
    }
    std::vector<float> vF{4, 8};
    std::vector<double> vD{4, 8};
    for (long n : {0L, -2L})
    {
        pOp->ScaleBipolar(vF.data(), n);
        pOp->ScaleUnipolar(vD.data(), n);
        pOp->ScaleBipolar(vD.data(), vD.data(), n);
        pOp->ScaleUnipolar(vF.data(), vF.data(), n);
    }
    EXPECT_EQ(vF, (std::vector<float>{4, 8}));
    EXPECT_EQ(vD, (std::vector<double>{4, 8}));
}

// The bipolar offset 1 - max k is one rounding in the fused tiers; the
// scaling itself is the object's MulAdd.
TEST_P(ScaleStatsTest, BipolarScalingIsMulAddWithTheTierOffset)
{
    for (long n : {7L, 64L, 101L})
    {
        auto v = Ramp<float>(n, static_cast<unsigned>(n));
        float fMin, fMax;
        pOp->MinMax(&fMin, &fMax, v.data(), n);
        const float k = 2.0f / (fMax - fMin);
        // The offset sends the maximum to 1. It has to be rounded the way the tier rounds it,
        // because one differing bit would fail the SameBits checks below.
        const float c = Fused() ? std::fma(-fMax, k, 1.0f) : 1.0f - fMax * k;
        std::vector<float> vRef(v), vOut(n);
        pOp->MulAdd(vRef.data(), n, k, c);
        pOp->ScaleBipolar(vOut.data(), v.data(), n);
        EXPECT_TRUE(SameBits(vOut, vRef)) << n;
        // The in-place form comes last because it overwrites the source that the call before it
        // still needs.
        pOp->ScaleBipolar(v.data(), n);
        EXPECT_TRUE(SameBits(v, vRef)) << n;
    }
}

TEST_P(ScaleStatsTest, TruncateZerosInPlace)
{
    std::vector<float> v{0, 0, 1, 0, 2, 0};
    // The first nonzero sits at index 2 and the last at 4, so three elements move to the front.
    // The zero between them is kept, and what lies past the returned count keeps its old content.
    EXPECT_EQ(pOp->TruncateZeros(v.data(), 6), 3);
    EXPECT_EQ(v, (std::vector<float>{1, 0, 2, 0, 2, 0}));
    std::vector<double> vFront{1, 0, 0};
    EXPECT_EQ(pOp->TruncateZeros(vFront.data(), 3), 1);
    EXPECT_EQ(vFront, (std::vector<double>{1, 0, 0}));
    std::vector<float> vZeros{0, 0}, vTiny{1e-9f, -1e-9f};
    EXPECT_EQ(pOp->TruncateZeros(vZeros.data(), 2), 0);
    // Values of 1e-9 in size count as zero, so the scans work with a tolerance and not with an
    // exact comparison.
    EXPECT_EQ(pOp->TruncateZeros(vTiny.data(), 2), 0);
    EXPECT_EQ(pOp->TruncateZeros(vTiny.data(), 0), 0);
    EXPECT_EQ(pOp->TruncateZeros(vTiny.data(), -4), 0);
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> vNaN{dNaN, 3, 0, 4, dNaN};
    // NaN at either end is trimmed like a zero, which leaves 3, 0, 4.
    EXPECT_EQ(pOp->TruncateZeros(vNaN.data(), 5), 3);
    EXPECT_EQ(vNaN[0], 3.0);
    EXPECT_EQ(vNaN[2], 4.0);
}

TEST_P(ScaleStatsTest, TruncateZerosIntoADestination)
{
    std::vector<float> vSrc{0, 3, 0}, vDst(3, 9.0f);
    EXPECT_EQ(pOp->TruncateZeros(vDst.data(), vSrc.data(), 3), 1);
    // Only the kept elements are written. The 9s show that the rest of the destination stays as it
    // was.
    EXPECT_EQ(vDst, (std::vector<float>{3, 9, 9}));
    std::vector<double> vSrcD{4, 0}, vDstD(2, 9.0);
    EXPECT_EQ(pOp->TruncateZeros(vDstD.data(), vSrcD.data(), 2), 1);
    EXPECT_EQ(vDstD, (std::vector<double>{4, 9}));
    std::vector<double> vNone{0, 0};
    EXPECT_EQ(pOp->TruncateZeros(vDstD.data(), vNone.data(), 2), 0);
    EXPECT_EQ(vDstD, (std::vector<double>{4, 9}));
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> vNaN{fNaN, 0, 5, 6, fNaN}, vOut(5, 9.0f);
    EXPECT_EQ(pOp->TruncateZeros(vOut.data(), vNaN.data(), 5), 2);
    EXPECT_EQ(vOut, (std::vector<float>{5, 6, 9, 9, 9}));
}

// An object whose bound scans disagree: the truncation refuses before it
// moves anything, which also shows it scans through the virtual table.
class clInconsistentBounds : public clDSPOp_SSE
{
public:
    clInconsistentBounds() : clDSPOp_SSE(kMagic) {}
    // First 3 and last 1 contradict each other. Only the float scans are overridden, so the test
    // has to pass float vectors.
    long FirstNonZero(const float *, long) override { return 3; }
    long LastNonZero(const float *, long) override { return 1; }
};

TEST_P(ScaleStatsTest, TruncateZerosRefusesInconsistentBounds)
{
    clInconsistentBounds Op;
    std::vector<float> v{1, 2, 3, 4, 5}, vDst(5, 0.0f);
    try
    {
        Op.TruncateZeros(v.data(), 5);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "clDSPOp::TruncateZeros(): last < first");
    }
    EXPECT_THROW(Op.TruncateZeros(vDst.data(), v.data(), 5), std::runtime_error);
    EXPECT_EQ(v, (std::vector<float>{1, 2, 3, 4, 5}));
    EXPECT_EQ(vDst, (std::vector<float>(5, 0.0f)));
}

TEST_P(ScaleStatsTest, MeanStdDevValues)
{
    const std::vector<double> v{1, 2, 3, 4};
    double dDev = 0, dMean = 0;
    pOp->MeanStdDev(&dDev, &dMean, v.data(), 4);
    // The squared distances from 2.5 add up to 5, and dividing by n = 4 gives sqrt(1.25). Dividing
    // by n - 1 would give about 1.291.
    EXPECT_DOUBLE_EQ(dDev, 1.118033988749895);
    EXPECT_EQ(dMean, 2.5);
    pOp->MeanStdDev(&dDev, &dMean, v.data(), 0);
    EXPECT_TRUE(std::isnan(dDev) && std::isnan(dMean));
    float fDev = 1, fMean = 1;
    // The count is not special-cased: an empty sum over 0 is NaN, and over -3 it is -0.0, whose
    // square root is -0.0 again. No element is read, so the null pointer does no harm.
    pOp->MeanStdDev(&fDev, &fMean, static_cast<const float *>(nullptr), -3);
    EXPECT_EQ(Bits(fDev), Bits(-0.0f));
    EXPECT_EQ(Bits(fMean), Bits(-0.0f));
}

template <typename T>
void CheckStatsAgainstLongDouble(clDSPOp &Op)
{
    const long double tol = sizeof(T) == 4 ? 2e-6L : 4e-15L;
    for (long n : EdgeCounts())
    {
        auto v = Ramp<T>(n, static_cast<unsigned>(n) + 11);
        for (auto &x : v)
            x += T(3);   // a mean well away from zero
        // The reference takes two passes in long double, since the deviations need the finished
        // mean. The counts must be positive here, as 0 would make lMean NaN.
        long double lSum = 0, lSq = 0;
        for (T x : v)
            lSum += x;
        const long double lMean = lSum / n;
        for (T x : v)
            lSq += (x - lMean) * (x - lMean);
        const long double lDev = std::sqrt(lSq / n);
        T Dev, Mean;
        Op.MeanStdDev(&Dev, &Mean, v.data(), n);
        ASSERT_NEAR(Mean, lMean, tol * 8) << n;
        ASSERT_NEAR(Dev, lDev, tol * 16) << n;
        // Rounding errors pile up with the number of additions, so the tolerance for the sum grows
        // with n.
        ASSERT_NEAR(Op.Sum(v.data(), n), lSum, tol * 8 * n) << n;
    }
}

TEST_P(ScaleStatsTest, StatisticsMatchExactArithmetic)
{
    CheckStatsAgainstLongDouble<float>(*pOp);
    CheckStatsAgainstLongDouble<double>(*pOp);
}

TEST_P(ScaleStatsTest, SumValues)
{
    const std::vector<double> v{0.5, 0.25, 0.25};
    // These values add exactly in any order, so tiers that sum in separate lanes must still hit
    // 1.0.
    EXPECT_EQ(pOp->Sum(v.data(), 3), 1.0);
    const std::vector<float> vF{0.5f, 0.25f, 0.25f};
    EXPECT_EQ(pOp->Sum(vF.data(), 3), 1.0f);
    EXPECT_EQ(pOp->Sum(vF.data(), 0), 0.0f);
    EXPECT_EQ(pOp->Sum(v.data(), -1), 0.0);
}

TEST_P(ScaleStatsTest, SquareValuesAndPlacement)
{
    std::vector<float> v{-0.0f, -3.0f};
    pOp->Square(v.data(), 2);
    // The bits are compared because == cannot tell 0.0 from -0.0.
    EXPECT_EQ(Bits(v[0]), Bits(0.0f));
    EXPECT_EQ(v[1], 9.0f);
    std::vector<double> vBig{1e200, std::numeric_limits<double>::quiet_NaN()}, vOut(2);
    pOp->Square(vOut.data(), vBig.data(), 2);
    EXPECT_EQ(vOut[0], std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(vOut[1]));

    for (long n : EdgeCounts())
    {
        auto vF = Ramp<float>(n + 1, 21), vRef = vF;
        for (long i = 0; i < n; ++i)
            vRef[i] = vF[i] * vF[i];
        // Element n is a guard: vDst is filled with vF[n], which vRef also holds there, so a write
        // past n shows up as a difference.
        std::vector<float> vIn(vF), vDst(n + 1, vF[n]);
        pOp->Square(vIn.data(), n);
        pOp->Square(vDst.data(), vF.data(), n);
        ASSERT_TRUE(SameBits(vIn, vRef)) << n;
        ASSERT_TRUE(SameBits(vDst, vRef)) << n;
    }
    // Destination one element after the source: the ascending pass squares
    // what it has just written.
    std::vector<double> vShift{2, 0, 0, 0};
    // Loading several source elements ahead would square the old zeros and give 2, 4, 0, 0.
    pOp->Square(vShift.data() + 1, vShift.data(), 3);
    EXPECT_EQ(vShift, (std::vector<double>{2, 4, 16, 256}));
    for (long n : {0L, -1L})
    {
        pOp->Square(vShift.data(), n);
        pOp->Square(vShift.data() + 1, vShift.data(), n);
    }
    EXPECT_EQ(vShift, (std::vector<double>{2, 4, 16, 256}));
}

INSTANTIATE_TEST_SUITE_P(Tiers, ScaleStatsTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
