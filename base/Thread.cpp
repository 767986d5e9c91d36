#include "base/Thread.h"

#include <cxxabi.h>
#include <sched.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "base/Exception.h"

// The object of a cancellation's forced unwind lives outside C++, so the
// handler that lets it pass binds a reference to no object; the sanitizer's
// null-reference check must not stop it there.
#define VLT_PASSES_FORCED_UNWIND __attribute__((no_sanitize("null")))

namespace
{

template <class Owner>
struct ThreadStart
{
    Owner *pOwner;
    void *pArg;
};

}  // namespace

// --- clThread --------------------------------------------------------------

clThread::clThread() : bJoinable(false), bRunning(false), hThread() {}

clThread::~clThread()
{
    try
    {
        if (bRunning.load())
            Cancel();
        if (bJoinable)
            Wait();
    }
    catch (...)
    {
        // A destructor reports nothing; a failed cancellation skips the join.
    }
}

void clThread::Create(void *pArg, bool bDetach)
{
    if (bRunning.load())
        throw clXThread("clThread::Create(): already running!");
    // A thread that has not been joined may still be starting up (before
    // ThreadInit sets bRunning): a second thread would share this object
    // and lose the first handle.
    if (bJoinable)
        throw clXThread("clThread::Create(): previous thread not joined!");

    auto upStart = std::make_unique<ThreadStart<clThread>>(ThreadStart<clThread>{this, pArg});
    pthread_t hNew;
    int iErr = pthread_create(&hNew, nullptr, ThreadCB, upStart.get());
    if (iErr != 0)
        throw clXThread("clThread::Create(): pthread_create()", iErr);
    upStart.release();  // the new thread frees it
    hThread = hNew;
    bJoinable = true;
    if (bDetach)
    {
        iErr = pthread_detach(hThread);
        if (iErr != 0)
            throw clXThread("clThread::Create(): pthread_detach()", iErr);
        bJoinable = false;
    }
}

void *clThread::Wait()
{
    if (!bJoinable)
        return nullptr;
    void *pResult = nullptr;
    int iErr = pthread_join(hThread, &pResult);
    if (iErr != 0)
        throw clXThread("clThread::Wait(): pthread_join()", iErr);
    bJoinable = false;
    return pResult;
}

void clThread::Cancel()
{
    if (!bRunning.load())
        throw clXThread("clThread::Cancel(): not running!");
    int iErr = pthread_cancel(hThread);
    if (iErr != 0)
        throw clXThread("clThread::Cancel(): pthread_cancel()", iErr);
    bRunning.store(false);
}

void clThread::SetCancel(bool bDisable, bool bAsync)
{
    int iOld;
    int iErr = pthread_setcancelstate(bDisable ? PTHREAD_CANCEL_DISABLE : PTHREAD_CANCEL_ENABLE, &iOld);
    if (iErr != 0)
        throw clXThread("clThread::SetCancel(): pthread_setcancelstate()", iErr);
    iErr = pthread_setcanceltype(bAsync ? PTHREAD_CANCEL_ASYNCHRONOUS : PTHREAD_CANCEL_DEFERRED, &iOld);
    if (iErr != 0)
        throw clXThread("clThread::SetCancel(): pthread_setcanceltype()", iErr);
}

VLT_PASSES_FORCED_UNWIND void *clThread::ThreadCB(void *pStart)
{
    clThread *pThis;
    void *pArg;
    {
        std::unique_ptr<ThreadStart<clThread>> upStart(static_cast<ThreadStart<clThread> *>(pStart));
        pThis = upStart->pOwner;
        pArg = upStart->pArg;
    }

    // Cancellation unwinds the stack with a forced-unwind object, which
    // must pass through every handler here.
    try
    {
        pThis->ThreadInit();
    }
    catch (abi::__forced_unwind &)
    {
        throw;
    }
    catch (clException &x)
    {
        std::fprintf(stderr, "\nclThread::ThreadInit(): %s\n", x.what());
        return nullptr;
    }
    catch (...)
    {
        std::fprintf(stderr, "\nclThread::ThreadInit(): unknown exception\n");
        return nullptr;
    }

    pThis->bRunning.store(true);
    void *pResult = nullptr;
    try
    {
        pResult = pThis->Execute(pArg);
    }
    catch (abi::__forced_unwind &)
    {
        pThis->bRunning.store(false);
        throw;
    }
    catch (clException &x)
    {
        std::fprintf(stderr, "\nclThread::Execute(): %s\n", x.what());
        pResult = nullptr;
    }
    catch (...)
    {
        std::fprintf(stderr, "\nclThread::Execute(): unknown exception\n");
        pResult = nullptr;
    }
    pThis->bRunning.store(false);

    try
    {
        pThis->ThreadClean();
    }
    catch (abi::__forced_unwind &)
    {
        throw;
    }
    catch (clException &x)
    {
        std::fprintf(stderr, "\nclThread::ThreadClean(): %s\n", x.what());
    }
    catch (...)
    {
        std::fprintf(stderr, "\nclThread::ThreadClean(): unknown exception\n");
    }
    return pResult;
}

// --- clThreadsBase ---------------------------------------------------------

clThreadsBase::clThreadsBase() : iNextId(0) {}

clThreadsBase::~clThreadsBase()
{
    try
    {
        clSafeMutex guard(mtxThreads);
        guard.Wait();
        for (auto &entry : mapThreads)
        {
            pthread_cancel(entry.second);
            pthread_join(entry.second, nullptr);
        }
        mapThreads.clear();
    }
    catch (...)
    {
        // A destructor reports nothing.
    }
}

int clThreadsBase::Create(void *pArg, bool bDetach)
{
    auto upStart = std::make_unique<ThreadStart<clThreadsBase>>(ThreadStart<clThreadsBase>{this, pArg});
    pthread_t hNew;
    int iErr = pthread_create(&hNew, nullptr, ThreadCB, upStart.get());
    if (iErr != 0)
        throw clXThreads("clThreadsBase::Create(): pthread_create()", iErr);
    upStart.release();
    if (bDetach)
    {
        iErr = pthread_detach(hNew);
        if (iErr != 0)
            throw clXThreads("clThreadsBase::Create(): pthread_detach()", iErr);
        return 0;
    }

    clSafeMutex guard(mtxThreads);
    guard.Wait();
    // Ids run upward, skip those still in use and wrap to 0 before INT_MAX.
    int iId = iNextId;
    while (mapThreads.count(iId) != 0)
    {
        iId = (iId >= INT_MAX - 1) ? 0 : iId + 1;
        iNextId = iId;
    }
    mapThreads[iId] = hNew;
    iNextId = (iId >= INT_MAX - 1) ? 0 : iId + 1;
    return iId;
}

void *clThreadsBase::Wait(int iId)
{
    pthread_t hJoin;
    {
        clSafeMutex guard(mtxThreads);
        guard.Wait();
        auto iter = mapThreads.find(iId);
        if (iter == mapThreads.end())
            return nullptr;
        hJoin = iter->second;
        // Taken out before the join, so that a second Wait of the same id on
        // another thread cannot join the thread twice.
        mapThreads.erase(iter);
    }
    void *pResult = nullptr;
    int iErr = pthread_join(hJoin, &pResult);
    if (iErr != 0)
    {
        clSafeMutex guard(mtxThreads);
        guard.Wait();
        mapThreads.emplace(iId, hJoin);
        throw clXThreads("clThreadsBase::Wait(): pthread_join()", iErr);
    }
    return pResult;
}

void clThreadsBase::Cancel(int iId)
{
    pthread_t hCancel;
    {
        clSafeMutex guard(mtxThreads);
        guard.Wait();
        auto iter = mapThreads.find(iId);
        if (iter == mapThreads.end())
            return;
        hCancel = iter->second;
        // Out of the registry first, so that a Wait on another thread
        // cannot join (and free) it while it is being cancelled.
        mapThreads.erase(iter);
    }
    int iErr = pthread_cancel(hCancel);
    if (iErr != 0)
    {
        clSafeMutex guard(mtxThreads);
        guard.Wait();
        mapThreads.emplace(iId, hCancel);
        throw clXThreads("clThreadsBase::Cancel(): pthread_cancel()", iErr);
    }
    // Nobody can join it once its id is gone: detached, the thread's
    // resources are freed when it ends instead of being lost.
    pthread_detach(hCancel);
}

bool clThreadsBase::SetSched(pthread_t hThread, int iPolicy, int iOffset)
{
    // Only the scheduling parameters change; the process's user id is
    // never touched.
    clSafeMutex guard(mtxThreads);
    guard.Wait();
    int iMin = sched_get_priority_min(iPolicy);
    if (iMin < 0)
        return false;
    struct sched_param sParam = {};
    sParam.sched_priority = iMin + iOffset;
    return pthread_setschedparam(hThread, iPolicy, &sParam) == 0;
}

VLT_PASSES_FORCED_UNWIND void *clThreadsBase::ThreadCB(void *pStart)
{
    clThreadsBase *pThis;
    void *pArg;
    {
        std::unique_ptr<ThreadStart<clThreadsBase>> upStart(static_cast<ThreadStart<clThreadsBase> *>(pStart));
        pThis = upStart->pOwner;
        pArg = upStart->pArg;
    }
    // Deferred cancellation: an asynchronous one could strike inside the
    // allocator or a lock and leave the process broken.
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    try
    {
        return pThis->ThreadFunc(pArg);
    }
    catch (abi::__forced_unwind &)
    {
        throw;
    }
    catch (std::exception &x)
    {
        std::fprintf(stderr, "\nclThreadsBase::ThreadFunc(): %s\n", x.what());
    }
    catch (...)
    {
        std::fprintf(stderr, "\nclThreadsBase::ThreadFunc(): unknown exception\n");
    }
    return nullptr;
}
