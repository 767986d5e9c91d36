/*
 * Checks the bounded FIFO queue from a single thread: single items, blocks, wrap-around, filling
 * and resizing. Two kinds of refusal are kept apart. A request that does not fit at the moment
 * returns false and leaves queue and buffer alone, while one larger than the whole capacity could
 * not succeed at any time and throws. ThrownText turns the exception into its message, so the
 * exact wording is compared.
 */
#include "outputs/Queue.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// Returns the message of the clXQueue that fn throws; an exception of another type passes through
// and fails the test.
template <typename Fn>
std::string ThrownText(Fn fn)
{
    try
    {
        fn();
    }
    catch (const clXQueue &x)
    {
        return x.what();
    }
    return "(nothing thrown)";
}

TEST(Queue, UnsizedQueueRefusesItemsButNotEmptyBulks)
{
    clQueue<int> q;
    int i = 7;
    EXPECT_EQ("clQueue<>::TryPush(): sizeQueue == 0", ThrownText([&] { q.TryPush(i); }));
    EXPECT_EQ("clQueue<>::TryPull(): sizeQueue == 0", ThrownText([&] { q.TryPull(i); }));
    EXPECT_EQ("clQueue<>::TryPush(): sizeCount > sizeQueue", ThrownText([&] { q.TryPush(&i, 1); }));
    EXPECT_EQ("clQueue<>::TryPull(): sizeCount > sizeQueue", ThrownText([&] { q.TryPull(&i, 1); }));
    // Zero items: a no-op (the wrap arithmetic must not divide by the capacity 0).
    EXPECT_TRUE(q.TryPush(&i, 0));
    EXPECT_TRUE(q.TryPull(&i, 0));
    EXPECT_EQ(7, i);
    EXPECT_EQ(0u, q.GetUsed());
}

TEST(Queue, SingleItemsKeepOrderAndStopAtFullAndEmpty)
{
    clQueue<int> q;
    q.SetSize(4);
    for (int i = 1; i <= 4; i++)
        EXPECT_TRUE(q.TryPush(i));
    EXPECT_FALSE(q.TryPush(5));
    for (int i = 1; i <= 4; i++)
    {
        int iOut = 0;
        EXPECT_TRUE(q.TryPull(iOut));
        EXPECT_EQ(i, iOut);
    }
    int iOut = -1;
    EXPECT_FALSE(q.TryPull(iOut));
    EXPECT_EQ(-1, iOut);
}

TEST(Queue, BulkTransfersWrapAroundTheEnd)
{
    clQueue<int> q;
    q.SetSize(8);
    // 100 to 102 are filler: pulling them moves the read position to slot 3 while the next write
    // goes to slot 6, so a block of five must split into two and three.
    const int aiFirst[6] = {100, 101, 102, 1, 2, 3};
    ASSERT_TRUE(q.TryPush(aiFirst, 6));
    int aiDrop[3];
    ASSERT_TRUE(q.TryPull(aiDrop, 3));   // items 1, 2, 3 now in slots 3 to 5

    const int aiNew[5] = {4, 5, 6, 7, 8};
    EXPECT_TRUE(q.TryPush(aiNew, 5));   // slots 6, 7, then 0 to 2
    EXPECT_EQ(8u, q.GetUsed());
    EXPECT_EQ(4, q.GetItems()[6]);
    EXPECT_EQ(5, q.GetItems()[7]);
    EXPECT_EQ(6, q.GetItems()[0]);
    EXPECT_EQ(8, q.GetItems()[2]);
    std::vector<int> vOut(8);
    EXPECT_TRUE(q.TryPull(vOut.data(), 8));
    std::vector<int> vWant(8);
    std::iota(vWant.begin(), vWant.end(), 1);
    EXPECT_EQ(vWant, vOut);
}

TEST(Queue, BulkTransfersAreAllOrNothing)
{
    clQueue<unsigned char> q;
    q.SetSize(8);
    // Nine items, one more than the capacity, so the same buffer also serves the requests that
    // throw.
    std::vector<unsigned char> v(9, 0x11);
    ASSERT_TRUE(q.TryPush(v.data(), 3));
    EXPECT_FALSE(q.TryPush(v.data(), 6)) << "one more than the free count";
    EXPECT_EQ(3u, q.GetUsed());
    EXPECT_TRUE(q.TryPush(v.data(), 5)) << "exactly the free count";
    EXPECT_EQ(8u, q.GetUsed());
    EXPECT_EQ("clQueue<>::TryPush(): sizeCount > sizeQueue", ThrownText([&] { q.TryPush(v.data(), 9); }));
    EXPECT_EQ("clQueue<>::TryPull(): sizeCount > sizeQueue", ThrownText([&] { q.TryPull(v.data(), 9); }));

    std::vector<unsigned char> vOut(8, 0);
    ASSERT_TRUE(q.TryPull(vOut.data(), 6));
    // Two items are left here (8 - 6). The new pattern would show a byte written by the refused
    // pull of three.
    std::fill(vOut.begin(), vOut.end(), 0x55);
    EXPECT_FALSE(q.TryPull(vOut.data(), 3));
    EXPECT_EQ(std::vector<unsigned char>(8, 0x55), vOut) << "a short pull writes nothing";
    EXPECT_TRUE(q.TryPush(v.data(), 0));
    EXPECT_TRUE(q.TryPull(vOut.data(), 0));
    EXPECT_EQ(2u, q.GetUsed());
}

TEST(Queue, SizingFillingAndResizing)
{
    clQueue<int> q;
    q.SetSize(5);
    q.Lock();
    // One call takes up the whole capacity with the value, so the next push finds no room.
    q.Fill(-3);
    EXPECT_FALSE(q.TryPush(1));
    std::vector<int> vOut(5);
    EXPECT_TRUE(q.TryPull(vOut.data(), 5));
    EXPECT_EQ(std::vector<int>(5, -3), vOut);
    int i = 0;
    EXPECT_FALSE(q.TryPull(i));

    // An item goes in first to show that SetSize empties the queue even when the capacity stays at
    // 5.
    ASSERT_TRUE(q.TryPush(9));
    const int *pBefore = q.GetItems();
    q.SetSize(5);
    EXPECT_EQ(pBefore, q.GetItems()) << "the same capacity keeps the storage";
    EXPECT_EQ(0u, q.GetUsed());
    q.SetSize(3);
    EXPECT_EQ(3u, q.GetSize());
    EXPECT_EQ(0u, q.GetUsed());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(q.GetItems()) % 4096) << "page-aligned storage";
    q.Free();
    EXPECT_EQ(0u, q.GetSize());
    EXPECT_EQ(nullptr, q.GetItems());
}

}  // namespace
