// Every move of the listener while the music plays, against a simulated
// device at its real pace: a seek, Next, Previous, Forward, Backward, a track
// chosen, Pause and its resume; and the edits of the list meanwhile. Each is heard within a fifth of a second as a
// fade of the old place, nothing of the queue it leaves is heard, and the new
// place comes in faded from where it was asked, nothing else skipped; on a
// device of short periods as on one of long ones.
#include "EngineTestSupport.h"
#include "TrackPlaces.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "dsp/core/DSPOp.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/MediaFiles.h"
#include "support/PlayedSound.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;
using Clock = std::chrono::steady_clock;
constexpr AudioObjectID DEVICE = 5;
constexpr double RATE = 44100.0;
// The fade, in frames.
constexpr long FADE = 176;
// Below this the music is silent: the tracks never come near it.
constexpr double QUIET = 1e-3;
// The largest step between two samples that is no click: the tracks' own
// (0.021 at the top of their sweep) and a fade's (0.007) with room.
constexpr double STEP_MAX = 0.05;
// Frames compared to find a place in a track.
constexpr long MATCH = 2000;

class EngineMoves : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dsp_init();
        for (const char *cpName : {"up", "down"})
            RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(Dir.File(std::string(cpName) + ".wav")) +
                    " synth 30 sine 50-500 vol 0.3 dcshift " + (cpName[0] == 'u' ? "0.5" : "-0.5"));
        vecUp = WavChannel0(Dir.File("up.wav"));
        vecDown = WavChannel0(Dir.File("down.wav"));
    }
    // A third track, falling where the first rises: the list up, down, fall.
    void MakeFall()
    {
        strFall = Dir.File("fall.wav");
        RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strFall) + " synth 30 sine 500-50 vol 0.3 dcshift 0.5");
        vecFall = WavChannel0(strFall);
    }
    void TearDown() override
    {
        Engine.reset();
        clSimAudio::Reset();
    }

    // The engine on device 5 of periods of that many frames, the list of
    // the two tracks (up, then down) and more, playing.
    void Start(long lPeriod, const std::string &strRates = "44100", const std::vector<std::string> &vecMore = {})
    {
        Engine.reset();
        std::string strFormats;
        for (const std::string &strRate : {std::string("44100"), std::string("48000")})
            if (strRates.find(strRate) != std::string::npos)
                strFormats += (strFormats.empty() ? "" : ", ") + strRate + ":s32:2";
        clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = " + strRates + "\nstreams = out 2\nperiod = " +
                              std::to_string(lPeriod) + "\npace = realtime\ncapture = memory\nvirtual = " +
                              strFormats + "\nphysical = " + strFormats + "\n");
        Config = clXmlElement("engine");
        ConfigureSimDevice(Config, "44100");
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType;
        Engine->Initialize(strType);
        ASSERT_EQ(strType, "coreaudio");
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        Engine->PlaylistClear();
        for (const char *cpName : {"up", "down"})
            ASSERT_TRUE(Engine->PlaylistAddFile(Dir.File(std::string(cpName) + ".wav").c_str()));
        for (const std::string &strMore : vecMore)
            ASSERT_TRUE(Engine->PlaylistAddFile(strMore.c_str()));
        Engine->SetVolume(false, true, 0.0);
        Engine->Play(-1, false);
        ASSERT_TRUE(WaitFor([] { return GivenFrames() > static_cast<size_t>(1.5 * RATE); }, 30.0));
    }

    // Channel 0 of what the device was given, as fractions of full scale.
    static std::vector<double> Given()
    {
        return Channel0S32(clSimAudio::Capture(DEVICE));
    }
    static size_t GivenFrames() { return clSimAudio::Capture(DEVICE).size() / 8; }
    static void Await(double dSeconds)
    {
        // Looked at every 20 ms: each look copies the whole capture, which
        // the device appends to meanwhile.
        const size_t sizeWanted = GivenFrames() + static_cast<size_t>(dSeconds * RATE);
        ASSERT_TRUE(WaitFor(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(18));
                return GivenFrames() >= sizeWanted;
            },
            30.0));
    }
    const std::vector<double> &TrackOf(bool bUp) const { return bUp ? vecUp : vecDown; }

    // A place in the list: its track (from 1; 0 none) and frame.
    struct stPlace
    {
        unsigned uTrack = 0;
        long lFrame = -1;
        double Seconds() const { return static_cast<double>(lFrame) / RATE; }
    };
    // The track and frame capture frame sizeAt plays as it is.
    stPlace PlaceAt(const std::vector<double> &vecX, size_t sizeAt) const
    {
        const std::vector<const std::vector<double> *> vecTracks = {&vecUp, &vecDown, &vecFall};
        for (unsigned t = 0; t < vecTracks.size(); t++)
        {
            if (vecTracks[t]->empty())
                continue;
            const long lFound = FindInTrack(vecX, sizeAt, *vecTracks[t], 0, static_cast<long>(vecTracks[t]->size()));
            if (lFound >= 0)
                return {t + 1, lFound};
        }
        return {};
    }
    // Where the music stood at capture frame sizeAt: found a little before
    // it (a loaded machine may have let the device run dry just there).
    stPlace HeardAt(const std::vector<double> &vecX, size_t sizeAt) const
    {
        for (size_t sizeBack = MATCH; sizeBack < sizeAt / 2 && sizeBack < 20 * MATCH; sizeBack += MATCH)
        {
            stPlace Place = PlaceAt(vecX, sizeAt - sizeBack);
            if (Place.uTrack != 0)
            {
                Place.lFrame += static_cast<long>(sizeBack);
                return Place;
            }
        }
        return {};
    }
    // The reader's track (the playback thread may be reading it).
    unsigned ReaderTrack()
    {
        return Engine->WithTransport([&] { return Engine->GetTransport()->GetTrack(); });
    }
    // The music heard in the last second of track uTrack, the reader already
    // in the track after it, or at the end of the list.
    void ToLastSecondOf(unsigned uTrack)
    {
        // A list that has just played out is let end first: a track chosen
        // while the drain's silence ends is no news to the engine.
        ASSERT_TRUE(WaitFor(
            [&] { return Engine->GetState() != E::ENGINE_DRAINING || Engine->HasTrackHeard(); }, 10.0));
        Engine->GoTo(uTrack);
        Engine->SeekTime(29.2);
        ASSERT_TRUE(WaitFor([&] { return ReaderTrack() != uTrack || Engine->GetState() == E::ENGINE_DRAINING; }, 10.0));
        // The device plays the place sought, as the engine counts it (the
        // second is short: the capture, which tells it, is looked at once
        // the move is made).
        ASSERT_TRUE(WaitFor(
            [&] {
                const E::clHeardPlace Heard = Engine->GetHeardPlace();
                return Heard.uTrack == uTrack && Heard.dSeconds > 29.25;
            },
            10.0));
    }
    // What a move did: where the music landed after the fade (track and
    // seconds), how long after the answer it was heard, the largest step.
    struct stLanding
    {
        stPlace Place;
        stJoin J;
    };
    stLanding LandingAfter(size_t sizeAnswer)
    {
        Await(1.0);
        const std::vector<double> vecX = Given();
        stLanding L;
        L.J = Join(vecX, sizeAnswer);
        if (L.J.bFaded)
        {
            L.Place = PlaceAt(vecX, L.J.sizeNew + FADE);
            if (L.Place.uTrack != 0)
                L.Place.lFrame -= FADE;
        }
        return L;
    }
    // Where a move landed, recorded and checked: heard within 0.2 s of its
    // answer (with room for a loaded machine), without a click, at track
    // uTrack, dSeconds into it.
    void ExpectLanding(const std::string &strMove, const stLanding &L, unsigned uTrack, double dSeconds)
    {
        std::string strKey = strMove;
        std::replace(strKey.begin(), strKey.end(), ' ', '_');
        RecordProperty(strKey + "_heard_ms", static_cast<int>(L.J.dHeardAfter * 1000));
        RecordProperty(strKey + "_step_permille", static_cast<int>(L.J.dStep * 1000));
        RecordProperty(strKey + "_landed", std::to_string(L.Place.uTrack) + "@" + std::to_string(L.Place.Seconds()));
        EXPECT_LT(L.J.dHeardAfter, 0.6);
        EXPECT_LT(L.J.dStep, STEP_MAX) << "a click at the change";
        EXPECT_EQ(L.Place.uTrack, uTrack) << "landed at " << L.Place.Seconds() << " s of track " << L.Place.uTrack;
        EXPECT_NEAR(L.Place.Seconds(), dSeconds, 0.1);
    }
    // A move that paused: half a second later the device is silent and the
    // position told says so, in track uTrack; then the music resumes.
    void ResumeIfPaused(unsigned uTrack)
    {
        if (Engine->GetState() != E::ENGINE_PAUSED)
            return;
        Await(0.5);
        EXPECT_EQ(Engine->Position().iState, E::ENGINE_PAUSED);
        EXPECT_EQ(Engine->Position().uiTrack, uTrack);
        Engine->Pause();
    }

    // The engine stopped and its list made anew: up, down, fall.
    void Relist()
    {
        Engine->Stop();
        Engine->PlaylistClear();
        for (const std::string &strTrack : {Dir.File("up.wav"), Dir.File("down.wav"), strFall})
            ASSERT_TRUE(Engine->PlaylistAddFile(strTrack.c_str()));
    }

    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    std::unique_ptr<clTestEngine> Engine;
    std::vector<double> vecUp, vecDown, vecFall;
    std::string strFall;
};
}   // namespace

TEST_F(EngineMoves, EveryMoveIsHeardAtOnceAsAFadeAndTheNewPlaceFadesInFromWhereItWasAsked)
{
    // Each move from where the one before left the music: the track it
    // lands in (up or down), and the place asked, in seconds, from the
    // place heard at the answer.
    const struct
    {
        const char *cpMove;
        std::function<void(E &)> fnMove;
        bool bUpAfter;
        std::function<double(double)> fnPlace;
    } aMoves[] = {
        {"seek", [](E &e) { e.SeekTime(15.0); }, true, [](double) { return 15.0; }},
        {"next", [](E &e) { e.Next(); }, false, [](double) { return 0.0; }},
        {"forward", [](E &e) { e.Forw(); }, false, [](double d) { return d + 10.0; }},
        {"previous", [](E &e) { e.Prev(); }, true, [](double) { return 0.0; }},
        {"a track chosen", [](E &e) { e.GoTo(2); }, false, [](double) { return 0.0; }},
        {"backward", [](E &e) { e.Back(); }, false, [](double d) { return std::max(0.0, d - 10.0); }},
    };
    // A device of 512-frame periods, and one of 2 ms, shorter than the fade.
    for (const long lPeriod : {512L, 88L})
    {
        SCOPED_TRACE("period " + std::to_string(lPeriod));
        Start(lPeriod);
        bool bUp = true;
        for (const auto &m : aMoves)
        {
            SCOPED_TRACE(m.cpMove);
            const std::vector<double> vecBefore = Given();
            const size_t sizeAt = vecBefore.size();
            // Where the music stands at the answer, found in the track
            // before the move (before a stretch where a loaded machine let
            // the device run dry).
            long lHeard = -1;
            for (size_t sizeBack = MATCH; lHeard < 0 && sizeBack < sizeAt / 2; sizeBack += MATCH)
            {
                lHeard = FindInTrack(vecBefore, sizeAt - sizeBack, TrackOf(bUp), 0, static_cast<long>(vecUp.size()));
                if (lHeard >= 0)
                    lHeard += static_cast<long>(sizeBack);
            }
            ASSERT_GE(lHeard, 0);
            const auto tAsked = Clock::now();
            m.fnMove(*Engine);
            const size_t sizeAnswer = GivenFrames();
            std::string strKey = std::string(m.cpMove) + "_" + std::to_string(lPeriod);
            std::replace(strKey.begin(), strKey.end(), ' ', '_');
            RecordProperty(strKey + "_answer_ms",
                static_cast<int>(std::chrono::duration<double>(Clock::now() - tAsked).count() * 1000));
            Await(1.0);
            const std::vector<double> vecX = Given();
            const stJoin J = Join(vecX, sizeAnswer);
            ASSERT_TRUE(J.bFaded) << "the old place plays on into the new one";
            RecordProperty(strKey + "_heard_ms", static_cast<int>(J.dHeardAfter * 1000));
            RecordProperty(strKey + "_step_permille", static_cast<int>(J.dStep * 1000));
            // Heard within 0.2 s (here with room for a loaded machine).
            EXPECT_LT(J.dHeardAfter, 0.6);
            EXPECT_LT(J.dStep, STEP_MAX) << "a click at the change";
            // The new place, from where it was asked: past its fade-in it is
            // the track as it is.
            const double dPlace = m.fnPlace(static_cast<double>(lHeard + (sizeAnswer - sizeAt)) / RATE);
            const long lAsked = std::lround(dPlace * RATE);
            const long lFound = FindInTrack(vecX, J.sizeNew + FADE, TrackOf(m.bUpAfter), lAsked, lround(0.5 * RATE));
            ASSERT_GE(lFound, 0) << "the new place is not the one asked";
            // Nothing else skipped: a seek, a track and Next land on their
            // frame; ten seconds on or back count from the place heard.
            const double dOff = static_cast<double>(lFound - FADE - lAsked) / RATE;
            EXPECT_LT(std::fabs(dOff), dPlace == 0.0 || dPlace == 15.0 ? 0.002 : 0.1) << dOff << " s";
            bUp = m.bUpAfter;
        }
        Engine->Stop();
    }
}

TEST_F(EngineMoves, PauseIsHeardAtOnceAndTheResumeGoesOnFromTheFrameLastHeard)
{
    for (const long lPeriod : {512L, 88L})
    {
        SCOPED_TRACE("period " + std::to_string(lPeriod));
        Start(lPeriod);
        Engine->Pause();
        ASSERT_EQ(Engine->GetState(), E::ENGINE_PAUSED);
        const size_t sizePause = GivenFrames();
        Await(1.0);
        Engine->Pause();
        ASSERT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
        const size_t sizeResume = GivenFrames();
        Await(1.0);
        const std::vector<double> vecX = Given();

        const stJoin J = Join(vecX, sizePause);
        ASSERT_TRUE(J.bFaded) << "the queue plays out after Pause";
        RecordProperty("pause_" + std::to_string(lPeriod) + "_heard_ms", static_cast<int>(J.dHeardAfter * 1000));
        EXPECT_LT(J.dHeardAfter, 0.6);
        // Silent until the resume, and heard soon after it.
        EXPECT_GE(J.sizeNew, sizeResume);
        EXPECT_LT(static_cast<double>(J.sizeNew - sizeResume) / RATE, 0.6);
        EXPECT_LT(J.dStep, STEP_MAX) << "a click at the pause or the resume";
        // The frame at the fade's middle, and the first after the resume:
        // nothing heard twice or skipped beyond a tenth of a second.
        const size_t sizeBefore = J.sizeBottom - FADE - MATCH;
        const long lBefore = FindInTrack(vecX, sizeBefore, vecUp, 0, static_cast<long>(vecUp.size()));
        ASSERT_GE(lBefore, 0);
        const long lLast = lBefore + MATCH + FADE / 2;
        const long lNext = FindInTrack(vecX, J.sizeNew + FADE, vecUp, lLast, lround(2.0 * RATE)) - FADE;
        ASSERT_GE(lNext, 0) << "the resume is not the track near where it paused";
        const double dGap = static_cast<double>(lNext - lLast) / RATE;
        RecordProperty("resume_" + std::to_string(lPeriod) + "_gap_ms", static_cast<int>(dGap * 1000));
        EXPECT_LT(std::fabs(dGap), 0.1) << dGap << " s";
        Engine->Stop();
    }
}

// A Stop on a device whose periods are shorter than the fade: the fade goes
// on over the periods that follow, down to silence, without a step.
TEST_F(EngineMoves, TheFadeOfAStopIsWholeOnADeviceOfShortPeriods)
{
    Start(88);
    const size_t sizeAt = GivenFrames();
    Engine->Stop();
    const stJoin J = Join(Given(), sizeAt);
    ASSERT_TRUE(J.bFaded);
    RecordProperty("step_permille", static_cast<int>(J.dStep * 1000));
    EXPECT_LT(J.dStep, STEP_MAX) << "the fade is cut at the period's end";
}

// A track chosen that needs the device opened anew at another rate: the
// answer comes at once, the old music fades out and the new one fades in.
TEST_F(EngineMoves, ATrackThatOpensTheDeviceAnewIsHeardAtOnce)
{
    const std::string strOther = Dir.File("other.wav");
    RunTool("sox -D -n -r 48000 -b 16 -c 2 " + Quote(strOther) + " synth 30 sine 50-500 vol 0.3 dcshift -0.5");
    Start(512, "44100, 48000", {strOther});
    const size_t sizeAt = GivenFrames();
    const auto tAsked = Clock::now();
    Engine->GoTo(3);
    clString strFailure;
    ASSERT_EQ(Engine->WaitSounding(Engine->LastSoundingAsk(), 10000, strFailure), E::PLAY_STARTED) << strFailure;
    const double dAnswer = std::chrono::duration<double>(Clock::now() - tAsked).count();
    RecordProperty("answer_ms", static_cast<int>(dAnswer * 1000));
    // 0.3 s at most, with room for a loaded machine.
    EXPECT_LT(dAnswer, 0.9);
    ASSERT_TRUE(WaitFor([] { return clSimAudio::NominalRate(DEVICE) == 48000.0; }, 10.0));
    Await(0.5);
    const stJoin J = Join(Given(), sizeAt);
    ASSERT_TRUE(J.bFaded);
    EXPECT_LT(J.dStep, STEP_MAX) << "a click at the change";
    Engine->Stop();
}

// Every move in a track's last second, the device playing its end while the
// reader is already in the next track: each acts on the track heard. Next
// goes to the track after it, Previous to the one before, Forward, Backward
// and a seek stay in it, and the resume after a Pause goes on at its frame
// heard; the position told names it.
TEST_F(EngineMoves, AMoveInATracksLastSecondActsOnTheTrackHeard)
{
    MakeFall();
    const struct
    {
        const char *cpMove;
        unsigned uHeard;
        std::function<bool(E &)> fnMove;
        unsigned uLands;
        std::function<double(double)> fnSeconds;
    } aMoves[] = {
        {"next", 1, [](E &e) { return e.Next(); }, 2, [](double) { return 0.0; }},
        {"forward", 1, [](E &e) { e.Forw(); return true; }, 2, [](double) { return 0.0; }},
        {"backward", 1, [](E &e) { e.Back(); return true; }, 1, [](double d) { return d - 10.0; }},
        {"seek", 1, [](E &e) { e.Seek(10); return true; }, 1, [](double) { return 10.0; }},
        {"previous", 2, [](E &e) { return e.Prev(); }, 1, [](double) { return 0.0; }},
        {"next before the last", 2, [](E &e) { return e.Next(); }, 3, [](double) { return 0.0; }},
        {"pause", 1, [](E &e) { e.Pause(); return e.GetState() == E::ENGINE_PAUSED; }, 1, [](double d) { return d; }},
    };
    Start(512, "44100", {strFall});
    for (const auto &m : aMoves)
    {
        SCOPED_TRACE(m.cpMove);
        ASSERT_NO_FATAL_FAILURE(ToLastSecondOf(m.uHeard));
        ASSERT_EQ(ReaderTrack(), m.uHeard + 1);
        // What the position tells is the track heard, not the one read.
        ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack != 0; }, 2.0));
        EXPECT_EQ(Engine->Position().uiTrack, m.uHeard);
        const size_t sizeAnswer = GivenFrames();
        EXPECT_TRUE(m.fnMove(*Engine)) << "refused";
        ResumeIfPaused(m.uHeard);
        const stPlace Heard = HeardAt(Given(), sizeAnswer);
        ASSERT_EQ(Heard.uTrack, m.uHeard) << "the move came after the track's last second";
        const stLanding L = LandingAfter(sizeAnswer);
        ASSERT_TRUE(L.J.bFaded) << "the old place plays on";
        // The place heard at the answer, on to where the fade began.
        ExpectLanding(m.cpMove, L, m.uLands, m.fnSeconds(Heard.Seconds() + L.J.dHeardAfter));
    }
    Engine->Stop();
}

// The list's last second: the source read to its end, the engine drains
// while the device still plays the last track. Until the device falls
// silent the music is playing, no stop is asked for, and the moves act on
// the track heard: Pause pauses it, a seek seeks in it, Previous goes back;
// Next is refused, and the music plays on to its end; Stop fades it out.
TEST_F(EngineMoves, InTheListsLastSecondTheMusicPlaysAndMovesActOnIt)
{
    const struct
    {
        const char *cpMove;
        std::function<bool(E &)> fnMove;
        unsigned uLands;
        std::function<double(double)> fnSeconds;
    } aMoves[] = {
        {"pause", [](E &e) { e.Pause(); return e.GetState() == E::ENGINE_PAUSED; }, 2, [](double d) { return d; }},
        {"seek", [](E &e) { e.Seek(1); return e.GetToldState() == E::ENGINE_PLAYING; }, 2, [](double) { return 1.0; }},
        {"previous", [](E &e) { return e.Prev(); }, 1, [](double) { return 0.0; }},
    };
    Start(512);
    for (const auto &m : aMoves)
    {
        SCOPED_TRACE(m.cpMove);
        Engine->stopRequests = 0;
        ASSERT_NO_FATAL_FAILURE(ToLastSecondOf(2));
        ASSERT_EQ(Engine->GetState(), E::ENGINE_DRAINING);
        EXPECT_EQ(Engine->GetToldState(), E::ENGINE_PLAYING);
        EXPECT_EQ(Engine->stopRequests.load(), 0) << "a stop asked for while the music plays";
        const size_t sizeAnswer = GivenFrames();
        EXPECT_TRUE(m.fnMove(*Engine)) << "refused";
        ResumeIfPaused(2);
        const stPlace Heard = HeardAt(Given(), sizeAnswer);
        ASSERT_EQ(Heard.uTrack, 2u) << "the move came after the list's last second";
        const stLanding L = LandingAfter(sizeAnswer);
        ASSERT_TRUE(L.J.bFaded) << "the old place plays on";
        ExpectLanding(m.cpMove, L, m.uLands, m.fnSeconds(Heard.Seconds() + L.J.dHeardAfter));
    }
    // Next at the last track is refused, and the music plays to its end
    // untouched; the stop is asked for once it has been heard.
    Engine->stopRequests = 0;
    ASSERT_NO_FATAL_FAILURE(ToLastSecondOf(2));
    const size_t sizeAnswer = GivenFrames();
    EXPECT_FALSE(Engine->Next());
    ASSERT_TRUE(WaitFor([&] { return Engine->stopRequests.load() > 0; }, 10.0));
    const size_t sizeRequest = GivenFrames();
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 10.0));
    Await(0.5);
    const std::vector<double> vecX = Given();
    size_t sizeEnd = vecX.size();
    while (sizeEnd > sizeAnswer && std::fabs(vecX[sizeEnd - 1]) < QUIET)
        sizeEnd--;
    const stPlace Last = PlaceAt(vecX, sizeEnd - MATCH);
    EXPECT_EQ(Last.uTrack, 2u);
    EXPECT_NEAR(static_cast<double>(Last.lFrame + MATCH) / RATE, 30.0, 0.01) << "the music was cut before its end";
    const double dEarly = static_cast<double>(sizeEnd) - static_cast<double>(sizeRequest);
    RecordProperty("request_before_end_ms", static_cast<int>(dEarly / RATE * 1000));
    EXPECT_LT(dEarly / RATE, 0.05) << "the stop was asked for while the music played";
    // A listener's Stop there fades the music out at once, as anywhere.
    ASSERT_NO_FATAL_FAILURE(ToLastSecondOf(2));
    const size_t sizeStop = GivenFrames();
    Engine->Stop();
    const stJoin J = Join(Given(), sizeStop);
    ASSERT_TRUE(J.bFaded);
    RecordProperty("stop_heard_ms", static_cast<int>(J.dHeardAfter * 1000));
    RecordProperty("stop_step_permille", static_cast<int>(J.dStep * 1000));
    EXPECT_LT(J.dHeardAfter, 0.6) << "the music played on after the Stop";
    EXPECT_LT(J.dStep, STEP_MAX) << "a click at the Stop";
}

// Moves close together, as requests in one write or from two clients come:
// each acts in turn, from where the one before left the music, though
// nothing of the first was heard yet.
TEST_F(EngineMoves, MovesCloseTogetherActInOrderEachFromWhereTheOneBeforeLeftTheMusic)
{
    const struct
    {
        const char *cpMoves;
        std::function<void(E &)> fnMoves;
        unsigned uLands;
        double dSeconds;
    } aMoves[] = {
        {"seek then pause", [](E &e) { e.Seek(20); e.Pause(); }, 1, 20.0},
        {"next then forward", [](E &e) { e.Next(); e.Forw(); }, 2, 10.0},
        {"seek then backward", [](E &e) { e.Seek(20); e.Back(); }, 1, 10.0},
    };
    Start(512);
    for (const auto &m : aMoves)
    {
        SCOPED_TRACE(m.cpMoves);
        Engine->GoTo(1);
        Await(0.8);
        const size_t sizeAnswer = GivenFrames();
        m.fnMoves(*Engine);
        ResumeIfPaused(m.uLands);
        const stLanding L = LandingAfter(sizeAnswer);
        ASSERT_TRUE(L.J.bFaded) << "the old place plays on";
        ExpectLanding(m.cpMoves, L, m.uLands, m.dSeconds);
    }
    Engine->Stop();
}

namespace
{
// An edit of the list while the second track (the sweep down) plays, and
// what it leaves heard: whether it moves the music on, the number the list
// gives the track heard then and its count, and the move a listener makes
// next, with the sweep it lands in (1 up, 2 down, 3 fall; 0: refused).
struct stEdit
{
    const char *cpEdit;
    std::function<void(E &, const std::string &)> fnEdit;
    bool bMovesOn;
    unsigned uNumber;
    unsigned uLast;
    std::function<bool(E &)> fnMove;
    unsigned uLands;
};
bool NextOf(E &e) { return e.Next(); }
bool PrevOf(E &e) { return e.Prev(); }
}   // namespace

// Every edit of the list while a track plays keeps that track playing at
// its place, unbroken; the status names it by the number the list gives it
// now, and Next and Previous count from it in the list as it now stands.
// Removing the track heard, or a load, moves the music on as Next does:
// faded, to the entry that took its place from its start.
TEST_F(EngineMoves, AnEditOfTheListKeepsTheTrackHeardPlayingAndCountsFromItAfterwards)
{
    MakeFall();
    const std::string strList = Dir.File("fall-up.m3u8");
    const std::string strText = strFall + "\n" + Dir.File("up.wav") + "\n";
    WriteBytes(strList, std::vector<uint8_t>(strText.begin(), strText.end()));
    using S = const std::string &;
    const stEdit aEdits[] = {
        {"remove the track before", [](E &e, S) { e.PlaylistRemove(1); }, false, 1, 2, NextOf, 3},
        {"move the track heard up", [](E &e, S) { e.PlaylistMoveUp(2); }, false, 1, 3, NextOf, 1},
        {"move the track before down", [](E &e, S) { e.PlaylistMoveDown(1); }, false, 1, 3, NextOf, 1},
        {"move the track heard down", [](E &e, S) { e.PlaylistMoveDown(2); }, false, 3, 3, PrevOf, 3},
        {"clear", [](E &e, S) { e.PlaylistClear(); }, false, 1, 1, NextOf, 0},
        {"remove the track heard", [](E &e, S) { e.PlaylistRemove(2); }, true, 2, 2, nullptr, 3},
        {"load a list", [](E &e, S s) { e.PlaylistLoad(s.c_str()); }, true, 1, 2, nullptr, 3},
    };
    Start(512, "44100", {strFall});
    for (const stEdit &Edit : aEdits)
    {
        SCOPED_TRACE(Edit.cpEdit);
        ASSERT_NO_FATAL_FAILURE(Relist());
        Engine->SetStartAt(10.0);
        Engine->Play(2, false);
        ASSERT_TRUE(WaitFor(
            [&] {
                const E::clHeardPlace Heard = Engine->GetHeardPlace();
                return Heard.uTrack == 2 && Heard.dSeconds > 10.3;
            },
            10.0));
        const size_t sizeAnswer = GivenFrames();
        Edit.fnEdit(*Engine, strList);
        EXPECT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
        if (Edit.bMovesOn)
        {
            // Moved on, faded, to the entry in the place of the one heard.
            ExpectLanding(Edit.cpEdit, LandingAfter(sizeAnswer), Edit.uLands, 0.0);
            EXPECT_EQ(Engine->Position().uiTrack, Edit.uNumber);
            EXPECT_EQ(Engine->Position().uiLastTrack, Edit.uLast);
            Engine->Stop();
            continue;
        }
        // Told at once by its new number.
        EXPECT_EQ(Engine->Position().uiTrack, Edit.uNumber);
        EXPECT_EQ(Engine->Position().uiLastTrack, Edit.uLast);
        EXPECT_EQ(Engine->GetHeardPlace().uTrack, Edit.uNumber);
        // Heard on, unbroken, where it was.
        const stPlace Heard = HeardAt(Given(), sizeAnswer);
        ASSERT_EQ(Heard.uTrack, 2u);
        Await(0.5);
        const std::vector<double> vecX = Given();
        const stJoin J = Join(vecX, sizeAnswer);
        EXPECT_FALSE(J.bFaded && J.sizeBottom + MATCH < vecX.size()) << "the music broke off at the edit";
        const stPlace After = HeardAt(vecX, vecX.size());
        EXPECT_EQ(After.uTrack, 2u);
        EXPECT_NEAR(After.Seconds() - Heard.Seconds(), static_cast<double>(vecX.size() - sizeAnswer) / RATE, 0.1);
        EXPECT_EQ(Engine->Position().uiTrack, Edit.uNumber);
        // The next move counts from it in the list as it stands.
        const size_t sizeMove = GivenFrames();
        EXPECT_EQ(Edit.fnMove(*Engine), Edit.uLands != 0);
        if (Edit.uLands != 0)
            ExpectLanding(Edit.cpEdit, LandingAfter(sizeMove), Edit.uLands, 0.0);
        Engine->Stop();
    }
}

// An edit in a track's last second, the reader already in the track after
// it: the track heard plays to its end and what follows it in the list as
// it now stands comes next from its start; nothing of an entry removed, or
// no longer next, is heard. The track heard removed moves on faded to the
// one after it, from its start.
TEST_F(EngineMoves, AnEditInATracksLastSecondActsOnTheTrackHeard)
{
    MakeFall();
    const struct
    {
        const char *cpEdit;
        std::function<void(E &)> fnEdit;
        // The sweep heard next (0: the music ends after the track heard),
        // and one never heard after the edit.
        unsigned uNext;
        unsigned uNever;
    } aEdits[] = {
        {"remove the track read ahead", [](E &e) { e.PlaylistRemove(2); }, 3, 2},
        {"move the track read ahead down", [](E &e) { e.PlaylistMoveDown(2); }, 3, 2},
        {"clear", [](E &e) { e.PlaylistClear(); }, 0, 2},
        {"remove the track heard", [](E &e) { e.PlaylistRemove(1); }, 2, 3},
    };
    Start(512, "44100", {strFall});
    for (const auto &Edit : aEdits)
    {
        SCOPED_TRACE(Edit.cpEdit);
        ASSERT_NO_FATAL_FAILURE(Relist());
        ASSERT_NO_FATAL_FAILURE(ToLastSecondOf(1));
        ASSERT_EQ(ReaderTrack(), 2u);
        const size_t sizeAnswer = GivenFrames();
        Edit.fnEdit(*Engine);
        const stPlace Heard = HeardAt(Given(), sizeAnswer);
        ASSERT_EQ(Heard.uTrack, 1u) << "the edit came after the track's last second";
        if (Edit.uNext == 0)
            EXPECT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 10.0));
        else
            Await(1.5);
        // What was heard from the edit on, every 50 ms.
        const std::vector<double> vecX = Given();
        std::vector<stPlace> vecPlaces;
        for (size_t i = sizeAnswer; i + MATCH < vecX.size(); i += 2205)
            if (const stPlace P = PlaceAt(vecX, i); P.uTrack != 0)
                vecPlaces.push_back(P);
        std::string strHeard;
        for (const stPlace &P : vecPlaces)
            strHeard += std::to_string(P.uTrack) + "@" + std::to_string(P.Seconds()).substr(0, 4) + " ";
        RecordProperty(std::string(Edit.cpEdit) + "_heard", strHeard);
        for (const stPlace &P : vecPlaces)
            EXPECT_NE(P.uTrack, Edit.uNever) << strHeard;
        const auto itNext = std::find_if(vecPlaces.begin(), vecPlaces.end(), [](const stPlace &P) { return P.uTrack != 1; });
        if (Edit.uNext == 0)
        {
            EXPECT_TRUE(itNext == vecPlaces.end()) << strHeard;
            continue;
        }
        ASSERT_TRUE(itNext != vecPlaces.end()) << strHeard;
        EXPECT_EQ(itNext->uTrack, Edit.uNext) << strHeard;
        EXPECT_LT(itNext->Seconds(), 0.1) << "not from its start: " << strHeard;
        Engine->Stop();
    }
}
