/*
 * Exercises a growing ring buffer that carries typed elements as a first-in, first-out stream. The
 * smaller tests pin down exact positions, byte sizes and error texts, several of them from one
 * shared wrapped state in which the held run crosses the end of the ring. Two randomized tests
 * then send counted numbers through mixed calls and check that they come out in order. The
 * expected numbers rest on the growth rule and on the read position staying put when the buffer
 * runs empty, so a change to either shifts them.
 */
#include "dsp/filter/ReBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "base/Exception.h"

namespace {

// Consecutive values make a lost, repeated or swapped element visible in the comparison.
std::vector<float> Iota(long lCount, float fStart)
{
    std::vector<float> v(static_cast<size_t>(lCount));
    std::iota(v.begin(), v.end(), fStart);
    return v;
}

// Builds the wrapped state lSize 8, lGetPos 6, lCount 5 holding 100..104.
void MakeWrapped(clReBuffer &Buf)
{
    const std::vector<float> vFill = Iota(6, 0.0f);
    Buf.Put(vFill.data(), 6);                 // 24 bytes -> 32, lSize 8
    float afSink[6];
    // Draining the buffer does not move the read position back to 0. The next Put therefore starts
    // at position 6 and has to wrap.
    ASSERT_TRUE(Buf.Get(afSink, 6));          // empty at lGetPos 6
    // The values 101 to 105 land at positions 6, 7, 0, 1 and 2, so the oldest element sits near
    // the end of the storage and the newest near its front.
    const std::vector<float> vRun = Iota(5, 101.0f);
    Buf.Put(vRun.data(), 5);                  // 6, 7, then 0 .. 2
    // Five elements fit the ring of eight, so the wrap must have happened without growth.
    ASSERT_EQ(Buf.GetSize(), 8);
}

}  // namespace

// Follows a buffer from its empty state, where a Put of nothing allocates nothing, through the
// first allocation to being drained again.
TEST(ReBufferTest, NewBufferAndFirstGrowth)
{
    clReBuffer Buf;
    Buf.Put(static_cast<const float *>(nullptr), 0);
    EXPECT_EQ(Buf.GetSize(), 0);
    EXPECT_EQ(Buf.GetStorageBytes(), 0);
    EXPECT_EQ(Buf.GetPtr<float>(), nullptr);

    const float afIn[3] = {1.0f, 2.0f, 3.0f};
    Buf.Put(afIn, 3);
    // Three floats need 12 bytes, and the next power of two is 16, which makes room for four
    // floats.
    EXPECT_EQ(Buf.GetStorageBytes(), 16);
    EXPECT_EQ(Buf.GetSize(), 4);
    EXPECT_EQ(Buf.GetPutPos(), 3);
    EXPECT_EQ(Buf.GetCount(), 3);

    // The -1 markers show that a refused Get writes nothing. Four are asked for and three are
    // held, so the call returns false and delivers no partial result.
    float afOut[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    EXPECT_FALSE(Buf.Get(afOut, 4));
    EXPECT_EQ(afOut[0], -1.0f);
    EXPECT_EQ(Buf.GetCount(), 3);
    // Asking for zero elements succeeds and takes nothing, so the three elements are still there
    // for the next call.
    EXPECT_TRUE(Buf.Get(afOut, 0));
    EXPECT_TRUE(Buf.Get(afOut, 3));
    EXPECT_EQ(afOut[0], 1.0f);
    EXPECT_EQ(afOut[1], 2.0f);
    EXPECT_EQ(afOut[2], 3.0f);
    EXPECT_EQ(Buf.GetCount(), 0);
}

// The storage size is strictly above the need: a need that is itself a power of two doubles. Two
// doubles take 16 bytes and get 32, one double takes 8 and gets 16.
TEST(ReBufferTest, GrowthSizesArePowersOfTwoAboveTheNeed)
{
    struct stCase { long lDoubles; long lBytes; };
    // 4096 bytes needed gets 8192, 3000 bytes (375 doubles) 4096.
    for (const stCase &c : {stCase{512, 8192}, stCase{375, 4096}, stCase{1, 16}, stCase{2, 32}})
    {
        clReBuffer Buf;
        std::vector<double> v(static_cast<size_t>(c.lDoubles), 0.5);
        Buf.Put(v.data(), c.lDoubles);
        EXPECT_EQ(Buf.GetStorageBytes(), c.lBytes) << c.lDoubles;
        EXPECT_EQ(Buf.GetSize(), c.lBytes / 8);
    }
}

// Growing a wrapped ring must not simply copy the bytes: the part at the end and the part at the
// front have to be joined in stream order.
TEST(ReBufferTest, WrappedRunKeepsItsOrderThroughGrowth)
{
    clReBuffer Buf;
    MakeWrapped(Buf);
    ASSERT_EQ(Buf.GetGetPos(), 6);
    ASSERT_EQ(Buf.GetCount(), 5);

    const std::vector<float> vMore = Iota(4, 200.0f);
    // 5 held and 4 new floats need 36 bytes, more than the present 32, so the storage grows to 64
    // bytes or 16 floats.
    Buf.Put(vMore.data(), 4);
    EXPECT_EQ(Buf.GetStorageBytes(), 64);
    EXPECT_EQ(Buf.GetSize(), 16);
    float afOut[9];
    ASSERT_TRUE(Buf.Get(afOut, 9));
    const float afWant[9] = {101, 102, 103, 104, 105, 200, 201, 202, 203};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(afOut[i], afWant[i]) << i;
}

// Reset drops the elements but keeps the allocation, while Release gives the allocation up as
// well. After either one the buffer accepts new data.
TEST(ReBufferTest, ResetKeepsTheStorage)
{
    clReBuffer Buf;
    const std::vector<double> v(100, 1.0);
    Buf.Put(v.data(), 100);
    const void *pStorage = Buf.GetStorage();
    Buf.Reset();
    double d;
    EXPECT_FALSE(Buf.Get(&d, 1));
    // The same 800 bytes fit the 1024 already there, so the storage pointer must not change.
    Buf.Put(v.data(), 100);
    EXPECT_EQ(Buf.GetStorage(), pStorage);
    EXPECT_EQ(Buf.GetStorageBytes(), 1024);

    Buf.Release();
    EXPECT_EQ(Buf.GetSize(), 0);
    EXPECT_EQ(Buf.GetStorage(), nullptr);
    Buf.Put(v.data(), 3);
    EXPECT_EQ(Buf.GetCount(), 3);
}

TEST(ReBufferTest, IndexChecksTheBoundBeforeTheType)
{
    clReBuffer Empty;
    try
    {
        // The size is 0 here, so index 0 is already out of bounds, and that is reported whatever
        // type is asked for.
        Empty.Index(typeid(int), 0);
        FAIL() << "no throw";
    }
    catch (const clException &e)
    {
        EXPECT_STREQ(e.what(), "clReBuffer::Index(): lIndex >= lSize");
    }

    clReBuffer Buf;
    MakeWrapped(Buf);
    // Index is relative to the oldest element and wraps round the ring.
    EXPECT_EQ(*Buf.Index<float>(0), 101.0f);
    // Offset 2 from read position 6 is 8, which wraps to position 0, where 103 is stored.
    EXPECT_EQ(*Buf.Index<float>(2), 103.0f);
    EXPECT_EQ(*Buf.Index<float>(4), 105.0f);
    // The bound is the ring size, not the number of held elements, so a caller must compare with
    // GetCount() itself to stay within valid data.
    EXPECT_NO_THROW(Buf.Index<float>(7));   // lSize - 1, beyond the count
    try
    {
        // Both the index and the type are wrong, and the bound error wins. With index 1 below,
        // only the type is left to complain about.
        Buf.Index(typeid(int), 8);
        FAIL() << "no throw";
    }
    catch (const clException &e)
    {
        EXPECT_STREQ(e.what(), "clReBuffer::Index(): lIndex >= lSize");
    }
    try
    {
        Buf.Index(typeid(int), 1);
        FAIL() << "no throw";
    }
    catch (const clException &e)
    {
        EXPECT_STREQ(e.what(), "clReBuffer::Index(): typeid()");
    }
    EXPECT_THROW(Buf.Index<float>(-1), clException);
}

// A wrapped run has no single pointer, so GetPtr first moves it to the front of the storage. That
// changes the read and write positions although no element is consumed.
TEST(ReBufferTest, GetPtrMakesAWrappedRunContiguous)
{
    clReBuffer Buf;
    MakeWrapped(Buf);
    // This has to come before the successful call: the type is checked only while the run still
    // needs moving.
    EXPECT_THROW(Buf.GetPtr(typeid(int)), clException);
    float *pf = Buf.GetPtr<float>();
    ASSERT_NE(pf, nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pf[i], 101.0f + static_cast<float>(i));
    EXPECT_EQ(Buf.GetGetPos(), 0);
    EXPECT_EQ(Buf.GetPutPos(), 5);
    EXPECT_EQ(Buf.GetCount(), 5);
    EXPECT_EQ(Buf.GetPtr<float>(), pf);
    EXPECT_EQ(Buf.GetPtr(typeid(int)), pf);   // nothing to move: no type check
}

// The source is drained before the copies are read. Copies that shared its positions or count
// would then have nothing to deliver.
TEST(ReBufferTest, CopyAndAssignmentAreDeep)
{
    clReBuffer Buf;
    MakeWrapped(Buf);
    clReBuffer Copy;
    Copy = Buf;
    clReBuffer Copy2(Buf);
    float af[5];
    ASSERT_TRUE(Buf.Get(af, 5));
    for (clReBuffer *p : {&Copy, &Copy2})
    {
        float afCopy[5];
        ASSERT_TRUE(p->Get(afCopy, 5));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(afCopy[i], af[i]);
    }
}

// A random rhythm of puts and gets delivers the stream unchanged.
TEST(ReBufferTest, RandomRhythmPreservesTheStream)
{
    std::mt19937 Rng(7);
    clReBuffer Buf;
    // Elements are numbered in the order they go in, and dNextOut is the number due next. Whole
    // numbers of this size are exact in double, so plain equality works.
    double dNextIn = 0.0, dNextOut = 0.0;
    std::vector<double> v;
    for (int iTurn = 0; iTurn < 2000; ++iTurn)
    {
        const long lPut = static_cast<long>(Rng() % 97);
        v.resize(static_cast<size_t>(lPut));
        for (double &d : v)
            d = dNextIn++;
        Buf.Put(v.data(), lPut);
        const long lGet = static_cast<long>(Rng() % 100);
        v.resize(static_cast<size_t>(lGet));
        const long lHeld = Buf.GetCount();
        // Get is all or nothing: it succeeds exactly when no more is requested than held, and a
        // refusal must leave dNextOut valid for the next turn.
        if (Buf.Get(v.data(), lGet))
        {
            ASSERT_LE(lGet, lHeld);
            for (double d : v)
                ASSERT_EQ(d, dNextOut++);
        }
        else
        {
            ASSERT_GT(lGet, lHeld);
        }
        if (iTurn % 101 == 0 && Buf.GetCount() > 0)
        {
            // GetPtr may rearrange the ring in mid-stream. The oldest element has to be first, and
            // the following gets must go on undisturbed.
            ASSERT_EQ(Buf.GetPtr<double>()[0], dNextOut);
        }
    }
}

// Output made in place (Reserve, write, Commit) mixed with puts and gets in
// a random rhythm, across growth, a wrapped run and a run that must move to
// the front: the stream comes out unchanged.
TEST(ReBufferTest, ReservedRunsJoinTheStreamInOrder)
{
    std::mt19937 Rng(11);
    clReBuffer Buf;
    double dNextIn = 0.0, dNextOut = 0.0;
    std::vector<double> v;
    for (int iTurn = 0; iTurn < 3000; ++iTurn)
    {
        const long lNew = static_cast<long>(Rng() % 97);
        if (Rng() % 2)
        {
            double *pd = Buf.Reserve<double>(lNew);
            // The reservation fits the ring in one run.
            ASSERT_LE(pd + lNew, static_cast<const double *>(Buf.GetStorage()) + Buf.GetSize());
            // Up to a quarter of the reservation stays unused, for example 72 to 96 written out of
            // 96. Commit must add only what was written, or stale slots would enter the stream.
            const long lWritten = lNew - static_cast<long>(Rng() % (lNew + 1)) / 4;
            for (long i = 0; i < lWritten; i++)
                pd[i] = dNextIn++;
            Buf.Commit(lWritten);
        }
        else
        {
            v.resize(static_cast<size_t>(lNew));
            for (double &d : v)
                d = dNextIn++;
            Buf.Put(v.data(), lNew);
        }
        const long lGet = static_cast<long>(Rng() % 100);
        v.resize(static_cast<size_t>(lGet));
        if (Buf.Get(v.data(), lGet))
        {
            for (double d : v)
                ASSERT_EQ(d, dNextOut++);
        }
        // The count has to match after Put, Commit and Get alike, including turns in which the Get
        // was refused.
        ASSERT_EQ(Buf.GetCount(), static_cast<long>(dNextIn - dNextOut));
    }
}

TEST(ReBufferTest, ReserveMovesAnUnwrappedRunToTheFrontWhenTheEndIsShort)
{
    clReBuffer Buf;
    const std::vector<float> vFill = Iota(6, 0.0f);
    Buf.Put(vFill.data(), 6);  // lSize 8
    float afSink[4];
    ASSERT_TRUE(Buf.Get(afSink, 4));  // 4, 5 held at positions 4, 5
    // Only positions 6 and 7 are free behind the run, but 2 held plus 5 new elements fit into 8.
    // The run moves to positions 0 and 1 instead of the storage growing, and the reservation
    // starts at 2.
    float *pf = Buf.Reserve<float>(5);
    EXPECT_EQ(Buf.GetSize(), 8);
    EXPECT_EQ(pf, static_cast<const float *>(Buf.GetStorage()) + 2);
    for (int i = 0; i < 5; i++)
        pf[i] = 10.0f + static_cast<float>(i);
    Buf.Commit(5);
    float afOut[7];
    ASSERT_TRUE(Buf.Get(afOut, 7));
    const float afWant[7] = {4.0f, 5.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(afOut[i], afWant[i]) << i;
}
