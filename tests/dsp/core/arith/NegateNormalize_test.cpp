// Negation, reversal, normalisation and product: sign-bit exactness, the
// placement rules, exact values, and every tier against the plain loops.
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Covers Negate, Reverse, Normalize and Product. The first two move or flip stored values without
// rounding, so they are compared by bits, including NaN payloads and subnormals. Normalize is
// compared with (x - mean) / deviation, using the mean and deviation that the same object reports
// through MeanStdDev, which separates its own arithmetic from that of the statistics. Product is
// compared with a long double loop within a tolerance that grows with the count.
class NegateNormalizeTest : public clTierTest
{
};

// Builds a value from its bit pattern, for NaN payloads and subnormals that are awkward to write
// as literals. For float the pattern is narrowed first, so only the low 32 bits count.
template <typename T>
T FromBits(uint64_t u)
{
    T x;
    if constexpr (sizeof(T) == 4)
    {
        auto u32 = static_cast<uint32_t>(u);
        std::memcpy(&x, &u32, 4);
    }
    else
        std::memcpy(&x, &u, 8);
    return x;
}

TEST_P(NegateNormalizeTest, NegateFlipsOnlyTheSignBit)
{
    // Flush-to-zero and denormals-are-zero on: a subnormal still keeps its
    // magnitude, since nothing is computed.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    const float fInf = std::numeric_limits<float>::infinity();
    const float fPayloadNaN = FromBits<float>(0x7fc12345u);
    const float fSubnormal = FromBits<float>(0x00000123u);
    std::vector<float> v{0.0f, -0.0f, 1.0f, -fInf, fPayloadNaN, fSubnormal};
    std::vector<float> vOut(6);
    // The separate-destination call comes first because the in-place call after it overwrites the
    // input.
    pOp->Negate(vOut.data(), v.data(), 6);
    pOp->Negate(v.data(), 6);
    for (const auto *pv : {&v, &vOut})
    {
        // Computing 0 - x would give +0 here, so the sign has to be flipped directly. The bit
        // comparison is needed because 0 == -0.
        EXPECT_EQ(Bits((*pv)[0]), Bits(-0.0f));
        EXPECT_EQ(Bits((*pv)[1]), Bits(0.0f));
        EXPECT_EQ((*pv)[2], -1.0f);
        EXPECT_EQ((*pv)[3], fInf);
        EXPECT_EQ(Bits((*pv)[4]), 0xffc12345u);
        EXPECT_EQ(Bits((*pv)[5]), 0x80000123u);
    }
    const double dSubnormal = FromBits<double>(0x000000000000abcdull);
    // This is a signalling NaN; arithmetic on it would set the quiet bit, while a pure sign flip
    // leaves the low bits as they are.
    std::vector<double> vD{dSubnormal, FromBits<double>(0xfff0000000000001ull)};
    pOp->Negate(vD.data(), 2);
    EXPECT_EQ(Bits(vD[0]), 0x800000000000abcdull);
    EXPECT_EQ(Bits(vD[1]), 0x7ff0000000000001ull);
}

TEST_P(NegateNormalizeTest, NegateEveryCountAndPlacement)
{
    for (long n : EdgeCounts())
    {
        auto v = Ramp<double>(n + 1, 1), vRef = v;
        for (long i = 0; i < n; ++i)
            vRef[i] = -v[i];
        // The extra element of vOut is filled with v[n], so both results can be compared with the
        // one reference, guard included.
        std::vector<double> vIn(v), vOut(n + 1, v[n]);
        pOp->Negate(vIn.data(), n);
        pOp->Negate(vOut.data(), v.data(), n);
        ASSERT_TRUE(SameBits(vIn, vRef)) << n;
        ASSERT_TRUE(SameBits(vOut, vRef)) << n;
        auto vF = Ramp<float>(n, 2), vSame = vF;
        pOp->Negate(vSame.data(), vSame.data(), n);
        for (long i = 0; i < n; ++i)
            ASSERT_EQ(vSame[i], -vF[i]);
    }
    // Destination one element before the source: the data moves down.
    std::vector<float> vDown{9, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11};
    // Ten elements move, so the eleventh keeps its 11. Each source must be read before the write
    // that lands on it.
    pOp->Negate(vDown.data(), vDown.data() + 1, 10);
    EXPECT_EQ(vDown, (std::vector<float>{-1, -2, -3, -4, -5, -6, -7, -8, -10, -11, 11}));
    // Destination one element after: each element negates the one just
    // written, as the ascending pass does.
    std::vector<double> vUp{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    pOp->Negate(vUp.data() + 1, vUp.data(), 9);
    EXPECT_EQ(vUp, (std::vector<double>{1, -1, 1, -1, 1, -1, 1, -1, 1, -1}));
}

TEST_P(NegateNormalizeTest, ReverseRealVectors)
{
    std::vector<float> v{1, 2, 3};
    pOp->Reverse(v.data(), 3);
    EXPECT_EQ(v, (std::vector<float>{3, 2, 1}));
    std::vector<double> vOne{7};
    pOp->Reverse(vOne.data(), 1);
    EXPECT_EQ(vOne[0], 7.0);
    for (long n : EdgeCounts())
    {
        auto vF = Ramp<float>(n + 1, 3);
        auto vRef = vF;
        // Only the first n elements are reversed; the last is a guard, and vCopy gets the same
        // value there.
        std::reverse(vRef.begin(), vRef.begin() + n);
        std::vector<float> vCopy(n + 1, vF[n]);
        pOp->Reverse(vCopy.data(), vF.data(), n);
        pOp->Reverse(vF.data(), n);
        ASSERT_TRUE(SameBits(vF, vRef)) << n;
        ASSERT_TRUE(SameBits(vCopy, vRef)) << n;
        auto vD = Ramp<double>(n, 4);
        auto vRefD = vD;
        std::reverse(vRefD.begin(), vRefD.end());
        pOp->Reverse(vD.data(), n);
        ASSERT_TRUE(SameBits(vD, vRefD)) << n;
    }
}

TEST_P(NegateNormalizeTest, ReverseComplexConjugates)
{
    std::vector<stSCplx> v{{1, 1}, {2, 2}, {3, 3}}, vCopy(3);
    pOp->Reverse(vCopy.data(), v.data(), 3);
    pOp->Reverse(v.data(), 3);
    // The middle element does not move but must still be conjugated: (2, 2) becomes (2, -2).
    const float afWant[3][2] = {{3, -3}, {2, -2}, {1, -1}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(v[i].R == afWant[i][0] && v[i].I == afWant[i][1]) << i;
        EXPECT_TRUE(vCopy[i].R == afWant[i][0] && vCopy[i].I == afWant[i][1]) << i;
    }
    const double dSubnormal = FromBits<double>(0x0000000000000042ull);
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    // A single element has no partner to swap with, yet its imaginary sign must flip, and the
    // subnormal must survive the flush modes just switched on.
    std::vector<stDCplx> vOne{{5, dSubnormal}};
    pOp->Reverse(vOne.data(), 1);
    EXPECT_EQ(vOne[0].R, 5.0);
    EXPECT_EQ(Bits(vOne[0].I), 0x8000000000000042ull);
    std::vector<stDCplx> vEven{{1, 2}, {3, 4}, {5, 6}, {7, -8}};
    pOp->Reverse(vEven.data(), 4);
    EXPECT_TRUE(vEven[0].R == 7 && vEven[0].I == 8 && vEven[3].R == 1 && vEven[3].I == -2);
    EXPECT_TRUE(vEven[1].R == 5 && vEven[1].I == -6 && vEven[2].R == 3 && vEven[2].I == -4);
}

TEST_P(NegateNormalizeTest, NormalizeValues)
{
    std::vector<double> v{1, 2, 3, 4}, vOut(4);
    pOp->Normalize(vOut.data(), v.data(), 4);
    pOp->Normalize(v.data(), 4);
    // The mean is 2.5 and the deviation is sqrt(5/4), about 1.118, so the squares are divided by
    // the count and not by the count less one. The first value is -1.5 / 1.118.
    const double adWant[] = {-1.3416407864998738, -0.4472135954999579, 0.4472135954999579, 1.3416407864998738};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_DOUBLE_EQ(v[i], adWant[i]);
        EXPECT_DOUBLE_EQ(vOut[i], adWant[i]);
    }
    std::vector<float> vFlat(4, 2.0f), vOne{3.0f};
    pOp->Normalize(vFlat.data(), 4);
    pOp->Normalize(vOne.data(), 1);
    // Equal values have deviation 0, so each element becomes 0 / 0.
    for (float f : vFlat)
        EXPECT_TRUE(std::isnan(f));
    EXPECT_TRUE(std::isnan(vOne[0]));
    std::vector<double> vKeep{1, 2};
    pOp->Normalize(vKeep.data(), 0);
    pOp->Normalize(vKeep.data(), vKeep.data(), -1);
    EXPECT_EQ(vKeep, (std::vector<double>{1, 2}));
}

template <typename T>
void CheckNormalizeAgainstExact(clDSPOp &Op)
{
    for (long n : EdgeCounts())
    {
        // Shorter vectors are left out because a single element normalises to NaN, which would
        // fail any nearness check.
        if (n < 2)
            continue;
        auto v = Ramp<T>(n + 1, 5);
        T Dev, Mean;
        Op.MeanStdDev(&Dev, &Mean, v.data(), n);
        std::vector<T> vOut(n + 1, T(77)), vIn(v);
        Op.Normalize(vOut.data(), v.data(), n);
        Op.Normalize(vIn.data(), n);
        // The double form must equal the subtraction and division exactly. Float gets a small
        // allowance that scales with the size of the expected value.
        const T tol = sizeof(T) == 4 ? T(4e-7) : T(0);
        for (long i = 0; i < n; ++i)
        {
            const T Exact = (v[i] - Mean) / Dev;
            ASSERT_NEAR(vOut[i], Exact, tol * (1 + std::fabs(Exact))) << n << " " << i;
            ASSERT_NEAR(vIn[i], Exact, tol * (1 + std::fabs(Exact))) << n << " " << i;
        }
        // Guards: vOut was filled with 77 and vIn is a copy of v, so the element after the count
        // must be unchanged in both.
        EXPECT_EQ(vOut[n], T(77));
        EXPECT_EQ(vIn[n], v[n]);
    }
}

TEST_P(NegateNormalizeTest, NormalizeMatchesExactDivision)
{
    CheckNormalizeAgainstExact<float>(*pOp);
    CheckNormalizeAgainstExact<double>(*pOp);
}

// An object that counts its MeanStdDev calls: the normalisation asks it,
// also for an empty vector.
class clCountingStats : public clDSPOp_SSE
{
public:
    clCountingStats() : clDSPOp_SSE(kMagic) {}
    // Counts the call and passes it on, so the statistics stay real. Normalize has to reach this
    // through virtual dispatch; a direct call to the base function would leave iCalls at 0.
    void MeanStdDev(double *pdStdDev, double *pdMean, const double *pdSrc, long lCount) override
    {
        ++iCalls;
        clDSPOp_SSE::MeanStdDev(pdStdDev, pdMean, pdSrc, lCount);
    }
    int iCalls = 0;
};

TEST_P(NegateNormalizeTest, NormalizeAsksTheObjectsMeanStdDev)
{
    clCountingStats Op;
    std::vector<double> v{1, 2};
    Op.Normalize(v.data(), 0);
    // Mean 1.5 and deviation 0.5 turn 1, 2 into -1, 1. Together with the empty call before it,
    // this makes the two calls expected below.
    Op.Normalize(v.data(), v.data(), 2);
    EXPECT_EQ(Op.iCalls, 2);
    EXPECT_EQ(v, (std::vector<double>{-1, 1}));
}

TEST_P(NegateNormalizeTest, ProductValues)
{
    const std::vector<double> v{2, 3, 4};
    EXPECT_EQ(pOp->Product(v.data(), 3), 24.0);
    const std::vector<float> vTens(40, 10.0f);
    // 10^40 is beyond the largest float, about 3.4 * 10^38, so the result is infinity and is not
    // clamped.
    EXPECT_EQ(pOp->Product(vTens.data(), 40), std::numeric_limits<float>::infinity());
    // The empty product is 1, and a negative count is treated the same way.
    EXPECT_EQ(pOp->Product(vTens.data(), 0), 1.0f);
    EXPECT_EQ(pOp->Product(v.data(), -2), 1.0);
    for (long n : EdgeCounts())
    {
        std::vector<double> vR(n);
        std::vector<float> vRF(n);
        auto vRamp = Ramp<double>(n, 6);
        long double lRef = 1;
        for (long i = 0; i < n; ++i)
        {
            vR[i] = 1.0 + vRamp[i] / 64;   // products stay in range
            vRF[i] = static_cast<float>(vR[i]);
            lRef *= vR[i];
        }
        // Each multiplication may add a rounding error, so the allowance on the ratio grows with
        // n; the + 1 keeps it above zero for an empty vector.
        ASSERT_NEAR(pOp->Product(vR.data(), n) / lRef, 1.0, 1e-15 * (n + 1)) << n;
        long double lRefF = 1;
        // The float reference multiplies the values already rounded to float, so the narrowing
        // from double is not counted as an error of Product.
        for (float f : vRF)
            lRefF *= f;
        ASSERT_NEAR(pOp->Product(vRF.data(), n) / lRefF, 1.0, 1e-7 * (n + 1)) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, NegateNormalizeTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
