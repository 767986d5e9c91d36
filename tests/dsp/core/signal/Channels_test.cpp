// Channel operations on interleaved buffers.
#include <cmath>
#include <limits>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

// Checks downmixing, mixing, balanced pairs and channel extraction and packing on the object that
// dspop_new() returns, with a fresh fixture for each test. Interleaved data holds frame i of
// channel k at index i * channels + k. Buffers are prefilled with marker values, so a write
// outside the requested range shows up. Some calls count frames and others count samples, which
// the cases below pin down.
class ChannelsTest : public ::testing::Test
{
protected:
    // Declared before pOp, so it is constructed first and destroyed only after the object is gone.
    clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
};

TEST_F(ChannelsTest, DownmixAndMix)
{
    const double adStereo[] = {1.0, 3.0, -1.0, 1.0};
    double adMono[3] = {9, 9, 9};
    // The count is in frames: two frames read four samples and write two, (1+3)/2 and (-1+1)/2,
    // leaving the third alone.
    pOp->StereoToMono(adMono, adStereo, 2);
    EXPECT_EQ(adMono[0], 2.0);
    EXPECT_EQ(adMono[1], 0.0);
    EXPECT_EQ(adMono[2], 9.0);
    pOp->StereoToMono(adMono, adStereo, 0);
    pOp->StereoToMono(adMono, adStereo, -3);
    EXPECT_EQ(adMono[0], 2.0);

    // In place: frame i is read before sample i is written.
    std::vector<float> vStereo = {1, 3, 5, 7, 2, 2};
    pOp->StereoToMono(vStereo.data(), vStereo.data(), 3);
    EXPECT_EQ(vStereo[0], 2.0f);
    EXPECT_EQ(vStereo[1], 6.0f);
    EXPECT_EQ(vStereo[2], 2.0f);

    const float afA[] = {1.0f}, afB[] = {0.0f};
    float fMix;
    pOp->Mix(&fMix, afA, afB, 1);
    EXPECT_EQ(fMix, 0.5f);

    const double adFrame[] = {1, 2, 3, 6, 4, 4, 4, 4};
    double adAvg[2];
    // Channels come before frames in the arguments: (1+2+3+6)/4 = 3, then 4.
    pOp->MixChannels(adAvg, adFrame, 4, 2);
    EXPECT_EQ(adAvg[0], 3.0);
    EXPECT_EQ(adAvg[1], 4.0);
    std::vector<float> vOne = {0.1f, 0.2f, 0.3f}, vOut(3);
    pOp->MixChannels(vOut.data(), vOne.data(), 1, 3);
    EXPECT_EQ(vOut, vOne);
    double dUntouched = 7;
    // With no channels there is nothing to average, and the output stays untouched.
    pOp->MixChannels(&dUntouched, adFrame, 0, 1);
    EXPECT_EQ(dUntouched, 7.0);
}

TEST_F(ChannelsTest, BalancedPairsFlipTheSignBit)
{
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    const float afIn[] = {0.25f, 0.0f, fNaN};
    float afPlus[3], afMinus[3], afPair[6];
    pOp->MonoToBalanced(afPlus, afMinus, afIn, 3);
    pOp->MonoToBalanced(afPair, afIn, 3);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(Bits(afPlus[i]), Bits(afIn[i]));
        // Subtracting from zero would turn 0.0 into +0.0, so the sign bit itself must flip.
        // Comparing bits also works for NaN, which never equals itself.
        EXPECT_EQ(Bits(afMinus[i]), Bits(afIn[i]) ^ 0x80000000u);
        EXPECT_EQ(Bits(afPair[2 * i]), Bits(afPlus[i]));
        EXPECT_EQ(Bits(afPair[2 * i + 1]), Bits(afMinus[i]));
    }
    std::vector<double> vInPlace = {0.5, -2.0};
    std::vector<double> vInverse(2);
    pOp->MonoToBalanced(vInPlace.data(), vInverse.data(), vInPlace.data(), 2);
    EXPECT_EQ(vInPlace, (std::vector<double>{0.5, -2.0}));
    EXPECT_EQ(vInverse, (std::vector<double>{-0.5, 2.0}));
}

TEST_F(ChannelsTest, ExtractAndPackChannels)
{
    std::vector<double> vInter(10);
    for (int i = 0; i < 10; i++)
        vInter[i] = i;
    std::vector<double> vChannel(4, -1.0);
    // The last argument counts samples of all channels together. Channel 1 lies at 1, 4 and 7, and
    // the next index, 10, is past the end.
    pOp->ExtractChannel(vChannel.data(), vInter.data(), 1, 3, 10);
    EXPECT_EQ(vChannel, (std::vector<double>{1, 4, 7, -1}));
    std::vector<double> vNone(1, -1.0);
    // Two samples do not fill a frame of three, so nothing is extracted although index 1 exists.
    pOp->ExtractChannel(vNone.data(), vInter.data(), 1, 3, 2);
    pOp->ExtractChannel(vNone.data(), vInter.data(), 3, 3, 10);   // no channel 3
    pOp->ExtractChannel(vNone.data(), vInter.data(), 0, 0, 10);   // no channels
    EXPECT_EQ(vNone[0], -1.0);

    std::vector<float> vDest(8, 9.0f);
    const float afMono[] = {1, 2, 3, 4};
    // Here the count is per channel, unlike in ExtractChannel, and the slots of the other channel
    // keep their 9s.
    pOp->PackChannel(vDest.data(), afMono, 1, 2, 4);
    EXPECT_EQ(vDest, (std::vector<float>{9, 1, 9, 2, 9, 3, 9, 4}));
    pOp->PackChannel(vDest.data(), afMono, -1, 2, 4);
    pOp->PackChannel(vDest.data(), afMono, 2, 2, 4);
    EXPECT_EQ(vDest, (std::vector<float>{9, 1, 9, 2, 9, 3, 9, 4}));

    // Extract then pack restores a channel bit for bit, channel by channel.
    std::vector<float> vSrc = Ramp<float>(5 * 37, 4);
    std::vector<float> vRebuilt(5 * 37, 0.0f), vOne(37);
    for (long k = 0; k < 5; k++)
    {
        pOp->ExtractChannel(vOne.data(), vSrc.data(), k, 5, 5 * 37);
        pOp->PackChannel(vRebuilt.data(), vOne.data(), k, 5, 37);
    }
    EXPECT_TRUE(SameBits(vRebuilt, vSrc));
}

}  // namespace
