// Running integrator and alternating sum: exact values, placement of the
// vectors, and the same values from every tier.
#include <cmath>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Checks Integrate, which writes half of the running sum at each position, and AlternatingSum,
// which adds the elements with signs +, -, + and so on. Small literal vectors pin down the
// arithmetic, while generated vectors go through both pOp and pBase and must agree bit for bit.
// The suite is instantiated for each value that AllTiers() returns, so one set of expectations
// serves them all.
class IntegrateTest : public clTierTest
{
};

TEST_P(IntegrateTest, HalvedRunningSumRestartsEveryCall)
{
    // The fourth destination element is a guard: the sums 2, 4, 6 halve to 1, 2, 3, and -7 must
    // survive a count of 3.
    std::vector<float> vSrc{2, 2, 2}, vDst(4, -7.0f);
    pOp->Integrate(vDst.data(), vSrc.data(), 3);
    EXPECT_EQ(vDst, (std::vector<float>{1, 2, 3, -7}));

    std::vector<double> vBlock{2, 2}, vOut(2);
    pOp->Integrate(vOut.data(), vBlock.data(), 2);
    EXPECT_EQ(vOut, (std::vector<double>{1, 2}));
    // A sum of 4 carried over from the first call would give 3 and 4 here.
    pOp->Integrate(vOut.data(), vBlock.data(), 2);
    EXPECT_EQ(vOut, (std::vector<double>{1, 2}));
}

TEST_P(IntegrateTest, PlacementGivesOneAscendingPass)
{
    std::vector<double> vX{4, 0, -2};
    pOp->Integrate(vX.data(), vX.data(), 3);
    EXPECT_EQ(vX, (std::vector<double>{2, 2, 1}));

    // Destination one element after the source: written values are read back.
    std::vector<float> vBuf{2, 2, 2, 0};
    // The sum 2 writes 1; reading that 1 makes the sum 3, which writes 1.5; reading 1.5 makes it
    // 4.5, which writes 2.25. Sources loaded ahead of the writes would give 1, 2, 3.
    pOp->Integrate(vBuf.data() + 1, vBuf.data(), 3);
    EXPECT_EQ(vBuf, (std::vector<float>{2, 1, 1.5f, 2.25f}));
}

TEST_P(IntegrateTest, EveryTierGivesTheBaselineValues)
{
    for (long n : EdgeCounts())
    {
        auto vF = Ramp<float>(n, 1);
        auto vD = Ramp<double>(n, 2);
        std::vector<float> vOutF(n), vRefF(n);
        std::vector<double> vOutD(n), vRefD(n);
        pOp->Integrate(vOutF.data(), vF.data(), n);
        pBase->Integrate(vRefF.data(), vF.data(), n);
        pOp->Integrate(vOutD.data(), vD.data(), n);
        pBase->Integrate(vRefD.data(), vD.data(), n);
        ASSERT_TRUE(SameBits(vOutF, vRefF)) << n;
        ASSERT_TRUE(SameBits(vOutD, vRefD)) << n;
    }
}

TEST_P(IntegrateTest, AlternatingSumValues)
{
    const std::vector<double> v5{1, 2, 3, 4, 5};
    EXPECT_EQ(pOp->AlternatingSum(v5.data(), 5), 3.0);
    EXPECT_EQ(pOp->AlternatingSum(v5.data(), 4), -2.0);
    const std::vector<float> v1{7};
    EXPECT_EQ(pOp->AlternatingSum(v1.data(), 1), 7.0f);
    // Single precision throughout: 16777216 + 1 rounds back to 16777216.
    const std::vector<float> vBig{16777216.0f, -1.0f, 1.0f};
    // Subtracting -1 and adding 1 each raise the sum by 1, and each time the tie rounds to even. A
    // double accumulator would end at 16777218.
    EXPECT_EQ(pOp->AlternatingSum(vBig.data(), 3), 16777216.0f);
    // A lone negative zero is added to +0.
    const std::vector<double> vNegZero{-0.0};
    // Compared as bits because == treats -0.0 and 0.0 as equal.
    EXPECT_EQ(Bits(pOp->AlternatingSum(vNegZero.data(), 1)), Bits(0.0));
}

TEST_P(IntegrateTest, NonPositiveCountsTouchNothing)
{
    for (long n : {0L, -3L})
    {
        std::vector<float> vF{5, 5};
        std::vector<double> vD{5, 5};
        pOp->Integrate(vF.data(), vF.data(), n);
        pOp->Integrate(vD.data(), vD.data(), n);
        EXPECT_EQ(vF, (std::vector<float>{5, 5}));
        EXPECT_EQ(vD, (std::vector<double>{5, 5}));
        EXPECT_EQ(Bits(pOp->AlternatingSum(vF.data(), n)), Bits(0.0f));
        EXPECT_EQ(Bits(pOp->AlternatingSum(vD.data(), n)), Bits(0.0));
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, IntegrateTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
