// Fill, copy and move: every tier against the exact values, with guard
// elements after each vector to catch writes past the count.
#include <limits>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Checks filling, copying and moving for real and complex elements in both precisions, once per
// tier. Results are compared as bits where the sign of zero or a NaN payload matters. The overlap
// tests pin down two contracts: Move behaves as if the source were read in full first, while Copy
// behaves like one ascending element-by-element loop, so an upward overlap repeats elements.
// Expected values for overlaps come from literals, memmove or a scalar loop over a copy of the
// buffer.
constexpr float kGuardF = 1234.5f;
// Both guard values are exact in binary, so comparing an untouched element with == is reliable.
constexpr double kGuardD = -4321.25;

class FillTest : public clTierTest
{
};

TEST_P(FillTest, ZeroClearsExactlyTheCountToPositiveZero)
{
    for (long n : EdgeCounts())
    {
        // Starts from -0.0, which equals 0 under ==. Only the bit comparison below shows whether
        // the element was really overwritten with positive zero.
        std::vector<float> vF(n + 3, -0.0f);
        vF[0] = std::numeric_limits<float>::quiet_NaN();
        // Must follow the NaN store: for n = 0 the first guard is vF[0] itself and has to win.
        vF[n] = vF[n + 1] = vF[n + 2] = kGuardF;
        pOp->Zero(vF.data(), n);
        for (long i = 0; i < n; ++i)
            ASSERT_EQ(Bits(vF[i]), 0u) << "n=" << n << " i=" << i;
        EXPECT_EQ(vF[n], kGuardF);

        std::vector<double> vD(n + 1, -0.0);
        vD[n] = kGuardD;
        pOp->Zero(vD.data(), n);
        for (long i = 0; i < n; ++i)
            ASSERT_EQ(Bits(vD[i]), 0u);
        EXPECT_EQ(vD[n], kGuardD);

        // A NaN would survive clearing by multiplication with zero, so the imaginary parts show
        // that zero is actually stored.
        std::vector<stSCplx> vSC(n + 1, stSCplx{-0.0f, std::numeric_limits<float>::quiet_NaN()});
        vSC[n] = {kGuardF, kGuardF};
        pOp->Zero(vSC.data(), n);
        for (long i = 0; i < n; ++i)
            ASSERT_TRUE(Bits(vSC[i].R) == 0u && Bits(vSC[i].I) == 0u);
        EXPECT_EQ(vSC[n].R, kGuardF);
        EXPECT_EQ(vSC[n].I, kGuardF);

        std::vector<stDCplx> vDC(n + 1, stDCplx{-0.0, -1.0});
        vDC[n] = {kGuardD, kGuardD};
        pOp->Zero(vDC.data(), n);
        for (long i = 0; i < n; ++i)
            ASSERT_TRUE(Bits(vDC[i].R) == 0u && Bits(vDC[i].I) == 0u);
        EXPECT_EQ(vDC[n].I, kGuardD);
    }
}

TEST_P(FillTest, NonPositiveCountsWriteNothing)
{
    // The lowest long has no positive counterpart, and scaling it by an element size overflows.
    // The count must therefore be rejected before any arithmetic is done on it.
    for (long n : {0L, -5L, std::numeric_limits<long>::min()})
    {
        std::vector<float> vF(8, kGuardF), vSrcF(8, 1.0f);
        std::vector<double> vD(8, kGuardD), vSrcD(8, 1.0);
        std::vector<stSCplx> vSC(4, stSCplx{kGuardF, kGuardF});
        std::vector<stDCplx> vDC(4, stDCplx{kGuardD, kGuardD});
        pOp->Zero(vF.data(), n);
        pOp->Zero(vD.data(), n);
        pOp->Zero(vSC.data(), n);
        pOp->Zero(vDC.data(), n);
        // The fill and source values differ from the guards, so even a single written element
        // fails the loops below.
        pOp->Set(vF.data(), n, 2.0f);
        pOp->Set(vD.data(), n, 2.0);
        pOp->Set(vSC.data(), n, stSCplx{1, 2});
        pOp->Set(vDC.data(), n, stDCplx{1, 2});
        pOp->Copy(vF.data(), vSrcF.data(), n);
        pOp->Copy(vD.data(), vSrcD.data(), n);
        pOp->Copy(vF.data() + 1, vF.data(), n);   // overlapping: still nothing
        pOp->Copy(vF.data(), vF.data() + 4, vSrcF.data(), n);
        pOp->Copy(vD.data(), vD.data() + 4, vSrcD.data(), n);
        pOp->Move(vF.data(), vSrcF.data(), n);
        pOp->Move(vD.data() + 1, vD.data(), n);
        for (float f : vF)
            ASSERT_EQ(f, kGuardF) << "n=" << n;
        for (double d : vD)
            ASSERT_EQ(d, kGuardD);
        for (auto c : vSC)
            ASSERT_EQ(c.R, kGuardF);
        for (auto c : vDC)
            ASSERT_EQ(c.I, kGuardD);
    }
}

TEST_P(FillTest, SetStoresTheValueBitForBit)
{
    const float fNaN = std::bit_cast<float>(0x7FC12345u);
    // An all-ones exponent with the top mantissa bit clear is a signalling NaN. Arithmetic on it
    // would set that bit, so the comparison passes only if the value is moved unchanged.
    const double dNaN = std::bit_cast<double>(0xFFF0000000ABCDEFull);
    for (long n : EdgeCounts())
    {
        for (float fValue : {fNaN, -0.0f, 3.5f})
        {
            std::vector<float> v(n + 1, kGuardF);
            pOp->Set(v.data(), n, fValue);
            for (long i = 0; i < n; ++i)
                ASSERT_EQ(Bits(v[i]), Bits(fValue));
            EXPECT_EQ(v[n], kGuardF);
        }
        std::vector<double> vD(n + 1, kGuardD);
        pOp->Set(vD.data(), n, dNaN);
        for (long i = 0; i < n; ++i)
            ASSERT_EQ(Bits(vD[i]), Bits(dNaN));
        EXPECT_EQ(vD[n], kGuardD);

        std::vector<stSCplx> vSC(n + 1, stSCplx{kGuardF, kGuardF});
        pOp->Set(vSC.data(), n, stSCplx{-0.0f, 7.0f});
        for (long i = 0; i < n; ++i)
            ASSERT_TRUE(Bits(vSC[i].R) == Bits(-0.0f) && vSC[i].I == 7.0f);
        EXPECT_EQ(vSC[n].R, kGuardF);

        std::vector<stDCplx> vDC(n + 1, stDCplx{kGuardD, kGuardD});
        pOp->Set(vDC.data(), n, stDCplx{1.5, -2.5});
        for (long i = 0; i < n; ++i)
            ASSERT_TRUE(vDC[i].R == 1.5 && vDC[i].I == -2.5);
        EXPECT_EQ(vDC[n].R, kGuardD);
    }
}

TEST_P(FillTest, BoundedSetFillsFromTheStartUpToTheBound)
{
    struct stCase
    {
        // The filled range runs from max(lStart, 0) up to, but not including, min(lStart + lCount,
        // lLength). lLength is a bound given by the caller, not the buffer size: one case passes
        // 10 for six elements, which is fine because its run ends at index 4.
        long lStart, lCount, lLength;
        std::vector<float> vExpect;
    };
    // For 2, 3, 4 the run would end at 5 but is cut to 4, so indices 2 and 3 are set. For -2, 4, 6
    // the end stays at 2, so the clamp drops the two elements before the start instead of shifting
    // the run. In the last case lStart + lCount does not fit in a long, yet the fill must still
    // stop at 3.
    const std::vector<stCase> vCases = {
        {2, 3, 4, {0, 0, 9, 9, 0, 0}},    // cut at the length
        {2, 3, 10, {0, 0, 9, 9, 9, 0}},
        {0, 0, 6, {0, 0, 0, 0, 0, 0}},
        {0, 4, 0, {0, 0, 0, 0, 0, 0}},
        {-2, 4, 6, {9, 9, 0, 0, 0, 0}},   // a negative start is clamped to 0
        {5, -1, 6, {0, 0, 0, 0, 0, 0}},
        {1, std::numeric_limits<long>::max(), 3, {0, 9, 9, 0, 0, 0}},
    };
    for (const auto &Case : vCases)
    {
        std::vector<float> vF(6, 0.0f);
        pOp->Set(vF.data(), Case.lStart, Case.lCount, Case.lLength, 9.0f);
        EXPECT_EQ(vF, Case.vExpect) << Case.lStart << " " << Case.lCount << " " << Case.lLength;

        std::vector<double> vD(6, 0.0);
        pOp->Set(vD.data(), Case.lStart, Case.lCount, Case.lLength, 9.0);
        std::vector<stSCplx> vSC(6, stSCplx{0, 0});
        pOp->Set(vSC.data(), Case.lStart, Case.lCount, Case.lLength, stSCplx{9, 9});
        std::vector<stDCplx> vDC(6, stDCplx{0, 0});
        pOp->Set(vDC.data(), Case.lStart, Case.lCount, Case.lLength, stDCplx{9, 9});
        for (size_t i = 0; i < 6; ++i)
        {
            EXPECT_EQ(vD[i], Case.vExpect[i]);
            EXPECT_EQ(vSC[i].R, Case.vExpect[i]);
            EXPECT_EQ(vSC[i].I, Case.vExpect[i]);
            EXPECT_EQ(vDC[i].I, Case.vExpect[i]);
        }
    }
}

TEST_P(FillTest, CopyAndMoveWithOverlap)
{
    using V = std::vector<float>;
    struct stCase
    {
        const char *pszName;
        bool bMove;
        // Offsets into one five-element buffer. Four elements are transferred, so an offset of 1
        // on either side reaches exactly the last element.
        int iDest, iSrc;
        V vExpect;
    };
    const std::vector<stCase> vCases = {
        {"move up", true, 1, 0, {1, 1, 2, 3, 4}},
        {"move down", true, 0, 1, {2, 3, 4, 5, 5}},
        {"copy up repeats", false, 1, 0, {1, 1, 1, 1, 1}},
        {"copy down", false, 0, 1, {2, 3, 4, 5, 5}},
        {"copy onto itself", false, 0, 0, {1, 2, 3, 4, 5}},
        {"move onto itself", true, 0, 0, {1, 2, 3, 4, 5}},
    };
    for (const auto &Case : vCases)
    {
        V vF = {1, 2, 3, 4, 5};
        std::vector<double> vD = {1, 2, 3, 4, 5};
        if (Case.bMove)
        {
            pOp->Move(vF.data() + Case.iDest, vF.data() + Case.iSrc, 4);
            pOp->Move(vD.data() + Case.iDest, vD.data() + Case.iSrc, 4);
        }
        else
        {
            pOp->Copy(vF.data() + Case.iDest, vF.data() + Case.iSrc, 4);
            pOp->Copy(vD.data() + Case.iDest, vD.data() + Case.iSrc, 4);
        }
        EXPECT_EQ(vF, Case.vExpect) << Case.pszName;
        EXPECT_EQ(vD, std::vector<double>(Case.vExpect.begin(), Case.vExpect.end())) << Case.pszName;
    }

    // Long vectors through the vector loop and the block move: a destination
    // below its source gets the source's old values, one above repeats the
    // leading run of elements.
    for (long n : {100L, 1000L, 20000L})
    {
        for (long lShift : {1L, 3L, 17L})
        {
            std::vector<double> v(n + lShift), vExpect;
            for (long i = 0; i < n + lShift; ++i)
                v[i] = double(i);
            vExpect = v;
            // Copying downwards never reads an element already overwritten, so the ascending pass
            // agrees with memmove here.
            std::memmove(vExpect.data(), vExpect.data() + lShift, n * sizeof(double));
            pOp->Copy(v.data(), v.data() + lShift, n);
            ASSERT_EQ(v, vExpect) << n << " " << lShift;
            // The downward copy changed the buffer, so it is refilled before the upward one.
            for (long i = 0; i < n + lShift; ++i)
                v[i] = double(i);
            pOp->Copy(v.data() + lShift, v.data(), n);
            // The first lShift elements are never written and repeat through the rest. With a
            // shift of 3, element 6 must be 0; loading elements 0 to 3 together and storing them
            // at 3 to 6 would leave 3 there.
            for (long i = 0; i < n + lShift; ++i)
                ASSERT_EQ(v[i], double(i % lShift)) << n << " " << lShift << " " << i;
        }
    }

    // Complex: a destination one element above the source repeats element 0.
    std::vector<stSCplx> vC = {{1, 2}, {3, 4}, {5, 6}};
    pOp->Copy(vC.data() + 1, vC.data(), 2);
    for (auto c : vC)
        EXPECT_TRUE(c.R == 1 && c.I == 2);
    std::vector<stDCplx> vDC = {{1, 2}, {3, 4}, {5, 6}};
    // Unlike the Copy above, Move keeps the old second element: the buffer becomes (1,2), (1,2),
    // (3,4).
    pOp->Move(vDC.data() + 1, vDC.data(), 2);
    EXPECT_TRUE(vDC[1].R == 1 && vDC[2].R == 3 && vDC[2].I == 4);
}

TEST_P(FillTest, LongAndShortCopiesAreBitIdentical)
{
    for (long n : {3L, 24L, 25L, 4096L})
    {
        std::vector<double> vSrc = Ramp<double>(n, 7);
        vSrc[0] = std::bit_cast<double>(0x7FF4000000000001ull);   // signalling NaN payload
        // The special values sit in the first and last elements, so both ends of the vector are
        // checked for bit changes.
        vSrc[n - 1] = -0.0;
        std::vector<double> vDest(n, 0.0), vDest2(n, 0.0), vDest3(n, 0.0);
        pOp->Copy(vDest.data(), vSrc.data(), n);
        EXPECT_TRUE(SameBits(vDest, vSrc));
        pOp->Copy(vDest2.data(), vDest3.data(), vSrc.data(), n);
        EXPECT_TRUE(SameBits(vDest2, vSrc));
        EXPECT_TRUE(SameBits(vDest3, vSrc));
        std::vector<stSCplx> vCS(n), vCD(n);
        // Converting to float may alter the NaN, but that happens while the source is being built.
        // The memcmp compares the copy with the converted source, so only the copy itself is
        // tested.
        for (long i = 0; i < n; ++i)
            vCS[i] = {float(vSrc[i]), -float(i)};
        pOp->Copy(vCD.data(), vCS.data(), n);
        EXPECT_EQ(std::memcmp(vCD.data(), vCS.data(), n * sizeof(stSCplx)), 0);
    }
}

TEST_P(FillTest, CopyToTwoDestinationsThatOverlap)
{
    // The same destination twice gets the source.
    std::vector<float> vSrc = {1, 2, 3}, vDest(3, 0.0f);
    pOp->Copy(vDest.data(), vDest.data(), vSrc.data(), 3);
    EXPECT_EQ(vDest, vSrc);
    // A destination equal to the source: the other one still gets the values.
    std::vector<double> vBuf = {4, 5, 6}, vOther(3, 0.0);
    pOp->Copy(vBuf.data(), vOther.data(), vBuf.data(), 3);
    EXPECT_EQ(vOther, vBuf);
    // Now the second destination is the source. The comparison is with literals, since vOther ==
    // vBuf would also hold if both had been damaged in the same way.
    pOp->Copy(vOther.data(), vBuf.data(), vBuf.data(), 3);
    EXPECT_EQ(vOther, (std::vector<double>{4, 5, 6}));
    // dst2 one above the source inside it: element by element, dst2 first.
    std::vector<float> vRun = {1, 2, 3, 4}, vFirst(3, 0.0f);
    // Step 0 stores 1 in vRun[1], step 1 reads that 1 and stores it in vRun[2], and so on. vFirst
    // receives the values as read at each step, so it is all ones too, not 1, 2, 3.
    pOp->Copy(vFirst.data(), vRun.data() + 1, vRun.data(), 3);
    EXPECT_EQ(vRun, (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(vFirst, (std::vector<float>{1, 1, 1}));
}

// Every placement of the two destinations and the source in one buffer gives
// what the one ascending pass gives (src[i] to dst2[i], then to dst1[i]).
TEST_P(FillTest, CopyToTwoDestinationsFollowsOnePassForEveryOverlap)
{
    struct stCase
    {
        const char *pszName;
        // Element offsets into one 600-element buffer. A new case must keep each offset plus
        // lCount within 600; the longest here ends at 300 + 280 = 580.
        long lDest1, lDest2, lSrc, lCount;
    };
    // Where the destinations overlap, the later step wins. With dst1 five above dst2, element 10
    // is written by dst1 at step 5 and again by dst2 at step 10, so it ends up holding source
    // element 10.
    const stCase aCases[] = {
        {"disjoint", 0, 40, 80, 37},
        {"same destination", 0, 0, 60, 37},
        {"dst1 one above dst2", 1, 0, 60, 37},
        {"dst1 one below dst2", 0, 1, 60, 37},
        {"dst1 five above dst2", 5, 0, 60, 37},
        {"dst1 five below dst2", 0, 5, 60, 37},
        {"dst1 above dst2, long", 3, 0, 300, 280},
        {"dst1 is the source", 10, 60, 10, 37},
        {"dst2 is the source", 60, 10, 10, 37},
        {"dst2 above the source", 60, 11, 10, 37},
        {"dst1 below the source", 9, 60, 10, 37},
        {"both inside the source", 12, 11, 10, 37},
        {"all three shifted", 2, 1, 0, 37},
    };
    for (const stCase &Case : aCases)
    {
        std::vector<double> vD(600), vExpect;
        // Each element gets a distinct value, so a mismatch tells which element was copied.
        // Half-integers below 600 are exact in float, which lets the float expectation be
        // converted from the double one.
        for (size_t i = 0; i < vD.size(); ++i)
            vD[i] = double(i) + 0.5;
        vExpect = vD;
        for (long i = 0; i < Case.lCount; ++i)
        {
            // Read once per step, before either store, so both destinations get the same value
            // even when one of them covers the source element.
            double dValue = vExpect[Case.lSrc + i];
            vExpect[Case.lDest2 + i] = dValue;
            vExpect[Case.lDest1 + i] = dValue;
        }
        std::vector<float> vF(vD.begin(), vD.end()), vExpectF(vExpect.begin(), vExpect.end());
        pOp->Copy(vD.data() + Case.lDest1, vD.data() + Case.lDest2, vD.data() + Case.lSrc, Case.lCount);
        pOp->Copy(vF.data() + Case.lDest1, vF.data() + Case.lDest2, vF.data() + Case.lSrc, Case.lCount);
        EXPECT_EQ(vD, vExpect) << Case.pszName;
        EXPECT_EQ(vF, vExpectF) << Case.pszName;
    }
}

// Each test above runs once for every value AllTiers returns, with the same expected values for
// each.
INSTANTIATE_TEST_SUITE_P(Tiers, FillTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
