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
        const clBeforeEdit Before = BeforeEdit();
        const bool bResult = trPlaylist.Open(strPath.c_str());
        // The load replaced every entry: the pool is rebuilt from them, but
        // for the one the music goes on with, which has been heard.
        if (RandomPoolInUse())
        {
            vecRandom.clear();
            AppendToRandomPool(1);
            if (Before.bPlays && iRepeat == REPEAT_OFF && !vecRandom.empty())
                vecRandom.erase(vecRandom.begin());
        }
        // The list opened its first entry: the music heard fades out and
        // that entry comes in from its start.
        AfterEdit(Before, trPlaylist.GetFirstTrack(), false);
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
    clBeforeEdit Before;
    bool bBack = false;
    const bool bRemoved = PlaylistGuarded("PlaylistRemove", [&] {
        Before = BeforeEdit();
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
        // The entry heard removed: the music goes on with the one that
        // took its place, or as random order picks.
        if (bResult)
            bBack = AfterEdit(Before, uTrack, true);
        return bResult;
    });
    if (bBack)
        BackToHeard(Before);
    return bRemoved;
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
    clBeforeEdit Before;
    bool bBack = false;
    const bool bMoved = PlaylistGuarded("PlaylistMoveUp", [&] {
        Before = BeforeEdit();
        const bool bResult = trPlaylist.MoveUp(uTrack);
        if (RandomPoolInUse() && bResult)
            SwapInRandomPool(uTrack, uTrack - 1);
        bBack = bResult && AfterEdit(Before, 0, false);
        return bResult;
    });
    if (bBack)
        BackToHeard(Before);
    return bMoved;
}

bool clVorlentaEngine::PlaylistMoveDown(unsigned uTrack)
{
    Log(clLogFile::LOG_USER, clString("Playlist move down: ") + clString(uTrack));
    clBeforeEdit Before;
    bool bBack = false;
    const bool bMoved = PlaylistGuarded("PlaylistMoveDown", [&] {
        Before = BeforeEdit();
        const bool bResult = trPlaylist.MoveDown(uTrack);
        if (RandomPoolInUse() && bResult)
            SwapInRandomPool(uTrack, uTrack + 1);
        bBack = bResult && AfterEdit(Before, 0, false);
        return bResult;
    });
    if (bBack)
        BackToHeard(Before);
    return bMoved;
}

void clVorlentaEngine::PlaylistClear()
{
    Log(clLogFile::LOG_USER, "Playlist clear");
    clBeforeEdit Before;
    bool bBack = false;
    PlaylistGuarded("PlaylistClear", [&] {
        Before = BeforeEdit();
        const int iNow = iState.load();
        if (iNow == ENGINE_IDLE)
            trPlaylist.Clear();
        else if (iNow != ENGINE_STOPPED && IsPlaylist())
        {
            // The entry heard stays, though the reader may be in the next
            // one already (its last moments still play).
            trPlaylist.ClearExcept(Before.Heard.bKnown ? Before.Heard.uEntry : trPlaylist.CurrentEntry());
            bBack = AfterEdit(Before, 0, false);
        }
        else
        {
            trPlaylist.Clear();
            ResetFormat();
        }
        // None of the numbers left in the pool names the same entry any
        // more; the entry left plays, and comes again only in a list that
        // repeats.
        if (RandomPoolInUse())
        {
            vecRandom.clear();
            if (iRepeat == REPEAT_ALL)
                AppendToRandomPool(1);
        }
    });
    if (bBack)
        BackToHeard(Before);
}

// ---------------------------------------------------------------------------
// What an edit does to the music that plays

clVorlentaEngine::clBeforeEdit clVorlentaEngine::BeforeEdit()
{
    clBeforeEdit Before;
    if (!IsPlaylist() || !HasTrackHeard())
        return Before;
    Before.bPlays = true;
    Before.Heard = HeardForMove();
    Before.uReader = ReaderEntry();
    if (Before.Heard.bKnown)
        Before.uAfter = EntryAfterInList(Before.Heard.uTrack);
    return Before;
}

uint64_t clVorlentaEngine::EntryAfterInList(unsigned uTrack)
{
    if (iRepeat == REPEAT_ONE)
        return trPlaylist.EntryOf(uTrack);
    if (uTrack < trPlaylist.GetLastTrack())
        return trPlaylist.EntryOf(uTrack + 1);
    return iRepeat == REPEAT_ALL ? trPlaylist.EntryOf(trPlaylist.GetFirstTrack()) : 0;
}

bool clVorlentaEngine::AfterEdit(const clBeforeEdit &Before, unsigned uInPlace, bool bPick)
{
    if (!Before.bPlays || !IsPlaylist())
        return false;
    const unsigned uHeard =
        Before.Heard.bKnown ? trPlaylist.TrackOf(Before.Heard.uEntry, Before.Heard.uTrack) : 0;
    if (uHeard == 0)
    {
        // Nothing heard that is in the list now: a list without a current
        // entry ends, one whose reader still plays its entry plays on.
        if (!Before.Heard.bKnown)
        {
            if (ListAwaitsEntry())
                EndHeard();
            return false;
        }
        // The entry heard has left: the music goes on as Next from it
        // would, from the entry that took its place, faded as every move.
        const bool bRandomOrder = bPick && bRandom && iRepeat != REPEAT_ONE;
        unsigned uTo = 0;
        if (bRandomOrder)
        {
            if (!PickNextLocked(uTo))
                uTo = 0;
        }
        else if (uInPlace != 0 && uInPlace <= trPlaylist.GetLastTrack())
            uTo = uInPlace;
        else if (iRepeat == REPEAT_ALL && trPlaylist.GetLastTrack() > 0)
            uTo = trPlaylist.GetFirstTrack();
        if (uTo == 0 || uTo > trPlaylist.GetLastTrack())
            EndHeard();
        else
            MoveToTrack(uTo);
        return false;
    }
    // The reader had left the entry heard (its last moments still play):
    // what it reads must still be what follows that entry as the list now
    // stands.
    if (Before.uReader == 0 || Before.uReader == Before.Heard.uEntry)
        return false;
    if (ReaderEntry() != Before.uReader)
        return true;
    return !(bRandom && iRepeat != REPEAT_ONE) && EntryAfterInList(uHeard) != Before.uAfter;
}

void clVorlentaEngine::BackToHeard(const clBeforeEdit &Before)
{
    // The place heard now, in the entry heard before the edit: the device
    // has played on meanwhile.
    const clHeardPlace Heard = HeardForMove();
    if (!Heard.bKnown || Heard.uEntry != Before.Heard.uEntry)
        return;
    const uint64_t uEntry = Heard.uEntry;
    const double dSeconds = Heard.dSeconds;
    try
    {
        MoveSource("PlaylistEdit", "Cannot play on in the track heard", nullptr,
                   [this, uEntry, dSeconds](clAudioTransport &Source, double) {
                       const unsigned uTrack = trPlaylist.TrackOf(uEntry);
                       if (uTrack == 0)
                           throw clXVorlentaEngine("the track heard has left the playlist");
                       PlaceSource(Source, uTrack, dSeconds);
                       return dSeconds;
                   });
    }
    catch (const std::exception &x)
    {
        // The edit itself was made: the person learns why the music went on
        // elsewhere.
        NoticeCB(x.what());
    }
}

void clVorlentaEngine::EndHeard()
{
    MoveHeard();
    StopReq();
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
    clBeforeEdit Before;
    const bool bBack = PlaylistGuarded("PlayNextURI", [&] {
        Before = BeforeEdit();
        // A queued entry heard leaves: what took its place plays.
        trPlaylist.PopQueued();
        return AfterEdit(Before, Before.Heard.uTrack, false);
    });
    if (bBack)
        BackToHeard(Before);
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
