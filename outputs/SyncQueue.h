// clSyncQueue: the ring with a running flag, a mutex and two conditions; the
// hand-over point between the playback thread, which writes and may wait, and
// the device thread, which reads with TryPullAsync and never waits.
#pragma once

#include <atomic>

#include "base/Mutex.h"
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

    // The fill as another thread sees it while the device thread pulls.
    unsigned long GetUsedSync()
    {
        clSafeMutex guard(mtxQueue);
        guard.Wait();
        return clQueue<T>::GetUsed();
    }

    virtual bool Push(const T &item)
    {
        return PushWith([&] { return clQueue<T>::TryPush(item); }, false, 0);
    }
    virtual bool Push(const T &item, unsigned int uiTimeout)
    {
        return PushWith([&] { return clQueue<T>::TryPush(item); }, true, uiTimeout);
    }
    virtual bool Push(const T *pSrc, unsigned long sizeCount)
    {
        return PushWith([&] { return clQueue<T>::TryPush(pSrc, sizeCount); }, false, 0);
    }
    virtual bool Push(const T *pSrc, unsigned long sizeCount, unsigned int uiTimeout)
    {
        return PushWith([&] { return clQueue<T>::TryPush(pSrc, sizeCount); }, true, uiTimeout);
    }

    // Push with the items made in place under the queue's lock (see
    // clQueue::TryWrite); waits for room as the timed Push does.
    template <class FnWrite>
    bool PushWrite(unsigned long sizeCount, unsigned int uiTimeout, FnWrite &&fnWrite)
    {
        return PushWith([&] { return clQueue<T>::TryWrite(sizeCount, fnWrite); }, true, uiTimeout);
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

private:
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

    // A waiter that wakes to a stop passes the wake-up on before it leaves,
    // so a stop reaches every waiter although a notification wakes only one.
    template <typename Attempt>
    bool PushWith(Attempt fnAttempt, bool bTimed, unsigned int uiTimeout)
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
            if (!WaitOn(condSpace, bTimed, uiTimeout))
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
            condSpace.Notify();
            return 0;
        }
        return bState.load() ? 1 : 2;
    }

    std::atomic<bool> bState;
    std::atomic<bool> bRefused{false};
    clMutex mtxQueue;
    clCondition condSpace;
    clCondition condData;
};
