// What a device played, read back: channel 0 of its stream as fractions of
// full scale, the steady tone in a stretch of it, its steps and levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vlt_test
{

// Channel 0 of interleaved little-endian frames of sizeFrameBytes holding
// sizeChannels samples each: integers of any width (read as the top bytes of
// a 32-bit word) or, with bFloat, 32- or 64-bit floating point.
std::vector<double> Channel0(const void *pBytes, size_t sizeBytes, size_t sizeFrameBytes, size_t sizeChannels,
                             bool bFloat = false);
// Channel 0 of 32-bit stereo integer frames, as a device's capture holds them.
inline std::vector<double> Channel0S32(const std::vector<unsigned char> &vecBytes)
{
    return Channel0(vecBytes.data(), vecBytes.size(), 8, 2);
}
inline std::vector<double> Channel0S32(const std::string &strBytes)
{
    return Channel0(strBytes.data(), strBytes.size(), 8, 2);
}

// The upward zero crossings of sizeCount samples from sizeFrom on (each
// placed between its two samples), and how steady their period is.
struct stSteadyTone
{
    // The largest magnitude, the first sample left out.
    double dPeak = 0.0;
    size_t sizeCrossings = 0;
    // The mean distance between crossings, in samples (0 below two), and
    // the largest departure of one distance from it.
    double dPeriod = 0.0;
    double dWorst = 0.0;
    // A sine whose period hardly moves: a tone, not noise or a cut.
    bool Steady(size_t sizeLeast) const { return sizeCrossings >= sizeLeast && dWorst < 0.05 * dPeriod; }
};
stSteadyTone SteadyToneIn(const std::vector<double> &vecX, size_t sizeFrom, size_t sizeCount);

// The largest step between two neighbouring samples.
double LargestStep(const std::vector<double> &vecX);
// How many samples stand at dLevel (a place's own level, past its fade).
size_t FramesAt(const std::vector<double> &vecX, double dLevel);

}  // namespace vlt_test
