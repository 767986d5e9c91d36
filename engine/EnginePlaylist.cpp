// Playlist operations of the engine: each logs the user's command, takes the
// engine lock, calls the engine's playlist and keeps the random-order pool in
// step when random order is on and the playlist is the current source. The
// source's turn is taken by the list itself, only for an edit that closes or
// opens the entry being read: the others never wait for a read.
#include "engine/VorlentaEngine.h"

#include <algorithm>
#include <functional>

#include "base/LogFile.h"

namespace
{
// 100 ms steps of the wait for a drain before a queued URI starts; a drain
// pushes one second of silence, so ten seconds is far beyond any normal one.
constexpr int DRAIN_WAIT_STEPS = 100;
}   // namespace

template <class F>
auto clVorlentaEngine::PlaylistGuarded(const char *cpMethod, F &&fn) -> decltype(fn())
{
    try
    {
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        const clPlaylistLocksHeld Held;
        return fn();
    }
    catch (const clException &x)
    {
        XRethrow<clXVorlentaEngine>("clVorlentaEngine", cpMethod, x);
    }
}

void clVorlentaEngine::GuardPlaylistEdits()
{
    trPlaylist.SetEditGuard([this](const std::function<void()> &fnEdit) {
        if (clPlaylistLocksHeld::bHeld)
        {
            fnEdit();
            return;
        }
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        const clPlaylistLocksHeld Held;
        fnEdit();
    });
    trPlaylist.SetReaderGuard([this](bool bCut, const std::function<void()> &fnChange) {
        const clTransportTurn Turn(*this, bCut ? TURN_CUT : TURN_PLAIN);
        fnChange();
    });
}

bool clVorlentaEngine::AddURIUnlocked(const char *cpMethod, const clString &strURIP, bool bQueued)
{
    try
    {
        return trPlaylist.AddURI(strURIP.c_str(), bQueued);
    }
    catch (const clException &x)
    {
        XRethrow<clXVorlentaEngine>("clVorlentaEngine", cpMethod, x);
    }
}

bool clVorlentaEngine::RandomPoolInUse() const
{
    return bRandom && Transport == &trPlaylist;
}

void clVorlentaEngine::AppendToRandomPool(unsigned uFirst)
{
    for (unsigned u = uFirst; u != 0 && u <= trPlaylist.GetLastTrack(); u++)
        vecRandom.push_back(u);
}

bool clVorlentaEngine::PlaylistLoad(const clString &strPath)
{
    Log(clLogFile::LOG_USER, clString("Playlist load: ") + strPath);
    return PlaylistGuarded("PlaylistLoad", [&] {
        const bool bResult = trPlaylist.Open(strPath.c_str());
        // The load replaced every entry: the pool is rebuilt from them.
        if (RandomPoolInUse())
        {
            vecRandom.clear();
            AppendToRandomPool(1);
        }
        return bResult;
    });
}

bool clVorlentaEngine::PlaylistAddDirectory(const clString &strPath)
{
    Log(clLogFile::LOG_USER, clString("Playlist add directory: ") + strPath);
    return PlaylistGuarded("PlaylistAddDirectory", [&] {
        const unsigned uOld = trPlaylist.GetLastTrack();
        const bool bResult = trPlaylist.AddDirectory(strPath.c_str());
        if (RandomPoolInUse())
            AppendToRandomPool(uOld + 1);
        return bResult;
    });
}

bool clVorlentaEngine::PlaylistAddFile(const clString &strPath)
{
    Log(clLogFile::LOG_USER, clString("Playlist add file: ") + strPath);
    return PlaylistGuarded("PlaylistAddFile", [&] {
        const unsigned uOld = trPlaylist.GetLastTrack();
        const bool bResult = trPlaylist.AddFile(strPath.c_str());
        // Only an entry that came in joins the pool.
        if (RandomPoolInUse() && bResult)
            AppendToRandomPool(uOld + 1);
        return bResult;
    });
}

bool clVorlentaEngine::PlaylistAddURI(const clString &strURIP, bool bQueued)
{
    Log(clLogFile::LOG_USER, clString("Playlist add URI: ") + strURIP);
    // The probe of a URL waits on its server: the engine's locks, which the
    // playback thread needs for every block, are taken only for the edit it
    // leads to (the playlist's edit guard).
    const unsigned uOld = PlaylistGuarded("PlaylistAddURI", [&] { return trPlaylist.GetLastTrack(); });
    const bool bResult = AddURIUnlocked("PlaylistAddURI", strURIP, bQueued);
    PlaylistGuarded("PlaylistAddURI", [&] {
        if (RandomPoolInUse() && bResult)
            AppendToRandomPool(uOld + 1);
    });
    return bResult;
}

bool clVorlentaEngine::PlaylistAddProbed(clPlaylistProbe &&Probe)
{
    Log(clLogFile::LOG_USER, clString("Playlist add URI: ") + Probe.strURI);
    const unsigned uOld = PlaylistGuarded("PlaylistAddProbed", [&] { return trPlaylist.GetLastTrack(); });
    bool bResult = false;
    try
    {
        bResult = trPlaylist.AddProbed(std::move(Probe));
    }
    catch (const clException &x)
    {
        XRethrow<clXVorlentaEngine>("clVorlentaEngine", "PlaylistAddProbed", x);
    }
    PlaylistGuarded("PlaylistAddProbed", [&] {
        if (RandomPoolInUse() && bResult)
            AppendToRandomPool(uOld + 1);
    });
    return bResult;
}

bool clVorlentaEngine::PlaylistRemove(unsigned uTrack)
{
    Log(clLogFile::LOG_USER, clString("Playlist remove: ") + clString(uTrack));
    return PlaylistGuarded("PlaylistRemove", [&] {
        const bool bResult = trPlaylist.Remove(uTrack);
        // The entries behind the removed one moved up by one: so do their
        // numbers in the pool.
        if (RandomPoolInUse() && bResult)
        {
            const auto it = std::find(vecRandom.begin(), vecRandom.end(), uTrack);
            if (it != vecRandom.end())
                vecRandom.erase(it);
            for (unsigned &u : vecRandom)
                if (u > uTrack)
                    u--;
        }
        return bResult;
    });
}

void clVorlentaEngine::SwapInRandomPool(unsigned uA, unsigned uB)
{
    for (unsigned &u : vecRandom)
        if (u == uA)
            u = uB;
        else if (u == uB)
            u = uA;
}

bool clVorlentaEngine::PlaylistMoveUp(unsigned uTrack)
{
    Log(clLogFile::LOG_USER, clString("Playlist move up: ") + clString(uTrack));
    return PlaylistGuarded("PlaylistMoveUp", [&] {
        const bool bResult = trPlaylist.MoveUp(uTrack);
        if (RandomPoolInUse() && bResult)
            SwapInRandomPool(uTrack, uTrack - 1);
        return bResult;
    });
}

bool clVorlentaEngine::PlaylistMoveDown(unsigned uTrack)
{
    Log(clLogFile::LOG_USER, clString("Playlist move down: ") + clString(uTrack));
    return PlaylistGuarded("PlaylistMoveDown", [&] {
        const bool bResult = trPlaylist.MoveDown(uTrack);
        if (RandomPoolInUse() && bResult)
            SwapInRandomPool(uTrack, uTrack + 1);
        return bResult;
    });
}

void clVorlentaEngine::PlaylistClear()
{
    Log(clLogFile::LOG_USER, "Playlist clear");
    PlaylistGuarded("PlaylistClear", [&] {
        const int iNow = iState.load();
        if (iNow == ENGINE_IDLE)
            trPlaylist.Clear();
        else if (iNow != ENGINE_STOPPED && IsPlaylist())
            trPlaylist.ClearExceptCurrent();
        else
        {
            trPlaylist.Clear();
            ResetFormat();
        }
        // None of the numbers left in the pool names the same entry any more.
        if (RandomPoolInUse())
            vecRandom.clear();
    });
}

bool clVorlentaEngine::PlaylistIsEmpty()
{
    return PlaylistGuarded("PlaylistIsEmpty", [&] { return trPlaylist.IsEmpty(); });
}

bool clVorlentaEngine::PlaylistSave(const clString &strPath, int *piErrno)
{
    Log(clLogFile::LOG_USER, clString("Playlist save: ") + strPath);
    // The engine's locks stay free: the playback thread never waits for the
    // disk.
    try
    {
        return trPlaylist.Save(strPath.c_str(), piErrno);
    }
    catch (const clException &x)
    {
        XRethrow<clXVorlentaEngine>("clVorlentaEngine", "PlaylistSave", x);
    }
}

bool clVorlentaEngine::PlayNextURI(const clString &strURIP)
{
    Log(clLogFile::LOG_USER, clString("Play next URI: ") + strURIP);
    PlaylistGuarded("PlayNextURI", [&] { trPlaylist.PopQueued(); });
    // Probed without the engine's locks, as PlaylistAddURI does.
    const bool bResult = AddURIUnlocked("PlayNextURI", strURIP, true);
    const int iEntry = iState.load();
    if (!bResult)
        return false;
    try
    {
        if (iEntry == ENGINE_DRAINING)
        {
            // The drain ends by itself within about a second; a drain that
            // does not is ended here, so the GUI thread never waits unbounded.
            for (int i = 0; i < DRAIN_WAIT_STEPS && iState.load() == ENGINE_DRAINING; i++)
                uSleep(100000);
            if (iState.load() == ENGINE_DRAINING)
                Stop();
        }
        if (iEntry == ENGINE_STOPPED || iEntry == ENGINE_IDLE || iEntry == ENGINE_DRAINING)
            Play(-1, false);
    }
    catch (const clException &x)
    {
        XRethrow<clXVorlentaEngine>("clVorlentaEngine", "PlayNextURI", x);
    }
    return bResult;
}
