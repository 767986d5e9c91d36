// The FIR rate-change stages as transform frames: the stream is the direct
// sums' one frame later (within the rounding of the transforms) for both the
// interpolator and the decimator, lower and upper band, linear and minimum
// phase; it does not depend on how it is cut into calls; the chain's delay
// adds up its stages'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/rate/FIRMultiRate.h"
#include "dsp/rate/RecMultiRate.h"
#include "support/TestSupport.h"
#include "tests/dsp/rate/RateTestSupport.h"
#include "tests/dsp/core/TierTestSupport.h"

namespace
{

const double *Dbl() { return nullptr; }

// Runs a stage over the input in blocks (cycled lengths), Put then Get of the
// block's share, as the chain drives it.
template <class Stage>
std::vector<double> Run(Stage &S, const std::vector<double> &vX, const std::vector<long> &vBlocks, bool bDecimate)
{
    const long L = S.GetRatio();
    std::vector<double> vY;
    size_t sizePos = 0;
    size_t sizeTurn = 0;
    while (sizePos < vX.size())
    {
        long lLen = std::min<long>(vBlocks[sizeTurn++ % vBlocks.size()], static_cast<long>(vX.size() - sizePos));
        if (bDecimate)
            lLen -= lLen % L;
        if (lLen == 0)
            lLen = L;
        S.Put(vX.data() + sizePos, lLen);
        const long lOut = bDecimate ? lLen / L : lLen * L;
        std::vector<double> vOut(static_cast<size_t>(lOut));
        EXPECT_TRUE(S.Get(vOut.data(), lOut));
        vY.insert(vY.end(), vOut.begin(), vOut.end());
        sizePos += static_cast<size_t>(lLen);
    }
    return vY;
}

using rate_test::Norm;

struct stCase
{
    long lRatio;
    bool bHigh, bMinimum, bDecimate;
    long lSize;
};

template <class Stage>
void SetUp(Stage &S, const stCase &C)
{
    if (C.bMinimum)
        ASSERT_TRUE(S.InitializeMinimumPhase(C.lRatio, Dbl(), C.bHigh, 0, 0.0));
    else
        ASSERT_TRUE(S.Initialize(C.lRatio, Dbl(), C.bHigh, 0));
}

template <class Stage>
void Check(const stCase &C)
{
    SCOPED_TRACE("ratio " + std::to_string(C.lRatio) + (C.bHigh ? " high" : " low") + (C.bMinimum ? " minimum" : "") +
                 " N " + std::to_string(C.lSize));
    const std::vector<double> vX = vlt_test::UniformNoise<double>(6000, 31);
    Stage Direct;
    SetUp(Direct, C);
    ASSERT_FALSE(Direct.IsFastConvolution());
    Stage Frames;
    Frames.SetFastConvolution(true, C.lSize);
    SetUp(Frames, C);
    ASSERT_TRUE(Frames.IsFastConvolution());
    const std::vector<double> vRef = Run(Direct, vX, {6000}, C.bDecimate);
    const std::vector<double> vOne = Run(Frames, vX, {6000}, C.bDecimate);
    ASSERT_EQ(vOne.size(), vRef.size());
    // The delay, in output samples, is silence.
    const long lDelay =
        C.bDecimate ? Frames.GetFrameDelay() / C.lRatio : Frames.GetFrameDelay() * C.lRatio;
    ASSERT_GT(lDelay, 0);
    ASSERT_LT(lDelay, static_cast<long>(vOne.size()));
    for (long i = 0; i < lDelay; i++)
        ASSERT_EQ(vOne[static_cast<size_t>(i)], 0.0) << i;
    // Each output's error through two transforms scales with the norms of a
    // frame's lines and of the filter (the input's whole norm bounds both).
    clDSPAlloc Block;
    const long lTaps = Frames.GetCoeffs(Block);
    const std::vector<double> vH(static_cast<const double *>(Block.GetData()),
        static_cast<const double *>(Block.GetData()) + lTaps);
    const double dBound = 4.0 * 13.0 * DBL_EPSILON * Norm(vX) * Norm(vH) * static_cast<double>(C.lRatio);
    for (size_t i = static_cast<size_t>(lDelay); i < vOne.size(); i++)
        ASSERT_NEAR(vOne[i], vRef[i - static_cast<size_t>(lDelay)], dBound) << i;
    // The same bits in any blocks.
    for (const std::vector<long> &vBlocks : {std::vector<long>{1, 7, 2}, std::vector<long>{500, 36, 4096}})
    {
        Stage Split;
        Split.SetFastConvolution(true, C.lSize);
        SetUp(Split, C);
        ASSERT_TRUE(vlt_test::SameBits(Run(Split, vX, vBlocks, C.bDecimate), vOne));
    }
    // Reset is a fresh start.
    Frames.Reset();
    ASSERT_TRUE(vlt_test::SameBits(Run(Frames, vX, {6000}, C.bDecimate), vOne));
}

}  // namespace

TEST(FIRMultiRateFrames, InterpolatorsAreTheDirectSumsOneFrameLater)
{
    vlt_test::clMxcsrGuard Mxcsr;
    for (const stCase &C : {stCase{2, false, false, false, 512}, stCase{2, true, false, false, 1024},
             stCase{3, false, true, false, 256}, stCase{4, false, false, false, 2048},
             stCase{8, false, false, false, 256}})
        Check<clFIRInterpolator>(C);
}

TEST(FIRMultiRateFrames, DecimatorsAreTheDirectSumsOneFrameLater)
{
    vlt_test::clMxcsrGuard Mxcsr;
    for (const stCase &C : {stCase{2, false, false, true, 512}, stCase{2, true, true, true, 1024},
             stCase{3, false, false, true, 256}, stCase{4, false, false, true, 512}})
        Check<clFIRDecimator>(C);
}

// The engine's chains: where frames are cheaper (the 2x stages of an
// interpolator) the chain takes them and says their delay; the output is the
// direct chain's that much later.
TEST(FIRMultiRateFrames, ChainTakesFramesWhereCheaper)
{
    vlt_test::clMxcsrGuard Mxcsr;
    const std::vector<double> vX = vlt_test::UniformNoise<double>(20000, 7);
    clRecInterpolator Direct, Frames;
    ASSERT_TRUE(Direct.Initialize(4, 256, nullptr, REC_STAGE_FIR, 0.0, 0.0));
    Frames.SetFastConvolution(true);
    ASSERT_TRUE(Frames.Initialize(4, 256, nullptr, REC_STAGE_FIR, 0.0, 0.0));
    EXPECT_EQ(Direct.GetFrameDelay(), 0);
    const long lDelay = Frames.GetFrameDelay();
    ASSERT_GT(lDelay, 0);
    std::vector<double> vA, vB;
    for (size_t sizePos = 0; sizePos < vX.size(); sizePos += 1000)
    {
        std::vector<double> vOutA(4000), vOutB(4000);
        Direct.Put(vX.data() + sizePos, 1000);
        Frames.Put(vX.data() + sizePos, 1000);
        ASSERT_TRUE(Direct.Get(vOutA.data(), 4000));
        ASSERT_TRUE(Frames.Get(vOutB.data(), 4000));
        vA.insert(vA.end(), vOutA.begin(), vOutA.end());
        vB.insert(vB.end(), vOutB.begin(), vOutB.end());
    }
    for (long i = 0; i < lDelay; i++)
        ASSERT_EQ(vB[static_cast<size_t>(i)], 0.0);
    for (size_t i = static_cast<size_t>(lDelay); i < vB.size(); i++)
        ASSERT_NEAR(vB[i], vA[i - static_cast<size_t>(lDelay)], 1e-11) << i;
}
