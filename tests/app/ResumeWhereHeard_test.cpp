// Where the music plays on after the engine is made anew, or after Speaker
// setup's test tone took it: at the frame last heard at the device, neither
// a stretch before it (heard twice) nor after it. The source is a linear
// sweep, so that each stretch the device was given tells where in the track
// it came from.

#include <algorithm>
#include <cmath>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <QElapsedTimer>

#include <QAction>
#include <QCheckBox>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "SimDeviceWindow.h"
#include "SweepHeard.h"
#include "app/DialogSettings.h"
#include "app/DialogSpeakerSetup.h"
#include "app/Engine.h"
#include "base/LogFile.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/QtTestSupport.h"

#ifdef VLT_HAVE_ENGINE

namespace
{
using namespace sweep_heard;

class ResumeWhereHeard : public clSimDeviceWindowTest
{
protected:
    // The sweep of iSeconds, made by sox as strName says; its file.
    std::string Sweep(const std::string &strName, int iSeconds)
    {
        return MakeSweep(dir.File(strName), iSeconds);
    }
    // The sweep of iSeconds, then what follows it in the list (tracks that
    // are no sweep), played from the sweep's start for three seconds.
    void Play(int iSeconds, const std::vector<std::string> &vecAfter = {})
    {
        pWindow->playlistAdd(QString::fromStdString(Sweep("sweep.flac", iSeconds)));
        for (const std::string &strAfter : vecAfter)
            pWindow->playlistAdd(QString::fromStdString(strAfter));
        ASSERT_NO_FATAL_FAILURE(PlayRow(0));
    }
    // Plays the row from its start until 3 s of it were heard, the device's
    // stream caught from there.
    void PlayRow(int iRow)
    {
        clSimAudio::CaptureToMemory(DEVICE, true);
        clSimAudio::ClearCapture(DEVICE);
        pWindow->trackActivated(iRow);
        ASSERT_TRUE(vlt_test::RunUntil([] { return Heard() >= 3; }, 20000));
    }
    // Waits until the second playing is nearly over, where a place kept as
    // a whole second would lose most.
    static void LateInASecond()
    {
        vlt_test::RunUntil(
            [] {
                const double d = gpEngine->GetTransport()->GetPosition();
                return d - std::floor(d) > 0.7 && d - std::floor(d) < 0.9;
            },
            3000);
    }
    // Lets the music play on for a while, the window's events running.
    static void PlayOn(int iMs)
    {
        vlt_test::RunUntil([] { return false; }, iMs);
    }

    static std::vector<double> Resumes() { return sweep_heard::Resumes(DEVICE); }
};

// The window with nothing playing: each test brings its own source.
class EngineMadeAnew : public ResumeWhereHeard
{
protected:
    // Settings opened and cancelled: the engine is made anew all the same.
    void CancelSettings()
    {
        dlgtest::clDialogAnswer<clDialogSettings> answer(
            [](clDialogSettings *p) { dlgtest::Click(p->buttonBox, QDialogButtonBox::Cancel); });
        pWindow->ui.actionSettings->trigger();
        ASSERT_TRUE(answer.bDone);
    }
    static std::string Bytes(const std::string &strFile)
    {
        std::ifstream file(strFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The entries of the playlist as saved.
    static std::vector<std::string> Saved()
    {
        std::istringstream text(Bytes((gstrDataPath + "current.m3u8").c_str()));
        std::vector<std::string> vecEntries;
        for (std::string strLine; std::getline(text, strLine);)
            if (!strLine.empty() && strLine[0] != '#')
                vecEntries.push_back(strLine);
        return vecEntries;
    }
};
}   // namespace

TEST_F(ResumeWhereHeard, AfterTheEngineIsMadeAnewTheMusicGoesOnFromTheFrameHeard)
{
    ASSERT_NO_FATAL_FAILURE(Play(30));
    // Settings closed: the engine is made anew from the configuration.
    for (int i = 0; i < 2; i++)
    {
        dlgtest::clDialogAnswer<clDialogSettings> answer(
            [](clDialogSettings *p) { dlgtest::Click(p->buttonBox, QDialogButtonBox::Cancel); });
        LateInASecond();
        pWindow->ui.actionSettings->trigger();
        ASSERT_TRUE(answer.bDone);
        ASSERT_EQ(gpEngine->GetState(), clVorlentaEngine::ENGINE_PLAYING);
        PlayOn(1300);
    }
    const std::vector<double> vecJumps = Resumes();
    ASSERT_GE(vecJumps.size(), 2u);
    RecordProperty("resumed_from_heard_ms", ExpectWentOnFromHeard(vecJumps));
}

TEST_F(ResumeWhereHeard, AfterTheTestToneTheMusicGoesOnFromTheFrameHeard)
{
    ASSERT_NO_FATAL_FAILURE(Play(30));
    dlgtest::clDialogAnswer<clDialogSpeakerSetup> answer([&](clDialogSpeakerSetup *p) {
        // The music plays on while the dialog is open, until the tone.
        PlayOn(1500);
        LateInASecond();
        dlgtest::Tick(p->checkBoxTestTone);
        PlayOn(1000);
        dlgtest::Click(p->buttonBox, QDialogButtonBox::Cancel);
    });
    pWindow->ui.actionSpeakerSetup->trigger();
    ASSERT_TRUE(answer.bDone);
    ASSERT_EQ(gpEngine->GetState(), clVorlentaEngine::ENGINE_PLAYING);
    PlayOn(1300);
    const std::vector<double> vecJumps = Resumes();
    ASSERT_GE(vecJumps.size(), 1u);
    RecordProperty("resumed_from_heard_ms", ExpectWentOnFromHeard(vecJumps));
}

TEST_F(EngineMadeAnew, AStreamFromAServerWithoutRangesPlaysOnFromTheFrameHeard)
{
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Flac;
    Flac.bRanges = false;
    Flac.vecHeaders = {"Content-Type: audio/flac"};
    Flac.strBody = Bytes(Sweep("sweep.flac", 20));
    Server.Route("/sweep.flac", Flac);
    vlt_test::stHttpRoute Raw = Flac;
    Raw.vecHeaders = {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
                      "X-Vorlenta-Raw-SampleRate: 44100", "X-Vorlenta-Raw-Channels: 2"};
    Raw.strBody = Bytes(Sweep("sweep.raw", 20));
    Server.Route("/sweep.raw", Raw);
    // The server refuses the FLAC stream's seek (it sends the whole stream
    // again); a raw stream does not seek at all.
    for (const char *cpPath : {"/sweep.raw", "/sweep.flac"})
    {
        SCOPED_TRACE(cpPath);
        pWindow->stopTriggered(false);
        pWindow->playlistClear();
        AddLink(Server.URL(cpPath));
        PlayRow(0);
        LateInASecond();
        CancelSettings();
        ASSERT_EQ(gpEngine->GetState(), clVorlentaEngine::ENGINE_PLAYING);
        PlayOn(2000);
        EXPECT_EQ(gpEngine->GetState(), clVorlentaEngine::ENGINE_PLAYING);
        const std::vector<double> vecJumps = Resumes();
        ASSERT_GE(vecJumps.size(), 1u);
        ExpectWentOnFromHeard(vecJumps);
    }
}

TEST_F(EngineMadeAnew, LinksWhoseServersAreGoneOrStalledStayInTheListAndOnDisk)
{
    auto pGone = std::make_unique<vlt_test::clHttpTestServer>();
    vlt_test::clHttpTestServer Stalled;
    vlt_test::stHttpRoute Route;
    Route.vecHeaders = {"Content-Type: audio/flac"};
    Route.strBody = Bytes(Sweep("short.flac", 2));
    pGone->Route("/gone.flac", Route);
    Route.pHeld = std::make_shared<std::atomic<bool>>(false);
    Stalled.Route("/stalled.flac", Route);
    AddLink(pGone->URL("/gone.flac"));
    AddLink(Stalled.URL("/stalled.flac"));
    pWindow->playlistAdd(QString::fromStdString(Sweep("sweep.flac", 30)));
    ASSERT_TRUE(vlt_test::RunUntil([] { return Saved().size() == 3; }, 10000));
    const std::vector<std::string> vecSaved = Saved();
    PlayRow(2);

    // One server ended, the other answers nothing, while the engine is made
    // anew; the local track after them plays on.
    pGone.reset();
    Route.pHeld->store(true);
    QElapsedTimer timer;
    timer.start();
    CancelSettings();
    RecordProperty("settings_cancelled_ms", static_cast<int>(timer.elapsed()));
    EXPECT_EQ(gpEngine->GetPlaylist()->GetLastTrack(), 3u);
    EXPECT_EQ(gpEngine->GetState(), clVorlentaEngine::ENGINE_PLAYING);
    EXPECT_EQ(gpEngine->GetTransport()->GetTrack(), 3u);
    // The next change of the list writes it whole.
    pWindow->playlistAdd(QString::fromStdString(Sweep("next.flac", 1)));
    ASSERT_TRUE(vlt_test::RunUntil([] { return Saved().size() >= 4; }, 10000));
    std::vector<std::string> vecNow = Saved();
    vecNow.resize(3);
    EXPECT_EQ(vecNow, vecSaved);
    Route.pHeld->store(false);
}

// The place kept is the frame the device played, whatever the reader did
// meanwhile: it read on into the next track (the last second of a track), or
// a seek moved it while the device still played the music before it.
TEST_F(ResumeWhereHeard, ThePlaceKeptIsTheOneTheDeviceLastPlayed)
{
    enum eMoment
    {
        READER_IN_NEXT_TRACK,
        JUST_AFTER_A_SEEK
    };
    for (const eMoment eAt : {READER_IN_NEXT_TRACK, JUST_AFTER_A_SEEK})
    {
        SCOPED_TRACE(eAt == READER_IN_NEXT_TRACK ? "the reader in the next track" : "just after a seek");
        pWindow->stopTriggered(false);
        pWindow->playlistClear();
        if (eAt == READER_IN_NEXT_TRACK)
        {
            // A low tone follows, which is no sweep.
            const std::string strLow = dir.File("low.flac");
            vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strLow) + " synth 10 sine 200 vol 0.5");
            ASSERT_NO_FATAL_FAILURE(Play(4, {strLow}));
        }
        else
            ASSERT_NO_FATAL_FAILURE(Play(30));
        dlgtest::clDialogAnswer<clDialogSpeakerSetup> answer([&](clDialogSpeakerSetup *p) {
            if (eAt == READER_IN_NEXT_TRACK)
                // The next track is read; the device still plays the
                // queue's last of the sweep (and the position told names
                // the sweep).
                EXPECT_TRUE(vlt_test::RunUntil(
                    [] {
                        clVorlentaEngine::_position_t sPos;
                        gpEngine->GetPosition(&sPos);
                        return gpEngine->GetTransport()->GetTrack() == 2 && sPos.uiTrack == 1;
                    },
                    5000));
            else
            {
                pWindow->positionValueChanged(20);
                PlayOn(300);
            }
            dlgtest::Tick(p->checkBoxTestTone);
            PlayOn(1000);
            dlgtest::Click(p->buttonBox, QDialogButtonBox::Cancel);
        });
        pWindow->ui.actionSpeakerSetup->trigger();
        ASSERT_TRUE(answer.bDone);
        PlayOn(1500);
        // The last break is the tone's: the music went on from what was
        // heard before it (a seek heard before the tone is a break of its
        // own, before it).
        const std::vector<double> vecJumps = Resumes();
        if (vecJumps.empty())
        {
            ADD_FAILURE() << "the music heard before the tone did not go on after it";
            continue;
        }
        RecordProperty(eAt == READER_IN_NEXT_TRACK ? "next_track_resumed_ms" : "seek_resumed_ms",
                       std::to_string(static_cast<int>(vecJumps.back() * 1000)));
        EXPECT_LT(std::fabs(vecJumps.back()), 0.3) << "the music went on " << vecJumps.back() << " s from where it was heard";
    }
}

// In a track's last second the source reads the next track while the device
// plays the end of this one: the window names the track heard (its track
// line, the row marked, the length of the position slider), and the next
// one once that is heard.
TEST_F(ResumeWhereHeard, TheWindowNamesTheTrackHeard)
{
    const std::string strLow = dir.File("low.flac");
    vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strLow) + " synth 10 sine 200 vol 0.5");
    ASSERT_NO_FATAL_FAILURE(Play(4, {strLow}));
    ASSERT_TRUE(vlt_test::RunUntil([] { return gpEngine->GetTransport()->GetTrack() == 2; }, 5000));
    PlayOn(150);
    const auto Shows = [this](const char *cpTrack) {
        return pWindow->ui.labelAlbum->text().contains(QString("Track: </b>") + cpTrack);
    };
    EXPECT_TRUE(Shows("1 / 2")) << pWindow->ui.labelAlbum->text().toStdString();
    EXPECT_EQ(pWindow->ui.tableTracks->currentRow(), 0);
    EXPECT_EQ(pWindow->ui.horizontalSliderTime->maximum(), 4);
    ASSERT_TRUE(vlt_test::RunUntil([&] { return Shows("2 / 2"); }, 5000));
    EXPECT_EQ(pWindow->ui.tableTracks->currentRow(), 1);
    EXPECT_EQ(pWindow->ui.horizontalSliderTime->maximum(), 10);
}

#else
TEST(ResumeWhereHeard, NeedsTheEngine)
{
    GTEST_SKIP() << "built without the engine";
}

#endif
