// Helpers of the modulator tests: a probe that reaches the loop state, and
// the measurement of a decoded 1-bit stream.
#pragma once

#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/sdm/DeltaSigma.h"

class clSdmProbe : public clDeltaSigma
{
public:
    using clDeltaSigma::Loop;
    using clDeltaSigma::Unpack;
    using clDeltaSigma::Decode;
    using clDeltaSigma::ModulateBlock;
    using clDeltaSigma::SizeBlock;
    using clDeltaSigma::Oversample;
    using clDeltaSigma::lOutLen;
};

// Two objects made alike from here on: same seed, loop settled again.
inline void SyncSeed(clDeltaSigma &D, uint32_t uSeed)
{
    D.SetSeed(uSeed);
    D.Reset();
}

inline double DensityOfOnes(const std::vector<uint8_t> &Bytes, size_t iFrom = 0)
{
    long lOnes = 0;
    for (size_t i = iFrom; i < Bytes.size(); i++)
        lOnes += __builtin_popcount(Bytes[i]);
    return static_cast<double>(lOnes) / (8.0 * static_cast<double>(Bytes.size() - iFrom));
}

// The bits as +-1, earliest first.
inline std::vector<double> BitsToLevels(const std::vector<uint8_t> &Bytes, size_t iFrom, size_t iCount)
{
    std::vector<double> Levels(iCount);
    for (size_t i = 0; i < iCount; i++)
    {
        const uint8_t ucByte = Bytes[iFrom + i / 8];
        Levels[i] = ((ucByte >> (7 - i % 8)) & 1) ? 1.0 : -1.0;
    }
    return Levels;
}

struct stSpectrumFigures
{
    double dSnrDb;          // signal over in-band noise (20 Hz .. 20 kHz)
    double dInBandNoiseDb;  // noise power per bin, in band, relative to full scale
    double dHighNoiseDb;    // the same for 100 .. 200 kHz
};

// Blackman-Harris-windowed spectrum of the levels; the signal sits on bin
// iSignalBin (its main lobe, +-4 bins, counts as signal).
inline stSpectrumFigures MeasureSpectrum(const std::vector<double> &Levels, double dRate, long lSignalBin)
{
    const long n = static_cast<long>(Levels.size());
    std::vector<double> In(Levels.size());
    const double dPi = std::acos(-1.0);
    double dWinPower = 0.0;
    for (long i = 0; i < n; i++)
    {
        const double x = 2.0 * dPi * static_cast<double>(i) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        In[static_cast<size_t>(i)] = Levels[static_cast<size_t>(i)] * w;
        dWinPower += w * w;
    }
    fftw_complex *pOut = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
    fftw_plan Plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), In.data(), pOut, FFTW_ESTIMATE);
    fftw_execute(Plan);
    auto Power = [&](long k) { return (pOut[k][0] * pOut[k][0] + pOut[k][1] * pOut[k][1]) / dWinPower; };
    const double dBin = dRate / static_cast<double>(n);
    double dSignal = 0.0, dNoise = 0.0, dHigh = 0.0;
    long lNoiseBins = 0, lHighBins = 0;
    for (long k = 1; k <= n / 2; k++)
    {
        const double dF = static_cast<double>(k) * dBin;
        if (lSignalBin > 0 && std::labs(k - lSignalBin) <= 4)
            dSignal += Power(k);
        else if (dF >= 20.0 && dF <= 20000.0)
        {
            dNoise += Power(k);
            lNoiseBins++;
        }
        else if (dF >= 100000.0 && dF <= 200000.0)
        {
            dHigh += Power(k);
            lHighBins++;
        }
    }
    fftw_destroy_plan(Plan);
    fftw_free(pOut);
    stSpectrumFigures Fig;
    Fig.dSnrDb = 10.0 * std::log10(dSignal / dNoise);
    Fig.dInBandNoiseDb = 10.0 * std::log10(dNoise / static_cast<double>(lNoiseBins));
    Fig.dHighNoiseDb = 10.0 * std::log10(dHigh / static_cast<double>(lHighBins));
    return Fig;
}
