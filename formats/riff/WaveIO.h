// Samples of a RIFF/WAVE or AIFF source: the chunk tree over a byte stream,
// and the data chunk's interleaved samples as floats scaled to -1 .. +1 or
// as 32-bit integers right-justified to their significant bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/Alloc.h"
#include "formats/riff/WaveChunk.h"

class clDSPOp;
class clStreamReader;

class clWaveIO
{
public:
    clWaveIO();
    virtual ~clWaveIO();
    clWaveIO(const clWaveIO &) = delete;
    clWaveIO &operator=(const clWaveIO &) = delete;

    // Takes the reader over (also when the open fails) and walks its
    // chunks; a format the reads cannot deliver is refused here.
    virtual void Open(clStreamReader *pReader);
    virtual void Close();
    // Up to sizeCount samples (interleaved, all channels) from the current
    // position; whole samples delivered, 0 at the end of the data.
    virtual size_t Read(float *pfDst, size_t sizeCount);
    virtual size_t Read(int *piDst, size_t sizeCount);

    clWaveMainChunk *GetMainChunk() const;
    clWaveFormatChunk *GetFormatChunk() const;
    clWaveDataChunk *GetDataChunk() const;
    clWaveTagChunk *GetTagChunk() const;
    clID3tag *GetTag() const;

    // Where the size the header gives cannot be trusted, these settle where
    // the sound ends first (a file's tail is read at once).
    uint64_t GetSampleCount() const;
    uint64_t GetFrameCount() const;
    // The frames as far as known without reading ahead: what the header
    // gives, or up to the end of the file where that cannot be trusted;
    // the reads may end sooner, where chunks are found after the sound.
    uint64_t GetFrameCountSoFar() const;
    void SeekSample(uint64_t uSample);
    void SeekFrame(uint64_t uFrame, bool bFileEndRefused = false);

private:
    // Reads the raw bytes of up to sizeCount samples into pBuffer; returns
    // whole samples, byte-swapped to host order for AIFF.
    size_t ReadRaw(void *pBuffer, size_t sizeCount, unsigned uSampleSize);
    void *ScratchBuffer(size_t sizeBytes);
    void CheckFormat() const;

    clDSPAlloc Scratch;
    std::unique_ptr<clDSPOp> pDSP;
    std::unique_ptr<clStreamReader> pReader;
    std::unique_ptr<clWaveMainChunk> MainChunk;
    clWaveFormatChunk *pFormat;
    clWaveDataChunk *pData;
    clWaveTagChunk *pTagChunk;
};
