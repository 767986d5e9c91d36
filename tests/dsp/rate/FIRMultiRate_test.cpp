// The FIR rate-change stages: designs by ratio and band, the decimator's kept
// outputs, the interpolator's polyphase branches against zero stuffing and
// plain convolution, buffering and reset.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "dsp/rate/FIRMultiRate.h"
#include "support/TestSupport.h"

namespace
{

// Checks the FIR stages against sums worked out in the tests themselves. CoeffsOf reads back the
// taps a stage really holds; they are compared with a direct FIRDesign result from Designed,
// measured by MagnitudeDb, or convolved with the input to predict the output. The block of taps is
// untyped, so T must be the precision the stage was initialised with. Streams follow the order
// Initialize, Put, Get, where a Get asking for more than is ready returns false.
template <typename T>
std::vector<T> CoeffsOf(clFIRMultiRate &Stage)
{
    clDSPAlloc Block;
    const long n = Stage.GetCoeffs(Block);
    const T *p = static_cast<const T *>(Block.GetData());
    return std::vector<T>(p, p + n);
}

// Builds the lowpass prototype straight from the DSP object, without a stage in between, so the
// tests can demand bit-equal taps. They are copied out before Block goes out of scope.
std::vector<double> Designed(long lTaps, double dCutoff)
{
    auto pDSP = dspop_new();
    pDSP->FIRDesign(lTaps, dCutoff, false);
    clDSPAlloc Block;
    const long n = pDSP->FIRGetCoeffs(Block);
    const double *p = static_cast<const double *>(Block.GetData());
    return std::vector<double>(p, p + n);
}

// Evaluates the taps' Fourier sum at one frequency, where 1 is Nyquist. At 0 it is the plain sum
// of the taps; at 1 the taps are summed with alternating signs.
double MagnitudeDb(const std::vector<double> &h, double dFreq)
{
    std::complex<double> s = 0.0;
    for (size_t k = 0; k < h.size(); k++)
        s += h[k] * std::polar(1.0, -M_PI * dFreq * static_cast<double>(k));
    return 20.0 * std::log10(std::abs(s));
}

// The pointer is null and only its type counts: it selects the double overload of Initialize.
const double *Dbl() { return nullptr; }

}  // namespace

TEST(FIRMultiRate, DesignsByRatioAndBand)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clFIRDecimator Stage;
    ASSERT_TRUE(Stage.Initialize(3, Dbl(), false, 0));
    EXPECT_EQ(CoeffsOf<double>(Stage), Designed(383, 0.31783666666666666));

    // The upper band mirrors the prototype (odd taps negated): it passes the
    // top and stops the bottom of the band.
    ASSERT_TRUE(Stage.Initialize(3, Dbl(), true, 0));
    std::vector<double> vMirror = Designed(191, 0.31783666666666666);
    // Flipping the odd taps multiplies tap k by (-1)^k, which moves the response by Nyquist. The
    // gain at f becomes the prototype's at 1 - f, so 1.0 reads its DC gain and 0.2 reads 0.8, far
    // above the 0.318 cutoff.
    for (size_t k = 1; k < vMirror.size(); k += 2)
        vMirror[k] = -vMirror[k];
    const std::vector<double> vHigh = CoeffsOf<double>(Stage);
    EXPECT_EQ(vHigh, vMirror);
    EXPECT_NEAR(MagnitudeDb(vHigh, 1.0), 0.0, 1e-3);
    EXPECT_LT(MagnitudeDb(vHigh, 0.2), -100.0);

    for (long lRatio : {2L, 4L, 8L})
    {
        ASSERT_TRUE(Stage.Initialize(lRatio, Dbl(), false, 0));
        EXPECT_EQ(static_cast<long>(CoeffsOf<double>(Stage).size()), clFIRMultiRate::DefaultTaps(lRatio, false));
    }
    // An explicit length wins over the default.
    ASSERT_TRUE(Stage.Initialize(2, Dbl(), false, 201));
    EXPECT_EQ(CoeffsOf<double>(Stage), Designed(201, 0.476755));

    // Unsupported ratio: refused, the ratio noted, the stage unusable.
    EXPECT_FALSE(Stage.Initialize(5, Dbl(), false, 0));
    EXPECT_EQ(Stage.GetRatio(), 5);
    double d = 0.0;
    // The stage worked before the refused call, so a failed Initialize also withdraws the earlier
    // design.
    EXPECT_THROW(Stage.Put(&d, 1), std::runtime_error);
}

TEST(FIRMultiRate, MinimumPhaseKeepsTheMagnitude)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clFIRInterpolator Linear, Minimum;
    ASSERT_TRUE(Linear.Initialize(2, Dbl(), false, 255));
    ASSERT_TRUE(Minimum.InitializeMinimumPhase(2, Dbl(), false, 255, 0.0));
    const std::vector<double> vLin = CoeffsOf<double>(Linear), vMin = CoeffsOf<double>(Minimum);
    // These frequencies all lie below the default ratio-2 cutoff of 0.476755, so only the passband
    // is compared.
    for (double f : {0.0, 0.2, 0.4, 0.47})
        EXPECT_NEAR(MagnitudeDb(vMin, f), MagnitudeDb(vLin, f), 0.01) << f;
    // The energy sits at the front instead of around the centre.
    double dFront = 0.0, dAll = 0.0;
    for (size_t k = 0; k < vMin.size(); k++)
    {
        dAll += vMin[k] * vMin[k];
        // A symmetric 255-tap filter peaks at tap 127, well outside the first quarter, so a
        // linear-phase result would fail the 0.98 limit.
        if (k < vMin.size() / 4)
            dFront += vMin[k] * vMin[k];
    }
    EXPECT_GT(dFront / dAll, 0.98);
}

TEST(FIRMultiRate, DecimatorComputesTheKeptOutputs)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clFIRDecimator Stage;
    ASSERT_TRUE(Stage.Initialize(2, Dbl(), false, 0));
    const std::vector<double> h = CoeffsOf<double>(Stage);
    const std::vector<double> x = vlt_test::UniformNoise<double>(4, 21);
    std::vector<double> vOut(2, -1.0);
    // Two outputs need four inputs. The second one depends only on samples 0 to 2, yet the request
    // is refused until the fourth arrives, and the -1.0 shows that the buffer stays untouched.
    Stage.Put(x.data(), 3);
    EXPECT_FALSE(Stage.Get(vOut.data(), 2));
    EXPECT_EQ(vOut[0], -1.0);
    Stage.Put(x.data() + 3, 1);
    ASSERT_TRUE(Stage.Get(vOut.data(), 2));
    for (int i = 0; i < 2; i++)
    {
        long double s = 0.0L;
        // Samples before the start count as zero, so the sum stops at j = 2i: output 1 is h[0]x[2]
        // + h[1]x[1] + h[2]x[0].
        for (long j = 0; j <= 2 * i; j++)
            s += static_cast<long double>(h[j]) * x[2 * i - j];
        EXPECT_NEAR(vOut[i], static_cast<double>(s), 1e-16) << i;
    }
    Stage.Put(x.data(), 4);
    Stage.Reset();
    EXPECT_FALSE(Stage.Get(vOut.data(), 1));
}

// Zero stuffing, the full convolution and the gain, in long double: the
// polyphase branches must give the same stream for every ratio, precision and
// block split.
template <typename T>
void CheckInterpolator(long lRatio, bool bHighBand, double dTolerance)
{
    SCOPED_TRACE(testing::Message() << "ratio " << lRatio << (bHighBand ? " upper" : " lower"));
    clFIRInterpolator Stage;
    ASSERT_TRUE(Stage.Initialize(lRatio, static_cast<const T *>(nullptr), bHighBand, 0));
    const std::vector<T> h = CoeffsOf<T>(Stage);
    const long N = 300;
    const std::vector<T> x = vlt_test::UniformNoise<T>(N, 9);
    // Input n goes to slot n * lRatio with zeros between: at ratio 3, x[1] lands in u[3].
    std::vector<long double> u(N * lRatio, 0.0L);
    for (long n = 0; n < N; n++)
        u[n * lRatio] = x[n];

    long lPut = 0;
    // The blocks take 1, 7 and 64 samples, 72 in all, and the remaining 228 follow in one Put.
    // History must carry over each cut for the sums to match.
    for (long lBlock : {1L, 7L, 64L})
    {
        const long n = std::min(lBlock, N - lPut);
        Stage.Put(x.data() + lPut, n);
        lPut += n;
    }
    Stage.Put(x.data() + lPut, N - lPut);
    std::vector<T> vOut(N * lRatio);
    ASSERT_TRUE(Stage.Get(vOut.data(), N * lRatio));
    for (long m = 0; m < N * lRatio; m++)
    {
        long double s = 0.0L;
        for (long j = 0; j < static_cast<long>(h.size()) && j <= m; j++)
            s += static_cast<long double>(h[j]) * u[m - j];
        // Zero stuffing divides the level by the ratio; multiplying by lRatio mirrors the gain the
        // stage applies.
        ASSERT_NEAR(vOut[m], static_cast<double>(s * lRatio), dTolerance) << m;
    }
}

TEST(FIRMultiRate, InterpolatorBranchesEqualZeroStuffedConvolution)
{
    vlt_test::clMxcsrGuard Mxcsr;
    for (long lRatio : {2L, 3L, 4L, 8L})
    {
        // Double runs cover the lower band and float runs the upper, each with a tolerance suited
        // to its precision.
        CheckInterpolator<double>(lRatio, false, 1e-14);
        CheckInterpolator<float>(lRatio, true, 2e-6);
    }
}

TEST(FIRMultiRate, InterpolatorBuffersItsOutput)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clFIRInterpolator Stage;
    ASSERT_TRUE(Stage.Initialize(2, Dbl(), false, 0));
    const std::vector<double> x = vlt_test::UniformNoise<double>(10, 1);
    std::vector<double> vOut(21);
    Stage.Put(x.data(), 10);
    // Ten inputs make 20 outputs, so 21 is refused. The refusal must take nothing, or the next Get
    // of 20 would fail.
    EXPECT_FALSE(Stage.Get(vOut.data(), 21));
    EXPECT_TRUE(Stage.Get(vOut.data(), 20));
    Stage.Put(x.data(), 10);
    Stage.Reset();
    EXPECT_FALSE(Stage.Get(vOut.data(), 1));
    // After Reset the history is silent again: an impulse gives the taps.
    std::vector<double> vImpulse(200, 0.0), vHigh(400);
    vImpulse[0] = 1.0;
    Stage.Put(vImpulse.data(), 200);
    ASSERT_TRUE(Stage.Get(vHigh.data(), 400));
    const std::vector<double> h = CoeffsOf<double>(Stage);
    // The loop indexes vHigh by tap, so the 400 outputs must cover the whole filter. A longer
    // default design needs a longer impulse buffer.
    for (size_t k = 0; k < h.size(); k++)
        ASSERT_DOUBLE_EQ(vHigh[k], 2.0 * h[k]) << k;
    // The float stream of a double design is refused.
    float f = 0.0f;
    EXPECT_THROW(Stage.Put(&f, 1), std::runtime_error);
}
