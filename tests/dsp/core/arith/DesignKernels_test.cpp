// Design kernels: sinc, Lanczos, emphasis curves, Chebyshev and sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "dsp/core/DSPOp.h"
#include "dsp/core/ScalarTiers.h"
#include "support/TestSupport.h"
#include "support/TierLimit.h"

namespace
{

// Compares the scalar design functions with closed forms built from the standard library, and the
// two sequence generators with the same formulas at sampled positions. The functions are static,
// so only the sequence test creates an operator object. The singular points differ: Sinc and
// SinOverX give NaN at zero, Lanczos gives 1 there, and SincSequence puts 1 at its centre.
TEST(DesignKernelsTest, SincAndSinOverX)
{
    EXPECT_TRUE(std::isnan(clDSPOp::Sinc(0.0)));
    EXPECT_TRUE(std::isnan(clDSPOp::SinOverX(0.0f)));
    // sin(pi) in double is about 1.2e-16, not 0, so Sinc(1.0) is about 3.9e-17. Snapping integer
    // arguments to zero would fail here.
    EXPECT_EQ(clDSPOp::Sinc(1.0), std::sin(std::numbers::pi) / std::numbers::pi);
    EXPECT_GT(clDSPOp::Sinc(1.0), 3e-17);
    EXPECT_DOUBLE_EQ(clDSPOp::Sinc(0.5), 2.0 / std::numbers::pi);
    EXPECT_FLOAT_EQ(clDSPOp::Sinc(0.5f), float(2.0 / std::numbers::pi));
    EXPECT_DOUBLE_EQ(clDSPOp::SinOverX(2.0), std::sin(2.0) / 2.0);
}

TEST(DesignKernelsTest, Lanczos)
{
    for (double a : {1.0, 2.0, 3.5, 0.0, -1.0})
        EXPECT_EQ(clDSPOp::Lanczos(0.0, a), 1.0);
    EXPECT_EQ(clDSPOp::Lanczos(-0.0, 2.0), 1.0);
    EXPECT_EQ(clDSPOp::Lanczos(2.0, 2.0), 0.0);
    EXPECT_EQ(clDSPOp::Lanczos(-2.0, 2.0), 0.0);
    EXPECT_EQ(clDSPOp::Lanczos(2.5f, 2.0f), 0.0f);
    // The x == 0 case takes precedence over the window test: a = -1 gives 1 at 0 but 0 at 0.3.
    EXPECT_EQ(clDSPOp::Lanczos(0.3, -1.0), 0.0);
    EXPECT_TRUE(std::isnan(clDSPOp::Lanczos(std::nan(""), 2.0)));
    const double x = 0.7, a = 3.0, y = x * std::numbers::pi;
    EXPECT_DOUBLE_EQ(clDSPOp::Lanczos(x, a), a * std::sin(y) * std::sin(y / a) / (y * y));
}

TEST(DesignKernelsTest, EmphasisCurves)
{
    EXPECT_TRUE(std::isnan(clDSPOp::PreEmphasis(0.0)));
    EXPECT_TRUE(std::isnan(clDSPOp::DeEmphasis(0.0f)));
    EXPECT_NEAR(clDSPOp::PreEmphasis(1000.0), 0.3704, 1e-4);
    EXPECT_NEAR(clDSPOp::PreEmphasis(10000.0), 7.6015, 1e-4);
    EXPECT_NEAR(clDSPOp::PreEmphasis(20000.0), 9.4892, 1e-4);
    // 10.4576 is 20*log10(10/3) = 10.457575 rounded, so the expected value is about 2.5e-5 rather
    // than 0, and the 1e-6 tolerance sees that offset.
    EXPECT_NEAR(clDSPOp::PreEmphasis(1.0), 10.4576 - 20 * std::log10(10.0 / 3), 1e-6);
    for (double f : {1.0, 37.5, 1000.0, 15000.0, 96000.0})
    {
        EXPECT_EQ(clDSPOp::PreEmphasis(-f), clDSPOp::PreEmphasis(f));
        EXPECT_EQ(clDSPOp::DeEmphasis(f), -clDSPOp::PreEmphasis(f));
        EXPECT_EQ(clDSPOp::PreEmphasis(float(f)), float(clDSPOp::PreEmphasis(double(float(f)))));
        for (auto eTier : {eDSPTier::Baseline, eDSPTier::AVX2})
        {
            if (!dsp_tier_executable(eTier))
                continue;
            const auto &Table = dsp_scalar_table(eTier);
            EXPECT_EQ(Table.DeEmphasis(f), -Table.PreEmphasis(f));
        }
    }
}

TEST(DesignKernelsTest, Chebyshev)
{
    EXPECT_NEAR(clDSPOp::Chebyshev(2.0, 1.5), 3.5, 1e-14);
    EXPECT_NEAR(clDSPOp::Chebyshev(2.0f, 1.5f), 3.5f, 1e-5f);
    // Doubles near 3.5 lie about 4.4e-16 apart, so this passes only for exactly 3.5.
    EXPECT_NEAR(double(clDSPOp::Chebyshev(2.0L, 1.5L)), 3.5, 1e-17);
    for (double n : {0.0, 1.0, 3.0, 7.5})
        EXPECT_NEAR(clDSPOp::Chebyshev(n, 1.0), 1.0, 1e-15);
    // The polynomial 2x^2 - 1 would give 3.5 here as well, but this argument below -1 yields NaN
    // even though the order is even.
    EXPECT_TRUE(std::isnan(clDSPOp::Chebyshev(2.0, -1.5)));
    EXPECT_NEAR(clDSPOp::Chebyshev(3.0, 0.5), 4 * 0.125 - 3 * 0.5, 1e-15);
}

TEST(DesignKernelsTest, Sequences)
{
    vlt_test::clMxcsrGuard Guard;
    auto pOp = dspop_new();
    double adOne[1];
    pOp->SincSequence(adOne, 1, 0.5);
    EXPECT_EQ(adOne[0], 1.0);
    double ad4[4];
    // With four points the centre is index 2, so the offsets are -2, -1, 0 and 1 steps and the two
    // ends are not symmetric.
    pOp->SincSequence(ad4, 4, 0.5);
    EXPECT_EQ(ad4[2], 1.0);
    const double dStep = std::numbers::pi * 0.5;
    EXPECT_EQ(ad4[0], std::sin(-2 * dStep) / (-2 * dStep));
    EXPECT_EQ(ad4[3], std::sin(dStep) / dStep);
    double ad5[5];
    pOp->LanczosSequence(ad5, 5, 2.0);
    EXPECT_EQ(ad5[0], 0.0);
    EXPECT_EQ(ad5[2], 1.0);
    EXPECT_EQ(ad5[4], 0.0);
    EXPECT_DOUBLE_EQ(ad5[1], clDSPOp::Lanczos(-1.0, 2.0));
    EXPECT_DOUBLE_EQ(ad5[3], clDSPOp::Lanczos(1.0, 2.0));
    // A single Lanczos point is NaN, where a single SincSequence point is 1.
    pOp->LanczosSequence(adOne, 1, 2.0);
    EXPECT_TRUE(std::isnan(adOne[0]));
    double adKeep[2] = {7, 7};
    pOp->SincSequence(adKeep, 0, 1.0);
    pOp->LanczosSequence(adKeep, -2, 1.0);
    EXPECT_TRUE(adKeep[0] == 7 && adKeep[1] == 7);
}

}  // namespace
