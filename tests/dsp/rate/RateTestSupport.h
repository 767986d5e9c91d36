// Tone measurements for the rate-change tests: a sine through a resampler,
// and the level of the output at chosen frequencies through a Kaiser window
// whose side lobes (beta 20, about -190 dB) stay far below what the filters
// reject.
#pragma once

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace rate_test
{

// The Euclidean norm, which bounds what a frame of the signal can add to the
// rounding of a sum through transforms.
inline double Norm(const std::vector<double> &v)
{
    double d = 0.0;
    for (double x : v)
        d += x * x;
    return std::sqrt(d);
}

inline std::vector<double> Sine(long lCount, double dFreq, double dRate, double dAmplitude = 0.5)
{
    std::vector<double> v(static_cast<size_t>(lCount));
    const double dW = 2.0 * M_PI * dFreq / dRate;
    for (long n = 0; n < lCount; n++)
        v[static_cast<size_t>(n)] = dAmplitude * std::sin(dW * static_cast<double>(n));
    return v;
}

// Amplitude of the component at dFreq in x[lStart, lStart + lLength).
inline double ToneAmplitude(const std::vector<double> &x, long lStart, long lLength, double dFreq, double dRate)
{
    if (lStart < 0 || lStart + lLength > static_cast<long>(x.size()))
        throw std::out_of_range("ToneAmplitude: stretch beyond the signal");
    const double dBeta = 20.0;
    const double dNorm = std::cyl_bessel_i(0.0, dBeta);
    double dRe = 0.0, dIm = 0.0, dWinSum = 0.0;
    const double dW = 2.0 * M_PI * dFreq / dRate;
    for (long n = 0; n < lLength; n++)
    {
        const double t = 2.0 * static_cast<double>(n) / static_cast<double>(lLength - 1) - 1.0;
        const double w = std::cyl_bessel_i(0.0, dBeta * std::sqrt(std::fmax(0.0, 1.0 - t * t))) / dNorm;
        const double s = x[static_cast<size_t>(lStart + n)] * w;
        dRe += s * std::cos(dW * static_cast<double>(n));
        dIm -= s * std::sin(dW * static_cast<double>(n));
        dWinSum += w;
    }
    return 2.0 * std::hypot(dRe, dIm) / dWinSum;
}

inline double Db(double dRatio) { return 20.0 * std::log10(std::fmax(dRatio, 1e-30)); }

// Runs lCount input samples through Process in blocks of lBlock; Process
// appends what it makes to the output.
using tProcess = std::function<void(const double *, long, std::vector<double> &)>;

inline std::vector<double> RunBlocks(const std::vector<double> &vIn, long lBlock, const tProcess &Process)
{
    std::vector<double> vOut;
    for (size_t i = 0; i < vIn.size(); i += static_cast<size_t>(lBlock))
    {
        const long n = static_cast<long>(std::min(vIn.size() - i, static_cast<size_t>(lBlock)));
        Process(vIn.data() + i, n, vOut);
    }
    return vOut;
}

}  // namespace rate_test
