// Where the seek operations of the file transports land: distances are the
// argument's magnitude in seconds times the rate, in 64 bits, and a target
// stays inside the track.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace seek_target
{

inline uint64_t Distance(int iSeconds, uint32_t uRate)
{
    return static_cast<uint64_t>(std::llabs(static_cast<long long>(iSeconds))) * uRate;
}

// The frame at dSeconds (not below zero).
inline uint64_t FrameAt(double dSeconds, uint32_t uRate)
{
    return dSeconds > 0.0 ? static_cast<uint64_t>(dSeconds * uRate) : 0;
}

inline uint64_t Backward(uint64_t uPosition, uint64_t uDistance)
{
    return uPosition > uDistance ? uPosition - uDistance : 0;
}

// At most the last frame; a length of 0 (not stated) leaves the target
// unclamped.
inline uint64_t Forward(uint64_t uPosition, uint64_t uDistance, uint64_t uLength)
{
    return std::min(uPosition + uDistance, uLength - 1);
}

inline uint64_t To(uint64_t uDistance, uint64_t uLength)
{
    return std::min(uDistance, uLength - 1);
}

}  // namespace seek_target
