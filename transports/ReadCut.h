// Waits on a peer that another thread can cut short. The thread that reads a
// source (the playback thread) marks its reads with a clReadCut::clReading;
// a thread that must act on the source at once (a Stop, a track change, the
// end of the program) holds a clReadCut::clCutting while it takes the source
// and acts. The wait on a server in progress then ends at once and no other
// begins, so the reader lets go of the source within moments, whatever the
// server does; what the cut reads gave is not used. A cutter that may leave
// the source where it stands (a seek the server can refuse) gives the waits
// up instead: a read that completed stays good, and a reader whose wait
// keeps its connection goes on from where it stood.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/Exception.h"

// A read that a cut ended: not a failure of the source.
class clXReadCut : public clXStreamReader
{
public:
    explicit clXReadCut(const std::string &strMessage) : clXStreamReader(strMessage) {}
    ~clXReadCut() override = default;
};

class clReadCut
{
public:
    clReadCut() = default;
    clReadCut(const clReadCut &) = delete;
    clReadCut &operator=(const clReadCut &) = delete;

    // While it lasts, the calling thread's waits on a peer answer to Cut;
    // with bGiveUpsP false only to its cuts: the give-ups pass the waits of
    // this scope by (an open, which cannot go on from a wait given up).
    class clReading
    {
    public:
        explicit clReading(clReadCut &CutP, bool bGiveUpsP = true);
        ~clReading();
        clReading(const clReading &) = delete;
        clReading &operator=(const clReading &) = delete;
        // A cut came while this scope lasted, or one is under way.
        bool WasCut() const;
        // A give-up came while this scope lasted, or one is under way.
        bool WasGivenUp() const;

    private:
        clReadCut &Cut;
        clReadCut *pOuter;
        bool bOuterCutsOnly;
        uint64_t uGeneration;
        uint64_t uGiveUps;
        bool bGivingUpAtStart;
    };

    // While it lasts, the reads of Cut fail: the wait in progress ends and
    // none begins. With bVoidReads false it is a give-up: the reads that
    // completed are not void (WasCut stays false) and no generation counts.
    class clCutting
    {
    public:
        explicit clCutting(clReadCut &CutP, bool bVoidReads = true);
        ~clCutting();
        clCutting(const clCutting &) = delete;
        clCutting &operator=(const clCutting &) = delete;

    private:
        clReadCut &Cut;
        bool bVoid;
    };

    // Counts the cuts: a move planned before a cut is void after it.
    uint64_t Generation();
    // The longest slice of a wait that keeps its socket: how long a cut
    // may take to be seen.
    static constexpr unsigned kSliceMs = 10;

    // One wait of a reader on the socket iFd (a connect, a send, a receive):
    // throws clXReadCut at once when the calling thread's reads are cut, and
    // a cut that comes while it lasts shuts the socket down, which ends the
    // wait. Check after the wait tells whether that happened. A thread that
    // reads without a clReading waits as it would. With bKeepP the socket is
    // left whole and only marked: the waiter polls in short slices (see
    // SliceMs) and asks Check between them, so the connection outlives the
    // cut.
    class clWait
    {
    public:
        clWait(int iFdP, const char *cpWhereP, bool bKeepP = false);
        ~clWait();
        clWait(const clWait &) = delete;
        clWait &operator=(const clWait &) = delete;
        // Throws clXReadCut when a cut came during the wait.
        void Check() const;

    private:
        friend class clReadCut;
        clReadCut *pCut;
        int iFd;
        const char *cpWhere;
        bool bKeep;
        // It answers to cuts only (see clReading).
        bool bCutsOnly;
        // Set by the cut, under its lock.
        bool bCut = false;
    };

private:
    [[noreturn]] static void Throw(const char *cpWhere);
    // Shuts pWait's socket down and marks it; mtx is held.
    static void CutWait(clWait &Wait);

    std::mutex mtx;
    int iCutters = 0;
    int iGivingUp = 0;
    // Counts the cuts, and the give-ups.
    uint64_t uGeneration = 0;
    uint64_t uGiveUps = 0;
    // The waits on a peer under way under this cut.
    std::vector<clWait *> vecWaiting;
    static thread_local clReadCut *tlsCurrent;
    static thread_local bool tlsCutsOnly;
};
