// clString character sets and case: wide characters through the locale,
// UTF-16 and ISO 8859-1 through iconv (always into UTF-8).
#include "base/String.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <iconv.h>

namespace
{

// Runs one iconv conversion over the whole input; invalid or truncated
// input ends it quietly, keeping what was converted before. The output has
// room for the worst case, so it never runs out. Returns the bytes written.
size_t ConvertAll(iconv_t cd, char *cpIn, size_t sizeIn, char *cpOut, size_t sizeOut)
{
    char *cpOutStart = cpOut;
    while (sizeIn > 0 && sizeOut > 0)
    {
        if (iconv(cd, &cpIn, &sizeIn, &cpOut, &sizeOut) == static_cast<size_t>(-1))
            break;
    }
    return static_cast<size_t>(cpOut - cpOutStart);
}

}  // namespace

clString::clString(const wchar_t *wcpText) : clString(EmptyTag{})
{
    operator=(wcpText);
}

clString::clString(const uint16_t *u16pText) : clString(EmptyTag{})
{
    operator=(u16pText);
}

clString &clString::operator=(const wchar_t *wcpText)
{
    // Spelled out: the method's name is part of the message.
    static const char cpMsgWcstombs[] = "clString::operator=(const wchar_t *): wcstombs()";
    eCharset = CHARSET_UTF8;
    if (wcpText == nullptr)
    {
        Clear();
        return *this;
    }
    const size_t sizeBytes = wcstombs(nullptr, wcpText, 0);
    if (sizeBytes == static_cast<size_t>(-1))
        throw clXString(cpMsgWcstombs, errno);
    clAlloc allocBytes(sizeBytes + 1);
    char *cpBytes = static_cast<char *>(allocBytes.GetData());
    if (wcstombs(cpBytes, wcpText, sizeBytes + 1) == static_cast<size_t>(-1))
        throw clXString(cpMsgWcstombs, errno);
    cpBytes[sizeBytes] = '\0';
    // The string is touched only now, so a failure above leaves it as it was.
    StoreText(cpBytes);
    return *this;
}

clString &clString::operator=(const uint16_t *u16pText)
{
    eCharset = CHARSET_UTF8;
    if (u16pText == nullptr || u16pText[0] == 0)
    {
        Clear();
        return *this;
    }
    size_t sizeUnits = 0;
    while (u16pText[sizeUnits] != 0)
        sizeUnits++;

    // A byte-order mark decides the order and is dropped; without one the
    // text is big-endian. iconv's own "UTF-16" would read a mark-less text
    // in the host's order, so the order is always named explicitly.
    const auto *ucpBytes = reinterpret_cast<const unsigned char *>(u16pText);
    const char *cpFrom = "UTF-16BE";
    if (ucpBytes[0] == 0xFF && ucpBytes[1] == 0xFE)
        cpFrom = "UTF-16LE";
    if ((ucpBytes[0] == 0xFE && ucpBytes[1] == 0xFF) || (ucpBytes[0] == 0xFF && ucpBytes[1] == 0xFE))
    {
        ucpBytes += 2;
        sizeUnits--;
    }

    clAlloc allocIn(2 * sizeUnits + 2);
    clAlloc allocOut(6 * sizeUnits + 6);
    memset(allocIn.GetData(), 0, 2 * sizeUnits + 2);
    memset(allocOut.GetData(), 0, 6 * sizeUnits + 6);
    memcpy(allocIn.GetData(), ucpBytes, 2 * sizeUnits);

    iconv_t cd = iconv_open("UTF-8", cpFrom);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw clXString("clString::operator=(const uint16_t *): iconv_open()");
    char *cpOut = static_cast<char *>(allocOut.GetData());
    const size_t sizeOut = ConvertAll(cd, static_cast<char *>(allocIn.GetData()), 2 * sizeUnits,
                                      cpOut, 6 * sizeUnits);
    cpOut[sizeOut] = '\0';
    iconv_close(cd);
    StoreText(cpOut);
    return *this;
}

clString clString::FromLatin1(const char *cpText)
{
    clString strResult(EmptyTag{});
    if (cpText == nullptr)
    {
        strResult.StoreText(nullptr);
        return strResult;
    }
    const size_t sizeText = strlen(cpText);
    clAlloc allocIn(sizeText + 1);
    clAlloc allocOut(6 * sizeText + 1);
    memcpy(allocIn.GetData(), cpText, sizeText + 1);

    iconv_t cd = iconv_open("UTF-8", "ISO8859-1");
    if (cd == reinterpret_cast<iconv_t>(-1))
        XThrow<clXString>("clString", "FromLatin1", "iconv_open()");
    char *cpOut = static_cast<char *>(allocOut.GetData());
    const size_t sizeOut =
        ConvertAll(cd, static_cast<char *>(allocIn.GetData()), sizeText, cpOut, 6 * sizeText);
    cpOut[sizeOut] = '\0';
    iconv_close(cd);
    strResult.StoreText(cpOut);
    strResult.eCharset = CHARSET_UTF8;
    return strResult;
}

const wchar_t *clString::wc_str() const
{
    const size_t sizeWide = mbstowcs(nullptr, cpData, 0);
    if (sizeWide == static_cast<size_t>(-1))
    {
        const int iErr = errno;
        lWideSize = -1;
        XThrow<clXString>("clString", "wc_str", "mbstowcs(NULL,,0)", iErr);
    }
    lWideSize = static_cast<long>(sizeWide + 1);
    wchar_t *wcpWide = allocWide.asize(sizeWide + 1);
    if (mbstowcs(wcpWide, cpData, sizeWide + 1) == static_cast<size_t>(-1))
        XThrow<clXString>("clString", "wc_str", "mbstowcs()", errno);
    return wcpWide;
}

void clString::CaseMap(bool bUpper)
{
    COW();
    if (eCharset == CHARSET_8BIT)
    {
        for (char *cp = cpData; *cp != '\0'; ++cp)
        {
            const int iByte = static_cast<unsigned char>(*cp);
            *cp = static_cast<char>(bUpper ? toupper(iByte) : tolower(iByte));
        }
        return;
    }
    const wchar_t *wcpText = wc_str();
    const unsigned long ulChars = static_cast<unsigned long>(lWideSize);
    clAllocT<wchar_t> allocMapped;
    wchar_t *wcpMapped = allocMapped.asize(ulChars);
    memset(wcpMapped, 0, ulChars * sizeof(wchar_t));
    for (unsigned long ul = 0; wcpText[ul] != 0; ul++)
    {
        const wint_t wcChar = static_cast<wint_t>(wcpText[ul]);
        wcpMapped[ul] = static_cast<wchar_t>(bUpper ? towupper(wcChar) : towlower(wcChar));
    }
    operator=(wcpMapped);
}

void clString::ToLower()
{
    CaseMap(false);
}

void clString::ToUpper()
{
    CaseMap(true);
}

void clString::StrError(int iErrnum)
{
    FOW();
    char cpBuf[256];
    const char *cpText = strerror_r(iErrnum, cpBuf, sizeof(cpBuf));
    if (cpText == nullptr)
        throw clXString("clString::StrError()");
    StoreText(cpText);
}
