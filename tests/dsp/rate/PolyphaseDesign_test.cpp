// Polyphase prototype designs: rate rules, lengths, window choice, gain
// normalisation, errors, the variants, and the responses that matter.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "dsp/rate/PolyphaseDesign.h"

namespace
{

// |H(f)| of the prototype at f / fs (fs = the prototype's rate).
double Magnitude(const double *pdH, long lCount, double dRelFreq)
{
    // Summed in long double because the stopband checks read levels 200 dB below the passband, a
    // factor of 1e-10, where what is left is the small remainder of large terms that cancel.
    long double ldRe = 0.0L, ldIm = 0.0L;
    const long double ldW = -2.0L * 3.14159265358979323846264338327950288L * dRelFreq;
    // Counting from tap 0 instead of the centre tap changes the phase alone, which the modulus
    // drops, so the same sum serves linear-phase and minimum-phase prototypes.
    for (long n = 0; n < lCount; n++)
    {
        ldRe += pdH[n] * std::cos(ldW * n);
        ldIm += pdH[n] * std::sin(ldW * n);
    }
    return static_cast<double>(std::sqrt(ldRe * ldRe + ldIm * ldIm));
}

// The DC gain of branch L/2, which is the gain a constant input gets at outputs taken from that
// branch. With a single phase L/2 is 0 and the branch is the whole prototype. The order in which
// the taps are delivered does not matter to the sum.
double MiddlePhaseSum(clPolyphaseDesign &Design)
{
    const long lP = Design.GetPhaseCount();
    std::vector<double> vPhase(static_cast<size_t>(Design.GetPhaseLength()));
    Design.GetPhaseCoeffs(vPhase.data(), lP / 2);
    double dSum = 0.0;
    for (double d : vPhase)
        dSum += d;
    return dSum;
}

// The values index apWin and adErr in WindowOf, and the winning index is cast back to this type,
// so the order here and the order of those arrays must change together.
enum eWin
{
    KAISER,
    CHEBYSHEV,
    NUTTALL
};

// Which window the prototype carries: h[n] / sinc(n) is proportional to it.
// Compared away from the sinc's zeros.
eWin WindowOf(clPolyphaseDesign &Design, double dStep)
{
    const long lN = Design.GetLength();
    const double *pdH = Design.GetCoeffs();
    auto pDSP = dspop_new();
    // vC stays all zero when the prototype is longer than 8192 taps, so the loop below must not
    // use it there: its scale would divide by a centre value of 0.
    std::vector<double> vK(static_cast<size_t>(lN)), vC(static_cast<size_t>(lN)), vN(static_cast<size_t>(lN));
    // The match includes the shape parameter: a Kaiser-Bessel prototype built with an alpha other
    // than 7.0 misses the 1e-9 limit below.
    pDSP->WinKaiserBessel(vK.data(), lN, 7.0);
    // The Dolph-Chebyshev window costs N^2: long designs never use it.
    if (lN <= 8192)
        pDSP->WinDolphChebyshev(vC.data(), lN, 2.3283064365386963e-10);
    pDSP->WinNuttall(vN.data(), lN);
    const long lC = lN / 2;
    double adErr[3] = {0, 0, 0};
    const std::vector<double> *apWin[3] = {&vK, &vC, &vN};
    for (int w = 0; w < 3; w++)
    {
        if (w == CHEBYSHEV && lN > 8192)
        {
            // An infinite error keeps the window that was not computed from being picked. The
            // 160/147 design, 160 * 117 = 18720 taps, takes this path.
            adErr[w] = HUGE_VAL;
            continue;
        }
        // The prototype's gain is unknown here, so it is read from the centre tap, where the sinc
        // is 1. That tap then fits each candidate by construction, and the other taps have to tell
        // the windows apart.
        const double dScale = pdH[lC] / (*apWin[w])[static_cast<size_t>(lC)];
        // Samples the middle three quarters of the taps. For N = 117 that is taps 14 to 102, one
        // by one; for N = 18720 the stride is 192, which gives 74 taps.
        for (long n = lN / 8; n < lN - lN / 8; n += std::max(1L, lN / 97))
        {
            const double dSinc = (n == lC) ? 1.0 : clDSPOp::Sinc(static_cast<double>(n - lC) * dStep);
            if (std::fabs(dSinc) < 1e-3)
                continue;
            // The worst deviation is kept, not an average, so one tap off the window is enough to
            // rule a candidate out.
            adErr[w] = std::max(adErr[w], std::fabs(pdH[n] / dSinc / dScale - (*apWin[w])[static_cast<size_t>(n)]));
        }
    }
    int iBest = 0;
    for (int w = 1; w < 3; w++)
        if (adErr[w] < adErr[iBest])
            iBest = w;
    // The smallest error alone would always name some window. This limit makes a prototype that
    // carries none of the three fail, although the nearest one is still returned.
    EXPECT_LT(adErr[iBest], 1e-9);
    return static_cast<eWin>(iBest);
}

// Returns the message so that a test can compare the exact text. An exception of another type
// passes through and fails the test in the framework, and "(none)" equals no expected message, so
// a call that does not throw fails the comparison.
std::string RangeErrorOf(const std::function<void()> &fn)
{
    try
    {
        fn();
    }
    catch (const std::range_error &e)
    {
        return e.what();
    }
    return "(none)";
}

}  // namespace

TEST(PolyphaseDesign, RateRulesLengthsAndWindows)
{
    struct stCase
    {
        long lIn, lOut;
        bool bShort;
        long lUp, lDown, lTaps;
        bool bDecimation;
        eWin eWindow;
        double dStep;   // cutoff step of the sinc
    };
    // Relative cutoffs of the full and the short designs. The table divides them by L because the
    // prototype runs at L times the input rate; for decimation it also multiplies by out/in,
    // 44100/96000 = 0.459375, so that the cutoff follows the lower output rate.
    const double F = 0.953514739229025, FS = 0.9302721088435374;
    const stCase aCases[] = {
        {44100, 44100, false, 1, 1, 117, false, CHEBYSHEV, F},
        {44100, 44100, true, 1, 1, 71, false, CHEBYSHEV, FS},
        {44100, 88200, false, 2, 1, 117, false, CHEBYSHEV, F / 2},
        {44100, 88200, true, 2, 1, 71, false, CHEBYSHEV, FS / 2},
        {44100, 48000, false, 160, 147, 117, false, KAISER, F / 160},
        {44100, 48000, true, 160, 147, 71, false, KAISER, FS / 160},
        {96000, 44100, false, 147, 320, 416, true, KAISER, F / 147 * 44100.0 / 96000.0},
        {96000, 44100, true, 147, 320, 277, true, KAISER, FS / 147 * 44100.0 / 96000.0},
    };
    for (const stCase &Case : aCases)
    {
        SCOPED_TRACE(std::to_string(Case.lIn) + " -> " + std::to_string(Case.lOut) + (Case.bShort ? " short" : ""));
        clPolyphaseDesign Design;
        Design.Initialize(Case.lIn, Case.lOut, Case.bShort, false);
        long lUp = 0, lDown = 0;
        Design.GetFactors(&lUp, &lDown);
        EXPECT_EQ(lUp, Case.lUp);
        EXPECT_EQ(lDown, Case.lDown);
        EXPECT_EQ(Design.GetPhaseCount(), Case.lUp);
        EXPECT_EQ(Design.GetPhaseLength(), Case.lTaps);
        EXPECT_EQ(Design.GetLength(), Case.lTaps * Case.lUp);
        // Whole input samples, rounded down: 117 taps give 58 and 416 give 208.
        EXPECT_EQ(Design.GetDelay(), Case.lTaps / 2);
        EXPECT_EQ(Design.IsDecimation(), Case.bDecimation);
        EXPECT_NEAR(MiddlePhaseSum(Design), 1.0, 1e-14);
        EXPECT_EQ(WindowOf(Design, Case.dStep), Case.eWindow);
        // Linear phase about the centre tap N/2 where the window shares that
        // centre: Kaiser-Bessel is centred on N/2, Dolph-Chebyshev on
        // (N - 1)/2.
        const double *pdH = Design.GetCoeffs();
        const long lN = Design.GetLength(), lC = lN / 2;
        // Tests symmetry only where the window's centre falls on tap N/2. A Dolph-Chebyshev design
        // of 234 taps is centred on 116.5 and a Kaiser-Bessel one of 147 * 277 = 40719 on 20359.5,
        // so both are left out.
        if ((lN % 2 == 1) == (Case.eWindow == CHEBYSHEV))
        {
            // For an even N, tap 0 has no partner and is not compared. For N = 117 the last pair
            // is taps 116 and 0.
            for (long i = 1; i < lN - lC; i++)
                ASSERT_NEAR(pdH[lC + i], pdH[lC - i], 1e-15) << i;
        }
    }
}

TEST(PolyphaseDesign, RatioForms)
{
    clPolyphaseDesign Design;
    // A negative ratio asks for decimation by its size, so -16 gives L = 1 and M = 16.
    Design.Initialize(-16, false, false);
    long lUp = 0, lDown = 0;
    Design.GetFactors(&lUp, &lDown);
    EXPECT_EQ(lUp, 1);
    EXPECT_EQ(lDown, 16);
    // 191 * 16. The 416 taps of 96000 -> 44100 agree with the same base length: 191 * 96000 /
    // 44100 = 415.8, rounded up.
    EXPECT_EQ(Design.GetLength(), 3056);
    EXPECT_TRUE(Design.IsDecimation());
    EXPECT_EQ(WindowOf(Design, 0.953514739229025 / 16), KAISER);
    // With one phase the branch is the prototype itself, so unit gain means that all the taps
    // together sum to 1.
    double dSum = 0.0;
    for (long i = 0; i < Design.GetLength(); i++)
        dSum += Design.GetCoeffs()[i];
    EXPECT_NEAR(dSum, 1.0, 1e-14);
    // The short form: 2032 = 127 * 16. It runs on the object used above, so the new length must
    // replace the old one.
    Design.Initialize(-16, true, false);
    EXPECT_EQ(Design.GetLength(), 2032);

    // +8 is the rates form (r, 8r).
    clPolyphaseDesign ByRatio, ByRates;
    ByRatio.Initialize(8, false, false);
    ByRates.Initialize(44100, 352800, false, false);
    // Both lengths are asserted, not just expected, because the loop below indexes both prototypes
    // by the one length.
    ASSERT_EQ(ByRatio.GetLength(), 8 * 117);
    ASSERT_EQ(ByRates.GetLength(), 8 * 117);
    for (long i = 0; i < ByRatio.GetLength(); i++)
        ASSERT_EQ(ByRatio.GetCoeffs()[i], ByRates.GetCoeffs()[i]) << i;
}

TEST(PolyphaseDesign, FactorSearchAndErrors)
{
    long lA = 0, lB = 0;
    // The first result multiplies the input rate and the second the output rate: 44100 * 160 =
    // 48000 * 147 = 7056000.
    clPolyphaseDesign::SmallestCommonMultiple(44100, 48000, &lA, &lB);
    EXPECT_EQ(lA, 160);
    EXPECT_EQ(lB, 147);
    // Exactly 100000 multiples are accepted, one more is not.
    clPolyphaseDesign::SmallestCommonMultiple(3, 100000, &lA, &lB);
    EXPECT_EQ(lA, 100000);
    EXPECT_TRUE(clPolyphaseDesign::CanConvert(3, 100000));
    // 100003 has no factor in common with 44100, so the smallest common multiple needs 100003
    // times the input rate, which is above the limit.
    EXPECT_FALSE(clPolyphaseDesign::CanConvert(44100, 100003));
    // Rates that are not positive are refused, never divided by.
    EXPECT_FALSE(clPolyphaseDesign::CanConvert(0, 48000));
    EXPECT_FALSE(clPolyphaseDesign::CanConvert(44100, 0));
    EXPECT_FALSE(clPolyphaseDesign::CanConvert(-44100, 48000));
    EXPECT_TRUE(clPolyphaseDesign::CanConvert(44100, 96000));

    clPolyphaseDesign Design;
    EXPECT_EQ(RangeErrorOf([&] { Design.Initialize(44100, 100003, false, false); }),
        "clPolyphaseDesign::SmallestCommonMultiple(): maximum factor exceeded");
    // The zero-rate message must come from Initialize itself, ahead of the factor search, whose
    // own message is the one expected above.
    EXPECT_EQ(RangeErrorOf([&] { Design.Initialize(0, 48000, false, false); }), "lInRate == 0 || lOutRate == 0");
    EXPECT_EQ(RangeErrorOf([&] { Design.Initialize(44100, 0, false, false); }), "lInRate == 0 || lOutRate == 0");
    EXPECT_EQ(RangeErrorOf([&] { Design.Initialize(0, false, false); }), "lRatioP == 0");

    // The middle rate stops at 8 times the input when the output lies further off, here 512 times,
    // and is the output rate itself when that is nearer, as with 48000 -> 96000 below.
    EXPECT_EQ(clPolyphaseDesign::GetMidRate(44100, 22579200, 8), 352800);
    EXPECT_EQ(clPolyphaseDesign::GetMidRate(44100, 352800, 8), 352800);
    EXPECT_EQ(clPolyphaseDesign::GetMidRate(44100, 705600, 8), 352800);
    EXPECT_EQ(clPolyphaseDesign::GetMidRate(48000, 96000, 8), 96000);
}

TEST(PolyphaseDesign, ReinitialisationReusesAndRecomputes)
{
    // Fresh has no history, so it gives the taps that Design must reach again after its detour.
    // The detour goes from 160 * 71 = 11360 taps to 142 and back, and the comparison is exact.
    clPolyphaseDesign Design, Fresh;
    Design.Initialize(44100, 48000, true, false);
    Design.Initialize(44100, 88200, true, false);   // another window kind and length
    Design.Initialize(44100, 48000, true, false);
    Fresh.Initialize(44100, 48000, true, false);
    ASSERT_EQ(Design.GetLength(), Fresh.GetLength());
    for (long i = 0; i < Design.GetLength(); i++)
        ASSERT_EQ(Design.GetCoeffs()[i], Fresh.GetCoeffs()[i]);
}

// The responses the player relies on: a flat passband to about 18.5 kHz
// (17 kHz short), and more than 200 dB of stopband from a little above the
// lower Nyquist frequency.
TEST(PolyphaseDesign, PassbandAndStopband)
{
    struct stCase
    {
        long lIn, lOut;
        bool bShort;
        // dStopDb is a positive attenuation, negated where it is checked. dRippleDb bounds the
        // deviation from unit gain in both directions.
        double dPassHz, dStopHz, dRippleDb, dStopDb;
    };
    const stCase aCases[] = {
        {44100, 48000, false, 18500, 24300, 0.0001, 200},
        {44100, 88200, false, 18500, 24300, 0.0001, 200},
        {96000, 44100, false, 19500, 23150, 0.001, 200},
        {44100, 48000, true, 17000, 25400, 0.01, 200},
        {44100, 88200, true, 17000, 25400, 0.01, 200},
    };
    for (const stCase &Case : aCases)
    {
        SCOPED_TRACE(std::to_string(Case.lIn) + " -> " + std::to_string(Case.lOut));
        clPolyphaseDesign Design;
        Design.Initialize(Case.lIn, Case.lOut, Case.bShort, false);
        // Frequencies are relative to the prototype's own rate, L times the input rate: 160 *
        // 44100 = 7056000 Hz for 44100 -> 48000.
        const double dRate = static_cast<double>(Design.GetPhaseCount()) * static_cast<double>(Case.lIn);
        // Each of the L branches has a DC gain of about 1, so the whole prototype has about L,
        // which is divided out before levels are taken in dB.
        const double dGain = static_cast<double>(Design.GetPhaseCount());
        const long lN = Design.GetLength();
        double dWorstPass = 0.0;
        for (double f = 0.0; f <= Case.dPassHz; f += Case.dPassHz / 40)
            dWorstPass = std::max(dWorstPass,
                std::fabs(20 * std::log10(Magnitude(Design.GetCoeffs(), lN, f / dRate) / dGain)));
        EXPECT_LT(dWorstPass, Case.dRippleDb);
        double dWorstStop = -400.0;
        // Goes up to half the prototype's rate so that the images around multiples of the input
        // rate are covered too. These are spot samples: at L = 160 they lie about 57 kHz apart.
        for (double f = Case.dStopHz; f < dRate / 2; f += (dRate / 2 - Case.dStopHz) / 61)
            dWorstStop = std::max(dWorstStop, 20 * std::log10(Magnitude(Design.GetCoeffs(), lN, f / dRate) / dGain));
        EXPECT_LT(dWorstStop, -Case.dStopDb);
    }
}

TEST(PolyphaseDesign, MinimumPhaseKeepsMagnitudeMovesEnergyForward)
{
    clPolyphaseDesign Linear, Minimum;
    Linear.Initialize(44100, 88200, true, false);
    // The last argument selects minimum phase; the rest matches Linear, so any difference in the
    // taps comes from that choice.
    Minimum.Initialize(44100, 88200, true, true);
    ASSERT_EQ(Minimum.GetLength(), Linear.GetLength());
    EXPECT_NEAR(MiddlePhaseSum(Minimum), 1.0, 1e-14);
    const long lN = Minimum.GetLength();
    const double *pdMin = Minimum.GetCoeffs();
    // Energy in the first quarter of the taps (half of it for linear phase).
    double dHead = 0.0, dAll = 0.0;
    for (long i = 0; i < lN; i++)
    {
        dAll += pdMin[i] * pdMin[i];
        if (i < lN / 4)
            dHead += pdMin[i] * pdMin[i];
    }
    // The first quarter is 35 of the 142 taps, well ahead of the centre at tap 71 around which a
    // linear-phase prototype gathers its energy.
    EXPECT_GT(dHead / dAll, 0.95);
    for (double f = 0.0; f < 0.5; f += 0.013)
    {
        const double dLin = Magnitude(Linear.GetCoeffs(), lN, f);
        const double dMin = Magnitude(pdMin, lN, f);
        // Where the linear design is nearly 0 a ratio in dB would compare residues, so there the
        // minimum-phase response only has to stay under 1e-4, about 86 dB below the passband gain
        // of 2.
        if (dLin > 1e-3)
            EXPECT_NEAR(20 * std::log10(dMin / dLin), 0.0, 0.01) << f;
        else
            EXPECT_LT(dMin, 1e-4) << f;
    }
}

// ---- variants ----

TEST(PolyphaseVariants, LengthsFactorsAndWindows)
{
    long lUp = 0, lDown = 0;
    clPolyphaseExt Ext;
    Ext.Initialize(44100, 88200);
    Ext.GetFactors(&lUp, &lDown);
    EXPECT_EQ(lUp, 2);
    EXPECT_EQ(Ext.GetLength(), 234);
    // The base class gives the same 2 * 117 taps for these rates but with a Dolph-Chebyshev
    // window, so it is the window, not the length, that tells the two forms apart.
    EXPECT_EQ(WindowOf(Ext, 0.953514739229025 / 2), NUTTALL);
    EXPECT_NEAR(MiddlePhaseSum(Ext), 1.0, 1e-15);

    clPolyphaseHalfband Half;
    Half.Initialize(-4, 7.0);
    Half.GetFactors(&lUp, &lDown);
    EXPECT_EQ(lUp, 1);
    EXPECT_EQ(lDown, 4);
    EXPECT_EQ(Half.GetLength(), 1020);
    EXPECT_TRUE(Half.IsDecimation());
    // A step of 1/4 puts the cutoff at the output's Nyquist frequency, so the sinc is 0 at every
    // fourth tap from the centre. WindowOf skips those taps.
    EXPECT_EQ(WindowOf(Half, 0.25), KAISER);
    Half.Initialize(44100, 88200, 7.0);
    EXPECT_EQ(Half.GetPhaseLength(), 255);
    EXPECT_EQ(Half.GetLength(), 510);
    EXPECT_EQ(WindowOf(Half, 0.5), KAISER);
    Half.Initialize(96000, 44100, 7.0);
    EXPECT_EQ(Half.GetPhaseLength(), 556);   // ceil(255 * 96000 / 44100)

    clPolyphaseMQA MQA;
    MQA.Initialize(44100, 176400);
    MQA.GetFactors(&lUp, &lDown);
    EXPECT_EQ(lUp, 4);
    // 4 phases of 47 taps.
    EXPECT_EQ(MQA.GetLength(), 188);
    EXPECT_EQ(WindowOf(MQA, 0.8616780045351474 / 4), NUTTALL);

    clPolyphaseOcta Octa;
    Octa.Initialize(352800, 22579200, false);
    Octa.GetFactors(&lUp, &lDown);
    EXPECT_EQ(lUp, 64);
    EXPECT_EQ(Octa.GetPhaseLength(), 15);
    EXPECT_EQ(Octa.GetLength(), 960);
    EXPECT_EQ(WindowOf(Octa, 0.9 / 64), CHEBYSHEV);
    Octa.Initialize(-8, true);
    Octa.GetFactors(&lUp, &lDown);
    EXPECT_EQ(lUp, 1);
    EXPECT_EQ(lDown, 8);
    // One phase of 15 * 8 taps. The step checked below is scaled the same way, 0.9 / 8 = 0.1125.
    EXPECT_EQ(Octa.GetLength(), 120);
    EXPECT_EQ(WindowOf(Octa, 0.1125), CHEBYSHEV);
    // The flag permits decimation: the same rates with false are refused in RefusalsAndRateTests.
    EXPECT_NO_THROW(Octa.Initialize(88200, 44100, true));
}

TEST(PolyphaseVariants, LanczosKernel)
{
    clPolyphaseLanczos Lanczos;
    Lanczos.Initialize(44100, 88200, 23);
    // Order 23 gives 2 * 23 + 1 taps for each phase.
    EXPECT_EQ(Lanczos.GetPhaseLength(), 47);
    ASSERT_EQ(Lanczos.GetLength(), 94);
    const double *pdH = Lanczos.GetCoeffs();
    // Tap 0 lies at -47 * 23 / 47 = -23, the edge of the kernel's support, where it is 0.
    EXPECT_EQ(pdH[0], 0.0);
    // Before normalisation h[47] = 1: every tap relative to it is the kernel.
    for (long i = 0; i < 94; i++)
        ASSERT_NEAR(pdH[i] / pdH[47], clDSPOp::Lanczos((i - 47) * (23.0 / 47.0), 23.0), 1e-15) << i;
    EXPECT_NEAR(MiddlePhaseSum(Lanczos), 1.0, 1e-15);
    // With two arguments the call means ratio and order, not two rates: 4 phases of 2 * 8 + 1 = 17
    // taps.
    Lanczos.Initialize(4, 8);
    EXPECT_EQ(Lanczos.GetLength(), 68);
}

TEST(PolyphaseVariants, RefusalsAndRateTests)
{
    clPolyphaseExt Ext;
    clPolyphaseHalfband Half;
    clPolyphaseLanczos Lanczos;
    clPolyphaseMQA MQA;
    clPolyphaseOcta Octa;
    // The texts are compared whole, so a reworded message has to change here as well, including
    // spellings such as HalfBand that differ from the class name. The lambdas hold references to
    // the objects above, which outlive the loop that runs them.
    const std::pair<std::function<void()>, std::string> aCases[] = {
        {[&] { Ext.Initialize(48000, 44100); }, "clPolyphaseExt::Initialize(): decimation"},
        {[&] { Ext.Initialize(-2); }, "clPolyphaseExt::Initialize(): lRatioP < 0"},
        {[&] { Ext.Initialize(0); }, "clPolyphaseExt::Initialize(): lRatioP == 0"},
        {[&] { Half.Initialize(0, 7.0); }, "clPolyphaseHalfBand::Initialize(): lRatioP == 0"},
        {[&] { Lanczos.Initialize(48000, 44100, 23); }, "lInRate > lOutRate"},
        {[&] { Lanczos.Initialize(0, 23); }, "lRatioP <= 0"},
        {[&] { Lanczos.Initialize(-3, 23); }, "lRatioP <= 0"},
        // Order 0 would give all-zero taps and an infinite gain.
        {[&] { Lanczos.Initialize(44100, 88200, 0); }, "clPolyphaseLanczos::Initialize(): uOrder == 0"},
        {[&] { MQA.Initialize(48000, 44100); }, "clPolyphaseMQA::Initialize(): decimation"},
        {[&] { MQA.Initialize(0); }, "clPolyphaseMQA::Initialize(): lRatioP == 0"},
        {[&] { MQA.Initialize(-2); }, "clPolyphaseMQA::Initialize(): lRatioP < 0"},
        {[&] { Octa.Initialize(88200, 44100, false); }, "clPolyphaseOcta::Initialize(): decimation"},
        {[&] { Octa.Initialize(0, true); }, "clPolyphaseOcta::Initialize(): lRatioP == 0"},
        {[&] { Octa.Initialize(-8, false); }, "clPolyphaseOcta::Initialize(): lRatioP < 0"},
        {[&] { Half.Initialize(44100, 100003, 7.0); },
            "clPolyphaseDesign::SmallestCommonMultiple(): maximum factor exceeded"},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(RangeErrorOf(Case.first), Case.second);

    // 96000 / 44100 is not a whole number, which this variant refuses and the base design accepts.
    EXPECT_FALSE(clPolyphaseExt::CanConvert(44100, 96000));
    EXPECT_TRUE(clPolyphaseDesign::CanConvert(44100, 96000));
    EXPECT_TRUE(clPolyphaseExt::CanConvert(44100, 44100));
    EXPECT_TRUE(clPolyphaseExt::CanConvert(44100, 176400));
    EXPECT_FALSE(clPolyphaseExt::CanConvert(88200, 44100));
    EXPECT_TRUE(clPolyphaseLanczos::CanConvert(48000, 384000));
    EXPECT_FALSE(clPolyphaseMQA::CanConvert(44100, 48000));
    EXPECT_TRUE(clPolyphaseOcta::CanConvert(88200, 44100, true));
    EXPECT_FALSE(clPolyphaseOcta::CanConvert(88200, 44100, false));
}

// Mixing the base cache and a variant's own on one object must never serve
// a stale window.
TEST(PolyphaseVariants, WindowCachesDoNotLeakBetweenForms)
{
    // Both variant calls on Half need 510 taps and differ only in alpha, so a window remembered by
    // length alone would show up as a mismatch with Fresh.
    clPolyphaseHalfband Half, Fresh;
    Half.Initialize(44100, 88200, 7.0);
    // The qualified name is needed because the variant's own Initialize hides the base class
    // overloads.
    Half.clPolyphaseDesign::Initialize(44100, 88200, false, false);   // base window, other length
    Half.Initialize(44100, 88200, 5.0);                               // new alpha, same length
    Fresh.Initialize(44100, 88200, 5.0);
    ASSERT_EQ(Half.GetLength(), Fresh.GetLength());
    for (long i = 0; i < Half.GetLength(); i++)
        ASSERT_EQ(Half.GetCoeffs()[i], Fresh.GetCoeffs()[i]) << i;
}
