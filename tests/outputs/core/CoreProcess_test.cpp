// The device callback of the CoreAudio output, driven directly with buffer
// lists shaped by hand.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "outputs/core/CoreMiniEngine.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/LogCapture.h"

namespace
{

using Bytes = std::vector<uint8_t>;
// The value is neither zero nor a word the tests queue, so a buffer filled with silence can be
// told from one that was not written at all. Two such bytes read as one 16-bit sample give 0xEEEE.
constexpr uint8_t kUntouched = 0xEE;

// A buffer list over buffers of (channels, bytes), each prefilled with
// kUntouched and followed by guard bytes that must stay untouched.
class clBufferList
{
public:
    // AudioBufferList ends in an array of variable length, so its storage is a byte vector sized
    // for the header plus one AudioBuffer per entry. The first loop allocates the data, the second
    // points the entries at it.
    clBufferList(std::initializer_list<std::pair<unsigned, unsigned>> buffers)
        : vList(offsetof(AudioBufferList, mBuffers) + buffers.size() * sizeof(AudioBuffer))
    {
        auto *pList = List();
        pList->mNumberBuffers = static_cast<UInt32>(buffers.size());
        for (const auto &[uChannels, uBytes] : buffers)
            vData.emplace_back(uBytes + kGuard, kUntouched);
        unsigned b = 0;
        for (const auto &[uChannels, uBytes] : buffers)
        {
            // The list announces uBytes without the guard. A buffer of 32 bytes has 96 allocated,
            // and a callback that trusts the announced size never reaches the last 64.
            pList->mBuffers[b] = {uChannels, uBytes, vData[b].data()};
            b++;
        }
    }
    AudioBufferList *List() { return reinterpret_cast<AudioBufferList *>(vList.data()); }
    Bytes Data(unsigned b) const { return Bytes(vData[b].begin(), vData[b].end() - kGuard); }
    bool GuardsIntact() const
    {
        for (const auto &v : vData)
            for (size_t i = v.size() - kGuard; i < v.size(); i++)
                if (v[i] != kUntouched)
                    return false;
        return true;
    }
    // The index counts items of type T from the start of the buffer, not frames. In an interleaved
    // buffer of n channels, channel c of frame f is item n × f + c. Copying with memcpy avoids
    // reading the bytes through a pointer of another type.
    template <typename T>
    T Item(unsigned b, size_t idx) const
    {
        T t;
        std::memcpy(&t, vData[b].data() + idx * sizeof(T), sizeof(T));
        return t;
    }

private:
    static constexpr size_t kGuard = 64;
    Bytes vList;
    std::vector<Bytes> vData;
};

// SetUp here takes parameters, so it hides the hook of the test framework instead of overriding
// it. Nothing calls it automatically: each test that runs the callback has to call it first, and
// may call it again for another format.
class CoreProcess : public ::testing::Test
{
protected:
    // An output set up as Start would leave it, without a device: the chosen
    // virtual format, a running queue of uQueueFrames frames.
    void SetUp(const char *cpFormat, unsigned uChannels, unsigned uOffset = 0, bool bDualWire = false)
    {
        out.VirtualFormatList = {{clSimAudio::ParseFormat(cpFormat), {0, 0}}};
        // The pointer refers to an element of VirtualFormatList, so it has to be set after the
        // list is assigned, and set again whenever the list is replaced.
        out.pVirtualFormat = &out.VirtualFormatList[0];
        out.bDualWire = bDualWire;
        out.SetChannels(uChannels);
        out.uChannelOffset = uOffset;
        // The queue size is counted in words, not frames: 64 frames of uChannels words each.
        out.PCMQueue.SetSize(uChannels * 64);
        out.PCMQueue.SetState(true);
        // Frame numbers restart with each set-up, so expected words can be written as Word(c, 0)
        // onwards.
        uQueued = 0;
    }
    // Frame f of channel c holds 1000 × (c + 1) + f, shifted into the upper bits.
    static int Word(unsigned c, unsigned f) { return static_cast<int>((1000u * (c + 1) + f) << 16); }
    // Successive calls continue the frame numbers, so the queue holds one unbroken stream. With
    // two channels, Queue(2) on a fresh set-up pushes words whose upper halves are 1000, 2000,
    // 1001, 2001.
    void Queue(unsigned ulFrames)
    {
        std::vector<int> v;
        for (unsigned f = 0; f < ulFrames; f++)
            for (unsigned c = 0; c < out.uChannels; c++)
                v.push_back(Word(c, uQueued + f));
        uQueued += ulFrames;
        // More than the 64 frames of free space would make the push fail. The assertion then
        // leaves only this helper, while the calling test runs on with its failure recorded.
        ASSERT_TRUE(out.PCMQueue.TryPush(v.data(), v.size()));
    }

    clCoreMiniEngine out;
    unsigned uQueued = 0;
};

TEST_F(CoreProcess, EmptyListLeavesTheStatus)
{
    SetUp("48000:s16:2", 2);
    // 7 is none of the statuses 0, 1 and 2 that the other tests expect, so finding it again shows
    // that the callback did not store a status.
    out.iPullStatus = 7;
    AudioBufferList empty{0, {}};
    EXPECT_EQ(0, out.AudioProcess(5, nullptr, &empty, nullptr));
    EXPECT_EQ(7, out.iPullStatus.load());
    EXPECT_EQ(0u, out.PCMQueue.GetUsed());
}

TEST_F(CoreProcess, StereoAtAnOffsetWritesOnlyItsSlots)
{
    vlt_test::clLogCapture log;
    // Two stream channels at offset 2 on a four-channel device belong in slots 2 and 3 of each
    // device frame.
    SetUp("48000:s16:4", 2, 2);
    Queue(4);
    clBufferList list({{4, 4 * 4 * 2}});
    EXPECT_EQ(0, out.AudioProcess(5, nullptr, list.List(), nullptr));
    EXPECT_EQ(0, out.iPullStatus.load());
    EXPECT_TRUE(log.Contains("  CoreAudio allocate buffers of size 4"));
    // In the last frame, items 12 and 13 must keep the prefill, while items 14 and 15 hold 1003
    // and 2003. Shifting Word down by 16 gives the value a 16-bit sample keeps.
    for (unsigned f = 0; f < 4; f++)
    {
        EXPECT_EQ(0xEEEE, list.Item<uint16_t>(0, 4 * f)) << "slot 0 as delivered";
        EXPECT_EQ(0xEEEE, list.Item<uint16_t>(0, 4 * f + 1)) << "slot 1 as delivered";
        EXPECT_EQ(Word(0, f) >> 16, list.Item<int16_t>(0, 4 * f + 2));
        EXPECT_EQ(Word(1, f) >> 16, list.Item<int16_t>(0, 4 * f + 3));
    }
    EXPECT_TRUE(list.GuardsIntact());
}

TEST_F(CoreProcess, OffsetBeyondTheDeviceStillDrainsTheQueue)
{
    // Offset 2 on a two-channel device leaves no slot for either channel. The callback still has
    // to consume a period, or the queue would fill up and the player would stall.
    SetUp("48000:s32:2", 2, 2);
    Queue(8);
    clBufferList list({{2, 4 * 2 * 4}});
    EXPECT_EQ(0, out.AudioProcess(5, nullptr, list.List(), nullptr));
    EXPECT_EQ(Bytes(32, kUntouched), list.Data(0));
    // The queue counts words: 16 were pushed and 4 frames × 2 channels were taken, which leaves 8.
    EXPECT_EQ(8u, out.PCMQueue.GetUsed()) << "one period of 4 frames taken";
}

TEST_F(CoreProcess, UnderrunPlaysSilenceThenTheStreamDrains)
{
    SetUp("48000:s32:2", 2);
    clBufferList list({{2, 4 * 2 * 4}});
    // The status tells the device that the period had no data.
    EXPECT_EQ(1, out.AudioProcess(5, nullptr, list.List(), nullptr));
    EXPECT_EQ(1, out.iPullStatus.load());
    EXPECT_EQ(Bytes(32, 0), list.Data(0)) << "every engine channel silent";

    Queue(10);   // two whole periods and a remainder
    // Stopping the queue while it still holds data changes how a short pull is treated: the rest
    // is handed out instead of being reported as an underrun.
    out.PCMQueue.SetState(false);
    for (int iPeriod = 0; iPeriod < 2; iPeriod++)
    {
        EXPECT_EQ(0, out.AudioProcess(5, nullptr, list.List(), nullptr));
        EXPECT_EQ(0, out.iPullStatus.load());
        // Item 7 is channel 1 of the last frame in the period. It carries frame 3 the first time
        // and frame 7 the second, that is 2003 and 2007 in the upper bits.
        EXPECT_EQ(Word(1, 4 * iPeriod + 3), list.Item<int32_t>(0, 7));
    }
    // The remainder plays too, filled up with silence, before the end.
    EXPECT_EQ(0, out.AudioProcess(5, nullptr, list.List(), nullptr));
    EXPECT_EQ(0, out.iPullStatus.load());
    // Frames 8 and 9 are left for this period. Item 3 is channel 1 of the second device frame and
    // so holds frame 9, and silence starts at item 4.
    EXPECT_EQ(Word(1, 9), list.Item<int32_t>(0, 3));
    EXPECT_EQ(0, list.Item<int32_t>(0, 4));
    EXPECT_EQ(0, list.Item<int32_t>(0, 7));
    EXPECT_EQ(0u, out.PCMQueue.GetUsed());
    // Status 2 comes only after the remainder has been played, once the queue is both stopped and
    // empty.
    EXPECT_EQ(2, out.AudioProcess(5, nullptr, list.List(), nullptr));
    EXPECT_EQ(2, out.iPullStatus.load());
}

// A period longer than the whole queue can never be pulled: silence and a
// shortfall, not an error in every callback.
TEST_F(CoreProcess, PeriodLongerThanTheQueueIsAShortfall)
{
    vlt_test::clLogCapture log;
    SetUp("48000:s32:2", 2);
    // This fills the queue to its 64 frames, yet the period below asks for 100, so no amount of
    // waiting could satisfy it.
    Queue(64);
    clBufferList list({{2, 100 * 2 * 4}});
    EXPECT_EQ(1, AudioProcessCB(5, nullptr, nullptr, nullptr, list.List(), nullptr, &out));
    EXPECT_EQ(1, out.iPullStatus.load());
    EXPECT_EQ(Bytes(800, 0), list.Data(0));
    out.PCMQueue.SetState(false);
    EXPECT_EQ(2, out.AudioProcess(5, nullptr, list.List(), nullptr));
    EXPECT_EQ(2, out.iPullStatus.load());
    // Return value 1 alone does not tell a shortfall from an error, because the callback also
    // returns 1 after logging a failure. The missing log line makes the difference.
    EXPECT_FALSE(log.Contains("# AudioProcessCB(): clQueue<>::TryPull(): sizeCount > sizeQueue"));
}

TEST_F(CoreProcess, BuffersOfDifferentSizesInOneCallback)
{
    vlt_test::clLogCapture log;
    SetUp("48000:s16:1+ni", 2);
    Queue(8);
    // With one buffer per channel, the first buffer has room for 4 frames and the second for only
    // 3.
    clBufferList list({{1, 4 * 2}, {1, 3 * 2}});
    EXPECT_EQ(1, out.AudioProcess(5, nullptr, list.List(), nullptr));
    // The sizes are compared while the buffers are being worked through, so the first is already
    // filled when the mismatch in the second ends the callback.
    EXPECT_EQ(Word(0, 3) >> 16, list.Item<int16_t>(0, 3)) << "the first buffer is written";
    EXPECT_EQ(Bytes(6, kUntouched), list.Data(1));
    EXPECT_TRUE(log.Contains("# CoreAudio cannot handle varying multi-buffer size!"));
}

TEST_F(CoreProcess, DualWireInterleavedSplitsEvenAndOddSamples)
{
    SetUp("48000:s32:4", 2, 0, true);
    Queue(8);
    clBufferList list({{4, 4 * 4 * 4}});   // 4 device frames carry 8 stream frames
    EXPECT_EQ(0, out.AudioProcess(5, nullptr, list.List(), nullptr));
    // sizeFrames counts stream frames, which in dual wire are twice the device frames.
    EXPECT_EQ(8ul, out.sizeFrames);
    EXPECT_EQ(0u, out.PCMQueue.GetUsed());
    // Each stream channel takes two neighbouring slots, the even frame in the first and the odd
    // one in the second. Device frame 3 therefore carries frames 6 and 7 of channel 0, then frames
    // 6 and 7 of channel 1.
    for (unsigned g = 0; g < 4; g++)
    {
        EXPECT_EQ(Word(0, 2 * g), list.Item<int32_t>(0, 4 * g + 0));
        EXPECT_EQ(Word(0, 2 * g + 1), list.Item<int32_t>(0, 4 * g + 1));
        EXPECT_EQ(Word(1, 2 * g), list.Item<int32_t>(0, 4 * g + 2));
        EXPECT_EQ(Word(1, 2 * g + 1), list.Item<int32_t>(0, 4 * g + 3));
    }
}

// Placements that would reach past the device's channels or buffers are
// dropped, never written out of bounds.
TEST_F(CoreProcess, PlacementsBeyondTheDeviceAreSkipped)
{
    {
        SetUp("48000:s32:2", 2, 0, true);   // dual wire needs four device channels
        Queue(8);
        clBufferList list({{2, 4 * 2 * 4}});
        EXPECT_EQ(0, out.AudioProcess(5, nullptr, list.List(), nullptr));
        // The left channel's pair fills both slots of the device frame. The right channel's pair
        // would need slots 2 and 3 and is dropped.
        EXPECT_EQ(Word(0, 0), list.Item<int32_t>(0, 0));
        EXPECT_EQ(Word(0, 1), list.Item<int32_t>(0, 1));
        EXPECT_TRUE(list.GuardsIntact());
    }
    {
        SetUp("48000:s32:1+ni", 2, 0, true);   // dual wire, one buffer a channel, too few buffers
        Queue(8);
        clBufferList list({{1, 4 * 4}, {1, 4 * 4}, {1, 4 * 4}});
        EXPECT_EQ(0, out.AudioProcess(5, nullptr, list.List(), nullptr));
        // Item 1 is the second device frame. It carries stream frames 2 and 3, one in each of the
        // first two buffers.
        EXPECT_EQ(Word(0, 2), list.Item<int32_t>(0, 1));
        EXPECT_EQ(Word(0, 3), list.Item<int32_t>(1, 1));
        // The right channel would need buffers 2 and 3. Buffer 2 exists but stays untouched, so a
        // pair is placed whole or not at all.
        EXPECT_EQ(Bytes(16, kUntouched), list.Data(2)) << "the right channel's pair does not exist";
        EXPECT_TRUE(list.GuardsIntact());
    }
    {
        SetUp("48000:s32:2", 3);   // a two-channel buffer, then one buffer of one channel
        Queue(8);
        clBufferList list({{2, 4 * 2 * 4}, {1, 4 * 4}});
        EXPECT_EQ(0, out.AudioProcess(5, nullptr, list.List(), nullptr));
        EXPECT_EQ(Word(1, 3), list.Item<int32_t>(0, 7));
        EXPECT_EQ(Bytes(16, kUntouched), list.Data(1)) << "device channel 2 would be buffer 2, which is missing";
        EXPECT_TRUE(list.GuardsIntact());
    }
}

TEST_F(CoreProcess, FormatsThatCannotBeServedPlaySilence)
{
    // ConvertSamples refuses integers of this width. The callback still returns 0 and clears the
    // buffer, so the device does not play stale bytes.
    SetUp("48000:s64:2", 2);   // 8-byte integers
    Queue(4);
    clBufferList list({{2, 4 * 2 * 8}});
    EXPECT_EQ(0, out.AudioProcess(5, nullptr, list.List(), nullptr));
    EXPECT_EQ(Bytes(64, 0), list.Data(0));

    AudioStreamRangedDescription zeroWidth{clSimAudio::ParseFormat("48000:s16:2"), {0, 0}};
    zeroWidth.mFormat.mBytesPerFrame = 1;   // narrower than its channel count
    out.VirtualFormatList = {zeroWidth};
    // Assigning the list may have moved its elements, so the pointer is taken again.
    out.pVirtualFormat = &out.VirtualFormatList[0];
    clBufferList list2({{2, 16}});
    // One byte shared by two channels leaves a sample width of 0. Unlike the 8-byte case, the
    // callback gives up before writing anything and returns 1.
    EXPECT_EQ(1, out.AudioProcess(5, nullptr, list2.List(), nullptr));
    EXPECT_EQ(Bytes(16, kUntouched), list2.Data(0));
}

TEST_F(CoreProcess, ConverterChoice)
{
    // The words are plus and minus half of full scale, 2^30 / 2^31 = 0.5. As a float that is
    // 0x3F000000, stored low byte first as 0, 0, 0, 0x3F; as 24-bit big-endian it is 0x40, 0, 0.
    const int aiWords[2] = {1 << 30, -(1 << 30)};
    const struct
    {
        unsigned long ulWidth;
        unsigned uFlags;
        Bytes vWant;
    } aCases[] = {
        {4, kAudioFormatFlagIsFloat, {0, 0, 0, 0x3F, 0, 0, 0, 0xBF}},
        {3, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian, {0x40, 0, 0, 0xC0, 0, 0}},
        {2, kAudioFormatFlagIsSignedInteger, {0, 0x40, 0, 0xC0}},
        {8, kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian, {0x3F, 0xE0, 0, 0, 0, 0, 0, 0, 0xBF, 0xE0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : aCases)
    {
        Bytes v(c.vWant.size());
        EXPECT_TRUE(clCoreMiniEngine::ConvertSamples(v.data(), aiWords, 2, c.ulWidth, c.uFlags));
        EXPECT_EQ(c.vWant, v) << c.ulWidth << " " << c.uFlags;
    }
    // One buffer serves all three refused formats, and its fill is checked at the end: a refused
    // conversion must not write a single byte.
    Bytes v(16, 0x11);
    EXPECT_FALSE(clCoreMiniEngine::ConvertSamples(v.data(), aiWords, 2, 8, kAudioFormatFlagIsSignedInteger));
    EXPECT_FALSE(clCoreMiniEngine::ConvertSamples(v.data(), aiWords, 2, 2, kAudioFormatFlagIsFloat));
    // Flags of 0 name neither float nor signed integer, so even the common width of 4 is refused.
    EXPECT_FALSE(clCoreMiniEngine::ConvertSamples(v.data(), aiWords, 2, 4, 0));
    EXPECT_EQ(Bytes(16, 0x11), v);
}

TEST_F(CoreProcess, SDMWithoutPackingFailsEachCallback)
{
    vlt_test::clLogCapture log;
    SetUp("176400:s32:2", 2);
    // SDM is switched on while iPackSDM is left as constructed, so there is no way to carry the
    // bits in PCM frames.
    out.bSDM = true;
    clBufferList list({{2, 4 * 2 * 4}});
    // The call goes through AudioProcessCB because that is where the failure becomes a log line
    // and a return value of 1.
    EXPECT_EQ(1, AudioProcessCB(5, nullptr, nullptr, nullptr, list.List(), nullptr, &out));
    EXPECT_EQ(Bytes(32, kUntouched), list.Data(0));
    EXPECT_TRUE(log.Contains("# AudioProcessCB(): no native SDM support"));
}

TEST_F(CoreProcess, DoPWordsInTheDeviceFormat)
{
    SetUp("176400:s24:2", 2);
    out.bSDM = true;
    out.iPackSDM = 1;
    out.SDMQueue.SetSize(64);
    out.SDMQueue.SetState(true);
    const unsigned char aucDSD[8] = {0x69, 0x11, 0x96, 0x22, 0x01, 0x02, 0x03, 0x04};
    // The count is in bytes per channel: 4 for each of two channels. The bytes alternate between
    // channels, so the left one gets 0x69, 0x96, 0x01, 0x03.
    ASSERT_TRUE(out.PushSDM(aucDSD, 4));
    // Each DoP sample takes two bytes of its channel, so two frames use up exactly what was
    // pushed.
    clBufferList list({{2, 2 * 2 * 3}});
    EXPECT_EQ(0, out.AudioProcess(5, nullptr, list.List(), nullptr));
    // Packed 24-bit little-endian: second byte time, first byte time, marker.
    EXPECT_EQ((Bytes{0x96, 0x69, 0x05, 0x22, 0x11, 0x05, 0x03, 0x01, 0xFA, 0x04, 0x02, 0xFA}), list.Data(0));
    // The queue is now empty. An underrun in DoP is filled with 0xAA and not with zeros, and the
    // markers keep alternating between 0x05 and 0xFA.
    EXPECT_EQ(1, AudioProcessCB(5, nullptr, nullptr, nullptr, list.List(), nullptr, &out));
    EXPECT_EQ((Bytes{0xAA, 0xAA, 0x05, 0xAA, 0xAA, 0x05, 0xAA, 0xAA, 0xFA, 0xAA, 0xAA, 0xFA}), list.Data(0));
    EXPECT_EQ(1, out.iPullStatus.load());
}

// A period whose work buffers cannot be had ends that callback; the next one
// sizes them again instead of using a buffer that is not there.
TEST_F(CoreProcess, FailedWorkBufferIsNeverUsed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators abort on impossible sizes instead of failing";
#endif
    vlt_test::clLogCapture log;
    // 2^31 frames of 2^16 channels: more than any address space holds.
    SetUp("48000:s16:1+ni", 65536);
    Queue(2);
    Bytes vSmall(64, kUntouched);
    // Only the announced size is huge; 64 real bytes lie behind it. The callback must therefore
    // fail before its first write to the device buffer.
    AudioBufferList huge{1, {{1, 0xFFFFFFFEu, vSmall.data()}}};
    EXPECT_EQ(1, AudioProcessCB(5, nullptr, nullptr, nullptr, &huge, nullptr, &out));
    EXPECT_EQ(Bytes(64, kUntouched), vSmall);
    clBufferList list({{1, 2 * 2}});
    // The failed callback took nothing from the queue, so both queued frames are still there for
    // this period of 2 frames. Item 1 holds frame 1 of channel 0, which is 1001.
    EXPECT_EQ(0, out.AudioProcess(5, nullptr, list.List(), nullptr));
    EXPECT_EQ(2ul, out.sizeFrames);
    EXPECT_EQ(Word(0, 1) >> 16, list.Item<int16_t>(0, 1));
}

}  // namespace
