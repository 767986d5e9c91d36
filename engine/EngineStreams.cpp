// The moves of a stream, whose server may be slow or unable to serve a part:
// what is heard while a move waits on it, a pause's way back from what the
// stream kept of its reads, and Play's way back to the place a stream was
// heard at, made by the playback thread rather than by the caller.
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

clVorlentaEngine::clHeardPlace clVorlentaEngine::HeardFromMarks()
{
    if (!AEngine)
        return clHeardPlace{};
    return NamedNow(PlaceHeard.Heard(AEngine.get()));
}

void clVorlentaEngine::ReturnAfterFade(clAudioTransport &Source)
{
    // The device has played silence since the fade, taking nothing more of
    // the queue: what it played last is where the fade ended.
    const clHeardPlace Heard = HeardFromMarks();
    try
    {
        if (Heard.bKnown && Heard.uTrack == Source.GetTrack() && Source.ReturnToKept(Heard.dSeconds))
        {
            uTransportMoves.fetch_add(1);
            NoteMovedPlace(Heard.dSeconds);
        }
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_FAILURE, clString("clVorlentaEngine::ReturnAfterFade(): ") + x.what());
    }
    // The output refuses the old place's writes until the queue is dropped.
    uMovesHeard.fetch_add(1);
}

void clVorlentaEngine::NoteResume(double dHeard)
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
        // Between tracks: the resume has nothing to tell of a place.
        return;
    }
    const auto fnClock = [](double dSeconds) {
        return clAudioTransport::ClockText(static_cast<uint64_t>(std::max(0.0, dSeconds) * 1000.0), 1000);
    };
    const std::string strNote = strName + ": the music goes on from " + fnClock(dRead) +
                                ", where the stream had been read to; " + fnClock(dHeard) +
                                ", where it was paused, is no longer at hand";
    const std::lock_guard<std::mutex> Lock(mtxMoveFade);
    strResumeNote = strNote;
    uResumeNoteMoves = uTransportMoves.load();
}

void clVorlentaEngine::TellResumeNote()
{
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
            dDropUntil.store(dAt);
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
