// Addition and subtraction: every tier bit-exact against the element loop,
// exact writes (guards after the count), overlap as one ascending pass.
#include <limits>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Checks the Add and Sub forms of clDSPOp, real and complex, with a scalar, in place with a vector
// and with three operands. Sources are Ramp vectors with a different seed for each operand, and
// the tier's result is compared bit for bit with a scalar loop written in the test. That works in
// all tiers because each element takes a single rounded operation. Later tests fix exact values,
// counts of zero or below, and overlapping operands, where each result must be stored before the
// next element is read.
class AddSubTest : public clTierTest
{
};

// Runs fn(n) over the edge counts with vectors of n + 2 guard elements and
// checks the guards afterwards.
template <typename T>
struct stBuf
{
    // Ramp yields values in [-4, 4), so the two 777 guards at n and n + 1 cannot be mistaken for
    // data, and a sum or difference written over them is noticed.
    explicit stBuf(long n, unsigned uSeed) : v(Ramp<T>(n + 2, uSeed)) { v[n] = v[n + 1] = T(777); }
    T *p() { return v.data(); }
    std::vector<T> v;
};

TEST_P(AddSubTest, RealFormsMatchTheElementLoop)
{
    for (long n : EdgeCounts())
    {
        stBuf<float> a(n, 1), b(n, 2), d(n, 3);
        stBuf<double> ad(n, 4), bd(n, 5), dd(n, 6);
        std::vector<float> vExpect(n + 2);
        std::vector<double> vExpectD(n + 2);

        // in place with a scalar
        auto vX = a.v;
        pOp->Add(vX.data(), n, 0.375f);
        // The loop runs to n + 2, so the expected vector contains the guards and SameBits checks
        // data and guards together.
        for (long i = 0; i < n + 2; ++i)
            vExpect[i] = i < n ? a.v[i] + 0.375f : a.v[i];
        ASSERT_TRUE(SameBits(vX, vExpect)) << "Add k n=" << n;
        vX = a.v;
        pOp->Sub(vX.data(), n, 0.375f);
        // Only the first n entries are rewritten; the guards set by the loop above are still in
        // vExpect.
        for (long i = 0; i < n; ++i)
            vExpect[i] = a.v[i] - 0.375f;
        ASSERT_TRUE(SameBits(vX, vExpect)) << "Sub k n=" << n;

        // in place with a vector
        auto vY = bd.v;
        // The two-vector form computes destination minus source. Distinct seeds make a swapped
        // order visible, which Add alone could not show.
        pOp->Sub(vY.data(), ad.p(), n);
        for (long i = 0; i < n + 2; ++i)
            vExpectD[i] = i < n ? bd.v[i] - ad.v[i] : bd.v[i];
        ASSERT_TRUE(SameBits(vY, vExpectD)) << "Sub v n=" << n;
        vY = bd.v;
        pOp->Add(vY.data(), ad.p(), n);
        for (long i = 0; i < n; ++i)
            vExpectD[i] = bd.v[i] + ad.v[i];
        ASSERT_TRUE(SameBits(vY, vExpectD)) << "Add v n=" << n;

        // three-operand
        auto vZ = d.v;
        // vZ starts as a copy of d, not of an operand, so elements past the count must keep the
        // old contents of the destination.
        pOp->Sub(vZ.data(), a.p(), b.p(), n);
        for (long i = 0; i < n + 2; ++i)
            vExpect[i] = i < n ? a.v[i] - b.v[i] : d.v[i];
        ASSERT_TRUE(SameBits(vZ, vExpect)) << "Sub 3 n=" << n;
        auto vZD = dd.v;
        pOp->Add(vZD.data(), ad.p(), bd.p(), n);
        for (long i = 0; i < n + 2; ++i)
            vExpectD[i] = i < n ? ad.v[i] + bd.v[i] : dd.v[i];
        ASSERT_TRUE(SameBits(vZD, vExpectD)) << "Add 3 n=" << n;
    }
}

TEST_P(AddSubTest, ComplexFormsMatchTheElementLoop)
{
    for (long n : EdgeCounts())
    {
        auto vA = Ramp<float>(2 * n + 2, 11), vB = Ramp<float>(2 * n + 2, 12);
        auto *spA = reinterpret_cast<stSCplx *>(vA.data());
        auto *spB = reinterpret_cast<const stSCplx *>(vB.data());
        auto vX = vA;
        // The constant must be applied by part: 10 to the even positions and 20 to the odd ones. A
        // tail that started at the wrong part would swap them.
        pOp->Add(reinterpret_cast<stSCplx *>(vX.data()), n, stSCplx{10, 20});
        for (long i = 0; i < 2 * n; ++i)
            ASSERT_EQ(Bits(vX[i]), Bits(vA[i] + (i & 1 ? 20.0f : 10.0f)));
        ASSERT_EQ(vX[2 * n], vA[2 * n]);
        vX = vA;
        pOp->Sub(reinterpret_cast<stSCplx *>(vX.data()), spB, n);
        for (long i = 0; i < 2 * n; ++i)
            ASSERT_EQ(Bits(vX[i]), Bits(vA[i] - vB[i]));
        ASSERT_EQ(vX[2 * n + 1], vA[2 * n + 1]);
        // Filled with 5 so that the complex element after the count acts as a guard; vD[2 * n] is
        // its real part.
        std::vector<float> vD(2 * n + 2, 5.0f);
        pOp->Add(reinterpret_cast<stSCplx *>(vD.data()), spA, spB, n);
        for (long i = 0; i < 2 * n; ++i)
            ASSERT_EQ(Bits(vD[i]), Bits(vA[i] + vB[i]));
        ASSERT_EQ(vD[2 * n], 5.0f);

        auto vAD = Ramp<double>(2 * n + 2, 13), vBD = Ramp<double>(2 * n + 2, 14);
        auto vXD = vAD;
        // Subtracting a negative real part raises the even elements by 1.5, while the odd ones
        // drop by 2.25, so a sign error in either part shows.
        pOp->Sub(reinterpret_cast<stDCplx *>(vXD.data()), n, stDCplx{-1.5, 2.25});
        for (long i = 0; i < 2 * n; ++i)
            ASSERT_EQ(Bits(vXD[i]), Bits(vAD[i] - (i & 1 ? 2.25 : -1.5)));
        vXD = vAD;
        pOp->Add(reinterpret_cast<stDCplx *>(vXD.data()), reinterpret_cast<const stDCplx *>(vBD.data()), n);
        for (long i = 0; i < 2 * n; ++i)
            ASSERT_EQ(Bits(vXD[i]), Bits(vAD[i] + vBD[i]));
        ASSERT_EQ(vXD[2 * n], vAD[2 * n]);
        // This vector holds exactly n complex elements, so the check here covers values only and
        // has no guard.
        std::vector<double> vDD(2 * n, 0.0);
        pOp->Sub(reinterpret_cast<stDCplx *>(vDD.data()), reinterpret_cast<const stDCplx *>(vAD.data()),
            reinterpret_cast<const stDCplx *>(vBD.data()), n);
        for (long i = 0; i < 2 * n; ++i)
            ASSERT_EQ(Bits(vDD[i]), Bits(vAD[i] - vBD[i]));
    }
}

TEST_P(AddSubTest, ExactValues)
{
    std::vector<float> vA = {5, 5}, vB = {1, 2}, vD(2);
    pOp->Sub(vD.data(), vA.data(), vB.data(), 2);
    EXPECT_EQ(vD, (std::vector<float>{4, 3}));
    std::vector<float> vX = {1, 2};
    // The scalar is the right-hand operand: 1 - 3 = -2 and 2 - 3 = -1.
    pOp->Sub(vX.data(), 2, 3.0f);
    EXPECT_EQ(vX, (std::vector<float>{-2, -1}));
    std::vector<double> vY = {1, 2}, vS = {3, 3};
    pOp->Sub(vY.data(), vS.data(), 2);
    EXPECT_EQ(vY, (std::vector<double>{-2, -1}));

    stSCplx aC[2] = {{1, 2}, {-1, 0}};
    pOp->Add(aC, 2, stSCplx{10, 20});
    EXPECT_TRUE(aC[0].R == 11 && aC[0].I == 22 && aC[1].R == 9 && aC[1].I == 20);
    stSCplx aC2[2] = {{1, 2}, {-1, 0}};
    pOp->Sub(aC2, 2, stSCplx{10, 20});
    EXPECT_TRUE(aC2[0].R == -9 && aC2[0].I == -18 && aC2[1].R == -11 && aC2[1].I == -20);

    // Rounded in the element type: float 1 + 2^-24 is 1, double keeps it.
    float f1 = 1.0f;
    // 1 + 2^-24 lies halfway between 1 and the next float, 1 + 2^-23, and rounding to even picks
    // 1. A double has 52 fraction bits and holds the sum exactly.
    pOp->Add(&f1, 1, std::ldexp(1.0f, -24));
    EXPECT_EQ(f1, 1.0f);
    double d1 = 1.0;
    pOp->Add(&d1, 1, std::ldexp(1.0, -24));
    EXPECT_EQ(d1, 1.0 + std::ldexp(1.0, -24));

    // A destination equal to its source: doubles, or zeros (NaN for inf).
    const float fInf = std::numeric_limits<float>::infinity();
    // Ten elements exceed one block of eight and leave two over, so the checks at indices 0, 2 and
    // 9 reach the start and the end. inf + inf stays inf, but inf - inf is NaN, so subtracting a
    // vector from itself may not be replaced by filling with zeros.
    std::vector<float> vSelf = {1.5f, -2, fInf, 3, 4, 5, 6, 7, 8, 9};
    auto vSelf2 = vSelf;
    pOp->Add(vSelf.data(), vSelf.data(), 10);
    pOp->Sub(vSelf2.data(), vSelf2.data(), 10);
    EXPECT_EQ(vSelf[0], 3.0f);
    EXPECT_EQ(vSelf[2], fInf);
    EXPECT_EQ(vSelf[9], 18.0f);
    EXPECT_EQ(vSelf2[0], 0.0f);
    EXPECT_TRUE(std::isnan(vSelf2[2]));
    EXPECT_EQ(vSelf2[9], 0.0f);
}

TEST_P(AddSubTest, NonPositiveCountsTouchNothing)
{
    // The negative count matters because a loop that tests for n != 0, or a conversion to an
    // unsigned type, would run far past these short vectors.
    for (long n : {0L, -3L})
    {
        std::vector<float> vF = {1, 2};
        std::vector<stDCplx> vC = {{1, 2}};
        pOp->Add(vF.data(), n, 1.0f);
        pOp->Sub(vF.data(), vF.data(), n);
        pOp->Add(vF.data(), vF.data(), vF.data(), n);
        pOp->Sub(vC.data(), n, stDCplx{1, 1});
        pOp->Add(vC.data(), vC.data(), vC.data(), n);
        // Null sources: nothing may be read either.
        pOp->Add(vF.data(), static_cast<const float *>(nullptr), n);
        pOp->Sub(vF.data(), nullptr, static_cast<const float *>(nullptr), n);
        EXPECT_EQ(vF, (std::vector<float>{1, 2}));
        EXPECT_TRUE(vC[0].R == 1 && vC[0].I == 2);
    }
}

TEST_P(AddSubTest, OverlapIsOneAscendingPass)
{
    for (long n : {3L, 40L, 1000L})
    {
        // Destination one above the source: a running sum.
        std::vector<float> vF(n + 1, 1.0f);
        // With all ones, element 1 becomes 1 + 1 = 2, element 2 becomes 1 + 2 = 3, and so on. A
        // version that loaded a block before storing would leave 2 in several places. Sums up to
        // 1001 are exact in float.
        pOp->Add(vF.data() + 1, vF.data(), n);
        for (long i = 0; i <= n; ++i)
            ASSERT_EQ(vF[i], float(i + 1)) << n;
        std::vector<double> vD(n + 1, 1.0);
        // Both operands are the element just written, so each step doubles: 1, 2, 4 and so on. The
        // largest value, 2^1000, is still finite in double.
        pOp->Add(vD.data() + 1, vD.data(), vD.data(), n);   // three-operand, dst above both
        for (long i = 0; i <= n; ++i)
            ASSERT_EQ(vD[i], std::ldexp(1.0, int(std::min(i, 1000L))) ) << n;
        // Destination one below the source: every element reads the old value.
        std::vector<double> vE(n + 1);
        for (long i = 0; i <= n; ++i)
            vE[i] = double(i);
        // Here the source is ahead of the destination, so each element is read before it is
        // overwritten: element 0 becomes 0 - 1 and element 1 becomes 1 - 2. The last element is
        // only a source.
        pOp->Sub(vE.data(), vE.data() + 1, n);   // e[i] = i - (i + 1)
        for (long i = 0; i < n; ++i)
            ASSERT_EQ(vE[i], -1.0);
        // Complex, destination one element above.
        std::vector<stSCplx> vC(n + 1, stSCplx{1, 2});
        // The overlap is one complex element, two floats, so real and imaginary parts build
        // separate running sums: (1, 2), (2, 4), (3, 6).
        pOp->Add(vC.data() + 1, vC.data(), n);
        for (long i = 0; i <= n; ++i)
            ASSERT_TRUE(vC[i].R == float(i + 1) && vC[i].I == float(2 * (i + 1))) << i;
    }
    // Three-operand with dst == b: a - old b.
    std::vector<float> vA = {5, 6, 7}, vB = {1, 2, 3};
    // Each b must be read before its slot receives the result: 5 - 1, 6 - 2 and 7 - 3 all give 4.
    pOp->Sub(vB.data(), vA.data(), vB.data(), 3);
    EXPECT_EQ(vB, (std::vector<float>{4, 4, 4}));
}

// AllTiers lists every value of the enum, and SetUp decides what can run, so an unsupported tier
// is reported as skipped and does not vanish from the results.
INSTANTIATE_TEST_SUITE_P(Tiers, AddSubTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
