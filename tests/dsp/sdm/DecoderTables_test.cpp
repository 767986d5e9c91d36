/*
 * Evaluates the transfer function of three stored coefficient sets directly on the unit circle at
 * six frequencies and compares its magnitude with the closed-form response, so no samples are
 * filtered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "dsp/sdm/DecoderTables.h"

namespace {

// Each IIR set is the fifth-order Butterworth low-pass of its cut-off:
// |H|^2 = 1 / (1 + (tan(w/2) / tan(wc/2))^10), unity at DC.
TEST(DecoderTables, IirSetsAreButterworth)
{
    const double dPi = std::acos(-1.0);
    // Coefficients of (1 + z^-1)^5, the numerator apart from its gain c; they sum to 32, so cNum
    // is 32 c at DC.
    const double adBinomial[6] = {1, 5, 10, 10, 5, 1};
    for (const stSdmButterworth5 *pSet : {&kSdmIIR25k, &kSdmIIR50k, &kSdmIIR100k})
    {
        const double dWc = 2.0 * dPi * pSet->dCutoff / 2822400.0;
        for (double dF : {0.0, 1000.0, 0.5 * pSet->dCutoff, pSet->dCutoff, 1.5 * pSet->dCutoff, 300000.0})
        {
            const double dW = 2.0 * dPi * dF / 2822400.0;
            const std::complex<double> z1 = std::polar(1.0, -dW);
            std::complex<double> cNum = 0.0, cDen = 1.0, zk = 1.0;
            for (int k = 0; k < 6; k++)
            {
                cNum += pSet->c * adBinomial[k] * zk;
                // a[0] multiplies z^-1: the leading denominator coefficient is an implied 1,
                // already in cDen.
                if (k > 0)
                    cDen += pSet->a[k - 1] * zk;
                zk *= z1;
            }
            const double dMag = std::abs(cNum / cDen);
            const double dRatio = std::tan(dW / 2.0) / std::tan(dWc / 2.0);
            // At the cut-off dRatio is 1, which gives 1/sqrt(2), about 0.7071.
            const double dExpected = 1.0 / std::sqrt(1.0 + std::pow(dRatio, 10.0));
            EXPECT_NEAR(dMag, dExpected, 2e-6 * dExpected + 1e-12) << pSet->dCutoff << " at " << dF;
        }
    }
}

} // namespace
