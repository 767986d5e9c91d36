/*
 * Exercises the mutex guard, the condition, the semaphore and uSleep with real threads and the
 * steady clock. A clSafeMutex is built unlocked, takes its mutex on Wait and gives it back on
 * Release or in its destructor, while clCondition works on the clMutex itself, so the guard goes
 * on counting as locked during a condition wait. Several tests hand state to a helper thread,
 * confirm it through WaitFor or a join, and then check the outcome. Many waits have time bounds so
 * that a broken primitive gives a failure instead of a hang, though joins and untimed waits can
 * still block.
 */
#include "base/Mutex.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/Thread.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a measured span. The cast
// cuts fractions: 1499.9 ms counts as 1499.
long MillisSince(Clock::time_point tStart)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tStart).count());
}

// Polls a flag for at most lTimeoutMs; every wait loop of these tests is bounded.
bool WaitFor(const std::atomic<bool> &bFlag, long lTimeoutMs = 5000)
{
    const auto tStart = Clock::now();
    while (!bFlag.load())
    {
        if (MillisSince(tStart) > lTimeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True when another thread could take the lock right now.
bool IsFreeForOthers(clMutex &mtx)
{
    bool bFree = false;
    std::thread thr([&] {
        bFree = mtx.TryWait();
        if (bFree)
            mtx.Release();
    });
    thr.join();
    return bFree;
}

TEST(SafeMutex, GuardStatesAndMisuse)
{
    clMutex mtx;
    {
        clSafeMutex guard(mtx);
        // Building a guard does not lock, and destroying one that was never locked must leave the
        // mutex as it was.
        EXPECT_FALSE(guard.IsLocked());
    }
    EXPECT_TRUE(IsFreeForOthers(mtx));

    {
        clSafeMutex guard(mtx);
        guard.Wait();
        // A second Wait must not touch the mutex (it would block for ever).
        try
        {
            guard.Wait();
            FAIL() << "recursive lock accepted";
        }
        catch (const std::runtime_error &x)
        {
            EXPECT_STREQ("DEADLOCK DETECTED! Attempt to recursively lock mutex!", x.what());
        }
        EXPECT_TRUE(guard.IsLocked());
        EXPECT_FALSE(IsFreeForOthers(mtx));
    }
    // The guard's destructor unlocked it, exactly once.
    EXPECT_TRUE(IsFreeForOthers(mtx));

    clSafeMutex guard(mtx);
    try
    {
        guard.Release();
        FAIL() << "unlocking an unlocked guard accepted";
    }
    catch (const std::runtime_error &x)
    {
        EXPECT_STREQ("Trying to unlock non-locked mutex!", x.what());
    }
    // A guard can be reused: Release returns it to the unlocked state, so the next Wait is not
    // taken for a recursive one.
    for (int i = 0; i < 3; i++)
    {
        guard.Wait();
        EXPECT_FALSE(IsFreeForOthers(mtx));
        guard.Release();
        EXPECT_TRUE(IsFreeForOthers(mtx));
    }
}

TEST(SafeMutex, ExceptionUnlocksDuringUnwinding)
{
    clMutex mtx;
    try
    {
        clSafeMutex guard(mtx);
        guard.Wait();
        // Unwinding destroys the guard before the handler runs, so the mutex is already free when
        // the check below tries it.
        throw std::logic_error("leave");
    }
    catch (const std::logic_error &)
    {
    }
    EXPECT_TRUE(IsFreeForOthers(mtx));
}

TEST(SafeMutex, ExcludesOtherThreads)
{
    clMutex mtx;
    // Deliberately a plain long: if two threads were inside the guarded part together, increments
    // could get lost and the sum would fall short of 4 * 20000 = 80000.
    long lCounter = 0;
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 4; t++)
    {
        vThreads.emplace_back([&] {
            for (int i = 0; i < 20000; i++)
            {
                clSafeMutex guard(mtx);
                guard.Wait();
                lCounter++;
            }
        });
    }
    for (auto &thr : vThreads)
        thr.join();
    EXPECT_EQ(80000, lCounter);
}

TEST(Condition, TimedWaitRunsOutAndHoldsTheMutex)
{
    clMutex mtx;
    clCondition cond;
    clSafeMutex guard(mtx);
    guard.Wait();
    const auto tStart = Clock::now();
    // 1500 ms: whole seconds and a nanosecond part both count.
    EXPECT_FALSE(cond.Wait(mtx, 1500));
    EXPECT_GE(MillisSince(tStart), 1500);
    // The wait gives up the mutex while it sleeps and has to take it back before returning, on a
    // time-out as well, since the guard will release it later.
    EXPECT_FALSE(IsFreeForOthers(mtx));
}

TEST(Condition, NotifyWakesAWaiterAndIsNotKept)
{
    clMutex mtx;
    clCondition cond;

    // Nobody waits: the notification is lost, a later wait runs out.
    cond.Notify();
    {
        clSafeMutex guard(mtx);
        guard.Wait();
        EXPECT_FALSE(cond.Wait(mtx, 50));
    }

    bool bReady = false;
    std::atomic<bool> bWaiting(false);
    std::atomic<bool> bWoken(false);
    std::thread thrWaiter([&] {
        clSafeMutex guard(mtx);
        guard.Wait();
        // Set while the mutex is held. The main thread can therefore get the mutex for bReady only
        // after cond.Wait has let it go, which means the waiter is already waiting.
        bWaiting = true;
        const auto tStart = Clock::now();
        // The predicate decides, not the result of Wait, so a wake-up without cause just starts
        // another round. Five seconds without bReady end the loop and leave bWoken false.
        while (!bReady && MillisSince(tStart) < 5000)
            cond.Wait(mtx, 1000);
        bWoken = bReady;
    });
    ASSERT_TRUE(WaitFor(bWaiting));
    {
        clSafeMutex guard(mtx);
        guard.Wait();
        bReady = true;
    }
    // Notified without holding the mutex, as the queues' state switch does.
    cond.Notify();
    thrWaiter.join();
    EXPECT_TRUE(bWoken);
}

TEST(Condition, UntimedWaitWithPredicateLoop)
{
    clMutex mtx;
    clCondition cond;
    int iValue = 0;
    std::thread thrProducer([&] {
        for (int i = 1; i <= 100; i++)
        {
            clSafeMutex guard(mtx);
            guard.Wait();
            iValue = i;
            cond.Notify();
        }
    });
    {
        // This scope must close before the join: the producer needs the mutex for its remaining
        // values, and holding it here would block both threads.
        clSafeMutex guard(mtx);
        // With the mutex held and iValue below 100, the producer still has a value to store and a
        // Notify to send, so the untimed wait cannot miss the last one.
        guard.Wait();
        // The untimed form first; once it has been woken, bounded rounds.
        if (iValue < 100)
            cond.Wait(mtx);
        const auto tStart = Clock::now();
        while (iValue < 100 && MillisSince(tStart) < 5000)
            cond.Wait(mtx, 100);
    }
    thrProducer.join();
    EXPECT_EQ(100, iValue);
}

TEST(Semaphore, CountsPosts)
{
    clSemaphore sem;
    sem.Post();
    sem.Post();
    sem.Wait();
    sem.Wait();

    std::atomic<bool> bPassed(false);
    std::thread thrWaiter([&] {
        sem.Wait();
        bPassed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(bPassed.load()) << "a third wait passed without a post";
    sem.Post();
    EXPECT_TRUE(WaitFor(bPassed));
    thrWaiter.join();
}

TEST(Semaphore, ServesWaitersInArrivalOrder)
{
    clSemaphore sem;
    constexpr int kWaiters = 4;
    std::vector<int> vOrder;
    std::mutex mtxOrder;
    std::vector<std::thread> vThreads;
    for (int i = 0; i < kWaiters; i++)
    {
        std::atomic<bool> bStarted(false);
        vThreads.emplace_back([&, i] {
            bStarted = true;
            sem.Wait();
            std::lock_guard<std::mutex> lock(mtxOrder);
            vOrder.push_back(i);
        });
        // The thread writes to bStarted by reference and the variable dies with this pass of the
        // loop, so the pass must not end before the write.
        ASSERT_TRUE(WaitFor(bStarted));
        // Give the thread time to queue up in Wait before the next arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int i = 0; i < kWaiters; i++)
    {
        // One post at a time, the next after the woken thread has recorded itself. With two
        // threads awake at once, the race for mtxOrder could swap their entries although the
        // semaphore served them in order.
        sem.Post();
        const auto tStart = Clock::now();
        for (;;)
        {
            {
                // The inner block frees the lock before the sleep, otherwise the woken thread
                // could hardly enter its number.
                std::lock_guard<std::mutex> lock(mtxOrder);
                if (static_cast<int>(vOrder.size()) > i)
                    break;
            }
            ASSERT_LT(MillisSince(tStart), 5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (auto &thr : vThreads)
        thr.join();
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), vOrder);
}

TEST(Semaphore, ManyProducersAndConsumers)
{
    clSemaphore sem;
    constexpr int kPerThread = 5000;
    std::atomic<int> iTaken(0);
    std::vector<std::thread> vThreads;
    // Three producers and three consumers with 5000 rounds apiece: posts and waits balance at
    // 15000, so a lost post would leave a consumer blocked in the join.
    for (int t = 0; t < 3; t++)
    {
        vThreads.emplace_back([&] {
            for (int i = 0; i < kPerThread; i++)
                sem.Post();
        });
        vThreads.emplace_back([&] {
            for (int i = 0; i < kPerThread; i++)
            {
                sem.Wait();
                iTaken++;
            }
        });
    }
    for (auto &thr : vThreads)
        thr.join();
    EXPECT_EQ(3 * kPerThread, iTaken.load());
}

// Waits on a semaphore, then sleeps in a loop until it is cancelled.
class clSemaphoreWaiter : public clThread
{
public:
    explicit clSemaphoreWaiter(clSemaphore &semP) : sem(semP) {}
    std::atomic<bool> bWaiting{false};
    std::atomic<bool> bPassed{false};

protected:
    void *Execute(void *) override
    {
        bWaiting = true;
        sem.Wait();
        bPassed = true;
        // Nothing in the loop ends it, so the thread finishes through cancellation, and uSleep
        // gives a pending one a place to act.
        for (;;)
            uSleep(1000);
        return nullptr;
    }

private:
    // A reference, not a copy: the semaphore has to outlive the thread, which the test ensures by
    // declaring it first.
    clSemaphore &sem;
};

TEST(Semaphore, CancellationDoesNotStrikeInsideAWait)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "thread cancellation is not supported by ASan";
#endif
    clSemaphore sem;
    clSemaphoreWaiter waiter(sem);
    waiter.Create(nullptr);
    ASSERT_TRUE(WaitFor(waiter.bWaiting));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    waiter.Cancel();
    // The wait ends only by a post; the cancellation acts afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waiter.bPassed.load());
    sem.Post();
    // Both checks belong together: the thread ended by cancellation, yet it had first run the
    // statement that follows the semaphore wait.
    EXPECT_EQ(PTHREAD_CANCELED, waiter.Wait());
    EXPECT_TRUE(waiter.bPassed.load());

    // The semaphore is still usable: its lock was not left taken.
    std::atomic<bool> bDone(false);
    std::thread thrUser([&] {
        sem.Post();
        sem.Wait();
        bDone = true;
    });
    EXPECT_TRUE(WaitFor(bDone));
    thrUser.join();
}

TEST(USleep, SleepsAtLeastTheGivenTime)
{
    auto tStart = Clock::now();
    uSleep(0);
    // Zero and negative times must return promptly; read as an unsigned number, -5 would become an
    // enormous sleep.
    uSleep(-5);
    EXPECT_LT(MillisSince(tStart), 1000);
    tStart = Clock::now();
    // The argument is in microseconds, so 1500000 is 1500 ms, a span that goes past one whole
    // second.
    uSleep(1500000);
    EXPECT_GE(MillisSince(tStart), 1500);
}

}  // namespace
