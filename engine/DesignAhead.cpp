// Background preparation of the next filter design.
#include "engine/DesignAhead.h"

#include <sys/resource.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cstring>

namespace
{
// Below the playback and the window, above nothing: the preparation only
// uses time nobody else wants.
constexpr int kNice = 10;
}   // namespace

clDesignAhead::clDesignAhead() = default;

clDesignAhead::~clDesignAhead()
{
    {
        std::lock_guard<std::mutex> lock(mutexAhead);
        bQuit = true;
        bQueued = false;
        fnQueued = nullptr;
    }
    cvAhead.notify_all();
    if (threadWorker.joinable())
        threadWorker.join();
}

void clDesignAhead::SetDisk(clDesignStore *pDiskP)
{
    // The worker may be using the old cache: it is replaced only between
    // preparations.
    std::unique_lock<std::mutex> lock(mutexAhead);
    cvAhead.wait(lock, [&] { return !bQueued && !bRunning; });
    pDisk = pDiskP;
}

void clDesignAhead::Prepare(MakeDesign fnMake)
{
    {
        std::lock_guard<std::mutex> lock(mutexAhead);
        if (bQuit)
            return;
        fnQueued = std::move(fnMake);
        bQueued = true;
        if (!threadWorker.joinable())
        {
            // The playback thread's floating-point modes, so that the
            // prepared coefficients are the ones it would compute (the
            // store keys hold them too).
            const unsigned uCsr = _mm_getcsr() | 0x8000 | 0x40;
            threadWorker = std::thread([this, uCsr] {
                _mm_setcsr(uCsr);
                (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice);
                Run();
            });
        }
    }
    cvAhead.notify_all();
}

bool clDesignAhead::IsIdle()
{
    std::lock_guard<std::mutex> lock(mutexAhead);
    return !bQueued && !bRunning;
}

long clDesignAhead::GetPrepared()
{
    std::lock_guard<std::mutex> lock(mutexAhead);
    return lPrepared;
}

long clDesignAhead::GetTaken()
{
    std::lock_guard<std::mutex> lock(mutexAhead);
    return lTaken;
}

void clDesignAhead::Run()
{
    std::unique_lock<std::mutex> lock(mutexAhead);
    for (;;)
    {
        cvAhead.wait(lock, [&] { return bQuit || bQueued; });
        if (bQuit)
            return;
        MakeDesign fnMake = std::move(fnQueued);
        fnQueued = nullptr;
        bQueued = false;
        bRunning = true;
        strRunningKey.clear();
        lock.unlock();
        std::unique_ptr<clPolyphaseDesign> pDesign;
        try
        {
            pDesign = fnMake(&WorkerStore);
        }
        catch (...)
        {
            // A pair the design refuses: the engine's own attempt will
            // report it.
        }
        std::vector<double> vecCoeffs;
        if (pDesign)
            vecCoeffs.assign(pDesign->GetCoeffs(), pDesign->GetCoeffs() + pDesign->GetLength());
        lock.lock();
        if (pDesign && !strRunningKey.empty())
        {
            strReadyKey = strRunningKey;
            vecReady = std::move(vecCoeffs);
            lPrepared++;
        }
        bRunning = false;
        strRunningKey.clear();
        cvAhead.notify_all();
    }
}

bool clDesignAhead::Load(const std::string &strKey, double *pdDest, long lCount)
{
    std::unique_lock<std::mutex> lock(mutexAhead);
    // Waiting for this very prototype costs no more than designing alongside:
    // two designs would share the same cores. A preparation of another pair
    // is not waited for: it is of no use here, and at its low priority a busy
    // machine would make Play wait many times its length. The request queued
    // behind it was made for the settings this design is being made for.
    cvAhead.wait(lock, [&] {
        if (!bRunning)
            return !bQueued;
        return !strRunningKey.empty() && strRunningKey != strKey;
    });
    if (bRunning)
    {
        fnQueued = nullptr;
        bQueued = false;
    }
    // The design object keeps what it takes from here on.
    return LoadLocked(lock, strKey, pdDest, lCount, true);
}

bool clDesignAhead::LoadLocked(std::unique_lock<std::mutex> &lock, const std::string &strKey, double *pdDest,
    long lCount, bool bTake)
{
    if (strReadyKey == strKey && static_cast<long>(vecReady.size()) == lCount)
    {
        std::memcpy(pdDest, vecReady.data(), vecReady.size() * sizeof(double));
        if (bTake)
        {
            strReadyKey.clear();
            std::vector<double>().swap(vecReady);
            lTaken++;
        }
        return true;
    }
    clDesignStore *pStore = pDisk;
    lock.unlock();
    return pStore != nullptr && pStore->Load(strKey, pdDest, lCount);
}

void clDesignAhead::Save(const std::string &strKey, const double *pdSrc, long lCount)
{
    std::unique_lock<std::mutex> lock(mutexAhead);
    clDesignStore *pStore = pDisk;
    lock.unlock();
    if (pStore)
        pStore->Save(strKey, pdSrc, lCount);
}

bool clDesignAhead::clWorkerStore::Load(const std::string &strKey, double *pdDest, long lCount)
{
    std::unique_lock<std::mutex> lock(Owner.mutexAhead);
    Owner.strRunningKey = strKey;
    // An engine design waiting to learn which prototype this is.
    Owner.cvAhead.notify_all();
    return Owner.LoadLocked(lock, strKey, pdDest, lCount, false);
}

void clDesignAhead::clWorkerStore::Save(const std::string &strKey, const double *pdSrc, long lCount)
{
    Owner.Save(strKey, pdSrc, lCount);
}
