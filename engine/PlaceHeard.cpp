#include "engine/PlaceHeard.h"

#include <algorithm>

#include "outputs/MiniEngine.h"

uint64_t clPlaceHeard::Moves()
{
    const std::lock_guard<std::mutex> lock(mtx);
    return uMoves;
}

void clPlaceHeard::Moved(unsigned uTrack, double dSeconds, uint64_t uEntry)
{
    const std::lock_guard<std::mutex> lock(mtx);
    MovedTo = {true, uTrack, std::max(0.0, dSeconds), uEntry};
    ++uMoves;
}

void clPlaceHeard::Counts(clMiniEngine *pOutput, uint64_t &ullWritten, uint64_t &ullTaken, bool bToFade) const
{
    ullWritten = ullTaken = 0;
    if (pOutput)
        pOutput->GetQueueCounts(bSDM, ullWritten, ullTaken);
    if (pOutput && bToFade)
        ullTaken = std::min(ullWritten, ullTaken + pOutput->GetHeldForGood(bSDM));
}

void clPlaceHeard::Mark(clMiniEngine &Output, bool bSDMQueue, uint64_t ullItems, const clStretch *pMusic)
{
    uint64_t ullWritten = 0, ullTaken = 0;
    Output.GetQueueCounts(bSDMQueue, ullWritten, ullTaken);
    const std::lock_guard<std::mutex> lock(mtx);
    // Another queue, or one filled anew: the marks count there no more.
    if (!vecMarks.empty() && (bSDM != bSDMQueue || ullWritten < vecMarks.back().ullFrom))
        vecMarks.clear();
    bSDM = bSDMQueue;
    // A push that left the count where it was went past the queue.
    if (!vecMarks.empty() && ullWritten == vecMarks.back().ullFrom && vecMarks.back().ullItems > 0)
        bQueueless = true;
    // Those the device has taken whole are needed no more, but the last of
    // them that was music (the place until more music is taken).
    size_t sizeGone = 0;
    for (size_t i = 0; i < vecMarks.size() && vecMarks[i].ullFrom + vecMarks[i].ullItems <= ullTaken; i++)
        if (vecMarks[i].Music.uTrack != 0)
            sizeGone = i;
    // Far more marks than a queue holds blocks: the device stopped taking.
    sizeGone = std::max(sizeGone, vecMarks.size() >= 256 ? vecMarks.size() - 255 : size_t(0));
    vecMarks.erase(vecMarks.begin(), vecMarks.begin() + static_cast<long>(sizeGone));
    vecMarks.push_back({ullWritten, ullItems, pMusic ? *pMusic : clStretch{}});
}

void clPlaceHeard::TrimLast(clMiniEngine &Output)
{
    const std::lock_guard<std::mutex> lock(mtx);
    if (vecMarks.empty() || bQueueless)
        return;
    uint64_t ullWritten = 0, ullTaken = 0;
    Output.GetQueueCounts(bSDM, ullWritten, ullTaken);
    stMark &Last = vecMarks.back();
    Last.ullItems = ullWritten > Last.ullFrom ? std::min(Last.ullItems, ullWritten - Last.ullFrom) : 0;
}

clPlaceHeard::clPlace clPlaceHeard::FromMarks(uint64_t ullTaken, size_t &sizeMark) const
{
    clPlace Place;
    // The music played last, at the end of a mark or inside it.
    for (size_t i = 0; i < vecMarks.size(); i++)
    {
        const stMark &Mark = vecMarks[i];
        const bool bReached = bQueueless || ullTaken > Mark.ullFrom;
        if (!bReached)
        {
            // Nothing of the music given yet was played: it starts here.
            if (!Place.bKnown && Mark.Music.uTrack != 0)
            {
                Place = {true, Mark.Music.uTrack, Mark.Music.dFrom, Mark.Music.uEntry};
                sizeMark = i;
            }
            break;
        }
        if (Mark.Music.uTrack == 0)
            continue;
        const uint64_t ullIn = bQueueless ? Mark.ullItems : std::min(ullTaken - Mark.ullFrom, Mark.ullItems);
        const double dAt = Mark.ullItems == 0
                               ? Mark.Music.dTo
                               : Mark.Music.dFrom + (Mark.Music.dTo - Mark.Music.dFrom) * static_cast<double>(ullIn) /
                                                        static_cast<double>(Mark.ullItems);
        Place = {true, Mark.Music.uTrack, std::max(0.0, dAt), Mark.Music.uEntry};
        sizeMark = i;
    }
    return Place;
}

clPlaceHeard::clPlace clPlaceHeard::HeardLocked(clMiniEngine *pOutput, bool bToFade) const
{
    if (pOutput && !vecMarks.empty())
    {
        uint64_t ullWritten = 0, ullTaken = 0;
        Counts(pOutput, ullWritten, ullTaken, bToFade);
        size_t sizeMark = 0;
        const clPlace Place = FromMarks(ullTaken, sizeMark);
        // Music read before the last move is what that move left.
        if (Place.bKnown && vecMarks[sizeMark].Music.uMove < uMoves)
            return MovedTo;
        // Nor is the music of the move heard before the place it put the
        // source at: a chain's delay stretches its first push back past it.
        if (Place.bKnown && uMoves > 0 && MovedTo.bKnown && MovedTo.uTrack == Place.uTrack &&
            MovedTo.uEntry == Place.uEntry && Place.dSeconds < MovedTo.dSeconds)
            return MovedTo;
        if (Place.bKnown)
            return Place;
    }
    if (Kept.bKnown && uKeptMove >= uMoves)
        return Kept;
    return uMoves > 0 ? MovedTo : Kept;
}

clPlaceHeard::clPlace clPlaceHeard::Heard(clMiniEngine *pOutput)
{
    const std::lock_guard<std::mutex> lock(mtx);
    return HeardLocked(pOutput);
}

clPlaceHeard::clPlace clPlaceHeard::TrackAfterHeard(clMiniEngine *pOutput)
{
    const std::lock_guard<std::mutex> lock(mtx);
    if (!pOutput || vecMarks.empty())
        return {};
    uint64_t ullWritten = 0, ullTaken = 0;
    Counts(pOutput, ullWritten, ullTaken);
    size_t sizeMark = 0;
    const clPlace Place = FromMarks(ullTaken, sizeMark);
    if (!Place.bKnown || vecMarks[sizeMark].Music.uMove < uMoves)
        return {};
    // Another entry of a list (whatever numbers edits gave it meanwhile),
    // or another track of a source without one.
    for (size_t i = sizeMark + 1; i < vecMarks.size(); i++)
    {
        const clStretch &Music = vecMarks[i].Music;
        const bool bOther = Music.uEntry != 0 || Place.uEntry != 0 ? Music.uEntry != Place.uEntry
                                                                   : Music.uTrack != Place.uTrack;
        if (Music.uTrack != 0 && bOther)
            return {true, Music.uTrack, Music.dFrom, Music.uEntry};
    }
    return {};
}

bool clPlaceHeard::MusicAhead(clMiniEngine *pOutput)
{
    const std::lock_guard<std::mutex> lock(mtx);
    if (!pOutput || bQueueless)
        return false;
    uint64_t ullWritten = 0, ullTaken = 0;
    Counts(pOutput, ullWritten, ullTaken);
    return std::any_of(vecMarks.begin(), vecMarks.end(), [&](const stMark &Mark) {
        return Mark.Music.uTrack != 0 && Mark.ullFrom + Mark.ullItems > ullTaken;
    });
}

void clPlaceHeard::KeepAtDrop(clMiniEngine *pOutput)
{
    const std::lock_guard<std::mutex> lock(mtx);
    // What the device can no longer give back is heard before the drop.
    const clPlace Place = HeardLocked(pOutput, true);
    if (Place.bKnown)
    {
        Kept = Place;
        uKeptMove = uMoves;
    }
    vecMarks.clear();
    bQueueless = false;
}
