// A dialog that makes the engine anew while a stream plays: the way back to
// the frame heard (a part asked of the server, or the stream read anew up to
// there) runs apart from the window, which answers at once, and the player
// is told as playing at that place all the while. The source is a linear
// sweep, so that each stretch the device was given tells where in the track
// it came from.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include <QElapsedTimer>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "SimDeviceWindow.h"
#include "SweepHeard.h"
#include "app/DialogSettings.h"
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

class StreamWayBack : public clSimDeviceWindowTest
{
protected:
    // The sweep of iSeconds, made by sox as strName says; its bytes.
    std::string Sweep(const std::string &strName, int iSeconds)
    {
        std::ifstream file(MakeSweep(dir.File(strName), iSeconds), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    static clVorlentaEngine::_position_t Position()
    {
        clVorlentaEngine::_position_t sPos;
        gpEngine->GetPosition(&sPos);
        return sPos;
    }
    static std::vector<double> Resumes() { return sweep_heard::Resumes(DEVICE); }
};
}   // namespace

// Settings cancelled while a stream plays whose server serves a part late
// (4 s, in time for a seek, or 6 s, too late), or none at all (a raw stream, which
// never seeks): the window is free again at once, while the player is told
// as playing at the place heard until the music plays on from there; a
// remote Play meanwhile is answered at once.
TEST_F(StreamWayBack, TheWayBackRunsApartAndIsToldAsPlaying)
{
    const struct
    {
        const char *cpName;
        int iRangeStallMs;
    } aCases[] = {{"sweep.wav", 4000}, {"sweep.flac", 6000}, {"sweep.raw", 0}};
    vlt_test::clHttpTestServer Server;
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpName);
        vlt_test::stHttpRoute Route;
        Route.iRangeStallMs = Case.iRangeStallMs;
        Route.strBody = Sweep(Case.cpName, 20);
        const std::string strName = Case.cpName;
        if (strName.find(".raw") != std::string::npos)
            Route.vecHeaders = {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
                                "X-Vorlenta-Raw-SampleRate: 44100", "X-Vorlenta-Raw-Channels: 2"};
        else
            Route.vecHeaders = {"Content-Type: audio/" + strName.substr(strName.find('.') + 1)};
        // The stream from its start stops for 2 s after its first second:
        // reading it anew up to the place heard takes that long at least.
        Route.sizePauseAt = Route.strBody.size() / 20;
        Route.iPauseMs = 2000;
        Server.Route("/" + strName, Route);

        pWindow->stopTriggered(false);
        pWindow->playlistClear();
        ASSERT_NO_FATAL_FAILURE(AddLink(Server.URL("/" + strName)));
        clSimAudio::CaptureToMemory(DEVICE, true);
        clSimAudio::ClearCapture(DEVICE);
        pWindow->trackActivated(0);
        ASSERT_TRUE(vlt_test::RunUntil([] { return Heard() >= 4; }, 30000));
        const int iHeard = Heard();

        QElapsedTimer timer;
        timer.start();
        dlgtest::clDialogAnswer<clDialogSettings> answer(
            [](clDialogSettings *p) { dlgtest::Click(p->buttonBox, QDialogButtonBox::Cancel); });
        pWindow->ui.actionSettings->trigger();
        ASSERT_TRUE(answer.bDone);
        const qint64 llHeld = timer.elapsed();
        RecordProperty(strName + "_window_held_ms", static_cast<int>(llHeld));
        // The engine made anew takes its moment; the server's 4 s or 6 s
        // are not waited for.
        EXPECT_LT(llHeld, 2500) << "the window waited on the server";

        // Told as playing at the place heard, track 1, until the music
        // plays on past it; a Play is answered at once.
        bool bToldWrong = false;
        ASSERT_TRUE(vlt_test::RunUntil(
            [&] {
                const clVorlentaEngine::_position_t sPos = Position();
                const int iAt = sPos.iPosMinutes * 60 + sPos.iPosSeconds;
                if (iAt >= iHeard + 2)
                    return true;
                clString strFailure;
                // The window has had its moment to show the report.
                const bool bShownWrong =
                    timer.elapsed() > llHeld + 300 && pWindow->ui.labelAlbum->text().indexOf("00/00") >= 0;
                if (!bToldWrong && (gpEngine->GetToldState() != clVorlentaEngine::ENGINE_PLAYING || sPos.iState != 2 ||
                                    sPos.uiTrack != 1 || iAt < iHeard - 1 || bShownWrong ||
                                    gpEngine->WaitPlayOutcome(0, strFailure) != clVorlentaEngine::PLAY_STARTED))
                {
                    bToldWrong = true;
                    ADD_FAILURE() << "told " << gpEngine->GetToldState() << ", status " << sPos.iState << " "
                                  << sPos.uiTrack << " " << iAt << " s, the window "
                                  << pWindow->ui.labelAlbum->text().toStdString() << ", " << timer.elapsed()
                                  << " ms after the dialog; heard at " << iHeard << " s";
                }
                return false;
            },
            30000))
            << Heard();
        // The music went on from the frame heard.
        const std::vector<double> vecJumps = Resumes();
        ASSERT_GE(vecJumps.size(), 1u);
        RecordProperty(strName + "_resumed_ms", ExpectWentOnFromHeard(vecJumps));
    }
}

// A Pause clicked at once after the dialog, while a raw stream is read anew
// up to the place heard: the player is paused and told so at that place;
// the resume goes on reading up to it, and the music plays on from there.
TEST_F(StreamWayBack, APauseDuringTheWayBackKeepsThePlaceHeard)
{
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.strBody = Sweep("sweep.raw", 20);
    Route.vecHeaders = {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
                        "X-Vorlenta-Raw-SampleRate: 44100", "X-Vorlenta-Raw-Channels: 2"};
    Route.sizePauseAt = Route.strBody.size() / 20;
    Route.iPauseMs = 2000;
    Server.Route("/sweep.raw", Route);
    ASSERT_NO_FATAL_FAILURE(AddLink(Server.URL("/sweep.raw")));
    clSimAudio::CaptureToMemory(DEVICE, true);
    clSimAudio::ClearCapture(DEVICE);
    pWindow->trackActivated(0);
    ASSERT_TRUE(vlt_test::RunUntil([] { return Heard() >= 4; }, 30000));
    const int iHeard = Heard();

    dlgtest::clDialogAnswer<clDialogSettings> answer(
        [](clDialogSettings *p) { dlgtest::Click(p->buttonBox, QDialogButtonBox::Cancel); });
    pWindow->ui.actionSettings->trigger();
    ASSERT_TRUE(answer.bDone);
    vlt_test::RunUntil([] { return false; }, 50);
    pWindow->pauseActivated();
    vlt_test::RunUntil([] { return false; }, 1500);
    const clVorlentaEngine::_position_t sPaused = Position();
    EXPECT_EQ(gpEngine->GetToldState(), clVorlentaEngine::ENGINE_PAUSED);
    EXPECT_EQ(sPaused.iState, 1);
    EXPECT_EQ(sPaused.uiTrack, 1u);
    EXPECT_GE(sPaused.iPosMinutes * 60 + sPaused.iPosSeconds, iHeard - 1);
    EXPECT_LE(sPaused.iPosMinutes * 60 + sPaused.iPosSeconds, iHeard);

    pWindow->pauseActivated();
    ASSERT_TRUE(vlt_test::RunUntil([&] { return Heard() >= iHeard + 2; }, 30000)) << Heard();
    const std::vector<double> vecJumps = Resumes();
    ASSERT_GE(vecJumps.size(), 1u);
    ExpectWentOnFromHeard(vecJumps);
}

#else
TEST(StreamWayBack, NeedsTheEngine)
{
    GTEST_SKIP() << "built without the engine";
}
#endif
