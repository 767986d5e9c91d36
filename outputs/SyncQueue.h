// clSyncQueue: the ring with a running flag, a mutex and two conditions; the
// hand-over point between the playback thread, which writes and may wait, and
// the device thread, which reads with TryPullAsync and never waits.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>

#include "base/Mutex.h"
#include "base/RunningClock.h"
#include "outputs/Queue.h"

template <typename T>
class clSyncQueue : public clQueue<T>
{
public:
    explicit clSyncQueue(bool bStateP) : bState(bStateP) {}
    ~clSyncQueue() override = default;

    bool TryPush(const T &item) override
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        if (!bState.load())
            return false;
        if (!clQueue<T>::TryPush(item))
            return false;
        condData.Notify();
        return true;
    }

    bool TryPush(const T *pSrc, unsigned long sizeCount) override
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        if (!bState.load())
            return false;
        if (!clQueue<T>::TryPush(pSrc, sizeCount))
            return false;
        condData.Notify();
        return true;
    }

    using clQueue<T>::TryPull;

    // false stops the stream: writes are refused from now on and every
    // waiter wakes. The flag changes and the wake-ups go out under the queue's
    // mutex, so a writer that has just found the queue full cannot miss them
    // and sleep on.
    virtual void SetState(bool bStateP)
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        bState.store(bStateP);
        if (!bStateP)
        {
            condSpace.Notify();
            condData.Notify();
        }
    }

    virtual bool GetState() { return bState.load(); }
    // How many reads took items so far: whether the reader still takes.
    unsigned long GetPulls() const { return ulPulls.load(); }

    // While set, every write fails at once and a writer waiting for room
    // gives up, without the running state (what the device side sees)
    // changing: a stop can take the writer out before it stops the stream.
    void SetRefused(bool bRefusedP)
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        bRefused.store(bRefusedP);
        if (bRefusedP)
            condSpace.Notify();
    }

    // Everything the queue holds is thrown away unheard; a writer waiting
    // for room finds it.
    void Drop()
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        clQueue<T>::Skip(this->sizeUsed);
        guard.Release();
        condSpace.Notify();
    }

    // The fill as another thread sees it while the device thread pulls.
    unsigned long GetUsedSync()
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        return clQueue<T>::GetUsed();
    }
    // Items written and items taken since the queue was sized or filled, as
    // one pair the device thread cannot move between.
    void GetCountsSync(uint64_t &ullPushedOut, uint64_t &ullPulledOut)
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        ullPushedOut = this->ullPushed;
        ullPulledOut = this->ullPulled;
    }

    virtual bool Push(const T &item)
    {
        return PushWith(1, [&] { return clQueue<T>::TryPush(item); }, false, 0);
    }
    virtual bool Push(const T &item, unsigned int uiTimeout)
    {
        return PushWith(1, [&] { return clQueue<T>::TryPush(item); }, true, uiTimeout);
    }
    virtual bool Push(const T *pSrc, unsigned long sizeCount)
    {
        return PushWith(sizeCount, [&] { return clQueue<T>::TryPush(pSrc, sizeCount); }, false, 0);
    }
    virtual bool Push(const T *pSrc, unsigned long sizeCount, unsigned int uiTimeout)
    {
        return PushWith(sizeCount, [&] { return clQueue<T>::TryPush(pSrc, sizeCount); }, true, uiTimeout);
    }

    // Push with the items made in place under the queue's lock (see
    // clQueue::TryWrite); waits for room as the timed Push does.
    template <class FnWrite>
    bool PushWrite(unsigned long sizeCount, unsigned int uiTimeout, FnWrite &&fnWrite)
    {
        return PushWith(sizeCount, [&] { return clQueue<T>::TryWrite(sizeCount, fnWrite); }, true, uiTimeout);
    }

    virtual bool Pull(T &item)
    {
        return PullWith([&] { return clQueue<T>::TryPull(item); }, false, 0);
    }
    virtual bool Pull(T &item, unsigned int uiTimeout)
    {
        return PullWith([&] { return clQueue<T>::TryPull(item); }, true, uiTimeout);
    }
    virtual bool Pull(T *pDst, unsigned long sizeCount)
    {
        return PullWith([&] { return clQueue<T>::TryPull(pDst, sizeCount); }, false, 0);
    }
    virtual bool Pull(T *pDst, unsigned long sizeCount, unsigned int uiTimeout)
    {
        return PullWith([&] { return clQueue<T>::TryPull(pDst, sizeCount); }, true, uiTimeout);
    }

    // The device thread's read: 0 taken, 1 short while running (underrun),
    // 2 short and stopped (the stream has ended). Never waits.
    virtual int TryPullAsync(T &item)
    {
        return PullAsyncWith([&] { return clQueue<T>::TryPull(item); });
    }
    virtual int TryPullAsync(T *pDst, unsigned long sizeCount)
    {
        return PullAsyncWith([&] { return clQueue<T>::TryPull(pDst, sizeCount); });
    }
    // What the queue holds now is the lead-in of a start (silence before
    // the first write); no stretch is marked. Only while stopped.
    void MarkLeadIn()
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        ullLeadTo = this->ullPushed;
        ullPadFrom = ullPadTo = NO_MARK;
        bPadOpen.store(false, std::memory_order_release);
    }
    // The writer's items from now on are padding of its own (true) or its
    // stream again (false). The writer says so before every block: only a
    // change takes the lock the device thread pulls under.
    void MarkPadding(bool bPadding)
    {
        if (bPadOpen.load(std::memory_order_acquire) == bPadding)
            return;
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        if (bPadding)
        {
            ullPadFrom = this->ullPushed;
            ullPadTo = NO_MARK;
        }
        else
            ullPadTo = this->ullPushed;
        bPadOpen.store(bPadding, std::memory_order_release);
    }

    // The device thread's read of one period (sizeCount items): as
    // TryPullAsync, but once the stream has stopped, the last items, fewer
    // than a period, come with tFill after them (0): the end of the stream
    // is played, not left in the queue. 2 once nothing is left. pbPadding,
    // when given, tells whether all that was taken lies in the lead-in or in
    // a stretch the writer marked as padding; the end of a lead-in shorter
    // than the period is dropped, so that the period starts where the
    // writer's stream does.
    int TryPullPeriod(T *pDst, unsigned long sizeCount, const T &tFill, bool *pbPadding = nullptr)
    {
        if (pbPadding)
            *pbPadding = false;
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        if (pbPadding && this->ullPulled < ullLeadTo && ullLeadTo - this->ullPulled < sizeCount)
            clQueue<T>::Skip(static_cast<unsigned long>(ullLeadTo - this->ullPulled));
        unsigned long sizeTaken = sizeCount;
        if (!clQueue<T>::TryPull(pDst, sizeCount))
        {
            sizeTaken = this->sizeUsed;
            if (bState.load() || sizeTaken == 0)
                return bState.load() ? 1 : 2;
            clQueue<T>::TryPull(pDst, sizeTaken);
            std::fill(pDst + sizeTaken, pDst + sizeCount, tFill);
        }
        if (pbPadding)
        {
            const uint64_t ullEnd = this->ullPulled, ullFirst = ullEnd - sizeTaken;
            *pbPadding = ullEnd <= ullLeadTo || (ullFirst >= ullPadFrom && ullEnd <= ullPadTo);
        }
        const bool bWake = PulledLocked();
        guard.Release();
        if (bWake)
            condSpace.Notify();
        return 0;
    }

private:
    // The longest single wait of a timed writer: well below the clock's gap.
    static constexpr uint64_t WAIT_SLICE_MS = 250;

    // One wait on cond with mtxQueue held; false when the time-out ran out.
    bool WaitOn(clCondition &cond, bool bTimed, unsigned int uiTimeout)
    {
        if (!bTimed)
        {
            cond.Wait(mtxQueue);
            return true;
        }
        return uiTimeout != 0 && cond.Wait(mtxQueue, uiTimeout);
    }

    // A writer waits until its whole block fits, so it is woken once, when
    // the room is there, instead of at every pull of the device (each such
    // wake is a trip through the scheduler that finds too little room and
    // sleeps again). With more than one writer waiting, every pull wakes one
    // of them as before: the one woken may not be the one that fits.
    // Called with mtxQueue held, after a pull; true when a writer is to be
    // woken. The caller wakes it once it has let the lock go, so that the
    // writer does not wake only to wait for the lock.
    bool PulledLocked()
    {
        ulPulls.fetch_add(1, std::memory_order_relaxed);
        if (iWritersWaiting == 0)
            return false;
        return iWritersWaiting > 1 || this->sizeQueue - this->sizeUsed >= sizeRoomWanted;
    }

    // A timed wait for room ends only when no pull came for uiTimeout ms,
    // as if every pull had woken the writer and started its wait anew. Only
    // time in which this thread ran counts: it waits in slices, and a time
    // in which the process did not run (stopped, as Ctrl-Z does) is a gap
    // between two of them, in which the reader could not pull either.
    bool WaitForRoom(unsigned long sizeCount, bool bTimed, unsigned int uiTimeout)
    {
        if (bTimed && uiTimeout == 0)
            return false;
        iWritersWaiting++;
        sizeRoomWanted = sizeCount;
        struct stLeave
        {
            clSyncQueue &q;
            // Those still waiting need what they need: any pull wakes
            // one, which then says again how much.
            ~stLeave()
            {
                if (--q.iWritersWaiting > 0)
                    q.sizeRoomWanted = 0;
            }
        } leave{*this};
        if (!bTimed)
        {
            condSpace.Wait(mtxQueue);
            return true;
        }
        clRunningClock clockWait;
        unsigned long ulPullsSeen = ulPulls.load();
        const uint64_t ullLimit = uint64_t(uiTimeout) * 1000000ull;
        for (;;)
        {
            const uint64_t ullWaited = clockWait.Elapsed();
            if (ullWaited >= ullLimit)
                return false;
            const uint64_t ullSlice = std::min<uint64_t>(ullLimit - ullWaited, WAIT_SLICE_MS * 1000000ull);
            if (condSpace.Wait(mtxQueue, static_cast<unsigned int>((ullSlice + 999999ull) / 1000000ull)))
                return true;
            // A pull that made the room, or a stop, as the wait ran out.
            if (this->sizeQueue - this->sizeUsed >= sizeCount || !bState.load() || bRefused.load())
                return true;
            if (ulPulls.load() != ulPullsSeen)
            {
                ulPullsSeen = ulPulls.load();
                clockWait.Restart();
            }
        }
    }

    // A waiter that wakes to a stop passes the wake-up on before it leaves,
    // so a stop reaches every waiter although a notification wakes only one.
    template <typename Attempt>
    bool PushWith(unsigned long sizeCount, Attempt fnAttempt, bool bTimed, unsigned int uiTimeout)
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        if (!bState.load() || bRefused.load())
            return false;
        for (;;)
        {
            if (fnAttempt())
            {
                condData.Notify();
                return true;
            }
            if (!WaitForRoom(sizeCount, bTimed, uiTimeout))
                return false;
            if (!bState.load() || bRefused.load())
            {
                condSpace.Notify();
                return false;
            }
        }
    }

    template <typename Attempt>
    bool PullWith(Attempt fnAttempt, bool bTimed, unsigned int uiTimeout)
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        for (;;)
        {
            if (fnAttempt())
            {
                const bool bWake = PulledLocked();
                guard.Release();
                if (bWake)
                    condSpace.Notify();
                return true;
            }
            if (!bState.load())
            {
                condData.Notify();
                return false;
            }
            if (!WaitOn(condData, bTimed, uiTimeout))
                return false;
        }
    }

    template <typename Attempt>
    int PullAsyncWith(Attempt fnAttempt)
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        if (fnAttempt())
        {
            const bool bWake = PulledLocked();
            guard.Release();
            if (bWake)
                condSpace.Notify();
            return 0;
        }
        return bState.load() ? 1 : 2;
    }

    std::atomic<bool> bState;
    std::atomic<bool> bRefused{false};
    std::atomic<unsigned long> ulPulls{0};
    // The writers waiting for room and the room the last of them needs;
    // guarded by mtxQueue.
    int iWritersWaiting = 0;
    unsigned long sizeRoomWanted = 0;
    // Stream positions (items) of the lead-in's end and of the marked
    // stretch of padding; guarded by mtxQueue.
    static constexpr uint64_t NO_MARK = UINT64_MAX;
    uint64_t ullLeadTo = 0;
    uint64_t ullPadFrom = NO_MARK;
    uint64_t ullPadTo = NO_MARK;
    // Whether the stretch is open (ullPadFrom set, ullPadTo not): written
    // under mtxQueue, read by the writer without it.
    std::atomic<bool> bPadOpen{false};
    clMutex mtxQueue;
    clCondition condSpace;
    clCondition condData;
};
