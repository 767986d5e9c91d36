/*
 * Keeps a record of the periods handed to an audio device and turns the device's frame count back
 * into a position in the queue. On the device thread At comes first in a period and fixes dNext,
 * the place where Handed then files that period. PCM words go into a ring indexed by output frame;
 * when the device's count steps back, At copies them from the ring into a second buffer, which
 * ServeGivenBack empties. QueueAt and PlayedOut search the same list of periods from its newest
 * end, and each method holds the one mutex throughout.
 */
#include "outputs/core/HandedPeriods.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void clHandedPeriods::Reset(bool bSDMQueue, unsigned int uChannelsP, unsigned long ulKeepFrames)
{
    const std::lock_guard<std::mutex> lock(mtx);
    bSDM = bSDMQueue;
    uChannels = uChannelsP;
    // Without channels nothing is kept, and a zero here also keeps Handed from taking a frame
    // modulo zero.
    ulKeep = uChannels > 0 ? ulKeepFrames : 0;
    // Sized here, not on the device's thread.
    vecWords.assign(static_cast<size_t>(ulKeep) * uChannels, 0);
    vecGivenBack.clear();
    vecGivenBack.reserve(vecWords.size());
    sizeGivenBackAt = 0;
    ullGivenBackFrom = 0;
    dqPeriods.clear();
    dNext = 0.0;
    ullQueueEnd = 0;
    bAny = false;
}

unsigned long clHandedPeriods::KeptFrames() const
{
    const std::lock_guard<std::mutex> lock(mtx);
    return ulKeep;
}

bool clHandedPeriods::At(double dOutputTime)
{
    const std::lock_guard<std::mutex> lock(mtx);
    // A count ahead of dNext is taken as it is and leaves a gap: with dNext 1024 and a count of
    // 1500, the next period lies at 1500.
    if (dOutputTime >= dNext)
    {
        dNext = dOutputTime;
        return false;
    }
    // Given back: the music of the periods from dOutputTime on, in order,
    // goes before what was given back earlier and is still to be served.
    std::vector<int> vecBack;
    vecBack.reserve(vecWords.size());
    bool bFirst = true;
    uint64_t ullFrom = ullGivenBackFrom + sizeGivenBackAt;
    // The ring holds only the ulKeep frames before dNext. A period whose wanted part starts
    // earlier is partly overwritten, so it is passed over whole.
    const double dOldest = dNext - static_cast<double>(ulKeep);
    auto it = std::find_if(dqPeriods.begin(), dqPeriods.end(), [&](const stPeriod &Period) {
        return Period.dAt + static_cast<double>(Period.ulFrames) > dOutputTime;
    });
    const auto itFirst = it;
    for (; it != dqPeriods.end(); ++it)
    {
        // Frames of this period that lie before the place given back. A period at 1000 with 480
        // frames and 960 items, cut at 1100, gives ulCut 100: 380 frames are copied, and the
        // queue's count starts 200 items in.
        const auto ulCut = static_cast<unsigned long>(std::max(0.0, dOutputTime - it->dAt));
        if (!it->bWords || !it->bMusic || it->dAt + static_cast<double>(ulCut) < dOldest)
            continue;
        if (bFirst)
            ullFrom = it->ullQueueFrom + it->ullItems * ulCut / std::max(1ul, it->ulFrames);
        bFirst = false;
        for (unsigned long f = ulCut; f < it->ulFrames; f++)
        {
            const auto ullFrame = static_cast<uint64_t>(it->dAt) + f;
            const int *piFrame = vecWords.data() + (ullFrame % ulKeep) * uChannels;
            vecBack.insert(vecBack.end(), piFrame, piFrame + uChannels);
        }
    }
    // The period that began before the place given back keeps its start.
    auto itErase = itFirst;
    if (itFirst != dqPeriods.end() && itFirst->dAt < dOutputTime)
    {
        const auto ulKept = static_cast<unsigned long>(dOutputTime - itFirst->dAt);
        // Items are scaled before ulFrames is overwritten, since the share is taken of the old
        // length.
        itFirst->ullItems = itFirst->ullItems * ulKept / std::max(1ul, itFirst->ulFrames);
        itFirst->ulFrames = ulKept;
        ++itErase;
    }
    dqPeriods.erase(itErase, dqPeriods.end());
    vecBack.insert(vecBack.end(), vecGivenBack.begin() + static_cast<long>(sizeGivenBackAt), vecGivenBack.end());
    vecGivenBack.swap(vecBack);
    sizeGivenBackAt = 0;
    ullGivenBackFrom = ullFrom;
    // Handed places silence at this count, so it has to step back together with the periods.
    ullQueueEnd = dqPeriods.empty() ? ullFrom : dqPeriods.back().ullQueueFrom + dqPeriods.back().ullItems;
    dNext = dOutputTime;
    // False also when only silence or periods without words were taken back, though these are
    // erased all the same.
    return !bFirst;
}

unsigned long clHandedPeriods::GivenBack() const
{
    const std::lock_guard<std::mutex> lock(mtx);
    return uChannels > 0 ? static_cast<unsigned long>((vecGivenBack.size() - sizeGivenBackAt) / uChannels) : 0;
}

unsigned long clHandedPeriods::ServeGivenBack(int *piWords, unsigned long ulFrames, uint64_t &ullQueueFrom)
{
    const std::lock_guard<std::mutex> lock(mtx);
    if (uChannels == 0)
        return 0;
    const auto ulHave = static_cast<unsigned long>((vecGivenBack.size() - sizeGivenBackAt) / uChannels);
    const unsigned long ulServed = std::min(ulFrames, ulHave);
    const size_t sizeItems = static_cast<size_t>(ulServed) * uChannels;
    std::memcpy(piWords, vecGivenBack.data() + sizeGivenBackAt, sizeItems * sizeof(int));
    // One word stands for one queue item, so the offset in words is added to the count directly.
    ullQueueFrom = ullGivenBackFrom + sizeGivenBackAt;
    sizeGivenBackAt += sizeItems;
    if (sizeGivenBackAt >= vecGivenBack.size())
    {
        vecGivenBack.clear();
        sizeGivenBackAt = 0;
    }
    return ulServed;
}

void clHandedPeriods::DropGivenBack()
{
    const std::lock_guard<std::mutex> lock(mtx);
    vecGivenBack.clear();
    sizeGivenBackAt = 0;
}

void clHandedPeriods::Handed(unsigned long ulFrames, uint64_t ullQueueFrom, uint64_t ullItems, bool bMusic,
    const int *piWords)
{
    const std::lock_guard<std::mutex> lock(mtx);
    // Silence stands where the music before it ended, whatever the queue
    // dropped since: that is what was heard last.
    if (ullItems == 0 && bAny)
        ullQueueFrom = ullQueueEnd;
    const bool bWords = piWords != nullptr && ulKeep > 0;
    // The period is filed at dNext, so At must have run for it before.
    dqPeriods.push_back({dNext, ulFrames, ullQueueFrom, ullItems, bMusic, bWords});
    if (bWords)
        for (unsigned long f = 0; f < ulFrames; f++)
        {
            const auto ullFrame = static_cast<uint64_t>(dNext) + f;
            std::memcpy(vecWords.data() + (ullFrame % ulKeep) * uChannels, piWords + static_cast<size_t>(f) * uChannels,
                uChannels * sizeof(int));
        }
    if (dqPeriods.size() > PERIODS_KEPT)
        dqPeriods.pop_front();
    ullQueueEnd = ullQueueFrom + ullItems;
    dNext += static_cast<double>(ulFrames);
    bAny = true;
}

bool clHandedPeriods::QueueAt(bool bSDMQueue, double dPlayed, uint64_t &ullQueue) const
{
    const std::lock_guard<std::mutex> lock(mtx);
    if (!bAny || bSDMQueue != bSDM || dqPeriods.empty())
        return false;
    const auto it = std::find_if(dqPeriods.rbegin(), dqPeriods.rend(),
        [&](const stPeriod &Period) { return Period.dAt <= dPlayed; });
    if (it == dqPeriods.rend())
    {
        ullQueue = dqPeriods.front().ullQueueFrom;
        return true;
    }
    // Past the period's end the answer stays at that end. With 480 frames, 960 items and two
    // channels, 10.5 frames in give 21 items, cut to 20 below.
    const double dIn = std::min(static_cast<double>(it->ulFrames), dPlayed - it->dAt);
    auto ullIn = static_cast<uint64_t>(static_cast<double>(it->ullItems) * dIn /
                                       static_cast<double>(std::max(1ul, it->ulFrames)));
    // Whole frames of the queue.
    if (uChannels > 1)
        ullIn -= ullIn % uChannels;
    ullQueue = it->ullQueueFrom + ullIn;
    return true;
}

bool clHandedPeriods::PlayedOut(double dPlayed) const
{
    const std::lock_guard<std::mutex> lock(mtx);
    // The newest period of music decides; silence handed after it is not waited for.
    const auto it = std::find_if(dqPeriods.rbegin(), dqPeriods.rend(), [](const stPeriod &Period) { return Period.bMusic; });
    return it == dqPeriods.rend() || dPlayed >= it->dAt + static_cast<double>(it->ulFrames);
}
