// The started player on the simulated device at its real pace, driven by
// vlt-control: once a request is answered, the Status and the State asked
// right after it (in the same call) tell what it did: a Pause is paused, a
// resume plays, Next and Previous name their track from its start, a seek
// and the 10 s steps stand where they went, a track chosen plays, Stop has
// stopped and Play plays.
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>

#include <QProcess>

#include <gtest/gtest.h>

#include "PlayerControl.h"
#include "PlayerProcess.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;

namespace
{
// What a Status tells, and the State's first number asked with it.
struct stTold
{
    bool bFound = false;
    int iState = -1;
    unsigned uTrack = 0;
    int iSeconds = 0;
    int iStateAnswer = -1;
};

stTold ToldIn(const std::string &strReply)
{
    static const std::regex reStatus(R"(status: (\d+) (\d+) (\d+):(\d+) )");
    static const std::regex reState(R"(state: (\d+) )");
    stTold Told;
    std::smatch m;
    if (!std::regex_search(strReply, m, reStatus))
        return Told;
    Told.bFound = true;
    Told.iState = std::stoi(m[1].str());
    Told.uTrack = static_cast<unsigned>(std::stoul(m[2].str()));
    Told.iSeconds = std::stoi(m[3].str()) * 60 + std::stoi(m[4].str());
    if (std::regex_search(strReply, m, reState))
        Told.iStateAnswer = std::stoi(m[1].str());
    return Told;
}
}   // namespace

// Each request of the table, asked together with --get-status and --state,
// after the state the one before left: the status and the state agree with
// each other and with what the request did. The seconds may run on by the
// time vlt-control takes to start on a loaded machine (up to 3 s here).
TEST(StatusTold, EveryRequestIsToldOnceAnswered)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    const std::string strDevices = Player.Home() + "/devices.ini";
    vlt_test::WriteFile(strDevices, "[device 2]\nname = Test DAC\nrates = 44100\nstreams = out 2\n"
                                    "virtual = 44100:s32:2\nphysical = 44100:s32:2\nperiod = 512\n"
                                    "pace = realtime\n");
    Player.SetEnv("VLT_COREAUDIO_CONFIG", QString::fromStdString(strDevices));
    ::mkdir((Player.Home() + "/.vorlenta").c_str(), 0755);
    vlt_test::WriteFile(Player.DataFile("Vorlenta.xml"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                        "\t<engine channels=\"2\" type=\"coreaudio\">\n"
                        "\t\t<defaults dither=\"0\" filter=\"6\" samplerate=\"44100\"/>\n"
                        "\t</engine>\n\t<log enabled=\"0\"/>\n</xml>\n");
    QStringList listTracks;
    for (int k = 1; k <= 3; k++)
    {
        const std::string strTrack = Player.Home() + "/tone" + std::to_string(k) + ".wav";
        ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2",
                                            QString::fromStdString(strTrack), "synth", "40", "sine",
                                            QString::number(300 * k), "vol", "0.3"}),
                  0);
        listTracks << QString::fromStdString(strTrack);
    }
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    Reply = Control(uPort, listTracks + QStringList{"--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
    ASSERT_TRUE(Player.WaitFor([&] { return ToldIn(Control(uPort, {"--get-status"}).strErr).iSeconds >= 1; }, 20s))
        << Player.Errors();

    // The state after the request, its track from the one before (+1, -1,
    // or 0 to keep it; a track of its own where given), and its seconds:
    // from the second before (bFromBefore) moved by iSeconds, or iSeconds.
    const struct
    {
        const char *cpAsk;
        QStringList listAsk;
        int iState;
        int iTrackStep;
        unsigned uTrack;
        bool bFromBefore;
        int iSeconds;
    } aSteps[] = {
        {"pause", {"--pause"}, 1, 0, 0, true, 0},
        {"resume", {"--pause"}, 2, 0, 0, true, 0},
        {"forward", {"--forward"}, 2, 0, 0, true, 10},
        {"backward", {"--backward"}, 2, 0, 0, true, -10},
        {"seek", {"--seek", "25"}, 2, 0, 0, false, 25},
        {"next", {"--next"}, 2, +1, 0, false, 0},
        {"previous", {"--previous"}, 2, -1, 0, false, 0},
        {"pause again", {"--pause"}, 1, 0, 0, true, 0},
        {"next while paused", {"--next"}, 1, +1, 0, false, 0},
        {"seek while paused", {"--seek", "12"}, 1, 0, 0, false, 12},
        {"previous while paused", {"--previous"}, 1, -1, 0, false, 0},
        {"track chosen", {"--select-track", "3"}, 2, 0, 3, false, 0},
        {"play while playing", {"--play"}, 2, 0, 0, true, 0},
        {"stop", {"--stop"}, 0, 0, 0, false, 0},
        {"play", {"--play"}, 2, 0, 1, false, 0},
    };
    for (const auto &Step : aSteps)
    {
        SCOPED_TRACE(Step.cpAsk);
        const stTold Before = ToldIn(Control(uPort, {"--get-status"}).strErr);
        ASSERT_TRUE(Before.bFound) << Player.Errors();
        Reply = Control(uPort, Step.listAsk + QStringList{"--get-status", "--state"});
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
        const stTold After = ToldIn(Reply.strErr);
        ASSERT_TRUE(After.bFound) << Reply.strErr;
        RecordProperty(std::string(Step.cpAsk), Reply.strErr);
        EXPECT_EQ(After.iState, Step.iState) << Reply.strErr;
        EXPECT_EQ(After.iStateAnswer, After.iState) << Reply.strErr;
        if (Step.iState == 0)
        {
            EXPECT_EQ(After.uTrack, 0u) << Reply.strErr;
            EXPECT_EQ(After.iSeconds, 0) << Reply.strErr;
            continue;
        }
        const unsigned uTrack = Step.uTrack != 0 ? Step.uTrack : Before.uTrack + Step.iTrackStep;
        EXPECT_EQ(After.uTrack, uTrack) << Reply.strErr;
        const int iFrom = Step.bFromBefore ? std::max(0, Before.iSeconds + Step.iSeconds) : Step.iSeconds;
        // Paused, the time stands; playing, it may have run on.
        EXPECT_GE(After.iSeconds, iFrom) << Reply.strErr;
        EXPECT_LE(After.iSeconds, iFrom + 3) << Reply.strErr;
    }
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}
