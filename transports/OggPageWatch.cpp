/*
 * Follows an Ogg byte stream handed over in pieces of any size and notes whether the last complete
 * page matched its checksum. Take collects bytes, cuts off whole pages and holds an unfinished
 * rest for the next call; Reset drops that rest and the verdict.
 */
#include "transports/OggPageWatch.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

constexpr size_t kHeaderBytes = 27;
constexpr size_t kChecksumAt = 22;
const unsigned char aucCapture[4] = {'O', 'g', 'g', 'S'};

const std::array<uint32_t, 256> &ChecksumTable()
{
    static const std::array<uint32_t, 256> aTable = [] {
        std::array<uint32_t, 256> a{};
        for (uint32_t i = 0; i < 256; i++)
        {
            // The byte goes in at the top and is shifted out bit by bit: for i = 1 only the eighth
            // shift carries, which gives 0x04C11DB7.
            uint32_t u = i << 24;
            for (int b = 0; b < 8; b++)
                u = (u & 0x80000000u) != 0 ? (u << 1) ^ 0x04C11DB7u : u << 1;
            a[i] = u;
        }
        return a;
    }();
    return aTable;
}

}  // namespace

uint32_t clOggPageWatch::Checksum(const unsigned char *pucPage, size_t sizePage)
{
    const std::array<uint32_t, 256> &aTable = ChecksumTable();
    uint32_t u = 0;
    for (size_t i = 0; i < sizePage; i++)
    {
        // The checksum field counts as four zero bytes, because the page was summed before it was
        // filled in.
        const unsigned char uc = i >= kChecksumAt && i < kChecksumAt + 4 ? 0 : pucPage[i];
        u = (u << 8) ^ aTable[((u >> 24) ^ uc) & 0xFF];
    }
    return u;
}

void clOggPageWatch::Reset()
{
    // A held partial page must not be joined to bytes from another place in the stream.
    vHeld.clear();
    bLastDamaged = false;
}

void clOggPageWatch::Take(const unsigned char *pucBytes, size_t sizeBytes)
{
    vHeld.insert(vHeld.end(), pucBytes, pucBytes + sizeBytes);
    size_t sizeAt = 0;
    while (vHeld.size() - sizeAt >= kHeaderBytes)
    {
        const unsigned char *puc = vHeld.data() + sizeAt;
        if (std::memcmp(puc, aucCapture, 4) != 0)
        {
            // Out of step: on at the next capture pattern, as libogg goes.
            const auto itNext = std::search(vHeld.begin() + static_cast<long>(sizeAt) + 1, vHeld.end(),
                                            std::begin(aucCapture), std::end(aucCapture));
            // Without a match the last three bytes stay, as they may begin a pattern that the next
            // call completes.
            sizeAt = itNext != vHeld.end() ? static_cast<size_t>(itNext - vHeld.begin()) : vHeld.size() - 3;
            continue;
        }
        const size_t sizeSegments = puc[26];
        if (vHeld.size() - sizeAt < kHeaderBytes + sizeSegments)
            break;
        // The page is header, segment table and the sum of its entries: entries 255 and 10 give 27
        // + 2 + 265 = 294 bytes.
        size_t sizePage = kHeaderBytes + sizeSegments;
        for (size_t s = 0; s < sizeSegments; s++)
            sizePage += puc[kHeaderBytes + s];
        if (vHeld.size() - sizeAt < sizePage)
            break;
        const uint32_t uStated = uint32_t(puc[kChecksumAt]) | (uint32_t(puc[kChecksumAt + 1]) << 8) |
                                 (uint32_t(puc[kChecksumAt + 2]) << 16) | (uint32_t(puc[kChecksumAt + 3]) << 24);
        bLastDamaged = Checksum(puc, sizePage) != uStated;
        sizeAt += sizePage;
    }
    // Erased once after the loop, so puc stays valid within it.
    vHeld.erase(vHeld.begin(), vHeld.begin() + static_cast<long>(sizeAt));
}
