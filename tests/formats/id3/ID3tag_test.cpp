// The ID3v2 parser on tags built byte by byte: versions, flags, frames,
// text encodings, the getters' choices, pictures and every malformed form.
#include "formats/id3/ID3tag.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using Bytes = std::vector<uint8_t>;

// Adds no terminator. Zero bytes inside the string are kept, provided it was built with an
// explicit length.
Bytes Str(const std::string &str)
{
    return Bytes(str.begin(), str.end());
}

// The left side is taken by value, so long chains build up a copy and leave their operands
// unchanged.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A synchsafe number: 7 bits in each byte, the top bit clear, 28 bits in all. 1000 = 7 * 128 + 104
// becomes 0, 0, 7, 104.
Bytes SS4(uint32_t u)
{
    return {uint8_t((u >> 21) & 0x7F), uint8_t((u >> 14) & 0x7F), uint8_t((u >> 7) & 0x7F),
            uint8_t(u & 0x7F)};
}

// A plain big-endian number, as ID3v2.3 uses for frame sizes. Up to 127 it looks the same as a
// synchsafe one.
Bytes BE32(uint32_t u)
{
    return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

// A frame of the major version with the body as given.
Bytes Frame(int iMajor, const std::string &strID, const Bytes &vBody)
{
    // The size covers the body alone and not the frame header.
    const uint32_t u = static_cast<uint32_t>(vBody.size());
    // ID3v2.2 has three-letter identifiers, a three-byte size and no flags, which makes a header
    // of 6 bytes instead of 10.
    if (iMajor == 2)
        return Str(strID) + Bytes{uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)} + vBody;
    return Str(strID) + (iMajor == 4 ? SS4(u) : BE32(u)) + Bytes{0, 0} + vBody;
}

// The first byte of the body names the encoding, and 0 is Latin-1. No terminator is written, so
// the text ends with its frame.
Bytes Text(int iMajor, const std::string &strID, const std::string &strValue, uint8_t uEnc = 0)
{
    return Frame(iMajor, strID, Bytes{uEnc} + Str(strValue));
}

// The size counts frames and padding but not the ten header bytes. uFlags just sets the flag byte:
// an extended header must be part of vFrames, and a footer has to be appended by the caller.
Bytes MakeTag(int iMajor, const Bytes &vFrames, uint8_t uFlags = 0, size_t sizePadding = 0)
{
    Bytes vBody = vFrames + Bytes(sizePadding, 0);
    return Str("ID3") + Bytes{uint8_t(iMajor), 0, uFlags} + SS4(uint32_t(vBody.size())) + vBody;
}

// The body is the encoding, the MIME type up to a zero byte, the picture type, the description "d"
// up to a zero byte, and then the picture up to the end of the frame.
Bytes Apic(uint8_t uType, const std::string &strMime, const std::string &strPicture)
{
    return Frame(4, "APIC", Bytes{0} + Str(strMime) + Bytes{0, uType} + Str("d") + Bytes{0} +
                                Str(strPicture));
}

// Gives the message of a failed Parse. The text for success matches none of the expected messages,
// so a tag wrongly accepted shows up as a plain mismatch.
std::string ParseError(const Bytes &v)
{
    clID3tag Tag;
    try
    {
        Tag.Parse(v.data(), v.size());
    }
    catch (const clXID3tag &x)
    {
        return x.what();
    }
    return "(no error)";
}

}  // namespace

TEST(ID3tag, MalformedTagsFailWithTheirMessage)
{
    const Bytes vTitle = Text(4, "TIT2", "t");
    // Flag 0x10 announces a footer. One follows, but it starts with "XXX" where "3DI" belongs.
    Bytes vFooterBad = MakeTag(4, vTitle, 0x10, 4) + Str("XXX") + Bytes{4, 0, 0x10} + SS4(0);
    Bytes vSSBad = MakeTag(4, vTitle);
    // Byte 7 belongs to the tag size at bytes 6 to 9, where the top bit of each byte has to be
    // clear.
    vSSBad[7] = 0x80;
    // A good title followed by a frame that claims 100 bytes and has one. The end of the test uses
    // it again to see what a failed Parse leaves behind.
    Bytes vFrameBad = MakeTag(4, vTitle + Str("TALB") + SS4(100) + Bytes{0, 0, 0, 'a'});
    const struct
    {
        const char *cpCase;
        Bytes vData;
        // The message tells which check fired. In the unterminated description, the search for the
        // zero byte runs on into the next frame and stops in its size field. The frame has then
        // used more bytes than its size allows, which gives "header size mismatch" and not a lack
        // of data.
        const char *cpMessage;
    } aCases[] = {
        {"two bytes", Str("ID"), "clID3base::ReadBytes(): not enough data left"},
        {"not ID3", Str("TAG") + Bytes(20, 0), "clID3tag::Parse(): not an ID3v2 tag"},
        {"synchsafe byte", vSSBad, "clID3base::SS2Int32(): invalid data"},
        {"size beyond data", Str("ID3") + Bytes{4, 0, 0} + SS4(1000) + Bytes(490, 0),
         "clID3tag::Parse(): incomplete data"},
        {"footer", vFooterBad, "clID3tag::Parse(): invalid footer"},
        {"footer missing", Str("ID3") + Bytes{4, 0, 0x10} + SS4(0) + Bytes(5, 0),
         "clID3tag::Parse(): no footer, incomplete data"},
        {"frame size", vFrameBad, "clID3frame::clID3frame(): insufficient data"},
        {"v3 frame size", MakeTag(3, Str("TALB") + BE32(99) + Bytes{0, 0, 0, 'a'}),
         "clID3frame3::clID3frame3(): insufficient data"},
        {"v2 frame size", MakeTag(2, Str("TAL") + Bytes{0, 0, 99, 0, 'a', 'b'}),
         "clID3frame2::clID3frame2(): insufficient data"},
        {"text of size 0", MakeTag(4, Frame(4, "TIT2", {}) + Bytes{1, 2, 3}),
         "clID3base::ReadBytes(): not enough data left"},
        {"APIC description unterminated",
         MakeTag(4, Frame(4, "APIC", Bytes{0} + Str("image/png") + Bytes{0, 3} + Str("desc")) +
                    Text(4, "TIT2", "t")),
         "clID3frame::clID3frame(): header size mismatch"},
        {"APIC no description byte",
         MakeTag(4, Frame(4, "APIC", Bytes{0} + Str("image/png") + Bytes{0, 3})),
         "clID3base::ReadString(): not enough data left"},
        {"extended header", MakeTag(4, Bytes{0, 0, 0, 6, 2, 0} + vTitle, 0x40),
         "clID3tag::Parse(): invalid extended header"},
        {"CRC size", MakeTag(4, Bytes{0, 0, 0, 12, 1, 0x20, 4} + Bytes(5, 0) + vTitle, 0x40),
         "clID3tag::Parse(): CRC32 size != 5"},
        {"update size", MakeTag(4, Bytes{0, 0, 0, 7, 1, 0x40, 1} + vTitle, 0x40),
         "clID3tag::Parse(): update size != 0"},
        {"restrictions size", MakeTag(4, Bytes{0, 0, 0, 8, 1, 0x10, 2, 0} + vTitle, 0x40),
         "clID3tag::Parse(): restrictions size != 1"},
        {"too many frames", MakeTag(4, [] {
             Bytes v;
             for (int i = 0; i < 10001; ++i)
                 for (uint8_t u : Frame(4, "PRIV", {}))
                     v.push_back(u);
             return v;
         }()),
         "clID3tag::Parse(): too many frames"},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(ParseError(Case.vData), Case.cpMessage) << Case.cpCase;

    // The frames before a failing one stay in the tag.
    clID3tag Tag;
    // The exception must not empty the tag: the title stood before the broken frame and remains
    // readable.
    EXPECT_THROW(Tag.Parse(vFrameBad.data(), vFrameBad.size()), clXID3tag);
    EXPECT_STREQ(Tag.GetTitle().c_str(), "t");
}

// A version or flag the parser doesn't handle is no error: Parse returns normally with no frames.
// A caller can't tell such a tag from an empty one.
TEST(ID3tag, VersionsAndFlagsThatGiveNoFrames)
{
    const Bytes vTitle = Text(4, "TIT2", "t");
    const struct
    {
        // Revision 1 gives no frames in version 4 but is accepted in version 3. Flag 0x80,
        // unsynchronisation, gives none, while 0x20 makes no difference.
        uint8_t uMajor, uRev, uFlags;
        size_t sizeFrames;
    } aCases[] = {{4, 1, 0, 0}, {5, 0, 0, 0}, {4, 0, 0, 1}, {3, 1, 0, 1},
                  {1, 0, 0, 0}, {4, 0, 0x80, 0}, {4, 0, 0x20, 1}};
    for (const auto &Case : aCases)
    {
        Bytes v = Str("ID3") + Bytes{Case.uMajor, Case.uRev, Case.uFlags} +
                  SS4(uint32_t(vTitle.size())) + vTitle;
        // The frame takes 12 bytes, and the size of 14 leaves 2 of padding, too few for another
        // frame header. The last zero byte lies outside the tag.
        if (Case.uMajor == 3)
            v = Str("ID3") + Bytes{3, 1, 0} + SS4(14) + Text(3, "TIT2", "t") + Bytes(3, 0);
        clID3tag Tag;
        EXPECT_NO_THROW(Tag.Parse(v.data(), v.size()));
        EXPECT_EQ(Tag.GetFrameCount(), Case.sizeFrames) << int(Case.uMajor) << "." << int(Case.uRev);
    }
}

TEST(ID3tag, FrameLoopEndsAtPaddingAndFooter)
{
    const Bytes vFrames = Text(4, "TIT2", "a") + Text(4, "TALB", "b");
    // The 64 zero bytes count as part of the tag, so the loop has to recognise them as padding and
    // not as a frame.
    const Bytes vPadded = MakeTag(4, vFrames, 0, 64);
    // The footer repeats the header with its letters turned round. The tag size doesn't include
    // it, so it must not be read as a third frame.
    const Bytes vFooter = MakeTag(4, vFrames, 0x10) + Str("3DI") + Bytes{4, 0, 0x10} + SS4(uint32_t(vFrames.size()));
    for (const Bytes &v : {vPadded, vFooter})
    {
        clID3tag Tag;
        Tag.Parse(v.data(), v.size());
        EXPECT_EQ(Tag.GetFrameCount(), 2u);
        // The album is the last frame, so finding it shows that the loop did not stop early.
        EXPECT_STREQ(Tag.GetAlbum().c_str(), "b");
    }
    // Parsing again drops the first tag's frames.
    clID3tag Tag;
    Tag.Parse(vPadded.data(), vPadded.size());
    const Bytes vOther = MakeTag(3, Text(3, "TPE1", "x"));
    Tag.Parse(vOther.data(), vOther.size());
    EXPECT_EQ(Tag.GetFrameCount(), 1u);
    // The second tag has no title, so one found here would be left over from the first.
    EXPECT_TRUE(Tag.GetTitle().IsEmpty());
}

TEST(ID3tag, ArtistPerformerTitleChoices)
{
    const struct
    {
        Bytes vFrames;
        // The artist comes from TCOM if there is one, otherwise from TPE1. The performer comes
        // from a frame not already used for the artist: TPE1 beside a composer, TPE2 beside a TPE1
        // artist, TPE3 as in the third row. With nothing left it is an empty string.
        const char *cpArtist, *cpPerformer;
    } aCases[] = {
        {Text(4, "TCOM", "Comp") + Text(4, "TPE1", "Lead"), "Comp", "Lead"},
        {Text(4, "TPE1", "Lead") + Text(4, "TPE2", "Band"), "Lead", "Band"},
        {Text(4, "TCOM", "Comp") + Text(4, "TPE3", "Cond"), "Comp", "Cond"},
        {Text(4, "TCOM", "Comp"), "Comp", ""},
    };
    for (const auto &Case : aCases)
    {
        clID3tag Tag;
        const Bytes v = MakeTag(4, Case.vFrames);
        Tag.Parse(v.data(), v.size());
        EXPECT_STREQ(Tag.GetArtist().c_str(), Case.cpArtist);
        EXPECT_STREQ(Tag.GetPerformer().c_str(), Case.cpPerformer);
    }

    // Two TIT2: the first; an identifier with a zero byte files under its
    // first characters ("TT2" answers the title).
    clID3tag Tag;
    Bytes v = MakeTag(4, Text(4, "TIT2", "First") + Text(4, "TIT2", "Second"));
    Tag.Parse(v.data(), v.size());
    EXPECT_STREQ(Tag.GetTitle().c_str(), "First");
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after three letters and the frame would be one byte short.
    v = MakeTag(3, Frame(3, std::string("TT2\0", 4), Bytes{0} + Str("Short")));
    Tag.Parse(v.data(), v.size());
    EXPECT_STREQ(Tag.GetTitle().c_str(), "Short");
    // The three-letter identifiers of ID3v2.2 must answer the same getters as the four-letter
    // ones.
    v = MakeTag(2, Text(2, "TT2", "Two") + Text(2, "TP1", "P1") + Text(2, "TAL", "Al") + Text(2, "TRK", "4"));
    Tag.Parse(v.data(), v.size());
    EXPECT_STREQ(Tag.GetTitle().c_str(), "Two");
    EXPECT_STREQ(Tag.GetArtist().c_str(), "P1");
    EXPECT_STREQ(Tag.GetAlbum().c_str(), "Al");
    EXPECT_EQ(Tag.GetTrack(), 4);
}

TEST(ID3tag, TrackNumbers)
{
    const struct
    {
        const char *cpText;
        // The number at the start of the text counts, after leading spaces, and what follows is
        // ignored: "3/12" gives 3 and "12a" gives 12. Text without a leading number, a negative
        // number and one too large for an int all give 0.
        int iTrack;
    } aCases[] = {{"3/12", 3}, {"03", 3}, {"/12", 0}, {"", 0}, {"-2", 0}, {"12a", 12},
                  {"x", 0},    {" 7", 7}, {"99999999999", 0}};
    for (const auto &Case : aCases)
    {
        clID3tag Tag;
        const Bytes v = MakeTag(4, Text(4, "TRCK", Case.cpText));
        Tag.Parse(v.data(), v.size());
        EXPECT_EQ(Tag.GetTrack(), Case.iTrack) << Case.cpText;
    }
    clID3tag Tag;
    const Bytes v = MakeTag(4, Text(4, "TIT2", "t"));
    Tag.Parse(v.data(), v.size());
    // A missing frame gives 0 as well, so 0 means "no usable track number" whatever the cause.
    EXPECT_EQ(Tag.GetTrack(), 0);
}

TEST(ID3tag, TextEncodings)
{
    const struct
    {
        int iMajor;
        uint8_t uEnc;
        Bytes vValue;
        // The expected text is UTF-8 whatever the encoding in the tag, so Latin-1 0xE9 becomes C3
        // A9. Encoding 1 follows its byte order mark and is read as big endian without one.
        // Encoding 3 is UTF-8 in version 4, but the version 3 row expects its bytes to be read as
        // big-endian UTF-16. Of several strings separated by a zero, the first is returned.
        const char *cpText;
    } aCases[] = {
        {4, 0, {'c', 'a', 'f', 0xE9}, "caf\xC3\xA9"},
        {4, 1, {0xFF, 0xFE, 'a', 0, 'b', 0}, "ab"},
        {4, 1, {0xFE, 0xFF, 0, 'a', 0, 'b'}, "ab"},
        {4, 2, {0, 'a', 0, 'b'}, "ab"},
        {3, 1, {0, 'a', 0, 'b'}, "ab"},
        {4, 3, {'x', 0xC3, 0xA9}, "x\xC3\xA9"},
        {3, 3, {0, 'u', 0, 'v'}, "uv"},
        {4, 3, {'o', 'n', 'e', 0, 't', 'w', 'o'}, "one"},
        {4, 1, {0xFF, 0xFE, 'a', 0, 'b'}, "a"},   // odd last byte: no whole unit
    };
    for (const auto &Case : aCases)
    {
        clID3tag Tag;
        const Bytes v = MakeTag(Case.iMajor, Frame(Case.iMajor, "TIT2", Bytes{Case.uEnc} + Case.vValue));
        Tag.Parse(v.data(), v.size());
        EXPECT_STREQ(Tag.GetTitle().c_str(), Case.cpText) << int(Case.uEnc);
    }
}

TEST(ID3tag, PictureChoice)
{
    const struct
    {
        Bytes vFrames;
        // Types 0 and 3 are accepted, and whichever comes first in the tag wins: OTHER stands
        // before FRONT and is taken, while BACK (type 4) is passed over. Type 6 alone gives no
        // picture, marked here by a null MIME type.
        const char *cpMime;
        std::string strPicture;
    } aCases[] = {
        {Apic(4, "image/png", "BACK") + Apic(3, "image/jpeg", "FRONT"), "image/jpeg", "FRONT"},
        {Apic(0, "image/png", "OTHER") + Apic(3, "image/jpeg", "FRONT"), "image/png", "OTHER"},
        {Apic(6, "image/png", "MEDIA"), nullptr, ""},
        {Apic(3, "-->", "http://x/y.jpg"), "-->", "http://x/y.jpg"},
    };
    for (const auto &Case : aCases)
    {
        clID3tag Tag;
        const Bytes v = MakeTag(4, Case.vFrames);
        Tag.Parse(v.data(), v.size());
        if (Case.cpMime == nullptr)
        {
            // Without a suitable picture both pointers are null and the size is 0, so callers have
            // to check before using them as a string or a buffer.
            EXPECT_EQ(Tag.GetPictureMimeType(), nullptr);
            EXPECT_EQ(Tag.GetPictureSize(), 0u);
            EXPECT_EQ(Tag.GetPicture(), nullptr);
            continue;
        }
        // The type "-->" marks a link. It is handed out as it stands, and the bytes of the address
        // take the place of the picture.
        EXPECT_STREQ(Tag.GetPictureMimeType(), Case.cpMime);
        // Stops on a wrong size, because the comparison below reads that many bytes from the
        // pointer.
        ASSERT_EQ(Tag.GetPictureSize(), Case.strPicture.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(Tag.GetPicture()), Case.strPicture.size()),
                  Case.strPicture);
    }

    // ID3v2.2: "PNG" and "JPG" only, case counts.
    for (const auto &[strFormat, strMime] :
         {std::pair<std::string, std::string>{"JPG", "image/jpeg"}, {"PNG", "image/png"}, {"png", ""}})
    {
        clID3tag Tag;
        // In ID3v2.2 the format is always three letters with no zero byte after it, so the picture
        // type follows directly.
        const Bytes v = MakeTag(2, Frame(2, "PIC", Bytes{0} + Str(strFormat) + Bytes{3} + Str("d") +
                                                   Bytes{0} + Str("IMG")));
        Tag.Parse(v.data(), v.size());
        // An unknown format gives an empty MIME type and not a null pointer, and the picture's
        // three bytes are still available.
        EXPECT_EQ(std::string(Tag.GetPictureMimeType()), strMime);
        EXPECT_EQ(Tag.GetPictureSize(), 3u);
    }

    // A description that runs exactly to the end of the data: empty picture.
    clID3tag Tag;
    // The description's zero byte is the last byte of the tag. That is a valid picture of no
    // bytes, unlike the malformed case above, where the description is missing altogether.
    const Bytes v = MakeTag(4, Frame(4, "APIC", Bytes{0} + Str("image/png") + Bytes{0, 3} + Str("d") + Bytes{0}));
    Tag.Parse(v.data(), v.size());
    EXPECT_EQ(Tag.GetPictureSize(), 0u);
}

TEST(ID3tag, Version3ExtendedHeaderAndURLFrames)
{
    clID3tag Tag;
    // In version 3 the extended header's size leaves out its own four bytes: 2 of flags, 4 of
    // padding size and 4 of CRC make 10. Skipping too few or too many would put the first frame in
    // the wrong place. WOAR holds a bare address, with no encoding byte in front as in text
    // frames.
    const Bytes v = MakeTag(3, Bytes{0, 0, 0, 10, 0x80, 0} + BE32(0) + BE32(0xDEADBEEF) +
                               Frame(3, "WOAR", Str("http://a")) + Text(3, "TIT2", "t"),
                        0x40);
    Tag.Parse(v.data(), v.size());
    // The address frame counts as well, though no getter used here returns it.
    EXPECT_EQ(Tag.GetFrameCount(), 2u);
    EXPECT_STREQ(Tag.GetTitle().c_str(), "t");
}
