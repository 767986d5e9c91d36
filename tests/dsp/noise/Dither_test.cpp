#include "dsp/noise/Dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "support/TestSupport.h"
#include "tests/dsp/core/TierTestSupport.h"

namespace {

typedef clDither::Type_e eType;

constexpr eType kAllTypes[] = {clDither::DITHER_NONE, clDither::DITHER_NS1, clDither::DITHER_NS4,
    clDither::DITHER_NS9, clDither::DITHER_RPDF, clDither::DITHER_TPDF, clDither::DITHER_SHAPED,
    clDither::DITHER_NS5, clDither::DITHER_GAUSS1};

class DitherTest : public ::testing::Test
{
protected:
    vlt_test::clMxcsrGuard Guard;
};

std::vector<double> Sine(long lCount, double dAmp, double dFreq)
{
    std::vector<double> v(static_cast<size_t>(lCount));
    for (long i = 0; i < lCount; i++)
        v[static_cast<size_t>(i)] = dAmp * std::sin(2.0 * M_PI * dFreq * static_cast<double>(i));
    return v;
}

std::vector<int32_t> Run32(clDither &D, const std::vector<double> &vIn)
{
    std::vector<int32_t> vOut(vIn.size());
    D.Process(vOut.data(), vIn.data(), static_cast<long>(vIn.size()));
    return vOut;
}

void MeanVar(const std::vector<double> &v, double &dMean, double &dVar)
{
    double dSum = 0.0, dSq = 0.0;
    for (double d : v)
        dSum += d;
    dMean = dSum / static_cast<double>(v.size());
    for (double d : v)
        dSq += (d - dMean) * (d - dMean);
    dVar = dSq / static_cast<double>(v.size());
}

}  // namespace

TEST_F(DitherTest, NeverInitialisedWritesZerosInEveryForm)
{
    clDither D;
    const float af[4] = {0.5f, -1.0f, 1.0f, 0.1f};
    const double ad[4] = {0.5, -1.0, 1.0, 0.1};
    int16_t ai16[4] = {1, 1, 1, 1};
    int32_t ai32[4] = {1, 1, 1, 1};
    unsigned char auc[12];
    auto Check16 = [&] { for (int16_t i : ai16) EXPECT_EQ(i, 0); std::fill_n(ai16, 4, 1); };
    auto Check32 = [&] { for (int32_t i : ai32) EXPECT_EQ(i, 0); std::fill_n(ai32, 4, 1); };
    auto Check24 = [&] { for (unsigned char c : auc) EXPECT_EQ(c, 0); std::fill_n(auc, 12, 1); };
    std::fill_n(auc, 12, 1);
    D.Process(ai16, af, 4); Check16();
    D.Process(ai16, ad, 4); Check16();
    D.ProcessMSB(ai16, af, 4); Check16();
    D.ProcessMSB(ai16, ad, 4); Check16();
    D.Process(ai32, af, 4); Check32();
    D.Process(ai32, ad, 4); Check32();
    D.ProcessMSB(ai32, af, 4); Check32();
    D.ProcessMSB(ai32, ad, 4); Check32();
    D.Process(auc, af, 4); Check24();
    D.Process(auc, ad, 4); Check24();
}

TEST_F(DitherTest, PlainRoundingValuesAndSaturation)
{
    clDither D;
    D.Initialize(clDither::DITHER_NONE, 16, 1);
    EXPECT_EQ(D.GetScale(), 32768.0);
    const double dInf = std::numeric_limits<double>::infinity();
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    const double adIn[] = {1.0, -1.0, 2.0, 0.25, 0.5 / 32768, 1.5 / 32768, 1e30, -1e30, dInf, -dInf, dNaN, -2.0};
    // The scale 2^15 puts -1.0 on the lowest word, and +1.0 is held one step
    // below the top, so both ends of a 16-bit source come back as they were.
    const int16_t aiWant[] = {32767, -32768, 32767, 8192, 0, 2, 32767, -32768, 32767, -32768, 0, -32768};
    int16_t aiOut[12];
    D.Process(aiOut, adIn, 12);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(aiOut[i], aiWant[i]) << "input " << adIn[i];

    // 32-bit MSB, 24 bits: the same saturation, shifted into the top bytes.
    D.Initialize(clDither::DITHER_NONE, 24, 0);
    int32_t aiMSB[12];
    D.ProcessMSB(aiMSB, adIn, 12);
    EXPECT_EQ(aiMSB[0], 8388607 * 256);
    EXPECT_EQ(aiMSB[6], 8388607 * 256);   // 1e30 does not wrap to the negative end
    EXPECT_EQ(aiMSB[8], 8388607 * 256);
    EXPECT_EQ(aiMSB[9], -8388608 * 256);
    EXPECT_EQ(aiMSB[10], 0);

    // 32 bits: the scale 2^31 reaches the 32-bit limit without wrapping.
    D.Initialize(clDither::DITHER_NONE, 32, 0);
    int32_t ai32[3];
    const float afIn[3] = {1.0f, -1.0f, 3.0f};
    D.Process(ai32, afIn, 3);
    EXPECT_EQ(ai32[0], 2147483647);
    EXPECT_EQ(ai32[1], INT32_MIN);
    EXPECT_EQ(ai32[2], 2147483647);
}

TEST_F(DitherTest, ScalesAndNames)
{
    struct stCase { eType e; double dScale; const char *cpName; const char *cpLog; };
    const stCase aCases[] = {{clDither::DITHER_NONE, 32768, "none", "none"},
        {clDither::DITHER_NS1, 32765, "NS1", "1st order noise shaping"},
        {clDither::DITHER_NS4, 32765, "NS4", "4th order noise shaping"},
        {clDither::DITHER_NS9, 32765, "NS9", "9th order noise shaping"},
        {clDither::DITHER_RPDF, 32766, "RPDF", "rectangular probability density function"},
        {clDither::DITHER_TPDF, 32766, "TPDF", "triangular probability density function"},
        {clDither::DITHER_SHAPED, 32766, "shaped", "frequency shaped dither"},
        {clDither::DITHER_NS5, 32765, "NS5", "5th order noise shaping"},
        {clDither::DITHER_GAUSS1, 32766, "Gauss1", "gaussian probability density function"},
        {static_cast<eType>(42), 32768, "none", "none"}};
    clDither D;
    for (const stCase &c : aCases)
    {
        D.Initialize(c.e, 16, 3);
        EXPECT_EQ(D.GetScale(), c.dScale) << c.cpName;
        EXPECT_STREQ(clDither::TypeName(c.e), c.cpName);
        EXPECT_STREQ(clDither::TypeLogName(c.e), c.cpLog);
    }
}

TEST_F(DitherTest, UnsupportedWordLengthsAreRefused)
{
    clDither D;
    D.Initialize(clDither::DITHER_TPDF, 16, 5);
    for (long lBits : {-3L, 0L, 1L, 33L, 64L})
    {
        try
        {
            D.Initialize(clDither::DITHER_TPDF, lBits, 1);
            FAIL() << lBits;
        }
        catch (const clXDither &e)
        {
            EXPECT_EQ(std::string(e.what()), "clDither::Initialize(): unsupported word length " +
                                                 std::to_string(lBits));
        }
    }
    EXPECT_EQ(D.GetBits(), 16);   // the refused calls changed nothing

    // A 16-bit destination cannot hold a wider word.
    D.Initialize(clDither::DITHER_TPDF, 24, 5);
    int16_t ai[4] = {7, 7, 7, 7};
    const double ad[4] = {0.1, 0.2, 0.3, 0.4};
    EXPECT_THROW(D.Process(ai, ad, 4), clXDither);
    EXPECT_THROW(D.ProcessMSB(ai, ad, 4), clXDither);
    EXPECT_EQ(ai[0], 7);
    for (long lBits : {3L, 32L})
        EXPECT_NO_THROW(D.Initialize(clDither::DITHER_NS9, lBits, 1));
    // Two bits serve plain rounding only: the headroom of the other types
    // would leave a scale of 0 or invert the signal.
    EXPECT_NO_THROW(D.Initialize(clDither::DITHER_NONE, 2, 1));
    for (eType e : {clDither::DITHER_NS1, clDither::DITHER_TPDF})
        EXPECT_THROW(D.Initialize(e, 2, 1), clXDither);
    EXPECT_EQ(D.GetType(), clDither::DITHER_NONE);
    const double adIn[3] = {1.0, -1.0, 0.2};
    int32_t aiOut[3];
    D.Process(aiOut, adIn, 3);
    EXPECT_EQ(aiOut[0], 1);
    EXPECT_EQ(aiOut[1], -2);
    EXPECT_EQ(aiOut[2], 0);
}

// Full-scale input, steady or as a loud sine, never wraps to the other end of
// the range in any type, destination or word length.
TEST_F(DitherTest, EveryTypeSaturatesInsteadOfWrapping)
{
    const std::vector<double> vSine = Sine(8192, 1.0, 0.013);
    for (long lBits : {16L, 24L, 32L})
    {
        const long lMax = (1L << (lBits - 1)) - 1;
        for (eType e : kAllTypes)
        {
            // Plain rounding reaches the lowest word; the noise types stay
            // symmetric.
            const long lMin = e == clDither::DITHER_NONE ? -lMax - 1 : -lMax;
            for (double dLevel : {1.0, -1.0, 4.0, -4.0})
            {
                clDither D;
                D.Initialize(e, lBits, 11);
                const std::vector<int32_t> vOut = Run32(D, std::vector<double>(4096, dLevel));
                for (int32_t q : vOut)
                {
                    ASSERT_LE(q, lMax) << clDither::TypeName(e) << " bits " << lBits;
                    ASSERT_GE(q, lMin) << clDither::TypeName(e) << " bits " << lBits;
                    ASSERT_GT(q * dLevel, 0.9 * static_cast<double>(lMax)) << clDither::TypeName(e) << " " << lBits;
                }
            }
            clDither D;
            D.Initialize(e, lBits, 12);
            const std::vector<int32_t> vOut = Run32(D, vSine);
            for (size_t i = 0; i < vOut.size(); i++)
            {
                ASSERT_LE(vOut[i], lMax);
                ASSERT_GE(vOut[i], lMin);
                // The sign follows the input wherever the input is not small.
                if (std::fabs(vSine[i]) > 0.1)
                {
                    ASSERT_GT(vOut[i] * vSine[i], 0.0) << clDither::TypeName(e) << " sample " << i;
                }
            }
        }
    }
    // The 16-bit forms too.
    for (eType e : kAllTypes)
    {
        clDither D;
        D.Initialize(e, 16, 13);
        std::vector<int16_t> vOut(vSine.size());
        D.Process(vOut.data(), vSine.data(), static_cast<long>(vSine.size()));
        for (size_t i = 0; i < vOut.size(); i++)
        {
            if (std::fabs(vSine[i]) > 0.1)
            {
                ASSERT_GT(vOut[i] * vSine[i], 0.0) << clDither::TypeName(e) << " sample " << i;
            }
        }
    }
}

// A NaN sample gives 0 and leaves the state sound: the samples after it are
// dithered as if the NaN had been silence.
TEST_F(DitherTest, NaNGivesZeroAndDoesNotPoisonTheState)
{
    std::vector<double> vIn = Sine(3000, 0.3, 0.01);
    for (long i : {100L, 101L, 1500L})
        vIn[static_cast<size_t>(i)] = std::numeric_limits<double>::quiet_NaN();
    for (eType e : kAllTypes)
    {
        clDither D;
        D.Initialize(e, 16, 21);
        std::vector<int16_t> vOut(vIn.size());
        D.Process(vOut.data(), vIn.data(), static_cast<long>(vIn.size()));
        for (size_t i = 0; i < vIn.size(); i++)
        {
            if (std::isnan(vIn[i]))
                EXPECT_EQ(vOut[i], 0) << clDither::TypeName(e);
            else
                ASSERT_NEAR(vOut[i], vIn[i] * D.GetScale(), 40.0) << clDither::TypeName(e) << " sample " << i;
        }
    }
}

TEST_F(DitherTest, OverloadBehavesLikeFullScale)
{
    const double adOver[] = {1.5, -7.0, 1e9, -1e9};
    const double adClip[] = {1.0, -1.0, 1.0, -1.0};
    for (int e = 1; e <= 8; e++)
    {
        clDither A, B;
        A.Initialize(static_cast<eType>(e), 16, 99);
        B.Initialize(static_cast<eType>(e), 16, 99);
        int32_t aiA[4], aiB[4];
        A.Process(aiA, adOver, 4);
        B.Process(aiB, adClip, 4);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(aiA[i], aiB[i]) << e;
    }
}

TEST_F(DitherTest, SmallInputsStayWithinOneStep)
{
    const std::vector<double> vZero(20000, 0.0);
    for (eType e : {clDither::DITHER_RPDF, clDither::DITHER_TPDF, clDither::DITHER_NS1})
    {
        clDither D;
        D.Initialize(e, 16, 5);
        for (int32_t q : Run32(D, vZero))
            ASSERT_LE(std::labs(q), 1) << clDither::TypeName(e);
    }
    clDither D;
    D.Initialize(clDither::DITHER_TPDF, 16, 5);
    for (double dLevel : {1.0, -1.0})
        for (int32_t q : Run32(D, std::vector<double>(20000, dLevel)))
            ASSERT_LE(std::labs(q), 32767);
}

TEST_F(DitherTest, SeedsRepeatAndZeroSeedContinues)
{
    const std::vector<double> vIn = Sine(500, 0.2, 0.03);
    clDither A, B;
    A.Initialize(clDither::DITHER_TPDF, 16, 1234);
    B.Initialize(clDither::DITHER_TPDF, 16, 1234);
    const std::vector<int32_t> vA1 = Run32(A, vIn);
    EXPECT_EQ(vA1, Run32(B, vIn));
    // Seed 0 on A continues the generator: its next block equals B's next.
    A.Initialize(clDither::DITHER_TPDF, 16, 0);
    EXPECT_EQ(Run32(A, vIn), Run32(B, vIn));
    A.Initialize(clDither::DITHER_TPDF, 16, 1234);
    EXPECT_EQ(Run32(A, vIn), vA1);
}

// One block of 1000 and any split of the same stream give the same values,
// in every type and destination form.
TEST_F(DitherTest, OutputDoesNotDependOnTheBlockSplit)
{
    // Splits whose noise comes from whole rounds of the generator, shorter
    // rounds and single steps, in sizes that grow and shrink.
    const long lCount = 10000;
    const std::vector<double> vIn = Sine(lCount, 0.9, 0.0071);
    std::vector<float> vInF(vIn.begin(), vIn.end());
    const std::vector<std::vector<long>> vSplits = {
        {1, 9999}, {5000, 5000}, {7, 64, 3, 9900, 26}, {9999, 1}, {3584, 256, 4096, 2064}, {300, 9000, 700}};
    for (eType e : kAllTypes)
    {
        clDither Whole;
        Whole.Initialize(e, 20, 77);
        std::vector<int32_t> vWant(static_cast<size_t>(lCount));
        Whole.ProcessMSB(vWant.data(), vInF.data(), lCount);
        std::vector<unsigned char> vWant24(static_cast<size_t>(3 * lCount));
        Whole.Initialize(e, 20, 78);
        Whole.Process(vWant24.data(), vIn.data(), lCount);
        for (const std::vector<long> &vSplit : vSplits)
        {
            clDither Parts;
            Parts.Initialize(e, 20, 77);
            std::vector<int32_t> vGot(static_cast<size_t>(lCount));
            long lPos = 0;
            for (long lPart : vSplit)
            {
                Parts.ProcessMSB(vGot.data() + lPos, vInF.data() + lPos, lPart);
                lPos += lPart;
            }
            EXPECT_EQ(vGot, vWant) << clDither::TypeName(e);
            Parts.Initialize(e, 20, 78);
            std::vector<unsigned char> vGot24(static_cast<size_t>(3 * lCount));
            lPos = 0;
            for (long lPart : vSplit)
            {
                Parts.Process(vGot24.data() + 3 * lPos, vIn.data() + lPos, lPart);
                lPos += lPart;
            }
            EXPECT_EQ(vGot24, vWant24) << clDither::TypeName(e);
        }
    }
}

// Long blocks run four samples a vector in some tiers, single samples the
// element loop: both give the same words, at the edges of the range too.
TEST_F(DitherTest, VectorAndElementLoopsGiveTheSameWords)
{
    std::vector<double> vIn = Sine(1003, 1.2, 0.013);
    const double adSpecial[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 2.0, -2.0, 1.0, -1.0, 0.0, -0.0, 1e-300, 0.5 / 8388608.0};
    for (size_t i = 0; i < std::size(adSpecial); i++)
        vIn[37 * i + 5] = adSpecial[i];
    const std::vector<float> vInF(vIn.begin(), vIn.end());
    const long lCount = static_cast<long>(vIn.size());
    for (eType e : {clDither::DITHER_NONE, clDither::DITHER_RPDF, clDither::DITHER_TPDF, clDither::DITHER_SHAPED,
             clDither::DITHER_GAUSS1})
        for (long lBits : {16L, 24L, 32L})
        {
            SCOPED_TRACE(std::string(clDither::TypeName(e)) + " " + std::to_string(lBits));
            clDither Whole, Single;
            Whole.Initialize(e, lBits, 41);
            Single.Initialize(e, lBits, 41);
            std::vector<int32_t> vWhole(static_cast<size_t>(lCount)), vSingle(vWhole.size());
            Whole.ProcessMSB(vWhole.data(), vIn.data(), lCount);
            for (long i = 0; i < lCount; i++)
                Single.ProcessMSB(vSingle.data() + i, vIn.data() + i, 1);
            EXPECT_EQ(vWhole, vSingle);
            Whole.Process(vWhole.data(), vInF.data(), lCount);
            for (long i = 0; i < lCount; i++)
                Single.Process(vSingle.data() + i, vInF.data() + i, 1);
            EXPECT_EQ(vWhole, vSingle);
            if (lBits == 16)
            {
                std::vector<int16_t> v16Whole(vWhole.size()), v16Single(vWhole.size());
                Whole.ProcessMSB(v16Whole.data(), vIn.data(), lCount);
                for (long i = 0; i < lCount; i++)
                    Single.ProcessMSB(v16Single.data() + i, vIn.data() + i, 1);
                EXPECT_EQ(v16Whole, v16Single);
            }
        }
}

TEST_F(DitherTest, SwitchingTypesStartsFromCleanState)
{
    const std::vector<double> vIn = Sine(2000, 0.7, 0.02);
    clDither A, B;
    A.Initialize(clDither::DITHER_NS9, 16, 5);
    Run32(A, vIn);
    A.Initialize(clDither::DITHER_NS5, 16, 6);
    B.Initialize(clDither::DITHER_NS5, 16, 6);
    EXPECT_EQ(Run32(A, vIn), Run32(B, vIn));
}

TEST_F(DitherTest, DestinationForms)
{
    clDither D;
    const double adIn[3] = {0.5, -0.25, 1.0 / 256.0};
    // Packed 24-bit, 24 bits: the value's low, middle and high byte.
    D.Initialize(clDither::DITHER_NONE, 24, 1);
    unsigned char auc[9];
    D.Process(auc, adIn, 3);
    const int32_t aiV24[3] = {4194304, -2097152, 32768};
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(auc[3 * i], aiV24[i] & 0xFF);
        EXPECT_EQ(auc[3 * i + 1], (aiV24[i] >> 8) & 0xFF);
        EXPECT_EQ(auc[3 * i + 2], (aiV24[i] >> 16) & 0xFF);
    }
    // 16 bits: a zero byte, then low and high byte.
    D.Initialize(clDither::DITHER_NONE, 16, 1);
    D.Process(auc, adIn, 3);
    const int32_t aiV16[3] = {16384, -8192, 128};
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(auc[3 * i], 0);
        EXPECT_EQ(auc[3 * i + 1], aiV16[i] & 0xFF);
        EXPECT_EQ(auc[3 * i + 2], (aiV16[i] >> 8) & 0xFF);
    }
    // MSB forms shift within the destination's width; right-justified do not.
    D.Initialize(clDither::DITHER_NONE, 12, 1);
    int16_t ai16[3];
    int32_t ai32[3];
    D.ProcessMSB(ai16, adIn, 3);
    EXPECT_EQ(ai16[0], 1024 << 4);
    EXPECT_EQ(ai16[1], -512 * 16);
    D.Process(ai16, adIn, 3);
    EXPECT_EQ(ai16[0], 1024);
    D.ProcessMSB(ai32, adIn, 3);
    EXPECT_EQ(ai32[1], -512 * 1048576);
    D.Process(ai32, adIn, 3);
    EXPECT_EQ(ai32[2], 8);
}

TEST_F(DitherTest, GenNoiseStatisticsPerType)
{
    struct stCase { eType e; double dVar; double dRange; };
    const stCase aCases[] = {{clDither::DITHER_NS1, 1.0 / 24.0, 0.5}, {clDither::DITHER_NS4, 1.0 / 6.0, 1.0},
        {clDither::DITHER_NS9, 1.0 / 6.0, 1.0}, {clDither::DITHER_RPDF, 1.0 / 3.0, 1.0},
        {clDither::DITHER_TPDF, 1.0 / 6.0, 1.0}, {clDither::DITHER_NS5, 1.0 / 6.0, 1.0},
        // Normal, sigma 1/3, truncated at 3 sigma: (1/9)(1 - 6 phi(3) / (2 Phi(3) - 1)).
        {clDither::DITHER_GAUSS1, 0.108149, 1.0}};
    const long lCount = 400000;
    std::vector<double> v(static_cast<size_t>(lCount));
    for (const stCase &c : aCases)
    {
        clDither D;
        D.Initialize(c.e, 16, 314);
        D.GenNoise(v.data(), lCount);
        double dMean, dVar;
        MeanVar(v, dMean, dVar);
        EXPECT_NEAR(dMean, 0.0, 0.003) << clDither::TypeName(c.e);
        EXPECT_NEAR(dVar, c.dVar, 0.01 * c.dVar + 0.0005) << clDither::TypeName(c.e);
        for (double d : v)
            ASSERT_TRUE(d >= -c.dRange && d <= c.dRange) << clDither::TypeName(c.e);
    }

    // Shaped: high-pass coloured, so neighbouring values are anti-correlated.
    clDither D;
    D.Initialize(clDither::DITHER_SHAPED, 16, 314);
    D.GenNoise(v.data(), lCount);
    double dMean, dVar, dLag = 0.0;
    MeanVar(v, dMean, dVar);
    for (long i = 1; i < lCount; i++)
        dLag += v[static_cast<size_t>(i)] * v[static_cast<size_t>(i - 1)];
    dLag /= static_cast<double>(lCount - 1) * dVar;
    EXPECT_NEAR(dMean, 0.0, 0.003);
    EXPECT_LT(dLag, -0.5);

    D.Initialize(clDither::DITHER_NONE, 16, 1);
    try
    {
        D.GenNoise(v.data(), 4);
        FAIL();
    }
    catch (const clXDither &e)
    {
        EXPECT_STREQ(e.what(), "clDither::GenNoise(): BUG!");
    }
}

// Triangular dither makes the total error independent of the signal: mean 0
// and variance 1/12 + 1/6 = 1/4 step^2 whatever the input's fractional part.
TEST_F(DitherTest, TriangularDitherErrorIsSignalIndependent)
{
    for (double dFrac : {0.0, 0.25, 0.5, 0.8})
    {
        clDither D;
        D.Initialize(clDither::DITHER_TPDF, 16, 8);
        const double dIn = (100.0 + dFrac) / D.GetScale();
        const std::vector<int32_t> vOut = Run32(D, std::vector<double>(200000, dIn));
        std::vector<double> vErr(vOut.size());
        for (size_t i = 0; i < vOut.size(); i++)
            vErr[i] = static_cast<double>(vOut[i]) - dIn * D.GetScale();
        double dMean, dVar;
        MeanVar(vErr, dMean, dVar);
        EXPECT_NEAR(dMean, 0.0, 0.005) << dFrac;
        EXPECT_NEAR(dVar, 0.25, 0.005) << dFrac;
    }
}

// The noise shapers move the error out of the low frequencies: the power of
// 32-sample block means of the error is a small part of what white error of
// the same variance would give.
TEST_F(DitherTest, NoiseShapersTiltTheErrorSpectrum)
{
    const std::vector<double> vIn = Sine(1 << 17, 0.01, 0.001);
    auto LowShare = [&](eType e) {
        clDither D;
        D.Initialize(e, 16, 17);
        const std::vector<int32_t> vOut = Run32(D, vIn);
        std::vector<double> vErr(vOut.size()), vMeans;
        for (size_t i = 0; i < vOut.size(); i++)
            vErr[i] = static_cast<double>(vOut[i]) - vIn[i] * D.GetScale();
        for (size_t i = 0; i + 32 <= vErr.size(); i += 32)
        {
            double dSum = 0.0;
            for (size_t k = 0; k < 32; k++)
                dSum += vErr[i + k];
            vMeans.push_back(dSum / 32.0);
        }
        double dMean, dVar, dMeanLow, dVarLow;
        MeanVar(vErr, dMean, dVar);
        MeanVar(vMeans, dMeanLow, dVarLow);
        return dVarLow * 32.0 / dVar;
    };
    EXPECT_NEAR(LowShare(clDither::DITHER_TPDF), 1.0, 0.1);
    // Shaped dither colours only the added noise; the white rounding error
    // of 1/12 step^2 stays.
    EXPECT_LT(LowShare(clDither::DITHER_SHAPED), 0.8);
    for (eType e : {clDither::DITHER_NS1, clDither::DITHER_NS4, clDither::DITHER_NS5, clDither::DITHER_NS9})
        EXPECT_LT(LowShare(e), 0.2) << clDither::TypeName(e);
}

// The AVX2 copy fuses the scaling with the noise of the plain dither types
// only; everything else is bit-identical to the baseline, and the fused
// types differ by at most one step.
TEST_F(DitherTest, TierCopiesAgreeWithBaseline)
{
    if (!dsp_tier_executable(eDSPTier::AVX2))
        GTEST_SKIP() << "AVX2 not executable";
    const std::vector<double> vIn = Sine(5000, 0.95, 0.0123);
    for (eType e : kAllTypes)
    {
        clDither A, B;
        A.SetTier(eDSPTier::Baseline);
        B.SetTier(eDSPTier::AVX2);
        A.Initialize(e, 24, 4);
        B.Initialize(e, 24, 4);
        const std::vector<int32_t> vA = Run32(A, vIn), vB = Run32(B, vIn);
        const bool bFused = (e == clDither::DITHER_RPDF || e == clDither::DITHER_TPDF ||
                             e == clDither::DITHER_SHAPED || e == clDither::DITHER_GAUSS1);
        long lDiffer = 0;
        for (size_t i = 0; i < vA.size(); i++)
        {
            ASSERT_LE(std::labs(vA[i] - vB[i]), bFused ? 1 : 0) << clDither::TypeName(e);
            lDiffer += (vA[i] != vB[i]);
        }
        EXPECT_LT(lDiffer, 10) << clDither::TypeName(e);
    }
}

// The plain dither types make their noise from the generator's words inside
// the quantiser: the words are those of drawing the whole block's noise
// first (GenNoise of a twin with the same seed) and quantising after, in
// every destination form, over the chunk edges and at the edges of the range.
TEST_F(DitherTest, NoiseMadeInTheQuantiserIsTheDrawnNoise)
{
    const long lCount = 9000;
    std::vector<double> vIn = Sine(lCount, 1.2, 0.0093);
    vIn[4] = std::numeric_limits<double>::quiet_NaN();
    vIn[4100] = -std::numeric_limits<double>::infinity();
    const bool bFused = vlt_test::IsFusedTier(dsp_active_tier());
    for (eType e : {clDither::DITHER_RPDF, clDither::DITHER_TPDF})
        for (long lBits : {16L, 24L})
        {
            SCOPED_TRACE(std::string(clDither::TypeName(e)) + " " + std::to_string(lBits));
            clDither D, Twin;
            D.Initialize(e, lBits, 1234);
            Twin.Initialize(e, lBits, 1234);
            std::vector<double> vNoise(static_cast<size_t>(lCount));
            Twin.GenNoise(vNoise.data(), lCount);
            const double dLimit = static_cast<double>((1L << (lBits - 1)) - 1);
            std::vector<int32_t> vWant(static_cast<size_t>(lCount));
            for (long i = 0; i < lCount; i++)
            {
                const double x = vIn[static_cast<size_t>(i)];
                if (x != x)
                    continue;
                const double c = std::fmax(-1.0, std::fmin(1.0, x)), d = vNoise[static_cast<size_t>(i)];
                const double v = bFused ? std::fma(c, D.GetScale(), d) : c * D.GetScale() + d;
                vWant[static_cast<size_t>(i)] = static_cast<int32_t>(std::nearbyint(std::fmax(-dLimit, std::fmin(dLimit, v))));
            }
            // Blocks across the quantiser's chunks and its vector steps.
            std::vector<int32_t> vGot(static_cast<size_t>(lCount));
            long lPos = 0;
            for (long lPart : {3L, 4096L, 1L, 2050L, 2850L})
            {
                D.Process(vGot.data() + lPos, vIn.data() + lPos, lPart);
                lPos += lPart;
            }
            EXPECT_EQ(vGot, vWant);
            // The other forms from the same noise, a sample a call: MSB
            // words, 16-bit words, packed bytes.
            for (int iForm = 0; iForm < 3; iForm++)
            {
                D.Initialize(e, lBits, 1234);
                std::vector<int32_t> v32(static_cast<size_t>(lCount));
                std::vector<int16_t> v16(static_cast<size_t>(lCount));
                std::vector<unsigned char> v24(static_cast<size_t>(3 * lCount));
                for (long i = 0; i < lCount; i++)
                {
                    const uint32_t uMSB = static_cast<uint32_t>(vWant[static_cast<size_t>(i)]) << (32 - lBits);
                    if (iForm == 0)
                        D.ProcessMSB(v32.data() + i, vIn.data() + i, 1);
                    else if (iForm == 1 && lBits == 16)
                        D.Process(v16.data() + i, vIn.data() + i, 1);
                    else if (iForm == 2)
                        D.Process(v24.data() + 3 * i, vIn.data() + i, 1);
                    if (iForm == 0)
                    {
                        ASSERT_EQ(static_cast<uint32_t>(v32[static_cast<size_t>(i)]), uMSB) << i;
                    }
                    else if (iForm == 1 && lBits == 16)
                    {
                        ASSERT_EQ(v16[static_cast<size_t>(i)], vWant[static_cast<size_t>(i)]) << i;
                    }
                    else if (iForm == 2)
                    {
                        ASSERT_EQ(v24[static_cast<size_t>(3 * i + 2)], static_cast<unsigned char>(uMSB >> 24)) << i;
                    }
                }
            }
        }
}

namespace {

// A dither whose generator runs a tier of the test's choice. With the
// generator and the quantiser on the same tier the plain types make their
// noise inside the quantiser; on different tiers the block's noise is filled
// first and quantised after.
class clTierDither : public clDither
{
public:
    clTierDither(eDSPTier eQuantiser, eDSPTier eGenerator)
    {
        SetTier(eQuantiser);
        Random.SetTier(eGenerator);
    }
};

// The destination forms, each read back as the word it holds: 16-bit
// values as their 16 bits, packed samples as their three bytes.
enum eForm
{
    kForm16,
    kForm16MSB,
    kForm32,
    kForm32MSB,
    kForm24P,
    kFormCount
};
const char *const kFormNames[kFormCount] = {"16", "16 MSB", "32", "32 MSB", "packed 24"};

template <typename TSrc>
void RunForm(clDither &D, eForm e, std::vector<uint32_t> &vWords, const TSrc *pSrc, long lPos, long lCount)
{
    const size_t sizeRoom = static_cast<size_t>(std::max(lCount, 1L));
    std::vector<int16_t> v16(e == kForm16 || e == kForm16MSB ? sizeRoom : 0);
    std::vector<int32_t> v32(e == kForm32 || e == kForm32MSB ? sizeRoom : 0);
    std::vector<unsigned char> v24(e == kForm24P ? 3 * sizeRoom : 0);
    switch (e)
    {
        case kForm16:
            D.Process(v16.data(), pSrc, lCount);
            break;
        case kForm16MSB:
            D.ProcessMSB(v16.data(), pSrc, lCount);
            break;
        case kForm32:
            D.Process(v32.data(), pSrc, lCount);
            break;
        case kForm32MSB:
            D.ProcessMSB(v32.data(), pSrc, lCount);
            break;
        default:
            D.Process(v24.data(), pSrc, lCount);
            break;
    }
    uint32_t *puOut = vWords.data() + lPos;
    for (long i = 0; i < lCount; i++)
    {
        const size_t k = static_cast<size_t>(i);
        if (!v16.empty())
            puOut[i] = static_cast<uint16_t>(v16[k]);
        else if (!v32.empty())
            puOut[i] = static_cast<uint32_t>(v32[k]);
        else
            puOut[i] = v24[3 * k] | (uint32_t(v24[3 * k + 1]) << 8) | (uint32_t(v24[3 * k + 2]) << 16);
    }
}

// The word a form holds for the quantised value q.
uint32_t FormWord(eForm e, int64_t q, long lBits)
{
    const uint32_t uMSB = static_cast<uint32_t>(q) << (32 - lBits);
    switch (e)
    {
        case kForm16:
            return static_cast<uint16_t>(q);
        case kForm16MSB:
            return static_cast<uint16_t>(static_cast<uint16_t>(q) << (16 - lBits));
        case kForm32:
            return static_cast<uint32_t>(q);
        case kForm32MSB:
            return uMSB;
        default:
            return uMSB >> 8;
    }
}

// The quantiser of the plain dither types written out: clip, scale, add the
// noise (one rounding where the tier fuses), hold within +-max, round to
// nearest even; a NaN gives 0.
int64_t QuantiseWithNoise(double dSample, double dNoise, double dScale, long lBits, bool bFused)
{
    if (dSample != dSample)
        return 0;
    const double dLimit = static_cast<double>((1L << (lBits - 1)) - 1);
    const double c = std::fmax(-1.0, std::fmin(1.0, dSample));
    const double v = bFused ? std::fma(c, dScale, dNoise) : c * dScale + dNoise;
    return static_cast<int64_t>(std::nearbyint(std::fmax(-dLimit, std::fmin(dLimit, v))));
}

}  // namespace

// The plain dither types make their noise inside the quantiser. On every
// tier, in every destination form and from both source types, each
// channel's words are those of filling the whole stream's noise first and
// quantising after, however the stream is cut into calls: cuts of one
// sample, odd lengths around the generator's chunk of 2048 samples and its
// vector steps. Channels are seeded apart as the engine seeds them and run
// in turns, each with its own generator.
TEST_F(DitherTest, NoiseMadeInTheQuantiserEqualsFillThenQuantiseForAnyCut)
{
    struct stCase
    {
        eType e;
        long lBits;
        int iChannels;
        std::vector<long> vCut;   // call lengths, repeated to the stream's end
    };
    const stCase aCases[] = {
        {clDither::DITHER_RPDF, 3, 1, {4099}},
        {clDither::DITHER_RPDF, 8, 2, {1}},
        {clDither::DITHER_RPDF, 16, 1, {2047, 1, 2049, 3}},
        {clDither::DITHER_RPDF, 20, 6, {7, 1, 160, 3, 441, 2}},
        {clDither::DITHER_RPDF, 24, 2, {2048, 4097, 5}},
        {clDither::DITHER_RPDF, 32, 3, {13, 1021}},
        {clDither::DITHER_TPDF, 3, 2, {3, 2}},
        {clDither::DITHER_TPDF, 11, 1, {1}},
        {clDither::DITHER_TPDF, 16, 8, {2047, 1, 2049, 3}},
        {clDither::DITHER_TPDF, 17, 1, {5, 4093}},
        {clDither::DITHER_TPDF, 24, 6, {7, 1, 160, 3, 441, 2}},
        {clDither::DITHER_TPDF, 31, 2, {2048, 4097, 5}},
        {clDither::DITHER_TPDF, 32, 1, {9001}},
    };
    const long lCount = 9001;
    const unsigned uSeed = 1765000000u;
    for (eDSPTier eTier : vlt_test::AllTiers())
    {
        if (!dsp_tier_executable(eTier))
            continue;
        const bool bFused = vlt_test::IsFusedTier(eTier);
        // Another tier of the same arithmetic, whose generator makes the
        // quantiser take the filled noise: the form before the fusion.
        eDSPTier eTwin = eDSPTier::Count;
        for (eDSPTier eOther : vlt_test::AllTiers())
            if (eOther != eTier && dsp_tier_executable(eOther) && vlt_test::IsFusedTier(eOther) == bFused)
                eTwin = eOther;
        for (const stCase &Case : aCases)
        {
            SCOPED_TRACE(std::string(dsp_tier_name(eTier)) + " " + clDither::TypeName(Case.e) + " " +
                         std::to_string(Case.lBits) + " bits, " + std::to_string(Case.iChannels) + " channels");
            // Each channel's input: overload, the range's edges, NaN and
            // infinities, tiny values.
            std::vector<std::vector<double>> vvIn;
            std::vector<std::vector<float>> vvInF;
            for (int c = 0; c < Case.iChannels; c++)
            {
                std::vector<double> v = Sine(lCount, 1.1, 0.0037 + 0.0011 * c);
                const double adSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1.0, -1.0,
                    0.0, -0.0, 1e-300, 0.5 / 32768.0, -1.5 / 8388608.0};
                for (size_t i = 0; i < std::size(adSpecial); i++)
                    v[static_cast<size_t>(2039 + 5 * c + 211 * i)] = adSpecial[i];
                vvInF.emplace_back(v.begin(), v.end());
                vvIn.push_back(std::move(v));
            }
            // The whole stream's noise, filled in one call per channel.
            std::vector<std::vector<double>> vvNoise;
            double dScale = 0.0;
            for (int c = 0; c < Case.iChannels; c++)
            {
                clTierDither Fill(eTier, eTier);
                Fill.Initialize(Case.e, Case.lBits, uSeed + static_cast<unsigned>(c));
                vvNoise.emplace_back(static_cast<size_t>(lCount));
                Fill.GenNoise(vvNoise.back().data(), lCount);
                dScale = Fill.GetScale();
            }
            if (Case.iChannels > 1)
            {
                EXPECT_NE(vvNoise[0], vvNoise[1]);
            }
            for (int iForm = 0; iForm < kFormCount; iForm++)
            {
                const eForm eF = static_cast<eForm>(iForm);
                if ((eF == kForm16 || eF == kForm16MSB) && Case.lBits > 16)
                    continue;
                for (bool bFloat : {false, true})
                {
                    SCOPED_TRACE(std::string(kFormNames[iForm]) + (bFloat ? " from float" : " from double"));
                    std::vector<std::unique_ptr<clTierDither>> vFused, vFilled;
                    std::vector<std::vector<uint32_t>> vvFused, vvFilled;
                    for (int c = 0; c < Case.iChannels; c++)
                    {
                        vFused.push_back(std::make_unique<clTierDither>(eTier, eTier));
                        vFused.back()->Initialize(Case.e, Case.lBits, uSeed + static_cast<unsigned>(c));
                        vvFused.emplace_back(static_cast<size_t>(lCount));
                        if (eTwin != eDSPTier::Count)
                        {
                            vFilled.push_back(std::make_unique<clTierDither>(eTier, eTwin));
                            vFilled.back()->Initialize(Case.e, Case.lBits, uSeed + static_cast<unsigned>(c));
                            vvFilled.emplace_back(static_cast<size_t>(lCount));
                        }
                    }
                    size_t k = 0;
                    for (long lPos = 0; lPos < lCount; k++)
                    {
                        const long n = std::min(Case.vCut[k % Case.vCut.size()], lCount - lPos);
                        for (int c = 0; c < Case.iChannels; c++)
                        {
                            if (bFloat)
                                RunForm(*vFused[static_cast<size_t>(c)], eF, vvFused[static_cast<size_t>(c)],
                                    vvInF[static_cast<size_t>(c)].data() + lPos, lPos, n);
                            else
                                RunForm(*vFused[static_cast<size_t>(c)], eF, vvFused[static_cast<size_t>(c)],
                                    vvIn[static_cast<size_t>(c)].data() + lPos, lPos, n);
                        }
                        lPos += n;
                    }
                    for (int c = 0; c < Case.iChannels; c++)
                    {
                        const std::vector<double> &vNoise = vvNoise[static_cast<size_t>(c)];
                        std::vector<uint32_t> vWant(static_cast<size_t>(lCount));
                        for (long i = 0; i < lCount; i++)
                        {
                            const double x = bFloat ? static_cast<double>(vvInF[static_cast<size_t>(c)][static_cast<size_t>(i)])
                                                    : vvIn[static_cast<size_t>(c)][static_cast<size_t>(i)];
                            vWant[static_cast<size_t>(i)] = FormWord(eF,
                                QuantiseWithNoise(x, vNoise[static_cast<size_t>(i)], dScale, Case.lBits, bFused),
                                Case.lBits);
                        }
                        ASSERT_EQ(vvFused[static_cast<size_t>(c)], vWant) << "channel " << c;
                        if (eTwin != eDSPTier::Count)
                        {
                            // The filled form through the library, in one call.
                            if (bFloat)
                                RunForm(*vFilled[static_cast<size_t>(c)], eF, vvFilled[static_cast<size_t>(c)],
                                    vvInF[static_cast<size_t>(c)].data(), 0, lCount);
                            else
                                RunForm(*vFilled[static_cast<size_t>(c)], eF, vvFilled[static_cast<size_t>(c)],
                                    vvIn[static_cast<size_t>(c)].data(), 0, lCount);
                            ASSERT_EQ(vvFilled[static_cast<size_t>(c)], vWant) << "channel " << c << ", filled with "
                                                                               << dsp_tier_name(eTwin);
                        }
                    }
                }
            }
        }
    }
}

// A negative count refuses before anything is written or drawn, whichever
// way the noise is made; the stream goes on as if the call had not been.
TEST_F(DitherTest, NegativeCountOfThePlainTypesWritesAndDrawsNothing)
{
    const std::vector<double> vIn = Sine(600, 0.8, 0.01);
    for (eType e : {clDither::DITHER_RPDF, clDither::DITHER_TPDF})
    {
        SCOPED_TRACE(clDither::TypeName(e));
        clDither A, B;
        A.Initialize(e, 24, 9);
        B.Initialize(e, 24, 9);
        std::vector<int32_t> vA(600, 7), vB(600);
        A.ProcessMSB(vA.data(), vIn.data(), 100);
        try
        {
            A.ProcessMSB(vA.data() + 100, vIn.data() + 100, -5);
            ADD_FAILURE() << "a negative count was taken";
        }
        catch (const std::runtime_error &X)
        {
            EXPECT_STREQ(X.what(), "clAlignedAlloc::SetSize(): lAllocSize < 0");
        }
        EXPECT_EQ(vA[100], 7);
        A.ProcessMSB(vA.data() + 100, vIn.data() + 100, 500);
        B.ProcessMSB(vB.data(), vIn.data(), 600);
        EXPECT_EQ(vA, vB);
    }
}
