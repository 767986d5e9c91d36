// clQueue: the fixed-capacity ring of samples between the playback thread and
// the device side of an output. It takes no lock and never blocks: clSyncQueue
// adds that. Instantiated for int (PCM words) and unsigned char (DSD bytes).
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/mman.h>

#include "base/Alloc.h"
#include "base/Exception.h"

template <typename T>
class clQueue
{
public:
    clQueue() = default;
    virtual ~clQueue() { Free(); }
    clQueue(const clQueue &) = delete;
    clQueue &operator=(const clQueue &) = delete;

    virtual bool TryPush(const T &item)
    {
        if (sizeQueue == 0)
            throw clXQueue("clQueue<>::TryPush(): sizeQueue == 0");
        if (sizeUsed == sizeQueue)
            return false;
        pItems[sizePushPos] = item;
        if (++sizePushPos == sizeQueue)
            sizePushPos = 0;
        sizeUsed++;
        ullPushed++;
        return true;
    }

    // All or nothing. A count of 0 changes nothing, sized or not (the wrap
    // arithmetic below must never see a capacity of 0).
    virtual bool TryPush(const T *pSrc, unsigned long sizeCount)
    {
        return TryWrite(sizeCount, [pSrc](T *pDst, unsigned long sizeFirst, unsigned long sizeRun) {
            std::memcpy(pDst, pSrc + sizeFirst, sizeRun * sizeof(T));
        });
    }

    // TryPush with the items made in place: fnWrite(pDst, sizeFirst, sizeRun)
    // writes items sizeFirst .. sizeFirst + sizeRun - 1 of the count at pDst,
    // called once, or twice when the room wraps.
    template <class FnWrite>
    bool TryWrite(unsigned long sizeCount, FnWrite &&fnWrite)
    {
        if (sizeCount > sizeQueue)
            throw clXQueue("clQueue<>::TryPush(): sizeCount > sizeQueue");
        if (sizeCount == 0)
            return true;
        if (sizeQueue - sizeUsed < sizeCount)
            return false;
        const unsigned long sizeFirst = std::min(sizeCount, sizeQueue - sizePushPos);
        fnWrite(pItems + sizePushPos, 0ul, sizeFirst);
        if (sizeFirst < sizeCount)
            fnWrite(pItems, sizeFirst, sizeCount - sizeFirst);
        sizePushPos = (sizePushPos + sizeCount) % sizeQueue;
        sizeUsed += sizeCount;
        ullPushed += sizeCount;
        return true;
    }

    virtual bool TryPull(T &item)
    {
        if (sizeQueue == 0)
            throw clXQueue("clQueue<>::TryPull(): sizeQueue == 0");
        if (sizeUsed == 0)
            return false;
        item = pItems[sizePullPos];
        if (++sizePullPos == sizeQueue)
            sizePullPos = 0;
        sizeUsed--;
        ullPulled++;
        return true;
    }

    virtual bool TryPull(T *pDst, unsigned long sizeCount)
    {
        if (sizeCount > sizeQueue)
            throw clXQueue("clQueue<>::TryPull(): sizeCount > sizeQueue");
        if (sizeCount == 0)
            return true;
        if (sizeUsed < sizeCount)
            return false;
        const unsigned long sizeFirst = std::min(sizeCount, sizeQueue - sizePullPos);
        std::memcpy(pDst, pItems + sizePullPos, sizeFirst * sizeof(T));
        if (sizeFirst < sizeCount)
            std::memcpy(pDst + sizeFirst, pItems, (sizeCount - sizeFirst) * sizeof(T));
        sizePullPos = (sizePullPos + sizeCount) % sizeQueue;
        sizeUsed -= sizeCount;
        ullPulled += sizeCount;
        return true;
    }

    // Drops the oldest sizeCount items (at most those there are).
    void Skip(unsigned long sizeCount)
    {
        sizeCount = std::min(sizeCount, sizeUsed);
        if (sizeCount == 0)
            return;
        sizePullPos = (sizePullPos + sizeCount) % sizeQueue;
        sizeUsed -= sizeCount;
        ullPulled += sizeCount;
    }

    void Free()
    {
        if (!pStorage)
            return;
        pStorage.reset();
        pItems = nullptr;
        sizeQueue = sizePushPos = sizePullPos = sizeUsed = 0;
        ullPushed = ullPulled = 0;
    }

    // Capacity sizeNew items, empty. The same capacity keeps the storage.
    void SetSize(unsigned long sizeNew)
    {
        if (sizeNew != sizeQueue)
        {
            Free();
            auto pNew = std::make_unique<clAlignedAlloc>();
            if (sizeNew > static_cast<unsigned long>(LONG_MAX) / sizeof(T))
                pNew->SetSize(-1L, 4096ul);   // throws the block's own error
            const unsigned long sizeBytes = sizeNew * sizeof(T);
            if (sizeBytes >= HUGE_PAGE)
            {
                // Whole huge pages: a second of queue at a high rate is
                // thousands of small pages, each slow to touch the first time.
                const unsigned long sizeRounded = (sizeBytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
                pNew->SetSize(static_cast<long>(sizeRounded), HUGE_PAGE);
                (void)madvise(pNew->GetData(), sizeRounded, MADV_HUGEPAGE);
            }
            else
                pNew->SetSize(static_cast<long>(sizeBytes), 4096ul);
            pItems = static_cast<T *>(pNew->GetData());
            pStorage = std::move(pNew);
            sizeQueue = sizeNew;
        }
        sizePushPos = sizePullPos = sizeUsed = 0;
        ullPushed = ullPulled = 0;
    }

    // Pins the storage so the real-time reader never waits for a page fault.
    void Lock()
    {
        if (pStorage)
            pStorage->Lock();
    }

    // Every slot holds tFill and the queue is full.
    void Fill(const T &tFill) { Fill(tFill, sizeQueue); }

    // The first sizeCount slots (at most the capacity) hold tFill and are
    // used; the rest is free room.
    void Fill(const T &tFill, unsigned long sizeCount)
    {
        sizePullPos = sizeUsed = 0;
        sizeCount = std::min(sizeCount, sizeQueue);
        for (unsigned long i = 0; i < sizeCount; i++)
            pItems[i] = tFill;
        sizeUsed = sizeCount;
        sizePushPos = sizeCount == sizeQueue ? 0 : sizeCount;
        ullPushed = sizeCount;
        ullPulled = 0;
    }

    unsigned long GetSize() const { return sizeQueue; }
    unsigned long GetUsed() const { return sizeUsed; }
    bool IsLocked() const { return pStorage && pStorage->IsLocked(); }
    const T *GetItems() const { return pItems; }
    // Items written and read since the queue was sized or filled: where in
    // the stream an item is. The writer reads the first, the reader the
    // second (each counts its own).
    uint64_t GetPushed() const { return ullPushed; }
    uint64_t GetPulled() const { return ullPulled; }

protected:
    static constexpr unsigned long HUGE_PAGE = 2ul << 20;
    unsigned long sizeQueue = 0;
    unsigned long sizePushPos = 0;
    unsigned long sizePullPos = 0;
    unsigned long sizeUsed = 0;
    uint64_t ullPushed = 0;
    uint64_t ullPulled = 0;
    std::unique_ptr<clAlignedAlloc> pStorage;
    T *pItems = nullptr;
};
