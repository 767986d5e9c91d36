// Impulse phase conversion: known minimum- and linear-phase results, the
// magnitude response kept (checked against FFTW), spectral nulls kept, and
// the object's transform set-up restored on every exit.
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

#include "tests/dsp/core/TierTestSupport.h"

using namespace vlt_test;

namespace
{

class ImpulsePhaseTest : public ::testing::Test
{
protected:
    clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
};

// |H| at lBins + 1 evenly spaced frequencies, by FFTW on the zero-padded response.
std::vector<double> MagnitudeResponse(const std::vector<double> &vImpulse, long lBins)
{
    const long lSize = 2 * lBins;
    std::vector<double> vIn(lSize, 0.0);
    std::copy(vImpulse.begin(), vImpulse.end(), vIn.begin());
    std::vector<std::complex<double>> vOut(lBins + 1);
    fftw_plan Plan = fftw_plan_dft_r2c_1d(int(lSize), vIn.data(), reinterpret_cast<fftw_complex *>(vOut.data()),
        FFTW_ESTIMATE);
    fftw_execute(Plan);
    fftw_destroy_plan(Plan);
    std::vector<double> vMagn(lBins + 1);
    for (long k = 0; k <= lBins; k++)
        vMagn[k] = std::abs(vOut[k]);
    return vMagn;
}

std::vector<double> Convert(clDSPOp *pOp, const std::vector<double> &vIn, double dPhase)
{
    std::vector<double> vOut(vIn.size(), -7.0);
    pOp->ImpulsePhase(vOut.data(), vIn.data(), long(vIn.size()), dPhase);
    return vOut;
}

TEST_F(ImpulsePhaseTest, UnitImpulsesBecomeAUnitImpulseAtPositionOne)
{
    for (double dPhase : {0.0, 1.0})
    {
        for (long lPos : {0L, 3L, 7L})
        {
            for (double dSign : {1.0, -1.0})
            {
                std::vector<double> vIn(8, 0.0);
                vIn[lPos] = dSign;
                const auto vOut = Convert(pOp.get(), vIn, dPhase);
                for (long i = 0; i < 8; i++)
                    EXPECT_NEAR(vOut[i], i == 1 ? 1.0 : 0.0, 1e-12) << "pos " << lPos << " v " << dPhase;
            }
        }
    }
    // One sample: the near-zero sample before the peak.
    const double dOne = 1.0;
    double dOut = 5.0;
    pOp->ImpulsePhase(&dOut, &dOne, 1, 0.0);
    EXPECT_NEAR(dOut, 0.0, 1e-12);
    pOp->ImpulsePhase(&dOut, &dOne, 0, 0.0);
    pOp->ImpulsePhase(&dOut, &dOne, -3, 0.0);
    EXPECT_NEAR(dOut, 0.0, 1e-12);
}

TEST_F(ImpulsePhaseTest, MinimumPhaseMovesTheEnergyToTheFront)
{
    // 1 + 2 z^-1 has its zero outside the unit circle; 2 + z^-1 is its
    // minimum-phase twin with the same magnitude response.
    const auto vOut = Convert(pOp.get(), {1, 2, 0, 0, 0, 0}, 0.0);
    const double adExpect[] = {0, 2, 1, 0, 0, 0};
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(vOut[i], adExpect[i], 1e-9) << i;

    // A longer response: same magnitudes, and no other response of that
    // magnitude has more energy in its first samples than minimum phase.
    std::vector<double> vIn(24, 0.0);
    for (int i = 0; i < 12; i++)
        vIn[i] = std::sin(0.9 * i) * std::exp(-0.2 * (11 - i));
    const auto vMin = Convert(pOp.get(), vIn, 0.0);
    const auto vMagnIn = MagnitudeResponse(vIn, 256);
    const auto vMagnOut = MagnitudeResponse(vMin, 256);
    for (long k = 0; k <= 256; k++)
        EXPECT_NEAR(vMagnOut[k], vMagnIn[k], 1e-6 * (1 + vMagnIn[k])) << k;
    double dInHead = 0, dOutHead = 0;
    for (int i = 0; i < 5; i++)
    {
        dInHead += vIn[i] * vIn[i];
        dOutHead += vMin[i + 1] * vMin[i + 1];   // the output starts one sample early
    }
    EXPECT_GT(dOutHead, 2 * dInHead);
}

TEST_F(ImpulsePhaseTest, LinearPhaseIsSymmetricAboutItsPeak)
{
    // |H| = 1 + 0.5 cos w has the finite zero-phase response 0.25, 1, 0.25:
    // from its minimum-phase factor the full mix gives exactly that back.
    std::vector<double> vTaps = {0.25, 1, 0.25};
    const auto vMinimum = Convert(pOp.get(), {0.25, 1, 0.25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0);
    std::vector<double> vFactor(vMinimum.begin() + 1, vMinimum.end());   // drop the sample before the peak
    const auto vLin = Convert(pOp.get(), vFactor, 1.0);
    for (long i = 0; i < 15; i++)
        EXPECT_NEAR(vLin[i], (i >= 1 && i <= 3) ? vTaps[i - 1] : 0.0, 1e-9) << i;

    // A long response keeps its symmetry about the peak.
    std::vector<double> vIn(32, 0.0);
    for (int i = 0; i < 8; i++)
        vIn[i] = std::pow(0.5, i);
    const auto vLong = Convert(pOp.get(), vIn, 1.0);
    long lPeak = 0;
    for (long i = 1; i < 32; i++)
        if (vLong[i] > vLong[lPeak])
            lPeak = i;
    ASSERT_GT(lPeak, 0);
    for (long j = 1; j <= lPeak && lPeak + j < 32; j++)
        EXPECT_NEAR(vLong[lPeak - j], vLong[lPeak + j], 1e-6) << j;

    // The float form widens, converts and narrows the same way.
    std::vector<float> vF(vIn.begin(), vIn.end()), vOutF(32);
    pOp->ImpulsePhase(vOutF.data(), vF.data(), 32, 1.0f);
    for (int i = 0; i < 32; i++)
        EXPECT_NEAR(vOutF[i], vLong[i], 1e-6) << i;
}

// Bins at or below the floor keep the floor's level instead of unity gain:
// silence, where every bin is a null, stays silence instead of turning into a
// unit impulse.
TEST_F(ImpulsePhaseTest, SpectralNullsStayNulls)
{
    for (double dPhase : {0.0, 1.0})
    {
        const auto vSilence = Convert(pOp.get(), std::vector<double>(8, 0.0), dPhase);
        for (double d : vSilence)
            EXPECT_LT(std::fabs(d), 1e-12);
    }
    std::vector<float> vSilenceF(5, 0.0f);
    pOp->ImpulsePhase(vSilenceF.data(), vSilenceF.data(), 5, 0.0f);
    for (float f : vSilenceF)
        EXPECT_LT(std::fabs(f), 1e-12f);
}

TEST_F(ImpulsePhaseTest, TheTransformSetUpIsRestoredOnEveryExit)
{
    const std::vector<double> vIn = {1, 0.5, 0.25, 0, 0, 0, 0, 0};
    std::vector<stDCplx> vBins(129);
    std::vector<double> vTime(256, 0.0);
    vTime[1] = 1.0;

    // A complex set-up of 256 points before: still there after.
    pOp->FFTInitialize(256, false);
    Convert(pOp.get(), vIn, 0.5);
    EXPECT_EQ(pOp->FFTGetScale(), 1.0 / 256);
    std::vector<stDCplx> vCplx(256, stDCplx{0, 0}), vCplxOut(256);
    vCplx[0] = {1, 0};
    EXPECT_NO_THROW(pOp->FFTForwardComplexRaw(vCplxOut.data(), vCplx.data()));
    EXPECT_THROW(pOp->FFTForwardRaw(vBins.data(), vTime.data()), std::range_error);

    // A failing call (a NaN mix leaves no centre) restores it as well.
    pOp->FFTInitialize(256, true);
    std::vector<double> vOut(8, 3.0);
    try
    {
        pOp->ImpulsePhase(vOut.data(), vIn.data(), 8, std::numeric_limits<double>::quiet_NaN());
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "clDSPOp::ImpulsePhase(): center not found");
    }
    EXPECT_EQ(vOut[0], 3.0);   // destination untouched
    EXPECT_EQ(pOp->FFTGetScale(), 2.0 / 256);
    pOp->FFTForwardRaw(vBins.data(), vTime.data());
    EXPECT_NEAR(vBins[1].R, std::cos(2 * M_PI / 256), 1e-15);

    // No set-up before: none after.
    auto pFresh = dspop_new();
    Convert(pFresh.get(), vIn, 0.0);
    EXPECT_THROW(pFresh->FFTForwardRaw(vBins.data(), vTime.data()), std::range_error);
}

}  // namespace
