// Division and reciprocal: exact double results in every tier, float results
// within the refined estimate's error, and the rules that decide which float
// elements are divided exactly (shared memory, short copies, zero divisors).
#include <cmath>
#include <limits>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Runs the division and reciprocal calls once per tier and compares them with plain scalar
// quotients. Real double results must match to the bit, while float and general complex results
// get a tolerance. Zero divisors double as a probe: a non-zero float divided exactly by zero gives
// infinity, but the estimate path gives NaN, so the result shows which path an element took. The
// overlap tests build their reference with one ascending loop over a copy of the same buffer, and
// several tests keep an element past the count as a guard.
class DivisionTest : public clTierTest
{
};

constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr double kInfD = std::numeric_limits<double>::infinity();

// One Newton step on a 12-bit estimate leaves a few units in the last place.
::testing::AssertionResult NearQuotient(float fGot, float fExact)
{
    // The bound is relative, a little over three float epsilons: an exact quotient of 2 may be off
    // by 8e-7, and an exact 0 must be hit exactly. A NaN on either side makes the comparison false
    // and so fails.
    if (std::fabs(fGot - fExact) <= 4e-7f * std::fabs(fExact))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fGot << " vs " << fExact;
}

template <typename C>
std::vector<C> CplxRamp(long n, unsigned uSeed)
{
    using T = decltype(C::R);
    // Draws 2n scalars and copies their bytes over n complex values, so element i takes scalars 2i
    // and 2i+1. This relies on C being exactly two T with no padding; a larger C would be only
    // partly filled.
    auto v = Ramp<T>(2 * static_cast<size_t>(n), uSeed);
    std::vector<C> vC(n);
    std::memcpy(vC.data(), v.data(), v.size() * sizeof(T));
    return vC;
}

template <typename C>
C PlainQuotient(C x, C y)
{
    using T = decltype(C::R);
    // Multiplies by the conjugate of y and does not scale first. For (1,2)/(3,4) den is 25 and the
    // result is (11/25, 2/25).
    const T den = y.R * y.R + y.I * y.I;
    return C{(x.R * y.R + x.I * y.I) / den, (x.I * y.R - x.R * y.I) / den};
}

TEST_P(DivisionTest, DoubleRealFormsDivideExactly)
{
    for (long n : EdgeCounts())
    {
        // Element n lies past the count. The references start as copies of a and b, so their
        // element n keeps the original value and the whole-vector SameBits also catches a write
        // past the end.
        auto a = Ramp<double>(n + 1, 1), b = Ramp<double>(n + 1, 2);
        std::vector<double> vRef(a), vRecip(b);
        for (long i = 0; i < n; ++i)
        {
            vRef[i] = a[i] / b[i];
            vRecip[i] = 1.0 / b[i];
        }
        std::vector<double> vIn(a);
        pOp->Div(vIn.data(), b.data(), n);
        ASSERT_TRUE(SameBits(vIn, vRef)) << n;
        // Filled with a[n] so that the untouched last element equals the one in vRef.
        std::vector<double> vOut(n + 1, a[n]);
        pOp->Div(vOut.data(), a.data(), b.data(), n);
        ASSERT_TRUE(SameBits(vOut, vRef)) << n;
        std::vector<double> vK(a), vKRef(a);
        // The reference really divides by 3.0. Multiplying by a rounded 1/3 can differ in the last
        // bit, which SameBits would reject.
        for (long i = 0; i < n; ++i)
            vKRef[i] = a[i] / 3.0;
        pOp->Div(vK.data(), n, 3.0);
        ASSERT_TRUE(SameBits(vK, vKRef)) << n;
        std::vector<double> vR(b);
        pOp->Reciprocal(vR.data(), n);
        ASSERT_TRUE(SameBits(vR, vRecip)) << n;
        std::vector<double> vR2(n + 1, b[n]);
        pOp->Reciprocal(vR2.data(), b.data(), n);
        ASSERT_TRUE(SameBits(vR2, vRecip)) << n;
    }
}

TEST_P(DivisionTest, FloatRealFormsStayWithinTheEstimateError)
{
    for (long n : EdgeCounts())
    {
        auto a = Ramp<float>(n + 1, 3), b = Ramp<float>(n + 1, 4);
        // The in-place vectors keep their own ramp value at index n as the guard; the separate
        // destinations use 99.
        std::vector<float> vIn(a), vOut(n + 1, 99.0f), vK(a), vR(b), vR2(n + 1, 99.0f);
        pOp->Div(vIn.data(), b.data(), n);
        pOp->Div(vOut.data(), a.data(), b.data(), n);
        pOp->Div(vK.data(), n, 3.0f);
        pOp->Reciprocal(vR.data(), n);
        pOp->Reciprocal(vR2.data(), b.data(), n);
        for (long i = 0; i < n; ++i)
        {
            ASSERT_TRUE(NearQuotient(vIn[i], a[i] / b[i])) << n << " " << i;
            ASSERT_TRUE(NearQuotient(vOut[i], a[i] / b[i])) << n << " " << i;
            ASSERT_TRUE(NearQuotient(vK[i], a[i] / 3.0f)) << n << " " << i;
            ASSERT_TRUE(NearQuotient(vR[i], 1.0f / b[i])) << n << " " << i;
            ASSERT_TRUE(NearQuotient(vR2[i], 1.0f / b[i])) << n << " " << i;
        }
        // Nothing is written past the count.
        EXPECT_EQ(vIn[n], a[n]);
        EXPECT_EQ(vOut[n], 99.0f);
        EXPECT_EQ(vK[n], a[n]);
        EXPECT_EQ(vR[n], b[n]);
        EXPECT_EQ(vR2[n], 99.0f);
    }
}

TEST_P(DivisionTest, FloatZeroDivisorSeparatesEstimatedFromExactElements)
{
    // 64 elements on a 64-byte boundary are all whole vector blocks.
    alignas(64) float afX[64];
    for (int i = 0; i < 64; ++i)
        afX[i] = static_cast<float>(i % 3) - 1.0f;
    // Refinement multiplies the divisor by its estimate, and 0 times infinity is NaN. That spoils
    // the -1 and 1 elements too, for which an exact division would give an infinity.
    pOp->Div(afX, 64, 0.0f);
    for (float f : afX)
        EXPECT_TRUE(std::isnan(f));

    // Three elements are shorter than any block: divided exactly, except in
    // the AVX-512 copy, which masks partial blocks.
    alignas(64) float afY[3] = {2.0f, -2.0f, 0.0f};
    pOp->Div(afY, 3, 0.0f);
    if (Tier() == eDSPTier::AVX512)
    {
        for (float f : afY)
            EXPECT_TRUE(std::isnan(f));
    }
    else
    {
        EXPECT_EQ(afY[0], kInfF);
        EXPECT_EQ(afY[1], -kInfF);
        EXPECT_TRUE(std::isnan(afY[2]));
    }

    // Zero and infinity both fail in the estimate: the product of divisor and estimate is 0 times
    // infinity either way. So 1/infinity comes out as NaN, not 0, while the 2.0 in the same block
    // still gives 0.5.
    alignas(64) float afR[16] = {0.0f, kInfF, -kInfF, 2.0f, 0.0f, kInfF, -kInfF, 2.0f,
                                 0.0f, kInfF, -kInfF, 2.0f, 0.0f, kInfF, -kInfF, 2.0f};
    pOp->Reciprocal(afR, 16);
    for (int i = 0; i < 16; ++i)
        if (i % 4 == 3)
            EXPECT_TRUE(NearQuotient(afR[i], 0.5f));
        else
            EXPECT_TRUE(std::isnan(afR[i])) << i;
}

// Below AVX-512 a misaligned vector starts with a head divided exactly up to
// the vector alignment of the destination, and ends with the elements after
// the last whole block; the blocks between go through the estimate.
TEST_P(DivisionTest, FloatHeadAndTailAreDividedExactly)
{
    alignas(64) float afBuf[48];
    // One float past a 64-byte boundary. With 8-wide blocks the head is elements 0 to 6, four
    // blocks cover 7 to 38, and 39 is left over. With 4-wide blocks the head is 0 to 2, nine
    // blocks cover 3 to 38, and again 39 is left.
    float *pfX = afBuf + 1;
    for (int i = 0; i < 40; ++i)
        pfX[i] = 1.0f;
    pOp->Div(pfX, 40, 0.0f);
    // Only meaningful below AVX-512; the bExact test excludes that tier before the width matters.
    const int iWidth = (Tier() == eDSPTier::AVX || Tier() == eDSPTier::AVX2) ? 8 : 4;
    for (int i = 0; i < 40; ++i)
    {
        const bool bExact = Tier() != eDSPTier::AVX512 && (i < iWidth - 1 || i == 39);
        if (bExact)
            EXPECT_EQ(pfX[i], kInfF) << i;
        else
            EXPECT_TRUE(std::isnan(pfX[i])) << i;
    }
    // Aligned, 38 elements: at most three follow the last (half) block.
    for (int i = 0; i < 38; ++i)
        afBuf[i] = -1.0f;
    // The reciprocals of -1 stay finite and negative, so the division by zero that follows can
    // still tell -infinity from NaN. Blocks end at 36 for both widths: 9 * 4, or 4 * 8 plus a half
    // block of 4. That leaves 36 and 37 to exact division.
    pOp->Reciprocal(afBuf, 38);
    pOp->Div(afBuf, 38, 0.0f);
    for (int i = 0; i < 38; ++i)
    {
        if (Tier() != eDSPTier::AVX512 && i >= 36)
            EXPECT_EQ(afBuf[i], -kInfF) << i;
        else
            EXPECT_TRUE(std::isnan(afBuf[i])) << i;
    }
}

TEST_P(DivisionTest, DoubleZeroAndInfiniteDivisors)
{
    std::vector<double> vX{1.0, -1.0, 0.0, 5.0, -5.0};
    pOp->Div(vX.data(), 5, 0.0);
    EXPECT_EQ(vX[0], kInfD);
    EXPECT_EQ(vX[1], -kInfD);
    EXPECT_TRUE(std::isnan(vX[2]));
    EXPECT_EQ(vX[3], kInfD);
    EXPECT_EQ(vX[4], -kInfD);

    std::vector<double> vR{0.0, -0.0, kInfD, -kInfD, 0.0, -0.0, kInfD, -kInfD, 4.0};
    pOp->Reciprocal(vR.data(), 9);
    // Compared as bits because 0.0 == -0.0 would hide a lost sign: 1/-infinity must be -0.0. Nine
    // elements are one more than a multiple of 2, 4 or 8, so the final 4.0 falls after whole
    // blocks of those sizes.
    const double adWant[] = {kInfD, -kInfD, 0.0, -0.0, kInfD, -kInfD, 0.0, -0.0, 0.25};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Bits(vR[i]), Bits(adWant[i])) << i;
}

TEST_P(DivisionTest, FloatSharedMemoryAndShortCopiesDivideExactly)
{
    // dst == src: every finite non-zero element becomes exactly 1.
    auto v = Ramp<float>(67, 8);
    // 0/0 and infinity/infinity are NaN even when divided exactly, so these two are the
    // exceptions. The other ramp values must be finite and non-zero for the test to hold.
    v[5] = 0.0f;
    v[40] = kInfF;
    pOp->Div(v.data(), v.data(), 67);
    for (int i = 0; i < 67; ++i)
        if (i == 5 || i == 40)
            EXPECT_TRUE(std::isnan(v[i]));
        else
            EXPECT_EQ(v[i], 1.0f) << i;

    // The three-operand and the reciprocal copy with the destination on a
    // source are divided exactly too.
    auto vA = Ramp<float>(64, 15), vB = Ramp<float>(64, 16);
    // The expected values are computed before the calls, because each call overwrites one of its
    // own sources. The first call writes only vA, so vB is still intact for the reciprocal.
    auto vQuot = vA, vRecip = vB;
    for (int i = 0; i < 64; ++i)
    {
        vQuot[i] = vA[i] / vB[i];
        vRecip[i] = 1.0f / vB[i];
    }
    pOp->Div(vA.data(), vA.data(), vB.data(), 64);
    EXPECT_TRUE(SameBits(vA, vQuot));
    pOp->Reciprocal(vB.data(), vB.data(), 64);
    EXPECT_TRUE(SameBits(vB, vRecip));

    // Six reciprocals into a separate vector: exactly rounded.
    auto vSrc = Ramp<float>(6, 9);
    std::vector<float> vDst(6);
    // There is no tier branch here: AVX-512 must also match the plain quotient to the bit, unlike
    // in the three-element division by zero above.
    pOp->Reciprocal(vDst.data(), vSrc.data(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Bits(vDst[i]), Bits(1.0f / vSrc[i]));

    // Destination one element behind its dividend: one ascending exact pass.
    auto vBuf = Ramp<float>(41, 10);
    auto vDiv = Ramp<float>(40, 11);
    auto vRef = vBuf;
    // Each quotient is the next dividend: element 1 becomes e0/d0, then element 2 becomes
    // (e0/d0)/d1. Loading several dividends before storing would read stale values and break the
    // chain.
    for (int i = 0; i < 40; ++i)
        vRef[i + 1] = vRef[i] / vDiv[i];
    pOp->Div(vBuf.data() + 1, vBuf.data(), vDiv.data(), 40);
    EXPECT_TRUE(SameBits(vBuf, vRef));

    auto vRec = Ramp<float>(41, 12);
    auto vRecRef = vRec;
    // Only the first element matters, since the others are overwritten before they are read.
    // Starting from 2 the buffer becomes 2, 0.5, 2, 0.5 and so on.
    for (int i = 0; i < 40; ++i)
        vRecRef[i + 1] = 1.0f / vRecRef[i];
    pOp->Reciprocal(vRec.data() + 1, vRec.data(), 40);
    EXPECT_TRUE(SameBits(vRec, vRecRef));

    // Divisor shifted inside the destination (in place with a vector).
    auto vD = Ramp<float>(41, 13);
    auto vDRef = vD;
    // The divisor is the element just computed. For 2, 6, 12 the pass gives 6/2 = 3 and then 12/3
    // = 4, not 12/6 = 2.
    for (int i = 0; i < 40; ++i)
        vDRef[i + 1] = vDRef[i + 1] / vDRef[i];
    pOp->Div(vD.data() + 1, vD.data(), 40);
    EXPECT_TRUE(SameBits(vD, vDRef));
}

// Real double division is exact on any path, so this checks only the order of reads and writes.
// For 8, 4, 2 the pass gives 4/8 = 0.5 and then 2/0.5 = 4; dividing by the old 4 would give 0.5.
TEST_P(DivisionTest, DoubleOverlapIsOneAscendingPass)
{
    auto vBuf = Ramp<double>(41, 14);
    auto vRef = vBuf;
    for (int i = 0; i < 40; ++i)
        vRef[i + 1] = vRef[i + 1] / vRef[i];
    pOp->Div(vBuf.data() + 1, vBuf.data(), 40);
    EXPECT_TRUE(SameBits(vBuf, vRef));
}

template <typename C>
void CheckCplxExactValue(clDSPOp &Op)
{
    using T = decltype(C::R);
    const C x{1, 2}, y{3, 4};
    for (long n : {1L, 4L, 9L, 17L})
    {
        std::vector<C> vK(n, x), vV(n, x), vY(n, y), v3(n), vA(n, x);
        Op.Div(vK.data(), n, y);
        Op.Div(vV.data(), vY.data(), n);
        Op.Div(v3.data(), vA.data(), vY.data(), n);
        for (const auto *pv : {&vK, &vV, &v3})
            for (const C &z : *pv)
            {
                if constexpr (sizeof(T) == 8)
                {
                    // 11, 2 and 25 are exact, so the expected parts carry a single rounding. The
                    // double kernels must divide by the denominator; a product with a rounded 1/25
                    // may miss the last bit.
                    EXPECT_EQ(z.R, T(11) / T(25));
                    EXPECT_EQ(z.I, T(2) / T(25));
                }
                else
                {
                    EXPECT_TRUE(NearQuotient(z.R, 11.0f / 25.0f));
                    EXPECT_TRUE(NearQuotient(z.I, 2.0f / 25.0f));
                }
            }
    }
}

TEST_P(DivisionTest, ComplexQuotientValues)
{
    CheckCplxExactValue<stDCplx>(*pOp);
    CheckCplxExactValue<stSCplx>(*pOp);
}

template <typename C>
void CheckCplxAgainstPlain(clDSPOp &Op)
{
    using T = decltype(C::R);
    // Used as tol * (1 + |r|), absolute near zero and relative for large parts. The numerators are
    // sums that can cancel, so a purely relative bound would be too strict. In float a part of 0
    // may be off by 2e-6 and a part of 3 by 8e-6.
    const T tol = sizeof(T) == 4 ? T(2e-6) : T(1e-14);
    for (long n : EdgeCounts())
    {
        auto a = CplxRamp<C>(n + 1, 1), b = CplxRamp<C>(n + 1, 2);
        const C k{T(0.75), T(-1.5)};
        std::vector<C> vK(a), vV(a), v3(n + 1, C{9, 9});
        Op.Div(vK.data(), n, k);
        Op.Div(vV.data(), b.data(), n);
        Op.Div(v3.data(), a.data(), b.data(), n);
        for (long i = 0; i < n; ++i)
        {
            const C rk = PlainQuotient(a[i], k), rv = PlainQuotient(a[i], b[i]);
            ASSERT_NEAR(vK[i].R, rk.R, tol * (1 + std::fabs(rk.R))) << n << " " << i;
            ASSERT_NEAR(vK[i].I, rk.I, tol * (1 + std::fabs(rk.I))) << n << " " << i;
            ASSERT_NEAR(vV[i].R, rv.R, tol * (1 + std::fabs(rv.R))) << n << " " << i;
            ASSERT_NEAR(vV[i].I, rv.I, tol * (1 + std::fabs(rv.I))) << n << " " << i;
            ASSERT_NEAR(v3[i].R, rv.R, tol * (1 + std::fabs(rv.R))) << n << " " << i;
            ASSERT_NEAR(v3[i].I, rv.I, tol * (1 + std::fabs(rv.I))) << n << " " << i;
        }
        EXPECT_EQ(vK[n].R, a[n].R);
        EXPECT_EQ(vV[n].I, a[n].I);
        EXPECT_EQ(v3[n].R, T(9));
    }
}

TEST_P(DivisionTest, ComplexFormsMatchThePlainQuotient)
{
    CheckCplxAgainstPlain<stSCplx>(*pOp);
    CheckCplxAgainstPlain<stDCplx>(*pOp);
}

template <typename C>
void CheckCplxZeroDivisor(clDSPOp &Op)
{
    // Both numerators are sums of products with zero, so each part is 0/0. That is NaN in exact
    // division and through the estimate alike, hence no tier branch.
    for (long n : {1L, 8L, 19L})
    {
        std::vector<C> vK(n, C{1, 2}), vV(n, C{1, 2}), v3(n), vA(n, C{1, 2}), vZ(n, C{0, 0});
        Op.Div(vK.data(), n, C{0, 0});
        Op.Div(vV.data(), vZ.data(), n);
        Op.Div(v3.data(), vA.data(), vZ.data(), n);
        for (const auto *pv : {&vK, &vV, &v3})
            for (const C &z : *pv)
                EXPECT_TRUE(std::isnan(z.R) && std::isnan(z.I));
    }
}

TEST_P(DivisionTest, ComplexZeroDivisorGivesNaN)
{
    CheckCplxZeroDivisor<stSCplx>(*pOp);
    CheckCplxZeroDivisor<stDCplx>(*pOp);
}

TEST_P(DivisionTest, ComplexDenominatorOverflowIsNotRescaled)
{
    // Double: den overflows to infinity, exact division gives (0, 0).
    const double dBig = std::ldexp(1.0, 512);
    std::vector<stDCplx> vD(9, stDCplx{1, 1});
    pOp->Div(vD.data(), 9, stDCplx{dBig, 0});
    for (const auto &z : vD)
        EXPECT_TRUE(z.R == 0.0 && z.I == 0.0);

    // Float: 16 elements are whole blocks in every tier (NaN through the
    // estimate); one more element is divided exactly below AVX-512.
    const float fBig = std::ldexp(1.0f, 64);
    std::vector<stSCplx> vF(17, stSCplx{1, 1});
    pOp->Div(vF.data(), 17, stSCplx{fBig, 0});
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isnan(vF[i].R) && std::isnan(vF[i].I)) << i;
    if (Tier() == eDSPTier::AVX512)
        EXPECT_TRUE(std::isnan(vF[16].R));
    else
        EXPECT_TRUE(vF[16].R == 0.0f && vF[16].I == 0.0f);

    // The three-operand form divides every element exactly.
    std::vector<stSCplx> vA(5, stSCplx{1, 1}), vB(5, stSCplx{fBig, 0}), vOut(5);
    pOp->Div(vOut.data(), vA.data(), vB.data(), 5);
    for (const auto &z : vOut)
        EXPECT_TRUE(z.R == 0.0f && z.I == 0.0f);
}

TEST_P(DivisionTest, NonPositiveCountsTouchNothing)
{
    for (long n : {0L, -5L})
    {
        // The values are chosen so that a stray operation shows: 2/0 would give infinity and 0/0
        // NaN. In the complex vectors (2,2)/(2,2) would give (1,0), which differs from 2 in both
        // parts.
        std::vector<float> vF(4, 2.0f), vG(4, 0.0f);
        std::vector<double> vD(4, 2.0), vE(4, 0.0);
        std::vector<stSCplx> vS(4, stSCplx{2, 2});
        std::vector<stDCplx> vC(4, stDCplx{2, 2});
        pOp->Div(vF.data(), n, 0.0f);
        pOp->Div(vD.data(), n, 0.0);
        pOp->Div(vS.data(), n, stSCplx{0, 0});
        pOp->Div(vC.data(), n, stDCplx{0, 0});
        pOp->Div(vF.data(), vG.data(), n);
        pOp->Div(vD.data(), vE.data(), n);
        pOp->Div(vS.data(), vS.data() + 1, n);
        pOp->Div(vC.data(), vC.data() + 1, n);
        pOp->Div(vF.data(), vG.data(), vG.data(), n);
        pOp->Div(vD.data(), vE.data(), vE.data(), n);
        pOp->Div(vS.data(), vS.data() + 1, vS.data() + 2, n);
        pOp->Div(vC.data(), vC.data() + 1, vC.data() + 2, n);
        pOp->Reciprocal(vG.data(), n);
        pOp->Reciprocal(vE.data(), n);
        pOp->Reciprocal(vF.data(), vG.data(), n);
        pOp->Reciprocal(vD.data(), vE.data(), n);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_TRUE(vF[i] == 2.0f && vG[i] == 0.0f && vD[i] == 2.0 && vE[i] == 0.0);
            EXPECT_TRUE(vS[i].R == 2.0f && vC[i].I == 2.0);
        }
    }
}

// The TEST_P bodies run only through this instantiation, once for each value AllTiers returns.
INSTANTIATE_TEST_SUITE_P(Tiers, DivisionTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
