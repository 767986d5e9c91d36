// The object, its factory, the library start-up, the tier rule, rounding,
// comparators and the 24-bit routines.
#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <thread>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Bits of the SSE control register MXCSR: flush-to-zero, denormals-are-zero and the two-bit
// rounding field. Both rounding bits set (0x6000) means towards zero.
constexpr unsigned kFTZ = 0x8000u, kDAZ = 0x0040u, kRoundMask = 0x6000u;

TEST(DSPInitTest, FirstInitSetsFlushModesOnlyOnItsThread)
{
    // The "threadsafe" style runs the binary again for the child instead of only forking. A plain
    // fork would inherit a library already started by an earlier test, and the "not yet
    // initialized" check would fail.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so this really is the first start-up.
    EXPECT_EXIT(
        {
            bool bOk = !dsp_initialized() && dsp_pack24.load() == nullptr;
            // Rounding mode towards zero must survive the start-up.
            _mm_setcsr((_mm_getcsr() & ~(kFTZ | kDAZ | kRoundMask)) | 0x6000u);
            // A thread that exists before the start-up keeps its own mode (new
            // threads inherit their creator's register state).
            unsigned uOther = 0;
            std::atomic<bool> bGo{false};
            bool bOtherInit = false;
            std::thread Other([&] {
                // The wait makes this thread's dsp_init() the second call, after the main thread
                // has read back its own register. The thread must be created before that first
                // call, or it would inherit the flush bits.
                while (!bGo.load())
                    std::this_thread::yield();
                bOtherInit = dsp_init() == 0;
                // Read after this thread's own dsp_init(), so the later check shows that a
                // repeated call returns 0 without setting the flush bits here. The plain variables
                // are read only after join(), which orders the accesses.
                uOther = _mm_getcsr();
            });
            bOk = bOk && dsp_init() == 0;
            unsigned uMine = _mm_getcsr();
            bOk = bOk && (uMine & (kFTZ | kDAZ)) == (kFTZ | kDAZ) && (uMine & kRoundMask) == 0x6000u;
            bGo = true;
            Other.join();
            bOk = bOk && bOtherInit;
            bOk = bOk && (uOther & (kFTZ | kDAZ)) == 0 && dsp_initialized();
            bOk = bOk && dsp_pack24.load() == &dsp_pack24_le && dsp_unpack24.load() == &dsp_unpack24_le;
            std::exit(bOk ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DSPInitTest, SecondInitReturnsZeroAndLeavesTheModeAlone)
{
    clMxcsrGuard Guard;
    // Makes sure start-up is done whether or not another test ran first, so the call under test
    // below is a repeated one.
    ASSERT_EQ(dsp_init(), 0);
    // With the flush bits cleared, an init that set them again would show up as a difference from
    // uBefore.
    _mm_setcsr(_mm_getcsr() & ~(kFTZ | kDAZ));
    unsigned uBefore = _mm_getcsr();
    EXPECT_EQ(dsp_init(), 0);
    EXPECT_EQ(_mm_getcsr(), uBefore);
}

TEST(DSPInitTest, NewStartsTheLibraryRaceFree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 only if all eight threads got a working object
    // and the library ended up initialized.
    EXPECT_EXIT(
        {
            std::vector<std::thread> vThreads;
            std::atomic<int> iMade{0};
            for (int i = 0; i < 8; ++i)
                vThreads.emplace_back([&] {
                    // No thread calls dsp_init() beforehand, so up to eight dspop_new() calls can
                    // compete to do the first start-up.
                    auto pOp = dspop_new();
                    float af[3] = {1, 2, 3};
                    pOp->Zero(af, 3);
                    if (af[0] == 0 && af[2] == 0)
                        ++iMade;
                });
            for (auto &t : vThreads)
                t.join();
            std::exit(iMade == 8 && dsp_initialized() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DSPOpTest, BadMagicIsRefused)
{
    // Caught by hand because the message text is checked too. An exception of another type would
    // escape the handler and fail the test.
    try
    {
        clDSPOp_SSE Op(12345);
        FAIL() << "constructed";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "clDSPOp::clDSPOp() called with bad magic, always use dspop_new()");
    }
}

TEST(DSPOpTest, NewObjectRunsTheActiveTier)
{
    clMxcsrGuard Guard;
    auto pOp = dspop_new();
    EXPECT_EQ(pOp->GetTier(), dsp_active_tier());
    // A dynamic_cast also accepts classes derived from clDSPOp_SSE, so the check does not depend
    // on which tier is active.
    EXPECT_NE(dynamic_cast<clDSPOp_SSE *>(pOp.get()), nullptr);
}

TEST(DSPOpTest, RoundSSEIsNearestEvenAndBaseIsAwayFromZero)
{
    clMxcsrGuard Guard;
    auto pOp = dspop_new();
    const long lMin = std::numeric_limits<long>::min();
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    struct stCase
    {
        double dIn;
        long lSSE, lBase;
    };
    // The halves separate the two rules: 2.5 gives 2 to nearest even but 3 away from zero, while
    // 3.5 gives 4 both ways. NaN and values outside the range of long, such as 9.3e18 (just above
    // 2^63), must give the smallest long in both versions.
    for (const stCase &c : {stCase{2.5, 2, 3}, {3.5, 4, 4}, {-2.5, -2, -3}, {-0.4, 0, 0}, {1e30, lMin, lMin},
             {-1e30, lMin, lMin}, {dNaN, lMin, lMin}, {9.3e18, lMin, lMin}})
    {
        EXPECT_EQ(pOp->Round(c.dIn), c.lSSE) << c.dIn;
        EXPECT_EQ(pOp->Round(float(c.dIn)), c.lSSE) << c.dIn;
        // The qualified name bypasses virtual dispatch, so the base version runs on the same
        // object.
        EXPECT_EQ(pOp->clDSPOp::Round(c.dIn), c.lBase) << c.dIn;
        EXPECT_EQ(pOp->clDSPOp::Round(float(c.dIn)), c.lBase) << c.dIn;
    }
}

TEST(DSPOpTest, Comparators)
{
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    struct stCase
    {
        double a, b;
        int iExpect;
    };
    // Negative and positive zero compare equal. A NaN on either side gives 1, the result left when
    // neither "less" nor "equal" holds, so swapping the arguments does not flip the sign in that
    // case.
    for (const stCase &c : {stCase{1, 1, 0}, {-0.0, 0.0, 0}, {1, 2, -1}, {2, 1, 1}, {dNaN, 1, 1}, {1, dNaN, 1},
             {dNaN, dNaN, 1}})
    {
        EXPECT_EQ(dsp_compare_double(&c.a, &c.b), c.iExpect) << c.a << " " << c.b;
        float fa = float(c.a), fb = float(c.b);
        EXPECT_EQ(dsp_compare_float(&fa, &fb), c.iExpect) << c.a << " " << c.b;
    }
    long l1 = -5, l2 = 3;
    EXPECT_EQ(dsp_compare_long(&l1, &l2), -1);
    EXPECT_EQ(dsp_compare_long(&l2, &l1), 1);
    EXPECT_EQ(dsp_compare_long(&l1, &l1), 0);
}

TEST(DSPOpTest, Pack24LittleEndian)
{
    // dsp_pack24 and dsp_unpack24 are pointers set during start-up. The pack pointer is null
    // before it, so calling through it first would crash.
    ASSERT_EQ(dsp_init(), 0);
    clMxcsrGuard Guard;
    int32_t iWord = 0x12345678;
    unsigned char ac[3] = {};
    dsp_pack24(ac, &iWord);
    EXPECT_EQ(ac[0], 0x56);
    EXPECT_EQ(ac[1], 0x34);
    EXPECT_EQ(ac[2], 0x12);
    int32_t iBack = 0;
    dsp_unpack24(&iBack, ac);
    // Packing keeps the upper 24 bits: the low byte 0x78 is dropped and comes back as zero.
    EXPECT_EQ(iBack, 0x12345600);
    const unsigned char acMin[3] = {0x00, 0x00, 0x80};
    dsp_unpack24(&iBack, acMin);
    // The last byte is the most significant one, so 0x80 lands in the sign bit and gives
    // 0x80000000.
    EXPECT_EQ(iBack, std::numeric_limits<int32_t>::min());
    // Inverse pairs, both byte orders.
    for (int32_t iSample : {0, -256, 0x7FFFFF00, int32_t(0x80000000), 0x00ABCD00})
    {
        // The round trip is exact only because each sample has a zero low byte; -256, for example,
        // is 0xFFFFFF00.
        for (auto [fnPack, fnUnpack] : {std::pair{&dsp_pack24_le, &dsp_unpack24_le},
                 std::pair{&dsp_pack24_be, &dsp_unpack24_be}})
        {
            fnPack(ac, &iSample);
            fnUnpack(&iBack, ac);
            EXPECT_EQ(iBack, iSample);
        }
    }
}

TEST(CpuTierTest, DispatchRuleFollowsTheFeatureWord)
{
    // Each mask below contains the one before it, so clearing a single bit in the table tests that
    // one requirement alone.
    const uint64_t uSSE41 = DSP_FEAT_X87 | DSP_FEAT_CMOV | DSP_FEAT_MMX | DSP_FEAT_FXSR | DSP_FEAT_SSE |
        DSP_FEAT_SSE2 | DSP_FEAT_SSE3 | DSP_FEAT_SSSE3 | DSP_FEAT_SSE41 | DSP_FEAT_VALID;
    const uint64_t uSSE42 = uSSE41 | DSP_FEAT_SSE42 | DSP_FEAT_POPCNT;
    const uint64_t uAVX = uSSE42 | DSP_FEAT_AVX | DSP_FEAT_OS_AVX;
    const uint64_t uAVX2 = uAVX | DSP_FEAT_F16C | DSP_FEAT_FMA | DSP_FEAT_BMI1 | DSP_FEAT_BMI2 |
        DSP_FEAT_LZCNT | DSP_FEAT_AVX2;
    const uint64_t uAVX512 = uAVX2 | DSP_FEAT_AVX512F | DSP_FEAT_AVX512CD | DSP_FEAT_AVX512BW |
        DSP_FEAT_AVX512DQ | DSP_FEAT_AVX512VL | DSP_FEAT_ADX | DSP_FEAT_RDSEED | DSP_FEAT_OS_AVX512;
    struct stCase
    {
        uint64_t uWord;
        eDSPTier eExpect;
    };
    // A missing bit drops the result to the highest tier whose whole set is present. Without
    // LZCNT, for example, the uAVX2 word still has its AVX2 bit but yields only AVX.
    for (const stCase &c : {
             stCase{DSP_FEAT_VALID, eDSPTier::Baseline},
             {uSSE41 & ~DSP_FEAT_SSSE3, eDSPTier::Baseline},
             {uSSE41, eDSPTier::SSE41},
             {uSSE42 & ~DSP_FEAT_POPCNT, eDSPTier::SSE41},
             {uSSE42, eDSPTier::SSE42},
             {uAVX, eDSPTier::AVX},
             {uAVX & ~DSP_FEAT_OS_AVX, eDSPTier::SSE42},   // system does not save the AVX state
             {uAVX2, eDSPTier::AVX2},
             {uAVX2 & ~DSP_FEAT_LZCNT, eDSPTier::AVX},
             {uAVX2 & ~DSP_FEAT_F16C, eDSPTier::AVX},
             {uAVX512, eDSPTier::AVX512},
             {uAVX512 & ~DSP_FEAT_RDSEED, eDSPTier::AVX2},   // this project's build machines
             {uAVX512 & ~DSP_FEAT_ADX, eDSPTier::AVX2},
             {uAVX512 & ~DSP_FEAT_OS_AVX512, eDSPTier::AVX2},
             {uAVX512 & ~DSP_FEAT_AVX512VL, eDSPTier::AVX2},
         })
        EXPECT_EQ(dsp_tier_for_features(c.uWord), c.eExpect) << std::hex << c.uWord;
}

TEST(CpuTierTest, ActiveTierIsExecutableAndStable)
{
    eDSPTier eActive = dsp_active_tier();
    EXPECT_TRUE(dsp_tier_executable(eActive));
    EXPECT_EQ(eActive, dsp_tier_for_features(dsp_feature_word()));
    EXPECT_EQ(dsp_active_tier(), eActive);
    EXPECT_TRUE(dsp_tier_executable(eDSPTier::Baseline));
    // Relies on the enumerators rising from Baseline at 0, so every tier up to the active one must
    // be executable as well.
    for (int i = 1; i <= static_cast<int>(eActive); ++i)
        EXPECT_TRUE(dsp_tier_executable(static_cast<eDSPTier>(i)));
    // Count is the end marker of the enumeration, not a tier, and must be refused by an exception.
    EXPECT_THROW(dspop_new_tier(eDSPTier::Count), std::runtime_error);
}

}  // namespace

namespace
{

TEST(ItemBufferTest, HistoryIsContiguousOldestFirst)
{
    clItemBuffer<double> Buffer;
    EXPECT_EQ(Buffer.GetCount(), 0);
    EXPECT_EQ(Buffer.GetItems(), nullptr);
    Buffer.SetCount(3);
    // Seven items through three slots wrap the buffer more than once, and the history is checked
    // after each Put().
    for (int i = 1; i <= 7; ++i)
    {
        Buffer.Put(double(i));
        const double *pHist = Buffer.History();
        // The last three items, oldest first (zeros before the buffer filled).
        for (int j = 0; j < 3; ++j)
        {
            // For i = 1 this gives -1, 0, 1, so 0, 0, 1 is expected; for i = 7 it gives 5, 6, 7.
            const int iItem = i - 2 + j;
            EXPECT_EQ(pHist[j], iItem > 0 ? double(iItem) : 0.0) << i << " " << j;
        }
        EXPECT_LT(Buffer.GetPosition(), 3);
    }
    Buffer.Clear();
    // Index 2 is the newest item, which held 7 before Clear().
    EXPECT_EQ(Buffer.History()[2], 0.0);
    Buffer.SetCount(0);
    EXPECT_EQ(Buffer.GetItems(), nullptr);
    EXPECT_EQ(Buffer.GetPosition(), 0);
    // The byte size for this many doubles does not fit in size_t, so the request must throw
    // instead of allocating a wrapped, too small size.
    EXPECT_THROW(Buffer.SetCount(std::numeric_limits<long>::max()), std::range_error);
}

}  // namespace
