// Where the sound of a RIFF/WAVE or AIFF file ends when the size its header
// gives cannot be trusted (past the end of the file, a writer's stand-in, or
// an end that falls inside the chunks after the sound): at the first place
// from which whole chunks run, one after another, to the end of the file.
// The bytes are taken in order, a piece at a time, so that a file or a
// stream is read once and the sound before any such place plays at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <queue>
#include <utility>
#include <vector>

class clChunkChain
{
public:
    struct stBounds
    {
        // The first byte a chain may begin at (the sound's start, or the
        // start of the tail the chunks are looked for in).
        uint64_t uFrom = 0;
        // A chain must begin below this: the end the header states.
        uint64_t uBelow = 0;
        // The end of the file or stream the chain must run to; kUnknownEnd:
        // where the bytes end (a stream of no given length, see End).
        uint64_t uEnd = 0;
        // Where the header after the stated end lies, when the stated end
        // falls inside the file and that header is yet to be seen: a whole
        // chunk there means the stated end stands. UINT64_MAX: none.
        uint64_t uStatedNext = UINT64_MAX;
        bool bBigEndian = false;
        // The most bytes from where a chain begins to the end: where the end
        // is unknown, a chain is followed no further (the bytes held back
        // while it is).
        uint64_t uMostChain = UINT64_MAX;
        // A chain begins only at an id writers put first after the sound
        // (a tag, a note, padding): where the end is unknown, as on a live
        // stream, one followed from a place in loud music would hold the
        // music back until the bytes its size points at have come.
        bool bTailIds = false;
    };

    static constexpr uint64_t kUnknownEnd = UINT64_MAX;

    // What a writer may leave after the last chunk: a few zero bytes, at
    // most this many (each byte more is a place a sound's bytes could end a
    // chain at), or a lone pad byte.
    static constexpr uint64_t kMaxZeroTail = 32;
    // Chains followed at once: more only come from bytes made to look like
    // chunk headers, and the sound then ends at the first of them.
    static constexpr size_t kMaxChains = 1u << 16;
    // Where the end is unknown, a place is looked at once this many bytes
    // have come after it: the end, if it comes among them, is known by then
    // (a place close to it may begin the zero bytes a writer pads with).
    static constexpr size_t kLookBehind = kMaxZeroTail + 7;

    explicit clChunkChain(const stBounds &Bounds);

    // The next bytes, from Fed() on.
    void Feed(const unsigned char *pucBytes, size_t sizeBytes);
    // The bytes stop short of the end (a stream broke off): no chain can
    // run to an end that never came, so whatever came is sound.
    void Break();
    // The bytes of a stream of no given length ended after Fed(): the end
    // is there.
    void End();

    uint64_t Fed() const { return uFed; }
    uint64_t GetFrom() const { return Bounds.uFrom; }
    bool IsDecided() const { return bDecided; }
    // Every byte below this is sound, whatever the bytes still to come
    // hold; once decided, where the sound ends.
    uint64_t SoundEnd() const;
    // Undecided, with a chain followed that may yet run to the end: the
    // bytes from where it began are held back.
    bool IsFollowing() const { return !bDecided && (!mapOrigins.empty() || uFirstWhole != UINT64_MAX); }
    // Decided on a chain: the sound ends where it begins.
    bool FoundChain() const { return bDecided && bChain; }

private:
    // One chain followed: the header it reaches next, and the earliest
    // place it was reached from (where the sound would end).
    using tChain = std::pair<uint64_t, uint64_t>;

    // Looks at the places from uLooked to uLimit, the bytes from uBase on
    // at pucBase, up to uAvail.
    void Look(const unsigned char *pucBase, uint64_t uBase, uint64_t uAvail, uint64_t uLimit);
    // Looks at the bytes at uAt (sizeHave of them, up to 8).
    void Visit(uint64_t uAt, const unsigned char *puc, size_t sizeHave);
    void Follow(uint64_t uHead, uint64_t uOrigin);
    // The earliest of the places a chain that reaches uNext came from
    // (uOrigin the earliest of all) that it may be followed from.
    uint64_t OriginFor(uint64_t uNext, uint64_t uOrigin, uint64_t uAt, bool bAtOrigin) const;
    void Hold(uint64_t uOrigin);
    void Release(uint64_t uOrigin);
    void Decide(uint64_t uEndsAt, bool bOnChain);
    void Conclude();

    stBounds Bounds;
    uint64_t uFed;
    // Positions below this have been looked at.
    uint64_t uLooked;
    // Where the zero bytes that run to the end begin, as far as fed.
    uint64_t uZerosFrom;
    bool bDecided = false;
    bool bChain = false;
    uint64_t uDecidedEnd = 0;
    // The bytes not yet looked at (fewer than a header, or kLookBehind
    // where the end is unknown), carried to the next piece.
    unsigned char ucCarry[kLookBehind] = {};
    size_t sizeCarry = 0;
    std::vector<uint64_t> vJoined;
    // Chains by the header they reach next, nearest first.
    std::priority_queue<tChain, std::vector<tChain>, std::greater<tChain>> qChains;
    // Chains whose last chunk ends within kMaxZeroTail of the end: whole if
    // only zero bytes follow it.
    std::vector<tChain> vZeroTails;
    // The earliest place a chain whose last chunk ends at the end (with or
    // without its pad) came from: whole once the end has come.
    uint64_t uFirstWhole = UINT64_MAX;
    // How many followed chains reach back to each origin.
    std::map<uint64_t, size_t> mapOrigins;
};
