// Test signals instead of a file: pink noise on every channel, or on one
// channel at a time moving on every five seconds. 32-bit float at 44.1 kHz,
// 2, 6 or 8 channels.
#pragma once

#include <memory>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "dsp/noise/FastPRNG.h"
#include "dsp/filter/Filter.h"
#include "transports/AudioTransport.h"

class clNoiseTransport : public clAudioTransport
{
public:
    enum Noise_e : uint32_t
    {
        NOISE_PINK = 1,
        NOISE_PINK_ROTATING = 2,
        NOISE_LAST = 3
    };
    static constexpr unsigned kMaxChannels = 8;
    static constexpr long kFilterBlock = 16384;

    clNoiseTransport();
    ~clNoiseTransport() override;

    // The channel layout: "stereo" 2, "5.1" 6, anything else 8.
    bool Open(const char *cpURI) override;
    void Close() override;
    size_t GetBlockSize() override;
    unsigned GetSampleSize() override;
    unsigned GetSampleBits() override;
    bool IsFloat() override;
    unsigned GetSampleRate() override;
    unsigned GetTransportRate() override;
    unsigned GetChannels() override;
    size_t Read(void *pBuffer, size_t uBlocks) override;
    unsigned GetFirstTrack() override;
    unsigned GetLastTrack() override;
    bool SetTrack(unsigned uiTrack) override;
    unsigned GetTrack() override;
    const char *GetTrackName(unsigned uiTrack) override;
    double GetTrackLength(unsigned uiTrack) override;
    double GetPosition() override;

private:
    // n filtered noise samples of channel uChannel into vNoise.
    void FillFilter(unsigned uChannel, long lCount);

    uint32_t uNoiseTrack;
    uint32_t uActiveChannel;
    uint32_t uChannels;
    int64_t lActiveFrames;
    int64_t lBlockFrames;
    uint64_t uNoisePosition;
    std::vector<float> vNoise;
    std::unique_ptr<clDSPOp> DSP;
    clFastPRNG Random;
    clFilter aFilters[kMaxChannels];
};
