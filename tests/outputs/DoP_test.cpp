/*
 * Checks how queued DSD bytes come out of clMiniEngine as 32-bit DoP words: marker in the top
 * byte, two bytes of one channel below it, oldest first, and a zero low byte. Each test primes the
 * fixture's output, pushes interleaved bytes and compares the pulled words. The marker phase lives
 * in the output and carries over from one pull to the next, so the order of pulls within a test
 * matters.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "outputs/MiniEngine.h"

namespace
{

// The bytes of a word, most significant first.
std::vector<uint8_t> WordBytes(int iWord)
{
    // Shifted as unsigned, since a word with marker 0xFA is a negative int.
    const auto u = static_cast<uint32_t>(iWord);
    return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

// Takes the marker of each frame's first channel only; uChannels must not be 0, or the loop would
// never advance.
std::vector<uint8_t> Markers(const std::vector<int> &vWords, unsigned uChannels)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i < vWords.size(); i += uChannels)
        v.push_back(WordBytes(vWords[i])[0]);
    return v;
}

class DoP : public ::testing::Test
{
protected:
    void Prime(unsigned uChannels, unsigned long ulCapacity)
    {
        out.bSDM = true;
        out.SetChannels(uChannels);
        // The capacity counts bytes over all channels, while PushSDM takes a count per channel.
        out.SDMQueue.SetSize(ulCapacity);
        out.Start();
    }
    clMiniEngine out;
};

TEST_F(DoP, WordsCarryMarkerAndTwoByteTimes)
{
    Prime(2, 64);
    // Interleaved by channel: the first gets 69 96 01 03, the second 11 22 02 04, which makes two
    // frames of two words.
    const unsigned char aucIn[8] = {0x69, 0x11, 0x96, 0x22, 0x01, 0x02, 0x03, 0x04};
    ASSERT_TRUE(out.PushSDM(aucIn, 4));
    std::vector<int> vWords(4, 0);
    EXPECT_EQ(0, out.PullDoP(vWords.data(), 2));
    EXPECT_EQ((std::vector<uint8_t>{0x05, 0x69, 0x96, 0x00}), WordBytes(vWords[0]));
    EXPECT_EQ((std::vector<uint8_t>{0x05, 0x11, 0x22, 0x00}), WordBytes(vWords[1]));
    EXPECT_EQ((std::vector<uint8_t>{0xFA, 0x01, 0x03, 0x00}), WordBytes(vWords[2]));
    EXPECT_EQ((std::vector<uint8_t>{0xFA, 0x02, 0x04, 0x00}), WordBytes(vWords[3]));
    EXPECT_LT(vWords[2], 0) << "a 0xFA word is negative";
    EXPECT_EQ(0u, out.uDoPPhase);
}

TEST_F(DoP, PhaseRunsOnAcrossCallsAndZeroFramesChangeNothing)
{
    Prime(1, 64);
    std::vector<unsigned char> vIn(16, 0x33);
    ASSERT_TRUE(out.PushSDM(vIn.data(), 16));
    std::vector<int> vWords(3, 0);
    EXPECT_EQ(0, out.PullDoP(vWords.data(), 3));
    EXPECT_EQ((std::vector<uint8_t>{0x05, 0xFA, 0x05}), Markers(vWords, 1));
    EXPECT_EQ(1u, out.uDoPPhase);

    std::vector<int> vUntouched(2, 77);
    EXPECT_EQ(0, out.PullDoP(vUntouched.data(), 0));
    EXPECT_EQ((std::vector<int>{77, 77}), vUntouched);
    EXPECT_EQ(1u, out.uDoPPhase);
    // Three mono frames took 2 bytes each, so 10 of the 16 remain; the empty pull took none.
    EXPECT_EQ(10u, out.SDMQueue.GetUsed());

    EXPECT_EQ(0, out.PullDoP(vWords.data(), 1));
    EXPECT_EQ(0xFA, WordBytes(vWords[0])[0]);
}

// Short while running: silence words, the bytes wait for the rest; after a
// stop they go out, filled up with silence.
TEST_F(DoP, ShortfallGivesSilenceWordsAndLeavesTheQueue)
{
    Prime(2, 64);
    const unsigned char aucIn[2] = {0x12, 0x34};
    ASSERT_TRUE(out.PushSDM(aucIn, 1));   // one byte time: half a frame
    std::vector<int> vWords(4, 0);
    // Two stereo frames need 8 bytes and 2 are queued. The silence still advances the phase by two
    // frames, so the next pull starts at 0x05 again.
    EXPECT_EQ(1, out.PullDoP(vWords.data(), 2));
    const std::vector<std::vector<uint8_t>> vWant = {
        {0x05, 0xAA, 0xAA, 0x00}, {0x05, 0xAA, 0xAA, 0x00}, {0xFA, 0xAA, 0xAA, 0x00}, {0xFA, 0xAA, 0xAA, 0x00}};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(vWant[i], WordBytes(vWords[i])) << i;
    EXPECT_EQ(2u, out.SDMQueue.GetUsed()) << "the short remainder stays queued";
    out.Stop();
    EXPECT_EQ(0, out.PullDoP(vWords.data(), 1));
    EXPECT_EQ((std::vector<uint8_t>{0x05, 0x12, 0xAA, 0x00}), WordBytes(vWords[0]));
    EXPECT_EQ((std::vector<uint8_t>{0x05, 0x34, 0xAA, 0x00}), WordBytes(vWords[1]));
    EXPECT_EQ(0u, out.SDMQueue.GetUsed());
    // 2 reports a stopped and drained queue, against 1 for a shortfall while running.
    EXPECT_EQ(2, out.PullDoP(vWords.data(), 1));
    EXPECT_EQ((std::vector<uint8_t>{0xFA, 0xAA, 0xAA, 0x00}), WordBytes(vWords[0]));
}

TEST_F(DoP, DualWireCycleOfFour)
{
    Prime(2, 64);
    std::vector<unsigned char> vIn(32, 0x69);
    ASSERT_TRUE(out.PushSDM(vIn.data(), 16));
    std::vector<int> vWords(16, 0);
    // Eight frames of 2 channels use up all 32 bytes and run the four-frame marker cycle twice,
    // which brings the phase back to 0.
    EXPECT_EQ(0, out.PullDoPDualWire(vWords.data(), 8));
    EXPECT_EQ((std::vector<uint8_t>{0x06, 0x06, 0xF9, 0xF9, 0x06, 0x06, 0xF9, 0xF9}), Markers(vWords, 2));
    EXPECT_EQ(0u, out.uDoPPhase);
    EXPECT_EQ(WordBytes(vWords[2])[0], WordBytes(vWords[3])[0]) << "all channels of a frame share the marker";
}

}  // namespace
