// Decimation, interpolation and resampling primitives: the rules on small
// vectors where every output can be checked by hand.
#include <cmath>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

class MultirateTest : public ::testing::Test
{
protected:
    clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
};

// Runs one operation in both precisions on the same input and returns the
// written part of the double result, checking the float one agrees.
template <class Fn>
std::vector<double> RunBoth(const std::vector<double> &vIn, long lOut, Fn &&fn)
{
    std::vector<double> vD(lOut + 1, -99.0);
    std::vector<float> vF(lOut + 1, -99.0f);
    std::vector<float> vInF(vIn.begin(), vIn.end());
    fn(vD.data(), vIn.data(), vF.data(), vInF.data());
    EXPECT_EQ(vD[lOut], -99.0) << "wrote past the end";
    EXPECT_EQ(vF[lOut], -99.0f) << "wrote past the end";
    for (long i = 0; i < lOut; i++)
        EXPECT_NEAR(vF[i], vD[i], 1e-6 * (1 + std::fabs(vD[i]))) << i;
    vD.resize(lOut);
    return vD;
}

TEST_F(MultirateTest, DecimateKeepsTheFirstSampleOfEachWholeBlock)
{
    const std::vector<double> vIn = {0, 1, 2, 3, 4, 5, 6, 7};
    auto vOut = RunBoth(vIn, 2, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->Decimate(pd, ps, 3, 8);
        pOp->Decimate(pf, pfs, 3, 8);
    });
    EXPECT_EQ(vOut, (std::vector<double>{0, 3}));
    RunBoth(vIn, 0, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->Decimate(pd, ps, 9, 8);
        pOp->DecimateAverage(pf, pfs, 9, 8);
        pOp->Decimate(pd, ps, 0, 8);   // no factor, nothing to keep
        pOp->DecimateAverage(pf, pfs, -2, 8);
    });

    // In place: output i reads only positions i · N and later.
    std::vector<double> vInPlace = {1, 3, 5, 7, 9, 11};
    pOp->DecimateAverage(vInPlace.data(), vInPlace.data(), 2, 5);
    EXPECT_EQ(vInPlace[0], 2.0);
    EXPECT_EQ(vInPlace[1], 6.0);
    std::vector<float> vDec = {0, 1, 2, 3, 4, 5, 6};   // 7 samples
    pOp->Decimate(vDec.data(), vDec.data(), 2, 7);
    EXPECT_EQ(vDec[0], 0.0f);
    EXPECT_EQ(vDec[1], 2.0f);
    EXPECT_EQ(vDec[2], 4.0f);
    EXPECT_EQ(vDec[3], 3.0f);   // only three whole blocks
}

TEST_F(MultirateTest, InterpolationRules)
{
    auto vZeros = RunBoth({1, 2}, 6, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->Interpolate(pd, ps, 3, 2);
        pOp->Interpolate(pf, pfs, 3, 2);
    });
    EXPECT_EQ(vZeros, (std::vector<double>{1, 0, 0, 2, 0, 0}));

    auto vLinear = RunBoth({0, 2, 4}, 6, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->InterpolateLinear(pd, ps, 2, 3);
        pOp->InterpolateLinear(pf, pfs, 2, 3);
    });
    EXPECT_EQ(vLinear, (std::vector<double>{0, 1, 2, 3, 4, 5}));
    auto vThirds = RunBoth({0, 3}, 6, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->InterpolateLinear(pd, ps, 3, 2);
        pOp->InterpolateLinear(pf, pfs, 3, 2);
    });
    EXPECT_EQ(vThirds, (std::vector<double>{0, 1, 2, 3, 4, 5}));
    // A single sample has no slope to continue: it is held.
    auto vSingle = RunBoth({5}, 3, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->InterpolateLinear(pd, ps, 3, 1);
        pOp->InterpolateLinear(pf, pfs, 3, 1);
    });
    EXPECT_EQ(vSingle, (std::vector<double>{5, 5, 5}));

    auto vHold = RunBoth({1, 2}, 6, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->InterpolateHold(pd, ps, 3, 2);
        pOp->InterpolateHold(pf, pfs, 3, 2);
    });
    EXPECT_EQ(vHold, (std::vector<double>{1, 1, 1, 2, 2, 2}));
    RunBoth({1, 2}, 0, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->InterpolateHold(pd, ps, 0, 2);
        pOp->Interpolate(pf, pfs, 0, 2);
        pOp->InterpolateLinear(pd, ps, 2, 0);
    });
}

TEST_F(MultirateTest, ResampleTakesTheNearestSample)
{
    auto vUp = RunBoth({10, 20}, 4, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->Resample(pd, 4, ps, 2);
        pOp->Resample(pf, 4, pfs, 2);
    });
    EXPECT_EQ(vUp, (std::vector<double>{10, 20, 20, 20}));
    auto vDown = RunBoth({10, 20, 30, 40}, 2, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->Resample(pd, 2, ps, 4);
        pOp->Resample(pf, 2, pfs, 4);
    });
    EXPECT_EQ(vDown, (std::vector<double>{10, 30}));
    std::vector<double> vRamp(1000);
    for (int i = 0; i < 1000; i++)
        vRamp[i] = i;
    std::vector<double> vCopy(1000);
    pOp->Resample(vCopy.data(), 1000, vRamp.data(), 1000);
    EXPECT_EQ(vCopy, vRamp);
}

// Lengthening blends at each output's own position (i · n/m), not with one
// fixed weight; shortening averages whole blocks up to the end of the source.
TEST_F(MultirateTest, ResampleLinearInterpolatesAndAverages)
{
    auto vUp = RunBoth({0, 1, 2}, 4, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->ResampleLinear(pd, 4, ps, 3);
        pOp->ResampleLinear(pf, 4, pfs, 3);
    });
    EXPECT_EQ(vUp, (std::vector<double>{0, 0.75, 1.5, 2}));
    auto vRampUp = RunBoth({0, 8}, 8, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->ResampleLinear(pd, 8, ps, 2);
        pOp->ResampleLinear(pf, 8, pfs, 2);
    });
    EXPECT_EQ(vRampUp, (std::vector<double>{0, 2, 4, 6, 8, 8, 8, 8}));

    auto vDown = RunBoth({1, 2, 3, 4}, 2, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->ResampleLinear(pd, 2, ps, 4);
        pOp->ResampleLinear(pf, 2, pfs, 4);
    });
    EXPECT_EQ(vDown, (std::vector<double>{1.5, 3.5}));
    // The mean of the whole signal survives shortening by whole blocks.
    std::vector<double> vLong(300), vShort(100);
    double dSum = 0;
    for (int i = 0; i < 300; i++)
        dSum += vLong[i] = std::sin(0.1 * i);
    pOp->ResampleLinear(vShort.data(), 100, vLong.data(), 300);
    double dShortSum = 0;
    for (double d : vShort)
        dShortSum += d;
    EXPECT_NEAR(dShortSum * 3, dSum, 1e-12);

    auto vSame = RunBoth({4, 5, 6}, 3, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->ResampleLinear(pd, 3, ps, 3);
        pOp->ResampleLinear(pf, 3, pfs, 3);
    });
    EXPECT_EQ(vSame, (std::vector<double>{4, 5, 6}));
    // No source: silence rather than a read before the start.
    auto vEmpty = RunBoth({}, 3, [&](double *pd, const double *ps, float *pf, const float *pfs) {
        pOp->ResampleLinear(pd, 3, ps, 0);
        pOp->Resample(pf, 3, pfs, 0);
    });
    EXPECT_EQ(vEmpty, (std::vector<double>{0, 0, 0}));
}

}  // namespace
