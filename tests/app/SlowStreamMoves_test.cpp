// Moves (seek, forward, next, previous) asked of the started player while it
// plays a stream whose server trickles or pauses: answered at once, and a
// seek the server refuses leaves the stream playing where it stood.
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <QProcess>

#include <gtest/gtest.h>

#include "PlayerControl.h"
#include "PlayerProcess.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;

namespace
{

// A 440 Hz tone, 44.1 kHz 16-bit stereo WAV.
bool MakeTone(const std::string &strPath, double dSeconds)
{
    return QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "2", QString::fromStdString(strPath),
                                     "synth", QString::number(dSeconds), "sine", "440", "gain", "-6"}) == 0;
}

// How long vlt-control took to be answered.
std::chrono::milliseconds Timed(quint16 uPort, const QStringList &listArgs, clReply &Reply)
{
    const auto tStart = std::chrono::steady_clock::now();
    Reply = Control(uPort, listArgs);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart);
}

// Seconds into the track while playing; -1 otherwise.
int PlayingSeconds(quint16 uPort)
{
    static const std::regex reStatus(R"(^status: 2 \d+ (\d+):(\d+) )");
    const std::string strStatus = Control(uPort, {"--get-status"}).strErr;
    std::smatch m;
    if (!std::regex_search(strStatus, m, reStatus))
        return -1;
    return std::stoi(m[1].str()) * 60 + std::stoi(m[2].str());
}

// A 10 s tone served as WAV (or FLAC) by Route's pace from about
// dAtOnceSeconds of its audio on; the player started and told to play it
// (the only entry of its list, so both its first and its last).
void PlayServedTone(clPlayerProcess &Player, vlt_test::clHttpTestServer &Server, quint16 uPort,
                    vlt_test::stHttpRoute Route, double dAtOnceSeconds, const std::string &strType = "wav")
{
    const std::string strTone = Player.Home() + "/tone." + strType;
    ASSERT_TRUE(MakeTone(strTone, 10));
    Route.strBody = vlt_test::ReadFile(strTone);
    Route.vecHeaders = {"Content-Type: audio/" + strType};
    const size_t sizeAtOnce =
        strType == "wav" ? Route.strBody.size() - vlt_test::WavData(strTone).size() +
                               static_cast<size_t>(dAtOnceSeconds * 44100) * 4
                         : static_cast<size_t>(static_cast<double>(Route.strBody.size()) * dAtOnceSeconds / 10);
    if (Route.iTrickleMs > 0)
        Route.sizeTrickleFrom = sizeAtOnce;
    else
        Route.sizePauseAt = sizeAtOnce;
    Server.Route("/tone." + strType, Route);
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Player.WaitFor(
        [&] {
            Reply = Control(uPort, {"--get-status"});
            return Reply.iExitCode == 0;
        },
        60s))
        << Reply.strErr << Player.Errors();
    Reply = Control(uPort, {QString::fromStdString(Server.URL("/tone." + strType)), "--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
}

}  // namespace

// A server that sends 2 s of audio and then a byte every 0.1 s: a move asked
// 3.5 s after Play, and a state asked on a connection of its own meanwhile,
// are answered at once; the list's ends refuse without waiting on the read.
TEST(SlowStreamMoves, EveryMoveOnATrickleIsAnsweredAtOnce)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    const QStringList aMoves[] = {{"--seek", "5"}, {"--forward"}, {"--next"}, {"--previous"}};
    for (const QStringList &listMove : aMoves)
    {
        SCOPED_TRACE(listMove.join(' ').toStdString());
        clPlayerProcess Player;
        vlt_test::clHttpTestServer Server;
        vlt_test::stHttpRoute Route;
        Route.iTrickleMs = 100;
        ASSERT_NO_FATAL_FAILURE(PlayServedTone(Player, Server, uPort, Route, 2.0));
        std::this_thread::sleep_for(3500ms);
        clReply ReplyState;
        std::chrono::milliseconds msState{0};
        std::thread State([&] {
            std::this_thread::sleep_for(200ms);
            msState = Timed(uPort, {"--state"}, ReplyState);
        });
        clReply Reply;
        const std::chrono::milliseconds msMove = Timed(uPort, listMove, Reply);
        State.join();
        // A refusal at the list's ends is an answer too; what counts is
        // that it came.
        EXPECT_NE(Reply.iExitCode, -1) << Player.Errors();
        EXPECT_LT(msMove, 2000ms) << Reply.strErr << Player.Errors();
        EXPECT_EQ(ReplyState.iExitCode, 0) << ReplyState.strErr;
        EXPECT_LT(msState, 2000ms) << ReplyState.strErr;
        // The player goes on answering.
        EXPECT_LT(Timed(uPort, {"--get-status"}, Reply), 2000ms);
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        ASSERT_TRUE(Player.Terminate());
        EXPECT_FALSE(Player.Crashed());
    }
}

// A server without byte ranges that sends 1.3 s of audio and then nothing
// for 4.5 s: a seek asked during the pause is refused in words, and the
// stream plays on from where it stood once the server sends again, FLAC as
// WAV.
TEST(SlowStreamMoves, RefusedSeekDuringAPausePlaysOn)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    const struct
    {
        const char *cpType;
        QStringList listMove;
    } aCases[] = {{"wav", {"--seek", "5"}}, {"wav", {"--forward"}}, {"flac", {"--seek", "5"}}, {"flac", {"--forward"}}};
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(std::string(Case.cpType) + " " + Case.listMove.join(' ').toStdString());
        clPlayerProcess Player;
        vlt_test::clHttpTestServer Server;
        vlt_test::stHttpRoute Route;
        Route.bRanges = false;
        Route.iPauseMs = 4500;
        ASSERT_NO_FATAL_FAILURE(PlayServedTone(Player, Server, uPort, Route, 1.3, Case.cpType));
        std::this_thread::sleep_for(2500ms);
        clReply Reply;
        EXPECT_LT(Timed(uPort, Case.listMove, Reply), 2000ms);
        EXPECT_NE(Reply.iExitCode, 0);
        EXPECT_NE(Reply.strErr.find("cannot seek in this stream"), std::string::npos) << Reply.strErr;
        // The pause ends about 3 s after the seek; the tone then plays on
        // past where it stood.
        EXPECT_TRUE(Player.WaitFor([&] { return PlayingSeconds(uPort) >= 4; }, 20s))
            << Control(uPort, {"--get-status"}).strErr << Player.Errors();
        ASSERT_TRUE(Player.Terminate());
        EXPECT_FALSE(Player.Crashed());
    }
}

// A FLAC stream whose server serves parts of it but answers a request for
// one only after 30 s: the seek holds no one. Alone, it is refused in words
// within the reader's bound and the stream plays on where it stood; a state
// or a Stop from another client meanwhile is answered at once (the Stop
// stays), and SIGTERM ends the player at once.
TEST(SlowStreamMoves, ASeekOnASlowServerHoldsNoOne)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    for (const char *cpMeanwhile : {"", "--state", "--stop", "SIGTERM"})
    {
        SCOPED_TRACE(cpMeanwhile);
        clPlayerProcess Player;
        vlt_test::clHttpTestServer Server;
        vlt_test::stHttpRoute Route;
        Route.iRangeStallMs = 30000;
        ASSERT_NO_FATAL_FAILURE(PlayServedTone(Player, Server, uPort, Route, 10.0, "flac"));
        ASSERT_TRUE(Player.WaitFor([&] { return PlayingSeconds(uPort) >= 1; }, 20s)) << Player.Errors();
        clReply ReplySeek;
        std::chrono::milliseconds msSeek{0};
        std::thread Seek([&] { msSeek = Timed(uPort, {"--seek", "8"}, ReplySeek); });
        std::this_thread::sleep_for(1500ms);
        const std::string strMeanwhile = cpMeanwhile;
        if (strMeanwhile == "SIGTERM")
        {
            const auto tTerm = std::chrono::steady_clock::now();
            EXPECT_TRUE(Player.Terminate());
            EXPECT_LT(std::chrono::steady_clock::now() - tTerm, 2000ms);
            EXPECT_FALSE(Player.Crashed());
            Seek.join();
            continue;
        }
        if (!strMeanwhile.empty())
        {
            clReply Reply;
            EXPECT_LT(Timed(uPort, {cpMeanwhile}, Reply), 2000ms) << Reply.strErr << Player.Errors();
            EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
        }
        Seek.join();
        if (strMeanwhile.empty())
        {
            // Refused once the reader's bound for a seek is over, in words
            // (before vlt-control's own 10 s are).
            EXPECT_NE(ReplySeek.iExitCode, 0) << msSeek.count() << " ms";
            EXPECT_NE(ReplySeek.strErr.find("did not serve the place asked"), std::string::npos)
                << ReplySeek.strErr;
        }
        std::this_thread::sleep_for(1000ms);
        const int iAt = PlayingSeconds(uPort);
        if (strMeanwhile == "--stop")
        {
            // Stopped, also once the seek is over: nothing plays on.
            EXPECT_EQ(Control(uPort, {"--get-status"}).strErr.rfind("status: 0", 0), 0u);
            std::this_thread::sleep_for(5000ms);
            EXPECT_EQ(Control(uPort, {"--get-status"}).strErr.rfind("status: 0", 0), 0u)
                << Control(uPort, {"--get-status"}).strErr;
        }
        else
        {
            // Plays on from where it stood, never at the place asked.
            EXPECT_GE(iAt, 1) << Control(uPort, {"--get-status"}).strErr << Player.Errors();
            EXPECT_LT(iAt, 8);
            EXPECT_TRUE(Player.WaitFor([&] { return PlayingSeconds(uPort) > iAt; }, 10s))
                << Control(uPort, {"--get-status"}).strErr << Player.Errors();
        }
        ASSERT_TRUE(Player.Terminate());
        EXPECT_FALSE(Player.Crashed());
    }
}
