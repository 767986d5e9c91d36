// Moves in a track's last tenth of a second on a device that, as a listener's
// ALSA default does, takes a ring of about 0.1 s ahead of what it plays: the
// device has taken the next track, the speaker still plays this one. Each
// move acts on the track heard, as one made a second earlier does, and its
// fade is heard before this track ends: nothing of the track after it is
// heard first. The status says playing until the list's last frame has
// been heard. The simulated device plays at its real pace; what it played
// is matched frame by frame against the tracks.
#include "EngineTestSupport.h"
#include "TrackPlaces.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "dsp/core/DSPOp.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/MediaFiles.h"
#include "support/PlayedSound.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;
constexpr AudioObjectID DEVICE = 5;
constexpr double RATE = 44100.0;
constexpr unsigned PERIOD = 512;
// ALSA's ring as the player sets it up: four periods of 1024 frames.
constexpr unsigned RING = 4096;
constexpr double TRACK_S = 3.0;
constexpr long FADE = 176;
// The largest step between two samples that is no click (the tracks' own
// steps are below 0.03, a fade's below 0.01).
constexpr double STEP_MAX = 0.05;
// Frames compared to find a place in a track.
constexpr long MATCH = 512;
// The move is made this long before the track heard ends: the device has
// taken the next track's first moments by then.
constexpr double BEFORE_END_S = 0.07;
// Tries of a move whose request a loaded machine let come too late.
constexpr int TRIES = 3;
// A move whose landing is not looked at.
constexpr unsigned ANYWHERE = ~0u;

// A move, and where the music goes on after it (as ExpectHeard takes it).
struct stMoveCase
{
    const char *cpMove;
    std::function<bool(E &)> fnMove;
    unsigned uLands;
    double dSeconds;
};

class EngineDeviceRing : public ::testing::Test
{
protected:
    void SetUp() override { dsp_init(); }
    void TearDown() override
    {
        Engine.reset();
        clSimAudio::Reset();
    }

    // The list: tracks of 3 s, each a sweep of its own; those of vecRates
    // at that rate (44.1 kHz where it has none). The engine plays it on a
    // device with a ring.
    void Start(const std::vector<int> &vecRates)
    {
        for (size_t t = 0; t < vecRates.size(); t++)
        {
            const std::string strTrack = Dir.File("track" + std::to_string(t + 1) + ".wav");
            const int iFrom = 100 + 150 * static_cast<int>(t);
            RunTool("sox -D -n -r " + std::to_string(vecRates[t]) + " -b 16 -c 2 " + Quote(strTrack) + " synth " +
                    std::to_string(TRACK_S) + " sine " + std::to_string(iFrom) + "-" + std::to_string(iFrom + 400) +
                    " vol 0.3 dcshift " + (t % 2 == 0 ? "0.5" : "-0.5"));
            vecTracks.push_back(WavChannel0(strTrack));
            vecPaths.push_back(strTrack);
        }
        const bool b48k = std::find(vecRates.begin(), vecRates.end(), 48000) != vecRates.end();
        const std::string strFormats = b48k ? "44100:s32:2, 48000:s32:2" : "44100:s32:2";
        clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = " + std::string(b48k ? "44100, 48000" : "44100") +
                              "\nstreams = out 2\nperiod = " + std::to_string(PERIOD) + "\nring = " +
                              std::to_string(RING) + "\npace = realtime\ncapture = memory\nvirtual = " + strFormats +
                              "\nphysical = " + strFormats + "\n");
        ConfigureSimDevice(Config, "44100");
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType;
        Engine->Initialize(strType);
        ASSERT_EQ(strType, "coreaudio");
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        Engine->PlaylistClear();
        for (const std::string &strTrack : vecPaths)
            ASSERT_TRUE(Engine->PlaylistAddFile(strTrack.c_str()));
        Engine->SetVolume(false, true, 0.0);
        Engine->Play(-1, false);
        ASSERT_TRUE(WaitFor([] { return clSimAudio::Periods(DEVICE) > 40; }, 30.0));
    }

    static std::vector<double> Played() { return Channel0S32(clSimAudio::Capture(DEVICE)); }
    // Frames played so far: the capture's, and one period a period since
    // (a look at the period count costs nothing; one at the capture copies
    // it all).
    struct stClock
    {
        size_t sizeFrames = 0;
        unsigned long ulPeriods = 0;
        size_t Now() const { return sizeFrames + (clSimAudio::Periods(DEVICE) - ulPeriods) * PERIOD; }
    };
    static stClock ClockNow()
    {
        stClock Clock;
        do
        {
            Clock.ulPeriods = clSimAudio::Periods(DEVICE);
            Clock.sizeFrames = clSimAudio::Capture(DEVICE).size() / 8;
        } while (Clock.ulPeriods != clSimAudio::Periods(DEVICE));
        return Clock;
    }
    static void Await(double dSeconds)
    {
        // A device that was stopped plays no more.
        if (!clSimAudio::IsRunning(DEVICE))
            return;
        const unsigned long ulWanted = clSimAudio::Periods(DEVICE) + static_cast<unsigned long>(dSeconds * RATE / PERIOD);
        ASSERT_TRUE(WaitFor([&] { return clSimAudio::Periods(DEVICE) >= ulWanted; }, 30.0));
    }

    // The track (from 1; 0 none) and frame that capture frame sizeAt plays.
    struct stPlace
    {
        unsigned uTrack = 0;
        long lFrame = -1;
        double Seconds() const { return static_cast<double>(lFrame) / RATE; }
    };
    stPlace PlaceAt(const std::vector<double> &vecX, size_t sizeAt) const
    {
        for (unsigned t = 0; t < vecTracks.size(); t++)
        {
            const long lFound =
                FindInTrack(vecX, sizeAt, vecTracks[t], 0, static_cast<long>(vecTracks[t].size()), MATCH);
            if (lFound >= 0)
                return {t + 1, lFound};
        }
        return {};
    }

    // Plays the last moments of track uTrack; the capture frame at which it
    // ends (0 when the device never played it).
    size_t ToEndOf(unsigned uTrack)
    {
        // A list that has just played out is let end first.
        EXPECT_TRUE(WaitFor([&] { return Engine->GetState() != E::ENGINE_DRAINING || Engine->HasTrackHeard(); }, 10.0));
        if (Engine->GetState() == E::ENGINE_STOPPED)
            Engine->Play(-1, false);
        clSimAudio::ClearCapture(DEVICE);
        Engine->GoTo(uTrack);
        Engine->SeekTime(TRACK_S - 0.7);
        // Where the device plays it, once it does.
        size_t sizeEnd = 0;
        WaitFor(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const std::vector<double> vecX = Played();
                if (vecX.size() < 2 * MATCH)
                    return false;
                const size_t sizeAt = vecX.size() - 2 * MATCH;
                const long lFrame = FindInTrack(vecX, sizeAt, vecTracks[uTrack - 1],
                    static_cast<long>(vecTracks[uTrack - 1].size()), static_cast<long>(RATE), MATCH);
                if (lFrame < 0)
                    return false;
                sizeEnd = sizeAt + (vecTracks[uTrack - 1].size() - static_cast<size_t>(lFrame));
                return true;
            },
            10.0);
        return sizeEnd;
    }

    // A move in the last tenth of track uTrack, sent BEFORE_END_S before it
    // ends; tried again where a loaded machine made it later than a fifth
    // of that (a Stop, whose answer waits for the device to play out what
    // it holds, is taken as made when it was asked). What the device
    // played, where the track heard ends in it, and where the move was
    // made.
    struct stMove
    {
        std::vector<double> vecX;
        size_t sizeEnd = 0;
        size_t sizeAsked = 0;
        bool bMade = false;
    };
    stMove MoveAtEndOf(unsigned uTrack, const std::function<bool(E &)> &fnMove, const std::function<void()> &fnThen)
    {
        stMove M;
        for (int iTry = 0; iTry < TRIES && !M.bMade; iTry++)
        {
            M.sizeEnd = ToEndOf(uTrack);
            if (M.sizeEnd == 0)
                continue;
            const stClock Clock = ClockNow();
            const size_t sizeAt = M.sizeEnd - static_cast<size_t>(BEFORE_END_S * RATE);
            WaitFor([&] { return Clock.Now() >= sizeAt; }, 10.0);
            if (Clock.Now() > sizeAt + static_cast<size_t>(BEFORE_END_S * RATE / 5))
                continue;
            M.sizeAsked = Clock.Now();
            const bool bStop = Engine->GetState() != E::ENGINE_STOPPED;
            EXPECT_TRUE(fnMove(*Engine)) << "refused";
            const bool bStopped = bStop && Engine->GetState() == E::ENGINE_STOPPED;
            if (!bStopped && Clock.Now() > sizeAt + static_cast<size_t>(BEFORE_END_S * RATE / 5))
            {
                // Answered too late to tell: the track heard may have ended.
                fnThen();
                continue;
            }
            M.bMade = true;
            fnThen();
            Await(1.0);
            M.vecX = Played();
        }
        EXPECT_TRUE(M.bMade) << "no try made the move in the track's last tenth";
        return M;
    }

    // The move was heard before the track heard ended, without a click; the
    // music then went on at track uTrack, dSeconds into it (negative: where
    // it was heard at the request; uTrack 0: it stayed silent; ANYWHERE: not
    // looked at).
    void ExpectHeard(const std::string &strMove, const stMove &M, unsigned uTrack, double dSeconds)
    {
        ASSERT_TRUE(M.bMade);
        if (dSeconds < 0.0)
            dSeconds = TRACK_S - (static_cast<double>(M.sizeEnd) - static_cast<double>(M.sizeAsked)) / RATE;
        const stJoin J = Join(M.vecX, M.sizeAsked);
        ASSERT_TRUE(J.bFaded) << "the music plays on";
        const double dAfterEnd = (static_cast<double>(J.sizeBottom) - static_cast<double>(M.sizeEnd)) / RATE;
        std::string strKey = strMove;
        std::replace(strKey.begin(), strKey.end(), ' ', '_');
        RecordProperty(strKey + "_faded_after_end_ms", static_cast<int>(std::lround(dAfterEnd * 1000)));
        // Faded out within the track heard: nothing of the next one first.
        EXPECT_LE(dAfterEnd, 0.0) << "the fade came " << dAfterEnd * 1000 << " ms after the track heard ended";
        EXPECT_LT(J.dStep, STEP_MAX) << "a click";
        if (uTrack == ANYWHERE)
            return;
        if (uTrack == 0)
        {
            EXPECT_EQ(J.sizeNew, M.vecX.size()) << "music after the fade";
            return;
        }
        const stPlace Landed = PlaceAt(M.vecX, J.sizeNew + FADE);
        RecordProperty(strKey + "_landed", std::to_string(Landed.uTrack) + "@" + std::to_string(Landed.Seconds()));
        EXPECT_EQ(Landed.uTrack, uTrack) << "landed at " << Landed.Seconds() << " s of track " << Landed.uTrack;
        EXPECT_NEAR(Landed.Seconds() - static_cast<double>(FADE) / RATE, dSeconds, 0.03);
    }
    // Resumes a paused engine once the pause has been heard.
    void ResumeAfterPause()
    {
        Await(0.3);
        EXPECT_EQ(Engine->GetState(), E::ENGINE_PAUSED);
        Engine->Pause();
    }

    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    std::unique_ptr<clTestEngine> Engine;
    std::vector<std::vector<double>> vecTracks;
    std::vector<std::string> vecPaths;
};

}   // namespace

// Track 2's last tenth, the device holding track 3's first moments: Next
// goes to track 3, Previous to track 1, Forward past the end to track 3, a
// seek stays in track 2, Pause pauses it and the resume goes on there, Stop
// stops it; each faded out before track 2 ends. In track 3's (the one
// before the last), Next goes to track 4.
TEST_F(EngineDeviceRing, AMoveInATracksLastTenthActsOnTheTrackHeard)
{
    Start({44100, 44100, 44100, 44100});
    const struct
    {
        const char *cpMove;
        unsigned uHeard;
        std::function<bool(E &)> fnMove;
        unsigned uLands;
        double dSeconds;
    } aMoves[] = {
        {"next", 2, [](E &e) { return e.Next(); }, 3, 0.0},
        {"previous", 2, [](E &e) { return e.Prev(); }, 1, 0.0},
        {"forward", 2, [](E &e) { e.Forw(); return true; }, 3, 0.0},
        {"seek", 2, [](E &e) { e.Seek(1); return true; }, 2, 1.0},
        {"pause", 2, [](E &e) { e.Pause(); return e.GetState() == E::ENGINE_PAUSED; }, 2, -1.0},
        {"next before the last", 3, [](E &e) { return e.Next(); }, 4, 0.0},
        {"stop", 2, [](E &e) { e.Stop(); return e.GetState() == E::ENGINE_STOPPED; }, 0, 0.0},
    };
    for (const auto &m : aMoves)
    {
        SCOPED_TRACE(m.cpMove);
        const bool bPause = std::string(m.cpMove) == "pause";
        const stMove M = MoveAtEndOf(m.uHeard, m.fnMove, [&] {
            // The track paused is the one heard.
            if (bPause)
            {
                EXPECT_EQ(Engine->GetHeardPlace().uTrack, m.uHeard);
                ResumeAfterPause();
            }
        });
        ExpectHeard(m.cpMove, M, m.uLands, m.dSeconds);
    }
}

// The list's last tenth: the status says playing the last track until its
// last frame has been heard, and Pause, a seek, Previous and Stop act on it,
// faded out before it ends.
TEST_F(EngineDeviceRing, InTheListsLastTenthTheMusicPlaysAndMovesActOnIt)
{
    Start({44100, 44100});
    const stMoveCase aMoves[] = {
        {"status", [](E &e) { return e.GetToldState() == E::ENGINE_PLAYING && e.GetHeardPlace().uTrack == 2; }, 0, 0.0},
        {"pause", [](E &e) { e.Pause(); return e.GetState() == E::ENGINE_PAUSED; }, 2, -1.0},
        {"seek", [](E &e) { e.Seek(1); return e.GetToldState() == E::ENGINE_PLAYING; }, 2, 1.0},
        {"previous", [](E &e) { return e.Prev(); }, 1, 0.0},
        {"stop", [](E &e) { e.Stop(); return e.GetState() == E::ENGINE_STOPPED; }, 0, 0.0},
    };
    for (const auto &m : aMoves)
    {
        SCOPED_TRACE(m.cpMove);
        const bool bStatus = std::string(m.cpMove) == "status";
        const stMove M = MoveAtEndOf(2, m.fnMove, [&] {
            if (Engine->GetState() == E::ENGINE_PAUSED)
                ResumeAfterPause();
        });
        if (bStatus)
        {
            // The music played on to the list's end, untouched.
            ASSERT_TRUE(M.bMade);
            const stJoin J = Join(M.vecX, M.sizeAsked);
            EXPECT_GE(J.sizeBottom + FADE, M.sizeEnd) << "the music stopped before its end";
            continue;
        }
        ExpectHeard(m.cpMove, M, m.uLands, m.dSeconds);
    }
}

// Before a track at another rate the output plays its queue out to open the
// device anew: a Pause in the last tenth fades out before the track ends,
// and the resume comes in faded where it paused; Next goes to that track,
// faded out before the old one ends.
TEST_F(EngineDeviceRing, BeforeATrackAtAnotherRateAMoveIsHeardAtOnce)
{
    Start({44100, 44100, 48000});
    const stMoveCase aMoves[] = {
        {"pause", [](E &e) { e.Pause(); return e.GetState() == E::ENGINE_PAUSED; }, 2, -1.0},
        {"next", [](E &e) { return e.Next(); }, ANYWHERE, 0.0},
    };
    for (const auto &m : aMoves)
    {
        SCOPED_TRACE(m.cpMove);
        const stMove M = MoveAtEndOf(2, m.fnMove, [&] {
            if (Engine->GetState() == E::ENGINE_PAUSED)
                ResumeAfterPause();
        });
        ExpectHeard(m.cpMove, M, m.uLands, m.dSeconds);
        Engine->Stop();
        Engine->Play(-1, false);
    }
}
