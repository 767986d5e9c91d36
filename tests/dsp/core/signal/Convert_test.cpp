// Sample-format conversion: exact values at the format edges, saturation
// beyond full scale, bit-width checks, and every instruction-set copy against
// the baseline bit for bit.
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Checks conversions between float or double and 8-, 16- and 32-bit integers, packed 24-bit bytes
// and N-bit words aligned right or left. In most signed formats the largest positive code stands
// for 1.0, so the most negative code lies slightly below -1.0; the way back scales by the same
// number, rounds ties to even and saturates. ConvertTest pins literal values on the object from
// dspop_new(), while ConvertTierTest feeds the same input to pOp and pBase and demands identical
// bits.
constexpr float kInfF = std::numeric_limits<float>::infinity();

class ConvertTest : public ::testing::Test
{
protected:
    clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
};

// Taking the array by reference lets N be deduced. The vector compares by value in EXPECT_EQ,
// where plain arrays would compare by address.
template <typename T, size_t N>
std::vector<T> Vec(const T (&a)[N])
{
    return std::vector<T>(a, a + N);
}

// ---- integers into floating point ----

TEST_F(ConvertTest, IntegersToFloatingPointAtTheFormatEdges)
{
    const unsigned char aucU8[] = {0, 255, 127, 128};
    float afU8[4];
    double adU8[4];
    // Codes map as code / 127.5 - 1, so no code gives exactly 0, and 127 and 128 lie on either
    // side of it.
    pOp->Convert(afU8, aucU8, 4);
    pOp->Convert(adU8, aucU8, 4);
    EXPECT_EQ(afU8[0], -1.0f);
    EXPECT_EQ(afU8[1], 1.0f);
    // In single precision, subtracting 1 from a number close to 1 leaves an error of about 6e-8.
    // The float literals therefore differ visibly from the double ones below.
    EXPECT_FLOAT_EQ(afU8[2], -0.0039215088f);
    EXPECT_FLOAT_EQ(afU8[3], 0.003921628f);
    EXPECT_EQ(adU8[0], -1.0);
    EXPECT_EQ(adU8[1], 1.0);
    EXPECT_DOUBLE_EQ(adU8[2], -0.0039215686274509665);
    EXPECT_DOUBLE_EQ(adU8[3], 0.0039215686274509665);

    const short asI16[] = {32767, -32767, -32768, 2048, -4096, 4095};
    float afI16[6];
    // Without the flag the divisor is 32767, so -32768 falls just below -1.0.
    pOp->Convert(afI16, asI16, 3, false);
    EXPECT_EQ(afI16[0], 1.0f);
    EXPECT_EQ(afI16[1], -1.0f);
    EXPECT_FLOAT_EQ(afI16[2], -1.0000305f);
    // The flag selects 12-bit scaling with a divisor of 4096, a power of two. Hence 2048 gives
    // exactly 0.5, and 4095 stays short of 1.0.
    pOp->Convert(afI16 + 3, asI16 + 3, 3, true);
    EXPECT_EQ(afI16[3], 0.5f);
    EXPECT_EQ(afI16[4], -1.0f);
    EXPECT_EQ(afI16[5], 0.999755859375f);

    const int aiI32[] = {INT_MIN, INT_MAX};
    double adI32[2];
    float afI32[2];
    pOp->Convert(adI32, aiI32, 2, false);
    pOp->Convert(afI32, aiI32, 2, false);
    EXPECT_DOUBLE_EQ(adI32[0], -1.0000000004656613);
    EXPECT_EQ(adI32[1], 1.0);
    EXPECT_EQ(afI32[0], -1.0f);
    EXPECT_EQ(afI32[1], 1.0f);   // INT_MAX becomes 2^31 in single precision

    // 24 bits in the upper bits of the word: the low byte is ignored.
    const int ai24[] = {0x7FFFFF00, 0x7FFFFFFF, int(0x80000000u), 0x000001FF};
    float af24[4];
    // The word is shifted down by 8 before scaling: 0x000001FF becomes 1, and 0x7FFFFFFF gives the
    // same full scale as 0x7FFFFF00.
    pOp->Convert(af24, ai24, 4, true);
    EXPECT_EQ(af24[0], 1.0f);
    EXPECT_EQ(af24[1], 1.0f);
    EXPECT_FLOAT_EQ(af24[2], -8388608.0f / 8388607.0f);
    EXPECT_EQ(af24[3], 1.0f / 8388607.0f);
}

TEST_F(ConvertTest, FloatAndDoubleWidenAndNarrow)
{
    std::vector<float> vF = Ramp<float>(1000, 3, 1e6f);
    vF.push_back(-0.0f);
    vF.push_back(kInfF);
    std::vector<double> vD(vF.size());
    std::vector<float> vBack(vF.size());
    pOp->Convert(vD.data(), vF.data(), long(vF.size()));
    pOp->Convert(vBack.data(), vD.data(), long(vF.size()));
    // A double holds each float exactly, so the trip there and back must restore the bits,
    // including the sign of -0.0, which == would not check.
    EXPECT_TRUE(SameBits(vF, vBack));

    const double adWide[] = {1e300, -1e300, 0.1};
    float afNarrow[3];
    pOp->Convert(afNarrow, adWide, 3);
    // Narrowing to float does not clip: values beyond the float range become infinities with their
    // sign kept.
    EXPECT_EQ(afNarrow[0], kInfF);
    EXPECT_EQ(afNarrow[1], -kInfF);
    EXPECT_EQ(afNarrow[2], 0.1f);
}

TEST_F(ConvertTest, EverySixteenBitCodeSurvivesARoundTrip)
{
    std::vector<short> vCodes(65536);
    for (int i = 0; i < 65536; i++)
        vCodes[i] = static_cast<short>(i - 32768);
    for (bool b12Bit : {false, true})
    {
        std::vector<float> vF(65536);
        std::vector<double> vD(65536);
        std::vector<short> vBackF(65536), vBackD(65536);
        // With the 12-bit flag only codes within its full scale come back.
        const long lFirst = b12Bit ? 32768 - 4096 : 0;
        const long lCount = b12Bit ? 8193 : 65536;
        pOp->Convert(vF.data(), vCodes.data() + lFirst, lCount, b12Bit);
        pOp->Convert(vD.data(), vCodes.data() + lFirst, lCount, b12Bit);
        pOp->Convert(vBackF.data(), vF.data(), lCount, b12Bit);
        pOp->Convert(vBackD.data(), vD.data(), lCount, b12Bit);
        for (long i = 0; i < lCount; i++)
        {
            ASSERT_EQ(vBackF[i], vCodes[lFirst + i]) << "b12Bit=" << b12Bit;
            ASSERT_EQ(vBackD[i], vCodes[lFirst + i]) << "b12Bit=" << b12Bit;
        }
    }
}

TEST_F(ConvertTest, NarrowingFormsWorkInPlace)
{
    std::vector<int> vWords = {INT_MIN, -1, 0, 1, 1 << 20, INT_MAX, 12345678, -87654321, 7, 8, 9};
    std::vector<float> vExpect(vWords.size());
    // The reference is converted into a separate buffer first, because the in-place call destroys
    // its source.
    pOp->Convert(vExpect.data(), vWords.data(), long(vWords.size()), false);
    std::vector<int> vInPlace = vWords;
    float *pfInPlace = reinterpret_cast<float *>(vInPlace.data());
    pOp->Convert(pfInPlace, vInPlace.data(), long(vInPlace.size()), false);
    EXPECT_TRUE(SameBits(pfInPlace, vExpect.data(), vExpect.size()));

    std::vector<double> vD = Ramp<double>(100, 9, 2.0);
    std::vector<float> vNarrow(100);
    pOp->Convert(vNarrow.data(), vD.data(), 100);
    float *pfD = reinterpret_cast<float *>(vD.data());
    // Result i occupies bytes 4i to 4i+3, and source i starts at byte 8i. An ascending pass
    // therefore overwrites only input it has already read; a descending one would destroy values
    // still needed.
    pOp->Convert(pfD, vD.data(), 100);
    EXPECT_TRUE(SameBits(pfD, vNarrow.data(), 100));
}

// ---- floating point into integers ----

TEST_F(ConvertTest, FloatingPointToIntegersRoundHalfToEven)
{
    const float afU8[] = {-1.0f, 0.0f, 1.0f, 0.5f, -0.5f};
    unsigned char aucU8[5];
    pOp->Convert(aucU8, afU8, 5);
    // 0.0 scales to 127.5, and the tie goes to the even code 128. 0.5 gives 191.25 and -0.5 gives
    // 63.75, which round to 191 and 64.
    EXPECT_EQ(Vec(aucU8), (std::vector<unsigned char>{0, 128, 255, 191, 64}));

    const float afI16[] = {0.5f, 0.25f, 1.0f, -1.0f};
    short asI16[4];
    pOp->Convert(asI16, afI16, 4, false);
    // 0.5 * 32767 is 16383.5, a tie that goes to the even 16384, while 0.25 gives 8191.75 and
    // rounds up to 8192.
    EXPECT_EQ(Vec(asI16), (std::vector<short>{16384, 8192, 32767, -32767}));
    // 2.5/4096 scales to exactly 2.5: ties go to the even code (the object's
    // rounding, not the away-from-zero of the math library).
    const double adI12[] = {0.5, 2.5 / 4096, 3.5 / 4096};
    short asI12[3];
    pOp->Convert(asI12, adI12, 3, true);
    EXPECT_EQ(Vec(asI12), (std::vector<short>{2048, 2, 4}));

    const double adI32[] = {1.0, -1.0, 0.5};
    int aiI32[3], ai24[2];
    pOp->Convert(aiI32, adI32, 3, false);
    // 0.5 * 2147483647 ends in .5 as well and goes to the even 1073741824. A double represents
    // this product exactly, so the tie is a real one.
    EXPECT_EQ(Vec(aiI32), (std::vector<int>{2147483647, -2147483647, 1073741824}));
    pOp->Convert(ai24, adI32, 2, true);
    // The 24-bit code 8388607 is stored in the upper bits, 8388607 * 256 = 2147483392, which
    // leaves the low byte zero.
    EXPECT_EQ(Vec(ai24), (std::vector<int>{2147483392, -2147483392}));
}

TEST_F(ConvertTest, FloatingPointToIntegersSaturatesBeyondFullScale)
{
    // Keeping the low bits of the rounded value would turn +1.0 into the
    // most negative int32 (single precision scales by 2^31) and wrap louder
    // samples around to the other sign.
    const float afLoud[] = {1.0f, 1.5f, -1.5f, 1e30f, -kInfF, kInfF, std::nanf("")};
    int ai32[7], ai24[7];
    short as16[7], as12[7];
    unsigned char auc8[7];
    pOp->Convert(ai32, afLoud, 7, false);
    pOp->Convert(ai24, afLoud, 7, true);
    pOp->Convert(as16, afLoud, 7, false);
    pOp->Convert(as12, afLoud, 7, true);
    pOp->Convert(auc8, afLoud, 7);
    // NaN has no sign to clip towards and becomes code 0.
    EXPECT_EQ(Vec(ai32), (std::vector<int>{INT_MAX, INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, 0}));
    EXPECT_EQ(Vec(ai24), (std::vector<int>{0x7FFFFF00, 0x7FFFFF00, int(0x80000000u), 0x7FFFFF00, int(0x80000000u),
                             0x7FFFFF00, 0}));
    EXPECT_EQ(Vec(as16), (std::vector<short>{32767, 32767, -32768, 32767, -32768, 32767, 0}));
    // The 12-bit form clips at 4096 on both sides, unlike the other signed forms, whose negative
    // limit is one step larger than the positive one.
    EXPECT_EQ(Vec(as12), (std::vector<short>{4096, 4096, -4096, 4096, -4096, 4096, 0}));
    // For unsigned bytes NaN gives 128, the same code that 0.0 gives.
    EXPECT_EQ(Vec(auc8), (std::vector<unsigned char>{255, 255, 0, 255, 0, 255, 128}));

    const double adLoud[] = {1.0, 2.0, -2.0};
    unsigned char aucPacked[9];
    pOp->ConvertPacked24(aucPacked, adLoud, 3);
    // The bytes come out low first: 0x7FFFFF is FF FF 7F, and the negative limit 0x800000 is 00 00
    // 80.
    EXPECT_EQ(Vec(aucPacked), (std::vector<unsigned char>{0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}));

    // Single precision rounds the full scale of 26 bits and more up to a power
    // of two; +1.0 still gives the largest code.
    for (int iBits : {16, 26, 31, 32})
    {
        // For 26 bits lMax is 33554431, which single precision rounds to 33554432. The result must
        // then be clipped back to lMax, or +1.0 would land one past the largest code.
        const long lMax = (1L << (iBits - 1)) - 1;
        const float afIn[] = {1.0f, -1.0f, 4.0f, -4.0f};
        int aiRight[4], aiLeft[4];
        pOp->ConvertBits(aiRight, afIn, 4, iBits);
        pOp->ConvertBitsLeft(aiLeft, afIn, 4, iBits);
        EXPECT_EQ(aiRight[0], lMax) << iBits;
        EXPECT_EQ(aiRight[2], lMax) << iBits;
        EXPECT_EQ(aiRight[3], -lMax - 1) << iBits;
        // The left-aligned code is the right-aligned one moved up by 32 - iBits. Shifting as
        // uint32_t avoids overflow of a signed value.
        EXPECT_EQ(aiLeft[0], int(uint32_t(lMax) << (32 - iBits))) << iBits;
        // Only the sign is checked, because the code for -1.0 depends on how the full scale
        // rounds: for 16 bits it is -32767, for 26 bits already the negative limit.
        EXPECT_LT(aiLeft[1], 0) << iBits;
        EXPECT_EQ(aiLeft[3], INT_MIN) << iBits;
    }
}

TEST_F(ConvertTest, CountsOfZeroOrLessWriteNothing)
{
    const float afSrc[2] = {0.5f, 0.5f};
    const double adSrc[2] = {0.5, 0.5};
    const short asSrc[2] = {1, 2};
    const unsigned char aucSrc[6] = {1, 2, 3, 4, 5, 6};
    const int aiSrc[2] = {1, 2};
    // A negative count must act like zero. If it were turned into an unsigned length, it would
    // become a huge one.
    for (long lCount : {0L, -5L})
    {
        float afDst[2] = {7, 7};
        double adDst[2] = {7, 7};
        short asDst[2] = {7, 7};
        int aiDst[2] = {7, 7};
        unsigned char aucDst[6] = {7, 7, 7, 7, 7, 7};
        pOp->Convert(afDst, aucSrc, lCount);
        pOp->Convert(afDst, asSrc, lCount, false);
        pOp->Convert(adDst, aiSrc, lCount, true);
        pOp->Convert(afDst, adSrc, lCount);
        pOp->Convert(adDst, afSrc, lCount);
        pOp->Convert(aucDst, afSrc, lCount);
        pOp->Convert(asDst, adSrc, lCount, false);
        pOp->Convert(aiDst, afSrc, lCount, true);
        pOp->ConvertPacked24(afDst, aucSrc, lCount);
        pOp->ConvertPacked24(aucDst, adSrc, lCount);
        pOp->ConvertBits(adDst, aiSrc, lCount, 16);
        pOp->ConvertBitsLeft(aiDst, afSrc, lCount, 24);
        pOp->ConvertPacked24(aiDst, aucSrc, lCount, 16);
        pOp->ConvertPacked24(aucDst, aiSrc, lCount);
        EXPECT_EQ(afDst[0], 7.0f);
        EXPECT_EQ(adDst[0], 7.0);
        EXPECT_EQ(asDst[0], 7);
        EXPECT_EQ(aiDst[0], 7);
        EXPECT_EQ(aucDst[0], 7);
    }
    float afDst[2] = {7, 7};
    // The form with equal source and destination types has to respect a zero count as well.
    pOp->Convert(afDst, afSrc, 0);
    EXPECT_EQ(afDst[0], 7.0f);
}

// ---- packed 24-bit and N-bit words ----

TEST_F(ConvertTest, Packed24AtTheFormatEdges)
{
    const unsigned char aucIn[] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00};
    float afOut[3];
    double adOut[3];
    pOp->ConvertPacked24(afOut, aucIn, 3);
    pOp->ConvertPacked24(adOut, aucIn, 3);
    EXPECT_EQ(afOut[0], 1.0f);
    // The bytes 00 00 80 form -8388608, and divided by 8388607 that lies just below -1.0.
    EXPECT_FLOAT_EQ(afOut[1], -1.0000001f);
    EXPECT_EQ(afOut[2], 0.0f);
    EXPECT_EQ(adOut[0], 1.0);
    EXPECT_DOUBLE_EQ(adOut[1], -8388608.0 / 8388607.0);

    const float afIn[] = {1.0f, -1.0f, 0.0f, 0.5f};
    unsigned char aucOut[12];
    pOp->ConvertPacked24(aucOut, afIn, 4);
    // -1.0 becomes -8388607, or 0x800001 in 24 bits, hence 01 00 80. 0.5 scales to 4194303.5, and
    // the tie goes to the even 0x400000.
    EXPECT_EQ(Vec(aucOut),
        (std::vector<unsigned char>{0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40}));

    const unsigned char aucWord[] = {0x01, 0x02, 0x03};
    int iWord = 0;
    pOp->ConvertPacked24(&iWord, aucWord, 1);
    // Unpacking into an int without a width puts the three bytes into the upper 24 bits and clears
    // the lowest byte.
    EXPECT_EQ(iWord, 0x03020100);
    const int iIn = 0x12345678;
    unsigned char aucPacked[3];
    pOp->ConvertPacked24(aucPacked, &iIn, 1);
    // Packing is the inverse: the lowest byte, 0x78, is dropped and the other three are written
    // low byte first.
    EXPECT_EQ(Vec(aucPacked), (std::vector<unsigned char>{0x56, 0x34, 0x12}));
}

// The vector path for little-endian data must give what the byte-order
// routine gives, at every length and for every byte pattern.
TEST_F(ConvertTest, Packed24MatchesTheByteOrderRoutine)
{
    for (long n : EdgeCounts())
    {
        std::vector<unsigned char> vBytes(3 * n);
        uint32_t u = 12345u + uint32_t(n);
        for (auto &b : vBytes)
        {
            // A generator modulo 2^32 that wraps by design. The low bits of such a sequence repeat
            // after short periods, so the byte is taken from the top.
            u = u * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(u >> 24);
        }
        std::vector<float> vF(n);
        std::vector<double> vD(n);
        pOp->ConvertPacked24(vF.data(), vBytes.data(), n);
        pOp->ConvertPacked24(vD.data(), vBytes.data(), n);
        for (long i = 0; i < n; i++)
        {
            int32_t iWord;
            dsp_unpack24(&iWord, vBytes.data() + 3 * i);
            // The expected value multiplies by the rounded reciprocal, as the conversion has to
            // do. Dividing by 8388607 can round differently in the last bit, which the bit
            // comparison would report. The shift by 8 restores the signed 24-bit value.
            ASSERT_EQ(Bits(vF[i]), Bits(float(iWord >> 8) * (1.0f / 8388607.0f))) << "n=" << n << " i=" << i;
            ASSERT_EQ(Bits(vD[i]), Bits(double(iWord >> 8) * (1.0 / 8388607.0))) << "n=" << n << " i=" << i;
        }
    }
}

TEST_F(ConvertTest, NBitWordsAtTheFormatEdges)
{
    const int aiIn16[] = {32767, -32768};
    float afOut[2];
    pOp->ConvertBits(afOut, aiIn16, 2, 16);
    EXPECT_EQ(afOut[0], 1.0f);
    EXPECT_FLOAT_EQ(afOut[1], -1.0000305f);
    const int i24 = 8388607;
    double dOut;
    pOp->ConvertBits(&dOut, &i24, 1, 24);
    EXPECT_EQ(dOut, 1.0);

    const float afIn[] = {0.5f, 1.0f, -1.0f};
    int aiOut[3];
    pOp->ConvertBits(aiOut, afIn, 3, 16);
    EXPECT_EQ(Vec(aiOut), (std::vector<int>{16384, 32767, -32767}));

    const unsigned char aucMax[] = {0xFF, 0xFF, 0x7F};
    int iCode;
    pOp->ConvertPacked24(&iCode, aucMax, 1, 16);
    // With a width given, the 24 bits are aligned at the top of a word and shifted down by 32 -
    // iBits: for 16 bits, 0x7FFFFF00 becomes 0x7FFF. For 32 bits nothing is shifted, and the low
    // byte stays zero.
    EXPECT_EQ(iCode, 32767);
    pOp->ConvertPacked24(&iCode, aucMax, 1, 24);
    EXPECT_EQ(iCode, 8388607);
    pOp->ConvertPacked24(&iCode, aucMax, 1, 32);
    EXPECT_EQ(iCode, 2147483392);
    const unsigned char aucMin[] = {0x00, 0x00, 0x80};
    pOp->ConvertPacked24(&iCode, aucMin, 1, 1);
    // Width 1 is allowed here, since no full scale is involved. Only the sign bit is left, and the
    // arithmetic shift spreads it to -1.
    EXPECT_EQ(iCode, -1);

    const int i16 = 32767;
    unsigned char aucOut[3];
    pOp->ConvertPacked24(aucOut, &i16, 1, 16);
    // Packing moves the 16-bit code up to the top of the 24 bits, 0x7FFF00, so the first byte
    // written is zero.
    EXPECT_EQ(Vec(aucOut), (std::vector<unsigned char>{0x00, 0xFF, 0x7F}));

    const int aiLeft[] = {0x7FFFFF00, 0x7FFFFFFF};
    float afLeft[2];
    pOp->ConvertBitsLeft(afLeft, aiLeft, 2, 24);
    // The low byte lies outside the 24-bit width and must not push the second value above 1.0.
    EXPECT_EQ(afLeft[0], 1.0f);
    EXPECT_EQ(afLeft[1], 1.0f);
    const double adIn[] = {1.0, -1.0};
    int aiLeftOut[2];
    pOp->ConvertBitsLeft(aiLeftOut, adIn, 2, 24);
    EXPECT_EQ(Vec(aiLeftOut), (std::vector<int>{2147483392, -2147483392}));
}

// The width comes from a file header: a bad one is refused before any data
// is touched, also with a count of zero.
TEST_F(ConvertTest, BitWidthsOutsideWhatAFormServesThrowRangeError)
{
    const int aiSrc[2] = {1, 2};
    const float afSrc[2] = {0.5f, 0.5f};
    const double adSrc[2] = {0.5, 0.5};
    const unsigned char aucSrc[6] = {1, 2, 3, 4, 5, 6};
    float afDst[2] = {7, 7};
    double adDst[2] = {7, 7};
    int aiDst[2] = {7, 7};
    unsigned char aucDst[6] = {7, 7, 7, 7, 7, 7};
    // Takes any callable, so one checker serves all overloads. ADD_FAILURE only records the miss,
    // so the remaining widths are still tried. An exception of another type is not caught here and
    // fails the test.
    auto fnExpectRangeError = [](auto fnCall, const std::string &strMessage) {
        try
        {
            fnCall();
            ADD_FAILURE() << "no exception, expected " << strMessage;
        }
        catch (const std::range_error &e)
        {
            EXPECT_EQ(std::string(e.what()), strMessage);
        }
    };
    // The full scale comes from TwosPower(iBits - 1), which refuses anything outside 0 to 64. For
    // these widths its message therefore appears before the conversion's own check can run. 66
    // asks for 65 bits and 0 asks for -1.
    for (int iBits : {0, -3, 66, INT_MIN})
    {
        for (long lCount : {0L, 2L})
        {
            const std::string strPower = "clDSPOp::TwosPower(): overflow";
            fnExpectRangeError([&] { pOp->ConvertBits(afDst, aiSrc, lCount, iBits); }, strPower);
            fnExpectRangeError([&] { pOp->ConvertBits(aiDst, adSrc, lCount, iBits); }, strPower);
            fnExpectRangeError([&] { pOp->ConvertBitsLeft(adDst, aiSrc, lCount, iBits); }, strPower);
            fnExpectRangeError([&] { pOp->ConvertBitsLeft(aiDst, afSrc, lCount, iBits); }, strPower);
        }
    }
    // 33 … 65 would shift by a negative amount; 1 bit has no full scale.
    for (int iBits : {1, 33, 40, 65})
    {
        fnExpectRangeError([&] { pOp->ConvertBits(adDst, aiSrc, 2, iBits); },
            "clDSPOp::ConvertBits(): iBits out of range");
        fnExpectRangeError([&] { pOp->ConvertBits(aiDst, afSrc, 2, iBits); },
            "clDSPOp::ConvertBits(): iBits out of range");
        fnExpectRangeError([&] { pOp->ConvertBitsLeft(afDst, aiSrc, 2, iBits); },
            "clDSPOp::ConvertBitsLeft(): iBits out of range");
        fnExpectRangeError([&] { pOp->ConvertBitsLeft(aiDst, adSrc, 2, iBits); },
            "clDSPOp::ConvertBitsLeft(): iBits out of range");
    }
    // The packed integer forms only shift and need no full scale, so every bad width gets their
    // own message, even far out ones such as 100.
    for (int iBits : {0, 33, -1, 100})
    {
        fnExpectRangeError([&] { pOp->ConvertPacked24(aiDst, aucSrc, 2, iBits); },
            "clDSPOp::ConvertPacked24(): iBits out of range");
        fnExpectRangeError([&] { pOp->ConvertPacked24(aucDst, aiSrc, 2, iBits); },
            "clDSPOp::ConvertPacked24(): iBits out of range");
    }
    // The 7s must survive all of the refused calls, which shows that the check comes before the
    // first write.
    EXPECT_EQ(afDst[0], 7.0f);
    EXPECT_EQ(adDst[0], 7.0);
    EXPECT_EQ(aiDst[0], 7);
    EXPECT_EQ(aucDst[0], 7);
}

TEST_F(ConvertTest, EveryWidthRoundTripsItsCodes)
{
    for (int iBits = 2; iBits <= 32; iBits++)
    {
        const long lMax = (1L << (iBits - 1)) - 1;
        // The list covers zero, both neighbours, both ends of the range and a value inside it. For
        // 2 bits lMax is 1, so the codes run from -2 to 1 and some entries repeat.
        std::vector<int> vCodes = {0, 1, -1, int(lMax), int(-lMax), int(-lMax - 1), int(lMax / 3)};
        std::vector<double> vD(vCodes.size());
        std::vector<int> vBack(vCodes.size());
        pOp->ConvertBits(vD.data(), vCodes.data(), long(vCodes.size()), iBits);
        pOp->ConvertBits(vBack.data(), vD.data(), long(vCodes.size()), iBits);
        // Double is used because its 53 bits hold every 32-bit code, which a float cannot. The
        // code -lMax - 1 maps slightly below -1.0 and must come back without being clipped to
        // -lMax.
        EXPECT_EQ(vBack, vCodes) << iBits;

        std::vector<int> vLeft(vCodes.size());
        // The same codes moved to the top of the word. At 32 bits the shift is 0 and both
        // alignments coincide.
        for (size_t i = 0; i < vCodes.size(); i++)
            vLeft[i] = int(uint32_t(vCodes[i]) << (32 - iBits));
        pOp->ConvertBitsLeft(vD.data(), vLeft.data(), long(vLeft.size()), iBits);
        pOp->ConvertBitsLeft(vBack.data(), vD.data(), long(vLeft.size()), iBits);
        EXPECT_EQ(vBack, vLeft) << iBits;
    }
}

// ---- every instruction-set copy against the baseline ----

class ConvertTierTest : public clTierTest
{
};

std::vector<int> RandomWords(long n, unsigned uSeed)
{
    std::vector<int> v(n);
    // The xorshift steps below would stay at zero forever if they started there. Adding 1 to the
    // seed keeps the start nonzero even when uSeed is 0.
    uint32_t u = 0x9E3779B9u * (uSeed + 1);
    for (auto &x : v)
    {
        u ^= u << 13;
        u ^= u >> 17;
        u ^= u << 5;
        x = int(u);
    }
    return v;
}

TEST_P(ConvertTierTest, FormsIntoFloatingPointMatchBaselineBitForBit)
{
    for (long n : EdgeCounts())
    {
        const std::vector<int> vWords = RandomWords(n, unsigned(n));
        std::vector<short> vShorts(n);
        std::vector<unsigned char> vBytes(3 * n);
        // Shorts and packed bytes are cut from the same words: the low half of each word, and its
        // three lowest bytes in ascending order.
        for (long i = 0; i < n; i++)
            vShorts[i] = short(vWords[i]);
        for (long i = 0; i < 3 * n; i++)
            vBytes[i] = static_cast<unsigned char>(vWords[i / 3] >> (8 * (i % 3)));
        const std::vector<float> vF = Ramp<float>(n, 7, 3.0f);
        const std::vector<double> vD = Ramp<double>(n, 8, 3.0);

        std::vector<float> vOutF(n), vRefF(n);
        std::vector<double> vOutD(n), vRefD(n);
        // Runs one conversion on both objects, into separate float and double buffers, and
        // compares the bits. n and the source vectors are captured by reference, so both objects
        // see the same input. The form's name and n go into the message, as the lambda itself does
        // not show which case failed.
        auto fnCheck = [&](auto fnConvert, const char *szForm) {
            fnConvert(pOp.get(), vOutF.data(), vOutD.data());
            fnConvert(pBase.get(), vRefF.data(), vRefD.data());
            EXPECT_TRUE(SameBits(vOutF, vRefF)) << szForm << " n=" << n;
            EXPECT_TRUE(SameBits(vOutD, vRefD)) << szForm << " n=" << n;
        };
        fnCheck([&](clDSPOp *p, float *pf, double *pd) { p->Convert(pf, vBytes.data(), n); p->Convert(pd, vBytes.data(), n); },
            "uint8");
        // The flag means 12-bit scaling for shorts and 24 bits in the upper part of the word for
        // ints, so both meanings are covered.
        for (bool bFlag : {false, true})
        {
            fnCheck([&](clDSPOp *p, float *pf, double *pd) {
                p->Convert(pf, vShorts.data(), n, bFlag);
                p->Convert(pd, vShorts.data(), n, bFlag);
            }, "int16");
            fnCheck([&](clDSPOp *p, float *pf, double *pd) {
                p->Convert(pf, vWords.data(), n, bFlag);
                p->Convert(pd, vWords.data(), n, bFlag);
            }, "int32");
        }
        fnCheck([&](clDSPOp *p, float *pf, double *pd) { p->Convert(pf, vD.data(), n); p->Convert(pd, vF.data(), n); },
            "float/double");
        fnCheck([&](clDSPOp *p, float *pf, double *pd) {
            p->ConvertPacked24(pf, vBytes.data(), n);
            p->ConvertPacked24(pd, vBytes.data(), n);
        }, "packed24");
        // Up to 24 bits the codes fit a float exactly; from 25 on the conversion itself may round,
        // and the tiers must round alike. The words are not masked to iBits, so codes beyond the
        // width's full scale can occur too.
        for (int iBits : {2, 8, 16, 20, 24, 25, 31, 32})
        {
            fnCheck([&](clDSPOp *p, float *pf, double *pd) {
                p->ConvertBits(pf, vWords.data(), n, iBits);
                p->ConvertBits(pd, vWords.data(), n, iBits);
            }, "nbit");
            fnCheck([&](clDSPOp *p, float *pf, double *pd) {
                p->ConvertBitsLeft(pf, vWords.data(), n, iBits);
                p->ConvertBitsLeft(pd, vWords.data(), n, iBits);
            }, "left-nbit");
        }

        // In place, the word array becomes the float array.
        std::vector<int> vInPlace = vWords;
        float *pfInPlace = reinterpret_cast<float *>(vInPlace.data());
        // Works on a copy, because pBase still needs the unchanged vWords to produce the
        // reference.
        pOp->Convert(pfInPlace, vInPlace.data(), n, true);
        pBase->Convert(vRefF.data(), vWords.data(), n, true);
        EXPECT_TRUE(SameBits(pfInPlace, vRefF.data(), n)) << "in place n=" << n;
    }
}

// The TEST_P body runs only for the tiers listed here, so a tier that AllTiers() leaves out is not
// compared with the baseline.
INSTANTIATE_TEST_SUITE_P(Tiers, ConvertTierTest, ::testing::ValuesIn(AllTiers()), TierParamName);

}  // namespace
