#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dsp/level/Limiter.h"

namespace {

TEST(Limiter, SizeRejectsNonPositive)
{
    clLimiter<double> Lim;
    for (long n : {0L, -1L})
    {
        try { Lim.SetSize(n); FAIL(); }
        catch (const std::runtime_error &x) { EXPECT_STREQ(x.what(), "clLimiter::SetSize(): lNewSize <= 0"); }
    }
}

TEST(Limiter, ProcessBeforeSetSizeThrows)
{
    clLimiter<double> Lim;
    double x = 0.5;
    EXPECT_THROW(Lim.Process(x), std::runtime_error);
}

TEST(Limiter, ArrayFormsRejectZeroCount)
{
    clLimiter<double> Lim;
    Lim.SetSize(64);
    double a[1] = {0.0};
    for (long n : {0L, -3L})
    {
        try { Lim.Process(a, n); FAIL(); }
        catch (const std::range_error &x) { EXPECT_STREQ(x.what(), "clLimiter::Process(): lCount <= 0"); }
        EXPECT_THROW(Lim.Process(a, a, n), std::range_error);
    }
}

// Within [-1, 1] the signal passes unchanged, 63 samples late.
TEST(Limiter, PassesInRangeWithDelay)
{
    clLimiter<double> Lim;
    Lim.SetSize(64);
    std::vector<double> In(1000), Out(1000);
    for (size_t i = 0; i < In.size(); i++)
        In[i] = std::sin(0.01 * static_cast<double>(i)) * (i % 7 == 0 ? 1.0 : 0.9);
    EXPECT_FALSE(Lim.Process(Out.data(), In.data(), static_cast<long>(In.size())));
    for (size_t i = 0; i < 63; i++)
        EXPECT_EQ(Out[i], 0.0);
    for (size_t i = 63; i < In.size(); i++)
        ASSERT_EQ(Out[i], In[i - 63]);
    EXPECT_EQ(Lim.GetGain(), 1.0);
}

// One overshoot in quiet signal: exactly 1.0 leaves 63 calls later, the gain
// halves and stays, the samples before it fade down monotonically to meet it.
TEST(Limiter, SingleEventLandsOnOne)
{
    clLimiter<double> Lim;
    Lim.SetSize(64);
    std::vector<double> In(200, 0.4), Out(200);
    In[100] = 2.0;
    EXPECT_TRUE(Lim.Process(Out.data(), In.data(), 200));
    EXPECT_EQ(Out[163], 1.0);
    EXPECT_EQ(Lim.GetGain(), 0.5);
    // Before the event's window: unchanged; inside it: a falling fade.
    EXPECT_EQ(Out[99], 0.4);
    for (int i = 100; i < 163; i++)
    {
        EXPECT_LE(Out[i], Out[i - 1] + 1e-15);
        EXPECT_GE(Out[i], 0.2 - 1e-15);
    }
    EXPECT_NEAR(Out[100], 0.4, 1e-3);
    EXPECT_NEAR(Out[162], 0.2, 1e-3);
    for (int i = 164; i < 200; i++)
        EXPECT_DOUBLE_EQ(Out[i], 0.2);

    // 1.5 under gain 0.5 is 0.75: no event; 4.0 is, gain 0.25.
    double x = 1.5;
    EXPECT_FALSE(Lim.Process(x));
    x = 4.0;
    EXPECT_TRUE(Lim.Process(x));
    EXPECT_EQ(Lim.GetGain(), 0.25);
}

// A second event fades from where the output stands: no step down by the old
// gain at the ring's output, nothing leaves [-1, 1], the peak lands on -1.
TEST(Limiter, LaterEventsFadeWithoutStep)
{
    clLimiter<double> Lim;
    Lim.SetSize(64);
    std::vector<double> In(600, 0.0), Out(600);
    for (size_t i = 0; i < In.size(); i++)
        In[i] = 0.9 * std::sin(0.05 * static_cast<double>(i));
    In[100] = 2.0;   // gain 0.5
    In[300] = -8.0;  // 4.0 under gain 0.5: gain 0.125
    Lim.Process(Out.data(), In.data(), 600);
    EXPECT_EQ(Lim.GetGain(), 0.125);
    EXPECT_EQ(Out[363], -1.0);
    for (size_t i = 0; i < Out.size(); i++)
        ASSERT_LE(std::fabs(Out[i]), 1.0);
    // Sample-to-sample steps stay those of a slowly varying sine.
    for (size_t i = 240; i < 363; i++)
        ASSERT_LT(std::fabs(Out[i] - Out[i - 1]), 0.05) << i;
}

TEST(Limiter, NonFiniteInputIsSilence)
{
    clLimiter<double> Lim;
    Lim.SetSize(64);
    std::vector<double> In(300, 0.5), Out(300);
    In[10] = std::numeric_limits<double>::quiet_NaN();
    In[20] = std::numeric_limits<double>::infinity();
    In[30] = -std::numeric_limits<double>::infinity();
    EXPECT_FALSE(Lim.Process(Out.data(), In.data(), 300));
    EXPECT_EQ(Lim.GetGain(), 1.0);
    EXPECT_EQ(Out[73], 0.0);
    EXPECT_EQ(Out[83], 0.0);
    EXPECT_EQ(Out[93], 0.0);
    EXPECT_EQ(Out[299], 0.5);
}

TEST(Limiter, ResetRestoresUnityGainAndClearsRing)
{
    clLimiter<double> Lim;
    Lim.SetSize(4096);
    std::vector<double> In(5000, 3.0);
    Lim.Process(In.data(), 5000L);
    EXPECT_NEAR(Lim.GetGain(), 1.0 / 3.0, 1e-15);
    Lim.Reset();
    EXPECT_EQ(Lim.GetGain(), 1.0);
    double x = 0.25;
    EXPECT_FALSE(Lim.Process(x));
    EXPECT_EQ(x, 0.0);
}

// A look-ahead that is not a power of two: the ring is the next power, the
// fade covers the newest samples, so the event's sample still lands on 1.
TEST(Limiter, NonPowerOfTwoLookAhead)
{
    clLimiter<double> Lim;
    Lim.SetSize(50);
    EXPECT_EQ(Lim.GetDelay(), 63);
    std::vector<double> In(200, 0.3), Out(200);
    In[100] = 3.0;
    Lim.Process(Out.data(), In.data(), 200);
    EXPECT_EQ(Out[163], 1.0);
    for (double d : Out)
        EXPECT_LE(std::fabs(d), 1.0);
}

} // namespace
