// The chunk walk of RIFF/WAVE and AIFF files, and the plain, data and tag
// chunks. Sizes come from the file, so each is checked against what the file
// holds before it moves the reader or sizes a buffer.
#include "formats/riff/WaveChunk.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/Playable.h"
#include "transports/StreamReader.h"

namespace
{

// A real file has a handful of chunks; a crafted one of empty chunks must not
// grow the tree without bound.
constexpr size_t sizeMaxChunks = 10000;

uint32_t Bytes32(const unsigned char *puc, bool bBigEndian)
{
    if (bBigEndian)
        return (uint32_t(puc[0]) << 24) | (uint32_t(puc[1]) << 16) | (uint32_t(puc[2]) << 8) | puc[3];
    return (uint32_t(puc[3]) << 24) | (uint32_t(puc[2]) << 16) | (uint32_t(puc[1]) << 8) | puc[0];
}

// Reads up to sizeBytes; a stream may deliver a block in several parts.
size_t ReadFully(clStreamReader *pReader, void *pBuffer, size_t sizeBytes)
{
    size_t sizeHave = 0;
    auto *pucBuffer = static_cast<unsigned char *>(pBuffer);
    while (sizeHave < sizeBytes)
    {
        const size_t sizeRead = pReader->Read(pucBuffer + sizeHave, sizeBytes - sizeHave);
        if (sizeRead == 0)
            break;
        sizeHave += sizeRead;
    }
    return sizeHave;
}

// Chunk ids are four printable ASCII characters.
bool IsChunkId(const unsigned char *puc)
{
    return std::all_of(puc, puc + 4, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

const char *const cpMainClass = "clWaveMainChunk";

}  // namespace

// ---------------------------------------------------------------------------
// clWaveChunk

clWaveChunk::clWaveChunk() : sizeChunk(0), uHeaderRaw(0)
{
}

clWaveChunk::clWaveChunk(const uint64_t &uHeader, clStreamReader *pReader, bool bBigEndian)
    : clWaveChunk()
{
    SetHeader(uHeader, bBigEndian);
    pReader->Skip(sizeChunk + (sizeChunk & 1));
}

clWaveChunk::~clWaveChunk() = default;

void clWaveChunk::SetHeader(const uint64_t &uHeader, bool bBigEndian)
{
    uHeaderRaw = uHeader;
    unsigned char ucHeader[8];
    std::memcpy(ucHeader, &uHeader, sizeof(ucHeader));
    char cpID[5] = {char(ucHeader[0]), char(ucHeader[1]), char(ucHeader[2]), char(ucHeader[3]), 0};
    strID = cpID;
    sizeChunk = Bytes32(ucHeader + 4, bBigEndian);
}

clWaveChunk *clWaveChunk::GetSubChunkById(const char *cpID) const
{
    for (const auto &pChunk : vSubChunks)
    {
        if (pChunk && pChunk->strID.Compare(cpID) == 0)
            return pChunk.get();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// clWaveMainChunk

clWaveMainChunk::clWaveMainChunk(clStreamReader *pReader)
    : bWave(false), bAIFF(false), ucWaveType{0, 0, 0, 0}, ucAIFFType{0, 0, 0, 0}
{
    const bool bStream = pReader->IsStream();

    unsigned char ucHeader[8];
    if (ReadFully(pReader, ucHeader, 8) < 8)
        XThrow<clXWave>(cpMainClass, cpMainClass, "mandatory chunks missing");
    bool bBigEndian;
    if (std::memcmp(ucHeader, "RIFF", 4) == 0)
        bBigEndian = false;
    else if (std::memcmp(ucHeader, "FORM", 4) == 0)
        bBigEndian = true;
    else
        XThrow<clXWave>(cpMainClass, cpMainClass, "mandatory chunks missing");

    uint64_t uHeader;
    std::memcpy(&uHeader, ucHeader, 8);
    SetHeader(uHeader, bBigEndian);
    unsigned char *pucType = bBigEndian ? ucAIFFType : ucWaveType;
    const size_t sizeType = ReadFully(pReader, pucType, 4);
    if (!bBigEndian)
    {
        if (sizeType < 4 || std::memcmp(pucType, "WAVE", 4) != 0)
            XThrow<clXWave>(cpMainClass, cpMainClass, "not a WAVE file");
        bWave = true;
    }
    else
    {
        // AIFF-C holds its samples compressed (or, as 'NONE' and 'sowt', in
        // layouts of its own) under a form this reader does not walk.
        if (sizeType == 4 && std::memcmp(pucType, "AIFC", 4) == 0)
            XThrow<clXWaveNotRead>(cpMainClass, cpMainClass, "compressed AIFF (AIFF-C) is not read");
        if (sizeType < 4 || std::memcmp(pucType, "AIFF", 4) != 0)
            XThrow<clXWave>(cpMainClass, cpMainClass, "not an AIFF file");
        bAIFF = true;
    }

    uint64_t uWalked = sizeType;
    if (uWalked >= sizeChunk)
        XThrow<clXWave>(cpMainClass, cpMainClass, "mandatory chunks missing");
    int iMandatory = 0;
    bool bFormatSeen = false;
    clWaveDataChunk *pFirstData = nullptr;
    bool bCut = false;
    do
    {
        unsigned char ucSub[8];
        if (ReadFully(pReader, ucSub, 8) < 8)
            break;
        if (vSubChunks.size() >= sizeMaxChunks)
            XThrow<clXWave>(cpMainClass, cpMainClass, "too many chunks");
        // Once the format and the samples are known, bytes that are no whole
        // chunk (no chunk id, or a body past the end of the file) are what a
        // careless writer left behind, not a reason to refuse the music.
        if (iMandatory >= 2 && !bStream)
        {
            const uint64_t uBody = Bytes32(ucSub + 4, bBigEndian);
            const uint64_t uTell = pReader->Tell(), uSize = pReader->Size();
            if (!IsChunkId(ucSub) || uTell > uSize || uBody + (uBody & 1) > uSize - uTell)
                break;
        }
        uint64_t uSub;
        std::memcpy(&uSub, ucSub, 8);
        const char *cpSub = reinterpret_cast<const char *>(ucSub);

        std::unique_ptr<clWaveChunk> pChunk;
        const bool bFormat = std::memcmp(cpSub, bBigEndian ? "COMM" : "fmt ", 4) == 0;
        const bool bData = std::memcmp(cpSub, bBigEndian ? "SSND" : "data", 4) == 0;
        const bool bTag = std::memcmp(cpSub, "ID3 ", 4) == 0 ||
                          (!bBigEndian && std::memcmp(cpSub, "id3 ", 4) == 0);
        if (bFormat)
        {
            pChunk = std::make_unique<clWaveFormatChunk>(uSub, pReader, bBigEndian);
            bFormatSeen = true;
            iMandatory++;
        }
        else if (bData)
        {
            // On a stream the samples are not skipped: the walk would go on
            // reading them as chunk headers.
            if (bStream && !bFormatSeen)
                XThrow<clXWave>(cpMainClass, cpMainClass, "data before format on a stream");
            auto pData = std::make_unique<clWaveDataChunk>(uSub, pReader, bBigEndian);
            // A file cut inside its samples keeps them up to the cut; the
            // chunks that followed are gone and the reads tell the early end.
            // One written into a pipe simply runs to the end of the file.
            if (!bStream && pReader->Tell() + pData->GetDataSize() > pReader->Size())
            {
                // Either way nothing follows the samples.
                if (pData->IsSizeUnknown())
                    pData->EndAt(pReader->Size());
                bCut = true;
            }
            else if (!bStream)
                pData->SeekNext();
            if (pFirstData == nullptr)
                pFirstData = pData.get();
            pChunk = std::move(pData);
            iMandatory++;
        }
        else if (bTag)
            pChunk = std::make_unique<clWaveTagChunk>(uSub, pReader, bBigEndian);
        else
            pChunk = std::make_unique<clWaveChunk>(uSub, pReader, bBigEndian);

        const uint64_t sizeSub = pChunk->GetSize();
        vSubChunks.push_back(std::move(pChunk));
        if (bStream && iMandatory >= 2)
            return;
        if (bCut)
            break;
        uWalked += 8 + sizeSub + (sizeSub & 1);
    } while (uWalked < sizeChunk);

    if (iMandatory < 2)
        XThrow<clXWave>(cpMainClass, cpMainClass, "mandatory chunks missing");
    // Back to the samples the lookups answer with: the first data chunk.
    if (pFirstData != nullptr)
        pFirstData->Seek(0);
}

clWaveMainChunk::~clWaveMainChunk() = default;

int clWaveMainChunk::GetType() const
{
    if (bWave)
        return 1;
    if (bAIFF)
        return 2;
    return 0;
}

// ---------------------------------------------------------------------------
// clWaveDataChunk

clWaveDataChunk::clWaveDataChunk(const uint64_t &uHeader, clStreamReader *pReaderP, bool bBigEndian)
    : ucSSND{0, 0, 0, 0, 0, 0, 0, 0}, uStart(0), uCurrent(0), uEnd(0), pReader(pReaderP)
{
    SetHeader(uHeader, bBigEndian);
    if (strID == "data")
    {
        uStart = pReader->Tell();
        uEnd = uStart + sizeChunk;
    }
    else if (strID == "SSND")
    {
        // The offset and block size are part of the size: a smaller chunk
        // would give a data region that ends before it starts.
        if (sizeChunk < 8 || ReadFully(pReader, ucSSND, 8) < 8)
            throw clXWave("clWaveDataChunk::clWaveDataChunk(): data size error");
        // The offset counts bytes of padding in front of the first sample
        // (writers use it to align the samples); the block size only tells
        // what the alignment was for.
        const uint64_t uOffset = Bytes32(ucSSND, true);
        if (uOffset > sizeChunk - 8)
            throw clXWave("clWaveDataChunk::clWaveDataChunk(): data size error");
        if (uOffset > 0)
            pReader->Skip(uOffset);
        uStart = pReader->Tell();
        uEnd = uStart + (sizeChunk - 8 - uOffset);
    }
    else
        throw clXWave("clWaveDataChunk::clWaveDataChunk(): unrecognized chunk");
    uCurrent = uStart;
}

clWaveDataChunk::~clWaveDataChunk() = default;

bool clWaveDataChunk::IsSizeUnknown() const
{
    return sizeChunk == 0xFFFFFFFFull || sizeChunk == 0x7FFFFFFFull || sizeChunk == 0x7FFFF000ull;
}

void clWaveDataChunk::EndAt(uint64_t uFileSize)
{
    uEnd = std::max(uStart, uFileSize);
    sizeChunk = uEnd - uStart + (strID == "SSND" ? 8 + Bytes32(ucSSND, true) : 0);
}

size_t clWaveDataChunk::Read(void *pBuffer, size_t sizeBytes)
{
    if (uCurrent >= uEnd)
        return 0;
    const uint64_t uLeft = uEnd - uCurrent;
    const size_t sizeWant = sizeBytes > uLeft ? static_cast<size_t>(uLeft) : sizeBytes;
    const size_t sizeRead = ReadFully(pReader, pBuffer, sizeWant);
    uCurrent += sizeRead;
    return sizeRead;
}

void clWaveDataChunk::Seek(uint64_t sizeNewPos)
{
    if (sizeNewPos >= sizeChunk)
        throw clXWave("clWaveDataChunk::Seek(): sizeNewPos >= sizeChunk");
    const uint64_t uNew = uStart + sizeNewPos;
    pReader->Seek(uNew);
    uCurrent = uNew;
}

void clWaveDataChunk::SeekNext()
{
    pReader->Seek(uEnd + (uEnd & 1));
}

// ---------------------------------------------------------------------------
// clWaveTagChunk

clWaveTagChunk::clWaveTagChunk(const uint64_t &uHeader, clStreamReader *pReader, bool bBigEndian)
{
    SetHeader(uHeader, bBigEndian);
    if (strID != "ID3 " && strID != "id3 ")
        return;
    const uint64_t uBody = sizeChunk + (sizeChunk & 1);
    if (!pReader->IsStream() && uBody > pReader->Size() - pReader->Tell())
        throw clXWave("clWaveTagChunk::clWaveTagChunk(): chunk beyond the end of the file");
    // A tag too large to hold is passed over: the music plays without it.
    if (sizeChunk > clPlayable::kMaxTagBytes)
    {
        pReader->Skip(uBody);
        return;
    }
    // A live stream's declared size is not checked against anything: the
    // body grows with what arrives, so a stream that claims the largest tag
    // and ends at once costs no more memory than it sent.
    constexpr size_t sizeStep = 1u << 20;
    size_t sizeRead = 0;
    while (sizeRead < uBody)
    {
        const size_t sizeWant = static_cast<size_t>(std::min<uint64_t>(uBody - sizeRead, sizeStep));
        vBody.resize(sizeRead + sizeWant);
        const size_t sizeGot = ReadFully(pReader, vBody.data() + sizeRead, sizeWant);
        sizeRead += sizeGot;
        if (sizeGot < sizeWant)
            break;
    }
    vBody.resize(sizeRead);
    // Only the bytes that arrived are parsed.
    const size_t sizeTag = sizeRead < sizeChunk ? sizeRead : static_cast<size_t>(sizeChunk);
    Tag.Parse(vBody.data(), sizeTag);
}

clWaveTagChunk::~clWaveTagChunk() = default;
