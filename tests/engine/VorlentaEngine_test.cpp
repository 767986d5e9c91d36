// The engine object, its configuration and the rate rules.
#include "EngineTestSupport.h"

#include "dsp/core/DSPOp.h"
#include "support/MediaFiles.h"

using namespace vlt_test;

namespace
{
// Each test gets an empty "engine" element and its own log capture. Both are fixture members, so
// they outlive the engine that a test body builds on a pointer to Config.
class EngineObject : public ::testing::Test
{
protected:
    // Runs before the test body, so the DSP library is set up before an engine exists. The plain
    // TEST cases in this group call only static functions and do without the fixture.
    void SetUp() override { dsp_init(); }
    clMxcsrGuard Mxcsr;
    clLogCapture Log;
    clXmlElement Config{"engine"};
};
}   // namespace

TEST(EngineEnumerations, FilterAndOversamplingMaps)
{
    // Pairs of the number asked for and the number used. Both ends of the range, 0 and 18, pass
    // unchanged; a number outside it becomes 6, and so does 19, although CanFilterConvert knows 19
    // as a filter of its own.
    const std::pair<int, int> aFilter[] = {{-1, 6}, {0, 0}, {18, 18}, {19, 6}, {1000, 6}};
    for (auto [iIn, iOut] : aFilter)
        EXPECT_EQ(clVorlentaEngine::Filter(iIn), iOut) << iIn;
    // The range ends at 14 here, and what lies outside falls back to 0 instead of 6.
    const std::pair<int, int> aOver[] = {{15, 0}, {-5, 0}, {14, 14}, {0, 0}};
    for (auto [iIn, iOut] : aOver)
        EXPECT_EQ(clVorlentaEngine::Oversampling(iIn), iOut) << iIn;
    // Pins the size of the position record, so a member that makes it grow is noticed here.
    EXPECT_EQ(sizeof(clVorlentaEngine::_position_t), 48u);
}

TEST(EngineRateRules, FilterRatePairs)
{
    struct Case
    {
        int iFilter;
        unsigned uIn, uOut;
        bool bOk;
    };
    // The same ratio can suit one filter group and not another, so the rows probe each group's
    // limits. 44100 to 264600 is six times: filter 2 builds it as 2 x 3, filter 16 refuses it as
    // no power of two. 44100 to 132300 is three times: odd and refused by filter 2, but a whole
    // ratio up and accepted by filter 12. A rate of 0 is refused on either side.
    const Case aCases[] = {
        {0, 44100, 44100, true},
        {0, 44100, 88200, false},
        {6, 44100, 48000, true},
        {6, 44100, 44100, true},
        {6, 44100, 705600, true},
        {6, 96000, 44100, true},
        {6, 1, 100001, false},   // reduced denominator above 100000
        {7, 44100, 352800, true},
        {9, 48000, 44100, true},
        {14, 44100, 96000, true},
        {13, 44100, 44100, true},
        {13, 44100, 88200, true},
        {13, 44100, 22050, false},
        {13, 44100, 48000, false},
        {15, 44100, 48000, false},
        {18, 44100, 176400, true},
        {16, 44100, 352800, true},
        {16, 44100, 264600, false},   // six times: not a power of two
        {16, 44100, 44100, false},
        {16, 44100, 96000, false},    // not a whole multiple
        {17, 48000, 96000, true},
        // Multistage filters: whole even ratios made of 3s and 2s, up or down.
        {1, 44100, 88200, true},
        {2, 44100, 264600, true},
        {3, 96000, 48000, true},
        {4, 192000, 32000, true},
        {5, 44100, 705600, true},
        {1, 44100, 44100, false},
        {2, 44100, 132300, false},   // odd
        {5, 44100, 441000, false},   // 10 = 2 x 5: no exact chain
        {3, 44100, 48000, false},
        {4, 48000, 44100, false},
        // Sinc: any change of rate.
        {10, 44100, 48000, true},
        {10, 96000, 44100, true},
        {10, 44100, 44100, false},
        // Polynomial: whole ratios up.
        {11, 44100, 88200, true},
        {12, 44100, 132300, true},
        {11, 44100, 48000, false},
        {12, 88200, 44100, false},
        {11, 44100, 44100, false},
        // The internal fallback builds nothing.
        {19, 44100, 48000, false},
        {6, 0, 44100, false},
        {6, 44100, 0, false},
    };
    // The row's values are streamed because all rows share this one check.
    for (const Case &c : aCases)
        EXPECT_EQ(clVorlentaEngine::CanFilterConvert(c.iFilter, c.uIn, c.uOut), c.bOk)
            << c.iFilter << " " << c.uIn << "->" << c.uOut;
}

TEST_F(EngineObject, InitializeChoosesTheNullOutputAndReadsTheConfiguration)
{
    // More channels than the output gets: 40 is cut to 32 below.
    Config.SetAttribute("channels", "40");
    Config.SetAttribute("sdm_integrator", "7");
    clVorlentaEngine Engine(&Config);
    clString strType;
    // Initialize writes the chosen type back into its argument. Config names no type here, so the
    // caller reads "null" afterwards.
    Engine.Initialize(strType);
    EXPECT_EQ(strType, "null");
    ASSERT_NE(Engine.GetOutput(), nullptr);
    EXPECT_EQ(Engine.GetOutput()->GetChannels(), 32u);
    EXPECT_TRUE(Has(Log, ' ', "Audio engine: null"));
    EXPECT_TRUE(Has(Log, ' ', "DirectSDM enabled"));
    EXPECT_TRUE(Has(Log, ' ', "Automatic rate family disabled"));
    try
    {
        // A plain second call, not a nested one, is already refused: an engine can be initialized
        // once.
        Engine.Initialize(strType);
        FAIL();
    }
    catch (const clXVorlentaEngine &x)
    {
        EXPECT_STREQ(x.what(), "clVorlentaEngine::Initialize(): re-entrancy");
    }
}

TEST_F(EngineObject, ChannelCounts)
{
    // A count of "0" is taken literally and does not mean the default; only a missing attribute
    // gives 2.
    const std::pair<const char *, unsigned> aCases[] = {{"0", 0}, {"6", 6}, {nullptr, 2}};
    for (auto [cpChannels, uExpected] : aCases)
    {
        clXmlElement Element("engine");
        if (cpChannels)
            Element.SetAttribute("channels", cpChannels);
        clVorlentaEngine Engine(&Element);
        clString strType("null");
        Engine.Initialize(strType);
        EXPECT_EQ(Engine.GetOutput()->GetChannels(), uExpected);
    }
}

TEST_F(EngineObject, OutputTypesWithoutAnOutputGiveTheNullOutput)
{
    // Written by the settings dialog, served by no output of this platform.
    for (const char *cpType : {"wasapi", "alsa"})
    {
        clXmlElement Element("engine");
        Element.SetAttribute("type", cpType);
        clVorlentaEngine Engine(&Element);
        clString strType;
        Engine.Initialize(strType);
        // The configured name is handed back unchanged, though the output behind it offers no
        // rates and no SDM.
        EXPECT_EQ(strType, cpType);
        EXPECT_TRUE(Engine.GetOutput()->RateList.empty());
        EXPECT_FALSE(Engine.GetOutput()->CanSDM());
    }
}

// The ASIO output is built; without a driver folder it does not open, and
// the engine stands without it: it takes sources and playlist entries and
// refuses Play with the output's own words.
TEST_F(EngineObject, AsioOutputWithoutDriversLeavesAnEngineThatRefusesPlay)
{
    vlt_test::clTempDir dir;
    // Set before Initialize, which looks for the drivers, and pointing at a folder that is never
    // created in the temporary directory.
    setenv("VLT_ASIO_DRIVERS", dir.File("missing").c_str(), 1);
    Config.SetAttribute("type", "asio");
    clVorlentaEngine Engine(&Config);
    clString strType;
    ASSERT_NO_THROW(Engine.Initialize(strType));
    // The environment belongs to the whole process, so later tests would otherwise see this folder
    // too.
    unsetenv("VLT_ASIO_DRIVERS");
    const std::string strReason = "clASIOMiniEngine::DeviceLookup(): lDrvs < 0";
    // Initialize does not throw for the missing driver but keeps the reason, which is searched for
    // as a part of the text because more may surround it.
    EXPECT_NE(std::string(Engine.GetOutputFailure().c_str()).find(strReason), std::string::npos)
        << Engine.GetOutputFailure().c_str();
    EXPECT_TRUE(Has(Log, '!', "clVorlentaEngine::Initialize(): " + std::string(Engine.GetOutputFailure().c_str())));
    EXPECT_TRUE(Engine.GetOutputRates().empty());

    const std::string strTrack = dir.File("tone.wav");
    // Needs the sox tool: 0.2 seconds at 44100 Hz make a real stereo file of 8820 frames for the
    // playlist to accept.
    vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strTrack) + " synth 0.2 sine 440");
    ASSERT_TRUE(Engine.SetTransport(clVorlentaEngine::TRANSPORT_PLAYLIST, ""));
    EXPECT_TRUE(Engine.PlaylistAddFile(strTrack));
    EXPECT_FALSE(Engine.PlaylistIsEmpty());
    Engine.SetVolume(false, true, -20.0);
    try
    {
        Engine.Play(-1, false);
        FAIL();
    }
    catch (const clXVorlentaEngine &x)
    {
        // Play's message is its own prefix followed by the stored failure, so the user learns why
        // the output is absent and not just that it is.
        EXPECT_EQ(std::string(x.what()), "clVorlentaEngine::Play(): " + std::string(Engine.GetOutputFailure().c_str()));
    }
    EXPECT_EQ(Engine.GetState(), clVorlentaEngine::ENGINE_STOPPED);
}

TEST_F(EngineObject, CallsBeforeInitialize)
{
    clVorlentaEngine Engine(&Config);
    // Play and Stop stand outside any try block: before Initialize they must return quietly, and
    // SetTransport answers false. The queries and switches further down throw instead.
    Engine.Play(-1, false);
    Engine.Stop();
    EXPECT_FALSE(Engine.SetTransport(2, "x.flac"));
    EXPECT_EQ(Engine.GetState(), clVorlentaEngine::ENGINE_STOPPED);
    // The ignored Play leaves no trace in the log either.
    EXPECT_FALSE(HasPrefix(Log, '&', "Play"));
    try
    {
        Engine.GetSampleRate();
        FAIL();
    }
    catch (const clXVorlentaEngine &x)
    {
        EXPECT_STREQ(x.what(), "clVorlentaEngine::GetSampleRate(): AEngine == NULL");
    }
    EXPECT_THROW(Engine.GetSDM(), clXVorlentaEngine);
    EXPECT_THROW(Engine.SetAutoSDM(true), clXVorlentaEngine);
}

TEST_F(EngineObject, ControlErrorsCarryTheOperationsPrefix)
{
    clVorlentaEngine Engine(&Config);
    clString strType;
    Engine.Initialize(strType);
    try
    {
        // An output exists by now but no source was set, so this is a different refusal from the
        // one without an output.
        Engine.Play(-1, false);
        FAIL();
    }
    catch (const clXVorlentaEngine &x)
    {
        EXPECT_STREQ(x.what(), "clVorlentaEngine::Play(): Transport == NULL");
    }
    try
    {
        Engine.SetConvolution(2);
        FAIL();
    }
    catch (const clXVorlentaEngine &x)
    {
        EXPECT_STREQ(x.what(), "clVorlentaEngine::SetConvolution(): unknown convolution value");
    }
    // The value is checked before anything is logged, so a refused one leaves no line claiming
    // that it was set.
    EXPECT_FALSE(HasPrefix(Log, ' ', "Set convolution"));
    // The return value is the state in force, not the one asked for: the request was on, the
    // answer is off.
    EXPECT_FALSE(Engine.Conv(true));
    EXPECT_TRUE(Has(Log, '&', "Convolution disabled"));
    // The null output takes no DSD: automatic switching stays off.
    EXPECT_FALSE(Engine.SetAutoSDM(true));
    EXPECT_FALSE(HasPrefix(Log, ' ', "AutoSDM"));
    // ... and refuses DSD mode: the engine reports the mode in force.
    EXPECT_FALSE(Engine.SetSDM(true));
    EXPECT_TRUE(Has(Log, ' ', "Audio engine PCM mode enabled"));
    EXPECT_FALSE(Engine.SetTransport(3, "x.dsf"));
    // A failed SetTransport answers false without throwing and leaves no transport behind, yet the
    // request itself is logged.
    EXPECT_EQ(Engine.GetTransport(), nullptr);
    EXPECT_TRUE(Has(Log, '&', "Set transport (3): x.dsf"));
}

TEST_F(EngineObject, VolumeControlSwitchAndCeiling)
{
    struct Case
    {
        const char *cpLimit;
        const char *cpMin;
        bool bControl;
    };
    // A minimum of 0.5 lies above the limit of 0 and leaves no range to control, so volume control
    // is switched off. Without a minimum, or with -60 below -3, it stays on.
    const Case aCases[] = {{"0", "0.5", false}, {"0", nullptr, true}, {"-3", "-60", true}};
    for (const Case &c : aCases)
    {
        // A capture for each case, so that the "disabled" line of the first case cannot count for
        // the later ones.
        clLogCapture CaseLog;
        clXmlElement Element("engine");
        Element.SetAttribute("volume_limit", c.cpLimit);
        if (c.cpMin)
            Element.SetAttribute("volume_min", c.cpMin);
        clVorlentaEngine Engine(&Element);
        clString strType;
        Engine.Initialize(strType);
        // Comparing the two flags checks both that the line appears when it should and that it is
        // absent otherwise.
        EXPECT_EQ(Has(CaseLog, ' ', "Volume control disabled"), !c.bControl) << c.cpLimit;
        EXPECT_TRUE(Has(CaseLog, ' ', std::string("Volume limit: ") + c.cpLimit));
    }
}

TEST(EngineConversion, TwentyBitTruncationOfTheMQAFilter)
{
    struct Case
    {
        int iWord;
        unsigned uBits;
        double dValue;
    };
    // Words sit right-aligned in the int, and only the top 20 bits of a longer one count.
    // 0x7FFFFFFF becomes 0x7FFFF000, and divided by 2^31 that is 524287 / 524288; the 24-bit
    // 0x7FFFFF becomes 0x7FFFF0 and, divided by 2^23, gives the same value.
    const Case aCases[] = {
        {0x7FFFFFFF, 32, 524287.0 / 524288.0},   // the low 12 bits go
        {static_cast<int>(0x80000000), 32, -1.0},
        {0x00000FFF, 32, 0.0},
        {0x007FFFFF, 24, 524287.0 / 524288.0},   // the low 4 bits go
        {-0x00800000, 24, -1.0},
        {0x0000000F, 24, 0.0},
        {0x4000, 16, 0.5},                       // 16-bit words are not touched
        {-1, 16, -1.0 / 32768.0},
    };
    for (const Case &c : aCases)
    {
        // 99 lies far outside full scale, so an output that was never written cannot pass.
        double d = 99.0;
        clVorlentaEngine::ConvertTruncated20(&d, &c.iWord, 1, c.uBits);
        // Exact comparison works because every expected value is a multiple of 2^-19, which a
        // double holds without rounding.
        EXPECT_EQ(d, c.dValue) << c.iWord << " " << c.uBits;
    }
}
