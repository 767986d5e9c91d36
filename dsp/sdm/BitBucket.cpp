/*
 * Sets up the ring that Push runs on. Push updates the count of ones by difference only, so ring,
 * count and leaving bit must all start at zero together.
 */
#include "dsp/sdm/BitBucket.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "dsp/core/DSPOp.h"

void clBitBucket::Initialize(long lNewWindow)
{
    // Tested before any field changes, so a refused window leaves the old ring usable.
    if (lNewWindow < 1)
        throw std::invalid_argument("clBitBucket::Initialize(): lWindow < 1");
    const long lNewRing = clDSPOp::ToPowerOfTwo(lNewWindow);
    pBits = static_cast<uint8_t *>(Storage.SetSize(lNewRing, 64UL));
    std::memset(pBits, 0, static_cast<size_t>(lNewRing));
    lWindow = lNewWindow;
    lRingSize = lNewRing;
    lPos = 0;
    ulOnes = 0;
    ucLeaving = 0;
}

void clBitBucket::ThrowNotInitialized(const char *cpMethod)
{
    throw std::runtime_error(std::string("clBitBucket::") + cpMethod + "(): not initialized");
}
