// The sine oscillator and the re-blocking copy: state kept in the object.
#include <cmath>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

class OscillatorTest : public ::testing::Test
{
protected:
    clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
};

TEST_F(OscillatorTest, FirstSamplesAndQuarterRate)
{
    // sin(−pi) with pi rounded: the float pi lies above pi, the double below.
    const float fFirst = pOp->Oscillator(0.5f);
    const double dFirst = pOp->Oscillator(0.5);
    EXPECT_GT(fFirst, 0.0f);
    EXPECT_LT(fFirst, 1e-6f);
    EXPECT_LT(dFirst, 0.0);
    EXPECT_GT(dFirst, -1e-15);

    const double adExpect[] = {-1, 0, 1, 0, -1, 0, 1};
    for (double dExpect : adExpect)
        EXPECT_NEAR(pOp->Oscillator(0.5), dExpect, 1e-12);
    // Four samples a period: after eight the phase is back at 0.
    EXPECT_NEAR(pOp->Oscillator(0.5), dFirst, 1e-12);

    auto pStill = dspop_new();
    const double dStill = pStill->Oscillator(0.0);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(pStill->Oscillator(0.0), dStill);
    auto pTurn = dspop_new();
    const double dTurn = pTurn->Oscillator(2.0);
    for (int i = 0; i < 5; i++)
        EXPECT_NEAR(pTurn->Oscillator(2.0), dTurn, 1e-14);

    // A negative frequency runs the mirror waveform.
    auto pUp = dspop_new();
    auto pDown = dspop_new();
    for (int i = 0; i < 20; i++)
        EXPECT_NEAR(pUp->Oscillator(0.1), -pDown->Oscillator(-0.1), 1e-12);
}

TEST_F(OscillatorTest, VectorsContinueOneWaveform)
{
    auto pOnce = dspop_new();
    std::vector<float> vOnce(128), vTwice(128);
    pOnce->Oscillator(vOnce.data(), 128, 0.01f);
    pOp->Oscillator(vTwice.data(), 64, 0.01f);
    pOp->Oscillator(vTwice.data() + 64, 64, 0.01f);
    EXPECT_TRUE(SameBits(vOnce, vTwice));
    std::vector<double> vD(3, 5.0);
    pOp->Oscillator(vD.data(), 0, 0.3);
    pOp->Oscillator(vD.data(), -2, 0.3);
    EXPECT_EQ(vD[0], 5.0);
}

TEST_F(OscillatorTest, ReBufferMovesAStreamBetweenBlockLengths)
{
    // Destination blocks of 4 from source blocks of 3: the codes and the
    // samples written follow the stream.
    std::vector<double> vStream(24);
    for (int i = 0; i < 24; i++)
        vStream[i] = i;
    std::vector<double> vOut;
    std::vector<int> vCodes;
    double adDest[4];
    size_t sizeSrc = 0;
    while (sizeSrc < vStream.size())
    {
        const int iCode = pOp->ReBuffer(adDest, vStream.data() + sizeSrc, 4, 3);
        vCodes.push_back(iCode);
        if (iCode != 0)
            vOut.insert(vOut.end(), adDest, adDest + 4);
        if (iCode != 2)
            sizeSrc += 3;
    }
    EXPECT_EQ(vCodes, (std::vector<int>{0, 2, 0, 2, 0, 1, 0, 2, 0, 2, 0, 1}));
    EXPECT_EQ(vOut, vStream);

    // Equal lengths: every call completes both blocks.
    float afDest[5];
    const float afSrc[5] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(pOp->ReBuffer(afDest, afSrc, 5, 5), 1);
    EXPECT_EQ(afDest[4], 5.0f);

    // Both precisions share the positions.
    EXPECT_EQ(pOp->ReBuffer(adDest, vStream.data(), 4, 3), 0);
    float afDest4[4] = {0, 0, 0, 0};
    EXPECT_EQ(pOp->ReBuffer(afDest4, afSrc, 4, 3), 2);
    EXPECT_EQ(afDest4[3], 1.0f);
    EXPECT_EQ(afDest4[0], 0.0f);   // the first three went into the double block
}

TEST_F(OscillatorTest, ReBufferSurvivesLengthsBelowItsPositions)
{
    double adDest[8];
    const double adSrc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(pOp->ReBuffer(adDest, adSrc, 8, 5), 0);   // 5 of 8 written
    // The caller shrank the destination below the kept position: start over.
    EXPECT_EQ(pOp->ReBuffer(adDest, adSrc, 2, 5), 2);
    EXPECT_EQ(adDest[0], 1.0);
    EXPECT_EQ(adDest[1], 2.0);
    EXPECT_EQ(pOp->ReBuffer(adDest, adSrc, -1, -1), 1);
}

}  // namespace
