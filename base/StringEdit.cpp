// clString comparison, search, tokenising, splitting and editing. All of it
// works on bytes; nothing here decodes UTF-8.
#include "base/String.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace
{

// Reduces a comparison result to -1, 0 or 1: for 37 the two tests give 1 - 0 = 1, for -5 they give
// 0 - 1 = -1.
int Sign(int iValue)
{
    return (iValue > 0) - (iValue < 0);
}

// Bound checks of the index/count pairs, done in 64 bits so that a sum
// beyond the 32-bit range is simply too large.
bool RangeExceeds(unsigned int uIdx, unsigned int uCount, size_t sizeStr)
{
    // A range that ends exactly at the string's end passes. With uIdx 4294967295 and uCount 2 a
    // 32-bit sum would wrap to 1 and look valid; here it is 4294967297 and is rejected.
    return static_cast<uint64_t>(uIdx) + static_cast<uint64_t>(uCount) > sizeStr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparison

int clString::Compare(const char *cpText) const
{
    // strcmp compares the bytes as unsigned char; only its sign is ours.
    return Sign(strcmp(cpData, cpText));
}

bool clString::operator==(const clString &other) const
{
    // Strings that share one block have the same cpData, so the byte comparison is skipped for
    // them. Otherwise strcmp decides: bytes behind an embedded NUL do not count, and neither does
    // the charset tag.
    return cpData == other.cpData || Compare(other.cpData) == 0;
}

bool clString::operator==(const char *cpText) const
{
    return Compare(cpText) == 0;
}

bool clString::operator!=(const clString &other) const
{
    return !operator==(other);
}

bool clString::operator!=(const char *cpText) const
{
    return Compare(cpText) != 0;
}

bool clString::operator<(const clString &other) const
{
    // Byte order, independent of the locale. It is the order of the maps keyed by clString, and it
    // agrees with operator==, which rests on the same Compare.
    return Compare(other.cpData) < 0;
}

int clString::CaseCompare(const char *cpText) const
{
    // Unlike Compare, this hands on the library's raw value, so callers may rely on its sign but
    // not on -1 or 1.
    return strcasecmp(cpData, cpText);
}

int clString::Collate(const char *cpText) const
{
    // Follows the locale's collation order, which can differ from that of operator<.
    return strcoll(cpData, cpText);
}

int clString::CompareRange(const char *cpText, unsigned int uiIdx, unsigned int uiLen) const
{
    if (RangeExceeds(uiIdx, uiLen, sizeStr))
        XThrow<clXString>("clString", "CompareRange", "uiIdx + uiLen > sizeStr");
    // At most uiLen bytes count, and a longer cpText is cut to that: in "abcdef" the range 2, 3
    // equals "cdeX". A cpText shorter than the range compares as different, because its NUL meets
    // a text byte.
    return strncmp(cpData + uiIdx, cpText, uiLen);
}

int clString::CaseCompareRange(const char *cpText, unsigned int uiIdx, unsigned int uiLen) const
{
    if (RangeExceeds(uiIdx, uiLen, sizeStr))
        XThrow<clXString>("clString", "CaseCompareRange", "uiIdx + uiLen > sizeStr");
    return strncasecmp(cpData + uiIdx, cpText, uiLen);
}

// ---------------------------------------------------------------------------
// Search

long clString::Find(char ch) const
{
    // The terminator's position is the length. strchr would instead stop at the first embedded
    // NUL, if the string holds one.
    if (ch == '\0')
        return static_cast<long>(sizeStr);
    const char *cpHit = strchr(cpData, ch);
    return cpHit != nullptr ? cpHit - cpData : -1;
}

long clString::FindLast(char ch) const
{
    if (ch == '\0')
        return static_cast<long>(sizeStr);
    const char *cpHit = strrchr(cpData, ch);
    return cpHit != nullptr ? cpHit - cpData : -1;
}

// cpSet is a set of single bytes, not a substring: Find("xy") on "abyx" gives 2, the position of
// the 'y'. Locate searches for a whole text.
long clString::Find(const char *cpSet) const
{
    const char *cpHit = strpbrk(cpData, cpSet);
    return cpHit != nullptr ? cpHit - cpData : -1;
}

// The result points into this string's own buffer, so it must not be used after the string is
// edited or destroyed.
const char *clString::Locate(const char *cpText) const
{
    return strstr(cpData, cpText);
}

bool clString::Contains(const char *cpText) const
{
    return strstr(cpData, cpText) != nullptr;
}

clString clString::FindTail(const char *cpText) const
{
    const char *cpHit = strstr(cpData, cpText);
    // The tail starts with the match itself: "key=val" searched for "=" gives "=val". Without a
    // match the result is empty.
    return clString(cpHit != nullptr ? cpHit : "", eCharset);
}

size_t clString::Span(const char *cpSet) const
{
    return strspn(cpData, cpSet);
}

size_t clString::CSpan(const char *cpSet) const
{
    return strcspn(cpData, cpSet);
}

// ---------------------------------------------------------------------------
// Prefix and suffix tests. The prefix forms need no length check: the
// comparison stops at this string's NUL.

bool clString::StartsWith(const char *cpText) const
{
    return strncmp(cpData, cpText, strlen(cpText)) == 0;
}

bool clString::StartsWith(const clString &str) const
{
    return strncmp(cpData, str.cpData, str.sizeStr) == 0;
}

bool clString::CaseStartsWith(const char *cpText) const
{
    return strncasecmp(cpData, cpText, strlen(cpText)) == 0;
}

bool clString::CaseStartsWith(const clString &str) const
{
    return strncasecmp(cpData, str.cpData, str.sizeStr) == 0;
}

bool clString::EndsWith(const char *cpText) const
{
    const size_t sizeSuffix = strlen(cpText);
    // The length test must come first: the sizes are unsigned, so for a suffix longer than the
    // string the subtraction would wrap and point outside the buffer. An empty suffix matches.
    return sizeSuffix <= sizeStr && strncmp(cpData + sizeStr - sizeSuffix, cpText, sizeSuffix) == 0;
}

bool clString::EndsWith(const clString &str) const
{
    return str.sizeStr <= sizeStr &&
           strncmp(cpData + sizeStr - str.sizeStr, str.cpData, str.sizeStr) == 0;
}

bool clString::CaseEndsWith(const char *cpText) const
{
    const size_t sizeSuffix = strlen(cpText);
    return sizeSuffix <= sizeStr &&
           strncasecmp(cpData + sizeStr - sizeSuffix, cpText, sizeSuffix) == 0;
}

bool clString::CaseEndsWith(const clString &str) const
{
    return str.sizeStr <= sizeStr &&
           strncasecmp(cpData + sizeStr - str.sizeStr, str.cpData, str.sizeStr) == 0;
}

// ---------------------------------------------------------------------------
// Tokenising and splitting

bool clString::Tok(clString &strToken, const char *cpDelim, bool bFirst) const
{
    char *cpStart = nullptr;
    // The position is kept in this string between calls, even though the method is const, so two
    // interleaved tokenisations of one string disturb each other. Without a copy, a call starts
    // over even when bFirst is false.
    if (bFirst || cpTok == nullptr)
    {
        free(cpTok);
        cpTokPos = nullptr;
        cpTok = strdup(cpData);
        if (cpTok == nullptr)
            XThrow<clXString>("clString", "Tok", "strdup()", errno);
        cpStart = cpTok;
    }
    // The fields are cut from the private copy, so edits of the string (or
    // of the token, when it is this string) do not disturb the ones to come.
    char *cpField = nullptr;
    // With both pointers null strtok_r would have no text to continue from. It skips runs of
    // delimiters, so "a,,b" yields "a" and "b" and no field is empty.
    if (cpStart != nullptr || cpTokPos != nullptr)
        cpField = strtok_r(cpStart, cpDelim, &cpTokPos);
    if (cpField == nullptr)
    {
        strToken.Clear();
        return false;
    }
    const Charset_e eTag = eCharset;
    if (&strToken == this)
    {
        // Storing into this string may end the tokenisation and free the copy.
        const std::string strField(cpField);
        strToken.StoreText(strField.c_str());
    }
    else
    {
        strToken.StoreText(cpField);
    }
    // Set after the store from the tag read before it, so the token carries this string's charset
    // even when it is this string.
    strToken.eCharset = eTag;
    return true;
}

// The end of the fields shows only as an empty token; as no real field is empty, the two cannot be
// confused.
clString clString::Tok(const char *cpDelim, bool bFirst) const
{
    clString strToken;
    Tok(strToken, cpDelim, bFirst);
    return strToken;
}

void clString::TokReset() const
{
    free(cpTok);
    cpTok = nullptr;
    cpTokPos = nullptr;
}

// Uses the same position as Tok, so it ends a Tok loop already running on this string.
std::vector<clString> clString::Split(const char *cpDelim) const
{
    std::vector<clString> vecFields;
    clString strToken;
    if (Tok(strToken, cpDelim, true))
    {
        do
        {
            vecFields.push_back(strToken);
        } while (Tok(strToken, cpDelim, false));
    }
    TokReset();
    return vecFields;
}

// Works in the caller's buffer and overwrites its line ends with NUL. The lines come back trimmed,
// and blank ones are left out.
std::vector<clString> clString::SplitLines(clAlloc &allocBuffer)
{
    std::vector<clString> vecLines;
    char *cpBuf = static_cast<char *>(allocBuffer.GetData());
    const size_t sizeBuf = static_cast<size_t>(allocBuffer.GetSize());
    size_t sizePos = 0;
    // Skips a UTF-8 byte-order mark, which would otherwise stick to the first line.
    if (sizeBuf >= 3 && static_cast<unsigned char>(cpBuf[0]) == 0xEF &&
        static_cast<unsigned char>(cpBuf[1]) == 0xBB && static_cast<unsigned char>(cpBuf[2]) == 0xBF)
        sizePos = 3;

    // The buffer is not NUL-terminated: each line is copied by its length.
    auto TakeLine = [&vecLines](const char *cpLine, size_t sizeLine) {
        if (sizeLine == 0)
            return;
        clString strLine(nullptr, sizeLine, CHARSET_UTF8);
        memcpy(strLine.cpData, cpLine, sizeLine);
        strLine.cpData[sizeLine] = '\0';
        // Clean trims from sizeStr backwards, so the length must be set before it runs.
        strLine.sizeStr = sizeLine;
        strLine.Clean();
        if (!strLine.IsEmpty())
            vecLines.push_back(strLine);
    };

    // In "a\r\nb" the CR at 1 yields "a", the LF at 2 an empty line that TakeLine drops, and "b"
    // is left for the step after the loop.
    size_t sizeLineStart = sizePos;
    for (; sizePos < sizeBuf; sizePos++)
    {
        const char c = cpBuf[sizePos];
        if (c == '\0' || c == '\n' || c == '\r')
        {
            cpBuf[sizePos] = '\0';
            TakeLine(cpBuf + sizeLineStart, sizePos - sizeLineStart);
            sizeLineStart = sizePos + 1;
        }
    }
    // The last line may lack a line end.
    if (sizeLineStart < sizeBuf)
        TakeLine(cpBuf + sizeLineStart, sizeBuf - sizeLineStart);
    return vecLines;
}

// ---------------------------------------------------------------------------
// Editing

clString clString::SubString(unsigned int uIdx) const
{
    // The index must lie on a byte of the text, so an empty string throws for every index.
    if (uIdx >= sizeStr)
        XThrow<clXString>("clString", "SubString", "uIdx >= sizeStr");
    return SubString(uIdx, static_cast<unsigned int>(sizeStr - uIdx));
}

clString clString::SubString(unsigned int uIdx, unsigned int uCount) const
{
    if (uIdx >= sizeStr)
        XThrow<clXString>("clString", "SubString", "uIdx >= sizeStr");
    if (RangeExceeds(uIdx, uCount, sizeStr))
        XThrow<clXString>("clString", "SubString", "(uIdx + uCount) > sizeStr");
    clString strResult(nullptr, uCount, eCharset);
    // Embedded NUL bytes are part of the range and are copied too.
    memcpy(strResult.cpData, cpData + uIdx, uCount);
    strResult.cpData[uCount] = '\0';
    strResult.sizeStr = uCount;
    return strResult;
}

void clString::Insert(const clString &strText, unsigned int uIdx)
{
    // Inserting a string into itself (or a sharer of its block) inserts the
    // text as it was before the call.
    std::string strSelf;
    const char *cpText = strText.cpData;
    size_t sizeText = strText.sizeStr;
    if (strText.pShared == pShared)
    {
        strSelf.assign(strText.cpData, strText.sizeStr);
        cpText = strSelf.data();
    }
    COW();
    if (uIdx > sizeStr)
        XThrow<clXString>("clString", "Insert", "uIdx > sizeStr");
    const size_t sizeNew = sizeStr + sizeText;
    FitCapacity(sizeNew);
    // The + 1 carries the terminator along. Inserting "XY" at 1 into "abcd" moves 4 bytes ("bcd"
    // and the NUL) from 1 to 3, then fills the gap: "aXYbcd". With uIdx equal to the length only
    // the NUL moves, which appends.
    memmove(cpData + uIdx + sizeText, cpData + uIdx, sizeStr - uIdx + 1);
    memcpy(cpData + uIdx, cpText, sizeText);
    sizeStr = sizeNew;
}

void clString::Delete(unsigned int uIdx, unsigned int uCount)
{
    COW();
    if (uIdx >= sizeStr)
        XThrow<clXString>("clString", "Delete", "uIdx >= sizeStr");
    if (RangeExceeds(uIdx, uCount, sizeStr))
        XThrow<clXString>("clString", "Delete", "(uIdx + uCount) > sizeStr");
    // Closes the gap, terminator included: deleting 2 bytes at 1 from "abcdef" moves 6 - 1 - 2 + 1
    // = 4 bytes from 3 to 1 and leaves "adef".
    memmove(cpData + uIdx, cpData + uIdx + uCount, sizeStr - uIdx - uCount + 1);
    sizeStr -= uCount;
    FitCapacity(sizeStr);
}

void clString::Clean()
{
    COW();
    size_t sizeFirst = 0;
    // The cast matters: isspace is undefined for negative values, which bytes above 0x7F become
    // where char is signed.
    while (cpData[sizeFirst] != '\0' && isspace(static_cast<unsigned char>(cpData[sizeFirst])))
        sizeFirst++;
    size_t sizeEnd = sizeStr;
    while (sizeEnd > sizeFirst && isspace(static_cast<unsigned char>(cpData[sizeEnd - 1])))
        sizeEnd--;
    // For "  ab " the scans stop at 2 and 4, so 2 bytes remain. In an all-space text the first
    // scan reaches the end, the second does not run, and the result is empty.
    const size_t sizeNew = sizeEnd - sizeFirst;
    if (sizeFirst != 0)
        memmove(cpData, cpData + sizeFirst, sizeNew);
    cpData[sizeNew] = '\0';
    sizeStr = sizeNew;
    FitCapacity(sizeStr);
}

// ---------------------------------------------------------------------------
// Maps keyed by strings

bool MapHasKey(const std::map<clString, clString> &mapStr, const clString &strKey)
{
    return mapStr.find(strKey) != mapStr.end();
}

void MapAddNew(std::map<clString, clString> &mapStr, const clString &strKey,
               const clString &strValue)
{
    // lower_bound finds the first key not less than strKey, so the key is new exactly when strKey
    // is less than that one or there is none. An existing value is kept, and the iterator serves
    // as the insertion hint.
    auto iter = mapStr.lower_bound(strKey);
    if (iter == mapStr.end() || strKey < iter->first)
        mapStr.emplace_hint(iter, strKey, strValue);
}
