// clFastPRNG: seeding, the raw sequence, the six scalings at their extremes
// in float and double, the fused double scalings of the AVX2 tier, and fills
// that continue the sequence of the single values.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "dsp/noise/FastPRNG.h"
#include "support/TestSupport.h"
#include "support/TierLimit.h"

namespace
{

// A generator whose next raw value can be chosen.
class clRawPRNG : public clFastPRNG
{
public:
    clRawPRNG() : clFastPRNG() {}
    // With the xorshift and MWC words at zero the next raw value is the LCG's.
    void NextRaw(uint32_t uRaw)
    {
        uint32_t uInv = 69069u;   // Newton iterations for the inverse of 69069 mod 2^32
        for (int i = 0; i < 5; ++i)
            uInv *= 2u - 69069u * uInv;
        uXorShift = 0;
        uMWC = 0;
        uCarry = 0;
        uLCG = (uRaw - 12345u) * uInv;
    }
    void SetWords(uint32_t uL, uint32_t uX, uint32_t uM, uint32_t uC)
    {
        uLCG = uL;
        uXorShift = uX;
        uMWC = uM;
        uCarry = uC;
    }
};

TEST(FastPRNGTest, SeedZeroGivesTheKnownWordsAndSequence)
{
    clFastPRNG Prng;
    Prng.Seed(0);
    uint32_t auState[4];
    Prng.GetState(auState);
    EXPECT_EQ(auState[0], 0x94203AFCu);
    EXPECT_EQ(auState[1], 0x5BB05C12u);
    EXPECT_EQ(auState[2], 0x6C59D230u);
    EXPECT_EQ(auState[3], 53767432u);
    EXPECT_EQ(Prng.GetInt(), 74712296u);
    EXPECT_EQ(Prng.GetInt(), 1739267123u);
    EXPECT_EQ(Prng.GetInt(), 3652880675u);

    const uint32_t auSeed[4] = {0, 0, 0, 0};
    clFastPRNG Same(auSeed);
    EXPECT_EQ(Same.GetInt(), 74712296u);
}

TEST(FastPRNGTest, ZeroXorshiftWordStaysZero)
{
    clFastPRNG Prng;
    Prng.Seed(0x5BB05C12u);
    uint32_t auState[4];
    Prng.GetState(auState);
    ASSERT_EQ(auState[1], 0u);
    for (int i = 0; i < 1000; ++i)
    {
        Prng.GetState(auState);
        uint32_t uLCG = 69069u * auState[0] + 12345u;
        uint64_t uT = uint64_t(698769069u) * auState[2] + auState[3];
        uint32_t uRaw = Prng.GetInt();
        ASSERT_EQ(uRaw, uLCG + uint32_t(uT));
        Prng.GetState(auState);
        ASSERT_EQ(auState[1], 0u);
        ASSERT_LT(auState[3], 698769069u);
    }
}

TEST(FastPRNGTest, ClockSeededGeneratorsAgreeWithinOneSecond)
{
    for (int iTry = 0; iTry < 5; ++iTry)
    {
        std::time_t tBefore = std::time(nullptr);
        clFastPRNG A, B;
        if (std::time(nullptr) != tBefore)
            continue;
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(A.GetInt(), B.GetInt());
        const auto uTime = static_cast<uint32_t>(tBefore);
        uint32_t auState[4];
        clFastPRNG C;
        C.GetState(auState);
        if (static_cast<uint32_t>(std::time(nullptr)) == uTime)
        {
            EXPECT_EQ(auState[0], 0x8E7FB7BFu ^ uTime);
            EXPECT_EQ(auState[3], (0xD35BBF99u ^ uTime) % 698769069u);
        }
        return;
    }
    FAIL() << "clock kept changing";
}

struct stRange
{
    double dLow, dHigh;   // raw 0 and raw 2^32 - 1, double forms
    float fLow, fHigh;    // raw 0 and raw 2^32 - 1, float forms
};

TEST(FastPRNGTest, ScalingsAtTheExtremes)
{
    // Unit, UnitOpen, Signed, SignedOpen, Centered, CenteredOpen
    const stRange aRange[6] = {
        {0.0, 1.0, 0.0f, 1.0f},
        {0x1p-33, 1.0 - 0x1p-33, 0x1p-33f, 1.0f},
        {-1.0, 1.0, -1.0f, 1.0f},
        {-1.0 + 0x1p-32, 1.0 - 0x1p-32, -1.0f, 1.0f},
        {-0.5, 0.5, -0.5f, 0.5f},
        {-0.5 + 0x1p-33, 0.5 - 0x1p-33, -0.5f, 0.5f},
    };
    for (eDSPTier eTier : {eDSPTier::Baseline, eDSPTier::AVX2, eDSPTier::AVX512})
    {
        if (!dsp_tier_executable(eTier))
            continue;
        clRawPRNG Prng;
        Prng.SetTier(eTier);
        typedef double (clFastPRNG::*tGet)();
        typedef void (clFastPRNG::*tFillF)(float *, long);
        typedef void (clFastPRNG::*tFillD)(double *, long);
        const tGet apGet[6] = {&clFastPRNG::GetUnit, &clFastPRNG::GetUnitOpen, &clFastPRNG::GetSigned,
            &clFastPRNG::GetSignedOpen, &clFastPRNG::GetCentered, &clFastPRNG::GetCenteredOpen};
        const tFillF apFillF[6] = {&clFastPRNG::FillUnit, &clFastPRNG::FillUnitOpen, &clFastPRNG::FillSigned,
            &clFastPRNG::FillSignedOpen, &clFastPRNG::FillCentered, &clFastPRNG::FillCenteredOpen};
        const tFillD apFillD[6] = {&clFastPRNG::FillUnit, &clFastPRNG::FillUnitOpen, &clFastPRNG::FillSigned,
            &clFastPRNG::FillSignedOpen, &clFastPRNG::FillCentered, &clFastPRNG::FillCenteredOpen};
        for (int r = 0; r < 6; ++r)
        {
            SCOPED_TRACE(testing::Message() << dsp_tier_name(eTier) << " range " << r);
            Prng.NextRaw(0);
            EXPECT_EQ((Prng.*apGet[r])(), aRange[r].dLow);
            Prng.NextRaw(0xFFFFFFFFu);
            EXPECT_EQ((Prng.*apGet[r])(), aRange[r].dHigh);
            double d = 0;
            Prng.NextRaw(0xFFFFFFFFu);
            (Prng.*apFillD[r])(&d, 1);
            EXPECT_EQ(d, aRange[r].dHigh);
            float f = 0;
            Prng.NextRaw(0);
            (Prng.*apFillF[r])(&f, 1);
            EXPECT_EQ(f, aRange[r].fLow);
            Prng.NextRaw(0xFFFFFF80u);   // 2^32 - 128: the lowest raw value that reaches the top
            (Prng.*apFillF[r])(&f, 1);
            EXPECT_EQ(f, aRange[r].fHigh);
            Prng.NextRaw(0xFFFFFF7Fu);
            (Prng.*apFillF[r])(&f, 1);
            EXPECT_LT(f, aRange[r].fHigh);
        }
        // The next value below the top of Unit.
        Prng.NextRaw(0xFFFFFFFEu);
        EXPECT_EQ(Prng.GetUnit(), 1.0 - 0x1p-32);
    }
}

TEST(FastPRNGTest, FusedTiersFuseTheDoubleSignedAndCenteredScalings)
{
    for (eDSPTier eTier : {eDSPTier::Baseline, eDSPTier::SSE42, eDSPTier::AVX, eDSPTier::AVX2, eDSPTier::AVX512})
    {
        if (!dsp_tier_executable(eTier))
            continue;
        const bool bFused = eTier >= eDSPTier::AVX2;
        clFastPRNG Raw, Prng;
        Raw.Seed(1234);
        Prng.Seed(1234);
        Prng.SetTier(eTier);
        std::vector<double> vSigned(3000), vCentered(3000);
        Prng.FillSigned(vSigned.data(), 3000);
        Prng.FillCentered(vCentered.data(), 3000);
        int iDiffer = 0;
        for (int i = 0; i < 3000; ++i)
        {
            double dU = Raw.GetInt();
            double dPlain = dU * clFastPRNG::kK2 - 1.0;
            double dExpect = bFused ? std::fma(dU, clFastPRNG::kK2, -1.0) : dPlain;
            ASSERT_EQ(vSigned[i], dExpect) << dsp_tier_name(eTier) << " " << i;
            iDiffer += vSigned[i] != dPlain;
        }
        for (int i = 0; i < 3000; ++i)
        {
            double dU = Raw.GetInt();
            double dExpect = bFused ? std::fma(dU, clFastPRNG::kK1, -0.5) : dU * clFastPRNG::kK1 - 0.5;
            ASSERT_EQ(vCentered[i], dExpect) << dsp_tier_name(eTier) << " " << i;
        }
        if (bFused)
        {
            EXPECT_GT(iDiffer, 500);   // about half of all raw values differ in the last bit
        }
    }
}

TEST(FastPRNGTest, FillsContinueTheSequenceOfTheSingleValues)
{
    clFastPRNG A, B;
    A.Seed(99);
    B.Seed(99);
    std::vector<double> v(37);
    A.FillSignedOpen(v.data(), 37);
    for (double d : v)
    {
        ASSERT_EQ(d, B.GetSignedOpen());
    }
    A.FillCentered(v.data(), 1);
    EXPECT_EQ(v[0], B.GetCentered());
    EXPECT_EQ(A.GetUnitOpen(), B.GetUnitOpen());
    std::vector<uint32_t> vu(5);
    A.FillInt(vu.data(), 5);
    for (uint32_t u : vu)
        ASSERT_EQ(u, B.GetInt());
    // Empty fills leave the sequence where it was.
    A.FillSigned(v.data(), 0);
    A.FillUnit(static_cast<float *>(nullptr), -3);
    EXPECT_EQ(A.GetInt(), B.GetInt());

    // Float forms stay in their ranges over a long run.
    std::vector<float> vf(100000);
    A.FillSigned(vf.data(), long(vf.size()));
    for (float f : vf)
        ASSERT_TRUE(f >= -1.0f && f <= 1.0f);
    A.FillUnitOpen(vf.data(), long(vf.size()));
    for (float f : vf)
        ASSERT_TRUE(f > 0.0f && f <= 1.0f);
    std::vector<double> vd(100000);
    A.FillCenteredOpen(vd.data(), long(vd.size()));
    for (double d : vd)
        ASSERT_TRUE(d > -0.5 && d < 0.5);
}

// Long fills run the sequence on several lanes at once; they must give the
// values and leave the words that single steps give, from any state (the
// xorshift at zero and both fixed points of the MWC included), in every
// tier, at every count around the lanes' round.
TEST(FastPRNGTest, LongFillsGiveTheSequenceOfSingleSteps)
{
    const uint32_t auStates[][4] = {{1u, 2u, 3u, 4u}, {0x94203AFCu, 0u, 0x6C59D230u, 53767432u},
        {7u, 8u, 0u, 0u}, {7u, 8u, 0xFFFFFFFFu, clFastPRNG::kMWCMul - 1u}, {0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 5u}};
    // Whole rounds of 4096, shorter rounds of 512 m (m = 1 .. 7) and the
    // single steps behind them, alone and together.
    const long alCounts[] = {511, 512, 1000, 1536 + 7, 2600, 3584, 4095, 4096, 4097, 3 * 4096 + 5, 50000};
    for (eDSPTier eTier : {eDSPTier::Baseline, eDSPTier::AVX2})
    {
        if (!dsp_tier_executable(eTier))
            continue;
        for (const auto &auState : auStates)
            for (long lCount : alCounts)
            {
                SCOPED_TRACE(std::string(dsp_tier_name(eTier)) + " state " + std::to_string(auState[2]) + " count " +
                             std::to_string(lCount));
                clRawPRNG A, B;
                A.SetTier(eTier);
                B.SetTier(eTier);
                A.SetWords(auState[0], auState[1], auState[2], auState[3]);
                B.SetWords(auState[0], auState[1], auState[2], auState[3]);
                std::vector<uint32_t> vu(static_cast<size_t>(lCount));
                A.FillInt(vu.data(), lCount);
                for (long i = 0; i < lCount; i++)
                    ASSERT_EQ(vu[static_cast<size_t>(i)], B.GetInt()) << i;
                std::vector<double> vd(static_cast<size_t>(lCount));
                A.FillSigned(vd.data(), lCount);
                for (long i = 0; i < lCount; i++)
                    ASSERT_EQ(vd[static_cast<size_t>(i)], B.GetSigned()) << i;
                A.FillCentered(vd.data(), lCount);
                for (long i = 0; i < lCount; i++)
                    ASSERT_EQ(vd[static_cast<size_t>(i)], B.GetCentered()) << i;
                uint32_t auA[4], auB[4];
                A.GetState(auA);
                B.GetState(auB);
                for (int w = 0; w < 4; w++)
                    EXPECT_EQ(auA[w], auB[w]) << w;
            }
    }
}

TEST(FastPRNGTest, UnknownTierIsRefused)
{
    clFastPRNG Prng;
    EXPECT_THROW(Prng.SetTier(eDSPTier::Count), std::runtime_error);
}

}  // namespace
