/*
 * Takes the ASIO output engine through driver lookup, initialisation, format switches and a start,
 * against a fake driver library. The tests arrange the scene with driver records, the fake's
 * Config and a settings element, then look at the engine's fields, the log and what the fake
 * recorded. Config has to be set before Initialize, because that is when the engine reads rates,
 * channels and sample types. Further tests check which error each failing step gives and that
 * references to the library go away with the engines.
 */
#include <cstring>

#include "AsioFixture.h"

using namespace asio_test;

namespace
{

class AsioSetup : public AsioTest
{
};

// Returns the message of what fn throws, or an empty string if it throws nothing; the table in
// InitFailures relies on the empty string for its case without an exception.
std::string What(const std::function<void()> &fn)
{
    try
    {
        fn();
    }
    catch (const std::exception &x)
    {
        return x.what();
    }
    return "";
}

}   // namespace

TEST_F(AsioSetup, LooksUpDriversFromTheFolder)
{
    // With the record from SetUp this makes five records, of which three are listed: the _x86 name
    // and the record without a display name drop out. Two of the three share the name FakeAsio.so,
    // so the map, keyed by name, has two entries and keeps the display name of the first.
    AddDriver("b.plist", "Zed.so", 1, "Zed Device");
    AddDriver("c.PList", "FakeAsio_x86.so", 2, "Old Device");
    AddDriver("d.plist", "FakeAsio.so", 3, "Second Name");
    std::ofstream(dir.File("e.plist")) << "<plist><dict><key>Name</key><string>NoDisplay</string></dict></plist>";
    clASIOMiniEngine engine;
    engine.DeviceLookup();
    EXPECT_EQ(engine.iDriverCount, 4);
    EXPECT_EQ(engine.DeviceList, (std::vector<clString>{"Fake Device", "Zed Device", "Second Name"}));
    ASSERT_EQ(engine.DeviceMap.size(), 2u);
    EXPECT_EQ(engine.DeviceMap["FakeAsio.so"], clString("Fake Device"));
    EXPECT_TRUE(log.Contains("  ASIO drivers: 5"));
    EXPECT_TRUE(log.Contains("  Found ASIO driver: 'Zed Device' (1,Zed.so)"));
    // A lookup only reads the records; no driver library is loaded for it.
    EXPECT_FALSE(AsioLibWrapper::IsLoaded());
}

TEST_F(AsioSetup, NoDriversAndNoFolder)
{
    // Removes the record written by SetUp, which leaves a folder that exists but is empty.
    std::remove(dir.File("a-fake.plist").c_str());
    clASIOMiniEngine engine;
    // An empty folder lists nothing; initialising then finds no device.
    EXPECT_NO_THROW(engine.DeviceLookup());
    EXPECT_TRUE(engine.DeviceList.empty());
    EXPECT_EQ(What([&] { engine.Initialize("", 2, 0); }), "clASIOMiniEngine::InitAudioBase(): device not found");
    // A folder that cannot be found is an error, unlike an empty one. Initialize does a lookup of
    // its own, so the same message comes out of it.
    setenv(ASIO_DRIVER_FOLDER_ENV, dir.File("missing").c_str(), 1);
    EXPECT_EQ(What([&] { engine.DeviceLookup(); }), "clASIOMiniEngine::DeviceLookup(): lDrvs < 0");
    EXPECT_EQ(What([&] { engine.Initialize("", 2, 0); }), "clASIOMiniEngine::DeviceLookup(): lDrvs < 0");
}

TEST_F(AsioSetup, ChoosesTheDriverAndReadsTheSettings)
{
    AddDriver("0.plist", "AAA_x86", 1, "Hidden");   // first by name, but not listed
    AddDriver("z.plist", "FakeAsio.so", 2, "Duplicate");
    {
        // Default: the smallest listed name; the first record of that name.
        clASIOMiniEngine engine;
        engine.Initialize("", 2, 0);
        EXPECT_TRUE(log.Contains("  Loaded ASIO driver: FakeAsio.so (Fake Device)"));
        // Both records lead to the same library, and the fake counts calls by the record's number.
        // That shows which of the two was taken.
        EXPECT_EQ(fake.Calls(0, FAKE_FACTORY), 1);
        EXPECT_EQ(fake.Calls(2, FAKE_FACTORY), 0);
    }
    // The device setting wins over the name given to Initialize, and it can name a driver that the
    // list leaves out. Loading then fails because the folder has no such file.
    Settings({{"device", "AAA_x86"}});
    clASIOMiniEngine hidden(settings.get());
    // The driver by its name, and the loader's own reason.
    EXPECT_EQ(What([&] { hidden.Initialize("FakeAsio.so", 2, 0); }),
        "clASIOMiniEngine::InitAudioBase(): The ASIO driver \"Hidden\" cannot be loaded: " + std::string(kFakeDir) +
            "/AAA_x86: cannot open shared object file: No such file or directory");

    // A pdm_div of 4 is not accepted: it is logged and 8 is used. Dual wire is likewise logged and
    // left off, so neither stops the initialisation.
    Settings({{"channel_offset", "3"}, {"use_map", "1"}, {"pdm_div", "4"}, {"period_time", "10"},
        {"dualwire", "1"}});
    // Only the first entry changes the eight map places checked below: source 3 goes to 5. Sources
    // 8 and -1 lie outside 0 to 7 and leave them alone, and places without an entry map to
    // themselves.
    AddChannel("3", "5");
    AddChannel("8", "1");
    AddChannel("-1", "1");
    clASIOMiniEngine engine(settings.get());
    engine.Initialize("", 2, 0);
    EXPECT_EQ(engine.lChannelOffset, 3);
    EXPECT_TRUE(engine.bUseMap);
    EXPECT_EQ(engine.iPdmDiv, 8);
    EXPECT_EQ(engine.lPeriodTime, 10);
    EXPECT_EQ(std::vector<int>(engine.iChannelMap, engine.iChannelMap + 8), (std::vector<int>{0, 1, 2, 5, 4, 5, 6, 7}));
    EXPECT_FALSE(engine.bDualWire);
    EXPECT_EQ(engine.uDevChannels, 2u);
    EXPECT_TRUE(log.Contains("# clASIOMiniEngine::InitAudioBase(): invalid value for pdm_div"));
    EXPECT_TRUE(log.Contains("# Dual wire not supported for ASIO"));
    EXPECT_TRUE(log.Contains("  Period time set"));

    // Text where a number belongs is not replaced by a default but throws, and so does a channel
    // element without its attributes.
    Settings({{"channel_offset", "x2"}});
    clASIOMiniEngine bad(settings.get());
    EXPECT_THROW(bad.Initialize("", 2, 0), clXString);
    Settings({});
    settings->AddElement(new clXmlElement("channel"));
    clASIOMiniEngine noSrc(settings.get());
    EXPECT_THROW(noSrc.Initialize("", 2, 0), clException);
}

TEST_F(AsioSetup, DiscoversCapabilitiesRatesAndChannels)
{
    Config().outputs = 4;
    Config().types[0] = ASIOSTInt24LSB;
    Config().ioFormats = 1;
    clASIOMiniEngine engine;
    engine.Initialize("", 2, 0);
    EXPECT_TRUE(engine.bCanSDM);
    EXPECT_TRUE(engine.CanPCM());
    EXPECT_FALSE(engine.GetSDM());
    EXPECT_EQ(engine.RateList, (std::vector<int>{44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000}));
    EXPECT_EQ(engine.ChannelNames, (std::vector<clString>{"Out 1", "Out 2", "Out 3", "Out 4"}));
    EXPECT_EQ(engine.GetBits(), 24u);
    EXPECT_TRUE(log.Contains("  ASIO SampleFormat 17, 24-bit"));
    EXPECT_TRUE(log.Contains("  Default ASIO channels: 2 in / 4 out"));
    EXPECT_TRUE(log.Contains("  ASIO default format is PCM"));

    engine.DiscoverFormats();
    // Eight PCM rates come first, then three DSD rates, so index 8 is the first DSD entry.
    ASSERT_EQ(engine.FormatList.size(), 11u);
    EXPECT_TRUE(engine.FormatList[8].dsd);
    EXPECT_EQ(engine.FormatList[8].rate, 2822400u);
    EXPECT_EQ(engine.FormatList[8].bits, 1u);
    // Probing for DSD switches the driver's format, so it has to be back in PCM afterwards.
    EXPECT_EQ(fake.IoFormat(0), kASIOPCMFormat);
    EXPECT_TRUE(log.Contains("  ASIO DSD format available: 2822400/1/2"));

    // Native DSD: the DSD table, the driver's DSD type.
    EXPECT_TRUE(engine.SetSDM(true));
    EXPECT_EQ(engine.RateList, (std::vector<int>{2822400, 5644800, 11289600}));
    EXPECT_EQ(engine.GetBits(), 1u);
    EXPECT_TRUE(log.Contains("  ASIO DSD format MSB1"));
    EXPECT_TRUE(log.Contains("  ASIO DSD buffer size is in bits"));
    engine.SetSampleRate(5644800);
    EXPECT_EQ(fake.Rate(0), 5644800.0);
    // The result is the mode now in force and not a sign of success: false here means that the
    // switch to PCM worked, while false after SetSDM(true) means that the switch to DSD failed.
    EXPECT_FALSE(engine.SetSDM(false));
    EXPECT_EQ(engine.RateList.size(), 8u);
}

TEST_F(AsioSetup, DriverWithoutIoFormatsAndRefusals)
{
    // A driver that can neither switch its format nor name a single rate.
    Config().ioFormats = 0;
    Config().pcmRateCount = 0;
    clASIOMiniEngine engine;
    // Said of the driver by name, at once, rather than of a rate later.
    EXPECT_EQ(What([&] { engine.Initialize("", 2, 0); }),
        "clASIOMiniEngine::InitAudioBase(): The ASIO driver \"Fake Device\" offers no sampling rates");
    // The exception comes after discovery, so what was found until then, such as the two channel
    // names, can still be read.
    EXPECT_FALSE(engine.CanSDM());
    EXPECT_TRUE(engine.CanPCM());
    EXPECT_TRUE(engine.RateList.empty());
    EXPECT_TRUE(log.Contains("! ASIO: no sampling rates available"));
    EXPECT_EQ(engine.ChannelNames.size(), 2u);
    EXPECT_FALSE(engine.SetSDM(true));
    EXPECT_TRUE(log.Contains("  ASIO failed to change format to DSD"));
    EXPECT_EQ(What([&] { engine.SetSampleRate(44100); }), "clASIOMiniEngine::SetSampleRate(): ASIOSetSampleRate()");
}

TEST_F(AsioSetup, DoPKeepsStreamAndCarrierRatesApart)
{
    Settings({{"pack_sdm", "1"}});
    clASIOMiniEngine engine(settings.get());
    engine.Initialize("", 2, 0);
    EXPECT_TRUE(engine.CanSDM());
    // Initialize may have made such calls already, so the count is taken here and compared after
    // the switch.
    const long lFutures = fake.Calls(0, FAKE_FUTURE);
    EXPECT_TRUE(engine.SetSDM(true));
    EXPECT_EQ(fake.Calls(0, FAKE_FUTURE), lFutures);   // DoP needs no driver switch
    // DoP carries 16 one-bit samples in each PCM frame, so the stream rates are 16 times the
    // carrier rates: 44100 allows 705600, and 2822400 needs a carrier of 176400.
    EXPECT_EQ(engine.RateList.front(), 16 * 44100);
    EXPECT_TRUE(log.Contains("  Rate available: 176400"));
    engine.SetSampleRate(2822400);
    EXPECT_EQ(fake.Rate(0), 176400.0);
    // GetSampleRate reports the stream's rate, while uDevRate holds the carrier rate that the
    // driver runs at.
    EXPECT_EQ(engine.GetSampleRate(), 2822400u);
    EXPECT_EQ(engine.uDevRate, 176400u);
    // Re-initialisation keeps the mode and sets the carrier again.
    engine.Reinitialize();
    EXPECT_TRUE(engine.GetSDM());
    EXPECT_EQ(fake.Rate(0), 176400.0);
}

TEST_F(AsioSetup, InitFailures)
{
    struct Case
    {
        // Number of the fake's operation that is to fail; it becomes one bit of failMask.
        int iOp;
        // Whether the engine gets a settings element or null. This decides what a refused ASIOInit
        // does: with settings Initialize throws, without them it returns normally with nothing
        // discovered.
        bool bSettings;
        const char *cpMessage;
    };
    const Case aCases[] = {
        {FAKE_FACTORY, false, "clASIOMiniEngine::InitAudioBase(): AsioLibWrapper::CreateInstance()"},
        {FAKE_INIT, true, "clASIOMiniEngine::InitAudioBase(): ASIOInit()"},
        {FAKE_GETCHANNELS, false, "clASIOMiniEngine::DiscoverRates(): ASIOGetChannels()"},
        {FAKE_GETCHANNELINFO, false, "clASIOMiniEngine::DiscoverRates(): ASIOGetChannelInfo()"},
        {FAKE_INIT, false, ""},
    };
    for (const auto &c : aCases)
    {
        fake.Reset(0);
        Config().failMask = 1u << c.iOp;
        Settings({});
        {
            // Lives in a block of its own, so that it is destroyed before the checks for leftovers
            // below.
            clASIOMiniEngine engine(c.bSettings ? settings.get() : nullptr);
            EXPECT_EQ(What([&] { engine.Initialize("", 2, 0); }), c.cpMessage) << c.iOp;
            if (!*c.cpMessage)
            {
                // A driver that refuses init on the listing instance: nothing discovered,
                // and nothing can start.
                EXPECT_TRUE(engine.RateList.empty());
                EXPECT_TRUE(engine.ChannelNames.empty());
                EXPECT_THROW(engine.Start(), clXASIOMiniEngine);
            }
        }
        // Whatever was acquired goes with the instance.
        EXPECT_EQ(fake.Alive(), 0);
        // The fixture's handle still has the library open at this point; IsLoaded speaks only of
        // the references taken through the wrapper.
        EXPECT_FALSE(AsioLibWrapper::IsLoaded());
    }
}

TEST_F(AsioSetup, SampleTypesSetTheWordLength)
{
    struct Case
    {
        long lType;
        unsigned uBits;
    };
    // The word length is the number of useful bits, not the size of the container:
    // ASIOSTInt32LSB16 counts as 16, a 32-bit float as 24 and a 64-bit float as 32.
    const Case aCases[] = {{ASIOSTInt16MSB, 16}, {ASIOSTInt32LSB16, 16}, {ASIOSTInt32MSB18, 18},
        {ASIOSTInt32LSB20, 20}, {ASIOSTInt24MSB, 24}, {ASIOSTFloat32LSB, 24}, {ASIOSTInt32LSB24, 24},
        {ASIOSTInt32LSB, 32}, {ASIOSTFloat64MSB, 32}, {ASIOSTDSDInt8MSB1, 7}, {99, 7}};
    clASIOMiniEngine engine;
    for (const auto &c : aCases)
    {
        // 7 is a marker that no real type yields. Types unknown in PCM mode, here a DSD type and
        // 99, must leave it as it was.
        engine.uDevBits = 7;
        engine.LogSampleType(c.lType);
        EXPECT_EQ(engine.uDevBits, c.uBits) << c.lType;
    }
    EXPECT_TRUE(log.Contains("  ASIO SampleFormat 18, 32-bit"));
    engine.bSDM = true;
    // The order matters, as uDevBits is not reset between these cases: the PCM type is unknown in
    // DSD mode and leaves the 8 set by the NER8 case before it.
    const Case aDsd[] = {{ASIOSTDSDInt8LSB1, 1}, {ASIOSTDSDInt8NER8, 8}, {ASIOSTInt32LSB, 8}};
    for (const auto &c : aDsd)
    {
        engine.LogSampleType(c.lType);
        EXPECT_EQ(engine.uDevBits, c.uBits) << c.lType;
    }
    EXPECT_TRUE(log.Contains("  ASIO DSD format NER8"));
    EXPECT_TRUE(log.Contains("  ASIO DSD format unknown"));
}

// A throw-away listing instance (the settings dialog's) next to a live
// output: the library stays loaded and the live driver keeps working.
TEST_F(AsioSetup, ListingInstanceNeverUnloadsALiveDriver)
{
    // The test's own handle would keep the library loaded and so hide an unload that comes too
    // early.
    fake.Close();   // only the outputs hold the library now
    auto pLive = std::make_unique<clASIOMiniEngine>();
    pLive->Initialize("", 2, 0);
    {
        clASIOMiniEngine dialog;
        dialog.DeviceLookup();
        EXPECT_EQ(dialog.DeviceMap.size(), 1u);
    }
    {
        // Another output on the same driver takes a reference of its own.
        clASIOMiniEngine second;
        second.Initialize("", 2, 0);
        // One reference each for the live output and this one; the dialog instance, which only did
        // a lookup, added none.
        EXPECT_EQ(AsioLibWrapper::LoadCount(), 2);
    }
    EXPECT_TRUE(AsioLibWrapper::IsLoaded());
    // RTLD_NOLOAD gives a handle only if the library is loaded already. That handle is a reference
    // too and must be closed, or the last check would still find the library.
    void *p = dlopen(kFakePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(p, nullptr);
    dlclose(p);
    // Takes the live output through a start and a stop, to show that its driver still works after
    // the other two instances are gone.
    pLive->SetSampleRate(48000);
    pLive->SetBufferTime(0.05);
    pLive->Start();
    pLive->Stop();
    pLive.reset();
    EXPECT_FALSE(AsioLibWrapper::IsLoaded());
    // With the last output gone nothing holds the library, so this lookup must come back empty.
    EXPECT_EQ(dlopen(kFakePath.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    // Puts the control handle back as SetUp left it, for TearDown to close.
    fake.Open();
}
