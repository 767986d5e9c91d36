#include "app/LinkProbes.h"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "base/Exception.h"
#include "transports/playlist/Playlist.h"

clLinkProbes::clLinkProbes(QObject *pParent) : QObject(pParent)
{
}

clLinkProbes::~clLinkProbes()
{
    for (clRunning &Running : vecRunning)
        Running.Thread.join();
}

void clLinkProbes::start(const clString &strURI, bool bQueued, Done fnDone)
{
    reap();
    auto pFinished = std::make_shared<std::atomic<bool>>(false);
    std::thread Thread;
    try
    {
        Thread = std::thread([this, strURI, bQueued, fnDone = std::move(fnDone), pFinished] {
            auto pProbe = std::make_shared<clPlaylistProbe>();
            try
            {
                *pProbe = clPlaylist::ProbeURI(strURI.c_str(), bQueued);
            }
            catch (const std::exception &x)
            {
                // What the playlist does not tell in its own words (no memory).
                pProbe->strURI = strURI;
                pProbe->vecSkipped.push_back(strURI + ": " + x.what());
            }
            // Posted while this object lives: its destructor joins first.
            QMetaObject::invokeMethod(
                this,
                [this, fnDone, pProbe = std::move(pProbe)] {
                    fnDone(pProbe);
                    reap();
                },
                Qt::QueuedConnection);
            pFinished->store(true);
        });
    }
    catch (const std::system_error &x)
    {
        XThrow<clException>("clLinkProbes", "start", std::string("std::thread(): ") + x.what());
    }
    vecRunning.push_back({std::move(Thread), std::move(pFinished)});
}

void clLinkProbes::reap()
{
    for (auto it = vecRunning.begin(); it != vecRunning.end();)
    {
        if (it->pFinished->load())
        {
            it->Thread.join();
            it = vecRunning.erase(it);
        }
        else
            ++it;
    }
}
