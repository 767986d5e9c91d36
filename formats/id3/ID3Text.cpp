/*
 * Turns the stored bytes of an ID3 text value into a clString, cut at the first zero. UTF-16 goes
 * through an aligned copy and the string's 16-bit assignment, while byte text is measured with
 * memchr and then converted or taken as it stands.
 */
#include "formats/id3/ID3Text.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace id3_text
{

clString Decode(const unsigned char *pucBytes, size_t sizeBytes, Kind_e eKind)
{
    if (sizeBytes == 0)
        return clString();
    if (eKind == TEXT_UTF16)
    {
        // Copied into whole, aligned units with a closing zero unit, so the
        // conversion never reads past the value.
        const size_t sizeUnits = sizeBytes / 2;
        // Five bytes make 2 units and a vector of 3, whose last stays zero.
        std::vector<uint16_t> vUnits(sizeUnits + 1, 0);
        if (sizeUnits > 0)
            std::memcpy(vUnits.data(), pucBytes, sizeUnits * 2);
        clString strText;
        strText = vUnits.data();
        return strText;
    }
    const void *pZero = std::memchr(pucBytes, 0, sizeBytes);
    const size_t sizeText =
        pZero != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(pZero) - pucBytes)
                         : sizeBytes;
    const std::string strBytes(reinterpret_cast<const char *>(pucBytes), sizeText);
    if (eKind == TEXT_LATIN1)
        return clString::FromLatin1(strBytes.c_str());
    return clString(strBytes);
}

}  // namespace id3_text
