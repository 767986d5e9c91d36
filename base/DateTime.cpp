/*
 * Reads the system clocks as long double seconds and converts one stored time to and from the
 * system's structures and text. The free functions each read a clock anew and share no state. In
 * clDateTime the seconds in ldTime are the value itself; the timeval, timespec and tm members are
 * buffers that the conversions refill on call, so a returned pointer stays bound to the object and
 * to its next conversion. Sub-second parts count from the whole second below, while calendar
 * fields and text come from the nearest second: 1.7 gives 1 s and 700000 us, but a tm for second
 * 2.
 */
#include "base/DateTime.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/Exception.h"

namespace
{

// Reads one clock; the message names the caller, as the clock-service
// failures of other platforms do.
struct timespec ReadClock(clockid_t idClock, const char *cpFailure)
{
    struct timespec sNow;
    if (clock_gettime(idClock, &sNow) != 0)
        throw clXDateTime(cpFailure);
    return sNow;
}

// The seconds come separately from sNow so that a caller can fold them first; the nanoseconds are
// still taken from sNow.
long double ClockSeconds(const struct timespec &sNow, long long llSeconds)
{
    return static_cast<long double>(llSeconds) + static_cast<double>(sNow.tv_nsec) * 1e-9;
}

// strftime into a clString; cpMethod names the caller in the failure text.
clString FormatTm(const struct tm &sTime, const char *cpFormat, const char *cpMethod)
{
    char cpBuffer[256];
    // strftime need not set errno when it returns 0, so an old number would otherwise end up in
    // the message; with 0, XThrow adds no system text.
    errno = 0;
    if (std::strftime(cpBuffer, 255, cpFormat, &sTime) == 0)
        XThrow<clXDateTime>("clDateTime", cpMethod, "strftime()", errno);
    return clString(cpBuffer, clString::CHARSET_UTF8);
}

}  // namespace

long double DateTime_Now()
{
    struct timeval sNow;
    if (gettimeofday(&sNow, nullptr) != 0)
        throw clXDateTime("DateTime_Now(): gettimeofday()", errno);
    return static_cast<long double>(sNow.tv_sec) + static_cast<long double>(sNow.tv_usec) * 1e-6L;
}

long double DateTime_HighResNow()
{
    const struct timespec sNow = ReadClock(CLOCK_REALTIME, "DateTime_HighResNow(): clock_get_time()");
    return ClockSeconds(sNow, sNow.tv_sec);
}

long double DateTime_RelativeNow()
{
    const struct timespec sNow = ReadClock(CLOCK_MONOTONIC, "DateTime_RelativeNow(): clock_get_time()");
    // The fold works on whole seconds before the fraction is added: 2592010.25 s gives 10.25. A
    // difference of two readings taken across the fold is negative.
    return ClockSeconds(sNow, static_cast<long long>(sNow.tv_sec) % 2592000LL);
}

long double DateTime_Monotonic()
{
    const struct timespec sNow = ReadClock(CLOCK_MONOTONIC, "DateTime_Monotonic(): clock_get_time()");
    return ClockSeconds(sNow, sNow.tv_sec);
}

long double DateTime_ProcessTime()
{
    // XSI systems fix CLOCKS_PER_SEC at one million, so 2500000 ticks give 2.5 seconds.
    return static_cast<long double>(static_cast<unsigned long>(clock())) / 1000000.0L;
}

long double DateTime_Zero()
{
    return 0.0L;
}

// --- clDateTime ------------------------------------------------------------

clDateTime::clDateTime(long double ldSeconds) : ldTime(ldSeconds), sTimeval(), sTimespec(), sTm()
{
    ClearTm();
}

// The timeval and timespec views start at zero; nothing is lost, since AsTimeval and AsTimespec
// fill them on each call.
clDateTime::clDateTime(const clDateTime &other)
    : ldTime(other.ldTime), sTimeval(), sTimespec(), sTm(other.sTm)
{
}

clDateTime::~clDateTime() = default;

void clDateTime::ClearTm()
{
    std::memset(&sTm, 0, sizeof(sTm));
}

clDateTime &clDateTime::operator=(const clDateTime &other)
{
    ldTime = other.ldTime;
    sTm = other.sTm;
    return *this;
}

clDateTime &clDateTime::operator=(struct tm *spNewTime)
{
    ClearTm();
    if (spNewTime == nullptr)
        throw clXDateTime("clDateTime::operator=(struct tm*): spNewTime == NULL");
    // Copied before mktime normalises the caller's struct. If mktime fails, sTm keeps the fields
    // as they were given and ldTime keeps its old value.
    sTm = *spNewTime;
    errno = 0;
    const time_t tNew = mktime(spNewTime);
    if (tNew == static_cast<time_t>(-1))
        throw clXDateTime("clDateTime::operator=(struct tm *): mktime()", errno);
    ClearTm();
    ldTime = static_cast<long double>(tNew);
    return *this;
}

long double clDateTime::Diff(const clDateTime &other) const
{
    return std::fabs(ldTime - other.ldTime);
}

void clDateTime::Split(long double &ldWhole, long double &ldFraction) const
{
    // Rounding down (not toward zero) keeps the fraction in [0, 1) also
    // before the epoch, so whole + fraction is always the time itself.
    ldWhole = std::floor(ldTime);
    // For -1.25 the whole part is -2 and the fraction 0.75, which AsTimeval turns into -2 s and
    // 750000 us.
    ldFraction = ldTime - ldWhole;
}

struct timeval *clDateTime::AsTimeval()
{
    long double ldWhole, ldFraction;
    Split(ldWhole, ldFraction);
    long lMicro = static_cast<long>(ldFraction * 1e6L);
    // For a time a hair below zero, such as -1e-30, the whole part is -1 and the subtraction in
    // Split rounds the fraction up to exactly 1. That would give 1000000, outside the range of
    // tv_usec; the other sub-second methods cap for the same reason.
    if (lMicro > 999999)
        lMicro = 999999;
    sTimeval.tv_sec = static_cast<time_t>(ldWhole);
    sTimeval.tv_usec = static_cast<suseconds_t>(lMicro);
    return &sTimeval;
}

struct timespec *clDateTime::AsTimespec()
{
    long double ldWhole, ldFraction;
    Split(ldWhole, ldFraction);
    long lNano = static_cast<long>(ldFraction * 1e9L);
    if (lNano > 999999999)
        lNano = 999999999;
    sTimespec.tv_sec = static_cast<time_t>(ldWhole);
    sTimespec.tv_nsec = lNano;
    return &sTimespec;
}

int clDateTime::MilliSec() const
{
    long double ldWhole, ldFraction;
    Split(ldWhole, ldFraction);
    const int iMilli = static_cast<int>(ldFraction * 1000.0L);
    return iMilli > 999 ? 999 : iMilli;
}

int clDateTime::MicroSec() const
{
    long double ldWhole, ldFraction;
    Split(ldWhole, ldFraction);
    const int iMicro = static_cast<int>(ldFraction * 1e6L);
    return iMicro > 999999 ? 999999 : iMicro;
}

// Also before the epoch halves go up: -1.5 gives -1.
time_t clDateTime::NearestSecond() const
{
    // Halves round up: 1.5 gives 2, 2.49 gives 2.
    return static_cast<time_t>(std::floor(ldTime + 0.5L));
}

// Shares sTm with GmTime, so a later call of either overwrites what the earlier pointer shows.
// localtime_r returns its own second argument on success and null on failure.
struct tm *clDateTime::LocalTime()
{
    const time_t tWhole = NearestSecond();
    if (localtime_r(&tWhole, &sTm) != &sTm)
        throw clXDateTime("clDateTime::LocalTime(): localtime_r()", errno);
    return &sTm;
}

struct tm *clDateTime::GmTime()
{
    const time_t tWhole = NearestSecond();
    if (gmtime_r(&tWhole, &sTm) != &sTm)
        throw clXDateTime("clDateTime::GmTime(): gmtime_r()", errno);
    return &sTm;
}

clString clDateTime::AsString(const char *cpFormat)
{
    if (cpFormat == nullptr)
        throw clXDateTime("clDateTime::AsString(): cpFormat == NULL");
    return FormatTm(*LocalTime(), cpFormat, "AsString");
}

clString clDateTime::GmAsString(const char *cpFormat)
{
    if (cpFormat == nullptr)
        throw clXDateTime("clDateTime::GmAsString(): cpFormat == NULL");
    return FormatTm(*GmTime(), cpFormat, "GmAsString");
}

void clDateTime::Parse(const char *cpParse, const char *cpFormat)
{
    if (cpParse == nullptr)
        throw clXDateTime("clDateTime::Parse(): cpParse == NULL");
    if (cpFormat == nullptr)
        throw clXDateTime("clDateTime::Parse(): cpFormat == NULL");
    // Fields the format does not set are defined: zero, and the
    // daylight-saving flag "unknown" so that mktime works it out.
    struct tm sParsed;
    // With "%H:%M" alone the date stays day 0 of January 1900, which mktime normalises to 31
    // December 1899.
    std::memset(&sParsed, 0, sizeof(sParsed));
    sParsed.tm_isdst = -1;
    errno = 0;
    // Up to here only the local struct has changed, so text that does not match the format leaves
    // the object as it was.
    if (strptime(cpParse, cpFormat, &sParsed) == nullptr)
        throw clXDateTime("clDateTime::Parse(): strptime()", errno);
    ClearTm();
    sTm = sParsed;
    errno = 0;
    const time_t tNew = mktime(&sParsed);
    if (tNew == static_cast<time_t>(-1))
        throw clXDateTime("clDateTime::operator=(struct tm *): mktime()", errno);
    ClearTm();
    ldTime = static_cast<long double>(tNew);
}
