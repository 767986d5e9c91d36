// The moves of a stream, whose server may be slow or unable to serve a part:
// what is heard while a move waits on it, the one way back to the place heard
// (a pause's, a move's that could not be made) from what the stream kept of
// its reads, and Play's way back to the place a stream was heard at, made by
// the playback thread rather than by the caller.
#include "engine/VorlentaEngine.h"

#include <algorithm>
#include <string>

#include "base/LogFile.h"

void clVorlentaEngine::FadeWhileMoving(uint64_t uMove)
{
    const std::lock_guard<std::mutex> Lock(mtxMoveFade);
    if (uMoveFadeFor != uMove || bMoveSettled || bMoveFaded)
        return;
    // Paused or stopped, nothing is heard that could run dry.
    if (iState.load() != ENGINE_PLAYING || !IsJoinable() || !AEngine || !AEngine->FadeForMove())
        return;
    bMoveFaded = true;
}

bool clVorlentaEngine::SettleMoveFade(uint64_t uMove)
{
    if (uMove == 0)
        return false;
    const std::lock_guard<std::mutex> Lock(mtxMoveFade);
    if (uMoveFadeFor != uMove)
        return false;
    bMoveSettled = true;
    return bMoveFaded;
}

void clVorlentaEngine::OweWayBack()
{
    // The listener's moves, not the reader's own from one track to the next.
    ulBackMoves.store(PlaceHeard.Moves());
    ulBacksOwed.fetch_add(1);
}

clVorlentaEngine::clHeardPlace clVorlentaEngine::HeardOnceFaded()
{
    constexpr int STILL_READS = 4;
    constexpr int READS_MAX = 150;
    constexpr long READ_STEP_US = 2000;
    clHeardPlace Heard = HeardForMove();
    for (int iRead = 0, iStill = 0; iRead < READS_MAX && iStill < STILL_READS; iRead++)
    {
        uSleep(READ_STEP_US);
        const clHeardPlace Now = HeardForMove();
        const bool bStill = Now.bKnown == Heard.bKnown && Now.uTrack == Heard.uTrack && Now.dSeconds == Heard.dSeconds;
        iStill = bStill ? iStill + 1 : 0;
        Heard = Now;
    }
    return Heard;
}

void clVorlentaEngine::WayBackToHeard()
{
    // The output has played its fade out and nothing more of the old place:
    // the place heard now is the last frame the listener heard.
    const clHeardPlace Heard = HeardOnceFaded();
    const clTransportTurn Turn(*this, TURN_PLAIN);
    // A move since the way back was owed put the source where it was asked.
    if (!Transport || ulBackMoves.load() != PlaceHeard.Moves())
        return;
    // Nothing heard yet: the music starts where the source stands.
    if (!Heard.bKnown)
    {
        NoteMovedPlace();
        return;
    }
    bool bStream = false;
    bool bBack = false;
    try
    {
        bStream = TrackIsStream(Heard.uTrack);
        // Play's way back to where the music was heard goes on after the
        // resume.
        if (bStream && PlayWayBackUnderWay())
            return;
        // A stream goes back from what it kept of its reads, no server asked,
        // in the track heard too where the reader has left it; a file is
        // sought.
        if (bStream)
            bBack = Transport->ReturnToKeptIn(Heard.uTrack, Heard.dSeconds);
        else
            bBack = PlaceSource(*Transport, Heard.uTrack, Heard.dSeconds);
    }
    catch (const std::exception &x)
    {
        NoticeCB(clString("The music goes on from where it was read: ") + x.what());
        NoteMovedPlace();
        return;
    }
    if (!bBack)
    {
        // The music goes on from where the stream was read: told with the
        // resume, or now where it plays on (a move that could not be made).
        NoteMovedPlace();
        if (!bStream)
            return;
        if (iState.load() == ENGINE_PAUSED)
            NoteResume(NotBackText(Heard.dSeconds, "where it was paused"));
        else if (const std::string strText = NotBackText(Heard.dSeconds, "where it was heard"); !strText.empty())
            NoticeCB(clString(strText.c_str()));
        return;
    }
    uTransportMoves.fetch_add(1);
    // A source that went back to the start of the block that holds the frame
    // (DSD: a frame is a byte of each channel) leaves the rest of the block
    // before it out.
    const double dAt = SourceSeconds();
    unsigned uRate = 0;
    bool bSDM = false;
    try
    {
        uRate = Transport->GetSampleRate();
        bSDM = Transport->IsSDM();
    }
    catch (const std::exception &)
    {
        // Between tracks: nothing to leave out.
    }
    if (dAt >= 0.0 && (Heard.dSeconds - dAt) * uRate >= (bSDM ? 8.0 : 1.0))
    {
        bDropQuiet.store(true);
        uDropMoves.store(uTransportMoves.load());
        dDropUntil.store(Heard.dSeconds);
    }
    NoteMovedPlace(Heard.dSeconds);
}

std::string clVorlentaEngine::NotBackText(double dHeard, const char *cpWhere)
{
    std::string strName;
    double dRead = 0.0;
    try
    {
        strName = Transport->CurrentTrackName();
        if (strName.empty())
        {
            const char *cpURI = IsPlaylist() ? Transport->GetTrackURI(Transport->GetTrack()) : strURI.c_str();
            strName = cpURI != nullptr ? cpURI : "";
        }
        dRead = Transport->GetPosition();
    }
    catch (const std::exception &)
    {
        // Between tracks: there is nothing to tell of a place.
        return std::string();
    }
    const auto fnClock = [](double dSeconds) {
        return clAudioTransport::ClockText(static_cast<uint64_t>(std::max(0.0, dSeconds) * 1000.0), 1000);
    };
    return strName + ": the music goes on from " + fnClock(dRead) + ", where the stream had been read to; " +
           fnClock(dHeard) + ", " + cpWhere + ", is no longer at hand";
}

void clVorlentaEngine::NoteResume(const std::string &strNote)
{
    const std::lock_guard<std::mutex> Lock(mtxMoveFade);
    strResumeNote = strNote;
    uResumeNoteMoves = uTransportMoves.load();
}

void clVorlentaEngine::TellResumeNote()
{
    // The way back a Pause owes is made by the playback thread once the fade
    // has been heard: what became of it is told with this resume.
    constexpr int AWAIT_STEPS = 500;
    for (int i = 0; i < AWAIT_STEPS && ulBacksMade.load() != ulBacksOwed.load() && IsJoinable(); i++)
        uSleep(1000);
    std::string strNote;
    {
        const std::lock_guard<std::mutex> Lock(mtxMoveFade);
        // Another move since put the music somewhere else.
        if (uResumeNoteMoves == uTransportMoves.load())
            strNote = strResumeNote;
        strResumeNote.clear();
    }
    if (!strNote.empty())
        NoticeCB(clString(strNote.c_str()));
}

bool clVorlentaEngine::TakeStartPlace()
{
    const double dAt = dStartPlace.load();
    if (dAt <= 0.0)
        return true;
    // Told at once: the move may wait on the server.
    ReportWayBack(iState.load(), dAt);
    bool bThere = true;
    {
        const clTransportTurn Turn(*this, TURN_PLAIN);
        // A Stop, a track chosen or another source cuts the server's waits.
        const clReadCut::clReading Reading(cutRead);
        // A move since Play put the source where it was asked to go.
        if (uDropMoves.load() != uTransportMoves.load())
        {
            dStartPlace.store(0.0);
            return true;
        }
        bThere = MoveToStart(dAt);
        if (Reading.WasCut())
        {
            dStartPlace.store(0.0);
            return false;
        }
        // Where the stream could not go, it is read anew up to there.
        if (!bThere && uDropMoves.load() == uTransportMoves.load())
        {
            bDropQuiet.store(false);
            dDropUntil.store(dAt);
        }
        dStartPlace.store(0.0);
    }
    return true;
}

void clVorlentaEngine::WayBackRecord(double dAt, _position_t &pos, clString &strText)
{
    // The reader's track: the place itself is told below, and stands until
    // the music is there.
    stToldTime Time;
    TakePosition(pos, strText, clHeardPlace{}, Time);
    const unsigned uTrack = Transport->GetTrack();
    // The times of the place itself, not of the reader on its way there.
    const double dLength = Transport->GetTrackLength(uTrack);
    const double dAhead = dAt - Transport->GetPosition();
    double dShown = dAt;
    if (iTimeMode == TIME_TRACK_LEFT)
        dShown = dLength - dAt;
    else if (iTimeMode == TIME_TOTAL_LEFT)
        dShown = Transport->GetTotalLeft() - dAhead;
    clAudioTransport::SecondsToMS(dShown > 0.0 ? dShown : 0.0, pos.iMinutes, pos.iSeconds);
    clAudioTransport::SecondsToMS(dAt, pos.iPosMinutes, pos.iPosSeconds);
    pos.uiSequence = uSequence.load();
    pos.uiClips = uClips.load();
}

void clVorlentaEngine::ReportWayBack(int iReportState, double dAt)
{
    _position_t pos{};
    clString strText;
    uint64_t uEntry = 0;
    if (!UnderSteadyList("ReportWayBack", [&] {
            const clTransportTurn Turn(*this, TURN_PLAIN);
            pos = _position_t{};
            strText = "";
            WayBackRecord(dAt, pos, strText);
            uEntry = ReaderEntry();
        }))
        return;
    pos.iState = iReportState;
    if (iReportState == iLastReportState && pos.iSeconds == iLastReportSeconds &&
        pos.uiSequence == uLastReportSequence)
        return;
    iLastReportState = iReportState;
    iLastReportSeconds = pos.iSeconds;
    uLastReportSequence = pos.uiSequence;
    TellRecord(pos, strText.c_str(), stToldTime{}, true, uEntry);
}

void clVorlentaEngine::GiveWayToMove()
{
    // Bounded: the thread that waits has the turn within moments.
    for (int i = 0; i < 200 && iTurnWanted.load() > 0; i++)
        uSleep(1000);
}
