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

    // At most the bytes left before the end of the samples; the reader is
    // assumed to stand at the current position.
    size_t Read(void *pBuffer, size_t sizeBytes);
    // Byte offset into the samples; must lie below the chunk's size.
    void Seek(uint64_t sizeNewPos);
    // To the header of the next chunk.
    void SeekNext();

    uint64_t GetStart() const { return uStart; }
    uint64_t GetEnd() const { return uEnd; }
    uint64_t GetCurrent() const { return uCurrent; }
    // Bytes of sample data.
    uint64_t GetDataSize() const { return uEnd - uStart; }
    // Writers into a pipe cannot go back to fill in the size and leave a
    // stand-in for "as long as it goes" (0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFF000).
    bool IsSizeUnknown() const;
    // The samples of an unknown size run to the end of the file.
    void EndAt(uint64_t uFileSize);
    // The stated size runs past uResourceEnd, the end of the file or of the
    // stream: where whole chunks follow the sound up to that end, the sound
    // ends where the first of them begins. A file's tail is looked at now;
    // a stream's as it is read. uFrameBytes: the size of one frame (a chunk
    // after the sound starts on a whole frame, or the pad byte after it).
    void FindChunksAfter(uint64_t uResourceEnd, unsigned uFrameBytes);
    // A chunk was found after the sound, inside the size the header gives it.
    bool EndsAtChunk() const { return bEndsAtChunk; }

private:
    // Whether the sound can end at uAt: a whole frame (or one more, the pad
    // byte of an odd size) from its start.
    bool IsFrameEdge(uint64_t uAt) const;
    // Read of a stream whose end is watched: up to sizeBytes, a header's
    // worth held ahead, so that a chunk's start is seen before its bytes
    // are delivered.
    size_t ReadWatched(void *pBuffer, size_t sizeBytes);
    // Reads ahead until the bytes held reach uTo (or the stream's end).
    void Hold(uint64_t uTo);

    // See FindChunksAfter: the end of the stream being watched (0: none).
    uint64_t uWatchEnd = 0;
    unsigned uFrame = 1;
    bool bEndsAtChunk = false;
    // Bytes read from a watched stream and not yet delivered, from uCurrent.
    std::vector<unsigned char> vAhead;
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
