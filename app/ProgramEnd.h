// The end of the player, however it comes (SIGTERM from a service manager, a
// logout or a kill; the Exit action; a run without a display that gives up).
// From the moment it is asked for, no music starts, and every wait on a peer
// that the window's own work (a playlist's links read at start, a list named
// on the command line, a search for network endpoints) is in gives up, so
// that the player ends within moments whatever a server does.
#pragma once

#include <atomic>

#include "transports/ReadCut.h"

class clProgramEnd
{
public:
    // SIGTERM asks for the end: a thread of its own asks at once (the
    // window's thread may be in a wait then), and the application's event
    // loop quits when it comes to it, as the Exit action has it quit, after
    // what it has queued already. Call it once the application object stands.
    static void WatchTerm();
    // Ends the watching thread (before the application object goes).
    static void StopWatching();

    // The end is asked for, for good: the waits under Cut() end now and none
    // begins after. Any thread.
    static void Ask();
    static bool Asked();
    // What the end of the program cuts: the window's thread reads under it.
    static clReadCut &Cut();

    // Work let go at the end instead of being waited for (an output that
    // does not open); while any runs, the process ends without tearing down
    // what it may still touch.
    static void DetachedBegins();
    static void DetachedEnds();
    static bool DetachedRunning();

private:
    static std::atomic<bool> bAsked;
    static std::atomic<int> iDetached;
};
