// The ALSA devices of the audio hardware layer, through the layer's own
// calls, over a private ALSA configuration whose PCMs record into files:
// listing and identifiers, what a device offers, DoP written as native DSD,
// and the failures of a device (busy, underrun, suspend, unplug, every write
// refused) made through the table of ALSA calls.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/coreaudio/AlsaAudio.h"
#include "platform/coreaudio/AlsaFormats.h"
#include "platform/coreaudio/CoreAudio.h"
#include "support/AlsaPrivate.h"

using namespace std::chrono_literals;
using vlt_test::clAlsaPrivate;

namespace
{

AudioObjectPropertyAddress Address(AudioObjectPropertySelector uSelector)
{
    return {uSelector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
}

template <typename T>
std::vector<T> ReadList(AudioObjectID uObject, AudioObjectPropertySelector uSelector)
{
    const auto addr = Address(uSelector);
    UInt32 uSize = 0;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(uObject, &addr, 0, nullptr, &uSize), kAudioHardwareNoError);
    std::vector<T> v(uSize / sizeof(T));
    EXPECT_EQ(AudioObjectGetPropertyData(uObject, &addr, 0, nullptr, &uSize, v.data()), kAudioHardwareNoError);
    v.resize(uSize / sizeof(T));
    return v;
}

template <typename T>
OSStatus ReadValue(AudioObjectID uObject, AudioObjectPropertySelector uSelector, T &t)
{
    const auto addr = Address(uSelector);
    UInt32 uSize = sizeof(T);
    return AudioObjectGetPropertyData(uObject, &addr, 0, nullptr, &uSize, &t);
}

template <typename T>
OSStatus WriteValue(AudioObjectID uObject, AudioObjectPropertySelector uSelector, const T &t)
{
    const auto addr = Address(uSelector);
    return AudioObjectSetPropertyData(uObject, &addr, 0, nullptr, sizeof(T), &t);
}

std::string Name(AudioObjectID uObject)
{
    CFStringRef s = nullptr;
    if (ReadValue(uObject, kAudioObjectPropertyName, s) != kAudioHardwareNoError)
        return "";
    std::string str = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    CFRelease(s);
    return str;
}

// A DAC that takes only these formats, with a fixed channel count.
void Narrow(std::set<int> setFormats, unsigned int uChannels)
{
    vlt_test::NarrowAlsaDevices(std::move(setFormats), uChannels);
}

// Plays the bytes it holds, then silence; counts its periods.
struct stSource
{
    std::vector<unsigned char> vBytes;
    std::atomic<size_t> sizePos{0};
    std::atomic<unsigned long> ulCalls{0};
    std::atomic<bool> bDone{false};
};

OSStatus SourceProc(AudioObjectID, const AudioTimeStamp *, const AudioBufferList *, const AudioTimeStamp *,
    AudioBufferList *pOut, const AudioTimeStamp *, void *pClient)
{
    auto *p = static_cast<stSource *>(pClient);
    AudioBuffer &b = pOut->mBuffers[0];
    const size_t sizePos = p->sizePos.load();
    const size_t sizeCopy = std::min<size_t>(b.mDataByteSize, p->vBytes.size() - sizePos);
    std::memcpy(b.mData, p->vBytes.data() + sizePos, sizeCopy);
    p->sizePos = sizePos + sizeCopy;
    if (p->sizePos.load() == p->vBytes.size())
        p->bDone = true;
    p->ulCalls++;
    return 0;
}

bool WaitFor(const std::function<bool()> &fn, std::chrono::milliseconds ms)
{
    const auto tEnd = std::chrono::steady_clock::now() + ms;
    while (!fn())
    {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Chooses the first record of the device at that rate and channel count
// whose bits match (0: any), as the output would.
AudioStreamRangedDescription Choose(AudioObjectID uDev, double dRate, unsigned uChannels, unsigned uBits = 0)
{
    for (const auto &f : ReadList<AudioStreamRangedDescription>(uDev, kAudioStreamPropertyAvailableVirtualFormats))
        if (f.mFormat.mSampleRate == dRate && f.mFormat.mChannelsPerFrame == uChannels &&
            (uBits == 0 || f.mFormat.mBitsPerChannel == uBits) &&
            (f.mFormat.mFormatFlags & kAudioFormatFlagIsSignedInteger))
            return f;
    ADD_FAILURE() << "no record at " << dRate << " with " << uChannels << " channels";
    return {};
}

// Sets the formats, plays the source to its end and stops.
void Play(AudioObjectID uDev, const AudioStreamRangedDescription &f, stSource &src, UInt32 uPeriod = 256)
{
    ASSERT_EQ(WriteValue(uDev, kAudioStreamPropertyVirtualFormat, f.mFormat), kAudioHardwareNoError);
    const auto vPhysical = ReadList<AudioStreamRangedDescription>(uDev, kAudioStreamPropertyAvailablePhysicalFormats);
    const auto vVirtual = ReadList<AudioStreamRangedDescription>(uDev, kAudioStreamPropertyAvailableVirtualFormats);
    for (size_t i = 0; i < vVirtual.size(); i++)
        if (std::memcmp(&vVirtual[i].mFormat, &f.mFormat, sizeof(f.mFormat)) == 0)
        {
            ASSERT_EQ(WriteValue(uDev, kAudioStreamPropertyPhysicalFormat, vPhysical[i].mFormat), kAudioHardwareNoError);
            break;
        }
    ASSERT_EQ(WriteValue(uDev, kAudioDevicePropertyBufferFrameSize, uPeriod), kAudioHardwareNoError);
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(uDev, SourceProc, &src, &id), kAudioHardwareNoError);
    ASSERT_EQ(AudioDeviceStart(uDev, id), kAudioHardwareNoError);
    EXPECT_TRUE(WaitFor([&] { return src.bDone.load(); }, 10s));
    EXPECT_EQ(AudioDeviceStop(uDev, id), kAudioHardwareNoError);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(uDev, id), kAudioHardwareNoError);
}

// DoP words (32-bit little-endian, aligned high) of per-channel DSD bytes;
// the markers alternate from frame to frame.
std::vector<unsigned char> DoPWords(const std::vector<std::vector<unsigned char>> &vDSD, unsigned char ucFirst = 0x05)
{
    const size_t sizeFrames = vDSD[0].size() / 2;
    std::vector<unsigned char> v;
    unsigned char ucMarker = ucFirst;
    for (size_t f = 0; f < sizeFrames; f++)
    {
        for (const auto &ch : vDSD)
            v.insert(v.end(), {0x00, ch[2 * f + 1], ch[2 * f], ucMarker});
        ucMarker = ucMarker == 0x05 ? 0xFA : 0x05;
    }
    return v;
}

}   // namespace

TEST(AlsaDevices, DefaultAndNamedPcmsWithIdentifiersThatStay)
{
    clAlsaPrivate alsa({"dac"}, "pcm.hinted { type null hint { show on description \"Test DAC\" } }");
    setenv("VLT_ALSA_DEVICES", "dac,hinted,nosuchpcm", 1);
    clAlsaAudio::Use();
    const auto vIds = ReadList<AudioObjectID>(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
    ASSERT_EQ(vIds.size(), 4u);
    AudioObjectID uDefault = 0;
    ASSERT_EQ(ReadValue(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, uDefault), 0);
    EXPECT_EQ(uDefault, clAlsaAudio::DeviceId("default"));
    EXPECT_EQ(Name(uDefault), "Default (system sound)");
    EXPECT_EQ(Name(clAlsaAudio::DeviceId("dac")), "dac");
    EXPECT_EQ(Name(clAlsaAudio::DeviceId("hinted")), "Test DAC");
    for (AudioObjectID u : vIds)
        EXPECT_GE(u, 1000u) << "never where the simulated devices are";
    // Listed again, read afresh: the same identifiers.
    clAlsaAudio::Use();
    EXPECT_EQ(ReadList<AudioObjectID>(kAudioObjectSystemObject, kAudioHardwarePropertyDevices), vIds);
    // A PCM that cannot be opened is listed, and fails when asked what it takes.
    const auto addr = Address(kAudioDevicePropertyAvailableNominalSampleRates);
    UInt32 uSize = 0;
    EXPECT_NE(AudioObjectGetPropertyDataSize(clAlsaAudio::DeviceId("nosuchpcm"), &addr, 0, nullptr, &uSize), 0);
}

// A sound server takes any channel count: the records go from one channel
// up, so a stereo stream finds a stereo record before a wider one; each rate
// lists the widest format first. A DAC with a fixed count offers that alone.
TEST(AlsaDevices, RecordsByRateChannelsAndWidth)
{
    clAlsaPrivate alsa({"dac"});
    const AudioObjectID uDefault = clAlsaAudio::DeviceId("default");
    std::vector<double> vGot;
    for (const auto &r : ReadList<AudioValueRange>(uDefault, kAudioDevicePropertyAvailableNominalSampleRates))
        vGot.push_back(r.mMinimum);
    EXPECT_EQ(vGot, (std::vector<double>{44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000,
                        1411200, 1536000}));
    const auto vFormats = ReadList<AudioStreamRangedDescription>(uDefault, kAudioStreamPropertyAvailableVirtualFormats);
    ASSERT_GE(vFormats.size(), 10u);
    EXPECT_EQ(vFormats[0].mFormat.mChannelsPerFrame, 1u);
    EXPECT_EQ(vFormats[5].mFormat.mChannelsPerFrame, 2u);
    const UInt32 aBits[] = {32, 32, 24, 24, 16};
    const UInt32 aBytes[] = {4, 4, 4, 3, 2};
    for (int i = 0; i < 5; i++)
    {
        EXPECT_EQ(vFormats[i].mFormat.mBitsPerChannel, aBits[i]) << i;
        EXPECT_EQ(vFormats[i].mFormat.mBytesPerFrame, aBytes[i]) << i;
    }
    EXPECT_TRUE(vFormats[1].mFormat.mFormatFlags & kAudioFormatFlagIsFloat);
    // S24_LE: the IOProc writes words aligned high, the device takes them low.
    const auto vPhysical =
        ReadList<AudioStreamRangedDescription>(uDefault, kAudioStreamPropertyAvailablePhysicalFormats);
    EXPECT_TRUE(vFormats[2].mFormat.mFormatFlags & kAudioFormatFlagIsAlignedHigh);
    EXPECT_FALSE(vPhysical[2].mFormat.mFormatFlags & kAudioFormatFlagIsAlignedHigh);
    unsigned uMaxChannels = 0;
    for (const auto &f : vFormats)
        uMaxChannels = std::max(uMaxChannels, f.mFormat.mChannelsPerFrame);
    EXPECT_EQ(uMaxChannels, 8u);

    Narrow({SND_PCM_FORMAT_S24_3LE}, 2);
    clAlsaAudio::Use();
    const AudioObjectID uDac = clAlsaAudio::DeviceId("dac");
    const auto vDac = ReadList<AudioStreamRangedDescription>(uDac, kAudioStreamPropertyAvailableVirtualFormats);
    EXPECT_EQ(vDac.size(), 10u);
    for (const auto &f : vDac)
    {
        EXPECT_EQ(f.mFormat.mChannelsPerFrame, 2u);
        EXPECT_EQ(f.mFormat.mBytesPerFrame, 6u);
    }
}

// DoP words in, DSD bytes out in each native layout; the first period
// decides, a period without markers goes out as DSD silence, never as noise.
TEST(AlsaDevices, DoPPlaysAsNativeDSDBitForBit)
{
    for (snd_pcm_format_t eFormat : AlsaDSDFormats())
    {
        SCOPED_TRACE(snd_pcm_format_name(eFormat));
        clAlsaPrivate alsa({"dsddac"});
        Narrow({SND_PCM_FORMAT_S32_LE, eFormat}, 2);
        clAlsaAudio::Use();
        const AudioObjectID uDev = clAlsaAudio::DeviceId("dsddac");
        const unsigned long ulFrames = 256 * 8;   // whole periods
        std::vector<std::vector<unsigned char>> vDSD(2, std::vector<unsigned char>(2 * ulFrames));
        for (size_t i = 0; i < vDSD[0].size(); i++)
        {
            vDSD[0][i] = static_cast<unsigned char>(i * 7 + 1);
            vDSD[1][i] = static_cast<unsigned char>(255 - i * 3);
        }
        stSource src;
        src.vBytes = DoPWords(vDSD);
        // Then a period of plain PCM words: no markers.
        src.vBytes.insert(src.vBytes.end(), 256 * 2 * 4, 0x11);
        Play(uDev, Choose(uDev, 176400, 2, 32), src);
        const auto vGot = alsa.Recorded("dsddac");
        const unsigned uBytes = AlsaDSDBytes(eFormat);
        const bool bLittle = eFormat == SND_PCM_FORMAT_DSD_U16_LE || eFormat == SND_PCM_FORMAT_DSD_U32_LE;
        std::vector<unsigned char> vWant;
        for (size_t k = 0; k < vDSD[0].size() / uBytes; k++)
            for (int c = 0; c < 2; c++)
                for (unsigned j = 0; j < uBytes; j++)
                    vWant.push_back(vDSD[c][k * uBytes + (bLittle ? uBytes - 1 - j : j)]);
        ASSERT_GE(vGot.size(), vWant.size() + 512u * 2);
        EXPECT_TRUE(std::equal(vWant.begin(), vWant.end(), vGot.begin()));
        EXPECT_TRUE(std::all_of(vGot.begin() + static_cast<long>(vWant.size()), vGot.end(),
            [](unsigned char c) { return c == 0x69; }))
            << "the unmarked period and the silence after it are DSD silence";
    }
}

// Without native DSD the DoP words go out as they are (the DAC unpacks
// them); on a DSD-capable device PCM stays PCM.
TEST(AlsaDevices, WordsStayWordsWhereDSDIsNotNative)
{
    std::vector<std::vector<unsigned char>> vDSD(2, std::vector<unsigned char>(1024));
    for (size_t i = 0; i < vDSD[0].size(); i++)
        vDSD[0][i] = vDSD[1][i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> vPCM(512 * 2 * 4);
    for (size_t i = 0; i < vPCM.size(); i++)
        vPCM[i] = static_cast<unsigned char>(i * 13);
    const struct
    {
        const char *cpCase;
        std::set<int> setFormats;
        std::vector<unsigned char> vBytes;
    } aCases[] = {{"DoP to a PCM-only DAC", {SND_PCM_FORMAT_S32_LE}, DoPWords(vDSD)},
        {"PCM to a native DSD DAC", {SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_DSD_U32_BE}, vPCM}};
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cpCase);
        clAlsaPrivate alsa({"dac"});
        Narrow(c.setFormats, 2);
        clAlsaAudio::Use();
        const AudioObjectID uDev = clAlsaAudio::DeviceId("dac");
        stSource src;
        src.vBytes = c.vBytes;
        Play(uDev, Choose(uDev, 176400, 2, 32), src);
        const auto vGot = alsa.Recorded("dac");
        ASSERT_GE(vGot.size(), c.vBytes.size());
        EXPECT_TRUE(std::equal(c.vBytes.begin(), c.vBytes.end(), vGot.begin()));
    }
}

// Rate, formats and period stay as they are while the device plays.
TEST(AlsaDevices, NoChangeWhilePlaying)
{
    clAlsaPrivate alsa({"dac"});
    const AudioObjectID uDev = clAlsaAudio::DeviceId("dac");
    const auto f = Choose(uDev, 48000, 2, 32);
    ASSERT_EQ(WriteValue(uDev, kAudioStreamPropertyVirtualFormat, f.mFormat), 0);
    stSource src;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(uDev, SourceProc, &src, &id), 0);
    ASSERT_EQ(AudioDeviceStart(uDev, id), 0);
    const double dRate = 96000;
    EXPECT_EQ(WriteValue(uDev, kAudioDevicePropertyNominalSampleRate, dRate), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(WriteValue(uDev, kAudioStreamPropertyVirtualFormat, Choose(uDev, 96000, 2, 32).mFormat),
        kAudioHardwareIllegalOperationError);
    EXPECT_EQ(WriteValue(uDev, kAudioDevicePropertyBufferFrameSize, UInt32(512)), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioDeviceStop(uDev, id), 0);
    EXPECT_EQ(WriteValue(uDev, kAudioDevicePropertyNominalSampleRate, dRate), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(uDev, id), 0);
}

// --- failures, through the call table ----------------------------------------
namespace
{

std::atomic<int> giWriteFault{0};        // error the next fault returns
std::atomic<long> glFaultAfter{-1};      // writes before it (-1: none)
std::atomic<bool> gbFaultRepeats{false};
std::atomic<int> giResumes{0};
std::atomic<long> glFaults{0};           // faults returned

snd_pcm_sframes_t FaultyWrite(snd_pcm_t *p, const void *pBuf, snd_pcm_uframes_t ul)
{
    const long lLeft = glFaultAfter.load();
    if (lLeft == 0)
    {
        if (!gbFaultRepeats)
            glFaultAfter = -1;
        glFaults++;
        return giWriteFault.load();
    }
    if (lLeft > 0)
        glFaultAfter = lLeft - 1;
    return snd_pcm_writei(p, pBuf, ul);
}

int CountedResume(snd_pcm_t *)
{
    // The device wakes after a few tries.
    return ++giResumes < 3 ? -EAGAIN : 0;
}

int BusyOpen(snd_pcm_t **, const char *, snd_pcm_stream_t, int)
{
    return -EBUSY;
}

struct stAliveWatch
{
    std::atomic<int> iCalls{0};
};

OSStatus AliveListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress *, void *pClient)
{
    static_cast<stAliveWatch *>(pClient)->iCalls++;
    return 0;
}

}   // namespace

// An underrun is recovered and counted, a suspend resumed: all the music
// arrives. An unplugged device, and one whose every write is refused (the
// sound server behind it died), tell their listeners and stop by themselves,
// without spinning on the failing call.
TEST(AlsaDevices, UnderrunSuspendUnplugAndRefusal)
{
    const struct
    {
        const char *cpCase;
        int iError;
        bool bRepeats;
    } aCases[] = {{"underrun", -EPIPE, false}, {"suspend", -ESTRPIPE, false}, {"unplug", -ENODEV, true},
        {"every write refused", -EPIPE, true}};
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cpCase);
        clAlsaPrivate alsa({"dac"});
        stAlsaCalls calls = clAlsaAudio::DefaultCalls();
        calls.writei = FaultyWrite;
        calls.resume = CountedResume;
        clAlsaAudio::SetCalls(calls);
        giWriteFault = c.iError;
        gbFaultRepeats = c.bRepeats;
        glFaultAfter = 5;
        glFaults = 0;
        giResumes = 0;
        const AudioObjectID uDev = clAlsaAudio::DeviceId("dac");
        const auto f = Choose(uDev, 44100, 2, 32);
        ASSERT_EQ(WriteValue(uDev, kAudioStreamPropertyVirtualFormat, f.mFormat), 0);
        ASSERT_EQ(WriteValue(uDev, kAudioDevicePropertyBufferFrameSize, UInt32(256)), 0);
        stSource src;
        src.vBytes.resize(256 * 8 * 20);
        for (size_t i = 0; i < src.vBytes.size(); i++)
            src.vBytes[i] = static_cast<unsigned char>(i * 31 + 7);
        stAliveWatch watch;
        const auto addrAlive = Address(kAudioDevicePropertyDeviceIsAlive);
        ASSERT_EQ(AudioObjectAddPropertyListener(uDev, &addrAlive, AliveListener, &watch), 0);
        AudioDeviceIOProcID id = nullptr;
        ASSERT_EQ(AudioDeviceCreateIOProcID(uDev, SourceProc, &src, &id), 0);
        ASSERT_EQ(AudioDeviceStart(uDev, id), 0);
        const bool bGone = c.bRepeats;
        if (bGone)
            EXPECT_TRUE(WaitFor([&] { return watch.iCalls.load() > 0; }, 8s));
        else
            EXPECT_TRUE(WaitFor([&] { return src.bDone.load(); }, 10s));
        // A device that failed to give up recovers now, so the stop returns.
        gbFaultRepeats = false;
        glFaultAfter = -1;
        const auto tStop = std::chrono::steady_clock::now();
        EXPECT_EQ(AudioDeviceStop(uDev, id), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - tStop, 2s);
        EXPECT_EQ(AudioDeviceDestroyIOProcID(uDev, id), 0);
        EXPECT_EQ(AudioObjectRemovePropertyListener(uDev, &addrAlive, AliveListener, &watch), 0);
        UInt32 uAlive = 9;
        ASSERT_EQ(ReadValue(uDev, kAudioDevicePropertyDeviceIsAlive, uAlive), 0);
        EXPECT_EQ(uAlive, bGone ? 0u : 1u);
        EXPECT_EQ(clAlsaAudio::Underruns(uDev), c.iError == -EPIPE ? 1u : 0u);
        // Refused writes are retried at a pace (about two seconds of them).
        EXPECT_LT(glFaults.load(), 1000);
        if (c.iError == -ESTRPIPE)
        {
            EXPECT_EQ(giResumes.load(), 3);
        }
        if (!bGone)
        {
            const auto vGot = alsa.Recorded("dac");
            ASSERT_GE(vGot.size(), src.vBytes.size());
            EXPECT_TRUE(std::equal(src.vBytes.begin(), src.vBytes.end(), vGot.begin()));
        }
    }
}

TEST(AlsaDevices, BusyDeviceIsRefusedAtStart)
{
    clAlsaPrivate alsa({"dac"});
    const AudioObjectID uDev = clAlsaAudio::DeviceId("dac");
    ASSERT_EQ(WriteValue(uDev, kAudioStreamPropertyVirtualFormat, Choose(uDev, 44100, 2, 32).mFormat), 0);
    stAlsaCalls calls = clAlsaAudio::DefaultCalls();
    calls.open = BusyOpen;
    clAlsaAudio::SetCalls(calls);
    stSource src;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(uDev, SourceProc, &src, &id), 0);
    EXPECT_EQ(AudioDeviceStart(uDev, id), kAudioDevicePermissionsError);
    EXPECT_EQ(AudioDeviceStop(uDev, id), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(uDev, id), 0);
    EXPECT_EQ(src.ulCalls.load(), 0u);
}

// The unit pieces: DoP recognised only where every word carries markers.
TEST(AlsaFormats, DoPRecognition)
{
    std::vector<std::vector<unsigned char>> vDSD(2, std::vector<unsigned char>(16, 0x69));
    auto v = DoPWords(vDSD);
    EXPECT_TRUE(AlsaIsDoP(v.data(), 8, 2, 4));
    auto vBad = v;
    vBad[4 * 2 * 3 + 7] = 0x05;   // frame 3, channel 1: a marker out of step
    EXPECT_FALSE(AlsaIsDoP(vBad.data(), 8, 2, 4));
    auto vRepeat = DoPWords(vDSD, 0xFA);
    vRepeat[8 + 3] = 0xFA;   // frame 1 repeats frame 0's marker on both channels
    vRepeat[12 + 3] = 0xFA;
    EXPECT_FALSE(AlsaIsDoP(vRepeat.data(), 8, 2, 4));
    std::vector<unsigned char> vZero(64, 0);
    EXPECT_FALSE(AlsaIsDoP(vZero.data(), 8, 2, 4));
    // Packed 24-bit words: the marker is the third byte.
    std::vector<unsigned char> v24 = {0x10, 0x20, 0x05, 0x30, 0x40, 0xFA};
    EXPECT_TRUE(AlsaIsDoP(v24.data(), 2, 1, 3));
}
