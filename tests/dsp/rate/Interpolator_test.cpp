// The polynomial interpolator: curves, exact output counts (the first block of
// ratios whose step is inexact included), block-split invariance, the
// B-spline's forward motion, errors, and the float and double streams kept
// apart.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RateTestSupport.h"
#include "base/Exception.h"
#include "dsp/rate/Interpolator.h"
#include "support/TestSupport.h"

namespace
{

long CeilProduct(long n, double r) { return static_cast<long>(std::ceil(static_cast<double>(n) * r)); }

// The curve at mu for the history y0..y3: at ratio 1/mu the first output of
// the fourth input lies at mu.
double CurveAt(clInterpolator::Type_e eType, const std::vector<double> &y, double dMu)
{
    clInterpolator I(eType, 1.0 / dMu);
    double aOut[8];
    for (int i = 0; i < 3; i++)
        I.Process(aOut, 8, &y[i], 1);
    I.Process(aOut, 8, &y[3], 1);
    return aOut[0];
}

}  // namespace

TEST(Interpolator, CurveValues)
{
    struct stCase
    {
        clInterpolator::Type_e eType;
        std::vector<double> y;
        double dMu, dExpected;
    };
    const stCase aCases[] = {
        // Hermite with tension and bias 0 is Catmull-Rom: a straight line stays.
        {clInterpolator::INTERP_HERMITE, {0, 1, 2, 3}, 0.25, 1.25},
        {clInterpolator::INTERP_CUBIC, {0, 1, 2, 3}, 0.25, 1.34375},
        {clInterpolator::INTERP_COSINE, {0, 2, 6, 0}, 0.5, 4.0},
        {clInterpolator::INTERP_LINEAR, {0, 2, 6, 0}, 0.25, 3.0},
        // The B-spline runs from the midpoint of y1 and y2 to that of y2 and y3.
        {clInterpolator::INTERP_BSPLINE, {0, 0, 8, 0}, 0.5, 6.0},
        {clInterpolator::INTERP_BSPLINE, {0, 0, 8, 0}, 1.0, 4.0},
        {clInterpolator::INTERP_BSPLINE, {0, 4, 8, 0}, 0.25, 0.5 * 0.5625 * 4 + 0.6875 * 8},
    };
    for (const stCase &Case : aCases)
        EXPECT_NEAR(CurveAt(Case.eType, Case.y, Case.dMu), Case.dExpected, 1e-12)
            << "type " << Case.eType << " mu " << Case.dMu;
}

TEST(Interpolator, RatioTwoLinearAfterReset)
{
    clInterpolator I(clInterpolator::INTERP_LINEAR, 2.0);
    const double aIn[3] = {1, 1, 1};
    double aOut[6];
    ASSERT_EQ(I.Process(aOut, 6, aIn, 3), 6);
    EXPECT_EQ(std::vector<double>(aOut, aOut + 6), (std::vector<double>{0, 0, 0.5, 1, 1, 1}));
}

TEST(Interpolator, RatioOneDelaysByOneSample)
{
    for (auto eType : {clInterpolator::INTERP_LINEAR, clInterpolator::INTERP_COSINE, clInterpolator::INTERP_CUBIC,
             clInterpolator::INTERP_HERMITE})
    {
        clInterpolator I(eType, 1.0);
        const std::vector<double> x = vlt_test::UniformNoise<double>(50, 2);
        std::vector<double> y(50);
        ASSERT_EQ(I.Process(y.data(), 50, x.data(), 50), 50);
        for (long n = 2; n < 50; n++)
            ASSERT_NEAR(y[n], x[n - 1], 1e-15) << eType;
    }
}

TEST(Interpolator, OutputCountsAreExact)
{
    // Whole ratios give exactly R outputs an input from the first input on,
    // also where 1/R is inexact (6, 7, 10 in double precision; 12 in float),
    // and any ratio gives ceil(N·R) for N inputs, however the blocks fall.
    for (double dRatio : {2.0, 3.0, 6.0, 7.0, 10.0, 12.0, 48000.0 / 44100.0, 96000.0 / 44100.0, 1.5})
    {
        for (bool bFloat : {false, true})
        {
            clInterpolator I(clInterpolator::INTERP_HERMITE, dRatio);
            long lIn = 0, lOut = 0;
            for (long n : {1L, 1L, 7L, 100L, 588L, 1L, 4096L})
            {
                const long lRoom = CeilProduct(n, dRatio);
                std::vector<double> vD(lRoom);
                std::vector<float> vF(lRoom);
                const std::vector<double> x(n, 0.25);
                const std::vector<float> xf(n, 0.25f);
                const long m = bFloat ? I.Process(vF.data(), lRoom, xf.data(), n)
                                      : I.Process(vD.data(), lRoom, x.data(), n);
                lIn += n;
                lOut += m;
                ASSERT_EQ(lOut, CeilProduct(lIn, dRatio)) << dRatio << (bFloat ? " float" : " double");
            }
        }
    }
}

TEST(Interpolator, BlockSplitDoesNotChangeTheStream)
{
    const double dRatio = 48000.0 / 44100.0;
    const std::vector<double> x = vlt_test::UniformNoise<double>(3000, 8);
    clInterpolator A(clInterpolator::INTERP_COSINE, dRatio), B(clInterpolator::INTERP_COSINE, dRatio);
    const auto Run = [&](clInterpolator &I, long lBlock) {
        return rate_test::RunBlocks(x, lBlock, [&](const double *p, long n, std::vector<double> &vOut) {
            std::vector<double> v(CeilProduct(n, dRatio));
            v.resize(I.Process(v.data(), static_cast<long>(v.size()), p, n));
            vOut.insert(vOut.end(), v.begin(), v.end());
        });
    };
    EXPECT_EQ(Run(A, 3000), Run(B, 7));
}

TEST(Interpolator, BSplineMovesForwardWithoutJumps)
{
    // A ramp comes out as a ramp: the evaluation point advances by exactly
    // one output step each time, across input boundaries too.
    clInterpolator I(clInterpolator::INTERP_BSPLINE, 4.0);
    std::vector<double> x(40);
    for (int n = 0; n < 40; n++)
        x[n] = n;
    std::vector<double> y(160);
    ASSERT_EQ(I.Process(y.data(), 160, x.data(), 40), 160);
    for (int m = 20; m < 160; m++)
        ASSERT_NEAR(y[m] - y[m - 1], 0.25, 1e-12) << m;
}

TEST(Interpolator, Errors)
{
    clInterpolator I;
    const auto Message = [](auto &&Func) -> std::string {
        try
        {
            Func();
        }
        catch (const clXInterpolator &e)
        {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(Message([&] { I.SetRatio(0.999); }), "clInterpolator::SetRatio(): incorrect ratio");
    EXPECT_EQ(Message([&] { I.SetRatio(std::nan("")); }), "clInterpolator::SetRatio(): incorrect ratio");
    EXPECT_NO_THROW(I.SetRatio(1.0));
    EXPECT_EQ(Message([&] { I.SetType(static_cast<clInterpolator::Type_e>(5)); }),
        "clInterpolator::SetType(): unknown type");
    EXPECT_EQ(Message([&] { I.SetType(static_cast<clInterpolator::Type_e>(-1)); }),
        "clInterpolator::SetType(): unknown type");

    // A destination one short is refused before anything changes.
    I.Initialize(clInterpolator::INTERP_LINEAR, 3.0);
    const double aIn[4] = {1, 2, 3, 4};
    double aOut[12];
    EXPECT_EQ(Message([&] { I.Process(aOut, 11, aIn, 4); }), "clInterpolator::Process(): destination too short");
    EXPECT_EQ(I.Process(aOut, 12, aIn, 0), 0);
    ASSERT_EQ(I.Process(aOut, 12, aIn, 4), 12);
    EXPECT_EQ(aOut[2], 0.0);  // history started from silence
    EXPECT_EQ(aOut[5], 1.0);

    I.SetTensionBias(0.5, 0.5);
    I.Initialize(clInterpolator::INTERP_HERMITE, 2.0);
    clInterpolator Copy;
    Copy.Initialize(I);
    EXPECT_EQ(Copy.GetType(), clInterpolator::INTERP_HERMITE);
    EXPECT_EQ(Copy.GetRatio(), 2.0);
}

TEST(Interpolator, FloatAndDoubleStreamsAreSeparate)
{
    clInterpolator I(clInterpolator::INTERP_CUBIC, 1.5), Ref(clInterpolator::INTERP_CUBIC, 1.5);
    const std::vector<double> x = vlt_test::UniformNoise<double>(20, 4);
    const std::vector<float> xf(20, 0.75f);
    std::vector<double> a(30), b(30);
    std::vector<float> f(30);
    for (int i = 0; i < 2; i++)
    {
        I.Process(a.data() + 15 * i, 15, x.data() + 10 * i, 10);
        I.Process(f.data() + 15 * i, 15, xf.data() + 10 * i, 10);
        Ref.Process(b.data() + 15 * i, 15, x.data() + 10 * i, 10);
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(f[29], 0.75f);
}

TEST(Interpolator, ImageRejectionOfTheEngineCurves)
{
    // 44.1 to 176.4 kHz, a 1 kHz tone: the polynomial curves leave images
    // at 44.1 ± 1 kHz at the levels a short curve allows.
    struct stCase
    {
        clInterpolator::Type_e eType;
        double dMinRejectDb;
    };
    for (const stCase &Case : {stCase{clInterpolator::INTERP_COSINE, 30.0}, stCase{clInterpolator::INTERP_HERMITE, 55.0}})
    {
        clInterpolator I(Case.eType, 4.0);
        const std::vector<double> x = rate_test::Sine(8192, 1000.0, 44100.0);
        std::vector<double> y(4 * 8192);
        ASSERT_EQ(I.Process(y.data(), static_cast<long>(y.size()), x.data(), 8192), 4 * 8192);
        const double dWanted = rate_test::ToneAmplitude(y, 1000, 16384, 1000.0, 176400.0);
        double dImage = 0.0;
        for (double f : {43100.0, 45100.0, 87200.0})
            dImage = std::fmax(dImage, rate_test::ToneAmplitude(y, 1000, 16384, f, 176400.0));
        const double dReject = rate_test::Db(dWanted / dImage);
        std::printf("curve %d: tone %.4f dB, image rejection %.1f dB\n", Case.eType, rate_test::Db(dWanted / 0.5),
            dReject);
        EXPECT_GT(dReject, Case.dMinRejectDb) << Case.eType;
    }
}
