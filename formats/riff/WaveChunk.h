// The container structure of RIFF/WAVE (little-endian) and AIFF (big-endian)
// files: a main chunk owning its sub-chunks, of which the format, data and
// ID3 chunks are interpreted and every other one is recorded and skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/String.h"
#include "formats/id3/ID3tag.h"
#include "formats/riff/ChunkChain.h"

class clStreamReader;

// A file of a kind the reader knows and does not read (compressed AIFF,
// 8-bit samples): the detail of its message says which, in a person's words.
class clXWaveNotRead : public clXWave
{
public:
    using clXWave::clXWave;
};

class clWaveChunk
{
public:
    clWaveChunk();
    // A chunk that is only recorded: its body and pad byte are skipped.
    clWaveChunk(const uint64_t &uHeader, clStreamReader *pReader, bool bBigEndian);
    virtual ~clWaveChunk();
    clWaveChunk(const clWaveChunk &) = delete;
    clWaveChunk &operator=(const clWaveChunk &) = delete;

    // The first sub-chunk in file order with this id; null when none.
    clWaveChunk *GetSubChunkById(const char *cpID) const;

    const clString &GetID() const { return strID; }
    uint64_t GetSize() const { return sizeChunk; }
    const std::vector<std::unique_ptr<clWaveChunk>> &GetSubChunks() const { return vSubChunks; }

protected:
    // Id and size from the raw header, the size in the form's byte order.
    void SetHeader(const uint64_t &uHeader, bool bBigEndian);

    clString strID;
    uint64_t sizeChunk;
    uint64_t uHeaderRaw;
    std::vector<std::unique_ptr<clWaveChunk>> vSubChunks;
};

class clWaveMainChunk : public clWaveChunk
{
public:
    // Walks the whole file (or, on a stream, up to the first sample).
    explicit clWaveMainChunk(clStreamReader *pReader);
    ~clWaveMainChunk() override;

    // 1 WAVE, 2 AIFF, 0 neither.
    int GetType() const;

private:
    bool bWave;
    bool bAIFF;
    unsigned char ucWaveType[4];
    unsigned char ucAIFFType[4];
};

class clWaveFormatChunk : public clWaveChunk
{
public:
    clWaveFormatChunk(const uint64_t &uHeader, clStreamReader *pReader, bool bBigEndian);
    ~clWaveFormatChunk() override;

    // 1 "fmt " record, 2 "COMM" record, 0 none.
    int GetType() const;
    uint16_t GetChannels() const;
    uint32_t GetSampleRate() const;
    // The rate as the record states it, without the range checks of
    // GetSampleRate: what a refusal names.
    uint64_t GetStatedRate() const;
    // Bytes a sample occupies in the file: (bits + 7) / 8 of the container.
    uint16_t GetSampleSize() const;
    // Significant bits: the valid bits of an extensible format, else the
    // container's bits.
    uint16_t GetBits() const;
    bool IsFloat() const;
    uint16_t GetFormatTag() const;

    // The integer part of an 80-bit IEEE extended value (AIFF sample rate).
    static uint32_t Ext2Int(const unsigned char *pucExt80);
    // The same without limits: the integer part, 0 below 1, UINT64_MAX from 2^64.
    static uint64_t Ext2Value(const unsigned char *pucExt80);

private:
    uint16_t FmtWord(size_t sizeOffset) const;
    uint16_t ContainerBits() const;

    bool bFmt;
    bool bComm;
    unsigned char ucFmt[40];
    unsigned char ucComm[18];
};

class clWaveDataChunk : public clWaveChunk
{
public:
    clWaveDataChunk(const uint64_t &uHeader, clStreamReader *pReader, bool bBigEndian);
    ~clWaveDataChunk() override;

    // At most the bytes left before the end of the samples, whole frames
    // up to the end; the reader is assumed to stand at the current position.
    size_t Read(void *pBuffer, size_t sizeBytes);
    // Byte offset into the samples; must lie below their size. A place past
    // the sound ends the reads; with bFileEndRefused, one past the end of a
    // file shorter than its header says is refused instead, as the file
    // cannot give it (a place asked for itself, not a step to the end).
    void Seek(uint64_t sizeNewPos, bool bFileEndRefused = false);
    // To the header of the next chunk.
    void SeekNext();

    uint64_t GetStart() const { return uStart; }
    uint64_t GetEnd() const { return uEnd; }
    uint64_t GetCurrent() const { return uCurrent; }
    // Bytes of sample data, as far as known (see SettleEnd).
    uint64_t GetDataSize() const { return uEnd - uStart; }
    // The size of one frame: the sound ends on a whole one.
    void SetFrameBytes(unsigned uBytes);
    // Writers into a pipe cannot go back to fill in the size and leave a
    // stand-in for "as long as it goes": 0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFF000,
    // sox's whole frames below 0x7FFFF000 (WAV) or 0x7F000000 (AIFF), and
    // ffmpeg's empty SSND.
    bool IsSizeUnknown() const;
    // The samples of an unknown size run to the end of the file.
    void EndAt(uint64_t uFileSize);
    // Where the stated end cannot be trusted (past uResourceEnd, the end of
    // the file or stream; a stand-in; on a stream, inside it), the sound
    // ends where whole chunks that run to uResourceEnd begin, if any do. The
    // last part of the file (kTailBytes) or stream (kStreamTailBytes) is
    // looked at as the reading gets there, never at the open: the sound
    // before it plays at once. On a stream of no given length (0), a
    // stand-in size has the chunks looked for all along it.
    void WatchTail(uint64_t uResourceEnd);
    // The header after a stated end inside the file is no whole chunk: the
    // end may fall inside the chunks after the sound, and is looked at as
    // one past the end is.
    void DoubtStatedEnd();
    // Decides where the sound ends now, for a caller that sizes a buffer
    // by it (a file's tail is read at once; a stream is left as it is).
    void SettleEnd();
    // A chunk was found after the sound, inside the size the header gives it.
    bool EndsAtChunk() const { return bEndsAtChunk; }
    // ... and the end the header gives lies inside the file, not past it.
    bool StatedEndInside() const { return bStatedInside; }

    // How far before the end of a file chunks after the sound are looked
    // for: the largest tag the player reads, and a little more.
    static const uint64_t kTailBytes;
    // ... and before the end of a stream, whose bytes are held back until
    // told apart (it is read ahead from twice as far before its end): room
    // for the pictures tags carry, at a cost in memory a player can bear.
    static const uint64_t kStreamTailBytes;

private:
    uint64_t WholeFrames(uint64_t uAt) const;
    // Where the chunks after the sound are looked for from.
    uint64_t TailFrom() const;
    // Where the reads end as far as known, whole frames.
    uint64_t ReadEnd() const;
    // Bytes below this are sound whatever the search still finds.
    uint64_t SureEnd() const;
    void StartChain(const clChunkChain::stBounds &Bounds);
    // A stream's seek to uTarget past the bytes the search has seen: it
    // reads them first; the place the seek lands at (the sound's end where
    // that comes first).
    uint64_t SeekWatchedStream(uint64_t uTarget);
    // Takes the search's decision once it is made.
    void TakeDecision();
    // Feeds the search the file's bytes up to uTo, a piece at a time.
    void FeedFile(uint64_t uTo);
    size_t ReadFile(void *pBuffer, size_t sizeWant);
    size_t ReadFileWatched(void *pBuffer, size_t sizeWant);
    // Read of a stream through the bytes held: those of a partial frame
    // until the rest comes, and where the end is watched, those the search
    // cannot yet tell from a chunk's.
    size_t ReadStream(void *pBuffer, size_t sizeWant);
    // Reads ahead until the bytes held reach uTo (or the stream's end);
    // bSome: only what has come, at least a byte.
    void Hold(uint64_t uTo, bool bSome = false);
    size_t Held() const { return sizeAheadTo - sizeAheadFrom; }
    void DropHeld();

    unsigned uFrame = 1;
    // The end of the file or stream the search runs to (0: unknown, until
    // a stream of no given length ends).
    uint64_t uResourceEnd = 0;
    // The search while it has not decided, and what it was started with.
    std::unique_ptr<clChunkChain> pChain;
    clChunkChain::stBounds ChainBounds;
    bool bStream = false;
    bool bEndsAtChunk = false;
    bool bStatedInside = false;
    // The end as known before the chunks were found after the sound.
    uint64_t uEndShown = 0;
    // The size as the header gives it (EndAt and the search change sizeChunk).
    uint64_t uStatedChunk = 0;
    // Bytes read from a stream and not yet delivered, from uCurrent: those
    // of vAhead from sizeAheadFrom to sizeAheadTo.
    std::vector<unsigned char> vAhead;
    size_t sizeAheadFrom = 0;
    size_t sizeAheadTo = 0;
    // A piece of a file's tail on its way to the search.
    std::vector<unsigned char> vPiece;
    // The break of a watched stream, told once what was held has played.
    std::exception_ptr pFailLater;
    unsigned char ucSSND[8];   // AIFF offset and block size, kept as read
    uint64_t uStart;
    uint64_t uCurrent;
    uint64_t uEnd;
    clStreamReader *pReader;
};

class clWaveTagChunk : public clWaveChunk
{
public:
    clWaveTagChunk(const uint64_t &uHeader, clStreamReader *pReader, bool bBigEndian);
    ~clWaveTagChunk() override;

    // Why the tag could not be read (the parser's words), empty when it
    // was; such a tag is passed over and holds nothing.
    const std::string &GetDamage() const { return strDamage; }

    clID3tag Tag;

private:
    std::vector<unsigned char> vBody;
    std::string strDamage;
};
