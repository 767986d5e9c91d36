// The shared pieces of the DSD readers: the bit-reversal table and the
// channel-layout copy in every instruction-set copy.
#include "formats/dsd/SourceDSD.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/core/CpuTier.h"
#include "support/TierLimit.h"

namespace
{

// The base class only: a reader that reads nothing.
class clBareSource : public clSourceDSD
{
public:
    // The overrides exist so that the class can be instantiated. The tests call what clSourceDSD
    // itself provides, and none of these values matter.
    void Open(clStreamReader *) override {}
    void Close() override {}
    uint64_t Read(unsigned char *, uint64_t) override { return 0; }
    uint64_t Read_5_1(unsigned char *, uint64_t) override { return 0; }
    uint32_t GetBlockSize() override { return 0; }
    uint32_t GetSampleRate() override { return 0; }
    uint32_t GetChannels() override { return 0; }
    uint64_t GetSampleCount() override { return 0; }
    uint64_t GetFrameCount() override { return 0; }
    uint64_t SeekSample(uint64_t) override { return 0; }
    uint64_t SeekFrame(uint64_t) override { return 0; }
    uint64_t GetPosition() override { return 0; }
    uint64_t GetDataSize() override { return 0; }
};

}  // namespace

TEST(SourceDSD, BitReversal)
{
    clBareSource Source;
    // Mostly pairs that change when mirrored, such as 0x96 (10010110) to 0x69 (01101001). 0x00 and
    // 0xFF are the ends of the table and map to themselves.
    const std::pair<uint8_t, uint8_t> aCases[] = {{0x00, 0x00}, {0x01, 0x80}, {0x0F, 0xF0},
                                                  {0x96, 0x69}, {0xAA, 0x55}, {0xFF, 0xFF}};
    for (auto [uIn, uOut] : aCases)
        EXPECT_EQ(Source.Reversed(uIn), uOut) << int(uIn);
    std::vector<unsigned char> v(256), vCopy(256);
    for (int i = 0; i < 256; i++)
        v[i] = static_cast<unsigned char>(i);
    // The first call copies from one buffer to another, the second works in place. Mirroring twice
    // gives back the original, so both forms must agree over all 256 values.
    Source.ReverseBits(vCopy.data(), v.data(), 256);
    Source.ReverseBits(vCopy.data(), 256);
    EXPECT_EQ(vCopy, v);
    // What a reader inherits if it overrides neither: sound that is not compressed, and a null tag
    // pointer.
    EXPECT_FALSE(Source.IsCompressed());
    EXPECT_EQ(Source.GetTag(), nullptr);
}

TEST(SourceDSD, DeinterleaveLayouts)
{
    // Stereo into the 5.1 frame: only bytes 0, 1, 6, 7, 12, 13 are written.
    const unsigned char aucSrc[] = {1, 2, 3, 4, 5, 6};
    // 0xEE occurs in no source byte, so it marks what the copy left alone.
    std::vector<unsigned char> vDest(18, 0xEE);
    // The map is indexed by source channel and gives the slot in the output frame.
    const uint32_t auStereo[] = {0, 1};
    // Three frames of 2 bytes go into frames of 6, so frame 1 starts at byte 6. The other slots
    // aren't cleared, which means a caller who wants silence there has to fill the buffer first.
    clSourceDSD::Deinterleave(vDest.data(), aucSrc, 3, auStereo, 6, 2);
    const std::vector<unsigned char> vExpect = {1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE,
                                                5, 6, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(vDest, vExpect);

    const uint32_t auSwap[] = {1, 0};
    std::vector<unsigned char> vSwap(6);
    clSourceDSD::Deinterleave(vSwap.data(), aucSrc, 3, auSwap, 2, 2);
    EXPECT_EQ(vSwap, (std::vector<unsigned char>{2, 1, 4, 3, 6, 5}));

    std::vector<unsigned char> vNone(6, 0xEE);
    // With zero frames the buffer must stay as it was.
    clSourceDSD::Deinterleave(vNone.data(), aucSrc, 0, auSwap, 2, 2);
    EXPECT_EQ(vNone, std::vector<unsigned char>(6, 0xEE));

    // A channel without a slot in the frame is left out, never written past it.
    const uint32_t auOut[] = {0, 6, clSourceDSD::kNoSlot};
    // One byte longer than the frame, so a write to slot 6 would be seen in the last byte.
    std::vector<unsigned char> vFrame(7, 0xEE);
    clSourceDSD::Deinterleave(vFrame.data(), aucSrc, 1, auOut, 6, 3);
    EXPECT_EQ(vFrame, (std::vector<unsigned char>{1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(SourceDSD, DeinterleaveTiersGiveTheSameBytes)
{
    const uint64_t uFeatures = dsp_feature_word();
    // The wider copies are called directly, so each may be listed just when this processor can run
    // it; otherwise the call would stop the test with an illegal instruction.
    std::vector<std::pair<const char *, dsd_deinterleave_fn>> vCopies = {{"avx2", dsd_deinterleave_avx2}};
    // The processor's own support isn't enough: the operating system must also save the wider
    // registers, hence the second flag here and for AVX-512.
    if ((uFeatures & DSP_FEAT_AVX2) == 0 || (uFeatures & DSP_FEAT_OS_AVX) == 0)
        vCopies.clear();
    if ((uFeatures & DSP_FEAT_AVX512BW) != 0 && (uFeatures & DSP_FEAT_OS_AVX512) != 0)
        vCopies.push_back({"avx512", dsd_deinterleave_avx512});
    if (vCopies.empty())
        GTEST_SKIP() << "no wider instruction set on this processor";
    // The fixed seed gives the same bytes and maps on every run, so a failure can be repeated.
    std::mt19937 Gen(7);
    const struct
    {
        // Frame widths before and after the copy: equal, widened to six slots, and 8 into 6, where
        // there are more channels than slots.
        uint32_t uSrc, uDest;
    } aLayouts[] = {{1, 1}, {2, 2}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}, {8, 6}};
    for (const auto &L : aLayouts)
        for (uint64_t uFrames : {0ull, 1ull, 31ull, 4704ull})
        {
            // For 0 frames the vectors are empty and data() may be null, which a copy has to
            // withstand. 31 is no multiple of a vector width and so exercises the leftover bytes.
            std::vector<unsigned char> vSrc(uFrames * L.uSrc);
            for (auto &b : vSrc)
                b = static_cast<unsigned char>(Gen());
            std::vector<uint32_t> vMap(L.uSrc);
            // Yields 0 to uDest + 1, and the top two values are no slots. Two channels may also
            // draw the same slot, and then a wider copy must let the same one win as the baseline.
            for (uint32_t c = 0; c < L.uSrc; c++)
                vMap[c] = Gen() % (L.uDest + 2);   // some channels fall outside
            // Both buffers start with the same fill, so slots that no channel maps to compare
            // equal unless a copy touches them.
            std::vector<unsigned char> vBase(uFrames * L.uDest, 0xAA);
            dsd_deinterleave_baseline(vBase.data(), vSrc.data(), uFrames, vMap.data(), L.uDest, L.uSrc);
            for (auto [cpName, fnCopy] : vCopies)
            {
                std::vector<unsigned char> vTier(uFrames * L.uDest, 0xAA);
                fnCopy(vTier.data(), vSrc.data(), uFrames, vMap.data(), L.uDest, L.uSrc);
                EXPECT_EQ(vTier, vBase) << cpName << " " << L.uSrc << "->" << L.uDest << " x" << uFrames;
            }
        }
}
