// Extended-precision minimum-phase conversion: transform sizes, known
// minimum-phase pairs, magnitude kept, energy moved forward, and spectral
// zeros floored in the log domain.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/core/CpuTier.h"
#include "dsp/rate/MinimumPhase.h"
#include "dsp/fft/Transform.h"
#include "dsp/fft/TransformExtended.h"
#include "support/TierLimit.h"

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

// The conversion written out plainly: the FFT package's long double real
// transform and the library's extended logarithm, exponential, sine and cosine.
std::vector<double> PlainMinimumPhase(const std::vector<double> &vH)
{
    const long lCount = static_cast<long>(vH.size());
    const long lSize = dsp_minimum_phase_size(lCount), lHalf = lSize / 2;
    const long double ldFloor = 0x1p-63L;
    clTransformST<long double> T;
    T.FFTInitialize(lSize, true);
    long double *x = T.ldpWork;
    for (long n = 0; n < lSize; n++)
        x[n] = n < lCount ? vH[static_cast<size_t>(n)] : 0.0L;
    T.Transform(1);
    auto LogMag = [ldFloor](long double m) { return std::log(m > ldFloor ? m : ldFloor); };
    x[0] = LogMag(std::fabs(x[0]));
    x[1] = LogMag(std::fabs(x[1]));
    for (long k = 1; k < lHalf; k++)
    {
        x[2 * k] = LogMag(std::hypot(x[2 * k], x[2 * k + 1]));
        x[2 * k + 1] = 0;
    }
    T.Transform(-1);
    for (long k = 0; k < lSize; k++)
        x[k] *= (k == 0 || k == lHalf) ? T.ldScale : (k < lHalf ? 2 * T.ldScale : 0.0L);
    T.Transform(1);
    x[0] = std::exp(x[0]);
    x[1] = std::exp(x[1]);
    for (long k = 1; k < lHalf; k++)
    {
        const long double ldMag = std::exp(x[2 * k]), ldPhase = x[2 * k + 1];
        x[2 * k] = ldMag * std::cos(ldPhase);
        x[2 * k + 1] = ldMag * std::sin(ldPhase);
    }
    T.Transform(-1);
    std::vector<double> vOut(vH.size());
    for (long n = 0; n < lCount; n++)
        vOut[static_cast<size_t>(n)] = static_cast<double>(x[n] * T.ldScale);
    return vOut;
}

// Hann-windowed sinc lowpass, cutoff 0.45/8 of the rate.
std::vector<double> Lowpass(long lN)
{
    std::vector<double> vH(static_cast<size_t>(lN));
    const double dPi = 3.14159265358979323846, dFc = 0.45 / 8;
    for (long n = 0; n < lN; n++)
    {
        const double t = static_cast<double>(n) - static_cast<double>(lN - 1) / 2;
        const double dSinc = t == 0 ? 2 * dFc : std::sin(2 * dPi * dFc * t) / (dPi * t);
        vH[static_cast<size_t>(n)] = dSinc * (0.5 - 0.5 * std::cos(2 * dPi * (static_cast<double>(n) + 0.5) / static_cast<double>(lN)));
    }
    return vH;
}

double UnitsInLastPlace(long double ldX, long double ldRef)
{
    int iExp;
    std::frexp(ldRef, &iExp);
    return static_cast<double>(std::fabs(ldX - ldRef) / std::ldexp(1.0L, iExp - 64));
}

}  // namespace

// The fast functions against the library's, over the ranges the conversion
// meets (phases of hundreds of radians, log magnitudes down to the floor's
// -43.7) and beyond, plus the values that go to the library.
TEST(MinimumPhase, ExtendedFunctionsWithinAFewUnits)
{
    std::mt19937_64 Rng(4);
    for (double dRange : {1e-4, 1.0, 10.0, 1e3, 1e6})
    {
        std::uniform_real_distribution<double> Dist(-dRange, dRange);
        double dSin = 0, dCos = 0, dExp = 0;
        for (int i = 0; i < 20000; i++)
        {
            const long double x = static_cast<long double>(Dist(Rng)) * (1 + 0x1p-60L);
            long double ldS, ldC;
            dsp_sincos_extended(x, ldS, ldC);
            dSin = std::max(dSin, UnitsInLastPlace(ldS, std::sin(x)));
            dCos = std::max(dCos, UnitsInLastPlace(ldC, std::cos(x)));
            const long double e = x * (60.0L / static_cast<long double>(dRange));
            dExp = std::max(dExp, UnitsInLastPlace(dsp_exp_extended(e), std::exp(e)));
        }
        EXPECT_LE(dSin, 4.0) << dRange;
        EXPECT_LE(dCos, 4.0) << dRange;
        EXPECT_LE(dExp, 2.0) << dRange;
    }
    long double ldS, ldC;
    for (long double x : {0x1p21L, -3e9L, 1e300L})
    {
        dsp_sincos_extended(x, ldS, ldC);
        EXPECT_EQ(ldS, std::sin(x));
        EXPECT_EQ(ldC, std::cos(x));
    }
    dsp_sincos_extended(INFINITY, ldS, ldC);
    EXPECT_TRUE(std::isnan(ldS) && std::isnan(ldC));
    EXPECT_EQ(dsp_exp_extended(1000.0L), std::exp(1000.0L));
    EXPECT_EQ(dsp_exp_extended(-INFINITY), 0.0L);
    EXPECT_EQ(dsp_exp_extended(0.0L), 1.0L);
    EXPECT_TRUE(std::isnan(dsp_exp_extended(NAN)));
}

// The vector per-bin steps against the same steps in extended arithmetic with
// the library's functions, over the ranges a conversion meets: magnitudes
// from below the floor to 1e6, log magnitudes down to the floor's -43.7,
// phases of hundreds of radians; groups with an argument the reduction does
// not cover (or NaN) take the scalar path.
TEST(MinimumPhase, VectorBinStepsMatchTheExtendedOnes)
{
    if (!dsp_tier_executable(eDSPTier::AVX2))
        GTEST_SKIP() << "no AVX2";
    const long lPoints = 4096;
    std::mt19937_64 Rng(12);
    std::uniform_real_distribution<double> Uni(-1.0, 1.0);
    std::vector<stExtended> vLog(2 * lPoints), vExp(2 * lPoints);
    std::vector<long double> vRe(lPoints), vIm(lPoints), vA(lPoints), vP(lPoints);
    for (long k = 0; k < lPoints; k++)
    {
        // |X| from 1e-24 to 1e6, with full 64-bit values.
        const long double m = std::pow(10.0L, 15.0L * (Uni(Rng) + 1) - 24) * (1 + 0x1p-60L);
        vRe[k] = m * Uni(Rng);
        vIm[k] = m * Uni(Rng);
        vA[k] = 27.5L * Uni(Rng) - 17.5L;
        vP[k] = 600.0L * Uni(Rng) * (1 + 0x1p-58L);
    }
    vRe[8] = vIm[8] = 0;             // an exact zero
    vRe[9] = 0x1p-64L, vIm[9] = 0;    // below the floor
    vP[13] = 3e6L;                   // beyond the sine's reduction
    vA[22] = -700.5L;                // beyond the exponential's
    for (long k = 0; k < lPoints; k++)
    {
        vLog[2 * k].Set(vRe[k]);
        vLog[2 * k + 1].Set(vIm[k]);
        vExp[2 * k].Set(vA[k]);
        vExp[2 * k + 1].Set(vP[k]);
    }
    const stMinimumPhaseTables &T = dsp_minimum_phase_tables();
    g_MinimumPhaseAVX2.LogMagnitude(&T, vLog.data(), 4, lPoints);
    g_MinimumPhaseAVX2.ComplexExp(&T, vExp.data(), 4, lPoints);
    const long double ldFloor = 0x1p-63L;
    for (long k = 4; k < lPoints; k++)
    {
        const long double m = std::hypot(vRe[k], vIm[k]);
        const long double ldLog = std::log(m > ldFloor ? m : ldFloor);
        EXPECT_NEAR(static_cast<double>(vLog[2 * k].Get() - ldLog), 0.0, 4e-19 * std::max(1.0, std::fabs(static_cast<double>(ldLog)))) << k;
        EXPECT_EQ(vLog[2 * k + 1].Get(), 0.0L) << k;
        const long double ldMag = std::exp(vA[k]);
        EXPECT_NEAR(static_cast<double>((vExp[2 * k].Get() - ldMag * std::cos(vP[k])) / ldMag), 0.0, 1e-18) << k;
        EXPECT_NEAR(static_cast<double>((vExp[2 * k + 1].Get() - ldMag * std::sin(vP[k])) / ldMag), 0.0, 1e-18) << k;
    }
}

// The fast conversion (four-step and parallel transform, own
// transcendentals) against the plain one, on a smooth response and on a
// lowpass whose deep stopband makes the cepstrum sensitive: there one unit
// in the input's last place moves the result by about 1.5e-6, and the plain
// conversion itself is off by about 3e-8 (against a quadruple-precision
// run), so a loss of extended precision on the way shows above 1e-7.
TEST(MinimumPhase, MatchesThePlainConversion)
{
    std::mt19937_64 Rng(9);
    std::normal_distribution<double> Dist(0.0, 1.0);
    std::vector<double> vSmooth(600);
    for (size_t i = 0; i < vSmooth.size(); i++)
        vSmooth[i] = Dist(Rng) * std::exp(-static_cast<double>(i) / 60.0);
    const struct
    {
        std::vector<double> vH;
        double dTolerance;
    } aCases[] = {{vSmooth, 1e-14}, {Lowpass(117), 1e-13}, {Lowpass(1100), 1e-7}};
    for (const auto &Case : aCases)
    {
        std::vector<double> vFast = Case.vH;
        dsp_minimum_phase_extended(vFast.data(), static_cast<long>(vFast.size()));
        const std::vector<double> vPlain = PlainMinimumPhase(Case.vH);
        double dPeak = 0, dErr = 0;
        for (size_t i = 0; i < vFast.size(); i++)
        {
            dPeak = std::max(dPeak, std::fabs(vPlain[i]));
            dErr = std::max(dErr, std::fabs(vFast[i] - vPlain[i]));
        }
        EXPECT_LT(dErr / dPeak, Case.dTolerance) << vFast.size();
    }
}

// The conversion shares its work over a team in chunks taken in any order;
// every chunk is computed the same way, so the bits do not depend on the team.
TEST(MinimumPhase, SameBitsForAnyTeamSize)
{
    const std::vector<double> vH = Lowpass(2500);
    const int iSaved = omp_get_max_threads();
    std::vector<double> avOut[3];
    const int aiTeams[3] = {1, 3, 8};
    for (int t = 0; t < 3; t++)
    {
        omp_set_num_threads(aiTeams[t]);
        avOut[t] = vH;
        dsp_minimum_phase_extended(avOut[t].data(), static_cast<long>(vH.size()));
    }
    omp_set_num_threads(iSaved);
    EXPECT_EQ(avOut[0], avOut[1]);
    EXPECT_EQ(avOut[0], avOut[2]);
}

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
