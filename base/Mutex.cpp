#include "base/Mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "base/Exception.h"

namespace
{

// A destructor cannot report: a failing destroy means a broken invariant
// (a locked mutex, a condition with waiters), so the process ends here.
[[noreturn]] void EndInDestructor(const char *cpMessage, int iErr, bool bWithText)
{
    if (bWithText)
        std::fprintf(stderr, "%s: %s\n", cpMessage, std::strerror(iErr));
    else
        std::fprintf(stderr, "%s\n", cpMessage);
    std::terminate();
}

}  // namespace

// --- clMutex ---------------------------------------------------------------

clMutex::clMutex()
{
    int iErr = pthread_mutex_init(&mtxHandle, nullptr);
    if (iErr != 0)
        throw clException("clMutex::clMutex(): pthread_mutex_init()", iErr);
}

clMutex::~clMutex()
{
    int iErr = pthread_mutex_destroy(&mtxHandle);
    if (iErr != 0)
        EndInDestructor("clMutex::~clMutex(): pthread_mutex_destroy()", iErr, true);
}

void clMutex::Wait()
{
    int iErr = pthread_mutex_lock(&mtxHandle);
    if (iErr != 0)
        throw clException("clMutex::Wait(): pthread_mutex_lock()", iErr);
}

bool clMutex::TryWait()
{
    int iErr = pthread_mutex_trylock(&mtxHandle);
    if (iErr == EBUSY)
        return false;
    if (iErr != 0)
        throw clException("clMutex::TryWait(): pthread_mutex_trylock()", iErr);
    return true;
}

void clMutex::Release()
{
    int iErr = pthread_mutex_unlock(&mtxHandle);
    if (iErr != 0)
        throw clException("clMutex::Release(): pthread_mutex_unlock()", iErr);
}

// --- clSafeMutex -----------------------------------------------------------

clSafeMutex::~clSafeMutex()
{
    if (!bLocked)
        return;
    int iErr = pthread_mutex_unlock(&pMutex->mtxHandle);
    if (iErr != 0)
        EndInDestructor("clMutex::Release(): pthread_mutex_unlock()", iErr, true);
}

void clSafeMutex::Wait()
{
    if (bLocked)
        throw std::runtime_error("DEADLOCK DETECTED! Attempt to recursively lock mutex!");
    pMutex->Wait();
    bLocked = true;
}

void clSafeMutex::Release()
{
    if (!bLocked)
        throw std::runtime_error("Trying to unlock non-locked mutex!");
    pMutex->Release();
    bLocked = false;
}

// --- clCondition -----------------------------------------------------------

clCondition::clCondition()
{
    pthread_condattr_t attrCond;
    int iErr = pthread_condattr_init(&attrCond);
    if (iErr == 0)
    {
        iErr = pthread_condattr_setclock(&attrCond, CLOCK_MONOTONIC);
        if (iErr == 0)
            iErr = pthread_cond_init(&condHandle, &attrCond);
        pthread_condattr_destroy(&attrCond);
    }
    if (iErr != 0)
        throw clException("clCondition::clCondition(): pthread_cond_init()", iErr);
}

clCondition::~clCondition()
{
    int iErr = pthread_cond_destroy(&condHandle);
    if (iErr != 0)
        EndInDestructor("clCondition::~clCondition(): pthread_cond_destroy()", iErr, true);
}

void clCondition::Wait(clMutex &mtxLocked)
{
    int iErr = pthread_cond_wait(&condHandle, &mtxLocked.mtxHandle);
    if (iErr != 0)
        throw clException("clCondition::Wait(): pthread_cond_wait()", iErr);
}

bool clCondition::Wait(clMutex &mtxLocked, unsigned int uMs)
{
    // The time-out counts from this call: the deadline is fixed now.
    struct timespec sDeadline;
    clock_gettime(CLOCK_MONOTONIC, &sDeadline);
    sDeadline.tv_sec += uMs / 1000;
    sDeadline.tv_nsec += static_cast<long>(uMs % 1000) * 1000000L;
    if (sDeadline.tv_nsec >= 1000000000L)
    {
        sDeadline.tv_sec += 1;
        sDeadline.tv_nsec -= 1000000000L;
    }
    int iErr = pthread_cond_timedwait(&condHandle, &mtxLocked.mtxHandle, &sDeadline);
    if (iErr == 0)
        return true;
    if (iErr == ETIMEDOUT)
        return false;
    throw clException("clCondition::Wait(): pthread_cond_timedwait()", iErr);
}

void clCondition::Notify()
{
    int iErr = pthread_cond_signal(&condHandle);
    if (iErr != 0)
        throw clException("clCondition::Notify(): pthread_cond_signal()", iErr);
}

// --- clSemaphore -----------------------------------------------------------

clSemaphore::clSemaphore() : ulCount(0), ulTicketNext(0), ulTicketServe(0)
{
    if (pthread_mutex_init(&mtxCount, nullptr) != 0)
        throw clException("clSemaphore::clSemaphore(): semaphore_create()");
    if (pthread_cond_init(&condCount, nullptr) != 0)
    {
        pthread_mutex_destroy(&mtxCount);
        throw clException("clSemaphore::clSemaphore(): semaphore_create()");
    }
}

clSemaphore::~clSemaphore()
{
    if (pthread_cond_destroy(&condCount) != 0 || pthread_mutex_destroy(&mtxCount) != 0)
        EndInDestructor("clSemaphore::~clSemaphore(): semaphore_destroy()", 0, false);
}

namespace
{

// A semaphore wait is no cancellation point: a cancellation striking inside
// the condition wait would unwind with the semaphore's mutex held and its
// ticket drawn, and every later user would block for ever.
class clNoCancelScope
{
public:
    clNoCancelScope() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &iOldState); }
    ~clNoCancelScope() { pthread_setcancelstate(iOldState, nullptr); }

private:
    int iOldState = PTHREAD_CANCEL_ENABLE;
};

}  // namespace

void clSemaphore::Wait()
{
    clNoCancelScope noCancel;
    if (pthread_mutex_lock(&mtxCount) != 0)
        throw clException("clSemaphore::Wait(): semaphore_wait()");
    const unsigned long ulTicket = ulTicketNext++;
    while (ulCount == 0 || ulTicketServe != ulTicket)
    {
        if (pthread_cond_wait(&condCount, &mtxCount) != 0)
        {
            // Give the ticket up so that later waiters are not stuck
            // behind it; only a broken invariant gets here.
            pthread_mutex_unlock(&mtxCount);
            throw clException("clSemaphore::Wait(): semaphore_wait()");
        }
    }
    ulCount--;
    ulTicketServe++;
    // Units left and someone in line: let the next ticket holder look.
    const bool bWakeNext = (ulCount > 0 && ulTicketNext != ulTicketServe);
    if (bWakeNext)
        pthread_cond_broadcast(&condCount);
    pthread_mutex_unlock(&mtxCount);
}

void clSemaphore::Post()
{
    if (pthread_mutex_lock(&mtxCount) != 0)
        throw clException("clSemaphore::Post(): semaphore_signal()");
    ulCount++;
    int iErr = 0;
    if (ulTicketNext != ulTicketServe)
    {
        // Only the front ticket may proceed; with a single waiter a signal
        // is enough, otherwise all must look to find the front one.
        iErr = (ulTicketNext - ulTicketServe == 1) ? pthread_cond_signal(&condCount)
                                                   : pthread_cond_broadcast(&condCount);
    }
    pthread_mutex_unlock(&mtxCount);
    if (iErr != 0)
        throw clException("clSemaphore::Post(): semaphore_signal()");
}

// --- uSleep ----------------------------------------------------------------

void uSleep(long lUsec)
{
    if (lUsec <= 0)
        return;
    struct timespec sDelay;
    sDelay.tv_sec = lUsec / 1000000L;
    sDelay.tv_nsec = (lUsec % 1000000L) * 1000L;
    // An interrupted sleep simply ends early: the remainder is not slept.
    nanosleep(&sDelay, nullptr);
}
