// The started player, driven by vlt-control, in a track's last second and in
// the list's: the source is read into the next track (or to the list's end)
// while the device still plays the track before. The status names the track
// heard, the moves act on it, and requests in one write act in order. The
// simulated device plays at its real pace into a file; each track is a
// sweep of its own, so every stretch of that file tells the track and the
// place it came from.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <QProcess>

#include <gtest/gtest.h>

#include "PlayerControl.h"
#include "PlayerProcess.h"
#include "SimDeviceCapture.h"
#include "support/PlayedSound.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;

namespace
{
constexpr double RATE = 44100.0;
constexpr double TRACK_S = 4.0;
// Track k sweeps from 400 + 600 (k - 1) Hz upwards by 100 Hz a second.
constexpr double SWEEP_BASE = 400.0;
constexpr double SWEEP_APART = 600.0;
constexpr double SWEEP_RISE = 100.0;
// Stretches of the device's stream looked at one by one.
constexpr size_t WINDOW = 882;

// Where a stretch of the device's stream came from: track (0: none, such as
// silence or a fade) and seconds into it.
struct stAt
{
    int iTrack = 0;
    double dSeconds = -1.0;
};

class MovesHeard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        uPort = ControlPort();
        ASSERT_NE(uPort, 0);
        strCapture = vlt_test::CaptureOnSimDevice(Player, "6");
        QStringList listTracks;
        for (int k = 1; k <= 3; k++)
        {
            const std::string strTrack = Player.Home() + "/sweep" + std::to_string(k) + ".wav";
            const double dFrom = SWEEP_BASE + SWEEP_APART * (k - 1);
            ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2",
                                                QString::fromStdString(strTrack), "synth", QString::number(TRACK_S),
                                                "sine",
                                                QString("%1:%2").arg(dFrom).arg(dFrom + SWEEP_RISE * TRACK_S),
                                                "vol", "0.5"}),
                      0);
            listTracks << QString::fromStdString(strTrack);
        }
        Player.Start({"--nostate"});
        clReply Reply;
        ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
        Reply = Control(uPort, listTracks + QStringList{"--volume", "0"});
        ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    }
    void TearDown() override
    {
        EXPECT_TRUE(Player.Terminate());
        EXPECT_FALSE(Player.Crashed());
    }

    // Channel 0 of what the device played, as fractions of full scale.
    std::vector<double> Played() const
    {
        return vlt_test::Channel0S32(vlt_test::ReadFile(strCapture));
    }
    size_t PlayedFrames() const { return vlt_test::ReadFile(strCapture).size() / 8; }

    // The track and place of the stretch from frame sizeFrom on.
    static stAt SweepAt(const std::vector<double> &vecX, size_t sizeFrom)
    {
        if (sizeFrom + WINDOW > vecX.size())
            return {};
        const vlt_test::stSteadyTone Tone = vlt_test::SteadyToneIn(vecX, sizeFrom, WINDOW);
        if (Tone.dPeak < 1e-3 || Tone.sizeCrossings < 6 || Tone.dWorst > 0.05 * Tone.dPeriod)
            return {};
        const double dFrequency = RATE / Tone.dPeriod;
        for (int k = 1; k <= 3; k++)
        {
            // The frequency of the stretch's middle.
            const double dAt = (dFrequency - SWEEP_BASE - SWEEP_APART * (k - 1)) / SWEEP_RISE;
            if (dAt > -0.2 && dAt < TRACK_S + 0.2)
                return {k, dAt - static_cast<double>(WINDOW) / 2.0 / RATE};
        }
        return {};
    }
    // Where the music stands now, as last played.
    stAt HeardNow() const
    {
        const std::vector<double> vecX = Played();
        return vecX.size() < 2 * WINDOW ? stAt{} : SweepAt(vecX, vecX.size() - 2 * WINDOW);
    }
    // Plays on until the device plays track iTrack past dSeconds.
    void HeardPast(int iTrack, double dSeconds)
    {
        ASSERT_TRUE(Player.WaitFor(
            [&] {
                const stAt At = HeardNow();
                return At.iTrack == iTrack && At.dSeconds > dSeconds;
            },
            20s))
            << "track " << HeardNow().iTrack << " at " << HeardNow().dSeconds << "\n"
            << Player.Errors();
    }
    // A request and where the device's stream stood when it was asked and
    // when it was answered.
    struct stMove
    {
        clReply Reply;
        size_t sizeAsked = 0, sizeAnswered = 0;
    };
    stMove Ask(const QStringList &listArgs)
    {
        stMove M;
        M.sizeAsked = PlayedFrames();
        M.Reply = Control(uPort, listArgs);
        M.sizeAnswered = PlayedFrames();
        return M;
    }
    // Where the music went on after the silence that followed the request
    // (the fade of a move), and how long after the answer the silence came
    // (negative: before it), waiting up to a second and a half for it.
    struct stLanding
    {
        stAt At;
        double dHeardAfter = -1.0;
    };
    stLanding LandingAfter(const stMove &M)
    {
        const size_t sizeWanted =
            std::max(M.sizeAsked + static_cast<size_t>(1.5 * RATE), PlayedFrames() + static_cast<size_t>(RATE));
        EXPECT_TRUE(Player.WaitFor([&] { return PlayedFrames() >= sizeWanted; }, 20s));
        const std::vector<double> vecX = Played();
        stLanding L;
        // Silence: a run of quiet frames (a sweep only passes through zero).
        const auto Silent = [&](size_t i) {
            for (size_t k = i; k < i + 64; k++)
                if (k >= vecX.size() || std::fabs(vecX[k]) >= 1e-3)
                    return false;
            return true;
        };
        size_t i = M.sizeAsked;
        while (i < vecX.size() && !Silent(i))
            i++;
        if (i >= vecX.size())
            return L;
        L.dHeardAfter = (static_cast<double>(i) - static_cast<double>(M.sizeAnswered)) / RATE;
        while (i < vecX.size() && std::fabs(vecX[i]) < 1e-3)
            i++;
        // Past the fade-in.
        L.At = SweepAt(vecX, i + WINDOW);
        if (L.At.iTrack != 0)
            L.At.dSeconds -= static_cast<double>(WINDOW) / RATE;
        return L;
    }
    void Record(const std::string &strKey, const stLanding &L)
    {
        RecordProperty(strKey + "_landed", std::to_string(L.At.iTrack) + "@" + std::to_string(L.At.dSeconds));
        RecordProperty(strKey + "_heard_after_answer_ms", static_cast<int>(std::lround(L.dHeardAfter * 1000)));
    }
    std::string Status() { return Control(uPort, {"--get-status"}).strErr; }

    quint16 uPort = 0;
    clPlayerProcess Player;
    std::string strCapture;
};
}   // namespace

TEST_F(MovesHeard, StatusAndMovesFollowTheTrackHeard)
{
    clReply Reply = Control(uPort, {"--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
    ASSERT_NO_FATAL_FAILURE(HeardPast(1, 0.5));

    // Track 1's last second, the source already in track 2: the status
    // names track 1, and Next goes to track 2 from its start. (Asked in
    // one write: the second is short on a loaded machine.)
    Reply = Control(uPort, {"--seek", "3"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    ASSERT_NO_FATAL_FAILURE(HeardPast(1, 3.05));
    stMove M = Ask({"--get-status", "--next"});
    EXPECT_EQ(M.Reply.iExitCode, 0);
    EXPECT_EQ(M.Reply.strErr, "status: 2 1 0:3 0\n");
    stLanding L = LandingAfter(M);
    Record("next", L);
    EXPECT_EQ(L.At.iTrack, 2);
    EXPECT_NEAR(L.At.dSeconds, 0.0, 0.1);
    EXPECT_LT(L.dHeardAfter, 0.6);

    // The list's last second: the player still plays, and says so, and
    // Previous goes back from the track heard.
    Reply = Control(uPort, {"--select-track", "3", "--seek", "3"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    ASSERT_NO_FATAL_FAILURE(HeardPast(3, 3.05));
    M = Ask({"--state", "--get-status", "--previous"});
    EXPECT_EQ(M.Reply.iExitCode, 0);
    EXPECT_EQ(M.Reply.strErr.rfind("state: 2 ", 0), 0u) << M.Reply.strErr;
    EXPECT_NE(M.Reply.strErr.find("\nstatus: 2 3 0:3 0\n"), std::string::npos) << M.Reply.strErr;
    L = LandingAfter(M);
    Record("previous", L);
    EXPECT_EQ(L.At.iTrack, 2);
    EXPECT_NEAR(L.At.dSeconds, 0.0, 0.1);
    EXPECT_LT(L.dHeardAfter, 0.6);

    // A seek and a Pause in one write: the music pauses at the place
    // sought, and the resume goes on from there.
    ASSERT_NO_FATAL_FAILURE(HeardPast(2, 1.2));
    M = Ask({"--seek", "3", "--pause"});
    EXPECT_EQ(M.Reply.iExitCode, 0) << M.Reply.strErr;
    EXPECT_TRUE(Player.WaitFor([&] { return Status() == "status: 1 2 0:3 0\n"; }, 5s)) << Status();
    Reply = Control(uPort, {"--play"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    L = LandingAfter(M);
    Record("seek_pause", L);
    EXPECT_EQ(L.At.iTrack, 2);
    EXPECT_NEAR(L.At.dSeconds, 3.0, 0.1);
    EXPECT_LT(L.dHeardAfter, 0.6);
}

// The list edited while it plays, as a script or a listener edits it: the
// track heard plays on where it was, the status names it by the number the
// list gives it now, and Next counts from it in the list as it stands; a
// clear keeps it playing as the list's only entry.
TEST_F(MovesHeard, AnEditOfTheListKeepsTheTrackHeardPlayingUnderItsNewNumber)
{
    clReply Reply = Control(uPort, {"--select-track", "2"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
    ASSERT_NO_FATAL_FAILURE(HeardPast(2, 0.5));

    // The track before removed: the one heard is the first now, and plays on.
    Reply = Control(uPort, {"--playlist-remove", "1", "--get-status"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    EXPECT_EQ(Reply.strErr.rfind("status: 2 1 0:", 0), 0u) << Reply.strErr;
    ASSERT_NO_FATAL_FAILURE(HeardPast(2, 1.2));
    stMove M = Ask({"--next"});
    EXPECT_EQ(M.Reply.iExitCode, 0) << M.Reply.strErr;
    stLanding L = LandingAfter(M);
    Record("next_after_remove", L);
    EXPECT_EQ(L.At.iTrack, 3);
    EXPECT_NEAR(L.At.dSeconds, 0.0, 0.1);

    // A clear while the second entry plays keeps it, playing, as the only
    // entry; the player stays.
    ASSERT_NO_FATAL_FAILURE(HeardPast(3, 0.5));
    Reply = Control(uPort, {"--playlist-clear", "--get-status"});
    EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
    EXPECT_EQ(Reply.strErr.rfind("status: 2 1 0:", 0), 0u) << Reply.strErr;
    ASSERT_NO_FATAL_FAILURE(HeardPast(3, 1.5));
    Reply = Control(uPort, {"--get-status"});
    EXPECT_EQ(Reply.strErr.rfind("status: 2 1 0:", 0), 0u) << Reply.strErr;
    EXPECT_TRUE(Player.Running());
}
