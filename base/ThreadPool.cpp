#include "base/ThreadPool.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "base/Exception.h"

namespace
{

void PrintWorkerError(const std::exception &x)
{
    std::fprintf(stderr, "clThreadPool::ThreadPoolCB(): %s\n", x.what());
}

void PrintWorkerUnknown()
{
    std::fprintf(stderr, "clThreadPool::ThreadPoolCB(): unknown exception\n");
}

}  // namespace

clThreadPool::clThreadPool()
    : lThreadCntr(0), lJobCntr(0), lFailedJobs(0), bInitFailed(false), lPoolSize(0)
{
}

clThreadPool::~clThreadPool()
{
    try
    {
        if (lThreadCntr.load() != 0 || !vWorkers.empty())
            ThreadPoolDestroy();
    }
    catch (...)
    {
        // A destructor reports nothing.
    }
}

void clThreadPool::ThreadPoolCreate(long n, bool bOnDemandP)
{
    if (lThreadCntr.load() != 0)
        throw clXThreadPool("clThreadPool::ThreadPoolCreate(): lThreadCntr != 0");
    if (n < 0)
        throw clXThreadPool("clThreadPool::ThreadPoolCreate(): n < 0");

    semThreads.reset();
    ppArgs.reset();
    ipRun.reset();
    lPoolSize = 0;
    if (n == 0)
        return;
    ipRun.reset(new int[n]);
    ppArgs.reset(new void *[n]);
    semThreads.reset(new clSemaphore[n]);
    lPoolSize = n;
    bOnDemand = bOnDemandP;
    if (!bOnDemand)
        StartWorkers(n);
}

void clThreadPool::StartWorkers(long lUpTo)
{
    // One worker at a time: each takes the next index from lThreadCntr and
    // runs its init hook before the next one is started. Workers started
    // before a failure stay idle until ThreadPoolDestroy.
    vWorkers.reserve(static_cast<size_t>(lPoolSize));
    for (long i = lThreadCntr.load(); i < lUpTo; i++)
    {
        bInitFailed.store(false);
        pthread_t hWorker;
        const int iErr = pthread_create(&hWorker, nullptr, ThreadPoolCB, this);
        if (iErr != 0)
            throw clXThreadPool("clThreadPool::ThreadPoolCreate(): pthread_create()", iErr);
        semDone.Wait();
        if (bInitFailed.load())
        {
            // The worker ends right after its post.
            pthread_join(hWorker, nullptr);
            throw clXThreadPool("clThreadPool::ThreadPoolCreate(): ThreadPoolInitThread() failed");
        }
        vWorkers.push_back(hWorker);
    }
}

void clThreadPool::JoinWorkers()
{
    for (pthread_t hWorker : vWorkers)
        pthread_join(hWorker, nullptr);
    vWorkers.clear();
}

void clThreadPool::ThreadPoolSubmit(long lThreads, void **args)
{
    ThreadPoolStart(lThreads, args);
    ThreadPoolJoin();
}

void clThreadPool::ThreadPoolStart(long lThreads, void **args)
{
    if (lThreads > (bOnDemand ? lPoolSize : lThreadCntr.load()) || lThreads <= 0)
    {
        char cpMessage[160];
        std::snprintf(cpMessage, sizeof(cpMessage),
                      "clThreadPool::ThreadPoolSubmit(): lThreads > lThreadCntr || lThreads <= 0 : %ld",
                      lThreads);
        throw clXThreadPool(cpMessage);
    }
    if (bOnDemand)
        StartWorkers(lThreads);
    lFailedJobs.store(0);
    // Every worker is asleep here; the posts below publish this store.
    lJobCntr.store(lThreads);
    for (long i = 0; i < lThreads; i++)
    {
        ipRun[i] = 1;
        ppArgs[i] = (args != nullptr) ? args[i] : nullptr;
        semThreads[i].Post();
    }
}

void clThreadPool::ThreadPoolJoin()
{
    // Posted by whichever worker finishes the last job.
    semDone.Wait();
}

void clThreadPool::ThreadPoolDestroy()
{
    if (lThreadCntr.load() > 0)
    {
        // Every slot gets the order to end; the last worker to go posts.
        for (long i = 0; i < lPoolSize; i++)
        {
            ipRun[i] = 0;
            semThreads[i].Post();
        }
        semDone.Wait();
    }
    JoinWorkers();
    // unique_ptr<T[]> destroys the semaphores from the last to the first.
    semThreads.reset();
    ppArgs.reset();
    ipRun.reset();
    lPoolSize = 0;
    bOnDemand = false;
}

void *clThreadPool::ThreadPoolCB(void *pPool)
{
    static_cast<clThreadPool *>(pPool)->WorkerLoop();
    return nullptr;
}

void clThreadPool::WorkerLoop()
{
    const long lIndex = lThreadCntr.fetch_add(1);
    try
    {
        ThreadPoolInitThread(lIndex);
    }
    catch (const std::exception &x)
    {
        PrintWorkerError(x);
        bInitFailed.store(true);
    }
    catch (...)
    {
        PrintWorkerUnknown();
        bInitFailed.store(true);
    }

    if (bInitFailed.load())
    {
        // The creator learns of the failure through this post; nothing of
        // the pool is touched afterwards.
        lThreadCntr.fetch_sub(1);
        try
        {
            semDone.Post();
        }
        catch (const std::exception &x)
        {
            PrintWorkerError(x);
        }
        return;
    }

    try
    {
        semDone.Post();

        for (;;)
        {
            semThreads[lIndex].Wait();
            if (ipRun[lIndex] == 0)
            {
                if (lThreadCntr.fetch_sub(1) == 1)
                    semDone.Post();
                return;
            }
            // A failed job is reported and counted as finished, so the
            // submitter is released and the worker serves the next block.
            try
            {
                ThreadPoolFunc(lIndex, ppArgs[lIndex]);
            }
            catch (const std::exception &x)
            {
                PrintWorkerError(x);
                lFailedJobs.fetch_add(1);
            }
            catch (...)
            {
                PrintWorkerUnknown();
                lFailedJobs.fetch_add(1);
            }
            if (lJobCntr.fetch_sub(1) == 1)
                semDone.Post();
        }
    }
    catch (const std::exception &x)
    {
        // Only a broken semaphore gets here.
        PrintWorkerError(x);
    }
    catch (...)
    {
        PrintWorkerUnknown();
    }
    if (lThreadCntr.fetch_sub(1) == 1)
        semDone.Post();
}
