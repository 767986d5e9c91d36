/*
 * Runs each link probe on its own thread and brings its result back to the thread of this object.
 * The probe thread puts its finding into vecFound under the mutex and posts deliver(), which joins
 * the thread and calls the requester's function.
 */
#include "app/LinkProbes.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>

#include "base/Exception.h"
#include "transports/playlist/Playlist.h"

clLinkProbes::clLinkProbes(QObject *pParent) : QObject(pParent)
{
}

clLinkProbes::~clLinkProbes()
{
    // The cut comes before the joins and stays in force through them; otherwise a join could wait
    // as long as a server stays silent.
    const clReadCut::clCutting Cutting(cutProbes);
    for (clRunning &Running : vecRunning)
        Running.Thread.join();
}

void clLinkProbes::start(const clString &strURI, bool bQueued, Done fnDone)
{
    const quint64 uId = ++uLastId;
    std::thread Thread;
    try
    {
        Thread = std::thread([this, uId, strURI, bQueued] {
            auto pProbe = std::make_shared<clPlaylistProbe>();
            const clReadCut::clReading Reading(cutProbes);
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
            {
                std::lock_guard<std::mutex> Lock(Mutex);
                vecFound.emplace_back(uId, std::move(pProbe));
            }
            // Posted while this object lives: its destructor joins first.
            QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
        });
    }
    catch (const std::system_error &x)
    {
        XThrow<clException>("clLinkProbes", "start", std::string("std::thread(): ") + x.what());
    }
    // Added after the thread has started, yet in time: deliver() comes through the event loop and
    // cannot run before start() returns to it.
    vecRunning.push_back({uId, std::move(Thread), std::move(fnDone)});
}

void clLinkProbes::deliver()
{
    std::vector<std::pair<quint64, std::shared_ptr<clPlaylistProbe>>> vecTaken;
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        vecTaken.swap(vecFound);
    }
    for (auto &Found : vecTaken)
    {
        const auto it = std::find_if(vecRunning.begin(), vecRunning.end(),
                                     [&](const clRunning &Running) { return Running.uId == Found.first; });
        if (it == vecRunning.end())
            continue;
        // Its thread has only the post left to do.
        it->Thread.join();
        // The function is moved out and its entry erased before the call, because fnDone may call
        // start(), which changes vecRunning and would invalidate the iterator.
        const Done fnDone = std::move(it->fnDone);
        vecRunning.erase(it);
        fnDone(std::move(Found.second));
    }
}
