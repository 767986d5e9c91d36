#include "outputs/MiniEngine.h"

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/XmlElement.h"
#include "support/LogCapture.h"

namespace
{

using Clock = std::chrono::steady_clock;

TEST(MiniEngine, NullOutputOffersNothing)
{
    clMiniEngine out;
    EXPECT_FALSE(out.GetSDM());
    EXPECT_EQ(0u, out.GetSampleRate());
    EXPECT_EQ(0u, out.GetChannels());
    EXPECT_EQ(0u, out.GetBits());
    EXPECT_FALSE(out.IsRunning());
    EXPECT_TRUE(out.CanPCM());
    EXPECT_FALSE(out.CanSDM());
    EXPECT_FALSE(out.IsResetPending());
    for (unsigned uRate : {0u, 44100u, 48000u, 2822400u})
        EXPECT_FALSE(out.IsRateSupported(uRate));
    EXPECT_FALSE(out.SetSDM(true));
    EXPECT_FALSE(out.GetSDM());
    out.DeviceLookup();
    EXPECT_TRUE(out.DeviceMap.empty());
}

TEST(MiniEngine, InitializeReadsSettingsAndLogsInOrder)
{
    vlt_test::clLogCapture log;
    clXmlElement settings("coreaudio");
    settings.SetAttribute("dualwire", "1");
    settings.SetAttribute("dac_bits", "16");
    settings.SetAttribute("pack_sdm", "1");
    clMiniEngine out(&settings);
    out.Initialize("", 2, 0);
    EXPECT_EQ(2u, out.GetChannels());
    EXPECT_EQ(4u, out.uDevChannels);
    EXPECT_TRUE(out.CanSDM());
    EXPECT_EQ((std::vector<std::string>{"  Set channels: 2 (4)", "  Dual wire mode enabled", "  DAC bits: 16",
                  "  SDM packing: 1"}),
        log.Lines());

    out.SetSampleRate(352800);
    EXPECT_EQ(176400u, out.uDevRate);
    EXPECT_TRUE(log.Contains("  Set sampling rate: 352800 (176400)"));
    out.SetSampleRate(44101);
    EXPECT_EQ(22050u, out.uDevRate);

    out.RateList = {88200, 176400};
    EXPECT_TRUE(out.IsRateSupported(88200)) << "the stream rate itself is looked up";
    EXPECT_FALSE(out.IsRateSupported(44100));
}

TEST(MiniEngine, SettingsThatSwitchNothingOn)
{
    vlt_test::clLogCapture log;
    clXmlElement settings("asio");
    settings.SetAttribute("dualwire", "0");
    settings.SetAttribute("pack_sdm", "2");
    clMiniEngine out(&settings);
    out.Initialize("", 6, 0);
    EXPECT_FALSE(out.bDualWire);
    EXPECT_FALSE(out.CanSDM());
    EXPECT_EQ((std::vector<std::string>{"  Set channels: 6 (6)"}), log.Lines());

    settings.SetAttribute("dac_bits", "x16");
    EXPECT_THROW(out.Initialize("", 2, 0), clXString);
}

TEST(MiniEngine, BitsAreTheDeviceBitsLimitedByTheDAC)
{
    clMiniEngine out;
    out.uDevBits = 24;
    const struct
    {
        unsigned uDAC, uWant;
    } aCases[] = {{0, 24}, {16, 16}, {24, 24}, {32, 24}};
    for (const auto &c : aCases)
    {
        out.uDACBits = c.uDAC;
        EXPECT_EQ(c.uWant, out.GetBits()) << "dac_bits " << c.uDAC;
    }
}

TEST(MiniEngine, BufferTimePrimesOnlyTheActiveQueue)
{
    clMiniEngine out;
    out.SetChannels(2);
    out.SetSampleRate(44100);
    out.SetBufferTime(1.0);
    EXPECT_EQ(88200u, out.PCMQueue.GetSize());
    EXPECT_EQ(88200u, out.PCMQueue.GetUsed());
    EXPECT_EQ(0u, out.SDMQueue.GetSize());
    for (unsigned long i = 0; i < 88200; i += 997)
        EXPECT_EQ(0, out.PCMQueue.GetItems()[i]);

    out.bSDM = true;   // as a device output in DoP mode would be
    out.SetSampleRate(2822400);
    out.SetBufferTime(1.0);
    EXPECT_EQ(0u, out.PCMQueue.GetSize());
    EXPECT_EQ(705600u, out.SDMQueue.GetSize());
    EXPECT_EQ(705600u, out.SDMQueue.GetUsed());
    EXPECT_EQ(0x96, out.SDMQueue.GetItems()[12345]);
}

// A primed queue holds the whole time, but only the prime is silence: the
// rest takes pushed audio at once, which the device then reads right after
// the silence; more than the free room waits for the device.
TEST(MiniEngine, PrimedBufferLeavesRoomBehindTheSilence)
{
    const struct
    {
        bool bSDM;
        unsigned uRate;
        unsigned long ulPrime, ulSize, ulUsed;
    } aCases[] = {{false, 44100, 2048, 88200, 4096}, {false, 44100, 1000000, 88200, 88200},
        {false, 44100, 0, 88200, 0}, {true, 2822400, 4096, 705600, 8192}};
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(std::to_string(c.uRate) + " prime " + std::to_string(c.ulPrime));
        clMiniEngine out;
        out.bSDM = c.bSDM;
        out.SetChannels(2);
        out.SetSampleRate(c.uRate);
        out.SetBufferTimePrimed(1.0, c.ulPrime);
        out.Start();
        if (c.bSDM)
        {
            ASSERT_EQ(c.ulSize, out.SDMQueue.GetSize());
            ASSERT_EQ(c.ulUsed, out.SDMQueue.GetUsed());
            const std::vector<unsigned char> vBlock(c.ulSize - c.ulUsed, 0x69);
            EXPECT_TRUE(out.PushSDM(vBlock.data(), vBlock.size() / 2));
            std::vector<unsigned char> vAll(c.ulSize);
            ASSERT_EQ(0, out.SDMQueue.TryPullAsync(vAll.data(), c.ulSize));
            EXPECT_EQ(0x96, vAll[c.ulUsed - 1]);
            EXPECT_EQ(0x69, vAll[c.ulUsed]);
            continue;
        }
        ASSERT_EQ(c.ulSize, out.PCMQueue.GetSize());
        ASSERT_EQ(c.ulUsed, out.PCMQueue.GetUsed());
        std::vector<int> vBlock(c.ulSize - c.ulUsed, 7);
        if (!vBlock.empty())
        {
            EXPECT_TRUE(out.PushPCM(vBlock.data(), vBlock.size() / 2));
        }
        const int aiFrame[2] = {1, 1};
        EXPECT_FALSE(out.PCMQueue.TryPush(aiFrame, 2)) << "full now";
        std::vector<int> vAll(c.ulSize);
        ASSERT_EQ(0, out.PCMQueue.TryPullAsync(vAll.data(), c.ulSize));
        for (unsigned long i = 0; i < c.ulSize; i++)
            ASSERT_EQ(i < c.ulUsed ? 0 : 7, vAll[i]) << i;
    }
}

// What the device side is told of each period: the lead-in of a start and
// the silence the engine marks as its own are padding, the music is not,
// its own silence included; a period that reaches past the lead-in starts
// where the music does, and one that holds the music's end is music.
TEST(MiniEngine, PaddingIsToldApartFromTheMusicsOwnSilence)
{
    clMiniEngine out;
    out.SetChannels(1);
    out.SetSampleRate(1000);
    out.SetBufferTimePrimed(1.0, 6);   // a lead-in of a period and a half
    out.Start();
    // The engine says which it writes before every block: a repeat moves
    // no mark.
    const std::vector<int> vMusic = {0, 0, 0, 0, 5, 6, 7, 8, 9, 0};
    out.SetPadding(false);
    ASSERT_TRUE(out.PushPCM(vMusic.data(), 6));
    out.SetPadding(false);
    ASSERT_TRUE(out.PushPCM(vMusic.data() + 6, vMusic.size() - 6));
    out.SetPadding(true);
    const std::vector<int> vSilence(12, 0);
    ASSERT_TRUE(out.PushPCM(vSilence.data(), 8));
    out.SetPadding(true);
    ASSERT_TRUE(out.PushPCM(vSilence.data(), 4));
    out.SetPadding(false);
    ASSERT_TRUE(out.PushPCM(vSilence.data(), 4));
    out.SetPadding(false);
    const struct
    {
        int iStatus;
        std::vector<int> vWant;
    } aPeriods[] = {
        {clMiniEngine::PULL_PADDING, {0, 0, 0, 0}},   // the lead-in
        {0, {0, 0, 0, 0}},                            // its rest passed over: the music's own silence
        {0, {5, 6, 7, 8}},
        {0, {9, 0, 0, 0}},                            // the music's end and the engine's silence
        {clMiniEngine::PULL_PADDING, {0, 0, 0, 0}},
        {clMiniEngine::PULL_PADDING, {0, 0, 0, 0}},
        {0, {0, 0, 0, 0}},                            // the padding's end and the music again
        {1, {}},
    };
    for (const auto &p : aPeriods)
    {
        std::vector<int> vGot(4, -1);
        const int iStatus = clMiniEngine::PullPeriodMarked(out.PCMQueue, vGot.data(), 4, clMiniEngine::PCM_SILENCE,
                                                           clMiniEngine::PCM_SILENCE);
        EXPECT_EQ(p.iStatus, iStatus);
        if (!p.vWant.empty())
        {
            EXPECT_EQ(p.vWant, vGot);
        }
    }

    // A new start's lead-in ends a stretch left open: the engine's next
    // silence is marked anew.
    out.SetPadding(true);
    out.Stop();
    out.SetBufferTimePrimed(1.0, 4);
    out.Start();
    out.SetPadding(true);
    ASSERT_TRUE(out.PushPCM(vSilence.data(), 4));
    for (int i = 0; i < 2; i++)
    {
        std::vector<int> vGot(4, -1);
        EXPECT_EQ(clMiniEngine::PULL_PADDING,
                  clMiniEngine::PullPeriodMarked(out.PCMQueue, vGot.data(), 4, clMiniEngine::PCM_SILENCE,
                                                 clMiniEngine::PCM_SILENCE)) << i;
    }
}

TEST(MiniEngine, PushWaitsForTheDeviceAndStopsAtOnce)
{
    clMiniEngine out;
    out.Configure({false, 1000, 0, 2}, 0.004);   // 4 frames of 2 channels, full of silence
    ASSERT_TRUE(out.IsRunning());
    const int aiFrame[2] = {11, -11};
    EXPECT_TRUE(out.PushPCM(aiFrame, 0));

    auto fut = std::async(std::launch::async, [&] { return out.PushPCM(aiFrame, 1); });
    EXPECT_EQ(std::future_status::timeout, fut.wait_for(std::chrono::milliseconds(50)));
    int aiPulled[2];
    ASSERT_EQ(0, out.PCMQueue.TryPullAsync(aiPulled, 2));   // the device takes one frame
    ASSERT_EQ(std::future_status::ready, fut.wait_for(std::chrono::seconds(5)));
    EXPECT_TRUE(fut.get());

    fut = std::async(std::launch::async, [&] { return out.PushPCM(aiFrame, 1); });
    EXPECT_EQ(std::future_status::timeout, fut.wait_for(std::chrono::milliseconds(50)));
    const auto t0 = Clock::now();
    out.Stop();
    ASSERT_EQ(std::future_status::ready, fut.wait_for(std::chrono::seconds(5)));
    EXPECT_FALSE(fut.get());
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 2.0);
    EXPECT_FALSE(out.PushPCM(aiFrame, 1)) << "stopped: refused at once";
    EXPECT_TRUE(out.PushPCM(aiFrame, 0));

    out.Start();
    std::vector<int> vBig(2 * 5);
    EXPECT_THROW(out.PushPCM(vBig.data(), 5), clXQueue) << "more than the queue holds";
}

// Words made in place in the queue, where the ring wraps between frames and
// where it wraps inside one (a queue sized for another channel count): the
// device pulls what PushPCM would have queued.
TEST(MiniEngine, FramesMadeInTheQueueComeOutAsPushed)
{
    class clQueuedOutput : public clMiniEngine
    {
    public:
        bool PushPCMFrames(unsigned long ulFrames, const FrameWriter &fnFrames, int *piScratch) override
        {
            return PushPCMQueued(ulFrames, fnFrames, piScratch);
        }
    };
    for (unsigned uChannels : {2u, 3u})
    {
        SCOPED_TRACE(std::to_string(uChannels) + " channels");
        clQueuedOutput out;
        out.Configure({false, 10, 0, 2}, 1.0);   // 20 slots
        out.SetChannels(uChannels);
        int aiDrop[20];
        ASSERT_EQ(0, out.PCMQueue.TryPullAsync(aiDrop, 20));
        // 14 words a block wrap 20 slots between frames, 9 inside one.
        const unsigned long ulFrames = uChannels == 2 ? 7 : 3;
        std::vector<int> vScratch(ulFrames * uChannels), vPulled;
        int iNext = 0;
        for (int r = 0; r < 5; r++)
        {
            // Frame f, channel c: 100 f + c, counted over the whole run.
            const int iBase = iNext;
            ASSERT_TRUE(out.PushPCMFrames(
                ulFrames,
                [&](int *piDst, unsigned long ulFirst, unsigned long ulCount) {
                    for (unsigned long f = 0; f < ulCount; f++)
                        for (unsigned c = 0; c < uChannels; c++)
                            piDst[f * uChannels + c] = 100 * (iBase + static_cast<int>(ulFirst + f)) + static_cast<int>(c);
                },
                vScratch.data()));
            iNext += static_cast<int>(ulFrames);
            std::vector<int> vBlock(ulFrames * uChannels);
            ASSERT_EQ(0, out.PCMQueue.TryPullAsync(vBlock.data(), vBlock.size()));
            vPulled.insert(vPulled.end(), vBlock.begin(), vBlock.end());
        }
        for (size_t i = 0; i < vPulled.size(); i++)
            ASSERT_EQ(100 * static_cast<int>(i / uChannels) + static_cast<int>(i % uChannels), vPulled[i]) << i;
    }
}

TEST(MiniEngine, PushSDMWritesTheDSDQueue)
{
    clMiniEngine out;
    out.bSDM = true;
    out.SetChannels(2);
    out.SetSampleRate(64);
    out.SetBufferTime(1.0);   // (64 + 1.5) bits → 8 bytes a channel
    ASSERT_EQ(16u, out.SDMQueue.GetSize());
    out.Start();
    EXPECT_TRUE(out.IsRunning());
    EXPECT_FALSE(out.PCMQueue.GetState());
    std::vector<unsigned char> vOut(16);
    ASSERT_EQ(0, out.SDMQueue.TryPullAsync(vOut.data(), 16));
    const unsigned char aucBlock[4] = {1, 2, 3, 4};
    EXPECT_TRUE(out.PushSDM(aucBlock, 2));
    EXPECT_EQ(4u, out.SDMQueue.GetUsed());
}

class clFailingUninit : public clMiniEngine
{
public:
    void Uninitialize() override
    {
        iUninit++;
        throw clXMiniEngine("clFailingUninit::Uninitialize(): device gone");
    }
    void Initialize(const clString &strDeviceP, unsigned int uChannelsP, int iPeriodP) override
    {
        iInit++;
        clMiniEngine::Initialize(strDeviceP, uChannelsP, iPeriodP);
    }
    int iUninit = 0, iInit = 0;
};

TEST(MiniEngine, ReinitializeGoesOnAfterAFailedUninitialize)
{
    vlt_test::clLogCapture log;
    clFailingUninit out;
    out.Initialize("dev", 3, 7);
    out.Reinitialize();
    EXPECT_EQ(1, out.iUninit);
    EXPECT_EQ(2, out.iInit);
    EXPECT_EQ(3u, out.GetChannels());
    EXPECT_EQ(7, out.iPeriod);
    EXPECT_TRUE(log.Contains("# clMiniEngine::Reinitialize(): clFailingUninit::Uninitialize(): device gone"));
    EXPECT_TRUE(log.Contains("  Attempting to initialize..."));
}

}  // namespace
