// What the player plays: the one place every reader asks before it sizes
// anything from a count in a header (channels, rates, bits, blocks) or keeps
// a tag. The limits come from the engine and the outputs: per-channel chains
// and the matrix stop at 32 channels, the outputs' PCM rates at 1536 kHz and
// their 1-bit rates at 49.152 MHz, the engine's integer words at 32 bits.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "base/Exception.h"

// A source beyond what the player plays; its detail is in a person's words
// and names the field ("65535 channels, more than the player plays (at most
// 32)"). Readers let it pass through their own prefixes: RefusalOf finds it.
class clXPlayable : public clException
{
public:
    using clException::clException;
};

class clPlayable
{
public:
    static constexpr unsigned kMaxChannels = 32;
    // PCM from 8 kHz (telephone speech, the lowest rate sound is kept at)
    // to the highest rate an output offers.
    static constexpr uint32_t kMinRatePCM = 8000;
    static constexpr uint32_t kMaxRatePCM = 1536000;
    // The 1-bit rates the outputs offer, DSD64 of 32 kHz to DSD1024 of 48 kHz.
    static constexpr uint32_t kMinRateDSD = 2048000;
    static constexpr uint32_t kMaxRateDSD = 49152000;
    // Integer samples reach the engine as 32-bit words; floats are 32 or 64 bits.
    static constexpr unsigned kMaxBitsInteger = 32;
    static constexpr unsigned kMaxBitsFloat = 64;
    // Bytes a channel of one block of a DSD container: 1/75 s at the highest
    // 1-bit rate, what the engine reads of a DSDIFF file at that rate.
    static constexpr uint32_t kMaxBlockDSD = kMaxRateDSD / 600;
    // A tag (and the picture inside it) held in memory; a larger one is
    // passed over and the music plays without it.
    static constexpr uint64_t kMaxTagBytes = 64ull << 20;
    static constexpr uint64_t kMaxPictureBytes = kMaxTagBytes;

    // Each throws clXPlayable with the words when the value is beyond what
    // the player plays, and does nothing otherwise.
    static void CheckChannels(uint64_t uChannels);
    // bSDM: a 1-bit rate.
    static void CheckRate(uint64_t uRate, bool bSDM);
    static void CheckBits(uint64_t uBits, bool bFloat);
    static void CheckBlockDSD(uint64_t uBytes);
    // A source whose stated sound holds not one whole frame (of 1-bit
    // sources, a byte of every channel) plays nothing at all.
    static void CheckMusic(uint64_t uFrames);

    // The words of a refusal anywhere in the chain of x (as the checks
    // above throw it, under any prefixes); empty for any other failure.
    static std::string RefusalOf(const std::exception &x);
};
