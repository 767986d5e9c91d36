// clRunningClock: how long a thread has waited on a peer (a device, a
// queue's reader) while it was running. A thread that waits in short steps
// looks at the clock after each; a gap between two looks far longer than
// any step means the thread did not run in between: the process was stopped
// (Ctrl-Z, a debugger) or the machine slept. The peer had no chance in that
// time either, so the gap is left out and a stop never passes for a peer
// that stopped taking.
#pragma once

#include <cstdint>
#include <ctime>

class clRunningClock
{
public:
    // Longer than any step of a wait while the thread runs, however busy
    // the machine.
    static constexpr uint64_t GAP_NS = 1000000000ull;

    clRunningClock() : ullLast(NowNs()) {}

    // Counts from zero again (the peer took something).
    void Restart()
    {
        Look();
        ullCounted = 0;
    }
    // Nanoseconds counted since the last Restart, looking now.
    uint64_t Elapsed()
    {
        Look();
        return ullCounted;
    }
    // The time left out so far, and whether a gap was met since the last ask.
    uint64_t Skipped() const { return ullSkipped; }
    bool TakeGap()
    {
        const bool b = bGap;
        bGap = false;
        return b;
    }

    static uint64_t NowNs()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    }

private:
    void Look()
    {
        const uint64_t ullNow = NowNs();
        const uint64_t ullGap = ullNow - ullLast;
        ullLast = ullNow;
        if (ullGap <= GAP_NS)
            ullCounted += ullGap;
        else
        {
            ullSkipped += ullGap;
            bGap = true;
        }
    }

    uint64_t ullLast;
    uint64_t ullCounted = 0;
    uint64_t ullSkipped = 0;
    bool bGap = false;
};
