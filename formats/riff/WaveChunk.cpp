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
    // ffmpeg writing into a pipe leaves the form's size 0: its chunks run
    // as far as the file or stream goes.
    const uint64_t uFormSize = sizeChunk == 0 ? UINT64_MAX : sizeChunk;
    if (uWalked >= uFormSize)
        XThrow<clXWave>(cpMainClass, cpMainClass, "mandatory chunks missing");
    int iMandatory = 0;
    bool bFormatSeen = false;
    clWaveDataChunk *pFirstData = nullptr;
    // The samples just passed: the header after them tells whether the end
    // their header states lies where a chunk begins.
    clWaveDataChunk *pJustData = nullptr;
    bool bCut = false;
    do
    {
        unsigned char ucSub[8];
        const size_t sizeHeader = ReadFully(pReader, ucSub, 8);
        if (sizeHeader < 8)
        {
            // A few bytes after the samples, too few for a header: the
            // stated end may have fallen inside the last chunk.
            if (pJustData != nullptr && sizeHeader > 0)
                pJustData->DoubtStatedEnd();
            break;
        }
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
            {
                if (pJustData != nullptr)
                    pJustData->DoubtStatedEnd();
                break;
            }
        }
        pJustData = nullptr;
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
            pData->SetFrameBytes(uFrameBytes);
            // A size that runs past the end of the file or stream, or a
            // stand-in for one: the sound ends where chunks found after it
            // begin (a tag is not sound); otherwise a file cut inside its
            // samples keeps them up to the cut, and the reads tell the early
            // end, and one written into a pipe simply runs to the end.
            const uint64_t uResourceEnd = pReader->Size();
            if (uResourceEnd != 0 || bStream)
                pData->WatchTail(uResourceEnd);
            if (!bStream && pReader->Tell() + pData->GetDataSize() > pReader->Size())
                bCut = true;   // nothing follows the samples
            else if (!bStream)
            {
                pData->SeekNext();
                if (pFirstData == nullptr)
                    pJustData = pData.get();
            }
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
    } while (uWalked < uFormSize);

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

const uint64_t clWaveDataChunk::kTailBytes = clPlayable::kMaxTagBytes + (1u << 16);
const uint64_t clWaveDataChunk::kStreamTailBytes = 8u << 20;

namespace
{

// What the search is fed of a file at a time, and read of a stream at a
// time while bytes wait for it.
constexpr size_t sizePieceBytes = 1u << 16;
// At most what is taken of a stream's bytes at hand with each read while
// the search holds bytes back.
constexpr size_t sizeAheadBytes = 1u << 20;

}  // namespace

clWaveDataChunk::clWaveDataChunk(const uint64_t &uHeader, clStreamReader *pReaderP, bool bBigEndian)
    : ucSSND{0, 0, 0, 0, 0, 0, 0, 0}, uStart(0), uCurrent(0), uEnd(0), pReader(pReaderP)
{
    SetHeader(uHeader, bBigEndian);
    uStatedChunk = sizeChunk;
    bStream = pReader->IsStream();
    if (strID == "data")
    {
        uStart = pReader->Tell();
        uEnd = uStart + sizeChunk;
    }
    else if (strID == "SSND")
    {
        // ffmpeg writing into a pipe leaves the size 0, the sound following.
        const bool bPiped = sizeChunk == 0;
        // The offset and block size are part of the size: a smaller chunk
        // would give a data region that ends before it starts.
        if ((sizeChunk < 8 && !bPiped) || ReadFully(pReader, ucSSND, 8) < 8)
            throw clXWave("clWaveDataChunk::clWaveDataChunk(): data size error");
        // The offset counts bytes of padding in front of the first sample
        // (writers use it to align the samples); the block size only tells
        // what the alignment was for.
        const uint64_t uOffset = Bytes32(ucSSND, true);
        if (!bPiped && uOffset > sizeChunk - 8)
            throw clXWave("clWaveDataChunk::clWaveDataChunk(): data size error");
        if (uOffset > 0)
            pReader->Skip(uOffset);
        uStart = pReader->Tell();
        uEnd = uStart + (bPiped ? 0xFFFFFFFFull : sizeChunk - 8 - uOffset);
    }
    else
        throw clXWave("clWaveDataChunk::clWaveDataChunk(): unrecognized chunk");
    uCurrent = uStart;
}

clWaveDataChunk::~clWaveDataChunk() = default;

void clWaveDataChunk::SetFrameBytes(unsigned uBytes)
{
    uFrame = std::max(1u, uBytes);
}

bool clWaveDataChunk::IsSizeUnknown() const
{
    if (uStatedChunk == 0xFFFFFFFFull || uStatedChunk == 0x7FFFFFFFull || uStatedChunk == 0x7FFFF000ull)
        return true;
    const bool bSSND = strID == "SSND";
    if (bSSND && uStatedChunk == 0)
        return true;
    // sox states as many whole frames as fit below its limit.
    const uint64_t uAhead = bSSND ? 8 + uint64_t(Bytes32(ucSSND, true)) : 0;
    if (uStatedChunk < uAhead)
        return false;
    const uint64_t uSound = uStatedChunk - uAhead;
    return uSound == 0x7FFFF000ull / uFrame * uFrame || uSound == 0x7F000000ull / uFrame * uFrame;
}

void clWaveDataChunk::EndAt(uint64_t uFileSize)
{
    uEnd = std::max(uStart, uFileSize);
    sizeChunk = uEnd - uStart + (strID == "SSND" ? 8 + Bytes32(ucSSND, true) : 0);
}

uint64_t clWaveDataChunk::WholeFrames(uint64_t uAt) const
{
    if (uAt <= uStart)
        return uStart;
    return uStart + (uAt - uStart) / uFrame * uFrame;
}

uint64_t clWaveDataChunk::ReadEnd() const
{
    return WholeFrames(uResourceEnd != 0 ? std::min(uEnd, uResourceEnd) : uEnd);
}

uint64_t clWaveDataChunk::SureEnd() const
{
    const uint64_t uRead = ReadEnd();
    return pChain ? std::min(uRead, WholeFrames(pChain->SoundEnd())) : uRead;
}

uint64_t clWaveDataChunk::TailFrom() const
{
    const uint64_t uTail = bStream ? kStreamTailBytes : kTailBytes;
    return std::max(uStart, uResourceEnd > uTail ? uResourceEnd - uTail : 0);
}

void clWaveDataChunk::WatchTail(uint64_t uResourceEndP)
{
    uResourceEnd = uResourceEndP;
    const uint64_t uFrom = TailFrom();
    const bool bBigEndian = strID == "SSND";
    if (uResourceEnd == 0)
    {
        // A stream of no given length, its size a stand-in: the chunks are
        // looked for all along it, each run of them begun by an id a writer
        // puts first after the sound and followed at most as far as a
        // stream's tail reaches.
        if (bStream && IsSizeUnknown())
            StartChain({uStart, uEnd, clChunkChain::kUnknownEnd, UINT64_MAX, bBigEndian, kStreamTailBytes, true});
        return;
    }
    if (IsSizeUnknown())
    {
        // As long as it goes: to the end of the file or stream.
        EndAt(uResourceEnd);
        StartChain({uFrom, uResourceEnd, uResourceEnd, UINT64_MAX, bBigEndian});
    }
    else if (uEnd > uResourceEnd)
        StartChain({uFrom, uEnd, uResourceEnd, UINT64_MAX, bBigEndian});
    else if (bStream)
    {
        // A stream cannot look at the header after the stated end before it
        // gets there: the search looks at it on the way.
        const uint64_t uNext = uEnd + (uEnd & 1);
        if (uNext < uResourceEnd)
            StartChain({uFrom, uEnd, uResourceEnd, uNext, bBigEndian});
    }
}

void clWaveDataChunk::DoubtStatedEnd()
{
    if (uResourceEnd == 0 || pChain || bEndsAtChunk)
        return;
    const uint64_t uFrom = TailFrom();
    StartChain({uFrom, uEnd, uResourceEnd, UINT64_MAX, strID == "SSND"});
}

void clWaveDataChunk::StartChain(const clChunkChain::stBounds &Bounds)
{
    ChainBounds = Bounds;
    pChain = std::make_unique<clChunkChain>(Bounds);
    TakeDecision();
}

void clWaveDataChunk::TakeDecision()
{
    if (!pChain || !pChain->IsDecided())
        return;
    if (pChain->FoundChain())
    {
        bStatedInside = uEnd <= uResourceEnd && !IsSizeUnknown();
        uEndShown = uEnd;
        EndAt(WholeFrames(pChain->SoundEnd()));
        bEndsAtChunk = true;
    }
    pChain.reset();
}

void clWaveDataChunk::FeedFile(uint64_t uTo)
{
    uTo = std::min(uTo, uResourceEnd);
    bool bMoved = false;
    while (pChain && !pChain->IsDecided() && pChain->Fed() < uTo)
    {
        const uint64_t uAt = pChain->Fed();
        // A file cut short while it plays ends the search where it ends.
        if (uAt >= pReader->Size())
        {
            pChain->Break();
            break;
        }
        vPiece.resize(sizePieceBytes);
        pReader->Seek(uAt);
        bMoved = true;
        const size_t sizeGot =
            ReadFully(pReader, vPiece.data(), static_cast<size_t>(std::min<uint64_t>(vPiece.size(), uTo - uAt)));
        if (sizeGot == 0)
        {
            pChain->Break();
            break;
        }
        pChain->Feed(vPiece.data(), sizeGot);
    }
    if (bMoved)
        pReader->Seek(std::min(uCurrent, pReader->Size()));
    TakeDecision();
    if (!pChain)
        vPiece = {};
}

size_t clWaveDataChunk::ReadFileWatched(void *pBuffer, size_t sizeWant)
{
    // The search keeps ahead of the reading by as much again as is read, so
    // that it has mostly settled the end by the time the reading gets there.
    FeedFile(std::max(uCurrent + sizeWant + 8, pChain->Fed() + 2 * uint64_t(sizeWant)));
    // Bytes it cannot yet tell from a chunk's: on until it can.
    while (pChain && SureEnd() < uCurrent + sizeWant)
        FeedFile(pChain->Fed() + sizePieceBytes);
    const uint64_t uSure = SureEnd();
    const size_t sizeOut =
        uSure > uCurrent ? static_cast<size_t>(std::min<uint64_t>(sizeWant, uSure - uCurrent)) : 0;
    return sizeOut > 0 ? ReadFile(pBuffer, sizeOut) : 0;
}

void clWaveDataChunk::Hold(uint64_t uTo, bool bSome)
{
    const uint64_t uHeld = uCurrent + Held();
    // The search needs the bytes up to the end of the stream, the reads
    // only those of the sound.
    uTo = std::min(uTo, pChain && uResourceEnd != 0 ? uResourceEnd : ReadEnd());
    if (uTo <= uHeld || pFailLater)
        return;
    // What was delivered goes once it is the larger part: each byte is
    // moved at most once on average, however much is held.
    if (sizeAheadFrom > 0 && sizeAheadFrom >= Held())
    {
        std::memmove(vAhead.data(), vAhead.data() + sizeAheadFrom, Held());
        sizeAheadTo -= sizeAheadFrom;
        sizeAheadFrom = 0;
    }
    // Room grows only when it must (a read of a few bytes does not clear a
    // whole piece); the search may hold all that is left of a stream of
    // known length, and gets room for it at once, not twice that in a
    // doubling. Where the end is unknown, the room doubles as it must: room
    // made to the byte would be moved whole for every few bytes read.
    const size_t sizeWant = static_cast<size_t>(uTo - uHeld);
    if (sizeAheadTo + sizeWant > vAhead.size())
    {
        if (pChain && uResourceEnd != 0)
            vAhead.reserve(sizeAheadTo + std::max<size_t>(sizeWant, static_cast<size_t>(uResourceEnd - uHeld)));
        vAhead.resize(sizeAheadTo + sizeWant);
    }
    const size_t sizeHave = sizeAheadTo;
    size_t sizeGot = 0;
    try
    {
        unsigned char *puc = vAhead.data() + sizeHave;
        sizeGot = bSome ? pReader->ReadSome(puc, sizeWant) : pReader->Read(puc, sizeWant);
    }
    catch (const clXReadCut &)
    {
        // A cut read gave nothing: what is held waits for the next.
        throw;
    }
    catch (const clXStreamReader &)
    {
        // The stream broke off: what is held plays first, as the same bytes
        // from disk would (no chunk can run to an end that never came).
        if (pChain)
            pChain->Break();
        TakeDecision();
        if (Held() == 0)
            throw;
        pFailLater = std::current_exception();
        return;
    }
    sizeAheadTo += sizeGot;
    if (pChain)
    {
        // The search sees each byte once, as it arrives.
        const uint64_t uFed = pChain->Fed();
        if (uFed >= uHeld && uFed < uHeld + sizeGot)
            pChain->Feed(vAhead.data() + sizeHave + (uFed - uHeld), static_cast<size_t>(uHeld + sizeGot - uFed));
        // A stream that ends before the length its server gave; one of no
        // given length ends where its body ends.
        if (sizeGot == 0 && uResourceEnd != 0)
            pChain->Break();
        else if (sizeGot == 0)
        {
            uResourceEnd = pChain->Fed();
            pChain->End();
        }
        TakeDecision();
    }
}

void clWaveDataChunk::DropHeld()
{
    sizeAheadFrom = 0;
    sizeAheadTo = 0;
    // Room for more than a few reads is let go with what it held.
    if (vAhead.size() > 4 * sizePieceBytes)
        vAhead = {};
}

size_t clWaveDataChunk::ReadStream(void *pBuffer, size_t sizeWant)
{
    // The bytes of a partial frame before a break are not sound: the break
    // is told at once.
    if (pFailLater && WholeFrames(uCurrent + Held()) <= uCurrent)
    {
        const std::exception_ptr pFailure = pFailLater;
        pFailLater = nullptr;
        DropHeld();
        std::rethrow_exception(pFailure);
    }
    // What was asked for, whole: a stream may give it in parts.
    for (;;)
    {
        const uint64_t uHeld = uCurrent + Held();
        if (uHeld >= uCurrent + sizeWant || pFailLater)
            break;
        Hold(uCurrent + sizeWant);
        if (uCurrent + Held() == uHeld)
            break;
    }
    // Bytes the search cannot yet tell from a chunk's are held back, and
    // more is read until it can: at most what lies before the stream's end.
    while (pChain && !pFailLater && SureEnd() < uCurrent + sizeWant)
    {
        const uint64_t uHeld = uCurrent + Held();
        Hold(uHeld + sizePieceBytes);
        if (uCurrent + Held() == uHeld)
            break;
    }
    // From as far before the tail as it is long, and while bytes are held
    // back, what has come of the stream is taken too: the search settles
    // them as fast as the server sends, rather than the music waiting for
    // it when it gets there.
    // (A stated end inside the stream most often stands: it is not read
    // ahead for. A stream of no given length has no tail to read ahead
    // from, and holds no more than a chain followed in it can reach.)
    const bool bEarly = uResourceEnd != 0 && ChainBounds.uStatedNext == UINT64_MAX &&
                        uCurrent + kStreamTailBytes >= ChainBounds.uFrom;
    if (pChain && !pFailLater && (pChain->IsFollowing() || bEarly) && Held() < 2 * kStreamTailBytes)
        Hold(uCurrent + Held() + sizeAheadBytes, true);
    uint64_t uTo = std::min<uint64_t>(uCurrent + std::min(sizeWant, Held()), SureEnd());
    // Short of what was asked: the stream ended or broke off, and a last
    // partial frame is not played.
    if (uTo < uCurrent + sizeWant)
        uTo = std::max(uCurrent, WholeFrames(uTo));
    const size_t sizeOut = static_cast<size_t>(uTo - uCurrent);
    if (sizeOut == 0 && pFailLater)
        return ReadStream(pBuffer, sizeWant);
    std::memcpy(pBuffer, vAhead.data() + sizeAheadFrom, sizeOut);
    sizeAheadFrom += sizeOut;
    if (sizeAheadFrom == sizeAheadTo)
        DropHeld();
    uCurrent += sizeOut;
    return sizeOut;
}

size_t clWaveDataChunk::Read(void *pBuffer, size_t sizeBytes)
{
    const uint64_t uLimit = ReadEnd();
    if (uCurrent >= uLimit)
        return 0;
    const size_t sizeWant = static_cast<size_t>(std::min<uint64_t>(sizeBytes, uLimit - uCurrent));
    if (bStream)
        return ReadStream(pBuffer, sizeWant);
    if (pChain && uCurrent + sizeWant > pChain->GetFrom())
        return ReadFileWatched(pBuffer, sizeWant);
    return ReadFile(pBuffer, sizeWant);
}

size_t clWaveDataChunk::ReadFile(void *pBuffer, size_t sizeWant)
{
    size_t sizeRead = pReader->Read(pBuffer, sizeWant);
    // A file cut short while it plays: its last partial frame is not played.
    if (sizeRead < sizeWant)
        sizeRead = static_cast<size_t>(std::max(uCurrent, WholeFrames(uCurrent + sizeRead)) - uCurrent);
    uCurrent += sizeRead;
    return sizeRead;
}

void clWaveDataChunk::SettleEnd()
{
    if (pChain && !bStream)
        FeedFile(uResourceEnd);
}

void clWaveDataChunk::Seek(uint64_t sizeNewPos, bool bFileEndRefused)
{
    // A place the length shown before the chunks were found still holds
    // (a seek to the last seconds of it) is the end of the sound.
    if (sizeNewPos >= std::max(uEnd, uEndShown) - uStart)
        throw clXWave("clWaveDataChunk::Seek(): sizeNewPos >= sizeChunk");
    // So is a place past the end of the file or stream that a size running
    // past it shows: the reads end there.
    if (bFileEndRefused && !bStream && uResourceEnd != 0 && uStart + sizeNewPos > uResourceEnd)
        pReader->Seek(uStart + sizeNewPos);
    uint64_t uNew = std::min(uStart + sizeNewPos, ReadEnd());
    // The search has to see every byte before a stream's place, as it does
    // a file's: the header of the chunk a place past the sound lies in is
    // behind that place.
    if (pChain && bStream && uNew > pChain->Fed())
        uNew = SeekWatchedStream(uNew);
    else
        pReader->Seek(uNew);
    uCurrent = uNew;
    DropHeld();
    pFailLater = nullptr;
}

uint64_t clWaveDataChunk::SeekWatchedStream(uint64_t uTarget)
{
    // Where the end is unknown, a chain runs at most kStreamTailBytes (and
    // a writer's zero bytes) to it: the one a place lies in began no
    // further before the place, and the search starts there when it stands
    // further back (kept aside until the move is made).
    std::unique_ptr<clChunkChain> pBefore;
    const clChunkChain::stBounds BoundsBefore = ChainBounds;
    const uint64_t uReach = kStreamTailBytes + 2 * clChunkChain::kMaxZeroTail;
    if (uResourceEnd == 0 && uTarget - pChain->Fed() > uReach)
    {
        pBefore = std::move(pChain);
        clChunkChain::stBounds Bounds = ChainBounds;
        Bounds.uFrom = uTarget - uReach;
        StartChain(Bounds);
    }
    // The part from where the search stands is asked of the server, and the
    // place the stream stood at is kept until the new one is reached: a
    // server that fails or is slow leaves the music where it was, and what
    // the search has seen meanwhile holds either way.
    pReader->HoldPlace(clStreamReader::MoveLimitMs());
    try
    {
        pReader->Seek(pChain->Fed());
        while (pChain && !pChain->IsDecided() && pChain->Fed() < uTarget)
        {
            vPiece.resize(sizePieceBytes);
            const size_t sizeWant = static_cast<size_t>(std::min<uint64_t>(vPiece.size(), uTarget - pChain->Fed()));
            const size_t sizeGot = ReadFully(pReader, vPiece.data(), sizeWant);
            pChain->Feed(vPiece.data(), sizeGot);
            if (sizeGot == sizeWant)
                continue;
            if (uResourceEnd != 0)
                throw clXStreamReader("clWaveDataChunk::Seek(): the stream ended before the place asked");
            // A stream of no given length ended before the place: the sound
            // ends there, or where the chunks before that end begin. Where
            // the search did not start far enough back for them, their end
            // is looked for as on a stream of known length.
            if (pBefore)
            {
                uEndShown = std::max(uEndShown, uEnd);
                WatchTail(pChain->Fed());
            }
            else
            {
                uResourceEnd = pChain->Fed();
                pChain->End();
            }
            break;
        }
        TakeDecision();
        vPiece = {};
        // Past where the sound was found to end, the sound has ended;
        // before it (the end the header states stands), the place is asked
        // for itself.
        uTarget = std::min(uTarget, ReadEnd());
        if (uTarget < ReadEnd() && pReader->Tell() != uTarget)
            pReader->Seek(uTarget);
    }
    catch (...)
    {
        vPiece = {};
        pReader->ReturnToHeldPlace();
        if (pBefore && uResourceEnd == 0)
        {
            pChain = std::move(pBefore);
            ChainBounds = BoundsBefore;
        }
        throw;
    }
    pReader->DropHeldPlace();
    return uTarget;
}

void clWaveDataChunk::SeekNext()
{
    // A file whose last chunk lacks its pad byte ends before the pad.
    const uint64_t uNext = uEnd + (uEnd & 1);
    pReader->Seek(bStream ? uNext : std::min(uNext, pReader->Size()));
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
