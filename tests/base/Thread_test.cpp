#include "base/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/Exception.h"
#include "base/Mutex.h"

namespace
{

using Clock = std::chrono::steady_clock;

bool WaitFor(const std::atomic<bool> &bFlag, long lTimeoutMs = 5000)
{
    const auto tStart = Clock::now();
    while (!bFlag.load())
    {
        if (Clock::now() - tStart > std::chrono::milliseconds(lTimeoutMs))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A cancellation unwinds frames behind the address sanitizer's back; its
// runtime (GCC 12) then trips over the stale guard zones in its own
// sigaltstack call. Cancellation runs in the plain and thread-sanitizer builds.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_CANCELLATION_UNDER_ASAN() GTEST_SKIP() << "thread cancellation is not supported by ASan"
#else
#define SKIP_CANCELLATION_UNDER_ASAN() (void)0
#endif

template <class X, class F>
std::string MessageOf(F fn)
{
    try
    {
        fn();
    }
    catch (const X &x)
    {
        return x.what();
    }
    return "(nothing thrown)";
}

// A thread whose steps can be held and made to fail.
class clTestThread : public clThread
{
public:
    enum Fail_e { FAIL_NONE, FAIL_INIT, FAIL_EXECUTE_CL, FAIL_EXECUTE_STD, FAIL_CLEAN };

    ~clTestThread() override
    {
        // Let a held thread finish before the members go away.
        semRelease.Post();
        semRelease.Post();
        try
        {
            Wait();
        }
        catch (...)
        {
        }
    }

    Fail_e eFail = FAIL_NONE;
    bool bHoldInit = false;
    bool bHoldExecute = false;
    std::atomic<bool> bInitEntered{false};
    std::atomic<bool> bExecuteEntered{false};
    std::atomic<bool> bExecuted{false};
    std::atomic<bool> bCleaned{false};
    clSemaphore semRelease;

protected:
    void ThreadInit() override
    {
        bInitEntered = true;
        if (bHoldInit)
            semRelease.Wait();
        if (eFail == FAIL_INIT)
            throw clXThread("init failed");
    }
    void *Execute(void *pArg) override
    {
        bExecuteEntered = true;
        if (bHoldExecute)
            semRelease.Wait();
        bExecuted = true;
        if (eFail == FAIL_EXECUTE_CL)
            throw clException("broken chain");
        if (eFail == FAIL_EXECUTE_STD)
            throw std::runtime_error("not a clException");
        return pArg;
    }
    void ThreadClean() override
    {
        // The flag is the last touch of the object: a detached thread's
        // owner may go away as soon as it is seen.
        const bool bFail = (eFail == FAIL_CLEAN);
        bCleaned = true;
        if (bFail)
            throw 42;
    }
};

TEST(Thread, RunsStepsAndJoinsOnce)
{
    clTestThread thr;
    EXPECT_EQ(nullptr, thr.Wait()) << "nothing to join yet";
    int iMarker = 0;
    thr.Create(&iMarker);
    EXPECT_EQ(&iMarker, thr.Wait());
    EXPECT_TRUE(thr.bExecuted);
    EXPECT_TRUE(thr.bCleaned);
    EXPECT_FALSE(thr.IsRunning());
    EXPECT_EQ(nullptr, thr.Wait()) << "second join";

    // After a join the object can start its next thread.
    thr.bExecuted = false;
    thr.Create(nullptr);
    EXPECT_EQ(nullptr, thr.Wait());
    EXPECT_TRUE(thr.bExecuted);
}

TEST(Thread, DetachedThreadIsNotJoined)
{
    clTestThread thr;
    thr.bHoldExecute = true;
    thr.Create(nullptr, true);
    EXPECT_FALSE(thr.IsJoinable());
    EXPECT_EQ(nullptr, thr.Wait());
    ASSERT_TRUE(WaitFor(thr.bExecuteEntered));
    thr.semRelease.Post();
    ASSERT_TRUE(WaitFor(thr.bCleaned));
    // ThreadClean was its last touch of the object; give it time to return.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(Thread, SecondCreateIsRefusedUntilJoined)
{
    clTestThread thr;
    thr.bHoldInit = true;
    thr.bHoldExecute = true;
    thr.Create(nullptr);
    ASSERT_TRUE(WaitFor(thr.bInitEntered));
    // Still in ThreadInit: not running yet, but a second thread would take
    // over this object and lose the first one's handle.
    EXPECT_EQ("clThread::Create(): previous thread not joined!",
              MessageOf<clXThread>([&] { thr.Create(nullptr); }));
    EXPECT_EQ("clThread::Cancel(): not running!", MessageOf<clXThread>([&] { thr.Cancel(); }));

    thr.semRelease.Post();
    ASSERT_TRUE(WaitFor(thr.bExecuteEntered));
    EXPECT_TRUE(thr.IsRunning());
    EXPECT_EQ("clThread::Create(): already running!", MessageOf<clXThread>([&] { thr.Create(nullptr); }));

    thr.semRelease.Post();
    ASSERT_TRUE(WaitFor(thr.bCleaned));
    // Finished but not joined: still refused, and not cancellable.
    EXPECT_EQ("clThread::Create(): previous thread not joined!",
              MessageOf<clXThread>([&] { thr.Create(nullptr); }));
    EXPECT_EQ("clThread::Cancel(): not running!", MessageOf<clXThread>([&] { thr.Cancel(); }));
    thr.Wait();
    thr.bHoldInit = false;
    thr.bHoldExecute = false;
    thr.Create(nullptr);
    thr.Wait();
}

TEST(Thread, ErrorsArePrintedAndEndTheThread)
{
    struct Case
    {
        clTestThread::Fail_e eFail;
        const char *cpPrinted;
        bool bExecuted;
        bool bCleaned;
    };
    const Case aCases[] = {
        {clTestThread::FAIL_INIT, "\nclThread::ThreadInit(): init failed\n", false, false},
        {clTestThread::FAIL_EXECUTE_CL, "\nclThread::Execute(): broken chain\n", true, true},
        {clTestThread::FAIL_EXECUTE_STD, "\nclThread::Execute(): unknown exception\n", true, true},
        {clTestThread::FAIL_CLEAN, "\nclThread::ThreadClean(): unknown exception\n", true, true},
    };
    for (const Case &c : aCases)
    {
        clTestThread thr;
        thr.eFail = c.eFail;
        int iMarker = 0;
        testing::internal::CaptureStderr();
        thr.Create(&iMarker);
        void *pResult = thr.Wait();
        const std::string strPrinted = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.cpPrinted, strPrinted);
        EXPECT_EQ(c.bExecuted, thr.bExecuted.load()) << c.cpPrinted;
        EXPECT_EQ(c.bCleaned, thr.bCleaned.load()) << c.cpPrinted;
        EXPECT_FALSE(thr.IsRunning());
        // A failed ThreadClean keeps Execute's result.
        EXPECT_EQ(c.eFail == clTestThread::FAIL_CLEAN ? &iMarker : nullptr, pResult) << c.cpPrinted;
    }
}

class clLoopThread : public clThread
{
public:
    std::atomic<bool> bStarted{false};

protected:
    void *Execute(void *) override
    {
        bStarted = true;
        for (;;)
            uSleep(1000);  // a cancellation point
        return nullptr;
    }
};

TEST(Thread, CancelStopsARunningThread)
{
    SKIP_CANCELLATION_UNDER_ASAN();
    clLoopThread thr;
    thr.Create(nullptr);
    ASSERT_TRUE(WaitFor(thr.bStarted));
    ASSERT_TRUE(thr.IsRunning());
    thr.Cancel();
    EXPECT_FALSE(thr.IsRunning());
    EXPECT_EQ(PTHREAD_CANCELED, thr.Wait());
}

TEST(Thread, DestructorCancelsAndJoins)
{
    SKIP_CANCELLATION_UNDER_ASAN();
    auto upThread = std::make_unique<clLoopThread>();
    upThread->Create(nullptr);
    ASSERT_TRUE(WaitFor(upThread->bStarted));
    upThread.reset();  // must neither hang nor leave the thread behind
}

TEST(Thread, SetCancelActsOnTheCallingThread)
{
    int iState = 0;
    int iType = 0;
    clThread::SetCancel(true, false);
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &iState);
    EXPECT_EQ(PTHREAD_CANCEL_DISABLE, iState);
    clThread::SetCancel(false, true);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &iType);
    EXPECT_EQ(PTHREAD_CANCEL_ASYNCHRONOUS, iType);
}

class clTestThreads : public clThreadsBase
{
public:
    std::atomic<int> iStarted{0};
    std::atomic<int> iFinished{0};
    clSemaphore semRelease;
    bool bLoopForever = false;

protected:
    void *ThreadFunc(void *pArg) override
    {
        const bool bLoop = bLoopForever;
        iStarted++;
        if (bLoop)
        {
            for (;;)
                uSleep(1000);
        }
        semRelease.Wait();
        iFinished++;
        return pArg;
    }
};

TEST(ThreadsBase, IdsJoinAndCancel)
{
    clTestThreads threads;
    int aMarkers[3];
    const int iId0 = threads.Create(&aMarkers[0]);
    const int iId1 = threads.Create(&aMarkers[1]);
    const int iId2 = threads.Create(&aMarkers[2]);
    EXPECT_EQ(0, iId0);
    EXPECT_EQ(1, iId1);
    EXPECT_EQ(2, iId2);

    EXPECT_EQ(nullptr, threads.Wait(77)) << "unknown id";
    threads.Cancel(77);

    for (int i = 0; i < 3; i++)
        threads.semRelease.Post();
    EXPECT_EQ(&aMarkers[1], threads.Wait(iId1));
    EXPECT_EQ(nullptr, threads.Wait(iId1)) << "id no longer registered";
    EXPECT_EQ(&aMarkers[0], threads.Wait(iId0));
    // Ids go on upward; freed ids are not reused before the wrap.
    threads.semRelease.Post();
    EXPECT_EQ(3, threads.Create(nullptr));
    EXPECT_EQ(&aMarkers[2], threads.Wait(iId2));
    EXPECT_EQ(nullptr, threads.Wait(3));

    // A detached thread gets no id.
    const int iBefore = threads.iFinished.load();
    threads.semRelease.Post();
    EXPECT_EQ(0, threads.Create(nullptr, true));
    EXPECT_EQ(nullptr, threads.Wait(0)) << "detached thread is not registered";
    const auto tStart = Clock::now();
    while (threads.iFinished.load() == iBefore && Clock::now() - tStart < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(iBefore + 1, threads.iFinished.load());
    // Its last step was to return; let it leave the object alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(ThreadsBase, CancelAndDestructorEndLoopingThreads)
{
    SKIP_CANCELLATION_UNDER_ASAN();
    auto upThreads = std::make_unique<clTestThreads>();
    upThreads->bLoopForever = true;
    const int iId = upThreads->Create(nullptr);
    upThreads->Create(nullptr);
    upThreads->Create(nullptr);
    // The threads must be inside ThreadFunc before the derived part goes.
    const auto tStart = Clock::now();
    while (upThreads->iStarted.load() < 3 && Clock::now() - tStart < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(3, upThreads->iStarted.load());
    upThreads->Cancel(iId);
    EXPECT_EQ(nullptr, upThreads->Wait(iId)) << "a cancelled id is forgotten";
    upThreads.reset();  // cancels and joins the two left
}

TEST(ThreadsBase, SetSchedChangesOnlyTheScheduling)
{
    clTestThreads threads;
    const uid_t uidBefore = getuid();
    const uid_t euidBefore = geteuid();
    EXPECT_TRUE(threads.SetSched(pthread_self(), SCHED_OTHER, 0));
    EXPECT_FALSE(threads.SetSched(pthread_self(), 12345, 0)) << "unknown policy";
    EXPECT_EQ(uidBefore, getuid());
    EXPECT_EQ(euidBefore, geteuid());
    int iPolicy = -1;
    struct sched_param sParam;
    ASSERT_EQ(0, pthread_getschedparam(pthread_self(), &iPolicy, &sParam));
    EXPECT_EQ(SCHED_OTHER, iPolicy);
}

}  // namespace
