#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "dsp/sdm/CombFilter.h"

namespace {

TEST(CombFilter, RefusesUseBeforeInitializeAndBadParameters)
{
    clCombFilter<double> Comb;
    EXPECT_THROW(Comb.Process(1.0), std::runtime_error);
    double a[2] = {1.0, 2.0};
    EXPECT_THROW(Comb.Process(a, 2), std::runtime_error);
    EXPECT_THROW(Comb.Initialize(6, 8), std::invalid_argument);
    EXPECT_THROW(Comb.Initialize(0, 8), std::invalid_argument);
    EXPECT_THROW(Comb.Initialize(8, 0), std::invalid_argument);
}

// The impulse response is (1 + z^-1 + ... + z^-7)^8 / 2^24: 57 taps, the
// largest at the 29th, nothing after.
TEST(CombFilter, ImpulseResponseIsBoxcarPower)
{
    std::vector<int64_t> Poly{1};
    for (int s = 0; s < 8; s++)
    {
        std::vector<int64_t> Next(Poly.size() + 7, 0);
        for (size_t i = 0; i < Poly.size(); i++)
            for (int k = 0; k < 8; k++)
                Next[i + static_cast<size_t>(k)] += Poly[i];
        Poly = Next;
    }
    ASSERT_EQ(Poly.size(), 57u);

    clCombFilter<double> Comb;
    Comb.Initialize(8, 8);
    EXPECT_DOUBLE_EQ(Comb.GetGroupDelay(), 28.0);
    std::vector<double> Out(80);
    for (size_t i = 0; i < Out.size(); i++)
        Out[i] = Comb.Process(i == 0 ? 1.0 : 0.0);
    size_t iPeak = 0;
    for (size_t i = 0; i < 57; i++)
    {
        EXPECT_EQ(Out[i], static_cast<double>(Poly[i]) / 16777216.0) << i;
        if (Out[i] > Out[iPeak])
            iPeak = i;
    }
    EXPECT_EQ(iPeak, 28u);
    for (size_t i = 57; i < Out.size(); i++)
        EXPECT_EQ(Out[i], 0.0);
}

// A constant comes through at unity gain and fs/2 is nulled, from the 57th
// sample on; a second Initialize starts again from a cleared state.
TEST(CombFilter, DcPassesNyquistNulled)
{
    clCombFilter<double> Comb;
    for (int iRound = 0; iRound < 2; iRound++)
    {
        Comb.Initialize(8, 8);
        std::vector<double> Dc(200, 0.37);
        Comb.Process(Dc.data(), 200);
        EXPECT_LT(Dc[55], 0.37);
        for (size_t i = 56; i < Dc.size(); i++)
            ASSERT_NEAR(Dc[i], 0.37, 1e-14) << i;
    }
    Comb.Initialize(8, 8);
    for (int i = 0; i < 400; i++)
    {
        const double y = Comb.Process((i & 1) ? -1.0 : 1.0);
        if (i >= 56)
        {
            ASSERT_NEAR(y, 0.0, 1e-14) << i;
        }
    }
}

// Other parameters (the DSD-to-PCM converter's): zeros at multiples of fs/M.
TEST(CombFilter, ZerosAtMultiplesOfRateOverM)
{
    clCombFilter<double> Comb;
    Comb.Initialize(16, 3);
    const double dPi = std::acos(-1.0);
    for (int i = 0; i < 400; i++)
    {
        const double y = Comb.Process(std::cos(2.0 * dPi * 3.0 * i / 16.0));
        if (i >= 3 * 15)
        {
            ASSERT_NEAR(y, 0.0, 1e-12) << i;
        }
    }
}

} // namespace
