// The sinc resampler: the shared table, output counts and delay, the
// destination bound, unit-sum kernels, Reset (the anti-aliasing filter
// included), the table built once under concurrent set-ups, image and alias
// rejection at the player's rate pairs, every product of a tone below the
// window's attenuation, and a first input treated as every later one.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RateTestSupport.h"
#include "dsp/rate/ReSampler.h"
#include "support/TestSupport.h"

namespace
{

long Resample(clReSampler &R, std::vector<double> &vOut, const std::vector<double> &vIn)
{
    vOut.assign(static_cast<size_t>(std::ceil(vIn.size() * R.GetRatio())) + 2, 0.0);
    const long n = R.Process(vOut.data(), static_cast<long>(vOut.size()), vIn.data(), static_cast<long>(vIn.size()));
    vOut.resize(static_cast<size_t>(n));
    return n;
}

// Runs x through R in calls of lBlock inputs, the first call lFirst inputs
// long when given. Room for ceil(n·R) outputs, as the engine gives, and one
// more: a call after a first call of one input owes that input's outputs too.
std::vector<double> ResampleInCalls(clReSampler &R, const std::vector<double> &x, long lBlock, long lFirst = 0)
{
    std::vector<double> vOut, v;
    for (size_t i = 0; i < x.size();)
    {
        const long n = std::min<long>(i == 0 && lFirst > 0 ? lFirst : lBlock, static_cast<long>(x.size() - i));
        v.resize(static_cast<size_t>(std::ceil(static_cast<double>(n) * R.GetRatio())) + 1);
        v.resize(static_cast<size_t>(R.Process(v.data(), static_cast<long>(v.size()), x.data() + i, n)));
        vOut.insert(vOut.end(), v.begin(), v.end());
        i += static_cast<size_t>(n);
    }
    return vOut;
}

std::string PairName(double dIn, double dOut)
{
    return std::to_string(std::lround(dIn)) + " -> " + std::to_string(std::lround(dOut));
}

struct stSpectrum
{
    double dTone;   // level of the tone's peak, dB re full scale
    double dWorst;  // the highest peak elsewhere
    double dWorstFreq;
};

// Levels of y[lStart, lStart + 2^16) through a Kaiser window of beta 20,
// whose side lobes (about -190 dB) stay far below every product sought.
stSpectrum Spectrum(const std::vector<double> &y, long lStart, double dTone, double dRate)
{
    const int N = 1 << 16;
    std::vector<double> vIn(N);
    std::vector<fftw_complex> vOut(N / 2 + 1);
    const double dNorm = std::cyl_bessel_i(0.0, 20.0);
    double dWinSum = 0.0;
    for (int n = 0; n < N; n++)
    {
        const double t = 2.0 * n / (N - 1) - 1.0;
        const double w = std::cyl_bessel_i(0.0, 20.0 * std::sqrt(std::fmax(0.0, 1.0 - t * t))) / dNorm;
        vIn[static_cast<size_t>(n)] = y.at(static_cast<size_t>(lStart + n)) * w;
        dWinSum += w;
    }
    fftw_plan Plan = fftw_plan_dft_r2c_1d(N, vIn.data(), vOut.data(), FFTW_ESTIMATE);
    fftw_execute(Plan);
    fftw_destroy_plan(Plan);
    // The window's main lobe is some 6.5 bins each side.
    const long lTone = std::lround(dTone / dRate * N), lLobe = 12;
    stSpectrum S{-400.0, -400.0, 0.0};
    for (long k = 0; k <= N / 2; k++)
    {
        const double dDb = rate_test::Db(2.0 * std::hypot(vOut[k][0], vOut[k][1]) / dWinSum);
        if (std::labs(k - lTone) <= lLobe)
            S.dTone = std::max(S.dTone, dDb);
        else if (dDb > S.dWorst)
            S = stSpectrum{S.dTone, dDb, static_cast<double>(k) * dRate / N};
    }
    return S;
}

}  // namespace

TEST(ReSampler, SharedTable)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clReSampler R;
    R.Initialize(2.0);
    const double *T = clReSampler::GetTable();
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T[64000], 1.0);
    for (long k = 1; k < 64; k++)
    {
        EXPECT_NEAR(T[64000 + 1000 * k], 0.0, 1e-15) << k;
        EXPECT_NEAR(T[64000 - 1000 * k], 0.0, 1e-15) << k;
    }
    for (long i = 1; i < 64000; i += 997)
        ASSERT_NEAR(T[64000 + i], T[64000 - i], 1e-15) << i;
    clReSampler Other;
    Other.Initialize(0.5);
    EXPECT_EQ(clReSampler::GetTable(), T);
}

TEST(ReSampler, TableBuiltOnceUnderConcurrentSetUps)
{
    std::vector<std::unique_ptr<clReSampler>> vR;
    for (int i = 0; i < 4; i++)
        vR.push_back(std::make_unique<clReSampler>());
    std::vector<std::thread> vThreads;
    for (int i = 0; i < 4; i++)
        vThreads.emplace_back([&, i] { vR[i]->Initialize(1.0 + i); });
    for (auto &t : vThreads)
        t.join();
    const double *T = clReSampler::GetTable();
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T[64000], 1.0);
}

TEST(ReSampler, CountsAndDelay)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clReSampler R;
    std::vector<double> vOut;
    // Ratio 1: as many out as in, output k is input k - 63.
    R.Initialize(1.0);
    const std::vector<double> x = vlt_test::UniformNoise<double>(400, 3);
    std::vector<double> vAll;
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(Resample(R, vOut, std::vector<double>(x.begin() + 100 * i, x.begin() + 100 * (i + 1))), 100);
        vAll.insert(vAll.end(), vOut.begin(), vOut.end());
    }
    for (long k = 0; k < 400; k++)
        ASSERT_NEAR(vAll[k], k < 63 ? 0.0 : x[k - 63], 1e-12) << k;
    EXPECT_EQ(R.GetDelay(), 63);

    R.Initialize(2.0);
    EXPECT_EQ(Resample(R, vOut, std::vector<double>(10, 0.1)), 19);
    EXPECT_EQ(Resample(R, vOut, std::vector<double>(10, 0.1)), 20);

    R.Initialize(0.5);
    EXPECT_EQ(Resample(R, vOut, std::vector<double>(5, 0.1)), 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Resample(R, vOut, std::vector<double>(4, 0.1)), 2);
    EXPECT_EQ(R.GetDelay(), 158);
    R.Initialize(0.999);
    EXPECT_EQ(R.GetDelay(), 158);
}

TEST(ReSampler, DestinationBound)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clReSampler R;
    R.Initialize(3.0);
    double d = 1.0, aOut[4];
    EXPECT_EQ(R.Process(aOut, 3, &d, 1), 0);  // only stored
    try
    {
        R.Process(aOut, 3, &d, 1);
        FAIL() << "no exception";
    }
    catch (const std::range_error &e)
    {
        EXPECT_STREQ(e.what(), "clReSampler::Interpolate(): lDstIdx > lDestLen");
    }
    R.Reset();
    EXPECT_EQ(R.Process(aOut, 4, &d, 1), 0);
    EXPECT_EQ(R.Process(aOut, 4, &d, 1), 4);

    clReSampler Fresh;
    EXPECT_THROW(Fresh.Process(aOut, 4, &d, 1), std::runtime_error);
    EXPECT_THROW(Fresh.Initialize(0.0), std::range_error);
    EXPECT_THROW(Fresh.Initialize(-2.0), std::range_error);
}

TEST(ReSampler, ConstantStaysConstantAtEveryPhase)
{
    vlt_test::clMxcsrGuard Mxcsr;
    for (double dRatio : {48000.0 / 44100.0, 4.0, 0.5})
    {
        clReSampler R;
        R.Initialize(dRatio);
        std::vector<double> vOut;
        Resample(R, vOut, std::vector<double>(3000, 0.75));
        for (size_t i = vOut.size() - 200; i < vOut.size(); i++)
            ASSERT_NEAR(vOut[i], 0.75, 1e-12) << dRatio << " " << i;
    }
}

TEST(ReSampler, ResetClearsTheAntiAliasingFilterToo)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clReSampler R;
    R.Initialize(0.5);
    std::vector<double> vOut;
    Resample(R, vOut, vlt_test::UniformNoise<double>(2000, 5));
    R.Reset();
    Resample(R, vOut, std::vector<double>(1000, 0.0));
    for (size_t i = 0; i < vOut.size(); i++)
        ASSERT_EQ(vOut[i], 0.0) << i;
}

TEST(ReSampler, FloatAndDoubleCallsContinueOneStream)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clReSampler A, B;
    A.Initialize(1.5);
    B.Initialize(1.5);
    const std::vector<double> x = vlt_test::UniformNoise<double>(200, 6, 0.5);
    std::vector<float> xf(x.begin(), x.end());
    std::vector<double> vA(400), vB(400);
    std::vector<float> vF(200);
    const long n1 = A.Process(vA.data(), 400, x.data(), 100);
    const long n2 = A.Process(vA.data() + n1, 400 - n1, x.data() + 100, 100);
    const long m1 = B.Process(vB.data(), 400, x.data(), 100);
    const long m2 = B.Process(vF.data(), 200, xf.data() + 100, 100);
    ASSERT_EQ(n1, m1);
    ASSERT_EQ(n2, m2);
    for (long i = 0; i < n2; i++)
        ASSERT_NEAR(vF[i], vA[n1 + i], 1e-6) << i;
}

TEST(ReSampler, ImageAndAliasRejection)
{
    vlt_test::clMxcsrGuard Mxcsr;
    struct stCase
    {
        double dIn, dOut, dTone, dUnwanted;  // unwanted: image or alias frequency at the output
        double dMinRejectDb;
    };
    const stCase aCases[] = {
        {44100.0, 176400.0, 10000.0, 34100.0, 120.0},
        {44100.0, 48000.0, 10000.0, 34100.0, 120.0},
        {96000.0, 48000.0, 30000.0, 18000.0, 120.0},  // 30 kHz must not alias to 18 kHz
    };
    for (const stCase &Case : aCases)
    {
        clReSampler R;
        const double dRatio = Case.dOut / Case.dIn;
        R.Initialize(dRatio);
        const long lWarm = 2000, lLength = 16384;
        std::vector<double> x = rate_test::Sine(static_cast<long>((lWarm + lLength) / dRatio) + 1000, Case.dTone,
            Case.dIn);
        const std::vector<double> vPass = rate_test::Sine(static_cast<long>(x.size()), 5000.0, Case.dIn);
        for (size_t i = 0; i < x.size(); i++)
            x[i] = 0.5 * (x[i] + vPass[i]);
        std::vector<double> y;
        Resample(R, y, x);
        const double dPass = rate_test::ToneAmplitude(y, lWarm, lLength, 5000.0, Case.dOut) / 0.25;
        const double dUnwanted = rate_test::ToneAmplitude(y, lWarm, lLength, Case.dUnwanted, Case.dOut) / 0.25;
        std::printf("%.0f -> %.0f: pass %.4f dB, rejection %.1f dB\n", Case.dIn, Case.dOut, rate_test::Db(dPass),
            -rate_test::Db(dUnwanted));
        EXPECT_NEAR(rate_test::Db(dPass), 0.0, 1e-3);
        EXPECT_GT(-rate_test::Db(dUnwanted), Case.dMinRejectDb);
    }
}

TEST(ReSampler, BlockSplitDoesNotChangeTheStream)
{
    vlt_test::clMxcsrGuard Mxcsr;
    const std::vector<double> x = vlt_test::UniformNoise<double>(5000, 13);
    for (double dRatio : {48000.0 / 44100.0, 0.5, 44100.0 / 96000.0, 3.0, 96000.0 / 44100.0})
    {
        std::vector<double> vOne, vSplit;
        for (int iRun = 0; iRun < 2; iRun++)
        {
            clReSampler R;
            R.Initialize(dRatio);
            const long lBlock = iRun ? 97 : 5000;
            (iRun ? vSplit : vOne) = rate_test::RunBlocks(x, lBlock, [&](const double *p, long n, std::vector<double> &vOut) {
                std::vector<double> v(static_cast<size_t>(std::ceil(n * dRatio)));
                v.resize(static_cast<size_t>(R.Process(v.data(), static_cast<long>(v.size()), p, n)));
                vOut.insert(vOut.end(), v.begin(), v.end());
            });
        }
        ASSERT_EQ(vOne.size(), vSplit.size()) << dRatio;
        for (size_t i = 0; i < vOne.size(); i++)
            ASSERT_EQ(vOne[i], vSplit[i]) << dRatio << " " << i;
    }
}

// An 18 kHz tone at -6 dBFS: whatever else comes out lies more than the
// window's 144 dB below it. Each case is run in two cuttings that must give
// the same samples.
TEST(ReSampler, ProductsStayBelowTheStatedAttenuation)
{
    vlt_test::clMxcsrGuard Mxcsr;
    const double kStatedDb = 144.0;
    const std::pair<double, double> aPairs[] = {
        {44100.0, 96000.0}, {44100.0, 48000.0}, {44100.0, 192000.0}, {96000.0, 44100.0}, {48000.0, 44100.0}};
    for (const auto &[dIn, dOut] : aPairs)
    {
        const std::string strCase = PairName(dIn, dOut);
        const double dRatio = dOut / dIn;
        const long lSkip = 4000;
        const long lInputs = static_cast<long>((lSkip + 65536 + 1000) / dRatio);
        const std::vector<double> x = rate_test::Sine(lInputs, 18000.0, dIn);
        clReSampler A, B;
        A.Initialize(dRatio);
        B.Initialize(dRatio);
        const std::vector<double> y = ResampleInCalls(A, x, 4096);
        const std::vector<double> yCut = ResampleInCalls(B, x, 97, 1);
        ASSERT_EQ(y.size(), yCut.size()) << strCase;
        for (size_t i = 0; i < y.size(); i++)
            ASSERT_EQ(y[i], yCut[i]) << strCase << ", output " << i;
        const stSpectrum S = Spectrum(y, lSkip, 18000.0, dOut);
        std::printf("%s: tone %.2f dB, worst product %.1f dB at %.1f Hz\n", strCase.c_str(), S.dTone, S.dWorst,
            S.dWorstFreq);
        EXPECT_GT(S.dTone, -6.5) << strCase;
        EXPECT_LT(S.dWorst, S.dTone - kStatedDb) << strCase << ": " << S.dWorstFreq << " Hz";
    }
}

// Decimating, the first input of a stream goes through the anti-aliasing
// filter like every other: an impulse there comes out as the same impulse a
// whole period of the phase pattern later, shifted by that many outputs. The
// first impulse alone in a call of its own gives the same samples.
TEST(ReSampler, FirstDecimatedInputIsFilteredLikeTheRest)
{
    vlt_test::clMxcsrGuard Mxcsr;
    struct stCase
    {
        double dIn, dOut;
        long lPeriodIn, lPeriodOut;  // inputs and outputs after which the phase repeats
    };
    const stCase aCases[] = {{96000.0, 48000.0, 2, 1}, {96000.0, 44100.0, 320, 147}, {48000.0, 44100.0, 160, 147}};
    for (const stCase &C : aCases)
    {
        const std::string strCase = PairName(C.dIn, C.dOut);
        std::vector<std::vector<double>> vResponse;
        for (long lAt : {0L, C.lPeriodIn, 0L})
        {
            std::vector<double> x(3000, 0.0);
            x[static_cast<size_t>(lAt)] = 1.0;
            clReSampler R;
            R.Initialize(C.dOut / C.dIn);
            vResponse.push_back(vResponse.size() < 2 ? ResampleInCalls(R, x, 512) : ResampleInCalls(R, x, 97, 1));
        }
        const std::vector<double> &vFirst = vResponse[0], &vLater = vResponse[1];
        ASSERT_EQ(vFirst, vResponse[2]) << strCase;
        double dPeak = 0.0;
        for (size_t k = 0; k + static_cast<size_t>(C.lPeriodOut) < vLater.size(); k++)
        {
            dPeak = std::max(dPeak, std::fabs(vFirst[k]));
            ASSERT_NEAR(vFirst[k], vLater[k + static_cast<size_t>(C.lPeriodOut)], 1e-12) << strCase << ", output " << k;
        }
        EXPECT_GT(dPeak, 0.1) << strCase;
    }
}
