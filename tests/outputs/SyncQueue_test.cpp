#include "outputs/SyncQueue.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProcessStop.h"

namespace
{

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

template <typename Fn>
std::string ThrownText(Fn fn)
{
    try
    {
        fn();
    }
    catch (const std::exception &x)
    {
        return x.what();
    }
    return "(nothing thrown)";
}

TEST(SyncQueue, UnsizedQueueStoppedAndRunning)
{
    clSyncQueue<int> q(false);
    int i = 1;
    EXPECT_FALSE(q.Push(i));
    EXPECT_FALSE(q.Push(i, 10u));
    EXPECT_FALSE(q.Push(&i, 1));
    EXPECT_FALSE(q.TryPush(i));
    EXPECT_EQ("clQueue<>::TryPull(): sizeQueue == 0", ThrownText([&] { q.Pull(i); }));
    EXPECT_EQ("clQueue<>::TryPull(): sizeQueue == 0", ThrownText([&] { q.TryPullAsync(i); }));
    EXPECT_EQ("clQueue<>::TryPull(): sizeCount > sizeQueue", ThrownText([&] { q.TryPullAsync(&i, 1); }));

    q.SetState(true);
    EXPECT_EQ("clQueue<>::TryPush(): sizeQueue == 0", ThrownText([&] { q.Push(i); }));
    EXPECT_EQ("clQueue<>::TryPush(): sizeCount > sizeQueue", ThrownText([&] { q.Push(&i, 1); }));
    // The mutex was released by the throws: the queue still answers.
    EXPECT_TRUE(q.Push(&i, 0));
    EXPECT_EQ(0, q.TryPullAsync(&i, 0));
}

TEST(SyncQueue, BlockedBulkPushCompletesWhenReaderFreesRoom)
{
    clSyncQueue<int> q(true);
    q.SetSize(4);
    for (int i = 1; i <= 3; i++)
        ASSERT_TRUE(q.Push(i));
    const int aiPair[2] = {4, 5};
    auto fut = std::async(std::launch::async, [&] { return q.Push(aiPair, 2); });
    EXPECT_EQ(std::future_status::timeout, fut.wait_for(std::chrono::milliseconds(50)));
    int iOldest = 0;
    ASSERT_TRUE(q.Pull(iOldest));
    EXPECT_EQ(1, iOldest);
    EXPECT_TRUE(fut.get());
    std::vector<int> vOut(4);
    EXPECT_EQ(0, q.TryPullAsync(vOut.data(), 4));
    EXPECT_EQ((std::vector<int>{2, 3, 4, 5}), vOut);
}

// The times the calling thread has gone to sleep so far.
long SleepsOfThisThread()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw;
}

// A writer waiting for room for its whole block sleeps until the block fits:
// the reader's many small pulls before that do not wake it one by one. And
// it takes the room as soon as the pull that makes it is done.
TEST(SyncQueue, WriterWakesOnceItsBlockFitsNotAtEveryPull)
{
    for (const bool bTimed : {false, true})
    {
        clSyncQueue<int> q(true);
        q.SetSize(256);
        q.Fill(0);
        std::vector<int> vBlock(200);
        for (size_t i = 0; i < vBlock.size(); i++)
            vBlock[i] = static_cast<int>(i) + 1;
        std::atomic<bool> bWaiting{false};
        std::atomic<long> lSleeps{-1};
        std::thread writer([&] {
            const long lBefore = SleepsOfThisThread();
            bWaiting = true;
            const bool bDone = bTimed ? q.Push(vBlock.data(), vBlock.size(), 10000u) : q.Push(vBlock.data(), vBlock.size());
            lSleeps = bDone ? SleepsOfThisThread() - lBefore : -1;
        });
        while (!bWaiting)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // 199 single pulls leave one slot too few; the 200th makes the room.
        int iItem;
        for (int i = 0; i < 199; i++)
        {
            ASSERT_EQ(0, q.TryPullAsync(iItem));
            if (i % 10 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(-1, lSleeps.load()) << "the block does not fit yet";
        ASSERT_EQ(0, q.TryPullAsync(iItem));
        writer.join();
        // Asleep once for the room, perhaps once more for the queue's lock
        // while this thread held it; never once a pull.
        EXPECT_GE(lSleeps.load(), 1) << (bTimed ? "timed" : "untimed");
        EXPECT_LE(lSleeps.load(), 4) << (bTimed ? "timed" : "untimed");
        std::vector<int> vOut(256);
        ASSERT_EQ(0, q.TryPullAsync(vOut.data(), 256));
        EXPECT_EQ(std::vector<int>(56, 0), std::vector<int>(vOut.begin(), vOut.begin() + 56));
        EXPECT_EQ(vBlock, std::vector<int>(vOut.begin() + 56, vOut.end()));
    }
}

// Room that comes slowly, a little at a time, keeps a timed writer waiting
// for as long as it keeps coming: the time-out counts from the last pull.
// Two writers waiting at once are each served when their block fits.
TEST(SyncQueue, TimedWriterWaitsAsLongAsPullsKeepComing)
{
    clSyncQueue<int> q(true);
    q.SetSize(16);
    q.Fill(0);
    const std::vector<int> vBlock(10, 7);
    const auto t0 = Clock::now();
    auto fut = std::async(std::launch::async, [&] { return q.Push(vBlock.data(), vBlock.size(), 100u); });
    int iItem;
    for (int i = 0; i < 10; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ASSERT_EQ(0, q.TryPullAsync(iItem));
    }
    ASSERT_EQ(std::future_status::ready, fut.wait_for(std::chrono::seconds(5)));
    EXPECT_TRUE(fut.get()) << "each pull came within the time-out";
    EXPECT_GE(MsSince(t0), 390.0);

    // One pull, then none: false a time-out after that pull.
    q.Fill(0);
    auto futLate = std::async(std::launch::async, [&] { return q.Push(vBlock.data(), vBlock.size(), 150u); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto tPull = Clock::now();
    ASSERT_EQ(0, q.TryPullAsync(iItem));
    ASSERT_EQ(std::future_status::ready, futLate.wait_for(std::chrono::seconds(5)));
    EXPECT_FALSE(futLate.get());
    EXPECT_GE(MsSince(tPull), 140.0);

    // Two writers, a small block and a large one, in either order of arrival.
    for (const bool bSmallFirst : {true, false})
    {
        q.Fill(0);
        const std::vector<int> vSmall(2, 1), vLarge(12, 2);
        std::future<bool> futSmall, futLarge;
        auto StartSmall = [&] { futSmall = std::async(std::launch::async, [&] { return q.Push(vSmall.data(), 2, 10000u); }); };
        auto StartLarge = [&] { futLarge = std::async(std::launch::async, [&] { return q.Push(vLarge.data(), 12, 10000u); }); };
        if (bSmallFirst)
            StartSmall();
        else
            StartLarge();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (bSmallFirst)
            StartLarge();
        else
            StartSmall();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 14; i++)
        {
            ASSERT_EQ(0, q.TryPullAsync(iItem));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(std::future_status::ready, futSmall.wait_for(std::chrono::seconds(5)));
        ASSERT_EQ(std::future_status::ready, futLarge.wait_for(std::chrono::seconds(5)));
        EXPECT_TRUE(futSmall.get());
        EXPECT_TRUE(futLarge.get());
    }
}

TEST(SyncQueue, TimedWaitsRunOut)
{
    clSyncQueue<int> q(true);
    q.SetSize(4);
    q.Fill(0);
    auto t0 = Clock::now();
    EXPECT_FALSE(q.Push(7, 100u));
    EXPECT_GE(MsSince(t0), 95.0);
    EXPECT_TRUE(q.GetState());
    EXPECT_EQ(4u, q.GetUsed());
    t0 = Clock::now();
    EXPECT_FALSE(q.Push(7, 0u));
    EXPECT_LT(MsSince(t0), 50.0) << "a zero time-out does not wait";

    std::vector<int> vOut(4);
    ASSERT_EQ(0, q.TryPullAsync(vOut.data(), 4));
    int i = 5;
    EXPECT_EQ(1, q.TryPullAsync(i)) << "running and empty: underrun";
    EXPECT_EQ(5, i);
    t0 = Clock::now();
    EXPECT_FALSE(q.Pull(i, 50u));
    EXPECT_GE(MsSince(t0), 45.0);
}

// The process stopped (SIGSTOP, as Ctrl-Z does) for longer than a waiting
// writer's time-out: the reader could not pull in that time either, so the
// writer waits on after the continue and is served by the reader's next
// pull; the time-out still runs out while the process runs.
TEST(SyncQueue, TimeTheProcessWasStoppedIsNoTimeOut)
{
    clSyncQueue<int> q(true);
    q.SetSize(4);
    q.Fill(0);
    auto fut = std::async(std::launch::async, [&] { return q.Push(7, 1000u); });
    {
        vlt_test::clProcessStop stop(std::chrono::milliseconds(100), std::chrono::milliseconds(3000));
        ASSERT_TRUE(stop.Started());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::future_status::timeout, fut.wait_for(std::chrono::milliseconds(0))) << "gave up at the continue";
    int iItem;
    ASSERT_EQ(0, q.TryPullAsync(iItem));
    ASSERT_EQ(std::future_status::ready, fut.wait_for(std::chrono::seconds(5)));
    EXPECT_TRUE(fut.get());
    const auto t0 = Clock::now();
    EXPECT_FALSE(q.Push(8, 1000u));
    EXPECT_GE(MsSince(t0), 990.0);
}

// A stop wakes every blocked writer at once, never after their time-out.
TEST(SyncQueue, StopWakesEveryBlockedWriterAtOnce)
{
    clSyncQueue<int> q(true);
    q.SetSize(2);
    q.Fill(0);
    std::vector<std::future<bool>> vWriters;
    vWriters.push_back(std::async(std::launch::async, [&] { return q.Push(1); }));
    vWriters.push_back(std::async(std::launch::async, [&] { return q.Push(2, 10000u); }));
    const int aiPair[2] = {3, 4};
    vWriters.push_back(std::async(std::launch::async, [&] { return q.Push(aiPair, 2, 10000u); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = Clock::now();
    q.SetState(false);
    for (auto &fut : vWriters)
    {
        ASSERT_EQ(std::future_status::ready, fut.wait_for(std::chrono::seconds(3)));
        EXPECT_FALSE(fut.get());
    }
    EXPECT_LT(MsSince(t0), 2000.0);
    EXPECT_EQ(2u, q.GetUsed()) << "a stop leaves the contents alone";
}

// A stop that comes while the writer is between its test of the flag and its
// wait must still reach it; repeated to give the race a chance.
TEST(SyncQueue, StopNeverStrandsAWriter)
{
    for (int iRound = 0; iRound < 200; iRound++)
    {
        clSyncQueue<int> q(true);
        q.SetSize(1);
        q.Fill(0);
        auto fut = std::async(std::launch::async, [&] { return q.Push(1); });
        q.SetState(false);
        ASSERT_EQ(std::future_status::ready, fut.wait_for(std::chrono::seconds(3))) << "round " << iRound;
        EXPECT_FALSE(fut.get());
    }
}

// A refusal takes every blocked writer out at once, and the race of the
// stop above, but the stream runs on for the device: what the queue holds is
// still pulled, and an underrun still reads as one. Lifted, writes go in.
TEST(SyncQueue, RefusalTakesTheWritersOutButLeavesTheStreamRunning)
{
    for (int iRound = 0; iRound < 100; iRound++)
    {
        clSyncQueue<int> q(true);
        q.SetSize(2);
        q.Fill(0);
        std::vector<std::future<bool>> vWriters;
        vWriters.push_back(std::async(std::launch::async, [&] { return q.Push(1, 10000u); }));
        const int aiPair[2] = {3, 4};
        vWriters.push_back(std::async(std::launch::async, [&] { return q.Push(aiPair, 2, 10000u); }));
        if (iRound == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto t0 = Clock::now();
        q.SetRefused(true);
        for (auto &fut : vWriters)
        {
            ASSERT_EQ(std::future_status::ready, fut.wait_for(std::chrono::seconds(3))) << "round " << iRound;
            EXPECT_FALSE(fut.get());
        }
        EXPECT_LT(MsSince(t0), 2000.0);
        EXPECT_FALSE(q.Push(5, 0u));
        EXPECT_TRUE(q.GetState());
        std::vector<int> vOut(2);
        ASSERT_EQ(0, q.TryPullAsync(vOut.data(), 2));
        EXPECT_EQ(1, q.TryPullAsync(vOut.data(), 1)) << "running and empty: underrun";
        q.SetRefused(false);
        EXPECT_TRUE(q.Push(6, 0u));
    }
}

TEST(SyncQueue, StoppedQueueDrainsWholeRequestsThenReportsTheEnd)
{
    clSyncQueue<unsigned char> q(true);
    q.SetSize(8);
    const unsigned char aucIn[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(q.Push(aucIn, 5));
    q.SetState(false);
    EXPECT_FALSE(q.TryPush(aucIn[0]));
    EXPECT_FALSE(q.Push(aucIn, 0)) << "even an empty write is refused when stopped";

    std::vector<unsigned char> vOut(8, 0xEE);
    EXPECT_EQ(2, q.TryPullAsync(vOut.data(), 8));
    EXPECT_EQ(std::vector<unsigned char>(8, 0xEE), vOut);
    EXPECT_FALSE(q.Pull(vOut.data(), 8));
    EXPECT_EQ(5u, q.GetUsed());
    EXPECT_EQ(0, q.TryPullAsync(vOut.data(), 5));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 4, 5}), std::vector<unsigned char>(vOut.begin(), vOut.begin() + 5));
    unsigned char uc = 0;
    EXPECT_EQ(2, q.TryPullAsync(uc));

    q.SetState(true);
    EXPECT_TRUE(q.TryPush(aucIn, 2));
    EXPECT_TRUE(q.Push(aucIn[2]));
    EXPECT_EQ(3u, q.GetUsed());
}

TEST(SyncQueue, ReaderThreadSeesEveryItemInOrder)
{
    clSyncQueue<int> q(true);
    q.SetSize(64);
    constexpr int kBlocks = 2000, kBlock = 24;
    std::thread reader([&] {
        int iNext = 0;
        std::vector<int> v(16);
        while (iNext < kBlocks * kBlock)
        {
            if (q.TryPullAsync(v.data(), 16) != 0)
                continue;
            for (int x : v)
                ASSERT_EQ(iNext++, x);
        }
    });
    std::vector<int> vBlock(kBlock);
    for (int b = 0; b < kBlocks; b++)
    {
        for (int k = 0; k < kBlock; k++)
            vBlock[k] = b * kBlock + k;
        ASSERT_TRUE(q.Push(vBlock.data(), kBlock, 10000u));
    }
    reader.join();
}

}  // namespace
