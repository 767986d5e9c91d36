// Clocks and dates: time as long double seconds, with views as the
// system's timeval, timespec and broken-down time, formatting and parsing.
#pragma once

#include <sys/time.h>

#include <ctime>

#include "base/String.h"

// Wall clock (gettimeofday): seconds since the epoch, microsecond steps.
long double DateTime_Now();
// Calendar clock with nanosecond resolution, seconds since the epoch.
long double DateTime_HighResNow();
// Monotonic clock folded into [0, 2592000): restarts near 0 every 30 days.
long double DateTime_RelativeNow();
// Monotonic clock: seconds since the system's start, never backwards.
long double DateTime_Monotonic();
// Processor time of the process in seconds.
long double DateTime_ProcessTime();
long double DateTime_Zero();

class clDateTime
{
public:
    explicit clDateTime(long double ldSeconds = 0.0L);
    clDateTime(const clDateTime &other);
    virtual ~clDateTime();

    void ClearTm();
    // Copies the time and the broken-down view; not the timeval/timespec views.
    clDateTime &operator=(const clDateTime &other);
    // Takes a broken-down local time; mktime normalises *spNewTime in place.
    clDateTime &operator=(struct tm *spNewTime);

    // Absolute difference in seconds.
    long double Diff(const clDateTime &other) const;

    struct timeval *AsTimeval();
    struct timespec *AsTimespec();
    // The nearest whole second, broken down in local time / UTC.
    struct tm *LocalTime();
    struct tm *GmTime();
    int MilliSec() const;
    int MicroSec() const;

    // strftime formats; an empty result or one longer than 254 characters
    // is an error.
    clString AsString(const char *cpFormat);
    clString GmAsString(const char *cpFormat);
    // Reads a local time with a strptime format; characters after the part
    // the format consumed are ignored.
    void Parse(const char *cpParse, const char *cpFormat);

    long double GetTime() const { return ldTime; }
    void SetTime(long double ldSeconds) { ldTime = ldSeconds; }

private:
    // Whole seconds (rounded down) and the fraction in [0, 1).
    void Split(long double &ldWhole, long double &ldFraction) const;
    time_t NearestSecond() const;

    long double ldTime;
    struct timeval sTimeval;
    struct timespec sTimespec;
    struct tm sTm;
};
