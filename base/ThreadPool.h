// Synchronous fork-join pool of a fixed number of worker threads.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <vector>

#include "base/Mutex.h"

// ThreadPoolSubmit(n, args) runs ThreadPoolFunc(i, args[i]) on worker i for
// i in [0, n), all at once, and returns when all have finished. Job i always
// runs on worker i, so per-worker state of a derived class stays with one
// thread. One thread at a time drives a pool.
class clThreadPool
{
public:
    clThreadPool();
    virtual ~clThreadPool();
    clThreadPool(const clThreadPool &) = delete;
    clThreadPool &operator=(const clThreadPool &) = delete;

    // Starts n workers; returns when each has run ThreadPoolInitThread. With
    // bOnDemand a worker is started only when a submission first needs it
    // (in index order, with its init hook as here): a pool sized for many
    // jobs costs only the threads it is given work for.
    void ThreadPoolCreate(long n, bool bOnDemand = false);
    // args may be null: every job then gets a null argument.
    void ThreadPoolSubmit(long lThreads, void **args = nullptr);
    // The two halves of ThreadPoolSubmit, for a driving thread that works on
    // something else meanwhile: Start hands the jobs out, Join waits for them.
    // Every Start is followed by exactly one Join.
    void ThreadPoolStart(long lThreads, void **args = nullptr);
    void ThreadPoolJoin();
    void ThreadPoolDestroy();

    long ThreadPoolSize() const { return lThreadCntr.load(); }
    // Jobs of the last submission that ended by an error (already printed
    // to the standard error stream); they count as finished all the same.
    long ThreadPoolFailedJobs() const { return lFailedJobs.load(); }

protected:
    // Runs once on each new worker, in index order, never two at a time.
    virtual void ThreadPoolInitThread(long /*lIndex*/) {}
    virtual void ThreadPoolFunc(long /*lIndex*/, void * /*pArg*/) {}

private:
    static void *ThreadPoolCB(void *pPool);
    void WorkerLoop();
    // Starts workers until lUpTo run.
    void StartWorkers(long lUpTo);
    // Waits for every worker thread started so far to end.
    void JoinWorkers();

    std::atomic<long> lThreadCntr;
    std::atomic<long> lJobCntr;
    std::atomic<long> lFailedJobs;
    // Set by a worker whose ThreadPoolInitThread failed, read by Create.
    std::atomic<bool> bInitFailed;
    long lPoolSize;
    bool bOnDemand = false;
    std::unique_ptr<int[]> ipRun;
    std::unique_ptr<void *[]> ppArgs;
    clSemaphore semDone;
    std::unique_ptr<clSemaphore[]> semThreads;
    // Every worker is joined before the pool lets go of its semaphores: the
    // last one may still be inside its post of semDone when the waiter wakes.
    std::vector<pthread_t> vWorkers;
};
