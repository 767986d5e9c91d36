// clString numbers: printing with snprintf in the current locale, settings
// texts in the "C" locale, and parsing.
#include "base/String.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>

namespace
{

// Reads a real number: the whole text in the current locale, else the
// leading number in the "C" locale (a decimal point under a decimal-comma
// locale). The strto function is passed in for the result type.
template <typename T, typename StrTo>
T ParseReal(const char *cpData, StrTo fnStrTo, const char *cpMethod, const char *cpDetail)
{
    char *cpEnd = nullptr;
    const T value = fnStrTo(cpData, &cpEnd);
    if (cpEnd != cpData && *cpEnd == '\0')
        return value;
    std::istringstream issText{std::string(cpData)};
    issText.imbue(std::locale::classic());
    T valueC{};
    issText >> valueC;
    if (issText.fail() || issText.bad())
        XThrow<clXString>("clString", cpMethod, cpDetail);
    return valueC;
}

std::string FormatSettingsReal(double dValue, bool &bFailed)
{
    std::ostringstream ossText;
    ossText.imbue(std::locale::classic());
    ossText.precision(16);
    ossText << dValue;
    bFailed = ossText.fail() || ossText.bad();
    return ossText.str();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction from numbers

clString::clString(int iValue) : clString(EmptyTag{})
{
    operator=(static_cast<long>(iValue));
}

clString::clString(long lValue) : clString(EmptyTag{})
{
    operator=(lValue);
}

clString::clString(unsigned int uValue) : clString(EmptyTag{})
{
    operator=(static_cast<unsigned long>(uValue));
}

clString::clString(unsigned long ulValue) : clString(EmptyTag{})
{
    operator=(ulValue);
}

clString::clString(float fValue) : clString(EmptyTag{})
{
    operator=(static_cast<double>(fValue));
}

clString::clString(double dValue) : clString(EmptyTag{})
{
    operator=(dValue);
}

// ---------------------------------------------------------------------------
// Printing

template <typename T>
void clString::PrintNumber(size_t sizeRoom, const char *cpFormat, T value)
{
    BeginReplace(sizeRoom);
    int iLen = snprintf(cpData, sizeRoom + 1, cpFormat, value);
    if (iLen < 0)
        iLen = 0;
    if (static_cast<size_t>(iLen) > sizeRoom)
    {
        // The logarithm estimate fell short (rounding): print once more.
        FitCapacity(static_cast<size_t>(iLen));
        iLen = snprintf(cpData, sizeAlloc, cpFormat, value);
    }
    sizeStr = static_cast<size_t>(iLen);
}

clString &clString::operator=(long lValue)
{
    // Digits, a sign and one to spare; computed in double so that the most
    // negative long does not overflow.
    const double dDigits = std::ceil(std::log10(std::fabs(static_cast<double>(lValue)) + 1.0));
    PrintNumber(static_cast<size_t>(dDigits) + 2, "%ld", lValue);
    return *this;
}

clString &clString::operator=(unsigned long ulValue)
{
    const double dDigits = std::ceil(std::log10(static_cast<double>(ulValue) + 1.0));
    PrintNumber(static_cast<size_t>(dDigits) + 1, "%lu", ulValue);
    return *this;
}

clString &clString::operator=(int iValue)
{
    return operator=(static_cast<long>(iValue));
}

clString &clString::operator=(unsigned int uValue)
{
    return operator=(static_cast<unsigned long>(uValue));
}

clString &clString::operator=(double dValue)
{
    // A fixed 32-byte block: every capacity maps to exactly 32 for a length
    // of 31, and "%g" never needs more than 13 characters.
    BeginReplace(31);
    const int iLen = snprintf(cpData, 32, "%g", dValue);
    sizeStr = iLen < 0 ? 0 : (iLen > 31 ? 31 : static_cast<size_t>(iLen));
    cpData[sizeStr] = '\0';
    return *this;
}

void clString::FloatC(double dValue)
{
    bool bFailed = false;
    const std::string strText = FormatSettingsReal(dValue, bFailed);
    StoreText(strText.c_str());
    if (bFailed)
        XThrow<clXString>("clString", "FloatC", "std::ostringstream::fail()");
}

clString clString::FromFloat(double dValue)
{
    bool bFailed = false;
    const std::string strText = FormatSettingsReal(dValue, bFailed);
    if (bFailed)
        XThrow<clXString>("clString", "FromFloat", "std::ostringstream::fail()");
    return clString(strText.c_str());
}

// ---------------------------------------------------------------------------
// Parsing

long clString::ToInt() const
{
    char *cpEnd = nullptr;
    const long lValue = strtol(cpData, &cpEnd, 0);
    if (cpEnd == cpData || *cpEnd != '\0')
        XThrow<clXString>("clString", "ToInt", "not an integer");
    return lValue;
}

unsigned long clString::ToUInt() const
{
    char *cpEnd = nullptr;
    const unsigned long ulValue = strtoul(cpData, &cpEnd, 0);
    if (cpEnd == cpData || *cpEnd != '\0')
        XThrow<clXString>("clString", "ToUInt", "not an integer");
    return ulValue;
}

float clString::ToFloat() const
{
    return ParseReal<float>(cpData, strtof, "ToFloat", "not a float");
}

double clString::ToDouble() const
{
    return ParseReal<double>(cpData, strtod, "ToDouble", "not a double");
}

long double clString::ToLongDouble() const
{
    return ParseReal<long double>(cpData, strtold, "ToLongDouble", "not a long double");
}
