// ID3v2.2, 2.3 and 2.4 tags held in memory: the frames, and the few answers
// the player wants of them (title, artist, performer, album, track number,
// front picture). Read only; unsynchronised tags give no frames and frame
// flags are not interpreted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "base/Alloc.h"
#include "base/Exception.h"
#include "base/String.h"

// A reading cursor over a caller's buffer. Every reader checks the bytes
// left first and consumes nothing when too few remain.
class clID3base
{
public:
    clID3base() : pucCursor(nullptr), uRemaining(0) {}
    virtual void Clear();
    virtual ~clID3base();

    uint8_t ReadByte();
    uint16_t ReadWord();
    uint32_t ReadWord24();
    uint32_t ReadDWord();
    uint32_t ReadSS3();
    uint32_t ReadSS4();
    uint32_t ReadSS5();
    void ReadBytes(void *pDest, uint64_t uCount);
    // A zero-terminated string in the encoding (0 Latin-1, 1 and 2 UTF-16,
    // anything else bytes as they stand); returns the bytes consumed,
    // terminator included.
    uint64_t ReadString(clString &strTarget, uint8_t uEncoding);

    // A synchsafe integer: 7 bits a byte, most significant first; the result
    // keeps 32 bits.
    static uint32_t SS2Int32(const unsigned char *pucBytes, unsigned uCount);

protected:
    // Throws "clID3base::<method>(): not enough data left" when fewer than
    // uCount bytes remain.
    void Need(uint64_t uCount, const char *cpMethod) const;

    const unsigned char *pucCursor;
    uint64_t uRemaining;

private:
    uint32_t ReadSS(unsigned uCount, const char *cpMethod);
};

// One frame as laid out in an ID3v2.4 tag.
class clID3frame : public clID3base
{
public:
    clID3frame();
    // Reads one whole frame at pucPos; only a frame read completely moves
    // pucPos and uRemain on.
    clID3frame(const unsigned char *&pucPos, uint64_t &uRemain);
    void Clear() override;
    ~clID3frame() override;

    virtual void ReadHeader();
    virtual clString GetID() const;
    virtual const clAlloc &GetData() const { return Data; }
    virtual const clString &GetText() const { return Text; }
    virtual const clString &GetMimeType() const { return MimeType; }
    virtual uint8_t GetPictureType() const { return uPictureType; }

protected:
    // Header and body for the tag's major version; cpClass names the
    // constructor in the messages.
    void ReadFrame(const unsigned char *&pucPos, uint64_t &uRemain, int iMajor,
                   const char *cpClass);
    void ReadHeaderOf(int iMajor);

    unsigned char ucID[4];
    uint32_t uSize;
    uint16_t uFlags;
    uint8_t uEncoding;
    uint8_t uPictureType;
    clAlloc Data;
    clString Text;
    clString MimeType;
};

// ID3v2.3: plain 32-bit frame sizes; every encoding but 0 is UTF-16.
class clID3frame3 : public clID3frame
{
public:
    clID3frame3() = default;
    clID3frame3(const unsigned char *&pucPos, uint64_t &uRemain);
    void ReadHeader() override;
};

// ID3v2.2: 3-byte identifiers and sizes, no flags, "PIC" pictures.
class clID3frame2 : public clID3frame
{
public:
    clID3frame2() = default;
    clID3frame2(const unsigned char *&pucPos, uint64_t &uRemain);
    void ReadHeader() override;
    virtual clString GetShortID() const;
};

class clID3tag : public clID3base
{
public:
    clID3tag();
    void Clear() override;
    ~clID3tag() override;
    clID3tag(const clID3tag &) = delete;
    clID3tag &operator=(const clID3tag &) = delete;

    // Drops what an earlier parse found, then reads the tag. The buffer is
    // needed only during the call.
    void Parse(const unsigned char *pucData, uint64_t uSize);

    clString GetTitle() const;
    clString GetArtist() const;
    clString GetPerformer() const;
    clString GetAlbum() const;
    int GetTrack() const;
    // The first "APIC" (else "PIC") frame of picture type 0 or 3; the
    // pointers live until the next Parse or Clear.
    const char *GetPictureMimeType() const;
    uint64_t GetPictureSize() const;
    const unsigned char *GetPicture() const;

    uint16_t GetVersion() const { return uVersion; }
    uint8_t GetFlags() const { return uFlags; }
    uint32_t GetTagSize() const { return uTagSize; }
    size_t GetFrameCount() const { return mapFrames.size(); }
    uint32_t GetFooterSize() const { return uFooterSize; }

private:
    // The first frame with the identifier in tag order, null when none.
    const clID3frame *Find(const char *cpID) const;
    const clString *FirstText(std::initializer_list<const char *> IDs) const;
    const clID3frame *Picture() const;
    void ReadExtendedHeader(int iMajor);
    void ReadFooter(const unsigned char *pucData, uint64_t uSize);

    unsigned char ucID[3];
    uint16_t uVersion;
    uint8_t uFlags;
    uint32_t uTagSize;
    uint32_t uExtSize;
    uint8_t uExtFlagBytes;
    uint8_t uExtFlags;
    uint32_t uCRC;
    uint8_t uRestrictions;
    unsigned char ucFooterID[3];
    uint16_t uFooterVersion;
    uint8_t uFooterFlags;
    uint32_t uFooterSize;
    std::multimap<clString, std::unique_ptr<clID3frame>> mapFrames;
};
