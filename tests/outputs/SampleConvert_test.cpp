/*
 * Checks the sample converters and the channel copies against exact expected values, then holds
 * the AVX2 and AVX-512 kernels to the bytes of the baseline kernels. Converters take 32-bit
 * integer samples and write them in another width, byte order or float type. The copies move one
 * channel into or out of interleaved frames. Convert runs a converter for both the exact and the
 * tier test, and watches for writes past the end.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "outputs/MiniEngine.h"
#include "outputs/SampleKernels.h"
#include "support/TierLimit.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using ConvertFn = void (*)(void *, const int *, unsigned long);

// Lays the values out one after another without padding, in the byte order of the host. The LSB
// rows that use it therefore expect a little-endian machine.
template <typename T>
Bytes BytesOf(std::initializer_list<T> values)
{
    Bytes v;
    for (T t : values)
    {
        uint8_t a[sizeof(T)];
        std::memcpy(a, &t, sizeof(T));
        v.insert(v.end(), a, a + sizeof(T));
    }
    return v;
}

// Runs one converter and returns its output bytes. The buffer has sizeItem bytes for each item
// plus four guard bytes of 0xCD, which must survive and are cut off before the return.
Bytes Convert(ConvertFn fn, size_t sizeItem, const std::vector<int> &vIn)
{
    Bytes v(sizeItem * vIn.size() + 4, 0xCD);
    fn(v.data(), vIn.data(), vIn.size());
    EXPECT_EQ((Bytes{0xCD, 0xCD, 0xCD, 0xCD}), Bytes(v.end() - 4, v.end())) << "wrote past the count";
    v.resize(v.size() - 4);
    return v;
}

constexpr int kMax = INT32_MAX;
constexpr int kMin = INT32_MIN;

TEST(SampleConvert, ExactValuesOfEveryConverter)
{
    const struct
    {
        const char *cpName;
        ConvertFn fn;
        size_t sizeItem;
        // Narrower integer formats keep the top bits and drop the rest without rounding: 65535 is
        // 0x0000FFFF, so its 16-bit value is 0, and 255 becomes 0 in 24 bits. The 24-in-32 formats
        // shift down by 8 and keep the sign, so kMin gives -(1 << 23).
        std::vector<int> vIn;
        // Float output is the word times 2^-31, so 1 << 30 gives 0.5. A 32-bit float has 24
        // significant bits: kMax rounds up to 1.0 and (1 << 24) + 1 rounds to 2^-7. A 64-bit float
        // holds kMax exactly, as 1 - 2^-31.
        Bytes vWant;
    } aCases[] = {
        {"Int16LSB", clMiniEngine::ConvertInt16LSB, 2, {kMax, kMin, 65535, -1}, BytesOf<int16_t>({32767, -32768, 0, -1})},
        {"Int16MSB", clMiniEngine::ConvertInt16MSB, 2, {kMax, kMin}, {0x7F, 0xFF, 0x80, 0x00}},
        {"Int24LSB", clMiniEngine::ConvertInt24LSB, 3, {0x12345678, 255}, {0x56, 0x34, 0x12, 0, 0, 0}},
        {"Int24MSB", clMiniEngine::ConvertInt24MSB, 3, {0x12345678, kMin}, {0x12, 0x34, 0x56, 0x80, 0, 0}},
        {"Int32LSB", clMiniEngine::ConvertInt32LSB, 4, {0x12345678, -2}, BytesOf<int32_t>({0x12345678, -2})},
        {"Int32MSB", clMiniEngine::ConvertInt32MSB, 4, {0x12345678}, {0x12, 0x34, 0x56, 0x78}},
        {"Int32LSB24", clMiniEngine::ConvertInt32LSB24, 4, {kMin, kMax, 255},
            BytesOf<int32_t>({-(1 << 23), (1 << 23) - 1, 0})},
        {"Int32MSB24", clMiniEngine::ConvertInt32MSB24, 4, {kMax, kMin}, {0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0, 0}},
        {"Float32LSB", clMiniEngine::ConvertFloat32LSB, 4, {kMax, kMin, 1 << 30, 1, (1 << 24) + 1},
            BytesOf<float>({1.0f, -1.0f, 0.5f, 0x1p-31f, 0x1p-7f})},
        {"Float32MSB", clMiniEngine::ConvertFloat32MSB, 4, {1 << 30}, {0x3F, 0x00, 0x00, 0x00}},
        {"Float64LSB", clMiniEngine::ConvertFloat64LSB, 8, {kMax, kMin, 1},
            BytesOf<double>({1.0 - 0x1p-31, -1.0, 0x1p-31})},
        {"Float64MSB", clMiniEngine::ConvertFloat64MSB, 8, {kMin}, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : aCases)
    {
        EXPECT_EQ(c.vWant, Convert(c.fn, c.sizeItem, c.vIn)) << c.cpName;
        // With no items the guard starts at the first output byte, so a converter that writes even
        // one item is caught.
        EXPECT_EQ(Bytes(), Convert(c.fn, c.sizeItem, {})) << c.cpName << " with count 0";
    }
}

TEST(SampleConvert, ChannelCopies)
{
    std::vector<uint32_t> vSrc = {1, 2, 3, 4};
    std::vector<uint32_t> vDst(16, 0);
    // The numbers are the channel's offset, the stride and the count: item i goes to slot 2 + 4 *
    // i, so the 3 lands in slot 10 and the other channels' slots stay untouched.
    clMiniEngine::Interleave32(vDst.data(), vSrc.data(), 2, 4, 4);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0}), vDst);
    std::vector<uint32_t> vPlain(4, 0);
    clMiniEngine::Interleave32(vPlain.data(), vSrc.data(), 0, 1, 4);
    EXPECT_EQ(vSrc, vPlain);

    std::vector<uint16_t> vSrc16 = {10, 11, 12, 13, 14};
    std::vector<uint16_t> vDst16(12, 0);
    // Dual wire puts two successive samples side by side. The offset counts pairs, so 1 means slot
    // 2, while the stride of 4 counts single samples. The fifth sample, 14, has no partner and is
    // not written.
    clMiniEngine::InterleaveDualWire16(vDst16.data(), vSrc16.data(), 1, 4, 5);
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 10, 11, 0, 0, 12, 13, 0, 0, 0, 0}), vDst16);

    const uint8_t aucSrc24[6] = {1, 2, 3, 4, 5, 6};
    Bytes vDst24(12, 0);
    // Offset and stride count samples of 3 bytes: offset 1 is byte 3, and the next frame's sample
    // starts at byte 9.
    clMiniEngine::Interleave24(vDst24.data(), aucSrc24, 1, 2, 2);
    EXPECT_EQ((Bytes{0, 0, 0, 1, 2, 3, 0, 0, 0, 4, 5, 6}), vDst24);
    Bytes vDual24(12, 0);
    clMiniEngine::InterleaveDualWire24(vDual24.data(), aucSrc24, 0, 4, 2);
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}), vDual24);

    std::vector<int> vInter = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<int> vChan(4);
    clMiniEngine::Deinterleave32(vChan.data(), vInter.data(), 1, 2, 4);
    EXPECT_EQ((std::vector<int>{1, 3, 5, 7}), vChan);
    std::vector<int> vThird(2);
    // Reads words 2 + 3 * i. Eight words hold only two whole frames of three, hence the count of
    // 2.
    clMiniEngine::Deinterleave32(vThird.data(), vInter.data(), 2, 3, 2);
    EXPECT_EQ((std::vector<int>{2, 5}), vThird);
    const uint8_t aucDSD[6] = {0xA0, 0xB0, 0xC0, 0xA1, 0xB1, 0xC1};
    Bytes vDSD(2);
    clMiniEngine::Deinterleave8(vDSD.data(), aucDSD, 1, 3, 2);
    EXPECT_EQ((Bytes{0xB0, 0xB1}), vDSD);
}

// Every instruction-set copy gives the bytes of the baseline copy, at odd
// lengths and for every stride the outputs use.
TEST(SampleConvert, EveryTierGivesTheBaselineBytes)
{
    // The fixed seed gives the same words in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Twice the words the converters read: the 64-bit copies read 8 bytes an item.
    std::vector<int> vSource(2 * 1031);
    for (int &w : vSource)
        w = static_cast<int>(rng());
    std::vector<int> vWords(vSource.begin(), vSource.begin() + 1031);
    // The two extremes are set by hand, as random words are unlikely to hit them.
    vWords[0] = INT32_MAX;
    vWords[1] = INT32_MIN;
    const stSampleKernels &base = out_kernels_for(eDSPTier::Baseline);
    for (eDSPTier eTier : {eDSPTier::AVX2, eDSPTier::AVX512})
    {
        // Executing instructions the processor lacks would end the whole test program, so such a
        // tier is passed over.
        if (!dsp_tier_executable(eTier))
            continue;
        const stSampleKernels &k = out_kernels_for(eTier);
        // Each item gets 8 bytes of room, the widest output. Narrower converters leave the rest at
        // 0xCD, so a kernel that writes too far differs from the baseline there.
        for (auto pick : {&stSampleKernels::Int16LSB, &stSampleKernels::Int32LSB, &stSampleKernels::Int32LSB24,
                 &stSampleKernels::Float32LSB, &stSampleKernels::Float64LSB})
            EXPECT_EQ(Convert(base.*pick, 8, vWords), Convert(k.*pick, 8, vWords)) << dsp_tier_name(eTier);
        for (unsigned uStride : {1u, 2u, 3u, 8u})
        {
            // Whole frames only: 1031 words give 1031, 515, 343 and 128 frames. The first three
            // are no multiple of 8 or 16 and leave a remainder after the full vectors.
            const unsigned long ulCount = vWords.size() / uStride;
            for (auto pick : {&stSampleKernels::Interleave8, &stSampleKernels::Interleave16,
                     &stSampleKernels::Interleave32, &stSampleKernels::Interleave64})
            {
                // The buffers are compared whole, so a wide kernel that overwrites the 0x5A in a
                // neighbouring channel's slots is caught too.
                Bytes vA(8 * vWords.size(), 0x5A), vB(8 * vWords.size(), 0x5A);
                (base.*pick)(vA.data(), vSource.data(), uStride - 1, uStride, ulCount);
                (k.*pick)(vB.data(), vSource.data(), uStride - 1, uStride, ulCount);
                EXPECT_EQ(vA, vB) << dsp_tier_name(eTier) << " stride " << uStride;
            }
            for (auto pick : {&stSampleKernels::Deinterleave8, &stSampleKernels::Deinterleave32})
            {
                // Four bytes an item suit the 32-bit copy; the 8-bit one fills just the first
                // quarter, and the rest must stay zero.
                Bytes vA(4 * ulCount, 0), vB(4 * ulCount, 0);
                (base.*pick)(vA.data(), vWords.data(), uStride - 1, uStride, ulCount);
                (k.*pick)(vB.data(), vWords.data(), uStride - 1, uStride, ulCount);
                EXPECT_EQ(vA, vB) << dsp_tier_name(eTier) << " stride " << uStride;
            }
            const unsigned char aucMarkers[4] = {0x06, 0x06, 0xF9, 0xF9};
            std::vector<int> vA(vWords.size()), vB(vWords.size());
            // The packer takes bytes, so the random words are read again through a byte pointer,
            // with the stride now serving as the channel count.
            const auto *ucpBytes = reinterpret_cast<const unsigned char *>(vWords.data());
            base.PackDoP(vA.data(), ucpBytes, ulCount, uStride, aucMarkers, 4, 1);
            k.PackDoP(vB.data(), ucpBytes, ulCount, uStride, aucMarkers, 4, 1);
            EXPECT_EQ(vA, vB) << dsp_tier_name(eTier) << " DoP, channels " << uStride;
        }
    }
}

}  // namespace
