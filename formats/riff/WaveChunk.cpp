// The chunk walk of RIFF/WAVE and AIFF files, and the plain, data and tag
// chunks. Sizes come from the file, so each is checked against what the file
// holds before it moves the reader or sizes a buffer.
#include "formats/riff/WaveChunk.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/Playable.h"
#include "transports/ReadCut.h"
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

// An id as writers make them: letters, digits, blanks and the few signs
// real ones hold ("(c) ", "_PMX"). Stricter than IsChunkId, as sound bytes
// are looked at for one.
bool IsWrittenChunkId(const unsigned char *puc)
{
    const auto IsIdChar = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
               c == '(' || c == ')' || c == '_' || c == '-';
    };
    return puc[0] != ' ' && puc[0] != '-' && std::all_of(puc, puc + 4, IsIdChar);
}

// Whether whole chunks follow one another from uAt up to exactly uEnd, as
// the bytes in hand show them (pucBytes holds the bytes from uBase on). A
// last chunk may lack its pad byte. A header beyond the bytes in hand is no
// chain: puNeed, when given, learns where the bytes would have to reach.
bool ChunksRunTo(const unsigned char *pucBytes, size_t sizeBytes, uint64_t uBase, uint64_t uAt, uint64_t uEnd,
                 bool bBigEndian, uint64_t *puNeed = nullptr)
{
    for (size_t sizeLinks = 0; sizeLinks < 64; sizeLinks++)
    {
        if (uAt < uBase)
            return false;
        if (uAt - uBase + 8 > sizeBytes)
        {
            if (puNeed != nullptr)
                *puNeed = uAt + 8;
            return false;
        }
        const unsigned char *puc = pucBytes + (uAt - uBase);
        if (!IsWrittenChunkId(puc))
            return false;
        const uint64_t uBody = Bytes32(puc + 4, bBigEndian);
        const uint64_t uNext = uAt + 8 + uBody;
        if (uNext == uEnd || uNext + (uBody & 1) == uEnd)
            return true;
        if (uNext > uEnd)
            return false;
        uAt = uNext + (uBody & 1);
    }
    return false;
}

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
            // The frame's size: where a chunk after the sound may begin.
            unsigned uFrameBytes = 1;
            if (const auto *pFormat = dynamic_cast<const clWaveFormatChunk *>(
                    GetSubChunkById(bBigEndian ? "COMM" : "fmt ")))
                uFrameBytes = std::max(1u, unsigned(pFormat->GetChannels()) * pFormat->GetSampleSize());
            // A size that runs past the end of the file or stream: the sound
            // ends where chunks found after it begin (a tag is not sound);
            // otherwise a file cut inside its samples keeps them up to the
            // cut, and the reads tell the early end, and one written into a
            // pipe simply runs to the end of the file.
            const uint64_t uResourceEnd = pReader->Size();
            if (uResourceEnd != 0 && pData->GetStart() + pData->GetDataSize() > uResourceEnd)
                pData->FindChunksAfter(uResourceEnd, uFrameBytes);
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

bool clWaveDataChunk::IsFrameEdge(uint64_t uAt) const
{
    const uint64_t uSound = uAt - uStart;
    return uSound % uFrame == 0 || (uSound > 0 && (uSound - 1) % uFrame == 0 && ((uSound - 1) & 1) != 0);
}

void clWaveDataChunk::FindChunksAfter(uint64_t uResourceEnd, unsigned uFrameBytes)
{
    uFrame = std::max(1u, uFrameBytes);
    const bool bBigEndian = strID == "SSND";
    if (pReader->IsStream())
    {
        uWatchEnd = uResourceEnd;
        return;
    }
    // The chunks after the sound are looked for in the file's tail, as far
    // back as the largest tag the player reads.
    const uint64_t uTail = clPlayable::kMaxTagBytes + (1u << 16);
    const uint64_t uBase = std::max(uStart, uResourceEnd > uTail ? uResourceEnd - uTail : 0);
    if (uResourceEnd < uBase + 8)
        return;
    std::vector<unsigned char> vTail(static_cast<size_t>(uResourceEnd - uBase));
    const uint64_t uWas = pReader->Tell();
    pReader->Seek(uBase);
    const size_t sizeGot = ReadFully(pReader, vTail.data(), vTail.size());
    pReader->Seek(uWas);
    if (sizeGot < vTail.size())
        return;
    // The sound ends on a whole frame, or one byte after it (the pad byte of
    // an odd size).
    for (uint64_t uFrames = (uBase - uStart + uFrame - 1) / uFrame;; uFrames++)
    {
        const uint64_t uEdge = uStart + uFrames * uFrame;
        if (uEdge + 8 > uResourceEnd)
            return;
        // One byte more: the pad byte after a sound of an odd size.
        const bool bPad = (uFrame & 1) != 0 && (uFrames & 1) != 0;
        for (const uint64_t uAt : {uEdge, uEdge + 1})
        {
            if ((uAt == uEdge || bPad) && ChunksRunTo(vTail.data(), vTail.size(), uBase, uAt, uResourceEnd, bBigEndian))
            {
                EndAt(uAt);
                bEndsAtChunk = true;
                return;
            }
        }
    }
}

void clWaveDataChunk::Hold(uint64_t uTo)
{
    const size_t sizeHave = vAhead.size();
    const uint64_t uHeld = uCurrent + sizeHave;
    uTo = std::min(uTo, uEnd);
    if (uTo <= uHeld || pFailLater)
        return;
    vAhead.resize(sizeHave + static_cast<size_t>(uTo - uHeld));
    size_t sizeGot = 0;
    try
    {
        sizeGot = pReader->Read(vAhead.data() + sizeHave, vAhead.size() - sizeHave);
    }
    catch (const clXReadCut &)
    {
        // A cut read gave nothing: what is held waits for the next.
        vAhead.resize(sizeHave);
        throw;
    }
    catch (const clXStreamReader &)
    {
        // The stream broke off: what is held plays first, as the same bytes
        // from disk would (no chunk can run to an end that never came).
        vAhead.resize(sizeHave);
        if (sizeHave == 0)
            throw;
        pFailLater = std::current_exception();
        return;
    }
    vAhead.resize(sizeHave + sizeGot);
}

size_t clWaveDataChunk::ReadWatched(void *pBuffer, size_t sizeBytes)
{
    if (pFailLater && vAhead.empty())
    {
        const std::exception_ptr pFailure = pFailLater;
        pFailLater = nullptr;
        std::rethrow_exception(pFailure);
    }
    // The bytes asked for and a header's worth beyond them.
    Hold(uCurrent + sizeBytes + 8);
    const size_t sizeDeliver = std::min(sizeBytes, vAhead.size());
    const bool bBigEndian = strID == "SSND";
    // A chain whose next header lies a little ahead is read up to it: sound
    // bytes rarely look like a header of a small chunk.
    constexpr uint64_t uMostAhead = 1u << 16;
    for (uint64_t uAt = uCurrent; uAt < uCurrent + sizeDeliver && !bEndsAtChunk; uAt++)
    {
        if (!IsFrameEdge(uAt))
            continue;
        for (;;)
        {
            uint64_t uNeed = 0;
            if (ChunksRunTo(vAhead.data(), vAhead.size(), uCurrent, uAt, uWatchEnd, bBigEndian, &uNeed))
            {
                uEnd = uAt;
                bEndsAtChunk = true;
                break;
            }
            const uint64_t uHeld = uCurrent + vAhead.size();
            if (uNeed <= uHeld || uNeed > uHeld + uMostAhead || uNeed > uEnd || pFailLater)
                break;
            Hold(uNeed);
            if (uCurrent + vAhead.size() < uNeed)
                break;
        }
    }
    const size_t sizeOut = static_cast<size_t>(std::min<uint64_t>(sizeDeliver, uEnd - uCurrent));
    std::memcpy(pBuffer, vAhead.data(), sizeOut);
    vAhead.erase(vAhead.begin(), vAhead.begin() + static_cast<long>(sizeOut));
    uCurrent += sizeOut;
    return sizeOut;
}

size_t clWaveDataChunk::Read(void *pBuffer, size_t sizeBytes)
{
    if (uCurrent >= uEnd)
        return 0;
    if (uWatchEnd != 0)
        return ReadWatched(pBuffer, sizeBytes);
    const uint64_t uLeft = uEnd - uCurrent;
    const size_t sizeWant = sizeBytes > uLeft ? static_cast<size_t>(uLeft) : sizeBytes;
    // One read: a stream that breaks off delivers what came and tells the
    // break at the next read, which a second read here would throw away.
    const size_t sizeRead = pReader->Read(pBuffer, sizeWant);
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
    vAhead.clear();
    pFailLater = nullptr;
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
    // A damaged tag costs the tag, never the music: it is passed over
    // whole (a frame read before the damage may be wrong too), and why is
    // kept for the transport to tell.
    try
    {
        Tag.Parse(vBody.data(), sizeTag);
    }
    catch (const clException &x)
    {
        Tag.Clear();
        strDamage = x.what();
    }
}

clWaveTagChunk::~clWaveTagChunk() = default;
