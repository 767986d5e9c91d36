// Moves before a track at another rate, on a simulated device at its real
// pace: in a track's last moments the reader is already in the next track,
// and the output plays out its queue to open the device anew at that
// track's rate. A move then (Next, Backward, Pause) is heard at once as a
// fade, and wherever it lands, at whatever rate, the music comes in faded;
// so does a Pause just after a Next into a track at another rate. The resume
// after a Pause there goes back to the frame heard, in the old track.
#include "EngineTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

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
// The tracks sweep at ±0.5 DC: their own steps stay under 0.025, and any
// cut (to silence, or from it) is a step of 0.2 or more.
constexpr double STEP_MAX = 0.05;
constexpr double QUIET = 1e-3;
constexpr size_t PERIOD = 512;

// Whether the output is stopped, as between the tracks of two rates.
class clRateEngine : public clTestEngine
{
public:
    using clTestEngine::clTestEngine;
    bool OutputStopped() { return !AEngine->IsRunning(); }
};

class EngineRateMoves : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dsp_init();
        // A first track at 44.1 kHz, then one at 48 kHz, then one at 44.1 kHz
        // again.
        const struct
        {
            const char *cpName;
            int iRate;
            double dSeconds;
            const char *cpShift;
        } aTracks[] = {{"a", 44100, 14, "0.5"}, {"b", 48000, 20, "-0.5"}, {"c", 44100, 20, "0.5"}};
        for (const auto &t : aTracks)
        {
            const std::string strPath = Dir.File(std::string(t.cpName) + ".wav");
            RunTool("sox -D -n -r " + std::to_string(t.iRate) + " -b 16 -c 2 " + Quote(strPath) + " synth " +
                    std::to_string(t.dSeconds) + " sine 50-500 vol 0.3 dcshift " + t.cpShift);
            vecTracks.push_back(strPath);
        }
    }
    void TearDown() override
    {
        Engine.reset();
        clSimAudio::Reset();
    }

    // The list playing from its first track on a device of 512-frame periods.
    void Start()
    {
        Engine.reset();
        clSimAudio::Configure("[device 5]\nname = Test DAC\nrates = 44100, 48000\nstreams = out 2\nperiod = 512\n"
                              "pace = realtime\ncapture = memory\nvirtual = 44100:s32:2, 48000:s32:2\n"
                              "physical = 44100:s32:2, 48000:s32:2\n");
        Config = clXmlElement("engine");
        ConfigureSimDevice(Config, "44100");
        Engine = std::make_unique<clRateEngine>(&Config);
        clString strType;
        Engine->Initialize(strType);
        ASSERT_EQ(strType, "coreaudio");
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        Engine->PlaylistClear();
        for (const std::string &strTrack : vecTracks)
            ASSERT_TRUE(Engine->PlaylistAddFile(strTrack.c_str()));
        Engine->SetVolume(false, true, 0.0);
        Engine->Play(-1, false);
        Await(22050);
    }
    unsigned ReaderTrack()
    {
        return Engine->WithTransport([&] { return Engine->GetTransport()->GetTrack(); });
    }
    // Channel 0 of what the device was given, at whatever rate it ran.
    static std::vector<double> Given()
    {
        return Channel0S32(clSimAudio::Capture(DEVICE));
    }
    static size_t GivenFrames() { return clSimAudio::Capture(DEVICE).size() / 8; }
    // Waits until the device has played that many more frames, counted in
    // its periods: a copy of the capture at every look would hold it up.
    static void Await(double dFrames)
    {
        const unsigned long ulWanted = clSimAudio::Periods(DEVICE) + static_cast<unsigned long>(dFrames / PERIOD) + 1;
        ASSERT_TRUE(WaitFor([&] { return clSimAudio::Periods(DEVICE) >= ulWanted; }, 120.0));
    }
    // The largest step between two frames from sizeFrom to sizeTo, and
    // where.
    static double LargestStep(const std::vector<double> &vecX, size_t sizeFrom, size_t sizeTo, size_t &sizeAt)
    {
        double dStep = 0.0;
        for (size_t i = std::max<size_t>(sizeFrom, 1); i < std::min(sizeTo, vecX.size()); i++)
            if (std::fabs(vecX[i] - vecX[i - 1]) > dStep)
            {
                dStep = std::fabs(vecX[i] - vecX[i - 1]);
                sizeAt = i;
            }
        return dStep;
    }
    // The first frame from sizeFrom on where the music has fallen silent.
    static size_t Silence(const std::vector<double> &vecX, size_t sizeFrom)
    {
        size_t i = std::max<size_t>(sizeFrom, 1);
        while (i < vecX.size() && !(std::fabs(vecX[i]) < QUIET && std::fabs(vecX[i - 1]) < 20 * QUIET))
            i++;
        return i;
    }
    // Where the device was given the last frames of a track (channel 0 of
    // its file), from sizeFrom on: the frame after them, or the capture's
    // end.
    size_t TrackEnd(const std::vector<double> &vecX, size_t sizeFrom, size_t sizeTrack) const
    {
        const std::vector<double> vecLast = Frames(sizeTrack, false);
        for (size_t i = sizeFrom; i + vecLast.size() <= vecX.size(); i++)
            if (Matches(vecX, i, vecLast))
                return i + vecLast.size();
        return vecX.size();
    }
    // Whether the first frame sounding from sizeFrom on starts a track at its
    // own first frame.
    bool TrackStart(const std::vector<double> &vecX, size_t sizeFrom, size_t sizeTrack) const
    {
        size_t i = sizeFrom;
        while (i < vecX.size() && std::fabs(vecX[i]) < QUIET)
            i++;
        return Matches(vecX, i, Frames(sizeTrack, true));
    }
    // Channel 0 of a track's first or last 16 frames, as the device is
    // given them.
    std::vector<double> Frames(size_t sizeTrack, bool bFirst) const
    {
        constexpr size_t COUNT = 16;
        const std::vector<int32_t> vecSamples = WavSamples(vecTracks[sizeTrack], 2);
        const size_t sizeFrames = vecSamples.size() / 2;
        std::vector<double> vecFrames;
        for (size_t i = bFirst ? 0 : sizeFrames - COUNT; vecFrames.size() < COUNT; i++)
            vecFrames.push_back(vecSamples[2 * i] / 32768.0);
        return vecFrames;
    }
    static bool Matches(const std::vector<double> &vecX, size_t sizeAt, const std::vector<double> &vecFrames)
    {
        if (sizeAt + vecFrames.size() > vecX.size())
            return false;
        for (size_t k = 0; k < vecFrames.size(); k++)
            if (std::fabs(vecX[sizeAt + k] - vecFrames[k]) > 1e-4)
                return false;
        return true;
    }
    static size_t Sounding(const std::vector<double> &vecX, size_t sizeFrom)
    {
        return static_cast<size_t>(std::count_if(vecX.begin() + static_cast<long>(std::min(sizeFrom, vecX.size())),
            vecX.end(), [](double d) { return std::fabs(d) > 0.1; }));
    }

    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    std::unique_ptr<clRateEngine> Engine;
    std::vector<std::string> vecTracks;
};
}   // namespace

// The device plays the first track's last second while the reader is in the
// second, at 48 kHz: the move fades that second out at once instead of
// playing it to its last frame, and the place it goes to comes in faded.
TEST_F(EngineRateMoves, AMoveInTheLastSecondBeforeATrackAtAnotherRateIsHeardAtOnce)
{
    const struct
    {
        const char *cpMove;
        std::function<void(E &)> fnMove;
        bool bPauses;
    } aMoves[] = {
        {"next", [](E &e) { e.Next(); }, false},
        {"backward", [](E &e) { e.Back(); }, false},
        {"pause", [](E &e) { e.Pause(); }, true},
    };
    for (const auto &m : aMoves)
    {
        SCOPED_TRACE(m.cpMove);
        Start();
        Engine->SeekTime(12.5);
        // The reader has left the first track: the device plays its last
        // second, at its rate.
        ASSERT_TRUE(WaitFor([&] { return ReaderTrack() == 2; }, 120.0));
        ASSERT_EQ(44100.0, clSimAudio::NominalRate(DEVICE));
        const size_t sizeAnswer = GivenFrames();
        const auto tAsked = Clock::now();
        try
        {
            m.fnMove(*Engine);
        }
        catch (const std::exception &x)
        {
            ADD_FAILURE() << "refused: " << x.what();
        }
        RecordProperty(std::string(m.cpMove) + "_answer_ms",
            static_cast<int>(std::chrono::duration<double>(Clock::now() - tAsked).count() * 1000));
        size_t sizeResume = 0;
        if (m.bPauses)
        {
            Await(0.6 * 44100);
            sizeResume = GivenFrames();
            Engine->Pause();
        }
        Await(1.5 * 44100);
        const std::vector<double> vecX = Given();
        const size_t sizeBottom = Silence(vecX, sizeAnswer);
        ASSERT_LT(sizeBottom, vecX.size()) << "the music never fell silent";
        // Counted at 44.1 kHz: the fade comes before the device opens anew.
        const double dHeard = static_cast<double>(sizeBottom - sizeAnswer) / 44100.0;
        RecordProperty(std::string(m.cpMove) + "_heard_ms", static_cast<int>(dHeard * 1000));
        // Heard within 0.2 s (here with room for a loaded machine); the
        // track had 0.0 to 1.0 s left to play.
        EXPECT_LT(dHeard, 0.6);
        // The resume goes back to the frame heard in the first track, which
        // then plays to its last frame while the device opens anew for the
        // second: these sweeps end and start at full level, and that end and
        // start are the music's own, not the move's.
        size_t sizeEnd = vecX.size();
        if (m.bPauses)
        {
            sizeEnd = TrackEnd(vecX, sizeResume, 0);
            ASSERT_LT(sizeEnd, vecX.size()) << "the resume did not play the track heard to its end";
            EXPECT_TRUE(TrackStart(vecX, sizeEnd, 1)) << "the second track does not follow from its first frame";
        }
        size_t sizeStep = 0;
        const double dStep = LargestStep(vecX, sizeAnswer, sizeEnd, sizeStep);
        RecordProperty(std::string(m.cpMove) + "_step_permille", static_cast<int>(dStep * 1000));
        EXPECT_LT(dStep, STEP_MAX) << "a cut " << static_cast<double>(sizeStep - sizeAnswer) / 44100.0
                                   << " s after the answer";
        EXPECT_GT(Sounding(vecX, sizeBottom), 10000u) << "nothing plays after the move";
        Engine->Stop();
    }
}

// A Pause just after a Next into a track at another rate, while the output
// stops to open the device anew (-1: as soon as it has stopped), or once it
// plays: the new track fades in and the Pause fades it out, nothing plays on
// to run dry, and the resume fades in.
TEST_F(EngineRateMoves, APauseJustAfterANextIntoATrackAtAnotherRateFadesOut)
{
    for (const int iAfterMs : {-1, 0, 50, 100})
    {
        SCOPED_TRACE("pause " + std::to_string(iAfterMs) + " ms after the next");
        Start();
        Await(0.5 * 44100);
        const size_t sizeNext = GivenFrames();
        Engine->Next();
        if (iAfterMs < 0)
        {
            // Looked at without a pause: the output stands stopped for a few
            // milliseconds.
            const auto tEnd = Clock::now() + std::chrono::seconds(5);
            while (!Engine->OutputStopped() && Clock::now() < tEnd)
                ;
            ASSERT_TRUE(Engine->OutputStopped());
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(iAfterMs));
        Engine->Pause();
        ASSERT_EQ(E::ENGINE_PAUSED, Engine->GetState());
        const size_t sizePause = GivenFrames();
        // Paused long enough for a place left playing to run out (counted
        // in what the device played, which a loaded machine may slow).
        Await(1.0 * 48000);
        const size_t sizeResume = GivenFrames();
        Engine->Pause();
        Await(1.0 * 48000);
        const std::vector<double> vecX = Given();
        size_t sizeStep = 0;
        const double dStep = LargestStep(vecX, sizeNext, vecX.size(), sizeStep);
        RecordProperty("pause_" + std::to_string(iAfterMs) + "_step_permille", static_cast<int>(dStep * 1000));
        EXPECT_LT(dStep, STEP_MAX) << "a cut at frame " << sizeStep - sizeNext << " after the next";
        // Silent from 0.6 s after the Pause (here with room for a loaded
        // machine) to the resume, playing after it.
        ASSERT_LT(sizeResume, vecX.size());
        const size_t sizeQuiet = std::min(sizePause + 28800, sizeResume);
        EXPECT_TRUE(std::all_of(vecX.begin() + static_cast<long>(sizeQuiet), vecX.begin() + static_cast<long>(sizeResume),
            [](double d) { return std::fabs(d) < QUIET; }))
            << "the pause is not heard";
        EXPECT_GT(Sounding(vecX, sizeResume), 10000u) << "the resume is not heard";
        Engine->Stop();
    }
}
