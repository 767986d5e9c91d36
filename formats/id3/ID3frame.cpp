// The frames of an ID3v2 tag: header by version, and the body of text, URL
// and picture frames decoded; every other body is kept as stored.
#include <cstring>
#include <string>

#include "formats/id3/ID3Text.h"
#include "formats/id3/ID3tag.h"

namespace
{

// The comparison stops at a zero in both, so a three-letter name matches an ID whose fourth byte
// ReadHeaderOf left at zero.
bool IsID(const unsigned char *ucID, const char *cpID)
{
    return std::strncmp(reinterpret_cast<const char *>(ucID), cpID, 4) == 0;
}

// How a text frame's encoding byte reads: ID3v2.4 knows UTF-8 (3) and keeps
// unknown values as bytes; the older versions know only 0 and UTF-16.
id3_text::Kind_e TextKind(int iMajor, uint8_t uEncoding)
{
    if (uEncoding == 0)
        return id3_text::TEXT_LATIN1;
    // An encoding of 3 therefore reads as UTF-16 in a version 3 frame but as plain bytes in a
    // version 4 one.
    if (uEncoding == 1 || uEncoding == 2 || iMajor != 4)
        return id3_text::TEXT_UTF16;
    return id3_text::TEXT_RAW;
}

}  // namespace

clID3frame::clID3frame()
    : ucID{0, 0, 0, 0}, uSize(0), uFlags(0), uEncoding(0), uPictureType(0)
{
}

// pucPos and uRemain are both input and output: they move past the frame when it parses and stay
// put when the constructor throws.
clID3frame::clID3frame(const unsigned char *&pucPos, uint64_t &uRemain) : clID3frame()
{
    ReadFrame(pucPos, uRemain, 4, "clID3frame");
}

clID3frame3::clID3frame3(const unsigned char *&pucPos, uint64_t &uRemain)
{
    ReadFrame(pucPos, uRemain, 3, "clID3frame3");
}

clID3frame2::clID3frame2(const unsigned char *&pucPos, uint64_t &uRemain)
{
    ReadFrame(pucPos, uRemain, 2, "clID3frame2");
}

clID3frame::~clID3frame() = default;

void clID3frame::Clear()
{
    clID3base::Clear();
    std::memset(ucID, 0, sizeof(ucID));
    uSize = 0;
    uFlags = 0;
    uEncoding = 0;
}

// Version 2 has a 6-byte header without flags, the others 10 bytes. The size is plain in versions
// 2 and 3 but synchsafe in 4: the bytes 00 00 02 01 mean 513 in version 3 and 257 in version 4.
void clID3frame::ReadHeaderOf(int iMajor)
{
    std::memset(ucID, 0, sizeof(ucID));
    if (iMajor == 2)
    {
        ReadBytes(ucID, 3);
        uSize = ReadWord24();
        uFlags = 0;
        return;
    }
    ReadBytes(ucID, 4);
    uSize = iMajor == 4 ? ReadSS4() : ReadDWord();
    uFlags = ReadWord();
}

void clID3frame::ReadHeader()
{
    ReadHeaderOf(4);
}

void clID3frame3::ReadHeader()
{
    ReadHeaderOf(3);
}

void clID3frame2::ReadHeader()
{
    ReadHeaderOf(2);
}

clString clID3frame::GetID() const
{
    const char cpID[5] = {char(ucID[0]), char(ucID[1]), char(ucID[2]), char(ucID[3]), '\0'};
    return clString(cpID);
}

clString clID3frame2::GetShortID() const
{
    const char cpID[4] = {char(ucID[0]), char(ucID[1]), char(ucID[2]), '\0'};
    return clString(cpID);
}

// Works on its own copy of the caller's position, reads the header, then picks a branch by ID.
// Each branch must consume exactly uSize bytes, because the next frame is looked for where this
// one stops.
void clID3frame::ReadFrame(const unsigned char *&pucPos, uint64_t &uRemain, int iMajor,
                           const char *cpClass)
{
    pucCursor = pucPos;
    uRemaining = uRemain;
    ReadHeaderOf(iMajor);
    if (uSize > uRemaining)
        XThrow<clXID3tag>(cpClass, cpClass, "insufficient data");

    const bool bShort = iMajor == 2;
    // The user-defined TXXX and TXX hold a description besides the value, so they go to the last
    // branch and stay as stored. The same goes for WXXX and WXX below.
    const bool bText = ucID[0] == 'T' && !IsID(ucID, bShort ? "TXX" : "TXXX");
    const bool bURL = ucID[0] == 'W' && !IsID(ucID, bShort ? "WXX" : "WXXX");
    if (bText)
    {
        uEncoding = ReadByte();
        // A size of 0 asks for more than any buffer holds and fails here.
        const uint64_t uValue = static_cast<uint64_t>(uSize) - 1;
        Need(uValue, "ReadBytes");
        // Room for the value and two closing zeros, without the encoding byte: a size of 6 gives 5
        // value bytes and a buffer of 7. Two zeros are needed to close UTF-16.
        unsigned char *pucData = static_cast<unsigned char *>(Data.SetSize(long(uSize) + 1));
        ReadBytes(pucData, uValue);
        pucData[uValue] = 0;
        pucData[uValue + 1] = 0;
        Text = id3_text::Decode(pucData, uValue, TextKind(iMajor, uEncoding));
    }
    else if (bURL)
    {
        // URL frames have no encoding byte, so the whole body is the value and one zero closes it.
        unsigned char *pucData = static_cast<unsigned char *>(Data.SetSize(long(uSize) + 1));
        ReadBytes(pucData, uSize);
        pucData[uSize] = 0;
        Text = id3_text::Decode(pucData, uSize, id3_text::TEXT_RAW);
    }
    else if (!bShort && IsID(ucID, "APIC"))
    {
        uEncoding = ReadByte();
        // 255 is neither 0, 1 nor 2, so ReadString takes the bytes up to a single zero as they
        // stand, whatever the description's encoding.
        const uint64_t uMime = ReadString(MimeType, 255);
        uPictureType = ReadByte();
        const uint64_t uDescription = ReadString(Text, uEncoding);
        // The 2 stands for the encoding and picture type bytes. The strings may have run past this
        // frame into the next, and without this check the subtraction below would wrap. With a
        // size of 100, "image/png" (10 with its zero) and an empty Latin-1 description (1), the
        // picture gets 87 bytes.
        if (2 + uMime + uDescription > uSize)
            XThrow<clXID3tag>(cpClass, cpClass, "header size mismatch");
        const uint64_t uPicture = uSize - (2 + uMime + uDescription);
        Need(uPicture, "ReadBytes");
        ReadBytes(Data.SetSize(long(uPicture)), uPicture);
    }
    else if (bShort && IsID(ucID, "PIC"))
    {
        uEncoding = ReadByte();
        // Braces fix the evaluation order from left to right, which keeps the three letters in
        // file order.
        char cpFormat[4] = {char(ReadByte()), char(ReadByte()), char(ReadByte()), '\0'};
        if (std::strcmp(cpFormat, "PNG") == 0)
            MimeType = "image/png";
        else if (std::strcmp(cpFormat, "JPG") == 0)
            MimeType = "image/jpeg";
        uPictureType = ReadByte();
        const uint64_t uDescription = ReadString(Text, uEncoding);
        // 5 is the encoding byte, three format letters and the picture type.
        if (5 + uDescription > uSize)
            XThrow<clXID3tag>(cpClass, cpClass, "header size mismatch");
        const uint64_t uPicture = uSize - (5 + uDescription);
        Need(uPicture, "ReadBytes");
        ReadBytes(Data.SetSize(long(uPicture)), uPicture);
    }
    else
    {
        ReadBytes(Data.SetSize(long(uSize)), uSize);
    }

    // Reached only when the whole frame was read, so a throw leaves the caller's position where it
    // was.
    pucPos = pucCursor;
    uRemain = uRemaining;
    // The buffer belongs to the caller and is gone after the parse.
    clID3base::Clear();
}
