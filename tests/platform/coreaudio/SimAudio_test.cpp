// The CoreAudio stand-in: configuration, properties, IOProcs, pace and capture.
#include "platform/coreaudio/SimAudio.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// The scope is a parameter because one property can answer differently by scope: device 3 below
// gives its name in the global scope and its output_name in the output scope.
AudioObjectPropertyAddress Addr(AudioObjectPropertySelector uSel,
    AudioObjectPropertyScope uScope = kAudioObjectPropertyScopeGlobal)
{
    return {uSel, uScope, kAudioObjectPropertyElementMaster};
}

// Reads the name as a string reference that the caller owns, hence the release before returning.
// The copy through a buffer is needed because CFStringGetCStringPtr gives null for a name such as
// "Zürich DAC", which is not plain ASCII.
std::string Name(AudioObjectID uId, AudioObjectPropertyScope uScope = kAudioObjectPropertyScopeGlobal)
{
    const auto addr = Addr(kAudioObjectPropertyName, uScope);
    CFStringRef s = nullptr;
    UInt32 uSize = sizeof(s);
    EXPECT_EQ(0, AudioObjectGetPropertyData(uId, &addr, 0, nullptr, &uSize, &s));
    char ac[256];
    EXPECT_TRUE(CFStringGetCString(s, ac, sizeof(ac), kCFStringEncodingUTF8));
    CFRelease(s);
    return ac;
}

// An IOProc that writes a counter into every byte and counts its calls.
struct stCounter
{
    // Atomic because at real-time pace the calls arrive while the test thread sleeps, so another
    // thread does the counting.
    std::atomic<int> iCalls{0};
    // One pair for each buffer: its channel count, then its size in bytes.
    std::vector<std::pair<UInt32, UInt32>> vShape;   // of the first call
};

// The shape is noted only while iCalls is 0, so a test that changes the format must both zero
// iCalls and clear vShape before it starts the device again.
OSStatus CountingProc(AudioObjectID, const AudioTimeStamp *, const AudioBufferList *, const AudioTimeStamp *,
    AudioBufferList *pOut, const AudioTimeStamp *, void *pClient)
{
    auto *pCounter = static_cast<stCounter *>(pClient);
    if (pCounter->iCalls == 0)
        for (UInt32 b = 0; b < pOut->mNumberBuffers; b++)
            pCounter->vShape.emplace_back(pOut->mBuffers[b].mNumberChannels, pOut->mBuffers[b].mDataByteSize);
    const int iCall = ++pCounter->iCalls;
    // The byte tells call and buffer apart: call 1 writes 0x10 into buffer 0 and 0x11 into buffer
    // 1, call 3 writes 0x30 into buffer 0. The mask makes the value wrap, so call 16 writes 0x00
    // into buffer 0 and call 17 looks like call 1.
    for (UInt32 b = 0; b < pOut->mNumberBuffers; b++)
        std::memset(pOut->mBuffers[b].mData, (iCall * 16 + static_cast<int>(b)) & 0xFF, pOut->mBuffers[b].mDataByteSize);
    return 0;
}

class SimAudio : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The variables go before the reset, because Reset reads the environment: with them still
        // set, the next test would begin with this test's configuration file, capture and pace.
        unsetenv("VLT_COREAUDIO_CONFIG");
        unsetenv("VLT_COREAUDIO_CAPTURE");
        unsetenv("VLT_COREAUDIO_PACE");
        clSimAudio::Reset();
    }
};

TEST_F(SimAudio, ConfigurationErrorsNameTheLine)
{
    const struct
    {
        const char *cpText, *cpError;
    } aCases[] = {
        {"[device 1]\n", "line 1: device ids run from 2 to 999: 1"},
        {"[device 3]\nrates = 44100\nvirtual = *:s23be:2+zz\n", "line 3: unknown format flag \"+zz\""},
        {"[device 3]\nvirtual = 44100:u8:2\n", "line 2: unknown encoding \"u8\""},
        {"[device 3]\nvirtual = *:s16:2\n", "line 2: \"*\" needs the rates first"},
        {"[device 3]\n\n# comment\ncolour = red\n", "line 4: unknown key \"colour\""},
        {"name = X\n", "line 1: only \"default\" stands before the first device"},
        {"default = 4\n[device 3]\n", "default device 4 is not configured"},
        {"[device 3]\npace = slow\n", "line 2: pace is realtime, fast, manual or a speed factor: \"slow\""},
        {"[device 3]\n[device 3]\n", "line 2: device 3 twice"},
        {"[device 3]\nstreams = out two\n", "line 2: bad stream \"out two\" (out N or in N)"},
        {"[device 3]\nstreams = out\n", "line 2: bad stream \"out\" (out N or in N)"},
        {"[device 3]\nvirtual = 44100:s24in:2\n", "line 2: unknown encoding \"s24in\""},
        {"[device 3]\nvirtual = 44100:s24inbe:2\n", "line 2: unknown encoding \"s24inbe\""},
        {"[device3]\n", "line 1: unknown section [device3]"},
    };
    for (const auto &c : aCases)
    {
        try
        {
            // Configure reports a bad text by throwing, so the next statement is reached only when
            // the text was taken; the loop then goes on with the remaining cases.
            clSimAudio::Configure(c.cpText);
            ADD_FAILURE() << "accepted: " << c.cpText;
        }
        catch (const clXSimAudio &x)
        {
            EXPECT_STREQ(c.cpError, x.what());
        }
    }
}

TEST_F(SimAudio, PropertiesOfSystemDeviceAndStream)
{
    // The rates hold a single value and a range, and "*" in a format stands for the rates given
    // before it. The input stream comes first on purpose of the direction check below, which asks
    // the second stream.
    clSimAudio::Configure("[device 3]\nname = Zürich DAC\noutput_name = Out\nrates = 44100, 88200-96000\n"
                          "streams = in 2, out 2\nvirtual = *:s24:2, *:f32:2+ni\nphysical = *:s24in32:2+high\n"
                          "[device 7]\nname = Second\nstreams = out 2\n");
    EXPECT_EQ(3u, clSimAudio::DefaultDevice());
    UInt32 uSize = 0;
    auto addr = Addr(kAudioHardwarePropertyDevices);
    ASSERT_EQ(0, AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &addr, 0, nullptr, &uSize));
    // Two devices at four bytes for each identifier.
    EXPECT_EQ(8u, uSize);
    std::array<AudioObjectID, 4> aIds{};
    uSize = 4;   // room for one id: the list is cut, not refused
    ASSERT_EQ(0, AudioObjectGetPropertyData(kAudioObjectSystemObject, &addr, 0, nullptr, &uSize, aIds.data()));
    EXPECT_EQ(4u, uSize);
    EXPECT_EQ(3u, aIds[0]);

    EXPECT_EQ("Zürich DAC", Name(3));
    EXPECT_EQ("Out", Name(3, kAudioObjectPropertyScopeOutput));
    addr = Addr(kAudioDevicePropertyAvailableNominalSampleRates);
    ASSERT_EQ(0, AudioObjectGetPropertyDataSize(3, &addr, 0, nullptr, &uSize));
    // Two ranges of two doubles each, 16 bytes apiece: the single rate 44100 takes up a whole
    // range as well.
    EXPECT_EQ(32u, uSize);
    addr = Addr(kAudioStreamPropertyAvailableVirtualFormats);
    ASSERT_EQ(0, AudioObjectGetPropertyDataSize(3, &addr, 0, nullptr, &uSize));
    // A record is 56 bytes, a 40-byte format and a 16-byte rate range. The range 88200-96000
    // counts as two rates, which with 44100 makes three.
    EXPECT_EQ(6u * 56u, uSize) << "three rates, two encodings";

    addr = Addr(kAudioDevicePropertyStreams);
    std::array<AudioObjectID, 2> aStreams{};
    uSize = sizeof(aStreams);
    ASSERT_EQ(0, AudioObjectGetPropertyData(3, &addr, 0, nullptr, &uSize, aStreams.data()));
    addr = Addr(kAudioStreamPropertyDirection);
    // 9 is neither input (1) nor output (0), so a call that left the value untouched would fail
    // the check.
    UInt32 uDir = 9;
    uSize = 4;
    ASSERT_EQ(0, AudioObjectGetPropertyData(aStreams[1], &addr, 0, nullptr, &uSize, &uDir));
    EXPECT_EQ(0u, uDir) << "the second stream is the output";

    double dRate = 0;
    addr = Addr(kAudioDevicePropertyNominalSampleRate);
    // Four bytes cannot hold a double. Unlike the list of devices above, which is cut to the room
    // given, a single value is refused.
    uSize = 4;
    EXPECT_EQ(kAudioHardwareBadPropertySizeError, AudioObjectGetPropertyData(3, &addr, 0, nullptr, &uSize, &dRate));
    dRate = 92000;   // inside the range 88200-96000
    EXPECT_EQ(0, AudioObjectSetPropertyData(3, &addr, 0, nullptr, 8, &dRate));
    EXPECT_EQ(92000.0, clSimAudio::NominalRate(3));
    // 48000 lies between the single rate 44100 and the start of the range at 88200, so neither
    // entry covers it.
    dRate = 48000;
    EXPECT_EQ(kAudioDeviceUnsupportedFormatError, AudioObjectSetPropertyData(3, &addr, 0, nullptr, 8, &dRate));

    // The device stands at 92000 from the step before, so the 96000 read back afterwards can only
    // come from setting this format.
    AudioStreamBasicDescription f = clSimAudio::ParseFormat("96000:f32:2+ni");
    addr = Addr(kAudioStreamPropertyVirtualFormat);
    EXPECT_EQ(0, AudioObjectSetPropertyData(3, &addr, 0, nullptr, sizeof(f), &f));
    EXPECT_EQ(96000.0, clSimAudio::NominalRate(3)) << "the clock follows the format";
    // Only the channel count changes; the configured virtual formats have two channels, so none
    // matches.
    f.mChannelsPerFrame = 4;
    EXPECT_EQ(kAudioDeviceUnsupportedFormatError, AudioObjectSetPropertyData(3, &addr, 0, nullptr, sizeof(f), &f));

    addr = Addr(SimFourCC("zzzz"));
    EXPECT_EQ(kAudioHardwareUnknownPropertyError, AudioObjectGetPropertyDataSize(3, &addr, 0, nullptr, &uSize));
    // The selector is as unknown as in the line before, yet the answer is about the object: the
    // object is looked up before the property.
    EXPECT_EQ(kAudioHardwareBadObjectError, AudioObjectGetPropertyDataSize(99, &addr, 0, nullptr, &uSize));
}

TEST_F(SimAudio, StringsOfTheObjectLibrary)
{
    // Seven bytes of UTF-8: one for "a", two for "é" and four for a character beyond 16 bits. The
    // length counts UTF-16 units instead, 1 + 1 + 2 = 4.
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "a\xC3\xA9\xF0\x9D\x84\x9E", kCFStringEncodingUTF8);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(4, CFStringGetLength(s)) << "a, é, and a pair of surrogates";
    EXPECT_EQ(nullptr, CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) << "not plain ASCII";
    char ac[8];
    // Seven bytes hold the text but not its closing null, so the copy is refused; eight are just
    // enough.
    EXPECT_FALSE(CFStringGetCString(s, ac, 7, kCFStringEncodingUTF8));
    EXPECT_TRUE(CFStringGetCString(s, ac, 8, kCFStringEncodingUTF8));
    // The string now has two owners, its creation and this retain, and so takes two releases.
    CFRetain(s);
    CFRelease(s);
    CFRelease(s);
    CFStringRef ascii = CFStringCreateWithCString(kCFAllocatorDefault, "DAC", kCFStringEncodingUTF8);
    EXPECT_STREQ("DAC", CFStringGetCStringPtr(ascii, kCFStringEncodingUTF8));
    CFRelease(ascii);
    // 0xC3 opens a two-byte sequence that never ends, which is not valid UTF-8, so no string is
    // made and there is nothing to release.
    EXPECT_EQ(nullptr, CFStringCreateWithCString(kCFAllocatorDefault, "\xC3", kCFStringEncodingUTF8));
}

TEST_F(SimAudio, IOProcLifecycleAndBufferShapes)
{
    clSimAudio::Configure("[device 3]\nname = A\nrates = 48000\nstreams = out 2, out 2, in 2\nperiod = 16\n"
                          "virtual = *:s24:2, *:s16:3+ni\npace = manual\ncapture = memory\n"
                          "[device 4]\nname = Mic\nstreams = in 2\n");
    stCounter counter;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(0, AudioDeviceCreateIOProcID(3, CountingProc, &counter, &id));
    // RunPeriods returns the number of periods it ran, and an IOProc that is created but not
    // started gets none.
    EXPECT_EQ(0ul, clSimAudio::RunPeriods(3, 1)) << "not started";
    ASSERT_EQ(0, AudioDeviceStart(3, id));
    // A started IOProc cannot be destroyed; the stop has to come first, as it does at the end of
    // this test.
    EXPECT_EQ(kAudioHardwareIllegalOperationError, AudioDeviceDestroyIOProcID(3, id));
    EXPECT_EQ(2ul, clSimAudio::RunPeriods(3, 2));
    // A 24-bit stereo frame takes 6 bytes, so 16 frames make 96 bytes in each of the two buffers.
    // The input stream adds no output buffer.
    EXPECT_EQ((std::vector<std::pair<UInt32, UInt32>>{{2, 16 * 6}, {2, 16 * 6}}), counter.vShape)
        << "one interleaved buffer for each output stream";
    const Bytes vCapture = clSimAudio::Capture(3);
    // Two periods of 16 frames, each frame 6 bytes from either buffer: 384 bytes.
    ASSERT_EQ(2u * 16 * 12, vCapture.size());
    EXPECT_EQ((Bytes{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}),
        Bytes(vCapture.begin(), vCapture.begin() + 12)) << "frames woven across the buffers";
    ASSERT_EQ(0, AudioDeviceStop(3, id));
    EXPECT_EQ(0, AudioDeviceStop(3, id)) << "stopping twice is harmless";

    // Non-interleaved, the format gives one buffer for each channel, not for each stream: three
    // buffers of one channel, each 16 frames of 2 bytes.
    const AudioStreamBasicDescription ni = clSimAudio::ParseFormat("48000:s16:3+ni");
    const auto addr = Addr(kAudioStreamPropertyVirtualFormat);
    ASSERT_EQ(0, AudioObjectSetPropertyData(3, &addr, 0, nullptr, sizeof(ni), &ni));
    counter.iCalls = 0;
    counter.vShape.clear();
    ASSERT_EQ(0, AudioDeviceStart(3, id));
    EXPECT_EQ(1ul, clSimAudio::RunPeriods(3, 1));
    EXPECT_EQ((std::vector<std::pair<UInt32, UInt32>>{{1, 32}, {1, 32}, {1, 32}}), counter.vShape);
    ASSERT_EQ(0, AudioDeviceStop(3, id));
    EXPECT_EQ(0, AudioDeviceDestroyIOProcID(3, id));
    EXPECT_EQ(0ul, clSimAudio::IOProcCount(3));

    AudioDeviceIOProcID mic = nullptr;
    // An IOProc can be created on a device that only records; the refusal comes at the start.
    ASSERT_EQ(0, AudioDeviceCreateIOProcID(4, CountingProc, &counter, &mic));
    EXPECT_NE(0, AudioDeviceStart(4, mic)) << "no output stream to play";
    EXPECT_EQ(kAudioHardwareBadDeviceError, AudioDeviceStart(99, mic));
}

// A device with a ring takes periods ahead of what it plays: the capture and
// the current time lag the IOProc's calls by the ring, each call's output
// time tells where its frames will play, a give-back takes back all but the
// period playing (the next calls fill those frames anew), and a stop plays
// out what the ring holds.
TEST_F(SimAudio, RingTakesAheadGivesBackAndPlaysOutAtTheStop)
{
    // The ring of 64 frames holds four periods of 16. One mono 16-bit period is 32 bytes, the unit
    // in which the capture is compared below.
    clSimAudio::Configure("[device 3]\nname = A\nrates = 48000\nstreams = out 1\nperiod = 16\nring = 64\n"
                          "virtual = *:s16:1\npace = manual\ncapture = memory\n");
    struct stCalls
    {
        int iCalls = 0;
        std::vector<double> vecOutputAt;
    } calls;
    const auto Proc = [](AudioObjectID, const AudioTimeStamp *, const AudioBufferList *, const AudioTimeStamp *,
                          AudioBufferList *pOut, const AudioTimeStamp *pOutputTime, void *pClient) -> OSStatus {
        auto *pCalls = static_cast<stCalls *>(pClient);
        pCalls->vecOutputAt.push_back(pOutputTime->mSampleTime);
        // Every byte carries the number of the call, so the capture shows which calls were really
        // played and in what order.
        std::memset(pOut->mBuffers[0].mData, ++pCalls->iCalls, pOut->mBuffers[0].mDataByteSize);
        return 0;
    };
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(0, AudioDeviceCreateIOProcID(3, Proc, &calls, &id));
    AudioTimeStamp Now{};
    EXPECT_EQ(kAudioHardwareNotRunningError, AudioDeviceGetCurrentTime(3, &Now));
    ASSERT_EQ(0, AudioDeviceStart(3, id));
    // The first period fills the ring of four and plays its oldest.
    EXPECT_EQ(1ul, clSimAudio::RunPeriods(3, 1));
    EXPECT_EQ(4, calls.iCalls);
    EXPECT_EQ((std::vector<double>{0, 16, 32, 48}), calls.vecOutputAt);
    ASSERT_EQ(0, AudioDeviceGetCurrentTime(3, &Now));
    EXPECT_EQ(16.0, Now.mSampleTime);
    EXPECT_EQ(Bytes(32, 1), clSimAudio::Capture(3));
    // Calls 5 and 6 refill the ring while calls 2 and 3 play. The device has then played 48
    // frames, and the ring holds calls 4 to 6 for frames 48 to 95.
    EXPECT_EQ(2ul, clSimAudio::RunPeriods(3, 2));
    EXPECT_EQ(6, calls.iCalls);
    // Given back: calls 4 to 6, not yet played; the next period fills them
    // anew from where the device played.
    const UInt32 uMost = 1000;
    const auto addr = Addr(kAudioDevicePropertyGiveBack);
    // The amount asked for is more than the ring holds, so the device gives back what it can
    // instead of refusing.
    ASSERT_EQ(0, AudioObjectSetPropertyData(3, &addr, 0, nullptr, sizeof(uMost), &uMost));
    EXPECT_EQ(1ul, clSimAudio::RunPeriods(3, 1));
    // With the ring empty again, four calls (7 to 10) fill it, and their output times start over
    // at 48, where the playing had come to. Call 7 then plays, which moves the current time to 64.
    EXPECT_EQ(10, calls.iCalls);
    EXPECT_EQ((std::vector<double>{0, 16, 32, 48, 64, 80, 48, 64, 80, 96}), calls.vecOutputAt);
    ASSERT_EQ(0, AudioDeviceGetCurrentTime(3, &Now));
    EXPECT_EQ(64.0, Now.mSampleTime);
    ASSERT_EQ(0, AudioDeviceStop(3, id));
    // Played: calls 1 to 3, the first refilled (7), then the rest at the stop.
    Bytes vecWant;
    // Calls 4 to 6 are absent because they were given back before they played; 8 to 10 are what
    // the ring still held at the stop.
    for (const int iCall : {1, 2, 3, 7, 8, 9, 10})
        vecWant.insert(vecWant.end(), 32, static_cast<uint8_t>(iCall));
    EXPECT_EQ(vecWant, clSimAudio::Capture(3));
    EXPECT_EQ(kAudioHardwareNotRunningError, AudioDeviceGetCurrentTime(3, &Now));
    EXPECT_EQ(0, AudioDeviceDestroyIOProcID(3, id));
}

TEST_F(SimAudio, CallsFailAsOftenAsAsked)
{
    clSimAudio::Configure("[device 3]\nname = A\nrates = 48000\nstreams = out 2\nvirtual = *:s16:2\n"
                          "fail = AudioObjectGetPropertyData:nrat\n");
    double dRate = 0;
    UInt32 uSize = 8;
    const auto addr = Addr(kAudioDevicePropertyNominalSampleRate);
    // The failure from the configuration has no count: it holds for both reads and ends only with
    // ClearFailures.
    EXPECT_EQ(kAudioHardwareUnspecifiedError, AudioObjectGetPropertyData(3, &addr, 0, nullptr, &uSize, &dRate));
    EXPECT_EQ(kAudioHardwareUnspecifiedError, AudioObjectGetPropertyData(3, &addr, 0, nullptr, &uSize, &dRate));
    clSimAudio::ClearFailures();
    EXPECT_EQ(0, AudioObjectGetPropertyData(3, &addr, 0, nullptr, &uSize, &dRate));
    // The last argument is a count: two reads fail and the third succeeds without any clearing.
    clSimAudio::Fail(3, "AudioObjectGetPropertyData", 0, 2);
    EXPECT_NE(0, AudioObjectGetPropertyData(3, &addr, 0, nullptr, &uSize, &dRate));
    EXPECT_NE(0, AudioObjectGetPropertyData(3, &addr, 0, nullptr, &uSize, &dRate));
    EXPECT_EQ(0, AudioObjectGetPropertyData(3, &addr, 0, nullptr, &uSize, &dRate));
}

// The device keeps its own pace: not faster than its rate (times the factor).
TEST_F(SimAudio, RealTimePace)
{
    // 480 frames at 48000 last 10 ms. Device 4 runs at ten times that pace, so its period lasts 1
    // ms.
    clSimAudio::Configure("[device 3]\nname = A\nrates = 48000\nstreams = out 2\nvirtual = *:s16:2\n"
                          "period = 480\n[device 4]\nname = B\nrates = 48000\nstreams = out 2\n"
                          "virtual = *:s16:2\nperiod = 480\npace = 10\n");
    stCounter normal, fast10;
    AudioDeviceIOProcID id3 = nullptr, id4 = nullptr;
    ASSERT_EQ(0, AudioDeviceCreateIOProcID(3, CountingProc, &normal, &id3));
    ASSERT_EQ(0, AudioDeviceCreateIOProcID(4, CountingProc, &fast10, &id4));
    // Taken before the first start and compared after both stops, so the measured time covers the
    // whole run of either device.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(0, AudioDeviceStart(3, id3));
    ASSERT_EQ(0, AudioDeviceStart(4, id4));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // 30 periods of 10 ms
    ASSERT_EQ(0, AudioDeviceStop(3, id3));
    ASSERT_EQ(0, AudioDeviceStop(4, id4));
    // A busy machine may run the periods late, never early: the bound is
    // the time that really passed, not the time asked for.
    const auto msPassed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound is a single call, since a loaded machine may delay the rest.
    EXPECT_GE(normal.iCalls.load(), 1);
    // The division drops a period begun but not finished, 309 ms giving 30, and the 2 leaves room
    // for that and for a call at the very start.
    EXPECT_LE(normal.iCalls.load(), msPassed / 10 + 2);
    EXPECT_GT(fast10.iCalls.load(), normal.iCalls.load());
    // The wait that follows spans three periods of this device, enough for a call still under way
    // after the stop to show in the count.
    const int iCalls = normal.iCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(iCalls, normal.iCalls.load()) << "no call after the stop returned";
}

Bytes ReadFile(const std::string &strPath)
{
    // A file that cannot be opened reads as empty, so the size checks of the callers report it.
    std::ifstream in(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Shell(const std::string &strCommand)
{
    std::string strOut;
    // If the command cannot be started the result is empty. Its exit status is not looked at;
    // callers compare the text alone.
    if (FILE *p = popen(strCommand.c_str(), "r"))
    {
        char ac[256];
        while (std::fgets(ac, sizeof(ac), p))
            strOut += ac;
        pclose(p);
    }
    return strOut;
}

// Rate, channels, bits, samples and encoding as sox reads them.
std::string SoxInfo(const std::string &strPath)
{
    std::string strOut;
    // Each option prints one line, so this order is the order of lines in the expected texts.
    // Error output is merged in and thus appears in the failed comparison when soxi is missing or
    // rejects the file.
    for (const char *cpOption : {"-r", "-c", "-b", "-s", "-e"})
        strOut += Shell(std::string("soxi ") + cpOption + " '" + strPath + "' 2>&1");
    return strOut;
}

// Environment: a configuration file, the capture of the default device into a
// WAV file that sox reads, and a new file when the format changes.
TEST_F(SimAudio, EnvironmentAndWavCapture)
{
    vlt_test::clTempDir dir;
    const std::string strConfig = dir.File("devices.ini");
    // The stream is a temporary that closes at the end of the statement, so the file is fully
    // written before Reset reads it.
    std::ofstream(strConfig) << "[device 6]\nname = Env DAC\nrates = 44100, 48000\nstreams = out 2\n"
                                "virtual = *:s16be:2, *:f32:2\nperiod = 64\n";
    setenv("VLT_COREAUDIO_CONFIG", strConfig.c_str(), 1);
    setenv("VLT_COREAUDIO_CAPTURE", dir.File("out.wav").c_str(), 1);
    setenv("VLT_COREAUDIO_PACE", "manual", 1);
    // Reset must follow the three setenv calls, as it is what takes up the environment.
    clSimAudio::Reset();
    EXPECT_EQ(6u, clSimAudio::DefaultDevice());

    stCounter counter;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(0, AudioDeviceCreateIOProcID(6, CountingProc, &counter, &id));
    ASSERT_EQ(0, AudioDeviceStart(6, id));
    EXPECT_EQ(3ul, clSimAudio::RunPeriods(6, 3));
    ASSERT_EQ(0, AudioDeviceStop(6, id));
    const Bytes vWav = ReadFile(dir.File("out.wav"));
    // A 44-byte header, then three periods of 64 frames at 4 bytes: 812 bytes in all.
    ASSERT_EQ(44u + 3 * 64 * 4, vWav.size());
    // The samples begin right after the header with the first call's byte, and the file ends with
    // the third's. All bytes within a period are equal, so the change from the device's big-endian
    // samples leaves these values as they are.
    EXPECT_EQ(0x10, vWav[44]);
    EXPECT_EQ(0x30, vWav.back());
    EXPECT_EQ("44100\n2\n16\n192\nSigned Integer PCM\n", SoxInfo(dir.File("out.wav")));

    const AudioStreamBasicDescription f = clSimAudio::ParseFormat("48000:f32:2");
    const auto addr = Addr(kAudioStreamPropertyVirtualFormat);
    ASSERT_EQ(0, AudioObjectSetPropertyData(6, &addr, 0, nullptr, sizeof(f), &f));
    ASSERT_EQ(0, AudioDeviceStart(6, id));
    EXPECT_EQ(1ul, clSimAudio::RunPeriods(6, 1));
    ASSERT_EQ(0, AudioDeviceStop(6, id));
    // The new format goes to a second file with a number before the extension, holding only the
    // one period of 64 frames run since the change.
    EXPECT_EQ("48000\n2\n32\n64\nFloating Point PCM\n", SoxInfo(dir.File("out.2.wav")));
    EXPECT_EQ(44u + 3 * 64 * 4, ReadFile(dir.File("out.wav")).size()) << "the first file is complete";

    std::ofstream(strConfig) << "[device 6]\nbogus\n";
    // Unlike Configure, Reset does not throw on a bad text; device 6 is gone and the default
    // becomes device 2, which no text here configured.
    clSimAudio::Reset();
    EXPECT_EQ(2u, clSimAudio::DefaultDevice()) << "a broken configuration falls back to the default device";
}

}  // namespace
