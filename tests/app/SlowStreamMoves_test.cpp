// Moves (seek, forward, next, previous, pause) asked of the started player
// while it plays a stream whose server trickles, pauses or serves parts late:
// answered at once, heard as fades, and a seek the server refuses leaves the
// stream playing where it stood.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "PlayerControl.h"
#include "PlayerProcess.h"
#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/PlayedSound.h"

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

// Seconds into the track while playing, as a status tells them; -1 otherwise.
int PlayingSecondsIn(const std::string &strStatus)
{
    static const std::regex reStatus(R"(^status: 2 \d+ (\d+):(\d+) )");
    std::smatch m;
    if (!std::regex_search(strStatus, m, reStatus))
        return -1;
    return std::stoi(m[1].str()) * 60 + std::stoi(m[2].str());
}

int PlayingSeconds(quint16 uPort)
{
    return PlayingSecondsIn(Control(uPort, {"--get-status"}).strErr);
}

// A 10 s tone served as WAV (or FLAC) by Route's pace from about
// dAtOnceSeconds of its audio on; the player started and told to play it
// (the only entry of its list, so both its first and its last).
void PlayServedTone(clPlayerProcess &Player, vlt_test::clHttpTestServer &Server, quint16 uPort,
                    vlt_test::stHttpRoute Route, double dAtOnceSeconds, const std::string &strType = "wav",
                    double dToneSeconds = 10)
{
    const std::string strTone = Player.Home() + "/tone." + strType;
    ASSERT_TRUE(MakeTone(strTone, dToneSeconds));
    Route.strBody = vlt_test::ReadFile(strTone);
    Route.vecHeaders = {"Content-Type: audio/" + strType};
    const size_t sizeAtOnce =
        strType == "wav" ? Route.strBody.size() - vlt_test::WavData(strTone).size() +
                               static_cast<size_t>(dAtOnceSeconds * 44100) * 4
                         : static_cast<size_t>(static_cast<double>(Route.strBody.size()) * dAtOnceSeconds / dToneSeconds);
    if (Route.iTrickleMs > 0)
        Route.sizeTrickleFrom = sizeAtOnce;
    else
        Route.sizePauseAt = sizeAtOnce;
    Server.Route("/tone." + strType, Route);
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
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

namespace
{

constexpr double kRate = 44100.0;
// The sweep every stream below plays: 500 Hz rising by 50 Hz a second, its
// level between 0.2 and 0.8 of full scale, so that the music never comes
// near silence and a cut of it, wherever it falls, is a step of 0.2 at least.
constexpr double kSweepFrom = 500.0;
constexpr double kSweepRise = 50.0;
// The fade, in frames (4 ms), and the stretch a place is read from (20 ms).
constexpr size_t kFade = 176;
constexpr size_t kWindow = 882;

std::string Sweep(const std::string &strPath, int iSeconds)
{
    vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strPath) + " synth " +
                      std::to_string(iSeconds) + " sine 500:" + std::to_string(500 + 50 * iSeconds) +
                      " vol 0.3 dcshift 0.5");
    return vlt_test::ReadFile(strPath);
}

// The player on the simulated device at 44.1 kHz, 32-bit stereo, at its
// real pace, catching what it plays in strCapture.
void CaptureWhatIsPlayed(clPlayerProcess &Player, const std::string &strCapture)
{
    ::mkdir((Player.Home() + "/.vorlenta").c_str(), 0755);
    vlt_test::WriteFile(Player.DataFile("Vorlenta.xml"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                        "\t<engine channels=\"2\" type=\"coreaudio\" volume_limit=\"0\" volume_min=\"-60\">\n"
                        "\t\t<defaults dither=\"5\" filter=\"6\" modulator=\"6\" oversampling=\"6\" "
                        "samplerate=\"44100\"/>\n"
                        "\t\t<transport/>\n\t</engine>\n\t<log enabled=\"0\"/>\n</xml>\n");
    const std::string strDevices = Player.Home() + "/devices.ini";
    vlt_test::WriteFile(strDevices, "[device 2]\nname = Test DAC\nrates = 44100, 88200, 176400\nstreams = out 2\n"
                                    "virtual = *:s32:2\nphysical = *:s32:2\nperiod = 512\npace = realtime\n" +
                                    (strCapture.empty() ? std::string() : "capture = " + strCapture + "\n"));
    Player.SetEnv("VLT_COREAUDIO_CONFIG", QString::fromStdString(strDevices));
}

// Frames caught so far.
size_t CapturedFrames(const std::string &strCapture)
{
    struct stat St {};
    return ::stat(strCapture.c_str(), &St) == 0 ? static_cast<size_t>(St.st_size) / 8 : 0;
}

// Channel 0 of what the device played, as fractions of full scale.
std::vector<double> Captured(const std::string &strCapture)
{
    return vlt_test::Channel0S32(vlt_test::ReadFile(strCapture));
}

// Seconds into the sweep at the middle of the window from sizeFrom on; -1
// where the window holds no clean stretch of it (silence, a fade, a cut).
double SweepTime(const std::vector<double> &vecX, size_t sizeFrom, double dLevel)
{
    if (sizeFrom + kWindow > vecX.size())
        return -1.0;
    double dMean = 0.0, dLow = 1.0;
    for (size_t i = sizeFrom; i < sizeFrom + kWindow; i++)
    {
        dMean += vecX[i];
        dLow = std::min(dLow, vecX[i]);
    }
    dMean /= static_cast<double>(kWindow);
    if (dLow < 0.25 * dLevel)
        return -1.0;
    std::vector<double> vecCross;
    for (size_t i = sizeFrom + 1; i < sizeFrom + kWindow; i++)
        if (vecX[i - 1] < dMean && vecX[i] >= dMean)
            vecCross.push_back(static_cast<double>(i - 1) + (dMean - vecX[i - 1]) / (vecX[i] - vecX[i - 1]));
    if (vecCross.size() < 6)
        return -1.0;
    const double dPeriod = (vecCross.back() - vecCross.front()) / static_cast<double>(vecCross.size() - 1);
    for (size_t k = 1; k < vecCross.size(); k++)
        if (std::fabs(vecCross[k] - vecCross[k - 1] - dPeriod) > 0.05 * dPeriod)
            return -1.0;
    return (kRate / dPeriod - kSweepFrom) / kSweepRise;
}

// What a move left in the capture after its request (frame sizeAsked).
struct stJoin
{
    bool bFound = false;
    // Seconds from the request to the end of the old place's fade.
    double dFadedAfter = 0.0;
    // The largest steps into the silence and out of it, as fractions of the
    // music's mean level (a cut: 0.4 at least).
    double dStepOut = 0.0, dStepIn = 0.0;
    // Seconds of silence between.
    double dSilence = 0.0;
    // Where in the sweep the old place stood at the fade's end, and the new
    // one begins (-1: not found).
    double dOldAt = -1.0, dNewAt = -1.0;
    // The frame where the new place begins.
    size_t sizeNew = 0;
};

stJoin JoinAfter(const std::vector<double> &vecX, size_t sizeAsked)
{
    stJoin J;
    if (sizeAsked < kRate || sizeAsked >= vecX.size())
        return J;
    // The music's mean level, from the half second before the request.
    double dLevel = 0.0;
    for (size_t i = sizeAsked - static_cast<size_t>(kRate / 2); i < sizeAsked; i++)
        dLevel += vecX[i];
    dLevel /= kRate / 2;
    const double dQuiet = 0.004 * dLevel;
    size_t i = sizeAsked;
    while (i < vecX.size() && !(std::fabs(vecX[i]) < dQuiet && std::fabs(vecX[i - 1]) < 20 * dQuiet))
        i++;
    if (i == vecX.size())
        return J;
    const size_t sizeBottom = i;
    while (i < vecX.size() && std::fabs(vecX[i]) < dQuiet)
        i++;
    const size_t sizeNew = i;
    if (sizeNew + 4 * kFade + kWindow > vecX.size())
        return J;
    J.bFound = true;
    J.sizeNew = sizeNew;
    J.dFadedAfter = static_cast<double>(sizeBottom - sizeAsked) / kRate;
    J.dSilence = static_cast<double>(sizeNew - sizeBottom) / kRate;
    // Deep in a fade the level is half at most: a step there is the fade's.
    for (size_t k = sizeBottom - kFade / 2; k <= sizeBottom; k++)
        J.dStepOut = std::max(J.dStepOut, std::fabs(vecX[k] - vecX[k - 1]) / dLevel);
    for (size_t k = sizeNew; k <= sizeNew + kFade / 2; k++)
        J.dStepIn = std::max(J.dStepIn, std::fabs(vecX[k] - vecX[k - 1]) / dLevel);
    // The places, from stretches clear of the fades, carried to the join.
    const size_t sizeOldFrom = sizeBottom - 2 * kFade - kWindow;
    const double dOld = SweepTime(vecX, sizeOldFrom, dLevel);
    if (dOld >= 0.0)
        J.dOldAt = dOld + static_cast<double>(sizeBottom - (sizeOldFrom + kWindow / 2)) / kRate;
    const size_t sizeNewFrom = sizeNew + 2 * kFade;
    const double dNew = SweepTime(vecX, sizeNewFrom, dLevel);
    if (dNew >= 0.0)
        J.dNewAt = dNew - static_cast<double>(sizeNewFrom + kWindow / 2 - sizeNew) / kRate;
    return J;
}

std::string JoinText(const stJoin &J)
{
    std::ostringstream Text;
    Text << "fade " << J.dFadedAfter << " s after the request, steps " << J.dStepOut << " / " << J.dStepIn
         << ", silence " << J.dSilence << " s, from " << J.dOldAt << " s to " << J.dNewAt << " s";
    return Text.str();
}

// Seconds into the sweep at the end of the last music the device played:
// its last clean stretch within the last second it played (a loaded machine
// may have it run dry in between); -1 where there is none.
double LastHeard(const std::string &strCapture)
{
    const std::vector<double> vecX = Captured(strCapture);
    for (size_t sizeBack = kWindow; sizeBack <= static_cast<size_t>(kRate) && sizeBack <= vecX.size();
         sizeBack += kWindow / 2)
    {
        // The sweep's level: its mean lies at half of full scale.
        const double dAt = SweepTime(vecX, vecX.size() - sizeBack, 0.5);
        if (dAt >= 0.0)
            return dAt + static_cast<double>(kWindow) / 2.0 / kRate;
    }
    return -1.0;
}

// One request written as vlt-control writes it, on a connection of its own,
// without the time a client program takes to start on a loaded machine: the
// capture's length just before it was sent tells where it came.
class clRawRequest
{
public:
    clRawRequest(quint16 uPort, const std::string &strElement, const std::string &strCapture)
    {
        Socket.connectToHost(QHostAddress::LocalHost, uPort);
        if (!Socket.waitForConnected(5000))
            return;
        sizeAsked = CapturedFrames(strCapture);
        Socket.write(("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + strElement + "\n").c_str());
        Socket.waitForBytesWritten(5000);
    }
    // The answer's document, once it came whole (empty when none did).
    std::string Answer(const std::string &strName, std::chrono::milliseconds msLimit)
    {
        const auto tEnd = std::chrono::steady_clock::now() + msLimit;
        while (std::chrono::steady_clock::now() < tEnd && !Whole(strName))
        {
            if (Socket.state() != QAbstractSocket::ConnectedState && Socket.bytesAvailable() == 0)
                break;
            Socket.waitForReadyRead(50);
            strAnswer += Socket.readAll().toStdString();
        }
        return strAnswer;
    }
    // The answer named strName has come whole: "OK", a text, or data.
    bool Whole(const std::string &strName) const
    {
        if (strAnswer.find("result=\"OK\"") != std::string::npos ||
            strAnswer.find("</" + strName + ">") != std::string::npos)
            return true;
        const size_t sizeOpen = strAnswer.find("<" + strName + " ");
        const size_t sizeClose = sizeOpen == std::string::npos ? sizeOpen : strAnswer.find('>', sizeOpen);
        return sizeClose != std::string::npos && strAnswer[sizeClose - 1] == '/';
    }
    size_t sizeAsked = 0;

private:
    QTcpSocket Socket;
    std::string strAnswer;
};

// The player started on the simulated device, volume at 0 dB, playing the
// sweep the server serves at strPath; back once 2 s of it were played.
void StartSweep(clPlayerProcess &Player, vlt_test::clHttpTestServer &Server, quint16 uPort,
                const std::string &strCapture, const std::string &strPath)
{
    CaptureWhatIsPlayed(Player, strCapture);
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    Reply = Control(uPort, {"--volume", "0", QString::fromStdString(Server.URL(strPath)), "--play"});
    ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
    ASSERT_TRUE(Player.WaitFor([&] { return PlayingSeconds(uPort) >= 2; }, 30s))
        << Control(uPort, {"--get-status"}).strErr << Player.Errors();
}

}  // namespace

// A seek on a stream whose server answers the request for the part late: the
// old place fades out at once and the device is silent while the seek waits
// (its queue would otherwise run out under it, at full level); the new place
// comes in faded. One the server never serves in time comes back where it
// was heard, faded in, FLAC as WAV.
TEST(SlowStreamMoves, ASeekThatWaitsOnItsServerFadesOutAndIn)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    const struct
    {
        const char *cpType;
        int iRangeStallMs;
        bool bMoves;
    } aCases[] = {{"wav", 1500, true}, {"wav", 30000, false}, {"flac", 30000, false}};
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(std::string(Case.cpType) + ", the part served " + std::to_string(Case.iRangeStallMs) +
                     " ms late");
        clPlayerProcess Player;
        vlt_test::clHttpTestServer Server;
        vlt_test::stHttpRoute Route;
        Route.iRangeStallMs = Case.iRangeStallMs;
        Route.vecHeaders = {std::string("Content-Type: audio/") + Case.cpType};
        Route.strBody = Sweep(Player.Home() + "/sweep." + Case.cpType, 20);
        Server.Route("/sweep", Route);
        const std::string strCapture = Player.Home() + "/played.raw";
        ASSERT_NO_FATAL_FAILURE(StartSweep(Player, Server, uPort, strCapture, "/sweep"));
        clRawRequest Seek(uPort, "<Seek position=\"12\"/>", strCapture);
        const size_t sizeAsked = Seek.sizeAsked;
        const std::string strAnswer = Seek.Answer("Seek", 15000ms);
        if (Case.bMoves)
            EXPECT_NE(strAnswer.find("result=\"OK\""), std::string::npos) << strAnswer << Player.Errors();
        else
            EXPECT_NE(strAnswer.find("did not serve the place asked within 5 s"), std::string::npos) << strAnswer;
        // A second of music after the answer.
        const size_t sizeAnswered = CapturedFrames(strCapture);
        ASSERT_TRUE(Player.WaitFor([&] { return CapturedFrames(strCapture) > sizeAnswered + kRate; }, 20s));
        const stJoin J = JoinAfter(Captured(strCapture), sizeAsked);
        ASSERT_TRUE(J.bFound) << "no silence after the request";
        RecordProperty(std::string(Case.cpType) + "_" + std::to_string(Case.iRangeStallMs), JoinText(J));
        // Heard within a fifth of a second of the request (here with room
        // for a loaded machine and vlt-control's own start).
        EXPECT_LT(J.dFadedAfter, 0.6) << JoinText(J);
        EXPECT_LT(J.dStepOut, 0.15) << "the old place was cut, not faded: " << JoinText(J);
        EXPECT_LT(J.dStepIn, 0.15) << "the music came in at full level: " << JoinText(J);
        if (Case.bMoves)
            EXPECT_NEAR(J.dNewAt, 12.0, 0.15) << JoinText(J);
        else
        {
            // The old place again, where it was heard: nothing skipped.
            EXPECT_GE(J.dOldAt, 0.5) << JoinText(J);
            EXPECT_NEAR(J.dNewAt, J.dOldAt, 0.15) << JoinText(J);
        }
        ASSERT_TRUE(Player.Terminate());
        EXPECT_FALSE(Player.Crashed());
    }
}

// Pause and resume on a stream whose server answers a request for a part
// late, or cannot send one: the Pause is answered and told at once, the
// status says paused for as long as it lasts, and the resume plays at once
// from the frame heard (what the stream read a moment ago is at hand: no
// server is asked), FLAC as WAV.
TEST(SlowStreamMoves, PauseAndResumeNeedNoServer)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    const struct
    {
        const char *cpType;
        bool bRanges;
    } aCases[] = {{"wav", true}, {"wav", false}, {"flac", true}, {"flac", false}};
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(std::string(Case.cpType) + (Case.bRanges ? ", parts served 30 s late" : ", no parts served"));
        clPlayerProcess Player;
        vlt_test::clHttpTestServer Server;
        vlt_test::stHttpRoute Route;
        Route.bRanges = Case.bRanges;
        Route.iRangeStallMs = 30000;
        Route.vecHeaders = {std::string("Content-Type: audio/") + Case.cpType};
        Route.strBody = Sweep(Player.Home() + "/sweep." + Case.cpType, 20);
        Server.Route("/sweep", Route);
        const std::string strCapture = Player.Home() + "/played.raw";
        ASSERT_NO_FATAL_FAILURE(StartSweep(Player, Server, uPort, strCapture, "/sweep"));
        size_t sizePaused = 0;
        {
            const auto tAsked = std::chrono::steady_clock::now();
            clRawRequest Pause(uPort, "<Pause/>", strCapture);
            sizePaused = Pause.sizeAsked;
            EXPECT_NE(Pause.Answer("Pause", 10000ms).find("result=\"OK\""), std::string::npos);
            RecordProperty(std::string(Case.cpType) + (Case.bRanges ? "_late" : "_none") + "_pause_ms",
                           static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - tAsked)
                                                .count()));
        }
        // Paused, and told so, for the whole pause.
        for (int i = 0; i < 4; i++)
        {
            const std::string strStatus = Control(uPort, {"--get-status"}).strErr;
            EXPECT_EQ(strStatus.rfind("status: 1 ", 0), 0u) << strStatus;
            const std::string strState = Control(uPort, {"--state"}).strErr;
            EXPECT_EQ(strState.rfind("state: 1 ", 0), 0u) << strState;
            std::this_thread::sleep_for(300ms);
        }
        size_t sizeResumed = 0;
        {
            clRawRequest Resume(uPort, "<Pause/>", strCapture);
            sizeResumed = Resume.sizeAsked;
            // Nothing to tell: the frame heard was at hand.
            const std::string strAnswer = Resume.Answer("Pause", 10000ms);
            EXPECT_NE(strAnswer.find("result=\"OK\""), std::string::npos) << strAnswer;
            EXPECT_EQ(strAnswer.find("warning"), std::string::npos) << strAnswer;
        }
        // The music back, and a second of it.
        stJoin J;
        EXPECT_TRUE(Player.WaitFor(
            [&] {
                J = JoinAfter(Captured(strCapture), sizePaused);
                return J.bFound;
            },
            30s))
            << "no pause heard, or no music after it";
        RecordProperty(std::string(Case.cpType) + (Case.bRanges ? "_late" : "_none"), JoinText(J));
        EXPECT_LT(J.dFadedAfter, 0.6) << JoinText(J);
        EXPECT_LT(J.dStepOut, 0.15) << JoinText(J);
        EXPECT_LT(J.dStepIn, 0.15) << JoinText(J);
        // The resume heard at once (here with room for a loaded machine),
        // from the frame heard at the pause.
        EXPECT_LT((static_cast<double>(J.sizeNew) - static_cast<double>(sizeResumed)) / kRate, 0.6) << JoinText(J);
        EXPECT_GE(J.dOldAt, 0.5) << JoinText(J);
        EXPECT_NEAR(J.dNewAt, J.dOldAt, 0.15) << JoinText(J);
        ASSERT_TRUE(Player.Terminate());
        EXPECT_FALSE(Player.Crashed());
    }
}

// While a stream's server sends nothing more, the device plays on what was
// read before: the status counts that music as it is heard, at the start of
// a stream whose server trickles after 1.5 s of it as after a resume whose
// server holds back what follows (the old road stood at the second it told
// last while up to a second more was played).
TEST(SlowStreamMoves, StatusCountsWhatIsHeardWhileTheServerWaits)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    const struct
    {
        const char *cpCase;
        double dSent;   // seconds of the stream sent at once
        bool bResume;   // paused and resumed before the server stalls
    } aCases[] = {{"a start on a server that trickles", 1.5, false}, {"a resume whose server then stalls", 1.5, true}};
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        clPlayerProcess Player;
        vlt_test::clHttpTestServer Server;
        vlt_test::stHttpRoute Route;
        const std::string strSweep = Player.Home() + "/sweep.wav";
        Route.strBody = Sweep(strSweep, 20);
        Route.vecHeaders = {"Content-Type: audio/wav"};
        const size_t sizeSent = Route.strBody.size() - vlt_test::WavData(strSweep).size() +
                                static_cast<size_t>(Case.dSent * kRate) * 4;
        if (Case.bResume)
            Route.sizeHoldAfter = sizeSent;
        else
        {
            Route.iTrickleMs = 100;
            Route.sizeTrickleFrom = sizeSent;
        }
        Server.Route("/sweep", Route);
        const std::string strCapture = Player.Home() + "/played.raw";
        CaptureWhatIsPlayed(Player, strCapture);
        Player.Start({"--nostate"});
        clReply Reply;
        ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
        Reply = Control(uPort, {"--volume", "0", QString::fromStdString(Server.URL("/sweep")), "--play"});
        ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
        if (Case.bResume)
        {
            // Soon: the reader gives a server up that sends nothing for 5 s.
            ASSERT_TRUE(Player.WaitFor([&] { return LastHeard(strCapture) >= 0.5; }, 20s)) << Player.Errors();
            clRawRequest Pause(uPort, "<Pause/>", strCapture);
            ASSERT_NE(Pause.Answer("Pause", 10000ms).find("result=\"OK\""), std::string::npos);
            std::this_thread::sleep_for(300ms);
            clRawRequest Resume(uPort, "<Pause/>", strCapture);
            ASSERT_NE(Resume.Answer("Pause", 10000ms).find("result=\"OK\""), std::string::npos);
        }
        // Looked at until the music sent runs out: each status is the
        // second heard before it was asked, or later.
        double dHeardLast = -1.0;
        Player.WaitFor(
            [&] {
                const double dHeard = LastHeard(strCapture);
                const std::string strStatus = Control(uPort, {"--get-status"}).strErr;
                if (dHeard < 0.0)
                    return false;
                const int iTold = PlayingSecondsIn(strStatus);
                EXPECT_GE(iTold, static_cast<int>(dHeard - 0.15)) << strStatus << " with " << dHeard << " s heard";
                dHeardLast = dHeard;
                return dHeard >= std::floor(Case.dSent) + 0.2;
            },
            20s);
        RecordProperty(Case.bResume ? "resume_heard_last" : "start_heard_last", std::to_string(dHeardLast));
        // The last look came once the music had passed the second in which
        // the server stopped (and the old road's status with it).
        EXPECT_GE(dHeardLast, std::floor(Case.dSent) + 0.1) << Player.Errors();
        ASSERT_TRUE(Player.Terminate());
        EXPECT_FALSE(Player.Crashed());
    }
}

// Every kind of stream keeps one bound and one wording for a seek whose part
// its server answers late: refused once 5 s are over, saying why in words
// ("the server did not serve the place asked within 5 s"), never after the
// reader's own 10 s with bare words; a raw stream, which never seeks, is
// refused at once.
TEST(SlowStreamMoves, EveryKindOfStreamKeepsTheBoundOfASeek)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    vlt_test::clHttpTestServer Server;
    const std::string strHome = Player.Home();
    Sweep(strHome + "/sweep.wav", 10);
    vlt_test::RunTool("sox -q " + vlt_test::Quote(strHome + "/sweep.wav") + " " + vlt_test::Quote(strHome + "/sweep.aiff"));
    vlt_test::RunTool("sox -q " + vlt_test::Quote(strHome + "/sweep.wav") + " " + vlt_test::Quote(strHome + "/sweep.flac"));
    vlt_test::RunTool("flac -s --ogg -o " + vlt_test::Quote(strHome + "/sweep.oga") + " " +
                      vlt_test::Quote(strHome + "/sweep.wav"));
    vlt_test::RunTool("sox -q " + vlt_test::Quote(strHome + "/sweep.wav") + " -t raw -e signed -b 16 -L " +
                      vlt_test::Quote(strHome + "/sweep.raw"));
    vlt_test::DsfSpec Dsd;
    Dsd.uBlock = 4096;
    Dsd.vSound = vlt_test::DsdBytes(2 * 4096 * 862, 0x69);
    const vlt_test::DsdBytes vecDsf = vlt_test::MakeDsf(Dsd);
    const struct
    {
        const char *cpName;
        std::vector<std::string> vecHeaders;
        std::string strBody;
        const char *cpMove;
        bool bSeeks;
    } aCases[] = {
        {"wav", {"Content-Type: audio/wav"}, vlt_test::ReadFile(strHome + "/sweep.wav"), "--seek", true},
        {"wav", {"Content-Type: audio/wav"}, vlt_test::ReadFile(strHome + "/sweep.wav"), "--forward", true},
        {"aiff", {"Content-Type: audio/aiff"}, vlt_test::ReadFile(strHome + "/sweep.aiff"), "--seek", true},
        {"flac", {"Content-Type: audio/flac"}, vlt_test::ReadFile(strHome + "/sweep.flac"), "--seek", true},
        {"oga", {"Content-Type: audio/ogg"}, vlt_test::ReadFile(strHome + "/sweep.oga"), "--seek", true},
        {"dsf", {"Content-Type: audio/x-dsf"}, std::string(vecDsf.begin(), vecDsf.end()), "--seek", true},
        {"raw",
         {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
          "X-Vorlenta-Raw-SampleRate: 44100", "X-Vorlenta-Raw-Channels: 2"},
         vlt_test::ReadFile(strHome + "/sweep.raw"),
         "--seek",
         false},
    };
    for (const auto &Case : aCases)
    {
        vlt_test::stHttpRoute Route;
        Route.iRangeStallMs = 30000;
        Route.vecHeaders = Case.vecHeaders;
        Route.strBody = Case.strBody;
        Server.Route(std::string("/sweep.") + Case.cpName, Route);
    }
    CaptureWhatIsPlayed(Player, "");
    Player.Start({"--nostate"});
    clReply Reply;
    ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(std::string(Case.cpName) + " " + Case.cpMove);
        Reply = Control(uPort, {"--stop", "--playlist-clear",
                                QString::fromStdString(Server.URL(std::string("/sweep.") + Case.cpName)), "--play"});
        ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
        ASSERT_TRUE(Player.WaitFor([&] { return PlayingSeconds(uPort) >= 1; }, 30s))
            << Control(uPort, {"--get-status"}).strErr << Player.Errors();
        const std::chrono::milliseconds msMove =
            Timed(uPort, std::string(Case.cpMove) == "--seek" ? QStringList{"--seek", "6"} : QStringList{Case.cpMove},
                  Reply);
        RecordProperty(std::string(Case.cpName) + Case.cpMove + "_ms", static_cast<int>(msMove.count()));
        EXPECT_NE(Reply.iExitCode, 0) << msMove.count() << " ms: " << Reply.strErr;
        if (Case.bSeeks)
        {
            EXPECT_NE(Reply.strErr.find("did not serve the place asked within 5 s"), std::string::npos)
                << Reply.strErr;
            EXPECT_GT(msMove, 4000ms);
            EXPECT_LT(msMove, 8000ms);
        }
        else
        {
            EXPECT_NE(Reply.strErr.find("cannot seek"), std::string::npos) << Reply.strErr;
            EXPECT_LT(msMove, 2000ms);
        }
        // The stream plays on where it stood.
        const int iAt = PlayingSeconds(uPort);
        EXPECT_GE(iAt, 1) << Control(uPort, {"--get-status"}).strErr << Player.Errors();
        EXPECT_LT(iAt, 6) << Control(uPort, {"--get-status"}).strErr;
    }
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

namespace
{

// The requests for a part of a stream (a seek's) its server has had so far.
size_t RangeRequests(vlt_test::clHttpTestServer &Server)
{
    const std::vector<std::string> vecRequests = Server.Requests();
    return static_cast<size_t>(std::count_if(vecRequests.begin(), vecRequests.end(), [](const std::string &str) {
        return str.find("Range: bytes=") != std::string::npos;
    }));
}

// Waits, in short steps, until the server has had one more request for a
// part than sizeBefore: the seek waits on it from then on.
bool SeekWaitsOnTheServer(vlt_test::clHttpTestServer &Server, size_t sizeBefore)
{
    const auto tEnd = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < tEnd)
    {
        if (RangeRequests(Server) > sizeBefore)
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

}  // namespace

// A seek that waits on its server (one that never serves the part asked)
// holds nobody else: a state, a status or a Stop from another client, sent
// while the seek waits, is answered at once (the old road held every
// request for the seek's first half second), and the Stop stays.
TEST(SlowStreamMoves, NoRequestWaitsOnASeeksServer)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.iRangeStallMs = 30000;
    // A minute of tone, sought far from what was read of it (a place the
    // stream has at hand is reached without asking the server).
    ASSERT_NO_FATAL_FAILURE(PlayServedTone(Player, Server, uPort, Route, 60.0, "wav", 60));
    const struct
    {
        const char *cpRequest;
        const char *cpName;
        // Sent this long after the seek's request reached the server.
        std::chrono::milliseconds msAfter;
    } aCases[] = {
        {"<State/>", "State", 0ms},
        {"<Status subscribe=\"0\"/>", "Status", 150ms},
        {"<Stop/>", "Stop", 0ms},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpRequest);
        ASSERT_TRUE(Player.WaitFor([&] { return PlayingSeconds(uPort) >= 1; }, 30s))
            << Control(uPort, {"--get-status"}).strErr << Player.Errors();
        const size_t sizeRanges = RangeRequests(Server);
        clRawRequest Seek(uPort, "<Seek position=\"40\"/>", "");
        ASSERT_TRUE(SeekWaitsOnTheServer(Server, sizeRanges)) << Player.Errors();
        std::this_thread::sleep_for(Case.msAfter);
        const auto tAsked = std::chrono::steady_clock::now();
        clRawRequest Meanwhile(uPort, Case.cpRequest, "");
        const std::string strAnswer = Meanwhile.Answer(Case.cpName, 10000ms);
        const auto msWaited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tAsked);
        RecordProperty(std::string(Case.cpName) + "_ms", static_cast<int>(msWaited.count()));
        EXPECT_TRUE(Meanwhile.Whole(Case.cpName)) << strAnswer;
        EXPECT_EQ(strAnswer.find("result=\"Error\""), std::string::npos) << strAnswer;
        // At once, here with room for a loaded machine (the old road held
        // each for what was left of the seek's first half second).
        EXPECT_LT(msWaited, 200ms) << strAnswer;
        if (std::string(Case.cpName) == "Stop")
        {
            // Stopped, and stays so once the seek is over.
            EXPECT_EQ(Control(uPort, {"--get-status"}).strErr.rfind("status: 0", 0), 0u);
            std::this_thread::sleep_for(1000ms);
            EXPECT_EQ(Control(uPort, {"--get-status"}).strErr.rfind("status: 0", 0), 0u)
                << Control(uPort, {"--get-status"}).strErr;
            continue;
        }
        // The seek given up, the tone plays again from its start.
        ASSERT_EQ(Control(uPort, {"--stop", "--play"}).iExitCode, 0) << Player.Errors();
    }
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// Moves from two clients close together on a stream whose server answers a
// range request a second late act in order: a Forward sent while the seek before it
// waits on the server goes ten seconds on from where the seek put the music
// (the old road refused it: the seek was still under way), and is answered
// once it is done.
TEST(SlowStreamMoves, MovesFromTwoClientsActInOrderOnAStream)
{
    const quint16 uPort = ControlPort();
    ASSERT_NE(uPort, 0);
    clPlayerProcess Player;
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.iRangeStallMs = 1000;
    ASSERT_NO_FATAL_FAILURE(PlayServedTone(Player, Server, uPort, Route, 60.0, "wav", 60));
    ASSERT_TRUE(Player.WaitFor([&] { return PlayingSeconds(uPort) >= 1; }, 30s))
        << Control(uPort, {"--get-status"}).strErr << Player.Errors();
    const size_t sizeRanges = RangeRequests(Server);
    clRawRequest Seek(uPort, "<Seek position=\"30\"/>", "");
    ASSERT_TRUE(SeekWaitsOnTheServer(Server, sizeRanges)) << Player.Errors();
    clRawRequest Forward(uPort, "<Forward/>", "");
    const std::string strForward = Forward.Answer("Forward", 15000ms);
    EXPECT_NE(strForward.find("result=\"OK\""), std::string::npos) << strForward << Player.Errors();
    const int iAt = PlayingSeconds(uPort);
    EXPECT_GE(iAt, 40) << Control(uPort, {"--get-status"}).strErr;
    EXPECT_LE(iAt, 43) << Control(uPort, {"--get-status"}).strErr;
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}
