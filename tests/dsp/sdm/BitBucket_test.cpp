#include <gtest/gtest.h>

#include <stdexcept>

#include "dsp/sdm/BitBucket.h"

namespace {

// W = 28: a 1 comes back as the 28th returned bit, the count of ones drops
// back after 28 further zeros, and the ring of 32 bytes keeps 28..31 at 0.
TEST(BitBucket, DelaysByWindowMinusOne)
{
    clBitBucket Bucket;
    try
    {
        Bucket.Push(1);
        ADD_FAILURE() << "no exception before Initialize";
    }
    catch (const std::runtime_error &x)
    {
        EXPECT_STREQ(x.what(), "clBitBucket::Push(): not initialized");
    }
    EXPECT_THROW(Bucket.Initialize(0), std::invalid_argument);
    Bucket.Initialize(28);
    EXPECT_EQ(Bucket.lRingSize, 32);
    int iReturnedAt = -1;
    for (int i = 0; i < 60; i++)
    {
        const uint8_t ucOut = Bucket.Push(i == 0 ? 1 : 0);
        if (ucOut != 0)
        {
            EXPECT_EQ(iReturnedAt, -1);
            iReturnedAt = i;
        }
        if (i < 28)
            EXPECT_EQ(Bucket.ulOnes, 1u) << i;
        else
            EXPECT_EQ(Bucket.ulOnes, 0u) << i;
    }
    EXPECT_EQ(iReturnedAt, 27);
    for (int i = 28; i < 32; i++)
        EXPECT_EQ(Bucket.pBits[i], 0);
}

TEST(BitBucket, CountsOnesOfLastWindow)
{
    clBitBucket Bucket;
    Bucket.Initialize(5);
    const uint8_t aBits[] = {1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1};
    for (size_t i = 0; i < sizeof(aBits); i++)
    {
        Bucket.Push(aBits[i]);
        unsigned uExpected = 0;
        for (size_t j = (i >= 4 ? i - 4 : 0); j <= i; j++)
            uExpected += aBits[j];
        EXPECT_EQ(Bucket.ulOnes, uExpected) << i;
    }
    // A new Initialize starts from zeros.
    Bucket.Initialize(5);
    EXPECT_EQ(Bucket.ulOnes, 0u);
    EXPECT_EQ(Bucket.Push(1), 0);
}

} // namespace
