// The ID3v2 tag: header, extended header, frames and footer, and the answers
// the transports read from it.
#include <climits>
#include <cstring>

#include "formats/id3/ID3tag.h"

namespace
{

constexpr uint8_t FLAG_UNSYNC = 0x80;
constexpr uint8_t FLAG_EXTENDED = 0x40;
constexpr uint8_t FLAG_FOOTER = 0x10;
constexpr uint8_t EXT_UPDATE = 0x40;
constexpr uint8_t EXT_CRC = 0x20;
constexpr uint8_t EXT_RESTRICTIONS = 0x10;

// Real tags hold tens of frames. Each frame costs a few hundred bytes of
// bookkeeping, so a crafted tag of tiny frames must not turn into gigabytes.
constexpr size_t sizeMaxFrames = 10000;

}  // namespace

clID3tag::clID3tag()
{
    Clear();
}

clID3tag::~clID3tag() = default;

// Destroys the frames too, so pointers handed out by Find, FirstText, GetPicture and
// GetPictureMimeType end here.
void clID3tag::Clear()
{
    clID3base::Clear();
    std::memset(ucID, 0, sizeof(ucID));
    uVersion = 0;
    uFlags = 0;
    uTagSize = 0;
    uExtSize = 0;
    uExtFlagBytes = 0;
    uExtFlags = 0;
    uCRC = 0;
    uRestrictions = 0;
    std::memset(ucFooterID, 0, sizeof(ucFooterID));
    uFooterVersion = 0;
    uFooterFlags = 0;
    uFooterSize = 0;
    mapFrames.clear();
}

// Starts from an empty tag, reads the 10-byte header, then the extended header, the frames and the
// footer. Damage throws clXID3tag, whereas a tag it does not take up (too new or unsynchronised)
// returns quietly with no frames. The buffer is needed only during the call, since frames copy
// what they keep.
void clID3tag::Parse(const unsigned char *pucData, uint64_t uSize)
{
    Clear();
    pucCursor = pucData;
    // Null counts as empty, so the first ReadBytes throws instead of reading through it.
    uRemaining = pucData != nullptr ? uSize : 0;
    try
    {
        ReadBytes(ucID, 3);
        if (std::memcmp(ucID, "ID3", 3) != 0)
            throw clXID3tag("clID3tag::Parse(): not an ID3v2 tag");
        uVersion = ReadWord();
        // The high byte is the major version and the low byte the revision, so 0x0401 is already
        // too new.
        if (uVersion > 0x0400)
        {
            clID3base::Clear();
            return;
        }
        uFlags = ReadByte();
        uTagSize = ReadSS4();
        // Unsynchronised tags keep their header fields, but their frames are not read.
        if (uFlags & FLAG_UNSYNC)
        {
            clID3base::Clear();
            return;
        }
        const bool bFooter = (uFlags & FLAG_FOOTER) != 0;
        // uTagSize leaves out the 10-byte header and the 10-byte footer, so 1000 bytes allow 990
        // without a footer and 980 with one. uSize - 10 cannot wrap because 10 bytes were just
        // read. Below 20 bytes the footer case is skipped to avoid a wrap, and ReadFooter then
        // finds fewer than 10 bytes left.
        if ((bFooter && uSize >= 20 && uTagSize > uSize - 20) || (!bFooter && uTagSize > uSize - 10))
            throw clXID3tag("clID3tag::Parse(): incomplete data");

        const int iMajor = uVersion >> 8;
        if (uFlags & FLAG_EXTENDED)
            ReadExtendedHeader(iMajor);

        if (iMajor >= 2 && iMajor <= 4)
        {
            const uint64_t uHeader = iMajor == 2 ? 6 : 10;
            // A full header's worth of bytes must remain, which also keeps the two comparisons
            // below inside the buffer.
            while (uRemaining >= uHeader)
            {
                // The footer's mark: the frames are over.
                if (std::memcmp(pucCursor, "3DI", 3) == 0)
                    break;
                if (std::memcmp(pucCursor, "\0\0\0\0", iMajor == 2 ? 3 : 4) == 0)
                    break;   // padding
                if (mapFrames.size() >= sizeMaxFrames)
                    throw clXID3tag("clID3tag::Parse(): too many frames");
                std::unique_ptr<clID3frame> pFrame;
                clString strKey;
                // The constructors take pucCursor and uRemaining by reference and move them past
                // the frame. Each consumes at least its header, so the loop always ends.
                if (iMajor == 4)
                    pFrame = std::make_unique<clID3frame>(pucCursor, uRemaining);
                else if (iMajor == 3)
                    pFrame = std::make_unique<clID3frame3>(pucCursor, uRemaining);
                else
                {
                    // Kept under its own type until the key is read, because GetShortID belongs to
                    // clID3frame2.
                    auto pFrame2 = std::make_unique<clID3frame2>(pucCursor, uRemaining);
                    strKey = pFrame2->GetShortID();
                    pFrame = std::move(pFrame2);
                }
                if (iMajor != 2)
                    strKey = pFrame->GetID();
                // Equal keys keep their order in the tag.
                mapFrames.emplace_hint(mapFrames.upper_bound(strKey), strKey, std::move(pFrame));
            }
        }

        if (bFooter)
            ReadFooter(pucData, uSize);
    }
    catch (...)
    {
        // Drops the pointer into the caller's buffer. Header fields and frames read before the
        // failure stay until the next Clear.
        clID3base::Clear();
        throw;
    }
    clID3base::Clear();
}

// Runs with the cursor just behind the tag header and leaves it at the first frame.
void clID3tag::ReadExtendedHeader(int iMajor)
{
    if (iMajor == 3)
    {
        // ID3v2.3: size (6 or 10, written so that it also reads synchsafe),
        // two flag bytes, padding size, and a CRC when the top flag bit says so.
        uExtSize = ReadSS4();
        const uint8_t uFlags1 = ReadByte();
        (void)ReadByte();
        (void)ReadDWord();
        // This size does not count its own 4 bytes: 2 flag bytes and 4 of padding size make 6, and
        // a CRC makes 10.
        if (uExtSize != 6 && uExtSize != 10)
            throw clXID3tag("clID3tag::Parse(): invalid extended header");
        uExtFlags = uFlags1;
        if (uFlags1 & 0x80)
            uCRC = ReadDWord();
        return;
    }
    uExtSize = ReadSS4();
    uExtFlagBytes = ReadByte();
    uExtFlags = ReadByte();
    // Here the size counts itself, so 4 + 1 + 1 = 6 is the least, with just one byte of flags.
    if (uExtSize < 6 || uExtFlagBytes != 1)
        throw clXID3tag("clID3tag::Parse(): invalid extended header");
    // Each flag that is set has a length byte and then its data, in the order of these three
    // tests. Changing the order would misread the ones that follow.
    if (uExtFlags & EXT_UPDATE)
    {
        if (ReadByte() != 0)
            throw clXID3tag("clID3tag::Parse(): update size != 0");
    }
    if (uExtFlags & EXT_CRC)
    {
        // A 32-bit CRC needs five synchsafe bytes, since four hold only 28 bits.
        if (ReadByte() != 5)
            throw clXID3tag("clID3tag::Parse(): CRC32 size != 5");
        uCRC = ReadSS5();
    }
    if (uExtFlags & EXT_RESTRICTIONS)
    {
        if (ReadByte() != 1)
            throw clXID3tag("clID3tag::Parse(): restrictions size != 1");
        uRestrictions = ReadByte();
    }
}

// Called after the frames, so uRemaining tells whether at least 10 unread bytes are left for a
// footer.
void clID3tag::ReadFooter(const unsigned char *pucData, uint64_t uSize)
{
    if (uRemaining < 10)
        throw clXID3tag("clID3tag::Parse(): no footer, incomplete data");
    // The last 10 bytes given, wherever the frames ended.
    pucCursor = pucData + uSize - 10;
    // Exactly what the reads below take: 3 + 2 + 1 + 4.
    uRemaining = 10;
    ReadBytes(ucFooterID, 3);
    if (std::memcmp(ucFooterID, "3DI", 3) != 0)
        throw clXID3tag("clID3tag::Parse(): invalid footer");
    uFooterVersion = ReadWord();
    uFooterFlags = ReadByte();
    uFooterSize = ReadSS4();
}

// lower_bound lands on the first of equal keys, so the frame that came first in the tag wins. The
// tag keeps ownership of the result.
const clID3frame *clID3tag::Find(const char *cpID) const
{
    const clString strID(cpID);
    auto it = mapFrames.lower_bound(strID);
    if (it == mapFrames.end() || it->first != strID)
        return nullptr;
    return it->second.get();
}

// The order of the list is the priority, whatever the order in the tag. A frame that is present
// but has empty text still ends the search.
const clString *clID3tag::FirstText(std::initializer_list<const char *> IDs) const
{
    for (const char *cpID : IDs)
    {
        if (const clID3frame *pFrame = Find(cpID))
            return &pFrame->GetText();
    }
    return nullptr;
}

clString clID3tag::GetTitle() const
{
    const clString *pText = FirstText({"TIT2", "TT2"});
    return pText != nullptr ? *pText : clString();
}

clString clID3tag::GetArtist() const
{
    // A composer goes before the lead performer: with TCOM "A" and TPE1 "B" the artist is "A" and
    // GetPerformer gives "B".
    const clString *pText = FirstText({"TCOM", "TPE1", "TP1"});
    return pText != nullptr ? *pText : clString();
}

clString clID3tag::GetPerformer() const
{
    // With a composer as the artist, the lead performer is the performer.
    const clString *pText = Find("TCOM") != nullptr ? FirstText({"TPE1"}) : nullptr;
    // Also reached when there is a composer but no TPE1.
    if (pText == nullptr)
        pText = FirstText({"TPE2", "TPE3", "TP2", "TP3"});
    return pText != nullptr ? *pText : clString();
}

clString clID3tag::GetAlbum() const
{
    const clString *pText = FirstText({"TALB", "TAL"});
    return pText != nullptr ? *pText : clString();
}

// Returns 0 for no usable number, so a missing frame, "0", "-3" and "abc" all look the same to the
// caller.
int clID3tag::GetTrack() const
{
    const clString *pText = FirstText({"TRCK", "TRK"});
    if (pText == nullptr)
        return 0;
    // "3/12" is track 3; a leading number is read as strtol would, with no
    // overflow: anything that does not fit an int is no usable number.
    const char *cp = pText->c_str();
    // Skips the space and the control characters from tab to carriage return.
    while (*cp == ' ' || (*cp >= '\t' && *cp <= '\r'))
        ++cp;
    bool bNegative = false;
    if (*cp == '+' || *cp == '-')
        bNegative = *cp++ == '-';
    long long llValue = 0;
    for (; *cp >= '0' && *cp <= '9' && *cp != '/'; ++cp)
    {
        llValue = llValue * 10 + (*cp - '0');
        // Checked after each digit, so llValue never grows past ten times INT_MAX plus 9 and
        // cannot overflow. "2147483648" gives 0 with a 32-bit int.
        if (llValue > INT_MAX)
            return 0;
    }
    if (bNegative || llValue < 1)
        return 0;
    return static_cast<int>(llValue);
}

// Takes the first APIC of type 0 (other) or 3 (front cover), then tries PIC the same way. Pictures
// of other types are passed over even when there is nothing else. The three getters below all go
// through here and so describe the same frame.
const clID3frame *clID3tag::Picture() const
{
    for (const char *cpID : {"APIC", "PIC"})
    {
        const clString strID(cpID);
        for (auto it = mapFrames.lower_bound(strID); it != mapFrames.end() && it->first == strID; ++it)
        {
            const uint8_t uType = it->second->GetPictureType();
            if (uType == 0 || uType == 3)
                return it->second.get();
        }
    }
    return nullptr;
}

// Null means no picture. Otherwise the text belongs to the frame and lasts only as long as the tag
// keeps it, and it is empty for a PIC format that is neither PNG nor JPG.
const char *clID3tag::GetPictureMimeType() const
{
    const clID3frame *pFrame = Picture();
    return pFrame != nullptr ? pFrame->GetMimeType().c_str() : nullptr;
}

// 0 stands both for no picture and for a picture frame without data.
uint64_t clID3tag::GetPictureSize() const
{
    const clID3frame *pFrame = Picture();
    return pFrame != nullptr ? static_cast<uint64_t>(pFrame->GetData().GetSize()) : 0;
}

const unsigned char *clID3tag::GetPicture() const
{
    const clID3frame *pFrame = Picture();
    // Null in exactly the cases where GetPictureSize returns 0, so either one can be tested.
    if (pFrame == nullptr || pFrame->GetData().GetSize() == 0)
        return nullptr;
    return static_cast<const unsigned char *>(pFrame->GetData().GetData());
}
