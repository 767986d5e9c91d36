#include "base/ThreadPool.h"

#include <dirent.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/Exception.h"
#include "base/Mutex.h"

namespace
{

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

// Records what the hooks saw. Per-worker slots are written only by their
// own worker, so they need no lock.
class clRecordingPool : public clThreadPool
{
public:
    static constexpr long kMax = 64;

    std::mutex mtxInit;
    std::vector<long> vInitOrder;
    std::atomic<int> iInsideInit{0};
    std::atomic<bool> bInitOverlap{false};
    long lFailInitAt = -1;

    pthread_t ahInitThread[kMax] = {};
    pthread_t ahJobThread[kMax] = {};
    long alJobs[kMax] = {};
    void *apLastArg[kMax] = {};
    long alSleepMs[kMax] = {};
    std::atomic<long> lFinished{0};

protected:
    void ThreadPoolInitThread(long lIndex) override
    {
        if (++iInsideInit > 1)
            bInitOverlap = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            std::lock_guard<std::mutex> lock(mtxInit);
            vInitOrder.push_back(lIndex);
        }
        ahInitThread[lIndex] = pthread_self();
        --iInsideInit;
        if (lIndex == lFailInitAt)
            throw clException("init refused");
    }

    void ThreadPoolFunc(long lIndex, void *pArg) override
    {
        ahJobThread[lIndex] = pthread_self();
        alJobs[lIndex]++;
        apLastArg[lIndex] = pArg;
        if (alSleepMs[lIndex] > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(alSleepMs[lIndex]));
        lFinished++;
    }
};

TEST(ThreadPool, SubmitRangeIsChecked)
{
    clRecordingPool pool;
    pool.ThreadPoolCreate(32);
    const char *cpFormat = "clThreadPool::ThreadPoolSubmit(): lThreads > lThreadCntr || lThreads <= 0 : ";
    for (long lThreads : {0L, -1L, 33L})
    {
        EXPECT_EQ(cpFormat + std::to_string(lThreads),
                  MessageOf<clXThreadPool>([&] { pool.ThreadPoolSubmit(lThreads, nullptr); }));
    }
    // Nothing was posted: a valid submission afterwards runs each job once.
    pool.ThreadPoolSubmit(32, nullptr);
    for (long i = 0; i < 32; i++)
        EXPECT_EQ(1, pool.alJobs[i]) << i;
}

TEST(ThreadPool, JobsRunOnTheirOwnWorkersWithTheirArguments)
{
    clRecordingPool pool;
    pool.ThreadPoolCreate(8);
    EXPECT_EQ(8, pool.ThreadPoolSize());

    int aValues[8];
    void *apArgs[8];
    for (int i = 0; i < 8; i++)
        apArgs[i] = &aValues[i];
    pool.ThreadPoolSubmit(5, apArgs);
    for (long i = 0; i < 8; i++)
    {
        EXPECT_EQ(i < 5 ? 1 : 0, pool.alJobs[i]) << i;
        EXPECT_EQ(i < 5 ? apArgs[i] : nullptr, pool.apLastArg[i]) << i;
    }

    // A null argument array gives every job a null argument.
    pool.ThreadPoolSubmit(3, nullptr);
    for (long i = 0; i < 3; i++)
        EXPECT_EQ(nullptr, pool.apLastArg[i]) << i;

    // Job i ran on the thread whose init hook had index i.
    for (long i = 0; i < 5; i++)
        EXPECT_TRUE(pthread_equal(pool.ahInitThread[i], pool.ahJobThread[i])) << i;
    EXPECT_FALSE(pthread_equal(pool.ahJobThread[0], pool.ahJobThread[1]));
}

TEST(ThreadPool, SubmitWaitsForTheSlowestJob)
{
    clRecordingPool pool;
    pool.ThreadPoolCreate(6);
    // Jobs finish in reverse order of their index.
    for (long i = 0; i < 6; i++)
        pool.alSleepMs[i] = (6 - i) * 15;
    pool.ThreadPoolSubmit(6, nullptr);
    EXPECT_EQ(6, pool.lFinished.load());
}

TEST(ThreadPool, InitHookRunsOncePerWorkerInIndexOrder)
{
    clRecordingPool pool;
    pool.ThreadPoolCreate(12);
    EXPECT_FALSE(pool.bInitOverlap.load());
    std::vector<long> vExpected;
    for (long i = 0; i < 12; i++)
        vExpected.push_back(i);
    EXPECT_EQ(vExpected, pool.vInitOrder);
}

// Workers started as submissions first need them: in index order, each with
// its init hook, the range checked against the pool's size; the job that
// comes with its worker runs on it.
TEST(ThreadPool, OnDemandWorkersStartWithTheirFirstJob)
{
    clRecordingPool pool;
    pool.ThreadPoolCreate(8, true);
    EXPECT_EQ(0, pool.ThreadPoolSize());
    pool.ThreadPoolSubmit(2, nullptr);
    EXPECT_EQ(2, pool.ThreadPoolSize());
    pool.ThreadPoolStart(5, nullptr);
    pool.ThreadPoolJoin();
    EXPECT_EQ(5, pool.ThreadPoolSize());
    EXPECT_EQ((std::vector<long>{0, 1, 2, 3, 4}), pool.vInitOrder);
    EXPECT_FALSE(pool.bInitOverlap.load());
    for (long i = 0; i < 5; i++)
    {
        EXPECT_EQ(i < 2 ? 2 : 1, pool.alJobs[i]) << i;
        EXPECT_TRUE(pthread_equal(pool.ahInitThread[i], pool.ahJobThread[i])) << i;
    }
    EXPECT_EQ("clThreadPool::ThreadPoolSubmit(): lThreads > lThreadCntr || lThreads <= 0 : 9",
              MessageOf<clXThreadPool>([&] { pool.ThreadPoolSubmit(9, nullptr); }));
    EXPECT_EQ(5, pool.ThreadPoolSize());
    pool.ThreadPoolDestroy();
    EXPECT_EQ(0, pool.ThreadPoolSize());
    // Destroyed before any worker started: nothing to wait for.
    pool.ThreadPoolCreate(4, true);
    pool.ThreadPoolDestroy();
    pool.ThreadPoolCreate(3);
    EXPECT_EQ(3, pool.ThreadPoolSize());
}

TEST(ThreadPool, CreateDestroyCycles)
{
    clRecordingPool pool;
    pool.ThreadPoolDestroy();  // empty pool: nothing to do
    pool.ThreadPoolCreate(0);
    EXPECT_EQ(0, pool.ThreadPoolSize());
    EXPECT_EQ("clThreadPool::ThreadPoolSubmit(): lThreads > lThreadCntr || lThreads <= 0 : 1",
              MessageOf<clXThreadPool>([&] { pool.ThreadPoolSubmit(1, nullptr); }));

    pool.ThreadPoolCreate(4);
    EXPECT_EQ("clThreadPool::ThreadPoolCreate(): lThreadCntr != 0",
              MessageOf<clXThreadPool>([&] { pool.ThreadPoolCreate(2); }));
    pool.ThreadPoolSubmit(4, nullptr);
    pool.ThreadPoolDestroy();
    EXPECT_EQ(0, pool.ThreadPoolSize());
    pool.ThreadPoolDestroy();

    pool.ThreadPoolCreate(7);
    EXPECT_EQ(7, pool.ThreadPoolSize());
    pool.ThreadPoolSubmit(7, nullptr);
    EXPECT_EQ(2, pool.alJobs[0]);
    EXPECT_EQ(1, pool.alJobs[6]);

    // The destructor ends the workers of a pool that still has them.
    auto upPool = std::make_unique<clRecordingPool>();
    upPool->ThreadPoolCreate(5);
    upPool->ThreadPoolSubmit(5, nullptr);
    upPool.reset();
}

// The threads of this process, as the kernel lists them.
long TaskCount()
{
    long lCount = 0;
    if (DIR *pDir = opendir("/proc/self/task"))
    {
        while (const dirent *pEntry = readdir(pDir))
            if (pEntry->d_name[0] != '.')
                lCount++;
        closedir(pDir);
    }
    return lCount;
}

// A worker whose end takes time: its thread-local state is torn down after
// the worker has told the pool it is gone.
struct stSlowTeardown
{
    ~stSlowTeardown() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
};

class clSlowEndingPool : public clThreadPool
{
protected:
    void ThreadPoolInitThread(long) override
    {
        static thread_local stSlowTeardown slow;
        (void)&slow;
    }
};

// A process that ends right after a pool is gone (the player at exit) must
// find none of its workers still running: every one has been joined.
TEST(ThreadPool, DestroyedPoolLeavesNoThreadRunning)
{
    // A runtime may start a helper thread of its own with the first thread
    // made (ThreadSanitizer does): count from after one.
    std::thread([] {}).join();
    const long lBefore = TaskCount();
    for (bool bDestructor : {false, true})
    {
        auto upPool = std::make_unique<clSlowEndingPool>();
        upPool->ThreadPoolCreate(6, bDestructor);
        upPool->ThreadPoolSubmit(4, nullptr);
        EXPECT_LT(lBefore, TaskCount());
        if (bDestructor)
            upPool.reset();
        else
            upPool->ThreadPoolDestroy();
        EXPECT_EQ(lBefore, TaskCount()) << (bDestructor ? "destructor" : "ThreadPoolDestroy");
    }
}

// Jobs that fail in different ways, chosen by their argument.
class clFailingPool : public clThreadPool
{
public:
    std::atomic<long> lRan{0};

protected:
    void ThreadPoolFunc(long, void *pArg) override
    {
        lRan++;
        const long lMode = reinterpret_cast<long>(pArg);
        if (lMode == 1)
            throw clException("channel chain broke");
        if (lMode == 2)
            throw std::runtime_error("range");
        if (lMode == 3)
            throw 7;
    }
};

TEST(ThreadPool, FailedJobIsReportedAndCountedAsFinished)
{
    clFailingPool pool;
    pool.ThreadPoolCreate(4);
    void *apArgs[4] = {reinterpret_cast<void *>(0L), reinterpret_cast<void *>(1L),
                       reinterpret_cast<void *>(2L), reinterpret_cast<void *>(3L)};

    testing::internal::CaptureStderr();
    pool.ThreadPoolSubmit(4, apArgs);  // must return, not wait for ever
    const std::string strPrinted = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, strPrinted.find("clThreadPool::ThreadPoolCB(): channel chain broke\n"));
    EXPECT_NE(std::string::npos, strPrinted.find("clThreadPool::ThreadPoolCB(): range\n"));
    EXPECT_NE(std::string::npos, strPrinted.find("clThreadPool::ThreadPoolCB(): unknown exception\n"));
    EXPECT_EQ(3, pool.ThreadPoolFailedJobs());
    EXPECT_EQ(4, pool.ThreadPoolSize()) << "workers live on";

    // The same workers serve the next submissions, failed ones included.
    for (int iRound = 0; iRound < 10; iRound++)
    {
        testing::internal::CaptureStderr();
        pool.ThreadPoolSubmit(4, apArgs);
        testing::internal::GetCapturedStderr();
    }
    pool.ThreadPoolSubmit(4, nullptr);
    EXPECT_EQ(0, pool.ThreadPoolFailedJobs());
    EXPECT_EQ(4 * 12, pool.lRan.load());
    pool.ThreadPoolDestroy();
    EXPECT_EQ(0, pool.ThreadPoolSize());
}

TEST(ThreadPool, FailedInitHookFailsCreateWithoutHanging)
{
    clRecordingPool pool;
    pool.lFailInitAt = 2;
    testing::internal::CaptureStderr();
    const std::string strMessage = MessageOf<clXThreadPool>([&] { pool.ThreadPoolCreate(5); });
    const std::string strPrinted = testing::internal::GetCapturedStderr();
    EXPECT_EQ("clThreadPool::ThreadPoolCreate(): ThreadPoolInitThread() failed", strMessage);
    EXPECT_EQ("clThreadPool::ThreadPoolCB(): init refused\n", strPrinted);
    // The workers started before the failure stay and can work.
    EXPECT_EQ(2, pool.ThreadPoolSize());
    pool.ThreadPoolSubmit(2, nullptr);
    EXPECT_EQ(1, pool.alJobs[1]);
    pool.ThreadPoolDestroy();
    EXPECT_EQ(0, pool.ThreadPoolSize());

    pool.lFailInitAt = -1;
    pool.ThreadPoolCreate(5);
    EXPECT_EQ(5, pool.ThreadPoolSize());
    pool.ThreadPoolSubmit(5, nullptr);
}

// Pools nest: each job of the outer pool drives an inner pool of its own,
// as the engine's channel jobs drive their modulators.
class clInnerPool : public clThreadPool
{
public:
    long alSum[2] = {};

protected:
    void ThreadPoolFunc(long lIndex, void *pArg) override
    {
        alSum[lIndex] += *static_cast<long *>(pArg);
    }
};

class clOuterPool : public clThreadPool
{
public:
    static constexpr long kWorkers = 4;
    clInnerPool aInner[kWorkers];

protected:
    void ThreadPoolInitThread(long lIndex) override { aInner[lIndex].ThreadPoolCreate(2); }
    void ThreadPoolFunc(long lIndex, void *pArg) override
    {
        long alValues[2] = {*static_cast<long *>(pArg), 2 * *static_cast<long *>(pArg)};
        void *apArgs[2] = {&alValues[0], &alValues[1]};
        aInner[lIndex].ThreadPoolSubmit(2, apArgs);
    }
};

TEST(ThreadPool, NestedPoolsManyRounds)
{
    clOuterPool outer;
    outer.ThreadPoolCreate(clOuterPool::kWorkers);
    long alArgs[clOuterPool::kWorkers];
    void *apArgs[clOuterPool::kWorkers];
    for (long i = 0; i < clOuterPool::kWorkers; i++)
        apArgs[i] = &alArgs[i];
    constexpr long kRounds = 2000;
    for (long r = 1; r <= kRounds; r++)
    {
        for (long i = 0; i < clOuterPool::kWorkers; i++)
            alArgs[i] = r + i;
        outer.ThreadPoolSubmit(clOuterPool::kWorkers, apArgs);
    }
    outer.ThreadPoolDestroy();
    const long lSumR = kRounds * (kRounds + 1) / 2;
    for (long i = 0; i < clOuterPool::kWorkers; i++)
    {
        EXPECT_EQ(lSumR + kRounds * i, outer.aInner[i].alSum[0]) << i;
        EXPECT_EQ(2 * (lSumR + kRounds * i), outer.aInner[i].alSum[1]) << i;
        outer.aInner[i].ThreadPoolDestroy();
    }
}

}  // namespace
