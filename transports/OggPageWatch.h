// The pages of an Ogg stream as its bytes pass on to the decoder. libogg
// drops a page whose checksum fails without a word, and libFLAC stands
// silence in for its frames only when a later frame shows the gap: the last
// page of a stream that fails leaves no trace. This watch tells it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class clOggPageWatch
{
public:
    // The bytes go on from another place (a seek, a new stream).
    void Reset();
    // The next bytes handed to the decoder.
    void Take(const unsigned char *pucBytes, size_t sizeBytes);
    // The bytes so far end with a whole page whose checksum failed (and
    // nothing after it).
    bool EndsInDamagedPage() const { return bLastDamaged && vHeld.empty(); }

    // The Ogg checksum (CRC-32, polynomial 0x04C11DB7, no reflection) of a
    // page whose own checksum field reads zero.
    static uint32_t Checksum(const unsigned char *pucPage, size_t sizePage);

private:
    // The bytes of the page not yet whole.
    std::vector<unsigned char> vHeld;
    bool bLastDamaged = false;
};
