// Number printing and parsing of clString.
#include "base/String.h"

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace
{

// Turns an expected clXString into its text, so a test can compare the exact message. If nothing
// is thrown, the marker text makes the comparison fail.
template <class Fn>
std::string ThrownText(Fn fn)
{
    try
    {
        fn();
    }
    catch (const clXString &x)
    {
        return x.what();
    }
    return "(no exception)";
}

// Switches the process to a decimal-comma locale built into a private
// directory, and back to "C" at the end.
class DecimalCommaLocale : public ::testing::Test
{
protected:
    // Needs the localedef tool and the system's locale sources. Where either is missing, the test
    // is skipped and not failed.
    void SetUp() override
    {
        const std::string strCmd = "localedef -i de_DE -f UTF-8 '" + tmpDir.Path() +
                                   "/de_DE.UTF-8' >/dev/null 2>&1";
        (void)system(strCmd.c_str());
        struct stat st;
        // The exit status of the command is ignored above; the presence of the compiled LC_NUMERIC
        // file decides whether the build worked.
        if (stat((tmpDir.Path() + "/de_DE.UTF-8/LC_NUMERIC").c_str(), &st) != 0)
            GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
        // LOCPATH tells the C library where to look for compiled locales, so it has to be set
        // before setlocale is called.
        setenv("LOCPATH", tmpDir.Path().c_str(), 1);
        if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
            GTEST_SKIP() << "de_DE.UTF-8 not loadable";
    }
    // GoogleTest calls this even when SetUp skipped the test. The locale belongs to the whole
    // process, so without the reset later tests would print and parse with a comma.
    void TearDown() override
    {
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }

    vlt_test::clTempDir tmpDir;
};

TEST(StringNumbers, IntegerPrinting)
{
    // The rows cover the int, long, unsigned int and unsigned long constructors at their limits.
    // LONG_MIN is the delicate one, since its magnitude does not fit into a long and it cannot
    // simply be negated. 999 and 1000 sit on either side of a change in digit count.
    struct
    {
        clString str;
        const char *cpText;
    } aCases[] = {
        {clString(0), "0"},
        {clString(-1), "-1"},
        {clString(42L), "42"},
        {clString(4294967295u), "4294967295"},
        {clString(LONG_MIN), "-9223372036854775808"},
        {clString(LONG_MAX), "9223372036854775807"},
        {clString(ULONG_MAX), "18446744073709551615"},
        {clString(999L), "999"},
        {clString(1000L), "1000"},
        {clString(99999999999999999L), "99999999999999999"},
    };
    for (const auto &c : aCases)
    {
        EXPECT_STREQ(c.cpText, c.str.c_str());
        EXPECT_EQ(strlen(c.cpText), c.str.Size());
        EXPECT_EQ(clString::CHARSET_UTF8, c.str.GetCharset());
    }
    EXPECT_EQ(8u, clString(0).GetCapacity());

    clString str(std::string(40, 'x'));
    EXPECT_EQ(64u, str.GetCapacity());
    // Assigning a number replaces the text and sizes the block afresh, so the capacity falls from
    // 64 to the minimum of 8.
    str = 5;
    EXPECT_STREQ("5", str.c_str());
    EXPECT_EQ(8u, str.GetCapacity());

    // Assignment to a shared string leaves the other sharer alone.
    clString strA("keep");
    clString strB(strA);
    // strB still shares its block with strA at this point, so the digits must go into a block of
    // its own.
    strB = 12345678901L;
    EXPECT_STREQ("keep", strA.c_str());
    EXPECT_STREQ("12345678901", strB.c_str());
    strB = 7UL;
    EXPECT_STREQ("7", strB.c_str());
}

TEST(StringNumbers, RealPrinting)
{
    // These are "%g" texts with six significant digits. The exponent form begins when the decimal
    // exponent reaches 6 or falls below -4: 44100 has exponent 4 and stays plain, 2822400 has 6
    // and becomes 2.8224e+06.
    struct
    {
        double dValue;
        const char *cpText;
    } aCases[] = {
        {44100.0, "44100"}, {2822400.0, "2.8224e+06"}, {0.1, "0.1"}, {0.00001, "1e-05"},
        {-0.0, "-0"},       {-DBL_MAX, "-1.79769e+308"},
    };
    for (const auto &c : aCases)
    {
        const clString str(c.dValue);
        EXPECT_STREQ(c.cpText, str.c_str());
        // Real numbers get a fixed capacity of 32 whatever the length of their text, unlike
        // integers, whose block follows the digit count.
        EXPECT_EQ(32u, str.GetCapacity());
    }
    EXPECT_STREQ("0.25", clString(0.25f).c_str());
    clString strBig(std::string(100, 'x'));
    strBig = 1.5;
    EXPECT_STREQ("1.5", strBig.c_str());
    // The old block of 128 bytes is not kept; the assignment goes down to 32.
    EXPECT_EQ(32u, strBig.GetCapacity());
}

TEST(StringNumbers, SettingsReals)
{
    // With 16 significant digits 2822400 stays plain, while 1e20 still takes the exponent form
    // because 20 is not below 16. A 17th digit would turn 0.1 into 0.10000000000000001.
    struct
    {
        double dValue;
        const char *cpText;
    } aCases[] = {
        {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"}, {2822400.0, "2822400"},
        {1e20, "1e+20"}, {-2.5, "-2.5"}, {0.0, "0"},
    };
    for (const auto &c : aCases)
    {
        EXPECT_STREQ(c.cpText, clString::FromFloat(c.dValue).c_str());
        clString str("old");
        str.FloatC(c.dValue);
        EXPECT_STREQ(c.cpText, str.c_str());
    }
    // 16 significant digits read back to the same double in these cases.
    EXPECT_EQ(0.1, clString::FromFloat(0.1).ToDouble());
}

TEST(StringNumbers, IntegerParsing)
{
    // The base follows the prefix: "0x1F" is 31 and "010" is octal 8. "08" fails because parsing
    // stops after the 0 and leaves the 8 unread. Leading blanks are accepted, trailing ones are
    // not. Values out of range are clamped to LONG_MAX or LONG_MIN and do not throw.
    struct
    {
        const char *cpText;
        bool bOk;
        long lValue;
    } aCases[] = {
        {"42", true, 42},      {" 42", true, 42},     {"42 ", false, 0},      {"0x1F", true, 31},
        {"010", true, 8},      {"08", false, 0},      {"-", false, 0},        {"", false, 0},
        {"-17", true, -17},    {"+3", true, 3},       {"12abc", false, 0},
        {"99999999999999999999", true, LONG_MAX},     {"-99999999999999999999", true, LONG_MIN},
    };
    for (const auto &c : aCases)
    {
        const clString str(c.cpText);
        if (c.bOk)
            EXPECT_EQ(c.lValue, str.ToInt()) << c.cpText;
        else
            EXPECT_EQ("clString::ToInt(): not an integer", ThrownText([&] { str.ToInt(); }))
                << c.cpText;
    }
    // A minus sign is accepted and the value wraps as in strtoul, so "-1" gives ULONG_MAX. A
    // number that is too large gives the same value by clamping, so callers cannot tell the two
    // apart.
    EXPECT_EQ(ULONG_MAX, clString("-1").ToUInt());
    EXPECT_EQ(200UL, clString("200").ToUInt());
    EXPECT_EQ(ULONG_MAX, clString("99999999999999999999999").ToUInt());
    EXPECT_EQ("clString::ToUInt(): not an integer", ThrownText([] { clString("1 2").ToUInt(); }));
    EXPECT_EQ("clString::ToUInt(): not an integer", ThrownText([] { clString("").ToUInt(); }));
}

TEST(StringNumbers, RealParsing)
{
    EXPECT_EQ(0.5, clString("0.5").ToDouble());
    // Unlike the integer parsers, this one ignores whatever follows the number. An exception comes
    // just when no number can be read at all.
    EXPECT_EQ(1.5, clString("1.5abc").ToDouble());
    // In the "C" locale parsing stops at the comma, so the result is 0 without any error.
    EXPECT_EQ(0.0, clString("0,5").ToDouble());
    EXPECT_TRUE(std::isinf(clString("1e999").ToDouble()));
    EXPECT_TRUE(std::isnan(clString("nan").ToDouble()));
    EXPECT_EQ(-2.0, clString(" -2").ToDouble());
    EXPECT_EQ(255.0, clString("0xff").ToDouble());
    EXPECT_EQ("clString::ToDouble(): not a double", ThrownText([] { clString("abc").ToDouble(); }));
    EXPECT_EQ("clString::ToDouble(): not a double", ThrownText([] { clString("").ToDouble(); }));

    EXPECT_EQ(0.25f, clString("0.25").ToFloat());
    EXPECT_EQ("clString::ToFloat(): not a float", ThrownText([] { clString("x").ToFloat(); }));
    // The comparison is made in long double. Where that type is wider than double, a value parsed
    // as a double first would differ from 0.1L.
    EXPECT_EQ(0.1L, clString("0.1").ToLongDouble());
    EXPECT_EQ("clString::ToLongDouble(): not a long double",
              ThrownText([] { clString("?").ToLongDouble(); }));
}

TEST_F(DecimalCommaLocale, RealsFollowOrIgnoreTheLocale)
{
    // Parsing: the locale's comma, and the configuration file's point.
    EXPECT_EQ(0.5, clString("0,5").ToDouble());
    // The point must still be understood while the locale's decimal sign is a comma, so both
    // spellings give 0.5.
    EXPECT_EQ(0.5, clString("0.5").ToDouble());
    EXPECT_EQ(0.25f, clString("0.25").ToFloat());
    EXPECT_EQ(2.5L, clString("2.5").ToLongDouble());

    // Printing: the "%g" texts use the comma, the settings texts never do.
    EXPECT_STREQ("0,5", clString(0.5).c_str());
    EXPECT_STREQ("0.1", clString::FromFloat(0.1).c_str());
    EXPECT_STREQ("0.3333333333333333", clString::FromFloat(1.0 / 3.0).c_str());
    clString str;
    // FloatC has to write a point although the active locale would print "1234,5".
    str.FloatC(1234.5);
    EXPECT_STREQ("1234.5", str.c_str());
    EXPECT_STREQ("-1", clString(-1).c_str());
}

}  // namespace
