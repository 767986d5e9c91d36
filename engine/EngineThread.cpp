// The playback thread: its loop by state, the output-rate selection that
// keeps the output and the chain in step with the source, and the position
// reports.
#include "engine/VorlentaEngine.h"

#include <pthread.h>
#include <strings.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/LogFile.h"
#include "dsp/core/DSPOp.h"
#include "formats/Playable.h"
#include "outputs/MiniEngine.h"

namespace
{
// One read of the playback thread: eight transport blocks (fewer of long
// DSD blocks, see BlocksPerRead).
constexpr long READ_BLOCKS = 8;
// Idle timing in microseconds.
constexpr long IDLE_STEP = 100000;
constexpr long IDLE_SILENCE_AT = -100000;
constexpr long IDLE_STOP_BELOW = -60000000;
// The waits for the device to play the music's last moments once the
// drain's silence is written (microseconds each): at most three seconds.
constexpr long END_WAIT_STEP = 10000;
constexpr long END_WAITS_MAX = 300;
// The look again at a list an edit left without a current entry (its own
// engine lock ends it within moments), in microseconds.
constexpr long EDIT_WAIT_US = 5000;
// How long a stream read anew to the place it was heard at may take before
// it plays on from where the reading got.
constexpr auto DROP_LIMIT = std::chrono::seconds(10);
// Playing or paused: a playback under way.
bool HasTrackState(int iState)
{
    return iState == clVorlentaEngine::ENGINE_PLAYING || iState == clVorlentaEngine::ENGINE_PAUSED;
}
}   // namespace

long clVorlentaEngine::BlocksPerRead(size_t sizeBlockP, unsigned uChannels, bool bSDM)
{
    if (!bSDM || uChannels == 0)
        return READ_BLOCKS;
    // A DSF block runs to 81920 bytes a channel: eight of them last up to
    // 2.6 s, and what a read gives is pushed to the output at once, into a
    // queue of a second. A read stays within half a second at the lowest
    // 1-bit rate the player plays, so within half the queue at any rate.
    const uint64_t uBytes = std::max<uint64_t>(1, sizeBlockP / uChannels);
    const uint64_t uMost = clPlayable::kMinRateDSD / 8 / 2;
    return static_cast<long>(std::clamp<uint64_t>(uMost / uBytes, 1, READ_BLOCKS));
}

void *clVorlentaEngine::Execute(void * /*pArg*/)
{
    if (bStopOnlyRun)
    {
        pthread_setname_np(pthread_self(), "vlt-stop");
        StopOutputAtEnd();
        return nullptr;
    }
    Log(clLogFile::LOG_START, "Playback engine running");
    _mm_setcsr(_mm_getcsr() | 0x8000 | 0x40);
    pthread_setname_np(pthread_self(), "vlt-playback");
    bool bSynced = false;
    uRefusedInRow = 0;
    Edges = stEdges{};
    bChainFresh = bChainFollows = bSwitchArmed = bPrimeNext = bMoveStarts = false;
    lCarried = 0;
    uPlayedSequence = uSequence.load();
    bDropping = false;
    DropReadAhead();
    // A way back owed to a playback that has ended is no longer owed.
    ulBacksMade.store(ulBacksOwed.load());
    bEndOwed.store(false);
    bDamageInBlock = bDamageTold = false;
    bLostWait = false;
    // The lost device last told while paused (told once).
    clString strLossTold;
    // The source stays for the thread's life (a new one stops it first): a
    // local file that is not a playlist may be read ahead.
    const bool bReadAheadSource = !IsPlaylist() && !strURI.StartsWith("http");
    try
    {
        std::string strWhy;
        bSynced = SyncOrRefuse(strWhy);
        if (!bSynced && !SkipRefused(strWhy))
        {
            clSafeMutex guard(mutexEngine);
            guard.Wait();
            StopReq();
        }
        // A worker for each channel that is given a job (up to 32).
        ThreadPoolCreate(CHANNELS_MAX, true);

        bool bRun = true;
        while (bRun)
        {
            // The move first, then the turn's state: a Pause's move makes
            // a paused turn, never one that plays the place paused at.
            if (iState.load() != ENGINE_STOPPED)
                TakeMove();
            const int iTurn = iState.load();
            if (!ArmChosenSwitch(iTurn))
                ApplyWantedRate();
            switch (iTurn)
            {
                case ENGINE_PLAYING:
                {
                    // What was asked before this turn is in the block it plays.
                    const uint64_t uAskSeen = uSoundAsked.load();
                    // An output lost while the music waited is started anew.
                    SetAsideLostOutput();
                    std::string strWhy;
                    try
                    {
                        FollowChosenRate();
                        // The edit that left the list so ends the music or
                        // opens another entry; the queue plays on meanwhile.
                        if (ListAwaitsEntry())
                        {
                            uSleep(EDIT_WAIT_US);
                            break;
                        }
                        bSynced = SyncOrRefuse(strWhy);
                    }
                    catch (const clXMiniEngine &x)
                    {
                        if (!WaitAtLoss(x.what()))
                            throw;
                        break;
                    }
                    if (!bSynced)
                    {
                        // The output lost came back unable to play the
                        // music: it waits still, whatever the list holds.
                        if (bLostWait && WaitAtLoss(strWhy.c_str()))
                            break;
                        // An edit came between: no entry failed.
                        if (ListAwaitsEntry())
                            break;
                        if (!SkipRefused(strWhy))
                        {
                            clSafeMutex guard(mutexEngine);
                            guard.Wait();
                            StopReq();
                        }
                        break;
                    }
                    BeginChain();
                    CheckPreEmphasis();
                    // Play's way back to where a stream was heard: it is
                    // told as playing there until it plays.
                    if (!TakeStartPlace())
                        break;
                    if (const double dBack = WayBackPlace(); dBack > 0.0)
                        ReportWayBack(ENGINE_PLAYING, dBack);
                    long lAsked;
                    clString strEarlyEnd;
                    bool bReadFailed = false;
                    uint32_t uSequenceRead = 0;
                    unsigned long ulReadMoves = 0;
                    bool bGivenUp = false;
                    GiveWayToMove();
                    {
                        // The read holds the source's turn, and may wait on
                        // a server meanwhile: whoever must move or stop the
                        // source cuts it (cutRead), and what it gave is not
                        // played.
                        const clTransportTurn Turn(*this, TURN_PLAIN);
                        const clReadCut::clReading Reading(cutRead);
                        // A track change since the synchronisation may have
                        // brought another geometry: read only into a chain
                        // built for it (the next turn rebuilds).
                        // Nor for a new place before the old one's queue has
                        // gone (the next turn drops it).
                        if (ListAwaitsEntry() || Transport->GetBlockSize() != sizeBlock.load() ||
                            Transport->GetSampleSize() != uSampleSize || uMovesHeard.load() != uMovesTaken)
                            break;
                        // A stream is read a block at a time: what its server
                        // sent before it paused reaches the output before
                        // the pause, not after it.
                        const long lBlocks = ReadsAStream() ? 1 : lBlocksPerRead;
                        lAsked = lBlocks * static_cast<long>(sizeBlock.load() / uSampleSize);
                        double dFrom = SourceSeconds();
                        try
                        {
                            if (!TakeReadAhead(lAsked, strEarlyEnd))
                            {
                                lSamplesRead = Transport->Read(bufRead.GetData(), static_cast<size_t>(lBlocks));
                                if (lSamplesRead < lAsked && !Reading.WasCut())
                                    strEarlyEnd = Transport->EarlyEndText();
                            }
                            else
                                dFrom = dPositionAhead;
                        }
                        catch (const std::exception &x)
                        {
                            const bool bCutRead = dynamic_cast<const clXReadCut *>(&x) != nullptr;
                            // A read that gave its wait up for a seek holds
                            // nothing of the music: it is made again.
                            bGivenUp = bCutRead && Reading.WasGivenUp();
                            if (!Reading.WasCut() && !bGivenUp)
                            {
                                // A source that cannot go on after a read
                                // was given up (its decoder left mid-frame)
                                // fails as a broken stream, never as silence.
                                const std::string strWhy =
                                    bCutRead ? XMessage("clVorlentaEngine", "Read",
                                                        "the stream cannot go on from where the seek interrupted it")
                                             : std::string(x.what());
                                // An entry of a list that fails while it
                                // plays ends there, told in words, and the
                                // list goes on.
                                if (!IsPlaylist())
                                {
                                    if (bCutRead)
                                        throw clXVorlentaEngine(strWhy);
                                    throw;
                                }
                                lSamplesRead = 0;
                                bReadFailed = true;
                                strEarlyEnd = BrokenEntryText(strWhy.c_str());
                            }
                        }
                        if (Reading.WasCut() || bGivenUp)
                            break;
                        if (!DropBeforePlace(lAsked))
                            break;
                        // The track the block belongs to (a move takes the
                        // source's turn too).
                        uSequenceRead = uSequence.load();
                        ulReadMoves = uTransportMoves.load();
                        // Where it came from, for the frame the device plays
                        // to be found in it.
                        bBlockPlace = !bReadFailed && lSamplesRead > 0;
                        BlockStretch.uTrack = IsTestTone() ? 0 : Transport->GetTrack();
                        BlockStretch.uEntry = ReaderEntry();
                        BlockStretch.dTo = SourceSeconds();
                        BlockStretch.dFrom = dFrom >= 0.0 ? dFrom : BlockStretch.dTo;
                        BlockStretch.uMove = PlaceHeard.Moves();
                    }
                    if (lSamplesRead > 0)
                    {
                        uRefusedInRow = 0;
                        // A whole read of a local file: the next one can be
                        // made while this block's channel jobs run.
                        bReadAheadWanted = bReadAheadSource && lSamplesRead == lAsked;
                        AEngine->SetPadding(false);
                        NoteTrack(uSequenceRead);
                        try
                        {
                            if (bChainSDM)
                                ProcessBlockSDM();
                            else
                                ProcessBlockPCM();
                        }
                        catch (const clXMiniEngine &x)
                        {
                            bReadAheadWanted = false;
                            bBlockPlace = false;
                            if (!WaitAtLoss(x.what()))
                                throw;
                            break;
                        }
                        bReadAheadWanted = false;
                        bBlockPlace = false;
                        TellDamage();
                        // An output that takes the music slower than it
                        // plays (a network link too slow for it) says so
                        // while the music goes on.
                        if (const clString strShort = AEngine->TakeShortfall(); !strShort.IsEmpty())
                            NoticeCB(strShort);
                        int iPending = OUTCOME_PENDING;
                        iPlayOutcome.compare_exchange_strong(iPending, OUTCOME_STARTED);
                        // A block that ends the music before a switch is not
                        // yet the change asked for.
                        if (!bSwitchArmed)
                            uSoundAnswered.store(uAskSeen);
                    }
                    if (bSwitchArmed)
                        SwitchChosen();
                    // A Pause meanwhile is told by the paused turn.
                    if (iState.load() == ENGINE_PLAYING)
                        ReportPosition(ENGINE_PLAYING);
                    // A track whose format changes inside plays on: the next
                    // turn builds the chain for the new format.
                    if (lSamplesRead < lAsked && TakeFormatChange())
                        break;
                    if (lSamplesRead < lAsked)
                    {
                        // Told like any failure, but the playlist goes on
                        // as at the end of a whole track.
                        if (!strEarlyEnd.IsEmpty())
                            FailureCB(strEarlyEnd);
                        // Entries that all fail before a sound (a list
                        // played round) end the playback once each failed.
                        const bool bAllFailed = bReadFailed && ++uRefusedInRow > Transport->GetLastTrack();
                        if (bAllFailed || !AdvanceFromThread(true, ulReadMoves))
                            EndOfMusic();
                    }
                    break;
                }
                case ENGINE_PAUSED:
                {
                    // Nothing is written while paused: a device that went
                    // away meanwhile is told now, with a report that takes
                    // it to the window, not at the next Play. The music
                    // waits where it stood; resumed, it opens the device
                    // anew (ResumeOnLostOutput).
                    const clString strLoss = AEngine->GetLoss();
                    if (!strLoss.IsEmpty() && strLoss != strLossTold)
                    {
                        FailureCB(strLoss);
                        strLossTold = strLoss;
                        iLastReportState = -1;
                    }
                    SetAsideLostOutput();
                    if (!TakeStartPlace())
                        break;
                    if (const double dBack = WayBackPlace(); dBack > 0.0)
                        ReportWayBack(ENGINE_PAUSED, dBack);
                    else
                        ReportPosition(ENGINE_PAUSED);
                    // A resume is heard at once.
                    for (int i = 0; i < 25 && iState.load() == ENGINE_PAUSED; i++)
                        uSleep(10000);
                    break;
                }
                case ENGINE_DRAINING:
                case ENGINE_IDLE:
                {
                    // The music has ended here: a block read ahead of it is
                    // not played.
                    DropReadAhead();
                    if (iTurn == ENGINE_DRAINING)
                        SendOwedEnd(false);
                    if (lSilencePending.load() > 0 && bSynced)
                    {
                        PushSilence();
                        break;
                    }
                    if (iTurn == ENGINE_DRAINING)
                    {
                        // The drain's silence is in the queue behind the
                        // music's last moments: the playback ends once the
                        // device has played them (or has taken nothing for
                        // as long as the queue lasts).
                        if (bEndOwed.load() && ++lEndWaits < END_WAITS_MAX)
                        {
                            uSleep(END_WAIT_STEP);
                            break;
                        }
                        SendOwedEnd(true);
                        // A move in the music's last moments plays on.
                        int iEntry = ENGINE_DRAINING;
                        bRun = !iState.compare_exchange_strong(iEntry, ENGINE_STOPPED);
                        break;
                    }
                    ReportPosition(ENGINE_IDLE);
                    clSafeMutex guard(mutexEngine);
                    guard.Wait();
                    const long lLeft = lIdleCountdown.fetch_sub(IDLE_STEP) - IDLE_STEP;
                    if (lLeft == IDLE_SILENCE_AT)
                        lSilencePending.store(SilenceSamples(0));
                    else if (lLeft < IDLE_STOP_BELOW)
                        StopReq();
                    else
                    {
                        guard.Release();
                        uSleep(IDLE_STEP);
                    }
                    break;
                }
                case ENGINE_STOPPED:
                    bRun = false;
                    break;
                default:
                    break;
            }
        }
        ThreadPoolDestroy();
        DropReadAhead();
        SendOwedEnd(true);
        ReportPosition(iState.load());
        EndThread();
        Log(clLogFile::LOG_STOP, "Playback engine stopped");
        return nullptr;
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_ERROR, clString("clVorlentaEngine::Execute(): ") + x.what());
        FailureCB(x.what());
    }
    catch (...)
    {
        Log(clLogFile::LOG_ERROR, "clVorlentaEngine::Execute(): unknown exception");
        FailureCB("clVorlentaEngine::Execute(): unknown exception");
    }
    // A failed thread never leaves the engine playing without a thread: the
    // state becomes stopped and the stop request reaches the window, whose
    // Stop then joins this thread and stops the output.
    try
    {
        iState.store(ENGINE_STOPPED);
        bEndOwed.store(false);
        StopReq();
        ReportPosition(ENGINE_STOPPED);
    }
    catch (...)
    {
    }
    EndThread();
    Log(clLogFile::LOG_STOP, "Playback engine stopped");
    return nullptr;
}

bool clVorlentaEngine::WaitAtLoss(const clString &strWhy)
{
    // A playback that never reached the output fails as a start does.
    if (!AEngine->KeepsPlaceWhenLost() || (iPlayOutcome.load() != OUTCOME_STARTED && !bLostWait))
        return false;
    // Told first: the resume's answer carries it.
    FailureCB(strWhy);
    uSoundLost.store(uSoundAsked.load());
    int iEntry = ENGINE_PLAYING;
    const bool bPausedHere = iState.compare_exchange_strong(iEntry, ENGINE_PAUSED);
    bLostWait = true;
    StopLostOutput();
    // The source goes back to where the music was heard, or to where a move
    // meanwhile asked it to go; a Pause meanwhile took it there already.
    if (bPausedHere)
        PauseHeard(true);
    iLastReportState = -1;
    return true;
}

void clVorlentaEngine::SetAsideLostOutput()
{
    if (!AEngine->KeepsPlaceWhenLost() || !AEngine->IsRunning() || AEngine->GetLoss().IsEmpty())
        return;
    bLostWait = true;
    StopLostOutput();
}

void clVorlentaEngine::StopLostOutput()
{
    // What the output played stays the place heard; the chain is built
    // afresh for the resume, which starts the output anew.
    KeepHeardAtDrop();
    try
    {
        AEngine->Stop();
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_FAILURE, clString("clVorlentaEngine::StopLostOutput(): ") + x.what());
    }
    DropReadAhead();
    sizeBlock.store(0);
    sizeFrame.store(0);
}

void clVorlentaEngine::TakeMove()
{
    const unsigned long uNow = uMovesHeard.load();
    if (uNow == uMovesTaken)
        return;
    uMovesTaken = uNow;
    // The old place's fade is heard whole first: a way back owed goes on
    // from the frame after the last one it played.
    AEngine->AwaitFadeForMove();
    if (const unsigned long ulOwed = ulBacksOwed.load(); ulOwed != ulBacksMade.load())
    {
        WayBackToHeard();
        ulBacksMade.store(ulOwed);
    }
    // What the queue holds is of the old place: it goes, and the place heard
    // stays the last the device played.
    KeepHeardAtDrop();
    AEngine->DropForMove();
    DropReadAhead();
    // The chain is built afresh: nothing of the old place rings on into the
    // new one, which fades in.
    sizeBlock.store(0);
    sizeFrame.store(0);
    bMoveStarts = true;
}

bool clVorlentaEngine::ReadsAStream()
{
    return TrackIsStream(IsPlaylist() ? Transport->GetTrack() : 0);
}

bool clVorlentaEngine::TrackIsStream(unsigned uTrack)
{
    if (!IsPlaylist())
        return strURI.StartsWith("http");
    // Asked at every block: the scheme compared in place, in any case.
    const char *cpURI = Transport->GetTrackURI(uTrack);
    return cpURI != nullptr && strncasecmp(cpURI, "http:", 5) == 0;
}

bool clVorlentaEngine::DropBeforePlace(long &lAsked)
{
    const double dAt = dDropUntil.load();
    if (dAt <= 0.0)
        return true;
    const auto Done = [&] {
        dDropUntil.store(0.0);
        bDropQuiet.store(false);
        bDropping = false;
    };
    // A move since the start put the source where it was asked to go.
    if (uDropMoves.load() != uTransportMoves.load())
    {
        Done();
        return true;
    }
    double dNow = 0.0;
    unsigned uRate = 0, uChannels = 0;
    bool bSDM = false;
    std::string strName;
    try
    {
        dNow = Transport->GetPosition();
        uRate = Transport->GetSampleRate();
        uChannels = Transport->GetChannels();
        bSDM = Transport->IsSDM();
        strName = Transport->CurrentTrackName();
        // A raw stream has no track of its own to name: the entry's link.
        if (strName.empty())
        {
            const char *cpURI = IsPlaylist() ? Transport->GetTrackURI(Transport->GetTrack()) : strURI.c_str();
            strName = cpURI != nullptr ? cpURI : "";
        }
    }
    catch (const std::exception &)
    {
        Done();
        return true;
    }
    const auto Clock = [](double dSeconds) {
        const long lSeconds = static_cast<long>(std::max(0.0, dSeconds));
        char acText[32];
        std::snprintf(acText, sizeof(acText), "%ld:%02ld", lSeconds / 60, lSeconds % 60);
        return std::string(acText);
    };
    const auto tNow = std::chrono::steady_clock::now();
    if (!bDropping)
    {
        bDropping = true;
        tDropFrom = tNow;
        if (!bDropQuiet.load())
            NoticeCB(clString((strName + ": the stream cannot go back to " + Clock(dAt) +
                               ", where the music was heard: it is read anew up to there").c_str()));
    }
    const long lChannels = std::max<long>(uChannels, 1);
    const long lFrames = lSamplesRead / lChannels;
    // Frames of this read from the place on (a frame of 1-bit music is a
    // byte of each channel, eight of its samples).
    long lKeep = 0;
    if (dNow > dAt)
        lKeep = uRate == 0 ? lFrames
                           : std::min<long>(lFrames, std::lround((dNow - dAt) * uRate / (bSDM ? 8.0 : 1.0)));
    const bool bEnded = lSamplesRead < lAsked;
    if (dNow >= dAt || bEnded)
        Done();
    else if (tNow - tDropFrom > DROP_LIMIT)
    {
        Done();
        lKeep = lFrames;
        NoticeCB(clString((strName + ": reading the stream anew did not reach " + Clock(dAt) + " within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(DROP_LIMIT).count()) +
                           " s: it plays on from " + Clock(dNow - static_cast<double>(lFrames) / std::max(1u, uRate)))
                              .c_str()));
    }
    const long lDrop = std::min(lSamplesRead, (lFrames - lKeep) * lChannels);
    if (lDrop > 0)
    {
        auto *pBytes = static_cast<unsigned char *>(bufRead.GetData());
        std::memmove(pBytes, pBytes + static_cast<size_t>(lDrop) * uSampleSize,
                     static_cast<size_t>(lSamplesRead - lDrop) * uSampleSize);
        lSamplesRead -= lDrop;
        lAsked -= lDrop;
    }
    return lSamplesRead > 0 || bEnded;
}

bool clVorlentaEngine::TakeFormatChange()
{
    const clTransportTurn Turn(*this, TURN_PLAIN);
    return Transport->TakeFormatChange();
}

void clVorlentaEngine::CheckPreEmphasis()
{
    bool bTrackEmphasis;
    unsigned uTrack;
    {
        const clTransportTurn Turn(*this, TURN_PLAIN);
        uTrack = Transport->GetTrack();
        bTrackEmphasis = Transport->GetPreEmphasis(uTrack);
    }
    if (bTrackEmphasis == bEmphasis)
        return;
    bEmphasis = bTrackEmphasis;
    if (!bEmphasis)
        return;
    const unsigned uChannels = std::min<unsigned>(AEngine->GetChannels(), CHANNELS_MAX);
    for (unsigned c = 0; c < uChannels; c++)
    {
        apChannelDSP[c]->FIRDesignDeEmphasis(257, static_cast<double>(uBaseRate.load()));
        apChannelDSP[c]->FIRReset();
        Log(clLogFile::LOG_INFO,
            clString("Track ") + clString(uTrack) + " has pre-emphasis, de-emphasis enabled (FIR)");
    }
}

void clVorlentaEngine::PushSilence()
{
    const long lWanted = lSilencePending.load();
    const long lRoom = lBlockSamples * lBlocksPerRead / (bSourceSDM ? 8 : 1);
    if (std::min(lWanted, lRoom) <= 0)
    {
        lSilencePending.store(0);
        return;
    }
    lSilencePending.fetch_sub(std::min(lWanted, lRoom));
    // The output lets a device without a clock go without it, once the
    // chain's tail has passed.
    AEngine->SetPadding(true);
    PushZeros(lWanted);
}

long clVorlentaEngine::PushZeros(long lWanted)
{
    // Silence in the geometry the chain was built for, so it always fits
    // the chain's buffers whatever the transport moved on to.
    const long lRoom = lBlockSamples * lBlocksPerRead / (bSourceSDM ? 8 : 1);
    const long lCount = std::min(lWanted, lRoom);
    if (lCount <= 0)
        return 0;
    lSamplesRead = lCount;
    memset(bufRead.GetData(), bSourceSDM ? 0x96 : 0, static_cast<size_t>(lCount) * uSampleSize);
    if (bChainSDM)
        ProcessBlockSDM();
    else
        ProcessBlockPCM();
    return lCount;
}

bool clVorlentaEngine::IsDirectPCM(int iFilterP)
{
    return !Transport->IsSDM() && iFilterP == FILTER_NONE && AEngine->CanPCM();
}

bool clVorlentaEngine::SyncOrRefuse(std::string &strWhy)
{
    try
    {
        if (SyncTrackFormat(strWhy))
            return true;
    }
    catch (const clXMiniEngine &)
    {
        // The output, not the entry, failed (its device does not open):
        // the next entry would meet the same, and the reason is the output's.
        throw;
    }
    catch (const std::exception &x)
    {
        if (!IsPlaylist())
            throw;
        strWhy = x.what();
    }
    return false;
}

bool clVorlentaEngine::SkipRefused(const std::string &strWhy)
{
    // Passed over for an entry that plays, the refusal is a notice; with
    // nothing left to play it is why the playback ended.
    if (IsPlaylist() && ++uRefusedInRow <= Transport->GetLastTrack())
    {
        const clString strSkipped = SkippedText(strWhy.c_str());
        if (AdvanceFromThread(false))
        {
            NoticeCB(strSkipped);
            return true;
        }
    }
    FailureCB(strWhy.c_str());
    return false;
}

void clVorlentaEngine::TakeSettings()
{
    iFilter = iFilterSetting.load();
    iOversampler = iOversamplerSetting.load();
    iDither = iDitherSetting.load();
    iModulator = iModulatorSetting.load();
}

bool clVorlentaEngine::SyncTrackFormat(std::string &strWhy)
{
    size_t sizeBlockNow, sizeSampleNow, sizeFrameNow;
    unsigned uChannelsNow, uBitsNow, uRate;
    bool bSDMNow, bFloatNow;
    clString strNotice;
    {
        // The rate too is read under the lock: a Next or a track chosen from
        // the window changes the current track meanwhile.
        const clTransportTurn Turn(*this, TURN_PLAIN);
        if (!Transport)
            Fail("SyncTrackFormat", "Transport == NULL");
        uRate = GetSourceRate();
        sizeBlockNow = Transport->GetBlockSize();
        sizeSampleNow = Transport->GetSampleSize();
        uChannelsNow = Transport->GetChannels();
        uBitsNow = Transport->GetSampleBits();
        bSDMNow = Transport->IsSDM();
        bFloatNow = Transport->IsFloat();
        strNotice = Transport->TakeNotice();
    }
    if (!strNotice.IsEmpty())
        NoticeCB(strNotice);
    sizeFrameNow = (sizeSampleNow && uChannelsNow) ? sizeBlockNow / sizeSampleNow / uChannelsNow : 0;
    if (bSDMNow)
        sizeFrameNow *= 8;
    // Sample size, channels, bits and float flag are compared too: two
    // formats can share block and frame sizes (16-bit stereo and 32-bit
    // mono), and the conversion of a block follows the chain's format.
    if (uRate == uBaseRate.load() && sizeBlockNow == sizeBlock.load() && sizeFrameNow == sizeFrame.load() &&
        sizeSampleNow == uSampleSize && uChannelsNow == uSourceChannels && uBitsNow == uSampleBits &&
        bSDMNow == bSourceSDM && bFloatNow == bSourceFloat)
        return true;
    // The chain is built anew for another source: what the old one holds of
    // the music reaches the output first, ahead of its stop when the output
    // starts anew.
    FlushChain(!OutputKeepsFormat(uRate, bSDMNow));

    // Passes made again after an output that connects ahead of its start
    // lost its connection.
    constexpr int ATTEMPTS = 1;
    // A running output that must stop for another rate or mode is stopped
    // with the lock released (its stop may wait on a peer), and all is done
    // again.
    bool bStopAside = false;
    const auto StopsAside = [&] {
        if (!AEngine->IsRunning() || bStopAside)
            return false;
        bStopAside = true;
        return true;
    };
    for (int iAttempt = 0;;)
    {
        if (bStopAside && AEngine->IsRunning())
            AEngine->Stop();
        // A stopped output may first have to reach its device over the
        // network: that wait keeps neither the window nor remote control
        // waiting.
        if (!AEngine->IsRunning())
            AEngine->PrepareStart();
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        // The rates are chosen from what the device offers now.
        AEngine->TakePrepared();
        TakeSettings();
        const int iWanted = iModeWanted.load();
        if (iWanted >= 0 && AEngine->GetSDM() != (iWanted == 1) && StopsAside())
            continue;
        ApplyWantedModeLocked(true);
        if (bAutoSDM && AEngine->CanSDM() && AEngine->GetSDM() != Transport->IsSDM() && StopsAside())
            continue;
        if (bAutoSDM)
            AutoSwitchMode();
        uBaseRate.store(GetSourceRate());

        const bool bSDM = AEngine->GetSDM();
        bSDMConvert = false;
        if (bSDM && Transport->IsSDM())
        {
            // A DSD source plays at its own rate, or through PCM at another.
            SetSDMConversion(true);
            uBaseRate.store(GetSourceRate());
        }
        const unsigned uBase = uBaseRate.load();
        const bool bDirect = (!bSDM && IsDirectPCM(iFilter)) || (bSDM && IsDirectSDM());
        const unsigned uRequested = bDirect ? 0 : uRequestedRate.load();
        // The source's own rate when it plays directly, else the one asked
        // for or the automatic one.
        unsigned uTarget = uBase;
        if (!bDirect && uRequested != 0)
        {
            if (AEngine->GetSampleRate() == 0)
                SetOutputRate(bSDM ? uDefaultRateSDM : uDefaultRatePCM);
            uTarget = uRequested;
        }
        else if (!bDirect)
        {
            uTarget = bSDM ? AutoRateForSDM(iOversampler, iModulator) : AutoRateFor(uBase, iFilter);
            if (uTarget == 0)
            {
                Log(clLogFile::LOG_INFO, clString("No suitable output rate for ") + clString(uBase) + ", stop");
                strWhy = NoRateText(bSDM, uBase).c_str();
                return false;
            }
        }
        if (AEngine->GetSampleRate() != uTarget)
        {
            if (StopsAside())
                continue;
            AEngine->Stop();
            if (!AEngine->IsRateSupported(uTarget))
            {
                strWhy = RateRefusal(uTarget).c_str();
                return false;
            }
            SetOutputRate(uTarget);
            if (!bDirect && uRequested == 0)
                Log(clLogFile::LOG_INFO, clString("Automatic output rate: ") + clString(uTarget));
        }
        if (!bDirect)
        {
            const unsigned uOut = AEngine->GetSampleRate();
            if (!(bSDM ? IsRateSupportedSDM(uOut, iOversampler, iModulator) : IsRateSupportedPCM(uOut, iFilter)))
            {
                Log(clLogFile::LOG_FAILURE, clString("Requested filter not possible with this rate combination ") +
                                                clString(uBaseRate.load()) + "/" + clString(uOut) + ", stop");
                strWhy = (clString("Requested filter not possible with this rate combination ") +
                          clString(uBaseRate.load()) + "/" + clString(uOut)).c_str();
                return false;
            }
            if (NeedsSDMConversion(uOut))
            {
                SetSDMConversion(false);
                bSDMConvert = true;
                uBaseRate.store(GetSourceRate());
                Log(clLogFile::LOG_INFO, clString("DSD converted through PCM at ") + clString(uBaseRate.load()));
            }
        }

        // A running output plays on at the rate it was started at: a chain
        // built for another (a rate chosen while the last track played) starts
        // it anew at that rate.
        if (AEngine->IsRunning() && AEngine->GetSampleRate() != uStartedRate)
        {
            if (StopsAside())
                continue;
            AEngine->Stop();
        }

        // A connection given up meanwhile (a stop the endpoint did not
        // answer) is made anew with the lock released, and all this is
        // done again; before the chain is built for nothing.
        if (!AEngine->IsRunning() && AEngine->NeedsPrepareStart() && iAttempt < ATTEMPTS)
        {
            iAttempt++;
            continue;
        }
        Log(clLogFile::LOG_INFO, "Rate or blocksize change triggered");
        Log(clLogFile::LOG_INFO, clString("Rate: ") + clString(uBaseRate.load()) + ", block size: " +
                                     clString(static_cast<unsigned long>(sizeBlockNow)) + ", frame size: " +
                                     clString(static_cast<unsigned long>(sizeFrameNow)));
        Init();
        bChainFresh = true;
        Log(clLogFile::LOG_INFO, "Initialization complete, starting audio engine");
        if (!AEngine->IsRunning())
        {
            try
            {
                StartOutput();
            }
            catch (const clXMiniEngine &x)
            {
                Log(clLogFile::LOG_FAILURE, clString("clVorlentaEngine::SyncTrackFormat(): ") + x.what());
                // A network output connects again outside the lock; a device
                // is opened anew where it stands.
                if (AEngine->NeedsPrepareStart())
                {
                    if (iAttempt < ATTEMPTS)
                    {
                        iAttempt++;
                        continue;
                    }
                    throw;
                }
                Log(clLogFile::LOG_INFO, "Starting backend failed, attempt to reinitialize...");
                AEngine->Reinitialize();
                StartOutput();
            }
        }
        return true;
    }
}

void clVorlentaEngine::FollowChosenRate()
{
    // A rate chosen while the music plays is heard at once: the output plays
    // out what it holds, and the chain is built anew for the rate where the
    // music stands (a read-ahead of the same source stays good).
    if (!AEngine->IsRunning() || AEngine->GetSampleRate() == uStartedRate)
        return;
    Log(clLogFile::LOG_INFO, clString("Output rate chosen while playing: ") + clString(AEngine->GetSampleRate()));
    AEngine->Stop();
    sizeFrame.store(0);
}

void clVorlentaEngine::StartOutput()
{
    // The queue keeps a second of room against underruns, but only two
    // device periods of silence stand in front of the first block: a full
    // second of it would delay the start of every track by that second.
    ForgetPlayed();
    AEngine->SetBufferTimePrimed(
        1.0, AEngine->GetSDM() ? clMiniEngine::PRIME_BYTES_SDM : clMiniEngine::PRIME_FRAMES_PCM);
    AEngine->Start();
    bOutputReached.store(true);
    bLostWait = false;
    uStartedRate = AEngine->GetSampleRate();
    // Such as that the device is a stand-in nobody hears: told once a play,
    // each line a notice of its own.
    for (const clString &strLine : AEngine->GetNotice().Split("\n"))
        NoticeCB(strLine);
}

bool clVorlentaEngine::InFamily(unsigned uRate, unsigned uBase)
{
    // A zero rate is in no family (and must not reach a division).
    if (uRate == 0 || uBase == 0)
        return false;
    return uRate == uBase || (uRate > uBase && uRate % uBase == 0) || (uRate < uBase && uBase % uRate == 0);
}

unsigned clVorlentaEngine::AutoRateFor(unsigned uBase, int iFilterP) const
{
    const std::vector<int> &vecRates = AEngine->RateList;
    for (auto it = vecRates.rbegin(); it != vecRates.rend(); ++it)
    {
        const unsigned uRate = static_cast<unsigned>(*it);
        if (uRate > uDefaultRatePCM)
            continue;
        if (bAutoFamily && !InFamily(uRate, uBase))
            continue;
        if (CanFilterConvert(iFilterP, uBase, uRate))
            return uRate;
    }
    return 0;
}

clString clVorlentaEngine::RateRefusal(unsigned uRate)
{
    // DoP carries DSD inside PCM words: the device must take PCM at the
    // carrier rate, whatever DSD it can take natively.
    if (AEngine->GetSDM() && AEngine->iPackSDM == 1)
        return clString("The output cannot play DSD at ") + clString(uRate) +
               " Hz: it sends DSD as DoP inside PCM, at " + clString(uRate / (AEngine->bDualWire ? 32 : 16)) +
               " Hz, and the device offers no PCM format at that rate";
    return clString("The output does not support the rate ") + clString(uRate);
}

clString clVorlentaEngine::NoRateText(bool bSDM, unsigned uBase)
{
    // The lowest rate of the output that the chain could reach from the
    // source, were it allowed: what the person would raise the limit to.
    const unsigned uLimit = bSDM ? uDefaultRateSDM : uDefaultRatePCM;
    unsigned uAbove = 0;
    for (const int iRate : std::vector<int>(AEngine->RateList))
    {
        const unsigned uRate = static_cast<unsigned>(iRate);
        if (uRate <= uLimit || (uAbove != 0 && uRate >= uAbove) || (bAutoFamily && !InFamily(uRate, uBase)))
            continue;
        if (bSDM ? IsRateSupportedSDM(uRate, iOversampler, iModulator) : CanFilterConvert(iFilter, uBase, uRate))
            uAbove = uRate;
    }
    // The SDM rule sets the base rate as it checks.
    uBaseRate.store(uBase);
    const clString strStart = clString("No suitable output rate for ") + clString(uBase) + " Hz: ";
    const char *cpStage = bSDM ? "the oversampling filter and modulator" : "the resampling filter";
    if (uAbove == 0)
        return strStart + "the output offers no rate that " + cpStage + " can reach from it";
    return strStart + cpStage + (bSDM ? " need " : " needs ") + clString(uAbove) + " Hz or more, above the highest rate allowed, " +
           clString(uLimit) + " Hz (" + (bSDM ? "\"Bit rate (/ Limit)\"" : "\"Sample rate (/ Limit)\"") +
           " in the settings)";
}

unsigned clVorlentaEngine::AutoRateForSDM(int iOversamplerP, int iModulatorP)
{
    const unsigned uBase = uBaseRate.load();
    const std::vector<int> vecRates = AEngine->RateList;
    for (auto it = vecRates.rbegin(); it != vecRates.rend(); ++it)
    {
        const unsigned uRate = static_cast<unsigned>(*it);
        if (uRate == 0 || uRate > uDefaultRateSDM)
            continue;
        if (bAutoFamily && uBase != 0 && !InFamily(uRate, uBase))
            continue;
        if (!IsRateSupportedSDM(uRate, iOversamplerP, iModulatorP))
            continue;
        // The check may have moved the base rate; the chain takes it anew.
        uBaseRate.store(uBase);
        return uRate;
    }
    return 0;
}

unsigned clVorlentaEngine::PredictOutputRate(unsigned uBase, int iFilterP)
{
    if (!Transport || !AEngine || uBase == 0 || IsDirectPCM(iFilterP))
        return 0;
    const unsigned uRequested = uRequestedRate.load();
    if (uRequested == 0)
        return AutoRateFor(uBase, iFilterP);
    return AEngine->IsRateSupported(uRequested) ? uRequested : 0;
}

void clVorlentaEngine::ReportPosition(int iReportState)
{
    if (iReportState == ENGINE_STOPPED || iReportState == ENGINE_DRAINING || iReportState == ENGINE_IDLE)
    {
        // The first report after a stop or idle always goes out.
        iLastReportState = -1;
        // A playback taken up meanwhile (a Play while idle) has told its own
        // record: a report of the turn before is stale.
        if (iReportState != iState.load() && HasTrackState(iState.load()))
            return;
        _position_t posZero{};
        posZero.iState = iReportState;
        TellRecord(posZero, nullptr, stToldTime{});
        return;
    }
    if (!Transport)
        return;
    // The place heard, not the one read ahead of it, taken and told in the
    // source's turn: a move is told after it, never the place before it.
    const clTransportTurn Turn(*this, TURN_PLAIN);
    _position_t pos{};
    clString strText;
    stToldTime Time;
    uint64_t uEntry = 0;
    if (!UnderSteadyList("ReportPosition", [&] {
            pos = _position_t{};
            strText = "";
            Time = stToldTime{};
            TakePosition(pos, strText, HeardFromMarks(), Time);
            uEntry = IsPlaylist() ? trPlaylist.EntryOf(pos.uiTrack) : 0;
        }))
        return;
    // A track change while paused (Next, Previous) keeps state and second
    // alike, and must still reach the window.
    const uint32_t uSequenceNow = uSequence.load();
    if (iReportState == iLastReportState && pos.iSeconds == iLastReportSeconds &&
        uSequenceNow == uLastReportSequence && pos.uiTrack == uLastReportTrack)
        return;
    pos.iState = iReportState;
    pos.uiSequence = uSequenceNow;
    pos.uiClips = uClips.load();
    iLastReportState = iReportState;
    iLastReportSeconds = pos.iSeconds;
    uLastReportSequence = uSequenceNow;
    uLastReportTrack = pos.uiTrack;
    TellRecord(pos, strText.c_str(), Time, true, uEntry);
}

void clVorlentaEngine::TellRecord(const _position_t &pos, const char *cpText, const stToldTime &Time, bool bTold,
                                  uint64_t uEntry)
{
    {
        const std::lock_guard<std::mutex> lock(mtxTold);
        ToldTime = Time;
        uToldEntry = uEntry;
    }
    if (bTold)
        PositionCB(&pos, cpText);
    else
        clVorlentaEngine::PositionCB(&pos, cpText);
}

clVorlentaEngine::clHeardPlace clVorlentaEngine::HeardFromMarks()
{
    if (!AEngine)
        return clHeardPlace{};
    return NamedNow(PlaceHeard.Heard(AEngine.get()));
}

void clVorlentaEngine::TellMovedPlace()
{
    if (!Transport || IsTestTone())
        return;
    try
    {
        _position_t pos{};
        clString strText;
        stToldTime Time;
        TakePosition(pos, strText, HeardFromMarks(), Time);
        // A record of the track; the state is told as it stands when asked.
        pos.iState = iState.load() == ENGINE_PAUSED ? ENGINE_PAUSED : ENGINE_PLAYING;
        pos.uiSequence = uSequence.load();
        pos.uiClips = uClips.load();
        // A start is told by its playback thread, once its set-up has said
        // what it leaves out: only kept here.
        TellRecord(pos, strText.c_str(), Time, IsJoinable(), IsPlaylist() ? trPlaylist.EntryOf(pos.uiTrack) : 0);
    }
    catch (const std::exception &x)
    {
        // The source between tracks: the playback thread's next report
        // tells where the music is.
        Log(clLogFile::LOG_FAILURE, clString("clVorlentaEngine::TellMovedPlace(): ") + x.what());
    }
}

void clVorlentaEngine::TakePosition(_position_t &pos, clString &strText, const clHeardPlace &Heard, stToldTime &Time)
{
    const unsigned uReader = Transport->GetTrack();
    const bool bTone = IsTestTone();
    // The test tone has no place heard; nor has a source before its first
    // move: the reader's place stands in.
    const bool bHeard = Heard.bKnown && !bTone && Heard.uTrack != 0;
    const unsigned uTrack = bHeard ? Heard.uTrack : uReader;
    const double dRead = SourceSeconds();
    const double dAt = bHeard ? Heard.dSeconds : std::max(0.0, dRead);
    const double dLength = Transport->GetTrackLength(uTrack);
    const int iMode = iTimeMode.load();
    double dShown = 0.0;
    switch (iMode)
    {
        case TIME_ELAPSED:
            dShown = dAt;
            break;
        case TIME_TRACK_LEFT:
            dShown = dLength - dAt;
            break;
        case TIME_TOTAL_LEFT:
        {
            // What is left from the reader on, and the stretch between the
            // place heard and the reader.
            const double dAhead = uTrack == uReader ? dRead - dAt : dLength - dAt + std::max(0.0, dRead);
            dShown = Transport->GetTotalLeft() + std::max(0.0, dAhead);
            break;
        }
        default:
            break;
    }
    // Only a place heard moves on with the device.
    Time = stToldTime{};
    if (bHeard && iMode >= TIME_ELAPSED && iMode <= TIME_TOTAL_LEFT)
        Time = {true, uTrack, iMode, iMode == TIME_ELAPSED ? 0.0 : dShown + dAt};
    pos.uiTrack = bTone ? 0 : uTrack;
    pos.uiLastTrack = bTone ? 0 : Transport->GetLastTrack();
    bool bQueued = Transport->IsQueued();
    if (uTrack != uReader && IsPlaylist())
    {
        try
        {
            bQueued = trPlaylist.GetEntry(uTrack).bQueued;
        }
        catch (const std::exception &)
        {
            bQueued = false;
        }
    }
    pos.bQueued = bQueued ? 1 : 0;
    clAudioTransport::SecondsToMS(dShown, pos.iMinutes, pos.iSeconds);
    clAudioTransport::SecondsToMS(dAt, pos.iPosMinutes, pos.iPosSeconds);
    Transport->GetTrackLengthMS(uTrack, pos.iLengthMinutes, pos.iLengthSeconds);
    strText = "";
    // The open track's own tags, or the list's of the track heard.
    const char *cpArtist = uTrack == uReader ? Transport->GetArtistName() : Transport->GetTrackArtist(uTrack);
    if (cpArtist && *cpArtist)
    {
        strText += cpArtist;
        strText += " - ";
        const char *cpAlbum = uTrack == uReader ? Transport->GetAlbumName() : Transport->GetTrackAlbum(uTrack);
        if (cpAlbum && *cpAlbum)
        {
            strText += cpAlbum;
            strText += " - ";
        }
    }
    const char *cpTitle = Transport->GetTrackName(uTrack);
    if (cpTitle && *cpTitle)
        strText += cpTitle;
}

void clVorlentaEngine::ReadAhead()
{
    // Only a playing turn reads on; the turn that follows takes the block.
    if (!bReadAheadWanted || iState.load() != ENGINE_PLAYING)
        return;
    const clTransportTurn Turn(*this, TURN_PLAIN);
    if (!Transport || Transport->GetBlockSize() != sizeBlock.load() || Transport->GetSampleSize() != uSampleSize ||
        uMovesHeard.load() != uMovesTaken)
        return;
    dPositionAhead = Transport->GetPosition();
    uAheadMoves = uTransportMoves.load();
    uAheadBuild = uChainBuilds;
    pAheadTransport = Transport;
    strAheadEarlyEnd = "";
    pAheadError = nullptr;
    lAheadSamples = 0;
    try
    {
        lAheadSamples = static_cast<long>(Transport->Read(bufReadAhead.GetData(), static_cast<size_t>(lBlocksPerRead)));
        if (lAheadSamples < lBlocksPerRead * static_cast<long>(sizeBlock.load() / uSampleSize))
            strAheadEarlyEnd = Transport->EarlyEndText();
    }
    catch (...)
    {
        pAheadError = std::current_exception();
    }
    bAheadPending = true;
}

bool clVorlentaEngine::TakeReadAhead(long lAsked, clString &strEarlyEnd)
{
    if (!bAheadPending)
        return false;
    bAheadPending = false;
    // A seek or a track change since, another source or another chain: the
    // block is not the one that follows now.
    if (uAheadMoves != uTransportMoves.load() || pAheadTransport != Transport || uAheadBuild != uChainBuilds ||
        lAsked != lBlocksPerRead * static_cast<long>(sizeBlock.load() / uSampleSize))
        return false;
    if (pAheadError)
    {
        std::exception_ptr pError = pAheadError;
        pAheadError = nullptr;
        std::rethrow_exception(pError);
    }
    // Both buffers are sized together by Init: the read becomes this turn's.
    std::swap(bufRead, bufReadAhead);
    lSamplesRead = lAheadSamples;
    if (lSamplesRead < lAsked)
        strEarlyEnd = strAheadEarlyEnd;
    return true;
}

void clVorlentaEngine::PositionCB(const _position_t *pPosition, const char *cpText)
{
    const std::lock_guard<std::mutex> lock(mtxTold);
    posStored = *pPosition;
    strPosition = cpText ? cpText : "";
}

bool clVorlentaEngine::UnderSteadyList(const char *cpMethod, const std::function<void()> &fnTake)
{
    // Edits come one at a time from a person or a client: a few tries
    // see one come between at most.
    constexpr int TRIES = 4;
    for (int iTry = 0; iTry < TRIES; iTry++)
    {
        const uint64_t uRevision = trPlaylist.GetRevision();
        try
        {
            fnTake();
        }
        catch (const std::exception &x)
        {
            if (trPlaylist.GetRevision() != uRevision)
                continue;
            // Told in the log; the music plays on, and the next report is
            // made anew.
            Log(clLogFile::LOG_FAILURE, XMessage("clVorlentaEngine", cpMethod, x.what()).c_str());
            return false;
        }
        if (trPlaylist.GetRevision() == uRevision)
            return true;
    }
    return false;
}

bool clVorlentaEngine::ListAwaitsEntry()
{
    return IsPlaylist() && trPlaylist.CurrentEntry() == 0;
}

double clVorlentaEngine::SourceSeconds()
{
    try
    {
        return Transport ? Transport->GetPosition() : -1.0;
    }
    catch (const std::exception &)
    {
        // A source between tracks has no place to tell.
        return -1.0;
    }
}

void clVorlentaEngine::MarkPush(unsigned long ulItems, bool bSDMQueue)
{
    if (!bBlockPlace)
    {
        PlaceHeard.Mark(*AEngine, bSDMQueue, ulItems, nullptr);
        return;
    }
    // The chain gives the music later than it takes it (a filter's delay, a
    // limiter's look-ahead): what a push carries ends that much before the
    // block just read ends, so that the place heard is the frame played.
    // Counted where the queue's frames are the chain's (PCM, or DSD bytes
    // passed on).
    clPlaceHeard::clStretch Music = BlockStretch;
    const unsigned uOutChannels = OutputChannels();
    if (Timing.dRate > 0.0 && uOutChannels > 0 && (!bSDMQueue || ChainPassesBytes()))
    {
        const double dFrames = static_cast<double>(ulItems / uOutChannels);
        const double dHeld = (Timing.dDelay + static_cast<double>(Timing.lHeld)) / Timing.dRate;
        Music.dTo = std::max(0.0, BlockStretch.dTo - dHeld);
        Music.dFrom = Music.dTo - dFrames / Timing.dRate;
    }
    PlaceHeard.Mark(*AEngine, bSDMQueue, ulItems, &Music);
}

void clVorlentaEngine::MarkRefused()
{
    PlaceHeard.TrimLast(*AEngine);
}

void clVorlentaEngine::ForgetPlayed()
{
    // What the old queue held was played, or dropped after the last that
    // was: that stays the place heard until the new queue is taken from.
    KeepHeardAtDrop();
}

void clVorlentaEngine::KeepHeardAtDrop()
{
    if (AEngine)
        PlaceHeard.KeepAtDrop(AEngine.get());
}

clVorlentaEngine::clHeardPlace clVorlentaEngine::GetHeardPlace()
{
    return Guarded("GetHeardPlace", [&] { return NamedNow(PlaceHeard.Heard(AEngine.get())); });
}

double clVorlentaEngine::GetHeardPosition()
{
    return GetHeardPlace().dSeconds;
}

bool clVorlentaEngine::ListEndHeard()
{
    return iState.load() == ENGINE_DRAINING && bEndOwed.load() && PlaceHeard.MusicAhead(AEngine.get());
}

int clVorlentaEngine::GetToldState()
{
    const int iNow = iState.load();
    if (iNow == ENGINE_PLAYING && iPlayOutcome.load() == OUTCOME_PENDING && !bWayBack.load())
        return ENGINE_STOPPED;
    if (iNow == ENGINE_DRAINING && ListEndHeard())
        return ENGINE_PLAYING;
    return iNow;
}

void clVorlentaEngine::EndOfMusic()
{
    clSafeMutex guard(mutexEngine);
    guard.Wait();
    const int iWas = iState.load();
    if (iWas != ENGINE_PLAYING && iWas != ENGINE_PAUSED)
    {
        StopReq();
        return;
    }
    // Drains as a stop request does, untold while the music plays.
    clVorlentaEngine::StopReq();
    lEndWaits = 0;
    bEndOwed.store(iState.load() == ENGINE_DRAINING);
}

void clVorlentaEngine::SendOwedEnd(bool bAtEnd)
{
    if (!bEndOwed.load())
        return;
    if (!bAtEnd && PlaceHeard.MusicAhead(AEngine.get()))
    {
        // Told as playing, where it is heard.
        ReportPosition(ENGINE_PLAYING);
        return;
    }
    // A move may have taken the music up again meanwhile.
    if (!bEndOwed.exchange(false))
        return;
    if (!bAtEnd)
        ReportPosition(ENGINE_DRAINING);
    clSafeMutex guard(mutexEngine);
    guard.Wait();
    StopReq();
}

void clVorlentaEngine::GetPosition(_position_t *pPosition)
{
    Guarded("GetPosition", [&] {
        // The state every answer and --state tell: a start still waiting on
        // its output has no position yet, and the last playback's is no
        // longer true; a stream read back to the place it was heard at is
        // told playing there; the list's last moments play.
        const int iTold = GetToldState();
        const bool bTrack = HasTrackState(iTold);
        const clHeardPlace Heard = bTrack ? HeardFromMarks() : clHeardPlace{};
        _position_t posTold;
        stToldTime Time;
        uint64_t uEntry = 0;
        {
            const std::lock_guard<std::mutex> lock(mtxTold);
            posTold = posStored;
            Time = ToldTime;
            uEntry = uToldEntry;
        }
        if (!bTrack)
        {
            *pPosition = _position_t{};
            pPosition->iState = iTold;
            return;
        }
        *pPosition = posTold;
        if (!HasTrackState(posTold.iState))
            return;
        pPosition->iState = iTold;
        // The entry told keeps its place in the list, whatever number the
        // edits since have given it.
        if (uEntry != 0 && posTold.uiTrack != 0 && IsPlaylist())
        {
            if (const unsigned uNow = trPlaylist.TrackOf(uEntry, posTold.uiTrack); uNow != 0)
                pPosition->uiTrack = uNow;
            pPosition->uiLastTrack = trPlaylist.GetLastTrack();
        }
        // The time where the device is now, in the track the record tells:
        // the music goes on while the playback thread waits.
        if (!Time.bFollows || Time.uTrack != posTold.uiTrack || Time.iMode != iTimeMode.load() || !Heard.bKnown ||
            Heard.uTrack != pPosition->uiTrack)
            return;
        const double dShown = Time.iMode == TIME_ELAPSED ? Heard.dSeconds : Time.dAtStart - Heard.dSeconds;
        clAudioTransport::SecondsToMS(dShown, pPosition->iMinutes, pPosition->iSeconds);
        clAudioTransport::SecondsToMS(Heard.dSeconds, pPosition->iPosMinutes, pPosition->iPosSeconds);
    });
}

clString clVorlentaEngine::GetPositionText()
{
    return Guarded("GetPositionText", [&] {
        const std::lock_guard<std::mutex> lock(mtxTold);
        return clString(strPosition.c_str());
    });
}

void clVorlentaEngine::FailureCB(const clString &strText)
{
    Log(clLogFile::LOG_FAILURE, strText);
    {
        clSafeMutex guard(mutexFailure);
        guard.Wait();
        if (vecFailures.size() < FAILURES_KEPT)
            vecFailures.push_back(strText);
    }
    int iPending = OUTCOME_PENDING;
    iPlayOutcome.compare_exchange_strong(iPending, OUTCOME_FAILED);
}

void clVorlentaEngine::NoticeCB(const clString &strText)
{
    Log(clLogFile::LOG_FAILURE, strText);
    clSafeMutex guard(mutexFailure);
    guard.Wait();
    auto Holds = [&](const std::vector<clString> &vec) {
        return std::any_of(vec.begin(), vec.end(), [&](const clString &s) { return s == strText; });
    };
    if (Holds(vecNotices) || Holds(vecNoticesTold) || vecNotices.size() >= NOTICES_KEPT)
        return;
    vecNotices.push_back(strText);
    if (vecNoticesTold.size() >= NOTICES_KEPT)
        vecNoticesTold.erase(vecNoticesTold.begin());
    vecNoticesTold.push_back(strText);
}

std::vector<clString> clVorlentaEngine::TakeNotices()
{
    clSafeMutex guard(mutexFailure);
    guard.Wait();
    std::vector<clString> vecTaken;
    vecTaken.swap(vecNotices);
    return vecTaken;
}

void clVorlentaEngine::ForgetToldNotices()
{
    clSafeMutex guard(mutexFailure);
    guard.Wait();
    vecNoticesTold.clear();
}

clString clVorlentaEngine::TakeFailure()
{
    clSafeMutex guard(mutexFailure);
    guard.Wait();
    if (vecFailures.empty())
        return clString();
    clString strText(vecFailures.front().c_str());
    vecFailures.erase(vecFailures.begin());
    return strText;
}

void clVorlentaEngine::ForgetFailures()
{
    clSafeMutex guard(mutexFailure);
    guard.Wait();
    vecFailures.clear();
}

template <class F>
clVorlentaEngine::_play_outcome clVorlentaEngine::AwaitOutcome(long lTimeoutMs, clString &strFailure, F &&fnNow)
{
    // Polled: the GUI thread waits here for a remote request only, bounded.
    constexpr long STEP_US = 5000;
    strFailure = "";
    // Looked at once at least: a zero time-out asks how things stand now.
    for (long lWaited = 0;; lWaited += STEP_US)
    {
        const _play_outcome eNow = fnNow();
        if (eNow == PLAY_FAILED)
        {
            strFailure = TakeFailure();
            if (strFailure.IsEmpty())
                strFailure = "Playback ended before any sound was played";
        }
        if (eNow != PLAY_PENDING)
            return eNow;
        if (lWaited >= lTimeoutMs * 1000)
            break;
        uSleep(STEP_US);
    }
    return PLAY_PENDING;
}

clVorlentaEngine::_play_outcome clVorlentaEngine::WaitSounding(uint64_t uAsk, long lTimeoutMs,
                                                               clString &strFailure)
{
    return AwaitOutcome(lTimeoutMs, strFailure, [&] {
        const int iNow = iState.load();
        if (uSoundAnswered.load() >= uAsk)
            return PLAY_STARTED;
        // The output was lost before the music was heard: it waits paused.
        if (uSoundLost.load() >= uAsk)
            return PLAY_FAILED;
        if (iNow == ENGINE_PAUSED)
            return PLAY_STARTED;
        return iNow == ENGINE_PLAYING ? PLAY_PENDING : PLAY_FAILED;
    });
}

clVorlentaEngine::_play_outcome clVorlentaEngine::WaitPlayOutcome(long lTimeoutMs, clString &strFailure)
{
    return AwaitOutcome(lTimeoutMs, strFailure, [&] {
        const int iOutcome = iPlayOutcome.load();
        if (iOutcome == OUTCOME_STARTED)
            return PLAY_STARTED;
        // A stream read back to where it was heard plays, silent until it
        // is there.
        if (iOutcome == OUTCOME_PENDING && bWayBack.load() && HasTrackState(iState.load()))
            return PLAY_STARTED;
        // Failed, or a thread that left without a block: nothing more to
        // wait for.
        if (iOutcome == OUTCOME_FAILED || (iState.load() == ENGINE_STOPPED && !IsJoinable()))
            return PLAY_FAILED;
        return PLAY_PENDING;
    });
}
