#include "transports/KeptReads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void clKeptReads::Forget()
{
    sizeHead = 0;
    sizeUsed = 0;
    sizeReplay = 0;
    uEnd = 0;
}

void clKeptReads::Keep(const unsigned char *pucData, size_t sizeBytes, uint64_t uEndNew, size_t sizeGrainP,
                       uint64_t uPerGrainP, uint64_t uRate)
{
    if (sizeGrainP == 0 || uPerGrainP == 0)
    {
        Forget();
        return;
    }
    if (sizeGrainP != sizeGrain || uPerGrainP != uPerGrain)
    {
        sizeGrain = sizeGrainP;
        uPerGrain = uPerGrainP;
        const double dGrains = std::ceil(kSeconds * static_cast<double>(uRate) / static_cast<double>(uPerGrain));
        const size_t sizeGrains =
            std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(dGrains), kMostBytes / sizeGrain));
        sizeCapacity = sizeGrains * sizeGrain;
        vecRing.clear();
        vecRing.shrink_to_fit();
        Forget();
    }
    // A read that ends inside a grain ended the track: nothing after it
    // follows on, and its place is not that of a whole grain.
    if (sizeBytes % sizeGrain != 0)
    {
        Forget();
        return;
    }
    if (sizeBytes == 0)
        return;
    const uint64_t uPlaces = static_cast<uint64_t>(sizeBytes / sizeGrain) * uPerGrain;
    // What does not follow on from the kept reads (the stream moved
    // meanwhile) begins them anew; so does a read while a replay stands,
    // which cannot come from the live stream.
    if (uEndNew < uPlaces || (sizeUsed != 0 && (uEndNew - uPlaces != uEnd || Replaying())))
        Forget();
    if (vecRing.size() != sizeCapacity)
        vecRing.assign(sizeCapacity, 0);
    if (sizeBytes >= sizeCapacity)
    {
        std::memcpy(vecRing.data(), pucData + (sizeBytes - sizeCapacity), sizeCapacity);
        sizeHead = 0;
        sizeUsed = sizeCapacity;
    }
    else
    {
        // The oldest give way to what came now.
        const size_t sizeOver = sizeUsed + sizeBytes > sizeCapacity ? sizeUsed + sizeBytes - sizeCapacity : 0;
        sizeHead = (sizeHead + sizeOver) % sizeCapacity;
        sizeUsed -= sizeOver;
        const size_t sizeAt = (sizeHead + sizeUsed) % sizeCapacity;
        const size_t sizeFirst = std::min(sizeBytes, sizeCapacity - sizeAt);
        std::memcpy(vecRing.data() + sizeAt, pucData, sizeFirst);
        std::memcpy(vecRing.data(), pucData + sizeFirst, sizeBytes - sizeFirst);
        sizeUsed += sizeBytes;
    }
    sizeReplay = sizeUsed;
    uEnd = uEndNew;
}

bool clKeptReads::ReturnTo(uint64_t uAt, size_t sizeGrainNow, uint64_t uPerGrainNow, uint64_t &uLanded)
{
    // Kept in another format (the track changed it since) is not this one.
    if (sizeUsed == 0 || sizeGrain == 0 || sizeGrainNow != sizeGrain || uPerGrainNow != uPerGrain)
        return false;
    const uint64_t uOldest = uEnd - static_cast<uint64_t>(sizeUsed / sizeGrain) * uPerGrain;
    if (uAt < uOldest || uAt > uEnd)
        return false;
    const uint64_t uGrains = (uAt - uOldest) / uPerGrain;
    sizeReplay = static_cast<size_t>(uGrains) * sizeGrain;
    uLanded = uOldest + uGrains * uPerGrain;
    return true;
}

size_t clKeptReads::Peek(unsigned char *pucOut, size_t sizeMax) const
{
    if (!Replaying())
        return 0;
    const size_t sizeCopy = std::min(sizeMax - sizeMax % sizeGrain, sizeUsed - sizeReplay);
    const size_t sizeAt = (sizeHead + sizeReplay) % sizeCapacity;
    const size_t sizeFirst = std::min(sizeCopy, sizeCapacity - sizeAt);
    std::memcpy(pucOut, vecRing.data() + sizeAt, sizeFirst);
    std::memcpy(pucOut + sizeFirst, vecRing.data(), sizeCopy - sizeFirst);
    return sizeCopy;
}

uint64_t clKeptReads::Take(size_t sizeBytes)
{
    if (sizeGrain == 0)
        return 0;
    sizeBytes = std::min(sizeBytes - sizeBytes % sizeGrain, sizeUsed - sizeReplay);
    sizeReplay += sizeBytes;
    return static_cast<uint64_t>(sizeBytes / sizeGrain) * uPerGrain;
}
