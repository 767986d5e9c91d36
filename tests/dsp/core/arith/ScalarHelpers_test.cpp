// Static helpers: powers of two, and single complex values with the fused
// AVX2 copies of the products, quotients and powers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "dsp/core/DSPOp.h"
#include "dsp/core/ScalarTiers.h"
#include "support/TierLimit.h"

namespace
{

// Checks the static helpers of clDSPOp on single values: integer powers of two, Cartesian and
// polar forms, complex arithmetic, logarithms and powers. The inputs can be verified by hand, and
// results exact in binary are compared with ==. The last test takes the Baseline and AVX2 routines
// straight from dsp_scalar_table, then confirms that the static CplxMul gives the result belonging
// to dsp_active_tier(). The tests share no state and can run in any order.
TEST(ScalarHelpersTest, PowersOfTwo)
{
    const long l62 = 1L << 62;
    struct stCase
    {
        long lIn, lExp, lPow;
    };
    // Inputs of 1 or less give exponent 0 and power 1. Larger ones round up: 1025 needs exponent
    // 11, hence 2048.
    for (const stCase &c : {stCase{0, 0, 1}, {-5, 0, 1}, {-7, 0, 1}, {1, 0, 1}, {2, 1, 2}, {3, 2, 4},
             {1000, 10, 1024}, {1024, 10, 1024}, {1025, 11, 2048}, {l62, 62, l62}})
    {
        EXPECT_EQ(clDSPOp::TwosExp(c.lIn), c.lExp) << c.lIn;
        EXPECT_EQ(clDSPOp::ToPowerOfTwo(c.lIn), c.lPow) << c.lIn;
    }
    // The next power after 2^62 would be 2^63, which a signed 64-bit long cannot hold, so both
    // helpers throw.
    for (long lBad : {l62 + 1, std::numeric_limits<long>::max()})
    {
        try
        {
            clDSPOp::TwosExp(lBad);
            ADD_FAILURE();
        }
        catch (const std::range_error &e)
        {
            EXPECT_STREQ(e.what(), "clDSPOp::TwosExp(): overflow");
        }
        try
        {
            clDSPOp::ToPowerOfTwo(lBad);
            ADD_FAILURE();
        }
        catch (const std::range_error &e)
        {
            EXPECT_STREQ(e.what(), "clDSPOp::ToPowerOfTwo(): overflow");
        }
    }
    // TwosPower(n) yields 2^n - 1, a mask of n low bits: 24 gives 0xFFFFFF. With 64 bits set the
    // signed result reads as -1.
    EXPECT_EQ(clDSPOp::TwosPower(0), 0);
    EXPECT_EQ(clDSPOp::TwosPower(1), 1);
    EXPECT_EQ(clDSPOp::TwosPower(24), 0xFFFFFF);
    EXPECT_EQ(clDSPOp::TwosPower(31), 0x7FFFFFFF);
    EXPECT_EQ(clDSPOp::TwosPower(33), 0x1FFFFFFFFL);
    EXPECT_EQ(clDSPOp::TwosPower(64), -1L);
    try
    {
        clDSPOp::TwosPower(65);
        ADD_FAILURE();
    }
    catch (const std::range_error &e)
    {
        EXPECT_STREQ(e.what(), "clDSPOp::TwosPower(): overflow");
    }
}

TEST(ScalarHelpersTest, PolarForms)
{
    float fM, fP;
    clDSPOp::CartToPolar(&fM, &fP, -1.0f, 0.0f);
    EXPECT_EQ(fM, 1.0f);
    EXPECT_FLOAT_EQ(fP, std::numbers::pi_v<float>);
    double dM, dP;
    // atan2(0, 0) is 0, so the origin has a defined phase and not NaN.
    clDSPOp::CartToPolar(&dM, &dP, 0.0, 0.0);
    EXPECT_EQ(dM, 0.0);
    EXPECT_EQ(dP, 0.0);
    stDCplx z{3, 4};
    clDSPOp::CartToPolar(&z);   // in place: both from the old parts
    EXPECT_EQ(z.R, 5.0);
    EXPECT_DOUBLE_EQ(z.I, std::atan2(4.0, 3.0));
    clDSPOp::PolarToCart(&z);
    EXPECT_DOUBLE_EQ(z.R, 3.0);
    EXPECT_DOUBLE_EQ(z.I, 4.0);
    stSCplx c;
    clDSPOp::PolarToCart(&c, 2.0f, 0.0f);
    EXPECT_TRUE(c.R == 2.0f && c.I == 0.0f);
    const stDCplx src{0, 2};
    stDCplx dst;
    clDSPOp::CartToPolar(&dst, &src);
    EXPECT_EQ(dst.R, 2.0);
    EXPECT_DOUBLE_EQ(dst.I, std::numbers::pi / 2);
}

TEST(ScalarHelpersTest, SumsProductsAndQuotients)
{
    stSCplx a{1, 0}, j{0, 1}, r;
    clDSPOp::CplxMul(&r, &a, &j);
    EXPECT_TRUE(r.R == 0 && r.I == 1);
    clDSPOp::CplxMul(&r, &j, &j);
    EXPECT_TRUE(r.R == -1 && r.I == 0);
    clDSPOp::CplxMulConj(&r, &j, &j);
    EXPECT_TRUE(r.R == 1 && r.I == 0);
    stDCplx x{1, 2}, y{3, -4};
    clDSPOp::CplxAdd(&x, &y);
    EXPECT_TRUE(x.R == 4 && x.I == -2);
    clDSPOp::CplxSub(&x, &x, &y);
    EXPECT_TRUE(x.R == 1 && x.I == 2);
    clDSPOp::CplxScale(&x, 0.5);
    EXPECT_TRUE(x.R == 0.5 && x.I == 1);
    stDCplx q{1, 2}, d{3, 4};
    // (1+2i)(3-4i) = 11+2i, over 3*3 + 4*4 = 25.
    clDSPOp::CplxDiv(&q, &d);
    EXPECT_DOUBLE_EQ(q.R, 11.0 / 25);
    EXPECT_DOUBLE_EQ(q.I, 2.0 / 25);
    // The plain formula: 0/0 and an overflowing divisor are not rescued.
    stDCplx n{1, 1}, z{0, 0};
    clDSPOp::CplxDiv(&n, &z);
    EXPECT_TRUE(std::isnan(n.R) && std::isnan(n.I));
    stDCplx m{1e300, 1e300}, big{1e300, 1e300};
    // The squares of 1e300 overflow to infinity, so the true quotient 1 is lost. The check admits
    // 0 or NaN, depending on how the division is arranged.
    clDSPOp::CplxDiv(&m, &big);
    EXPECT_TRUE((m.R == 0 || std::isnan(m.R)) && m.R != 1.0);
    // Outputs may alias inputs.
    stDCplx s{2, 3};
    // (2+3i) squared is -5+12i. Writing R back too early would make the imaginary part -5*3 + 3*-5
    // = -30.
    clDSPOp::CplxMul(&s, &s, &s);
    EXPECT_TRUE(s.R == -5 && s.I == 12);
}

TEST(ScalarHelpersTest, ExponentialLogarithmsAndPowers)
{
    stDCplx r;
    const stDCplx zero{0, 0};
    clDSPOp::CplxLn(&r, &zero);
    EXPECT_TRUE(std::isinf(r.R) && r.R < 0 && r.I == 0);
    const stDCplx e{1, std::numbers::pi};
    clDSPOp::CplxExp(&r, &e);
    // The double nearest to pi is not pi, so the sine leaves a residue of about 3e-16 after
    // scaling by e.
    EXPECT_NEAR(r.R, -std::numbers::e, 1e-15);
    EXPECT_NEAR(r.I, 0, 1e-15);
    const stDCplx hundred{-100, 0};
    clDSPOp::CplxLog10(&r, &hundred);
    EXPECT_DOUBLE_EQ(r.R, 2.0);
    // Only the real part is converted to base 10. Dividing the phase by ln 10 as well would give
    // about 1.364.
    EXPECT_DOUBLE_EQ(r.I, std::numbers::pi);   // the phase itself
    const stDCplx wReal{2, 0};
    clDSPOp::CplxPow(&r, &zero, &wReal);   // the angle is -inf * 0
    EXPECT_TRUE(std::isnan(r.R) && std::isnan(r.I));
    const stDCplx minus4{-4, 0};
    clDSPOp::CplxRoot(&r, &minus4, &wReal);
    // The principal root: half of ln 4 is ln 2 and half the phase pi is pi/2, which gives 2i.
    EXPECT_NEAR(r.R, 0, 1e-15);
    EXPECT_NEAR(r.I, 2, 1e-15);
    const stSCplx zf{1, 1}, wf{0.5f, -1};
    stSCplx rf;
    clDSPOp::CplxPow(&rf, &zf, &wf);
    auto ref = std::pow(std::complex<double>(1, 1), std::complex<double>(0.5, -1));
    EXPECT_NEAR(rf.R, ref.real(), 1e-6);
    EXPECT_NEAR(rf.I, ref.imag(), 1e-6);
}

// The AVX2 copy rounds one product of each part first; these inputs make
// that visible: a = 1 + 2^-12, x = y = (a, a).
TEST(ScalarHelpersTest, FusedCopyDiffersInTheLastBit)
{
    const float a = 1.0f + std::ldexp(1.0f, -12);
    const stSCplx x{a, a}, y{a, a};
    stSCplx rBase, rFused;
    // a*a is 1 + 2^-11 + 2^-24. The last term is half a float step, and the tie rounds it away, so
    // two rounded products cancel to 0 while the fused one keeps 2^-24.
    dsp_scalar_table(eDSPTier::Baseline).CplxMulF(&rBase, &x, &y);
    EXPECT_EQ(rBase.R, 0.0f);
    if (!dsp_tier_executable(eDSPTier::AVX2))
        GTEST_SKIP() << "no AVX2";
    dsp_scalar_table(eDSPTier::AVX2).CplxMulF(&rFused, &x, &y);
    EXPECT_EQ(rFused.R, std::ldexp(1.0f, -24));
    // Near 2 the float step is 2^-22, so the extra 2^-24 vanishes in the sum.
    EXPECT_EQ(rFused.I, 2.0f + std::ldexp(1.0f, -10));
    // Conjugate product of (a, a) with itself: the imaginary part is rnd(a a) - a a, which only the fused copy keeps.
    const stSCplx xm{a, a};
    stSCplx cBase, cFused;
    dsp_scalar_table(eDSPTier::Baseline).CplxMulConjF(&cBase, &xm, &y);
    dsp_scalar_table(eDSPTier::AVX2).CplxMulConjF(&cFused, &xm, &y);
    EXPECT_EQ(cBase.I, 0.0f);
    EXPECT_EQ(cFused.I, -std::ldexp(1.0f, -24));
    // The quotient's divisor and numerators are fused as well.
    for (auto eTier : {eDSPTier::Baseline, eDSPTier::AVX2})
    {
        stDCplx q;
        const stDCplx n{1, 2}, d{3, 4};
        dsp_scalar_table(eTier).CplxDivD(&q, &n, &d);
        EXPECT_DOUBLE_EQ(q.R, 0.44);
        EXPECT_DOUBLE_EQ(q.I, 0.08);
    }
    // The process's tier is what the static helpers run.
    stSCplx rActive;
    clDSPOp::CplxMul(&rActive, &x, &y);
    // The tiers are ordered, and those above AVX2 must give the fused result too.
    EXPECT_EQ(rActive.R, dsp_active_tier() >= eDSPTier::AVX2 ? std::ldexp(1.0f, -24) : 0.0f);
}

}  // namespace
