#include "formats/riff/ChunkChain.h"

#include <algorithm>
#include <array>

namespace
{

constexpr uint64_t uNone = UINT64_MAX;

// An id as writers make them: letters, digits, blanks and the few signs
// real ones hold ("(c) ", "_PMX"); not led by a blank or a dash. Stricter
// than the walk's printable ids, as sound bytes are looked at for one.
struct stIdTable
{
    std::array<uint8_t, 256> aFirst{};
    std::array<uint8_t, 256> aRest{};
    constexpr stIdTable()
    {
        for (unsigned c = 0; c < 256; c++)
        {
            const bool bRest = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               c == ' ' || c == '(' || c == ')' || c == '_' || c == '-';
            aRest[c] = bRest ? 1 : 0;
            aFirst[c] = bRest && c != ' ' && c != '-' ? 1 : 0;
        }
    }
};
constexpr stIdTable IdTable;

// All four bytes are looked up, without a branch between them: sound bytes
// would make such branches a coin toss each.
bool IsWrittenId(const unsigned char *puc)
{
    return (IdTable.aFirst[puc[0]] & IdTable.aRest[puc[1]] & IdTable.aRest[puc[2]] & IdTable.aRest[puc[3]]) != 0;
}

// The ids writers put first after the sound: tags, notes and padding, in
// WAV and AIFF files alike.
bool IsTailId(const unsigned char *puc)
{
    static constexpr const char *acpTail[] = {
        "LIST", "id3 ", "ID3 ", "JUNK", "junk", "PAD ", "FLLR", "bext", "iXML", "axml", "_PMX", "levl", "cue ",
        "smpl", "inst", "acid", "fact", "PEAK", "cart", "DISP", "NAME", "AUTH", "(c) ", "ANNO", "COMT", "MARK",
        "INST", "APPL", "MIDI", "AESD"};
    return std::any_of(std::begin(acpTail), std::end(acpTail),
                       [puc](const char *cpId) { return std::equal(cpId, cpId + 4, puc); });
}

// The walk's own rule for a chunk id: four printable ASCII characters.
bool IsPrintableId(const unsigned char *puc)
{
    return std::all_of(puc, puc + 4, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

uint32_t Size32(const unsigned char *puc, bool bBigEndian)
{
    if (bBigEndian)
        return (uint32_t(puc[0]) << 24) | (uint32_t(puc[1]) << 16) | (uint32_t(puc[2]) << 8) | puc[3];
    return (uint32_t(puc[3]) << 24) | (uint32_t(puc[2]) << 16) | (uint32_t(puc[1]) << 8) | puc[0];
}

}  // namespace

clChunkChain::clChunkChain(const stBounds &BoundsP)
    : Bounds(BoundsP), uFed(BoundsP.uFrom), uLooked(BoundsP.uFrom), uZerosFrom(BoundsP.uFrom)
{
    // Nothing after the sound to look at: the stated end stands.
    if (Bounds.uFrom >= Bounds.uEnd || Bounds.uFrom >= Bounds.uBelow)
        Decide(std::min(Bounds.uBelow, Bounds.uEnd), false);
}

uint64_t clChunkChain::SoundEnd() const
{
    if (bDecided)
        return uDecidedEnd;
    uint64_t uSure = std::min({uLooked, Bounds.uBelow, uFirstWhole});
    if (!mapOrigins.empty())
        uSure = std::min(uSure, mapOrigins.begin()->first);
    return uSure;
}

void clChunkChain::Hold(uint64_t uOrigin)
{
    mapOrigins[uOrigin]++;
}

void clChunkChain::Release(uint64_t uOrigin)
{
    const auto it = mapOrigins.find(uOrigin);
    if (it != mapOrigins.end() && --it->second == 0)
        mapOrigins.erase(it);
}

void clChunkChain::Follow(uint64_t uHead, uint64_t uOrigin)
{
    qChains.emplace(uHead, uOrigin);
    Hold(uOrigin);
}

uint64_t clChunkChain::OriginFor(uint64_t uNext, uint64_t uOrigin, uint64_t uAt, bool bAtOrigin) const
{
    if (uNext - uOrigin <= Bounds.uMostChain)
        return uOrigin;
    // Too long from the earliest place: the chain goes on from the earliest
    // of the others it is short enough from.
    uint64_t uFrom = uNone;
    for (const uint64_t uJoined : vJoined)
        if (uNext - uJoined <= Bounds.uMostChain)
            uFrom = std::min(uFrom, uJoined);
    if (bAtOrigin && uNext - uAt <= Bounds.uMostChain)
        uFrom = std::min(uFrom, uAt);
    return uFrom;
}

void clChunkChain::Decide(uint64_t uEndsAt, bool bOnChain)
{
    bDecided = true;
    bChain = bOnChain;
    uDecidedEnd = uEndsAt;
    // What the search held is let go at once.
    qChains = {};
    vZeroTails = {};
    mapOrigins = {};
    sizeCarry = 0;
}

void clChunkChain::Visit(uint64_t uAt, const unsigned char *puc, size_t sizeHave)
{
    // Chains that reach this header join: they go on alike, from the
    // earliest place any of them came from.
    uint64_t uOrigin = uNone;
    vJoined.clear();
    while (!qChains.empty() && qChains.top().first == uAt)
    {
        uOrigin = std::min(uOrigin, qChains.top().second);
        vJoined.push_back(qChains.top().second);
        qChains.pop();
    }
    const bool bHeader = sizeHave >= 8 && IsWrittenId(puc);
    const uint64_t uBody = sizeHave >= 8 ? Size32(puc + 4, Bounds.bBigEndian) : 0;
    if (uAt == Bounds.uStatedNext && sizeHave >= 8 && IsPrintableId(puc) &&
        uBody + (uBody & 1) <= Bounds.uEnd - uAt - 8)
    {
        // The stated end is where a whole chunk begins: it stands.
        Decide(Bounds.uBelow, false);
        return;
    }
    const bool bAtOrigin = bHeader && uAt < Bounds.uBelow && (!Bounds.bTailIds || IsTailId(puc));
    if (bAtOrigin)
        uOrigin = std::min(uOrigin, uAt);
    if (uOrigin != uNone)
    {
        // Zero bytes to the end after the last chunk, as a writer pads.
        if (Bounds.uEnd - uAt <= kMaxZeroTail)
        {
            vZeroTails.emplace_back(uAt, uOrigin);
            Hold(uOrigin);
        }
        if (bHeader)
        {
            const uint64_t uNext = uAt + 8 + uBody;
            if (uNext == Bounds.uEnd || ((uBody & 1) != 0 && uNext + 1 == Bounds.uEnd))
                uFirstWhole = std::min(uFirstWhole, uOrigin);
            else if (uNext < Bounds.uEnd)
            {
                // The next header follows the pad byte of an odd size, or,
                // where a writer left the pad out, the body itself.
                for (uint64_t uHead = uNext; uHead <= uNext + (uBody & 1); uHead++)
                    if (const uint64_t uFrom = OriginFor(uHead, uOrigin, uAt, bAtOrigin); uFrom != uNone)
                        Follow(uHead, uFrom);
            }
        }
    }
    for (const uint64_t uJoined : vJoined)
        Release(uJoined);
    if (qChains.size() + vZeroTails.size() > kMaxChains)
        Decide(std::min(uFirstWhole, mapOrigins.begin()->first), true);
}

void clChunkChain::Conclude()
{
    uint64_t uFirst = uFirstWhole;
    for (const auto &[uHead, uOrigin] : vZeroTails)
        if (uHead >= uZerosFrom)
            uFirst = std::min(uFirst, uOrigin);
    if (uFirst != uNone)
        Decide(uFirst, true);
    else
        Decide(std::min(Bounds.uBelow, Bounds.uEnd), false);
}

void clChunkChain::Break()
{
    if (!bDecided)
        Decide(std::min(Bounds.uBelow, Bounds.uEnd), false);
}

void clChunkChain::End()
{
    if (bDecided)
        return;
    // Short of a known end, the bytes broke off.
    if (Bounds.uEnd != kUnknownEnd)
    {
        Break();
        return;
    }
    Bounds.uEnd = uFed;
    // The places held back for it, now that the end is known.
    Look(ucCarry, uFed - sizeCarry, uFed, uFed);
    if (bDecided)
        return;
    // A chain whose next header would begin at the end ran to it whole.
    while (!qChains.empty() && qChains.top().first == uFed)
    {
        uFirstWhole = std::min(uFirstWhole, qChains.top().second);
        qChains.pop();
    }
    Conclude();
}

void clChunkChain::Look(const unsigned char *pucBase, uint64_t uBase, uint64_t uAvail, uint64_t uLimit)
{
    while (uLooked < uLimit)
    {
        // Up to the next header a chain reaches, only a header that begins
        // there matters: most places are neither.
        const uint64_t uHead = qChains.empty() ? uNone : qChains.top().first;
        const uint64_t uStated = Bounds.uStatedNext >= uLooked ? Bounds.uStatedNext : uNone;
        const uint64_t uMark = std::min({uHead, uStated, uLimit});
        const uint64_t uBegins = std::min({uMark, Bounds.uBelow, uAvail >= 8 ? uAvail - 7 : 0});
        uint64_t uAt = uLooked;
        while (uAt < uBegins && !IsWrittenId(pucBase + (uAt - uBase)))
            uAt++;
        if (uAt >= uBegins)
            uAt = uMark;
        if (uAt >= uLimit)
        {
            uLooked = uLimit;
            return;
        }
        uLooked = uAt;
        Visit(uAt, pucBase + (uAt - uBase), static_cast<size_t>(std::min<uint64_t>(8, uAvail - uAt)));
        if (bDecided)
            return;
        uLooked++;
    }
}

void clChunkChain::Feed(const unsigned char *pucBytes, size_t sizeBytes)
{
    sizeBytes = static_cast<size_t>(std::min<uint64_t>(sizeBytes, Bounds.uEnd - uFed));
    if (bDecided || sizeBytes == 0)
    {
        uFed += sizeBytes;
        return;
    }
    for (size_t i = sizeBytes; i > 0; i--)
        if (pucBytes[i - 1] != 0)
        {
            uZerosFrom = uFed + i;
            break;
        }
    const uint64_t uPiece = uFed;
    uFed += sizeBytes;
    // A place is looked at once its header's 8 bytes are at hand (where
    // the end is unknown, kLookBehind bytes), or the end has come.
    const uint64_t uBehind = Bounds.uEnd == kUnknownEnd ? kLookBehind : 7;
    const uint64_t uLimit =
        uFed == Bounds.uEnd ? uFed : std::max(uLooked, uFed - std::min<uint64_t>(uFed, uBehind));
    // The places whose headers straddle the carried bytes and this piece.
    if (sizeCarry > 0)
    {
        unsigned char ucJoin[sizeof(ucCarry) + 7];
        const size_t sizeFrom = std::min<size_t>(sizeBytes, 7);
        std::copy(ucCarry, ucCarry + sizeCarry, ucJoin);
        std::copy(pucBytes, pucBytes + sizeFrom, ucJoin + sizeCarry);
        Look(ucJoin, uPiece - sizeCarry, uPiece + sizeFrom, std::min(uPiece, uLimit));
        if (bDecided)
            return;
    }
    Look(pucBytes, uPiece, uFed, uLimit);
    if (bDecided)
        return;
    // The bytes not yet looked at (fewer than a header) go on with the
    // next piece.
    unsigned char ucNext[sizeof(ucCarry)];
    size_t sizeNext = 0;
    for (uint64_t uAt = uLooked; uAt < uFed; uAt++)
        ucNext[sizeNext++] = uAt >= uPiece ? pucBytes[uAt - uPiece] : ucCarry[uAt - (uPiece - sizeCarry)];
    std::copy(ucNext, ucNext + sizeNext, ucCarry);
    sizeCarry = sizeNext;
    if (uLooked == Bounds.uEnd)
        Conclude();
}
