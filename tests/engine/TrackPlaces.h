// Where the frames a device played came from: the tracks as the player reads
// them (channel 0 of stereo 16-bit WAV files), and a stretch of what the
// device played matched frame by frame against one of them. For the tests
// of the listener's moves on the simulated device.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/MediaFiles.h"

namespace vlt_test
{
// Channel 0 of a stereo 16-bit WAV file, as fractions of full scale.
inline std::vector<double> WavChannel0(const std::string &strPath)
{
    const std::vector<int32_t> vecSamples = WavSamples(strPath, 2);
    std::vector<double> vecX;
    for (size_t i = 0; i + 1 < vecSamples.size(); i += 2)
        vecX.push_back(vecSamples[i] / 32768.0);
    return vecX;
}

// The frame of the track that frame sizeAt of vecX is, the lMatch frames from
// there on being the track's as they are; searched within lAround of lNear,
// -1 when none is.
inline long FindInTrack(const std::vector<double> &vecX, size_t sizeAt, const std::vector<double> &vecTrack,
    long lNear, long lAround, long lMatch = 2000)
{
    if (sizeAt + static_cast<size_t>(lMatch) > vecX.size())
        return -1;
    const long lLast = static_cast<long>(vecTrack.size()) - lMatch;
    for (long f = std::max(0L, lNear - lAround); f <= std::min(lLast, lNear + lAround); f++)
    {
        long k = 0;
        while (k < lMatch && std::fabs(vecX[sizeAt + k] - vecTrack[f + k]) < 1e-4)
            k++;
        if (k == lMatch)
            return f;
    }
    return -1;
}

// What a move left in the capture from the frame given at its answer on.
struct stJoin
{
    bool bFaded = false;
    // Seconds from the answer to the end of the old place's fade.
    double dHeardAfter = 0.0;
    // The frame where the fade ended, and the first of the new place.
    size_t sizeBottom = 0, sizeNew = 0;
    // The largest step between two samples at the change.
    double dStep = 0.0;
};

// The fade of lFade frames: below this the music is silent (the tracks of
// these tests never come near it).
inline stJoin Join(const std::vector<double> &vecX, size_t sizeAt, double dRate = 44100.0, long lFade = 176)
{
    constexpr double QUIET_BELOW = 1e-3;
    stJoin J;
    // The fade's end: silence reached from near it (a device that ran dry
    // on a loaded machine drops at level, and plays on after it).
    size_t i = std::max<size_t>(sizeAt, 1);
    while (i < vecX.size() && !(std::fabs(vecX[i]) < QUIET_BELOW && std::fabs(vecX[i - 1]) < 20 * QUIET_BELOW))
        i++;
    if (i == vecX.size())
        return J;
    J.bFaded = true;
    J.sizeBottom = i;
    J.dHeardAfter = static_cast<double>(i - sizeAt) / dRate;
    while (i < vecX.size() && std::fabs(vecX[i]) < QUIET_BELOW)
        i++;
    J.sizeNew = i;
    // The steps of the fade out and of the fade in.
    const auto sizeFade = static_cast<size_t>(lFade);
    const auto Steps = [&](size_t sizeFrom, size_t sizeTo) {
        for (size_t k = std::max<size_t>(sizeFrom, 1); k < std::min(sizeTo, vecX.size()); k++)
            J.dStep = std::max(J.dStep, std::fabs(vecX[k] - vecX[k - 1]));
    };
    Steps(J.sizeBottom - std::min<size_t>(J.sizeBottom, 2 * sizeFade), J.sizeBottom + 1);
    Steps(J.sizeNew, J.sizeNew + 2 * sizeFade);
    return J;
}
}   // namespace vlt_test
