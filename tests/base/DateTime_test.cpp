/*
 * Tests the clock functions and clDateTime of base/DateTime.h: its views as C time structures,
 * formatting, parsing and setting it from a broken-down local time. The fixture puts each test in
 * a zone two hours ahead of UTC, so local and UTC results differ by 7200 seconds and a mix-up of
 * the two shows. Errors are compared by message text, some by its beginning only. Several tests
 * use the same instant, 1457384709, which is 21:05:09 UTC and 23:05:09 local time.
 */
#include "base/DateTime.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "base/Exception.h"

namespace
{

// Local time is UTC + 2 hours without daylight saving (a POSIX zone rule,
// no zone database needed); the previous zone comes back afterwards.
class DateTimeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // from getenv. Whether TZ was set at all is kept apart, since an empty value is not the
        // same as none.
        const char *cpOld = std::getenv("TZ");
        bHadTz = cpOld != nullptr;
        if (bHadTz)
            strOldTz = cpOld;
        // POSIX zone rules count hours west of Greenwich as positive, so -2 means two hours ahead
        // of UTC.
        setenv("TZ", "VLT-2", 1);
        // Makes the C library take up the changed variable; not every conversion function reads TZ
        // again by itself.
        tzset();
    }
    void TearDown() override
    {
        if (bHadTz)
            setenv("TZ", strOldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // Returns the message as a string of its own, because the text behind what() goes away with
    // the exception. Only clXDateTime is caught; another type leaves the test as an error.
    template <class F>
    static std::string MessageOf(F fn)
    {
        try
        {
            fn();
        }
        catch (const clXDateTime &x)
        {
            return x.what();
        }
        return "(nothing thrown)";
    }

    // A text shorter than the prefix compares as different, so it gives false.
    static bool StartsWith(const std::string &strText, const std::string &strPrefix)
    {
        return strText.compare(0, strPrefix.size(), strPrefix) == 0;
    }

private:
    bool bHadTz = false;
    std::string strOldTz;
};

TEST_F(DateTimeTest, ClocksAgree)
{
    EXPECT_EQ(0.0L, DateTime_Zero());
    const long double ldNow = DateTime_Now();
    const long double ldHighRes = DateTime_HighResNow();
    // The clocks are read one after the other and may differ in resolution, so only a difference
    // of a second or more fails.
    EXPECT_LT(std::fabs(static_cast<double>(ldHighRes - ldNow)), 1.0);
    EXPECT_GT(ldNow, 1.5e9L) << "seconds since the epoch";

    long double ldLast = DateTime_Monotonic();
    for (int i = 0; i < 1000; i++)
    {
        const long double ldNext = DateTime_Monotonic();
        // Two readings may be equal; only a step backwards is an error.
        EXPECT_GE(ldNext, ldLast);
        ldLast = ldNext;
    }
    // The relative clock is the monotonic one folded into 30 days.
    const long double ldRelative = DateTime_RelativeNow();
    // 30 days are 2592000 seconds, so a monotonic reading of 2592010 folds to 10. The half second
    // allows for the time between the two readings.
    const long double ldMono = DateTime_Monotonic();
    EXPECT_GE(ldRelative, 0.0L);
    EXPECT_LT(ldRelative, 2592000.0L);
    EXPECT_LT(std::fabs(static_cast<double>(std::fmod(ldMono, 2592000.0L) - ldRelative)), 0.5);
    EXPECT_GE(DateTime_ProcessTime(), 0.0L);
}

TEST_F(DateTimeTest, Views)
{
    // The fractions are quarters and halves of a second, which binary floating point holds
    // exactly, so the expected figures can be compared without a tolerance.
    struct Case
    {
        long double ldTime;
        long lSec;
        long lUsec;
        long lNsec;
        int iMilli;
    };
    const Case aCases[] = {
        {1.25L, 1, 250000, 250000000, 250},
        {2.75L, 2, 750000, 750000000, 750},
        {0.0L, 0, 0, 0, 0},
        {1457384709.5L, 1457384709, 500000, 500000000, 500},
        // Before the epoch the seconds round down, so the fraction stays
        // positive and the view still means the same instant.
        {-1.25L, -2, 750000, 750000000, 750},
    };
    for (const Case &c : aCases)
    {
        clDateTime dt(c.ldTime);
        const struct timeval *spTv = dt.AsTimeval();
        EXPECT_EQ(c.lSec, spTv->tv_sec) << static_cast<double>(c.ldTime);
        EXPECT_EQ(c.lUsec, spTv->tv_usec) << static_cast<double>(c.ldTime);
        const struct timespec *spTs = dt.AsTimespec();
        EXPECT_EQ(c.lSec, spTs->tv_sec) << static_cast<double>(c.ldTime);
        EXPECT_EQ(c.lNsec, spTs->tv_nsec) << static_cast<double>(c.ldTime);
        EXPECT_EQ(c.iMilli, dt.MilliSec()) << static_cast<double>(c.ldTime);
        EXPECT_EQ(c.lUsec, dt.MicroSec()) << static_cast<double>(c.ldTime);
    }
    // 999.9 milliseconds are cut to 999; rounding would give 1000, which is no valid fraction of a
    // second.
    EXPECT_EQ(999, clDateTime(2.9999L).MilliSec());
    // Just below a whole second, far from the epoch: the fraction is not
    // lost to double rounding.
    EXPECT_EQ(999, clDateTime(1457384709.0L + 0.9999999L).MilliSec());
}

TEST_F(DateTimeTest, BrokenDownTimeRoundsToTheNearestSecond)
{
    struct Case
    {
        long double ldTime;
        int iSec;
    };
    // Unlike the views above, which cut the fraction off, the broken-down time rounds: 2.49 gives
    // 2, 1.5 gives 2, and 59.5 becomes 60, which is second 0 of the next minute.
    for (const Case &c : {Case{1.5L, 2}, Case{2.49L, 2}, Case{0.4L, 0}, Case{59.5L, 0}})
    {
        clDateTime dt(c.ldTime);
        EXPECT_EQ(c.iSec, dt.GmTime()->tm_sec) << static_cast<double>(c.ldTime);
        EXPECT_EQ(c.iSec, dt.LocalTime()->tm_sec) << static_cast<double>(c.ldTime);
    }
    clDateTime dt(0.0L);
    EXPECT_EQ(2, dt.LocalTime()->tm_hour);
    EXPECT_EQ(0, dt.GmTime()->tm_hour);
}

TEST_F(DateTimeTest, Formatting)
{
    // 2016/03/07 21:05:09 UTC
    clDateTime dt(1457384709.0L);
    EXPECT_STREQ("2016/03/07 23:05:09", dt.AsString("%Y/%m/%d %H:%M:%S").c_str());
    EXPECT_STREQ("2016/03/07 21:05:09", dt.GmAsString("%Y/%m/%d %H:%M:%S").c_str());
    EXPECT_EQ(19u, dt.AsString("%Y/%m/%d %H:%M:%S").Size());

    const std::string strLong(254, 'x');
    EXPECT_EQ(254u, dt.AsString(strLong.c_str()).Size()) << "254 characters still fit";
    // Text without conversions comes out as it is, so 255 characters are one more than fit.
    // strftime returns 0 both when the result does not fit and when it is empty, so an empty
    // format is reported as a failure too.
    const std::string strTooLong(255, 'x');
    // strftime sets no error number: the message has no system text.
    EXPECT_EQ(MessageOf([&] { dt.AsString(""); }), "clDateTime::AsString(): strftime()");
    EXPECT_TRUE(StartsWith(MessageOf([&] { dt.AsString(strTooLong.c_str()); }),
                           "clDateTime::AsString(): strftime()"));
    EXPECT_TRUE(StartsWith(MessageOf([&] { dt.GmAsString(""); }), "clDateTime::GmAsString(): strftime()"));
    EXPECT_EQ("clDateTime::AsString(): cpFormat == NULL", MessageOf([&] { dt.AsString(nullptr); }));
    EXPECT_EQ("clDateTime::GmAsString(): cpFormat == NULL", MessageOf([&] { dt.GmAsString(nullptr); }));
}

TEST_F(DateTimeTest, Parsing)
{
    clDateTime dt(5.0L);
    // 23:05:09 is read as local time, so the result is 21:05:09 UTC.
    dt.Parse("2016/03/07 23:05:09 and more", "%Y/%m/%d %H:%M:%S");
    EXPECT_EQ(1457384709.0L, dt.GetTime()) << "local time, trailing text ignored";

    // A failed Parse must leave the old time alone; 5.0 is there to be recognised afterwards.
    clDateTime dtKeep(5.0L);
    EXPECT_TRUE(StartsWith(MessageOf([&] { dtKeep.Parse("not a date", "%Y/%m/%d"); }),
                           "clDateTime::Parse(): strptime()"));
    EXPECT_EQ(5.0L, dtKeep.GetTime());
    EXPECT_EQ("clDateTime::Parse(): cpParse == NULL", MessageOf([&] { dtKeep.Parse(nullptr, "%Y"); }));
    EXPECT_EQ("clDateTime::Parse(): cpFormat == NULL", MessageOf([&] { dtKeep.Parse("2016", nullptr); }));
    EXPECT_EQ(5.0L, dtKeep.GetTime());

    // A date without a time of day: the missing fields are midnight.
    dtKeep.Parse("1970-01-02", "%Y-%m-%d");
    // Local midnight comes two hours before midnight UTC: 86400 - 7200 = 79200.
    EXPECT_EQ(86400.0L - 7200.0L, dtKeep.GetTime());
}

TEST_F(DateTimeTest, FromBrokenDownLocalTime)
{
    struct tm sTime = {};
    sTime.tm_year = 2020 - 1900;
    sTime.tm_mon = 12;  // one past December
    sTime.tm_mday = 1;
    // 02:00 local time is 00:00 UTC, so the result falls exactly on the start of the year in UTC.
    sTime.tm_hour = 2;
    clDateTime dt;
    dt = &sTime;
    // Normalised in place to January of the next year.
    EXPECT_EQ(2021 - 1900, sTime.tm_year);
    EXPECT_EQ(0, sTime.tm_mon);
    EXPECT_EQ(1609459200.0L, dt.GetTime()) << "2021-01-01 00:00:00 UTC";

    // One second before the epoch is mktime's -1.
    struct tm sBefore = {};
    // 01:59:59 local time is 23:59:59 UTC on the day before. As mktime also returns -1 for an
    // error, this instant is refused and the old time kept.
    sBefore.tm_year = 70;
    sBefore.tm_mday = 1;
    sBefore.tm_hour = 1;
    sBefore.tm_min = 59;
    sBefore.tm_sec = 59;
    sBefore.tm_isdst = 0;
    clDateTime dtBefore(7.0L);
    EXPECT_TRUE(StartsWith(MessageOf([&] { dtBefore = &sBefore; }),
                           "clDateTime::operator=(struct tm *): mktime()"));
    EXPECT_EQ(7.0L, dtBefore.GetTime());
    EXPECT_EQ("clDateTime::operator=(struct tm*): spNewTime == NULL",
              MessageOf([&] { dtBefore = static_cast<struct tm *>(nullptr); }));
}

TEST_F(DateTimeTest, DiffAndCopy)
{
    clDateTime a(10.25L);
    clDateTime b(3.0L);
    EXPECT_EQ(7.25L, a.Diff(b));
    // Diff gives the distance without a sign: 7.25 in either direction.
    EXPECT_EQ(a.Diff(b), b.Diff(a));
    // Asks for a broken-down view first, so the copy is made from an object that has already been
    // converted.
    a.LocalTime();
    clDateTime c;
    c = a;
    EXPECT_EQ(10.25L, c.GetTime());
    EXPECT_EQ(0.0L, c.Diff(a));
}

}  // namespace
