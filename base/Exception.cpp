#include "base/Exception.h"

#include <cstring>

clException::clException(const char *cpMessage)
    : iErrno(0), strMessage(cpMessage != nullptr ? cpMessage : "")
{
}

clException::clException(const char *cpMessage, int iErrnum)
    : iErrno(iErrnum), strMessage(cpMessage != nullptr ? cpMessage : "")
{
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
    const char *cpText = strerror_r(iErrnum, cpBuf, sizeof(cpBuf));
    return cpText != nullptr ? std::string(cpText) : std::string();
}

std::string XPrefix(std::string_view svClass, std::string_view svMethod)
{
    std::string strPrefix;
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
