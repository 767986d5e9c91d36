/*
 * Builds failure texts and takes them apart again. The clException constructors and the XMessage
 * form with an error number both get their system text from SystemErrorText. XPrefix writes the
 * "Class::Method(): " prefix, and XDetail strips a chain of such prefixes with PrefixLength, so
 * the spelling in XPrefix and the grammar in PrefixLength must change together.
 */
#include "base/Exception.h"

#include <cstring>

// A null message becomes the empty text, since a std::string must not be built from a null
// pointer.
clException::clException(const char *cpMessage)
    : iErrno(0), strMessage(cpMessage != nullptr ? cpMessage : "")
{
}

clException::clException(const char *cpMessage, int iErrnum)
    : iErrno(iErrnum), strMessage(cpMessage != nullptr ? cpMessage : "")
{
    // AddErrorStr is virtual, but during construction this class's own version runs, even if a
    // derived type overrides it.
    if (iErrno != 0)
        AddErrorStr();
}

clException::clException(const std::string &strMessageP) : iErrno(0), strMessage(strMessageP)
{
}

clException::clException(const std::string &strMessageP, int iErrnum)
    : iErrno(iErrnum), strMessage(strMessageP)
{
    if (iErrno != 0)
        AddErrorStr();
}

clException::~clException() = default;

// The pointer is valid until the exception is destroyed or AddErrorStr changes the text.
const char *clException::what() const noexcept
{
    return strMessage.c_str();
}

void clException::AddErrorStr()
{
    // Deliberately unconditional: a second call appends a second text.
    strMessage += ": ";
    strMessage += SystemErrorText(iErrno);
}

std::string SystemErrorText(int iErrnum)
{
    // GNU strerror_r: returns either its own static text or the buffer, and
    // never shares a buffer between threads as strerror may.
    char cpBuf[256];
    // Only the returned pointer may be read; cpBuf can stay unwritten.
    const char *cpText = strerror_r(iErrnum, cpBuf, sizeof(cpBuf));
    return cpText != nullptr ? std::string(cpText) : std::string();
}

std::string XPrefix(std::string_view svClass, std::string_view svMethod)
{
    std::string strPrefix;
    // The 6 is "::" plus "(): ".
    strPrefix.reserve(svClass.size() + svMethod.size() + 6);
    strPrefix.append(svClass).append("::").append(svMethod).append("(): ");
    return strPrefix;
}

std::string XMessage(std::string_view svClass, std::string_view svMethod,
                     std::string_view svDetail)
{
    return XPrefix(svClass, svMethod).append(svDetail);
}

std::string XMessage(std::string_view svClass, std::string_view svMethod,
                     std::string_view svDetail, int iErrnum)
{
    std::string strMessage = XMessage(svClass, svMethod, svDetail);
    if (iErrnum != 0)
        strMessage.append(": ").append(SystemErrorText(iErrnum));
    return strMessage;
}

namespace
{
// Plain ranges do not depend on the locale, and the bytes of non-ASCII UTF-8 characters never
// count as part of a name.
bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

// Length of the "Class::Method(...): " at the start of sv, 0 when there is
// none; sizeName receives the length of its "Class::Method".
size_t PrefixLength(std::string_view sv, size_t &sizeName)
{
    size_t i = 0;
    const size_t n = sv.size();
    unsigned uNames = 0;
    for (;;)
    {
        // Lets a destructor's name pass, as in "clA::~clA(): ".
        if (i < n && sv[i] == '~')
            i++;
        if (i >= n || !IsNameStart(sv[i]))
            return 0;
        // This is the start of the current name and hides the parameter, which is set once the
        // opening parenthesis is found. The parameter may thus be written even when 0 is returned,
        // so it counts only with a result above 0.
        const size_t sizeName = i;
        while (i < n && IsNameChar(sv[i]))
            i++;
        uNames++;
        // "operator=" and its kind: the symbol belongs to the name.
        if (sv.substr(sizeName, i - sizeName) == "operator")
            while (i < n && sv[i] != '(' && sv[i] != ' ' && i - sizeName < 12)
                i++;
        if (sv.substr(i, 2) != "::")
            break;
        i += 2;
    }
    if (i >= n || sv[i] != '(')
        return 0;
    const size_t sizeOpen = i++;
    sizeName = sizeOpen;
    while (i < n && sv[i] != ')')
    {
        if (sv[i] == '(')
            return 0;
        // Parentheses inside quotes do not end the argument list, and a backslash skips the
        // character after it: clA::f("a)b"): is one prefix. An unclosed quote means no prefix.
        if (sv[i] == '"')
        {
            for (i++; i < n && sv[i] != '"'; i++)
                if (sv[i] == '\\')
                    i++;
            if (i >= n)
                return 0;
        }
        i++;
    }
    if (i >= n)
        return 0;
    const bool bArguments = i > sizeOpen + 1;
    i++;
    if (sv.substr(i, 2) != ": " || (uNames < 2 && bArguments))
        return 0;
    // For "clA::f(): lost" this returns 10 and sizeName is 6.
    return i + 2;
}
}   // namespace

std::string XDetail(std::string_view svChain, std::string *pstrSource)
{
    std::string_view sv = svChain;
    size_t sizeName = 0;
    if (pstrSource)
        pstrSource->clear();
    // A prefix with nothing after it is kept, so text that is not empty never gives an empty
    // detail: "clA::f(): clB::g(): " gives "clB::g(): " with the source "clA::f".
    for (size_t sizePrefix = PrefixLength(sv, sizeName); sizePrefix > 0 && sizePrefix < sv.size();
         sizePrefix = PrefixLength(sv, sizeName))
    {
        // Must come before remove_prefix, which moves the view past the name. Each round
        // overwrites the last, leaving the innermost source.
        if (pstrSource)
            pstrSource->assign(sv.substr(0, sizeName));
        sv.remove_prefix(sizePrefix);
    }
    return std::string(sv);
}
