// Quality of the poly-sinc designs the player offers (filters 6, 7, 8, 9, 14,
// 15, 18) at 44.1 -> 48, 44.1 -> 352.8, 44.1 -> 705.6 and 96 -> 44.1 kHz:
// passband ripple, stopband attenuation and alias/image rejection, first
// from the designed response (FFTW over the zero-padded prototype), then
// measured by running sines through the resampler (FFTW over a Kaiser-
// windowed stretch of the output). Prints one table; no timing.
//
//   polyphase_quality_bench [--quick] [--min-phase] [--direct]
//
// The resampler runs in the form the engine gives it (transform frames where
// they are cheaper); --direct keeps the direct sum everywhere.
//
// --min-phase: only the minimum-phase filters (7, 9), also at the long
// non-integer pairs 44.1 -> 192 and 44.1 -> 384 kHz.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"

namespace
{

struct stPair
{
    long lIn, lOut;
};
const stPair aPairs[] = {{44100, 48000}, {44100, 352800}, {44100, 705600}, {96000, 44100}};
const int aiFilters[] = {6, 7, 8, 9, 14, 15, 18};
const stPair aMinPhasePairs[] = {{44100, 48000}, {44100, 192000}, {44100, 384000}, {96000, 44100}};
const int aiMinPhaseFilters[] = {7, 9};
constexpr double kPi = 3.14159265358979323846;
constexpr double kBandHz = 20000.0;   // the audio band whose aliases and images count

bool CanServe(int iFilter, long lIn, long lOut)
{
    if (iFilter == 15)
        return clPolyphaseExt::CanConvert(lIn, lOut);
    if (iFilter == 18)
        return clPolyphaseMQA::CanConvert(lIn, lOut);
    return clPolyphaseDesign::CanConvert(lIn, lOut);
}

std::unique_ptr<clPolyphaseDesign> MakeDesign(int iFilter, long lIn, long lOut)
{
    if (iFilter >= 6 && iFilter <= 9)
    {
        auto p = std::make_unique<clPolyphaseDesign>();
        p->Initialize(lIn, lOut, iFilter >= 8, iFilter == 7 || iFilter == 9);
        return p;
    }
    if (iFilter == 14)
    {
        auto p = std::make_unique<clPolyphaseHalfband>();
        p->Initialize(lIn, lOut, 7.0);
        return p;
    }
    if (iFilter == 15)
    {
        auto p = std::make_unique<clPolyphaseExt>();
        p->Initialize(lIn, lOut);
        return p;
    }
    auto p = std::make_unique<clPolyphaseMQA>();
    p->Initialize(lIn, lOut);
    return p;
}

double Db(double dRatio) { return 20.0 * std::log10(std::max(dRatio, 1e-300)); }

// |H| of the prototype (at rate dRate) on a grid of lSize/2 + 1 points.
std::vector<double> DesignedResponse(const double *pdH, long lN, long lSize)
{
    double *pdIn = fftw_alloc_real(static_cast<size_t>(lSize));
    fftw_complex *pOut = fftw_alloc_complex(static_cast<size_t>(lSize / 2 + 1));
    fftw_plan Plan = fftw_plan_dft_r2c_1d(static_cast<int>(lSize), pdIn, pOut, FFTW_ESTIMATE);
    std::memset(pdIn, 0, sizeof(double) * static_cast<size_t>(lSize));
    std::memcpy(pdIn, pdH, sizeof(double) * static_cast<size_t>(lN));
    fftw_execute(Plan);
    std::vector<double> vMag(static_cast<size_t>(lSize / 2 + 1));
    for (size_t k = 0; k < vMag.size(); k++)
        vMag[k] = std::hypot(pOut[k][0], pOut[k][1]);
    fftw_destroy_plan(Plan);
    fftw_free(pdIn);
    fftw_free(pOut);
    return vMag;
}

struct stDesigned
{
    double dRipple;   // peak-to-peak over 0 … 0.8 of the lower Nyquist frequency
    double dAt20k;    // gain at 20 kHz
    double dAtNyq;    // gain at the lower Nyquist frequency
    double dStop;     // worst gain from 1.1 times the lower Nyquist frequency up
    double dReject;   // worst gain where aliases / images of the 20 kHz band come from
};

stDesigned AnalyseDesign(clPolyphaseDesign &Design, const stPair &Pair)
{
    const long lN = Design.GetLength();
    const double dGain = static_cast<double>(Design.GetPhaseCount());
    const double dRate = dGain * static_cast<double>(Pair.lIn);
    // At least 8 points per tap and 2 Hz resolution.
    long lSize = 1;
    while (lSize < 8 * lN || static_cast<double>(lSize) < dRate / 2.0)
        lSize *= 2;
    const std::vector<double> vMag = DesignedResponse(Design.GetCoeffs(), lN, lSize);
    const double dBin = dRate / static_cast<double>(lSize);
    const double dNyq = static_cast<double>(std::min(Pair.lIn, Pair.lOut)) / 2.0;
    auto At = [&](double dHz) { return vMag[static_cast<size_t>(std::lround(dHz / dBin))] / dGain; };
    stDesigned R{};
    double dMax = -1e9, dMin = 1e9;
    for (double f = 0; f <= 0.8 * dNyq; f += dBin)
    {
        dMax = std::max(dMax, Db(At(f)));
        dMin = std::min(dMin, Db(At(f)));
    }
    R.dRipple = dMax - dMin;
    R.dAt20k = Db(At(20000.0));
    R.dAtNyq = Db(At(dNyq));
    R.dStop = -1e9;
    R.dReject = -1e9;
    const double dRejectFrom = 2.0 * dNyq - kBandHz;
    for (size_t k = static_cast<size_t>(1.1 * dNyq / dBin); k < vMag.size(); k++)
        R.dStop = std::max(R.dStop, Db(vMag[k] / dGain));
    for (size_t k = static_cast<size_t>(dRejectFrom / dBin); k < vMag.size(); k++)
        R.dReject = std::max(R.dReject, Db(vMag[k] / dGain));
    return R;
}

// ---- measured through the resampler ----

struct stTone
{
    double dGainDb;   // level of the tone in the output
    double dSpurDb;   // largest other component, relative to the input level
};

// Runs a sine of dHz (amplitude 0.5) through the resampler and analyses
// 2^lLog2 settled output samples.
bool bEngineForm = true;

stTone MeasureTone(const clPolyphaseDesign &Design, const stPair &Pair, double dHz, int iLog2)
{
    clPolyphase Poly;
    Poly.SetFastConvolution(bEngineForm);
    Poly.Initialize(Design);
    const long lFFT = 1L << iLog2;
    const long lSettleIn = 2 * Poly.GetDelay() + 64;
    const long lIn = lSettleIn + (lFFT + 64) * Pair.lIn / Pair.lOut + 64;
    std::vector<double> vX(static_cast<size_t>(lIn));
    for (long n = 0; n < lIn; n++)
        vX[static_cast<size_t>(n)] = 0.5 * std::sin(2.0 * kPi * dHz * static_cast<double>(n) / Pair.lIn);
    std::vector<double> vY(static_cast<size_t>((lIn * Pair.lOut + Pair.lIn - 1) / Pair.lIn));
    const long lOut = Poly.Process(vY.data(), static_cast<long>(vY.size()), vX.data(), lIn);
    const long lStart = lSettleIn * Pair.lOut / Pair.lIn;
    if (lStart + lFFT > lOut)
        return stTone{0, 0};

    // Kaiser window, beta 38: side lobes far below the double-precision floor.
    const double dBeta = 38.0;
    const double dI0 = std::cyl_bessel_i(0.0, dBeta);
    double *pdIn = fftw_alloc_real(static_cast<size_t>(lFFT));
    fftw_complex *pOut = fftw_alloc_complex(static_cast<size_t>(lFFT / 2 + 1));
    fftw_plan Plan = fftw_plan_dft_r2c_1d(static_cast<int>(lFFT), pdIn, pOut, FFTW_ESTIMATE);
    double dWinSum = 0.0, dWinSq = 0.0;
    for (long n = 0; n < lFFT; n++)
    {
        const double t = 2.0 * static_cast<double>(n) / static_cast<double>(lFFT - 1) - 1.0;
        const double w = std::cyl_bessel_i(0.0, dBeta * std::sqrt(std::max(0.0, 1.0 - t * t))) / dI0;
        dWinSum += w;
        dWinSq += w * w;
        pdIn[n] = vY[static_cast<size_t>(lStart + n)] * w;
    }
    fftw_execute(Plan);
    const double dBin = static_cast<double>(Pair.lOut) / static_cast<double>(lFFT);
    const long lTone = std::lround(dHz / dBin);
    const long lLobe = 20;   // main-lobe half width of the window, in bins, with margin
    double dLobeEnergy = 0.0, dSpur = 0.0;
    for (long k = 0; k <= lFFT / 2; k++)
    {
        const double dMag = std::hypot(pOut[k][0], pOut[k][1]);
        if (std::labs(k - lTone) <= lLobe)
            dLobeEnergy += dMag * dMag;
        else
            dSpur = std::max(dSpur, 2.0 * dMag / dWinSum);   // peak amplitude of a component
    }
    // The tone's amplitude from the energy of its whole main lobe (free of
    // the scalloping of a single bin).
    const double dTone = 2.0 * std::sqrt(dLobeEnergy / (static_cast<double>(lFFT) * dWinSq));
    fftw_destroy_plan(Plan);
    fftw_free(pdIn);
    fftw_free(pOut);
    return stTone{Db(dTone / 0.5), Db(dSpur / 0.5)};
}

}  // namespace

int main(int argc, char **argv)
{
    bool bQuick = false, bMinPhase = false;
    for (int i = 1; i < argc; i++)
    {
        bQuick = bQuick || std::strcmp(argv[i], "--quick") == 0;
        bMinPhase = bMinPhase || std::strcmp(argv[i], "--min-phase") == 0;
        if (std::strcmp(argv[i], "--direct") == 0)
            bEngineForm = false;
    }
    const std::vector<stPair> vecPairs = bMinPhase ? std::vector<stPair>(std::begin(aMinPhasePairs), std::end(aMinPhasePairs))
                                                   : std::vector<stPair>(std::begin(aPairs), std::end(aPairs));
    const std::vector<int> vecFilters = bMinPhase
        ? std::vector<int>(std::begin(aiMinPhaseFilters), std::end(aiMinPhaseFilters))
        : std::vector<int>(std::begin(aiFilters), std::end(aiFilters));
    std::printf("Poly-sinc quality. Designed: ripple pk-pk over 0-0.8 Nyquist of the lower rate, gain at 20 kHz and\n"
                "at that Nyquist frequency, worst stopband from 1.1 x Nyquist, and worst gain where aliases/images\n"
                "of the 0-20 kHz band come from (from fs_low - 20 kHz up). Measured (sines of amplitude 0.5 through\n"
                "the resampler): ripple pk-pk of the tone gains up to 0.8 Nyquist, and the worst spur (images,\n"
                "aliases, numerical noise) relative to the tone's input level; for 96->44.1 kHz also the worst alias\n"
                "of tones above the output Nyquist frequency (25, 30, 40 kHz).\n"
                "Resampler form: %s.\n\n",
        bEngineForm ? "the engine's (transform frames where cheaper)" : "direct sum");
    std::printf("%-14s %3s %7s | %9s %8s %8s %8s %8s | %9s %8s %8s\n", "pair", "flt", "N", "ripple", "@20k", "@Nyq",
        "stop", "reject", "m.ripple", "m.spur", "m.alias");
    for (const stPair &Pair : vecPairs)
    {
        for (int iFilter : vecFilters)
        {
            if (!CanServe(iFilter, Pair.lIn, Pair.lOut))
                continue;
            auto pDesign = MakeDesign(iFilter, Pair.lIn, Pair.lOut);
            const stDesigned D = AnalyseDesign(*pDesign, Pair);
            const double dNyq = static_cast<double>(std::min(Pair.lIn, Pair.lOut)) / 2.0;
            const int iLog2 = Pair.lOut > 200000 ? 17 : 16;
            double dMax = -1e9, dMin = 1e9, dSpur = -1e9;
            std::vector<double> vTones = {997.0, 0.25 * dNyq, 0.5 * dNyq, 0.8 * dNyq};
            if (bQuick)
                vTones = {997.0, 0.8 * dNyq};
            for (double dHz : vTones)
            {
                const stTone T = MeasureTone(*pDesign, Pair, dHz, iLog2);
                dMax = std::max(dMax, T.dGainDb);
                dMin = std::min(dMin, T.dGainDb);
                dSpur = std::max(dSpur, T.dSpurDb);
            }
            double dAlias = -1e9;
            if (Pair.lIn > Pair.lOut)
                for (double dHz : {25000.0, 30000.0, 40000.0})
                {
                    // No tone survives in the output band: every component is an alias.
                    const stTone T = MeasureTone(*pDesign, Pair, dHz, iLog2);
                    dAlias = std::max({dAlias, T.dSpurDb, T.dGainDb});
                }
            char acAlias[32] = "-";
            if (dAlias > -1e8)
                std::snprintf(acAlias, sizeof(acAlias), "%8.1f", dAlias);
            std::printf("%-14s %3d %7ld | %9.2e %8.3f %8.1f %8.1f %8.1f | %9.2e %8.1f %8s\n",
                (std::to_string(Pair.lIn) + "->" + std::to_string(Pair.lOut)).c_str(), iFilter,
                pDesign->GetLength(), D.dRipple, D.dAt20k, D.dAtNyq, D.dStop, D.dReject, dMax - dMin, dSpur,
                acAlias);
            std::fflush(stdout);
        }
    }
    return 0;
}
