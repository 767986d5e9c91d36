// Convolution and correlation: exact values, empty and negative counts, the
// pairing of the circular forms, and every tier close to a long double sum.
#include <cmath>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Checks the convolution, inner product and correlation calls of clDSPOp, in the forms that return
// one value and those that fill an array of n circular lags. The parameterised tests work on pOp,
// which comes from the base fixture, so the same expectations run on the tiers listed at the end.
// Hand-computed cases fix the index pairing and scaling first; CheckAgainstLongDouble then repeats
// the formulas in long double over more lengths. A separate unparameterised test compares two
// tiers with each other bit for bit.
class ConvolutionTest : public clTierTest
{
};

TEST_P(ConvolutionTest, SingleOutputValues)
{
    // Small integers keep the sums exact, so equality is fair. Convolve reverses h: 1*6 + 2*5 +
    // 3*4 = 28, while InnerProduct pairs equal indices: 1*4 + 2*5 + 3*6 = 32.
    const std::vector<float> x{1, 2, 3}, h{4, 5, 6};
    const std::vector<double> xd{1, 2, 3}, hd{4, 5, 6};
    EXPECT_EQ(pOp->Convolve(x.data(), h.data(), 3), 28.0f);
    EXPECT_EQ(pOp->Convolve(xd.data(), hd.data(), 3), 28.0);
    EXPECT_EQ(pOp->InnerProduct(x.data(), h.data(), 3), 32.0f);
    EXPECT_EQ(pOp->InnerProduct(xd.data(), hd.data(), 3), 32.0);
    // Correlate is the inner product divided by n. The expected value does that one division too;
    // scaling by a rounded 1/3 could differ in the last bit.
    EXPECT_EQ(pOp->Correlate(x.data(), h.data(), 3), 32.0f / 3.0f);
    EXPECT_EQ(pOp->Correlate(xd.data(), hd.data(), 3), 32.0 / 3.0);
    EXPECT_EQ(pOp->AutoCorrelate(x.data(), 3), 14.0f / 3.0f);
    EXPECT_EQ(pOp->AutoCorrelate(xd.data(), 3), 14.0 / 3.0);
}

TEST_P(ConvolutionTest, EmptyAndNegativeCounts)
{
    std::vector<float> x{1, 2, 3}, vDst{7, 7, 7};
    std::vector<double> xd{1, 2, 3}, vDstD{7, 7, 7};
    EXPECT_EQ(pOp->Convolve(x.data(), x.data(), 0), 0.0f);
    EXPECT_EQ(pOp->InnerProduct(xd.data(), xd.data(), 0), 0.0);
    // The division by n still happens for an empty sum: 0/0 gives NaN, and 0/-3 gives -0.0.
    // Convolve and InnerProduct do not divide and return plain zero.
    EXPECT_TRUE(std::isnan(pOp->Correlate(x.data(), x.data(), 0)));
    EXPECT_TRUE(std::isnan(pOp->AutoCorrelate(xd.data(), 0)));
    // 0.0 == -0.0 is true, so only the bit patterns can show the sign of the zero.
    EXPECT_EQ(Bits(pOp->Correlate(xd.data(), xd.data(), -3)), Bits(-0.0));
    EXPECT_EQ(Bits(pOp->AutoCorrelate(x.data(), -3)), Bits(-0.0f));
    EXPECT_EQ(Bits(pOp->Convolve(x.data(), x.data(), -3)), Bits(0.0f));
    // With no outputs to produce, the array forms must leave the destination alone, NaN from a
    // division by zero included; the 7s would show a write.
    for (long n : {0L, -3L})
    {
        pOp->Convolve(vDst.data(), x.data(), x.data(), n);
        pOp->Correlate(vDst.data(), x.data(), x.data(), n);
        pOp->AutoCorrelate(vDst.data(), x.data(), n);
        pOp->Convolve(vDstD.data(), xd.data(), xd.data(), n);
        pOp->Correlate(vDstD.data(), xd.data(), xd.data(), n);
        pOp->AutoCorrelate(vDstD.data(), xd.data(), n);
    }
    EXPECT_EQ(vDst, (std::vector<float>{7, 7, 7}));
    EXPECT_EQ(vDstD, (std::vector<double>{7, 7, 7}));
}

TEST_P(ConvolutionTest, CircularCorrelationLags)
{
    const std::vector<double> y{3, 5, 7, 11};
    // Output k is the sum of x[j] * y[(j + k) % n] / n. An impulse at j = 0 returns y / 4 in
    // order; at j = 3, lag 0 reads y[3] = 11 and lag 1 wraps to y[0] = 3.
    const std::vector<double> xFirst{1, 0, 0, 0}, xLast{0, 0, 0, 1};
    std::vector<double> vDst(4);
    pOp->Correlate(vDst.data(), xFirst.data(), y.data(), 4);
    EXPECT_EQ(vDst, (std::vector<double>{3 / 4.0, 5 / 4.0, 7 / 4.0, 11 / 4.0}));
    pOp->Correlate(vDst.data(), xLast.data(), y.data(), 4);
    EXPECT_EQ(vDst, (std::vector<double>{11 / 4.0, 3 / 4.0, 5 / 4.0, 7 / 4.0}));

    const std::vector<float> x{1, 2, 3};
    std::vector<float> vAuto(3);
    pOp->AutoCorrelate(vAuto.data(), x.data(), 3);
    // Lag 1 is 1*2 + 2*3 + 3*1 = 11, and lag 2 is 1*3 + 2*1 + 3*2 = 11: circular autocorrelation
    // is symmetric, lag k equals lag n - k.
    EXPECT_EQ(vAuto, (std::vector<float>{14.0f / 3, 11.0f / 3, 11.0f / 3}));

    const std::vector<float> a{3}, b{-2};
    std::vector<float> vOne(1);
    pOp->Correlate(vOne.data(), a.data(), b.data(), 1);
    EXPECT_EQ(vOne[0], -6.0f);
    pOp->AutoCorrelate(vOne.data(), a.data(), 1);
    EXPECT_EQ(vOne[0], 9.0f);
}

TEST_P(ConvolutionTest, CircularConvolutionPairsReversedAndWraps)
{
    // Impulse at x[j]: every output is one element of h, so the pairing shows.
    const long n = 5;
    // Distinct elements in h identify the index read. With j = 0, output 0 is h[4] = 5 and output
    // 1 wraps to h[0] = 1. The index n - 1 + k - j cannot go negative because j stays below n, so
    // % needs no correction.
    std::vector<double> h{1, 2, 3, 4, 5}, vDst(n);
    for (long j = 0; j < n; ++j)
    {
        std::vector<double> x(n, 0.0);
        x[j] = 1.0;
        pOp->Convolve(vDst.data(), x.data(), h.data(), n);
        for (long k = 0; k < n; ++k)
            EXPECT_EQ(vDst[k], h[(n - 1 + k - j) % n]) << j << " " << k;
    }
    // Lag 0 is the single-output convolution.
    const std::vector<float> xf{1, 2, 3}, hf{4, 5, 6};
    std::vector<float> vF(3);
    pOp->Convolve(vF.data(), xf.data(), hf.data(), 3);
    EXPECT_EQ(vF[0], 28.0f);
}

// Every tier within a few rounding errors per term of the exact sums.
template <typename T>
void CheckAgainstLongDouble(clDSPOp &Op)
{
    // Lengths 1 and 3 do not fill four lanes, and 33 and 65 leave one sample over after blocks of
    // 16, so leftover handling is exercised along with full vectors.
    for (long n : {1L, 3L, 7L, 16L, 33L, 65L, 130L})
    {
        auto x = Ramp<T>(n, 1), y = Ramp<T>(n, 2);
        // The allowance grows with the number of terms: for float it is 1.6e-5 at n = 1 and about
        // 2.1e-3 at n = 130.
        const long double tol = (sizeof(T) == 4 ? 1e-6L : 1e-14L) * 16 * n;
        long double lConv = 0, lInner = 0, lAuto = 0;
        for (long i = 0; i < n; ++i)
        {
            lConv += (long double)x[i] * y[n - 1 - i];
            lInner += (long double)x[i] * y[i];
            lAuto += (long double)x[i] * x[i];
        }
        EXPECT_NEAR(Op.Convolve(x.data(), y.data(), n), lConv, tol) << n;
        EXPECT_NEAR(Op.InnerProduct(x.data(), y.data(), n), lInner, tol) << n;
        EXPECT_NEAR(Op.Correlate(x.data(), y.data(), n), lInner / n, tol) << n;
        EXPECT_NEAR(Op.AutoCorrelate(x.data(), n), lAuto / n, tol) << n;

        // One extra element per destination holds 9 as a sentinel; the checks after the loop find
        // a write just past n outputs.
        std::vector<T> vConv(n + 1, T(9)), vCorr(n + 1, T(9)), vAuto(n + 1, T(9));
        Op.Convolve(vConv.data(), x.data(), y.data(), n);
        Op.Correlate(vCorr.data(), x.data(), y.data(), n);
        Op.AutoCorrelate(vAuto.data(), x.data(), n);
        for (long k = 0; k < n; ++k)
        {
            long double lC = 0, lR = 0, lA = 0;
            for (long j = 0; j < n; ++j)
            {
                lC += (long double)x[j] * y[(n - 1 + k - j) % n];
                lR += (long double)x[j] * y[(j + k) % n];
                lA += (long double)x[j] * x[(j + k) % n];
            }
            ASSERT_NEAR(vConv[k], lC, tol) << n << " " << k;
            ASSERT_NEAR(vCorr[k], lR / n, tol) << n << " " << k;
            ASSERT_NEAR(vAuto[k], lA / n, tol) << n << " " << k;
        }
        EXPECT_EQ(vConv[n], T(9));
        EXPECT_EQ(vCorr[n], T(9));
        EXPECT_EQ(vAuto[n], T(9));
    }
}

TEST_P(ConvolutionTest, SumsMatchExactArithmetic)
{
    CheckAgainstLongDouble<float>(*pOp);
    CheckAgainstLongDouble<double>(*pOp);
}

// The copies of the SSE4.x tiers run the baseline algorithm on the same
// vector width, so their sums are the baseline's bit for bit.
TEST(ConvolutionSse, CopiesGiveTheBaselineBits)
{
    // Held for the whole test so that both objects compute under the same floating-point control
    // state; differing rounding or denormal modes could change bits.
    clMxcsrGuard Mxcsr;
    auto pBase = dspop_new_tier(eDSPTier::Baseline);
    auto x = Ramp<float>(77, 3), y = Ramp<float>(77, 4);
    for (eDSPTier eTier : {eDSPTier::SSE41, eDSPTier::SSE42})
    {
        // Running a tier the processor lacks would hit an illegal instruction, so it is passed
        // over and the other one is still compared.
        if (!dsp_tier_executable(eTier))
            continue;
        auto pOp = dspop_new_tier(eTier);
        EXPECT_EQ(Bits(pOp->Convolve(x.data(), y.data(), 77)), Bits(pBase->Convolve(x.data(), y.data(), 77)));
        EXPECT_EQ(Bits(pOp->InnerProduct(x.data(), y.data(), 77)), Bits(pBase->InnerProduct(x.data(), y.data(), 77)));
        std::vector<float> vA(77), vB(77);
        pOp->Convolve(vA.data(), x.data(), y.data(), 77);
        pBase->Convolve(vB.data(), x.data(), y.data(), 77);
        EXPECT_TRUE(SameBits(vA, vB)) << dsp_tier_name(eTier);
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, ConvolutionTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
