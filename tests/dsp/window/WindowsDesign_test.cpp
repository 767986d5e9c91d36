// Window generators behind the filter designs, against scipy's windows and the
// defining properties of each window.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "tests/dsp/filter/FilterGolden.h"
#include "tests/dsp/core/TierTestSupport.h"
#include "support/TestSupport.h"

using vlt_test::Golden;
using vlt_test::Near;

namespace
{

// Checks the clDSPOp windows that take a shape parameter (Kaiser, Kaiser-Bessel-derived, Tukey,
// Dolph-Chebyshev, Gaussian) and the general cosine sums, in double and mostly in float too. Where
// a reference table exists, a lambda fills both precisions and ExpectBothForms compares them with
// it. Elsewhere the expected values are derived in the test: from closed forms for a few points,
// from symmetry, from the spectrum, or from a long double evaluation of the definition. Each test
// has its own operator from the fixture, and one test builds further operators to compare
// instruction-set tiers bit for bit.
class WindowTest : public ::testing::Test
{
protected:
    vlt_test::clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
};

constexpr double kPiD = 3.141592653589793;

// Both precisions of a window against one reference table.
template <typename Fn>
void ExpectBothForms(Fn fnWindow, const std::vector<double> &vRef, double dAbsDouble, double dRelDouble = 0.0,
    double dAbsFloat = 1.2e-7)
{
    // The table sets the length, so a case names only its table and parameter, and the two cannot
    // disagree about the count.
    const long lCount = static_cast<long>(vRef.size());
    std::vector<double> vD(lCount);
    std::vector<float> vF(lCount);
    // One call fills both buffers, which lets the caller bind the parameter in each precision
    // inside its lambda.
    fnWindow(vD.data(), vF.data(), lCount);
    EXPECT_TRUE(Near(vD.data(), vRef, dAbsDouble, dRelDouble));
    EXPECT_TRUE(Near(vF.data(), vRef, dAbsFloat, 1.2e-7));
}

TEST_F(WindowTest, KaiserMatchesScipyPeriodicKaiser)
{
    struct
    {
        const char *pszTable;
        double dBeta;
    } aCases[] = {{"kaiser_8_14.96454265", 14.96454265}, {"kaiser_33_5", 5.0}, {"kaiser_1000_14.96454265", 14.96454265}};
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.pszTable);
        ExpectBothForms(
            [&](double *pd, float *pf, long n) {
                pOp->WinKaiser(pd, n, Case.dBeta);
                pOp->WinKaiser(pf, n, static_cast<float>(Case.dBeta));
            },
            Golden(Case.pszTable), 4e-16, 4e-15);
    }
}

TEST_F(WindowTest, KaiserShape)
{
    // Centre of an even window exactly 1, first sample 1/I0(beta), periodic
    // symmetry; also through the parallel loop of a long window.
    for (long lCount : {8L, 9L, 65536L})
    {
        // Periodic symmetry pairs i with N - i, so sample 0 has no partner and the loop below
        // starts at 1. For 9 points the centre, 4.5, falls between samples, which is why the exact
        // 1 is asked of even counts only.
        std::vector<double> v(lCount);
        pOp->WinKaiser(v.data(), lCount, 14.96454265);
        if (lCount % 2 == 0)
        {
            EXPECT_EQ(v[lCount / 2], 1.0);
        }
        for (long i = 1; i < lCount; i++)
            ASSERT_NEAR(v[i], v[lCount - i], 1e-15) << i;
        // The first sample is about 3e-6, so the usual 1e-15 would accept a visibly wrong value;
        // 1e-20 amounts to a few parts in 1e15.
        EXPECT_NEAR(v[0], 1.0 / std::cyl_bessel_i(0.0, 14.96454265), 1e-20);
    }
    std::vector<double> vOnes(16);
    // With beta 0 each sample is I0(0)/I0(0), which must come out as exactly 1.
    pOp->WinKaiser(vOnes.data(), 16, 0.0);
    for (double d : vOnes)
        EXPECT_EQ(d, 1.0);
    std::vector<float> vUntouched(4, 7.0f);
    pOp->WinKaiser(vUntouched.data(), 0, 5.0f);
    // A negative count returns without writing, unlike in WinKaiserBesselDerived, which throws.
    pOp->WinKaiser(vUntouched.data(), -3, 5.0f);
    EXPECT_EQ(vUntouched, std::vector<float>(4, 7.0f));
}

TEST_F(WindowTest, KaiserBesselIsKaiserOfPiAlpha)
{
    // The parameter is alpha and the tables were made for beta = pi * alpha, so this fails if
    // alpha is passed on as beta.
    ExpectBothForms(
        [&](double *pd, float *pf, long n) {
            pOp->WinKaiserBessel(pd, n, 5.0);
            pOp->WinKaiserBessel(pf, n, 5.0f);
        },
        Golden("kaiser_7_5pi"), 4e-16, 4e-15);
    ExpectBothForms(
        [&](double *pd, float *pf, long n) {
            pOp->WinKaiserBessel(pd, n, 7.0);
            pOp->WinKaiserBessel(pf, n, 7.0f);
        },
        Golden("kaiser_64_7pi"), 4e-16, 4e-15);
    std::vector<double> v(7);
    // The centre of seven periodic points is at 3.5, so no sample may be exactly 1; with 64 points
    // sample 32 is the centre.
    pOp->WinKaiserBessel(v.data(), 7, 7.0);
    for (double d : v)
        EXPECT_NE(d, 1.0);
    std::vector<double> vEven(64);
    pOp->WinKaiserBessel(vEven.data(), 64, 7.0);
    EXPECT_EQ(vEven[32], 1.0);
}

TEST_F(WindowTest, KaiserBesselDerived)
{
    // v: the Kaiser window of 5 points symmetric about its middle.
    std::vector<double> vPeriodic(8), vK(5), vW(8);
    pOp->WinKaiser(vPeriodic.data(), 8, 6.0);
    // Point j of the symmetric 5-point window lies where sample 2j of the periodic 8-point one
    // does. The last, 2 * 4 = 8, is one past the end and wraps to sample 0, which has the same
    // value by symmetry.
    for (int j = 0; j < 5; j++)
        vK[j] = vPeriodic[(2 * j) % 8];
    pOp->WinKaiserBesselDerived(vW.data(), 8, 6.0);
    const double dTotal = vK[0] + vK[1] + vK[2] + vK[3] + vK[4];
    // Sample n is the square root of the sum of v[0] to v[n] over the whole sum. Sample 3 is the
    // last of the rising half and therefore holds four of the five terms.
    const double dMid = std::sqrt((vK[0] + vK[1] + vK[2] + vK[3]) / dTotal);
    EXPECT_NEAR(vW[0], std::sqrt(vK[0] / dTotal), 1e-15);
    EXPECT_EQ(vW[7], vW[0]);
    EXPECT_NEAR(vW[3], dMid, 1e-15);
    EXPECT_NEAR(vW[4], dMid, 1e-15);
    // Rising cumulative sums up to the middle, mirrored after it.
    std::vector<double> vLong(64);
    // The check of squares further down works because sample n + 32 mirrors sample 31 - n: its
    // square is the partial sum up to 31 - n, which by the symmetry of v equals the part of the
    // total missing from sample n.
    pOp->WinKaiserBesselDerived(vLong.data(), 64, 4.0);
    for (long n = 1; n < 32; n++)
    {
        EXPECT_GT(vLong[n], vLong[n - 1]) << n;
        EXPECT_EQ(vLong[n], vLong[63 - n]) << n;
    }
    // Even the tallest sample stays below 1, since its sum leaves out the last of the 33 points.
    EXPECT_LT(vLong[31], 1.0);
    // Power-complementary halves: overlap-added squares sum to one.
    for (long n = 0; n < 32; n++)
        EXPECT_NEAR(vLong[n] * vLong[n] + vLong[n + 32] * vLong[n + 32], 1.0, 1e-14) << n;

    std::vector<float> vOdd(9), vEven(8);
    // An odd count gives the window of the next lower even count followed by a zero.
    pOp->WinKaiserBesselDerived(vOdd.data(), 9, 6.0f);
    pOp->WinKaiserBesselDerived(vEven.data(), 8, 6.0f);
    EXPECT_EQ(vOdd[8], 0.0f);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(vOdd[i], vEven[i]);

    std::vector<double> vOne(1, 5.0);
    // The same rule at its smallest: the even part is empty and the single element is the closing
    // zero.
    pOp->WinKaiserBesselDerived(vOne.data(), 1, 6.0);
    EXPECT_EQ(vOne[0], 0.0);
    try
    {
        pOp->WinKaiserBesselDerived(vOne.data(), -4, 6.0);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error &e)
    {
        // The text is compared in full, so rewording the message or rejecting the count earlier
        // changes what this test sees.
        EXPECT_STREQ(e.what(), "clAlignedAlloc::SetSize(): lAllocSize < 0");
    }
}

TEST_F(WindowTest, TukeyTable)
{
    // The values fit a taper of floor(r N/2) samples at each end whose cosine still uses the
    // unrounded width. For N = 5 and r = 1 the width is 2.5: two samples are tapered, and the
    // second is 0.5 * (1 - cos(pi/2.5)) = 0.3455. For N = 7 and r = 0.5 the width 1.75 leaves one
    // tapered sample, the zero.
    struct
    {
        long lCount;
        double dRatio;
        std::vector<double> vExpected;
    } aCases[] = {
        {16, 0.5, {0, 0.1464466, 0.5, 0.8535534, 1, 1, 1, 1, 1, 1, 1, 1, 0.8535534, 0.5, 0.1464466, 0}},
        {7, 0.5, {0, 1, 1, 1, 1, 1, 0}},
        {10, 0.3, {0, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {5, 1.0, {0, 0.3454915, 1, 0.3454915, 0}},
        {4, 1.0, {0, 0.5, 0.5, 0}},
        {2, 1.0, {0, 0}},
        {1, 0.7, {1}},
        {6, 0.0, {1, 1, 1, 1, 1, 1}},
        // Out-of-range ratios are clamped: 2 acts as 1, -1 and NaN as 0.
        {4, 2.0, {0, 0.5, 0.5, 0}},
        {3, -1.0, {1, 1, 1}},
        {3, std::numeric_limits<double>::quiet_NaN(), {1, 1, 1}},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.lCount);
        std::vector<double> vD(Case.lCount);
        std::vector<float> vF(Case.lCount);
        pOp->WinTukey(vD.data(), Case.lCount, Case.dRatio);
        pOp->WinTukey(vF.data(), Case.lCount, static_cast<float>(Case.dRatio));
        // The table is written with seven decimals, so 5e-8 is its own rounding and not the
        // accuracy of the window.
        EXPECT_TRUE(Near(vD.data(), Case.vExpected, 5e-8));
        EXPECT_TRUE(Near(vF.data(), Case.vExpected, 5e-7));
    }
    std::vector<double> vSym(1001);
    pOp->WinTukey(vSym.data(), 1001, 0.37);
    for (long i = 0; i < 1001; i++)
        ASSERT_NEAR(vSym[i], vSym[1000 - i], 1e-12);
    std::vector<double> vUntouched(3, 2.0);
    pOp->WinTukey(vUntouched.data(), 0, 0.5);
    EXPECT_EQ(vUntouched, std::vector<double>(3, 2.0));
}

TEST_F(WindowTest, DolphChebyshevMatchesScipy)
{
    // Powers of two are exact in float as well, so the float form below gets the same ratio as the
    // double one. They put the sidelobes about 144.5 dB and 192.7 dB below the main lobe.
    const double dR24 = std::ldexp(1.0, -24);
    const double dR32 = std::ldexp(1.0, -32);
    struct
    {
        const char *pszTable;
        double dRatio;
    } aCases[] = {{"chebwin24_3", dR24}, {"chebwin24_4", dR24}, {"chebwin24_7", dR24}, {"chebwin24_32", dR24},
        {"chebwin24_127", dR24}, {"chebwin24_255", dR24}, {"chebwin24_1023", dR24}, {"chebwin32_64", dR32},
        {"chebwin32_511", dR32}};
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.pszTable);
        // scipy forms the Chebyshev terms in double, which costs it digits
        // near the main lobe of long windows; the tolerance is its accuracy.
        ExpectBothForms(
            [&](double *pd, float *pf, long n) {
                pOp->WinDolphChebyshev(pd, n, Case.dRatio);
                pOp->WinDolphChebyshev(pf, n, static_cast<float>(Case.dRatio));
            },
            Golden(Case.pszTable), 2e-12, 1e-9);
    }
}

// |W(f)| of a window by a direct sum in long double.
long double Response(const std::vector<double> &vWin, long double ldFreq)
{
    // The frequency is in cycles per sample, and a call costs one pass over the window.
    std::complex<long double> Sum = 0;
    for (size_t n = 0; n < vWin.size(); n++)
        Sum += static_cast<long double>(vWin[n]) *
            std::polar(1.0L, -2.0L * 3.14159265358979323846L * ldFreq * static_cast<long double>(n));
    return std::abs(Sum);
}

TEST_F(WindowTest, DolphChebyshevSidelobesAtTheRatio)
{
    // Every sidelobe of the spectrum lies at r times the main lobe: the
    // defining property, checked independently of any reference code.
    for (long lCount : {255L, 256L})
    {
        const double dRatio = std::ldexp(1.0, -24);
        std::vector<double> vWin(lCount);
        pOp->WinDolphChebyshev(vWin.data(), lCount, dRatio);
        const long double ldMain = Response(vWin, 0);
        // Sixteen steps per 1/N of frequency, fine enough to land close to the top of every
        // sidelobe. The loop stops at half the sampling rate because the spectrum of a real window
        // mirrors there.
        const long lSteps = 16 * lCount;
        long double ldPrev = ldMain, ldMaxSide = 0;
        bool bInSidelobes = false;
        for (long k = 1; k <= lSteps / 2; k++)
        {
            const long double ldMag = Response(vWin, static_cast<long double>(k) / lSteps);
            // The magnitude falls all the way down the main lobe, so the first rise marks its
            // edge. Without this switch the main lobe itself would be taken for the highest
            // sidelobe.
            if (!bInSidelobes && ldMag > ldPrev)
                bInSidelobes = true;   // past the first null
            if (bInSidelobes)
                ldMaxSide = std::max(ldMaxSide, ldMag);
            ldPrev = ldMag;
        }
        // The 2% leaves room for sidelobe tops that fall between two steps of the grid.
        EXPECT_NEAR(static_cast<double>(ldMaxSide / ldMain / dRatio), 1.0, 0.02) << lCount;
    }
}

TEST_F(WindowTest, DolphChebyshevShape)
{
    const double dR = std::ldexp(1.0, -24);
    std::vector<double> v3(3);
    pOp->WinDolphChebyshev(v3.data(), 3, dR);
    // For three points the definition can be solved by hand: the raw centre is 3(1 - r)/2 and the
    // raw ends are 3(1 + r)/4, and their quotient is the value expected here.
    EXPECT_NEAR(v3[0], (1 + dR) / (2 * (1 - dR)), 1e-16);
    EXPECT_EQ(v3[1], 1.0);
    EXPECT_NEAR(v3[2], v3[0], 1e-16);
    std::vector<double> v1(1), v2(2);
    pOp->WinDolphChebyshev(v1.data(), 1, dR);
    // One and two points have no room for a shape, so all of their samples are the peak.
    pOp->WinDolphChebyshev(v2.data(), 2, dR);
    EXPECT_EQ(v1[0], 1.0);
    EXPECT_EQ(v2[0], 1.0);
    EXPECT_EQ(v2[1], 1.0);
    // A deeper ratio widens the main lobe and lowers the ends.
    std::vector<double> v24(101), v32(101);
    pOp->WinDolphChebyshev(v24.data(), 101, dR);
    pOp->WinDolphChebyshev(v32.data(), 101, std::ldexp(1.0, -32));
    EXPECT_LT(v32[0], v24[0]);
    EXPECT_LT(v32[20], v24[20]);
    // Long windows (the polyphase prototypes): symmetric, peak 1, float and
    // double agree.
    const long lLong = 20001;
    std::vector<double> vD(lLong);
    std::vector<float> vF(lLong);
    pOp->WinDolphChebyshev(vD.data(), lLong, std::ldexp(1.0, -32));
    pOp->WinDolphChebyshev(vF.data(), lLong, std::ldexp(1.0f, -32));
    EXPECT_EQ(vD[lLong / 2], 1.0);
    for (long i = 0; i < lLong; i++)
    {
        // Exact equality is asked for, so the two halves may not be summed separately with
        // different rounding.
        ASSERT_EQ(vD[i], vD[lLong - 1 - i]) << i;
        ASSERT_LE(vD[i], 1.0);
        // The float tolerance is relative down to samples of 1e-3 and fixed at 2e-10 below that.
        ASSERT_NEAR(vF[i], vD[i], 2e-7 * std::max(1e-3, vD[i])) << i;
    }
    // Against the plain sum of the definition, one cosine per term, at
    // samples near theta = pi (the ends), pi/2 and 0 (the centre). Near the
    // main lobe x - 1 is about 1e-6 here, so T(x) is evaluated through
    // x - 1 = (x0 - 1) - 2 x0 sin^2(v/2); acosh(x) of the rounded x would
    // already be off by 1e-13 at the ends.
    const long double ldPi = 3.14159265358979323846L;
    const long double ldR = std::ldexp(1.0L, -32);
    const long double ldA = std::acosh(1 / ldR) / (lLong - 1);
    const long double ldX0 = std::cosh(ldA);
    // x0 - 1 through the half-angle formula 2 sinh^2(a/2); subtracting 1 from the rounded cosh
    // would lose the digits the following steps depend on.
    const long double ldX0m1 = 2 * std::sinh(ldA / 2) * std::sinh(ldA / 2);
    // Slot 0 stays unused: that term is T(x0) = 1/r, which times r gives the leading 1 in
    // RawSample.
    std::vector<long double> vTerms(lLong / 2 + 1);
    for (long k = 1; k <= lLong / 2; k++)
    {
        const long double ldS = std::sin(ldPi * k / (2.0L * lLong));
        const long double ldD = ldX0m1 - ldX0 * 2 * ldS * ldS;
        // Above x = 1 the Chebyshev polynomial is cosh((N - 1) acosh x), below it cos((N - 1) acos
        // x). Both inverse functions are written in terms of d = x - 1 to keep its digits. x does
        // not become negative, because k stops at N/2.
        vTerms[k] = ldD >= 0 ? std::cosh((lLong - 1) * std::log1p(ldD + std::sqrt(ldD * (2 + ldD))))
                             : std::cos((lLong - 1) * 2 * std::asin(std::sqrt(-ldD / 2)));
    }
    auto RawSample = [&](long i) {
        // Theta is 0 at the centre sample, 10000, and close to -pi at sample 0.
        const long double ldTheta = ldPi * (2.0L * i - lLong + 1) / lLong;
        long double ldSum = 0;
        for (long k = 1; k <= lLong / 2; k++)
            ldSum += vTerms[k] * std::cos(k * ldTheta);
        // Terms k and N - k contribute equally, so half of them are summed and doubled.
        return 1 + 2 * ldR * ldSum;
    };
    const long double ldPeak = RawSample(lLong / 2);
    // The allowance is mainly relative, so the very small end samples are tested as strictly as
    // those beside the peak.
    for (long i : {0L, 1L, 7L, 2500L, 5000L, 9999L})
        EXPECT_NEAR(vD[i], static_cast<double>(RawSample(i) / ldPeak), 1e-9 * vD[i] + 1e-17) << i;

    std::vector<float> vUntouched(2, 3.0f);
    pOp->WinDolphChebyshev(vUntouched.data(), 0, 0.001f);
    EXPECT_EQ(vUntouched, std::vector<float>(2, 3.0f));
}

TEST_F(WindowTest, DolphChebyshevSameBitsInEveryCopy)
{
    std::vector<double> vBase(9001);
    dspop_new_tier(eDSPTier::Baseline)->WinDolphChebyshev(vBase.data(), 9001, std::ldexp(1.0, -32));
    for (int i = 1; i < static_cast<int>(eDSPTier::Count); i++)
    {
        const auto eTier = static_cast<eDSPTier>(i);
        // Tiers that cannot be executed here are passed over, so on a machine without any further
        // tier the loop compares nothing.
        if (!dsp_tier_executable(eTier))
            continue;
        std::vector<double> v(9001);
        dspop_new_tier(eTier)->WinDolphChebyshev(v.data(), 9001, std::ldexp(1.0, -32));
        // Bits and not a tolerance: a tier may not reorder or fuse operations in a way that
        // changes the result.
        EXPECT_TRUE(vlt_test::SameBits(v, vBase)) << dsp_tier_name(eTier);
    }
}

TEST_F(WindowTest, Gaussian)
{
    std::vector<double> v5(5), v4(4), vNeg(5);
    pOp->WinGaussian(v5.data(), 5, 0.5);
    pOp->WinGaussian(v4.data(), 4, 0.5);
    pOp->WinGaussian(vNeg.data(), 5, -0.5);
    // The window is exp(-((i - c)/s)^2 / 2) with c = (N - 1)/2 and s = scale * c. Five points and
    // 0.5 give c = 2 and s = 1, so the ends are exp(-2) and their neighbours exp(-0.5).
    EXPECT_TRUE(Near(v5.data(), {std::exp(-2.0), std::exp(-0.5), 1.0, std::exp(-0.5), std::exp(-2.0)}, 1e-16));
    // Even lengths are centred between the two middle samples: c = 1.5, s = 0.75.
    EXPECT_TRUE(Near(v4.data(), {std::exp(-2.0), std::exp(-2.0 / 9), std::exp(-2.0 / 9), std::exp(-2.0)}, 1e-16));
    // The scale enters squared, so its sign must not change a single value.
    EXPECT_EQ(vNeg, v5);
    std::vector<float> vF(5);
    pOp->WinGaussian(vF.data(), 5, 0.5f);
    EXPECT_TRUE(Near(vF.data(), std::vector<double>(v5.begin(), v5.end()), 1e-7));
    // A zero scale keeps the peak at 1 and the rest at 0.
    std::vector<double> vZero(3);
    pOp->WinGaussian(vZero.data(), 3, 0.0);
    // Put into the formula, a zero scale would give 0/0 at the centre.
    EXPECT_EQ(vZero, (std::vector<double>{0.0, 1.0, 0.0}));
    std::vector<double> vZeroEven(4);
    pOp->WinGaussian(vZeroEven.data(), 4, 0.0);
    // Here both middle samples count as the peak although they lie half a step from the centre,
    // where the formula would give 0.
    EXPECT_EQ(vZeroEven, (std::vector<double>{0.0, 1.0, 1.0, 0.0}));
    std::vector<double> vOne(1);
    // A single point has c = 0 and therefore s = 0 for every scale, so it needs the same care.
    pOp->WinGaussian(vOne.data(), 1, 0.5);
    EXPECT_EQ(vOne[0], 1.0);
}

TEST_F(WindowTest, CosineSumsMatchScipyPeriodicWindows)
{
    ExpectBothForms(
        [&](double *pd, float *pf, long n) {
            pOp->WinHann(pd, n);
            pOp->WinHann(pf, n);
        },
        Golden("hann_16"), 1e-15, 0.0, 3e-7);
    ExpectBothForms(
        [&](double *pd, float *pf, long n) {
            pOp->WinHamming(pd, n);
            pOp->WinHamming(pf, n);
        },
        Golden("hamming_16"), 1e-15, 0.0, 3e-7);
    // Coefficients are passed as magnitudes and the generator alternates the signs, so negative
    // entries here would flip terms. Each precision takes an array of its own type.
    const double adBlackman[] = {0.42, 0.5, 0.08};
    const float afBlackman[] = {0.42f, 0.5f, 0.08f};
    ExpectBothForms(
        [&](double *pd, float *pf, long n) {
            pOp->WinCosineSum(pd, n, adBlackman, 3);
            pOp->WinCosineSum(pf, n, afBlackman, 3);
        },
        Golden("blackman_17"), 1e-15, 0.0, 5e-7);
    const double adHarris[] = {0.35875, 0.48829, 0.14128, 0.01168};
    const float afHarris[] = {0.35875f, 0.48829f, 0.14128f, 0.01168f};
    ExpectBothForms(
        [&](double *pd, float *pf, long n) {
            pOp->WinCosineSum(pd, n, adHarris, 4);
            pOp->WinCosineSum(pf, n, afHarris, 4);
        },
        Golden("cosine4_20"), 1e-15, 0.0, 5e-7);
}

TEST_F(WindowTest, CosineSumEdges)
{
    std::vector<double> v(4);
    pOp->WinHann(v.data(), 4);
    // The period is N: the phases are 0, pi/2, pi and 3 pi/2. A symmetric window of four points
    // would be 0, 0.75, 0.75, 0.
    EXPECT_TRUE(Near(v.data(), {0, 0.5, 1, 0.5}, 1e-15));
    std::vector<float> vF(1);
    pOp->WinHamming(vF.data(), 1);
    // At phase 0 the value is 0.54 - 0.46, so one point gives the foot of the window and not its
    // peak.
    EXPECT_FLOAT_EQ(vF[0], 0.08f);
    const double adCoeffs[] = {0.3, 0.2, 0.1};
    std::vector<double> vOne(1), vConst(5), vZero(5, 9.0);
    pOp->WinCosineSum(vOne.data(), 1, adCoeffs, 3);
    EXPECT_NEAR(vOne[0], 0.3 - 0.2 + 0.1, 1e-16);
    pOp->WinCosineSum(vConst.data(), 5, adCoeffs, 1);
    EXPECT_EQ(vConst, std::vector<double>(5, 0.3));
    pOp->WinCosineSum(vZero.data(), 5, adCoeffs, 0);
    // No coefficients is an empty sum, and zeros are written over the old contents. A count of
    // zero or less, below, writes nothing.
    EXPECT_EQ(vZero, std::vector<double>(5, 0.0));
    std::vector<double> vUntouched(2, 4.0);
    pOp->WinHann(vUntouched.data(), -1);
    pOp->WinCosineSum(vUntouched.data(), 0, adCoeffs, 3);
    EXPECT_EQ(vUntouched, std::vector<double>(2, 4.0));
}

}  // namespace
