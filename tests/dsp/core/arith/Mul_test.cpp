// Multiplication: every tier bit-exact against a reference of its rounding
// rule (fused complex parts in AVX2 and AVX-512), the exact values that tell
// the rules apart, guards after the count, overlap as one ascending pass.
#include <limits>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Runs the Mul overloads for real and complex data against scalar references and compares the
// results by bits. CheckRealForms and CheckComplexForms take one count at a time and reuse one
// expectation buffer from form to form, so the order of their steps matters. Complex products have
// two reference rules, since with fused arithmetic a complex scalar and a complex vector operand
// round different halves of the imaginary part. Later tests pin literal values that separate those
// rules, then cover squaring in place, overlapping buffers and counts of zero or less.
class MulTest : public clTierTest
{
};

// Reference complex products.
template <typename T>
void RefVecRule(bool bFused, T xr, T xi, T yr, T yi, T &re, T &im)
{
    if (bFused)
    {
        // One product of each part is rounded on its own and the other enters the fma exactly. For
        // the imaginary part, xr * yi is the rounded one.
        T tRe = xi * yi, tIm = xr * yi;
        re = std::fma(xr, yr, -tRe);
        im = std::fma(xi, yr, tIm);
    }
    else
    {
        T p1 = xr * yr, p2 = xi * yi, p3 = xr * yi, p4 = xi * yr;
        re = p1 - p2;
        im = p3 + p4;
    }
}

// The real part follows RefVecRule, but here xi * kr is the product rounded first and xr * ki
// stays exact. Without fusing, both products are rounded and their sum does not depend on the
// order, so the two rules coincide.
template <typename T>
void RefScalarRule(bool bFused, T xr, T xi, T kr, T ki, T &re, T &im)
{
    if (bFused)
    {
        T tRe = xi * ki, tIm = xi * kr;
        re = std::fma(xr, kr, -tRe);
        im = std::fma(xr, ki, tIm);
    }
    else
        RefVecRule(false, xr, xi, kr, ki, re, im);
}

template <typename T, typename C>
void CheckComplexForms(clDSPOp &Op, bool bFused, long n, unsigned uSeed)
{
    // One complex element beyond n is the guard; vExpect starts as a copy of vX and so already
    // holds its expected value.
    auto vX = Ramp<T>(2 * n + 2, uSeed), vY = Ramp<T>(2 * n + 2, uSeed + 1);
    const C k{T(0.75), T(-1.25)};
    std::vector<T> vExpect = vX;

    // in place with a complex scalar (scalar rule)
    auto vR = vX;
    Op.Mul(reinterpret_cast<C *>(vR.data()), n, k);
    for (long i = 0; i < n; ++i)
        RefScalarRule(bFused, vX[2 * i], vX[2 * i + 1], k.R, k.I, vExpect[2 * i], vExpect[2 * i + 1]);
    ASSERT_TRUE(SameBits(vR, vExpect)) << "scalar rule n=" << n;

    // in place with a complex vector, and three-operand (vector rule)
    vR = vX;
    Op.Mul(reinterpret_cast<C *>(vR.data()), reinterpret_cast<const C *>(vY.data()), n);
    for (long i = 0; i < n; ++i)
        RefVecRule(bFused, vX[2 * i], vX[2 * i + 1], vY[2 * i], vY[2 * i + 1], vExpect[2 * i], vExpect[2 * i + 1]);
    ASSERT_TRUE(SameBits(vR, vExpect)) << "vector rule n=" << n;
    std::vector<T> vD(2 * n + 2, T(9));
    Op.Mul(reinterpret_cast<C *>(vD.data()), reinterpret_cast<const C *>(vX.data()),
        reinterpret_cast<const C *>(vY.data()), n);
    // The three-operand form writes to a buffer filled with 9, so the guards change while the
    // products stay those of the in-place form.
    vExpect[2 * n] = vExpect[2 * n + 1] = T(9);
    ASSERT_TRUE(SameBits(vD, vExpect)) << "three-operand n=" << n;

    // by a real scalar and by a real vector: one rounding per part
    vR = vX;
    Op.Mul(reinterpret_cast<C *>(vR.data()), n, T(-3.5));
    // Covers the guard as well, replacing the 9s with the values of vX that the next check also
    // relies on.
    for (long i = 0; i < 2 * n + 2; ++i)
        vExpect[i] = i < 2 * n ? vX[i] * T(-3.5) : vX[i];
    ASSERT_TRUE(SameBits(vR, vExpect)) << "real scalar n=" << n;
    vR = vX;
    Op.Mul(reinterpret_cast<C *>(vR.data()), vY.data(), n);
    // Both parts of a complex element share one real factor: scalars 6 and 7 belong to element 3
    // and use vY[3].
    for (long i = 0; i < 2 * n; ++i)
        vExpect[i] = vX[i] * vY[i / 2];
    ASSERT_TRUE(SameBits(vR, vExpect)) << "real vector n=" << n;
}

TEST_P(MulTest, ComplexFormsFollowTheirRoundingRule)
{
    for (long n : EdgeCounts())
    {
        CheckComplexForms<float, stSCplx>(*pOp, Fused(), n, 21);
        CheckComplexForms<double, stDCplx>(*pOp, Fused(), n, 23);
    }
}

template <typename T>
void CheckRealForms(clDSPOp &Op, long n, unsigned uSeed)
{
    auto vX = Ramp<T>(n + 2, uSeed), vY = Ramp<T>(n + 2, uSeed + 1);
    std::vector<T> vExpect = vX;
    auto vR = vX;
    // 0.1 has no exact binary form, so the factor is first rounded to T, and the reference must
    // use that same T(0.1).
    Op.Mul(vR.data(), n, T(0.1));
    for (long i = 0; i < n; ++i)
        vExpect[i] = vX[i] * T(0.1);
    ASSERT_TRUE(SameBits(vR, vExpect)) << "k n=" << n;
    std::vector<T> vD(n + 2, T(5));
    Op.Mul(vD.data(), vX.data(), n, T(0.1));
    vExpect[n] = vExpect[n + 1] = T(5);
    ASSERT_TRUE(SameBits(vD, vExpect)) << "src k n=" << n;
    vR = vX;
    Op.Mul(vR.data(), vY.data(), n);
    for (long i = 0; i < n + 2; ++i)
        vExpect[i] = i < n ? vX[i] * vY[i] : vX[i];
    ASSERT_TRUE(SameBits(vR, vExpect)) << "v n=" << n;
    // Wipes the results of the scalar form so that they cannot satisfy the three-operand check.
    std::fill(vD.begin(), vD.end(), T(5));
    Op.Mul(vD.data(), vX.data(), vY.data(), n);
    vExpect[n] = vExpect[n + 1] = T(5);
    ASSERT_TRUE(SameBits(vD, vExpect)) << "three n=" << n;
}

TEST_P(MulTest, RealFormsAreOneRoundingPerElement)
{
    for (long n : EdgeCounts())
    {
        CheckRealForms<float>(*pOp, n, 31);
        CheckRealForms<double>(*pOp, n, 33);
    }
    std::vector<float> v = {1, 2, 3, 4};
    pOp->Mul(v.data(), 4, 0.5f);
    EXPECT_EQ(v, (std::vector<float>{0.5f, 1, 1.5f, 2}));
}

// The values at which the tiers' roundings differ.
TEST_P(MulTest, FusedTiersDifferInTheLastBit)
{
    const float a = 1.0f + std::ldexp(1.0f, -12);
    // The real part is a*a - a*a. Fused, the exact square 1 + 2^-11 + 2^-24 meets the rounded 1 +
    // 2^-11 and leaves 2^-24; otherwise two equal rounded products cancel to 0.
    const float fTiny = Fused() ? std::ldexp(1.0f, -24) : 0.0f;
    stSCplx x{a, a}, y{a, a};
    stSCplx r1 = x, r3;
    pOp->Mul(&r1, 1, y);                          // scalar rule
    stSCplx r2 = x;
    pOp->Mul(&r2, &y, 1);                         // vector rule
    pOp->Mul(&r3, &x, &y, 1);
    for (auto r : {r1, r2, r3})
    {
        EXPECT_EQ(r.R, fTiny);
        // The imaginary part is the same in each tier, because a leftover 2^-24 is below half a
        // unit in the last place near 2.
        EXPECT_EQ(r.I, 2.0f + std::ldexp(1.0f, -10));
    }

    stSCplx xm{a, -a};
    stSCplx s1 = xm, s2 = xm;
    pOp->Mul(&s1, 1, y);   // scalar rule: +2^-24
    pOp->Mul(&s2, &y, 1);  // vector rule on (y * xm): dst is the first operand
    stSCplx s3;
    pOp->Mul(&s3, &xm, &y, 1);   // vector rule, x = (a, -a): -2^-24
    EXPECT_EQ(s1.I, fTiny);
    // The sign shows which product was rounded first: the scalar rule keeps the exact a*a, the
    // vector rule the exact -a*a. In unfused tiers fTiny is 0, and -0 compares equal to 0.
    EXPECT_EQ(s3.I, -fTiny);
    EXPECT_EQ(s1.R, 2.0f + std::ldexp(1.0f, -10));
    EXPECT_EQ(s3.R, 2.0f + std::ldexp(1.0f, -10));
    (void)s2;

    const double b = 1.0 + std::ldexp(1.0, -27);
    // In double the square of b is 1 + 2^-26 + 2^-54, and the last term is what fusing keeps.
    const double dTiny = Fused() ? std::ldexp(1.0, -54) : 0.0;
    stDCplx xd{b, -b}, yd{b, b}, t1 = xd, t2;
    pOp->Mul(&t1, 1, yd);
    pOp->Mul(&t2, &xd, &yd, 1);
    EXPECT_EQ(t1.I, dTiny);
    EXPECT_EQ(t2.I, -dTiny);

    // The textbook cases agree everywhere.
    stSCplx one{1, 0}, j{0, 1}, p = one, q = j;
    pOp->Mul(&p, &j, 1);
    pOp->Mul(&q, 1, j);
    EXPECT_TRUE(p.R == 0 && p.I == 1);
    EXPECT_TRUE(q.R == -1 && q.I == 0);
}

TEST_P(MulTest, SquareInPlaceAndOverlap)
{
    for (long n : {3L, 37L, 500L})
    {
        auto v = Ramp<double>(n, 41);
        auto vOrig = v;
        pOp->Mul(v.data(), v.data(), n);
        for (long i = 0; i < n; ++i)
            ASSERT_EQ(v[i], vOrig[i] * vOrig[i]);
        auto vc = Ramp<float>(2 * n, 42);
        auto vcOrig = vc;
        auto *sp = reinterpret_cast<stSCplx *>(vc.data());
        // Destination and source are the same array, so both parts of an element must be read
        // before either is written. The expected values come from the copy taken beforehand.
        pOp->Mul(sp, sp, n);
        for (long i = 0; i < n; ++i)
        {
            float re, im;
            RefVecRule(Fused(), vcOrig[2 * i], vcOrig[2 * i + 1], vcOrig[2 * i], vcOrig[2 * i + 1], re, im);
            ASSERT_EQ(Bits(vc[2 * i]), Bits(re));
            ASSERT_EQ(Bits(vc[2 * i + 1]), Bits(im));
        }

        // Destination one above the source: values propagate forward.
        std::vector<float> vF(n + 1);
        for (long i = 0; i <= n; ++i)
            vF[i] = float(i + 1);
        pOp->Mul(vF.data() + 1, vF.data(), n, 2.0f);
        // vF[0] = 1 doubles at each step, so the original values 2, 3, 4 and so on must not show
        // through. For the count 500 both sides overflow to infinity from index 128 on and still
        // compare equal.
        for (long i = 0; i <= n; ++i)
            ASSERT_EQ(vF[i], std::ldexp(1.0f, int(i))) << i;
        std::vector<double> vP(n + 1, 2.0);
        // With 2 everywhere the chain gives 2, 4, 8, so element i is 2^(i+1); stale sources would
        // leave 4 after the first element.
        pOp->Mul(vP.data() + 1, vP.data(), n);   // p[i+1] *= p[i]
        for (long i = 0; i <= n && i < 10; ++i)
            ASSERT_EQ(vP[i], std::ldexp(1.0, int(i) + 1)) << i;
        // Complex times real where the destination covers the source.
        std::vector<float> vM(2 * n + 2);
        for (long i = 0; i < 2 * n + 2; ++i)
            vM[i] = float(i % 7 + 1);
        std::vector<float> vRef = vM;
        for (long i = 0; i < n; ++i)
        {
            // The factor is copied before the two writes since they may overwrite it: for i = 2 it
            // is vRef[4], which is also the real part being scaled. From i = 3 on the factors have
            // already been changed; element 2 turns vRef[5] from 6 into 30, and element 3 then
            // multiplies by 30.
            float k = vRef[2 + i];
            vRef[2 * i] *= k;
            vRef[2 * i + 1] *= k;
        }
        pOp->Mul(reinterpret_cast<stSCplx *>(vM.data()), vM.data() + 2, n);
        ASSERT_TRUE(SameBits(vM, vRef));
    }
    std::vector<float> vMem = {1, 2, 3, 4};
    pOp->Mul(vMem.data() + 1, vMem.data(), 3, 2.0f);
    EXPECT_EQ(vMem, (std::vector<float>{1, 2, 4, 8}));
}

TEST_P(MulTest, NonPositiveCountsTouchNothing)
{
    for (long n : {0L, -5L})
    {
        std::vector<double> v = {3, 4};
        std::vector<stSCplx> c = {{1, 2}};
        pOp->Mul(v.data(), n, 2.0);
        // A null source is passed for counts of zero or less, so the count has to be tested before
        // the source is read.
        pOp->Mul(v.data(), static_cast<const double *>(nullptr), n);
        pOp->Mul(v.data(), static_cast<const double *>(nullptr), n, 2.0);
        pOp->Mul(c.data(), n, stSCplx{0, 0});
        pOp->Mul(c.data(), static_cast<const float *>(nullptr), n);
        pOp->Mul(c.data(), c.data(), static_cast<const stSCplx *>(nullptr), n);
        EXPECT_EQ(v, (std::vector<double>{3, 4}));
        EXPECT_TRUE(c[0].R == 1 && c[0].I == 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, MulTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
