// clString: the system's text type. A NUL-terminated byte string (UTF-8
// unless tagged 8-bit) whose copies share one character block: a copy costs
// two atomic operations, and a writer first makes the block private.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "base/Alloc.h"
#include "base/Exception.h"

class clString
{
public:
    enum Charset_e : int32_t
    {
        CHARSET_UTF8 = 0,   // multi-byte UTF-8 text
        CHARSET_8BIT = 1    // one byte is one character
    };

    // --- storage, sharing and assembly -----------------------------------
    clString();
    clString(const clString &src);
    clString(const char *cpText, Charset_e eCharsetP = CHARSET_UTF8);
    clString(const std::string &strText);
    // The empty text (a bare nullptr would match every pointer form).
    clString(std::nullptr_t);
    // Preallocation for sizeBuf bytes; with a null source the bytes are left
    // for the caller to fill.
    clString(const char *cpSrc, size_t sizeBuf, Charset_e eCharsetP);
    virtual ~clString();

    clString &operator=(const clString &src);
    clString &operator=(const char *cpText);
    clString &operator=(std::nullptr_t);

    clString &operator+=(const char *cpText);
    clString &operator+=(const clString &other);
    clString &operator+=(char c);
    clString operator+(const char *cpText) const;
    clString operator+(const clString &other) const;

    char &operator[](size_t sizeIdx);
    const char &at(size_t sizeIdx) const;

    void Clear();
    // Characters: bytes for 8-bit text, else bytes that are not UTF-8
    // continuation bytes.
    size_t Length() const;
    const char *c_str() const { return cpData; }
    size_t Size() const { return sizeStr; }

    Charset_e GetCharset() const { return eCharset; }
    void SetCharset(Charset_e eCharsetP) { eCharset = eCharsetP; }
    size_t GetCapacity() const { return sizeAlloc; }
    // Number of strings sharing this string's character block.
    long GetRefCount() const { return pShared->GetRefCount(); }
    std::string ToStdString() const { return std::string(cpData, sizeStr); }

    // --- comparison (byte order of unsigned bytes: the system's key order) -
    int Compare(const char *cpText) const;
    bool operator==(const clString &other) const;
    bool operator==(const char *cpText) const;
    bool operator!=(const clString &other) const;
    bool operator!=(const char *cpText) const;
    bool operator<(const clString &other) const;
    bool IsEmpty() const { return sizeStr == 0; }
    int CaseCompare(const char *cpText) const;
    int Collate(const char *cpText) const;
    int CompareRange(const char *cpText, unsigned int uiIdx, unsigned int uiLen) const;
    int CaseCompareRange(const char *cpText, unsigned int uiIdx, unsigned int uiLen) const;

    // --- search ----------------------------------------------------------
    long Find(char ch) const;
    long FindLast(char ch) const;
    long Find(const char *cpSet) const;
    const char *Locate(const char *cpText) const;
    bool Contains(const char *cpText) const;
    clString FindTail(const char *cpText) const;
    size_t Span(const char *cpSet) const;
    size_t CSpan(const char *cpSet) const;

    bool StartsWith(const char *cpText) const;
    bool StartsWith(const clString &str) const;
    bool EndsWith(const char *cpText) const;
    bool EndsWith(const clString &str) const;
    bool CaseStartsWith(const char *cpText) const;
    bool CaseStartsWith(const clString &str) const;
    bool CaseEndsWith(const char *cpText) const;
    bool CaseEndsWith(const clString &str) const;

    // --- tokenising and splitting ------------------------------------------
    // The tokeniser works on a private copy and keeps its own state, so it
    // also runs on constant strings; it is not for two threads at once.
    bool Tok(clString &strToken, const char *cpDelim, bool bFirst) const;
    clString Tok(const char *cpDelim, bool bFirst) const;
    void TokReset() const;
    std::vector<clString> Split(const char *cpDelim) const;
    // Non-blank, trimmed lines of raw file bytes; the buffer is used as
    // scratch space.
    static std::vector<clString> SplitLines(clAlloc &allocBuffer);

    // --- editing ---------------------------------------------------------
    clString SubString(unsigned int uIdx) const;
    clString SubString(unsigned int uIdx, unsigned int uCount) const;
    void Insert(const clString &strText, unsigned int uIdx);
    void Delete(unsigned int uIdx, unsigned int uCount);
    void Clean();

    // --- numbers ---------------------------------------------------------
    clString(int iValue);
    clString(long lValue);
    clString(unsigned int uValue);
    clString(unsigned long ulValue);
    clString(float fValue);
    clString(double dValue);
    clString &operator=(int iValue);
    clString &operator=(long lValue);             // "%ld"
    clString &operator=(unsigned int uValue);
    clString &operator=(unsigned long ulValue);   // "%lu"
    clString &operator=(double dValue);           // "%g", current locale
    // 16 significant digits in the "C" locale, whatever the user's locale.
    void FloatC(double dValue);
    static clString FromFloat(double dValue);
    long ToInt() const;
    unsigned long ToUInt() const;
    float ToFloat() const;
    double ToDouble() const;
    long double ToLongDouble() const;

    // --- character sets and case -----------------------------------------
    clString(const wchar_t *wcpText);
    clString(const uint16_t *u16pText);
    clString &operator=(const wchar_t *wcpText);
    // UTF-16 with an optional byte-order mark; without one, big-endian.
    clString &operator=(const uint16_t *u16pText);
    // Wide view of the text, valid until the next wide conversion.
    const wchar_t *wc_str() const;
    long GetWideSize() const { return lWideSize; }
    static clString FromLatin1(const char *cpText);
    void ToLower();
    void ToUpper();
    void StrError(int iErrnum);

protected:
    // Makes the block private before an edit in place.
    void COW();
    // Drops a shared block before the whole text is replaced.
    void FOW();
    // Capacity to sizeNew bytes (0 means 8); contents kept.
    void SetSizeI(size_t sizeNew);

private:
    struct EmptyTag {};
    // Every member cleared and no block yet: the assignment that follows
    // allocates the block and its bytes at once.
    explicit clString(EmptyTag);

    // Capacity rule for a text of sizeLen bytes.
    static size_t CapacityFor(size_t sizeLen);
    // Applies the capacity rule for a text about to be sizeLen bytes long.
    void FitCapacity(size_t sizeLen);
    // Replaces a shared (or missing) block by a private one sized for
    // sizeLen bytes holding ""; the free-on-write reset goes with it.
    void ReplaceShared(size_t sizeLen, const char *cpFailMethod = nullptr);
    // Free on write and the capacity rule for a new text of sizeLen bytes.
    void BeginReplace(size_t sizeLen);
    // Copy on write and the capacity rule for an edit to sizeNewLen bytes.
    void BeginEdit(size_t sizeNewLen);
    // Storing step of the text assignments.
    void StoreText(const char *cpText);
    void AppendBytes(const char *cpBytes, size_t sizeBytes);
    bool PointsIntoBlock(const char *cpText) const;
    // Prints one integer into a new text with room for sizeRoom characters.
    template <typename T>
    void PrintNumber(size_t sizeRoom, const char *cpFormat, T value);
    static void DropShared(clWeakAlloc *pBlock);
    void CaseMap(bool bUpper);

    mutable long lWideSize;
    mutable clAllocT<wchar_t> allocWide;
    size_t sizeAlloc;
    size_t sizeStr;
    Charset_e eCharset;
    char *cpData;
    mutable char *cpTok;
    mutable char *cpTokPos;
    clWeakAlloc *pShared;
};

clString operator+(const char *cpText, const clString &str);
// Writes the bytes (for logs and test failure output).
std::ostream &operator<<(std::ostream &osOut, const clString &str);

bool MapHasKey(const std::map<clString, clString> &mapStr, const clString &strKey);
void MapAddNew(std::map<clString, clString> &mapStr, const clString &strKey,
               const clString &strValue);
