// The modulator's stability monitor and the delay line of its output bits:
// every decided bit enters a ring of W positions, the bit that entered W - 1
// steps earlier leaves and is the one emitted, and the count of ones in the
// ring shows at once when the loop has run into long stretches of equal bits.
// Because the output lags by the ring, a restart of the loop replaces the
// suspect bits before any of them is emitted.
#pragma once

#include <cstdint>

#include "base/Alloc.h"

class clBitBucket
{
public:
    clBitBucket() = default;
    virtual ~clBitBucket() = default;
    clBitBucket(const clBitBucket &) = delete;
    clBitBucket &operator=(const clBitBucket &) = delete;

    // Window of lNewWindow bits (>= 1), all 0. Throws std::invalid_argument
    // for a smaller window.
    void Initialize(long lNewWindow);
    // The bit enters; returns the bit that entered W - 1 steps before it.
    // Throws std::runtime_error before Initialize.
    uint8_t Push(uint8_t ucBit)
    {
        if (pBits == nullptr) [[unlikely]]
            ThrowNotInitialized("Push");
        ulOnes = ulOnes + ucBit - ucLeaving;
        pBits[lPos] = ucBit;
        lPos = (lPos + 1 == lWindow) ? 0 : lPos + 1;
        ucLeaving = pBits[lPos];
        return ucLeaving;
    }

    // The ring's fields, advanced in place by the modulator loops.
    int64_t lPos = 0;
    int64_t lWindow = 0;
    int64_t lRingSize = 0;
    uint64_t ulOnes = 0;
    uint8_t ucLeaving = 0;
    uint8_t *pBits = nullptr;

private:
    [[noreturn]] static void ThrowNotInitialized(const char *cpMethod);

    clAlignedAlloc Storage;
};
