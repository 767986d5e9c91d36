/*
 * Checks block convolution in clFilter: sizes, refused arguments, latency, accuracy against a
 * direct sum, and the way responses are set and read back. Most tests push a signal through
 * Stream, which alternates Put with taking out all finished samples, and compare the result with
 * DirectConvolution or with a second filter. The reference has no latency, so the tests shift it
 * by the delay of the method: none for an impulse response in overlap-add, 3/8 of the FFT size in
 * overlap-save, and half a block length more when the kernel is built from a response. Input that
 * has not filled a block stays inside the filter, so outputs are shorter than inputs, and a filter
 * must be Reset before it can start over.
 */
#include "dsp/filter/Filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

typedef clFilter::Convolution_e eMethod;
constexpr eMethod OLS = clFilter::CONVOLUTION_OVERLAP_SAVE;
constexpr eMethod OLA = clFilter::CONVOLUTION_OVERLAP_ADD;

class FilterTest : public ::testing::Test
{
protected:
    vlt_test::clMxcsrGuard Guard;
};

template <typename T>
std::vector<T> Noise(long lCount, unsigned uSeed)
{
    return vlt_test::UniformNoise<T>(lCount, uSeed, 1.0);
}

// y[n] = sum_k h[k] x[n - k], the first x.size() outputs, in long double.
template <typename T>
std::vector<double> DirectConvolution(const std::vector<T> &vX, const std::vector<T> &vH)
{
    std::vector<double> vY(vX.size());
    for (size_t n = 0; n < vX.size(); n++)
    {
        long double ldSum = 0.0L;
        // Samples before the start count as zero, as they do in a filter that has just been set
        // up, and n - k cannot wrap below zero.
        for (size_t k = 0; k < vH.size() && k <= n; k++)
            ldSum += static_cast<long double>(vH[k]) * static_cast<long double>(vX[n - k]);
        vY[n] = static_cast<double>(ldSum);
    }
    return vY;
}

// Streams vIn through the filter in the given rhythm of Put lengths, taking
// everything that is ready after each Put; returns the output so far.
template <typename T>
std::vector<T> Stream(clFilter &F, const std::vector<T> &vIn, const std::vector<long> &vRhythm)
{
    std::vector<T> vOut;
    size_t uPos = 0;
    size_t uTurn = 0;
    T aChunk[1];
    while (uPos < vIn.size())
    {
        // The rhythm repeats until the input is used up, and the last Put is cut to what remains:
        // 128 samples in the rhythm {5} become 25 calls of 5 and one of 3.
        const long lPut = std::min<long>(vRhythm[uTurn++ % vRhythm.size()], static_cast<long>(vIn.size() - uPos));
        F.Put(vIn.data() + uPos, lPut);
        uPos += static_cast<size_t>(lPut);
        // Get either serves the whole request or returns false, so asking for one sample at a time
        // drains the filter without knowing its block size. Samples of an unfinished block are not
        // flushed at the end.
        while (F.Get(aChunk, 1))
            vOut.push_back(aChunk[0]);
    }
    return vOut;
}

template <typename T>
std::vector<T> Impulse(long lCount, long lPos)
{
    std::vector<T> v(static_cast<size_t>(lCount), T(0));
    v[static_cast<size_t>(lPos)] = T(1);
    return v;
}

}  // namespace

TEST_F(FilterTest, NewFilterIsInertAndRefusesToFilter)
{
    // Even before any set-up the method is already overlap-add, so Put complains about the missing
    // initialisation and not about the method.
    clFilter F;
    EXPECT_EQ(F.GetInputBlockSize(), 0);
    EXPECT_FALSE(F.IsOffload());
    EXPECT_EQ(F.GetConvolution(), OLA);
    const double ad[4] = {1, 2, 3, 4};
    double adOut[4];
    try
    {
        F.Put(ad, 4);
        FAIL();
    }
    catch (const clXFilter &e)
    {
        EXPECT_STREQ(e.what(), "clFilter::Put(): filter not initialized");
    }
    // Reading from an unprepared filter is not an error: Get only reports that nothing is ready.
    EXPECT_FALSE(F.Get(adOut, 1));
    EXPECT_THROW(F.SetFlatResponse(), clXFilter);
}

TEST_F(FilterTest, SizesAfterInitialisation)
{
    // The fields from N on are compared with the getters in the order used below. In every row H =
    // N / 2, S = N - M and K = N / 2 + 1. Overlap-add overlaps half of the FFT and overlap-save
    // three quarters, so 4096 gives M = 3072 and S = 1024.
    struct stCase { bool bImpulse; long lLen; eMethod e; long N, H, M, S, R, K, lIBS; };
    const stCase aCases[] = {
        {false, 1024, OLA, 2048, 1024, 1024, 1024, 513, 1025, 1024},
        {false, 1024, OLS, 4096, 2048, 3072, 1024, 513, 2049, 1024},
        {true, 100, OLA, 256, 128, 128, 128, 129, 129, 128},
        {true, 100, OLS, 512, 256, 384, 128, 257, 257, 128},
        {true, 10, OLA, 64, 32, 32, 32, 33, 33, 32},
        {true, 1, OLS, 64, 32, 48, 16, 33, 33, 16},
    };
    // An impulse response is padded to a power of two: 100 taps count as 128, giving an FFT of 256
    // in overlap-add and 512 in overlap-save. Very short ones still get an FFT of 64, as the rows
    // with 10 taps and 1 tap show.
    const std::vector<double> vImp(100, 0.01);
    for (const stCase &c : aCases)
    {
        clFilter F;
        if (c.bImpulse)
            ASSERT_TRUE(F.InitializeImpulse(vImp.data(), c.lLen, c.e));
        else
            ASSERT_TRUE(F.Initialize(c.lLen, static_cast<const double *>(nullptr), 3, c.e, 0.75, 0x1p-24));
        EXPECT_EQ(F.GetFFTSize(), c.N) << c.lLen;
        EXPECT_EQ(F.GetHalfSize(), c.H);
        EXPECT_EQ(F.GetOverlap(), c.M);
        EXPECT_EQ(F.GetStep(), c.S);
        EXPECT_EQ(F.GetRespBins(), c.R);
        EXPECT_EQ(F.GetSpecBins(), c.K);
        EXPECT_EQ(F.GetInputBlockSize(), c.lIBS);
        // With an impulse response the block length reported is the FFT size, not the number of
        // taps.
        EXPECT_EQ(F.GetBlockLen(), c.bImpulse ? c.N : c.lLen);
    }
    // One object is set up twice, first as float and then as double; the second call must replace
    // both the sizes and the precision.
    clFilter F;
    EXPECT_TRUE(F.InitializeFloat(1024));
    EXPECT_EQ(F.GetFFTSize(), 2048);
    EXPECT_FALSE(F.IsDouble());
    EXPECT_TRUE(F.InitializeDouble(512));
    EXPECT_EQ(F.GetRespBins(), 257);
    EXPECT_TRUE(F.IsDouble());
}

// Parameters no filter can serve are refused, and the refused filter does
// not filter.
TEST_F(FilterTest, UnservableParametersAreRefused)
{
    struct stCase { long lLen; int iKind; eMethod e; double dOverlap; };
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    // The rows cover window kinds outside 0 to 3, lengths that are not a power of two of at least
    // 2, and overlap fractions of 1 or more, below 0 or NaN.
    const stCase aCases[] = {{1024, 4, OLA, 0.75}, {1024, -1, OLA, 0.75}, {0, 0, OLA, 0.75}, {1, 0, OLA, 0.75},
        {-8, 0, OLA, 0.75}, {1000, 0, OLA, 0.75}, {3, 0, OLS, 0.75}, {64, 0, OLS, 1.0}, {64, 0, OLS, -0.2},
        {64, 0, OLS, dNaN}, {64, 0, OLS, 2.0}};
    const double ad[8] = {};
    for (const stCase &c : aCases)
    {
        // A new filter for each row, so that a set-up left from an earlier row cannot hide a
        // refusal that fails to stop Put.
        clFilter F;
        EXPECT_FALSE(F.Initialize(c.lLen, static_cast<const double *>(nullptr), c.iKind, c.e, c.dOverlap, 1.0))
            << c.lLen << " " << c.iKind << " " << c.dOverlap;
        EXPECT_THROW(F.Put(ad, 8), clXFilter);
    }
    clFilter F;
    EXPECT_FALSE(F.InitializeImpulse(static_cast<const double *>(nullptr), 10, OLA));
    EXPECT_FALSE(F.InitializeImpulse(ad, 0, OLA));
    EXPECT_FALSE(F.InitializeImpulse(ad, -5, OLS));
    EXPECT_THROW(F.Put(ad, 8), clXFilter);
    // The smallest block length works: L = 2.
    EXPECT_TRUE(F.Initialize(2, static_cast<const double *>(nullptr), 0, OLS, 0.75, 0.0));
    // With L = 2 the overlap-save FFT is 8 and the overlap 6, which leaves a step of 2.
    EXPECT_EQ(F.GetStep(), 2);
}

TEST_F(FilterTest, UnsupportedMethodsThrowBeforeTakingInput)
{
    const double ad[64] = {1.0};
    double adSpec[2 * 129] = {};
    clFilter F;
    ASSERT_TRUE(F.InitializeImpulse(ad, 10, OLA));
    // Filtering with a spectrum from the caller is served by overlap-save only; this filter uses
    // overlap-add.
    EXPECT_THROW(F.Put(ad, 64, adSpec), clXFilter);
    // Uninitialize sets the method to none, so the next Put fails on the method and gives another
    // message than a filter that was never set up.
    F.Uninitialize();
    EXPECT_EQ(F.GetConvolution(), clFilter::CONVOLUTION_NONE);
    try
    {
        F.Put(ad, 4);
        FAIL();
    }
    catch (const clXFilter &e)
    {
        EXPECT_STREQ(e.what(), "clFilter::Put(): unsupported convolution type");
    }
    // The value 3 names no method the tests can filter with, yet set-up accepts it; the refusal
    // comes only with Put.
    ASSERT_TRUE(F.Initialize(8, static_cast<const double *>(nullptr), 0, static_cast<eMethod>(3), 0.75, 0.0));
    EXPECT_EQ(F.GetFFTSize(), 32);   // sized as overlap-save
    EXPECT_THROW(F.Put(ad, 4), clXFilter);

    // The refused call took nothing: after a switch to a served method the
    // stream starts empty.
    ASSERT_TRUE(F.InitializeImpulse(ad, 1, OLA));
    EXPECT_THROW(F.Put(ad, 4, adSpec), clXFilter);
    double d;
    EXPECT_FALSE(F.Get(&d, 1));
}

TEST_F(FilterTest, FlatResponseDelays)
{
    // With L = 8 a flat response gives a kernel delayed by L / 2 = 4. Overlap-save has an FFT of
    // 32 and adds 3 * 32 / 8 = 12 to it, which makes 16.
    struct stCase { eMethod e; long lDelay; };
    for (const stCase &c : {stCase{OLA, 4}, stCase{OLS, 16}})
    {
        // The impulse falls on the first sample of a block, inside a block, and in the second
        // block of 8. Puts of 5 do not line up with the blocks either.
        for (long lPos : {0L, 3L, 13L})
        {
            clFilter F;
            ASSERT_TRUE(F.Initialize(8, static_cast<const double *>(nullptr), 0, c.e, 0.75, 0.0));
            const std::vector<double> vOut = Stream(F, Impulse<double>(128, lPos), {5});
            // Makes sure that the output reaches the delayed impulse; otherwise the loop below
            // could pass on zeros alone.
            ASSERT_GE(vOut.size(), static_cast<size_t>(lPos + c.lDelay + 1));
            for (size_t i = 0; i < vOut.size(); i++)
                EXPECT_NEAR(vOut[i], (static_cast<long>(i) == lPos + c.lDelay) ? 1.0 : 0.0, 1e-12)
                    << "method " << c.e << " pos " << lPos << " i " << i;
        }
    }
}

TEST_F(FilterTest, ShortImpulseResponseGivesTheLinearConvolution)
{
    // The two leading zeros are part of the response and must show up as a real delay of two
    // samples, so the filter may not trim or centre the taps.
    const double adH[4] = {0.0, 0.0, 1.0, 0.5};
    const std::vector<double> vX = Noise<double>(300, 3);
    const std::vector<double> vWant = DirectConvolution(vX, std::vector<double>(adH, adH + 4));
    clFilter A, B;
    ASSERT_TRUE(A.InitializeImpulse(adH, 4, OLA));
    ASSERT_TRUE(B.InitializeImpulse(adH, 4, OLS));
    ASSERT_EQ(B.GetFFTSize(), 64);
    ASSERT_EQ(B.GetOverlap(), 48);
    const std::vector<double> vA = Stream(A, vX, {17});
    const std::vector<double> vB = Stream(B, vX, {17});
    for (size_t i = 0; i < vA.size(); i++)
        ASSERT_NEAR(vA[i], vWant[i], 1e-13) << i;
    // The first 24 outputs are silence, half of the overlap of 48, and the convolution follows
    // from there.
    for (size_t i = 0; i < vB.size(); i++)
        ASSERT_NEAR(vB[i], (i < 24) ? 0.0 : vWant[i - 24], 1e-13) << i;
}

// Long measured impulse responses against a direct convolution, in both
// methods and precisions, streamed in irregular lengths.
TEST_F(FilterTest, MatchesDirectConvolution)
{
    for (long lTaps : {1L, 31L, 300L, 1024L})
    {
        for (eMethod e : {OLA, OLS})
        {
            const std::vector<double> vH = Noise<double>(lTaps, 11 + static_cast<unsigned>(lTaps));
            const std::vector<double> vX = Noise<double>(6000, 5);
            const std::vector<double> vWant = DirectConvolution(vX, vH);
            clFilter F;
            ASSERT_TRUE(F.InitializeImpulse(vH.data(), lTaps, e));
            // Half of the overlap, which is three quarters of the FFT. For 1024 taps the FFT is
            // 4096 and the delay 1536.
            const long lDelay = (e == OLS) ? 3 * F.GetFFTSize() / 8 : 0;
            const std::vector<double> vGot = Stream(F, vX, {1, 700, 33, 4096, 5});
            // The loop below runs over the samples received, so too short an output has to fail
            // here first.
            ASSERT_GT(vGot.size(), vX.size() / 2);
            for (size_t i = static_cast<size_t>(lDelay); i < vGot.size(); i++)
                ASSERT_NEAR(vGot[i], vWant[i - static_cast<size_t>(lDelay)], 1e-11) << lTaps << " " << e << " " << i;

            const std::vector<float> vHF(vH.begin(), vH.end()), vXF(vX.begin(), vX.end());
            // Computed from the rounded float data, so that rounding the inputs is not counted as
            // an error of the filter.
            const std::vector<double> vWantF = DirectConvolution(vXF, vHF);
            clFilter G;
            ASSERT_TRUE(G.InitializeImpulse(vHF.data(), lTaps, e));
            const std::vector<float> vGotF = Stream(G, vXF, {64, 3});
            // The tolerance grows with the square root of the tap count, as rounding errors of
            // mixed sign do: about 2.1e-5 for 1 tap and 6.4e-4 for 1024.
            for (size_t i = static_cast<size_t>(lDelay); i < vGotF.size(); i++)
                ASSERT_NEAR(vGotF[i], vWantF[i - static_cast<size_t>(lDelay)], 2e-5 * std::sqrt(double(lTaps)) + 1e-6)
                    << lTaps << " " << e << " " << i;
        }
    }
}

// The caller's lengths never change a bit of the output: blocks are cut by
// the filter, not by the caller.
TEST_F(FilterTest, OutputDoesNotDependOnTheCallersLengths)
{
    const std::vector<double> vX = Noise<double>(9000, 9);
    for (eMethod e : {OLA, OLS})
    {
        clFilter A, B, C;
        for (clFilter *p : {&A, &B, &C})
            ASSERT_TRUE(p->Initialize(256, static_cast<const double *>(nullptr), 2, e, 0.75, 7.0));
        std::vector<double> vA = Stream(A, vX, {9000});
        std::vector<double> vB = Stream(B, vX, {1});
        std::vector<double> vC = Stream(C, vX, {100, 1, 513, 2048, 7});
        // Both methods advance by 256 samples here, so 9000 inputs complete 35 blocks whatever the
        // rhythm. The sizes are checked first, then the values with ==, since no tolerance is
        // allowed.
        ASSERT_EQ(vA.size(), vB.size());
        ASSERT_EQ(vA.size(), vC.size());
        EXPECT_TRUE(vA == vB);
        EXPECT_TRUE(vA == vC);
    }
}

// Overlap-add and overlap-save of one kernel are the same filter: they agree
// once their different latencies are lined up.
TEST_F(FilterTest, OverlapSaveAndOverlapAddAgree)
{
    const std::vector<double> vX = Noise<double>(8000, 21);
    const std::vector<double> vH = Noise<double>(200, 22);
    clFilter A, S;
    ASSERT_TRUE(A.InitializeImpulse(vH.data(), 200, OLA));
    ASSERT_TRUE(S.InitializeImpulse(vH.data(), 200, OLS));
    const std::vector<double> vA = Stream(A, vX, {123});
    const std::vector<double> vS = Stream(S, vX, {123});
    // For 200 taps the overlap-save FFT is 1024, so its output lags by 384 samples. The loop stops
    // at the end of whichever output is shorter.
    const size_t uDelay = static_cast<size_t>(3 * S.GetFFTSize() / 8);
    for (size_t i = uDelay; i < vS.size() && i - uDelay < vA.size(); i++)
        ASSERT_NEAR(vS[i], vA[i - uDelay], 1e-11) << i;

    // Kernels from a response: overlap-add delays L/2, overlap-save 2L.
    clFilter RA, RS;
    ASSERT_TRUE(RA.Initialize(128, static_cast<const double *>(nullptr), 1, OLA, 0.75, 9.0));
    ASSERT_TRUE(RS.Initialize(128, static_cast<const double *>(nullptr), 1, OLS, 0.75, 9.0));
    double dCut = 0.3;
    RA.MakeLowpass(&dCut, false);
    // MakeLowpass has replaced 0.3 by the edge on the bin grid. Setting it again gives both
    // builders the same request, instead of passing an already rounded edge through the rounding a
    // second time.
    dCut = 0.3;
    RS.MakeLowpass(&dCut, false);
    const std::vector<double> vRA = Stream(RA, vX, {77});
    const std::vector<double> vRS = Stream(RS, vX, {77});
    // The two latencies are 64 and 256 for L = 128, so 192 samples separate them.
    for (size_t i = 192; i < vRS.size() && i - 192 < vRA.size(); i++)
        ASSERT_NEAR(vRS[i], vRA[i - 192], 1e-11) << i;
}

TEST_F(FilterTest, OutputAppearsOnlyForWholeBlocks)
{
    clFilter F;
    ASSERT_TRUE(F.InitializeDouble(1024));
    const std::vector<double> vX = Noise<double>(1024, 1);
    std::vector<double> vOut(1024);
    // One sample short of a block yields nothing; the missing one then releases all 1024 at once,
    // and no more than that.
    F.Put(vX.data(), 1023);
    EXPECT_FALSE(F.Get(vOut.data(), 1));
    F.Put(vX.data() + 1023, 1);
    EXPECT_TRUE(F.Get(vOut.data(), 1024));
    EXPECT_FALSE(F.Get(vOut.data(), 1));

    // Primed with one block of silence, every Get(n) after a Put(n) succeeds.
    for (long n : {1L, 100L, 1000L, 1024L, 3000L})
    {
        clFilter P;
        ASSERT_TRUE(P.InitializeFloat(1024));
        std::vector<float> vZero(static_cast<size_t>(P.GetInputBlockSize()), 0.0f), vBuf(static_cast<size_t>(n), 0.25f);
        // The silent block is the reserve that covers an unfinished block. After 11 turns of 100
        // samples, 1100 have gone in and one block is complete, so 2048 have been released against
        // 1100 taken.
        P.Put(vZero.data(), P.GetInputBlockSize());
        for (int iTurn = 0; iTurn < 20; iTurn++)
        {
            // The buffer is used for both calls, so each turn feeds the last output back in. Only
            // the availability of samples is tested here.
            P.Put(vBuf.data(), n);
            ASSERT_TRUE(P.Get(vBuf.data(), n)) << n << " turn " << iTurn;
        }
    }
}

TEST_F(FilterTest, ResetRestartsFromSilence)
{
    const std::vector<double> vX = Noise<double>(5000, 31);
    const std::vector<double> vH = Noise<double>(64, 32);
    for (eMethod e : {OLA, OLS})
    {
        clFilter F, Fresh;
        ASSERT_TRUE(F.InitializeImpulse(vH.data(), 64, e));
        ASSERT_TRUE(Fresh.InitializeImpulse(vH.data(), 64, e));
        Stream(F, vX, {333});
        F.Put(vX.data(), 17);   // a partial block is dropped too
        F.Reset();
        double d;
        EXPECT_FALSE(F.Get(&d, 1));
        // If the 17 samples from before the Reset were still waiting, one less than a block would
        // be enough to complete one.
        F.Put(vX.data(), F.GetInputBlockSize() - 1);
        EXPECT_FALSE(F.Get(&d, 1));
        // Drops the probe samples just put in, so that the comparison with the untouched filter
        // starts from the same empty state.
        F.Reset();
        EXPECT_TRUE(Stream(F, vX, {333}) == Stream(Fresh, vX, {333}));
    }
}

TEST_F(FilterTest, ResponseRoundTrips)
{
    // All-ones magnitudes under the rectangular window read back as N/L with
    // the sign of the L/2 delay.
    clFilter F;
    ASSERT_TRUE(F.Initialize(64, static_cast<const double *>(nullptr), 0, OLA, 0.75, 0.0));
    std::vector<double> vOnes(33, 1.0), vResp(33);
    F.SetResponse(vOnes.data());
    F.GetResponse(vResp.data());
    for (size_t k = 0; k < vResp.size(); k++)
        EXPECT_NEAR(vResp[k], (k % 2) ? -2.0 : 2.0, 1e-12) << k;

    // Complex bins come back as they were set (DC and Nyquist are real).
    std::vector<double> vBins = Noise<double>(66, 41), vBack(66);
    // Bins are stored as real and imaginary pairs, so 1 and 65 are the imaginary parts of bin 0
    // and bin 32. A real kernel cannot hold them, and the noise there would not come back.
    vBins[1] = vBins[65] = 0.0;
    // False leaves the window out, so the bins are not smeared and can be compared one by one.
    F.SetComplexResponse(vBins.data(), false);
    F.GetComplexResponse(vBack.data());
    for (size_t i = 0; i < vBins.size(); i++)
        EXPECT_NEAR(vBack[i], vBins[i], 1e-12) << i;

    // All-ones bins, no window: gain L/N and no delay; with the rectangular
    // window: gain 1.
    std::vector<double> vFlat(66, 0.0);
    for (size_t k = 0; k < 33; k++)
        vFlat[2 * k] = 1.0;
    // Without the window the gain is 64 / 128 = 0.5. Either way the impulse must stay at position
    // 5, because complex bins carry their own phase and no L / 2 delay is added.
    for (bool bWindow : {false, true})
    {
        clFilter G;
        ASSERT_TRUE(G.Initialize(64, static_cast<const double *>(nullptr), 0, OLA, 0.75, 0.0));
        G.SetComplexResponse(vFlat.data(), bWindow);
        const std::vector<double> vOut = Stream(G, Impulse<double>(256, 5), {64});
        for (size_t i = 0; i < vOut.size(); i++)
            EXPECT_NEAR(vOut[i], (i == 5) ? (bWindow ? 1.0 : 0.5) : 0.0, 1e-12) << i;
    }

    // The float forms agree with the double ones.
    clFilter H;
    ASSERT_TRUE(H.Initialize(64, static_cast<const float *>(nullptr), 0, OLA, 0.75f, 0.0f));
    std::vector<float> vOnesF(33, 1.0f), vRespF(33);
    H.SetResponse(vOnesF.data());
    H.GetResponse(vRespF.data());
    for (size_t k = 0; k < vRespF.size(); k++)
        EXPECT_NEAR(vRespF[k], (k % 2) ? -2.0f : 2.0f, 1e-5f) << k;

    // SetFlatResponse restores the kernel a flat Initialize builds.
    clFilter K, Flat;
    ASSERT_TRUE(K.Initialize(128, static_cast<const double *>(nullptr), 3, OLS, 0.75, 1e-6));
    ASSERT_TRUE(Flat.Initialize(128, static_cast<const double *>(nullptr), 3, OLS, 0.75, 1e-6));
    double dCut = 0.2;
    // Moves the kernel away from flat first, with the DC bin cleared as well, so that
    // SetFlatResponse has something to restore.
    K.MakeLowpass(&dCut, true);
    K.SetFlatResponse();
    // L = 128 has 65 response bins, each of two doubles.
    std::vector<double> vK(130), vFlatK(130);
    K.GetComplexResponse(vK.data());
    Flat.GetComplexResponse(vFlatK.data());
    for (size_t i = 0; i < vK.size(); i++)
        EXPECT_NEAR(vK[i], vFlatK[i], 1e-14);
}

TEST_F(FilterTest, MisusedFormsAreRefused)
{
    clFilter F;
    ASSERT_TRUE(F.InitializeDouble(64));
    float af[64] = {};
    // The filter was set up for double, and there is no conversion: the float forms throw, Get
    // included, although on an empty filter it would otherwise just return false.
    EXPECT_THROW(F.Put(af, 64), clXFilter);
    EXPECT_THROW(F.Get(af, 1), clXFilter);
    EXPECT_THROW(F.SetResponse(af), clXFilter);
    const double ad[16] = {1.0};
    // A second set-up turns the same object into an impulse-response filter. It then has no
    // response on a bin grid, so neither reading one nor building a band is possible.
    ASSERT_TRUE(F.InitializeImpulse(ad, 16, OLS));
    double adResp[64];
    try
    {
        F.GetResponse(adResp);
        FAIL();
    }
    catch (const clXFilter &e)
    {
        EXPECT_STREQ(e.what(), "clFilter::GetResponse(): no response set-up for an impulse response");
    }
    double dCut = 0.5;
    EXPECT_THROW(F.MakeLowpass(&dCut, false), clXFilter);
}

// The four-argument Put filters with the caller's spectrum instead of the
// filter's own kernel.
TEST_F(FilterTest, CallerSpectrumReplacesTheKernel)
{
    const std::vector<double> vH = Noise<double>(100, 51);
    const std::vector<double> vX = Noise<double>(3000, 52);
    clFilter Own, Caller;
    ASSERT_TRUE(Own.InitializeImpulse(vH.data(), 100, OLS));
    // The caller's filter gets a unit impulse of the same length, which gives it the same FFT
    // size, step and latency. Its own kernel would only delay the input, so a match with vWant
    // shows that the spectrum passed in was used.
    std::vector<double> vUnit(100, 0.0);
    vUnit[0] = 1.0;
    ASSERT_TRUE(Caller.InitializeImpulse(vUnit.data(), 100, OLS));
    const long N = Own.GetFFTSize();
    auto pOp = dspop_new();
    pOp->FFTInitialize(N, true);
    // The taps have to be padded with zeros to the filter's FFT size, here 512 for 100 taps, so
    // that the spectrum has the N / 2 + 1 = 257 bins the filter works with.
    std::vector<double> vPadded(static_cast<size_t>(N), 0.0);
    std::copy(vH.begin(), vH.end(), vPadded.begin());
    std::vector<stDCplx> vSpec(static_cast<size_t>(N / 2 + 1));
    pOp->FFTForwardRaw(vSpec.data(), vPadded.data());

    const std::vector<double> vWant = Stream(Own, vX, {250});
    std::vector<double> vGot;
    double d;
    for (size_t i = 0; i < vX.size(); i += 250)
    {
        // The spectrum goes along with every Put, as pairs of real and imaginary doubles. 3000 is
        // a multiple of 250, so the last call ends exactly at the end of vX.
        Caller.Put(vX.data() + i, 250, reinterpret_cast<const double *>(vSpec.data()));
        // Taken out after each Put just as Stream does, so that both outputs have the same length.
        while (Caller.Get(&d, 1))
            vGot.push_back(d);
    }
    ASSERT_EQ(vGot.size(), vWant.size());
    for (size_t i = 0; i < vGot.size(); i++)
        ASSERT_NEAR(vGot[i], vWant[i], 1e-12) << i;
}
