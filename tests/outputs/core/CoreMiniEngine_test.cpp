// Device listing, choice, formats and device state of the CoreAudio output,
// and its start and stop, against simulated devices.
#include "outputs/core/CoreMiniEngine.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/XmlElement.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/LogCapture.h"

namespace
{

// The tests share one settings element. An attribute set in a test stays there until the test
// ends, so each later Initialize() or Output() in that test sees it too.
class CoreMiniEngine : public ::testing::Test
{
protected:
    // The simulated devices are static state that would leak into the next test. The engines local
    // to a test body are already destroyed when this runs, so no engine loses its devices while
    // alive.
    void TearDown() override { clSimAudio::Reset(); }

    // Ends with a line break so that sections can be joined with +. Dev(4, "name = Mic") gives
    // "[device 4]", then "name = Mic", each on its own line.
    static std::string Dev(int iId, const std::string &strBody)
    {
        return "[device " + std::to_string(iId) + "]\n" + strBody + "\n";
    }

    // The attributes must be in place before Initialize(), which chooses the device and builds the
    // format lists from them. They are not removed afterwards.
    std::unique_ptr<clCoreMiniEngine> Output(unsigned uChannels, std::initializer_list<std::pair<const char *, const char *>> attrs = {})
    {
        for (const auto &[cpName, cpValue] : attrs)
            settings.SetAttribute(cpName, cpValue);
        auto p = std::make_unique<clCoreMiniEngine>(&settings);
        p->Initialize("", uChannels, 0);
        return p;
    }

    // Engines are given the address of this element, so it has to outlive them. As a fixture
    // member it does.
    clXmlElement settings{"coreaudio"};
};

TEST_F(CoreMiniEngine, DeviceListing)
{
    vlt_test::clLogCapture log;
    // The default is neither the first nor the last device, so a lookup that just took an end of
    // the list would show. Device 9 has two names to choose between, device 12 has none.
    clSimAudio::Configure("default = 9\n" + Dev(4, "name = Mic\nstreams = in 2\nmanufacturer = M\nmodel = One") +
        Dev(9, "name = Main\noutput_name = Main Out\nmanufacturer = Brasmere\nmodel = X") +
        Dev(12, "manufacturer = Acme\nmodel = DAC 7\nstreams = out 2"));
    clCoreMiniEngine lister;
    lister.DeviceLookup();
    EXPECT_EQ(9u, lister.uDeviceId);
    ASSERT_EQ(3u, lister.DeviceList.size());
    // DeviceList goes by position, in the order of the configuration, while DeviceMap is keyed by
    // the identifier as text.
    EXPECT_EQ(clString("Mic"), lister.DeviceList[0]) << "input-only devices are listed too";
    EXPECT_EQ(clString("Main Out"), lister.DeviceMap["9"]) << "the output-scope name first";
    // Without a name the label is put together from manufacturer and model.
    EXPECT_EQ(clString("Acme DAC 7"), lister.DeviceMap["12"]);
    EXPECT_TRUE(log.Contains("  CoreAudio default device id: 9"));
    EXPECT_TRUE(log.Contains("  CoreAudio devices: 3"));
    EXPECT_TRUE(log.Contains("  CoreAudio device: Main Out (9) - Brasmere X"));

    clSimAudio::Fail(kAudioObjectSystemObject, "AudioObjectGetPropertyDataSize", kAudioHardwarePropertyDevices, 1);
    try
    {
        lister.DeviceLookup();
        FAIL() << "no throw";
    }
    catch (const clXCoreMiniEngine &x)
    {
        EXPECT_STREQ("clCoreMiniEngine::DeviceLookup(): AudioObjectGetPropertyDataSize(kAudioHardwarePropertyDevices)",
            x.what());
    }
}

TEST_F(CoreMiniEngine, DefaultDeviceWithoutConfiguration)
{
    clSimAudio::Configure("");
    clSimAudio::Reset();   // back to the environment: no configuration here
    settings.SetAttribute("pack_sdm", "1");
    auto pOut = Output(2);
    EXPECT_EQ(2u, pOut->uDeviceId);
    EXPECT_EQ(clString("Vorlenta Simulated Output"), pOut->DeviceMap["2"]);
    EXPECT_TRUE(pOut->IsRateSupported(44100));
    EXPECT_TRUE(pOut->IsRateSupported(384000));
    EXPECT_EQ(24u, pOut->GetBits());
    EXPECT_TRUE(pOut->CanSDM());
}

TEST_F(CoreMiniEngine, RatesFormatsAndBits)
{
    // The span 88200-96000 must come out as the two rates 88200 and 96000. Rate 44100 has two PCM
    // virtual formats, so that the choice between them can be seen.
    clSimAudio::Configure(Dev(3, "name = A\nrates = 44100, 88200-96000\nstreams = out 2\n"
                                 "virtual = 44100:s16:2, 44100:s24:2, 96000:f32:2, 44100:dsd:2\n"
                                 "physical = 44100:s24:2, 44100:s20in32:2, 96000:s32:2"));
    auto pOut = Output(2);
    EXPECT_EQ((std::vector<int>{44100, 88200, 96000}), pOut->RateList);
    EXPECT_EQ(3u, pOut->VirtualFormatList.size()) << "not linear PCM: not accepted";
    // FormatList holds one entry for each rate: the three accepted virtual formats fold into two,
    // as 44100 occurs twice.
    ASSERT_EQ(2u, pOut->FormatList.size());
    EXPECT_EQ(44100u, pOut->FormatList[0].rate);
    EXPECT_EQ(24u, pOut->FormatList[0].bits) << "the later entry of a rate wins";
    EXPECT_EQ(24u, pOut->FormatList[1].bits) << "floating point counts as 24 bits";
    // One of the accepted virtual formats is floating point, yet integer mode holds. Device F
    // below, with nothing but a float virtual format, does not get it, although it has an integer
    // physical one.
    EXPECT_TRUE(pOut->bIntegerMode);
    EXPECT_EQ(20u, pOut->uDevBits) << "20-bit physical formats decide";

    settings.SetAttribute("dualwire", "1");
    // Initializing the same engine again rebuilds the lists rather than adding to them. With
    // dualwire each rate is doubled: 44100, 88200 and 96000 become 88200, 176400 and 192000.
    pOut->Initialize("", 2, 0);
    EXPECT_EQ((std::vector<int>{88200, 176400, 192000}), pOut->RateList);
    EXPECT_EQ(88200u, pOut->FormatList[0].rate);

    // The settings still carry dualwire here, so the checks on this device leave rates alone. The
    // suffix +nm marks a format as non-mixable, and one such physical format is enough for the
    // mode.
    clSimAudio::Configure(Dev(3, "name = F\nrates = 48000\nstreams = out 2\nvirtual = *:f32:2\n"
                                 "physical = *:s16:2, *:f32:2+nm"));
    auto pFloat = Output(2);
    EXPECT_FALSE(pFloat->bIntegerMode);
    EXPECT_TRUE(pFloat->bNonMixableMode);
    EXPECT_EQ(32u, pFloat->GetBits()) << "the largest physical width, floats included";
}

TEST_F(CoreMiniEngine, ChannelCountDecidesWhichFormatsServe)
{
    clSimAudio::Configure(Dev(3, "name = A\nrates = 48000\nstreams = out 2\nvirtual = *:s24:2\nphysical = *:s24:2"));
    // Six channels on a single stream of two: Initialize() accepts this with an empty format list,
    // and the error comes only from Start().
    auto pOut = Output(6);
    EXPECT_TRUE(pOut->FormatList.empty());
    pOut->SetSampleRate(48000);
    pOut->SetBufferTime(0.01);
    try
    {
        pOut->Start();
        FAIL() << "no throw";
    }
    catch (const clXCoreMiniEngine &x)
    {
        EXPECT_STREQ("clCoreMiniEngine::Start(): virtual format not available", x.what());
    }
    EXPECT_FALSE(pOut->IsRunning()) << "a failed start leaves the queue stopped";

    clSimAudio::Configure(Dev(3, "name = A\nrates = 48000\nstreams = out 2, out 2\nvirtual = *:s24:2\nphysical = *:s24:2"));
    auto pTwo = Output(6);
    EXPECT_EQ(1u, pTwo->FormatList.size()) << "several output streams: the device spreads the channels";
}

TEST_F(CoreMiniEngine, DeviceChosenByIdThenByName)
{
    vlt_test::clLogCapture log;
    // No default is named here, and the checks below expect the first device, 3, to serve as one.
    clSimAudio::Configure(Dev(3, "name = Alpha\nstreams = out 2") + Dev(4, "name = Beta\nstreams = out 2") +
        Dev(5, "name = Gamma\nstreams = out 2"));
    auto pOut = Output(2, {{"device", "4"}, {"dev_name", "Beta"}});
    EXPECT_EQ(4u, pOut->uDeviceId);

    settings.SetAttribute("dev_name", "Gamma");   // id 4 now carries another name
    pOut->Initialize("", 2, 0);
    EXPECT_EQ(5u, pOut->uDeviceId);
    EXPECT_TRUE(log.Contains("  CoreAudio device id changed, trying to find device by name: Gamma"));

    settings.SetAttribute("dev_name", "Delta");   // nobody has that name: the default stays
    pOut->Initialize("", 2, 0);
    EXPECT_EQ(3u, pOut->uDeviceId);

    // A separate element is needed, since the shared one already holds a dev_name that would take
    // part in the choice.
    clXmlElement bare("coreaudio");
    bare.SetAttribute("device", "5");
    clCoreMiniEngine byId(&bare);
    byId.Initialize("", 2, 0);
    EXPECT_EQ(5u, byId.uDeviceId) << "without a stored name the identifier is taken";

    // The failed number conversion must surface as the engine's own exception type, with the
    // method's name put in front of the conversion's message.
    settings.SetAttribute("channel_offset", "two");
    try
    {
        pOut->Initialize("", 2, 0);
        FAIL() << "no throw";
    }
    catch (const clXCoreMiniEngine &x)
    {
        EXPECT_STREQ("clCoreMiniEngine::Initialize(): clString::ToUInt(): not an integer", x.what());
    }
}

TEST_F(CoreMiniEngine, SDMModeScalesTheRateList)
{
    clSimAudio::Configure(Dev(3, "name = A\nrates = 176400\nstreams = out 2\nvirtual = *:s32:2\nphysical = *:s24:2"));
    auto pPlain = Output(2);
    // SetSDM() returns the mode now in force, not whether the call succeeded: false here because
    // the mode is refused, and false again below when it is switched off on request.
    EXPECT_FALSE(pPlain->SetSDM(true));
    EXPECT_EQ((std::vector<int>{176400}), pPlain->RateList);

    settings.SetAttribute("pack_sdm", "1");
    auto pOut = Output(2);
    EXPECT_TRUE(pOut->SetSDM(true));
    // The rates count single bits in this mode, 16 to each PCM frame: 176400 * 16 = 2822400.
    EXPECT_EQ((std::vector<int>{2822400}), pOut->RateList);
    // The rebuild starts from the device's 176400 again, so the factor has to be applied anew, and
    // only once.
    pOut->Reinitialize();
    EXPECT_TRUE(pOut->GetSDM());
    EXPECT_EQ((std::vector<int>{2822400}), pOut->RateList) << "a rebuilt list follows the mode";
    EXPECT_FALSE(pOut->SetSDM(false));
    EXPECT_EQ((std::vector<int>{176400}), pOut->RateList);
}

TEST_F(CoreMiniEngine, DeviceStateIsPutBack)
{
    // The device starts at 44100 in f32, and the test starts the output at 96000 in s24, so both
    // rate and virtual format must change and then return.
    clSimAudio::Configure(Dev(3, "name = A\nrates = 44100, 96000\nstreams = out 2\nvirtual = *:s24:2, *:f32:2\n"
                                 "physical = *:s24:2\nformat = 44100:f32:2\npace = fast"));
    {
        auto pOut = Output(2);
        pOut->SetSampleRate(96000);
        pOut->SetBufferTime(0.01);
        pOut->Start();
        EXPECT_EQ(96000.0, clSimAudio::NominalRate(3));
        // Integer division tells the two formats apart: 24 / 6 is 4, while the 32 bits of f32
        // would give 5.
        EXPECT_EQ(4u, clSimAudio::VirtualFormat(3).mBitsPerChannel / 6) << "s24 chosen in integer mode";
        // Destroyed while running: the device stops and the state returns.
    }
    EXPECT_FALSE(clSimAudio::IsRunning(3));
    EXPECT_EQ(0u, clSimAudio::IOProcCount(3));
    EXPECT_EQ(44100.0, clSimAudio::NominalRate(3));
    EXPECT_EQ(32u, clSimAudio::VirtualFormat(3).mBitsPerChannel);
}

// Only values that were read when the state was saved go back.
TEST_F(CoreMiniEngine, OnlySavedValuesAreRestored)
{
    vlt_test::clLogCapture log;
    clSimAudio::Configure(Dev(3, "name = A\nrates = 44100, 96000\nstreams = out 2\nvirtual = *:s24:2\n"
                                 "physical = *:s24:2\nformat = 44100:s24:2\npace = manual"));
    // Set before the engine exists, because the device state is read while Output() runs. The
    // failed read is logged and does not stop the initialization.
    clSimAudio::Fail(3, "AudioObjectGetPropertyData", kAudioStreamPropertyVirtualFormat, 1);
    auto pOut = Output(2);
    EXPECT_TRUE(log.Contains(
        "! clCoreMiniEngine::SaveDevState(): AudioObjectGetPropertyData(kAudioStreamPropertyVirtualFormat)"));
    // A trap: if restoring tried to write the virtual format, the call would fail and leave the
    // message looked for below.
    clSimAudio::Fail(3, "AudioObjectSetPropertyData", kAudioStreamPropertyVirtualFormat, -1);
    pOut->Uninitialize();
    EXPECT_FALSE(log.Contains(
        "! clCoreMiniEngine::RestoreDevState(): AudioObjectSetPropertyData(kAudioStreamPropertyVirtualFormat)"))
        << "the unread virtual format is not written back";
    EXPECT_EQ(44100.0, clSimAudio::NominalRate(3));
}

// A failed start undoes what it did; a stop stops only what was started.
TEST_F(CoreMiniEngine, FailedStartUndoesItselfAndStopStopsOnlyWhatRuns)
{
    vlt_test::clLogCapture log;
    clSimAudio::Configure(Dev(3, "name = A\nrates = 48000\nstreams = out 2\nvirtual = *:s32:2\n"
                                 "physical = *:s24:2\npace = fast"));
    auto pOut = Output(2);
    pOut->SetSampleRate(48000);
    pOut->SetBufferTime(0.01);
    // By the time AudioDeviceStart() is called the IOProc is already created, so the failure
    // leaves something to undo.
    clSimAudio::Fail(3, "AudioDeviceStart", 0, 1);
    try
    {
        pOut->Start();
        FAIL() << "no throw";
    }
    catch (const clXCoreMiniEngine &x)
    {
        EXPECT_STREQ("clCoreMiniEngine::Start(): AudioDeviceStart()", x.what());
    }
    EXPECT_FALSE(pOut->IsRunning());
    EXPECT_EQ(0u, clSimAudio::IOProcCount(3));
    // Another trap: a Stop() that still called AudioDeviceStop() would throw, as the one further
    // down does.
    clSimAudio::Fail(3, "AudioDeviceStop", 0, -1);
    EXPECT_NO_THROW(pOut->Stop()) << "nothing was started, nothing is stopped";

    clSimAudio::ClearFailures();
    pOut->Start();
    EXPECT_TRUE(clSimAudio::IsRunning(3));
    // The count of 1 is used up by the first Stop(). The IOProc stays registered after that
    // failure, which lets the second Stop() finish the job.
    clSimAudio::Fail(3, "AudioDeviceStop", 0, 1);
    EXPECT_THROW(pOut->Stop(), clXCoreMiniEngine);
    EXPECT_EQ(1u, clSimAudio::IOProcCount(3)) << "not destroyed while the device may still call it";
    pOut->Stop();
    EXPECT_FALSE(clSimAudio::IsRunning(3));
    EXPECT_EQ(0u, clSimAudio::IOProcCount(3));

    // Start() sets all three properties, the rate included, though the device has just one. The
    // same engine is used throughout, so each failure must leave it fit for the next start.
    for (AudioObjectPropertySelector uSel : {kAudioDevicePropertyNominalSampleRate, kAudioStreamPropertyVirtualFormat,
             kAudioStreamPropertyPhysicalFormat})
    {
        clSimAudio::Fail(3, "AudioObjectSetPropertyData", uSel, 1);
        EXPECT_THROW(pOut->Start(), clXCoreMiniEngine);
        EXPECT_FALSE(pOut->IsRunning());
    }
    clSimAudio::Fail(3, "AudioDeviceCreateIOProcID", 0, 1);
    EXPECT_THROW(pOut->Start(), clXCoreMiniEngine);
    EXPECT_EQ(0u, clSimAudio::IOProcCount(3));
}

TEST_F(CoreMiniEngine, StopGivesUpOnADeviceThatNeverDrains)
{
    // With manual pace and no period run by the test, the device takes nothing, and Stop() can end
    // only by its own time limit.
    clSimAudio::Configure(Dev(3, "name = A\nrates = 48000\nstreams = out 2\nvirtual = *:s32:2\n"
                                 "physical = *:s24:2\npace = manual"));
    auto pOut = Output(2);
    pOut->SetSampleRate(48000);
    pOut->SetBufferTime(0.01);
    pOut->Start();
    const auto t0 = std::chrono::steady_clock::now();
    pOut->Stop();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound shows that the stop did wait for the device, the upper one that it gave up,
    // with room for a busy machine.
    EXPECT_GE(dSeconds, 2.4);
    EXPECT_LT(dSeconds, 5.0);
    EXPECT_FALSE(clSimAudio::IsRunning(3));
}

TEST_F(CoreMiniEngine, FormatText)
{
    // The text shows the 24 valid bits, not the 32-bit container, and the rate range beside the
    // format does not appear in it.
    AudioStreamRangedDescription f{clSimAudio::ParseFormat("44100:s24in32:2+high"), {0, 0}};
    EXPECT_EQ(clString("44100/24/2 [ SignedInteger AlignedHigh ]"), clCoreMiniEngine::FormatToString(f));
    f.mFormat = clSimAudio::ParseFormat("96000:f64be:8+ni+nm");
    EXPECT_EQ(clString("96000/64/8 [ Float BigEndian NonInterleaved NonMixable ]"),
        clCoreMiniEngine::FormatToString(f));
}

}  // namespace
