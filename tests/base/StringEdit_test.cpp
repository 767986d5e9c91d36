// Comparison, search, tokenising, splitting and editing of clString.
#include "base/String.h"

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// Copies each element up to its first NUL byte, so whole vectors can be compared with lists of
// std::string in one EXPECT_EQ.
std::vector<std::string> Texts(const std::vector<clString> &vecStr)
{
    std::vector<std::string> vecOut;
    for (const auto &str : vecStr)
        vecOut.emplace_back(str.c_str());
    return vecOut;
}

// Runs fn and returns the text of the clXString it throws, or a marker if it returns normally, so
// one EXPECT_EQ checks both that a call throws and which check refused it. An exception of another
// type passes through and fails the test.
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

TEST(StringCompare, ByteOrder)
{
    // The rows with bytes from 0x80 up pin an unsigned comparison: 'z' is 0x7a and sorts before
    // 0xc3, and 0x80 sorts after 0x7f. With signed bytes, 0xc3 would count as -61 and both results
    // would flip. A text that is a prefix of the other sorts first, as in "a" before "ab".
    struct
    {
        const char *cpLeft;
        const char *cpRight;
        int iExpected;
    } aCases[] = {
        {"", "a", -1},         {"B", "a", -1},           {"a", "ab", -1},
        {"z", "\xc3\xa9", -1}, {"abc", "abc", 0},        {"b", "a", 1},
        {"\x80", "\x7f", 1},   {"zzzz", "zzzy", 1},      {"a", "", 1},
    };
    for (const auto &c : aCases)
    {
        const clString str(c.cpLeft);
        // Exactly -1, 0 or +1, never the byte difference.
        EXPECT_EQ(c.iExpected, str.Compare(c.cpRight)) << c.cpLeft << " vs " << c.cpRight;
        // The operators have to agree with the sign of Compare, for a plain C text as well as for
        // another clString. If < and == disagreed, a std::map keyed by clString could not find its
        // entries reliably.
        EXPECT_EQ(c.iExpected < 0, str < clString(c.cpRight));
        EXPECT_EQ(c.iExpected == 0, str == c.cpRight);
        EXPECT_EQ(c.iExpected != 0, str != c.cpRight);
        EXPECT_EQ(c.iExpected == 0, str == clString(c.cpRight));
    }

    // Bytes after an embedded NUL take no part.
    clString strNul("abc");
    strNul += '\0';
    strNul += 'x';
    // The string holds five bytes here, yet it equals the three-byte text because the comparison
    // ends at the first NUL.
    EXPECT_EQ(0, strNul.Compare("abc"));
    EXPECT_TRUE(strNul == clString("abc"));

    // The map order is this order.
    std::map<clString, int> mapOrder{{"b", 1}, {"B", 2}, {"", 3}, {"\xc3\xa9", 4}, {"ba", 5}};
    std::string strKeys;
    for (const auto &kv : mapOrder)
        strKeys += std::string(kv.first.c_str()) + "|";
    // The empty key comes first, then "B" (0x42) before "b" (0x62), "b" before its extension "ba",
    // and the key starting with 0xc3 last, whatever the order of insertion.
    EXPECT_EQ("|B|b|ba|\xc3\xa9|", strKeys);
}

TEST(StringCompare, CaseAndRanges)
{
    const clString str("Hello World");
    EXPECT_EQ(0, str.CaseCompare("hELLO wORLD"));
    // With case folded, the first difference is 'w' against 'x', so the result is negative. Just
    // the sign is checked here, not an exact -1.
    EXPECT_LT(str.CaseCompare("hello x"), 0);
    EXPECT_EQ(0, clString("TRACKNUMBER").CaseCompare("tracknumber"));
    EXPECT_EQ(0, str.Collate("Hello World"));

    // The arguments after the text are a start index and a byte count. 6 + 5 equals the size of
    // 11, so this range ends exactly at the end of the string and is still allowed, while 6 + 6 =
    // 12 is refused below.
    EXPECT_EQ(0, str.CompareRange("World", 6, 5));
    EXPECT_EQ(0, str.CaseCompareRange("WORLD", 6, 5));
    EXPECT_NE(0, str.CompareRange("WORLD", 6, 5));
    EXPECT_EQ("clString::CompareRange(): uiIdx + uiLen > sizeStr",
              ThrownText([&] { str.CompareRange("World", 6, 6); }));
    // In 32-bit arithmetic UINT_MAX + 2 wraps to 1, which would pass a check against the size of
    // 11. The expected exception pins a check that survives this wrap.
    EXPECT_EQ("clString::CaseCompareRange(): uiIdx + uiLen > sizeStr",
              ThrownText([&] { str.CaseCompareRange("x", UINT_MAX, 2); }));
}

TEST(StringSearch, FindAndFriends)
{
    const clString str("a;b=c;d");
    EXPECT_EQ(1, str.Find(';'));
    EXPECT_EQ(5, str.FindLast(';'));
    EXPECT_EQ(-1, str.Find('x'));
    EXPECT_EQ(-1, str.FindLast('x'));
    // Searching for NUL finds the terminator, so the result is the size, 7, and not -1. Code that
    // takes a result other than -1 as the index of a real character must allow for this.
    EXPECT_EQ(7, str.Find('\0'));
    EXPECT_EQ(7, str.FindLast('\0'));
    // Given a text, Find looks for the first byte that is in the set, not for the text as a
    // substring: ';' at index 1 comes before '=' at index 3. An empty set matches nothing and
    // gives -1, whereas Contains("") is true.
    EXPECT_EQ(1, clString("a;b=c").Find("=;"));
    EXPECT_EQ(-1, str.Find(""));
    EXPECT_EQ(-1, str.Find("xyz"));

    // Locate returns a pointer into the string's own buffer, so it is useful just as long as that
    // buffer stays in place.
    EXPECT_EQ(str.c_str() + 2, str.Locate("b="));
    EXPECT_EQ(nullptr, str.Locate("q"));
    EXPECT_TRUE(str.Contains("c;d"));
    EXPECT_TRUE(str.Contains(""));
    EXPECT_FALSE(str.Contains("dd"));

    const clString str8("path/to/file", clString::CHARSET_8BIT);
    // The tail starts with the match itself, not after it, and carries the charset tag of the
    // source. Without a match the result is empty but still tagged.
    const clString strTail = str8.FindTail("/to");
    EXPECT_STREQ("/to/file", strTail.c_str());
    EXPECT_EQ(clString::CHARSET_8BIT, strTail.GetCharset());
    const clString strNone = str8.FindTail("zz");
    EXPECT_STREQ("", strNone.c_str());
    EXPECT_EQ(clString::CHARSET_8BIT, strNone.GetCharset());

    // Span counts the leading bytes that are in the set, here two spaces and a tab. CSpan counts
    // the leading bytes that are not in it.
    EXPECT_EQ(3u, clString("  \tx ").Span(" \t"));
    EXPECT_EQ(2u, clString("ab:cd").CSpan(":"));

    // Searches never unshare.
    clString strCopy(str);
    (void)strCopy.Find('b');
    (void)strCopy.Contains("b");
    // The count of 2 stands for str and strCopy. A search that unshared the non-const copy would
    // have brought it down to 1.
    EXPECT_EQ(2, str.GetRefCount());
}

TEST(StringSearch, PrefixAndSuffix)
{
    const clString str("x.flac");
    EXPECT_TRUE(str.StartsWith("x."));
    EXPECT_TRUE(str.StartsWith(""));
    // A prefix or suffix longer than the string has to give false. For a suffix this matters most,
    // since size minus suffix length would wrap around in unsigned arithmetic.
    EXPECT_FALSE(str.StartsWith("x.flac.more"));
    EXPECT_TRUE(str.StartsWith(clString("x.f")));
    EXPECT_TRUE(str.CaseStartsWith("X.FL"));
    EXPECT_TRUE(str.CaseStartsWith(clString("X.")));
    EXPECT_TRUE(str.EndsWith(".flac"));
    EXPECT_TRUE(str.EndsWith(""));
    EXPECT_FALSE(str.EndsWith("long suffix x.flac"));
    EXPECT_FALSE(str.EndsWith(clString("long suffix x.flac")));
    EXPECT_TRUE(str.CaseEndsWith(".FLAC"));
    EXPECT_TRUE(str.CaseEndsWith(clString(".Flac")));
    EXPECT_FALSE(str.CaseEndsWith(".FLA"));

    const clString strUtf8("caf\xc3\xa9");
    // The suffix test works on bytes, so a two-byte UTF-8 character matches like two ordinary
    // characters.
    EXPECT_TRUE(strUtf8.EndsWith("\xc3\xa9"));
    EXPECT_TRUE(strUtf8.EndsWith(clString("\xc3\xa9")));
    EXPECT_TRUE(clString("file://x").StartsWith("file:"));
}

TEST(StringTok, FieldsAndState)
{
    // Tok can be called on a const string although it moves the position on, so the tokenisation
    // state belongs to the string object. Runs of delimiters count as one and a trailing delimiter
    // yields no empty field, hence just "a" and "b".
    const clString str("a,,b,");
    clString strToken;
    // A first call without the first flag starts the tokenisation too.
    EXPECT_TRUE(str.Tok(strToken, ",", false));
    EXPECT_STREQ("a", strToken.c_str());
    EXPECT_TRUE(str.Tok(strToken, ",", false));
    EXPECT_STREQ("b", strToken.c_str());
    // At the end Tok returns false and also empties the token, so no field is left over from the
    // previous call. Further calls stay at the end and do not start again by themselves.
    EXPECT_FALSE(str.Tok(strToken, ",", false));
    EXPECT_STREQ("", strToken.c_str());
    EXPECT_EQ(8u, strToken.GetCapacity());
    EXPECT_FALSE(str.Tok(strToken, ",", false));
    // A restart begins afresh.
    EXPECT_TRUE(str.Tok(strToken, ",", true));
    EXPECT_STREQ("a", strToken.c_str());
    str.TokReset();
    // After TokReset a call without the first flag begins at the first field again.
    EXPECT_STREQ("a", str.Tok(",", false).c_str());

    // The token takes the string's tag.
    const clString str8("k:v", clString::CHARSET_8BIT);
    EXPECT_EQ(clString::CHARSET_8BIT, str8.Tok(":", true).GetCharset());

    // Editing the string while tokenising does not change the fields to come.
    clString strEdit("one two three");
    EXPECT_STREQ("one", strEdit.Tok(" ", true).c_str());
    strEdit = "completely different";
    // The fields come from the text as it was when the tokenisation started: "two" is still
    // delivered although the string now reads "completely different".
    EXPECT_STREQ("two", strEdit.Tok(" ", false).c_str());

    // The HTTP header pattern: name at ':', value up to CR LF, both cleaned.
    clString strHeader("Content-Length: 1234\r\n");
    clString strName = strHeader.Tok(":", true);
    // The delimiter set may change between calls. The first call consumes the ':', so this one
    // yields " 1234" with its leading space, which Clean removes afterwards.
    clString strValue = strHeader.Tok("\r\n", false);
    strHeader.TokReset();
    strName.Clean();
    strValue.Clean();
    EXPECT_STREQ("Content-Length", strName.c_str());
    EXPECT_STREQ("1234", strValue.c_str());

    // A string used as its own token.
    clString strSelf("x y");
    // The string is both source and destination, so the field has to be taken out before the old
    // text is replaced.
    EXPECT_TRUE(strSelf.Tok(strSelf, " ", true));
    EXPECT_STREQ("x", strSelf.c_str());
}

TEST(StringTok, Split)
{
    // Empty fields are dropped wherever they occur, so a text made of delimiters alone gives an
    // empty vector, not a vector of empty strings. Each byte of the delimiter text separates on
    // its own, as ",;" shows.
    struct
    {
        const char *cpText;
        const char *cpDelim;
        std::vector<std::string> vecFields;
    } aCases[] = {
        {"a,,b,", ",", {"a", "b"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"host/1/name", "/", {"host", "1", "name"}},
        {" GET  /x HTTP/1.1", " ", {"GET", "/x", "HTTP/1.1"}},
        {"a;b,c", ",;", {"a", "b", "c"}},
    };
    for (const auto &c : aCases)
    {
        const clString str(c.cpText);
        EXPECT_EQ(c.vecFields, Texts(str.Split(c.cpDelim))) << c.cpText;
    }
    // Split abandons a tokenisation in progress.
    const clString str("p q r");
    str.Tok(" ", true);
    str.Split(" ");
    // A tokenisation still in progress would have delivered "q" here. Getting "p" shows that Split
    // leaves the state reset.
    EXPECT_STREQ("p", str.Tok(" ", false).c_str());
}

TEST(StringTok, SplitLines)
{
    // Lines end at CR, LF or NUL, are trimmed at both ends and are dropped when nothing remains. A
    // complete three-byte UTF-8 byte order mark at the start is removed, but its first two bytes
    // alone are kept as text.
    struct
    {
        std::string strBytes;
        std::vector<std::string> vecLines;
    } aCases[] = {
        {"\xEF\xBB\xBF first \r\n\r\n  \nsecond", {"first", "second"}},
        {"\xEF\xBB\xBF", {}},
        {"\xEF\xBB", {"\xEF\xBB"}},
        {"", {}},
        {"a\0b\rc\n", {"a", "b", "c"}},
        {"\t x = 1 \t\nlast\n", {"x = 1", "last"}},
        {"\n\n\r\r", {}},
    };
    // The embedded NUL of the fifth case needs its explicit length.
    aCases[4].strBytes = std::string("a\0b\rc\n", 6);
    for (const auto &c : aCases)
    {
        clAlloc allocBuf;
        // For empty input the buffer is left without any SetSize call, so SplitLines also has to
        // cope with a buffer that was never filled.
        if (!c.strBytes.empty())
        {
            allocBuf.SetSize(static_cast<long>(c.strBytes.size()));
            // No terminating NUL is copied, so SplitLines must take the end of the text from the
            // buffer and not look for a terminator.
            memcpy(allocBuf.GetData(), c.strBytes.data(), c.strBytes.size());
        }
        const std::vector<clString> vecLines = clString::SplitLines(allocBuf);
        EXPECT_EQ(c.vecLines, Texts(vecLines));
        for (const auto &strLine : vecLines)
            EXPECT_EQ(clString::CHARSET_UTF8, strLine.GetCharset());
    }
}

TEST(StringEditing, SubString)
{
    const clString str("abcde", clString::CHARSET_8BIT);
    EXPECT_STREQ("cde", str.SubString(2, 3).c_str());
    EXPECT_STREQ("cde", str.SubString(2).c_str());
    // A count of zero is allowed as long as the index itself lies inside the string.
    EXPECT_STREQ("", str.SubString(4, 0).c_str());
    EXPECT_EQ(clString::CHARSET_8BIT, str.SubString(1, 2).GetCharset());
    EXPECT_EQ(8u, str.SubString(1, 2).GetCapacity());

    const char *cpIdx = "clString::SubString(): uIdx >= sizeStr";
    const char *cpSum = "clString::SubString(): (uIdx + uCount) > sizeStr";
    EXPECT_EQ(cpIdx, ThrownText([] { clString().SubString(0); }));
    // The index is checked before the count, so an empty string refuses even index 0 with count 0.
    EXPECT_EQ(cpIdx, ThrownText([] { clString().SubString(0, 0); }));
    EXPECT_EQ(cpIdx, ThrownText([&] { str.SubString(5); }));
    EXPECT_EQ(cpSum, ThrownText([&] { str.SubString(2, 4); }));
    // In 32-bit arithmetic 1 + UINT_MAX wraps to 0 and would look like a valid range, so the sum
    // must be checked without that wrap.
    EXPECT_EQ(cpSum, ThrownText([&] { str.SubString(1, UINT_MAX); }));

    // Embedded NUL bytes are copied with their range.
    clString strNul("ab");
    strNul += '\0';
    strNul += 'c';
    const clString strSub = strNul.SubString(1, 3);
    EXPECT_EQ(3u, strSub.Size());
    EXPECT_EQ('c', strSub.at(2));
}

TEST(StringEditing, InsertDelete)
{
    clString str("abc");
    // An index equal to the size is valid and appends. SubString and Delete refuse that same
    // index.
    str.Insert(clString("XY"), 3);
    EXPECT_STREQ("abcXY", str.c_str());
    str.Insert(clString("-"), 0);
    EXPECT_STREQ("-abcXY", str.c_str());
    str.Insert(clString("12345678"), 2);
    EXPECT_STREQ("-a12345678bcXY", str.c_str());
    // 6 + 8 = 14 bytes plus the terminator need 15, which rounds up to 16.
    EXPECT_EQ(16u, str.GetCapacity());
    EXPECT_EQ("clString::Insert(): uIdx > sizeStr",
              ThrownText([&] { str.Insert(clString("z"), 15); }));
    // The refused call must leave the text as it was, so the index check has to come before any
    // change.
    EXPECT_STREQ("-a12345678bcXY", str.c_str());

    clString strSelf("ab");
    // Source and destination are the same object. Opening the gap moves the 'b' that is still to
    // be copied, so the inserted bytes must be taken from the unshifted text: "a" + "ab" + "b".
    strSelf.Insert(strSelf, 1);
    EXPECT_STREQ("aabb", strSelf.c_str());

    str.Delete(2, 5);
    EXPECT_STREQ("-a678bcXY", str.c_str());
    EXPECT_EQ(16u, str.GetCapacity());   // 9 is not below half of 16
    // This leaves 6 bytes, below half of 16, so the block shrinks to 8. That is the smallest
    // capacity, and the next deletion down to 2 bytes keeps it.
    str.Delete(2, 3);
    EXPECT_STREQ("-abcXY", str.c_str());
    EXPECT_EQ(8u, str.GetCapacity());
    str.Delete(0, 4);
    EXPECT_STREQ("XY", str.c_str());
    EXPECT_EQ(8u, str.GetCapacity());
    EXPECT_EQ("clString::Delete(): uIdx >= sizeStr", ThrownText([&] { str.Delete(2, 0); }));
    EXPECT_EQ("clString::Delete(): (uIdx + uCount) > sizeStr",
              ThrownText([&] { str.Delete(1, 2); }));
    // The same 32-bit wrap as in SubString: 1 + UINT_MAX would become 0.
    EXPECT_EQ("clString::Delete(): (uIdx + uCount) > sizeStr",
              ThrownText([&] { str.Delete(1, UINT_MAX); }));
    str.Delete(0, 2);
    EXPECT_STREQ("", str.c_str());
    EXPECT_EQ(0u, str.Size());
}

TEST(StringEditing, Clean)
{
    // Whitespace inside the text stays, and just the two ends are trimmed. Vertical tab and form
    // feed count as whitespace too.
    struct
    {
        const char *cpIn;
        const char *cpOut;
    } aCases[] = {
        {" \t a b\r\n", "a b"}, {"     ", ""}, {"", ""}, {"x", "x"}, {"\v\fx y\v", "x y"},
    };
    for (const auto &c : aCases)
    {
        clString str(c.cpIn);
        str.Clean();
        EXPECT_STREQ(c.cpOut, str.c_str());
        EXPECT_EQ(strlen(c.cpOut), str.Size());
    }
    // 2 + 40 + 40 = 82 bytes need a capacity of 128. The 40 bytes left after Clean are below half
    // of that, so the block shrinks to 64.
    clString strLong(("  " + std::string(40, 'x') + std::string(40, ' ')).c_str());
    EXPECT_EQ(128u, strLong.GetCapacity());
    strLong.Clean();
    EXPECT_EQ(40u, strLong.Size());
    EXPECT_EQ(64u, strLong.GetCapacity());
}

TEST(StringMaps, HasKeyAndAddNew)
{
    std::map<clString, clString> mapStr;
    EXPECT_FALSE(MapHasKey(mapStr, "k"));
    MapAddNew(mapStr, "k", "v1");
    // The key exists already, so this call must leave "v1" in place, unlike an assignment through
    // operator[]. "K" is a separate key because the map order is case-sensitive.
    MapAddNew(mapStr, "k", "v2");
    MapAddNew(mapStr, "K", "v3");
    EXPECT_TRUE(MapHasKey(mapStr, "k"));
    EXPECT_TRUE(MapHasKey(mapStr, "K"));
    EXPECT_FALSE(MapHasKey(mapStr, "kk"));
    EXPECT_STREQ("v1", mapStr["k"].c_str());
    EXPECT_EQ(2u, mapStr.size());
}

}  // namespace
