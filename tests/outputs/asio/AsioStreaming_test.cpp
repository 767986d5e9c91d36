/*
 * Checks what the ASIO output hands to a driver, byte by byte, with a fake driver whose periods
 * most tests run by hand. A fixture opens the engine with a queue of four periods, lets the driver
 * take the initial silence, pushes a known signal and compares the recorded bytes with an
 * expectation built independently here. The same fake also answers driver messages, announces rate
 * and clock changes, refuses chosen calls and fires callbacks after a stop. Order matters: the
 * fake is configured before the engine starts, and a hand-run driver has to empty the queue before
 * a stop, because nothing else would take the rest.
 */
#include <cstring>
#include <thread>

#include "base/Mutex.h"

#include "AsioFixture.h"

using namespace asio_test;

namespace
{

using Bytes = std::vector<uint8_t>;

// The position in this table is also the driver channel that gets the type in the sample type
// test, so the 18 entries make an 18-channel stream.
const long kPcmTypes[] = {ASIOSTInt16MSB, ASIOSTInt24MSB, ASIOSTInt32MSB, ASIOSTFloat32MSB, ASIOSTFloat64MSB,
    ASIOSTInt32MSB16, ASIOSTInt32MSB18, ASIOSTInt32MSB20, ASIOSTInt32MSB24, ASIOSTInt16LSB, ASIOSTInt24LSB,
    ASIOSTInt32LSB, ASIOSTFloat32LSB, ASIOSTFloat64LSB, ASIOSTInt32LSB16, ASIOSTInt32LSB18, ASIOSTInt32LSB20,
    ASIOSTInt32LSB24};

// The driver's bytes of one word, written out by hand for each type.
void Encode(Bytes &v, int iWord, long lType)
{
    // ASIO numbers its big-endian PCM types below 16 and the little-endian ones from 16 up.
    const bool bBig = lType < 16;
    // Appends the low iBytes bytes of u in the type's byte order: put(0x1234, 2) gives 12 34 for a
    // big-endian type and 34 12 for a little-endian one.
    auto put = [&](uint64_t u, int iBytes) {
        for (int i = 0; i < iBytes; i++)
            v.push_back(static_cast<uint8_t>(u >> (8 * (bBig ? iBytes - 1 - i : i))));
    };
    const auto u = static_cast<uint32_t>(iWord);
    // The remainder folds the little-endian types onto their big-endian twins: ASIOSTInt24LSB is
    // 17, gives 1 and so three bytes. The right-justified types get 100 added and land in the
    // default: ASIOSTInt32LSB16 is 24, gives 8 + 100 = 108.
    switch (lType % 16 + (lType >= 24 || (lType >= 8 && lType < 16) ? 100 : 0))
    {
    case 0:
        return put(u >> 16, 2);
    case 1:
        return put(u >> 8, 3);
    case 2:
        return put(u, 4);
    case 3:
    {
        // Dividing by 2^31 maps full scale to -1.0 up to 1.0. The conversion to float rounds to 24
        // significant bits, so the expectation matches only if the engine rounds the same way.
        const float f = static_cast<float>(iWord) / 2147483648.0f;
        uint32_t uf;
        std::memcpy(&uf, &f, 4);
        return put(uf, 4);
    }
    case 4:
    {
        const double d = static_cast<double>(iWord) / 2147483648.0;
        uint64_t ud;
        std::memcpy(&ud, &d, 8);
        return put(ud, 8);
    }
    default:   // right-justified in 32 bits: 24 significant bits for all four
        // The shift is done on the signed word, before the cast, so a negative sample keeps its
        // sign in the top byte: -256 becomes FFFFFFFF and not 00FFFFFF.
        return put(static_cast<uint32_t>(iWord >> 8), 4);
    }
}

// Fixture for streams on a hand-run driver. The engine is a member and TearDown is not overridden,
// so an engine still held at the end of a test is destroyed only with the fixture, after
// AsioTest::TearDown has run.
class AsioStream : public AsioTest
{
protected:
    // A driver at 48 kHz with 240-frame periods, a queue of four periods.
    void Open(unsigned uChannels, clXmlElement *pSettings = nullptr)
    {
        Config().initialRate = 48000;
        Config().preferredSize = 240;
        engine = std::make_unique<clASIOMiniEngine>(pSettings);
        engine->Initialize("", uChannels, 0);
        engine->SetSampleRate(48000);
        // 0.02 s at 48 kHz is 960 frames, or four periods of 240. Stream pushes loads of just this
        // size, so the two numbers have to change together.
        engine->SetBufferTime(0.02);
    }
    // Streams the words through whole queue loads; the first four periods
    // are the queue's initial silence, one empty period follows.
    void Stream(const std::vector<int> &vWords, unsigned uChannels)
    {
        engine->Start();
        // The queue starts full of silence, so the driver has to take those four periods before
        // the first load of 960 frames fits.
        ASSERT_EQ(fake.Run(0, 4), 4);
        // Counts words, not frames. The length of vWords must be a multiple of it, as each push
        // reads 960 whole frames and a shorter tail would be read past its end.
        const size_t uChunk = 960 * uChannels;
        for (size_t i = 0; i < vWords.size(); i += uChunk)
        {
            ASSERT_TRUE(engine->PushPCM(vWords.data() + i, 960));
            ASSERT_EQ(fake.Run(0, 4), 4);
        }
        // One period more than was pushed, to record what the driver gets from an empty queue;
        // iLastPull is 1 after such a shortfall. For 960 frames pushed the driver has then run 4 +
        // 4 + 1 = 9 periods.
        fake.Run(0, 1);
        EXPECT_EQ(engine->iLastPull, 1);
        engine->Stop();
    }
    // Runs the driver until the output holds nothing: a stop then has no
    // whole period to wait for (2.5 s on a driver that is not run).
    void RunDry()
    {
        // The bound of 64 periods keeps a queue that never empties from hanging the test; the
        // assertion after the loop then reports it.
        for (int i = 0; i < 64 && engine->GetQueuedSeconds() > 0.0; i++)
            fake.Run(0, 1);
        ASSERT_EQ(engine->GetQueuedSeconds(), 0.0);
    }
    std::unique_ptr<clASIOMiniEngine> engine;
};

}   // namespace

// Gives each output a sample type of its own, so a single run covers the whole table. The driver
// should receive 960 frames of silence, 2880 of sine and 240 of silence, 17 periods in total.
TEST_F(AsioStream, SineThroughEverySampleTypeBitForBit)
{
    const unsigned N = std::size(kPcmTypes);
    Config().outputs = N;
    for (unsigned k = 0; k < N; k++)
        Config().types[k] = kPcmTypes[k];
    Open(N);
    const auto vWords = Sine(N, 960 * 3, 48000);
    Stream(vWords, N);
    for (unsigned k = 0; k < N; k++)
    {
        Bytes expect;
        for (int i = 0; i < 960; i++)
            Encode(expect, 0, kPcmTypes[k]);
        // vWords is interleaved, so frame f of channel k lies at f * N + k.
        for (size_t f = 0; f < vWords.size() / N; f++)
            Encode(expect, vWords[f * N + k], kPcmTypes[k]);
        for (int i = 0; i < 240; i++)
            Encode(expect, 0, kPcmTypes[k]);
        EXPECT_EQ(fake.Bytes(0, k), expect) << "type " << kPcmTypes[k];
    }
    EXPECT_TRUE(log.Contains("  ASIO engine started at 48 kHz, 18 channels, 240 sample buffer (18 channels)"));
    EXPECT_TRUE(log.Contains("+ ASIO engine running at: 48000"));
    EXPECT_TRUE(log.Contains("- ASIO engine stopped"));
    EXPECT_FALSE(log.Contains("# ASIO warning: sample rate mismatch 48000 vs 48000"));
}

// Calls the converters directly on an engine that was never initialized, so no driver takes part.
TEST(AsioConvert, BitsSamplesAndPowers)
{
    clASIOMiniEngine engine;
    const uint8_t aIn[] = {0x01, 0xAA, 0x12, 0xA5};
    uint8_t aOut[32] = {};
    engine.ConvertBits(aOut, aIn, 4, ASIOSTDSDInt8LSB1);
    // LSB-first output reverses the bits within each byte: 0x01 becomes 0x80 and 0x12 (00010010)
    // becomes 0x48 (01001000). 0xA5 reads the same both ways.
    EXPECT_EQ(Bytes(aOut, aOut + 4), (Bytes{0x80, 0x55, 0x48, 0xA5}));
    engine.ConvertBits(aOut, aIn, 4, ASIOSTDSDInt8MSB1);
    EXPECT_EQ(Bytes(aOut, aOut + 4), Bytes(aIn, aIn + 4));
    // This format spends a whole byte on each bit, highest bit first, so the single input byte
    // 0xA5 (10100101) fills eight output bytes.
    engine.ConvertBits(aOut, aIn + 3, 1, ASIOSTDSDInt8NER8);
    EXPECT_EQ(Bytes(aOut, aOut + 8), (Bytes{0xFF, 0, 0xFF, 0, 0, 0xFF, 0, 0xFF}));
    // The inner catch checks the text and throws again, so that EXPECT_THROW still sees the
    // exception and checks its type.
    EXPECT_THROW(
        {
            try
            {
                engine.ConvertBits(aOut, aIn, 1, ASIOSTInt32LSB);
            }
            catch (const clXASIOMiniEngine &x)
            {
                EXPECT_STREQ(x.what(), "clASIOMiniEngine::ConvertBits(): unknown ASIO data format");
                throw;
            }
        },
        clXASIOMiniEngine);
    const int iWord = 0x12345678;
    int32_t iOut = 0;
    clASIOMiniEngine::ConvertSamples(&iOut, &iWord, 1, ASIOSTInt32LSB16);
    // Only the low 8 bits are dropped, although the type is named for 16: the word keeps 24
    // significant bits, as in Encode's default case.
    EXPECT_EQ(iOut, 0x123456);
    try
    {
        // 5 lies in the gap between the floating-point types, which end at 4, and the
        // right-justified ones, which begin at 8.
        clASIOMiniEngine::ConvertSamples(&iOut, &iWord, 1, 5);
        ADD_FAILURE();
    }
    catch (const clXASIOMiniEngine &x)
    {
        EXPECT_STREQ(x.what(), "clASIOMiniEngine::ConvertSamples(): unknown or invalid ASIO data format");
    }
    EXPECT_EQ(clASIOMiniEngine::_ToPowerOfTwo(-3), 1);
    // Rounds up: 4096 is too small for 4410, so 8192. Values below 1 give 1. 2^62 is the largest
    // power a signed 64-bit long holds, so one more has no answer and throws.
    EXPECT_EQ(clASIOMiniEngine::_ToPowerOfTwo(4410), 8192);
    EXPECT_EQ(clASIOMiniEngine::_ToPowerOfTwo(1l << 62), 1l << 62);
    EXPECT_THROW(clASIOMiniEngine::_ToPowerOfTwo((1l << 62) + 1), std::range_error);
}

TEST(AsioConvert, BufferSizeChoice)
{
    struct Case
    {
        unsigned uRate;
        long lPeriod, lGranularity, lExpect;
    };
    // The period is in milliseconds: 100 ms at 44100 is 4410 frames. Granularity -1 rounds up to a
    // power of two, 8192, while 32 rounds down to a multiple, 137 * 32 = 4384. Period 0 takes the
    // preferred 512, 2000 ms is held to the maximum of 8192, and 44 frames with a step of 5000
    // still give one whole step.
    const Case aCases[] = {{44100, 100, -1, 8192}, {44100, 100, 32, 4384}, {44100, 0, -1, 512},
        {44100, 2000, -1, 8192}, {192000, 10, -1, 2048}, {44100, 5, -1, 256}, {44100, 1, 5000, 5000}};
    clASIOMiniEngine engine;
    for (const auto &c : aCases)
    {
        engine.uDevRate = c.uRate;
        engine.lPeriodTime = c.lPeriod;
        EXPECT_EQ(engine.ChooseBufferSize(64, 8192, 512, c.lGranularity), c.lExpect) << c.uRate << "/" << c.lPeriod;
    }
}

TEST_F(AsioStream, MessagesTimeRecordsAndEmptyPeriods)
{
    Open(2);
    engine->Start();
    struct Case
    {
        long lSelector, lValue, lAnswer;
    };
    // The answer to kAsioSelectorSupported has to agree with the selector itself: 7 is
    // kAsioSupportsTimeInfo, answered 1, and 8 is kAsioSupportsTimeCode, answered 0.
    const Case aCases[] = {{kAsioSelectorSupported, 1, 1}, {kAsioSelectorSupported, 7, 1},
        {kAsioSelectorSupported, 8, 0}, {kAsioEngineVersion, 0, 2}, {kAsioResetRequest, 0, 1},
        {kAsioBufferSizeChange, 256, 1}, {kAsioResyncRequest, 0, 1}, {kAsioLatenciesChanged, 0, 1},
        {kAsioSupportsTimeInfo, 0, 1}, {kAsioSupportsTimeCode, 0, 0}, {9, 0, 0}};
    for (const auto &c : aCases)
        EXPECT_EQ(fake.Message(0, c.lSelector, c.lValue), c.lAnswer) << c.lSelector << "/" << c.lValue;
    EXPECT_TRUE(log.Contains("% ASIO: unknown selector"));
    EXPECT_TRUE(log.Contains("! ASIO: unknown message"));
    EXPECT_TRUE(log.Contains("% ASIO: reset request"));
    EXPECT_TRUE(log.Contains("% ASIO: buffer size changed, accepted"));
    // With a period time set the buffer size is the engine's own choice, so the request for 256
    // frames accepted above is now turned down.
    engine->lPeriodTime = 10;
    EXPECT_EQ(fake.Message(0, kAsioBufferSizeChange, 256), 0);
    EXPECT_TRUE(log.Contains("% ASIO: buffer size changed, rejected"));
    // The reset request above was acknowledged and logged, but it leaves no reset pending; a clock
    // change does, as RateAndClockChangesInMidStream shows.
    EXPECT_FALSE(engine->IsResetPending());

    fake.Run(0, 6);   // four periods of queued silence, then an empty queue
    EXPECT_EQ(engine->iLastPull, 1);
    ASIOTime aTimes[6];
    ASSERT_EQ(fake.TimeOuts(0, aTimes, 6), 6u);
    for (int i = 0; i < 6; i++)
    {
        EXPECT_EQ(aTimes[i].timeInfo.speed, 1.0);
        EXPECT_EQ(aTimes[i].timeInfo.flags, 3u);
        EXPECT_EQ(aTimes[i].timeInfo.sampleRate, 48000.0);
        // Positions count frames from the start of the stream, so the sixth record stands at 5 *
        // 240 = 1200. The empty periods count as well.
        EXPECT_EQ(AsioToU64(aTimes[i].timeInfo.samplePosition.hi, aTimes[i].timeInfo.samplePosition.lo), 240u * i);
    }
    EXPECT_EQ(fake.Bytes(0, 0), Bytes(6 * 240 * 4, 0));
    engine->Stop();
    // A restart counts from 0 again.
    engine->SetBufferTime(0.02);
    engine->Start();
    fake.Run(0, 1);
    ASIOTime last[7];
    // The fake keeps its records across the restart: six from the first run and one from the
    // second, which makes last[6] the new run's first period.
    ASSERT_EQ(fake.TimeOuts(0, last, 7), 7u);
    EXPECT_EQ(AsioToU64(last[6].timeInfo.samplePosition.hi, last[6].timeInfo.samplePosition.lo), 0u);
    engine->Stop();
}

TEST_F(AsioStream, PlainBufferSwitchAskedForThePosition)
{
    Config().useTimeInfo = 0;
    Open(2);
    const auto vWords = Sine(2, 960, 48000);
    Stream(vWords, 2);
    // Without time info in the callback the engine asks the driver for the position, once in each
    // of the nine periods Stream runs.
    EXPECT_EQ(fake.Calls(0, FAKE_GETSAMPLEPOSITION), 9);
    Bytes expect(960 * 4, 0);
    for (size_t f = 0; f < 960; f++)
        Encode(expect, vWords[2 * f + 1], ASIOSTInt32LSB);
    expect.resize(expect.size() + 240 * 4, 0);
    EXPECT_EQ(fake.Bytes(0, 1), expect);
}

TEST_F(AsioStream, ChannelOffsetPutsTheStreamOnLaterOutputs)
{
    Config().outputs = 6;
    Settings({{"channel_offset", "2"}});
    Open(2, settings.get());
    const auto vWords = Sine(2, 960, 48000);
    Stream(vWords, 2);
    // Outputs outside the stream are written with silence here, unlike the unmapped outputs of a
    // channel map, which are left untouched.
    for (int k : {0, 1, 4, 5})
        EXPECT_EQ(fake.Bytes(0, k), Bytes(9 * 240 * 4, 0)) << k;
    for (int c = 0; c < 2; c++)
    {
        const Bytes got = fake.Bytes(0, 2 + c);
        ASSERT_EQ(got.size(), 9u * 240 * 4);
        Bytes expect;
        for (size_t f = 0; f < 960; f++)
            Encode(expect, vWords[2 * f + c], ASIOSTInt32LSB);
        // Skips the 960 frames of initial silence, at 4 bytes a frame, and takes the 960 frames of
        // sine that follow.
        EXPECT_EQ(Bytes(got.begin() + 960 * 4, got.begin() + 1920 * 4), expect);
    }
}

// A map entry outside the driver's outputs is skipped with a log line; the
// fake aborts on any write beyond a buffer half.
TEST_F(AsioStream, ChannelMapSkipsEntriesTheDriverLacks)
{
    Config().outputs = 4;
    Settings({{"use_map", "1"}});
    // Each pair is an engine channel and the output it goes to. With four outputs the valid
    // numbers are 0 to 3, so 9 and -2 fall out on either side.
    AddChannel("0", "3");
    AddChannel("1", "9");
    AddChannel("2", "-2");
    Open(3, settings.get());
    const auto vWords = Sine(3, 960, 48000);
    Stream(vWords, 3);
    EXPECT_TRUE(log.Contains("# ASIO channel map: engine channel 1 names output 9 of 4, skipped"));
    EXPECT_TRUE(log.Contains("# ASIO channel map: engine channel 2 names output -2 of 4, skipped"));
    const Bytes got = fake.Bytes(0, 3);
    Bytes expect;
    for (size_t f = 0; f < 960; f++)
        Encode(expect, vWords[3 * f], ASIOSTInt32LSB);
    EXPECT_EQ(Bytes(got.begin() + 960 * 4, got.begin() + 1920 * 4), expect);
    // Unmapped outputs are not written: the fake's fill pattern stays.
    EXPECT_EQ(fake.Bytes(0, 0), Bytes(9 * 240 * 4, 0x5A));
}

// Makes each driver call of a start fail in turn, on the same engine, and checks that nothing of
// the failed attempt remains.
TEST_F(AsioStream, StartFailuresAreUndone)
{
    struct Case
    {
        int iOp;
        const char *cpMessage;
    };
    const Case aCases[] = {{FAKE_GETSAMPLERATE, "clASIOMiniEngine::StartAudioClient(): ASIOGetSampleRate()"},
        {FAKE_GETCHANNELS, "clASIOMiniEngine::StartAudioClient(): ASIOGetChannels()"},
        {FAKE_GETCHANNELINFO, "clASIOMiniEngine::StartAudioClient(): ASIOGetChannelInfo()"},
        {FAKE_GETBUFFERSIZE, "clASIOMiniEngine::StartAudioClient(): ASIOGetBufferSize()"},
        {FAKE_CREATEBUFFERS, "clASIOMiniEngine::StartAudioClient(): ASIOCreateBuffers()"},
        {FAKE_GETLATENCIES, "clASIOMiniEngine::StartAudioClient(): ASIOGetLatencies()"},
        {FAKE_START, "clASIOMiniEngine::StartAudioClient(): ASIOStart()"}};
    Open(2);
    for (const auto &c : aCases)
    {
        // One bit per driver operation, so just this call fails and the ones before it succeed.
        Config().failMask = 1u << c.iOp;
        const long lDisposed = fake.Calls(0, FAKE_DISPOSEBUFFERS);
        const long lStops = fake.Calls(0, FAKE_STOP);
        try
        {
            engine->Start();
            ADD_FAILURE() << c.cpMessage;
        }
        catch (const clXASIOMiniEngine &x)
        {
            EXPECT_STREQ(x.what(), c.cpMessage);
        }
        EXPECT_FALSE(engine->bBuffersCreated);
        EXPECT_FALSE(engine->IsRunning());
        // The driver's callbacks reach the engine through this global, so a failed start must
        // leave it null.
        EXPECT_EQ(gASIOMiniEngine.load(), nullptr);
        // Buffers created in this start are disposed; the driver that never
        // started is not stopped.
        const bool bCreated = c.iOp == FAKE_GETLATENCIES || c.iOp == FAKE_START;
        EXPECT_EQ(fake.Calls(0, FAKE_DISPOSEBUFFERS) - lDisposed, bCreated ? 1 : 0) << c.cpMessage;
        EXPECT_EQ(fake.Calls(0, FAKE_STOP), lStops);
    }
    Config().failMask = 0;
    // After seven failed starts the same engine, with its queue set up afresh, must still start
    // and run a period.
    engine->SetBufferTime(0.02);
    engine->Start();
    EXPECT_EQ(fake.Run(0, 1), 1);
    RunDry();
    engine->Stop();
    // Stop of a stopped output touches nothing.
    const long lStops = fake.Calls(0, FAKE_STOP);
    engine->Stop();
    EXPECT_EQ(fake.Calls(0, FAKE_STOP), lStops);

    Config().outputs = 2;
    // An offset equal to the output count is already too high: with two outputs the valid offsets
    // are 0 and 1.
    engine->lChannelOffset = 2;
    EXPECT_THROW(engine->Start(), clXASIOMiniEngine);
    EXPECT_TRUE(log.Contains("# ASIO warning: sample rate mismatch 44100 vs 48000") == false);
}

TEST_F(AsioStream, ChannelOffsetAtTheOutputCountFails)
{
    Config().outputs = 4;
    Settings({{"channel_offset", "4"}});
    Open(2, settings.get());
    try
    {
        engine->Start();
        ADD_FAILURE();
    }
    catch (const clXASIOMiniEngine &x)
    {
        EXPECT_STREQ(x.what(), "clASIOMiniEngine::StartAudioClient(): channel offset too high");
    }
}

// After Stop, and after the output is gone, a late callback finds nothing.
TEST_F(AsioStream, LateCallbacksFindNoOutput)
{
    Open(2);
    engine->Start();
    fake.Run(0, 1);
    RunDry();
    engine->Stop();
    EXPECT_EQ(gASIOMiniEngine.load(), nullptr);
    fake.LateSwitch(0);
    // A running engine answers 2 to this message, so the 0 shows that the callback found no
    // engine.
    EXPECT_EQ(fake.Message(0, kAsioEngineVersion, 0), 0);
    engine->Start();
    // Destroys the engine without a Stop, so the destructor itself has to clear the global before
    // the late callbacks below.
    engine.reset();
    EXPECT_EQ(gASIOMiniEngine.load(), nullptr);
    fake.LateSwitch(0);
    fake.RateChange(0, 96000);
    EXPECT_EQ(fake.Message(0, kAsioEngineVersion, 0), 0);
    EXPECT_FALSE(log.Contains("# Buffer switch called without buffers!"));
}

TEST_F(AsioStream, RateAndClockChangesInMidStream)
{
    // The fake counts periods from 0, so a change at 2 shows up in the third period and the clock
    // change at 5 in the sixth.
    Config().rateChangeAt = 2;
    Config().rateChangeTo = 96000;
    Config().clockChangeAt = 5;
    Open(2);
    engine->Start();
    fake.Run(0, 2);
    EXPECT_EQ(engine->GetSampleRate(), 48000u);
    fake.Run(0, 1);
    EXPECT_EQ(engine->GetSampleRate(), 96000u);
    // The engine also sets the announced rate on the driver; RefusedRateChangeEndsOnlyThatPeriod
    // covers a driver that refuses it.
    EXPECT_EQ(fake.Rate(0), 96000.0);
    EXPECT_TRUE(log.Contains("# ASIO sample rate changed: 96000"));
    ASIOTime t[3];
    fake.TimeOuts(0, t, 3);
    EXPECT_EQ(t[2].timeInfo.sampleRate, 96000.0);
    fake.Run(0, 2);
    EXPECT_FALSE(engine->IsResetPending());
    fake.Run(0, 1);
    EXPECT_TRUE(engine->IsResetPending());
    EXPECT_FALSE(engine->IsRunning());
    std::vector<int> v(2 * 16);
    // A pending reset ends the stream for the writer as well: the push is refused, not queued for
    // a driver that will not take it.
    EXPECT_FALSE(engine->PushPCM(v.data(), 16));
    // The driver's rate callback too.
    fake.RateChange(0, 44100);
    EXPECT_EQ(engine->GetSampleRate(), 44100u);
    engine->Stop();
}

TEST_F(AsioStream, RefusedRateChangeEndsOnlyThatPeriod)
{
    Config().rateChangeAt = 1;
    Config().rateChangeTo = 12345;   // the driver announces it, then refuses to be set to it
    Open(2);
    engine->Start();
    fake.Run(0, 3);
    // The exception is caught and logged inside the callback and does not pass into the driver,
    // which goes on to its next period.
    EXPECT_TRUE(log.Contains(
        "! ASIOME_buffer_switch_timeinfo(): clASIOMiniEngine::SetSampleRate(): ASIOSetSampleRate()"));
    // Periods 0 and 2 went through; the one that failed returned nothing.
    EXPECT_EQ(fake.TimeOuts(0, nullptr, 0), 2u);
    EXPECT_EQ(engine->GetSampleRate(), 12345u);   // recorded, though the driver refused it
    RunDry();
    engine->Stop();
}

namespace
{

// DSD bytes of a slowly changing pattern, interleaved per channel byte.
std::vector<uint8_t> DsdBytes(unsigned uChannels, size_t uPerChannel)
{
    std::vector<uint8_t> v(uChannels * uPerChannel);
    // The 101 sets the channels apart, so a swap shows. i * 37 alone would repeat every 256 bytes,
    // which is one driver period; the i >> 3 term shifts each repeat (byte 256 is 0x20 where byte
    // 0 is 0), so a lost or doubled period shows too.
    for (size_t i = 0; i < uPerChannel; i++)
        for (unsigned c = 0; c < uChannels; c++)
            v[i * uChannels + c] = static_cast<uint8_t>((i * 37 + c * 101 + (i >> 3)) & 0xFF);
    return v;
}

}   // namespace

TEST_F(AsioStream, NativeDSDInEveryBitFormat)
{
    struct Case
    {
        long lType;
        int iSizeInBits;
        const char *cpPdmDiv;
    };
    // With iSizeInBits 1 the fake's buffer size counts bits, 2048, and with 0 it counts bytes,
    // 256. Both are the same 256 bytes per channel.
    const Case aCases[] = {{ASIOSTDSDInt8MSB1, 1, "8"}, {ASIOSTDSDInt8LSB1, 0, "1"}, {ASIOSTDSDInt8NER8, 1, "8"}};
    for (const auto &c : aCases)
    {
        fake.Reset(0);
        Config().dsdType = c.lType;
        Config().dsdSizeInBits = c.iSizeInBits;
        Config().preferredSize = c.iSizeInBits ? 2048 : 256;   // 256 bytes per channel and period
        Settings({{"pdm_div", c.cpPdmDiv}});
        engine = std::make_unique<clASIOMiniEngine>(settings.get());
        engine->Initialize("", 2, 0);
        ASSERT_TRUE(engine->SetSDM(true));
        engine->SetSampleRate(2822400);
        engine->SetBufferTime(2048.0 * 4 / 2822400);   // four periods of 2048 bits
        // Four periods of 2048 bits are 8192 bits or 1024 bytes per channel, times two channels.
        ASSERT_EQ(engine->SDMQueue.GetSize(), 2u * 1024);
        engine->Start();
        fake.Run(0, 4);
        const auto vBytes = DsdBytes(2, 1024);
        ASSERT_TRUE(engine->PushSDM(vBytes.data(), 1024));
        fake.Run(0, 5);
        EXPECT_EQ(engine->iLastPull, 1);
        engine->Stop();
        for (int ch = 0; ch < 2; ch++)
        {
            Bytes expect;
            // Spells out the driver's bytes for one DSD byte: eight bytes of FF or 00 for NER8,
            // reversed bits for LSB1 (0x96 becomes 0x69), and the byte unchanged for MSB1.
            auto put = [&](uint8_t b) {
                if (c.lType == ASIOSTDSDInt8NER8)
                    for (int bit = 7; bit >= 0; bit--)
                        expect.push_back((b >> bit) & 1 ? 0xFF : 0x00);
                else if (c.lType == ASIOSTDSDInt8LSB1)
                {
                    uint8_t r = 0;
                    for (int bit = 0; bit < 8; bit++)
                        if (b & (1 << bit))
                            r |= static_cast<uint8_t>(0x80 >> bit);
                    expect.push_back(r);
                }
                else
                    expect.push_back(b);
            };
            // The queue's initial silence is 0x96 while an empty period is filled with 0xAA, so
            // the two can be told apart in the driver's bytes.
            for (int i = 0; i < 1024; i++)
                put(0x96);
            for (int i = 0; i < 1024; i++)
                put(vBytes[2 * i + ch]);
            for (int i = 0; i < 256; i++)
                put(0xAA);
            EXPECT_EQ(fake.Bytes(0, ch), expect) << c.lType << " channel " << ch;
        }
    }
}

TEST_F(AsioStream, DoPInPCMWordsAtTheCarrierRate)
{
    Settings({{"pack_sdm", "1"}});
    // A DoP frame carries 16 DSD bits per channel, so 2822400 needs a carrier of 2822400 / 16 =
    // 176400.
    Config().initialRate = 176400;
    Config().preferredSize = 256;
    engine = std::make_unique<clASIOMiniEngine>(settings.get());
    engine->Initialize("", 2, 0);
    ASSERT_TRUE(engine->SetSDM(true));
    engine->SetSampleRate(2822400);
    engine->SetBufferTime(256.0 * 16 * 2 / 2822400);   // two periods of 256 DoP frames
    ASSERT_EQ(engine->SDMQueue.GetSize(), 2u * 1024);
    engine->Start();
    fake.Run(0, 2);
    const auto vBytes = DsdBytes(2, 1024);
    ASSERT_TRUE(engine->PushSDM(vBytes.data(), 1024));
    fake.Run(0, 3);
    // A rate change announced by the driver is a carrier rate.
    fake.RateChange(0, 352800);
    // The engine reports the DSD rate, not the carrier's: 352800 * 16 = 5644800.
    EXPECT_EQ(engine->GetSampleRate(), 5644800u);
    EXPECT_EQ(fake.Rate(0), 352800.0);
    engine->Stop();
    EXPECT_FALSE(log.Contains("# ASIO warning: sample rate mismatch 176400 vs 2822400"));
    EXPECT_TRUE(log.Contains("+ ASIO engine running at: 176400"));
    for (int ch = 0; ch < 2; ch++)
    {
        Bytes expect;
        // Builds one DoP frame: the marker on top, then two DSD bytes with the earlier one higher,
        // and an empty low byte. Frame 0 of the silence is 0x05969600 and frame 1 is 0xFA969600.
        const auto word = [&](int f, uint8_t a, uint8_t b) {
            const uint8_t ucMarker = (f % 2) ? 0xFA : 0x05;
            Encode(expect, static_cast<int>((uint32_t(ucMarker) << 24) | (uint32_t(a) << 16) | (uint32_t(b) << 8)),
                ASIOSTInt32LSB);
        };
        // f runs on through the three loops, because the markers must keep alternating where
        // silence, signal and empty period meet.
        int f = 0;
        for (; f < 512; f++)
            word(f, 0x96, 0x96);
        // Frame i takes this channel's bytes 2i and 2i + 1 from the interleaved data: for i = 3
        // and channel 1 those are vBytes[13] and vBytes[15].
        for (int i = 0; i < 512; i++, f++)
            word(f, vBytes[2 * (2 * i) + ch], vBytes[2 * (2 * i + 1) + ch]);
        for (int i = 0; i < 256; i++, f++)
            word(f, 0xAA, 0xAA);
        EXPECT_EQ(fake.Bytes(0, ch), expect) << ch;
    }
}

// Stop lets the driver's own thread take the whole periods still queued.
TEST_F(AsioStream, StopDrainsWholePeriodsOnTheDriversThread)
{
    // At the device's own pace, with a queue deep enough that a busy
    // machine does not starve the driver mid-sine.
    Config().pace = FAKE_PACE_REALTIME;
    Open(2);
    engine->SetBufferTime(0.2);   // 9600 frames: forty whole periods
    engine->Start();
    const auto vWords = Sine(2, 4800, 48000);
    // The driver has run dry of the initial silence by now: the last pull
    // before the stop is a shortfall, yet what follows must all be played.
    uSleep(300000);
    EXPECT_EQ(engine->iLastPull, 1);
    ASSERT_TRUE(engine->PushPCM(vWords.data(), 4800));
    // Nobody runs the driver by hand here, so Stop has to wait while the driver's own thread takes
    // the twenty periods just pushed.
    engine->Stop();
    const Bytes got = fake.Bytes(0, 0);
    Bytes expect;
    for (size_t f = 0; f < 4800; f++)
        Encode(expect, vWords[2 * f], ASIOSTInt32LSB);
    // Somewhere after the leading silence, the whole sine, nothing lost.
    auto it = std::search(got.begin(), got.end(), expect.begin(), expect.end());
    // How many silent periods came first depends on timing, so the sine is searched for. It has to
    // be found in one unbroken piece, which rules out a gap in the middle as well as a lost end.
    EXPECT_NE(it, got.end());
    // The drain ends on a whole period, since 4800 is 20 * 240; a last pull from an empty queue
    // would have left 1 here.
    EXPECT_EQ(engine->iLastPull, 2);
}
