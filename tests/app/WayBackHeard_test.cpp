// The way back to the place heard, in the started player on the simulated
// device at its real pace, on streams whose server cannot give a place again
// (it serves no ranges, or never answers a request for one): a Pause and its
// resume, and a seek the server refuses, go on from the frame after the last
// one heard, faded out or not, also in a track's last second, where the
// reader is in the next entry already; the rest of the track plays and the
// next one follows from its first frame. Each track counts its frames in its
// samples, so that every frame the device played at full level tells which
// track and which frame it was.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QProcess>

#include <gtest/gtest.h>

#include "PlayerControl.h"
#include "PlayerProcess.h"
#include "SimDeviceCapture.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"

using namespace std::chrono_literals;
using vlt_test::clPlayerProcess;

namespace
{
constexpr long RATE = 44100;
// A way back lands on the frame after the last one heard within this many
// frames: nothing heard twice, nothing skipped.
constexpr long PLACE_WITHIN = 4;

// Track iTrack of dSeconds as strPath's suffix says (".raw": 16-bit
// little-endian samples alone): its right channel counts the frames (modulo
// 65536, less 32768), its left one names the track and the count's high
// part, so that no frame is silence.
void MakeCountingTrack(const std::string &strPath, int iTrack, double dSeconds)
{
    const long lFrames = static_cast<long>(dSeconds * RATE);
    std::vector<int16_t> vecRaw(static_cast<size_t>(2 * lFrames));
    for (long f = 0; f < lFrames; f++)
    {
        vecRaw[static_cast<size_t>(2 * f)] = static_cast<int16_t>(1000 * iTrack + 100 + (f >> 16));
        vecRaw[static_cast<size_t>(2 * f + 1)] = static_cast<int16_t>((f & 0xFFFF) - 32768);
    }
    const bool bRaw = strPath.size() > 4 && strPath.compare(strPath.size() - 4, 4, ".raw") == 0;
    const std::string strRaw = bRaw ? strPath : strPath + ".raw";
    std::ofstream(strRaw, std::ios::binary)
        .write(reinterpret_cast<const char *>(vecRaw.data()), static_cast<std::streamsize>(vecRaw.size() * 2));
    if (!bRaw)
        vlt_test::RunTool("sox -q -t raw -r 44100 -e signed -b 16 -c 2 -L " + vlt_test::Quote(strRaw) + " " +
                          vlt_test::Quote(strPath));
}

// A frame the device played: at full level, the track and frame it came
// from; otherwise sound (faded) or silence.
struct stFrame
{
    int iTrack = 0;   // 0: not at full level
    long lFrame = 0;
    bool bSound = false;
};

stFrame Decode(int32_t iLeft, int32_t iRight)
{
    stFrame F;
    F.bSound = iLeft != 0 || iRight != 0;
    if ((iLeft & 0xFFFF) != 0 || (iRight & 0xFFFF) != 0)
        return F;
    const long lLeft = iLeft >> 16, lRight = iRight >> 16;
    if (lLeft < 1100 || lLeft % 1000 < 100)
        return F;
    F.iTrack = static_cast<int>(lLeft / 1000);
    F.lFrame = ((lLeft % 1000 - 100) << 16) | (lRight + 32768);
    return F;
}

// Music played whole between two breaks: its track, first and last frame,
// and the frames heard of it faded before it (a fade-in) and after it (a
// fade-out) up to the silence between.
struct stRun
{
    int iTrack = 0;
    long lFirst = 0, lLast = 0;
    size_t sizeAt = 0;
    long lFadedBefore = 0, lFadedAfter = 0;
};

// The runs of what the device played from frame sizeFrom on.
std::vector<stRun> Runs(const std::vector<stFrame> &vecFrames, size_t sizeFrom)
{
    std::vector<stRun> vecRuns;
    long lFaded = 0;
    bool bSilentSince = false;
    for (size_t i = sizeFrom; i < vecFrames.size(); i++)
    {
        const stFrame &F = vecFrames[i];
        if (F.iTrack == 0)
        {
            if (!F.bSound)
            {
                bSilentSince = true;
                lFaded = 0;
            }
            else
            {
                // Faded frames before the silence belong to the run before.
                if (!bSilentSince && !vecRuns.empty())
                    vecRuns.back().lFadedAfter++;
                else
                    lFaded++;
            }
            continue;
        }
        stRun *pLast = vecRuns.empty() ? nullptr : &vecRuns.back();
        const bool bGoesOn = pLast != nullptr && !bSilentSince && pLast->lFadedAfter == 0 &&
                             pLast->iTrack == F.iTrack && pLast->lLast + 1 == F.lFrame;
        if (bGoesOn)
            pLast->lLast = F.lFrame;
        else
        {
            stRun Run;
            Run.iTrack = F.iTrack;
            Run.lFirst = Run.lLast = F.lFrame;
            Run.sizeAt = i;
            Run.lFadedBefore = lFaded;
            vecRuns.push_back(Run);
        }
        lFaded = 0;
        bSilentSince = false;
    }
    return vecRuns;
}

std::string RunsText(const std::vector<stRun> &vecRuns)
{
    std::string strText;
    for (const stRun &Run : vecRuns)
        strText += " [track " + std::to_string(Run.iTrack) + ": " + std::to_string(Run.lFirst) + " (" +
                   std::to_string(Run.lFadedBefore) + " faded before) to " + std::to_string(Run.lLast) + " (" +
                   std::to_string(Run.lFadedAfter) + " after)]";
    return strText;
}

class WayBackHeard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        uPort = ControlPort();
        ASSERT_NE(uPort, 0);
        // At 0 dB, without dither or filter, the device plays the files' words.
        strCapture = vlt_test::CaptureOnSimDevice(Player, "0");
        Player.Start({"--nostate"});
        clReply Reply;
        ASSERT_TRUE(Answered(Player, uPort, {"--get-status"}, Reply, 60s)) << Reply.strErr << Player.Errors();
        ASSERT_EQ(Control(uPort, {"--volume", "0"}).iExitCode, 0);
    }
    void TearDown() override
    {
        EXPECT_TRUE(Player.Terminate());
        EXPECT_FALSE(Player.Crashed());
    }

    // Track iTrack of dSeconds made as a file of strType, served at strPath
    // by Route's rules (ranges or not, late or not).
    void Serve(const std::string &strPath, const std::string &strType, int iTrack, double dSeconds,
               vlt_test::stHttpRoute Route)
    {
        const std::string strFile = Player.Home() + strPath + "." + strType;
        MakeCountingTrack(strFile, iTrack, dSeconds);
        Route.strBody = vlt_test::ReadFile(strFile);
        ServeAs(strPath, strType, std::move(Route));
    }
    // The same body served by other rules from now on.
    void ServeAs(const std::string &strPath, const std::string &strType, vlt_test::stHttpRoute Route)
    {
        if (Route.strBody.empty())
            Route.strBody = vlt_test::ReadFile(Player.Home() + strPath + "." + strType);
        if (strType == "raw")
            Route.vecHeaders = {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
                                "X-Vorlenta-Raw-SampleRate: 44100", "X-Vorlenta-Raw-Channels: 2"};
        else
            Route.vecHeaders = {"Content-Type: audio/" + strType};
        Server.Route(strPath, Route);
    }

    // The list made of the links given, played from its first.
    void PlayList(const std::vector<std::string> &vecLinks)
    {
        QStringList listArgs{"--stop", "--playlist-clear"};
        for (const std::string &strLink : vecLinks)
            listArgs << QString::fromStdString(strLink);
        clReply Reply = Control(uPort, listArgs);
        ASSERT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
        // The output's own stop goes on after the Stop is answered: a loaded
        // machine may take a moment more for it.
        ASSERT_TRUE(Answered(Player, uPort, {"--play"}, Reply, 10s)) << Reply.strErr << Player.Errors();
    }
    // Frames the device has played so far.
    size_t PlayedFrames() const
    {
        struct stat St {};
        return ::stat(strCapture.c_str(), &St) == 0 ? static_cast<size_t>(St.st_size) / 8 : 0;
    }
    // What the device played from frame sizeFrom on, frame by frame.
    std::vector<stFrame> Played(size_t sizeFrom) const
    {
        std::ifstream File(strCapture, std::ios::binary);
        File.seekg(static_cast<std::streamoff>(sizeFrom * 8));
        std::vector<stFrame> vecFrames(sizeFrom);
        int32_t aiWords[2];
        while (File.read(reinterpret_cast<char *>(aiWords), sizeof(aiWords)))
            vecFrames.push_back(Decode(aiWords[0], aiWords[1]));
        return vecFrames;
    }
    // The frame played last at full level from frame sizeFrom on, before
    // frame sizeTo.
    stFrame LastFull(size_t sizeFrom, size_t sizeTo) const
    {
        std::vector<stFrame> vecFrames = Played(sizeFrom);
        vecFrames.resize(std::min(vecFrames.size(), sizeTo));
        for (size_t i = vecFrames.size(); i > sizeFrom; i--)
            if (vecFrames[i - 1].iTrack != 0)
                return vecFrames[i - 1];
        return stFrame{};
    }
    // Waits until the device has played lFrames of track iTrack at full level
    // after frame sizeFrom.
    bool PlaysOn(size_t sizeFrom, int iTrack, long lFrames)
    {
        return Player.WaitFor(
            [&] {
                long lCount = 0;
                for (const stRun &Run : Runs(Played(sizeFrom), sizeFrom))
                    if (Run.iTrack == iTrack)
                        lCount += Run.lLast - Run.lFirst + 1;
                return lCount >= lFrames;
            },
            30s);
    }
    // Every break in the music after frame sizeFrom, up to where track 2 has
    // played a second: a way back goes on from the frame after the last one
    // heard of track 1 (faded or not), the end of track 1 goes on to the
    // first frame of track 2, and nothing else comes.
    void ExpectWentOnFromHeard(size_t sizeFrom)
    {
        const std::vector<stRun> vecRuns = Runs(Played(sizeFrom), sizeFrom);
        ASSERT_FALSE(vecRuns.empty());
        for (size_t r = 1; r < vecRuns.size(); r++)
        {
            const stRun &A = vecRuns[r - 1], &B = vecRuns[r];
            if (A.iTrack == 1 && B.iTrack == 2)
            {
                EXPECT_EQ(A.lLast + A.lFadedAfter, lTrackFrames - 1) << "track 1 did not play to its end:"
                                                                      << RunsText(vecRuns);
                EXPECT_EQ(B.lFirst - B.lFadedBefore, 0) << "track 2 did not start at its first frame:"
                                                        << RunsText(vecRuns);
                continue;
            }
            const long lFrom = B.lFirst - B.lFadedBefore - (A.lLast + A.lFadedAfter);
            std::printf("track %d went on to track %d %ld frames after the last frame heard:%s\n", A.iTrack,
                        B.iTrack, lFrom, RunsText(vecRuns).c_str());
            EXPECT_EQ(A.iTrack, B.iTrack) << RunsText(vecRuns);
            EXPECT_LE(std::labs(lFrom - 1), PLACE_WITHIN) << RunsText(vecRuns);
        }
        EXPECT_EQ(vecRuns.back().iTrack, 2) << "the next track never played:" << RunsText(vecRuns);
    }

    quint16 uPort = 0;
    clPlayerProcess Player;
    vlt_test::clHttpTestServer Server;
    std::string strCapture;
    long lTrackFrames = 0;
};

}  // namespace

// In a track's last second of a list of two streams, the reader already in
// the second: a Pause and its resume, a seek and Backward that the server
// refuses (it serves no ranges, or never answers a request for one) to a
// place before what the stream kept of its reads, and a raw stream's, which
// never seeks. The Pause is answered at once and told as paused; the resume
// plays on from the frame after the last one heard, the refused seek leaves
// the music where it was; track 1 plays to its end and track 2 follows from
// its first frame (the old road opened the track heard anew from its first
// byte, and played it again from 0:00, or asked the server again and waited
// on it, and the next track never came after a refused seek).
TEST_F(WayBackHeard, InATracksLastSecondAStreamThatCannotGoBackPlaysOnFromTheFrameHeard)
{
    const struct
    {
        const char *cpType;
        bool bNeverServes;   // false: a Range request is answered 200, with the whole stream
        const char *cpMove;
    } aCases[] = {
        {"wav", false, "<Pause/>"},  {"wav", false, "<Seek position=\"1\"/>"}, {"flac", false, "<Backward/>"},
        {"flac", true, "<Pause/>"},  {"flac", true, "<Backward/>"},             {"raw", false, "<Pause/>"},
        {"raw", false, "<Seek position=\"1\"/>"},
    };
    for (const auto &Case : aCases)
    {
        const std::string strCase = std::string(Case.cpType) +
                                    (Case.bNeverServes ? ", ranges never served: " : ", no ranges: ") + Case.cpMove;
        const bool bPause = std::string(Case.cpMove) == "<Pause/>";
        SCOPED_TRACE(strCase);
        // Track 1 is played from 10 s on, served then with ranges; a raw
        // stream, which never seeks, from its start.
        const bool bRaw = std::string(Case.cpType) == "raw";
        const double dTrackS = bRaw ? 6.0 : 12.0;
        lTrackFrames = static_cast<long>(dTrackS * RATE);
        const std::string strOne = std::string("/one-") + Case.cpType, strTwo = std::string("/two-") + Case.cpType;
        Serve(strOne, Case.cpType, 1, dTrackS, vlt_test::stHttpRoute());
        Serve(strTwo, Case.cpType, 2, 6.0, vlt_test::stHttpRoute());
        const auto GetsOfTwo = [&] {
            const std::vector<std::string> vecAll = Server.Requests();
            return std::count_if(vecAll.begin(), vecAll.end(), [&](const std::string &strRequest) {
                return strRequest.rfind("GET " + strTwo + " ", 0) == 0;
            });
        };
        // The request, once the reader is in track 2 (its server asked for it
        // once more than the adds' probes did) while the device plays track
        // 1's last second. A machine too busy to keep the reader ahead of
        // the device lets the device reach track 2 first: it is tried again.
        size_t sizeAsked = 0;
        stAsked Asked;
        for (int iAttempt = 0;; iAttempt++)
        {
            ASSERT_LT(iAttempt, 3) << "the device never played track 1's last second with the reader in track 2";
            ServeAs(strOne, Case.cpType, vlt_test::stHttpRoute());
            ServeAs(strTwo, Case.cpType, vlt_test::stHttpRoute());
            const size_t sizeStart = PlayedFrames();
            ASSERT_NO_FATAL_FAILURE(PlayList({Server.URL(strOne), Server.URL(strTwo)}));
            clReply Reply;
            const long lGetsBefore = GetsOfTwo();
            if (!bRaw)
            {
                ASSERT_TRUE(PlaysOn(sizeStart, 1, RATE / 10)) << Player.Errors();
                Reply = Control(uPort, {"--seek", "10"});
                ASSERT_EQ(Reply.iExitCode, 0) << "attempt " << iAttempt << ": " << Reply.strErr
                                              << RunsText(Runs(Played(sizeStart), sizeStart));
            }
            // From now on the server cannot give a place again.
            vlt_test::stHttpRoute Route;
            Route.bRanges = Case.bNeverServes;
            Route.iRangeStallMs = Case.bNeverServes ? 30000 : 0;
            ServeAs(strOne, Case.cpType, Route);
            ServeAs(strTwo, Case.cpType, Route);
            ASSERT_TRUE(Player.WaitFor([&] { return GetsOfTwo() > lGetsBefore; }, 30s)) << Player.Errors();
            sizeAsked = PlayedFrames();
            Asked = Ask(uPort, Case.cpMove);
            if (LastFull(sizeAsked > 4096 ? sizeAsked - 4096 : 0, sizeAsked).iTrack == 1)
                break;
        }
        const auto msAnswer = std::chrono::duration_cast<std::chrono::milliseconds>(Asked.tAnswered - Asked.tSent);
        if (bPause)
        {
            EXPECT_FALSE(Asked.Refused()) << Asked.strReply;
            // Answered, not held by the server (whose part never comes).
            EXPECT_LT(msAnswer, 4000ms);
            std::printf("%s: answered in %ld ms\n", strCase.c_str(), static_cast<long>(msAnswer.count()));
            // Told as paused, at once and for as long as it lasts.
            const std::string strPaused = "status: 1 1 0:" + std::to_string(static_cast<int>(dTrackS) - 1) + " ";
            EXPECT_TRUE(Player.WaitFor(
                [&] { return Control(uPort, {"--get-status"}).strErr.rfind("status: 1 ", 0) == 0; }, 1500ms))
                << Control(uPort, {"--get-status"}).strErr;
            std::this_thread::sleep_for(300ms);
            const std::string strStatus = Control(uPort, {"--get-status"}).strErr;
            EXPECT_EQ(strStatus.rfind(strPaused, 0), 0u) << strStatus;
            // What was heard was at hand: the resume has nothing to tell.
            const stAsked Resume = Ask(uPort, "<Pause/>");
            EXPECT_FALSE(Resume.Refused()) << Resume.strReply;
            EXPECT_EQ(Resume.strReply.find("warning"), std::string::npos) << Resume.strReply;
        }
        else
        {
            EXPECT_TRUE(Asked.Refused()) << "the seek was not refused: " << Asked.strReply;
            EXPECT_NE(Asked.strReply.find(Case.bNeverServes ? "did not serve the place asked" : "cannot seek"),
                      std::string::npos)
                << Asked.strReply;
        }
        ASSERT_TRUE(PlaysOn(sizeAsked, 2, RATE)) << RunsText(Runs(Played(sizeAsked), sizeAsked)) << "\n"
                                                 << Control(uPort, {"--get-status"}).strErr << Player.Errors();
        // The request came while the device played track 1's end, what the
        // output's queue of a second holds of it.
        const std::vector<stRun> vecRuns = Runs(Played(sizeAsked), sizeAsked);
        ASSERT_FALSE(vecRuns.empty());
        EXPECT_EQ(vecRuns.front().iTrack, 1) << RunsText(vecRuns);
        EXPECT_GE(vecRuns.front().lFirst, lTrackFrames - RATE * 6 / 5) << RunsText(vecRuns);
        ExpectWentOnFromHeard(sizeAsked);
    }
}

// A stream in the middle of its track: a Pause and resume, again and again,
// and a seek its server never answers, WAV and FLAC, come back at the frame
// after the last one heard (the old road took the place before the fade was
// played, and the pauses played its frames again; the failed seek's place
// was taken after the device had played the rest of the faded period, and
// came back 22 ms after the frame heard).
TEST_F(WayBackHeard, AStreamComesBackAtTheFrameAfterTheLastOneHeard)
{
    const struct
    {
        const char *cpType;
        bool bRanges;
        QStringList listMove;
        int iTimes;
    } aCases[] = {
        {"wav", false, {"--pause"}, 3},
        {"wav", true, {"--seek", "8"}, 1},
        {"flac", true, {"--seek", "8"}, 1},
    };
    constexpr double TRACK_S = 12.0;
    lTrackFrames = static_cast<long>(TRACK_S * RATE);
    for (const auto &Case : aCases)
    {
        const std::string strCase = std::string(Case.cpType) + ": " + Case.listMove.join(' ').toStdString();
        SCOPED_TRACE(strCase);
        vlt_test::stHttpRoute Route;
        Route.bRanges = Case.bRanges;
        Route.iRangeStallMs = 30000;
        const std::string strPath = std::string("/mid-") + Case.cpType;
        Serve(strPath, Case.cpType, 1, TRACK_S, Route);
        ASSERT_NO_FATAL_FAILURE(PlayList({Server.URL(strPath)}));
        clReply Reply;
        const size_t sizeStart = PlayedFrames();
        ASSERT_TRUE(PlaysOn(sizeStart, 1, RATE)) << Player.Errors();
        const size_t sizeAsked = PlayedFrames();
        for (int i = 0; i < Case.iTimes; i++)
        {
            Reply = Control(uPort, Case.listMove);
            if (Case.listMove.front() == "--pause")
            {
                EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
                std::this_thread::sleep_for(200ms);
                Reply = Control(uPort, {"--pause"});
                EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr;
                ASSERT_TRUE(PlaysOn(PlayedFrames(), 1, RATE / 4)) << Player.Errors();
            }
            else
                EXPECT_NE(Reply.strErr.find("did not serve the place asked"), std::string::npos) << Reply.strErr;
        }
        ASSERT_TRUE(PlaysOn(PlayedFrames(), 1, RATE / 2)) << Player.Errors();
        const std::vector<stRun> vecRuns = Runs(Played(sizeAsked), sizeAsked);
        EXPECT_EQ(vecRuns.size(), static_cast<size_t>(Case.iTimes + 1)) << RunsText(vecRuns);
        for (size_t r = 1; r < vecRuns.size(); r++)
        {
            const stRun &A = vecRuns[r - 1], &B = vecRuns[r];
            const long lFrom = B.lFirst - B.lFadedBefore - (A.lLast + A.lFadedAfter);
            std::printf("%s: went on %ld frames after the last frame heard\n", strCase.c_str(), lFrom);
            EXPECT_EQ(B.iTrack, 1) << RunsText(vecRuns);
            EXPECT_LE(std::labs(lFrom - 1), PLACE_WITHIN) << RunsText(vecRuns);
        }
    }
}
