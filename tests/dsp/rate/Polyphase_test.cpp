// The polyphase engine: schedules and output counts, exact outputs of small
// prototypes, block-split invariance, destination bounds, table sharing, and
// every instruction-set copy against the plain one.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/dsp/rate/PolyphaseTestSupport.h"
#include "tests/dsp/core/TierTestSupport.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"

using vlt_test::clFixedDesign;
using vlt_test::clPolyphaseProbe;

namespace
{

// Integer taps 1 … N, so that sums of integer inputs are exact.
std::vector<double> CountingTaps(long lCount)
{
    std::vector<double> v(static_cast<size_t>(lCount));
    for (long i = 0; i < lCount; i++)
        v[static_cast<size_t>(i)] = static_cast<double>(i + 1);
    return v;
}

// Integer ceiling of lN * lUp / lDown: adding lDown - 1 before the truncating division rounds a
// remainder up and leaves an exact quotient alone. With 480 inputs, 160/147 gives 76946 / 147 =
// 523, and 147/160 gives exactly 441. It holds for non-negative lN and positive lDown.
long Ceil(long lN, long lUp, long lDown) { return (lN * lUp + lDown - 1) / lDown; }

}  // namespace

// Writes out by hand which taps meet which inputs. At L = 2 an even output takes taps 0, 2, 4 and
// an odd one taps 1, 3, 5, the newest input always meeting the lowest tap. Integer taps and inputs
// keep the sums exact, so the test can compare with == and a misplaced tap shows in the decimal
// digits: adY[2] = 1 * 100 + 3 * 10 = 130.
TEST(PolyphaseEngine, TwofoldInterpolationExactOutputs)
{
    clFixedDesign Design;
    const std::vector<double> vH = CountingTaps(6);   // K = 3, P = 2
    Design.Set(2, 1, false, vH, 3);
    clPolyphase Poly;
    Poly.Initialize(Design);
    const double adX[3] = {10.0, 100.0, 1000.0};
    double adY[6] = {};
    ASSERT_EQ(Poly.Process(adY, 6, adX, 3), 5);   // first call: 2n - 1
    EXPECT_EQ(adY[0], vH[0] * 10.0);
    EXPECT_EQ(adY[1], vH[1] * 10.0);
    EXPECT_EQ(adY[2], vH[0] * 100.0 + vH[2] * 10.0);
    EXPECT_EQ(adY[3], vH[1] * 100.0 + vH[3] * 10.0);
    EXPECT_EQ(adY[4], vH[0] * 1000.0 + vH[2] * 100.0 + vH[4] * 10.0);
    // The odd-phase output of the third input was still owed by the first call, so it opens this
    // one and the count rises to 6. It is made of history alone: 2 * 1000 + 4 * 100 + 6 * 10 =
    // 2460, with no input of the second block in it.
    ASSERT_EQ(Poly.Process(adY, 6, adX, 3), 6);   // then 2n
    EXPECT_EQ(adY[0], vH[1] * 1000.0 + vH[3] * 100.0 + vH[5] * 10.0);
    EXPECT_EQ(Poly.GetDelay(), 3);
    EXPECT_FALSE(Poly.IsOffload());
}

// At L = M = 1 there is a single phase, so output n is the sum of vH[k] * vX[n - k] and no output
// is held back for the next call. The second output, for example, is 1 * 2 + 2 * 1 = 4. All sums
// are small integers, which allows the exact vector comparison.
TEST(PolyphaseEngine, EqualRatesIsPlainConvolution)
{
    clFixedDesign Design;
    const std::vector<double> vH = CountingTaps(5);
    Design.Set(1, 1, false, vH, 5);
    clPolyphase Poly;
    Poly.Initialize(Design);
    const std::vector<double> vX = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<double> vY(vX.size());
    ASSERT_EQ(Poly.Process(vY.data(), 9, vX.data(), 9), 9);
    EXPECT_EQ(vY, vlt_test::ReferenceOutput(vX, vH, 1, 1, false, 9));
}

// In decimation an output falls due when its sixteenth input has arrived, wherever the calls end.
// The running input totals are 16, 32, 47, 48 and 51, so the block of 15 stops one input short and
// the single input after it releases the third output. Input left over at the end of a call has to
// be counted into the next.
TEST(PolyphaseEngine, DecimationBy16FirstOutputOnSixteenthInput)
{
    clFixedDesign Design;
    const std::vector<double> vH = CountingTaps(48);
    Design.Set(1, 16, true, vH, 48);
    clPolyphase Poly;
    Poly.Initialize(Design);
    std::vector<double> vX(51);
    // The input cycles through the integers -3 to 3. Products with the integer taps are then
    // exact, and the comparison with the reference needs no tolerance.
    for (size_t i = 0; i < vX.size(); i++)
        vX[i] = static_cast<double>(i % 7) - 3.0;
    const std::vector<double> vRef = vlt_test::ReferenceOutput(vX, vH, 1, 16, true, 3);
    // Blocks of 16, 16, 15, 1 and 3 inputs: 1, 1, 0, 1 and 0 outputs.
    const long alBlocks[] = {16, 16, 15, 1, 3};
    const long alExpect[] = {1, 1, 0, 1, 0};
    long lPos = 0;
    std::vector<double> vY;
    for (int i = 0; i < 5; i++)
    {
        // Two slots are enough, as the largest block is 16 inputs and yields one output. Just the
        // lGot values reported by the call are appended, so a block without output adds nothing to
        // vY.
        double adOut[2] = {};
        const long lGot = Poly.Process(adOut, 2, vX.data() + lPos, alBlocks[i]);
        EXPECT_EQ(lGot, alExpect[i]) << "block " << i;
        vY.insert(vY.end(), adOut, adOut + lGot);
        lPos += alBlocks[i];
    }
    ASSERT_EQ(vY.size(), 3u);
    EXPECT_EQ(vY, vRef);
}

// Output counts of successive calls for rate pairs of the engine and the
// small L = 3, M = 2 case.
TEST(PolyphaseEngine, OutputCountsPerCall)
{
    struct stCase
    {
        long lUp, lDown;
        bool bDecimate;
        std::vector<long> vIn, vOut;
    };
    // The position within the period carries over between calls, so equal inputs can give
    // different counts. For 3/2 the running inputs 1, 2, 3, 4, 6, 8 give totals 1, 3, 4, 6, 9, 12.
    // The interpolating rows all fit a total of ceil((n L - 1) / M): for 2/1 that is 7, 15, 23
    // after 4, 8, 12 inputs, hence the shorter first call.
    const stCase aCases[] = {
        {3, 2, false, {1, 1, 1, 1, 2, 2}, {1, 2, 1, 2, 3, 3}},
        {160, 147, false, {441, 441, 441}, {480, 480, 480}},
        {147, 160, true, {480, 480, 480}, {441, 441, 441}},
        {2, 1, false, {4, 4, 4}, {7, 8, 8}},
    };
    for (const stCase &Case : aCases)
    {
        clFixedDesign Design;
        Design.Set(Case.lUp, Case.lDown, Case.bDecimate, vlt_test::Noise(static_cast<size_t>(Case.lUp * 8), 3), 8);
        clPolyphase Poly;
        Poly.Initialize(Design);
        // The samples are a constant because this test looks at the counts alone. The destination
        // is far larger than any expected count, so the bounds check plays no part.
        std::vector<double> vX(1000, 0.5);
        std::vector<double> vY(2000);
        for (size_t i = 0; i < Case.vIn.size(); i++)
            EXPECT_EQ(Poly.Process(vY.data(), static_cast<long>(vY.size()), vX.data(), Case.vIn[i]), Case.vOut[i])
                << Case.lUp << "/" << Case.lDown << " call " << i;
    }
}

// The stream relation, the block-split invariance and the ceil(n L / M)
// destination bound for rate pairs up and down, with real designs.
TEST(PolyphaseEngine, StreamsMatchReferenceInAnyBlocks)
{
    struct stPair
    {
        long lIn, lOut;
    };
    const stPair aPairs[] = {{44100, 48000}, {48000, 44100}, {44100, 88200}, {96000, 44100}, {192000, 44100},
        {44100, 44100}, {88200, 44100}, {32000, 48000}};
    const std::vector<double> vX = vlt_test::Noise(3000, 7);
    for (const stPair &Pair : aPairs)
    {
        SCOPED_TRACE(std::to_string(Pair.lIn) + " -> " + std::to_string(Pair.lOut));
        clPolyphaseDesign Design;
        Design.Initialize(Pair.lIn, Pair.lOut, true, false);
        long lUp = 0, lDown = 0;
        Design.GetFactors(&lUp, &lDown);
        // The taps are copied out so that the reference sums the very coefficients the engine was
        // initialised with. Any difference then comes from the engine's schedule or arithmetic,
        // not from the design.
        const std::vector<double> vH(Design.GetCoeffs(), Design.GetCoeffs() + Design.GetLength());

        clPolyphase Whole;
        Whole.Initialize(Design);
        const std::vector<double> vOne = vlt_test::RunBlocks(Whole, vX, {static_cast<long>(vX.size())}, lUp, lDown);
        const std::vector<double> vRef =
            vlt_test::ReferenceOutput(vX, vH, lUp, lDown, Design.IsDecimation(), static_cast<long>(vOne.size()));
        // The reference is held to a tolerance because the two sums may round in a different
        // order. The split runs further down are compared bit for bit, since there the same engine
        // code must do the same additions.
        double dMax = 0.0;
        for (size_t i = 0; i < vOne.size(); i++)
            dMax = std::max(dMax, std::fabs(vOne[i] - vRef[i]));
        EXPECT_LT(dMax, 1e-12);

        for (const std::vector<long> &vBlocks :
            {std::vector<long>{1}, std::vector<long>{7, 1, 160, 3, 441, 2}, std::vector<long>{4096, 13}})
        {
            // A new object for each way of cutting: history and phase persist between calls, so a
            // reused one would start with the tail of the previous run.
            clPolyphase Split;
            Split.Initialize(Design);
            EXPECT_TRUE(vlt_test::SameBits(vlt_test::RunBlocks(Split, vX, vBlocks, lUp, lDown), vOne));
        }
    }
}

// The engine's own block sizes for decimation never overflow the destination
// ceil(n out / in), including the blocks after which the input runs out
// between two outputs.
TEST(PolyphaseEngine, DecimateNeverRefusesTheEngineDestination)
{
    const long alRates[][2] = {{192000, 44100}, {176400, 48000}, {96000, 44100}, {384000, 44100}, {48000, 44100}};
    for (const auto &Rates : alRates)
    {
        clPolyphaseDesign Design;
        Design.Initialize(Rates[0], Rates[1], true, false);
        long lUp = 0, lDown = 0;
        Design.GetFactors(&lUp, &lDown);
        // One object runs through all the blocks without a reset, so every block starts at the
        // phase the earlier ones left. That is what puts the bound to the test at many positions
        // within the period.
        clPolyphase Poly;
        Poly.Initialize(Design);
        const std::vector<double> vX(4096, 0.25);
        std::vector<double> vY(4096);
        for (long lBlock : {4096L, 4096L, 4096L, 1000L, 1L, 2L, 333L, 4095L, 4096L, 639L, 641L})
        {
            // Rounded-up share of the block: 4096 inputs at 192000 -> 44100 make 940.8, so 941
            // slots, and a single input still gets one slot. The blocks 639 and 641 lie on either
            // side of 640, which gives exactly 147 outputs at that rate pair; their shares round
            // up to 147 and 148.
            const long lDst = (lBlock * Rates[1] + Rates[0] - 1) / Rates[0];
            EXPECT_NO_THROW(Poly.Process(vY.data(), lDst, vX.data(), lBlock))
                << Rates[0] << " -> " << Rates[1] << " block " << lBlock;
        }
        // And a destination of the source count (DSD-to-PCM style).
        EXPECT_NO_THROW(Poly.Process(vY.data(), 4096, vX.data(), 4096));
    }
}

// Three objects take the same first 480 inputs. Poly then suffers the failing call, Fresh is
// spared it, and Probe finds out how many outputs the second half owes. Poly and Fresh must agree
// afterwards, which shows that the refusal left both history and phase as they were.
TEST(PolyphaseEngine, ShortDestinationThrowsAndChangesNothing)
{
    for (bool bDecimate : {false, true})
    {
        clPolyphaseDesign Design;
        if (bDecimate)
            Design.Initialize(48000, 44100, true, false);
        else
            Design.Initialize(44100, 48000, true, false);
        long lUp = 0, lDown = 0;
        Design.GetFactors(&lUp, &lDown);
        const std::vector<double> vX = vlt_test::Noise(960, 11);
        clPolyphaseProbe Poly, Fresh;
        Poly.Initialize(Design);
        Fresh.Initialize(Design);
        std::vector<double> vY(2000, 7.0);
        const long lFirst = Poly.Process(vY.data(), 2000, vX.data(), 480);
        Fresh.Process(vY.data(), 2000, vX.data(), 480);
        const long lAcc = Poly.PhaseAcc();
        // The outputs due for the next 480 inputs, one slot short.
        clPolyphase Probe;
        Probe.Initialize(Design);
        Probe.Process(vY.data(), 2000, vX.data(), 480);
        // Measured on a separate object, because asking Poly itself would move its stream on. At
        // 147/160, for instance, 480 inputs give 441 outputs, so the failing call is offered 440
        // slots.
        const long lDue = Probe.Process(vY.data(), 2000, vX.data() + 480, 480);
        // The buffer has room for all lDue outputs although the call is told of one fewer, so a
        // write past the stated length lands in a slot that is checked. The fill value 7.0 marks
        // untouched slots.
        std::vector<double> vShort(static_cast<size_t>(lDue), 7.0);
        const std::string strWhat = bDecimate ? "clPolyphase::Decimate(): lDstIdx >= lDstLen"
                                              : "clPolyphase::Interpolate(): lDstCount >= lDstLen";
        // The exception is caught by hand because its text is compared too. The message names the
        // method of the direction in use, so changing the wording in the engine breaks this test.
        try
        {
            Poly.Process(vShort.data(), lDue - 1, vX.data() + 480, 480);
            ADD_FAILURE() << "no error";
        }
        catch (const std::range_error &e)
        {
            EXPECT_EQ(std::string(e.what()), strWhat);
        }
        // Even the slots that were within the stated length must keep their fill value. The engine
        // therefore has to find out that the outputs do not fit before it writes the first one.
        for (double d : vShort)
            EXPECT_EQ(d, 7.0);
        EXPECT_EQ(Poly.PhaseAcc(), lAcc);
        // The stream goes on as if the failed call had not happened.
        std::vector<double> vA(2000), vB(2000);
        // The same second half is offered again, now with enough room. Had the failed call stored
        // its inputs or advanced the phase, these outputs would differ from those of Fresh in
        // count or in bits.
        const long lA = Poly.Process(vA.data(), 2000, vX.data() + 480, 480);
        const long lB = Fresh.Process(vB.data(), 2000, vX.data() + 480, 480);
        ASSERT_EQ(lA, lB);
        EXPECT_TRUE(vlt_test::SameBits(vA.data(), vB.data(), static_cast<size_t>(lA)));
        EXPECT_GT(lFirst, 0);
        // Ties the actual count to the ceil(n L / M) bound by which callers can size a destination
        // for one block.
        EXPECT_EQ(Ceil(480, lUp, lDown) >= lA, true);
    }
}

TEST(PolyphaseEngine, EmptyInputAndUninitialisedObject)
{
    clFixedDesign Design;
    Design.Set(2, 1, false, CountingTaps(6), 3);
    clPolyphaseProbe Poly;
    double adY[4] = {5, 5, 5, 5};
    const double adX[1] = {1};
    // Never initialised: refused, not a crash.
    EXPECT_THROW(Poly.Process(adY, 4, adX, 1), std::range_error);
    Poly.Initialize(Design);
    const long lAcc = Poly.PhaseAcc();
    // A zero count is a valid call that returns 0, writes nothing and leaves the phase alone,
    // whereas a negative count is refused with the same exception type as an object without a
    // table.
    EXPECT_EQ(Poly.Process(adY, 4, adX, 0), 0);
    EXPECT_EQ(adY[0], 5.0);
    EXPECT_EQ(Poly.PhaseAcc(), lAcc);
    EXPECT_THROW(Poly.Process(adY, 4, adX, -1), std::range_error);
}

TEST(PolyphaseEngine, FloatFormIsDoubleResultRounded)
{
    // 96 -> 44.1k: 147 outputs a period, the last block of eight lanes holds
    // three of them.
    const long aalPairs[][2] = {{44100, 48000}, {96000, 44100}};
    // The noise is rounded to float and then widened again, so both objects see identical sample
    // values. Feeding vXd to the double form would add an input difference, and the exact
    // comparison below would fail for a reason unrelated to the engine.
    const std::vector<double> vXd = vlt_test::Noise(1000, 5);
    std::vector<float> vXf(vXd.size());
    std::vector<double> vXw(vXd.size());
    for (size_t i = 0; i < vXd.size(); i++)
    {
        vXf[i] = static_cast<float>(vXd[i]);
        vXw[i] = static_cast<double>(vXf[i]);
    }
    for (const auto &alPair : aalPairs)
    {
        SCOPED_TRACE(std::to_string(alPair[0]) + " -> " + std::to_string(alPair[1]));
        clPolyphaseDesign Design;
        Design.Initialize(alPair[0], alPair[1], true, false);
        clPolyphase PolyF, PolyD;
        PolyF.Initialize(Design);
        PolyD.Initialize(Design);
        std::vector<float> vYf(2000);
        std::vector<double> vYd(2000);
        const long lF = PolyF.Process(vYf.data(), 2000, vXf.data(), 1000);
        const long lD = PolyD.Process(vYd.data(), 2000, vXw.data(), 1000);
        ASSERT_EQ(lF, lD);
        // Exact equality demands that the float form sums in double and rounds once at the end.
        // Accumulating in float would round at every step and differ in the last bits.
        for (long i = 0; i < lF; i++)
            ASSERT_EQ(vYf[static_cast<size_t>(i)], static_cast<float>(vYd[static_cast<size_t>(i)])) << i;
    }
}

// Row p holds the taps of phase p, last one first: entry k is vH[p + (9 - k) * 3], so row 0 reads
// 28, 25, ... 4, 1 and then six zeros. Reversed this way, a row runs alongside the inputs from
// oldest to newest, and both can be walked upwards in memory.
TEST(PolyphaseEngine, TableLayoutIsReversedPaddedPhases)
{
    clFixedDesign Design;
    const std::vector<double> vH = CountingTaps(3 * 10);   // P = 3, K = 10, S = 16
    Design.Set(3, 2, false, vH, 10);
    clPolyphaseProbe Poly;
    Poly.Initialize(Design);
    ASSERT_EQ(Poly.TableLength(), 3 * 16);
    // The start is aligned to 64 bytes, and a row of 16 doubles takes 128, so every row starts on
    // such a boundary. The padding keeps this true for tap counts like 10, and its zeros add
    // nothing to a sum that runs over the full row.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Poly.Table()) % 64, 0u);
    for (long p = 0; p < 3; p++)
        for (long k = 0; k < 16; k++)
            EXPECT_EQ(Poly.Table()[p * 16 + k], k < 10 ? vH[static_cast<size_t>(p + (9 - k) * 3)] : 0.0)
                << p << "," << k;
}

TEST(PolyphaseEngine, SharedTableSurvivesReinitialisationOfThePeer)
{
    clPolyphaseDesign Design;
    Design.Initialize(44100, 48000, true, false);
    const std::vector<double> vX = vlt_test::Noise(2000, 9);
    // Held by pointer so that the two users of the table can be destroyed at chosen moments, the
    // reinitialised one first.
    auto pFirst = std::make_unique<clPolyphaseProbe>();
    auto pSecond = std::make_unique<clPolyphaseProbe>();
    pFirst->Initialize(Design);
    *pSecond = *pFirst;
    // Assignment shares the table instead of copying it: one address, two holders. Initialize must
    // therefore give up the shared table and build its own, as overwriting it in place would
    // change the coefficients under pSecond.
    EXPECT_EQ(pFirst->RefCount(), 2);
    EXPECT_EQ(pFirst->Table(), pSecond->Table());

    clPolyphase Solo;
    Solo.Initialize(Design);
    const std::vector<double> vExpect = vlt_test::RunBlocks(Solo, vX, {500}, 160, 147);

    clPolyphaseDesign Other;
    Other.Initialize(44100, 96000, false, false);
    pFirst->Initialize(Other);
    EXPECT_EQ(pFirst->RefCount(), 1);
    EXPECT_EQ(pSecond->RefCount(), 1);
    // pSecond was assigned before any samples were processed, so it has to give what a fresh
    // object with the first design gives. 160 and 147 are 48000 and 44100 divided by their common
    // factor 300.
    EXPECT_TRUE(vlt_test::SameBits(vlt_test::RunBlocks(*pSecond, vX, {500}, 160, 147), vExpect));
    pFirst.reset();
    pSecond.reset();   // the last holder frees the table (leaks and double frees show under ASan)
}

// Source and target are one object here. An assignment that released the old table before taking
// hold of the source's would free the very table it is about to use, and one that took an extra
// reference would leave the count at 2.
TEST(PolyphaseEngine, SelfAssignmentKeepsTheTable)
{
    clPolyphaseDesign Design;
    Design.Initialize(44100, 48000, true, false);
    const std::vector<double> vX = vlt_test::Noise(1500, 4);
    clPolyphaseProbe Poly;
    Poly.Initialize(Design);
    clPolyphase Fresh;
    Fresh.Initialize(Design);
    const std::vector<double> vExpect = vlt_test::RunBlocks(Fresh, vX, {300}, 160, 147);
    vlt_test::RunBlocks(Poly, vX, {77}, 160, 147);   // some state to lose
    clPolyphase &Self = Poly;
    Poly = Self;
    EXPECT_EQ(Poly.RefCount(), 1);
    ASSERT_NE(Poly.Table(), nullptr);
    // Matching a fresh object after the run in blocks of 77 shows that assignment, even to itself,
    // restarts the stream: the table stays, while history and phase are cleared.
    EXPECT_TRUE(vlt_test::SameBits(vlt_test::RunBlocks(Poly, vX, {300}, 160, 147), vExpect));
}

TEST(PolyphaseEngine, ResetEqualsFreshObject)
{
    clPolyphaseDesign Design;
    Design.Initialize(96000, 44100, true, false);
    const std::vector<double> vX = vlt_test::Noise(3000, 2);
    clPolyphase Poly, Fresh;
    Poly.Initialize(Design);
    Fresh.Initialize(Design);
    // 3000 inputs are nine periods of 320 and 120 more, so this run ends within a period and with
    // a filled history. Reset has to clear both, or the next run would differ from the fresh
    // object's.
    vlt_test::RunBlocks(Poly, vX, {1234}, 147, 320);
    Poly.Reset();
    EXPECT_TRUE(vlt_test::SameBits(vlt_test::RunBlocks(Poly, vX, {640}, 147, 320),
        vlt_test::RunBlocks(Fresh, vX, {640}, 147, 320)));
}

// ---- instruction-set copies ----

class PolyphaseTierTest : public vlt_test::clTierTest
{
};

// Each tier's loop against the plain one: the same schedule, sums that agree
// to rounding (the blockings differ), for rows of every tail length.
TEST_P(PolyphaseTierTest, MatchesBaseline)
{
    const std::vector<double> vX = vlt_test::Noise(2500, 21);
    // Row lengths at, just below and just above multiples of 4, 8, 16 and 32, plus rows shorter
    // than four taps. They exercise the full vector steps and the leftovers after them.
    for (long lTaps : {1L, 3L, 4L, 7L, 8L, 15L, 16L, 31L, 32L, 33L, 63L, 71L, 117L, 416L})
    {
        clFixedDesign Design;
        const long lUp = 5;
        Design.Set(lUp, 3, false, vlt_test::Noise(static_cast<size_t>(lUp * lTaps), static_cast<unsigned>(lTaps)),
            lTaps);
        clPolyphase Tier(GetParam()), Base(eDSPTier::Baseline);
        Tier.Initialize(Design);
        Base.Initialize(Design);
        // Confirms that the object kept the tier it was asked for. If it had fallen back to
        // another, the comparisons below would pass without running the loop under test.
        EXPECT_EQ(Tier.GetTier(), GetParam());
        const std::vector<double> vT = vlt_test::RunBlocks(Tier, vX, {333}, lUp, 3);
        const std::vector<double> vB = vlt_test::RunBlocks(Base, vX, {333}, lUp, 3);
        ASSERT_EQ(vT.size(), vB.size());
        for (size_t i = 0; i < vT.size(); i++)
            ASSERT_NEAR(vT[i], vB[i], 1e-13 * static_cast<double>(lTaps)) << "taps " << lTaps << " output " << i;
        // The float form of the tier is its double result rounded.
        std::vector<float> vXf(vX.begin(), vX.end());
        // New objects again, as Tier already carries the history of the run above. Both get the
        // same float-rounded input, so the single rounding of the result is the one difference
        // allowed.
        clPolyphase TierF(GetParam()), TierD(GetParam());
        TierF.Initialize(Design);
        TierD.Initialize(Design);
        std::vector<double> vXw(vXf.begin(), vXf.end());
        const std::vector<float> vF = vlt_test::RunBlocks(TierF, vXf, {500}, lUp, 3);
        const std::vector<double> vD = vlt_test::RunBlocks(TierD, vXw, {500}, lUp, 3);
        ASSERT_EQ(vF.size(), vD.size());
        for (size_t i = 0; i < vF.size(); i++)
            ASSERT_EQ(vF[i], static_cast<float>(vD[i]));
    }
}

// Every tier's output is the same to the bit however the stream is cut, at
// ratios whose outputs share rows, share windows, or neither, and it matches
// the direct sum. The grouping of outputs changes with the cut (a short call
// leaves outputs that fit no group), the sums must not.
TEST_P(PolyphaseTierTest, BlockSplitInvariantAtEveryRatio)
{
    struct stCase
    {
        long lUp, lDown, lTaps;
        bool bDecimate;
    };
    // With M = 1, as in 8/1 and 7/1, a run of L outputs sees the same inputs through different
    // rows. With L = 1, as in 1/16, all outputs use the one row on windows 16 inputs apart. In
    // 160/147, 147/320 and 3/2 both row and window change along the way; for 3/2 the phases run 0,
    // 2, 1.
    const stCase aCases[] = {{160, 147, 117, false}, {8, 1, 37, false}, {147, 320, 65, true}, {1, 16, 30, true},
        {3, 2, 9, false}, {7, 1, 5, false}};
    const std::vector<double> vX = vlt_test::Noise(3000, 5);
    for (const stCase &C : aCases)
    {
        SCOPED_TRACE(std::to_string(C.lUp) + "/" + std::to_string(C.lDown));
        clFixedDesign Design;
        const std::vector<double> vH = vlt_test::Noise(static_cast<size_t>(C.lUp * C.lTaps), 3);
        Design.Set(C.lUp, C.lDown, C.bDecimate, vH, C.lTaps);
        clPolyphase Whole(GetParam());
        Whole.Initialize(Design);
        const std::vector<double> vOne =
            vlt_test::RunBlocks(Whole, vX, {static_cast<long>(vX.size())}, C.lUp, C.lDown);
        const std::vector<double> vRef = vlt_test::ReferenceOutput(vX, vH, C.lUp, C.lDown, C.bDecimate,
            static_cast<long>(vOne.size()));
        for (size_t i = 0; i < vOne.size(); i++)
            ASSERT_NEAR(vOne[i], vRef[i], 1e-12) << i;
        // Blocks of a single input are the hardest cut: at 1/16 fifteen calls out of sixteen give
        // no output, and at 8/1 a call yields at most eight.
        for (const std::vector<long> &vBlocks :
            {std::vector<long>{1}, std::vector<long>{5, 1, 2, 3}, std::vector<long>{7, 1, 160, 3, 441, 2},
                std::vector<long>{1024, 13}})
        {
            clPolyphase Split(GetParam());
            Split.Initialize(Design);
            ASSERT_TRUE(vlt_test::SameBits(vlt_test::RunBlocks(Split, vX, vBlocks, C.lUp, C.lDown), vOne));
        }
    }
}

// The player's designs at the rate pairs it runs most, on every tier: the
// outputs agree with the direct sum to the rounding of their taps, and a
// stream cut into odd blocks with short tails (calls that start and end in
// the middle of a group of outputs, calls with no output) gives the same
// bits as one call.
TEST(PolyphaseEngine, PlayerDesignsMatchTheDirectSumOnEveryTier)
{
    // One design to be tried: fnCan tells whether it takes a rate pair, and fnMake builds it
    // behind the common base type, so that a single loop can run them all.
    struct stDesign
    {
        const char *pszName;
        std::function<bool(long, long)> fnCan;
        std::function<std::unique_ptr<clPolyphaseDesign>(long, long)> fnMake;
    };
    // Returns a maker with the two flags bound to it. They must be captured by value, since the
    // maker is called long after this call and its parameters have ended.
    const auto Sinc = [](bool bShort, bool bMin) {
        return [=](long lIn, long lOut) {
            auto p = std::make_unique<clPolyphaseDesign>();
            p->Initialize(lIn, lOut, bShort, bMin);
            return std::unique_ptr<clPolyphaseDesign>(std::move(p));
        };
    };
    const stDesign aDesigns[] = {
        {"sinc", clPolyphaseDesign::CanConvert, Sinc(false, false)},
        {"sinc-mp", clPolyphaseDesign::CanConvert, Sinc(false, true)},
        {"short", clPolyphaseDesign::CanConvert, Sinc(true, false)},
        {"short-mp", clPolyphaseDesign::CanConvert, Sinc(true, true)},
        {"minring", clPolyphaseLanczos::CanConvert,
            [](long lIn, long lOut) {
                auto p = std::make_unique<clPolyphaseLanczos>();
                p->Initialize(lIn, lOut, static_cast<uint16_t>(23));
                return std::unique_ptr<clPolyphaseDesign>(std::move(p));
            }},
        {"halfband", clPolyphaseDesign::CanConvert,
            [](long lIn, long lOut) {
                auto p = std::make_unique<clPolyphaseHalfband>();
                p->Initialize(lIn, lOut, 7.0);
                return std::unique_ptr<clPolyphaseDesign>(std::move(p));
            }},
        {"ext", clPolyphaseExt::CanConvert,
            [](long lIn, long lOut) {
                auto p = std::make_unique<clPolyphaseExt>();
                p->Initialize(lIn, lOut);
                return std::unique_ptr<clPolyphaseDesign>(std::move(p));
            }},
        {"mqa", clPolyphaseMQA::CanConvert,
            [](long lIn, long lOut) {
                auto p = std::make_unique<clPolyphaseMQA>();
                p->Initialize(lIn, lOut);
                return std::unique_ptr<clPolyphaseDesign>(std::move(p));
            }},
    };
    // As L/M these are 160/147, 640/147, 8/1, 16/1 and 147/320, which covers whole-number ratios,
    // fractional ones and a step down.
    const long aalPairs[][2] = {{44100, 48000}, {44100, 192000}, {44100, 352800}, {44100, 705600}, {96000, 44100}};
    const std::vector<double> vX = vlt_test::Noise(1500, 17);
    vlt_test::clMxcsrGuard Mxcsr;
    for (const stDesign &D : aDesigns)
        for (const auto &alPair : aalPairs)
        {
            // Asked before fnMake, so that a design is initialised just for pairs it says it can
            // convert.
            if (!D.fnCan(alPair[0], alPair[1]))
                continue;
            SCOPED_TRACE(std::string(D.pszName) + " " + std::to_string(alPair[0]) + " -> " + std::to_string(alPair[1]));
            const auto pDesign = D.fnMake(alPair[0], alPair[1]);
            long lUp = 0, lDown = 0;
            pDesign->GetFactors(&lUp, &lDown);
            const long lTaps = pDesign->GetPhaseLength();
            const std::vector<double> vH(pDesign->GetCoeffs(), pDesign->GetCoeffs() + pDesign->GetLength());
            std::vector<double> vAbs;
            std::vector<double> vRef;
            for (eDSPTier eTier : vlt_test::AllTiers())
            {
                // This plain TEST walks the tiers itself instead of taking one as a parameter, so
                // it has to pass over those the processor cannot execute.
                if (!dsp_tier_executable(eTier))
                    continue;
                SCOPED_TRACE(dsp_tier_name(eTier));
                clPolyphase Whole(eTier);
                Whole.Initialize(*pDesign);
                const std::vector<double> vOne =
                    vlt_test::RunBlocks(Whole, vX, {static_cast<long>(vX.size())}, lUp, lDown);
                // The direct sum is worked out once per design and rate pair, when the first
                // tier's run has told how many outputs there are. Later tiers are measured against
                // the same values, and the size check after it makes sure they give the same
                // number.
                if (vRef.empty())
                    vRef = vlt_test::ReferenceOutput(vX, vH, lUp, lDown, pDesign->IsDecimation(),
                        static_cast<long>(vOne.size()), &vAbs);
                ASSERT_EQ(vOne.size(), vRef.size());
                // A sum of K products, each rounded once, then K - 1 roundings.
                for (size_t i = 0; i < vOne.size(); i++)
                    ASSERT_LE(std::fabs(vOne[i] - vRef[i]), 2.0 * static_cast<double>(lTaps + 1) * DBL_EPSILON * vAbs[i])
                        << "output " << i;
                clPolyphase Split(eTier);
                Split.Initialize(*pDesign);
                // Bit equality is asked within one tier. Between tiers the additions are grouped
                // differently, so there the rounding limit above is the right measure.
                ASSERT_TRUE(vlt_test::SameBits(vlt_test::RunBlocks(Split, vX, {1, 333, 7, 2, 97, 5, 640, 3}, lUp, lDown),
                    vOne));
            }
        }
}

// The gather of every tier builds the same table.
TEST_P(PolyphaseTierTest, TableMatchesBaseline)
{
    clPolyphaseDesign Design;
    Design.Initialize(44100, 48000, false, false);
    clPolyphaseProbe Tier(GetParam()), Base(eDSPTier::Baseline);
    Tier.Initialize(Design);
    Base.Initialize(Design);
    // An ASSERT, because the comparison below reads Base.TableLength() values from both tables and
    // would run past the end of a shorter one.
    ASSERT_EQ(Tier.TableLength(), Base.TableLength());
    EXPECT_TRUE(vlt_test::SameBits(Tier.Table(), Base.Table(), static_cast<size_t>(Base.TableLength())));
}

// Runs every TEST_P above once for each tier that AllTiers lists, with TierParamName supplying the
// suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Tiers, PolyphaseTierTest, ::testing::ValuesIn(vlt_test::AllTiers()),
    vlt_test::TierParamName);
