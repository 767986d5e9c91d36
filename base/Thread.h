// One thread owned by one object, and a registry of threads known by id.
#pragma once

#include <pthread.h>

#include <atomic>
#include <map>

#include "base/Mutex.h"

// A derived class supplies Execute (and may supply ThreadInit and
// ThreadClean); Create starts a thread that runs the three in order. Errors
// inside the thread are printed to the standard error stream.
class clThread
{
public:
    clThread();
    virtual ~clThread();
    clThread(const clThread &) = delete;
    clThread &operator=(const clThread &) = delete;

    // Refused while a thread of this object runs or has not been joined.
    void Create(void *pArg = nullptr, bool bDetach = false);
    // Joins the thread; null at once when there is nothing to join.
    void *Wait();
    void Cancel();
    // Acts on the calling thread: bDisable turns cancellation off,
    // bAsync makes it asynchronous (otherwise deferred).
    static void SetCancel(bool bDisable, bool bAsync);

    bool IsRunning() const { return bRunning.load(); }
    bool IsJoinable() const { return bJoinable; }

protected:
    virtual void ThreadInit() {}
    virtual void ThreadClean() {}
    virtual void *Execute(void *pArg) = 0;

private:
    static void *ThreadCB(void *pStart);

    // Touched only by the controlling thread.
    bool bJoinable;
    // Written by the new thread, read by the controlling thread.
    std::atomic<bool> bRunning;
    pthread_t hThread;
};

// Registry of joinable threads started by one object, known by int ids.
class clThreadsBase
{
public:
    clThreadsBase();
    virtual ~clThreadsBase();
    clThreadsBase(const clThreadsBase &) = delete;
    clThreadsBase &operator=(const clThreadsBase &) = delete;

    // Returns the new thread's id, or 0 for a detached thread.
    int Create(void *pArg = nullptr, bool bDetach = false);
    // Joins a registered thread; null for an id that is not registered.
    void *Wait(int iId);
    // Requests cancellation of a registered thread and forgets it; the
    // thread is not joined but detached, so it cleans up when it ends.
    void Cancel(int iId);
    // Scheduling policy iPolicy at its lowest priority plus iOffset.
    bool SetSched(pthread_t hThread, int iPolicy, int iOffset);

protected:
    virtual void *ThreadFunc(void *pArg) = 0;

private:
    static void *ThreadCB(void *pStart);

    int iNextId;
    std::map<int, pthread_t> mapThreads;
    clMutex mtxThreads;
};
