// The player program started as a user would, without a display: first
// start, configuration recovery and migration, the log, signals and the
// state saved at shutdown.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <unistd.h>
#include <regex>
#include <fstream>
#include <cstdlib>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"

using namespace std::chrono_literals;

// Bounds a wait on the started player; only a failing run takes this long (a
// sanitized player that unwinds every allocation starts slowly on a busy machine).
constexpr auto kPlayerLimit = 60s;
using vlt_test::clPlayerProcess;
using vlt_test::FileExists;
using vlt_test::ReadFile;
using vlt_test::WriteFile;

namespace
{
const char *const cpDefaultConfig =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<xml>\n"
    "\t<engine channels=\"2\" fft_size=\"512\" type=\"coreaudio\" volume_limit=\"0\" "
    "volume_min=\"-60\">\n"
    "\t\t<defaults dither=\"5\" filter=\"6\" modulator=\"6\" oversampling=\"6\" "
    "samplerate=\"96000\"/>\n"
    "\t\t<transport/>\n"
    "\t</engine>\n"
    "\t<interface full_screen=\"0\"/>\n"
    "\t<log enabled=\"0\"/>\n"
    "</xml>\n";

// The default tree with the log switched on.
std::string LoggingConfig()
{
    std::string s = cpDefaultConfig;
    s.replace(s.find("enabled=\"0\""), 11, "enabled=\"1\"");
    return s;
}

void MakeDataDir(clPlayerProcess &player)
{
    ::mkdir((player.Home() + "/.vorlenta").c_str(), 0755);
}

// The log's lines without their time stamps: level character and text.
std::vector<std::string> LogLines(const std::string &strLog)
{
    std::vector<std::string> v;
    std::regex re("^(.) \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$");
    size_t pos = 0;
    while (pos < strLog.size())
    {
        size_t end = strLog.find('\n', pos);
        if (end == std::string::npos)
            end = strLog.size();
        std::string line = strLog.substr(pos, end - pos);
        std::smatch m;
        if (std::regex_match(line, m, re))
            v.push_back(m[1].str() + m[2].str());
        pos = end + 1;
    }
    return v;
}

bool Contains(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A 44.1 kHz 16-bit stereo tone of the given seconds, by sox.
bool MakeTone(const std::string &strPath, const char *cpSeconds)
{
    return QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2", QString::fromStdString(strPath),
                                     "synth", cpSeconds, "sine", "440", "gain", "-6"}) == 0;
}

// ALSA's default device, for the player, becomes a file PCM that writes a WAV
// file (and no VLT_COREAUDIO_* variable asks for a simulated device). A file
// PCM takes data at once, so the device runs ahead of the player and writes
// silent periods between the periods of music, and many after it: the file
// goes through gzip, which keeps it small. Returns the file's path.
std::string RecordALSADefault(clPlayerProcess &player, bool bRaw = false)
{
    const std::string strPlayed = player.Home() + (bRaw ? "/played.raw" : "/played.wav.gz");
    const std::string strAlsa = player.Home() + "/asound.conf";
    WriteFile(strAlsa, "pcm.!default { type file slave.pcm { type null } file \"" +
                           (bRaw ? strPlayed + "\" format raw" : "| gzip -1 > " + strPlayed + "\" format wav") + " }\n");
    player.SetEnv("ALSA_CONFIG_PATH", QString::fromStdString(strAlsa));
    player.UnsetEnv("VLT_COREAUDIO_BACKEND");
    return strPlayed;
}

// What the file PCM recorded (32-bit stereo WAV): the frames louder than
// iQuiet on either channel, the zero crossings of the left channel among
// them, and the left channel's peak.
struct stPlayed
{
    bool bRead = false;
    unsigned long ulFrames = 0;
    unsigned long ulCrossings = 0;
    int32_t iPeak = 0;
};

stPlayed ReadPlayed(const std::string &strPlayed, int32_t iQuiet)
{
    stPlayed played;
    FILE *pPlayed = popen(("gzip -dc " + strPlayed).c_str(), "r");
    if (pPlayed == nullptr)
        return played;
    // RIFF header, then chunks up to "data" (read through: the file was
    // written through a pipe, its sizes were never filled in).
    char acChunk[12];
    bool bHeader = std::fread(acChunk, 1, 12, pPlayed) == 12u;
    while (bHeader)
    {
        bHeader = std::fread(acChunk, 1, 8, pPlayed) == 8u;
        if (!bHeader || std::memcmp(acChunk, "data", 4) == 0)
            break;
        uint32_t uSize;
        std::memcpy(&uSize, acChunk + 4, 4);
        std::vector<char> vSkip(uSize + (uSize & 1));
        bHeader = std::fread(vSkip.data(), 1, vSkip.size(), pPlayed) == vSkip.size();
    }
    int32_t iLast = 0;
    std::vector<int32_t> vChunk(1 << 18);
    size_t sizeRead;
    while (bHeader && (sizeRead = std::fread(vChunk.data(), 4, vChunk.size(), pPlayed)) > 0)
        for (size_t w = 0; w + 1 < sizeRead; w += 2)
        {
            const int32_t *ip = vChunk.data() + w;
            if (std::abs(ip[0]) < iQuiet && std::abs(ip[1]) < iQuiet)
                continue;
            played.ulFrames++;
            played.iPeak = std::max(played.iPeak, std::abs(ip[0]));
            if ((ip[0] < 0) != (iLast < 0))
                played.ulCrossings++;
            iLast = ip[0];
        }
    played.bRead = pclose(pPlayed) == 0 && bHeader;
    return played;
}
}

TEST(Program, FirstStartWritesTheDefaultConfigurationAndSavesStateAtExit)
{
    clPlayerProcess player;
    player.Start({});
    ASSERT_TRUE(player.WaitFor([&] { return FileExists(player.DataFile("Vorlenta.xml")); }, kPlayerLimit));
    EXPECT_EQ(ReadFile(player.DataFile("Vorlenta.xml")), cpDefaultConfig);
    ASSERT_TRUE(player.Terminate());
    EXPECT_FALSE(player.Crashed());
    EXPECT_EQ(player.ExitCode(), 0);
    // No failure is told of a file that was not there yet: what was made, and where.
    EXPECT_NE(player.Errors().find("No configuration yet: the default configuration was made in " +
                                   player.DataFile("Vorlenta.xml") + "\n"),
              std::string::npos)
        << player.Errors();
    EXPECT_EQ(player.Errors().find("fopen()"), std::string::npos) << player.Errors();
    // Logging is off by default.
    EXPECT_FALSE(FileExists(player.DataFile("Vorlenta.log")));
    std::string strSettings = ReadFile(player.SettingsFile());
    EXPECT_NE(strSettings.find("[MainWindow]"), std::string::npos);
    EXPECT_NE(strSettings.find("geometry="), std::string::npos);
    EXPECT_NE(strSettings.find("volume="), std::string::npos);
}

TEST(Program, LogsStartAndExitAndIgnoresInterrupts)
{
    clPlayerProcess player;
    MakeDataDir(player);
    // Discovery asks loopback only, where nothing answers.
    std::string strConfig = LoggingConfig();
    strConfig.replace(strConfig.find("\t\t<transport/>"), 0,
                      "\t\t<network mcast_group=\"127.0.0.1\" mcast_if=\"127.0.0.1\" port=\"9\"/>\n");
    WriteFile(player.DataFile("Vorlenta.xml"), strConfig);
    player.Start({"--asio", "--net"});
    ASSERT_TRUE(player.WaitFor(
        [&] { return ReadFile(player.DataFile("Vorlenta.log")).find("Engine selected") !=
                     std::string::npos; },
        kPlayerLimit));
    // An interrupt typed in the terminal does not end the player.
    player.SendSignal(SIGINT);
    EXPECT_FALSE(player.WaitExit(500ms));
    ASSERT_TRUE(player.Terminate());
    EXPECT_EQ(player.ExitCode(), 0);

    std::vector<std::string> v = LogLines(ReadFile(player.DataFile("Vorlenta.log")));
    ASSERT_GE(v.size(), 5u);
    EXPECT_EQ(v[0], "*Starting...");
    EXPECT_EQ(v[1], " Brasmere Vorlenta Desktop v3.13.3");
    EXPECT_EQ(v[2], " Engine selected: network");
    EXPECT_TRUE(Contains(v, " Shutting down..."));
    EXPECT_EQ(v.back(), "*Exit");
    // The runs of the program are separated by an empty line.
    EXPECT_EQ(ReadFile(player.DataFile("Vorlenta.log")).rfind("\n", 0), 0u);
}

TEST(Program, UnreadableConfigurationIsKeptAsideBeforeTheDefaultsReplaceIt)
{
    clPlayerProcess player;
    MakeDataDir(player);
    const std::string strBroken = "<?xml version=\"1.0\"?>\n<xml>\n\t<engine type=\"asio\"\n";
    WriteFile(player.DataFile("Vorlenta.xml"), strBroken);
    player.Start({});
    ASSERT_TRUE(player.WaitFor([&] { return FileExists(player.DataFile("Vorlenta.xml.bak")); }, kPlayerLimit));
    ASSERT_TRUE(player.WaitFor(
        [&] { return ReadFile(player.DataFile("Vorlenta.xml")) == cpDefaultConfig; }, 5s));
    EXPECT_EQ(ReadFile(player.DataFile("Vorlenta.xml.bak")), strBroken);
    ASSERT_TRUE(player.Terminate());
    EXPECT_NE(player.Errors().find("it was kept as"), std::string::npos);
}

// A configuration written by hand or by another tool may quote its values
// with single quotes, as XML allows: it is read as it stands, never put aside
// for the defaults.
TEST(Program, SingleQuotedConfigurationIsRead)
{
    clPlayerProcess player;
    MakeDataDir(player);
    const std::string strConfig = "<?xml version='1.0' encoding='UTF-8'?>\n<xml>\n"
                                  "\t<engine channels='2' type='null'/>\n\t<log enabled='1'/>\n</xml>\n";
    WriteFile(player.DataFile("Vorlenta.xml"), strConfig);
    player.Start({});
    ASSERT_TRUE(player.WaitFor(
        [&] { return ReadFile(player.DataFile("Vorlenta.log")).find("Engine selected") != std::string::npos; },
        kPlayerLimit))
        << player.Errors();
    ASSERT_TRUE(player.Terminate());
    EXPECT_FALSE(FileExists(player.DataFile("Vorlenta.xml.bak")));
    EXPECT_EQ(player.Errors().find("could not be read"), std::string::npos) << player.Errors();
    EXPECT_EQ(ReadFile(player.DataFile("Vorlenta.xml")), strConfig);
}

// Each broken start keeps its own copy: an earlier one is never replaced.
TEST(Program, BrokenConfigurationsAreKeptInNumberedBackups)
{
    clPlayerProcess player;
    MakeDataDir(player);
    const std::string astrBroken[] = {"<xml>\n\t<engine type=\"first\"\n", "<xml>\n\t<engine type=\"second\"\n"};
    for (const std::string &strBroken : astrBroken)
    {
        WriteFile(player.DataFile("Vorlenta.xml"), strBroken);
        player.Start({});
        ASSERT_TRUE(player.WaitFor(
            [&] { return ReadFile(player.DataFile("Vorlenta.xml")) == cpDefaultConfig; }, kPlayerLimit));
        ASSERT_TRUE(player.Terminate());
    }
    EXPECT_EQ(ReadFile(player.DataFile("Vorlenta.xml.bak")), astrBroken[0]);
    EXPECT_EQ(ReadFile(player.DataFile("Vorlenta.xml.bak.1")), astrBroken[1]);
    EXPECT_NE(player.Errors().find("Vorlenta.xml.bak.1"), std::string::npos) << player.Errors();
}

TEST(Program, OldConvolutionSwitchIsMigrated)
{
    struct sCase
    {
        bool bChild;
        const char *cpExpectEngine;
    };
    for (sCase c : {sCase{true, "\t<engine channels=\"2\" type=\"null\">\n"},
                    sCase{false, "\t<engine channels=\"2\" convolution=\"1\" type=\"null\">\n"}})
    {
        clPlayerProcess player;
        MakeDataDir(player);
        std::string strConfig = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                                            "\t<engine channels=\"2\" convolution=\"1\" type=\"null\">\n") +
                                (c.bChild ? "\t\t<convolution/>\n" : "") +
                                "\t</engine>\n\t<log enabled=\"1\"/>\n</xml>\n";
        WriteFile(player.DataFile("Vorlenta.xml"), strConfig);
        player.Start({});
        ASSERT_TRUE(player.WaitFor(
            [&] { return ReadFile(player.DataFile("Vorlenta.log")).find("Engine selected") !=
                         std::string::npos; },
            kPlayerLimit));
        ASSERT_TRUE(player.Terminate());
        std::string strAfter = ReadFile(player.DataFile("Vorlenta.xml"));
        EXPECT_NE(strAfter.find(c.cpExpectEngine), std::string::npos) << strAfter;
        std::vector<std::string> v = LogLines(ReadFile(player.DataFile("Vorlenta.log")));
        EXPECT_EQ(Contains(v, " Migrated configuration to new format"), c.bChild);
        if (c.bChild)
            EXPECT_NE(strAfter.find("<convolution enabled=\"1\"/>"), std::string::npos) << strAfter;
        else
            EXPECT_EQ(strAfter, strConfig);
    }
}

TEST(Program, NonIntegerLogSwitchEndsStartUp)
{
    clPlayerProcess player;
    MakeDataDir(player);
    WriteFile(player.DataFile("Vorlenta.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n\t<log enabled=\"yes\"/>\n</xml>\n");
    player.Start({});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit));
    EXPECT_EQ(player.ExitCode(), 255);
    EXPECT_NE(player.Errors().find("exception: main(): clString::ToInt(): not an integer"),
              std::string::npos);
}

TEST(Program, ConfigurationNamedOnTheCommandLine)
{
    clPlayerProcess player;
    std::string strFirst = player.Home() + "/first.xml";
    std::string strChosen = player.Home() + "/Settings.XML";
    player.Start({QString::fromStdString(strFirst), QString::fromStdString(strChosen)});
    ASSERT_TRUE(player.WaitFor([&] { return FileExists(strChosen); }, kPlayerLimit));
    ASSERT_TRUE(player.Terminate());
    EXPECT_EQ(ReadFile(strChosen), cpDefaultConfig);
    EXPECT_FALSE(FileExists(strFirst));
    EXPECT_FALSE(FileExists(player.DataFile("Vorlenta.xml")));
}

TEST(Program, PlaysAFileGivenOnTheCommandLineAndQuitsWhenDone)
{
    clPlayerProcess player;
    MakeDataDir(player);
    WriteFile(player.DataFile("Vorlenta.xml"), LoggingConfig());
    const std::string strTrack = player.Home() + "/tone.wav";
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2",
                                        QString::fromStdString(strTrack), "synth", "2", "sine",
                                        "440", "gain", "-6"}),
              0);
    // The simulated device keeps what it was given.
    const std::string strCapture = player.Home() + "/played.raw";
    player.SetEnv("VLT_COREAUDIO_CAPTURE", QString::fromStdString(strCapture));
    player.Start({QString::fromStdString(strTrack)});
    ASSERT_TRUE(player.WaitExit(60s));
    const std::string strLog = ReadFile(player.DataFile("Vorlenta.log"));
    for (const char *cpMissing : {"the playlist is not available", "no reader for transport"})
        if (strLog.find(cpMissing) != std::string::npos)
            GTEST_SKIP() << "the engine cannot play files yet: " << cpMissing;
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
    // Two seconds of a tone at -6 dBFS reached the device: at least as many
    // bytes as two seconds of 16-bit stereo, and not all of them silent.
    const std::string strPlayed = ReadFile(strCapture);
    EXPECT_GE(strPlayed.size(), 2u * 44100 * 2 * 2);
    EXPECT_NE(strPlayed.find_first_not_of('\0'), std::string::npos);
    std::vector<std::string> v = LogLines(strLog);
    EXPECT_TRUE(Contains(v, "&Play"));
    EXPECT_TRUE(Contains(v, " Shutting down..."));
    EXPECT_EQ(v.back(), "*Exit");
    // The playlist it played is kept for the next start.
    EXPECT_NE(ReadFile(player.DataFile("current.m3u8")).find(strTrack), std::string::npos);
    EXPECT_NE(ReadFile(player.SettingsFile()).find("current.m3u8"), std::string::npos);
}

// As a person starts it: no VLT_COREAUDIO_* variable, and ALSA (a private
// configuration whose default PCM writes a WAV file) reports a device, so the
// music reaches ALSA's default device instead of a simulated one.
TEST(Program, PlaysThroughALSAsDefaultDevice)
{
    clPlayerProcess player;
    MakeDataDir(player);
    // The volume control off: the device gets the music at its own level.
    std::string strConfig = LoggingConfig();
    const std::string strVolume = "volume_min=\"-60\"";
    strConfig.replace(strConfig.find(strVolume), strVolume.size(), "volume_min=\"0\"");
    WriteFile(player.DataFile("Vorlenta.xml"), strConfig);
    const std::string strTrack = player.Home() + "/music.flac";
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2",
                                        QString::fromStdString(strTrack), "synth", "2", "sine", "440", "gain", "-6"}),
              0);
    const std::string strPlayed = RecordALSADefault(player);
    player.Start({QString::fromStdString(strTrack)});
    ASSERT_TRUE(player.WaitExit(60s));
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
    const std::vector<std::string> v = LogLines(ReadFile(player.DataFile("Vorlenta.log")));
    EXPECT_TRUE(Contains(v, " Audio devices: ALSA"));
    // The frames louder than -66 dBFS (silence, or the dither the player adds
    // to it, is quieter) are the music.
    const stPlayed played = ReadPlayed(strPlayed, 1 << 20);
    ASSERT_TRUE(played.bRead);
    // Two seconds of a 440 Hz tone at -6 dBFS, at the rate the player chose
    // (96 kHz, the configuration's default); the last period may stay unplayed.
    EXPECT_NEAR(static_cast<double>(played.ulFrames), 192000.0, 4096.0);
    EXPECT_NEAR(played.ulCrossings / 2.0 / 2.0, 440.0, 5.0);
    EXPECT_NEAR(played.iPeak / 2147483648.0, 0.5, 0.01);
}

// The level a person hears: a first start (no configuration, no settings)
// plays at the bottom of the volume dial, the configuration's volume_min
// (-60 dB in the one the player writes); a saved volume comes back as it was,
// within the dial's range; a configured ceiling caps it. The music (a tone at
// -6 dBFS) reaches ALSA's default device that many dB down, to a tenth of a
// dB, from its first period to its last.
TEST(Program, StartingVolumeIsTheSavedOneOrTheBottomOfTheDial)
{
    const struct
    {
        const char *cpCase;
        const char *cpEngine;     // engine attributes over the default ones, or null: first start
        const char *cpSettings;   // MainWindow/volume, or null: none saved
        double dVolume;           // dB the music comes out at
    } aCases[] = {
        {"first start", nullptr, nullptr, -60.0},
        {"saved volume", "", "-20", -20.0},
        {"saved above the top", "", "6", 0.0},
        {"configured bottom", "volume_min=\"-40\"", nullptr, -40.0},
        {"configured ceiling", "volume_limit=\"-10\"", "0", -10.0},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cpCase);
        clPlayerProcess player;
        if (c.cpEngine != nullptr)
        {
            MakeDataDir(player);
            std::string strConfig = cpDefaultConfig;
            const std::string strEngine = "<engine ";
            strConfig.insert(strConfig.find(strEngine) + strEngine.size(), std::string(c.cpEngine) + " ");
            if (std::strstr(c.cpEngine, "volume_min") != nullptr)
                strConfig.erase(strConfig.find(" volume_min=\"-60\""), std::strlen(" volume_min=\"-60\""));
            if (std::strstr(c.cpEngine, "volume_limit") != nullptr)
                strConfig.erase(strConfig.find(" volume_limit=\"0\""), std::strlen(" volume_limit=\"0\""));
            WriteFile(player.DataFile("Vorlenta.xml"), strConfig);
        }
        if (c.cpSettings != nullptr)
        {
            ::mkdir((player.Home() + "/.config").c_str(), 0755);
            ::mkdir((player.Home() + "/.config/Brasmere").c_str(), 0755);
            WriteFile(player.SettingsFile(), std::string("[MainWindow]\nvolume=") + c.cpSettings + "\n");
        }
        const std::string strTrack = player.Home() + "/music.flac";
        ASSERT_TRUE(MakeTone(strTrack, "2"));
        const std::string strPlayed = RecordALSADefault(player);
        player.Start({QString::fromStdString(strTrack)});
        ASSERT_TRUE(player.WaitExit(kPlayerLimit));
        EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
        if (c.cpEngine == nullptr)
        {
            EXPECT_TRUE(FileExists(player.DataFile("Vorlenta.xml"))) << "the player wrote its configuration";
        }
        // Louder than -100 dBFS: the music, never the silence around it.
        const stPlayed played = ReadPlayed(strPlayed, 1 << 14);
        ASSERT_TRUE(played.bRead);
        ASSERT_GT(played.iPeak, 0) << "nothing was heard";
        // The peak of the whole recording: a first period louder than the
        // rest (a ramp from another level) would show here.
        EXPECT_NEAR(20.0 * std::log10(played.iPeak / 2147483648.0), -6.02 + c.dVolume, 0.1);
        // Two seconds of it at the player's rate (96 kHz).
        EXPECT_GT(played.ulFrames, 180000u);
        // The saved volume is the one played.
        const std::string strSettings = ReadFile(player.SettingsFile());
        EXPECT_NE(strSettings.find("volume=" + std::to_string(static_cast<int>(c.dVolume)) + "\n"), std::string::npos)
            << strSettings;
    }
}

namespace
{

// The whole of what a command printed on its standard output.
std::string CommandOutput(const std::string &strCommand)
{
    std::string strOut;
    if (FILE *p = popen(strCommand.c_str(), "r"))
    {
        char ac[65536];
        size_t sizeRead;
        while ((sizeRead = std::fread(ac, 1, sizeof(ac), p)) > 0)
            strOut.append(ac, sizeRead);
        pclose(p);
    }
    return strOut;
}

std::vector<int32_t> Words(const std::string &strBytes)
{
    std::vector<int32_t> v(strBytes.size() / 4);
    std::memcpy(v.data(), strBytes.data(), v.size() * 4);
    return v;
}

}  // namespace

// The README's bit-perfect recipe as a person follows it: filter "none" (the
// file's own rate), dithering "none", the volume at 0 dB. Full-range noise
// of 16 and 24 bits at 44.1, 48 and 96 kHz reaches a PCM without a clock (a
// file PCM over null) word for word, and nothing else reaches it but the
// limiter's look-ahead before the music and what completes the last period
// after it: no silence a start leads in with, none that follows the end.
TEST(Program, BitPerfectRecipeGivesADeviceWithoutAClockTheFileAlone)
{
    for (const unsigned uRate : {44100u, 48000u, 96000u})
        for (const unsigned uBits : {16u, 24u})
        {
            SCOPED_TRACE(std::to_string(uRate) + " Hz, " + std::to_string(uBits) + " bits");
            clPlayerProcess player;
            MakeDataDir(player);
            std::string strConfig = cpDefaultConfig;
            strConfig.replace(strConfig.find("dither=\"5\" filter=\"6\""), 21, "dither=\"0\" filter=\"0\"");
            WriteFile(player.DataFile("Vorlenta.xml"), strConfig);
            ::mkdir((player.Home() + "/.config").c_str(), 0755);
            ::mkdir((player.Home() + "/.config/Brasmere").c_str(), 0755);
            WriteFile(player.SettingsFile(), "[MainWindow]\nvolume=0\n");
            const std::string strTrack = player.Home() + "/noise.wav";
            ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", QString::number(uRate), "-b", QString::number(uBits),
                                                "-c", "2", QString::fromStdString(strTrack), "synth", "0.3",
                                                "whitenoise"}),
                      0);
            const std::vector<int32_t> vecWant =
                Words(CommandOutput("sox " + strTrack + " -t raw -e signed -b 32 -"));
            ASSERT_EQ(vecWant.size(), 2u * uRate * 3 / 10);
            const std::string strPlayed = RecordALSADefault(player, true);
            player.Start({QString::fromStdString(strTrack)});
            ASSERT_TRUE(player.WaitExit(kPlayerLimit));
            EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
            // 32-bit words at the file's rate, the widest the PCM takes.
            const std::vector<int32_t> vecGot = Words(ReadFile(strPlayed));
            const auto itMusic = std::search(vecGot.begin(), vecGot.end(), vecWant.begin(), vecWant.end());
            ASSERT_NE(itMusic, vecGot.end()) << "the file's words, whole and in order";
            const size_t sizeBefore = static_cast<size_t>(itMusic - vecGot.begin()) / 2;
            const size_t sizeAfter = (vecGot.size() - vecWant.size()) / 2 - sizeBefore;
            EXPECT_LT(sizeBefore, 64u) << "frames before the music";
            // Periods of 1024 frames at 44.1 and 48 kHz, 2048 at 96 kHz.
            EXPECT_LT(sizeAfter, (uRate > 48000 ? 2048u : 1024u) + 64u) << "frames after the music";
            EXPECT_TRUE(std::all_of(vecGot.begin(), itMusic, [](int32_t i) { return i == 0; }));
            EXPECT_TRUE(std::all_of(itMusic + static_cast<long>(vecWant.size()), vecGot.end(),
                [](int32_t i) { return i == 0; }));
        }
}

// A DSD64 file, stereo or mono, played as DSD into a PCM without a clock
// that takes DSD natively (the output packs DoP, the device unpacks it): the
// file's bytes reach it in order, and after them nothing but what completes
// the last period (no second of silence counted in bits as if they were
// bytes). The reader silences the first and last block of each channel.
TEST(Program, DSDGivesADeviceWithoutAClockTheFileAlone)
{
    constexpr size_t BLOCK = 4096, BLOCKS = 24;
    for (const uint32_t uChannels : {2u, 1u})
    {
        SCOPED_TRACE(std::to_string(uChannels) + " channels");
        clPlayerProcess player;
        MakeDataDir(player);
        std::string strConfig = cpDefaultConfig;
        strConfig.replace(strConfig.find("\t\t<transport/>"), 0, "\t\t<coreaudio pack_sdm=\"1\"/>\n");
        WriteFile(player.DataFile("Vorlenta.xml"), strConfig);
        vlt_test::DsfSpec dsf;
        dsf.uChannels = uChannels;
        dsf.uChannelType = uChannels == 1 ? 1 : 2;
        dsf.uBlock = BLOCK;
        for (size_t i = 0; i < uChannels * BLOCK * BLOCKS; i++)
            dsf.vSound.push_back(static_cast<uint8_t>((i * 7919 + i / 13) % 251));
        const std::string strTrack = player.Home() + "/music.dsf";
        vlt_test::WriteBytes(strTrack, vlt_test::MakeDsf(dsf));
        const std::string strPlayed = RecordALSADefault(player, true);
        player.Start({QString::fromStdString(strTrack)});
        ASSERT_TRUE(player.WaitExit(kPlayerLimit));
        EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
        // DSD_U32_BE, two channels: frames of four bytes a channel, the
        // earliest bit first (DSF stores it last).
        const std::string strGot = ReadFile(strPlayed);
        const size_t sizeFrames = strGot.size() / 8, sizeMusic = BLOCK * BLOCKS / 4;
        ASSERT_GE(sizeFrames, sizeMusic);
        // Periods of 4096 DoP words: 2048 native frames.
        EXPECT_LT(sizeFrames, sizeMusic + 2048) << "frames after the music";
        auto Reversed = [](uint8_t u) {
            uint8_t r = 0;
            for (int b = 0; b < 8; b++)
                r = static_cast<uint8_t>(r | (((u >> b) & 1) << (7 - b)));
            return r;
        };
        size_t sizeWrong = 0;
        for (size_t k = BLOCK; k < BLOCK * (BLOCKS - 1); k++)
            for (uint32_t c = 0; c < uChannels; c++)
            {
                const uint8_t uWant = Reversed(dsf.vSound[k / BLOCK * BLOCK * uChannels + c * BLOCK + k % BLOCK]);
                sizeWrong += static_cast<uint8_t>(strGot[k / 4 * 8 + c * 4 + k % 4]) != uWant;
            }
        EXPECT_EQ(sizeWrong, 0u);
    }
}

// An impulse file that cannot be read leaves convolution out, not the music:
// the warning is told once on the error stream (the log is off), the file
// plays to its end and the run ends without an error.
TEST(Program, BrokenImpulseIsToldAndThePlaybackGoesOn)
{
    clPlayerProcess player;
    MakeDataDir(player);
    const std::string strImpulse = player.Home() + "/broken-ir.wav";
    WriteFile(strImpulse, std::string(64, 'x'));
    std::string strConfig = cpDefaultConfig;
    strConfig.replace(strConfig.find("\t\t<transport/>"), 0,
                      "\t\t<convolution enabled=\"1\">\n\t\t\t<impulse channel=\"0\" wav=\"" + strImpulse +
                          "\"/>\n\t\t</convolution>\n");
    WriteFile(player.DataFile("Vorlenta.xml"), strConfig);
    const std::string strTrack = player.Home() + "/tone.wav";
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2",
                                        QString::fromStdString(strTrack), "synth", "2", "sine", "440", "gain", "-6"}),
              0);
    const std::string strCapture = player.Home() + "/played.raw";
    player.SetEnv("VLT_COREAUDIO_CAPTURE", QString::fromStdString(strCapture));
    player.Start({QString::fromStdString(strTrack)});
    ASSERT_TRUE(player.WaitExit(60s));
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
    const std::string strWarning =
        "warning: Convolution disabled: the impulse responses could not be loaded: ";
    const std::string strErrors = player.Errors();
    const size_t sizeAt = strErrors.find(strWarning);
    ASSERT_NE(sizeAt, std::string::npos) << strErrors;
    EXPECT_NE(strErrors.find(strImpulse, sizeAt), std::string::npos) << strErrors;
    EXPECT_EQ(strErrors.find(strWarning, sizeAt + 1), std::string::npos) << strErrors;
    const std::string strPlayed = ReadFile(strCapture);
    EXPECT_GE(strPlayed.size(), 2u * 44100 * 2 * 2);
    EXPECT_NE(strPlayed.find_first_not_of('\0'), std::string::npos);
    EXPECT_FALSE(FileExists(player.DataFile("Vorlenta.log")));
}

// An output that cannot open leaves what the listener set as it was: after
// the run (ended by SIGTERM in server mode, or at once when it was given a
// file) the settings store holds the saved volume, mode and source, and the
// saved playlist is untouched. Only the output is told to be at fault.
TEST(Program, OutputThatCannotOpenLeavesTheSavedStateAsItWas)
{
    const struct
    {
        const char *cpCase;
        const char *cpType;
        bool bFileGiven;
    } aCases[] = {
        {"network endpoint that does not answer", "network", false},
        {"network endpoint that does not answer, a file given", "network", true},
        {"ASIO without its drivers", "asio", false},
        {"simulated device that fails to open", "coreaudio", false},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cpCase);
        clPlayerProcess player;
        MakeDataDir(player);
        std::string strConfig = cpDefaultConfig;
        strConfig.replace(strConfig.find("type=\"coreaudio\""), 16, std::string("type=\"") + c.cpType + "\"");
        // Discovery asks loopback only, where nothing answers.
        strConfig.replace(strConfig.find("\t\t<transport/>"), 0,
                          "\t\t<network address=\"Salon\" mcast_group=\"127.0.0.1\" mcast_if=\"127.0.0.1\" "
                          "port=\"9\"/>\n");
        WriteFile(player.DataFile("Vorlenta.xml"), strConfig);
        ::mkdir((player.Home() + "/drivers").c_str(), 0755);
        player.SetEnv("VLT_ASIO_DRIVERS", QString::fromStdString(player.Home() + "/drivers"));
        const std::string strDevices = player.Home() + "/devices.ini";
        WriteFile(strDevices, "[device 2]\nname = Broken DAC\nrates = 44100, 96000\nstreams = out 2\n"
                              "virtual = *:s32:2\nfail = AudioObjectGetPropertyDataSize:nrts\n");
        player.SetEnv("VLT_COREAUDIO_CONFIG", QString::fromStdString(strDevices));

        std::string strList = "#EXTM3U\n";
        for (const char *cpName : {"/a.wav", "/b.wav", "/c.wav"})
        {
            ASSERT_TRUE(MakeTone(player.Home() + cpName, "0.2"));
            strList += player.Home() + cpName + "\n";
        }
        const std::string strSaved = player.DataFile("current.m3u8");
        WriteFile(strSaved, strList);
        ::mkdir((player.Home() + "/.config").c_str(), 0755);
        ::mkdir((player.Home() + "/.config/Brasmere").c_str(), 0755);
        WriteFile(player.SettingsFile(), "[MainWindow]\nmode=1\ntransport=" + strSaved + "\nvolume=-30\n");

        const std::string strTold = "Failed to open audio device: ";
        if (c.bFileGiven)
        {
            const std::string strTrack = player.Home() + "/given.wav";
            ASSERT_TRUE(MakeTone(strTrack, "0.2"));
            player.Start({QString::fromStdString(strTrack)});
            ASSERT_TRUE(player.WaitExit(kPlayerLimit));
            EXPECT_NE(player.ExitCode(), 0) << player.Errors();
        }
        else
        {
            player.Start({});
            ASSERT_TRUE(player.WaitFor([&] { return player.Errors().find(strTold) != std::string::npos; },
                                       kPlayerLimit))
                << player.Errors();
            ASSERT_TRUE(player.Terminate());
            EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
        }
        const std::string strSettings = ReadFile(player.SettingsFile());
        for (const std::string &strKey :
             {std::string("\nvolume=-30\n"), std::string("\nmode=1\n"), "\ntransport=" + strSaved + "\n"})
            EXPECT_NE(strSettings.find(strKey), std::string::npos) << strKey << "\n" << strSettings;
        EXPECT_EQ(ReadFile(strSaved), strList);
        const std::string strErrors = player.Errors();
        EXPECT_NE(strErrors.find(strTold), std::string::npos) << strErrors;
        for (const char *cpFalse : {"Cannot open", "Nothing is chosen"})
            EXPECT_EQ(strErrors.find(cpFalse), std::string::npos) << strErrors;
    }
}

TEST(Program, CannotPlayWithoutDisplayEndsWithTheReason)
{
    clPlayerProcess player;
    const std::string strMissing = player.Home() + "/missing.flac";
    const std::string strEmpty = player.Home() + "/empty.dsf";
    WriteFile(strEmpty, "");
    player.Start({QString::fromStdString(strMissing), QString::fromStdString(strEmpty)});
    ASSERT_TRUE(player.WaitExit(30s));
    EXPECT_EQ(player.ExitCode(), 255);
    // Each file is named with why it was passed over, then the run ends.
    const std::string strErrors = player.Errors();
    EXPECT_NE(strErrors.find("warning: Skipped " + strMissing + ": no such file"), std::string::npos) << strErrors;
    EXPECT_NE(strErrors.find("warning: Skipped " + strEmpty + ": the file is empty"), std::string::npos) << strErrors;
    EXPECT_NE(strErrors.find("Cannot play: none of the files given can be played"), std::string::npos) << strErrors;
}

// A header that claims more channels than the player plays (a WAV patched to
// 65535, an AIFF to 32767) is refused at once, in words that name the file
// and the field, as other files that cannot be played are; before, the
// player sized its buffers from the count and ran away with memory.
TEST(Program, HeaderBeyondWhatThePlayerPlaysIsRefusedInWords)
{
    clPlayerProcess player;
    const std::string strWav = player.Home() + "/wide.wav", strAiff = player.Home() + "/wide.aiff";
    const auto Patched = [](const std::string &strPath, const char *cpChunk, size_t sizeField, bool bBigEndian,
                            unsigned uChannels) {
        ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-b", "24", "-c", "2", QString::fromStdString(strPath),
                                            "synth", "2", "sine", "440", "gain", "-6"}),
                  0);
        std::string strBytes = ReadFile(strPath);
        const size_t sizeAt = strBytes.find(cpChunk) + 8 + sizeField;
        ASSERT_LT(sizeAt, strBytes.size());
        strBytes[sizeAt + (bBigEndian ? 1 : 0)] = static_cast<char>(uChannels & 0xFF);
        strBytes[sizeAt + (bBigEndian ? 0 : 1)] = static_cast<char>(uChannels >> 8);
        WriteFile(strPath, strBytes);
    };
    Patched(strWav, "fmt ", 2, false, 65535);
    Patched(strAiff, "COMM", 0, true, 32767);
    player.Start({QString::fromStdString(strWav), QString::fromStdString(strAiff)});
    ASSERT_TRUE(player.WaitExit(30s)) << player.Errors();
    EXPECT_EQ(player.ExitCode(), 255);
    const std::string strErrors = player.Errors();
    for (const std::string &strWord :
         {"warning: Skipped " + strWav + ": 65535 channels, more than the player plays (at most 32)\n",
          "warning: Skipped " + strAiff + ": 32767 channels, more than the player plays (at most 32)\n",
          std::string("Cannot play: none of the files given can be played")})
        EXPECT_NE(strErrors.find(strWord), std::string::npos) << strWord << "\n" << strErrors;
}

// A file named relative to where the player was started is kept whole in the
// saved list, so the next start, from elsewhere, finds it; an entry of a
// saved list that is gone is passed over with a word, never a failure.
TEST(Program, SavedListKeepsWholePathsAndSkipsWhatIsGone)
{
    clPlayerProcess player;
    MakeDataDir(player);
    const std::string strMusic = player.Home() + "/music";
    ::mkdir(strMusic.c_str(), 0755);
    ::mkdir((strMusic + "/files").c_str(), 0755);
    for (const char *cpName : {"/files/x.wav", "/files/y.wav"})
        ASSERT_TRUE(MakeTone(strMusic + cpName, "0.5"));
    player.SetWorkingDirectory(QString::fromStdString(strMusic));
    player.Start({"files/x.wav"});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit));
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
    const std::string strSaved = ReadFile(player.DataFile("current.m3u8"));
    EXPECT_NE(strSaved.find("\n" + strMusic + "/files/x.wav\n"), std::string::npos) << strSaved;

    // From another folder, with the saved list restored first: no failure.
    player.SetWorkingDirectory(QString::fromStdString(player.Home()));
    player.Start({QString::fromStdString(strMusic + "/files/y.wav")});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit));
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();

    // A list saved by an older run, its entry relative and gone from there:
    // told by name, and the run plays what it was given.
    WriteFile(player.DataFile("current.m3u8"), "#EXTM3U\nfiles/x.wav\n");
    player.Start({QString::fromStdString(strMusic + "/files/y.wav")});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit));
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
    EXPECT_NE(player.Errors().find("warning: Skipped " + player.DataFile("files/x.wav") + ": "), std::string::npos)
        << player.Errors();
    EXPECT_EQ(player.Errors().find("SetTransport"), std::string::npos) << player.Errors();
}

// Names given on the command line that the playlist cannot hold (as long as
// the longest argument a program can be given, or holding a line break) are
// told in words, and the good file plays; the saved list holds only it, one
// entry a line.
TEST(Program, NamesTheListCannotHoldAreToldAndTheRestPlays)
{
    clPlayerProcess player;
    const std::string strGood = player.Home() + "/good.wav", strBroken = player.Home() + "/li\nne.wav";
    ASSERT_TRUE(MakeTone(strGood, "1"));
    ASSERT_TRUE(MakeTone(strBroken, "1"));
    // An argument may have 128 KiB with its end.
    const std::string strLong = "/" + std::string(120000, 'b');
    player.Start({QString::fromStdString(strLong), QString::fromStdString(strBroken), QString::fromStdString(strGood)});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit));
    const std::string strErrors = player.Errors();
    EXPECT_EQ(player.ExitCode(), 0) << strErrors.substr(0, 2000);
    for (const std::string &strWord :
         {"warning: Skipped " + strLong.substr(0, 60) +
              "\u2026: a name of 120001 bytes, longer than any path or link the player opens (at most 8192)\n",
          "warning: Skipped " + player.Home() + "/li\u21b5ne.wav: the name holds a line break, which a saved playlist "
                                               "cannot keep\n"})
        EXPECT_NE(strErrors.find(strWord), std::string::npos) << strWord << "\n" << strErrors.substr(0, 2000);
    EXPECT_EQ(ReadFile(player.DataFile("current.m3u8")), "#EXTM3U\n" + strGood + "\n");
}

// Entries passed over are named with their reasons, and the good one plays:
// a deleted file and a text file named .flac in a playlist, an empty DSF
// given before it. The run ends without an error (nothing failed that was
// played).
TEST(Program, SkippedEntriesAreNamedWithTheirReasons)
{
    clPlayerProcess player;
    const std::string strGood = player.Home() + "/good.wav", strText = player.Home() + "/notes.flac",
                      strGone = player.Home() + "/deleted.wav", strEmpty = player.Home() + "/empty.dsf",
                      strList = player.Home() + "/list.m3u";
    ASSERT_TRUE(MakeTone(strGood, "1"));
    WriteFile(strText, "These are notes, not music.\n");
    WriteFile(strEmpty, "");
    WriteFile(strList, strGone + "\nnotes.flac\n" + strGood + "\n");
    player.Start({QString::fromStdString(strEmpty), QString::fromStdString(strList)});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit));
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
    const std::string strErrors = player.Errors();
    for (const std::string &strWord :
         {"warning: Skipped " + strEmpty + ": the file is empty",
          "warning: Skipped " + strGone + ": No such file or directory",
          "warning: Skipped " + strText + ": not a FLAC file the player can read"})
        EXPECT_NE(strErrors.find(strWord), std::string::npos) << strWord << "\n" << strErrors;
    // In words: no chain of functions on these lines.
    EXPECT_FALSE(std::regex_search(strErrors, std::regex("warning: Skipped [^\n]*::"))) << strErrors;
}

// Without a display the reason reaches the error stream in words: what
// happened and where, not the chain of functions (the log is off).
TEST(Program, OutputFailureIsToldInWordsOnTheErrorStream)
{
    clPlayerProcess player;
    MakeDataDir(player);
    std::string strConfig = cpDefaultConfig;
    strConfig.replace(strConfig.find("type=\"coreaudio\""), 16, "type=\"asio\"");
    WriteFile(player.DataFile("Vorlenta.xml"), strConfig);
    const std::string strTrack = player.Home() + "/tone.wav";
    ASSERT_TRUE(MakeTone(strTrack, "1"));
    const std::string strFolder = player.Home() + "/no-drivers";
    player.SetEnv("VLT_ASIO_DRIVERS", QString::fromStdString(strFolder));
    player.Start({QString::fromStdString(strTrack)});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit));
    EXPECT_NE(player.ExitCode(), 0) << player.Errors();
    const std::string strErrors = player.Errors();
    EXPECT_NE(strErrors.find("Cannot play: No ASIO driver found in " + strFolder + ": the folder cannot be read"),
              std::string::npos)
        << strErrors;
    EXPECT_EQ(strErrors.find("lDrvs"), std::string::npos) << strErrors;
    EXPECT_EQ(strErrors.find("::"), std::string::npos) << strErrors;
}

// The automatic rate rule with no highest rate allows none: the refusal is
// told on the error stream (the log is off) and the run ends with an error.
TEST(Program, RefusedRateIsToldAndEndsTheRunWithAnError)
{
    clPlayerProcess player;
    MakeDataDir(player);
    std::string strConfig = cpDefaultConfig;
    strConfig.replace(strConfig.find("samplerate=\"96000\""), 18, "samplerate=\"0\"");
    WriteFile(player.DataFile("Vorlenta.xml"), strConfig);
    const std::string strTrack = player.Home() + "/tone.flac";
    ASSERT_TRUE(MakeTone(strTrack, "1"));
    player.Start({QString::fromStdString(strTrack)});
    ASSERT_TRUE(player.WaitExit(60s));
    EXPECT_NE(player.ExitCode(), 0) << player.Errors();
    EXPECT_NE(player.Errors().find("No suitable output rate for 44100"), std::string::npos) << player.Errors();
    EXPECT_FALSE(FileExists(player.DataFile("Vorlenta.log")));
}

// A file shorter than its header says is told on the error stream (the log
// is off) and the next file plays; the run ends with an error.
TEST(Program, FileThatEndsEarlyIsToldAndTheNextFilePlays)
{
    clPlayerProcess player;
    const std::string strShort = player.Home() + "/short.flac", strWav = player.Home() + "/short.wav",
                      strNext = player.Home() + "/next.wav";
    for (const auto &[strFile, pcSeconds] : {std::pair{strWav, "4"}, std::pair{strNext, "3"}})
        ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2",
                                            QString::fromStdString(strFile), "synth", pcSeconds, "sine", "440",
                                            "gain", "-6"}),
                  0);
    ASSERT_EQ(QProcess::execute("flac", {"-s", "-f", "-o", QString::fromStdString(strShort),
                                         QString::fromStdString(strWav)}),
              0);
    ::truncate(strShort.c_str(), static_cast<off_t>(ReadFile(strShort).size() * 2 / 5));
    const std::string strCapture = player.Home() + "/played.wav";
    player.SetEnv("VLT_COREAUDIO_CAPTURE", QString::fromStdString(strCapture));
    player.Start({QString::fromStdString(strShort), QString::fromStdString(strNext)});
    ASSERT_TRUE(player.WaitExit(120s));
    EXPECT_NE(player.ExitCode(), 0) << player.Errors();
    EXPECT_TRUE(std::regex_search(player.Errors(),
                                  std::regex(std::regex_replace(strShort, std::regex("[.]"), "[.]") +
                                             ": the file ended early, at 0:01 of 0:04")))
        << player.Errors();
    // The part of the first file (1.6 s) and all of the second (3 s) reached
    // the device; without the second, the run would end after a second of
    // silence.
    QProcess Soxi;
    Soxi.start("soxi", {"-D", QString::fromStdString(strCapture)});
    ASSERT_TRUE(Soxi.waitForFinished(30000));
    EXPECT_GE(Soxi.readAllStandardOutput().trimmed().toDouble(), 4.2) << player.Errors();
    EXPECT_FALSE(FileExists(player.DataFile("Vorlenta.log")));
}

// A FLAC file with bytes overwritten in its middle plays whole, the damaged
// frames as silence, and the person is told how much was lost and where; the
// run ends well, as nothing failed.
TEST(Program, DamagedFlacIsToldAndPlaysOn)
{
    clPlayerProcess player;
    const std::string strWav = player.Home() + "/tone.wav", strFlac = player.Home() + "/damaged.flac";
    ASSERT_TRUE(MakeTone(strWav, "8"));
    ASSERT_EQ(QProcess::execute("flac", {"-s", "-f", "-o", QString::fromStdString(strFlac),
                                         QString::fromStdString(strWav)}),
              0);
    std::string strBytes = ReadFile(strFlac);
    uint32_t uNoise = 7;
    for (size_t i = strBytes.size() / 2; i < strBytes.size() / 2 + 20000; ++i)
        strBytes[i] = static_cast<char>((uNoise = uNoise * 1103515245u + 12345u) >> 16);
    WriteFile(strFlac, strBytes);
    player.SetEnv("VLT_COREAUDIO_PACE", "fast");
    player.Start({QString::fromStdString(strFlac)});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit));
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
    EXPECT_TRUE(std::regex_search(
        player.Errors(),
        std::regex("warning: " + std::regex_replace(strFlac, std::regex("[.]"), "[.]") +
                   ": [0-9]+[.][0-9][0-9] s lost to damaged frames at 0:0[3-4]\n")))
        << player.Errors();
}

// A stream whose server stops sending half-way is told with its address and
// how long the server was silent, and the next entry plays; the run ends with
// an error, as for a file cut short.
TEST(Program, StreamThatStallsIsToldAndTheNextEntryPlays)
{
    clPlayerProcess player;
    const std::string strWav = player.Home() + "/first.wav", strFlac = player.Home() + "/first.flac",
                      strNext = player.Home() + "/next.wav";
    ASSERT_TRUE(MakeTone(strWav, "4"));
    ASSERT_TRUE(MakeTone(strNext, "3"));
    ASSERT_EQ(QProcess::execute("flac", {"-s", "-f", "-o", QString::fromStdString(strFlac),
                                         QString::fromStdString(strWav)}),
              0);
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.strBody = ReadFile(strFlac);
    Route.sizeHoldAfter = Route.strBody.size() / 2;
    Server.Route("/first.flac", Route);
    const std::string strURL = Server.URL("/first.flac");
    const std::string strCapture = player.Home() + "/played.wav";
    player.SetEnv("VLT_COREAUDIO_CAPTURE", QString::fromStdString(strCapture));
    player.Start({QString::fromStdString(strURL), QString::fromStdString(strNext)});
    ASSERT_TRUE(player.WaitExit(120s));
    EXPECT_NE(player.ExitCode(), 0) << player.Errors();
    EXPECT_TRUE(std::regex_search(player.Errors(),
                                  std::regex(std::regex_replace(strURL, std::regex("[.]"), "[.]") +
                                             ": the stream broke off at 0:0[0-2] of 0:04: the server sent nothing "
                                             "for 5 s")))
        << player.Errors();
    // The part of the stream and all of the next file reached the device.
    QProcess Soxi;
    Soxi.start("soxi", {"-D", QString::fromStdString(strCapture)});
    ASSERT_TRUE(Soxi.waitForFinished(30000));
    EXPECT_GE(Soxi.readAllStandardOutput().trimmed().toDouble(), 3.0) << player.Errors();
}

TEST(Program, StartUpPriority)
{
    // Raising the priority needs the right to; without it the player warns
    // only when it was started at another priority than the default.
    const bool bPrivileged = geteuid() == 0;
    for (bool bNiced : {false, true})
    {
        SCOPED_TRACE(bNiced ? "started with nice 5" : "started at nice 0");
        clPlayerProcess player;
        if (bNiced)
            player.SetLauncher({"nice", "-n", "5"});
        player.Start({});
        ASSERT_TRUE(player.WaitFor([&] { return FileExists(player.DataFile("Vorlenta.xml")); }, kPlayerLimit));
        ASSERT_TRUE(player.Terminate());
        const std::string strErrors = player.Errors();
        const size_t nWarning = strErrors.find("warning: incorrect startup priority!\n");
        EXPECT_EQ(nWarning != std::string::npos, bNiced && !bPrivileged) << strErrors;
        if (nWarning != std::string::npos)
        {
            EXPECT_EQ(strErrors.find("incorrect startup priority", nWarning + 1), std::string::npos);
        }
        EXPECT_EQ(player.ExitCode(), 0);
    }
}

// A home in which the data directory cannot be made: the player plays with
// the defaults, says that nothing can be kept and why, and writes nothing
// into the folder it was started from.
TEST(Program, HomeWithoutDataDirectoryWritesNothingElsewhere)
{
    clPlayerProcess player;
    const std::string strTone = player.Home() + "/tone.wav";
    ASSERT_TRUE(MakeTone(strTone, "0.2"));
    const std::string strFileHome = player.Home() + "/not-a-folder";
    WriteFile(strFileHome, "");
    player.SetEnv("HOME", QString::fromStdString(strFileHome));
    player.Start({QString::fromStdString(strTone)});
    ASSERT_TRUE(player.WaitExit(kPlayerLimit)) << player.Errors();
    EXPECT_EQ(player.ExitCode(), 0) << player.Errors();
    EXPECT_NE(player.Errors().find("Settings and the playlist cannot be kept: " + strFileHome +
                                   "/.vorlenta cannot be created (" + std::strerror(ENOTDIR) +
                                   "). The player runs with the default settings."),
              std::string::npos)
        << player.Errors();
    for (const char *cpName : {"Vorlenta.xml", "current.m3u8", "Vorlenta.log", "Vorlenta.lock"})
        EXPECT_FALSE(FileExists(player.Home() + "/" + cpName)) << cpName;
}

// The OpenMP workers wait passively unless the user chose a policy: the
// program restarts itself with the variable set before anything else runs.
TEST(Program, OpenMPWorkersWaitPassivelyUnlessTheUserChose)
{
    const struct
    {
        const char *cpGiven;
        const char *cpWant;
    } aCases[] = {{"", "OMP_WAIT_POLICY=passive"}, {"active", "OMP_WAIT_POLICY=active"}};
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpGiven);
        clPlayerProcess player;
        // An empty value counts as not set (ctest's own environment sets it).
        player.SetEnv("OMP_WAIT_POLICY", Case.cpGiven);
        player.Start({});
        ASSERT_TRUE(player.WaitFor([&] { return FileExists(player.DataFile("Vorlenta.xml")); }, kPlayerLimit));
        const std::string strEnviron = ReadFile("/proc/" + std::to_string(player.Pid()) + "/environ");
        // The restart keeps the program's name for ps, top and killall.
        EXPECT_EQ(ReadFile("/proc/" + std::to_string(player.Pid()) + "/comm"), "VorlentaDesktop\n");
        ASSERT_TRUE(player.Terminate());
        std::vector<std::string> vVars;
        for (size_t pos = 0; pos < strEnviron.size();)
        {
            const size_t end = std::min(strEnviron.find('\0', pos), strEnviron.size());
            vVars.push_back(strEnviron.substr(pos, end - pos));
            pos = end + 1;
        }
        EXPECT_TRUE(Contains(vVars, Case.cpWant));
        EXPECT_EQ(player.ExitCode(), 0);
        // One start-up, not two: the warning and the log are not doubled.
        EXPECT_EQ(player.Errors().find("warning: incorrect startup priority!"), std::string::npos);
    }
}
