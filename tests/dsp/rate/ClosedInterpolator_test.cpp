// The closed-form (FFT zero-padding) interpolator: set-up values and errors,
// output bookkeeping, accuracy on band-limited input, both modes and both
// precisions.
#include "dsp/rate/ClosedInterpolator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/rate/Factories.h"
#include "support/TestSupport.h"

namespace
{

constexpr long kBlock = 16384;

class ClosedInterpolatorTest : public ::testing::Test
{
protected:
    vlt_test::clMxcsrGuard Guard;
};

std::unique_ptr<clClosedInterpolator> Make(long lFactor, long lBlock, bool bNormal)
{
    std::unique_ptr<clClosedInterpolator> p = closed_interpolator_new();
    p->Initialize(lFactor, lBlock, bNormal);
    return p;
}

// New input samples per block.
long Step(long lBlock, bool bNormal) { return bNormal ? lBlock / 4 : lBlock / 2; }

// Output samples ready after lFed input samples.
long Available(long lFed, long lFactor, long lBlock, bool bNormal)
{
    const long lStep = Step(lBlock, bNormal);
    return lFed / lStep * lStep * lFactor;
}

// Input samples by which the output lags.
long Latency(long lBlock, bool bNormal) { return bNormal ? lBlock / 2 : lBlock / 4; }

template <typename T>
std::vector<T> Noise(long lCount, unsigned uSeed)
{
    return vlt_test::UniformNoise<T>(lCount, uSeed, 0.5);
}

// All the input in one call, all the output it makes.
template <typename T>
std::vector<T> Whole(clClosedInterpolator &CI, const std::vector<T> &vIn, long lFactor, long lBlock, bool bNormal)
{
    const long lOut = Available(static_cast<long>(vIn.size()), lFactor, lBlock, bNormal);
    std::vector<T> vOut(static_cast<size_t>(lOut));
    EXPECT_TRUE(CI.Process(vOut.data(), lOut, vIn.data(), static_cast<long>(vIn.size())));
    return vOut;
}

// The same stream fed in random lengths (zero included) with random output
// requests; every answer is checked against what must be ready. The rest is
// drained at the end with empty input.
template <typename T>
std::vector<T> Chunked(clClosedInterpolator &CI, const std::vector<T> &vIn, long lFactor, long lBlock, bool bNormal,
    unsigned uSeed)
{
    std::mt19937 Rng(uSeed);
    const long lStep = Step(lBlock, bNormal);
    std::uniform_int_distribution<long> SrcLen(0, 3 * lStep);
    std::uniform_int_distribution<long> DstLen(0, 2 * lStep * lFactor);
    std::vector<T> vOut;
    std::vector<T> vDst(static_cast<size_t>(2 * lStep * lFactor + 1));
    long lFed = 0;
    const long lTotal = static_cast<long>(vIn.size());
    while (lFed < lTotal)
    {
        const long lSrc = std::min(SrcLen(Rng), lTotal - lFed);
        const long lDst = DstLen(Rng);
        const T Sentinel = static_cast<T>(12345);
        std::fill(vDst.begin(), vDst.end(), Sentinel);
        const bool bGot = CI.Process(vDst.data(), lDst, vIn.data() + lFed, lSrc);
        lFed += lSrc;
        const long lReady = Available(lFed, lFactor, lBlock, bNormal) - static_cast<long>(vOut.size());
        EXPECT_EQ(bGot, lDst <= lReady) << "fed " << lFed << ", asked " << lDst;
        if (bGot)
            vOut.insert(vOut.end(), vDst.begin(), vDst.begin() + lDst);
        else
            EXPECT_EQ(vDst[0], Sentinel) << "destination written on a refusal";
        EXPECT_EQ(vDst[static_cast<size_t>(bGot ? lDst : 0)], Sentinel) << "written beyond the request";
    }
    const long lRest = Available(lFed, lFactor, lBlock, bNormal) - static_cast<long>(vOut.size());
    std::vector<T> vRest(static_cast<size_t>(lRest) + 1);
    EXPECT_FALSE(CI.Process(vRest.data(), lRest + 1, static_cast<const T *>(nullptr), 0));
    EXPECT_TRUE(CI.Process(vRest.data(), lRest, static_cast<const T *>(nullptr), 0));
    vOut.insert(vOut.end(), vRest.begin(), vRest.begin() + lRest);
    return vOut;
}

template <typename T>
bool SameBits(const std::vector<T> &a, const std::vector<T> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](T x, T y) {
        return std::memcmp(&x, &y, sizeof(T)) == 0;
    });
}

// Sum of sines at fractions of the input rate, evaluated at input position t
// (t < 0 is silence).
struct stTone
{
    double dFreq;   // cycles per input sample
    double dAmp;
    double dPhase;
};
const stTone aTones[] = {{0.0123, 0.2, 0.3}, {0.0917, 0.2, 1.1}, {0.2391, 0.2, 2.0}, {0.3513, 0.2, 0.7}};

double Tones(long double ldT)
{
    if (ldT < 0)
        return 0.0;
    // The cycle count is reduced to its fraction in extended precision, so
    // the double sine sees a small, exact-enough argument.
    constexpr double dTwoPi = 6.283185307179586476925286766559;
    double dSum = 0;
    for (const stTone &Tone : aTones)
    {
        const long double ldCycles = static_cast<long double>(Tone.dFreq) * ldT;
        const double dFrac = static_cast<double>(ldCycles - std::floor(ldCycles));
        dSum += Tone.dAmp * std::sin(dTwoPi * dFrac + Tone.dPhase);
    }
    return dSum;
}

// Largest deviation of the output from the analytic tones at the output
// rate, over the outputs whose blocks lie wholly inside the signal.
template <typename T>
double ToneError(const std::vector<T> &vOut, long lFactor, long lBlock, bool bNormal)
{
    const long lLatency = Latency(lBlock, bNormal);
    double dMax = 0;
    for (long j = (lBlock + lLatency) * lFactor; j < static_cast<long>(vOut.size()); j++)
    {
        const long double ldT = static_cast<long double>(j) / lFactor - lLatency;
        dMax = std::max(dMax, std::fabs(static_cast<double>(vOut[static_cast<size_t>(j)]) - Tones(ldT)));
    }
    return dMax;
}

template <typename T>
std::vector<T> ToneInput(long lCount)
{
    std::vector<T> v(static_cast<size_t>(lCount));
    for (long i = 0; i < lCount; i++)
        v[static_cast<size_t>(i)] = static_cast<T>(Tones(i));
    return v;
}

}  // namespace

TEST_F(ClosedInterpolatorTest, SetUpValues)
{
    struct stCase
    {
        long lFactor, lBlock;
        bool bNormal;
        long lOverlap, lSpecSize, lOutSize;
        int iOutShift;
    };
    const stCase aCases[] = {
        {4, 16384, true, 12288, 32769, 65536, 2},
        {4, 16384, false, 8192, 32769, 65536, 1},
        {1, 16384, true, 12288, 8193, 16384, 2},
        {8, 1024, false, 512, 4097, 8192, 1},
        {2, 4, true, 3, 5, 8, 2},
    };
    for (const stCase &Case : aCases)
    {
        auto p = Make(Case.lFactor, Case.lBlock, Case.bNormal);
        SCOPED_TRACE(std::to_string(Case.lFactor) + "/" + std::to_string(Case.lBlock) + (Case.bNormal ? " normal" : " fast"));
        EXPECT_EQ(p->IsNormal(), Case.bNormal);
        EXPECT_EQ(p->GetBlockSize(), Case.lBlock);
        EXPECT_EQ(p->GetOverlap(), Case.lOverlap);
        EXPECT_EQ(p->GetSpecSize(), Case.lSpecSize);
        EXPECT_EQ(p->GetOutSize(), Case.lOutSize);
        EXPECT_EQ(p->GetOutShift(), Case.iOutShift);
        EXPECT_EQ(p->GetDelay(), Case.lBlock);
        EXPECT_FALSE(p->IsOffload());
    }
}

TEST_F(ClosedInterpolatorTest, ValidFactors)
{
    for (long lFactor : {1L, 2L, 4L, 8L, 64L, 1L << 40})
        EXPECT_TRUE(clClosedInterpolator::IsValidFactor(lFactor)) << lFactor;
    for (long lFactor : {0L, -1L, -2L, -4L, 3L, 6L, 12L, LONG_MIN, LONG_MAX})
        EXPECT_FALSE(clClosedInterpolator::IsValidFactor(lFactor)) << lFactor;
}

// Refused set-ups throw before anything changes: a running stream carries on
// as if the call had not happened.
TEST_F(ClosedInterpolatorTest, RefusedSetUps)
{
    struct stCase
    {
        long lFactor, lBlock;
        const char *pszMessage;
    };
    const stCase aCases[] = {
        {0, 16384, "clClosedInterpolator::Initialize(): lFactor <= 0"},
        {-4, 16384, "clClosedInterpolator::Initialize(): lFactor <= 0"},
        {LONG_MIN, 16384, "clClosedInterpolator::Initialize(): lFactor <= 0"},
        {3, 16384, "clClosedInterpolator::Initialize(): lFactor not a power of two"},
        {12, 16384, "clClosedInterpolator::Initialize(): lFactor not a power of two"},
        {2, 1000, "clClosedInterpolator::Initialize(): lBlockSize not a power of two >= 4"},
        {2, 2, "clClosedInterpolator::Initialize(): lBlockSize not a power of two >= 4"},
        {2, 0, "clClosedInterpolator::Initialize(): lBlockSize not a power of two >= 4"},
        {2, -16384, "clClosedInterpolator::Initialize(): lBlockSize not a power of two >= 4"},
        {1L << 50, 16384, "clClosedInterpolator::Initialize(): lFactor * lBlockSize too large"},
    };
    const long lBlock = 256;
    const std::vector<double> vIn = Noise<double>(8 * lBlock, 1);
    auto pRef = Make(4, lBlock, true);
    const std::vector<double> vRef = Whole(*pRef, vIn, 4, lBlock, true);

    auto p = Make(4, lBlock, true);
    const long lHalf = 4 * lBlock;
    const std::vector<double> vFirst(vIn.begin(), vIn.begin() + lHalf);
    std::vector<double> vOut = Whole(*p, vFirst, 4, lBlock, true);
    for (const stCase &Case : aCases)
    {
        try
        {
            p->Initialize(Case.lFactor, Case.lBlock, false);
            ADD_FAILURE() << "no error for " << Case.lFactor << "/" << Case.lBlock;
        }
        catch (const std::range_error &e)
        {
            EXPECT_STREQ(e.what(), Case.pszMessage);
        }
    }
    EXPECT_EQ(p->GetBlockSize(), lBlock);
    EXPECT_TRUE(p->IsNormal());
    const std::vector<double> vSecond(vIn.begin() + lHalf, vIn.end());
    std::vector<double> vRest(vRef.size() - vOut.size());
    ASSERT_TRUE(p->Process(vRest.data(), static_cast<long>(vRest.size()), vSecond.data(),
        static_cast<long>(vSecond.size())));
    vOut.insert(vOut.end(), vRest.begin(), vRest.end());
    EXPECT_TRUE(SameBits(vOut, vRef));
}

TEST_F(ClosedInterpolatorTest, ProcessBeforeInitializeThrows)
{
    auto p = closed_interpolator_new();
    double adIn[4] = {}, adOut[8];
    float afIn[4] = {}, afOut[8];
    EXPECT_THROW(p->Process(adOut, 8, adIn, 4), std::runtime_error);
    EXPECT_THROW(p->Process(afOut, 8, afIn, 4), std::runtime_error);
    p->Reset();   // harmless
    try
    {
        p->Process(adOut, 8, adIn, 4);
        ADD_FAILURE();
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "clClosedInterpolator::Process(): not initialized");
    }
}

// Normal mode, B = 16384, factor 4: the first block completes at the 4096th
// input sample and makes 16384 outputs; a request beyond what is ready takes
// nothing and the samples come later in order.
TEST_F(ClosedInterpolatorTest, FirstBlockTiming)
{
    const std::vector<double> vIn = Noise<double>(8192, 2);
    auto pRef = Make(4, kBlock, true);
    std::vector<double> vRef(32768);
    ASSERT_TRUE(pRef->Process(vRef.data(), 32768, vIn.data(), 8192));

    auto p = Make(4, kBlock, true);
    std::vector<double> vOut(32768, -1.0);
    EXPECT_FALSE(p->Process(vOut.data(), 16384, vIn.data(), 4095));
    EXPECT_FALSE(p->Process(vOut.data(), 16385, vIn.data() + 4095, 1));
    EXPECT_EQ(vOut[0], -1.0);
    EXPECT_TRUE(p->Process(vOut.data(), 10000, static_cast<const double *>(nullptr), 0));
    EXPECT_TRUE(p->Process(vOut.data() + 10000, 6384, static_cast<const double *>(nullptr), 0));
    EXPECT_FALSE(p->Process(vOut.data() + 16384, 1, static_cast<const double *>(nullptr), 0));
    EXPECT_TRUE(p->Process(vOut.data() + 16384, 16384, vIn.data() + 4096, 4096));
    EXPECT_TRUE(SameBits(vOut, vRef));
    // The engine's rhythm: srcLen * F asked for every call.
    auto pFast = Make(2, kBlock, false);
    std::vector<float> vfIn(2048, 0.25f), vfOut(4096);
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(pFast->Process(vfOut.data(), 4096, vfIn.data(), 2048)) << i;
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(pFast->Process(vfOut.data(), 4096, vfIn.data(), 2048)) << i;
}

// Any rhythm of input lengths and output requests gives the same bits as one
// call with everything, in every mode and precision.
TEST_F(ClosedInterpolatorTest, AnyRhythmSameStream)
{
    const long lBlock = 512;
    for (long lFactor : {1L, 2L, 8L})
        for (bool bNormal : {true, false})
        {
            SCOPED_TRACE(std::to_string(lFactor) + (bNormal ? " normal" : " fast"));
            const std::vector<double> vIn = Noise<double>(20 * lBlock + 77, 3);
            auto pA = Make(lFactor, lBlock, bNormal);
            auto pB = Make(lFactor, lBlock, bNormal);
            EXPECT_TRUE(SameBits(Chunked(*pB, vIn, lFactor, lBlock, bNormal, 4),
                Whole(*pA, vIn, lFactor, lBlock, bNormal)));

            const std::vector<float> vfIn = Noise<float>(20 * lBlock + 77, 5);
            auto pC = Make(lFactor, lBlock, bNormal);
            auto pD = Make(lFactor, lBlock, bNormal);
            EXPECT_TRUE(SameBits(Chunked(*pD, vfIn, lFactor, lBlock, bNormal, 6),
                Whole(*pC, vfIn, lFactor, lBlock, bNormal)));
        }
}

// Primed with one step of silence, the interpolator serves F times every
// call's input from the first call on, in the engine's rhythm and in random
// lengths alike, and the stream is the unprimed one a step later.
TEST_F(ClosedInterpolatorTest, PrimedServesEveryRequestWhateverTheCuts)
{
    const long lBlock = 512;
    for (long lFactor : {2L, 8L})
        for (bool bNormal : {true, false})
        {
            SCOPED_TRACE(std::to_string(lFactor) + (bNormal ? " normal" : " fast"));
            const long lStep = Step(lBlock, bNormal);
            const std::vector<double> vIn = Noise<double>(20 * lBlock + 77, 8);
            std::vector<double> vPadded(static_cast<size_t>(lStep), 0.0);
            vPadded.insert(vPadded.end(), vIn.begin(), vIn.end());
            auto pRef = Make(lFactor, lBlock, bNormal);
            const std::vector<double> vRef = Whole(*pRef, vPadded, lFactor, lBlock, bNormal);
            for (unsigned uSeed : {0u, 9u, 10u})
            {
                // Seed 0: the same odd length on every call; else random
                // lengths, zero included.
                std::mt19937 Rng(uSeed);
                std::uniform_int_distribution<long> Len(0, 3 * lStep);
                auto p = Make(lFactor, lBlock, bNormal);
                p->Prime();
                std::vector<double> vOut;
                for (long lFed = 0; lFed < static_cast<long>(vIn.size());)
                {
                    const long n = std::min(uSeed == 0 ? 3 * lStep / 2 + 1 : Len(Rng),
                        static_cast<long>(vIn.size()) - lFed);
                    std::vector<double> vDst(static_cast<size_t>(n * lFactor));
                    ASSERT_TRUE(p->Process(vDst.data(), n * lFactor, vIn.data() + lFed, n)) << "fed " << lFed;
                    vOut.insert(vOut.end(), vDst.begin(), vDst.end());
                    lFed += n;
                }
                ASSERT_LE(vOut.size(), vRef.size());
                EXPECT_TRUE(SameBits(vOut, std::vector<double>(vRef.begin(), vRef.begin() + vOut.size())));
            }
        }
}

// Factor 1 pads nothing and the window is flat where the output comes from:
// the output is the input delayed by B/2 (normal) or B/4 (fast).
TEST_F(ClosedInterpolatorTest, FactorOneIsADelay)
{
    for (bool bNormal : {true, false})
    {
        const std::vector<double> vIn = Noise<double>(6 * kBlock, 7);
        auto p = Make(1, kBlock, bNormal);
        const std::vector<double> vOut = Whole(*p, vIn, 1, kBlock, bNormal);
        const long lLatency = Latency(kBlock, bNormal);
        double dMax = 0;
        for (long j = 0; j < static_cast<long>(vOut.size()); j++)
        {
            const double dWant = j < lLatency ? 0.0 : vIn[static_cast<size_t>(j - lLatency)];
            dMax = std::max(dMax, std::fabs(vOut[static_cast<size_t>(j)] - dWant));
        }
        EXPECT_LT(dMax, 1e-14) << (bNormal ? "normal" : "fast");
    }
}

// Zero-padding interpolates: every F-th output is an input sample, for any
// input (full-band noise puts weight on the Nyquist bin, which the padded
// spectrum must split between its two mirror frequencies).
TEST_F(ClosedInterpolatorTest, PassesThroughTheInputSamples)
{
    const std::vector<double> vIn = Noise<double>(6 * kBlock, 11);
    const std::vector<float> vfIn = Noise<float>(6 * kBlock, 11);
    for (long lFactor : {2L, 8L})
        for (bool bNormal : {true, false})
        {
            SCOPED_TRACE(std::to_string(lFactor) + (bNormal ? " normal" : " fast"));
            const long lLatency = Latency(kBlock, bNormal);
            auto p = Make(lFactor, kBlock, bNormal);
            const std::vector<double> vOut = Whole(*p, vIn, lFactor, kBlock, bNormal);
            auto pf = Make(lFactor, kBlock, bNormal);
            const std::vector<float> vfOut = Whole(*pf, vfIn, lFactor, kBlock, bNormal);
            double dMax = 0, dFloatMax = 0;
            for (long n = -lLatency; (n + lLatency) * lFactor < static_cast<long>(vOut.size()); n++)
            {
                const size_t j = static_cast<size_t>((n + lLatency) * lFactor);
                const double dWant = n < 0 ? 0.0 : vIn[static_cast<size_t>(n)];
                const double dFloatWant = n < 0 ? 0.0 : vfIn[static_cast<size_t>(n)];
                dMax = std::max(dMax, std::fabs(vOut[j] - dWant));
                dFloatMax = std::max(dFloatMax, std::fabs(vfOut[j] - dFloatWant));
            }
            EXPECT_LT(dMax, 1e-14);
            EXPECT_LT(dFloatMax, 1e-6);
        }
}

// Tones up to 0.35 of the input rate come out as the same tones at F times
// the rate, after the mode's latency.
TEST_F(ClosedInterpolatorTest, TonesInterpolated)
{
    const long lIn = 8 * kBlock;
    const std::vector<double> vIn = ToneInput<double>(lIn);
    const std::vector<float> vfIn = ToneInput<float>(lIn);
    for (long lFactor : {2L, 4L, 8L})
        for (bool bNormal : {true, false})
        {
            SCOPED_TRACE(std::to_string(lFactor) + (bNormal ? " normal" : " fast"));
            auto p = Make(lFactor, kBlock, bNormal);
            const double dError = ToneError(Whole(*p, vIn, lFactor, kBlock, bNormal), lFactor, kBlock, bNormal);
            auto pf = Make(lFactor, kBlock, bNormal);
            const double dFloatError =
                ToneError(Whole(*pf, vfIn, lFactor, kBlock, bNormal), lFactor, kBlock, bNormal);
            std::printf("factor %ld %s: max error double %.3g, float %.3g\n", lFactor, bNormal ? "normal" : "fast",
                dError, dFloatError);
            // The floor is the window's: its tapers have a jump in the second
            // derivative, so the block's spectrum falls as 1/k^3 and what lies
            // beyond the block's Nyquist frequency aliases at about 1e-8.
            EXPECT_LT(dError, 2e-7);
            EXPECT_LT(dFloatError, 1e-6);
        }
}

// Reset gives the stream of a fresh object; after it the stream may change
// precision, but not in the middle of one.
TEST_F(ClosedInterpolatorTest, ResetAndPrecision)
{
    const long lBlock = 1024;
    const std::vector<double> vIn = Noise<double>(9 * lBlock, 8);
    const std::vector<float> vfIn = Noise<float>(9 * lBlock, 9);
    for (bool bNormal : {true, false})
    {
        auto pFresh = Make(4, lBlock, bNormal);
        const std::vector<double> vRef = Whole(*pFresh, vIn, 4, lBlock, bNormal);
        auto pfFresh = Make(4, lBlock, bNormal);
        const std::vector<float> vfRef = Whole(*pfFresh, vfIn, 4, lBlock, bNormal);

        auto p = Make(4, lBlock, bNormal);
        std::vector<double> vScratch(4 * lBlock);
        const std::vector<double> vOther = Noise<double>(lBlock + 3, 10);
        EXPECT_TRUE(p->Process(vScratch.data(), 10, vOther.data(), static_cast<long>(vOther.size())));
        float afOut[4];
        EXPECT_THROW(p->Process(afOut, 4, vfIn.data(), 4), std::runtime_error);
        p->Reset();
        EXPECT_TRUE(SameBits(Whole(*p, vIn, 4, lBlock, bNormal), vRef));
        p->Reset();
        EXPECT_TRUE(SameBits(Whole(*p, vfIn, 4, lBlock, bNormal), vfRef));
        EXPECT_THROW(p->Process(vScratch.data(), 4, vIn.data(), 4), std::runtime_error);
        // A new set-up with nothing buffered (the streams above used up
        // their input and output) starts a new stream too.
        p->Initialize(4, lBlock, bNormal);
        EXPECT_TRUE(SameBits(Whole(*p, vIn, 4, lBlock, bNormal), vRef));
    }
}

// A new set-up clears the carried state but keeps what the FIFOs hold: the
// output made before it is still delivered.
TEST_F(ClosedInterpolatorTest, InitializeKeepsBufferedOutput)
{
    const long lBlock = 256;
    const std::vector<double> vIn = Noise<double>(3 * lBlock, 12);
    auto pRef = Make(2, lBlock, false);
    const std::vector<double> vRef = Whole(*pRef, vIn, 2, lBlock, false);

    auto p = Make(2, lBlock, false);
    std::vector<double> vOut(vRef.size());
    EXPECT_FALSE(p->Process(vOut.data(), static_cast<long>(vOut.size()) + 1, vIn.data(), 3 * lBlock));
    p->Initialize(2, lBlock, false);
    ASSERT_TRUE(p->Process(vOut.data(), static_cast<long>(vOut.size()), static_cast<const double *>(nullptr), 0));
    EXPECT_TRUE(SameBits(vOut, vRef));
}
