// A multistage chain run as one composed stage of transform frames: the
// stream is the chain of stages' one frame later, within the rounding of the
// transforms, for FIR, minimum-phase FIR and FFT stages up and down; it does
// not depend on how it is cut into calls; Reset is a fresh start; chains
// that cannot or need not compose keep their stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/rate/RecMultiRate.h"
#include "support/TestSupport.h"
#include "tests/dsp/rate/RateTestSupport.h"
#include "tests/dsp/core/TierTestSupport.h"

namespace
{

struct stCase
{
    const char *pszName;
    long lRatio;
    clRecStage_e eKind;
    long lLength;
    double dParam;
    double dBand = 0.0;
};

const stCase aCases[] = {
    {"FIR", 4, REC_STAGE_FIR, 256, 0.0},
    {"FIR", 6, REC_STAGE_FIR, 256, 0.0},
    {"asymFIR", 4, REC_STAGE_FIR_MINPHASE, 256, 0.8},
    {"minphaseFIR", 8, REC_STAGE_FIR_MINPHASE, 256, 0.0},
    {"FFT-512", 2, REC_STAGE_FFT, 512, 0.0},
    {"FFT-512", 4, REC_STAGE_FFT, 512, 0.0},
    {"FFT-256", 6, REC_STAGE_FFT, 256, 0.0},
    // Upper-band stages (lower, upper, upper): the mirrored filters compose.
    {"FIR band 0.3", 8, REC_STAGE_FIR, 256, 0.0, 0.3},
    {"FFT-512 band 0.3", 8, REC_STAGE_FFT, 512, 0.0, 0.3},
};

// Put a block, Get its share, as the engine does; a refused Get (an FFT
// chain filling up) gives nothing.
template <class Chain>
std::vector<double> Run(Chain &C, const std::vector<double> &vX, const std::vector<long> &vBlocks, long lRatio,
    bool bDecimate, bool bAll = false)
{
    std::vector<double> vY;
    size_t sizePos = 0, sizeTurn = 0;
    while (sizePos < vX.size())
    {
        long lLen = std::min<long>(vBlocks[sizeTurn++ % vBlocks.size()], static_cast<long>(vX.size() - sizePos));
        if (bDecimate)
            lLen = std::max(lRatio, lLen - lLen % lRatio);
        C.Put(vX.data() + sizePos, lLen);
        sizePos += static_cast<size_t>(lLen);
        const long lOut = bDecimate ? lLen / lRatio : lLen * lRatio;
        std::vector<double> vOut(static_cast<size_t>(lOut));
        if (C.Get(vOut.data(), lOut))
            vY.insert(vY.end(), vOut.begin(), vOut.end());
    }
    // Whatever a chain of FFT stages still holds back.
    for (std::vector<double> vOut(1); bAll && C.Get(vOut.data(), 1);)
        vY.push_back(vOut[0]);
    return vY;
}

using rate_test::Norm;

template <class Chain>
void Check(const stCase &K, bool bDecimate)
{
    SCOPED_TRACE(std::string(K.pszName) + (bDecimate ? " down " : " up ") + std::to_string(K.lRatio));
    const std::vector<double> vX = vlt_test::UniformNoise<double>(bDecimate ? 60000 : 12000, 17);
    Chain Stages, Frames;
    ASSERT_TRUE(Stages.Initialize(K.lRatio, K.lLength, nullptr, K.eKind, K.dBand, K.dParam));
    Stages.Reset();
    EXPECT_FALSE(Stages.IsComposed());
    Frames.SetFastConvolution(true);
    ASSERT_TRUE(Frames.Initialize(K.lRatio, K.lLength, nullptr, K.eKind, K.dBand, K.dParam));
    Frames.Reset();
    ASSERT_TRUE(Frames.IsComposed());
    const std::vector<double> vRef = Run(Stages, vX, {static_cast<long>(vX.size())}, K.lRatio, bDecimate, true);
    const std::vector<double> vOne = Run(Frames, vX, {4096}, K.lRatio, bDecimate);
    const long lDelay = Frames.GetFrameDelay();
    ASSERT_GT(lDelay, 0);
    ASSERT_LT(lDelay + 1000, static_cast<long>(vOne.size()));
    for (long i = 0; i < lDelay; i++)
        ASSERT_EQ(vOne[static_cast<size_t>(i)], 0.0) << "silence " << i;
    // Both sides round through transforms: each output's error scales with
    // the input's norm (which bounds a frame's) and the gain.
    const double dBound = 4.0 * 13.0 * DBL_EPSILON * Norm(vX) * static_cast<double>(bDecimate ? 1 : K.lRatio);
    const size_t sizeCommon = std::min(vOne.size() - static_cast<size_t>(lDelay), vRef.size());
    ASSERT_GT(sizeCommon, 1000u);
    double dWorst = 0.0;
    for (size_t i = 0; i < sizeCommon; i++)
        dWorst = std::max(dWorst, std::fabs(vOne[i + static_cast<size_t>(lDelay)] - vRef[i]));
    EXPECT_LT(dWorst, dBound);
    // The same bits in any blocks, and after Reset.
    Chain Split;
    Split.SetFastConvolution(true);
    ASSERT_TRUE(Split.Initialize(K.lRatio, K.lLength, nullptr, K.eKind, K.dBand, K.dParam));
    Split.Reset();
    const std::vector<double> vSplit = Run(Split, vX, {1, 7, 500, 4096, 13}, K.lRatio, bDecimate);
    ASSERT_EQ(vSplit.size(), vOne.size());
    EXPECT_TRUE(vlt_test::SameBits(vSplit, vOne));
    Frames.Reset();
    EXPECT_TRUE(vlt_test::SameBits(Run(Frames, vX, {4096}, K.lRatio, bDecimate), vOne));
}

}  // namespace

TEST(RecChainFrames, InterpolatorsAreTheirStagesOneFrameLater)
{
    vlt_test::clMxcsrGuard Mxcsr;
    for (const stCase &K : aCases)
        Check<clRecInterpolator>(K, false);
}

TEST(RecChainFrames, DecimatorsAreTheirStagesOneFrameLater)
{
    vlt_test::clMxcsrGuard Mxcsr;
    for (const stCase &K : aCases)
        Check<clRecDecimator>(K, true);
}
