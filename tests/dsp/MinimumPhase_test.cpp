// Extended-precision minimum-phase conversion: transform sizes, known
// minimum-phase pairs, magnitude kept, energy moved forward, and spectral
// zeros floored in the log domain.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/MinimumPhase.h"

namespace
{

double Magnitude(const std::vector<double> &vH, double dRelFreq)
{
    long double ldRe = 0.0L, ldIm = 0.0L;
    const long double ldW = -2.0L * 3.14159265358979323846264338327950288L * dRelFreq;
    for (size_t n = 0; n < vH.size(); n++)
    {
        ldRe += vH[n] * std::cos(ldW * static_cast<long double>(n));
        ldIm += vH[n] * std::sin(ldW * static_cast<long double>(n));
    }
    return static_cast<double>(std::sqrt(ldRe * ldRe + ldIm * ldIm));
}

}  // namespace

TEST(MinimumPhase, TransformSize)
{
    const long alCases[][2] = {
        {117, 2048}, {1872, 32768}, {37440, 1048576}, {1, 32}, {0, 32}, {2, 64}, {1280 * 117, 4194304}};
    for (const auto &Case : alCases)
        EXPECT_EQ(dsp_minimum_phase_size(Case[0]), Case[1]) << Case[0];
}

// A two-tap filter with its zero inside the unit circle is its own minimum-
// phase form; the mirrored one (zero outside) becomes it. The scale is kept.
TEST(MinimumPhase, KnownPairs)
{
    const double adCases[][2][3] = {
        {{1.0, 0.5, 0.0}, {1.0, 0.5, 0.0}},
        {{0.5, 1.0, 0.0}, {1.0, 0.5, 0.0}},
        {{0.25, -1.0, 0.0}, {-1.0, 0.25, 0.0}},
        {{1.0, -0.9, 0.2}, {1.0, -0.9, 0.2}},   // zeros at 0.4 and 0.5
    };
    for (const auto &Case : adCases)
    {
        std::vector<double> vH(Case[0], Case[0] + 3);
        dsp_minimum_phase_extended(vH.data(), 3);
        for (int i = 0; i < 3; i++)
        {
            // The sign of a minimum-phase filter is free: compare magnitudes.
            EXPECT_NEAR(std::fabs(vH[static_cast<size_t>(i)]), std::fabs(Case[1][i]), 1e-12)
                << Case[0][0] << "," << Case[0][1] << " tap " << i;
        }
    }
}

TEST(MinimumPhase, LinearPhaseLowpassKeepsMagnitude)
{
    // Hann-windowed sinc, 255 taps, cutoff a quarter of the rate.
    const long lN = 255;
    std::vector<double> vH(lN);
    const double dPi = 3.14159265358979323846;
    for (long n = 0; n < lN; n++)
    {
        const double x = static_cast<double>(n - lN / 2) * 0.5;
        const double dSinc = (n == lN / 2) ? 1.0 : std::sin(dPi * x) / (dPi * x);
        vH[static_cast<size_t>(n)] = dSinc * (0.5 - 0.5 * std::cos(2.0 * dPi * (n + 1) / (lN + 1)));
    }
    std::vector<double> vMin = vH;
    dsp_minimum_phase_extended(vMin.data(), lN);
    for (double f = 0.0; f <= 0.5; f += 0.0071)
    {
        const double dLin = Magnitude(vH, f);
        const double dMin = Magnitude(vMin, f);
        // Within what cutting the longer minimum-phase tail to N taps costs.
        if (dLin > 1e-2)
            EXPECT_NEAR(dMin / dLin, 1.0, 5e-3) << f;
        else
            EXPECT_LT(std::fabs(dMin - dLin), 1e-3) << f;
    }
    double dHead = 0.0, dAll = 0.0;
    for (long n = 0; n < lN; n++)
    {
        dAll += vMin[static_cast<size_t>(n)] * vMin[static_cast<size_t>(n)];
        if (n < lN / 4)
            dHead += vMin[static_cast<size_t>(n)] * vMin[static_cast<size_t>(n)];
    }
    EXPECT_GT(dHead / dAll, 0.99);
}

// Exact zeros of the response (bins of magnitude 0) run without error and
// stay zeros: the floor is applied to the log magnitude, so a zero does not
// turn into unity gain.
TEST(MinimumPhase, SpectralZerosStayZeros)
{
    // Moving sum of 8: zeros at every multiple of 1/8 of the rate, which land
    // exactly on transform bins.
    std::vector<double> vH(8, 1.0);
    dsp_minimum_phase_extended(vH.data(), 8);
    for (double d : vH)
        EXPECT_TRUE(std::isfinite(d));
    // Zeros on the unit circle are the cepstrum's worst case; the response
    // keeps its shape: DC gain near 8, every zero at least 18 dB down.
    EXPECT_NEAR(Magnitude(vH, 0.0), 8.0, 2.0);
    for (int k = 1; k <= 4; k++)
        EXPECT_LT(Magnitude(vH, k / 8.0), 1.0) << k;

    // All bins at the floor: the result is (practically) nothing, not a unit
    // impulse.
    std::vector<double> vZero(64, 0.0);
    dsp_minimum_phase_extended(vZero.data(), 64);
    for (double d : vZero)
        EXPECT_LT(std::fabs(d), 1e-15);
}
