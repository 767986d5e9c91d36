// Reference-counted immutable strings of the platform's object library.
#include "platform/coreaudio/CoreFoundation.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

// Builds, reads and frees string objects whose text is checked as UTF-8 and measured in UTF-16
// units once, at creation. The text, its unit count and the ASCII flag stay as set there, so the
// readers take no lock; the reference count alone changes afterwards, atomically, and the release
// that takes it from 1 to 0 deletes the object.
struct clSimCFString
{
    mutable std::atomic<long> lRefs;
    std::string strText;
    bool bAscii;
    CFIndex lUnits;
};

namespace
{

// UTF-16 units of well-formed UTF-8 text; -1 when it is not UTF-8.
CFIndex Utf16Units(const std::string &strText)
{
    CFIndex lUnits = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(strText.data());
    const auto *pEnd = p + strText.size();
    while (p < pEnd)
    {
        const unsigned char c = *p;
        int iMore = 0;
        // Lead bytes 0xC0 and 0xC1 could only start overlong forms of ASCII, and those above 0xF4
        // lie past U+10FFFF, so both are refused.
        if (c < 0x80)
            iMore = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2)
            iMore = 1;
        else if ((c & 0xF0) == 0xE0)
            iMore = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
            iMore = 3;
        else
            return -1;
        if (pEnd - p <= iMore)
            return -1;
        for (int i = 1; i <= iMore; i++)
            if ((p[i] & 0xC0) != 0x80)
                return -1;
        // A four-byte character lies beyond U+FFFF and takes a surrogate pair, two units.
        lUnits += (iMore == 3) ? 2 : 1;
        p += iMore + 1;
    }
    return lUnits;
}

}   // namespace

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char *cStr, CFStringEncoding encoding)
{
    if (cStr == nullptr || encoding != kCFStringEncodingUTF8)
        return nullptr;
    std::string strText(cStr);
    const CFIndex lUnits = Utf16Units(strText);
    if (lUnits < 0)
        return nullptr;
    auto *pString = new (std::nothrow) clSimCFString;
    if (pString == nullptr)
        return nullptr;
    pString->lRefs = 1;
    // Units equal bytes only when every character took one byte: "é" is two bytes but one unit.
    pString->bAscii = (static_cast<size_t>(lUnits) == strText.size());
    pString->lUnits = lUnits;
    pString->strText = std::move(strText);
    return pString;
}

const char *CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding)
{
    if (theString == nullptr || encoding != kCFStringEncodingUTF8 || !theString->bAscii)
        return nullptr;
    return theString->strText.c_str();
}

CFIndex CFStringGetLength(CFStringRef theString)
{
    return theString ? theString->lUnits : 0;
}

Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    if (theString == nullptr || buffer == nullptr || encoding != kCFStringEncodingUTF8)
        return false;
    // The + 1 is the NUL: "abc" needs a bufferSize of 4, and a buffer that is too short is left
    // untouched.
    if (bufferSize <= 0 || theString->strText.size() + 1 > static_cast<size_t>(bufferSize))
        return false;
    std::memcpy(buffer, theString->strText.c_str(), theString->strText.size() + 1);
    return true;
}

CFTypeRef CFRetain(CFTypeRef cf)
{
    if (cf != nullptr)
        static_cast<const clSimCFString *>(cf)->lRefs.fetch_add(1);
    return cf;
}

void CFRelease(CFTypeRef cf)
{
    if (cf == nullptr)
        return;
    auto *pString = const_cast<clSimCFString *>(static_cast<const clSimCFString *>(cf));
    if (pString->lRefs.fetch_sub(1) == 1)
        delete pString;
}
