// Locks, lock guards, condition variables and counting semaphores.
#pragma once

#include <pthread.h>

class clCondition;

// Plain, non-recursive mutual-exclusion lock. Locked and unlocked through a
// clSafeMutex guard, never by hand.
class clMutex
{
public:
    clMutex();
    virtual ~clMutex();
    clMutex(const clMutex &) = delete;
    clMutex &operator=(const clMutex &) = delete;

    void Wait();
    // Locks only when the lock is free; false when another holder has it.
    bool TryWait();
    void Release();

private:
    friend class clCondition;
    friend class clSafeMutex;
    pthread_mutex_t mtxHandle;
};

// Lock guard bound to one clMutex: unlocks on every early return and on
// every exception that passes while it holds the lock.
class clSafeMutex
{
public:
    explicit clSafeMutex(clMutex &mtxBind) : bLocked(false), pMutex(&mtxBind) {}
    virtual ~clSafeMutex();
    clSafeMutex(const clSafeMutex &) = delete;
    clSafeMutex &operator=(const clSafeMutex &) = delete;

    void Wait();
    void Release();
    bool IsLocked() const { return bLocked; }

private:
    bool bLocked;
    clMutex *pMutex;
};

// Condition variable used with a separate clMutex. Time-outs run on the
// monotonic clock, so a change of the wall clock neither shortens nor
// stretches a wait.
class clCondition
{
public:
    clCondition();
    virtual ~clCondition();
    clCondition(const clCondition &) = delete;
    clCondition &operator=(const clCondition &) = delete;

    void Wait(clMutex &mtxLocked);
    // Returns false when uMs milliseconds passed without a wake-up.
    bool Wait(clMutex &mtxLocked, unsigned int uMs);
    void Notify();

private:
    pthread_cond_t condHandle;
};

// Counting semaphore starting at 0; waiters are served in arrival order.
class clSemaphore
{
public:
    clSemaphore();
    virtual ~clSemaphore();
    clSemaphore(const clSemaphore &) = delete;
    clSemaphore &operator=(const clSemaphore &) = delete;

    void Wait();
    void Post();

private:
    pthread_mutex_t mtxCount;
    pthread_cond_t condCount;
    unsigned long ulCount;
    // Tickets: a waiter draws ulTicketNext on arrival and may take a unit
    // only when its ticket equals ulTicketServe, which gives FIFO order.
    unsigned long ulTicketNext;
    unsigned long ulTicketServe;
};

// Suspends the calling thread for lUsec microseconds; a signal ends the
// sleep early.
void uSleep(long lUsec);
