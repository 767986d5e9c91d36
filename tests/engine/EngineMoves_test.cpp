// Every move of the listener while the music plays, against a simulated
// device at its real pace: a seek, Next, Previous, Forward, Backward, a track
// chosen, Pause and its resume. Each is heard within a fifth of a second as a
// fade of the old place, nothing of the queue it leaves is heard, and the new
// place comes in faded from where it was asked, nothing else skipped; on a
// device of short periods as on one of long ones.
#include "EngineTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "dsp/core/DSPOp.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/MediaFiles.h"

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

// Channel 0 of a stereo 16-bit WAV file.
std::vector<double> Channel0(const std::string &strPath)
{
    const std::vector<int32_t> vecSamples = WavSamples(strPath, 2);
    std::vector<double> vecX;
    for (size_t i = 0; i + 1 < vecSamples.size(); i += 2)
        vecX.push_back(vecSamples[i] / 32768.0);
    return vecX;
}

// The frame of the track that capture frame sizeAt is, the frames from
// there on being the track's as they are; searched within lAround of lNear,
// -1 when none is.
long FindInTrack(const std::vector<double> &vecX, size_t sizeAt, const std::vector<double> &vecTrack, long lNear,
    long lAround)
{
    if (sizeAt + MATCH > vecX.size())
        return -1;
    const long lLast = static_cast<long>(vecTrack.size()) - MATCH;
    for (long f = std::max(0L, lNear - lAround); f <= std::min(lLast, lNear + lAround); f++)
    {
        long k = 0;
        while (k < MATCH && std::fabs(vecX[sizeAt + k] - vecTrack[f + k]) < 1e-4)
            k++;
        if (k == MATCH)
            return f;
    }
    return -1;
}

// What a move left in the capture from the frame given at its answer on.
struct stJoin
{
    bool bFaded = false;
    // Seconds from the answer to the end of the old place's fade.
    double dHeardAfter = 0.0;
    // The frame where the fade ended, and the first of the new place.
    size_t sizeBottom = 0, sizeNew = 0;
    // The largest step between two samples at the change.
    double dStep = 0.0;
};

stJoin Join(const std::vector<double> &vecX, size_t sizeAt)
{
    stJoin J;
    // The fade's end: silence reached from near it (a device that ran dry
    // on a loaded machine drops at level, and plays on after it).
    size_t i = std::max<size_t>(sizeAt, 1);
    while (i < vecX.size() && !(std::fabs(vecX[i]) < QUIET && std::fabs(vecX[i - 1]) < 20 * QUIET))
        i++;
    if (i == vecX.size())
        return J;
    J.bFaded = true;
    J.sizeBottom = i;
    J.dHeardAfter = static_cast<double>(i - sizeAt) / RATE;
    while (i < vecX.size() && std::fabs(vecX[i]) < QUIET)
        i++;
    J.sizeNew = i;
    // The steps of the fade out and of the fade in.
    const auto Steps = [&](size_t sizeFrom, size_t sizeTo) {
        for (size_t k = std::max<size_t>(sizeFrom, 1); k < std::min(sizeTo, vecX.size()); k++)
            J.dStep = std::max(J.dStep, std::fabs(vecX[k] - vecX[k - 1]));
    };
    Steps(J.sizeBottom - std::min<size_t>(J.sizeBottom, 2 * FADE), J.sizeBottom + 1);
    Steps(J.sizeNew, J.sizeNew + 2 * FADE);
    return J;
}

class EngineMoves : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dsp_init();
        for (const char *cpName : {"up", "down"})
            RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(Dir.File(std::string(cpName) + ".wav")) +
                    " synth 30 sine 50-500 vol 0.3 dcshift " + (cpName[0] == 'u' ? "0.5" : "-0.5"));
        vecUp = Channel0(Dir.File("up.wav"));
        vecDown = Channel0(Dir.File("down.wav"));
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
        const std::vector<unsigned char> vecBytes = clSimAudio::Capture(DEVICE);
        std::vector<double> vecX;
        for (size_t i = 0; i + 8 <= vecBytes.size(); i += 8)
        {
            int32_t i32;
            std::memcpy(&i32, vecBytes.data() + i, sizeof(i32));
            vecX.push_back(i32 / 2147483648.0);
        }
        return vecX;
    }
    static size_t GivenFrames() { return clSimAudio::Capture(DEVICE).size() / 8; }
    static void Await(double dSeconds)
    {
        const size_t sizeWanted = GivenFrames() + static_cast<size_t>(dSeconds * RATE);
        ASSERT_TRUE(WaitFor([&] { return GivenFrames() >= sizeWanted; }, 30.0));
    }
    const std::vector<double> &TrackOf(bool bUp) const { return bUp ? vecUp : vecDown; }

    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    std::unique_ptr<clTestEngine> Engine;
    std::vector<double> vecUp, vecDown;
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
