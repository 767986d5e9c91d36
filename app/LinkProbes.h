// The probes of links added to the playlist, each on a thread of its own: a
// server may take seconds to answer, or never, and the window serves on
// meanwhile. A probe works on readers of its own and touches no engine and no
// playlist; what it found comes back on the window's thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QObject>

#include "base/String.h"

struct clPlaylistProbe;

class clLinkProbes : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(std::shared_ptr<clPlaylistProbe>)>;

    explicit clLinkProbes(QObject *pParent = nullptr);
    // Waits for the probes still running, each of which ends within the
    // probe's own time limit; their findings are dropped.
    ~clLinkProbes() override;

    // Probes strURI as clPlaylist::ProbeURI does; fnDone gets what it found
    // on this object's thread, from the event loop. Throws when no thread
    // can be started.
    void start(const clString &strURI, bool bQueued, Done fnDone);

private:
    struct clRunning
    {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> pFinished;
    };
    // Joins the threads whose probes have ended.
    void reap();

    std::vector<clRunning> vecRunning;
};
