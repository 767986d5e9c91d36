// Extremes, non-zero bounds, peak, mean, sorting and median: exact values,
// NaN handling, counts, and the same indices from every tier.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Checks the searching and ordering calls of clDSPOp: extremes, first and last non-zero sample,
// peak index, mean, sort and median. The tests use pOp from the base fixture and run on the tiers
// listed at the end; two of them also build a plain clDSPOp, to compare the base form with the
// object in use. Fixed vectors pin down ties, NaNs and counts of zero or less, while the template
// helpers scan many lengths against a known hit position or a simple scalar loop.
class ExtremesTest : public clTierTest
{
};

constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaND = std::numeric_limits<double>::quiet_NaN();
constexpr float kMaxF = std::numeric_limits<float>::max();
constexpr double kMaxD = std::numeric_limits<double>::max();

TEST_P(ExtremesTest, MinMaxValuesAndEmptyVector)
{
    const std::vector<float> v{3, -1, 2};
    float fMin = 0, fMax = 0;
    pOp->MinMax(&fMin, &fMax, v.data(), 3);
    EXPECT_EQ(fMin, -1.0f);
    EXPECT_EQ(fMax, 3.0f);
    for (long n : {0L, -4L})
    {
        // With nothing to scan, the results are the starting values, so the minimum exceeds the
        // maximum. Callers can recognise an empty range by that. The null pointer below shows the
        // data is not read.
        pOp->MinMax(&fMin, &fMax, v.data(), n);
        EXPECT_EQ(fMin, kMaxF);
        EXPECT_EQ(fMax, -kMaxF);
        double dMin = 0, dMax = 0;
        pOp->MinMax(&dMin, &dMax, static_cast<const double *>(nullptr), n);
        EXPECT_EQ(dMin, kMaxD);
        EXPECT_EQ(dMax, -kMaxD);
    }
}

// A NaN sample is skipped: what came before it still counts, in the object
// that runs (clDSPOp_SSE) as in the base form.
TEST_P(ExtremesTest, MinMaxSkipsNaNs)
{
    clDSPOp Plain(clDSPOp::kMagic);
    for (clDSPOp *pMinMax : {pOp.get(), &Plain})
    {
        // A NaN must not replace the running value. If it did in vMid, the scan would restart at 5
        // and report a minimum of 4, losing the 1. vEnd catches a NaN left as the final result,
        // and vNaN must look like an empty range.
        const std::vector<float> vMid{1, kNaNF, 5, 4}, vEnd{1, 5, kNaNF}, vNaN{kNaNF, kNaNF};
        float fMin, fMax;
        pMinMax->MinMax(&fMin, &fMax, vMid.data(), 4);
        EXPECT_EQ(fMin, 1.0f);
        EXPECT_EQ(fMax, 5.0f);
        pMinMax->MinMax(&fMin, &fMax, vEnd.data(), 3);
        EXPECT_EQ(fMin, 1.0f);
        EXPECT_EQ(fMax, 5.0f);
        pMinMax->MinMax(&fMin, &fMax, vNaN.data(), 2);
        EXPECT_EQ(fMin, kMaxF);
        EXPECT_EQ(fMax, -kMaxF);
        const std::vector<double> vD{kNaND, -7, kNaND, 2, kNaND};
        double dMin, dMax;
        pMinMax->MinMax(&dMin, &dMax, vD.data(), 5);
        EXPECT_EQ(dMin, -7.0);
        EXPECT_EQ(dMax, 2.0);
    }
}

TEST_P(ExtremesTest, MinMaxTieOfZerosByForm)
{
    // The two zeros compare equal, so either is a valid extreme and only Bits tells which was
    // kept. A change of operand order in the comparison would show up here.
    const std::vector<double> v{0.0, -0.0};
    double dMin, dMax;
    pOp->MinMax(&dMin, &dMax, v.data(), 2);   // clDSPOp_SSE: the later zero
    EXPECT_EQ(Bits(dMin), Bits(-0.0));
    EXPECT_EQ(Bits(dMax), Bits(-0.0));
    clDSPOp Plain(clDSPOp::kMagic);
    Plain.MinMax(&dMin, &dMax, v.data(), 2);   // base form: the earlier zero
    EXPECT_EQ(Bits(dMin), Bits(0.0));
    EXPECT_EQ(Bits(dMax), Bits(0.0));
}

TEST_P(ExtremesTest, NonZeroBounds)
{
    // A sample counts as non-zero only if its magnitude exceeds the type's epsilon: 1e-8 is below
    // it, and -2e-7 is the first above it, at index 2.
    const std::vector<float> v{0, 1e-8f, -2e-7f, 5};
    EXPECT_EQ(pOp->FirstNonZero(v.data(), 4), 2);
    // This is float epsilon itself. The comparison is strict, so it does not count, and -1 reports
    // that nothing was found.
    const std::vector<float> vEps{0, 1.1920929e-7f};
    EXPECT_EQ(pOp->FirstNonZero(vEps.data(), 2), -1);
    EXPECT_EQ(pOp->LastNonZero(vEps.data(), 2), -1);
    const std::vector<double> vLast{0, 3, 0, 0};
    EXPECT_EQ(pOp->LastNonZero(vLast.data(), 4), 1);
    EXPECT_EQ(pOp->FirstNonZero(vLast.data(), 4), 1);
    for (long n : {0L, -2L})
    {
        EXPECT_EQ(pOp->FirstNonZero(v.data(), n), -1);
        EXPECT_EQ(pOp->LastNonZero(v.data(), n), -1);
    }
}

// Every position in vectors of every edge length, in every tier: NaNs and
// small values in front, an infinity or a value just above epsilon as hit.
template <typename T>
void CheckNonZeroScan(clDSPOp &Op)
{
    const T Eps = std::numeric_limits<T>::epsilon();
    for (long n : EdgeCounts())
    {
        // Each length tries n hit positions on vectors of n samples, so the work grows with the
        // square of n; long vectors are left out.
        if (n > 200)
            continue;
        for (long lHit = 0; lHit < n; ++lHit)
        {
            std::vector<T> v(n);
            for (long i = 0; i < n; ++i)
                v[i] = (i % 3 == 0) ? std::numeric_limits<T>::quiet_NaN() : ((i & 1) ? Eps : -Eps / 2);
            // Only this sample exceeds epsilon, so both directions must return lHit. For n = 5 and
            // lHit = 3 the vector is NaN, Eps, -Eps/2, -infinity, -Eps/2.
            v[lHit] = (lHit & 1) ? -std::numeric_limits<T>::infinity() : Eps * T(1.5);
            ASSERT_EQ(Op.FirstNonZero(v.data(), n), lHit) << n;
            ASSERT_EQ(Op.LastNonZero(v.data(), n), lHit) << n;
        }
        std::vector<T> vNone(n, std::numeric_limits<T>::quiet_NaN());
        ASSERT_EQ(Op.FirstNonZero(vNone.data(), n), -1);
    }
}

TEST_P(ExtremesTest, NonZeroScanFindsTheHitInEveryLane)
{
    CheckNonZeroScan<float>(*pOp);
    CheckNonZeroScan<double>(*pOp);
}

TEST_P(ExtremesTest, PeakIndexValues)
{
    const std::vector<float> v{1, -4, 4, 2};
    // Magnitudes decide, and the first of equals wins: -4 at index 1 comes before 4 at index 2.
    EXPECT_EQ(pOp->PeakIndex(v.data(), 4), 1);
    const std::vector<double> vZero{0, 0, 0};
    EXPECT_EQ(pOp->PeakIndex(vZero.data(), 3), 0);
    // An empty or negative count also gives 0, so the result alone does not tell it from a peak at
    // the first sample.
    EXPECT_EQ(pOp->PeakIndex(vZero.data(), 0), 0);
    EXPECT_EQ(pOp->PeakIndex(vZero.data(), -1), 0);
    const std::vector<double> vNaN{kNaND, 1, kNaND, -3, kNaND};
    EXPECT_EQ(pOp->PeakIndex(vNaN.data(), 5), 3);
}

// Scalar reference for PeakIndex. The strict comparison keeps the first of equal peaks and is
// false for NaN, which skips it; starting from 0 gives index 0 for vectors of only zeros or NaNs.
template <typename T>
long PlainPeak(const std::vector<T> &v)
{
    T Peak = 0;
    long lIndex = 0;
    for (size_t i = 0; i < v.size(); ++i)
        if (Peak < std::fabs(v[i]))
        {
            Peak = std::fabs(v[i]);
            lIndex = static_cast<long>(i);
        }
    return lIndex;
}

template <typename T>
void CheckPeakScan(clDSPOp &Op)
{
    for (long n : EdgeCounts())
    {
        // Coarse values give many ties of the largest magnitude.
        auto v = Ramp<T>(n, static_cast<unsigned>(n));
        for (auto &x : v)
            x = std::round(x);
        // The NaN may land on the largest sample; the reference then skips it too and the next
        // best must win.
        if (n > 5)
            v[n / 2] = std::numeric_limits<T>::quiet_NaN();
        ASSERT_EQ(Op.PeakIndex(v.data(), n), PlainPeak(v)) << n;
    }
}

TEST_P(ExtremesTest, PeakIndexIsTheFirstOfTheLargest)
{
    CheckPeakScan<float>(*pOp);
    CheckPeakScan<double>(*pOp);
    // Long vectors: equal peaks far apart, and a larger one later still.
    std::vector<double> v(10000, 0.5);
    // Opposite signs with equal magnitude: the earlier index must survive even when the two lie
    // thousands of samples apart. The 3.5 in the very last element then checks that the scan
    // reaches the end.
    v[2500] = -3.0;
    v[7000] = 3.0;
    EXPECT_EQ(pOp->PeakIndex(v.data(), 10000), 2500);
    v[9999] = 3.5;
    EXPECT_EQ(pOp->PeakIndex(v.data(), 10000), 9999);
    std::vector<float> vF(5000, -1.0f);
    EXPECT_EQ(pOp->PeakIndex(vF.data(), 5000), 0);
    // A NaN shortly before the new peak must neither hide it nor become the peak itself.
    vF[4097] = kNaNF;
    vF[4100] = 2.0f;
    EXPECT_EQ(pOp->PeakIndex(vF.data(), 5000), 4100);
}

TEST_P(ExtremesTest, MeanValues)
{
    const std::vector<double> v{1, 2, 3, 4};
    EXPECT_EQ(pOp->Mean(v.data(), 4), 2.5);
    const std::vector<float> vF{1, 2, 3, 4};
    EXPECT_EQ(pOp->Mean(vF.data(), 4), 2.5f);
    // The empty sum is still divided by the count: 0/0 is NaN, and 0/-2 is -0.0, which needs Bits
    // to tell from 0.0.
    EXPECT_TRUE(std::isnan(pOp->Mean(vF.data(), 0)));
    EXPECT_EQ(Bits(pOp->Mean(v.data(), -2)), Bits(-0.0));
    for (long n : EdgeCounts())
    {
        auto vR = Ramp<double>(n, 3);
        long double lSum = 0;
        for (double x : vR)
            lSum += x;
        // The error limit scales with n because each addition may round once more.
        ASSERT_NEAR(pOp->Mean(vR.data(), n), lSum / n, 1e-15 * n);
        auto vRF = Ramp<float>(n, 4);
        lSum = 0;
        for (float x : vRF)
            lSum += x;
        ASSERT_NEAR(pOp->Mean(vRF.data(), n), lSum / n, 1e-6 * n);
    }
}

TEST_P(ExtremesTest, SortValuesAndCounts)
{
    std::vector<float> v{3, -1, 2};
    pOp->Sort(v.data(), 3);
    EXPECT_EQ(v, (std::vector<float>{-1, 2, 3}));
    // min() and max() together catch an ordering done by subtraction, which would overflow for
    // this pair.
    std::vector<long> vL{-5, 3, 0, std::numeric_limits<long>::min(), std::numeric_limits<long>::max()};
    pOp->Sort(vL.data(), 5);
    EXPECT_EQ(vL, (std::vector<long>{std::numeric_limits<long>::min(), -5, 0, 3, std::numeric_limits<long>::max()}));
    // Counts of 1, 0 and below change nothing.
    for (long n : {1L, 0L, -1L, -1000L})
    {
        std::vector<double> vD{9, 1, 5};
        std::vector<long> vI{9, 1, 5};
        std::vector<float> vF{9, 1, 5};
        pOp->Sort(vD.data(), n);
        pOp->Sort(vI.data(), n);
        pOp->Sort(vF.data(), n);
        EXPECT_EQ(vD, (std::vector<double>{9, 1, 5}));
        EXPECT_EQ(vI, (std::vector<long>{9, 1, 5}));
        EXPECT_EQ(vF, (std::vector<float>{9, 1, 5}));
    }
}

TEST_P(ExtremesTest, SortPutsNaNsAfterEveryNumber)
{
    // Many NaNs among many values: the sort stays inside the array and gives
    // the numbers in order followed by the NaNs.
    auto v = Ramp<double>(5000, 7);
    // NaNs of both signs go in, because an order based on the sign bit would put the negative ones
    // in front. Plain < is no valid ordering once NaNs are present, and std::sort with it may
    // leave the array.
    for (size_t i = 0; i < v.size(); i += 3)
        v[i] = (i & 1) ? kNaND : -kNaND;
    v[1] = -std::numeric_limits<double>::infinity();
    pOp->Sort(v.data(), 5000);
    // Indices 0, 3, ..., 4998 hold NaNs: (5000 + 2) / 3 = 1667 of them, leaving 3333 numbers. The
    // infinity at index 1 replaces a number, so the count holds.
    size_t lNumbers = 5000 - (5000 + 2) / 3;
    for (size_t i = 0; i < v.size(); ++i)
    {
        if (i < lNumbers)
            ASSERT_FALSE(std::isnan(v[i])) << i;
        else
            ASSERT_TRUE(std::isnan(v[i])) << i;
    }
    EXPECT_TRUE(std::is_sorted(v.begin(), v.begin() + lNumbers));
    EXPECT_EQ(v[0], -std::numeric_limits<double>::infinity());

    std::vector<float> vF{kNaNF, 2, kNaNF, -1, 0};
    pOp->Sort(vF.data(), 5);
    EXPECT_EQ(vF[0], -1.0f);
    EXPECT_EQ(vF[1], 0.0f);
    EXPECT_EQ(vF[2], 2.0f);
    EXPECT_TRUE(std::isnan(vF[3]) && std::isnan(vF[4]));
}

TEST_P(ExtremesTest, MedianValues)
{
    const std::vector<float> vOdd{5, 1, 3};
    EXPECT_EQ(pOp->Median(vOdd.data(), 3), 3.0f);
    // Finding the median needs an ordering, but the caller's samples must stay in their original
    // order.
    EXPECT_EQ(vOdd, (std::vector<float>{5, 1, 3}));
    const std::vector<double> vEven{4, 1, 3, 2};
    // An even count averages the two middle values of 1, 2, 3, 4: (2 + 3) / 2 = 2.5.
    EXPECT_EQ(pOp->Median(vEven.data(), 4), 2.5);
    EXPECT_EQ(vEven, (std::vector<double>{4, 1, 3, 2}));
    // Unlike Mean, an empty input gives 0 and not NaN, and a null pointer is accepted with it.
    EXPECT_EQ(pOp->Median(vEven.data(), 0), 0.0);
    EXPECT_EQ(pOp->Median(static_cast<const float *>(nullptr), 0), 0.0f);
    // NaNs sort last: the median of the numbers in front of them.
    const std::vector<double> vNaN{kNaND, 7, 1, kNaND, 3};
    // The NaNs still count towards n: sorted, the data is 1, 3, 7, NaN, NaN, and the middle index
    // 5 / 2 = 2 holds 7.
    EXPECT_EQ(pOp->Median(vNaN.data(), 5), 7.0);
}

TEST_P(ExtremesTest, MedianOfTwoLargeValuesDoesNotOverflow)
{
    // Adding the two middle values before halving would give infinity here. The mixed pair below
    // covers the other shortcut, a + (b - a) / 2, whose difference overflows for opposite signs.
    const std::vector<float> vF{kMaxF, kMaxF};
    EXPECT_EQ(pOp->Median(vF.data(), 2), kMaxF);
    const std::vector<double> vD{-kMaxD, -kMaxD};
    EXPECT_EQ(pOp->Median(vD.data(), 2), -kMaxD);
    const std::vector<double> vMixed{kMaxD, -kMaxD};
    EXPECT_EQ(pOp->Median(vMixed.data(), 2), 0.0);
}

TEST_P(ExtremesTest, MedianRefusesANegativeCount)
{
    const std::vector<float> v{1, 2};
    try
    {
        // Median alone rejects a negative count, where Sort and Mean accept one. The exception
        // comes from sizing its work buffer, so the exact text checked below depends on that
        // class.
        pOp->Median(v.data(), -1);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "clAlignedAlloc::SetSize(): lAllocSize < 0");
    }
    // The count is refused before the data is touched, so the null pointer does no harm.
    EXPECT_THROW(pOp->Median(static_cast<const double *>(nullptr), -5), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Tiers, ExtremesTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
