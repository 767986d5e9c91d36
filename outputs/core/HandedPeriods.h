// clHandedPeriods: what the local device output has handed its device and the
// device may not have played yet. A device keeps a ring of periods ahead of
// what it plays (ALSA's, and a sound server's behind it): the frame heard is
// not the last one the device took, and a listener's move is heard only once
// the device lets go of what it holds. Each period handed is kept with where
// it lies in the device's count of frames (its output time), where in the
// queue its items came from, and the words of its music (PCM): the queue's
// count at the frame the device plays now is read from them, and music the
// device gives back is served again.
// The device thread writes, any thread reads the count; its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class clHandedPeriods
{
public:
    // A new run of the device, playing from the queue of that kind: nothing
    // handed yet. The words of the last ulKeepFrames frames of uChannels are
    // kept (0: none; nothing can be served again).
    void Reset(bool bSDMQueue, unsigned int uChannels, unsigned long ulKeepFrames);
    // The frames whose words are kept: the most a device may give back.
    unsigned long KeptFrames() const;

    // Device thread, at a period's start: the device's count of frames at
    // the period's first frame. What was handed from there on was given back
    // (or never taken): its music waits to be served again. True when music
    // was given back now.
    bool At(double dOutputTime);
    // Device thread: frames of music given back, still to be served again.
    unsigned long GivenBack() const;
    // Device thread: up to ulFrames of them into piWords (the rest of the
    // period untouched); the frames written, and the queue's count at the
    // first of them.
    unsigned long ServeGivenBack(int *piWords, unsigned long ulFrames, uint64_t &ullQueueFrom);
    // Device thread: what was given back is not served (a fade ended it).
    void DropGivenBack();
    // Device thread: a period of ulFrames handed at the time of At: ullItems
    // of the queue from ullQueueFrom (0: none), bMusic: music rather than
    // silence, piWords: its words where they are kept (null: none, such as
    // for DSD; a period without them is not served again).
    void Handed(unsigned long ulFrames, uint64_t ullQueueFrom, uint64_t ullItems, bool bMusic, const int *piWords);

    // Any thread: the queue's count of items at the frame the device plays
    // (dPlayed, in its count of frames); false when no period of that queue
    // was handed this run.
    bool QueueAt(bool bSDMQueue, double dPlayed, uint64_t &ullQueue) const;
    // Any thread: whether the device has played all the music it was handed.
    bool PlayedOut(double dPlayed) const;

private:
    struct stPeriod
    {
        double dAt;
        unsigned long ulFrames;
        uint64_t ullQueueFrom;
        uint64_t ullItems;
        bool bMusic;
        bool bWords;   // its music's words are in vecWords
    };
    // Periods older than this are no longer looked at.
    static constexpr size_t PERIODS_KEPT = 512;

    mutable std::mutex mtx;
    bool bSDM = false;
    unsigned int uChannels = 0;
    // The words of the last ulKeep frames handed, frame t at t mod ulKeep.
    unsigned long ulKeep = 0;
    std::vector<int> vecWords;
    std::deque<stPeriod> dqPeriods;
    // Where the next period lies (At), and where the queue stood after the
    // last one.
    double dNext = 0.0;
    uint64_t ullQueueEnd = 0;
    bool bAny = false;
    // Music given back: its words, and the queue's count at its first frame.
    std::vector<int> vecGivenBack;
    size_t sizeGivenBackAt = 0;
    uint64_t ullGivenBackFrom = 0;
};
