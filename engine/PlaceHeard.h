// clPlaceHeard: where the listener is, kept in one place. The source is read
// ahead of the device by what the output's queue holds (up to a second), so
// in a track's last moments it is in the next track already; every move of
// the listener and every position told is reckoned from the track and the
// frame the device took last instead.
//
// Each stretch pushed into the output's queue is marked with where it came
// from (the queue's count of items written before it, its items, its track
// and the seconds of its first and last frame); the device's count of items
// taken finds the frame played among the marks. A listener's move (a seek, a
// track chosen, a pause) puts the source somewhere else before the device
// plays anything of it: from the move until the device plays music read
// after it, the place the move went to stands for the place heard, so that
// moves close together each start from where the one before left the music.
// Any thread; its own lock, taken after the engine's locks.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class clMiniEngine;

class clPlaceHeard
{
public:
    // A place in the current source: its track and seconds into it. bKnown
    // is false before anything was played or moved to. A list's edits
    // renumber its entries: uEntry names the entry itself (the list's name
    // for it; 0 for a source without a list, whose numbers stay), and
    // uTrack is the number it had then, which its owner brings up to date.
    struct clPlace
    {
        bool bKnown = false;
        unsigned uTrack = 0;
        double dSeconds = 0.0;
        uint64_t uEntry = 0;
    };
    // Where a stretch of music came from, and the number of the last move
    // made before it was read (Moves()).
    struct clStretch
    {
        unsigned uTrack = 0;
        double dFrom = 0.0;
        double dTo = 0.0;
        uint64_t uMove = 0;
        uint64_t uEntry = 0;
    };

    // The number of the last move; read in the source's turn with the read
    // whose stretch it marks.
    uint64_t Moves();
    // A move put the source at uTrack (the list's entry uEntry), dSeconds
    // into it; in the source's turn, before anything is read there.
    void Moved(unsigned uTrack, double dSeconds, uint64_t uEntry = 0);

    // A push of ullItems items into the output's queue (bSDMQueue: the DSD
    // one) is about to be made: of pMusic, or (null) of no track's music,
    // such as the engine's own silence. TrimLast after a push that was
    // refused: the mark keeps what reached the queue.
    void Mark(clMiniEngine &Output, bool bSDMQueue, uint64_t ullItems, const clStretch *pMusic);
    void TrimLast(clMiniEngine &Output);

    // The place heard: the frame the device plays, or where a move not yet
    // heard went. pOutput null: no output, only what was kept and moved.
    clPlace Heard(clMiniEngine *pOutput);
    // Where the music went on after the track heard, as the queue holds it
    // (bKnown false: none there yet, or the place heard is a move's).
    clPlace TrackAfterHeard(clMiniEngine *pOutput);
    // Music given to the output that the device has yet to take.
    bool MusicAhead(clMiniEngine *pOutput);
    // The output's queue is about to be dropped (a halt, a move) or filled
    // anew (a start): the place heard stays the one the device played, and
    // the marks count no more.
    void KeepAtDrop(clMiniEngine *pOutput);

private:
    struct stMark
    {
        uint64_t ullFrom;
        uint64_t ullItems;
        clStretch Music;   // track 0: no music
    };
    // The place among the marks and the mark it lies in (bKnown false: none
    // of them is music); mtx held.
    clPlace FromMarks(uint64_t ullTaken, size_t &sizeMark) const;
    // The place heard (bToFade: where a fade begins), mtx held.
    clPlace HeardLocked(clMiniEngine *pOutput, bool bToFade = false) const;
    // The output's counts; bToFade: taken on by what it holds for good.
    void Counts(clMiniEngine *pOutput, uint64_t &ullWritten, uint64_t &ullTaken, bool bToFade = false) const;

    std::mutex mtx;
    std::vector<stMark> vecMarks;
    // The marks count in the DSD queue (or the PCM one).
    bool bSDM = false;
    // What the output is given leaves no count behind (it feeds no queue of
    // its own): the last mark's end is what was played.
    bool bQueueless = false;
    // The place heard when the queue was last dropped, and the move it was
    // reckoned after.
    clPlace Kept;
    uint64_t uKeptMove = 0;
    // Where the last move went, and the number of moves so far.
    clPlace MovedTo;
    uint64_t uMoves = 0;
};
