/*
 * Turns the bytes a device played into numbers a test can check. Channel0 decodes the first sample
 * of each frame to a double, and the other functions measure such a vector: its upward crossings
 * and peak, its largest step, its samples at one level. They keep no state between calls.
 */
#include "support/PlayedSound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vlt_test
{

std::vector<double> Channel0(const void *pBytes, size_t sizeBytes, size_t sizeFrameBytes, size_t sizeChannels,
                             bool bFloat)
{
    const auto *pFrom = static_cast<const unsigned char *>(pBytes);
    // Zero channels, or a frame with fewer bytes than channels, gives width 0 and an empty result
    // before anything divides by the frame size.
    const size_t sizeWidth = sizeChannels ? sizeFrameBytes / sizeChannels : 0;
    std::vector<double> vecX;
    if (sizeWidth == 0)
        return vecX;
    vecX.reserve(sizeBytes / sizeFrameBytes);
    for (size_t i = 0; i + sizeFrameBytes <= sizeBytes; i += sizeFrameBytes)
    {
        if (bFloat)
        {
            if (sizeWidth == 4)
            {
                float fl;
                std::memcpy(&fl, pFrom + i, 4);
                vecX.push_back(fl);
            }
            else
            {
                double d;
                std::memcpy(&d, pFrom + i, 8);
                vecX.push_back(d);
            }
            continue;
        }
        // Narrower words are the top bytes, wider ones lose their lowest.
        uint32_t u = 0;
        // A 16-bit word gets shifts of 16 and 24, so 0x4000 becomes 0x40000000 and reads as 0.5.
        for (size_t k = sizeWidth > 4 ? sizeWidth - 4 : 0; k < sizeWidth; k++)
            u |= static_cast<uint32_t>(pFrom[i + k]) << (8 * (k + 4 - sizeWidth));
        vecX.push_back(static_cast<int32_t>(u) / 2147483648.0);
    }
    return vecX;
}

stSteadyTone SteadyToneIn(const std::vector<double> &vecX, size_t sizeFrom, size_t sizeCount)
{
    stSteadyTone Tone;
    std::vector<double> vecCross;
    for (size_t i = sizeFrom + 1; i < sizeFrom + sizeCount && i < vecX.size(); i++)
    {
        Tone.dPeak = std::max(Tone.dPeak, std::fabs(vecX[i]));
        // From -0.25 at index 9 to 0.75 at index 10 the crossing lies at 9.25; the sign test keeps
        // the divisor from being zero.
        if (vecX[i - 1] < 0.0 && vecX[i] >= 0.0)
            vecCross.push_back(static_cast<double>(i - 1) + vecX[i - 1] / (vecX[i - 1] - vecX[i]));
    }
    Tone.sizeCrossings = vecCross.size();
    if (vecCross.size() < 2)
        return Tone;
    // Crossings at 10, 110 and 211 give a period of 100.5 and a worst departure of 0.5.
    Tone.dPeriod = (vecCross.back() - vecCross.front()) / static_cast<double>(vecCross.size() - 1);
    for (size_t k = 1; k < vecCross.size(); k++)
        Tone.dWorst = std::max(Tone.dWorst, std::fabs(vecCross[k] - vecCross[k - 1] - Tone.dPeriod));
    return Tone;
}

double LargestStep(const std::vector<double> &vecX)
{
    double dStep = 0.0;
    for (size_t i = 1; i < vecX.size(); i++)
        dStep = std::max(dStep, std::fabs(vecX[i] - vecX[i - 1]));
    return dStep;
}

// The sign counts: a sample of -0.5 does not stand at 0.5.
size_t FramesAt(const std::vector<double> &vecX, double dLevel)
{
    return static_cast<size_t>(
        std::count_if(vecX.begin(), vecX.end(), [&](double d) { return std::fabs(d - dLevel) < 1e-6; }));
}

}  // namespace vlt_test
