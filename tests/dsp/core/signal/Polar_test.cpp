// Cartesian and polar forms, magnitudes, levels and phases of complex vectors.
#include <cmath>
#include <limits>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

class PolarTest : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse, so the guard spans the whole life
    // of pOp.
    clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
};

TEST_F(PolarTest, EveryFormAgreesOnMagnitudeAndPhase)
{
    // The sign of a zero imaginary part picks the side of the cut: {-1, 0} must give +pi and {-1,
    // -0.0} must give -pi.
    const stDCplx asCart[] = {{3, 4}, {-3, 4}, {-1, 0}, {-1, -0.0}, {0, 0}};
    const double adMagn[] = {5, 5, 1, 1, 0};
    const double adPhase[] = {0.9272952180016122, 2.214297435588181, M_PI, -M_PI, 0};
    double adRe[5], adIm[5];
    for (int i = 0; i < 5; i++)
    {
        adRe[i] = asCart[i].R;
        adIm[i] = asCart[i].I;
    }
    double adM1[5], adP1[5], adM2[5], adP2[5], adM3[5], adP3[5], adLevel[5], adLevel2[5], adP4[5];
    stDCplx asPolar[5], asInPlace[5];
    std::copy(asCart, asCart + 5, asInPlace);
    pOp->CartToPolar(adM1, adP1, adRe, adIm, 5);
    pOp->CartToPolar(adM2, adP2, asCart, 5);
    pOp->CartToPolar(asPolar, asCart, 5);
    pOp->CartToPolar(asInPlace, 5);
    pOp->Magnitude(adM3, asCart, 5);
    pOp->Phase(adP3, asCart, 5);
    pOp->MagnitudeDB(adLevel, asCart, 5);
    pOp->MagnitudePhaseDB(adLevel2, adP4, asCart, 5);
    for (int i = 0; i < 5; i++)
    {
        for (double d : {adM1[i], adM2[i], adM3[i], asPolar[i].R, asInPlace[i].R})
            EXPECT_NEAR(d, adMagn[i], 1e-15) << i;
        for (double d : {adP1[i], adP2[i], adP3[i], adP4[i], asPolar[i].I, asInPlace[i].I})
            EXPECT_NEAR(d, adPhase[i], 1e-15) << i;
        // Compared exactly, which also covers the origin: both levels are -infinity there, and
        // their difference would be NaN.
        EXPECT_EQ(adLevel[i], adLevel2[i]);
    }
    EXPECT_NEAR(adLevel[0], 13.979400086720377, 1e-12);
    EXPECT_EQ(adLevel[4], -std::numeric_limits<double>::infinity());

    const stSCplx asLevels[] = {{1, 0}, {0.1f, 0}};
    float afLevels[2];
    pOp->MagnitudeDB(afLevels, asLevels, 2);
    EXPECT_EQ(afLevels[0], 0.0f);
    EXPECT_NEAR(afLevels[1], -20.0f, 1e-5f);
}

TEST_F(PolarTest, PolarToCartesianAndBack)
{
    double dRe, dIm;
    const double dMagn = 2, dPhase = M_PI / 2;
    // The rounded pi/2 leaves a cosine near 6e-17, so the real part is only close to 0, while the
    // sine rounds to exactly 1.
    pOp->PolarToCart(&dRe, &dIm, &dMagn, &dPhase, 1);
    EXPECT_NEAR(dRe, 0.0, 1e-15);
    EXPECT_EQ(dIm, 2.0);

    std::vector<stDCplx> vCart(50);
    for (int i = 0; i < 50; i++)
        vCart[i] = {std::cos(i * 0.7) * (i - 20), std::sin(i * 1.3) * 3};
    std::vector<stDCplx> vRoundTrip = vCart, vViaPairs(50), vViaSeparate(50);
    pOp->CartToPolar(vRoundTrip.data(), 50);
    // Keeps the polar form before the next call overwrites vRoundTrip; the pair and separate-array
    // overloads start from this copy.
    std::vector<stDCplx> vPolar = vRoundTrip;
    pOp->PolarToCart(vRoundTrip.data(), 50);
    pOp->PolarToCart(vViaPairs.data(), vPolar.data(), 50);
    std::vector<double> vM(50), vP(50);
    for (int i = 0; i < 50; i++)
    {
        vM[i] = vPolar[i].R;
        vP[i] = vPolar[i].I;
    }
    pOp->PolarToCart(vViaSeparate.data(), vM.data(), vP.data(), 50);
    for (int i = 0; i < 50; i++)
    {
        EXPECT_NEAR(vRoundTrip[i].R, vCart[i].R, 1e-13);
        EXPECT_NEAR(vRoundTrip[i].I, vCart[i].I, 1e-13);
        EXPECT_EQ(Bits(vViaPairs[i].R), Bits(vRoundTrip[i].R));
        EXPECT_EQ(Bits(vViaSeparate[i].I), Bits(vRoundTrip[i].I));
    }

    std::vector<stSCplx> vF = {{3, 4}, {-1, 2}};
    float afRe[2], afIm[2];
    const float afMagn[] = {5, 1}, afPhase[] = {0.9272952f, 0};
    pOp->PolarToCart(afRe, afIm, afMagn, afPhase, 2);
    EXPECT_NEAR(afRe[0], 3.0f, 1e-6f);
    EXPECT_NEAR(afIm[0], 4.0f, 1e-6f);
    pOp->CartToPolar(vF.data(), 2);
    pOp->PolarToCart(vF.data(), 2);
    EXPECT_NEAR(vF[1].R, -1.0f, 1e-6f);
    EXPECT_NEAR(vF[1].I, 2.0f, 1e-6f);
}

TEST_F(PolarTest, TheComplexVectorMayBeItsOwnDestination)
{
    std::vector<stDCplx> vCart = {{3, 4}, {6, 8}, {0, 1}, {-2, 0}};
    double *pdScalars = reinterpret_cast<double *>(vCart.data());
    // Result i lands at scalar i, never beyond its own input at 2i and 2i + 1. The four magnitudes
    // therefore fill vCart[0] and vCart[1], and {6, 8} becomes 10 at scalar 1.
    pOp->Magnitude(pdScalars, vCart.data(), 4);
    EXPECT_EQ(pdScalars[0], 5.0);
    EXPECT_EQ(pdScalars[1], 10.0);
    EXPECT_EQ(pdScalars[2], 1.0);
    EXPECT_EQ(pdScalars[3], 2.0);
    EXPECT_EQ(vCart[2].R, 0.0);   // elements n … 2n − 1 unchanged
    EXPECT_EQ(vCart[3].I, 0.0);

    std::vector<stSCplx> vPhase = {{-1, 0}, {0, 1}};
    float *pfScalars = reinterpret_cast<float *>(vPhase.data());
    pOp->Phase(pfScalars, vPhase.data(), 2);
    EXPECT_NEAR(pfScalars[0], 3.1415927f, 1e-6f);
    EXPECT_NEAR(pfScalars[1], 1.5707964f, 1e-6f);

    // Zero and negative counts must write nothing, so the sevens have to survive.
    double adUntouched[2] = {7, 7};
    pOp->Magnitude(adUntouched, vCart.data(), 0);
    pOp->CartToPolar(adUntouched, adUntouched + 1, vCart.data(), -1);
    EXPECT_EQ(adUntouched[0], 7.0);
    EXPECT_EQ(adUntouched[1], 7.0);
}

}  // namespace
