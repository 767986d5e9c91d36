// Conjugate and paired products: every tier against exact values, the plain
// element loop, and the overlap and count rules.
#include <cmath>
#include <limits>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Checks MulConj, which multiplies by the conjugate of the second operand, and MulPair, which
// multiplies two vectors by one common multiplier. Rounding separates them: MulConj combines two
// products, so fused tiers may differ from the plain loop in the low bits and are compared with a
// tolerance, while MulPair has one product per result and must match in every bit. The remaining
// tests cover shared and overlapping storage, where results depend on the order of reads and
// writes, and counts of zero or below.
class ConjPairTest : public clTierTest
{
};

template <typename C>
std::vector<C> CplxRamp(long n, unsigned uSeed)
{
    using T = decltype(C::R);
    // Draws two scalars per complex element and copies the bytes across, which requires C to be
    // exactly two values of type T without padding.
    auto v = Ramp<T>(2 * static_cast<size_t>(n), uSeed);
    std::vector<C> vC(n);
    std::memcpy(vC.data(), v.data(), v.size() * sizeof(T));
    return vC;
}

// Plain product with every product rounded, one element after the other.
template <typename C>
C PlainMulConj(C x, C y)
{
    // This is x * conj(y). For x = 1 + 2i and y = 3 + 4i the real part is 3 + 8 = 11 and the
    // imaginary part 6 - 4 = 2.
    return C{x.R * y.R + x.I * y.I, x.I * y.R - x.R * y.I};
}

// Takes its length from vA, so vB must have at least as many elements. With bExact the bits must
// match; otherwise a NaN on either side fails, because the comparison with the tolerance is then
// false.
template <typename C>
::testing::AssertionResult CloseOrSame(const std::vector<C> &vA, const std::vector<C> &vB, bool bExact)
{
    using T = decltype(C::R);
    // The limit is scaled by 1 + |b|, which keeps it usable when the two products nearly cancel
    // and b is close to zero. In float with b = 3 it is 64 * 2^-23 * 4 = 2^-15, about 3e-5.
    const T tol = std::numeric_limits<T>::epsilon() * 64;
    for (size_t i = 0; i < vA.size(); ++i)
    {
        const T a[2] = {vA[i].R, vA[i].I}, b[2] = {vB[i].R, vB[i].I};
        for (int k = 0; k < 2; ++k)
        {
            bool bOk = bExact ? Bits(a[k]) == Bits(b[k]) : std::fabs(a[k] - b[k]) <= tol * (1 + std::fabs(b[k]));
            if (!bOk)
                return ::testing::AssertionFailure() << "element " << i << " part " << k << ": " << a[k]
                                                     << " vs " << b[k];
        }
    }
    return ::testing::AssertionSuccess();
}

template <typename C>
void CheckMulConjAgainstPlain(clDSPOp &Op, bool bFused)
{
    for (long n : EdgeCounts())
    {
        auto vA = CplxRamp<C>(n + 1, 1), vB = CplxRamp<C>(n + 1, 2);
        // Copied from vA so that element n, which the loop leaves alone, is the expected guard for
        // the in-place call.
        std::vector<C> vRef(vA);
        for (long i = 0; i < n; ++i)
            vRef[i] = PlainMulConj(vA[i], vB[i]);

        std::vector<C> vIn(vA);
        Op.MulConj(vIn.data(), vB.data(), n);
        ASSERT_TRUE(CloseOrSame(vIn, vRef, !bFused)) << "in place, n=" << n;

        std::vector<C> vOut(n + 1, C{7, 7});
        Op.MulConj(vOut.data(), vA.data(), vB.data(), n);
        // The same reference serves the second form, but its destination was filled with 7, so the
        // guard element has to change with it.
        vRef[n] = C{7, 7};
        ASSERT_TRUE(CloseOrSame(vOut, vRef, !bFused)) << "three-operand, n=" << n;
    }
}

TEST_P(ConjPairTest, MulConjMatchesThePlainProduct)
{
    // A failed ASSERT returns only from the helper, so the double version still runs after a float
    // failure.
    CheckMulConjAgainstPlain<stSCplx>(*pOp, Fused());
    CheckMulConjAgainstPlain<stDCplx>(*pOp, Fused());
}

TEST_P(ConjPairTest, MulConjExactValues)
{
    for (long n : {1L, 5L, 17L})
    {
        std::vector<stSCplx> vX(n, stSCplx{1, 2}), vY(n, stSCplx{3, 4}), vD(n);
        // The three-operand call must come first, since the in-place call after it overwrites vX.
        pOp->MulConj(vD.data(), vX.data(), vY.data(), n);
        pOp->MulConj(vX.data(), vY.data(), n);
        for (long i = 0; i < n; ++i)
        {
            // All products are small integers and exact in float, so fused and separately rounded
            // tiers must give the same result and no tolerance is needed.
            EXPECT_EQ(vX[i].R, 11.0f);
            EXPECT_EQ(vX[i].I, 2.0f);
            EXPECT_EQ(vD[i].R, 11.0f);
            EXPECT_EQ(vD[i].I, 2.0f);
        }
        std::vector<stDCplx> vJ(n, stDCplx{0, 1}), vK(n, stDCplx{0, 1});
        pOp->MulConj(vJ.data(), vK.data(), n);
        for (long i = 0; i < n; ++i)
        {
            EXPECT_EQ(vJ[i].R, 1.0);
            EXPECT_EQ(vJ[i].I, 0.0);
        }
    }
}

// (a, a) * conj((a, a)): the imaginary part is 0 when both products round,
// and the rounding error of a * a when one of them enters a fused operation.
template <typename C>
void CheckFusedImaginary(clDSPOp &Op, bool bFused, int iExp)
{
    using T = decltype(C::R);
    // The square of a is 1 + 2^(1-e) + 2^(-2e) with e = iExp. Rounding drops the last term, and a
    // fused operation still sees it, which leaves exactly 2^(-2e) in the imaginary part.
    const T a = T(1) + std::ldexp(T(1), -iExp);
    // 37 is no multiple of 2, 4, 8 or 16, so elements remain after the full blocks, and they must
    // round the same way as the blocks do.
    const long n = 37;
    std::vector<C> vX(n, C{a, a}), vY(n, C{a, a});
    Op.MulConj(vX.data(), vY.data(), n);
    for (long i = 0; i < n; ++i)
    {
        EXPECT_EQ(vX[i].R, T(2) + std::ldexp(T(1), 2 - iExp)) << i;
        // The sign depends on which of the two products is rounded first, so only the size is
        // fixed.
        if (bFused)
            EXPECT_EQ(std::fabs(vX[i].I), std::ldexp(T(1), -2 * iExp)) << i;
        else
            EXPECT_EQ(vX[i].I, T(0)) << i;
    }
}

TEST_P(ConjPairTest, MulConjRoundsAsTheTierDoes)
{
    // The exponents fit the formats: 2 * 12 = 24 is just beyond the 23 fraction bits of float and
    // 2 * 27 = 54 beyond the 52 of double, while a itself is exact in both.
    CheckFusedImaginary<stSCplx>(*pOp, Fused(), 12);
    CheckFusedImaginary<stDCplx>(*pOp, Fused(), 27);
}

TEST_P(ConjPairTest, MulConjInPlaceOverlapIsOneAscendingPass)
{
    const long n = 40;
    for (long lShift : {1L, 3L})
    {
        auto vBuf = CplxRamp<stDCplx>(n + lShift, 5);
        std::vector<stDCplx> vRef(vBuf);
        stDCplx *pRefDst = vRef.data() + lShift;
        // From i = lShift on, vRef[i] is a product stored earlier in this loop, so the reference
        // itself carries results forward as the call must.
        for (long i = 0; i < n; ++i)
            pRefDst[i] = PlainMulConj(pRefDst[i], vRef[i]);
        pOp->MulConj(vBuf.data() + lShift, vBuf.data(), n);
        EXPECT_TRUE(CloseOrSame(vBuf, vRef, !Fused())) << lShift;
    }
    // The same vector: x * conj(x) has a real part |x|^2.
    auto vX = CplxRamp<stSCplx>(21, 6);
    auto vOrig = vX;
    pOp->MulConj(vX.data(), vX.data(), 21);
    for (size_t i = 0; i < vX.size(); ++i)
    {
        EXPECT_NEAR(vX[i].R, vOrig[i].R * vOrig[i].R + vOrig[i].I * vOrig[i].I, 1e-5);
        if (!Fused())
        {
            // Both products of the imaginary part are the same number, so they cancel when each is
            // rounded. Fused tiers may leave a rounding error and are not held to zero.
            EXPECT_EQ(vX[i].I, 0.0f);
        }
    }
}

TEST_P(ConjPairTest, MulPairExactValuesAndSharedStorage)
{
    std::vector<float> x1{1, 2}, x2{3, 4}, m{10, 100};
    pOp->MulPair(x1.data(), x2.data(), m.data(), 2);
    EXPECT_EQ(x1, (std::vector<float>{10, 200}));
    EXPECT_EQ(x2, (std::vector<float>{30, 400}));

    std::vector<double> vShared{2, 3}, vOther{1, 1};
    // The first vector is also the multiplier. 2 * 2 = 4 is stored first, and the second product
    // reads that 4, giving 1 * 4; the old multiplier would have given 2.
    pOp->MulPair(vShared.data(), vOther.data(), vShared.data(), 2);
    EXPECT_EQ(vShared, (std::vector<double>{4, 9}));
    EXPECT_EQ(vOther, (std::vector<double>{4, 9}));

    std::vector<double> vSame{2, 3};
    std::vector<double> vM{5, 7};
    // With both vectors the same, each element is multiplied twice: 2 * 5 * 5 = 50 and 3 * 7 * 7 =
    // 147.
    pOp->MulPair(vSame.data(), vSame.data(), vM.data(), 2);
    EXPECT_EQ(vSame, (std::vector<double>{50, 147}));

    std::vector<float> d1(2), d2(2), s1{1, 2}, s2{3, 4};
    pOp->MulPair(d1.data(), d2.data(), s1.data(), s2.data(), m.data(), 2);
    EXPECT_EQ(d1, (std::vector<float>{10, 200}));
    EXPECT_EQ(d2, (std::vector<float>{30, 400}));
    // dst1 is m: m[i] is read again after dst1[i] was written.
    std::vector<float> vMul{2, 3}, vOut(2);
    // For the second element 2 * 3 = 6 replaces the multiplier, so the other result is 4 * 6 = 24
    // and not 4 * 3 = 12.
    pOp->MulPair(vMul.data(), vOut.data(), s1.data(), s2.data(), vMul.data(), 2);
    EXPECT_EQ(vMul, (std::vector<float>{2, 6}));
    EXPECT_EQ(vOut, (std::vector<float>{6, 24}));
}

TEST_P(ConjPairTest, MulPairIsExactInEveryTier)
{
    for (long n : EdgeCounts())
    {
        // The float vectors have one spare element that must survive the call; the double vectors
        // below are exactly n long and test values only.
        auto a = Ramp<float>(n + 1, 1), b = Ramp<float>(n + 1, 2), m = Ramp<float>(n + 1, 3);
        auto ra = a, rb = b;
        for (long i = 0; i < n; ++i)
        {
            ra[i] = a[i] * m[i];
            rb[i] = b[i] * m[i];
        }
        pOp->MulPair(a.data(), b.data(), m.data(), n);
        ASSERT_TRUE(SameBits(a, ra)) << n;
        ASSERT_TRUE(SameBits(b, rb)) << n;

        auto c = Ramp<double>(n, 4), e = Ramp<double>(n, 5), k = Ramp<double>(n, 6);
        auto rc = c, re = e;
        for (long i = 0; i < n; ++i)
        {
            rc[i] = c[i] * k[i];
            re[i] = e[i] * k[i];
        }
        pOp->MulPair(c.data(), e.data(), k.data(), n);
        ASSERT_TRUE(SameBits(c, rc)) << n;
        ASSERT_TRUE(SameBits(e, re)) << n;
    }
}

TEST_P(ConjPairTest, NonPositiveCountsTouchNothing)
{
    for (long n : {0L, -1L, -100L})
    {
        // The fill values make any write visible: (1 + 2i) * conj(1 + 2i) is 5 and 3 * 3 is 9.
        // Four elements leave room for the shifted pointers below.
        std::vector<stSCplx> vS(4, stSCplx{1, 2});
        std::vector<stDCplx> vD(4, stDCplx{1, 2});
        std::vector<float> vF(4, 3.0f), vG(4, 3.0f);
        std::vector<double> vE(4, 3.0), vH(4, 3.0);
        pOp->MulConj(vS.data(), vS.data() + 1, n);
        pOp->MulConj(vD.data(), vD.data(), n);
        pOp->MulConj(vS.data(), vS.data() + 1, vS.data() + 2, n);
        pOp->MulConj(vD.data(), vD.data() + 1, vD.data() + 2, n);
        pOp->MulPair(vF.data(), vG.data(), vF.data(), n);
        pOp->MulPair(vE.data(), vH.data(), vE.data(), n);
        pOp->MulPair(vF.data(), vG.data(), vF.data(), vG.data(), vF.data(), n);
        pOp->MulPair(vE.data(), vH.data(), vE.data(), vH.data(), vE.data(), n);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_TRUE(vS[i].R == 1 && vS[i].I == 2 && vD[i].R == 1 && vD[i].I == 2);
            EXPECT_TRUE(vF[i] == 3 && vG[i] == 3 && vE[i] == 3 && vH[i] == 3);
        }
    }
}

// The list includes Baseline as well as the fused tiers AVX2 and AVX512, so both branches of the
// Fused() checks are used where the processor can run them.
INSTANTIATE_TEST_SUITE_P(Tiers, ConjPairTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
