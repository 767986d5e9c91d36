// clString storage, sharing and assembly.
#include "base/String.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

namespace
{

// Starting point of the doubling in CapacityFor, which makes the capacities it returns powers of
// two.
constexpr size_t kMinCapacity = 8;

}  // namespace

// ---------------------------------------------------------------------------
// Capacity and sharing

size_t clString::CapacityFor(size_t sizeLen)
{
    // Beyond this no power of two fits a long; the block then refuses the
    // size as negative.
    constexpr size_t sizeTop = size_t(1) << (sizeof(size_t) * CHAR_BIT - 1);
    // Stops before the doubling below could shift the top bit out and loop forever on 0.
    if (sizeLen >= sizeTop / 2)
        return sizeTop;
    // The capacity ends up strictly greater than the length, which leaves room for the NUL: length
    // 7 gives 8, length 8 gives 16, length 100 gives 128.
    size_t sizeCap = kMinCapacity;
    while (sizeCap <= sizeLen)
        sizeCap <<= 1;
    return sizeCap;
}

void clString::DropShared(clWeakAlloc *pBlock)
{
    clWeakAlloc::DropRef(pBlock);
}

void clString::SetSizeI(size_t sizeNew)
{
    if (sizeNew == 0)
        sizeNew = kMinCapacity;
    // A size beyond the long range would make the block release itself.
    if (sizeNew > static_cast<size_t>(LONG_MAX) && cpData != nullptr)
        XThrow<clXString>("clString", "SetSizeI", "sizeAlloc > LONG_MAX");
    void *pNew;
    try
    {
        if (cpData != nullptr)
            pNew = pShared->Resize(static_cast<long>(sizeNew));
        else
            pNew = pShared->SetSize(static_cast<long>(sizeNew));
    }
    catch (const std::exception &x)
    {
        // The old block, capacity and text stand: the block leaves them
        // untouched when it cannot grow.
        XRethrow<clXString>("clString", "SetSizeI", x);
    }
    // Updated only once the block has its new size, so a failure leaves the members matching the
    // old block. cpData must be fetched anew because resizing may move the bytes. sizeStr is left
    // to the caller.
    sizeAlloc = sizeNew;
    cpData = static_cast<char *>(pNew);
}

void clString::FitCapacity(size_t sizeLen)
{
    // Grows when text and NUL no longer fit, shrinks when the text falls below half. With capacity
    // 32, lengths 16 to 31 change nothing, 32 gives 64 and 15 gives 16.
    if (cpData == nullptr || sizeLen >= sizeAlloc || sizeLen < sizeAlloc / 2)
    {
        const size_t sizeCap = CapacityFor(sizeLen);
        // A short text in a minimum block also meets the shrink test, but the rule yields 8 again
        // and the resize is skipped.
        if (sizeCap != sizeAlloc || cpData == nullptr)
            SetSizeI(sizeCap);
    }
}

void clString::COW()
{
    // A count of 1 means that this string is the sole holder, so it may write in place.
    if (pShared->GetRefCount() == 1)
        return;
    clWeakAlloc *pNew = nullptr;
    try
    {
        pNew = new clWeakAlloc;
        pNew->Copy(*pShared);
    }
    catch (const std::exception &x)
    {
        if (pNew != nullptr)
        {
            pNew->SetRefCount(0);
            delete pNew;
        }
        XRethrow<clXString>("clString", "COW", x);
    }
    // The shared block is let go only after the copy has succeeded, so a failed allocation leaves
    // this string as it was. Length and capacity need no change, as the text is the same.
    DropShared(pShared);
    pShared = pNew;
    cpData = static_cast<char *>(pNew->GetData());
}

void clString::ReplaceShared(size_t sizeLen, const char *cpFailMethod)
{
    // The new block is complete before the old reference goes, so a failed
    // allocation leaves the string as it was.
    const size_t sizeCap = CapacityFor(sizeLen);
    clWeakAlloc *pNew = nullptr;
    try
    {
        pNew = new clWeakAlloc;
    }
    catch (const std::exception &x)
    {
        // Without a method name from the caller, the message tells which step failed: "FOW" for
        // the block object, "SetSizeI" for its bytes.
        XRethrow<clXString>("clString", cpFailMethod != nullptr ? cpFailMethod : "FOW", x);
    }
    try
    {
        // Checked before the cast, which would turn a size above LONG_MAX into a negative long.
        if (sizeCap > static_cast<size_t>(LONG_MAX))
            XThrow<std::runtime_error>("clAlloc", "SetSize", "lAllocSize < 0");
        pNew->SetSize(static_cast<long>(sizeCap));
    }
    catch (const std::exception &x)
    {
        pNew->SetRefCount(0);
        delete pNew;
        XRethrow<clXString>("clString", cpFailMethod != nullptr ? cpFailMethod : "SetSizeI", x);
    }
    DropShared(pShared);
    // A shared text is replaced as a whole: the per-object state that
    // described the old text goes with it.
    free(cpTok);
    cpTok = nullptr;
    cpTokPos = nullptr;
    lWideSize = 0;
    eCharset = CHARSET_UTF8;
    pShared = pNew;
    cpData = static_cast<char *>(pNew->GetData());
    sizeAlloc = sizeCap;
    sizeStr = 0;
    cpData[0] = '\0';
}

void clString::FOW()
{
    if (pShared != nullptr && pShared->GetRefCount() == 1 && cpData != nullptr)
        return;
    ReplaceShared(0);
}

// Afterwards the block is private and has room for sizeLen bytes plus the NUL, but the caller must
// still write the text, its NUL and sizeStr. The old text may remain in a block that was already
// private.
void clString::BeginReplace(size_t sizeLen)
{
    if (pShared != nullptr && pShared->GetRefCount() == 1 && cpData != nullptr)
        FitCapacity(sizeLen);
    else
        ReplaceShared(sizeLen);
}

void clString::BeginEdit(size_t sizeNewLen)
{
    // Needs an existing block, unlike BeginReplace, because the old text is to be kept.
    if (pShared->GetRefCount() == 1)
    {
        FitCapacity(sizeNewLen);
        return;
    }
    // Shared: one private block of the final capacity instead of a copy
    // followed by a resize.
    size_t sizeCap = sizeAlloc;
    // Same thresholds as FitCapacity. Example: a shared 6-byte text with capacity 8 that grows to
    // 10 bytes gets one new block of 16.
    if (sizeNewLen >= sizeAlloc || sizeNewLen < sizeAlloc / 2)
        sizeCap = CapacityFor(sizeNewLen);
    clWeakAlloc *pNew = nullptr;
    try
    {
        if (sizeCap > static_cast<size_t>(LONG_MAX))
            XThrow<std::runtime_error>("clAlloc", "SetSize", "lAllocSize < 0");
        pNew = new clWeakAlloc;
        pNew->SetSize(static_cast<long>(sizeCap));
    }
    catch (const std::exception &x)
    {
        if (pNew != nullptr)
        {
            pNew->SetRefCount(0);
            delete pNew;
        }
        XRethrow<clXString>("clString", "COW", x);
    }
    char *cpNew = static_cast<char *>(pNew->GetData());
    // When the edit shortens the text, the old bytes may exceed the new capacity; they are then
    // cut to leave one byte for the NUL. sizeStr keeps the old length until the caller sets it.
    const size_t sizeKeep = sizeStr < sizeCap ? sizeStr : sizeCap - 1;
    memcpy(cpNew, cpData, sizeKeep);
    cpNew[sizeKeep] = '\0';
    DropShared(pShared);
    pShared = pNew;
    cpData = cpNew;
    sizeAlloc = sizeCap;
}

void clString::StoreText(const char *cpText)
{
    if (cpText == nullptr)
    {
        BeginReplace(0);
        sizeStr = 0;
        cpData[0] = '\0';
        return;
    }
    // Measured before BeginReplace, which may move or release the block. For the same reason
    // cpText must not point into this string's own block; operator= sees to that.
    const size_t sizeLen = strlen(cpText);
    BeginReplace(sizeLen);
    memcpy(cpData, cpText, sizeLen + 1);
    sizeStr = sizeLen;
}

bool clString::PointsIntoBlock(const char *cpText) const
{
    // Compared as integers: the pointers may belong to different objects.
    const auto uText = reinterpret_cast<uintptr_t>(cpText);
    const auto uData = reinterpret_cast<uintptr_t>(cpData);
    // Tests against the capacity, not the length, so a pointer to the final NUL counts as inside.
    // A null cpText lies below any block and gives false.
    return cpData != nullptr && uText >= uData && uText < uData + sizeAlloc;
}

// ---------------------------------------------------------------------------
// Construction and destruction

clString::clString(EmptyTag)
    : lWideSize(0),
      sizeAlloc(0),
      sizeStr(0),
      eCharset(CHARSET_UTF8),
      cpData(nullptr),
      cpTok(nullptr),
      cpTokPos(nullptr),
      pShared(nullptr)
{
}

clString::clString() : clString(EmptyTag{})
{
    ReplaceShared(0, "clString");
}

clString::clString(const clString &src) : clString(EmptyTag{})
{
    // No block of its own is allocated first: the copy just joins the source's block.
    operator=(src);
}

clString::clString(const char *cpText, Charset_e eCharsetP) : clString(EmptyTag{})
{
    StoreText(cpText);
    // Set after StoreText, because ReplaceShared resets the character set to UTF-8.
    eCharset = eCharsetP;
}

clString::clString(const std::string &strText) : clString(strText.c_str())
{
}

clString::clString(std::nullptr_t) : clString(static_cast<const char *>(nullptr))
{
}

clString::clString(const char *cpSrc, size_t sizeBuf, Charset_e eCharsetP)
    : clString(EmptyTag{})
{
    ReplaceShared(sizeBuf);
    eCharset = eCharsetP;
    // A zero-sized copy would have to terminate before the block: it gives
    // the empty text instead.
    if (cpSrc != nullptr && sizeBuf != 0)
    {
        strncpy(cpData, cpSrc, sizeBuf);
        // sizeBuf counts the terminator, so at most sizeBuf - 1 characters are kept: "abcd" with
        // sizeBuf 3 becomes "ab".
        cpData[sizeBuf - 1] = '\0';
        sizeStr = strlen(cpData);
    }
}

clString::~clString()
{
    free(cpTok);
    DropShared(pShared);
}

// ---------------------------------------------------------------------------
// Assignment and concatenation

clString &clString::operator=(const clString &src)
{
    // The new reference first: assigning a string to itself stays safe.
    src.pShared->AddRef();
    DropShared(pShared);
    sizeAlloc = src.sizeAlloc;
    sizeStr = src.sizeStr;
    eCharset = src.eCharset;
    cpData = src.cpData;
    pShared = src.pShared;
    return *this;
}

clString &clString::operator=(const char *cpText)
{
    // An assignment such as s = s.c_str() + 2 reads from the block that StoreText is about to
    // resize or drop, so the text is copied out first.
    if (PointsIntoBlock(cpText))
    {
        const std::string strCopy(cpText);
        StoreText(strCopy.c_str());
    }
    else
    {
        StoreText(cpText);
    }
    return *this;
}

clString &clString::operator=(std::nullptr_t)
{
    StoreText(nullptr);
    return *this;
}

void clString::AppendBytes(const char *cpBytes, size_t sizeBytes)
{
    const size_t sizeNew = sizeStr + sizeBytes;
    // Must come before the copy: it makes the block private and large enough, and may move cpData.
    // cpBytes must therefore lie outside this block; both callers copy the bytes out when they do
    // not.
    BeginEdit(sizeNew);
    memcpy(cpData + sizeStr, cpBytes, sizeBytes);
    cpData[sizeNew] = '\0';
    sizeStr = sizeNew;
}

clString &clString::operator+=(const char *cpText)
{
    if (cpText == nullptr)
        return *this;
    if (PointsIntoBlock(cpText))
    {
        const std::string strCopy(cpText);
        AppendBytes(strCopy.data(), strCopy.size());
    }
    else
    {
        AppendBytes(cpText, strlen(cpText));
    }
    return *this;
}

clString &clString::operator+=(const clString &other)
{
    if (other.pShared == pShared)
    {
        // Appending a string to itself (or to a sharer): the bytes may move.
        const std::string strCopy(other.cpData, other.sizeStr);
        AppendBytes(strCopy.data(), strCopy.size());
    }
    else
    {
        AppendBytes(other.cpData, other.sizeStr);
    }
    return *this;
}

clString &clString::operator+=(char c)
{
    // Called even when the block is large enough, since the byte is written in place and sharers
    // would see it.
    COW();
    // Doubling only: repeated single-byte appends never shrink the block.
    if (sizeStr + 2 >= sizeAlloc)
        SetSizeI(sizeAlloc != 0 ? sizeAlloc * 2 : kMinCapacity);
    cpData[sizeStr] = c;
    cpData[sizeStr + 1] = '\0';
    sizeStr++;
    return *this;
}

clString clString::operator+(const char *cpText) const
{
    if (cpText == nullptr)
        return *this;
    const size_t sizeText = strlen(cpText);
    // The null source leaves the text unfilled and sizeStr at 0, so the bytes and the length are
    // set by hand below. The capacity exceeds the given size, so the NUL fits too.
    clString strResult(nullptr, sizeStr + sizeText, CHARSET_UTF8);
    memcpy(strResult.cpData, cpData, sizeStr);
    memcpy(strResult.cpData + sizeStr, cpText, sizeText + 1);
    strResult.sizeStr = sizeStr + sizeText;
    return strResult;
}

clString clString::operator+(const clString &other) const
{
    clString strResult(nullptr, sizeStr + other.sizeStr, CHARSET_UTF8);
    memcpy(strResult.cpData, cpData, sizeStr);
    memcpy(strResult.cpData + sizeStr, other.cpData, other.sizeStr);
    strResult.cpData[sizeStr + other.sizeStr] = '\0';
    strResult.sizeStr = sizeStr + other.sizeStr;
    return strResult;
}

clString operator+(const char *cpText, const clString &str)
{
    // A null text counts as empty, and the result then shares str's block.
    if (cpText == nullptr)
        return str;
    clString strResult(cpText);
    strResult += str;
    return strResult;
}

std::ostream &operator<<(std::ostream &osOut, const clString &str)
{
    // write() takes the length from Size() and ignores the stream's field width and fill, unlike
    // << on a C string.
    return osOut.write(str.c_str(), static_cast<std::streamsize>(str.Size()));
}

// ---------------------------------------------------------------------------
// Access

char &clString::operator[](size_t sizeIdx)
{
    // The caller may write through the returned reference, so a shared block is copied even for a
    // mere read. at() reads without ending the sharing.
    COW();
    if (sizeIdx >= sizeStr)
        XThrow<clXString>("clString", "operator[]", "sizeIdx >= sizeStr");
    return cpData[sizeIdx];
}

const char &clString::at(size_t sizeIdx) const
{
    // The index of the terminating NUL is out of range as well: for "abc" only 0 to 2 are
    // accepted.
    if (sizeIdx >= sizeStr)
        XThrow<clXString>("clString", "at", "sizeIdx >= sizeStr");
    return cpData[sizeIdx];
}

void clString::Clear()
{
    // Also gives memory back: a private block shrinks to 8 bytes, and a shared one is left to its
    // other holders.
    BeginReplace(0);
    sizeStr = 0;
    cpData[0] = '\0';
}

size_t clString::Length() const
{
    if (eCharset == CHARSET_8BIT)
        return sizeStr;
    size_t sizeChars = 0;
    for (const unsigned char *ucp = reinterpret_cast<const unsigned char *>(cpData); *ucp != 0; ++ucp)
    {
        // 0x80..0xBF continue a character started earlier.
        if ((*ucp & 0xC0) != 0x80)
            sizeChars++;
    }
    return sizeChars;
}
