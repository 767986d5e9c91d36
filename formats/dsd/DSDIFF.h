// DSDIFF files: an "FRM8" form of type "DSD " with big-endian chunks and 64-bit
// sizes. The chunk objects parse the form; clDSDIFF hands the "DSD " sound
// data out byte-interleaved in the standard channel order or in the 5.1 frame.
// "DST " compressed sound is recognised and refused, not decoded.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <exception>
#include <string>
#include <memory>
#include <vector>

#include "base/Alloc.h"
#include "base/String.h"
#include "formats/dsd/SourceDSD.h"
#include "formats/id3/ID3tag.h"

class clDSDIFFChunk
{
public:
#pragma pack(push, 1)
    struct _header
    {
        char acID[4];
        uint64_t uSize;   // host order once read
    };
#pragma pack(pop)
    static_assert(sizeof(_header) == 12);

    clDSDIFFChunk();
    // From a raw 12-byte header as stored in the file.
    explicit clDSDIFFChunk(const unsigned char *pucRaw);
    virtual ~clDSDIFFChunk();

    void SetHeader(const _header &HeaderP);
    const _header &GetHeader() const { return Header; }
    const char *GetPrintableID() const { return acPrintID; }
    uint64_t GetSize() const { return Header.uSize; }

    // A header from 12 raw bytes (size converted to host order).
    static _header Decode(const unsigned char *pucRaw);

protected:
    char acPrintID[5];
    _header Header;
};

class clDSDIFFVersChunk : public clDSDIFFChunk
{
public:
    // Bytes consumed.
    uint64_t Read(clStreamReader *pStream);
    uint32_t GetVersion() const { return uVersion; }

private:
    uint32_t uVersion = 0;
};

class clDSDIFFPropChunk : public clDSDIFFChunk
{
public:
    clDSDIFFPropChunk();
    ~clDSDIFFPropChunk() override;

    // Bytes of the body consumed (the header not counted).
    uint64_t Read(clStreamReader *pStream);
    // Back to "nothing parsed".
    void Clear();

    uint32_t GetSampleRate() const { return uSampleRate; }
    uint16_t GetChannels() const { return sChannels.channels; }
    clString GetChannelId(unsigned uChIdx) const;
    // 0 "DSD ", 1 "DST ".
    int GetCompression() const;
    bool IsDST() const { return std::memcmp(acCompression, "DST ", 4) == 0; }
    clString GetCompressionName() const;
    double GetStartTime() const;
    void GetStartTime(int *piHours, int *piMinutes, int *piSeconds, int *piSamples) const;
    // 0 stereo, 1 five channels, 2 5.1.
    int GetSpeakerConfig() const;
    const uint32_t *GetStandardMap() const { return vStandardMap.data(); }
    const uint32_t *GetMap51() const { return vMap51.data(); }

private:
    void BuildMaps();

    char acPropType[4];
    uint32_t uSampleRate;
    struct
    {
        uint16_t channels;
        std::vector<std::array<char, 4>> ids;
    } sChannels;
    char acCompression[4];
    uint8_t uNameLength;
    std::string strName;
    uint16_t uHours;
    uint8_t uMinutes;
    uint8_t uSeconds;
    uint32_t uSamples;
    uint16_t uSpeakerConfig;
    std::vector<uint32_t> vStandardMap;
    std::vector<uint32_t> vMap51;
};

class clDSDIFFDataChunk : public clDSDIFFChunk
{
public:
    // Remembers the stream and the data start; skips the sound data unless
    // the stream is live. Returns the bytes skipped.
    uint64_t Open(clStreamReader *pStreamP);
    void Release() { pStream = nullptr; }
    void Clear();
    // Up to sizeBuffer bytes of the sound data; a break of the stream after
    // some came is kept in pBreak (see clSourceDSD::ThrowBreak).
    uint64_t Raw(unsigned char *pucBuffer, uint64_t sizeBuffer, std::exception_ptr &pBreak);
    void Seek(uint64_t uSample);
    uint64_t GetSampleCount() const { return Header.uSize * 8; }
    uint64_t GetPosition() const { return uPosition; }
    uint64_t GetSize() const { return Header.uSize; }
    uint64_t GetDataStart() const { return uDataStart; }
    bool HasData() const { return bFound; }

private:
    clStreamReader *pStream = nullptr;   // borrowed from the clDSDIFF
    uint64_t uPosition = 0;
    uint64_t uDataStart = 0;
    bool bFound = false;
};

class clDSDIFFFormChunk : public clDSDIFFChunk
{
public:
    void Read(clStreamReader *pStream);
    void Clear();

    clDSDIFFVersChunk Version;
    clDSDIFFPropChunk Properties;
    clDSDIFFDataChunk SoundData;
    clID3tag Tag;
    // Why Tag could not be read, empty when it was or there is none.
    std::string strTagDamage;

private:
    void ParseTag(clStreamReader *pStream, uint64_t uSize);

    char acFormType[4] = {};
};

class clDSDIFF : public clSourceDSD
{
public:
    clDSDIFF();
    ~clDSDIFF() override;

    void Open(clStreamReader *pStreamP) override;
    void Close() override;
    uint64_t Read(unsigned char *pucBuffer, uint64_t sizeBuffer) override;
    uint64_t Read_5_1(unsigned char *pucBuffer, uint64_t sizeBuffer) override;
    uint32_t GetBlockSize() override { return Form.Properties.GetSampleRate() / 600; }
    uint32_t GetSampleRate() override { return Form.Properties.GetSampleRate(); }
    uint32_t GetChannels() override { return Form.Properties.GetChannels(); }
    uint64_t GetSampleCount() override { return Form.SoundData.GetSampleCount(); }
    uint64_t GetFrameCount() override;
    uint64_t SeekSample(uint64_t uSample) override;
    uint64_t SeekFrame(uint64_t uFrame) override;
    uint64_t GetPosition() override { return Form.SoundData.GetPosition(); }
    uint64_t GetDataSize() override { return Form.SoundData.GetSize(); }
    bool IsCompressed() override;
    clID3tag *GetTag() override { return &Form.Tag; }
    std::string GetTagDamage() const override { return Form.strTagDamage; }

    const clDSDIFFFormChunk &GetForm() const { return Form; }

private:
    std::unique_ptr<clStreamReader> pStream;
    clAlignedAlloc ReadBuffer;
    clDSDIFFFormChunk Form;
};
