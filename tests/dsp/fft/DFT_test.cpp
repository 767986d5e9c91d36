// Direct DFTs of any length against FFTW and their definitions.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/fft/DFT.h"
#include "tests/dsp/core/TierTestSupport.h"

namespace
{

TEST(DFTTest, ForwardMatchesFFTW)
{
    for (int iN : {1, 2, 7, 100})
    {
        SCOPED_TRACE(iN);
        const auto vX = vlt_test::Ramp<double>(iN, 11);
        std::vector<double> vOut(2 * iN);
        DFTForward(vOut.data(), vX.data(), iN);
        std::vector<double> vIn(vX);
        std::vector<fftw_complex> vRef(iN / 2 + 1);
        fftw_plan Plan = fftw_plan_dft_r2c_1d(iN, vIn.data(), vRef.data(), FFTW_ESTIMATE);
        fftw_execute(Plan);
        fftw_destroy_plan(Plan);
        for (int k = 0; k <= iN / 2; k++)
        {
            EXPECT_NEAR(vOut[2 * k], vRef[k][0], 1e-12 * iN);
            EXPECT_NEAR(vOut[2 * k + 1], vRef[k][1], 1e-12 * iN);
            // The upper half is the conjugate mirror, within rounding.
            if (k > 0)
            {
                EXPECT_NEAR(vOut[2 * (iN - k)], vRef[k][0], 1e-12 * iN);
                EXPECT_NEAR(vOut[2 * (iN - k) + 1], -vRef[k][1], 1e-12 * iN);
            }
        }
    }
}

TEST(DFTTest, SmallCasesAndRoundTrip)
{
    const float afX[] = {1, 2, 3, 4};
    float afBins[8];
    DFTForward(afBins, afX, 4);
    const float afExpected[] = {10, 0, -2, 2, -2, 0, -2, -2};
    for (int i = 0; i < 8; i++)
        EXPECT_NEAR(afBins[i], afExpected[i], 1e-5);
    float afBack[4];
    DFTInverse(afBack, afBins, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(afBack[i], afX[i], 1e-5);

    const double adImpulse[] = {2.5, 0, 0, 0, 0};
    double adOut[10];
    DFTForward(adOut, adImpulse, 5);
    for (int k = 0; k < 5; k++)
    {
        EXPECT_EQ(adOut[2 * k], 2.5);
        EXPECT_EQ(adOut[2 * k + 1], 0.0);
    }
    const double adOne[] = {3.0};
    double adBin[2], adY[1];
    DFTForward(adBin, adOne, 1);
    EXPECT_EQ(adBin[0], 3.0);
    EXPECT_EQ(adBin[1], 0.0);
    DFTInverse(adY, adBin, 1);
    EXPECT_EQ(adY[0], 3.0);

    const auto vX = vlt_test::Ramp<double>(33, 12);
    std::vector<double> vBins(66), vBack(33);
    DFTForward(vBins.data(), vX.data(), 33);
    DFTInverse(vBack.data(), vBins.data(), 33);
    for (int i = 0; i < 33; i++)
        EXPECT_NEAR(vBack[i], vX[i], 1e-13);

    double adUntouched[2] = {9, 9};
    DFTForward(adUntouched, adOne, 0);
    DFTInverse(adUntouched, adOne, -1);
    DFTInverseSigma(adUntouched, adOne, 0);
    EXPECT_EQ(adUntouched[0], 9.0);
    EXPECT_EQ(adUntouched[1], 9.0);
}

TEST(DFTTest, SigmaWeightsBothHalvesAlike)
{
    // A cosine at bin m is carried by bins m and N - m: the smoothed inverse
    // returns it scaled by the one sigma factor of its frequency, and the mean
    // passes at full weight.
    const int iN = 64, iM = 3;
    std::vector<double> vX(iN), vBins(2 * iN), vY(iN);
    for (int n = 0; n < iN; n++)
        vX[n] = 0.75 + std::cos(2 * M_PI * iM * n / iN);
    DFTForward(vBins.data(), vX.data(), iN);
    DFTInverseSigma(vY.data(), vBins.data(), iN);
    const double dA = M_PI * 2.0 * iM / iN;
    const double dSigma = std::sin(dA) / dA;
    for (int n = 0; n < iN; n++)
        EXPECT_NEAR(vY[n], 0.75 + dSigma * std::cos(2 * M_PI * iM * n / iN), 1e-12) << n;

    // The imaginary part of bin 0 is never read, not even a NaN.
    vBins[1] = std::numeric_limits<double>::quiet_NaN();
    DFTInverseSigma(vY.data(), vBins.data(), iN);
    EXPECT_FALSE(std::isnan(vY[5]));

    const float afBin[] = {4.0f, 1.0f};
    float afY[1];
    DFTInverseSigma(afY, afBin, 1);
    EXPECT_EQ(afY[0], 4.0f);
    // N = 2: the Nyquist bin's factor is sinc(1) = 0; the mean remains.
    const double adBins2[] = {6.0, 0.0, 2.0, 0.0};
    double adY2[2];
    DFTInverseSigma(adY2, adBins2, 2);
    EXPECT_NEAR(adY2[0], 3.0, 1e-15);
    EXPECT_NEAR(adY2[1], 3.0, 1e-15);
}

}  // namespace
