// The started player on the network test endpoint (run by this test, inside
// a network namespace of the test's own): every move heard at once and faded
// out and in as on a local device, a pause that keeps the frame heard however
// long it lasts and whatever becomes of the endpoint meanwhile, DSD that
// reaches the endpoint whole, and a DSD mode the endpoint cannot take refused
// in its words while the music plays on. Behind a link the test cuts and
// restores: an endpoint gone while the music plays or waits keeps the place,
// and every request is answered at once. A Stop is answered within half a
// second whatever the endpoint does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>

#include <gtest/gtest.h>

#include "PlayerControl.h"
#include "PlayerProcess.h"
#include "support/DSDFiles.h"
#include "support/NetNamespace.h"
#include "support/NetRelay.h"
#include "support/NetTestEndpoint.h"

using namespace std::chrono_literals;
using vlt_test::clNetTestEndpoint;
using vlt_test::clPlayerProcess;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr const char *INNER_ENV = "VLT_NETMOVES_INNER";
constexpr const char *GROUP = "239.255.77.83";
constexpr unsigned short DISCO_PORT = 43283;
constexpr long RATE = 44100;
// Bytes of one stereo frame of 32-bit words, as the endpoint gets them.
constexpr size_t FRAME_BYTES = 8;
// A resume plays on from the frame after the last one heard (the fade-out's
// last, faded or not) within a few frames, as on a local device: nothing is
// heard twice, nothing skipped.
constexpr long PLACE_WITHIN = 4;
constexpr double FULL_SCALE = 2147483648.0;
// A move is heard within this much of the music after its request: what
// the endpoint plays of the old place before the fade (the endpoint reads
// at the music's pace, so this is its time too, but for a test machine too
// busy to keep the endpoint's reads on time).
constexpr double HEARD_WITHIN_MS = 500.0;

// A difference of frame numbers modulo 65536, as the nearest signed one.
long Wrapped(long lFrames)
{
    return ((lFrames % 65536) + 65536 + 32768) % 65536 - 32768;
}

long Ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A tone whose left channel is a 440 Hz sine at half scale and whose right
// channel counts the frames (its number modulo 65536, less 32768): every
// frame the endpoint gets tells where in the track it stood.
bool MakeCountingTone(const std::string &strPath, double dSeconds)
{
    const long lFrames = static_cast<long>(dSeconds * RATE);
    std::vector<int16_t> vecRaw(static_cast<size_t>(2 * lFrames));
    for (long f = 0; f < lFrames; f++)
    {
        vecRaw[static_cast<size_t>(2 * f)] =
            static_cast<int16_t>(std::lround(16383.0 * std::sin(2.0 * M_PI * 440.0 * f / RATE)));
        vecRaw[static_cast<size_t>(2 * f + 1)] = static_cast<int16_t>((f & 0xFFFF) - 32768);
    }
    const std::string strRaw = strPath + ".raw";
    std::ofstream(strRaw, std::ios::binary)
        .write(reinterpret_cast<const char *>(vecRaw.data()), static_cast<std::streamsize>(vecRaw.size() * 2));
    return QProcess::execute("sox", {"-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2",
                                     QString::fromStdString(strRaw), QString::fromStdString(strPath)}) == 0;
}

// A DSF file of random bits, sizeBlocks blocks of 4096 bytes a channel,
// stereo; avecChannel gets each channel's bytes as the engine delivers them
// (the file stores each byte's bits the other way round).
constexpr size_t DSD_BLOCK = 4096;
vlt_test::DsdBytes RandomDsf(size_t sizeBlocks, unsigned uSeed, std::vector<uint8_t> (&avecChannel)[2])
{
    std::mt19937 Random(uSeed);
    vlt_test::DsfSpec Spec;
    Spec.uBlock = DSD_BLOCK;
    for (auto &vecChannel : avecChannel)
        for (size_t i = 0; i < DSD_BLOCK * sizeBlocks; i++)
            vecChannel.push_back(static_cast<uint8_t>(Random()));
    for (size_t b = 0; b < sizeBlocks; b++)
        for (const auto &vecChannel : avecChannel)
            for (size_t j = 0; j < DSD_BLOCK; j++)
            {
                const uint8_t u = vecChannel[b * DSD_BLOCK + j];
                uint8_t r = 0;
                for (int k = 0; k < 8; k++)
                    r = static_cast<uint8_t>(r | (((u >> k) & 1) << (7 - k)));
                Spec.vSound.push_back(r);
            }
    return vlt_test::MakeDsf(Spec);
}

// What the endpoint got: stereo frames of 32-bit words.
struct stHeard
{
    std::vector<int32_t> vecL;
    std::vector<int32_t> vecR;

    explicit stHeard(const std::vector<uint8_t> &vecBytes)
    {
        for (size_t i = 0; i + FRAME_BYTES <= vecBytes.size(); i += FRAME_BYTES)
        {
            int32_t aiWord[2];
            std::memcpy(aiWord, vecBytes.data() + i, sizeof(aiWord));
            vecL.push_back(aiWord[0]);
            vecR.push_back(aiWord[1]);
        }
    }
    size_t Size() const { return vecL.size(); }
    // A frame of the tone as the file has it (not faded, not silence).
    bool IsMusic(size_t f) const
    {
        return (vecL[f] & 0xFFFF) == 0 && (vecR[f] & 0xFFFF) == 0 && !(vecL[f] == 0 && vecR[f] == 0);
    }
    // The frame's number in its track, modulo 65536.
    long Count(size_t f) const { return ((vecR[f] >> 16) + 32768) & 0xFFFF; }
    // Frame f follows frame f - 1 of the music at full level.
    bool Continues(size_t f) const
    {
        return f > 0 && IsMusic(f) && IsMusic(f - 1) && Count(f) == ((Count(f - 1) + 1) & 0xFFFF);
    }
    // The first frame from f on that does not follow the music before it;
    // Size() when there is none.
    size_t Break(size_t f) const
    {
        for (f = std::max<size_t>(f, 1); f < Size(); f++)
            if (!Continues(f))
                return f;
        return Size();
    }
    // The first frame from f on from which the music runs on whole for 100
    // frames; Size() when there is none.
    size_t Resumed(size_t f) const
    {
        for (; f + 100 < Size(); f++)
        {
            if (!IsMusic(f))
                continue;
            size_t g = f + 1;
            while (g <= f + 100 && Continues(g))
                g++;
            if (g > f + 100)
                return f;
            f = g - 1;
        }
        return Size();
    }
    // Where in the track the last frame heard before the silence from f on
    // stood: the last frame at full level from f on, and the frames of the
    // fade-out after it (the music heard, however faded).
    long LastHeardAt(size_t f) const
    {
        const size_t fFull = Break(f) - 1;
        size_t g = fFull + 1;
        while (g < Size() && (vecL[g] != 0 || vecR[g] != 0))
            g++;
        return Count(fFull) + static_cast<long>(g - 1 - fFull);
    }
    // The first frame from f on that is not silence; Size() when none is.
    size_t Sound(size_t f) const
    {
        for (; f < Size(); f++)
            if (vecL[f] != 0 || vecR[f] != 0)
                return f;
        return Size();
    }
    // Where in the track the music that starts again after the silence from
    // f on came in (its fade-in counted back from where it runs whole), and
    // where it runs whole (fOn); -1 when it does not.
    long CameBackAt(size_t f, size_t &fOn) const
    {
        while (f < Size() && (vecL[f] != 0 || vecR[f] != 0))
            f++;
        const size_t fStart = Sound(f);
        fOn = Resumed(fStart);
        if (fOn >= Size())
            return -1;
        return Count(fOn) - static_cast<long>(fOn - fStart);
    }
    // The largest step of the sine channel between frames from and to, as a
    // part of full scale (the tone's own steps are 0.031).
    double LargestStep(size_t from, size_t to) const
    {
        double dLargest = 0.0;
        for (size_t f = std::max<size_t>(from, 1); f < std::min(to, Size()); f++)
            dLargest = std::max(dLargest, std::fabs(static_cast<double>(vecL[f]) - vecL[f - 1]) / FULL_SCALE);
        return dLargest;
    }
};

// A request answered OK; its answer where it was not.
::testing::AssertionResult Played(const clReply &Reply)
{
    if (Reply.iExitCode == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit code " << Reply.iExitCode << ": " << Reply.strErr;
}

bool StatusIs(quint16 uPort, const char *cpState)
{
    return Control(uPort, {"--get-status"}).strErr.rfind(std::string("status: ") + cpState + " ", 0) == 0;
}

bool WaitUntil(const std::function<bool()> &fnDone, Clock::duration dLimit)
{
    const auto tEnd = Clock::now() + dLimit;
    while (!fnDone())
    {
        if (Clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class NetworkMovesInner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv(INNER_ENV) == nullptr)
            GTEST_SKIP() << "runs inside a namespace made by a NetworkMoves test";
        uPort = ControlPort();
        ASSERT_NE(uPort, 0);
    }

    // The endpoint, reading at the music's pace with the receive buffer its
    // system chooses (or iReceiveBuffer bytes, as setsockopt takes it), on
    // the port given (or one of its own), its audio in strFile; reached
    // through pLink when one is given.
    std::unique_ptr<clNetTestEndpoint> Endpoint(const std::vector<clNetTestEndpoint::Format> &vecFormats,
                                                const std::string &strFile, unsigned short usPortP = 0,
                                                int iReceiveBuffer = 0, vlt_test::clNetRelay *pLink = nullptr)
    {
        auto pNew = std::make_unique<clNetTestEndpoint>(pPlayer->Home() + "/" + strFile, "127.0.0.1", usPortP);
        pNew->Formats = vecFormats;
        pNew->bPaced = true;
        pNew->bKeepsTime = true;
        if (iReceiveBuffer > 0)
            pNew->SetReceiveBuffer(iReceiveBuffer);
        if (pLink != nullptr)
            pLink->LeadTo(pNew->Port());
        pNew->StartDiscovery(GROUP, DISCO_PORT, "127.0.0.1", pLink != nullptr ? pLink->Port() : 0);
        pNew->Publish();
        return pNew;
    }

    // The player started on the endpoint with strNetwork's attributes too,
    // and the tracks in its list; false when something did not start.
    bool StartPlayer(const std::string &strNetwork, const std::vector<std::string> &vecTracks)
    {
        ::mkdir((pPlayer->Home() + "/.vorlenta").c_str(), 0755);
        vlt_test::WriteFile(pPlayer->DataFile("Vorlenta.xml"),
                            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                                        "\t<engine channels=\"2\" type=\"network\">\n"
                                        "\t\t<defaults dither=\"0\" filter=\"0\" samplerate=\"44100\" "
                                        "bitrate=\"2822400\"/>\n"
                                        "\t\t<network address=\"Test endpoint\" mcast_group=\"") +
                                GROUP + "\" mcast_if=\"127.0.0.1\" port=\"" + std::to_string(DISCO_PORT) + "\" " +
                                strNetwork + "/>\n\t</engine>\n\t<log enabled=\"0\"/>\n</xml>\n");
        pPlayer->Start({});
        if (!pPlayer->WaitFor([&] { return Control(uPort, {"--get-status"}).iExitCode == 0; }, 60s))
            return false;
        // At 0 dB the words the endpoint gets are the file's.
        if (Control(uPort, {"--volume", "0"}).iExitCode != 0)
            return false;
        QStringList listTracks;
        for (const std::string &strTrack : vecTracks)
            listTracks << QString::fromStdString(strTrack);
        return listTracks.isEmpty() || Control(uPort, listTracks).iExitCode == 0;
    }

    // Waits until the endpoint has read that much audio since t.
    bool HeardSince(clNetTestEndpoint &Ep, Clock::time_point t, Clock::duration dAudio,
                    Clock::duration dLimit = 30s)
    {
        const double dBytes = std::chrono::duration<double>(dAudio).count() * RATE * FRAME_BYTES;
        return WaitUntil([&] { return static_cast<double>(Ep.AudioReadSince(t)) >= dBytes; }, dLimit);
    }

    std::string Tone(const std::string &strName)
    {
        const std::string strPath = pPlayer->Home() + "/" + strName;
        EXPECT_TRUE(MakeCountingTone(strPath, 20.0));
        return strPath;
    }

    // What the endpoint got on its connection, for a failure's message.
    static std::string WireText(clNetTestEndpoint &Ep)
    {
        std::string strText = "\nthe endpoint got:";
        size_t sizeFrames = 0;
        for (const std::string &strEvent : Ep.Wire())
        {
            if (strEvent == "frame")
            {
                sizeFrames++;
                continue;
            }
            if (sizeFrames > 0)
                strText += " " + std::to_string(sizeFrames) + " frames,";
            sizeFrames = 0;
            strText += " " + strEvent + ",";
        }
        if (sizeFrames > 0)
            strText += " " + std::to_string(sizeFrames) + " frames";
        return strText + " " + Ep.ProtocolError();
    }

    std::string Named(const clNetTestEndpoint &Ep) const { return Named(Ep.Port()); }
    // The endpoint as the player names it where it reaches it at usAt.
    static std::string Named(unsigned short usAt)
    {
        return "Network endpoint \"Test endpoint\" (127.0.0.1:" + std::to_string(usAt) + ")";
    }

    // The first track played from its start until the endpoint has heard
    // 1.5 s of it.
    ::testing::AssertionResult PlayedFromTheStart(clNetTestEndpoint &Ep)
    {
        if (Control(uPort, {"--stop"}).iExitCode != 0)
            return ::testing::AssertionFailure() << "Stop refused";
        const auto tPlay = Clock::now();
        const clReply Play = Control(uPort, {"--play"});
        if (Play.iExitCode != 0)
            return ::testing::AssertionFailure() << Play.strErr << pPlayer->Errors();
        if (!HeardSince(Ep, tPlay, 1500ms))
            return ::testing::AssertionFailure() << pPlayer->Errors() << WireText(Ep);
        return ::testing::AssertionSuccess();
    }

    // The music resumed with listResume (answered OK): where it came back
    // in what the endpoint got from sizeFrom (bytes) on, as the track's
    // frame number modulo 65536; -1 when it did not.
    long ResumedAt(clNetTestEndpoint &Ep, size_t sizeFrom, const QStringList &listResume)
    {
        const auto tResume = Clock::now();
        const clReply Resume = Control(uPort, listResume);
        EXPECT_EQ(Resume.iExitCode, 0) << Resume.strErr << pPlayer->Errors();
        if (!HeardSince(Ep, tResume, 1s, 10s))
        {
            ADD_FAILURE() << "nothing played on" << pPlayer->Errors() << WireText(Ep);
            return -1;
        }
        const std::vector<uint8_t> vecAll = Ep.Audio();
        const stHeard New(
            std::vector<uint8_t>(vecAll.begin() + static_cast<long>(std::min(sizeFrom, vecAll.size())), vecAll.end()));
        size_t fOn = 0;
        return New.CameBackAt(0, fOn);
    }

    quint16 uPort = 0;
    std::unique_ptr<clPlayerProcess> pPlayer = std::make_unique<clPlayerProcess>();
};

}  // namespace

// Next, a seek, Pause and its resume, and Stop, each while the music plays
// to an endpoint whose system keeps seconds of it in its receive buffer:
// the old place fades out within half a second of the request, and the new
// place fades in; the Stop is answered and the next Play plays (the old road
// cut at every join, 0.18 to 4 s late, and now and then told a healthy
// endpoint's Stop "did not answer in time").
TEST(NetworkMoves, EveryMoveIsFadedAndHeardAtOnce)
{
    vlt_test::RunInOwnNamespace("vlt-nmoves-moves", INNER_ENV, "NetworkMovesInner.EveryMoveInNamespace");
}

TEST_F(NetworkMovesInner, EveryMoveInNamespace)
{
    clPlayerProcess &Player = *pPlayer;
    // A receive buffer of 1 MB (512 KB asked), 3 s of the music: as large
    // as Linux grows one for an endpoint that takes the audio as fast as it
    // comes.
    auto pEndpoint = Endpoint({{44100, 24, 2, false, 1}}, "audio.raw", 0, 512 * 1024);
    ASSERT_TRUE(StartPlayer("", {Tone("one.wav"), Tone("two.wav")})) << Player.Errors();
    const auto tPlay = Clock::now();
    ASSERT_TRUE(Played(Control(uPort, {"--play"}))) << Player.Errors();
    ASSERT_TRUE(HeardSince(*pEndpoint, tPlay, 3s)) << Player.Errors();

    const struct
    {
        const char *cpMove;
        const char *cpRequest;
        bool bStarts;   // the request brings music back in (a resume)
    } aMoves[] = {
        {"Next", "<Next/>", false},
        {"Seek", "<Seek position=\"5\"/>", false},
        {"Pause", "<Pause/>", false},
        {"Resume", "<Pause/>", true},
        {"Stop", "<Stop/>", false},
    };
    std::vector<stAsked> vecAsked;
    for (const auto &Move : aMoves)
    {
        const stAsked Asked = Ask(uPort, Move.cpRequest);
        EXPECT_FALSE(Asked.Refused()) << Move.cpMove << ": " << Asked.strReply << Player.Errors();
        vecAsked.push_back(Asked);
        // The endpoint reads on: the new place, or the silence of a pause.
        if (std::string(Move.cpMove) == "Stop")
            EXPECT_TRUE(WaitUntil([&] { return pEndpoint->EndWords() == 1; }, 10s));
        else
            EXPECT_TRUE(HeardSince(*pEndpoint, Asked.tSent, 1500ms, 5s)) << Move.cpMove;
    }
    // A healthy endpoint's Stop is no failure, and the next Play plays.
    EXPECT_EQ(Player.Errors().find("did not answer in time"), std::string::npos) << Player.Errors();
    ASSERT_TRUE(Player.WaitFor([&] { return StatusIs(uPort, "0"); }, 10s));
    const stHeard Heard(pEndpoint->Audio());

    for (size_t i = 0; i < vecAsked.size(); i++)
    {
        SCOPED_TRACE(aMoves[i].cpMove);
        const size_t fAsked = pEndpoint->AudioReadBefore(vecAsked[i].tSent) / FRAME_BYTES;
        const size_t fNext = i + 1 < vecAsked.size()
                                 ? pEndpoint->AudioReadBefore(vecAsked[i + 1].tSent) / FRAME_BYTES
                                 : Heard.Size();
        // Where the music the request stopped ends, or where the music it
        // brings back starts.
        const size_t fJoin = aMoves[i].bStarts ? Heard.Sound(fAsked) : Heard.Break(fAsked);
        if (fJoin >= Heard.Size())
        {
            ADD_FAILURE() << "the endpoint never heard it";
            continue;
        }
        const long lHeardMs = Ms(pEndpoint->ReadTimeOf(fJoin * FRAME_BYTES) - vecAsked[i].tSent);
        const double dHeardMs = 1000.0 * static_cast<double>(fJoin - fAsked) / RATE;
        const double dStep = Heard.LargestStep(fJoin > 100 ? fJoin - 100 : 0, fNext);
        std::printf("%s: heard %ld ms after the request (%.0f ms of the old place), largest step %.4f\n",
                    aMoves[i].cpMove, lHeardMs, dHeardMs, dStep);
        EXPECT_LT(dHeardMs, HEARD_WITHIN_MS);
        EXPECT_LT(dStep, 0.08);
    }
    // The Stop's last frames faded out to nothing.
    ASSERT_GT(Heard.Size(), 0u);
    EXPECT_LT(std::fabs(Heard.vecL.back() / FULL_SCALE), 0.01);
    EXPECT_LT(std::fabs(Heard.vecR.back() / FULL_SCALE), 0.01);

    const auto tAgain = Clock::now();
    const clReply Again = Control(uPort, {"--play"});
    EXPECT_EQ(Again.iExitCode, 0) << Again.strErr << Player.Errors();
    EXPECT_TRUE(HeardSince(*pEndpoint, tAgain, 500ms));
    EXPECT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// A pause longer than the endpoint keeps an idle stream (the test endpoint
// gives one up after 5 s), and a pause during which the endpoint ends and
// starts anew: the resume plays on from the frame after the last one heard
// (the fade-out's last), faded in (the old
// road refused the resume "the connection broke (Broken pipe)", stopped, and
// the next Play started the track at its first frame), and an endpoint lost
// meanwhile is told at once.
TEST(NetworkMoves, PauseKeepsTheFrameHeard)
{
    vlt_test::RunInOwnNamespace("vlt-nmoves-pause", INNER_ENV, "NetworkMovesInner.PauseInNamespace");
}

TEST_F(NetworkMovesInner, PauseInNamespace)
{
    clPlayerProcess &Player = *pPlayer;
    const std::vector<clNetTestEndpoint::Format> vecFormats {{44100, 24, 2, false, 1}};
    auto pEndpoint = Endpoint(vecFormats, "audio.raw");
    const unsigned short usEndpointPort = pEndpoint->Port();
    ASSERT_TRUE(StartPlayer("", {Tone("one.wav")})) << Player.Errors();
    const struct
    {
        const char *cpCase;
        bool bEndpointAnew;
    } aCases[] = {{"paused 6.5 s", false}, {"the endpoint ended and started anew while paused", true}};
    int iRound = 0;
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        const auto tPlay = Clock::now();
        if (iRound == 0)
        {
            ASSERT_TRUE(Played(Control(uPort, {"--play"}))) << Player.Errors();
        }
        ASSERT_TRUE(HeardSince(*pEndpoint, tPlay, 2s)) << Player.Errors() << WireText(*pEndpoint);
        const stAsked Pause = Ask(uPort, "<Pause/>");
        ASSERT_FALSE(Pause.Refused()) << Pause.strReply;
        // The stream goes on while paused.
        EXPECT_TRUE(HeardSince(*pEndpoint, Pause.tSent, 500ms, 3s)) << "nothing more was sent while paused";
        const size_t fPause = pEndpoint->AudioReadBefore(Pause.tSent) / FRAME_BYTES;
        if (!Case.bEndpointAnew)
            std::this_thread::sleep_for(6500ms);
        else
        {
            // The old endpoint's audio, before the new one is heard.
            const std::vector<uint8_t> vecOld = pEndpoint->Audio();
            const std::string strNamed = Named(*pEndpoint);
            pEndpoint.reset();
            const auto tLost = Clock::now();
            // In the words of how its connection ended: closed, or reset.
            const bool bTold = Player.WaitFor(
                [&] {
                    const std::string strErrors = Player.Errors();
                    return strErrors.find(strNamed + ": closed the connection") != std::string::npos ||
                           strErrors.find(strNamed + ": the connection broke") != std::string::npos;
                },
                5s);
            EXPECT_TRUE(bTold) << Player.Errors();
            std::printf("The endpoint lost while paused was told after %ld ms\n", Ms(Clock::now() - tLost));
            EXPECT_LT(Clock::now() - tLost, 1500ms);
            EXPECT_TRUE(StatusIs(uPort, "1")) << Control(uPort, {"--get-status"}).strErr;
            const stHeard Old(vecOld);
            pEndpoint = Endpoint(vecFormats, "audio2.raw", usEndpointPort);
            const stAsked Resume = Ask(uPort, "<Pause/>");
            EXPECT_FALSE(Resume.Refused()) << Resume.strReply << Player.Errors();
            EXPECT_TRUE(HeardSince(*pEndpoint, Resume.tSent, 1s, 5s)) << Player.Errors();
            const stHeard New(pEndpoint->Audio());
            size_t fOn = 0;
            const long lBack = New.CameBackAt(0, fOn);
            ASSERT_GE(lBack, 0) << "nothing played on";
            const long lFrom = Wrapped(lBack - Old.LastHeardAt(fPause));
            std::printf("%s: the resume plays from %ld frames after the last frame heard\n", Case.cpCase, lFrom);
            EXPECT_LE(std::labs(lFrom - 1), PLACE_WITHIN);
            EXPECT_LT(New.LargestStep(0, New.Size()), 0.08);
            iRound++;
            continue;
        }
        const stAsked Resume = Ask(uPort, "<Pause/>");
        EXPECT_FALSE(Resume.Refused()) << Resume.strReply << Player.Errors();
        EXPECT_TRUE(HeardSince(*pEndpoint, Resume.tSent, 1s, 5s)) << Player.Errors();
        const stHeard Heard(pEndpoint->Audio());
        const size_t fLast = Heard.Break(fPause) - 1;
        size_t fOn = 0;
        const long lBack = Heard.CameBackAt(fLast + 1, fOn);
        ASSERT_GE(lBack, 0) << "nothing played on";
        const long lFrom = Wrapped(lBack - Heard.LastHeardAt(fPause));
        std::printf("%s: the resume plays from %ld frames after the last frame heard\n", Case.cpCase, lFrom);
        EXPECT_LE(std::labs(lFrom - 1), PLACE_WITHIN);
        EXPECT_LT(Heard.LargestStep(fPause, Heard.Size()), 0.08);
        iRound++;
    }
    EXPECT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// Pause and resume over and over while the music plays to the endpoint, and
// once while DSD plays, framed: each resume plays on from the frame after
// the last one heard, however faded, so that no frame is heard twice and
// none is skipped (the old road took the place as the Pause was asked,
// before its fade out was played, and resumed 113 frames before the fade's
// end, so that a hundred pauses moved the music 0.26 s back; DSD resumed at
// the start of the 4096-byte block it stood in, 12 ms of it heard twice).
TEST(NetworkMoves, EveryResumeGoesOnFromTheFrameAfterTheLastHeard)
{
    vlt_test::RunInOwnNamespace("vlt-nmoves-again", INNER_ENV, "NetworkMovesInner.ResumesInNamespace");
}

TEST_F(NetworkMovesInner, ResumesInNamespace)
{
    {
        SCOPED_TRACE("PCM");
        auto pEndpoint = Endpoint({{44100, 24, 2, false, 1}}, "audio.raw");
        ASSERT_TRUE(StartPlayer("", {Tone("one.wav")})) << pPlayer->Errors();
        const auto tPlay = Clock::now();
        ASSERT_TRUE(Played(Control(uPort, {"--play"}))) << pPlayer->Errors();
        ASSERT_TRUE(HeardSince(*pEndpoint, tPlay, 1s)) << pPlayer->Errors() << WireText(*pEndpoint);
        std::vector<size_t> vecPaused;
        for (int i = 0; i < 4; i++)
        {
            const stAsked Pause = Ask(uPort, "<Pause/>");
            ASSERT_FALSE(Pause.Refused()) << Pause.strReply;
            vecPaused.push_back(pEndpoint->AudioReadBefore(Pause.tSent) / FRAME_BYTES);
            ASSERT_TRUE(HeardSince(*pEndpoint, Pause.tSent, 300ms, 5s));
            const stAsked Resume = Ask(uPort, "<Pause/>");
            ASSERT_FALSE(Resume.Refused()) << Resume.strReply;
            ASSERT_TRUE(HeardSince(*pEndpoint, Resume.tSent, 500ms, 5s));
        }
        const stHeard Heard(pEndpoint->Audio());
        for (const size_t fPause : vecPaused)
        {
            size_t fOn = 0;
            const long lBack = Heard.CameBackAt(Heard.Break(fPause), fOn);
            ASSERT_GE(lBack, 0) << "nothing played on";
            const long lFrom = Wrapped(lBack - Heard.LastHeardAt(fPause));
            std::printf("PCM: the resume plays from %ld frames after the last frame heard\n", lFrom);
            EXPECT_LE(std::labs(lFrom - 1), PLACE_WITHIN);
        }
        EXPECT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
        ASSERT_TRUE(pPlayer->Terminate());
        EXPECT_FALSE(pPlayer->Crashed());
    }
    SCOPED_TRACE("DSD");
    pPlayer = std::make_unique<clPlayerProcess>();
    // Random bits, 6 s of DSD64: a stretch of 16 bytes tells where in the
    // track it stood.
    std::vector<uint8_t> avecChannel[2];
    const vlt_test::DsdBytes vecFile = RandomDsf(520, 83, avecChannel);
    const std::string strFile = pPlayer->Home() + "/random.dsf";
    std::ofstream(strFile, std::ios::binary)
        .write(reinterpret_cast<const char *>(vecFile.data()), static_cast<std::streamsize>(vecFile.size()));
    auto pEndpoint = Endpoint({{44100, 24, 2, false, 1}, {2822400, 1, 2, true, -1, 1}}, "audio.raw");
    ASSERT_TRUE(StartPlayer("", {})) << pPlayer->Errors();
    ASSERT_EQ(Control(uPort, {"--set-mode", "2"}).iExitCode, 0);
    ASSERT_EQ(Control(uPort, {QString::fromStdString(strFile)}).iExitCode, 0) << pPlayer->Errors();
    const auto tPlay = Clock::now();
    ASSERT_TRUE(Played(Control(uPort, {"--play"}))) << pPlayer->Errors();
    // Two bytes a frame: 176400 frames a second.
    const auto HeardDSD = [&](Clock::time_point t, double dSeconds) {
        return WaitUntil([&] { return static_cast<double>(pEndpoint->AudioReadSince(t)) >= dSeconds * 2 * 352800; },
                         10s);
    };
    ASSERT_TRUE(HeardDSD(tPlay, 1.5)) << pPlayer->Errors() << WireText(*pEndpoint);
    const stAsked Pause = Ask(uPort, "<Pause/>");
    ASSERT_FALSE(Pause.Refused()) << Pause.strReply;
    ASSERT_TRUE(HeardDSD(Pause.tSent, 0.3));
    const stAsked Resume = Ask(uPort, "<Pause/>");
    ASSERT_FALSE(Resume.Refused()) << Resume.strReply;
    ASSERT_TRUE(HeardDSD(Resume.tSent, 0.5));
    const std::vector<uint8_t> vecGot = pEndpoint->Audio();
    std::vector<uint8_t> vecLeft;
    for (size_t i = 0; i + 2 <= vecGot.size(); i += 2)
        vecLeft.push_back(vecGot[i]);
    // The pause: the first long run of DSD silence after the request.
    const size_t sizeAsked = pEndpoint->AudioReadBefore(Pause.tSent) / 2;
    const std::vector<uint8_t> vecQuiet(256, 0x96);
    const auto itQuiet = std::search(vecLeft.begin() + static_cast<long>(std::min(sizeAsked, vecLeft.size())),
                                     vecLeft.end(), vecQuiet.begin(), vecQuiet.end());
    ASSERT_NE(itQuiet, vecLeft.end()) << "no pause heard";
    auto itBack = itQuiet;
    while (itBack != vecLeft.end() && *itBack == 0x96)
        ++itBack;
    ASSERT_GE(vecLeft.end() - itBack, 16) << "nothing played on";
    // Where in the track the last byte before the silence and the first after
    // it stood.
    const auto itHeard = std::search(avecChannel[0].begin(), avecChannel[0].end(), itQuiet - 16, itQuiet);
    const auto itResumed = std::search(avecChannel[0].begin(), avecChannel[0].end(), itBack, itBack + 16);
    ASSERT_NE(itHeard, avecChannel[0].end()) << "the music before the pause is not the file's";
    ASSERT_NE(itResumed, avecChannel[0].end()) << "the music after the pause is not the file's";
    const long lFrom = static_cast<long>(itResumed - avecChannel[0].begin()) -
                       static_cast<long>(itHeard - avecChannel[0].begin() + 15);
    std::printf("DSD: the resume plays from %ld bytes a channel after the last one heard\n", lFrom);
    EXPECT_LE(std::labs(lFrom - 1), 2);
    EXPECT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
    ASSERT_TRUE(pPlayer->Terminate());
    EXPECT_FALSE(pPlayer->Crashed());
}

// A DSD file played on its own, natively framed and as DoP: every one of
// its blocks reaches the endpoint, between blocks of DSD silence (the old
// road replaced its first and last block of each channel with silence).
TEST(NetworkMoves, DSDReachesTheEndpointWhole)
{
    vlt_test::RunInOwnNamespace("vlt-nmoves-dsd", INNER_ENV, "NetworkMovesInner.DSDInNamespace");
}

TEST_F(NetworkMovesInner, DSDInNamespace)
{
    const struct
    {
        const char *cpCase;
        std::vector<clNetTestEndpoint::Format> vecFormats;
        const char *cpNetwork;
        bool bDoP;
    } aCases[] = {
        {"framed DSD", {{44100, 24, 2, false, 1}, {2822400, 1, 2, true, -1, 1}}, "", false},
        {"DoP", {{44100, 24, 2, false, 1}, {176400, 24, 2, false, 1}}, "pack_sdm=\"1\"", true},
    };
    // Random bits, 40 blocks of 4096 bytes a channel (0.46 s at DSD64).
    constexpr size_t BLOCK = DSD_BLOCK, BLOCKS = 40;
    std::vector<uint8_t> avecChannel[2];
    const vlt_test::DsdBytes vecFile = RandomDsf(BLOCKS, 77, avecChannel);
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        pPlayer = std::make_unique<clPlayerProcess>();
        clPlayerProcess &Player = *pPlayer;
        const std::string strFile = Player.Home() + "/random.dsf";
        std::ofstream(strFile, std::ios::binary)
            .write(reinterpret_cast<const char *>(vecFile.data()), static_cast<std::streamsize>(vecFile.size()));
        auto pEndpoint = Endpoint(Case.vecFormats, "audio.raw");
        ASSERT_TRUE(StartPlayer(Case.cpNetwork, {})) << Player.Errors();
        const clReply Mode = Control(uPort, {"--set-mode", "2"});
        ASSERT_EQ(Mode.iExitCode, 0) << Mode.strErr;
        ASSERT_EQ(Control(uPort, {QString::fromStdString(strFile)}).iExitCode, 0) << Player.Errors();
        ASSERT_TRUE(Played(Control(uPort, {"--play"}))) << Player.Errors();
        // Played to its end, and the stream ended.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<std::string> vecWire = pEndpoint->Wire();
                return std::count(vecWire.begin(), vecWire.end(), "stop") >= 1;
            },
            30s))
            << Player.Errors();
        const std::vector<uint8_t> vecGot = pEndpoint->Audio();
        std::vector<uint8_t> avecGot[2];
        if (Case.bDoP)
        {
            // Words of a marker, the earlier byte, the later byte and zero
            // (little-endian on the wire), a channel after the other.
            for (size_t i = 0; i + 8 <= vecGot.size(); i += 8)
                for (int c = 0; c < 2; c++)
                {
                    avecGot[c].push_back(vecGot[i + 4 * c + 2]);
                    avecGot[c].push_back(vecGot[i + 4 * c + 1]);
                }
        }
        else
            for (size_t i = 0; i + 2 <= vecGot.size(); i += 2)
                for (int c = 0; c < 2; c++)
                    avecGot[c].push_back(vecGot[i + c]);
        for (int c = 0; c < 2; c++)
        {
            const auto it = std::search(avecGot[c].begin(), avecGot[c].end(), avecChannel[c].begin(),
                                        avecChannel[c].end());
            size_t sizeBlocksWhole = 0;
            for (size_t b = 0; b < BLOCKS; b++)
                sizeBlocksWhole += std::search(avecGot[c].begin(), avecGot[c].end(),
                                               avecChannel[c].begin() + static_cast<long>(b * BLOCK),
                                               avecChannel[c].begin() + static_cast<long>((b + 1) * BLOCK)) !=
                                   avecGot[c].end();
            std::printf("%s, channel %d: %zu of %zu blocks reached the endpoint\n", Case.cpCase, c,
                        sizeBlocksWhole, BLOCKS);
            EXPECT_TRUE(it != avecGot[c].end()) << "channel " << c;
        }
        ASSERT_TRUE(Player.Terminate());
        EXPECT_FALSE(Player.Crashed());
    }
}

// An endpoint that lists DSD formats but no framed DSD stream, without DoP
// packing: the DSD mode asked while the music plays is refused in words
// that name the endpoint and why, and the music plays on (the old road
// answered "The output stopped taking data", and the music stopped).
TEST(NetworkMoves, DSDModeTheEndpointCannotTakeIsRefused)
{
    vlt_test::RunInOwnNamespace("vlt-nmoves-mode", INNER_ENV, "NetworkMovesInner.DSDModeInNamespace");
}

TEST_F(NetworkMovesInner, DSDModeInNamespace)
{
    clPlayerProcess &Player = *pPlayer;
    auto pEndpoint = Endpoint({{44100, 24, 2, false, 1}, {2822400, 1, 2, true}}, "audio.raw");
    ASSERT_TRUE(StartPlayer("", {Tone("one.wav")})) << Player.Errors();
    const auto tPlay = Clock::now();
    ASSERT_TRUE(Played(Control(uPort, {"--play"}))) << Player.Errors();
    ASSERT_TRUE(HeardSince(*pEndpoint, tPlay, 1s)) << Player.Errors();

    const clReply Refused = Control(uPort, {"--set-mode", "2"});
    std::printf("--set-mode 2: %s", Refused.strErr.c_str());
    EXPECT_EQ(Refused.iExitCode, 2);
    EXPECT_NE(Refused.strErr.find(Named(*pEndpoint) + " cannot be sent DSD"), std::string::npos) << Refused.strErr;
    EXPECT_NE(Refused.strErr.find("DSD goes to an endpoint only framed, or as DoP"), std::string::npos)
        << Refused.strErr;
    // The music plays on as it was.
    const auto tAfter = Clock::now();
    EXPECT_TRUE(HeardSince(*pEndpoint, tAfter, 1s)) << Player.Errors();
    EXPECT_TRUE(StatusIs(uPort, "2"));
    EXPECT_EQ(Control(uPort, {"--set-mode", "1"}).iExitCode, 0);
    const auto tPCM = Clock::now();
    EXPECT_TRUE(HeardSince(*pEndpoint, tPCM, 500ms)) << Player.Errors();
    EXPECT_TRUE(StatusIs(uPort, "2"));
    EXPECT_EQ(Player.Errors().find("stopped taking data"), std::string::npos) << Player.Errors();
    const stHeard Heard(pEndpoint->Audio());
    EXPECT_LT(Heard.LargestStep(0, Heard.Size()), 0.08);
    EXPECT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

namespace
{
// Of the music the player counts as heard, what may not have reached the
// endpoint, or not been played by it, when it was lost: the player's own
// send buffer (a tenth of a second), which a Pause asked while the link is
// down cannot yet know was never taken, the relay's buffers, and what an
// endpoint that ended had in hand. The music comes back within it.
constexpr long CUT_WITHIN = RATE * 15 / 100;
// A request answered at once, and another client's after it: no request
// waits on an endpoint that takes nothing (a busy machine's pause in it).
constexpr auto ANSWERED_WITHIN = 300ms;

// The status the player tells: state, track and the place in seconds; a
// state of -1 when it did not answer.
struct stStatus
{
    int iState = -1;
    unsigned uTrack = 0;
    long lSeconds = -1;
};

stStatus Status(quint16 uPort)
{
    stStatus Told;
    const std::string strErr = Control(uPort, {"--get-status"}).strErr;
    int iMin = 0, iSec = 0;
    if (std::sscanf(strErr.c_str(), "status: %d %u %d:%d", &Told.iState, &Told.uTrack, &iMin, &iSec) == 4)
        Told.lSeconds = 60L * iMin + iSec;
    else
        Told.iState = -1;
    return Told;
}
}  // namespace

// The link to the endpoint cut while the music plays (or the endpoint
// restarted), and a request sent a second later, before the player can
// know: the request is answered at once, and so is another client's after
// it; once the player finds the endpoint gone it says so and waits paused at
// the place heard, or the place asked, and Play plays from there once the
// link is back. A resume asked while the link is down is refused once the
// player finds it so, and the music still waits where it was paused. The
// old road ended the playback "took no audio for 2500 ms" and the next Play
// started the first track at 0:00; the requests were answered OK and lost
// with it, a Next held the next request 0.5 s, and a seek during which the
// endpoint restarted stopped the player.
TEST(NetworkMoves, LinkCutWhilePlayingKeepsThePlace)
{
    vlt_test::RunInOwnNamespace("vlt-nmoves-cut", INNER_ENV, "NetworkMovesInner.LinkCutWhilePlayingInNamespace");
}

TEST_F(NetworkMovesInner, LinkCutWhilePlayingInNamespace)
{
    clPlayerProcess &Player = *pPlayer;
    const std::vector<clNetTestEndpoint::Format> vecFormats {{44100, 24, 2, false, 1}};
    vlt_test::clNetRelay Link;
    auto pEndpoint = Endpoint(vecFormats, "audio.raw", 0, 0, &Link);
    const unsigned short usEndpointPort = pEndpoint->Port();
    ASSERT_TRUE(StartPlayer("", {Tone("one.wav"), Tone("two.wav")})) << Player.Errors();
    const std::string strNamed = Named(Link.Port());
    const struct
    {
        const char *cpCase;
        // Asked before the break (the music then waits paused) and after it
        // ("" for nothing); the break: the link cut a second before the
        // request, or (bRestart) the endpoint ended and started anew the
        // moment it was sent.
        const char *cpBefore;
        const char *cpAfter;
        bool bRestart;
        // The request after the break is refused, in the endpoint's words.
        bool bRefused;
        // Where the music comes back: the track and second asked, or (a
        // negative second) the frame heard, within lWithin frames.
        unsigned uTrack;
        double dAt;
        long lWithin;
    } aCases[] = {
        {"nothing asked", "", "", false, false, 1, -1.0, CUT_WITHIN},
        {"a Pause", "", "<Pause/>", false, false, 1, -1.0, CUT_WITHIN},
        {"a seek to 0:12", "", "<Seek position=\"12\"/>", false, false, 1, 12.0, PLACE_WITHIN},
        {"a Next", "", "<Next/>", false, false, 2, 0.0, PLACE_WITHIN},
        {"a resume", "<Pause/>", "<Pause/>", false, true, 1, -1.0, PLACE_WITHIN},
        {"a seek while the endpoint restarts", "", "<Seek position=\"12\"/>", true, false, 1, 12.0, CUT_WITHIN},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        ASSERT_TRUE(PlayedFromTheStart(*pEndpoint));
        size_t fPause = 0;
        if (*Case.cpBefore != '\0')
        {
            const stAsked Pause = Ask(uPort, Case.cpBefore);
            ASSERT_FALSE(Pause.Refused()) << Pause.strReply;
            EXPECT_TRUE(HeardSince(*pEndpoint, Pause.tSent, 300ms, 3s));
            fPause = pEndpoint->AudioReadBefore(Pause.tSent) / FRAME_BYTES;
        }
        const size_t sizeErrors = Player.Errors().size();
        std::vector<uint8_t> vecOld;
        size_t fAsked = 0;
        if (Case.bRestart)
        {
            const stAsked Asked = Ask(uPort, Case.cpAfter);
            fAsked = pEndpoint->AudioReadBefore(Asked.tSent) / FRAME_BYTES;
            pEndpoint.reset();
            // All that the endpoint that ended played, before its new self
            // writes a file of its own.
            const std::string strOld = vlt_test::ReadFile(Player.Home() + "/audio.raw");
            vecOld.assign(strOld.begin(), strOld.end());
            pEndpoint = Endpoint(vecFormats, "audio2.raw", usEndpointPort, 0, &Link);
            EXPECT_FALSE(Asked.Refused()) << Asked.strReply;
        }
        else
        {
            Link.Cut();
            const auto tCut = Clock::now();
            if (*Case.cpAfter != '\0')
            {
                std::this_thread::sleep_until(tCut + 1s);
                const stAsked Asked = Ask(uPort, Case.cpAfter);
                const stAsked Other = Ask(uPort, "<State/>");
                std::printf("%s: answered after %ld ms, another client's request after %ld ms: %s\n", Case.cpCase,
                            Ms(Asked.tAnswered - Asked.tSent), Ms(Other.tAnswered - Other.tSent),
                            Asked.strReply.c_str());
                EXPECT_EQ(Asked.Refused(), Case.bRefused) << Asked.strReply;
                if (Case.bRefused)
                    EXPECT_NE(Asked.strReply.find("Network endpoint"), std::string::npos) << Asked.strReply;
                else
                    EXPECT_LT(Asked.tAnswered - Asked.tSent, ANSWERED_WITHIN);
                EXPECT_LT(Other.tAnswered - Other.tSent, ANSWERED_WITHIN) << Other.strReply;
            }
        }
        // Told in the endpoint's name, and paused.
        ASSERT_TRUE(Player.WaitFor(
            [&] { return Player.Errors().find(strNamed, sizeErrors) != std::string::npos; }, 10s))
            << Player.Errors();
        ASSERT_TRUE(Player.WaitFor([&] { return Status(uPort).iState == 1; }, 5s)) << Player.Errors();
        const stStatus Told = Status(uPort);
        EXPECT_EQ(Told.uTrack, Case.uTrack);
        if (!Case.bRestart)
        {
            // The endpoint has played what reached it; what the link still
            // held reaches it before the resume.
            std::this_thread::sleep_for(500ms);
            vecOld = pEndpoint->Audio();
            Link.Restore();
            std::this_thread::sleep_for(300ms);
        }
        const size_t sizeOld = pEndpoint->Audio().size();
        const stHeard Old(vecOld);
        // A pause comes back at the frame after its fade-out's last; music cut
        // off, after the last the endpoint got.
        long lWanted = std::lround(Case.dAt * RATE) % 65536;
        if (Case.dAt < 0.0)
            lWanted = fPause != 0 ? (Old.LastHeardAt(fPause) + 1) % 65536 : Old.Count(Old.Size() - 1);
        // From the place asked, as far as the endpoint that ended played it.
        size_t fOn = 0;
        if (Case.bRestart && Old.CameBackAt(fAsked, fOn) >= 0)
            lWanted = Old.Count(Old.Break(fOn + 1) - 1);
        if (Case.dAt >= 0.0)
        {
            if (Case.bRestart)
                EXPECT_GE(Told.lSeconds, std::lround(Case.dAt));
            else
                EXPECT_EQ(Told.lSeconds, std::lround(Case.dAt));
        }
        const long lBack = ResumedAt(*pEndpoint, sizeOld, {"--play"});
        ASSERT_GE(lBack, 0);
        const long lFrom = Wrapped(lBack - lWanted);
        std::printf("%s: the music came back %ld frames after the place\n", Case.cpCase, lFrom);
        EXPECT_LE(std::labs(lFrom), Case.lWithin);
    }
    EXPECT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// The endpoint lost while the music waits paused, and not back at the
// resume: the link cut, the endpoint ended, or back offering only another
// format. The resume (Pause or Play) is refused in words that name the
// endpoint, the music still waits paused where it was heard, and once the
// endpoint is back the next resume plays from there (the old road stopped
// the player at the refused resume: the next Pause answered "nothing is
// playing", and Play started the first track at 0:00).
TEST(NetworkMoves, EndpointGoneAtTheResumeKeepsThePlace)
{
    vlt_test::RunInOwnNamespace("vlt-nmoves-gone", INNER_ENV, "NetworkMovesInner.EndpointGoneAtTheResumeInNamespace");
}

TEST_F(NetworkMovesInner, EndpointGoneAtTheResumeInNamespace)
{
    clPlayerProcess &Player = *pPlayer;
    const std::vector<clNetTestEndpoint::Format> vecFormats {{44100, 24, 2, false, 1}};
    vlt_test::clNetRelay Link;
    auto pEndpoint = Endpoint(vecFormats, "audio.raw", 0, 0, &Link);
    const unsigned short usEndpointPort = pEndpoint->Port();
    ASSERT_TRUE(StartPlayer("", {Tone("one.wav")})) << Player.Errors();
    const std::string strNamed = Named(Link.Port());
    enum class Gone
    {
        LINK_CUT,
        ENDED,
        OTHER_FORMAT
    };
    const struct
    {
        const char *cpCase;
        Gone eGone;
        // The words of the refused resume, after the endpoint's name.
        const char *cpRefused;
    } aCases[] = {
        {"the link cut", Gone::LINK_CUT, ": did not answer in time"},
        {"the endpoint ended", Gone::ENDED, ": closed the connection"},
        {"the endpoint back with another format", Gone::OTHER_FORMAT,
         ": Requested format not available! PCM 44100 Hz, 2 channels was asked for; the endpoint offers PCM 96000 Hz"},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        ASSERT_TRUE(PlayedFromTheStart(*pEndpoint));
        const stAsked Pause = Ask(uPort, "<Pause/>");
        ASSERT_FALSE(Pause.Refused()) << Pause.strReply;
        EXPECT_TRUE(HeardSince(*pEndpoint, Pause.tSent, 300ms, 3s));
        const size_t fPause = pEndpoint->AudioReadBefore(Pause.tSent) / FRAME_BYTES;
        const size_t sizeErrors = Player.Errors().size();
        std::vector<uint8_t> vecOld;
        if (Case.eGone == Gone::LINK_CUT)
            Link.Cut();
        else
        {
            vecOld = pEndpoint->Audio();
            pEndpoint.reset();
            if (Case.eGone == Gone::OTHER_FORMAT)
                pEndpoint = Endpoint({{96000, 24, 2, false, 1}}, "audio2.raw", usEndpointPort, 0, &Link);
        }
        // The loss is told while the music waits.
        ASSERT_TRUE(Player.WaitFor(
            [&] { return Player.Errors().find(strNamed, sizeErrors) != std::string::npos; }, 10s))
            << Player.Errors();
        for (const QStringList &listResume : {QStringList{"--pause"}, QStringList{"--play"}})
        {
            SCOPED_TRACE(listResume.join(' ').toStdString());
            const clReply Refused = Control(uPort, listResume);
            std::printf("%s, %s: %s", Case.cpCase, listResume.join(' ').toStdString().c_str(),
                        Refused.strErr.c_str());
            EXPECT_EQ(Refused.iExitCode, 2);
            EXPECT_NE(Refused.strErr.find(strNamed + Case.cpRefused), std::string::npos) << Refused.strErr;
            const stStatus Told = Status(uPort);
            EXPECT_EQ(Told.iState, 1) << Player.Errors();
            EXPECT_EQ(Told.uTrack, 1u);
        }
        // Back as it was.
        if (Case.eGone == Gone::LINK_CUT)
        {
            vecOld = pEndpoint->Audio();
            Link.Restore();
        }
        else
        {
            pEndpoint.reset();
            pEndpoint = Endpoint(vecFormats, "audio.raw", usEndpointPort, 0, &Link);
        }
        std::this_thread::sleep_for(300ms);
        const size_t sizeOld = pEndpoint->Audio().size();
        const stHeard Old(vecOld);
        const long lBack = ResumedAt(*pEndpoint, sizeOld, {"--pause"});
        ASSERT_GE(lBack, 0);
        const long lFrom = Wrapped(lBack - Old.LastHeardAt(fPause));
        std::printf("%s: the resume plays from %ld frames after the last frame heard\n", Case.cpCase, lFrom);
        EXPECT_LE(std::labs(lFrom - 1), PLACE_WITHIN);
    }
    EXPECT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// Stop to an endpoint that reads slowly, or in bursts at the music's pace:
// answered within half a second, as the README says, whatever the endpoint
// still does with the stop (the old road answered after 0.52 to 0.56 s).
TEST(NetworkMoves, StopToASlowEndpointIsAnsweredWithinHalfASecond)
{
    vlt_test::RunInOwnNamespace("vlt-nmoves-stop", INNER_ENV, "NetworkMovesInner.StopToASlowEndpointInNamespace");
}

TEST_F(NetworkMovesInner, StopToASlowEndpointInNamespace)
{
    clPlayerProcess &Player = *pPlayer;
    auto pEndpoint = Endpoint({{44100, 24, 2, false, 1}}, "audio.raw");
    ASSERT_TRUE(StartPlayer("", {Tone("one.wav")})) << Player.Errors();
    const struct
    {
        const char *cpCase;
        // The endpoint's pause before each frame it reads, and whether it
        // reads at the music's pace besides.
        int iReadDelayMs;
        bool bPaced;
    } aCases[] = {
        {"slowly", 40, false},
        {"in bursts", 120, true},
    };
    for (const auto &Case : aCases)
    {
        for (int iStop = 0; iStop < 2; iStop++)
        {
            SCOPED_TRACE(Case.cpCase);
            pEndpoint->iReadDelayMs = Case.iReadDelayMs;
            pEndpoint->bPaced = Case.bPaced;
            const auto tPlay = Clock::now();
            ASSERT_TRUE(Played(Control(uPort, {"--play"}))) << Player.Errors();
            ASSERT_TRUE(HeardSince(*pEndpoint, tPlay, 300ms, 10s)) << Player.Errors();
            std::this_thread::sleep_for(1s);
            const stAsked Stop = Ask(uPort, "<Stop/>");
            std::printf("Reading %s: Stop answered after %ld ms\n", Case.cpCase, Ms(Stop.tAnswered - Stop.tSent));
            EXPECT_FALSE(Stop.Refused()) << Stop.strReply;
            EXPECT_LT(Stop.tAnswered - Stop.tSent, 500ms);
            // The endpoint's stop done, the next Play plays.
            ASSERT_TRUE(WaitUntil([&] { return !pEndpoint->Wire().empty() && pEndpoint->Wire().back() == "stop"; },
                                  10s))
                << WireText(*pEndpoint);
        }
    }
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}

// A Pause and its resume on the endpoint, each asked with the Status and the
// State in one call: both tell it at once (the old road's status told the
// state before for up to 60 ms after the answer).
TEST(NetworkMoves, StatusTellsAPauseAndItsResumeAtOnce)
{
    vlt_test::RunInOwnNamespace("vlt-nmoves-told", INNER_ENV, "NetworkMovesInner.StatusToldInNamespace");
}

TEST_F(NetworkMovesInner, StatusToldInNamespace)
{
    clPlayerProcess &Player = *pPlayer;
    auto pEndpoint = Endpoint({{44100, 24, 2, false, 1}}, "audio.raw");
    ASSERT_TRUE(StartPlayer("", {Tone("one.wav")})) << Player.Errors();
    const auto tPlay = Clock::now();
    ASSERT_TRUE(Played(Control(uPort, {"--play"}))) << Player.Errors();
    ASSERT_TRUE(HeardSince(*pEndpoint, tPlay, 1s)) << Player.Errors();
    for (int i = 0; i < 4; i++)
    {
        SCOPED_TRACE(i % 2 == 0 ? "pause" : "resume");
        const char *cpState = i % 2 == 0 ? "1 " : "2 ";
        const auto tAsked = Clock::now();
        const clReply Reply = Control(uPort, {"--pause", "--get-status", "--state"});
        EXPECT_EQ(Reply.iExitCode, 0) << Reply.strErr << Player.Errors();
        EXPECT_NE(Reply.strErr.find(std::string("status: ") + cpState + "1 "), std::string::npos) << Reply.strErr;
        EXPECT_NE(Reply.strErr.find(std::string("state: ") + cpState), std::string::npos) << Reply.strErr;
        // Heard as asked before the next request.
        if (i % 2 == 1)
            EXPECT_TRUE(HeardSince(*pEndpoint, tAsked, 500ms, 5s)) << Player.Errors();
        else
            std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(Control(uPort, {"--stop"}).iExitCode, 0);
    ASSERT_TRUE(Player.Terminate());
    EXPECT_FALSE(Player.Crashed());
}
