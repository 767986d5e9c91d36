// A linear sweep played on a simulated device and read back from its
// capture: each stretch the device was given tells where in the track it
// came from, so a break in the music tells how far from the frame last
// heard it went on.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/coreaudio/SimAudio.h"
#include "support/MediaFiles.h"
#include "support/PlayedSound.h"

namespace sweep_heard
{
// The sweep: 500 Hz rising by 50 Hz a second.
constexpr double SWEEP_START = 500.0;
constexpr double SWEEP_RISE = 50.0;
// Stretches of the device's stream looked at one by one.
constexpr double WINDOW_S = 0.02;

// The sweep of iSeconds made by sox into strFile, as its name says (".raw":
// 16-bit little-endian samples alone); the file.
inline std::string MakeSweep(const std::string &strFile, int iSeconds)
{
    const bool bRaw = strFile.size() > 4 && strFile.substr(strFile.size() - 4) == ".raw";
    vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + std::string(bRaw ? "-e signed -L -t raw " : "") +
                      vlt_test::Quote(strFile) + " synth " + std::to_string(iSeconds) + " sine " +
                      std::to_string(SWEEP_START) + ":" + std::to_string(SWEEP_START + iSeconds * SWEEP_RISE) +
                      " vol 0.5");
    return strFile;
}

// Channel 0 of what the device was given, as fractions of full scale.
inline std::vector<double> Given(AudioObjectID uDevice, double &dRate)
{
    const AudioStreamBasicDescription f = clSimAudio::CaptureFormat(uDevice);
    dRate = f.mSampleRate;
    const std::vector<unsigned char> vecBytes = clSimAudio::Capture(uDevice);
    return vlt_test::Channel0(vecBytes.data(), vecBytes.size(), f.mBytesPerFrame, f.mChannelsPerFrame,
                              (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0);
}

// Where in the track each window of the sweep came from (negative for a
// window that holds no clean stretch of it: silence, a tone, a cut).
inline std::vector<double> TrackTimes(const std::vector<double> &vecX, double dRate)
{
    const size_t sizeWindow = static_cast<size_t>(WINDOW_S * dRate);
    std::vector<double> vecT;
    for (size_t w = 0; sizeWindow > 0 && (w + 1) * sizeWindow <= vecX.size(); w++)
    {
        const vlt_test::stSteadyTone Tone = vlt_test::SteadyToneIn(vecX, w * sizeWindow, sizeWindow);
        double dTime = -1.0;
        if (Tone.dPeak > 1e-5 && Tone.Steady(6) && dRate / Tone.dPeriod > SWEEP_START - 20.0)
            dTime = (dRate / Tone.dPeriod - SWEEP_START) / SWEEP_RISE;
        vecT.push_back(dTime);
    }
    return vecT;
}

// How far from the frame last heard the music went on, at each place where
// it broke off (positive: a stretch skipped, negative: heard twice). A place
// where the device ran short of music counts too, as a break that went on
// where it stood.
inline std::vector<double> Resumes(AudioObjectID uDevice)
{
    double dRate = 0.0;
    const std::vector<double> vecX = Given(uDevice, dRate);
    const std::vector<double> vecT = TrackTimes(vecX, dRate);
    std::vector<double> vecJumps;
    long lLast = -1;
    for (size_t w = 0; w < vecT.size(); w++)
    {
        if (vecT[w] < 0.0)
            continue;
        if (lLast >= 0)
        {
            const double dStep = vecT[w] - vecT[lLast];
            // Uninterrupted music moves a window's time a window.
            if (w > static_cast<size_t>(lLast) + 1 || std::fabs(dStep - WINDOW_S) > 0.05)
                vecJumps.push_back(dStep - WINDOW_S);
        }
        lLast = static_cast<long>(w);
    }
    return vecJumps;
}

// Expects the music to have gone on within 0.3 s of the frame heard at each
// break (a listener tells 0.1 s; the rest is room for a loaded machine); the
// breaks in milliseconds, for the test's record.
inline std::string ExpectWentOnFromHeard(const std::vector<double> &vecJumps)
{
    std::string strJumps;
    for (const double d : vecJumps)
    {
        strJumps += std::to_string(static_cast<int>(d * 1000)) + " ";
        EXPECT_LT(std::fabs(d), 0.3) << "the music went on " << d << " s from where it was heard";
    }
    return strJumps;
}
}  // namespace sweep_heard
