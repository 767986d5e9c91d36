// clDesignAhead: makes the filter design the engine will need next on a
// background thread of low priority, so that Play finds it ready.
//
// It is the store of the engine's own designs: a design looking for its
// prototype waits while a preparation of that prototype is under way (not
// for one of another pair), takes the prepared coefficients when their key
// matches, and otherwise goes to the disk cache (if any). One preparation runs at a time; a newer request replaces one that
// has not started. The destructor drops a waiting request and joins the one
// running (a design takes about a second at most).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsp/rate/PolyphaseDesign.h"

class clDesignAhead : public clDesignStore
{
public:
    // Makes and initialises a design that takes its prototype from the store.
    using MakeDesign = std::function<std::unique_ptr<clPolyphaseDesign>(clDesignStore *pStore)>;

    clDesignAhead();
    ~clDesignAhead() override;
    clDesignAhead(const clDesignAhead &) = delete;
    clDesignAhead &operator=(const clDesignAhead &) = delete;

    // The disk cache behind (null: none); not owned.
    void SetDisk(clDesignStore *pDiskP);
    // Queues the design; from this call until it is done, the engine's
    // designs of the same prototype wait for it.
    void Prepare(MakeDesign fnMake);
    // Whether nothing is queued or running.
    bool IsIdle();
    // Designs finished in the background so far, and how many of them the
    // engine's designs have taken.
    long GetPrepared();
    long GetTaken();

    bool Load(const std::string &strKey, double *pdDest, long lCount) override;
    void Save(const std::string &strKey, const double *pdSrc, long lCount) override;

private:
    // The store of the background design: notes its key, looks in the disk
    // cache, saves there.
    class clWorkerStore : public clDesignStore
    {
    public:
        explicit clWorkerStore(clDesignAhead &OwnerP) : Owner(OwnerP) {}
        bool Load(const std::string &strKey, double *pdDest, long lCount) override;
        void Save(const std::string &strKey, const double *pdSrc, long lCount) override;

    private:
        clDesignAhead &Owner;
    };

    void Run();
    // With the lock held: the prepared prototype when its key matches (and,
    // bTake, handed over), else the disk cache, asked with the lock released.
    bool LoadLocked(std::unique_lock<std::mutex> &lock, const std::string &strKey, double *pdDest, long lCount,
        bool bTake);

    std::mutex mutexAhead;
    std::condition_variable cvAhead;
    clDesignStore *pDisk = nullptr;
    MakeDesign fnQueued;
    bool bQueued = false;
    bool bRunning = false;
    bool bQuit = false;
    // The key of the running design (once it asked its store), and the
    // last prepared prototype.
    std::string strRunningKey;
    std::string strReadyKey;
    std::vector<double> vecReady;
    long lPrepared = 0;
    long lTaken = 0;
    clWorkerStore WorkerStore{*this};
    std::thread threadWorker;
};
