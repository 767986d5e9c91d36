// Character sets, wide characters and case of clString.
#include "base/String.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// UTF-16 units laid out from bytes in file order, ended by a 0 unit.
std::vector<uint16_t> Units(const std::vector<unsigned char> &vecBytes)
{
    // One unit more than the bytes need, all zero, so the text is always terminated: 4 bytes give
    // 3 units. memcpy keeps the bytes in the listed order in memory, whatever the byte order of
    // the host.
    std::vector<uint16_t> vecUnits(vecBytes.size() / 2 + 1, 0);
    memcpy(vecUnits.data(), vecBytes.data(), vecBytes.size());
    return vecUnits;
}

std::string Bytes(const clString &str)
{
    // Uses Size() and not the terminating 0, so surplus bytes in the string would show up in a
    // comparison.
    return std::string(str.c_str(), str.Size());
}

// Only clXString is turned into text; an exception of an unrelated type passes through and fails
// the test.
template <class Fn>
std::string ThrownText(Fn fn)
{
    try
    {
        fn();
    }
    catch (const clXString &x)
    {
        return x.what();
    }
    return "(no exception)";
}

// Wide conversion and case mapping depend on the locale of the whole process, so it is set for
// each test and put back to "C" for those that follow.
class Utf8Locale : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(nullptr, setlocale(LC_ALL, "C.UTF-8")); }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST(StringCharset, Utf16ByteOrder)
{
    // Worked example for the surrogate pair: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600, in UTF-8 F0 9F 98 80. At an unpaired surrogate the text ends, so the 0x42 behind it
    // is lost.
    struct
    {
        std::vector<unsigned char> vecBytes;
        std::string strUtf8;
    } aCases[] = {
        {{0xFF, 0xFE, 0x41, 0x00}, "A"},
        {{0xFE, 0xFF, 0x00, 0x41}, "A"},
        {{0x00, 0x41}, "A"},
        {{0x41, 0x00}, "\xE4\x84\x80"},   // no mark: big-endian, U+4100
        {{0x00, 0x48, 0x00, 0xE9}, "H\xC3\xA9"},
        {{0xFF, 0xFE, 0x48, 0x00, 0xE9, 0x00}, "H\xC3\xA9"},
        {{0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},   // surrogate pair
        {{0x00, 0x41, 0xD8, 0x00, 0x00, 0x42}, "A"},      // unpaired surrogate
        {{0xFE, 0xFF}, ""},                               // the mark alone
    };
    for (const auto &c : aCases)
    {
        const std::vector<uint16_t> vecUnits = Units(c.vecBytes);
        // Starts as 8-bit text to show that the assignment replaces the character set along with
        // the content.
        clString str("previous text", clString::CHARSET_8BIT);
        str = vecUnits.data();
        EXPECT_EQ(c.strUtf8, Bytes(str));
        EXPECT_EQ(clString::CHARSET_UTF8, str.GetCharset());
        EXPECT_EQ(c.strUtf8, Bytes(clString(vecUnits.data())));
    }

    clString strLong(std::string(200, 'x'));
    strLong = static_cast<const uint16_t *>(nullptr);
    EXPECT_STREQ("", strLong.c_str());
    // Null does not just empty the string: the room for 200 characters is given up and the
    // capacity drops to 8.
    EXPECT_EQ(8u, strLong.GetCapacity());
    const uint16_t aEmpty[] = {0, 0x41, 0};
    // Filled again so that the next assignment has a large buffer to give up. The leading 0 unit
    // ends the text, so the 0x41 behind it is never reached.
    strLong = std::string(200, 'x').c_str();
    strLong = aEmpty;
    EXPECT_STREQ("", strLong.c_str());
    EXPECT_EQ(8u, strLong.GetCapacity());
}

TEST(StringCharset, Latin1)
{
    // A Latin-1 byte is its own code point: E9 becomes C0 | (E9 >> 6) = C3 and 80 | (E9 & 3F) =
    // A9.
    EXPECT_EQ("\xC3\xA9", Bytes(clString::FromLatin1("\xE9")));
    EXPECT_EQ("caf\xC3\xA9 \xC3\xBF", Bytes(clString::FromLatin1("caf\xE9 \xFF")));
    EXPECT_EQ("", Bytes(clString::FromLatin1("")));
    EXPECT_EQ("", Bytes(clString::FromLatin1(nullptr)));
    EXPECT_EQ(clString::CHARSET_UTF8, clString::FromLatin1("a").GetCharset());
}

TEST_F(Utf8Locale, WideCharacters)
{
    const clString str(L"a\u00e9\u20ac");
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC", Bytes(str));
    // Length counts characters: the text has 3, stored in 1 + 2 + 3 = 6 bytes.
    EXPECT_EQ(3u, str.Length());

    const wchar_t *wcp = str.wc_str();
    EXPECT_EQ(0, wcscmp(L"a\u00e9\u20ac", wcp));
    // The wide size includes the terminating 0, so 3 characters give 4 and an empty string gives
    // 1.
    EXPECT_EQ(4, str.GetWideSize());

    const clString strEmpty;
    EXPECT_EQ(0, wcscmp(L"", strEmpty.wc_str()));
    EXPECT_EQ(1, strEmpty.GetWideSize());

    clString strNull("x");
    strNull = static_cast<const wchar_t *>(nullptr);
    EXPECT_STREQ("", strNull.c_str());

    // Bytes that are no UTF-8 cannot be widened.
    const clString strBad("ok\xFF");
    EXPECT_EQ(std::string("clString::wc_str(): mbstowcs(NULL,,0): ") + strerror(EILSEQ),
              ThrownText([&] { strBad.wc_str(); }));
    // Asking for the size reports the same bad bytes with -1, where wc_str throws.
    EXPECT_EQ(-1, strBad.GetWideSize());
}

TEST(StringCharset, WideCharacterOutsideLocale)
{
    // The "C" locale cannot represent e-acute: the size query fails and the
    // string keeps its bytes.
    ASSERT_NE(nullptr, setlocale(LC_ALL, "C"));
    clString str("old");
    EXPECT_EQ(std::string("clString::operator=(const wchar_t *): wcstombs(): ") + strerror(EILSEQ),
              ThrownText([&] { str = L"\u00e9"; }));
    EXPECT_STREQ("old", str.c_str());
    // The string stays usable after the failure, and plain ASCII converts even in the "C" locale.
    str = L"plain";
    EXPECT_STREQ("plain", str.c_str());
}

TEST_F(Utf8Locale, CaseMapping)
{
    clString strUtf8("Caf\xC3\x89 ABC");
    const clString strOrig(strUtf8);
    strUtf8.ToLower();
    EXPECT_EQ("caf\xC3\xA9 abc", Bytes(strUtf8));
    EXPECT_EQ(clString::CHARSET_UTF8, strUtf8.GetCharset());
    // The copy made before ToLower must not change with it.
    EXPECT_EQ("Caf\xC3\x89 ABC", Bytes(strOrig));
    strUtf8.ToUpper();
    EXPECT_EQ("CAF\xC3\x89 ABC", Bytes(strUtf8));

    // 8-bit text maps byte by byte; the tag stays.
    clString str8("AbC\xC9", clString::CHARSET_8BIT);
    str8.ToLower();
    // In this UTF-8 locale a single byte above 7F is no letter, so C9 stays as it is in both
    // directions.
    EXPECT_EQ("abc\xC9", Bytes(str8));
    EXPECT_EQ(clString::CHARSET_8BIT, str8.GetCharset());
    str8.ToUpper();
    EXPECT_EQ("ABC\xC9", Bytes(str8));

    // A failed widening leaves the text alone.
    clString strBad("AB\xFF");
    clString strBadCopy(strBad);
    EXPECT_EQ(std::string("clString::wc_str(): mbstowcs(NULL,,0): ") + strerror(EILSEQ),
              ThrownText([&] { strBad.ToLower(); }));
    EXPECT_EQ("AB\xFF", Bytes(strBad));
    // Although strBadCopy was made from strBad, after the failed call strBad is the only holder of
    // its text.
    EXPECT_EQ(1, strBad.GetRefCount());
}

TEST(StringCharset, StrError)
{
    clString str("x");
    clString strCopy(str);
    strCopy.StrError(ENOENT);
    EXPECT_STREQ(strerror(ENOENT), strCopy.c_str());
    // StrError replaces the text of the copy only; the string it was copied from keeps its own.
    EXPECT_STREQ("x", str.c_str());
    str.StrError(0);
    EXPECT_STREQ(strerror(0), str.c_str());
}

}  // namespace
