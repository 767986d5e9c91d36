// A byte stream over memory for the format tests: a file or, with bStream,
// a live stream that is read strictly forward.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "transports/StreamReader.h"

namespace vlt_test
{

// Serves reads from a byte vector it owns, with sizePos as the one cursor that Read, Skip and Seek
// move. bStream changes what it reports about itself and sends Seek to the base class first;
// reading is the same either way.
class clMemoryStream : public clStreamReader
{
public:
    clMemoryStream(std::vector<uint8_t> vBytesP, bool bStreamP, const char *cpURI = "memory:")
        : clStreamReader(clString(cpURI)), vBytes(std::move(vBytesP)), bStream(bStreamP)
    {
    }
    void Close() override { vBytes.clear(); }
    size_t Read(void *pBuffer, size_t sizeBytes) override
    {
        // The inner min keeps the unsigned subtraction from wrapping when the position lies past
        // the end, as after Close() empties the vector; the read then returns 0.
        const size_t sizeCopy = std::min(sizeBytes, vBytes.size() - std::min(sizePos, vBytes.size()));
        if (sizeCopy > 0)
            std::memcpy(pBuffer, vBytes.data() + sizePos, sizeCopy);
        sizePos += sizeCopy;
        uBytesRead += sizeCopy;
        return sizeCopy;
    }
    void Seek(uint64_t uOffset) override
    {
        if (bStream)
            clStreamReader::Seek(uOffset);
        if (uOffset > vBytes.size())
            throw clXStreamReader("clMemoryStream::Seek(): beyond the end");
        sizePos = uOffset;
    }
    void Skip(uint64_t uCount) override
    {
        if (uCount > vBytes.size() - sizePos)
            throw clXStreamReader("clMemoryStream::Skip(): beyond the end");
        sizePos += uCount;
    }
    uint64_t Tell() override { return sizePos; }
    uint64_t Size() override { return vBytes.size(); }
    bool IsEOF() override { return sizePos >= vBytes.size(); }
    bool IsStream() override { return bStream; }
    bool CanSeek() override { return !bStream; }

    std::vector<uint8_t> vBytes;
    size_t sizePos = 0;
    // Counts what Read delivered; Skip and Seek add nothing, so a test can tell skipping from
    // reading.
    size_t uBytesRead = 0;
    bool bStream;
};

}  // namespace vlt_test
