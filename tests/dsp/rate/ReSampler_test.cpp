// The sinc resampler: the shared table, output counts and delay, the
// destination bound, unit-sum kernels, Reset (the anti-aliasing filter
// included), the table built once under concurrent set-ups, and image and
// alias rejection at the player's rate pairs.
#include <gtest/gtest.h>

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
    for (double dRatio : {48000.0 / 44100.0, 0.5, 44100.0 / 96000.0, 3.0})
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
