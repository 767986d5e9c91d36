// The reader of one 1-bit DSD file behind the DSD transport. Whatever the
// container stores, sound data leaves a reader byte-interleaved (one byte a
// channel in turn, the earliest sample in bit 7), with the file's channels or
// spread into the engine's six-channel 5.1 frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "base/Exception.h"

class clStreamReader;
class clID3tag;

class clSourceDSD
{
public:
    clSourceDSD();
    clSourceDSD(const clSourceDSD &) = delete;
    clSourceDSD &operator=(const clSourceDSD &) = delete;
    virtual ~clSourceDSD();

    // Takes the stream over (also when the open fails) and stands at the
    // first byte of sound data.
    virtual void Open(clStreamReader *pStream) = 0;
    virtual void Close() = 0;
    // Up to sizeBuffer bytes of byte-interleaved sound data in the file's
    // channel count and order; 0 at the end of the data.
    virtual uint64_t Read(unsigned char *pucBuffer, uint64_t sizeBuffer) = 0;
    // The same spread into six-byte 5.1 frames; slots no channel reaches
    // hold 0xAA.
    virtual uint64_t Read_5_1(unsigned char *pucBuffer, uint64_t sizeBuffer) = 0;
    // Bytes a channel of one transport block.
    virtual uint32_t GetBlockSize() = 0;
    virtual uint32_t GetSampleRate() = 0;
    virtual uint32_t GetChannels() = 0;
    // Samples of all channels together.
    virtual uint64_t GetSampleCount() = 0;
    // Samples per channel.
    virtual uint64_t GetFrameCount() = 0;
    virtual uint64_t SeekSample(uint64_t uSample) = 0;
    virtual uint64_t SeekFrame(uint64_t uFrame) = 0;
    // Bytes of sound data before the stream's offset.
    virtual uint64_t GetPosition() = 0;
    virtual uint64_t GetDataSize() = 0;
    virtual bool IsCompressed() { return false; }
    virtual clID3tag *GetTag() { return nullptr; }
    // Why the file's tag could not be read (the parser's words), empty when
    // it was or there is none; such a tag is passed over and holds nothing.
    virtual std::string GetTagDamage() const { return std::string(); }
    // A stream that broke off inside a read: the bytes that came before the
    // break are delivered by that read, and the break is thrown here, once,
    // for the transport to tell. Nothing when there was none.
    void ThrowBreak();
    // Up to sizeBytes in as many reads as the stream takes. A break after
    // some bytes came ends the read there and is kept in pKeep for
    // ThrowBreak; one before any is thrown at once, and so is a read given
    // up for another thread.
    static size_t ReadUpToBreak(clStreamReader *pStream, void *pBuffer, size_t sizeBytes, std::exception_ptr &pKeep);

    void ReverseBits(unsigned char *pucBuffer, uint64_t uCount) const;
    void ReverseBits(unsigned char *pucDest, const unsigned char *pucSrc, uint64_t uCount) const;
    uint8_t Reversed(uint8_t ucByte) const { return aucReverse[ucByte]; }

    // Moves byte frames between channel layouts: source channel c of frame j
    // goes to dest[puMap[c] + j x uDestChannels]. A map entry at or beyond
    // uDestChannels drops that channel; untouched destination bytes stay.
    // Runs the copy of the processor's instruction-set tier.
    static void Deinterleave(unsigned char *pucDest, const unsigned char *pucSrc, uint64_t uFrames,
                             const uint32_t *puMap, uint32_t uDestChannels, uint32_t uSrcChannels);

    // The map entry that drops a channel.
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    // The DSD idle pattern: bytes that carry no sound.
    static constexpr unsigned char kSilence = 0xAA;

protected:
    // See ThrowBreak.
    std::exception_ptr pBreak;
    unsigned char aucReverse[256];
    uint64_t uCurrentFrame;
};

// The instruction-set copies of Deinterleave, for the tests and benchmarks:
// every copy gives the same bytes.
using dsd_deinterleave_fn = void (*)(unsigned char *, const unsigned char *, uint64_t, const uint32_t *,
                                     uint32_t, uint32_t);
void dsd_deinterleave_baseline(unsigned char *, const unsigned char *, uint64_t, const uint32_t *, uint32_t,
                               uint32_t);
void dsd_deinterleave_avx2(unsigned char *, const unsigned char *, uint64_t, const uint32_t *, uint32_t,
                           uint32_t);
void dsd_deinterleave_avx512(unsigned char *, const unsigned char *, uint64_t, const uint32_t *, uint32_t,
                             uint32_t);
