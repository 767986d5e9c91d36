// The frame form of the polyphase engine (overlap-save frames at fixed
// positions of the stream, for integer interpolation): the stream is the
// direct sum's one frame later, within the rounding of the transforms; it does
// not depend on how the input is cut into calls; every call returns as many
// outputs as the direct sum's; copies, Reset, the float form, and the cost
// model's choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/dsp/core/TierTestSupport.h"
#include "tests/dsp/rate/PolyphaseTestSupport.h"
#include "dsp/filter/BranchConvolution.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"

using vlt_test::clFixedDesign;

namespace
{

long Log2(long n)
{
    long e = 0;
    while ((1L << e) < n)
        e++;
    return e;
}

// The rounding of an overlap-save frame: each output is a sum over the whole
// line of N samples through two transforms, so its error scales with the
// norms of the line and of the branch (not with the output's own terms, as the
// direct sum's does), and with the depth of the transforms.
double FrameBound(const std::vector<double> &vX, const std::vector<double> &vH, long lUp, long lTaps, long lSize,
    long lFrame, long lOutput)
{
    const long n = lOutput / lUp;
    const long p = lOutput % lUp;
    const long lFrameNo = n / lFrame;
    double dLine = 0.0;
    for (long i = lFrameNo * lFrame - (lSize - lFrame); i < (lFrameNo + 1) * lFrame; i++)
        if (i >= 0 && i < static_cast<long>(vX.size()))
            dLine += vX[static_cast<size_t>(i)] * vX[static_cast<size_t>(i)];
    double dBranch = 0.0;
    for (long i = 0; i < lTaps; i++)
        dBranch += vH[static_cast<size_t>(p + i * lUp)] * vH[static_cast<size_t>(p + i * lUp)];
    return 4.0 * static_cast<double>(Log2(lSize)) * DBL_EPSILON * std::sqrt(dLine * dBranch);
}

// The outputs of the frame form, delay dropped, against the long-double
// direct sum.
void ExpectDirectSum(clPolyphase &Poly, const std::vector<double> &vX, const std::vector<double> &vH, long lUp,
    long lTaps)
{
    ASSERT_TRUE(Poly.IsFastConvolution());
    const long lFrame = Poly.GetDelay() - lTaps;
    const long lSize = lFrame + lTaps - 1;
    // The input, then a frame of silence that brings the last outputs out.
    std::vector<double> vIn = vX;
    vIn.resize(vX.size() + static_cast<size_t>(lFrame), 0.0);
    const std::vector<double> vOut = vlt_test::RunBlocks(Poly, vIn, {static_cast<long>(vIn.size())}, lUp, 1);
    const long lDelay = lFrame * lUp;
    ASSERT_EQ(static_cast<long>(vOut.size()), static_cast<long>(vIn.size()) * lUp - lUp + 1);
    for (long i = 0; i < lDelay; i++)
        ASSERT_EQ(vOut[static_cast<size_t>(i)], 0.0) << "silence " << i;
    // The last L - 1 outputs of the last window position wait for more input.
    const long lOutputs = static_cast<long>(vX.size()) * lUp - lUp + 1;
    const std::vector<double> vRef = vlt_test::ReferenceOutput(vX, vH, lUp, 1, false, lOutputs);
    double dWorst = 0.0;
    for (long i = 0; i < lOutputs; i++)
    {
        const double dErr = std::fabs(vOut[static_cast<size_t>(lDelay + i)] - vRef[static_cast<size_t>(i)]);
        const double dBound = FrameBound(vX, vH, lUp, lTaps, lSize, lFrame, i);
        dWorst = std::max(dWorst, dErr / dBound);
        ASSERT_LE(dErr, dBound) << "output " << i;
    }
    ::testing::Test::RecordProperty("worst_share_of_bound", std::to_string(dWorst));
}

struct stFrameCase
{
    long lUp, lTaps, lSize;
};

}  // namespace

class PolyphaseFramesTierTest : public vlt_test::clTierTest
{
};

// Noise prototypes at the ratios and frame sizes the player meets (and a
// frame shorter than the filter's span would make a bad choice, but must still
// be right): the direct sum one frame later, the same bits in any blocks,
// and the float form the double result rounded.
TEST_P(PolyphaseFramesTierTest, DirectSumOneFrameLaterInAnyBlocks)
{
    const stFrameCase aCases[] = {{2, 37, 64}, {4, 60, 256}, {8, 117, 512}, {16, 117, 1024}, {3, 20, 32}, {1, 9, 16}};
    const std::vector<double> vX = vlt_test::Noise(3000, 11);
    for (const stFrameCase &C : aCases)
    {
        SCOPED_TRACE("L " + std::to_string(C.lUp) + " N " + std::to_string(C.lSize));
        clFixedDesign Design;
        const std::vector<double> vH = vlt_test::Noise(static_cast<size_t>(C.lUp * C.lTaps), 3);
        Design.Set(C.lUp, 1, false, vH, C.lTaps);
        clPolyphase Whole(GetParam());
        Whole.SetFastConvolution(true, C.lSize);
        Whole.Initialize(Design);
        ASSERT_EQ(Whole.GetDelay(), C.lSize + 1);
        ExpectDirectSum(Whole, vX, vH, C.lUp, C.lTaps);
        Whole.Reset();
        const std::vector<double> vOne = vlt_test::RunBlocks(Whole, vX, {static_cast<long>(vX.size())}, C.lUp, 1);
        for (const std::vector<long> &vBlocks : {std::vector<long>{1}, std::vector<long>{5, 1, 2, 3},
                 std::vector<long>{7, 1, 160, 3, 441, 2}, std::vector<long>{1024, 13}})
        {
            clPolyphase Split(GetParam());
            Split.SetFastConvolution(true, C.lSize);
            Split.Initialize(Design);
            ASSERT_TRUE(vlt_test::SameBits(vlt_test::RunBlocks(Split, vX, vBlocks, C.lUp, 1), vOne));
        }
        clPolyphase Float(GetParam());
        Float.SetFastConvolution(true, C.lSize);
        Float.Initialize(Design);
        const std::vector<float> vXf(vX.begin(), vX.end());
        const std::vector<double> vXw(vXf.begin(), vXf.end());
        Whole.Reset();
        const std::vector<double> vD = vlt_test::RunBlocks(Whole, vXw, {500, 3}, C.lUp, 1);
        const std::vector<float> vF = vlt_test::RunBlocks(Float, vXf, {500, 3}, C.lUp, 1);
        ASSERT_EQ(vF.size(), vD.size());
        for (size_t i = 0; i < vF.size(); i++)
            ASSERT_EQ(vF[i], static_cast<float>(vD[i])) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, PolyphaseFramesTierTest, ::testing::ValuesIn(vlt_test::AllTiers()),
    vlt_test::TierParamName);

// The player's designs at the integer ratios, in the form the engine chooses:
// where the model picks frames, the direct sum one frame later; where it keeps
// the direct sum (short designs, 44.1 -> 48 kHz, decimation), nothing changes.
TEST(PolyphaseFrames, PlayerDesignsTakeTheCheaperForm)
{
    vlt_test::clMxcsrGuard Mxcsr;
    struct stDesignCase
    {
        long lIn, lOut;
        bool bShort, bMin;
        bool bFrames;
    };
    const stDesignCase aCases[] = {{44100, 352800, false, false, true}, {44100, 705600, false, true, true},
        {44100, 176400, false, false, true}, {44100, 48000, false, false, false}, {96000, 44100, false, false, false},
        {44100, 192000, false, false, false}};
    const std::vector<double> vX = vlt_test::Noise(2500, 23);
    for (const stDesignCase &C : aCases)
    {
        SCOPED_TRACE(std::to_string(C.lIn) + " -> " + std::to_string(C.lOut));
        clPolyphaseDesign Design;
        Design.Initialize(C.lIn, C.lOut, C.bShort, C.bMin);
        clPolyphase Poly;
        Poly.SetFastConvolution(true);
        Poly.Initialize(Design);
        ASSERT_EQ(Poly.IsFastConvolution(), C.bFrames);
        clPolyphase Direct;
        Direct.Initialize(Design);
        long lUp = 0, lDown = 0;
        Design.GetFactors(&lUp, &lDown);
        if (!C.bFrames)
        {
            EXPECT_EQ(Poly.GetDelay(), Design.GetPhaseLength());
            EXPECT_TRUE(vlt_test::SameBits(vlt_test::RunBlocks(Poly, vX, {441, 7}, lUp, lDown),
                vlt_test::RunBlocks(Direct, vX, {441, 7}, lUp, lDown)));
            continue;
        }
        const std::vector<double> vH(Design.GetCoeffs(), Design.GetCoeffs() + Design.GetLength());
        ExpectDirectSum(Poly, vX, vH, lUp, Design.GetPhaseLength());
        // The added latency stays a small part of the first block.
        EXPECT_LE(Poly.GetDelay() - Design.GetPhaseLength(), 4096);
    }
}

// Every call hands out what the direct sum's would, whatever the frames: the
// engine sizes its destination by that count.
TEST(PolyphaseFrames, OutputCountsPerCallAreTheDirectSums)
{
    clFixedDesign Design;
    Design.Set(8, 1, false, vlt_test::Noise(8 * 30, 4), 30);
    clPolyphase Frames;
    Frames.SetFastConvolution(true, 64);
    Frames.Initialize(Design);
    clPolyphase Direct;
    Direct.Initialize(Design);
    const std::vector<double> vX = vlt_test::Noise(400, 9);
    std::vector<double> vA(400 * 8 + 8), vB(400 * 8 + 8);
    size_t sizePos = 0;
    for (long lLen : {1L, 34L, 35L, 0L, 2L, 100L, 1L, 35L, 192L})
    {
        const long lA = Frames.Process(vA.data(), lLen * 8, vX.data() + sizePos, lLen);
        const long lB = Direct.Process(vB.data(), lLen * 8, vX.data() + sizePos, lLen);
        ASSERT_EQ(lA, lB) << "call of " << lLen;
        sizePos += static_cast<size_t>(lLen);
    }
    // A destination one short of the outputs due is refused, and nothing moves.
    EXPECT_THROW(Frames.Process(vA.data(), 8 * 10 - 1, vX.data(), 10), std::range_error);
    EXPECT_EQ(Frames.Process(vA.data(), 8 * 10, vX.data(), 10), Direct.Process(vB.data(), 8 * 10, vX.data(), 10));
}

// Copies share the spectra and keep their own stream; Reset is a fresh start.
TEST(PolyphaseFrames, CopiesAndResetStartAfresh)
{
    clFixedDesign Design;
    Design.Set(4, 1, false, vlt_test::Noise(4 * 50, 6), 50);
    clPolyphase First;
    First.SetFastConvolution(true, 128);
    First.Initialize(Design);
    const std::vector<double> vX = vlt_test::Noise(700, 8);
    const std::vector<double> vRef = vlt_test::RunBlocks(First, vX, {700}, 4, 1);
    clPolyphase Second;
    Second = First;
    ASSERT_TRUE(Second.IsFastConvolution());
    EXPECT_EQ(Second.GetDelay(), First.GetDelay());
    EXPECT_TRUE(vlt_test::SameBits(vlt_test::RunBlocks(Second, vX, {33, 2}, 4, 1), vRef));
    First.Reset();
    EXPECT_TRUE(vlt_test::SameBits(vlt_test::RunBlocks(First, vX, {700}, 4, 1), vRef));
    // Re-initialising the source leaves the copy's spectra alone.
    clFixedDesign Other;
    Other.Set(4, 1, false, vlt_test::Noise(4 * 50, 99), 50);
    First.Initialize(Other);
    Second.Reset();
    EXPECT_TRUE(vlt_test::SameBits(vlt_test::RunBlocks(Second, vX, {700}, 4, 1), vRef));
    // Without the permission the same object keeps the direct sum.
    clPolyphase Plain;
    Plain.Initialize(Design);
    EXPECT_FALSE(Plain.IsFastConvolution());
    EXPECT_EQ(Plain.GetDelay(), 50);
}
