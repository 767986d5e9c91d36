// The key that the network output and its endpoints share for the peer
// authentication. One constant of the program, kept here and nowhere else;
// it is never logged.
#pragma once

#include <cstdint>

namespace vlt_net
{

inline constexpr uint8_t AUTH_KEY[16] = {0x5B, 0xC1, 0x37, 0x8E, 0x02, 0xD4, 0x69, 0xA3, 0xF0, 0x1C, 0x8B,
    0x47, 0xE5, 0x2D, 0x96, 0x70};

}   // namespace vlt_net
