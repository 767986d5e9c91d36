// The object's FIR filter: set-up, coefficients, filtering and decimation, in
// every instruction-set copy, against scipy's lfilter and the tap definition.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "tests/dsp/filter/FilterGolden.h"
#include "tests/dsp/core/TierTestSupport.h"

using vlt_test::Golden;
using vlt_test::Near;

namespace
{

// Each TEST_P below runs once for each value of AllTiers(). pOp is the object under test for that
// tier, and pBase is the reference that CopiesAgreeWithBaseline compares it with.
class FIRTest : public vlt_test::clTierTest
{
};

// y[n] = sum_k h[k] x[n-k], the definition, in long double.
template <typename T>
std::vector<double> DirectFIR(const std::vector<T> &vH, const std::vector<T> &vX)
{
    std::vector<double> vY(vX.size());
    for (size_t n = 0; n < vX.size(); n++)
    {
        long double ldSum = 0;
        // Stopping at k <= n treats everything before the first input as silence, the state of a
        // filter with an empty history. It also keeps n - k from wrapping, as both are unsigned.
        // With taps 1, 2, 3 and an input of ones the sums are 1, 3, 6, 6.
        for (size_t k = 0; k < vH.size() && k <= n; k++)
            ldSum += static_cast<long double>(vH[k]) * vX[n - k];
        vY[n] = static_cast<double>(ldSum);
    }
    return vY;
}

TEST_P(FIRTest, StateAfterInitialize)
{
    const double adH[] = {1, 2, 3};
    pOp->FIRInitialize(adH, 3);
    EXPECT_EQ(pOp->FIRGetCoeffCount(), 3);
    clDSPAlloc Copy;
    EXPECT_EQ(pOp->FIRGetCoeffs(Copy), 3);
    // Sizes are in bytes: 3 double taps make 24, and the same taps set up again as floats make 12
    // below, so the latest set-up decides which precision is copied out.
    ASSERT_EQ(Copy.GetSize(), 24);
    EXPECT_EQ(std::vector<double>(static_cast<double *>(Copy.GetData()), static_cast<double *>(Copy.GetData()) + 3),
        (std::vector<double>{1, 2, 3}));
    const float afH[] = {1, 2, 3};
    pOp->FIRInitialize(afH, 3);
    pOp->FIRGetCoeffs(Copy);
    EXPECT_EQ(Copy.GetSize(), 12);

    // A null pointer is accepted together with a count of 0. The result is an empty filter, and
    // the copy buffer must shrink to 0 bytes instead of keeping the 12 from before.
    pOp->FIRInitialize(static_cast<const double *>(nullptr), 0);
    EXPECT_EQ(pOp->FIRGetCoeffCount(), 0);
    EXPECT_EQ(pOp->FIRGetCoeffs(Copy), 0);
    EXPECT_EQ(Copy.GetSize(), 0);
    pOp->FIRUninitialize();
    EXPECT_EQ(pOp->FIRGetCoeffCount(), 0);
}

TEST_P(FIRTest, ImpulseAndStep)
{
    const double adH[] = {1, 2, 3};
    pOp->FIRInitialize(adH, 3);
    // A unit impulse brings out the taps themselves, then zeros once it has passed the last tap.
    // Small integers are exact in floating point, so plain equality can be used.
    std::vector<double> vImpulse = {1, 0, 0, 0, 0};
    pOp->FIRFilter(vImpulse.data(), 5);
    EXPECT_EQ(vImpulse, (std::vector<double>{1, 2, 3, 0, 0}));
    pOp->FIRReset();
    std::vector<float> vStep = {1, 1, 1, 1}, vOut(4);
    const float afH[] = {1, 2, 3};
    pOp->FIRInitialize(afH, 3);
    // The two-buffer form takes the output first and the input second, and must leave the input as
    // it was.
    pOp->FIRFilter(vOut.data(), vStep.data(), 4);
    EXPECT_EQ(vOut, (std::vector<float>{1, 3, 6, 6}));
    EXPECT_EQ(vStep, (std::vector<float>{1, 1, 1, 1}));
}

TEST_P(FIRTest, MatchesScipyLfilter)
{
    const auto &vH = Golden("firdesign_37_0.333");
    const auto &vX = Golden("signal_300");
    const auto &vRef = Golden("fir37_out");
    pOp->FIRInitialize(vH.data(), static_cast<long>(vH.size()));
    std::vector<double> vY(vX);
    pOp->FIRFilter(vY.data(), static_cast<long>(vY.size()));
    EXPECT_TRUE(Near(vY.data(), vRef, 1e-14));

    // The float reference is computed from the already rounded taps and inputs, not from the
    // double table. The tolerance then covers only the filter's own arithmetic and not the
    // rounding of its data.
    std::vector<float> vHF(vH.begin(), vH.end()), vXF(vX.begin(), vX.end()), vYF(vX.size());
    pOp->FIRInitialize(vHF.data(), static_cast<long>(vHF.size()));
    pOp->FIRFilter(vYF.data(), vXF.data(), static_cast<long>(vXF.size()));
    EXPECT_TRUE(Near(vYF.data(), DirectFIR(vHF, vXF), 2e-6));
}

TEST_P(FIRTest, BlocksSamplesAndTapCounts)
{
    // Tap counts around every vector width; blocks of any size and single
    // samples give the outputs of one call.
    for (long lTaps : {1L, 2L, 3L, 7L, 16L, 17L, 33L, 64L, 255L})
    {
        SCOPED_TRACE(lTaps);
        const auto vH = vlt_test::Ramp<double>(lTaps, 3);
        const auto vX = vlt_test::Ramp<double>(1000, 4);
        const auto vRef = DirectFIR(vH, vX);
        pOp->FIRInitialize(vH.data(), lTaps);
        std::vector<double> vOne(1000);
        pOp->FIRFilter(vOne.data(), vX.data(), 1000);
        ASSERT_TRUE(Near(vOne.data(), vRef, 1e-12));

        // Without this the blocks would start over the tail of the previous run and could not
        // match vOne.
        pOp->FIRReset();
        std::vector<double> vBlocks(vX);
        long lPos = 0;
        // The lengths add up to 1000. The first two blocks are shorter than most of the tap
        // counts, so the history has to be pieced together from several calls.
        for (long lBlock : {1L, 7L, 992L})
        {
            pOp->FIRFilter(vBlocks.data() + lPos, lBlock);
            lPos += lBlock;
        }
        EXPECT_TRUE(vlt_test::SameBits(vBlocks, vOne));

        pOp->FIRReset();
        std::vector<double> vSamples(1000), vCaller(1000);
        // The first half uses the stored taps, the second passes the taps with every sample, both
        // over one shared history. With 255 taps, output 500 still needs inputs 246 to 499, which
        // went in through the other form.
        for (long i = 0; i < 500; i++)
            vSamples[i] = pOp->FIRFilterSample(vX[i]);
        for (long i = 500; i < 1000; i++)
            vCaller[i] = pOp->FIRFilterSample(vH.data(), vX[i]);
        for (long i = 500; i < 1000; i++)
            ASSERT_NEAR(vCaller[i], vOne[i], 1e-12) << i;
        EXPECT_TRUE(vlt_test::SameBits(vSamples.data(), vOne.data(), 500));
    }
}

TEST_P(FIRTest, CopiesAgreeWithBaseline)
{
    const auto vH = vlt_test::Ramp<float>(127, 5);
    const auto vX = vlt_test::Ramp<float>(777, 6);
    std::vector<float> vA(777), vB(777);
    pOp->FIRInitialize(vH.data(), 127);
    pBase->FIRInitialize(vH.data(), 127);
    pOp->FIRFilter(vA.data(), vX.data(), 777);
    pBase->FIRFilter(vB.data(), vX.data(), 777);
    // These tiers must give the baseline's bits exactly. The others may round differently and are
    // held to an absolute 1e-4.
    if (Tier() == eDSPTier::Baseline || Tier() == eDSPTier::SSE41 || Tier() == eDSPTier::SSE42 ||
        Tier() == eDSPTier::AVX)
        EXPECT_TRUE(vlt_test::SameBits(vA, vB));
    else
        EXPECT_TRUE(Near(vA.data(), std::vector<double>(vB.begin(), vB.end()), 1e-4));
}

TEST_P(FIRTest, SetCoeffsKeepsHistory)
{
    const double adH[] = {1, 0, 0};
    const double adNew[] = {0, 0, 1};
    // Taps 1, 0, 0 pass the input through unchanged, so this call only serves to load 5, 6, 7 into
    // the history.
    pOp->FIRInitialize(adH, 3);
    std::vector<double> v = {5, 6, 7};
    pOp->FIRFilter(v.data(), 3);
    // No count is passed: the array must hold as many taps as the last set-up, here 3. When 8
    // arrives the window is 8, 7, 6, and taps 0, 0, 1 pick the 6.
    pOp->FIRSetCoeffs(adNew);
    // The next output already uses the new taps over the old history: x[n-2].
    EXPECT_EQ(pOp->FIRFilterSample(8.0), 6.0);
    EXPECT_EQ(pOp->FIRGetCoeffCount(), 3);
}

TEST_P(FIRTest, Decimate)
{
    const auto vH = vlt_test::Ramp<double>(37, 7);
    const auto vX = vlt_test::Ramp<double>(12, 8);
    pOp->FIRInitialize(vH.data(), 37);
    std::vector<double> vFull(12);
    pOp->FIRFilter(vFull.data(), vX.data(), 12);

    pOp->FIRReset();
    std::vector<double> vOut(12, -1.0);
    // The arguments after the buffers are the factor and the number of inputs; the return value is
    // the number of outputs written. Eight inputs at factor 2 keep the full-rate outputs 0, 2, 4
    // and 6, and must equal them exactly.
    EXPECT_EQ(pOp->FIRDecimate(vOut.data(), vX.data(), 2, 8), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(vOut[i], vFull[2 * i]);
    // The phase carries over: 3 inputs give the stream's 8 and 10, then the
    // phase is 1 and one more input gives nothing.
    EXPECT_EQ(pOp->FIRDecimate(vOut.data(), vX.data() + 8, 2, 3), 2);
    EXPECT_EQ(vOut[0], vFull[8]);
    EXPECT_EQ(vOut[1], vFull[10]);
    EXPECT_EQ(pOp->FIRDecimate(vOut.data(), vX.data() + 11, 2, 1), 0);
    EXPECT_EQ(pOp->FIRDecimate(vOut.data(), vX.data(), 2, 0), 0);

    // In place, factor 1 = plain filtering; the float form too.
    pOp->FIRReset();
    std::vector<double> vInPlace(vX);
    EXPECT_EQ(pOp->FIRDecimate(vInPlace.data(), 1, 12), 12);
    EXPECT_TRUE(vlt_test::SameBits(vInPlace, vFull));
    const std::vector<float> vHF(vH.begin(), vH.end());
    std::vector<float> vXF(vX.begin(), vX.end());
    pOp->FIRInitialize(vHF.data(), 37);
    // Any 12 consecutive inputs hold exactly 3 kept positions at factor 4, so this count does not
    // depend on the starting phase.
    EXPECT_EQ(pOp->FIRDecimate(vXF.data(), 4, 12), 3);
}

TEST_P(FIRTest, ResetAndPrecisionsKeepTheirHistories)
{
    const auto vH = vlt_test::Ramp<double>(9, 9);
    const auto vX = vlt_test::Ramp<double>(50, 10);
    pOp->FIRInitialize(vH.data(), 9);
    std::vector<double> vFirst(50), vAgain(50);
    pOp->FIRFilter(vFirst.data(), vX.data(), 50);
    // A float set-up in between leaves the double history alone.
    const float afH[] = {1, 2};
    pOp->FIRInitialize(afH, 2);
    pOp->FIRInitialize(vH.data(), 9);
    pOp->FIRFilter(vAgain.data(), vX.data(), 50);
    // vFirst was filtered from an empty history. A bit-exact match therefore needs the second
    // double set-up to start empty as well, and not from the last 8 inputs of the first run.
    EXPECT_TRUE(vlt_test::SameBits(vAgain, vFirst));
    pOp->FIRReset();
    pOp->FIRFilter(vAgain.data(), vX.data(), 50);
    EXPECT_TRUE(vlt_test::SameBits(vAgain, vFirst));
}

TEST_P(FIRTest, WrongPrecisionOrNoFilterIsRefused)
{
    float afData[4] = {};
    double adData[4] = {};
    // No filter of either precision has been set up in this test yet.
    EXPECT_THROW(pOp->FIRFilter(afData, 4), std::range_error);
    const double adH[] = {1, 2};
    pOp->FIRInitialize(adH, 2);
    try
    {
        pOp->FIRFilter(afData, 4);
        FAIL() << "no exception";
    }
    catch (const std::range_error &e)
    {
        EXPECT_STREQ(e.what(), "clDSPOp::FIRFilter(): no float FIR set up");
    }
    EXPECT_THROW(pOp->FIRFilterSample(1.0f), std::range_error);
    EXPECT_THROW(pOp->FIRDecimate(afData, 2, 4), std::range_error);
    const float afH[] = {1, 2};
    // New taps need an existing filter of the same precision; the double one set up above does not
    // count.
    EXPECT_THROW(pOp->FIRSetCoeffs(afH), std::range_error);
    // Here the precision fits and the factor of 0 is the reason for the refusal.
    EXPECT_THROW(pOp->FIRDecimate(adData, 0, 4), std::range_error);
    pOp->FIRUninitialize();
    EXPECT_THROW(pOp->FIRFilter(adData, 4), std::range_error);
    // std::range_error derives from std::runtime_error, so this check accepts either type. After
    // the refused set-up there is still no filter to run.
    EXPECT_THROW(pOp->FIRInitialize(adH, -1), std::runtime_error);
    EXPECT_THROW(pOp->FIRFilter(adData, 4), std::range_error);
}

INSTANTIATE_TEST_SUITE_P(Tiers, FIRTest, ::testing::ValuesIn(vlt_test::AllTiers()), vlt_test::TierParamName);

}  // namespace
