// What a stream's reads delivered last, kept in memory for a short way back:
// the output's queue plays a second or so behind the reads, so a pause, or a
// seek that could not be made, goes back to the frame heard from here rather
// than asking the server again (which may be slow, or unable to send a part).
//
// Places count as the transport's position does (samples per channel; 1-bit
// samples for DSD). What is kept is whole grains: a frame of PCM, a block of
// DSD (its containers read only whole blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class clKeptReads
{
public:
    // At most this much is kept: seconds of the stream, and bytes.
    static constexpr double kSeconds = 4.0;
    static constexpr size_t kMostBytes = 64u << 20;

    // Nothing kept; the next Keep starts anew.
    void Forget();
    // A read of the live stream delivered sizeBytes at pucData, ending at
    // place uEnd, in grains of sizeGrain bytes that hold uPerGrain places
    // each, of a stream of uRate places a second. A read that does not follow
    // on from what is kept (another geometry, another place) starts anew.
    void Keep(const unsigned char *pucData, size_t sizeBytes, uint64_t uEnd, size_t sizeGrain, uint64_t uPerGrain,
              uint64_t uRate);
    // The reads go back to place uAt, lowered to a whole grain, and the
    // place they stand at now; false (nothing changed) when it is not kept
    // in the grains the stream reads now. The live end is kept too: a way
    // back to it ends a replay.
    bool ReturnTo(uint64_t uAt, size_t sizeGrainNow, uint64_t uPerGrainNow, uint64_t &uLanded);
    // What the next read takes before the live stream: up to sizeMax bytes
    // (whole grains) copied to pucOut from the replay place, which moves on
    // only with Take. 0 while nothing is replayed.
    size_t Peek(unsigned char *pucOut, size_t sizeMax) const;
    // The replay place moves on by sizeBytes (what Peek gave that was
    // delivered); the places it stands for.
    uint64_t Take(size_t sizeBytes);
    bool Replaying() const { return sizeReplay < sizeUsed; }
    bool IsEmpty() const { return sizeUsed == 0; }

private:
    // The ring: sizeUsed bytes from sizeHead on, ending at place uEnd; the
    // replay stands sizeReplay bytes after the oldest.
    std::vector<unsigned char> vecRing;
    size_t sizeHead = 0;
    size_t sizeUsed = 0;
    size_t sizeReplay = 0;
    uint64_t uEnd = 0;
    size_t sizeGrain = 0;
    uint64_t uPerGrain = 0;
    // The ring's size for the geometry last set up (allocated on first use).
    size_t sizeCapacity = 0;
};
