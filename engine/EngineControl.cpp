// Playback control and the state machine: source selection, play, pause,
// stop, idle, track changes and seeking.
#include "engine/VorlentaEngine.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <functional>
#include <system_error>

#include "base/FileIO.h"
#include "base/LogFile.h"
#include "dsp/rate/ClosedInterpolator.h"
#include "outputs/MiniEngine.h"
#include "transports/FailureWords.h"

namespace
{
// The file an entry's URI names on this machine; empty for a stream.
std::string LocalFile(const char *cpURI)
{
    const std::string strURI = cpURI ? cpURI : "";
    if (strURI.rfind("file://", 0) == 0)
        return strURI.substr(7);
    if (strURI.rfind("file:", 0) == 0)
        return strURI.substr(5);
    if (strURI.find("://") != std::string::npos)
        return std::string();
    return strURI;
}

// How far short of the place asked a source may stand after Play's move
// and count as there (a reader that seeks to the start of a block).
constexpr double START_SLACK_S = 0.05;

// Runs fnLate on a thread of its own once ms have passed, unless its life
// ends first (its end waits for a step already begun). Without a thread the
// step is not taken.
class clLateStep
{
public:
    clLateStep(std::chrono::milliseconds ms, std::function<void()> fnLate)
    {
        try
        {
            thrLate = std::thread([this, ms, fnLate = std::move(fnLate)] {
                std::unique_lock<std::mutex> Lock(mtx);
                if (cv.wait_for(Lock, ms, [this] { return bOver; }))
                    return;
                Lock.unlock();
                fnLate();
            });
        }
        catch (const std::system_error &)
        {
        }
    }
    ~clLateStep()
    {
        {
            const std::lock_guard<std::mutex> Lock(mtx);
            bOver = true;
        }
        cv.notify_all();
        if (thrLate.joinable())
            thrLate.join();
    }
    clLateStep(const clLateStep &) = delete;
    clLateStep &operator=(const clLateStep &) = delete;

private:
    std::mutex mtx;
    std::condition_variable cv;
    bool bOver = false;
    std::thread thrLate;
};

// Playing or paused: the states in which a track is current and can change.
bool HasCurrentTrack(int iState)
{
    return iState == clVorlentaEngine::ENGINE_PLAYING || iState == clVorlentaEngine::ENGINE_PAUSED;
}

// Counts, for its life, a thread waiting for the source's turn.
struct stWanting
{
    std::atomic<int> &iCount;
    explicit stWanting(std::atomic<int> &iCountP) : iCount(iCountP) { iCount.fetch_add(1); }
    ~stWanting() { iCount.fetch_sub(1); }
    stWanting(const stWanting &) = delete;
    stWanting &operator=(const stWanting &) = delete;
};
}   // namespace

clVorlentaEngine::clTransportTurn::clTransportTurn(clVorlentaEngine &EngineP, Turn_e eHow) : Engine(EngineP)
{
    if (bHeld)
        return;
    if (eHow == TURN_CUT)
    {
        // Cut while waiting for the turn only: once it is ours, nothing of
        // the source is read until it is given back.
        const clReadCut::clCutting Cutting(Engine.cutRead);
        const stWanting Wanting(Engine.iTurnWanted);
        Engine.mutexTransport.Wait();
    }
    else if (eHow == TURN_PATIENT)
    {
        // A read waiting on a server gives its wait up at once, whatever the
        // server does, and keeps what it had; a read that completed stands.
        const clReadCut::clCutting GivingUp(Engine.cutRead, false);
        const stWanting Wanting(Engine.iTurnWanted);
        Engine.mutexTransport.Wait();
    }
    else
        Engine.mutexTransport.Wait();
    bTaken = true;
    bHeld = true;
}

clVorlentaEngine::clTransportTurn::~clTransportTurn()
{
    Release();
}

void clVorlentaEngine::clTransportTurn::Release()
{
    if (!bTaken)
        return;
    bTaken = false;
    bHeld = false;
    Engine.mutexTransport.Release();
}

bool clVorlentaEngine::SetTransport(int iKind, const char *cpURI)
{
    if (!bInitialized || !AEngine)
        return false;
    return Guarded("SetTransport", [&] {
        if (iState.load() != ENGINE_STOPPED || IsJoinable())
            Stop();
        // A playback thread still on its way out (reaching or stopping its
        // output) reads the source: it is not changed under it.
        JoinFinishedThread();
        const bool bWasPlaylist = IsPlaylist();
        if (Transport)
        {
            if (!(iKind == TRANSPORT_PLAYLIST && bWasPlaylist))
            {
                Log(clLogFile::LOG_INFO, "Close previous transport");
                const clTransportTurn Turn(*this, TURN_CUT);
                // The listener's playlist outlives an album played meanwhile.
                if (bWasPlaylist)
                    trPlaylist.CloseEntry();
                else
                    Transport->Close();
                Transport = nullptr;
            }
        }
        ResetFormat();
        const clString strSafeURI(cpURI ? cpURI : "");
        Log(clLogFile::LOG_USER, clString("Set transport (") + clString(iKind) + "): " + strSafeURI);
        switch (iKind)
        {
            case TRANSPORT_NONE:
                Transport = nullptr;
                break;
            case TRANSPORT_DISC:
                Transport = nullptr;
                strURI = strCDDrive;
                break;
            case TRANSPORT_FLAC:
                Transport = &trFLAC;
                strURI = strSafeURI;
                break;
            case TRANSPORT_WAV:
                Transport = &trWAV;
                strURI = strSafeURI;
                break;
            case TRANSPORT_NOISE:
                Transport = &trNoise;
                strURI = strSafeURI;
                break;
            case TRANSPORT_DSD:
                Transport = &trDSD;
                strURI = strSafeURI;
                break;
            default:
                Transport = &trPlaylist;
                strURI = strSafeURI;
                break;
        }
        unsigned uRate = 0;
        bool bOpen = true;
        if (Transport == &trPlaylist && strSafeURI.IsEmpty() && !bWasPlaylist)
        {
            // Chosen again without a file: the list comes back as it was left.
            {
                const clTransportTurn Turn(*this, TURN_PLAIN);
                const clPlaylistLocksHeld Held;
                trPlaylist.ReopenEntry();
            }
            uRate = GetSourceRate();
        }
        else
            bOpen = OpenAndGetTransportRate(&uRate);
        uBaseRate.store(uRate);
        if (bOpen)
            PrepareNextDesign();
        return bOpen;
    });
}

bool clVorlentaEngine::OpenAndGetTransportRate(unsigned *puRate)
{
    *puRate = 0;
    if (!Transport)
        return false;
    clTransportTurn Turn(*this, TURN_PLAIN);
    // The engine is stopped: a list the playlist loads here needs no more.
    const clPlaylistLocksHeld Held;
    if (!Transport->Open(strURI.c_str()))
    {
        Transport = nullptr;
        return false;
    }
    Turn.Release();
    *puRate = GetSourceRate();
    return true;
}

bool clVorlentaEngine::IsPlaylist()
{
    return Transport == &trPlaylist;
}

void clVorlentaEngine::PopQueuedLocked()
{
    if (!IsPlaylist())
        return;
    // The list takes the source's turn for the entry it opens, if any.
    trPlaylist.PopQueued();
    uTransportMoves.fetch_add(1);
}

void clVorlentaEngine::JoinFinishedThread()
{
    // Only a thread that has left its loop (state stopped) is joined here;
    // it may still be stopping the output, which its device bounds.
    if (!IsJoinable())
        return;
    std::exception_ptr pError;
    if (!AwaitThreadEnd(OUTPUT_FREE_WAIT_MS, pError))
        throw clXVorlentaEngine("The output has not stopped yet: its device does not answer");
    FinishStop();
    if (pError)
    {
        try
        {
            std::rethrow_exception(pError);
        }
        catch (const std::exception &x)
        {
            NoticeCB(x.what());
        }
    }
}

bool clVorlentaEngine::AwaitThreadEnd(long lQuietMs, std::exception_ptr &pError)
{
    using Clock = std::chrono::steady_clock;
    const auto tStart = Clock::now();
    auto tQuietSince = tStart;
    unsigned long ulPulls = AEngine->GetPulls();
    std::unique_lock<std::mutex> lock(mtxThreadEnd);
    bEndAwaited = true;
    while (!bThreadEnded)
    {
        cvThreadEnd.wait_for(lock, std::chrono::milliseconds(20));
        const auto tNow = Clock::now();
        if (const unsigned long ulNow = AEngine->GetPulls(); ulNow != ulPulls)
        {
            ulPulls = ulNow;
            tQuietSince = tNow;
        }
        if (bThreadEnded || tNow - tQuietSince > std::chrono::milliseconds(lQuietMs) ||
            tNow - tStart > std::chrono::milliseconds(PLAYOUT_MAX_MS))
            break;
    }
    bEndAwaited = false;
    if (bThreadEnded)
        pError = std::exchange(pEndError, nullptr);
    return bThreadEnded;
}

void clVorlentaEngine::ThreadStarting(bool bStopOnly)
{
    bStopOnlyRun = bStopOnly;
    const std::lock_guard<std::mutex> lock(mtxThreadEnd);
    bThreadEnded = false;
    bStopAsked = bStopOnly;
    bHaltOutput = false;
    bOutputLeft = false;
    pEndError = nullptr;
}

void clVorlentaEngine::EndThread() noexcept
{
    {
        const std::lock_guard<std::mutex> lock(mtxThreadEnd);
        if (!bStopAsked)
        {
            // Ended by itself (played out, or failed): the output runs on
            // until a Stop or the next start.
            bOutputLeft = true;
            bThreadEnded = true;
            cvThreadEnd.notify_all();
            return;
        }
    }
    StopOutputAtEnd();
}

void clVorlentaEngine::StopOutputAtEnd() noexcept
{
    std::exception_ptr pError;
    try
    {
        bool bHalt;
        {
            const std::lock_guard<std::mutex> lock(mtxThreadEnd);
            bHalt = bHaltOutput;
        }
        // Nothing of this thread pushes any more: the output's own stop
        // runs as usual.
        AEngine->SetPushRefused(false);
        if (bHalt)
        {
            KeepHeardAtDrop();
            AEngine->Halt();
        }
        else
            AEngine->Stop();
    }
    catch (...)
    {
        pError = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mtxThreadEnd);
    bThreadEnded = true;
    if (bEndAwaited || !pError)
    {
        pEndError = pError;
        cvThreadEnd.notify_all();
        return;
    }
    lock.unlock();
    // Nobody waits any more: told as a failure of the playback is, with a
    // stop request that reaches the window.
    try
    {
        try
        {
            std::rethrow_exception(pError);
        }
        catch (const std::exception &x)
        {
            FailureCB(x.what());
        }
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        StopReq();
    }
    catch (...)
    {
    }
}

void clVorlentaEngine::FinishStop()
{
    Wait();
    ThreadPoolDestroy();
    AEngine->SetPushRefused(false);
    {
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        // The output has stopped: a mode or rate asked for meanwhile is
        // put in force now, so the window reads it back at once.
        ApplyWantedModeLocked(false);
        ApplyWantedRate();
    }
    ResetChain();
}

void clVorlentaEngine::Play(int iTrack, bool bPaused)
{
    if (!bInitialized || !AEngine)
        return;
    Guarded("Play", [&] {
        Log(clLogFile::LOG_USER, "Play");
        const double dAt = dStartAt.exchange(0.0);
        // An output that knows its device but could not reach it (an
        // endpoint that had not finished its handshake) is tried anew by
        // the playback thread; one that cannot try again refuses, and so
        // does any, with its own reason first, when there is nothing to play.
        // Once it has started, that reason is past.
        if (!strOutputFailure.IsEmpty() && !bOutputReached.load() &&
            (!Transport || !AEngine->NeedsPrepareStart()))
            throw clXVorlentaEngine(strOutputFailure.c_str());
        if (!Transport)
            throw clXVorlentaEngine("Transport == NULL");
        for (;;)
        {
            int iEntry = iState.load();
            if (iEntry == ENGINE_PLAYING)
            {
                GoTo(static_cast<unsigned>(iTrack));
                return;
            }
            if (iEntry == ENGINE_PAUSED)
            {
                if (ResumeOnLostOutput())
                    return;
                if (iState.compare_exchange_strong(iEntry, ENGINE_PLAYING))
                {
                    Resumed();
                    return;
                }
                continue;
            }
            if (iEntry == ENGINE_DRAINING)
                return;
            if (iEntry == ENGINE_STOPPED)
                JoinFinishedThread();

            clSafeMutex guard(mutexEngine);
            guard.Wait();
            // The playback thread may have moved on while the lock was free.
            if (iState.load() != iEntry)
                continue;
            if (!bKeepPlace)
            {
                const clTransportTurn Turn(*this, TURN_CUT);
                if (bRandom)
                {
                    vecRandom.clear();
                    RandomOrder.seed(static_cast<unsigned>(time(nullptr)));
                    for (unsigned u = Transport->GetFirstTrack(); u <= Transport->GetLastTrack() && u != 0; u++)
                        vecRandom.push_back(u);
                    if (vecRandom.empty())
                        throw clXVorlentaEngine("vecRandom.empty()");
                    const size_t sizeIdx = RandomOrder() % vecRandom.size();
                    Transport->SetTrack(vecRandom[sizeIdx]);
                    if (iRepeat == REPEAT_OFF)
                        vecRandom.erase(vecRandom.begin() + static_cast<long>(sizeIdx));
                }
                else
                {
                    // Entries of a list that cannot be opened are passed over;
                    // when none from there on opens, the last failure stands.
                    const unsigned uFirst = iTrack < 0 ? Transport->GetFirstTrack() : static_cast<unsigned>(iTrack);
                    for (unsigned u = uFirst;; u++)
                    {
                        try
                        {
                            Transport->SetTrack(u);
                            break;
                        }
                        catch (const std::exception &x)
                        {
                            if (!IsPlaylist() || u >= Transport->GetLastTrack())
                                throw;
                            LogSkipped(x.what());
                        }
                    }
                }
            }
            bool bAtStart = true;
            // A stream is taken there by the playback thread, apart from the
            // caller: its server may be slow to serve the part.
            const bool bWayBackNow = dAt > 0.0 && ReadsAStream();
            dStartPlace.store(bWayBackNow ? dAt : 0.0);
            bWayBack.store(bWayBackNow);
            // A track started: its record tells the new sequence.
            uSequence.fetch_add(1);
            {
                const clTransportTurn Turn(*this, TURN_CUT);
                if (dAt > 0.0 && !bWayBackNow)
                    bAtStart = MoveToStart(dAt);
                // Heard from there, whatever the source reads first.
                NoteMovedPlace(dAt > 0.0 ? dAt : -1.0);
            }
            uDropMoves.store(uTransportMoves.fetch_add(1) + 1);
            bDropQuiet.store(false);
            dDropUntil.store(bAtStart ? 0.0 : dAt);
            if (bWayBackNow)
            {
                // Told as playing there from now on.
                const clTransportTurn Turn(*this, TURN_PLAIN);
                _position_t pos{};
                clString strText;
                WayBackRecord(dAt, pos, strText);
                pos.iState = bPaused ? ENGINE_PAUSED : ENGINE_PLAYING;
                TellRecord(pos, strText.c_str(), stToldTime{}, true, ReaderEntry());
            }
            if (iEntry == ENGINE_IDLE)
            {
                iState.store(ENGINE_PLAYING);
                return;
            }
            ResetFormat();
            ForgetFailures();
            ForgetToldNotices();
            iPlayOutcome.store(OUTCOME_PENDING);
            AskSounding();
            uThreadPlayback = uPlayback.fetch_add(1) + 1;
            // What the window is told of the output's rate while the thread
            // owns it.
            uOutputRate.store(AEngine->GetSampleRate());
            iState.store(bPaused ? ENGINE_PAUSED : ENGINE_PLAYING);
            ThreadStarting(false);
            try
            {
                Create(nullptr, false);
            }
            catch (...)
            {
                // Never "playing" without a thread.
                iState.store(ENGINE_STOPPED);
                const std::lock_guard<std::mutex> lockEnd(mtxThreadEnd);
                bThreadEnded = true;
                throw;
            }
            return;
        }
    });
}

bool clVorlentaEngine::MoveToStart(double dAt)
{
    // A server that sends only the whole stream refuses the seek and leaves
    // the stream where it stood; a raw stream does not seek at all. Either is
    // read on to the place by the playback thread, never stopped for it nor
    // played from where it stands.
    try
    {
        Transport->SeekToTime(dAt);
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_FAILURE, clString("clVorlentaEngine::Play(): ") + x.what());
    }
    double dNow = 0.0;
    try
    {
        dNow = Transport->GetPosition();
    }
    catch (const std::exception &)
    {
        return true;
    }
    // A seek lands on the frame asked, or at most a block before it.
    return dNow + START_SLACK_S >= dAt;
}

void clVorlentaEngine::Pause()
{
    Log(clLogFile::LOG_USER, "Pause");
    int iEntry = ENGINE_PLAYING;
    // In the list's last moments too, the track heard pauses.
    if (iState.compare_exchange_strong(iEntry, ENGINE_PAUSED) || ReviveAtListEnd(ENGINE_PAUSED))
    {
        PauseHeard();
        return;
    }
    iEntry = ENGINE_PAUSED;
    if (ResumeOnLostOutput())
        return;
    if (iState.compare_exchange_strong(iEntry, ENGINE_PLAYING))
    {
        Resumed();
        return;
    }
    Play(-1, true);
}

void clVorlentaEngine::Resumed()
{
    // An endpoint may have gone while the music waited, before the output
    // could know: the resume is answered once the music goes on, or with
    // why it cannot (the music then waits where it stood).
    if (AEngine->KeepsPlaceWhenLost())
        AskSounding();
    TellResumeNote();
}

bool clVorlentaEngine::MoveHeard()
{
    NoteMovedPlace();
    if (iState.load() == ENGINE_DRAINING)
        ReviveAtListEnd(ENGINE_PLAYING);
    if (iState.load() != ENGINE_PLAYING || !IsJoinable() || !AEngine->FadeForMove())
        return false;
    uMovesHeard.fetch_add(1);
    return true;
}

void clVorlentaEngine::NoteMovedPlace(double dSeconds)
{
    // The test tone's signal is never a place to go back to.
    if (!Transport || IsTestTone())
        return;
    PlaceHeard.Moved(Transport->GetTrack(), dSeconds >= 0.0 ? dSeconds : std::max(0.0, SourceSeconds()),
                     ReaderEntry());
    // Every status tells the move once it is answered.
    TellMovedPlace();
}

uint64_t clVorlentaEngine::ReaderEntry()
{
    return IsPlaylist() ? trPlaylist.CurrentEntry() : 0;
}

clVorlentaEngine::clHeardPlace clVorlentaEngine::NamedNow(clHeardPlace Place)
{
    if (!Place.bKnown)
        return Place;
    if (!IsPlaylist())
        return Place.uEntry == 0 ? Place : clHeardPlace{};
    const unsigned uNow = trPlaylist.TrackOf(Place.uEntry, Place.uTrack);
    if (uNow == 0)
        return clHeardPlace{};
    Place.uTrack = uNow;
    return Place;
}

bool clVorlentaEngine::PlaceSource(clAudioTransport &Source, unsigned uTrack, double dSeconds)
{
    // The reader may hold another track (the next, read ahead; the last at
    // the list's end): the track is opened anew, and counts as a track
    // started. Negative seconds: from its first frame, opened anew even
    // where the reader is in it.
    if (dSeconds > 0.0 && Source.GetTrack() != uTrack)
    {
        const bool bResult = Source.SetTrackAt(uTrack, dSeconds);
        uSequence.fetch_add(1);
        return bResult;
    }
    bool bResult = true;
    bool bOpened = false;
    if (dSeconds < 0.0 || Source.GetTrack() != uTrack)
    {
        bResult = Source.SetTrack(uTrack);
        uSequence.fetch_add(1);
        bOpened = true;
    }
    if (dSeconds > 0.0 || (dSeconds == 0.0 && !bOpened))
        Source.SeekToTime(dSeconds);
    return bResult;
}

bool clVorlentaEngine::MoveToTrack(unsigned uTrack)
{
    // A read under way belongs to the place that is left: it is cut, so
    // the move is made at once even while a server keeps the read waiting.
    const clTransportTurn Turn(*this, TURN_CUT);
    const bool bResult = PlaceSource(*Transport, uTrack, -1.0);
    uTransportMoves.fetch_add(1);
    if (bResult)
        MoveHeard();
    return bResult;
}

clVorlentaEngine::clHeardPlace clVorlentaEngine::HeardForMove()
{
    if (!Transport || IsTestTone())
        return {};
    clHeardPlace Heard = GetHeardPlace();
    // A place of another list (edited since) is none.
    if (Heard.uTrack < Transport->GetFirstTrack() || Heard.uTrack > Transport->GetLastTrack())
        Heard.bKnown = false;
    return Heard;
}

unsigned clVorlentaEngine::TrackAfterHeard()
{
    if (!HasTrackHeard() || !Transport)
        return 0;
    const clHeardPlace Heard = HeardForMove();
    const unsigned uReader = Transport->GetTrack();
    if (!Heard.bKnown || (Heard.uEntry != 0 ? Heard.uEntry == ReaderEntry() : Heard.uTrack == uReader))
        return 0;
    // The track that followed in the queue, or the one read now (random
    // order picked it, a list that repeats went round to it).
    const clHeardPlace After = NamedNow(PlaceHeard.TrackAfterHeard(AEngine.get()));
    return After.bKnown ? After.uTrack : uReader;
}

bool clVorlentaEngine::HasTrackHeard()
{
    return HasCurrentTrack(iState.load()) || ListEndHeard();
}

bool clVorlentaEngine::ReviveAtListEnd(int iNewState)
{
    if (!ListEndHeard() || !bEndOwed.exchange(false))
        return false;
    int iEntry = ENGINE_DRAINING;
    if (!iState.compare_exchange_strong(iEntry, iNewState))
    {
        bEndOwed.store(true);
        return false;
    }
    // No stop was asked for: the drain's silence is owed no more.
    lSilencePending.store(0);
    return true;
}

void clVorlentaEngine::PauseHeard(bool bOutputGone)
{
    // An output gone has nothing left to fade: the source goes back all the
    // same.
    if (!AEngine || !IsJoinable() || !Transport || !(bOutputGone || AEngine->FadeForMove()))
        return;
    // The way back is made by the playback thread once the fade has been
    // heard, from the frame after the last one it played: no server is
    // asked, and the Pause waits for nothing (an entry being opened
    // meanwhile opens).
    OweWayBack();
    uMovesHeard.fetch_add(1);
    // A read waiting on a server gives its wait up and keeps what it had, as
    // for a seek: the playback thread takes the way back at once.
    const clReadCut::clCutting GivingUp(cutRead, false);
}

bool clVorlentaEngine::ResumeOnLostOutput()
{
    // The device went away while the music waited: the output opens it
    // again and the music goes on where it stood, or it says why it cannot.
    // An output that keeps the place is started anew by the playback thread
    // itself, which stays: a resume that fails leaves the music waiting.
    if (AEngine->KeepsPlaceWhenLost() || AEngine->GetLoss().IsEmpty() || !Transport)
        return false;
    struct stKeep
    {
        bool &bFlag;
        explicit stKeep(bool &bFlagP) : bFlag(bFlagP) { bFlag = true; }
        ~stKeep() { bFlag = false; }
    } Keep(bKeepPlace);
    Stop();
    Play(-1, false);
    return true;
}

void clVorlentaEngine::Stop()
{
    if (!bInitialized || !AEngine)
        return;
    Guarded("Stop", [&] {
        // A thread that ended by itself (drain finished, or failed) is still
        // joined and the output stopped.
        if (iState.load() == ENGINE_STOPPED && !IsJoinable())
        {
            RestoreSpeakers();
            return;
        }
        Log(clLogFile::LOG_USER, "Stop");
        // A read that waits on a server is abandoned, not awaited: the
        // playback thread leaves at once, whatever the server does.
        const clReadCut::clCutting Cutting(cutRead);
        // Music that plays stops at once, the list's last moments too; the
        // tail of a drain, or of a playback that ended by itself, is still
        // heard to its end.
        const bool bEndHeard = ListEndHeard();
        const int iWas = iState.exchange(ENGINE_STOPPED);
        const bool bHalt = iWas == ENGINE_PLAYING || iWas == ENGINE_PAUSED || iWas == ENGINE_IDLE ||
                           (iWas == ENGINE_DRAINING && bEndHeard);
        uPlayback.fetch_add(1);
        // A writer waiting for room in the output's queue, or for a network
        // endpoint, gives up without a word to the device or the peer; the
        // thread then leaves its loop and stops the output itself, once its
        // last write is over.
        std::exception_ptr pOutputError;
        bool bEnded = true;
        if (IsJoinable())
        {
            {
                const std::lock_guard<std::mutex> lock(mtxThreadEnd);
                bStopAsked = true;
                bHaltOutput = bHalt;
            }
            AEngine->SetPushRefused(true);
            bEnded = AwaitThreadEnd(STOP_ANSWER_MS, pOutputError);
            bool bLeft;
            {
                const std::lock_guard<std::mutex> lock(mtxThreadEnd);
                bLeft = bEnded && std::exchange(bOutputLeft, false);
            }
            if (bLeft)
            {
                // The thread ended by itself with the output still running.
                Wait();
                ThreadStarting(true);
                Create(nullptr, false);
                bEnded = AwaitThreadEnd(STOP_ANSWER_MS, pOutputError);
            }
        }
        else
        {
            try
            {
                if (bHalt)
                {
                    KeepHeardAtDrop();
                    AEngine->Halt();
                }
                else
                    AEngine->Stop();
            }
            catch (...)
            {
                pOutputError = std::current_exception();
            }
        }
        RestoreSpeakers();
        uClips.exchange(0);
        {
            const std::lock_guard<std::mutex> lock(mtxTold);
            posStored = _position_t{};
            uToldEntry = 0;
        }
        if (!bKeepPlace)
        {
            clSafeMutex guard(mutexEngine);
            guard.Wait();
            PopQueuedLocked();
        }
        // A device that does not answer keeps the thread: it is joined by
        // the next Play, and tells what became of the stop itself.
        if (bEnded)
            FinishStop();
        if (pOutputError && bHalt && !AEngine->GetLoss().IsEmpty())
        {
            // The device went away as the stop cut it: the music has stopped
            // all the same, and the loss is told as it is when nobody waits
            // for the stop.
            try
            {
                std::rethrow_exception(pOutputError);
            }
            catch (const std::exception &x)
            {
                FailureCB(x.what());
            }
            return;
        }
        if (pOutputError)
            std::rethrow_exception(pOutputError);
    });
}

void clVorlentaEngine::JoinPlaybackThread()
{
    // A writer waiting for room in the output's queue, or for a network
    // endpoint, gives up without a word to the device or the peer, so the
    // join waits for one block's processing at most.
    struct stRefused
    {
        clMiniEngine &Output;
        explicit stRefused(clMiniEngine &OutputP) : Output(OutputP) { Output.SetPushRefused(true); }
        ~stRefused() { Output.SetPushRefused(false); }
    } Refused(*AEngine);
    Wait();
}

void clVorlentaEngine::RestoreSpeakers()
{
    {
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        bSpeakers = bSpeakersConfigured;
    }
    SetVolume(false, true, dVolume);
}

void clVorlentaEngine::ResetChain()
{
    const unsigned uChannels = std::min<unsigned>(AEngine->GetChannels(), CHANNELS_MAX);
    for (unsigned c = 0; c < uChannels; c++)
    {
        aLimiter[c].Reset();
        aLimiterRamp[c].Reset();
        aDelayPCM[c].Reset(0.0);
        aDelaySDM[c].Reset(0xAA);
        if (apClosedForm[c])
        {
            apClosedForm[c]->Reset();
            apClosedForm[c]->Prime();
        }
    }
}

void clVorlentaEngine::Idle()
{
    if (!bInitialized || !AEngine)
        return;
    const int iEntry = iState.load();
    if (iEntry == ENGINE_STOPPED || iEntry == ENGINE_IDLE)
        return;
    Guarded("Idle", [&] {
        Log(clLogFile::LOG_USER, "Idle");
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        lIdleCountdown.store(900000);
        iState.store(ENGINE_IDLE);
        uClips.exchange(0);
        {
            const std::lock_guard<std::mutex> lock(mtxTold);
            posStored = _position_t{};
            uToldEntry = 0;
        }
        PopQueuedLocked();
    });
}

bool clVorlentaEngine::Next()
{
    return Guarded("Next", [&] {
        // The reader already past the track heard (its last moments are
        // still in the queue): the next track is the one the music went on
        // to, from its first frame.
        if (const unsigned uAfter = TrackAfterHeard(); uAfter != 0)
        {
            clSafeMutex guard(mutexEngine);
            guard.Wait();
            if (!HasTrackHeard())
                return false;
            Log(clLogFile::LOG_USER, "Next");
            return MoveToTrack(uAfter);
        }
        const unsigned uTarget = PlayableNext();
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        if (uTarget == 0)
            return NextLocked();
        if (!HasTrackHeard())
            return false;
        Log(clLogFile::LOG_USER, "Next");
        return MoveToTrack(uTarget);
    });
}

unsigned clVorlentaEngine::PlayableNext()
{
    // In list order the entries after the current one are tried before the
    // current track is left: those that cannot be opened are passed over
    // (and told), and when none can, Next is refused while the music plays
    // on. Other orders move as the playback thread moves at a track's end.
    if (!HasTrackHeard() || !IsPlaylist() || bRandom || iRepeat == REPEAT_ONE || Transport->IsQueued())
        return 0;
    const unsigned uFirst = Transport->GetFirstTrack(), uLast = Transport->GetLastTrack();
    const unsigned uCurrent = Transport->GetTrack();
    std::vector<std::string> vecPassed;
    for (unsigned u = 1; uCurrent + u <= uLast || (iRepeat == REPEAT_ALL && u <= uLast - uFirst); u++)
    {
        const unsigned uTrack = uCurrent + u <= uLast ? uCurrent + u : uFirst + (uCurrent + u - uLast - 1);
        std::string strWhy = WhyUnplayable(uTrack);
        if (strWhy.empty())
        {
            for (const std::string &strPassed : vecPassed)
                NoticeCB(clString("Skipped ") + strPassed.c_str());
            return vecPassed.empty() ? 0 : uTrack;
        }
        vecPassed.push_back(std::move(strWhy));
    }
    if (vecPassed.empty())
        return 0;
    throw clXVorlentaEngine("Cannot go to the next track: " +
                            (vecPassed.size() == 1 ? vecPassed.front()
                                                   : "none of the " + std::to_string(vecPassed.size()) +
                                                         " after it can be played; " + vecPassed.front()));
}

bool clVorlentaEngine::NextMoves()
{
    if (iRepeat != REPEAT_OFF)
        return true;
    if (bRandom)
        return !vecRandom.empty();
    return Transport->GetTrack() < Transport->GetLastTrack() || (IsPlaylist() && trPlaylist.IsQueued());
}

namespace
{
// Tells the playlist, for one move, that the track before was played to its
// end: DSD music runs on whole across the join.
struct stRunGoesOn
{
    clPlaylist *pList;
    explicit stRunGoesOn(clPlaylist *pListP) : pList(pListP)
    {
        if (pList)
            pList->SetRunContinues(true);
    }
    ~stRunGoesOn()
    {
        if (pList)
            pList->SetRunContinues(false);
    }
    stRunGoesOn(const stRunGoesOn &) = delete;
    stRunGoesOn &operator=(const stRunGoesOn &) = delete;
};
}   // namespace

bool clVorlentaEngine::PickNextLocked(unsigned &uPick)
{
    uPick = 0;
    if (iRepeat == REPEAT_ONE)
        uPick = Transport->GetTrack();
    else if (bRandom)
    {
        if (vecRandom.empty())
            return false;
        const size_t sizeIdx = RandomOrder() % vecRandom.size();
        uPick = vecRandom[sizeIdx];
        if (iRepeat == REPEAT_OFF)
            vecRandom.erase(vecRandom.begin() + static_cast<long>(sizeIdx));
    }
    else if (Transport->GetTrack() == Transport->GetLastTrack() && iRepeat == REPEAT_ALL)
        uPick = Transport->GetFirstTrack();
    return true;
}

bool clVorlentaEngine::NextLocked()
{
    // Paused, the next track is made current and stays paused.
    if (!HasTrackHeard() || !Transport)
        return false;
    Log(clLogFile::LOG_USER, "Next");
    // At the end of the list nothing moves: the read under way is not
    // waited for, whatever its server does.
    // The source stays as it was, and so does what was read ahead of it.
    if (!NextMoves())
    {
        // Random order with nothing left to pick announces no change (see
        // below).
        if (!bRandom)
            uSequence.fetch_add(1);
        return false;
    }
    // A read under way belongs to the track that is left: it is cut, so the
    // move is made at once even while a server keeps the read waiting.
    const clTransportTurn Turn(*this, TURN_CUT);
    const auto fnAdvance = [&]() -> bool {
        unsigned uPick;
        if (!PickNextLocked(uPick))
            return false;
        return uPick != 0 ? Transport->SetTrack(uPick) : Transport->Next();
    };
    // An entry of a list that cannot be opened (deleted, unreadable) is
    // passed over; the list ends only when no further entry opens.
    bool bResult = false;
    bool bSkipped = false;
    for (unsigned uTry = 0;; uTry++)
    {
        try
        {
            bResult = fnAdvance();
            break;
        }
        catch (const std::exception &x)
        {
            if (!IsPlaylist())
                throw;
            LogSkipped(x.what());
            bSkipped = true;
            if (uTry >= Transport->GetLastTrack())
                break;
        }
    }
    // Random order with nothing left to pick moved nothing: the reports,
    // which tell every new sequence even while paused, must not announce a
    // track change.
    if (bResult || bSkipped || !(bRandom && iRepeat != REPEAT_ONE && vecRandom.empty()))
    {
        uSequence.fetch_add(1);
        uTransportMoves.fetch_add(1);
    }
    if (bResult)
        MoveHeard();
    return bResult;
}

bool clVorlentaEngine::AdvanceFromThread(bool bAtEnd, unsigned long ulReadMoves)
{
    // A listener's move since the read that found the end (a seek, a pause
    // going back to the place heard) put the source where it stands.
    const auto MovedSince = [&] { return ulReadMoves != ULONG_MAX && uTransportMoves.load() != ulReadMoves; };
    bool bSkipped = false;
    for (unsigned uTry = 0;; uTry++)
    {
        // The move, decided under the engine lock: a track number, or the
        // transport's own next (0).
        unsigned uPick = 0;
        bool bNone = false;
        uint64_t uCuts = 0;
        {
            clSafeMutex guard(mutexEngine);
            guard.Wait();
            if (!HasCurrentTrack(iState.load()) || !Transport)
                return false;
            if (MovedSince())
                return true;
            if (uTry == 0)
                Log(clLogFile::LOG_USER, "Next");
            bNone = !PickNextLocked(uPick);
            uCuts = cutRead.Generation();
        }
        if (bNone)
        {
            if (bSkipped)
            {
                uSequence.fetch_add(1);
                uTransportMoves.fetch_add(1);
            }
            return false;
        }
        try
        {
            const clTransportTurn Turn(*this, TURN_PLAIN);
            // An entry's open goes on whatever a seek or a Pause gives up:
            // it cannot go on from a wait given up.
            const clReadCut::clReading Reading(cutRead, false);
            // A Stop, a track chosen or an entry removed meanwhile: the
            // source is where that put it.
            if (cutRead.Generation() != uCuts || MovedSince())
                return true;
            const stRunGoesOn Run(bAtEnd && Transport == &trPlaylist ? &trPlaylist : nullptr);
            const bool bResult = uPick != 0 ? Transport->SetTrack(uPick) : Transport->Next();
            if (Reading.WasCut())
                return true;
            uSequence.fetch_add(1);
            uTransportMoves.fetch_add(1);
            return bResult;
        }
        catch (const std::exception &x)
        {
            if (dynamic_cast<const clXReadCut *>(&x) != nullptr || cutRead.Generation() != uCuts)
                return true;
            if (!IsPlaylist())
                throw;
            LogSkipped(x.what());
            bSkipped = true;
            if (uTry >= Transport->GetLastTrack())
            {
                uSequence.fetch_add(1);
                uTransportMoves.fetch_add(1);
                return false;
            }
        }
    }
}

void clVorlentaEngine::LogSkipped(const char *cpWhy)
{
    NoticeCB(SkippedText(cpWhy));
}

clString clVorlentaEngine::SkippedText(const char *cpWhy)
{
    // The log keeps the whole chain; the person reads which entry, by its
    // file, and the innermost detail of why.
    const unsigned uTrack = Transport->GetTrack();
    Log(clLogFile::LOG_FAILURE, clString("Track ") + clString(uTrack) + " cannot be played: " + cpWhy);
    clString strEntry;
    try
    {
        if (const char *cpURI = Transport->GetTrackURI(uTrack))
            strEntry = clString(" (") + (clString(cpURI).StartsWith("file://") ? cpURI + 7 : cpURI) + ")";
    }
    catch (const std::exception &)
    {
        // The number alone names it.
    }
    return clString("Skipped track ") + clString(uTrack) + strEntry + ": " + PersonDetail(cpWhy).c_str();
}

clString clVorlentaEngine::BrokenEntryText(const char *cpWhy)
{
    Log(clLogFile::LOG_FAILURE, clString("Track ") + clString(Transport->GetTrack()) + " broke off: " + cpWhy);
    std::string strWords = PersonDetail(cpWhy);
    std::string strEntry;
    try
    {
        if (const char *cpURI = Transport->GetTrackURI(Transport->GetTrack()))
            strEntry = clString(cpURI).StartsWith("file://") ? cpURI + 7 : cpURI;
    }
    catch (const std::exception &)
    {
    }
    // The person reads which entry, then what happened to it.
    if (!strEntry.empty() && strWords.rfind(strEntry + ": ", 0) != 0)
        strWords = strEntry + ": " + strWords;
    return clString(strWords.c_str());
}

bool clVorlentaEngine::Prev()
{
    return Guarded("Prev", [&] {
        if (!HasTrackHeard() || !Transport)
            return false;
        Log(clLogFile::LOG_USER, "Prev");
        // The track before the one heard, wherever the reader is.
        const clHeardPlace Heard = HeardForMove();
        const unsigned uReader = Transport->GetTrack();
        const unsigned uHeard = Heard.bKnown ? Heard.uTrack : uReader;
        // A queued entry has none before it.
        const bool bQueued = uHeard == uReader && Transport->IsQueued();
        // The entry before, when it cannot be opened, is refused with its
        // file and why while the current one plays on.
        if (IsPlaylist() && !bQueued && uHeard > Transport->GetFirstTrack())
            if (const std::string strWhy = WhyUnplayable(uHeard - 1); !strWhy.empty())
                throw clXVorlentaEngine("Cannot go to the previous track: " + strWhy);
        // At the start of the list nothing moves (see NextLocked).
        if (uHeard <= Transport->GetFirstTrack() || (IsPlaylist() && bQueued))
        {
            uSequence.fetch_add(1);
            return false;
        }
        // Under the engine lock, as Next: a chain being built for the track
        // (a start just answered) never reads the source while it changes.
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        if (!HasTrackHeard())
            return false;
        return MoveToTrack(uHeard - 1);
    });
}

std::string clVorlentaEngine::WhyUnplayable(unsigned uTrack)
{
    if (uTrack < Transport->GetFirstTrack() || uTrack > Transport->GetLastTrack())
        return std::string();
    const std::string strFile = LocalFile(Transport->GetTrackURI(uTrack));
    if (strFile.empty())
        return std::string();
    const std::string strEntry = "track " + std::to_string(uTrack) + " (" + strFile + "): ";
    if (!clFileIO::Exists(strFile.c_str()))
        return strEntry + "the file is gone";
    const std::string strWhy = IsPlaylist() ? trPlaylist.WhyNotPlayable(uTrack) : std::string();
    return strWhy.empty() ? strWhy : strEntry + strWhy;
}

void clVorlentaEngine::GoTo(unsigned uTrack)
{
    try
    {
        Log(clLogFile::LOG_USER, "GoTo");
        if (!Transport)
            throw clXVorlentaEngine("Transport == NULL");
        // An entry that cannot be opened (its file gone, damaged, no regular
        // file) is refused before the transport leaves the track it is on:
        // the playback goes on as it was, and the person learns which file
        // it was and why.
        if (const std::string strWhy = WhyUnplayable(uTrack); !strWhy.empty())
            throw clXVorlentaEngine("Cannot play " + strWhy);
        const bool bInRange = uTrack >= Transport->GetFirstTrack() && uTrack <= Transport->GetLastTrack();
        if (iState.load() == ENGINE_PAUSED && bInRange && AEngine && !AEngine->KeepsPlaceWhenLost() &&
            !AEngine->GetLoss().IsEmpty())
        {
            // The device went away while the music waited: it is opened anew
            // for the track chosen.
            Stop();
            Play(static_cast<int>(uTrack), false);
            return;
        }
        if (!HasTrackHeard())
        {
            Play(static_cast<int>(uTrack), false);
            return;
        }
        if (!bInRange)
            return;
        {
            const clTransportTurn Turn(*this, TURN_CUT);
            PlaceSource(*Transport, uTrack, -1.0);
            uTransportMoves.fetch_add(1);
            MoveHeard();
        }
        // A track chosen while paused is what the person wants to hear.
        int iPaused = ENGINE_PAUSED;
        iState.compare_exchange_strong(iPaused, ENGINE_PLAYING);
        AskSounding();
    }
    catch (const std::exception &x)
    {
        XRethrow<clXVorlentaEngine>("clVorlentaEngine", "GoTo", x);
    }
    catch (...)
    {
        throw clXVorlentaEngine("clVorlentaEngine::GoTO(): unknown exception");
    }
}

void clVorlentaEngine::MoveSource(const char *cpMethod, const std::string &strAsked, const char *cpStill,
                                  MoveFn fnMove, const char *cpNotice)
{
    clAudioTransport *pSource = Transport;
    const uint64_t uCuts = cutRead.Generation();
    // A local source moves at once, here.
    if (!ReadsAStream())
    {
        CarryOutMove(*pSource, uCuts, strAsked, cpStill, fnMove);
        return;
    }
    // A stream's server may be slow to serve the place asked: the move runs
    // apart and the caller goes on at once, so that neither the window nor
    // the remote's other requests wait on the server.
    std::unique_lock<std::mutex> Lock(mtxMove);
    if (bMoving)
        throw clXVorlentaEngine(strAsked + ": the seek asked before is still under way");
    if (thrMove.joinable())
        thrMove.join();
    const uint64_t uMove = ++uMoveAsked;
    bMoving = true;
    {
        const std::lock_guard<std::mutex> LockFade(mtxMoveFade);
        uMoveFadeFor = uMove;
        bMoveFaded = false;
        bMoveSettled = false;
    }
    try
    {
        thrMove = std::thread([this, pSource, uCuts, uMove, cpMethod, strAsked, cpStill, fnMove, cpNotice] {
            std::string strFailure;
            {
                // Not made at once: the music does not run dry under the wait.
                const clLateStep Fade(std::chrono::milliseconds(MOVE_FADE_MS), [this, uMove] {
                    try
                    {
                        FadeWhileMoving(uMove);
                    }
                    catch (const std::exception &x)
                    {
                        Log(clLogFile::LOG_FAILURE, clString("clVorlentaEngine::FadeWhileMoving(): ") + x.what());
                    }
                });
                try
                {
                    CarryOutMove(*pSource, uCuts, strAsked, cpStill, fnMove, uMove);
                }
                catch (const std::exception &x)
                {
                    strFailure = x.what();
                }
                catch (...)
                {
                    strFailure = strAsked + ": unknown exception";
                }
            }
            if (!strFailure.empty() && cpNotice != nullptr)
                NoticeCB(clString(cpNotice) + strFailure.c_str());
            {
                const std::lock_guard<std::mutex> LockEnd(mtxMove);
                bMoving = false;
                uMoveEnded = uMove;
                // Told later, a failure names the request, as one told at
                // once does.
                if (!strFailure.empty())
                {
                    if (dequeMoveFailures.size() == MOVE_FAILURES_KEPT)
                        dequeMoveFailures.pop_front();
                    dequeMoveFailures.emplace_back(uMove, XPrefix("clVorlentaEngine", cpMethod) + strFailure);
                }
            }
            cvMove.notify_all();
        });
    }
    catch (...)
    {
        bMoving = false;
        throw;
    }
    // The move holds the source from here on: a read after it reads its
    // place. Its turn comes at once (a read's wait on the server is given
    // up for it), unless this caller holds it.
    if (!clTransportTurn::HeldHere())
        cvMove.wait_for(Lock, std::chrono::milliseconds(MOVE_TURN_WAIT_MS),
                        [&] { return uMoveInTurn >= uMove || uMoveEnded >= uMove; });
}

void clVorlentaEngine::CarryOutMove(clAudioTransport &Source, uint64_t uCuts, const std::string &strAsked,
                                    const char *cpStill, const MoveFn &fnMove, uint64_t uMove)
{
    // A source that may not be able to move keeps a read that completed (a
    // stream whose server cannot seek plays on); one that waits on a server
    // gives the wait up, so the seek is answered at once.
    const clTransportTurn Turn(*this, TURN_PATIENT);
    if (uMove != 0)
    {
        {
            const std::lock_guard<std::mutex> Lock(mtxMove);
            uMoveInTurn = uMove;
        }
        cvMove.notify_all();
    }
    try
    {
        MoveInTurn(Source, uCuts, strAsked, cpStill, fnMove);
    }
    catch (...)
    {
        // The old place faded out while the move waited: it comes back
        // where it was heard.
        if (SettleMoveFade(uMove))
        {
            OweWayBack();
            uMovesHeard.fetch_add(1);
        }
        throw;
    }
    // The seek is final here: the source reads from the new place.
    const bool bFaded = SettleMoveFade(uMove);
    uTransportMoves.fetch_add(1);
    if (bFaded)
    {
        NoteMovedPlace();
        uMovesHeard.fetch_add(1);
    }
    else
        MoveHeard();
}

void clVorlentaEngine::MoveInTurn(clAudioTransport &Source, uint64_t uCuts, const std::string &strAsked,
                                  const char *cpStill, const MoveFn &fnMove)
{
    // A Stop, a track chosen or another source cuts the move's own waits
    // on the server, and voids it.
    const clReadCut::clReading Reading(cutRead);
    const char *cpMovedOn = ": the playback stopped or moved on before the place asked was reached";
    if (cutRead.Generation() != uCuts)
        throw clXVorlentaEngine(strAsked + cpMovedOn);
    const double dBefore = Source.GetPosition();
    double dTarget = 0.0;
    try
    {
        dTarget = fnMove(Source, dBefore);
    }
    catch (const std::exception &x)
    {
        // A seek that failed because it was cut failed for what cut it.
        if (dynamic_cast<const clXReadCut *>(&x) != nullptr || Reading.WasCut())
            throw clXVorlentaEngine(strAsked + cpMovedOn);
        throw;
    }
    if (Reading.WasCut())
        throw clXVorlentaEngine(strAsked + cpMovedOn);
    // A source read only in order (a stream whose server cannot send parts)
    // stays where it was: that is told, and its read-ahead stays good.
    const double dAfter = Source.GetPosition();
    if (dAfter == dBefore && fabs(dAfter - dTarget) >= 1.0)
        throw clXVorlentaEngine(strAsked + ": this stream cannot seek");
    // A step that could not move at all (back at the very start) is no
    // step taken.
    if (dAfter == dBefore && cpStill != nullptr)
        throw clXVorlentaEngine(strAsked + ": " + cpStill);
}

uint64_t clVorlentaEngine::LastMove()
{
    const std::lock_guard<std::mutex> Lock(mtxMove);
    return uMoveAsked;
}

uint64_t clVorlentaEngine::PendingMove()
{
    const std::lock_guard<std::mutex> Lock(mtxMove);
    return bMoving ? uMoveAsked : 0;
}

clVorlentaEngine::_move_outcome clVorlentaEngine::MoveOutcome(uint64_t uMove, clString &strFailure)
{
    const std::lock_guard<std::mutex> Lock(mtxMove);
    if (uMove == 0 || uMove > uMoveEnded)
        return MOVE_PENDING;
    for (const auto &Failed : dequeMoveFailures)
        if (Failed.first == uMove)
        {
            strFailure = clString(Failed.second.c_str());
            return MOVE_FAILED;
        }
    return MOVE_DONE;
}

void clVorlentaEngine::EndMoveThread()
{
    {
        // Its waits on the server end at once.
        const clReadCut::clCutting Cutting(cutRead);
        std::unique_lock<std::mutex> Lock(mtxMove);
        cvMove.wait(Lock, [&] { return !bMoving; });
    }
    if (thrMove.joinable())
        thrMove.join();
}

void clVorlentaEngine::Forw()
{
    Guarded("Forw", [&] {
        if (!HasTrackHeard() || !Transport)
            return;
        Log(clLogFile::LOG_USER, "Forw");
        // Ten seconds on from what is heard, in the track heard, not from
        // the read ahead of it, which the move drops. At the track's end the
        // music goes on with the track after it.
        const clHeardPlace Heard = HeardForMove();
        MoveSource("Forw", "Cannot seek 10 s forward", "the track is at its end",
                   [this, Heard](clAudioTransport &Source, double dBefore) {
                       const unsigned uTrack = Heard.bKnown ? Heard.uTrack : Source.GetTrack();
                       const double dFrom = Heard.bKnown ? Heard.dSeconds : dBefore;
                       const double dLength = Source.GetTrackLength(uTrack);
                       const double dTarget = dLength > 0.0 ? std::min(dFrom + 10.0, dLength) : dFrom + 10.0;
                       PlaceSource(Source, uTrack, dTarget);
                       return dTarget;
                   });
    });
}

void clVorlentaEngine::Back()
{
    Guarded("Back", [&] {
        if (!HasTrackHeard() || !Transport)
            return;
        Log(clLogFile::LOG_USER, "Back");
        const clHeardPlace Heard = HeardForMove();
        MoveSource("Back", "Cannot seek 10 s back", "the track is at its start",
                   [this, Heard](clAudioTransport &Source, double dBefore) {
                       const unsigned uTrack = Heard.bKnown ? Heard.uTrack : Source.GetTrack();
                       const double dTarget = std::max((Heard.bKnown ? Heard.dSeconds : dBefore) - 10.0, 0.0);
                       PlaceSource(Source, uTrack, dTarget);
                       return dTarget;
                   });
    });
}

void clVorlentaEngine::SeekTime(double dSeconds)
{
    Guarded("SeekTime", [&] {
        if (!HasTrackHeard() || !Transport)
            return;
        const clString strAt = clString::FromFloat(dSeconds);
        Log(clLogFile::LOG_USER, clString("Seek to: ") + strAt);
        // In the track heard.
        const clHeardPlace Heard = HeardForMove();
        MoveSource("SeekTime", std::string("Cannot seek to ") + strAt.c_str() + " s", nullptr,
                   [this, Heard, dSeconds](clAudioTransport &Source, double) {
                       PlaceSource(Source, Heard.bKnown ? Heard.uTrack : Source.GetTrack(), std::max(0.0, dSeconds));
                       return dSeconds;
                   });
    });
}

void clVorlentaEngine::Seek(int iSeconds)
{
    Guarded("Seek", [&] {
        if (!HasTrackHeard() || !Transport)
            return;
        const clHeardPlace Heard = HeardForMove();
        SeekWhere("Seek", Heard.bKnown ? Heard.uTrack : 0, iSeconds);
    });
}

void clVorlentaEngine::SeekInTrack(unsigned uTrack, int iSeconds)
{
    Guarded("SeekInTrack", [&] {
        if (!HasTrackHeard() || !Transport)
            return;
        if (uTrack < Transport->GetFirstTrack() || uTrack > Transport->GetLastTrack())
        {
            const clHeardPlace Heard = HeardForMove();
            uTrack = Heard.bKnown ? Heard.uTrack : 0;
        }
        SeekWhere("SeekInTrack", uTrack, iSeconds);
    });
}

void clVorlentaEngine::SeekWhere(const char *cpMethod, unsigned uTrack, int iSeconds)
{
    Log(clLogFile::LOG_USER, clString("Seek to: ") + clString(iSeconds));
    MoveSource(cpMethod, "Cannot seek to " + std::to_string(iSeconds) + " s", nullptr,
               [this, uTrack, iSeconds](clAudioTransport &Source, double) {
                   // The whole second as a time: the distance is its magnitude.
                   const double dSeconds = std::fabs(static_cast<double>(iSeconds));
                   PlaceSource(Source, uTrack != 0 ? uTrack : Source.GetTrack(), dSeconds);
                   return dSeconds;
               });
}

void clVorlentaEngine::Eject()
{
    Log(clLogFile::LOG_USER, "Eject");
}

long clVorlentaEngine::SilenceSamples(long lFrames) const
{
    const long lChannels = std::max<long>(uSourceChannels, 1);
    // Before a chain was built for the source: PCM's count.
    const double dPerFrame = dSourceSamplesPerFrame > 0.0 ? dSourceSamplesPerFrame : static_cast<double>(lChannels);
    const double dSamples =
        ceil((static_cast<double>(uBaseRate.load()) / static_cast<double>(lChannels) + static_cast<double>(lFrames)) *
            dPerFrame);
    return (static_cast<long>(dSamples) + lChannels - 1) / lChannels * lChannels;
}

void clVorlentaEngine::StopReq()
{
    // Enough to bring the last samples through the convolution filters too.
    const long lSilence = SilenceSamples(lConvolutionFlush.load());
    int iEntry = iState.load();
    while (iEntry == ENGINE_PAUSED || iEntry == ENGINE_PLAYING || iEntry == ENGINE_IDLE)
    {
        lSilencePending.store(lSilence);
        if (iState.compare_exchange_weak(iEntry, ENGINE_DRAINING))
            return;
    }
}

void clVorlentaEngine::IdleReq()
{
    int iEntry = iState.load();
    while (iEntry == ENGINE_PAUSED || iEntry == ENGINE_PLAYING)
    {
        lIdleCountdown.store(900000);
        if (iState.compare_exchange_weak(iEntry, ENGINE_IDLE))
            return;
    }
}

void clVorlentaEngine::PlayNoise(unsigned uTrack)
{
    Guarded("PlayNoise", [&] {
        // The test signal passes through the speaker levels and delays; the
        // next Stop restores the configured switch (so it is set after the
        // Stop that a change of source makes).
        if (!IsTestTone())
        {
            const unsigned uChannels = AEngine ? AEngine->GetChannels() : 0;
            SetTransport(TRANSPORT_NOISE, uChannels == 2 ? "stereo" : (uChannels == 6 ? "5.1" : "7.1"));
        }
        {
            clSafeMutex guard(mutexEngine);
            guard.Wait();
            bSpeakers = true;
        }
        GoTo(uTrack);
    });
}
