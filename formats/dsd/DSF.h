// DSF files: little-endian "DSD ", "fmt " and "data" chunks, the sound data in
// groups of one block a channel (least significant bit first unless the file
// says 8 bits per sample), and an optional ID3v2 tag at the end. Reads from a
// byte stream and writes to a local file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Alloc.h"
#include "base/FileIO.h"
#include "formats/dsd/SourceDSD.h"
#include "formats/id3/ID3tag.h"

// Reading fills Head, Fmt and Data from the stream, writing fills the same three from the setters,
// and the inline getters answer from them, so they hold no meaningful answer before Open or
// Create.
class clDSF : public clSourceDSD
{
public:
#pragma pack(push, 1)
    // Packed to match the file byte for byte: 4 + 8 + 8 + 8 = 28. With natural alignment the
    // compiler would put 4 bytes after acID and every later field would shift.
    struct _dsd_chunk
    {
        char acID[4];
        uint64_t uChunkSize;
        uint64_t uFileSize;
        uint64_t uMetadataOffset;
    };
    // 4 + 8 + 6 x 4 + 8 + 2 x 4 = 52 bytes when packed.
    struct _fmt_chunk
    {
        char acID[4];
        uint64_t uChunkSize;
        uint32_t uVersion;
        uint32_t uFormatID;
        uint32_t uChannelType;
        uint32_t uChannels;
        uint32_t uSampleRate;
        uint32_t uBitsPerSample;
        // Counted per channel: GetFrameCount returns it as it stands, GetSampleCount multiplies it
        // by the channels.
        uint64_t uSampleCount;
        // Bytes of one channel's block, not of the whole group.
        uint32_t uBlockSize;
        uint32_t uReserved;
    };
    struct _data_chunk
    {
        char acID[4];
        // Counts this 12-byte header as well as the sound data; SoundBytes takes the header off.
        uint64_t uChunkSize;
    };
#pragma pack(pop)
    static_assert(sizeof(_dsd_chunk) == 28 && sizeof(_fmt_chunk) == 52 && sizeof(_data_chunk) == 12);

    clDSF();
    ~clDSF() override;

    void Open(clStreamReader *pStream) override;
    void Close() override;
    uint64_t Read(unsigned char *pucBuffer, uint64_t sizeBuffer) override;
    uint64_t Read_5_1(unsigned char *pucBuffer, uint64_t sizeBuffer) override;
    uint32_t GetBlockSize() override { return Fmt.uBlockSize; }
    uint32_t GetSampleRate() override { return Fmt.uSampleRate; }
    uint32_t GetChannels() override { return Fmt.uChannels; }
    uint64_t GetSampleCount() override { return Fmt.uSampleCount * Fmt.uChannels; }
    uint64_t GetFrameCount() override { return Fmt.uSampleCount; }
    uint64_t SeekSample(uint64_t uSample) override;
    uint64_t SeekFrame(uint64_t uFrame) override;
    uint64_t GetPosition() override { return uPosition; }
    // The division comes first, so each channel counts whole bytes only: 20 samples in 2 channels
    // give 2 x 2 = 4 bytes, not 5.
    uint64_t GetDataSize() override { return Fmt.uChannels * (Fmt.uSampleCount / 8); }
    // Points at a member, so it is never null, must not be deleted, and dies with this object.
    clID3tag *GetTag() override { return &Tag; }
    std::string GetTagDamage() const override { return strTagDamage; }

    // Writing: Create, the setters, Write for every group, WriteTag, and
    // SetSampleCount last (it writes the final headers).
    virtual void Create(const char *cpPath, uint32_t uSampleRate, uint32_t uChannels);
    virtual void SetSampleCount(uint64_t uSamples);
    virtual uint64_t Write(const unsigned char *pucData, uint64_t sizeData);
    virtual uint64_t WriteTag(const unsigned char *pucData, uint64_t sizeData);
    // This setter and the ones below change only the fields in memory; the file sees them when
    // headers are written.
    virtual void SetSampleRate(uint32_t uRate) { Fmt.uSampleRate = uRate; }
    virtual void SetChannels(uint32_t uChannels) { Fmt.uChannels = uChannels; }
    virtual void SetChannelType(uint32_t uType) { Fmt.uChannelType = uType; }
    virtual void SetMSB(bool bMSB) { bMSBFirst = bMSB; }

    void WriteHeaders();

    uint32_t GetChannelType() const { return Fmt.uChannelType; }
    bool IsMSB() const { return bMSBFirst; }
    const _dsd_chunk &GetHeader() const { return Head; }
    const _fmt_chunk &GetFormat() const { return Fmt; }
    const _data_chunk &GetDataHeader() const { return Data; }

private:
    void ReadHeaders();
    void ReadExact(void *pBuffer, size_t sizeBytes);
    void ReadTag(uint64_t uStart, uint64_t uEnd);
    void RearrangeData(unsigned char *pucDest, const unsigned char *pucSrc, uint64_t sizeBytes);
    uint64_t Seek(uint64_t uSample, const char *cpMethod);
    // Widened before the multiplication so that it is done in 64 bits; blocks of 4096 in 2
    // channels give 8192.
    uint64_t GroupSize() const { return static_cast<uint64_t>(Fmt.uBlockSize) * Fmt.uChannels; }
    // Needs a chunk size of at least 12: the subtraction is unsigned and would wrap to a huge
    // count below that.
    uint64_t SoundBytes() const { return Data.uChunkSize - sizeof(_data_chunk); }

    bool bMSBFirst;
    uint64_t uDataStart;
    uint64_t uPosition;
    _dsd_chunk Head;
    _fmt_chunk Fmt;
    _data_chunk Data;
    std::unique_ptr<clStreamReader> pStream;
    clAlloc TagBuffer;
    clAlignedAlloc Buffer;
    clAlignedAlloc Buffer51;
    clFileIO Output;
    clID3tag Tag;
    std::string strTagDamage;
};
