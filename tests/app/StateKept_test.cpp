// What the listener set reaches the disk while the player runs: the started
// player is killed at random moments and started again on the same home; a
// second player on one home.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PlayerControl.h"
#include "PlayerProcess.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;

namespace
{

// The player has started and serves remote control.
bool Serving(clPlayerProcess &Player, quint16 uPort)
{
    return Player.WaitFor([&] { return Control(uPort, {"--get-status"}).iExitCode == 0; }, 30s);
}

std::vector<std::string> ListOf(const std::string &strListing)
{
    std::vector<std::string> vecList;
    static const std::regex regexEntry(R"(^\[\d+\] (\S+)$)", std::regex::multiline);
    for (std::sregex_iterator it(strListing.begin(), strListing.end(), regexEntry), itEnd; it != itEnd; ++it)
        vecList.push_back((*it)[1]);
    return vecList;
}

std::vector<std::string> PlaylistOf(quint16 uPort)
{
    return ListOf(Control(uPort, {"--playlist-get"}).strErr);
}

// The volume the player's state answer carries, in whole dB (999: none).
int VolumeOf(quint16 uPort)
{
    const std::string strState = Control(uPort, {"--state"}).strErr;
    std::smatch match;
    if (!std::regex_search(strState, match, std::regex(R"(\) (-?\d+)\.\d{6} )")))
        return 999;
    return std::stoi(match[1]);
}

// The entries of a saved playlist file, or a note of what in it is not whole.
std::vector<std::string> SavedList(const std::string &strFile, std::string &strBroken)
{
    const std::string strText = vlt_test::ReadFile(strFile);
    std::vector<std::string> vecList;
    if (strText.empty())
        return vecList;
    if (strText.rfind("#EXTM3U\n", 0) != 0 || strText.back() != '\n')
        strBroken = "not a whole playlist: " + strText;
    size_t sizeAt = 0;
    while (sizeAt < strText.size())
    {
        const size_t sizeEnd = strText.find('\n', sizeAt);
        const std::string strLine = strText.substr(sizeAt, sizeEnd - sizeAt);
        if (!strLine.empty() && strLine[0] != '#')
            vecList.push_back(strLine);
        sizeAt = sizeEnd == std::string::npos ? strText.size() : sizeEnd + 1;
    }
    return vecList;
}

bool MakeTone(const std::string &strPath)
{
    return QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2", QString::fromStdString(strPath),
                                     "synth", "0.2", "sine", "440"}) == 0;
}

// The default configuration with the log on: the log counts and tells.
void WriteLoggingConfig(const clPlayerProcess &Player)
{
    ::mkdir((Player.Home() + "/.vorlenta").c_str(), 0755);
    vlt_test::WriteFile(Player.DataFile("Vorlenta.xml"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                        "\t<engine channels=\"2\" type=\"coreaudio\" volume_limit=\"0\" volume_min=\"-60\">\n"
                        "\t\t<defaults dither=\"5\" filter=\"6\" modulator=\"6\" oversampling=\"6\" "
                        "samplerate=\"96000\"/>\n\t\t<transport/>\n\t</engine>\n\t<log enabled=\"1\"/>\n</xml>\n");
}

// Tones named <name>.wav in dir; false when one could not be made.
bool MakeTones(const vlt_test::clTempDir &dir, std::initializer_list<const char *> listNames,
               std::vector<std::string> &vecTones)
{
    for (const char *cpName : listNames)
    {
        vecTones.push_back(dir.File(std::string(cpName) + ".wav"));
        if (!MakeTone(vecTones.back()))
            return false;
    }
    return true;
}

// The list and the volume are in the player's files on disk.
bool Written(const clPlayerProcess &Player, const std::vector<std::string> &vecList, int iVolume)
{
    std::string strBroken;
    return SavedList(Player.DataFile("current.m3u8"), strBroken) == vecList && strBroken.empty() &&
           vlt_test::ReadFile(Player.SettingsFile()).find("\nvolume=" + std::to_string(iVolume) + "\n") !=
               std::string::npos;
}

std::string Joined(const std::vector<std::string> &vecList)
{
    std::string strText;
    for (const std::string &str : vecList)
        strText += str + "\n";
    return strText;
}

}  // namespace

// Adds, removals, moves and volume changes, each run ended by SIGKILL: after
// a pause of a little more than the player's promise of about two seconds the
// restart has all of it; killed sooner, it has one of the states it passed
// through. The files read back whole either way.
TEST(StateKept, KilledPlayerRestartsWithWhatWasSet)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    vlt_test::clTempDir dirMusic;
    std::vector<std::string> vecTones;
    for (const char *cpName : {"a", "b", "c", "d", "e"})
    {
        vecTones.push_back(dirMusic.File(std::string(cpName) + ".wav"));
        ASSERT_TRUE(MakeTone(vecTones.back()));
    }
    const unsigned uSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(uSeed));
    std::mt19937 Random(uSeed);
    const auto pick = [&](int iFrom, int iTo) { return std::uniform_int_distribution<int>(iFrom, iTo)(Random); };

    clPlayerProcess Player;
    std::vector<std::string> vecList;
    int iVolume = -60;
    // What a run killed early may have left: every state it passed through.
    std::vector<std::pair<std::vector<std::string>, int>> vecPassed{{vecList, iVolume}};
    bool bSettled = true;
    for (int iRun = 0; iRun < 6; iRun++)
    {
        SCOPED_TRACE("run " + std::to_string(iRun));
        // What a kill in the middle of a write leaves goes at the next start.
        const std::string strHalfWritten = Player.DataFile("current.m3u8.Ab12Cd");
        if (iRun > 0)
            vlt_test::WriteFile(strHalfWritten, "#EXTM3U\n/half");
        Player.Start({});
        ASSERT_TRUE(Serving(Player, uPort)) << Player.Errors();
        EXPECT_FALSE(vlt_test::FileExists(strHalfWritten));
        const std::vector<std::string> vecBack = PlaylistOf(uPort);
        const int iVolumeBack = VolumeOf(uPort);
        std::string strBroken;
        const std::vector<std::string> vecSaved = SavedList(Player.DataFile("current.m3u8"), strBroken);
        EXPECT_EQ(strBroken, "");
        EXPECT_EQ(Joined(vecSaved), Joined(vecBack));
        QSettings Settings(QString::fromStdString(Player.SettingsFile()), QSettings::IniFormat);
        EXPECT_EQ(Settings.status(), QSettings::NoError);
        if (bSettled)
        {
            EXPECT_EQ(Joined(vecBack), Joined(vecList)) << Player.Errors();
            EXPECT_EQ(iVolumeBack, iVolume);
        }
        else
        {
            // The list and the settings are two files, each written whole.
            bool bListPassed = false;
            bool bVolumePassed = false;
            for (const auto &State : vecPassed)
            {
                bListPassed = bListPassed || State.first == vecBack;
                bVolumePassed = bVolumePassed || State.second == iVolumeBack;
            }
            EXPECT_TRUE(bListPassed) << "restarted with:\n" << Joined(vecBack);
            EXPECT_TRUE(bVolumePassed) << "restarted with volume " << iVolumeBack;
            vecList = vecBack;
            iVolume = iVolumeBack;
        }
        vecPassed.assign(1, {vecList, iVolume});

        for (int iStep = pick(2, 5); iStep > 0; iStep--)
        {
            const int iCount = static_cast<int>(vecList.size());
            const int iKind = iCount < 2 ? 0 : pick(0, 4);
            clReply Answer;
            if (iKind == 0)
            {
                const std::string &strTone = vecTones[pick(0, 4)];
                Answer = Control(uPort, {QString::fromStdString(strTone)});
                vecList.push_back(strTone);
            }
            else if (iKind == 1)
            {
                const int iEntry = pick(1, iCount);
                Answer = Control(uPort, {"--playlist-remove", QString::number(iEntry)});
                vecList.erase(vecList.begin() + (iEntry - 1));
            }
            else if (iKind == 2)
            {
                const int iEntry = pick(2, iCount);
                Answer = Control(uPort, {"--playlist-move-up", QString::number(iEntry)});
                std::swap(vecList[iEntry - 1], vecList[iEntry - 2]);
            }
            else if (iKind == 3)
            {
                const int iEntry = pick(1, iCount - 1);
                Answer = Control(uPort, {"--playlist-move-down", QString::number(iEntry)});
                std::swap(vecList[iEntry - 1], vecList[iEntry]);
            }
            else
            {
                iVolume = pick(-59, -1);
                Answer = Control(uPort, {"--volume", QString::number(iVolume)});
            }
            ASSERT_EQ(Answer.iExitCode, 0) << Answer.strErr;
            vecPassed.push_back({vecList, iVolume});
        }
        // Every other run is killed at a random moment, the others once the
        // changes have reached the disk, which they do within a little more
        // than the player's promise of about two seconds.
        bSettled = iRun % 2 == 0;
        if (bSettled)
            Player.WaitFor([&] { return Written(Player, vecList, iVolume); }, 3500ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 1500)));
        Player.SendSignal(SIGKILL);
        ASSERT_TRUE(Player.WaitExit(10s));
    }
}

// A thousand entries added one request at a time are written a few times,
// not once per entry, and all of them are there after a kill.
TEST(StateKept, BurstOfAddsIsWrittenFewTimes)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    vlt_test::clTempDir dirMusic;
    const std::string strTone = dirMusic.File("tone.wav");
    ASSERT_TRUE(MakeTone(strTone));
    QStringList listAdds;
    for (int i = 0; i < 1000; i++)
    {
        const std::string strLink = dirMusic.File("t" + std::to_string(i) + ".wav");
        ASSERT_EQ(::link(strTone.c_str(), strLink.c_str()), 0);
        listAdds << QString::fromStdString(strLink);
    }

    clPlayerProcess Player;
    // The log counts the writes.
    WriteLoggingConfig(Player);
    Player.Start({});
    ASSERT_TRUE(Serving(Player, uPort)) << Player.Errors();
    const auto tStart = std::chrono::steady_clock::now();
    const clReply Answer = Control(uPort, listAdds, 60000);
    ASSERT_EQ(Answer.iExitCode, 0) << Answer.strErr.substr(0, 2000);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    std::this_thread::sleep_for(3500ms);
    Player.SendSignal(SIGKILL);
    ASSERT_TRUE(Player.WaitExit(10s));

    const std::string strLog = vlt_test::ReadFile(Player.DataFile("Vorlenta.log"));
    size_t sizeWrites = 0;
    for (size_t sizeAt = strLog.find("Playlist save: "); sizeAt != std::string::npos;
         sizeAt = strLog.find("Playlist save: ", sizeAt + 1))
        sizeWrites++;
    // Changes that never pause are written every second and a half.
    EXPECT_GE(sizeWrites, 1u);
    EXPECT_LE(sizeWrites, 3 + static_cast<size_t>(dSeconds)) << "adds took " << dSeconds << " s";

    std::string strBroken;
    EXPECT_EQ(SavedList(Player.DataFile("current.m3u8"), strBroken).size(), 1000u);
    EXPECT_EQ(strBroken, "");
    Player.Start({});
    ASSERT_TRUE(Serving(Player, uPort)) << Player.Errors();
    EXPECT_EQ(PlaylistOf(uPort).size(), 1000u);
    EXPECT_TRUE(Player.Terminate());
}

// A second player on the same home says so at start, and neither the other's
// list nor its volume is overwritten when it quits last; once the first is
// gone (however it ended) the next player takes the home over.
TEST(StateKept, SecondPlayerOnOneHomeLeavesTheFirstsState)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    vlt_test::clTempDir dirMusic;
    std::vector<std::string> vecTones;
    ASSERT_TRUE(MakeTones(dirMusic, {"a", "b", "c"}, vecTones));
    std::string strBroken;
    clPlayerProcess First;
    First.Start({});
    ASSERT_TRUE(Serving(First, uPort)) << First.Errors();
    ASSERT_EQ(Control(uPort, {QString::fromStdString(vecTones[0]), QString::fromStdString(vecTones[1])}).iExitCode, 0);
    ASSERT_EQ(Control(uPort, {"--volume", "-20"}).iExitCode, 0);
    ASSERT_TRUE(First.WaitFor([&] { return SavedList(First.DataFile("current.m3u8"), strBroken).size() == 2; }, 10s));

    clPlayerProcess Second;
    const QString strHome = QString::fromStdString(First.Home());
    Second.SetEnv("HOME", strHome);
    Second.SetEnv("XDG_CONFIG_HOME", strHome + "/.config");
    Second.SetEnv("XDG_RUNTIME_DIR", strHome);
    Second.Start({});
    const std::string strOther = "Another player (process " + std::to_string(First.Pid()) + ") uses " +
                                 First.Home() + "/.vorlenta: this player does not save the playlist or the "
                                                "settings, so that the other's are kept.";
    const std::string strPortTaken =
        "Remote control is off: port " + std::to_string(uPort) + " is taken by another program.";
    EXPECT_TRUE(Second.WaitFor([&] { return Second.Errors().find(strPortTaken) != std::string::npos; }, 30s))
        << Second.Errors();
    EXPECT_NE(Second.Errors().find(strOther), std::string::npos) << Second.Errors();

    ASSERT_EQ(Control(uPort, {QString::fromStdString(vecTones[2])}).iExitCode, 0);
    ASSERT_TRUE(First.WaitFor([&] { return SavedList(First.DataFile("current.m3u8"), strBroken).size() == 3; }, 10s));
    ASSERT_TRUE(First.Terminate());
    ASSERT_TRUE(Second.Terminate());
    EXPECT_EQ(Joined(SavedList(First.DataFile("current.m3u8"), strBroken)), Joined(vecTones));
    QSettings Settings(QString::fromStdString(First.SettingsFile()), QSettings::IniFormat);
    EXPECT_EQ(Settings.value("MainWindow/volume").toInt(), -20);

    // The lock of a killed player is taken over.
    clPlayerProcess Third;
    Third.SetEnv("HOME", strHome);
    Third.SetEnv("XDG_CONFIG_HOME", strHome + "/.config");
    Third.SetEnv("XDG_RUNTIME_DIR", strHome);
    Third.Start({});
    ASSERT_TRUE(Serving(Third, uPort)) << Third.Errors();
    Third.SendSignal(SIGKILL);
    ASSERT_TRUE(Third.WaitExit(10s));
    First.Start({});
    ASSERT_TRUE(Serving(First, uPort)) << First.Errors();
    EXPECT_EQ(Joined(PlaylistOf(uPort)), Joined(vecTones));
    EXPECT_EQ(First.Errors().find("Another player"), std::string::npos) << First.Errors();
    EXPECT_TRUE(First.Terminate());
}

// A save the disk refuses (a folder where the playlist and the settings
// store go) is tried again without a further change: once the disk takes
// it, both files hold what the player holds, that is said once, and a kill
// loses nothing.
TEST(StateKept, RefusedSaveIsWrittenOnceTheDiskTakesIt)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    vlt_test::clTempDir dirMusic;
    std::vector<std::string> vecTones;
    ASSERT_TRUE(MakeTones(dirMusic, {"a", "b", "c"}, vecTones));
    clPlayerProcess Player;
    WriteLoggingConfig(Player);
    Player.Start({});
    ASSERT_TRUE(Serving(Player, uPort)) << Player.Errors();
    std::string strBroken;
    const std::string strList = Player.DataFile("current.m3u8");
    const std::string strSettings = Player.SettingsFile();
    ASSERT_EQ(Control(uPort, {QString::fromStdString(vecTones[0])}).iExitCode, 0);
    ASSERT_EQ(Control(uPort, {"--volume", "-17"}).iExitCode, 0);
    ASSERT_TRUE(Player.WaitFor([&] { return SavedList(strList, strBroken).size() == 1 && vlt_test::FileExists(strSettings); },
                               10s));

    // Folders stand where the files go: nothing can be renamed over them.
    ASSERT_EQ(::unlink(strList.c_str()), 0);
    ASSERT_EQ(::unlink(strSettings.c_str()), 0);
    ASSERT_EQ(::mkdir(strList.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(strSettings.c_str(), 0755), 0);
    ASSERT_EQ(Control(uPort, {QString::fromStdString(vecTones[1]), QString::fromStdString(vecTones[2])}).iExitCode,
              0);
    ASSERT_EQ(Control(uPort, {"--volume", "-30"}).iExitCode, 0);
    const std::string strLog = Player.DataFile("Vorlenta.log");
    const auto told = [&](const std::string &strText) {
        const std::string strAll = vlt_test::ReadFile(strLog);
        size_t sizeCount = 0;
        for (size_t sizeAt = strAll.find(strText); sizeAt != std::string::npos; sizeAt = strAll.find(strText, sizeAt + 1))
            sizeCount++;
        return sizeCount;
    };
    EXPECT_TRUE(Player.WaitFor([&] {
        return told("Cannot save the playlist: " + strList) > 0 && told("Cannot save the settings: " + strSettings) > 0;
    }, 10s)) << vlt_test::ReadFile(strLog);

    // No change follows: the files are written all the same once they can be.
    ASSERT_EQ(::rmdir(strList.c_str()), 0);
    ASSERT_EQ(::rmdir(strSettings.c_str()), 0);
    EXPECT_TRUE(Player.WaitFor([&] {
        QSettings Settings(QString::fromStdString(strSettings), QSettings::IniFormat);
        return SavedList(strList, strBroken).size() == 3 && Settings.value("MainWindow/volume").toInt() == -30;
    }, 15s)) << vlt_test::ReadFile(strLog);
    EXPECT_EQ(Joined(SavedList(strList, strBroken)), Joined(vecTones));
    EXPECT_EQ(told("Cannot save the playlist: " + strList), 1u) << vlt_test::ReadFile(strLog);
    EXPECT_TRUE(Player.WaitFor([&] {
        return told("The playlist is saved again: " + strList) == 1 &&
               told("The settings are saved again: " + strSettings) == 1;
    }, 5s)) << vlt_test::ReadFile(strLog);

    Player.SendSignal(SIGKILL);
    ASSERT_TRUE(Player.WaitExit(10s));
    Player.Start({});
    ASSERT_TRUE(Serving(Player, uPort)) << Player.Errors();
    EXPECT_EQ(Joined(PlaylistOf(uPort)), Joined(vecTones));
    EXPECT_EQ(VolumeOf(uPort), -30);
    EXPECT_TRUE(Player.Terminate());
}
