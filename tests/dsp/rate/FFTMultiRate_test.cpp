// The FFT rate-change stages: set-up results and errors, the decimator and
// interpolator against the same filter run by hand, and re-initialisation.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/filter/Filter.h"
#include "dsp/rate/FFTMultiRate.h"
#include "support/TestSupport.h"

namespace
{

// Drives the FFT decimator and interpolator through Initialize, Put and Get, and checks their
// streams sample by sample. Expected values come from a plain clFilter that DesignLike sets up
// with the same length, cutoff and band, so a change to the stages' design has to be made there
// too. NoResponse passes a null pointer whose type alone picks the double overload. Refused
// set-ups and calls made too early are checked through return values and through the message text
// that ErrorOf extracts.
const double *NoResponse() { return nullptr; }

// The stage's design made by hand on a plain filter.
void DesignLike(clFilter &Filter, long lRatio, long lLength, bool bHighBand)
{
    // ASSERT_TRUE compiles only in a function returning void, which is why the filter is passed in
    // by reference and not returned.
    ASSERT_TRUE(Filter.Initialize(lLength, NoResponse(), clFilter::WINDOW_KAISER_BESSEL,
        clFilter::CONVOLUTION_OVERLAP_ADD, 0.75, 7.0));
    // The cutoff sits just below 1/lRatio: about 0.475 for ratio 2 and 0.317 for ratio 3. The
    // decimator test compares for exact equality, so the digits matter.
    double dCutoff = 0.9499999992549419 / static_cast<double>(lRatio);
    if (bHighBand)
        Filter.MakeHighpass(&dCutoff);
    else
        Filter.MakeLowpass(&dCutoff, false);
}

// A call that does not throw yields "no exception", so it shows up as a plain string mismatch.
// Exceptions not derived from std::runtime_error pass through and fail the test.
template <typename F>
std::string ErrorOf(F &&Func)
{
    try
    {
        Func();
    }
    catch (const std::runtime_error &e)
    {
        return e.what();
    }
    return "no exception";
}

}  // namespace

TEST(FFTMultiRate, SetUpResults)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clFFTDecimator Dec;
    clFFTInterpolator Int;
    double d = 0.0;
    // Ratio 1 is refused and leaves the stage uninitialised, so the Put and Get below must throw.
    EXPECT_FALSE(Dec.Initialize(1, 512, NoResponse(), false));
    EXPECT_EQ(ErrorOf([&] { Dec.Put(&d, 1); }), "clFFTDecimator::Put(): !bInitialized");
    EXPECT_EQ(ErrorOf([&] { Dec.Get(&d, 1); }), "clFFTDecimator::Get(): !bInitialized");
    EXPECT_EQ(ErrorOf([&] { Int.Put(&d, 1); }), "clFFTInterpolator::Put(): !bInitialized");
    EXPECT_EQ(ErrorOf([&] { Int.Get(&d, 1); }), "clFFTInterpolator::Get(): !bInitialized");

    // A length the filter cannot take is refused rather than failing later.
    EXPECT_FALSE(Dec.Initialize(2, 768, NoResponse(), false));
    EXPECT_FALSE(Dec.IsInitialized());

    // Length 0 and negative lengths take the self-sizing Kaiser design.
    for (long lLength : {0L, -512L})
    {
        ASSERT_TRUE(Dec.Initialize(2, lLength, NoResponse(), false));
        // The size reported is the request negated, 0 or 512, while the block length is 1024 for
        // both.
        EXPECT_EQ(Dec.GetFilterSize(), -lLength);
        EXPECT_EQ(Dec.GetFilter().GetBlockLen(), 1024);
    }
    ASSERT_TRUE(Int.Initialize(3, 0, NoResponse(), true));
    EXPECT_EQ(Int.GetFilter().GetBlockLen(), 2048);
    EXPECT_FALSE(Int.IsOffload());
}

TEST(FFTMultiRate, DecimatorKeepsEveryRatioThFilteredSample)
{
    vlt_test::clMxcsrGuard Mxcsr;
    for (bool bHighBand : {false, true})
    {
        clFilter Reference;
        DesignLike(Reference, 2, 64, bHighBand);
        clFFTDecimator Dec;
        ASSERT_TRUE(Dec.Initialize(2, 64, NoResponse(), bHighBand));
        const std::vector<double> vIn = vlt_test::UniformNoise<double>(512, 11);
        std::vector<double> vRef(512), vOut(256);
        Reference.Put(vIn.data(), 512);
        ASSERT_TRUE(Reference.Get(vRef.data(), 512));

        // The first 32 outputs need 64 filtered inputs: one block.
        Dec.Put(vIn.data(), 48);
        EXPECT_FALSE(Dec.Get(vOut.data(), 32));
        // The refused Get must not have consumed anything. These 464 samples bring the input to
        // 512, which gives 256 outputs, read as 32 and then 224.
        Dec.Put(vIn.data() + 48, 464);
        ASSERT_TRUE(Dec.Get(vOut.data(), 32));
        ASSERT_TRUE(Dec.Get(vOut.data() + 32, 224));
        // The kept phase starts at sample 0: vOut[5] must equal vRef[10] exactly.
        for (long i = 0; i < 256; i++)
            ASSERT_EQ(vOut[i], vRef[2 * i]) << i;
    }
}

TEST(FFTMultiRate, InterpolatorImpulseIsTheFilterScaledByTheRatio)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clFilter Reference;
    DesignLike(Reference, 3, 128, false);
    std::vector<double> vImpulse(384, 0.0), vRef(384);
    vImpulse[0] = 1.0;
    Reference.Put(vImpulse.data(), 384);
    ASSERT_TRUE(Reference.Get(vRef.data(), 384));

    clFFTInterpolator Int;
    ASSERT_TRUE(Int.Initialize(3, 128, NoResponse(), false));
    std::vector<double> vIn(128, 0.0), vOut(384);
    vIn[0] = 1.0;
    Int.Put(vIn.data(), 128);
    ASSERT_TRUE(Int.Get(vOut.data(), 384));
    // The impulse at input 0 lands on high-rate sample 0, so the output is the filter's own
    // response. The factor 3 makes up for the two zeros stuffed after each input.
    for (long i = 0; i < 384; i++)
        ASSERT_DOUBLE_EQ(vOut[i], 3.0 * vRef[i]) << i;
}

TEST(FFTMultiRate, ReInitialisingDropsTheOldStream)
{
    vlt_test::clMxcsrGuard Mxcsr;
    clFFTInterpolator Int;
    ASSERT_TRUE(Int.Initialize(2, 64, static_cast<const float *>(nullptr), false));
    const std::vector<float> vIn = vlt_test::UniformNoise<float>(100, 5);
    // No Get follows, so whatever this Put produced is still unread when the stage is set up
    // again.
    Int.Put(vIn.data(), 100);
    ASSERT_TRUE(Int.Initialize(3, 64, static_cast<const float *>(nullptr), false));
    std::vector<float> vOut(64);
    EXPECT_FALSE(Int.Get(vOut.data(), 1));
    // Silence in, silence out: nothing of the old input is left.
    std::vector<float> vZero(64, 0.0f);
    // At ratio 3 these 64 zeros become 192 high-rate samples, enough for the 64 read below. A
    // filter tail kept from the noise would show up here as non-zero values.
    Int.Put(vZero.data(), 64);
    ASSERT_TRUE(Int.Get(vOut.data(), 64));
    for (float f : vOut)
        ASSERT_EQ(f, 0.0f);
}
