// Cosine-sum, flat-top, triangular, Blackman and exponential windows and the
// cosine tapers: both precisions against reference windows computed once by an
// independent tool, plus the conventions and edge cases of the generators.
#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "tests/dsp/core/TierTestSupport.h"
#include "tests/dsp/window/WindowsCosineGolden.h"

using namespace vlt_test;

namespace
{

// Runs the window generators of clDSPOp in float and double and checks them against stored tables
// and against values that can be worked out by hand. A table keyed by name wraps every generator
// it lists as a pair of callables with one signature, so the table-driven tests can go from a
// golden case straight to both precisions. The other tests call the operator directly to pin short
// counts, special parameters and symmetries. The parameterised suite at the end runs a fixed list
// of names on two operators, pOp and pBase, and compares their output at many lengths.
constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class WindowsCosineTest : public ::testing::Test
{
protected:
    // Declared before the operator, so it is constructed first and destroyed last; GoogleTest
    // builds a new fixture, and so a new pair, for each test.
    clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
};

// One generator in both precisions, its parameter given as a double.
struct stGenerator
{
    std::function<void(clDSPOp *, float *, long, double)> fnFloat;
    std::function<void(clDSPOp *, double *, long, double)> fnDouble;
};

// The pointer type selects the float or double overload; the parameter is accepted and dropped so
// that these generators fit the common signature.
#define VLT_GEN_PLAIN(Op) \
    stGenerator{[](clDSPOp *p, float *v, long n, double) { p->Op(v, n); }, \
        [](clDSPOp *p, double *v, long n, double) { p->Op(v, n); }}
// The float form gets a rounded parameter, so its error against a double table includes that
// rounding.
#define VLT_GEN_PARAM(Op) \
    stGenerator{[](clDSPOp *p, float *v, long n, double x) { p->Op(v, n, float(x)); }, \
        [](clDSPOp *p, double *v, long n, double x) { p->Op(v, n, x); }}
// Any non-zero parameter switches the flag on: the tier test passes 0.3 and gets normalised
// windows.
#define VLT_GEN_FLAG(Op) \
    stGenerator{[](clDSPOp *p, float *v, long n, double x) { p->Op(v, n, x != 0); }, \
        [](clDSPOp *p, double *v, long n, double x) { p->Op(v, n, x != 0); }}

// Built on the first call and then shared. Callers look names up with at(), which throws on an
// unknown one, so a golden case without an entry here fails the test instead of being passed over.
const std::map<std::string, stGenerator> &Generators()
{
    static const std::map<std::string, stGenerator> mGen = {
        {"Nuttall", VLT_GEN_PLAIN(WinNuttall)},
        {"BlackmanHarris", VLT_GEN_PLAIN(WinBlackmanHarris)},
        {"BlackmanNuttall", VLT_GEN_PLAIN(WinBlackmanNuttall)},
        {"FTNI", VLT_GEN_PLAIN(WinFlatTopFTNI)},
        {"FTSRS", VLT_GEN_PLAIN(WinFlatTopFTSRS)},
        {"HFT144D", VLT_GEN_FLAG(WinFlatTopHFT144D)},
        {"HFT169D", VLT_GEN_FLAG(WinFlatTopHFT169D)},
        {"HFT196D", VLT_GEN_FLAG(WinFlatTopHFT196D)},
        {"HFT223D", VLT_GEN_FLAG(WinFlatTopHFT223D)},
        {"HFT248D", VLT_GEN_FLAG(WinFlatTopHFT248D)},
        {"Bartlett", VLT_GEN_PLAIN(WinBartlett)},
        {"Blackman", VLT_GEN_PLAIN(WinBlackman)},
        {"BlackmanSymmetric", VLT_GEN_PLAIN(WinBlackmanSymmetric)},
        {"BlackmanGeneralized", VLT_GEN_PARAM(WinBlackmanGeneralized)},
        {"Exponential", VLT_GEN_PARAM(WinExponential)},
        {"CosTaperWindow", VLT_GEN_PARAM(WinCosTaper)},
    };
    return mGen;
}

TEST_F(WindowsCosineTest, BothPrecisionsMatchTheReferenceWindows)
{
    for (const auto &Case : vlt_golden::WindowCases())
    {
        const stGenerator &Gen = Generators().at(Case.szName);
        // Tolerances grow with the tallest value but never shrink below those of a window of
        // height 1. A flat top peaking at 5.6 is allowed 5.6e-13 in double and about 1.1e-5 in
        // float.
        double dScale = 1.0;
        for (double d : Case.vValues)
            dScale = std::max(dScale, std::fabs(d));
        // Old contents must not matter: start from NaN.
        std::vector<double> vD(Case.lCount + 1, kNaN);
        std::vector<float> vF(Case.lCount + 1, kNaNF);
        // The extra last element is a sentinel. It needs an ordinary number because NaN compares
        // unequal to itself, so a NaN sentinel would fail even when untouched.
        vD.back() = 99.0;
        vF.back() = 99.0f;
        Gen.fnDouble(pOp.get(), vD.data(), Case.lCount, Case.dParam);
        Gen.fnFloat(pOp.get(), vF.data(), Case.lCount, Case.dParam);
        for (long i = 0; i < Case.lCount; i++)
        {
            // A NaN left over from the fill fails here too, since no comparison with NaN holds;
            // this catches elements the generator skipped.
            ASSERT_NEAR(vD[i], Case.vValues[i], 1e-13 * dScale) << Case.szName << " N=" << Case.lCount << " i=" << i;
            ASSERT_NEAR(vF[i], Case.vValues[i], 2e-6 * dScale) << Case.szName << " N=" << Case.lCount << " i=" << i;
        }
        EXPECT_EQ(vD.back(), 99.0) << Case.szName << ": wrote past the count";
        EXPECT_EQ(vF.back(), 99.0f) << Case.szName << ": wrote past the count";
    }
}

TEST_F(WindowsCosineTest, CountsOfZeroOrLessLeaveTheVectorUntouched)
{
    for (const auto &[strName, Gen] : Generators())
    {
        for (long lCount : {0L, -5L})
        {
            // Both values matter for the flag generators, where 0 and 1 select the plain and the
            // normalised path.
            for (double dParam : {0.0, 1.0})
            {
                float afV[3] = {5, 6, 7};
                double adV[3] = {5, 6, 7};
                Gen.fnFloat(pOp.get(), afV, lCount, dParam);
                Gen.fnDouble(pOp.get(), adV, lCount, dParam);
                EXPECT_EQ(afV[0], 5.0f) << strName;
                EXPECT_EQ(adV[0], 5.0) << strName;
            }
        }
    }
    for (long lCount : {0L, -7L})
    {
        double adV[3] = {5, 6, 7};
        float afV[3] = {5, 6, 7};
        pOp->CosTaper(adV, lCount);
        // The two-pointer form is called with source and destination the same, while the double
        // call above uses the in-place form.
        pOp->CosTaper(afV, afV, lCount);
        EXPECT_EQ(adV[0], 5.0);
        EXPECT_EQ(afV[0], 5.0f);
    }
}

TEST_F(WindowsCosineTest, CosineSumsAtSmallCountsAndTheLimiterSizes)
{
    double dOne;
    pOp->WinNuttall(&dOne, 1);
    EXPECT_TRUE(std::isnan(dOne));   // phase 0/0
    double adTwo[2];
    pOp->WinBlackmanHarris(adTwo, 2);
    // Both samples are end points, at phases 0 and 2 pi: 0.35875 - 0.48829 + 0.14128 - 0.01168 =
    // 0.00006. A period of N instead of N - 1 would put the second one at the peak.
    EXPECT_NEAR(adTwo[0], 0.00006, 1e-15);
    EXPECT_NEAR(adTwo[1], 0.00006, 1e-15);
    double adFour[4];
    pOp->WinNuttall(adFour, 4);
    // Phase 2 pi/3 makes the three cosines -1/2, -1/2 and 1, so the sum is 0.355768 + 0.487396/2 -
    // 0.144232/2 - 0.012604 = 0.514746.
    EXPECT_NEAR(adFour[1], 0.514746, 1e-15);

    for (long lCount : {127L, 8191L})
    {
        std::vector<double> v(lCount);
        pOp->WinBlackmanHarris(v.data(), lCount);
        // Odd counts have a sample at phase pi, index 63 of 127, where all terms add up: 0.35875 +
        // 0.48829 + 0.14128 + 0.01168 = 1.
        EXPECT_NEAR(v[(lCount - 1) / 2], 1.0, 1e-15);
        for (long i = 0; i < lCount; i++)
            ASSERT_NEAR(v[i], v[lCount - 1 - i], 1e-15);
    }
}

TEST_F(WindowsCosineTest, FlatTopsAtSmallCountsAndTheirSum)
{
    float fFTNI;
    pOp->WinFlatTopFTNI(&fFTNI, 1);
    // The only sample is the sum at phase 0, 0.2810639 - 0.5208972 + 0.1980399. FTSRS below gives
    // NaN for the same count, so the two must not be made to share one phase formula.
    EXPECT_NEAR(fFTNI, -0.0417934f, 1e-7f);
    double dFTSRS;
    pOp->WinFlatTopFTSRS(&dFTSRS, 1);
    EXPECT_TRUE(std::isnan(dFTSRS));
    double adHFT[2];
    pOp->WinFlatTopHFT169D(adHFT, 2, false);
    EXPECT_NEAR(adHFT[0], 0.00000002, 1e-14);
    // The second sample sits at phase pi, where the coefficients add up in magnitude. The period
    // is therefore the count itself; with N - 1 both values would be near zero.
    EXPECT_NEAR(adHFT[1], 5.99210498, 1e-14);

    // Every cosine term sums to zero over the period: the values add up to N.
    std::vector<double> v(181);
    // Normalising must stay off: the sum equals N only while the constant term is 1. It also needs
    // a count of which no harmonic is a multiple.
    pOp->WinFlatTopHFT248D(v.data(), 181, false);
    double dSum = 0;
    for (double d : v)
        dSum += d;
    EXPECT_NEAR(dSum, 181.0, 1e-11);
}

TEST_F(WindowsCosineTest, NormalizedFlatTopsPeakAtOne)
{
    float afV[4];
    pOp->WinFlatTopHFT144D(afV, 4, true);
    EXPECT_NEAR(afV[2], 1.0f, 1e-7f);
    // At phase pi/2 the odd harmonics vanish and the even ones alternate: 1 - 1.57983607 +
    // 0.22583558 - 0.00090360 = -0.35490409, divided by the peak 5.6131505 found at index 2.
    EXPECT_NEAR(afV[1], -0.35490409f / 5.6131505f, 1e-7f);
    EXPECT_NEAR(afV[1], afV[3], 1e-7f);

    for (long lCount : {169L, 181L, 1000L})
    {
        std::vector<double> v(lCount);
        pOp->WinFlatTopHFT248D(v.data(), lCount, true);
        double dMax = -1;
        for (double d : v)
            dMax = std::max(dMax, d);
        // With 169 or 181 points no sample lies exactly at phase pi, so a maximum this close to 1
        // shows that the scale comes from the samples and not from the sum of the coefficients.
        EXPECT_NEAR(dMax, 1.0, 2e-16) << lCount;
    }

    // Without a centre sample the largest value is an end value that is zero
    // but for rounding; the window is left unscaled instead of blown up.
    for (long lCount : {1L, 3L})
    {
        double adNorm[3], adPlain[3];
        pOp->WinFlatTopHFT248D(adNorm, lCount, true);
        pOp->WinFlatTopHFT248D(adPlain, lCount, false);
        for (long i = 0; i < lCount; i++)
            EXPECT_EQ(adNorm[i], adPlain[i]) << lCount;
    }
}

TEST_F(WindowsCosineTest, TriangularAndBlackmanDetails)
{
    float afTri[4];
    pOp->WinBartlett(afTri, 4);
    // The rising half is 2i/(N - 1) and the falling half is 2 minus that. The two round
    // differently in float, so copying the rising half over the falling one would break the next
    // check.
    EXPECT_EQ(afTri[1], 2.0f / 3.0f);
    EXPECT_LT(afTri[2], afTri[1]);   // 2 − 4/3 lies one unit below 2/3
    EXPECT_EQ(afTri[0], 0.0f);
    EXPECT_EQ(afTri[3], 0.0f);

    float fOne;
    double dOne;
    pOp->WinBlackman(&fOne, 1);
    pOp->WinBlackman(&dOne, 1);
    // 0.42 - 0.5 + 0.08 is zero on paper; what is left is rounding, which depends on the order of
    // the additions. The symmetric form below leaves the opposite sign in float, so reordering
    // either sum can fail these checks.
    EXPECT_FLOAT_EQ(fOne, -1.4901161e-8f);
    EXPECT_DOUBLE_EQ(dOne, -1.3877787807814457e-17);
    float afSym[3];
    double adSym[3];
    pOp->WinBlackmanSymmetric(afSym, 3);
    pOp->WinBlackmanSymmetric(adSym, 3);
    EXPECT_FLOAT_EQ(afSym[0], 1.4901161e-8f);
    EXPECT_DOUBLE_EQ(adSym[0], -1.3877787807814457e-17);

    // Generalized: alpha 0.16 is the symmetric Blackman window; an alpha of
    // zero of either sign picks the default.
    std::vector<double> vGen(31), vSym(31);
    // The coefficients are (1 - alpha)/2, 1/2 and alpha/2, which for 0.16 gives 0.42, 0.5 and
    // 0.08.
    pOp->WinBlackmanGeneralized(vGen.data(), 31, 0.16);
    pOp->WinBlackmanSymmetric(vSym.data(), 31);
    for (int i = 0; i < 31; i++)
        EXPECT_NEAR(vGen[i], vSym[i], 1e-15);
    double adPos[5], adNeg[5];
    pOp->WinBlackmanGeneralized(adPos, 5, 0.0);
    pOp->WinBlackmanGeneralized(adNeg, 5, -0.0);
    // The second sample is 1/2 - alpha, so the 0 there means a default alpha of 0.5. Taking alpha
    // = 0 literally would give a Hann window with 0.5 in that place.
    const double adExpect[5] = {0, 0, 1, 0, 0};
    for (int i = 0; i < 5; i++)
    {
        EXPECT_NEAR(adPos[i], adExpect[i], 1e-15);
        EXPECT_EQ(adPos[i], adNeg[i]);
    }
    double adNaN[4];
    // NaN is not replaced by the default but carried into the window.
    pOp->WinBlackmanGeneralized(adNaN, 4, kNaN);
    EXPECT_TRUE(std::isnan(adNaN[1]));
}

TEST_F(WindowsCosineTest, ExponentialDetails)
{
    double adZero[6];
    // The expectations in this test fit (1 + a)^(2i/N) - 1 on the rising half; a = 0 makes the
    // base 1 and every element 0.
    pOp->WinExponential(adZero, 6, 0.0);
    for (double d : adZero)
        EXPECT_EQ(d, 0.0);
    float fOne = 5;
    pOp->WinExponential(&fOne, 1, 3.0f);
    EXPECT_EQ(fOne, 0.0f);
    // An even count keeps both centre elements at the last rising value, so
    // the window is the mirror image of its rising half.
    double adEven[8];
    pOp->WinExponential(adEven, 8, 1.0);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(adEven[i], adEven[7 - i]);
    // The exponent at i = 3 is 6/8, so this window peaks at about 0.682 and does not reach 1.
    EXPECT_NEAR(adEven[3], std::pow(2.0, 6.0 / 8.0) - 1.0, 1e-15);
    double adMinus[5];
    pOp->WinExponential(adMinus, 5, -1.0);
    // A base of zero gives NaN at exponent 0, where std::pow would return 1, while the positive
    // exponent in the middle gives 0 - 1 = -1.
    EXPECT_TRUE(std::isnan(adMinus[0]));
    EXPECT_TRUE(std::isnan(adMinus[4]));
    EXPECT_EQ(adMinus[2], -1.0);
}

TEST_F(WindowsCosineTest, CosineTaperWindowDetails)
{
    // Ratios that are zero, negative or NaN all mean no taper.
    for (double dRatio : {0.0, -0.3, kNaN})
    {
        double adV[6];
        float afV[6];
        pOp->WinCosTaper(adV, 6, dRatio);
        pOp->WinCosTaper(afV, 6, float(dRatio));
        for (int i = 0; i < 6; i++)
        {
            EXPECT_EQ(adV[i], 1.0);
            EXPECT_EQ(afV[i], 1.0f);
        }
    }
    double adWide[4];
    pOp->WinCosTaper(adWide, 4, 3.0);
    // The taper is 3 * 4 / 2 = 6 samples long, longer than the window, so only the start of the
    // rise is seen: 0.5 * (1 - cos(pi i/6)) for i = 0 to 3.
    const double adWideExpect[4] = {0, 0.066987298107780646, 0.25, 0.5};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(adWide[i], adWideExpect[i], 1e-15);
    double adHann[8];
    pOp->WinCosTaper(adHann, 8, 1.0);
    // The peak is at N/2. Mirroring about (N - 1)/2 would give index 4 the value of index 3, about
    // 0.854.
    EXPECT_EQ(adHann[4], 1.0);
    double dOne;
    pOp->WinCosTaper(&dOne, 1, 0.5);
    EXPECT_EQ(dOne, 0.0);
    pOp->WinCosTaper(&dOne, 1, 0.0);
    EXPECT_EQ(dOne, 1.0);
}

// The taper rises from 0 to just below 1 across the outer tenth and joins
// the untouched middle without a step; both forms taper the same elements.
TEST_F(WindowsCosineTest, CosTaperRisesSmoothlyOverTheOuterTenth)
{
    struct stCase
    {
        long lCount;
        long lTaper;
    };
    // The taper length is n/10 rounded to nearest, with ties going to the even number: 0.5 gives
    // 0, 1.5 and 2.5 give 2, and 3.5 gives 4.
    for (const stCase &Case : {stCase{5, 0}, stCase{6, 1}, stCase{15, 2}, stCase{20, 2}, stCase{25, 2},
             stCase{35, 4}, stCase{1000, 100}})
    {
        const long n = Case.lCount, L = Case.lTaper;
        // The destination starts at -9 so that a middle which was not copied from the source shows
        // up in the bit comparison.
        std::vector<double> vInPlace(n, 1.0), vSrc(n, 1.0), vDst(n, -9.0);
        std::vector<float> vF(n, 1.0f);
        pOp->CosTaper(vInPlace.data(), n);
        pOp->CosTaper(vDst.data(), vSrc.data(), n);
        pOp->CosTaper(vF.data(), n);
        EXPECT_TRUE(SameBits(vInPlace, vDst)) << n;
        for (long j = 0; j < n; j++)
        {
            // Distance to the nearer end. For a taper of 0 the condition below is never true, so
            // the division by L is not reached.
            const long lEdge = std::min(j, n - 1 - j);
            const double dExpect = lEdge < L ? 0.5 * (1.0 - std::cos(M_PI * double(lEdge) / double(L))) : 1.0;
            ASSERT_NEAR(vInPlace[j], dExpect, 1e-15) << "n=" << n << " j=" << j;
            ASSERT_NEAR(vF[j], dExpect, 1e-6) << "n=" << n << " j=" << j;
        }
        // Rising towards the middle, never above the first untouched value.
        for (long j = 1; j <= L && j < n; j++)
            EXPECT_GT(vInPlace[j], vInPlace[j - 1]) << "n=" << n << " j=" << j;
    }
    // Data, not a window: the factors multiply what is there.
    std::vector<double> vData = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    pOp->CosTaper(vData.data(), 20);
    EXPECT_EQ(vData[0], 0.0);
    // Twenty samples have a taper of 2 with factors 0 and 0.5, so the 4 at distance 1 from either
    // end becomes 2.
    EXPECT_NEAR(vData[1], 2.0, 1e-15);
    EXPECT_NEAR(vData[18], 2.0, 1e-15);
    EXPECT_EQ(vData[10], 4.0);
}

// The cosine-sum, flat-top and Blackman windows have instruction-set copies with a
// vector cosine: each copy against the reference windows and against the
// plain copy, at the sizes the player uses and with tails of every length.
class WindowsCosineTierTest : public clTierTest
{
};

TEST_P(WindowsCosineTierTest, CopiesAgreeWithTheReferenceAndThePlainCopy)
{
    const std::vector<std::string> vTiered = {"Nuttall", "BlackmanHarris", "BlackmanNuttall", "FTNI", "FTSRS",
        "HFT144D", "HFT169D", "HFT196D", "HFT223D", "HFT248D", "Blackman", "BlackmanSymmetric", "BlackmanGeneralized"};
    for (const std::string &strName : vTiered)
    {
        const stGenerator &Gen = Generators().at(strName);
        // A count of 1 is left out because some of these windows are NaN there, which no tolerance
        // accepts. 127 leaves a tail of 7 after blocks of 8, and 17 and 33 leave a tail of 1.
        for (long lCount : {2L, 3L, 5L, 16L, 17L, 33L, 127L, 169L, 181L, 1027L, 8191L})
        {
            std::vector<double> vD(lCount), vRefD(lCount);
            std::vector<float> vF(lCount), vRefF(lCount);
            // 0.3: an alpha for the generalized Blackman, normalising for the HFT windows.
            Gen.fnDouble(pOp.get(), vD.data(), lCount, 0.3);
            Gen.fnDouble(pBase.get(), vRefD.data(), lCount, 0.3);
            Gen.fnFloat(pOp.get(), vF.data(), lCount, 0.3);
            Gen.fnFloat(pBase.get(), vRefF.data(), lCount, 0.3);
            double dScale = 1.0;
            for (double d : vRefD)
                dScale = std::max(dScale, std::fabs(d));
            for (long i = 0; i < lCount; i++)
            {
                // The two copies must agree far more closely with each other, 2e-15, than with the
                // tables below, 1e-13.
                ASSERT_NEAR(vD[i], vRefD[i], 2e-15 * dScale) << strName << " N=" << lCount << " i=" << i;
                ASSERT_NEAR(vF[i], vRefF[i], 1e-6 * dScale) << strName << " N=" << lCount << " i=" << i;
            }
        }
    }
    for (const auto &Case : vlt_golden::WindowCases())
    {
        // The golden cases may name windows outside the list above; those are skipped.
        if (std::find(vTiered.begin(), vTiered.end(), Case.szName) == vTiered.end())
            continue;
        const stGenerator &Gen = Generators().at(Case.szName);
        double dScale = 1.0;
        for (double d : Case.vValues)
            dScale = std::max(dScale, std::fabs(d));
        std::vector<double> vD(Case.lCount);
        std::vector<float> vF(Case.lCount);
        Gen.fnDouble(pOp.get(), vD.data(), Case.lCount, Case.dParam);
        Gen.fnFloat(pOp.get(), vF.data(), Case.lCount, Case.dParam);
        for (long i = 0; i < Case.lCount; i++)
        {
            ASSERT_NEAR(vD[i], Case.vValues[i], 1e-13 * dScale) << Case.szName << " N=" << Case.lCount;
            ASSERT_NEAR(vF[i], Case.vValues[i], 2e-6 * dScale) << Case.szName << " N=" << Case.lCount;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, WindowsCosineTierTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
