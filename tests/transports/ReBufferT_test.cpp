// The FLAC transport's sample ring against a plain queue: random frames in,
// random blocks out, through every wrap and growth.
#include "transports/ReBufferT.h"

#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

TEST(ReBufferT, MatchesAQueueThroughWrapsAndGrowth)
{
    clReBufferT<int> Ring;
    std::deque<int> Model;
    std::mt19937 Rng(5);
    int iNext = 0;
    std::vector<int> vOut;
    for (int iStep = 0; iStep < 5000; ++iStep)
    {
        const long lPut = std::uniform_int_distribution<long>(0, iStep < 2500 ? 700 : 90)(Rng);
        std::vector<int> vIn(static_cast<size_t>(lPut));
        for (int &x : vIn)
            Model.push_back(x = iNext++);
        Ring.Put(vIn.data(), lPut);
        ASSERT_EQ(Ring.GetCount(), static_cast<long>(Model.size()));
        // The capacity is a power of two and holds everything.
        ASSERT_EQ(Ring.GetSize() & (Ring.GetSize() - 1), 0);
        ASSERT_LE(Ring.GetCount(), Ring.GetSize());

        const long lGet = std::uniform_int_distribution<long>(0, Ring.GetCount())(Rng);
        vOut.assign(static_cast<size_t>(lGet), -1);
        Ring.Get(vOut.data(), lGet);
        for (long i = 0; i < lGet; ++i)
        {
            ASSERT_EQ(vOut[static_cast<size_t>(i)], Model.front()) << iStep;
            Model.pop_front();
        }
    }
    const long lSize = Ring.GetSize();
    Ring.Reset();
    EXPECT_EQ(Ring.GetCount(), 0);
    EXPECT_EQ(Ring.GetSize(), lSize);
}

TEST(ReBufferT, GrowsToThePowerOfTwoAboveTheBytes)
{
    clReBufferT<int> Ring;
    const std::vector<int> v(8, 1);
    Ring.Put(v.data(), 6);   // 24 bytes: 32
    EXPECT_EQ(Ring.GetSize(), 8);
    Ring.Put(v.data(), 2);   // 32 bytes fit exactly
    EXPECT_EQ(Ring.GetSize(), 8);
    Ring.Put(v.data(), 1);   // 36 bytes: 64
    EXPECT_EQ(Ring.GetSize(), 16);
}
