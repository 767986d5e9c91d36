// Absolute value, square root and clipping (the clDSPOp forms and the
// clDSPOp_SSE overrides).
#include <cfloat>
#include <limits>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Runs Abs, Sqrt, Clip and ClipZero, in place and into a second vector, on the copy of clDSPOp
// built for the tier under test. The fixture adds nothing to clTierTest, whose SetUp makes pOp or
// skips the test. Expected values are written out by hand, computed element by element with the
// std functions, or, for clipping, taken from the base-class forms reached by a qualified call.
// Many vectors are one element longer than the count passed, so a write past the count shows up in
// the comparison.
class AbsClipTest : public clTierTest
{
};

const float fInf = std::numeric_limits<float>::infinity();
const double dInf = std::numeric_limits<double>::infinity();
const float fNaN = std::numeric_limits<float>::quiet_NaN();
const double dNaN = std::numeric_limits<double>::quiet_NaN();

TEST_P(AbsClipTest, AbsClearsTheSignBit)
{
    // A NaN with the sign bit set and a recognisable payload. Clearing bit 31 alone turns
    // 0xFFC12345 into 0x7FC12345, so an Abs that replaced the NaN with another one would fail.
    const float fNegNaN = std::bit_cast<float>(0xFFC12345u);
    std::vector<float> v = {-0.0f, -3.5f, -fInf, fNegNaN};
    auto vSrc = v;
    std::vector<float> vDst(4);
    pOp->Abs(vDst.data(), vSrc.data(), 4);
    pOp->Abs(v.data(), 4);
    for (const auto &r : {v, vDst})
    {
        // Compared as bits because -0.0f == 0.0f is true and would hide a sign that was left set.
        EXPECT_EQ(Bits(r[0]), 0u);
        EXPECT_EQ(r[1], 3.5f);
        EXPECT_EQ(r[2], fInf);
        EXPECT_EQ(Bits(r[3]), 0x7FC12345u);
    }
    for (long n : EdgeCounts())
    {
        // Element n is outside the count and stays as Ramp made it in both vectors, so SameBits
        // also proves that Abs stopped in time.
        auto vD = Ramp<double>(n + 1, 81);
        auto vE = vD;
        for (long i = 0; i < n; ++i)
            vE[i] = std::fabs(vD[i]);
        pOp->Abs(vD.data(), n);
        ASSERT_TRUE(SameBits(vD, vE)) << n;
    }
    // Each result is the next input: |-1| = 1 overwrites -2, is read back as the second source
    // element, and so on to the end. Loading a block of old values first would give 1, 2, 3, 4
    // instead.
    std::vector<double> vOver = {-1, -2, -3, -4, -5};
    pOp->Abs(vOver.data() + 1, vOver.data(), 4);   // one ascending pass
    EXPECT_EQ(vOver, (std::vector<double>{-1, 1, 1, 1, 1}));
}

TEST_P(AbsClipTest, DoubleSqrtIsCorrectlyRounded)
{
    // IEEE square root keeps the sign of a negative zero, passes +inf through and gives NaN for
    // -1. The zero is checked by its bits, as a plain comparison ignores the sign.
    std::vector<double> v = {4, -0.0, dInf, -1};
    pOp->Sqrt(v.data(), 4);
    EXPECT_EQ(v[0], 2.0);
    EXPECT_EQ(Bits(v[1]), Bits(-0.0));
    EXPECT_EQ(v[2], dInf);
    EXPECT_TRUE(std::isnan(v[3]));
    for (long n : EdgeCounts())
    {
        auto vS = Ramp<double>(n + 1, 82);
        for (auto &x : vS)
            x = std::fabs(x) * 1e3;
        std::vector<double> vD(n + 1, 7.0);
        pOp->Sqrt(vD.data(), vS.data(), n);
        // Exact equality is justified here because IEEE 754 requires a correctly rounded square
        // root, so std::sqrt and a vector root instruction must agree.
        for (long i = 0; i < n; ++i)
            ASSERT_EQ(vD[i], std::sqrt(vS[i]));
        ASSERT_EQ(vD[n], 7.0);
    }
}

TEST_P(AbsClipTest, FloatSqrtIsWithinAFewUlps)
{
    // 64 is a whole number of 4, 8 or 16 element blocks; 100 and 1000 leave a remainder for 16 (4
    // and 8 elements), so partial blocks are measured too.
    for (long n : {64L, 100L, 1000L})
    {
        auto vS = Ramp<float>(n + 1, 83);
        // The small offset keeps the inputs clear of zero, which is tested separately below.
        for (auto &x : vS)
            x = std::fabs(x) * 1e3f + 1e-3f;
        std::vector<float> vD(n + 1, 7.0f), vI = vS;
        pOp->Sqrt(vD.data(), vS.data(), n);
        pOp->Sqrt(vI.data(), n);
        for (long i = 0; i < n; ++i)
        {
            const float fExact = std::sqrt(vS[i]);
            // One ulp is the gap to the next float above the exact root, and four of them are
            // allowed. For a root of 2 the gap is 2^-22, so the limit is 2^-20, about 9.5e-7.
            const float fUlps4 = 4 * (std::nextafter(fExact, fInf) - fExact);
            ASSERT_LE(std::fabs(vD[i] - fExact), fUlps4) << i;
            ASSERT_LE(std::fabs(vI[i] - fExact), fUlps4) << i;
            // The in-place AVX-512 copy also estimates its last partial block.
            if (Tier() != eDSPTier::AVX512)
            {
                ASSERT_EQ(Bits(vI[i]), Bits(vD[i]));
            }
        }
        ASSERT_EQ(vD[n], 7.0f);
    }
    // Three elements: exact roots below AVX-512; the in-place AVX-512 copy estimates them.
    std::vector<float> v3 = {2, 3, 5}, v3d(3);
    // The form with a separate destination must give exact roots for three elements in each tier,
    // AVX-512 included; only the in-place result below depends on the tier.
    pOp->Sqrt(v3d.data(), v3.data(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(v3d[i], std::sqrt(v3[i]));
    pOp->Sqrt(v3.data(), 3);
    if (Tier() != eDSPTier::AVX512)
    {
        EXPECT_EQ(v3, v3d);
    }
    // +inf: NaN in the middle of a long vector, exact in a short one below AVX-512.
    std::vector<float> vLong(64, 4.0f);
    vLong[5] = fInf;
    pOp->Sqrt(vLong.data(), 64);
    EXPECT_TRUE(std::isnan(vLong[5]));
    // The neighbour of the infinity must still be a good root of 4: the NaN may not spread to
    // other elements of the block.
    EXPECT_NEAR(vLong[6], 2.0f, 1e-6f);
    std::vector<float> vShort = {fInf, 4, 9};
    pOp->Sqrt(vShort.data(), 3);
    if (Tier() != eDSPTier::AVX512)
    {
        EXPECT_EQ(vShort[0], fInf);
    }
    else
    {
        EXPECT_TRUE(std::isnan(vShort[0]));
    }
    // Zeros keep their sign, negatives and NaN give NaN, subnormals give zero.
    std::vector<float> vSpecial(32, 1.0f);
    vSpecial[0] = -0.0f;
    vSpecial[1] = 0.0f;
    vSpecial[2] = -4.0f;
    vSpecial[3] = fNaN;
    // FLT_MIN is the smallest normal float, 2^-126, not a subnormal. Its root is 2^-63, about
    // 1.08e-19, so the tolerance of 1e-22 below is roughly a thousandth of the result and a root
    // flushed to zero would fail.
    vSpecial[4] = FLT_MIN;
    pOp->Sqrt(vSpecial.data(), 32);
    EXPECT_EQ(Bits(vSpecial[0]), Bits(-0.0f));
    EXPECT_EQ(Bits(vSpecial[1]), 0u);
    EXPECT_TRUE(std::isnan(vSpecial[2]));
    EXPECT_TRUE(std::isnan(vSpecial[3]));
    EXPECT_NEAR(vSpecial[4], std::sqrt(FLT_MIN), 1e-22f);
    // A destination overlapping its source: exact roots, one ascending pass.
    std::vector<float> vOver = {16, 0, 0, 0, 0};
    // The chain is 16, 4, 2, then the root of 2 and the root of that, each read back after it was
    // written. The last two are compared exactly, so an estimate would not pass.
    pOp->Sqrt(vOver.data() + 1, vOver.data(), 4);
    EXPECT_EQ(vOver, (std::vector<float>{16, 4, 2, std::sqrt(2.0f), std::sqrt(std::sqrt(2.0f))}));
}

struct stClipCase
{
    const char *pszName;
    std::vector<double> vIn, vOut;
};

// Pins the results of taking the maximum with lo and then the minimum with hi. They differ from
// the base forms when lo > hi, which is why the two kinds have separate tests.
TEST_P(AbsClipTest, ClipOverridesUseProcessorMinMax)
{
    // NaN matches any NaN, while other values must match in every bit, so -0.0 and 0.0 count as
    // different. The ASSERT leaves only the lambda, and the calling test goes on.
    auto fnCheck = [](const std::vector<double> &vGot, const std::vector<double> &vWant, const char *psz) {
        ASSERT_EQ(vGot.size(), vWant.size());
        for (size_t i = 0; i < vGot.size(); ++i)
        {
            if (std::isnan(vWant[i]))
                EXPECT_TRUE(std::isnan(vGot[i])) << psz << " " << i;
            else
                EXPECT_EQ(Bits(vGot[i]), Bits(vWant[i])) << psz << " " << i;
        }
    };
    clDSPOp &Op = *pOp;
    std::vector<double> v = {-2, -1, 0.5, 1, 2, dNaN};
    Op.Clip(v.data(), 6, -1.0, 1.0);
    fnCheck(v, {-1, -1, 0.5, 1, 1, dNaN}, "range");
    v = {-2, -1, 0.5, 1, 2, dNaN};
    // For -2 the maximum with 1 is 1, and the minimum of that with 0 is 0. The base form gives 1
    // for the same input.
    Op.Clip(v.data(), 6, 1.0, 0.0);   // lo > hi: hi for every number
    fnCheck(v, {0, 0, 0, 0, 0, dNaN}, "inverted");
    v = {-3, -0.0, 0.0, 2, dNaN};
    Op.ClipZero(v.data(), 5);
    fnCheck(v, {0, -0.0, 0, 2, dNaN}, "zero");
    v = {-3, 5, dNaN};
    // A single bound is an upper limit. When it is NaN the elements must pass through unchanged,
    // not become NaN.
    Op.Clip(v.data(), 3, dNaN);
    fnCheck(v, {-3, 5, dNaN}, "NaN bound");
    v = {-3, 5, 0.5};
    // A NaN lower bound switches off only its own side: -3 stays, while 5 is still cut to 1.
    Op.Clip(v.data(), 3, dNaN, 1.0);
    fnCheck(v, {-3, 1, 0.5}, "NaN lower bound");
    v = {-3, 5, 0.5, -1};
    Op.Clip(v.data(), 4);
    fnCheck(v, {-1, 1, 0.5, -1}, "unit");
    std::vector<float> vSrc = {-2, 0.25f, 3}, vDst(4, 9.0f);
    // With only an upper limit, -2 is left alone. The fourth element of vDst is a guard that must
    // keep its 9, and the source must not change.
    Op.Clip(vDst.data(), vSrc.data(), 3, 0.5f);
    EXPECT_EQ(vDst, (std::vector<float>{-2, 0.25f, 0.5f, 9}));
    EXPECT_EQ(vSrc, (std::vector<float>{-2, 0.25f, 3}));
    Op.Clip(vDst.data(), vSrc.data(), 3);
    EXPECT_EQ(vDst, (std::vector<float>{-1, 0.25f, 1, 9}));
}

// The qualified calls bypass virtual dispatch, so each tier object runs the base-class code here
// instead of its override.
TEST_P(AbsClipTest, BaseClipFormsUseComparisons)
{
    clDSPOp &Op = *pOp;
    std::vector<double> v = {-2, 0.5, 2, dNaN};
    Op.clDSPOp::Clip(v.data(), 4, 1.0, 0.0);   // lo for the elements below lo, hi for the others
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[1], 1.0);
    EXPECT_EQ(v[2], 0.0);
    // NaN is neither below lo nor above hi, so both comparisons fail and the element is kept.
    EXPECT_TRUE(std::isnan(v[3]));
    std::vector<float> w = {-3, -0.0f, 2};
    Op.clDSPOp::ClipZero(w.data(), 3);
    EXPECT_EQ(Bits(w[1]), Bits(-0.0f));
    EXPECT_EQ(w[0], 0.0f);
    std::vector<float> u = {-3, 5, 0.5f};
    Op.clDSPOp::Clip(u.data(), 3, fNaN);
    EXPECT_EQ(u, (std::vector<float>{-3, 5, 0.5f}));
    Op.clDSPOp::Clip(u.data(), 3);
    EXPECT_EQ(u, (std::vector<float>{-1, 1, 0.5f}));
}

TEST_P(AbsClipTest, OverridesAgreeWithBaseFormsOnLongVectors)
{
    for (long n : EdgeCounts())
    {
        // Values span [-3, 3) against limits of -1.5 and 2, so both limits and the untouched
        // middle come up. The bounds are in order and no input is NaN, the range in which the two
        // forms must agree.
        auto vS = Ramp<float>(n, 84, 3.0f);
        std::vector<float> vA(n + 1, 5.0f), vB(n + 1, 5.0f);
        pOp->Clip(vA.data(), vS.data(), n, -1.5f, 2.0f);
        pOp->clDSPOp::Clip(vB.data(), vS.data(), n, -1.5f, 2.0f);
        ASSERT_TRUE(SameBits(vA, vB)) << n;
        auto vD = Ramp<double>(n + 1, 85);
        auto vE = vD;
        pOp->ClipZero(vD.data(), n);
        pOp->clDSPOp::ClipZero(vE.data(), n);
        ASSERT_TRUE(SameBits(vD, vE)) << n;
    }
    // One ascending pass when the destination starts inside the source.
    std::vector<float> vRun = {3, 0, 0, 0};
    // 3 is cut to 2, and that 2 is then read as the next source element. Reading the old zeros
    // would give 3, 2, 0, 0.
    pOp->Clip(vRun.data() + 1, vRun.data(), 3, 2.0f);
    EXPECT_EQ(vRun, (std::vector<float>{3, 2, 2, 2}));
}

TEST_P(AbsClipTest, NegativeCountsDoNothing)
{
    // The processor-minimum overrides once walked past the end for counts
    // below zero; every form now does nothing, as the others do.
    for (long n : {0L, -1L, -100L})
    {
        // 5 and -5 are chosen so that each call below would alter at least one of them if it
        // processed the vector, for example Abs the -5 and an upper limit of 1 the 5.
        std::vector<double> v = {5, -5};
        std::vector<float> f = {5, -5};
        pOp->Clip(v.data(), n, 1.0);
        pOp->Clip(v.data(), n, -1.0, 1.0);
        pOp->Clip(v.data(), n);
        pOp->ClipZero(v.data(), n);
        pOp->Clip(f.data(), f.data(), n, 0.0f);
        pOp->ClipZero(f.data(), f.data(), n);
        pOp->Clip(f.data(), f.data(), n);
        pOp->Clip(f.data(), f.data(), n, -1.0f, 1.0f);
        pOp->clDSPOp::Clip(v.data(), n, -1.0, 1.0);
        pOp->Abs(v.data(), n);
        pOp->Sqrt(f.data(), n);
        pOp->Sqrt(v.data(), v.data(), n);
        EXPECT_EQ(v, (std::vector<double>{5, -5}));
        EXPECT_EQ(f, (std::vector<float>{5, -5}));
    }
}

// Keep the name Tiers: the folder's tests select instantiations by it to run them as on a lesser
// processor.
INSTANTIATE_TEST_SUITE_P(Tiers, AbsClipTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
