// Helpers shared by the cipher and the hash: multiplication in GF(2^8) with
// the reduction polynomial x^8 + x^4 + x^3 + x^2 + 1 that both use, and the
// wipe that keeps key material from lingering in freed memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlt_crypto
{

constexpr uint8_t GfMul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b != 0)
    {
        if (b & 1)
            r ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return r;
}

inline void Wipe(void *p, size_t size, uint8_t ucValue = 0)
{
    volatile uint8_t *vp = static_cast<volatile uint8_t *>(p);
    for (size_t i = 0; i < size; i++)
        vp[i] = ucValue;
}

}   // namespace vlt_crypto
