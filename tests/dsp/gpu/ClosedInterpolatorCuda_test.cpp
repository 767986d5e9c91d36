// clClosedInterpolatorCuda's host logic on the fake device layer: the same
// stream as the processor class for every factor and both modes, and
// failures reported in words.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/gpu/ClosedInterpolatorCuda.h"
#include "dsp/rate/ClosedInterpolator.h"
#include "support/FakeGpuDevice.h"

using vlt_test::clFakeGpuScope;

namespace
{

// A fixed seed gives the same sequence on each call, so a second comparison after a Reset replays
// identical input.
std::vector<double> Noise(size_t sizeCount, unsigned uSeed)
{
    std::mt19937 Gen(uSeed);
    std::uniform_real_distribution<double> Dist(-1.0, 1.0);
    std::vector<double> v(sizeCount);
    for (double &x : v)
        x = Dist(Gen);
    return v;
}

// Feeds both objects the same pieces and requires the same return value and, where output is
// delivered, the same samples. Both must be set up alike and be at the same point of their streams
// when this is called.
void ExpectSameStream(clClosedInterpolator &Gpu, clClosedInterpolator &Cpu, long lFactor)
{
    const std::vector<double> vIn = Noise(5000, 9);
    // The pieces add up to the 5000 input samples and include a single sample and an empty piece.
    const long alPieces[] = {100, 1, 700, 0, 1300, 512, 2387};
    long lPos = 0;
    for (long lPiece : alPieces)
    {
        // Requests half of what the piece yields at this factor, 100 samples for 100 inputs at
        // factor 2. With factor 1 and a piece of 1 the request rounds down to 0.
        const long lWant = lPiece * lFactor / 2;
        // One extra element keeps the vectors from being empty when lWant is 0.
        std::vector<double> vGpu(static_cast<size_t>(lWant) + 1), vCpu(vGpu.size());
        const bool bGpu = Gpu.Process(vGpu.data(), lWant, vIn.data() + lPos, lPiece);
        const bool bCpu = Cpu.Process(vCpu.data(), lWant, vIn.data() + lPos, lPiece);
        // False is an acceptable answer as long as both give it at the same piece. The sample loop
        // is then skipped, since there is no output to compare.
        ASSERT_EQ(bGpu, bCpu) << "piece at " << lPos;
        for (long i = 0; bCpu && i < lWant; i++)
            ASSERT_NEAR(vGpu[static_cast<size_t>(i)], vCpu[static_cast<size_t>(i)], 1e-12) << i;
        lPos += lPiece;
    }
}

}  // namespace

TEST(ClosedInterpolatorCuda, SameOutputAsProcessor)
{
    for (long lFactor : {1L, 2L, 4L, 8L})
        for (bool bNormal : {true, false})
        {
            SCOPED_TRACE(testing::Message() << "factor " << lFactor << " normal " << bNormal);
            // The scope must outlive the interpolator: the inner block destroys Gpu first, and
            // only then do the checks below show that its device memory and plans were given back.
            clFakeGpuScope Scope;
            {
                clClosedInterpolatorCuda Gpu;
                clClosedInterpolator Cpu;
                Gpu.Initialize(lFactor, 512, bNormal);
                Cpu.Initialize(lFactor, 512, bNormal);
                EXPECT_TRUE(Gpu.IsOffload());
                EXPECT_EQ(Gpu.GetDelay(), 512);
                ExpectSameStream(Gpu, Cpu, lFactor);
                // The second pass repeats the comparison after a Reset, so history left behind in
                // just one of the objects would show up as a difference.
                Gpu.Reset();
                Cpu.Reset();
                ExpectSameStream(Gpu, Cpu, lFactor);
            }
            EXPECT_TRUE(Scope.Device.setLive.empty());
            EXPECT_EQ(Scope.Device.LivePlans(), 0u);
        }
}

// The class offers only the double path here: a float call throws, even with matching buffer sizes
// of 8 in and 16 out at factor 2.
TEST(ClosedInterpolatorCuda, SinglePrecisionRefused)
{
    clFakeGpuScope Scope;
    clClosedInterpolatorCuda Gpu;
    Gpu.Initialize(2, 512, true);
    float afIn[8] = {}, afOut[16];
    EXPECT_THROW(Gpu.Process(afOut, 16, afIn, 8), std::runtime_error);
    // The double stream is untouched by the refusal.
    clClosedInterpolator Cpu;
    // Cpu has seen no input at all, so the streams match only if the refused call left nothing in
    // Gpu.
    Cpu.Initialize(2, 512, true);
    ExpectSameStream(Gpu, Cpu, 2);
}

// A rejected Initialize also gives up what the earlier, successful one had allocated. The object
// is then unusable until it is set up again, and does not fall back to the old settings.
TEST(ClosedInterpolatorCuda, BadFactorHoldsNothing)
{
    clFakeGpuScope Scope;
    clClosedInterpolatorCuda Gpu;
    Gpu.Initialize(2, 512, true);
    try
    {
        Gpu.Initialize(0, 16384, true);
        ADD_FAILURE() << "no error";
    }
    catch (const std::range_error &x)
    {
        EXPECT_STREQ(x.what(), "clClosedInterpolatorCuda::Initialize(): lFactor <= 0");
    }
    // Gpu is still alive at this point, so the memory was released by the failed call and not by
    // the destructor.
    EXPECT_TRUE(Scope.Device.setLive.empty());
    double adIn[8] = {}, adOut[8];
    EXPECT_THROW(Gpu.Process(adOut, 8, adIn, 8), std::runtime_error);
}

TEST(ClosedInterpolatorCuda, NewInitializeDiscardsBuffered)
{
    clFakeGpuScope Scope;
    clClosedInterpolatorCuda Gpu;
    clClosedInterpolator Cpu;
    Gpu.Initialize(2, 512, true);
    const std::vector<double> vIn = Noise(1000, 2);
    std::vector<double> vOut(4000);
    // The result is ignored: this call only leaves input and history in the object for the next
    // Initialize to discard.
    Gpu.Process(vOut.data(), 4000, vIn.data(), 1000);
    Gpu.Initialize(4, 512, false);
    Cpu.Initialize(4, 512, false);
    ExpectSameStream(Gpu, Cpu, 4);
}

// Makes one device call fail per case and checks both the text of the exception and that nothing
// stays allocated afterwards.
TEST(ClosedInterpolatorCuda, FailuresReported)
{
    struct stCase
    {
        const char *cpCall;
        // Counts calls of that name, so 3 for Malloc lets two allocations succeed first. Those two
        // must still be released when the third fails.
        int iAt;
        bool bInInit;
        // The text names the method that noticed the failure. The MemsetAsync case reports Reset()
        // although Initialize was called, because Initialize clears its state through Reset.
        const char *cpMessage;
    };
    const stCase aCases[] = {
        {"Malloc", 3, true, "clClosedInterpolatorCuda::Initialize(): cudaMalloc()"},
        {"PlanCreate", 2, true, "clClosedInterpolatorCuda::Initialize(): CUDA init error"},
        {"MemsetAsync", 2, true, "clClosedInterpolatorCuda::Reset(): cudaMemset()"},
        {"ExecuteForward", 1, false, "clClosedInterpolatorCuda::Process(): CUDA exec error 1"},
        {"ExecuteInverse", 1, false, "clClosedInterpolatorCuda::Process(): CUDA exec error 2"},
        {"VecMul", 1, false, "clClosedInterpolatorCuda::Process(): CUDA exec error: VecMul: cudaErrorFake"},
        {"AddMul", 1, false, "clClosedInterpolatorCuda::Process(): CUDA exec error: AddMul: cudaErrorFake"},
        {"MemcpyAsync", 2, false, "clClosedInterpolatorCuda::Process(): CUDA exec error: cudaMemcpyAsync(): cudaErrorFake"},
    };
    for (const stCase &Case : aCases)
    {
        clFakeGpuScope Scope;
        {
            clClosedInterpolatorCuda Gpu;
            if (!Case.bInInit)
                Gpu.Initialize(2, 512, true);
            // Forgets the calls made by the set-up above, so that iAt counts from the call under
            // test.
            Scope.Device.mapCalls.clear();
            Scope.Device.mapFailAt[Case.cpCall] = Case.iAt;
            std::vector<double> vIn(2000, 0.5), vOut(8000);
            try
            {
                if (Case.bInInit)
                    Gpu.Initialize(2, 512, true);
                else
                    Gpu.Process(vOut.data(), 10, vIn.data(), 2000);
                // ADD_FAILURE does not leave the test, so the checks for leftovers still run and
                // the remaining cases are tried.
                ADD_FAILURE() << "no error for " << Case.cpCall;
            }
            catch (const std::exception &x)
            {
                EXPECT_STREQ(x.what(), Case.cpMessage) << Case.cpCall;
            }
        }
        // Checked after the inner block, when Gpu is gone. This covers a set-up that stopped
        // halfway as well as a Process that failed on a complete one.
        EXPECT_TRUE(Scope.Device.setLive.empty()) << Case.cpCall;
        EXPECT_TRUE(Scope.Device.setStreams.empty()) << Case.cpCall;
    }
}
