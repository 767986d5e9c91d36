// FIR designs: windowed sinc against scipy-made designs, minimum phase by its
// magnitude and energy properties, emphasis curves against their analytic
// response (through FFTW), and the Lanczos kernel.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "tests/dsp/filter/FilterGolden.h"
#include "support/TestSupport.h"

using vlt_test::Golden;

namespace
{

// The (taps, window, cutoff) order of older callers must not compile: a bool
// and a double would otherwise swap meanings silently.
template <typename TOp>
concept AcceptsWindowBeforeCutoff = requires(TOp &Op) { Op.FIRDesign(1L, false, 0.5); };
template <typename TOp>
concept AcceptsMinimumPhaseWindowFirst = requires(TOp &Op) { Op.FIRDesignMinimumPhase(1L, false, 0.5, 0.0); };
template <typename TOp>
concept AcceptsCutoffBeforeWindow = requires(TOp &Op) { Op.FIRDesign(1L, 0.5, false); };
static_assert(!AcceptsWindowBeforeCutoff<clDSPOp>);
static_assert(!AcceptsMinimumPhaseWindowFirst<clDSPOp>);
static_assert(AcceptsCutoffBeforeWindow<clDSPOp>);

class FIRDesignTest : public ::testing::Test
{
protected:
    template <typename T>
    std::vector<T> Taps()
    {
        clDSPAlloc Block;
        const long lCount = pOp->FIRGetCoeffs(Block);
        EXPECT_EQ(Block.GetSize(), lCount * static_cast<long>(sizeof(T)));
        const T *p = static_cast<const T *>(Block.GetData());
        return std::vector<T>(p, p + lCount);
    }

    vlt_test::clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
};

// The part of a golden design above the threshold, as the design trims it.
std::vector<double> Trimmed(const std::vector<double> &vRef, double dThreshold)
{
    size_t sizeFirst = 0, sizeLast = vRef.size() - 1;
    while (!(std::fabs(vRef[sizeFirst]) > dThreshold))
        sizeFirst++;
    while (!(std::fabs(vRef[sizeLast]) > dThreshold))
        sizeLast--;
    return std::vector<double>(vRef.begin() + sizeFirst, vRef.begin() + sizeLast + 1);
}

// |H(f)| for f in cycles per sample.
template <typename T>
double Magnitude(const std::vector<T> &vH, double dFreq)
{
    std::complex<long double> Sum = 0;
    for (size_t n = 0; n < vH.size(); n++)
        Sum += static_cast<long double>(vH[n]) *
            std::polar(1.0L, -2.0L * 3.14159265358979323846L * static_cast<long double>(dFreq) * n);
    return static_cast<double>(std::abs(Sum));
}

TEST_F(FIRDesignTest, WindowedSincMatchesScipyDesigns)
{
    struct
    {
        const char *pszTable;
        long lTaps;
        double dCutoff;
        bool bWindow;
    } aCases[] = {{"firdesign_37_0.333", 37, 0.333, false}, {"firdesign_255_0.476755", 255, 0.476755, false},
        {"firdesign_29_0.5", 29, 0.5, false}, {"firdesign_511_0.0248015873015873", 511, 0.0248015873015873, false},
        {"firdesign_1025_0.2383775", 1025, 0.2383775, false}, {"firdesign_kb7_63_0.39", 63, 0.39, true}};
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.pszTable);
        const auto &vRef = Golden(Case.pszTable);
        pOp->FIRDesign(Case.lTaps, Case.dCutoff, Case.bWindow);
        const auto vD = Taps<double>();
        const auto vRefD = Trimmed(vRef, DBL_EPSILON);
        ASSERT_EQ(vD.size(), vRefD.size());
        EXPECT_TRUE(vlt_test::Near(vD.data(), vRefD, 1e-13));
        pOp->FIRDesign(Case.lTaps, static_cast<float>(Case.dCutoff), Case.bWindow);
        const auto vF = Taps<float>();
        const auto vRefF = Trimmed(vRef, FLT_EPSILON);
        ASSERT_EQ(vF.size(), vRefF.size());
        EXPECT_TRUE(vlt_test::Near(vF.data(), vRefF, 1e-7, 1e-6));
    }
    // Trims at the ends: 37 taps keep 37 in double and 35 in float; 29
    // taps at 0.5 lose their end taps on sinc zeros.
    pOp->FIRDesign(37, 0.333, false);
    EXPECT_EQ(pOp->FIRGetCoeffCount(), 37);
    pOp->FIRDesign(37, 0.333f, false);
    EXPECT_EQ(pOp->FIRGetCoeffCount(), 35);
    pOp->FIRDesign(29, 0.5, false);
    EXPECT_EQ(pOp->FIRGetCoeffCount(), 27);
    EXPECT_NEAR(Taps<double>()[13], 0.5, 0.01);
}

TEST_F(FIRDesignTest, WindowedSincEdges)
{
    pOp->FIRDesign(38, 0.3, false);
    const auto v38 = Taps<double>();
    pOp->FIRDesign(37, 0.3, false);
    EXPECT_EQ(Taps<double>(), v38);

    for (long lTaps : {1L, 2L})
    {
        pOp->FIRDesign(lTaps, 0.3, false);
        EXPECT_EQ(Taps<double>(), std::vector<double>{1.0});
        pOp->FIRDesign(lTaps, -0.3f, false);
        EXPECT_EQ(Taps<float>(), std::vector<float>{0.0f});
    }

    pOp->FIRDesign(101, 0.25, false);
    const auto vLow = Taps<double>();
    pOp->FIRDesign(101, -0.25, false);
    const auto vHigh = Taps<double>();
    EXPECT_NEAR(std::accumulate(vLow.begin(), vLow.end(), 0.0), 1.0, 1e-14);
    EXPECT_NEAR(std::accumulate(vHigh.begin(), vHigh.end(), 0.0), 0.0, 1e-14);
    ASSERT_EQ(vLow.size(), 101u);
    ASSERT_EQ(vHigh.size(), 101u);
    EXPECT_NEAR(vHigh[50], 1.0 - vLow[50], 1e-15);
    EXPECT_NEAR(Magnitude(vHigh, 0.45), 1.0, 1e-6);
    EXPECT_LT(Magnitude(vHigh, 0.05), 1e-6);

    pOp->FIRDesign(255, 1.476755, false);   // above 1: same formula, no complaint
    EXPECT_GT(pOp->FIRGetCoeffCount(), 0);

    // The window flag is the third argument: it changes the design.
    pOp->FIRDesign(63, 0.39, true);
    const auto vFlag = Taps<double>();
    pOp->FIRDesign(63, 0.39, false);
    EXPECT_NE(Taps<double>(), vFlag);
}

TEST_F(FIRDesignTest, WindowedSincErrorsKeepTheFilter)
{
    pOp->FIRDesign(37, 0.333, false);
    for (long lTaps : {0L, -5L})
    {
        try
        {
            pOp->FIRDesign(lTaps, 0.5, false);
            FAIL();
        }
        catch (const std::range_error &e)
        {
            EXPECT_STREQ(e.what(), "clDSPOp::FIRDesign(): lTaps <= 0");
        }
    }
    EXPECT_THROW(pOp->FIRDesign(37, 0.0, false), std::range_error);
    EXPECT_THROW(pOp->FIRDesign(37, std::nan(""), false), std::range_error);
    EXPECT_EQ(pOp->FIRGetCoeffCount(), 37);
}

TEST_F(FIRDesignTest, MinimumPhaseKeepsTheMagnitudeAndFrontLoadsTheEnergy)
{
    pOp->FIRDesign(127, 0.45, false);
    const auto vProto = Taps<double>();
    pOp->FIRDesignMinimumPhase(127, 0.45, false, 0.0);
    const auto vMin = Taps<double>();
    // The cut where the response has settled leaves a passband error far
    // below 0.01 dB and keeps the stopband at the prototype's level.
    for (double dFreq = 0.0; dFreq <= 0.5; dFreq += 0.01)
    {
        const double dProto = Magnitude(vProto, dFreq);
        if (dFreq <= 0.2)
        {
            EXPECT_NEAR(Magnitude(vMin, dFreq), dProto, 1e-3) << dFreq;
        }
        else if (dFreq >= 0.275)
        {
            EXPECT_LT(Magnitude(vMin, dFreq), 1e-7) << dFreq;
        }
    }
    // The peak sits near the start (after the few wrapped near-zero taps),
    // and every prefix holds at least the energy of the linear-phase
    // prototype's prefix of the same length.
    size_t sizePeak = 0;
    for (size_t i = 0; i < vMin.size(); i++)
        if (vMin[i] > vMin[sizePeak])
            sizePeak = i;
    EXPECT_LT(sizePeak, 20u);
    size_t sizeStart = 0;
    while (std::fabs(vMin[sizeStart]) < 1e-6)
        sizeStart++;
    double dMinEnergy = 0, dProtoEnergy = 0;
    for (size_t i = 0; i + sizeStart < vMin.size() && i < vProto.size() / 2; i++)
    {
        dMinEnergy += vMin[i + sizeStart] * vMin[i + sizeStart];
        dProtoEnergy += vProto[i] * vProto[i];
        ASSERT_GE(dMinEnergy, dProtoEnergy - 1e-9) << i;
    }
}

TEST_F(FIRDesignTest, MinimumPhaseBlendOneIsLinearPhase)
{
    pOp->FIRDesign(63, 0.3, false);
    const auto vProto = Taps<double>();
    pOp->FIRDesignMinimumPhase(63, 0.3, false, 1.0);
    const auto vLin = Taps<double>();
    const size_t sizeN = vLin.size();
    for (size_t i = 0; i < sizeN; i++)
        ASSERT_NEAR(vLin[i], vLin[sizeN - 1 - i], 1e-9) << i;
    for (double dFreq = 0.0; dFreq <= 0.5; dFreq += 0.02)
        EXPECT_NEAR(Magnitude(vLin, dFreq), Magnitude(vProto, dFreq), 1e-4);
    // In between the response is asymmetric with the same magnitude.
    pOp->FIRDesignMinimumPhase(63, 0.3, false, 0.8);
    const auto vMixed = Taps<double>();
    EXPECT_NEAR(Magnitude(vMixed, 0.1), Magnitude(vProto, 0.1), 1e-6);
}

TEST_F(FIRDesignTest, MinimumPhaseSmallCasesAndFloatForm)
{
    pOp->FIRDesignMinimumPhase(1, 0.5, false, 0.0);
    const auto vOne = Taps<double>();
    ASSERT_EQ(vOne.size(), 3u);
    EXPECT_NEAR(vOne[0], 0.0, 1e-12);
    EXPECT_NEAR(vOne[1], 1.0, 1e-12);
    EXPECT_NEAR(vOne[2], 0.0, 1e-12);

    // A prototype with no energy (a one-tap highpass is 0) stays a filter
    // with no energy: its null spectrum is not read as unity gain.
    pOp->FIRDesignMinimumPhase(2, -0.5, false, 0.0);
    for (double d : Taps<double>())
        EXPECT_LT(std::fabs(d), 1e-300);

    pOp->FIRDesignMinimumPhase(127, 0.375, false, 0.0);
    const auto vD = Taps<double>();
    pOp->FIRDesignMinimumPhase(127, 0.375f, false, 0.0f);
    const auto vF = Taps<float>();
    ASSERT_EQ(vF.size(), vD.size());
    for (size_t i = 0; i < vD.size(); i++)
        ASSERT_EQ(vF[i], static_cast<float>(vD[i])) << i;
}

TEST_F(FIRDesignTest, MinimumPhaseRestoresTheTransform)
{
    // A complex FFT before the design is a complex FFT of the same size after.
    pOp->FFTInitialize(1024, false);
    pOp->FIRDesignMinimumPhase(127, 0.4, false, 0.0);
    EXPECT_EQ(pOp->FFTGetScale(), 1.0 / 1024);
    std::vector<stDCplx> vC(1024), vOut(1024);
    vC[0].R = 1.0;
    EXPECT_NO_THROW(pOp->FFTForwardComplexRaw(vOut.data(), vC.data()));
    // A DCT comes back as a DCT.
    pOp->DCTInitialize(64);
    pOp->FIRDesignMinimumPhase(39, 0.4, false, 0.0);
    std::vector<double> vD(64, 1.0);
    EXPECT_NO_THROW(pOp->DCT(vD.data()));
    // No transform before, none after; also when the design fails.
    pOp->FFTUninitialize();
    pOp->FIRDesignMinimumPhase(39, 0.4, false, 0.0);
    std::vector<double> vReal(256);
    std::vector<stDCplx> vSpec(129);
    EXPECT_THROW(pOp->FFTForwardRaw(vSpec.data(), vReal.data()), std::range_error);
    pOp->FFTInitialize(256, true);
    const long lBefore = pOp->FIRGetCoeffCount();
    EXPECT_THROW(pOp->FIRDesignMinimumPhase(0, 0.4, false, 0.0), std::range_error);
    EXPECT_EQ(pOp->FIRGetCoeffCount(), lBefore);
    EXPECT_EQ(pOp->FFTGetScale(), 2.0 / 256);
    EXPECT_NO_THROW(pOp->FFTForwardRaw(vSpec.data(), vReal.data()));
}

// Pre-emphasis amplitude |1 + j w 50us| / |1 + j w 15us| with the design's
// rounding of 20 log10(50/15) to 10.4576 dB.
double PreEmphasisCurve(double dFreq)
{
    const double dW = 2 * M_PI * dFreq;
    return std::hypot(1.0, dW * 50e-6) / std::hypot(1.0, dW * 15e-6) * std::pow(10.0, (10.4576 - 20 * std::log10(50.0 / 15.0)) / 20);
}

TEST_F(FIRDesignTest, EmphasisResponsesFollowTheCurve)
{
    // The unwindowed response's spectrum sits on the curve at every grid
    // frequency, for odd lengths (the middle bin) and even ones (Nyquist).
    for (long lCount : {257L, 256L, 7L, 4L})
    {
        SCOPED_TRACE(lCount);
        for (bool bPre : {true, false})
        {
            std::vector<double> vH(lCount);
            if (bPre)
                pOp->PreEmphasisResponse(vH.data(), lCount, 44100.0);
            else
                pOp->DeEmphasisResponse(vH.data(), lCount, 44100.0);
            EXPECT_NEAR(std::accumulate(vH.begin(), vH.end(), 0.0), 1.0, 1e-13);
            std::vector<double> vIn(vH);
            std::vector<fftw_complex> vBins(lCount / 2 + 1);
            fftw_plan Plan = fftw_plan_dft_r2c_1d(static_cast<int>(lCount), vIn.data(), vBins.data(), FFTW_ESTIMATE);
            fftw_execute(Plan);
            fftw_destroy_plan(Plan);
            for (long k = 1; k <= lCount / 2; k++)
            {
                const double dCurve = PreEmphasisCurve(44100.0 * k / lCount);
                const double dExpected = bPre ? dCurve : 1.0 / dCurve;
                ASSERT_NEAR(std::hypot(vBins[k][0], vBins[k][1]), dExpected, 1e-9) << k;
            }
        }
    }
    // The documented points of the curve: +0.3704 dB at 1 kHz, +7.9583 dB at
    // 11025 Hz, +9.6427 dB at 22050 Hz (grid bins of 441 and 4 points).
    auto GainDb = [&](long lCount, long k, bool bPre) {
        std::vector<double> vH(lCount);
        if (bPre)
            pOp->PreEmphasisResponse(vH.data(), lCount, 44100.0);
        else
            pOp->DeEmphasisResponse(vH.data(), lCount, 44100.0);
        std::complex<double> Sum = 0;
        for (long n = 0; n < lCount; n++)
            Sum += vH[n] * std::polar(1.0, -2 * M_PI * k * n / lCount);
        return 20 * std::log10(std::abs(Sum));
    };
    EXPECT_NEAR(GainDb(441, 10, true), 0.3704, 1e-4);
    EXPECT_NEAR(GainDb(4, 1, true), 7.9583, 1e-4);
    EXPECT_NEAR(GainDb(4, 2, true), 9.6427, 1e-4);
    EXPECT_NEAR(GainDb(4, 1, false), -7.9583, 1e-4);
    std::vector<double> vOne(1);
    pOp->DeEmphasisResponse(vOne.data(), 1, 44100.0);
    EXPECT_EQ(vOne[0], 1.0);
}

TEST_F(FIRDesignTest, DeEmphasisDesignOfTheEngine)
{
    // 257 taps at 44.1 kHz, as the engine designs it for pre-emphasised
    // tracks: centred on tap 128, and the windowed design still follows the
    // curve.
    pOp->FIRDesignDeEmphasis(257, 44100.0);
    const auto vH = Taps<double>();
    ASSERT_EQ(vH.size(), 257u);
    EXPECT_EQ(std::max_element(vH.begin(), vH.end()) - vH.begin(), 128);
    for (double dFreq : {100.0, 1000.0, 3000.0, 6000.0, 10000.0, 15000.0, 20000.0})
    {
        const double dDb = 20 * std::log10(Magnitude(vH, dFreq / 44100.0));
        EXPECT_NEAR(dDb, -20 * std::log10(PreEmphasisCurve(dFreq)), 0.05) << dFreq;
    }
    pOp->FIRDesignDeEmphasis(257, 44100.0f);
    const auto vF = Taps<float>();
    for (size_t i = 0; i < 257; i++)
        ASSERT_EQ(vF[i], static_cast<float>(vH[i]));
    pOp->FIRDesignPreEmphasis(64, 48000.0);
    EXPECT_EQ(pOp->FIRGetCoeffCount(), 64);

    try
    {
        pOp->FIRDesignDeEmphasis(-3, 44100.0);
        FAIL();
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "clAlignedAlloc::SetSize(): lAllocSize < 0");
    }
    EXPECT_THROW(pOp->FIRDesignPreEmphasis(0, 44100.0), std::range_error);
    EXPECT_EQ(pOp->FIRGetCoeffCount(), 64);
}

TEST_F(FIRDesignTest, Lanczos)
{
    pOp->FIRDesignLanczos<double>(2, 2);
    const auto v = Taps<double>();
    const std::vector<double> vExpected = {0, -0.06368, 0, 0.5732, 1, 0.5732, 0, -0.06368, 0};
    EXPECT_TRUE(vlt_test::Near(v.data(), vExpected, 1e-4));
    EXPECT_EQ(v[4], 1.0);
    EXPECT_NEAR(std::accumulate(v.begin(), v.end(), 0.0), 2.019, 1e-3);
    pOp->FIRDesignLanczosFloat(2, 2);
    const auto vF = Taps<float>();
    for (size_t i = 0; i < v.size(); i++)
        EXPECT_EQ(vF[i], static_cast<float>(v[i]));

    pOp->FIRDesignLanczosDouble(3, 1);
    const auto vIdentity = Taps<double>();
    ASSERT_EQ(vIdentity.size(), 7u);
    for (size_t i = 0; i < 7; i++)
        EXPECT_NEAR(vIdentity[i], i == 3 ? 1.0 : 0.0, 1e-15);
    pOp->FIRDesignLanczosDouble(1, 8);
    for (double d : Taps<double>())
        EXPECT_GE(d, -1e-16);

    try
    {
        pOp->FIRDesignLanczosDouble(-2, 3);
        FAIL();
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "clAlignedAlloc::SetSize(): lAllocSize < 0");
    }
    EXPECT_THROW(pOp->FIRDesignLanczosDouble(0, 3), std::range_error);
    EXPECT_THROW(pOp->FIRDesignLanczosFloat(-2, -3), std::range_error);
    EXPECT_EQ(pOp->FIRGetCoeffCount(), 17);
}

}  // namespace
