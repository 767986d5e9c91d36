/*
 * Drives a look-ahead limiter whose gain can change while samples wait in its ring, and checks the
 * levels that come out. The fixture gives each test a ring of 64 at gain 1, and Feed pushes a
 * constant through it, so an output at call i belongs to the input of call i - 63. Most tests set
 * up a ring content, change the gain or send a peak, and then follow the outputs until the ring
 * has turned over. The last test compares the block form with single steps on two limiters of its
 * own.
 */
#include "engine/LimiterRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "dsp/core/DSPOp.h"

namespace
{
class LimiterRamp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dsp_init();
        Limiter.SetSize(64);
        Limiter.Reset(1.0);
    }

    // Feeds n copies of d; returns the outputs.
    std::vector<double> Feed(double d, int n)
    {
        std::vector<double> vecOut(n);
        for (int i = 0; i < n; i++)
        {
            // Process replaces its argument by the delayed output, so every call needs a fresh
            // copy of d.
            double x = d;
            Limiter.Process(x);
            vecOut[i] = x;
        }
        return vecOut;
    }

    clLimiterRamp<double> Limiter;
};
}   // namespace

TEST_F(LimiterRamp, PassesUnderFullScaleWithDelay)
{
    std::vector<double> vecOut;
    for (int i = 0; i < 200; i++)
    {
        double x = 0.9 * sin(0.05 * i);
        // The peak of 0.9 at gain 1 stays under full scale, so no call may report limiting.
        EXPECT_FALSE(Limiter.Process(x));
        vecOut.push_back(x);
    }
    EXPECT_EQ(Limiter.GetDelay(), 63);
    for (int i = 0; i < 63; i++)
        EXPECT_EQ(vecOut[i], 0.0);
    for (int i = 63; i < 200; i++)
        EXPECT_DOUBLE_EQ(vecOut[i], 0.9 * sin(0.05 * (i - 63)));
}

TEST_F(LimiterRamp, GainGlidesToTheNewVolume)
{
    // Fills the ring, so that the outputs after the gain change start from 0.5 and not from the
    // initial zeros.
    Feed(0.5, 64);
    EXPECT_FALSE(Limiter.SetGain(0.5));
    const std::vector<double> vecOut = Feed(0.5, 64);
    for (int i = 1; i < 64; i++)
        EXPECT_LE(vecOut[i], vecOut[i - 1]) << i;
    EXPECT_GT(vecOut[0], 0.49);
    // The 64th output after SetGain is exactly 0.5 * 0.5: the glide lasts one ring length.
    EXPECT_EQ(vecOut[63], 0.25);
    EXPECT_EQ(Feed(0.5, 1)[0], 0.25);
}

TEST_F(LimiterRamp, PeakInTheRingLowersTheRequestedGain)
{
    // A table of signed gains: phase inversion must limit exactly like its
    // magnitude, with the sign kept.
    const double adGains[] = {2.0, -2.0};
    for (double dGain : adGains)
    {
        Limiter.Reset(1.0);
        // Ten samples are fewer than the delay of 63, so all of them still wait when the gain
        // changes.
        Feed(0.8, 10);
        EXPECT_TRUE(Limiter.SetGain(dGain));
        // 0.8 * 2 would be 1.6, so the gain in force stops at 1 / 0.8 = 1.25, while the target
        // below keeps the full request.
        EXPECT_DOUBLE_EQ(Limiter.GetGain(), dGain > 0 ? 1.25 : -1.25);
        EXPECT_EQ(Limiter.GetTargetGain(), dGain);
        for (double d : Feed(0.8, 200))
            EXPECT_LE(fabs(d), 1.0);
    }
}

TEST_F(LimiterRamp, EventSampleLeavesAtFullScale)
{
    const double adGains[] = {1.0, -1.0};
    for (double dGain : adGains)
    {
        Limiter.Reset(dGain);
        double x = 3.0;
        EXPECT_TRUE(Limiter.Process(x));
        const std::vector<double> vecOut = Feed(0.0, 63);
        // The 3.0 went in one call before the zeros and leaves 63 calls later, at index 62, scaled
        // by 1/3 to full scale.
        EXPECT_EQ(vecOut[62], dGain > 0 ? 1.0 : -1.0);
        EXPECT_DOUBLE_EQ(Limiter.GetGain(), dGain / 3.0);
        // The gain stays until the next SetGain or Reset.
        Feed(0.1, 500);
        EXPECT_DOUBLE_EQ(Limiter.GetGain(), dGain / 3.0);
    }
}

TEST_F(LimiterRamp, OverlappingRampsKeepTheLevelContinuous)
{
    // A volume change while the previous one still glides (a dragged
    // slider) must not dip the waiting samples by the product of both.
    Feed(0.5, 64);
    Limiter.SetGain(0.1);
    // Only 20 of the 64 steps are taken, so the second change meets an unfinished ramp.
    std::vector<double> vecOut = Feed(0.5, 20);
    Limiter.SetGain(0.2);
    const std::vector<double> vecMore = Feed(0.5, 200);
    vecOut.insert(vecOut.end(), vecMore.begin(), vecMore.end());
    // The floor is the level at gain 0.1, which is 0.05; multiplying both gains would give 0.5 *
    // 0.1 * 0.2 = 0.01.
    for (size_t i = 0; i < vecOut.size(); i++)
        EXPECT_GE(vecOut[i], 0.5 * 0.1 - 1e-12) << i;
    for (size_t i = 1; i < vecOut.size(); i++)
        EXPECT_LT(fabs(vecOut[i] - vecOut[i - 1]), 0.05) << i;
    EXPECT_DOUBLE_EQ(vecOut.back(), 0.1);
}

TEST_F(LimiterRamp, FadesInFromZeroAfterReset)
{
    Limiter.Reset(0.0);
    Limiter.SetGain(1.0);
    std::vector<double> vecOut = Feed(0.5, 200);
    EXPECT_EQ(vecOut[0], 0.0);
    EXPECT_EQ(vecOut[199], 0.5);
}

TEST_F(LimiterRamp, NonFiniteInputIsSilence)
{
    Feed(NAN, 1);
    Feed(INFINITY, 1);
    // An infinity counted as a peak would pull the gain down to zero.
    EXPECT_EQ(Limiter.GetGain(), 1.0);
    // 100 samples exceed the delay, so the places of both bad samples pass the output here.
    for (double d : Feed(0.25, 100))
        EXPECT_TRUE(std::isfinite(d));
}

TEST_F(LimiterRamp, RejectsBadSizesAndCounts)
{
    try
    {
        Limiter.SetSize(0);
        FAIL();
    }
    catch (const std::runtime_error &x)
    {
        EXPECT_STREQ(x.what(), "clLimiterRamp::SetSize(): lNewSize <= 0");
    }
    // The refused size leaves the ring as it was.
    EXPECT_EQ(Limiter.GetDelay(), 63);
    double d = 0.0;
    try
    {
        // The long literal selects the block form; Process also has a form taking a pointer and
        // one sample.
        Limiter.Process(&d, 0L);
        FAIL();
    }
    catch (const std::range_error &x)
    {
        EXPECT_STREQ(x.what(), "clLimiterRamp::Process(): lCount <= 0");
    }
    EXPECT_THROW(Limiter.Process(&d, &d, -1L), std::range_error);
}

// Blocks skip the step of each sample between ramps; they must give exactly
// what single steps give, across ramps, limiting events, non-finite samples,
// gain changes and blocks shorter and longer than the ring.
TEST_F(LimiterRamp, BlocksGiveWhatSingleStepsGive)
{
    std::vector<double> vecIn(5000);
    // The sine alone reaches 0.7 * 1.2 = 0.84, so only the spikes at 500, 1497 and so on exceed
    // full scale.
    for (size_t i = 0; i < vecIn.size(); i++)
        vecIn[i] = 0.7 * std::sin(0.01 * static_cast<double>(i)) + (i % 997 == 500 ? 1.8 : 0.0);
    vecIn[1234] = std::nan("");
    vecIn[3000] = INFINITY;
    // Each split adds up to 5000; the second puts block lengths just below, at and above the ring
    // size of 64.
    const std::vector<long> vecBlocks[] = {{5000}, {1, 62, 63, 64, 65, 4745}, {7, 300, 4693}};
    for (const std::vector<long> &vecSplit : vecBlocks)
    {
        clLimiterRamp<double> Steps, Blocks;
        for (clLimiterRamp<double> *p : {&Steps, &Blocks})
        {
            p->SetSize(64);
            p->Reset(0.0);
            p->SetGain(1.2);   // fades in from silence
        }
        std::vector<double> vecSteps = vecIn, vecBlocksOut = vecIn;
        bool bStepsLimited = false, bBlocksLimited = false;
        for (double &x : vecSteps)
            bStepsLimited |= Steps.Process(x);
        long lPos = 0;
        for (long lBlock : vecSplit)
        {
            bBlocksLimited |= Blocks.Process(vecBlocksOut.data() + lPos, lBlock);
            lPos += lBlock;
        }
        // NaN never equals itself, so this also fails if a NaN reaches the output.
        EXPECT_EQ(vecSteps, vecBlocksOut);
        EXPECT_EQ(bStepsLimited, bBlocksLimited);
        // Without this, two limiters that never limited would agree as well.
        EXPECT_TRUE(bBlocksLimited);
        // And on from there with a new gain, from a separate source.
        Steps.SetGain(0.5);
        Blocks.SetGain(0.5);
        std::vector<double> vecOutSteps(300), vecOutBlocks(300);
        for (size_t i = 0; i < 300; i++)
            Steps.Process(&vecOutSteps[i], vecIn[i]);
        Blocks.Process(vecOutBlocks.data(), vecIn.data(), 300);
        EXPECT_EQ(vecOutSteps, vecOutBlocks);
    }
}
