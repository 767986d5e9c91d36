/*
 * Generates pink noise as 32-bit float samples. Open picks the channel count and designs one pink
 * filter per channel, SetTrack chooses the signal, and Read draws random samples, runs them
 * through the filters and packs the result channel by channel. Open has to come before Read, since
 * the channel count and block length are 0 until then. The frames read drive both the position and
 * the rotation between channels.
 */
#include "transports/NoiseTransport.h"

#include <algorithm>
#include <cstring>
#include <string>

clNoiseTransport::clNoiseTransport()
    : uNoiseTrack(0), uActiveChannel(0), uChannels(0), lActiveFrames(0), lBlockFrames(0),
      uNoisePosition(0), DSP(dspop_new())
{
}

clNoiseTransport::~clNoiseTransport() = default;

bool clNoiseTransport::Open(const char *cpURI)
{
    const std::string strLayout(cpURI != nullptr ? cpURI : "");
    uChannels = strLayout == "stereo" ? 2 : (strLayout == "5.1" ? 6 : 8);
    // 588 frames, a 75th of a second at 44100 Hz; in stereo GetBlockSize then gives 4 * 588 * 2 =
    // 4704 bytes.
    lBlockFrames = GetSampleRate() / 75;
    // 16384 bins of 2.7 Hz let the slope hold down to 20 Hz; a shorter block
    // flattens the lowest octaves.
    for (unsigned u = 0; u < uChannels; ++u)
    {
        aFilters[u].Initialize(kFilterBlock, static_cast<const float *>(nullptr), 3,
                               clFilter::CONVOLUTION_OVERLAP_ADD, 0.75f, 1.0f / 16777216.0f);
        aFilters[u].DesignPink(static_cast<float>(GetSampleRate()));
    }
    uActiveChannel = 0;
    lActiveFrames = 0;
    uNoisePosition = 0;
    return true;
}

void clNoiseTransport::Close()
{
    for (unsigned u = 0; u < uChannels; ++u)
        aFilters[u].Uninitialize();
}

size_t clNoiseTransport::GetBlockSize()
{
    return static_cast<size_t>(GetSampleSize()) * static_cast<size_t>(lBlockFrames) * uChannels;
}

unsigned clNoiseTransport::GetSampleSize()
{
    return 4;
}

unsigned clNoiseTransport::GetSampleBits()
{
    return 32;
}

bool clNoiseTransport::IsFloat()
{
    return true;
}

unsigned clNoiseTransport::GetSampleRate()
{
    return 44100;
}

unsigned clNoiseTransport::GetTransportRate()
{
    return GetSampleRate();
}

unsigned clNoiseTransport::GetChannels()
{
    return uChannels;
}

void clNoiseTransport::FillFilter(unsigned uChannel, long lCount)
{
    // The filter answers in whole blocks of its own; feed fresh noise until
    // it holds enough.
    do
    {
        // vNoise is the input and then the output: while Get has too little to give, it is filled
        // with new noise and put in again. The caller must have sized it to lCount.
        Random.FillSigned(vNoise.data(), lCount);
        aFilters[uChannel].Put(vNoise.data(), lCount);
    } while (!aFilters[uChannel].Get(vNoise.data(), lCount));
}

size_t clNoiseTransport::Read(void *pBuffer, size_t uBlocks)
{
    // uBlocks counts blocks, but the return value counts samples over all channels: one stereo
    // block returns 588 * 2 = 1176.
    const long lCount = static_cast<long>(uBlocks) * static_cast<long>(lBlockFrames);
    float *pfOut = static_cast<float *>(pBuffer);
    if (uNoiseTrack == NOISE_PINK || uNoiseTrack == NOISE_PINK_ROTATING)
    {
        if (vNoise.size() != static_cast<size_t>(lCount))
            vNoise.resize(static_cast<size_t>(lCount));
        for (unsigned u = 0; u < uChannels; ++u)
        {
            if (uNoiseTrack == NOISE_PINK)
                FillFilter(u, lCount);
            else if (u == uActiveChannel)
            {
                FillFilter(u, lCount);
                lActiveFrames += lCount;
                // Tested once per read, so a turn ends at the end of a read: 220500 frames are
                // exactly 375 single blocks, while larger reads may run past five seconds.
                if (lActiveFrames >= 5 * static_cast<int64_t>(GetSampleRate()))
                {
                    uActiveChannel = (uActiveChannel + 1) % uChannels;
                    lActiveFrames = 0;
                }
            }
            else
                std::fill(vNoise.begin(), vNoise.end(), 0.0f);
            // Idle channels are packed too, as zeros; their filters are not fed until their turn
            // comes.
            DSP->PackChannel(pfOut, vNoise.data(), u, uChannels, lCount);
        }
    }
    else if (lCount > 0 && uChannels > 0)
        // No track chosen yet: silence rather than whatever the buffer held.
        std::memset(pBuffer, 0, static_cast<size_t>(lCount) * uChannels * sizeof(float));
    uNoisePosition += static_cast<uint64_t>(lCount);
    return static_cast<size_t>(lCount) * uChannels;
}

unsigned clNoiseTransport::GetFirstTrack()
{
    return NOISE_PINK;
}

unsigned clNoiseTransport::GetLastTrack()
{
    return NOISE_PINK_ROTATING;
}

bool clNoiseTransport::SetTrack(unsigned uiTrack)
{
    if (uiTrack == 0)
        throw clXTransport("clNoiseTransport::SetTrack(): uiTrack == 0");
    // FailureWords matches this detail and method name exactly to find its plain wording, so a
    // change here needs one in its table.
    if (uiTrack >= NOISE_LAST)
        throw clXTransport("clNoiseTransport::SetTrack(): uiTrack >= NOISE_LAST");
    uNoiseTrack = uiTrack;
    // Choosing a track, even the current one, restarts the rotation at channel 0 and the position
    // at 0.
    uActiveChannel = 0;
    lActiveFrames = 0;
    uNoisePosition = 0;
    return true;
}

unsigned clNoiseTransport::GetTrack()
{
    return uNoiseTrack;
}

const char *clNoiseTransport::GetTrackName(unsigned uiTrack)
{
    if (uiTrack == 0)
        throw clXTransport("clNoiseTransport::GetTrackName(): uiTrack == 0");
    if (uiTrack >= NOISE_LAST)
        throw clXTransport("clNoiseTransport::GetTrackName(): uiTrack >= NOISE_LAST");
    return uiTrack == NOISE_PINK ? "Pink noise on all channels" : "Rotating pink noise";
}

double clNoiseTransport::GetTrackLength(unsigned)
{
    // The same figure for any track number; Read does not stop there.
    return 5940.0;
}

double clNoiseTransport::GetPosition()
{
    return static_cast<double>(uNoisePosition) / GetSampleRate();
}
