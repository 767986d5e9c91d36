// The probes of links added to the playlist, each on a thread of its own: a
// server may take seconds to answer, or never, and the window serves on
// meanwhile. A probe works on readers of its own and touches no engine and no
// playlist; what it found comes back on the window's thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QObject>

#include "base/String.h"
#include "transports/ReadCut.h"

struct clPlaylistProbe;

class clLinkProbes : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(std::shared_ptr<clPlaylistProbe>)>;

    explicit clLinkProbes(QObject *pParent = nullptr);
    // Cuts the probes still running short and waits for them (a moment,
    // whatever their servers do); their findings are dropped.
    ~clLinkProbes() override;

    // Probes strURI as clPlaylist::ProbeURI does; fnDone gets what it found
    // on this object's thread, from the event loop. Throws when no thread
    // can be started.
    void start(const clString &strURI, bool bQueued, Done fnDone);

private slots:
    // Hands what the ended probes found to those who asked.
    void deliver();

private:
    struct clRunning
    {
        quint64 uId = 0;
        std::thread Thread;
        Done fnDone;
    };
    std::vector<clRunning> vecRunning;
    quint64 uLastId = 0;
    // The probes' waits on their servers, which the end of this object cuts.
    clReadCut cutProbes;
    // What ended probes found, not yet delivered: filled by their threads.
    // Handed over under the lock (not inside the posted call), so that the
    // order of the probe's writes and the reads here is one a race detector
    // sees.
    std::mutex Mutex;
    std::vector<std::pair<quint64, std::shared_ptr<clPlaylistProbe>>> vecFound;
};
