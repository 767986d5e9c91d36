// Both limiters of a channel between two tracks: their gain taken back to
// the set gain for the samples that enter from a point on, the samples then
// waiting leaving at the gain they had; and a cut released along the
// look-ahead's rise instead of at a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "dsp/level/Limiter.h"
#include "engine/LimiterRamp.h"

namespace
{
constexpr long LOOK_AHEAD = 64;
constexpr long DELAY = LOOK_AHEAD - 1;
constexpr long OVER_AT = 50, MARK_AT = 200, TOTAL = 500;
constexpr double LEVEL = 0.5, OVER = 4.0;

// One limiter of either kind, at gain 1, behind one face.
struct stLimiterUnderTest
{
    std::function<bool(double &)> fnProcess;
    std::function<void()> fnRestore, fnRelease;
};

std::vector<double> RunOverAndMark(const stLimiterUnderTest &L, bool bRelease)
{
    std::vector<double> vecOut;
    for (long i = 0; i < TOTAL; i++)
    {
        if (i == MARK_AT)
            (bRelease ? L.fnRelease : L.fnRestore)();
        double x = i == OVER_AT ? OVER : LEVEL;
        L.fnProcess(x);
        vecOut.push_back(x);
    }
    return vecOut;
}

class LimiterTrackGain : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        dsp_init();
        Plain.SetSize(LOOK_AHEAD);
        Ramped.SetSize(LOOK_AHEAD);
        Ramped.Reset(1.0);
        if (GetParam())
            L = {[this](double &x) { return Ramped.Process(x); }, [this] { Ramped.RestoreGain(); },
                [this] { Ramped.Release(); }};
        else
            L = {[this](double &x) { return Plain.Process(x); }, [this] { Plain.RestoreGain(); },
                [this] { Plain.Release(); }};
    }

    clLimiter<double> Plain;
    clLimiterRamp<double> Ramped;
    stLimiterUnderTest L;
};

// The cut of an over to the mark, where the set gain takes over exactly: the
// samples entered before it leave at the cut, those after at their level.
TEST_P(LimiterTrackGain, RestoreGainTakesEffectAtTheMarkOnly)
{
    const std::vector<double> vecOut = RunOverAndMark(L, false);
    for (long i = OVER_AT + 1; i < MARK_AT; i++)
        ASSERT_EQ(vecOut[static_cast<size_t>(i + DELAY)], LEVEL / OVER) << "input " << i;
    for (long i = MARK_AT; i + DELAY < TOTAL; i++)
        ASSERT_EQ(vecOut[static_cast<size_t>(i + DELAY)], LEVEL) << "input " << i;
}

// Released, the cut rises back to the set gain within the look-ahead,
// without a step: no output moves by more than a tenth of the way, and the
// gain ends exactly where it was set. (The plain limiter scales samples as
// they enter, the ramped one as they leave: the rise starts there.)
TEST_P(LimiterTrackGain, ReleaseGlidesBackWithoutAStep)
{
    const std::vector<double> vecOut = RunOverAndMark(L, true);
    const long lRiseFrom = GetParam() ? MARK_AT : MARK_AT + DELAY;
    EXPECT_EQ(vecOut[static_cast<size_t>(lRiseFrom - 1)], LEVEL / OVER);
    double dLargest = 0.0;
    for (long j = lRiseFrom; j < TOTAL; j++)
    {
        const double dStep = vecOut[static_cast<size_t>(j)] - vecOut[static_cast<size_t>(j - 1)];
        EXPECT_GE(dStep, 0.0) << "output " << j;
        dLargest = std::max(dLargest, dStep);
    }
    EXPECT_LT(dLargest, 0.1 * (LEVEL - LEVEL / OVER));
    for (long j = lRiseFrom + LOOK_AHEAD; j < TOTAL; j++)
        ASSERT_EQ(vecOut[static_cast<size_t>(j)], LEVEL) << "output " << j;
}

// Nothing to take back: a limiter at its set gain is left as it is.
TEST_P(LimiterTrackGain, AtItsSetGainNothingChanges)
{
    std::vector<double> vecOut;
    for (long i = 0; i < TOTAL; i++)
    {
        if (i == MARK_AT)
        {
            L.fnRestore();
            L.fnRelease();
        }
        double x = LEVEL;
        L.fnProcess(x);
        vecOut.push_back(x);
    }
    for (long j = DELAY; j < TOTAL; j++)
        ASSERT_EQ(vecOut[static_cast<size_t>(j)], LEVEL) << "output " << j;
}

INSTANTIATE_TEST_SUITE_P(BothLimiters, LimiterTrackGain, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool> &Info) { return Info.param ? "Ramped" : "Plain"; });
}   // namespace
