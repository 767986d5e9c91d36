// The object's IIR filter (direct form I of any order) and biquad section,
// against scipy's lfilter and sosfilt and the difference equations.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/core/DSPOp.h"
#include "tests/dsp/filter/FilterGolden.h"
#include "tests/dsp/core/TierTestSupport.h"

using vlt_test::Golden;
using vlt_test::Near;

namespace
{

// gtest builds a fresh fixture for each TEST_F, so no filter state passes from one test to the
// next. Within a test, pOp holds one set-up at a time, and a new IIRInitialize or
// IIRInitializeBiquad replaces it.
class IIRTest : public ::testing::Test
{
protected:
    vlt_test::clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
};

// Joins the b and a lists into the single array IIRInitialize reads: b0..bN followed by a0..aN, 2N
// + 2 values for order N.
std::vector<double> Concat(const std::vector<double> &vA, const std::vector<double> &vB)
{
    std::vector<double> v(vA);
    v.insert(v.end(), vB.begin(), vB.end());
    return v;
}

// Runs each case twice, in place with double coefficients and then out of place with float ones.
// The set-up call in between also clears the history, so the second run starts from rest.
TEST_F(IIRTest, DifferenceEquations)
{
    struct
    {
        // Layout is b0..bN, then a0..aN. The first case has b = {1, 0} and a = {1, -0.5}, and the
        // feedback is subtracted: y[n] = x[n] + 0.5 y[n-1], so an impulse gives 1, 0.5, 0.25 and
        // so on.
        std::vector<double> vCoeffs;
        long lOrder;
        std::vector<double> vIn;
        std::vector<double> vOut;
    } aCases[] = {
        {{1, 0, 1, -0.5}, 1, {1, 0, 0, 0, 0}, {1, 0.5, 0.25, 0.125, 0.0625}},
        // a0 multiplies the whole bracket, the fed-back outputs included.
        {{1, 0, 2, -0.5}, 1, {1, 0, 0, 0}, {2, 2, 2, 2}},
        {{1, 1, 1, 1, 0, 0}, 2, {1, 2, 3, 4, 5}, {1, 3, 6, 9, 12}},
        // Order 0 is a gain of b0 a0.
        {{3, 0.5}, 0, {1, 2}, {1.5, 3}},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.lOrder);
        pOp->IIRInitialize(Case.vCoeffs.data(), Case.lOrder);
        std::vector<double> v(Case.vIn);
        pOp->IIRFilter(v.data(), static_cast<long>(v.size()));
        // Exact comparison is possible because inputs, coefficients and results are small binary
        // fractions, which neither double nor float has to round.
        EXPECT_EQ(v, Case.vOut);
        std::vector<float> vCoeffsF(Case.vCoeffs.begin(), Case.vCoeffs.end());
        std::vector<float> vF(Case.vIn.begin(), Case.vIn.end()), vOutF(vF.size());
        // The element type of the coefficients picks the precision of the set-up, so the float
        // overload of IIRFilter needs this second call with float coefficients.
        pOp->IIRInitialize(vCoeffsF.data(), Case.lOrder);
        pOp->IIRFilter(vOutF.data(), vF.data(), static_cast<long>(vF.size()));
        EXPECT_EQ(std::vector<double>(vOutF.begin(), vOutF.end()), Case.vOut);
    }
}

// Takes three paths over the same signal: all double, float samples over double state, and all
// float. The first and last are held against scipy's output, the middle one against the double
// path.
TEST_F(IIRTest, MatchesScipyLfilter)
{
    for (const char *pszName : {"iir5", "iir4hp"})
    {
        SCOPED_TRACE(pszName);
        const std::string strName(pszName);
        const auto &vB = Golden(strName + "_b");
        // lfilter divides by a[0] while this filter multiplies by it. The two conventions coincide
        // at a0 = 1.
        const auto vCoeffs = Concat(vB, Golden(strName + "_a"));
        // An order N filter has N + 1 feed-forward coefficients, hence the minus 1.
        const long lOrder = static_cast<long>(vB.size()) - 1;
        const auto &vX = Golden("signal_300");
        const auto &vRef = Golden(strName + "_out");
        const long lCount = static_cast<long>(vX.size());

        pOp->IIRInitialize(vCoeffs.data(), lOrder);
        std::vector<double> vY(vX);
        pOp->IIRFilter(vY.data(), lCount);
        EXPECT_TRUE(Near(vY.data(), vRef, 1e-12));

        // Float samples through the double state: the double result rounded.
        pOp->IIRReset();
        std::vector<float> vXF(vX.begin(), vX.end()), vYF(lCount);
        // The double run must see the samples after they were narrowed to float. Feeding it vX
        // instead would compare two different inputs, and the exact equality below would not hold.
        std::vector<double> vWidened(vXF.begin(), vXF.end());
        pOp->IIRFilterDoubleState(vYF.data(), vXF.data(), lCount);
        // Without this reset the double run would continue from the history the float-sample run
        // left behind.
        pOp->IIRReset();
        pOp->IIRFilter(vWidened.data(), lCount);
        for (long i = 0; i < lCount; i++)
            ASSERT_EQ(vYF[i], static_cast<float>(vWidened[i])) << i;

        std::vector<float> vCoeffsF(vCoeffs.begin(), vCoeffs.end());
        pOp->IIRInitialize(vCoeffsF.data(), lOrder);
        std::vector<float> vF(vXF);
        pOp->IIRFilter(vF.data(), lCount);
        // The tolerance is far wider than the 1e-12 above because single precision rounds the
        // coefficients and also the outputs that are fed back.
        EXPECT_TRUE(Near(vF.data(), vRef, 2e-4));
    }
}

// One 1000-sample call is the reference. The same input split into blocks, fed one sample at a
// time or filtered in place has to reproduce it.
TEST_F(IIRTest, BlocksSamplesResetAndCount)
{
    const auto vCoeffs = Concat(Golden("iir5_b"), Golden("iir5_a"));
    const auto vX = vlt_test::Ramp<double>(1000, 21);
    pOp->IIRInitialize(vCoeffs.data(), 5);
    std::vector<double> vOne(1000);
    pOp->IIRFilter(vOne.data(), vX.data(), 1000);

    pOp->IIRReset();
    std::vector<double> vBlocks(vX);
    // The blocks 1, 7 and 992 add up to 1000. The counts 0 and -3 in between must neither touch
    // samples nor advance the history, or the last block would start from the wrong state.
    pOp->IIRFilter(vBlocks.data(), 1);
    pOp->IIRFilter(vBlocks.data() + 1, 7);
    pOp->IIRFilter(vBlocks.data() + 8, 0);
    pOp->IIRFilter(vBlocks.data() + 8, -3);
    pOp->IIRFilter(vBlocks.data() + 8, 992);
    EXPECT_TRUE(vlt_test::SameBits(vBlocks, vOne));

    pOp->IIRInitialize(vCoeffs.data(), 5);   // repeated set-up starts from rest
    for (long i = 0; i < 1000; i++)
        ASSERT_EQ(pOp->IIRFilter(vX[i]), vOne[i]) << i;

    std::vector<float> vXF(vX.begin(), vX.end()), vA(1000);
    pOp->IIRReset();
    pOp->IIRFilterDoubleState(vA.data(), vXF.data(), 1000);
    pOp->IIRReset();
    for (long i = 0; i < 1000; i++)
        ASSERT_EQ(pOp->IIRFilterDoubleState(vXF[i]), vA[i]) << i;
    // The in-place run comes last because it overwrites vXF, which the two runs before it read as
    // input.
    pOp->IIRReset();
    pOp->IIRFilterDoubleState(vXF.data(), 1000);
    EXPECT_TRUE(vlt_test::SameBits(vXF, vA));
}

// The impulse response of a section shows its coefficients directly: each of the first three slots
// produces a 1 at delay 0, 1 or 2, and the fourth feeds back the previous output.
TEST_F(IIRTest, BiquadSections)
{
    struct
    {
        // Five values: b0, b1, b2, then the two feedback terms, which are added and not
        // subtracted. 0.5 in the fourth slot therefore gives 1, 0.5, 0.25, 0.125, where the
        // general form needs a1 = -0.5.
        std::vector<double> vC;
        std::vector<double> vOut;
    } aCases[] = {
        {{1, 0, 0, 0.5, 0}, {1, 0.5, 0.25, 0.125}},
        {{1, 0, 0, 0, 0}, {1, 0, 0, 0}},
        {{0, 1, 0, 0, 0}, {0, 1, 0, 0}},
        {{0, 0, 1, 0, 0}, {0, 0, 1, 0}},
    };
    for (const auto &Case : aCases)
    {
        pOp->IIRInitializeBiquad(Case.vC.data());
        std::vector<double> v = {1, 0, 0, 0};
        pOp->IIRFilterBiquad(v.data(), 4);
        EXPECT_EQ(v, Case.vOut);
    }
    // A two-sample delay carried across calls; counts of 0 and below do nothing.
    const float afDelay2[] = {0, 0, 1, 0, 0};
    pOp->IIRInitializeBiquad(afDelay2);
    std::vector<float> vA = {1, 2, 3}, vB = {4, 5}, vOut(2);
    pOp->IIRFilterBiquad(vA.data(), 3);
    // These two calls work in place on vB, so if they filtered anything the 4 and 5 would be gone
    // before the real call below.
    pOp->IIRFilterBiquad(vB.data(), 0);
    pOp->IIRFilterBiquad(vB.data(), -1);
    pOp->IIRFilterBiquad(vOut.data(), vB.data(), 2);
    // The first call outputs 0, 0, 1 and keeps 2 and 3 as history. The second call then emits
    // those two, while its own 4 and 5 stay in the delay.
    EXPECT_EQ(vA, (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(vOut, (std::vector<float>{2, 3}));
}

// Builds the cascade section by section, the output of one being the input of the next. Alongside,
// it checks each section on the raw signal against the general filter of order 2.
TEST_F(IIRTest, BiquadCascadeMatchesScipySosfilt)
{
    const auto &vSos = Golden("sos6_sections");
    const auto &vX = Golden("signal_300");
    const long lCount = static_cast<long>(vX.size());
    const size_t sizeSections = vSos.size() / 6;
    // Each section gets an object of its own, since one object holds the coefficients and history
    // of a single filter.
    std::vector<std::unique_ptr<clDSPOp>> vSections;
    std::vector<double> vY(lCount);
    for (size_t s = 0; s < sizeSections; s++)
    {
        const double *pRow = &vSos[6 * s];   // b0 b1 b2 a0 a1 a2, a0 = 1
        // The sosfilt rows follow the subtracting convention, so a1 and a2 change sign for the
        // biquad. a0 is dropped because this form has no slot for it.
        const double adC[] = {pRow[0], pRow[1], pRow[2], -pRow[4], -pRow[5]};
        vSections.push_back(dspop_new());
        vSections.back()->IIRInitializeBiquad(adC);
        // Only the first section reads the signal. The later ones filter vY in place, which
        // already holds the output of the section before.
        if (s == 0)
            vSections.back()->IIRFilterBiquad(vY.data(), vX.data(), lCount);
        else
            vSections.back()->IIRFilterBiquad(vY.data(), lCount);

        // The same section as a general filter of order 2.
        const double adGeneral[] = {pRow[0], pRow[1], pRow[2], 1.0, pRow[4], pRow[5]};
        pOp->IIRInitialize(adGeneral, 2);
        std::vector<double> vG(vX), vQ(vX);
        pOp->IIRFilter(vG.data(), lCount);
        pOp->IIRInitializeBiquad(adC);
        pOp->IIRFilterBiquad(vQ.data(), lCount);
        EXPECT_TRUE(Near(vQ.data(), vG, 1e-13));
    }
    EXPECT_TRUE(Near(vY.data(), Golden("sos6_out"), 1e-13));
}

// Walks one object through its set-ups and checks that a filter call of another kind or precision
// throws. The order matters, as each refusal depends on the set-up made just before it.
TEST_F(IIRTest, WrongKindOrPrecisionIsRefused)
{
    float afData[4] = {};
    double adData[4] = {};
    pOp->IIRReset();   // nothing set up: harmless
    EXPECT_THROW(pOp->IIRFilter(adData, 4), std::range_error);
    const double adCoeffs[] = {1, 0, 1, -0.5};
    pOp->IIRInitialize(adCoeffs, 1);
    try
    {
        pOp->IIRFilter(afData, 4);
        // FAIL() returns from the test and throws nothing, so the handler below cannot swallow a
        // missing exception.
        FAIL();
    }
    catch (const std::range_error &e)
    {
        EXPECT_STREQ(e.what(), "clDSPOp::IIRFilter(): no float IIR set up");
    }
    EXPECT_THROW(pOp->IIRFilterBiquad(adData, 4), std::range_error);
    const float afCoeffs[] = {1, 0, 1, -0.5f};
    pOp->IIRInitialize(afCoeffs, 1);
    // IIRFilterDoubleState takes float samples but needs double coefficients, so the float set-up
    // is refused although the sample type matches.
    EXPECT_THROW(pOp->IIRFilterDoubleState(afData, 4), std::range_error);
    const double adBiquad[] = {1, 0, 0, 0, 0};
    pOp->IIRInitializeBiquad(adBiquad);
    EXPECT_THROW(pOp->IIRFilter(adData, 4), std::range_error);
    EXPECT_THROW(pOp->IIRFilterBiquad(afData, 4), std::range_error);
    pOp->IIRUninitialize();
    EXPECT_THROW(pOp->IIRFilterBiquad(adData, 4), std::range_error);
    pOp->IIRReset();
    try
    {
        // A negative order is rejected by the allocation, not by a check of the order.
        // std::range_error derives from std::runtime_error, so the text is what tells this error
        // from the refusals above.
        pOp->IIRInitialize(adCoeffs, -1);
        FAIL();
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "clAlignedAlloc::SetSize(): lAllocSize < 0");
    }
    // The failed set-up leaves no usable filter behind: filtering is still refused afterwards.
    EXPECT_THROW(pOp->IIRFilter(adData, 4), std::range_error);
}

}  // namespace

// Every order, whichever loop serves it, filters as the difference equation
// says (with a0 scaling the bracket), in blocks that cross its chunks, in the
// plain and the fused tier.
TEST_F(IIRTest, EveryOrderFollowsTheDifferenceEquation)
{
    for (eDSPTier eTier : {eDSPTier::Baseline, eDSPTier::AVX2})
        for (long lOrder : {3L, 6L, 9L, 20L})
        {
            if (!dsp_tier_executable(eTier))
                continue;
            SCOPED_TRACE(std::string(dsp_tier_name(eTier)) + " order " + std::to_string(lOrder));
            // A new object for each tier and order, so neither history nor coefficients carry over
            // from the previous round.
            pOp = dspop_new_tier(eTier);
            // A gentle, stable filter: poles well inside the unit circle.
            std::vector<double> vCoeffs(static_cast<size_t>(2 * lOrder + 2));
            for (long j = 0; j <= lOrder; j++)
            {
                vCoeffs[static_cast<size_t>(j)] = 1.0 / static_cast<double>(j + 2);
                // Feedback coefficients shrink as 0.3 / (j * j + 2): 0.1, 0.05, about 0.027. Their
                // sum stays below 0.26, and times a0 = 0.75 below 0.2. A sum of magnitudes under 1
                // guarantees stability at any order.
                vCoeffs[static_cast<size_t>(lOrder + 1 + j)] = j == 0 ? 0.75 : 0.3 / static_cast<double>(j * j + 2);
            }
            const auto vX = vlt_test::Ramp<double>(1500, 5);
            std::vector<long double> vWant(vX.size());
            for (size_t i = 0; i < vX.size(); i++)
            {
                // The reference is evaluated straight from the definition in long double, with
                // samples before the start taken as zero. Outputs are computed in rising i, so the
                // vWant values read here for j >= 1 are ready.
                long double ldSum = 0.0L;
                for (long j = 0; j <= lOrder; j++)
                    ldSum += vCoeffs[static_cast<size_t>(j)] * (static_cast<long>(i) >= j ? vX[i - static_cast<size_t>(j)] : 0.0);
                for (long j = 1; j <= lOrder; j++)
                    ldSum -= vCoeffs[static_cast<size_t>(lOrder + 1 + j)] *
                             (static_cast<long>(i) >= j ? vWant[i - static_cast<size_t>(j)] : 0.0L);
                vWant[i] = ldSum * vCoeffs[static_cast<size_t>(lOrder + 1)];
            }
            pOp->IIRInitialize(vCoeffs.data(), lOrder);
            std::vector<double> vY(vX);
            long lPos = 0;
            // The blocks end at 1, 256, 556 and 1500, covering the whole signal. The one-sample
            // block is shorter than the orders tested, so the history has to be assembled across
            // calls.
            for (long lBlock : {1L, 255L, 300L, 944L})
            {
                pOp->IIRFilter(vY.data() + lPos, lBlock);
                lPos += lBlock;
            }
            // The allowed error is 1e-12 absolute for small outputs and grows with the size of the
            // output for large ones.
            for (size_t i = 0; i < vX.size(); i++)
                ASSERT_NEAR(vY[i], static_cast<double>(vWant[i]), 1e-12 * (1.0 + std::fabs(static_cast<double>(vWant[i]))))
                    << i;
        }
}
