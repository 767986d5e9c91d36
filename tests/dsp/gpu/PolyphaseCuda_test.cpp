// clPolyphaseCuda's host logic on the fake device layer: the schedule and
// the history give the processor class's output for every split of the
// stream, and failures are reported in words.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/gpu/PolyphaseCuda.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"
#include "support/FakeGpuDevice.h"

using vlt_test::clFakeGpuScope;

namespace
{

// Repeatable input: the same seed gives the same samples in every call, so each pass over a filter
// sees an identical stream.
template <typename T>
std::vector<T> Noise(size_t sizeCount, unsigned uSeed)
{
    std::mt19937 Gen(uSeed);
    std::uniform_real_distribution<double> Dist(-1.0, 1.0);
    std::vector<T> v(sizeCount);
    for (T &x : v)
        x = static_cast<T>(Dist(Gen));
    return v;
}

// Sends one stream through both objects in the same pieces and compares after each. The objects
// must be at the same point of their schedule on entry, which is why callers reset them between
// passes.
template <typename T>
void ExpectSameStream(clPolyphase &Gpu, clPolyphase &Cpu, long lIn, long lOut, double dTolerance)
{
    const std::vector<T> vIn = Noise<T>(4000, 5);
    // The pieces use 2404 of the 4000 samples. The 0 checks that an empty call in mid-stream
    // disturbs neither the history nor the schedule.
    const long alPieces[] = {1, 2, 97, 0, 500, 3, 1024, 777};
    long lPos = 0;
    for (long lPiece : alPieces)
    {
        // The integer division rounds down, and the 2 extra places cover that and the output
        // position carried over from earlier pieces. For 97 samples at 44100 to 48000 it gives 105
        // + 2 = 107.
        const long lRoom = lPiece * lOut / lIn + 2;
        std::vector<T> vGpu(static_cast<size_t>(lRoom)), vCpu(static_cast<size_t>(lRoom));
        const long lGpu = Gpu.Process(vGpu.data(), lRoom, vIn.data() + lPos, lPiece);
        const long lCpu = Cpu.Process(vCpu.data(), lRoom, vIn.data() + lPos, lPiece);
        // The number of samples per call has to match too, so an output that came one call late
        // would be caught even if the total were right.
        ASSERT_EQ(lGpu, lCpu) << "piece at " << lPos;
        for (long i = 0; i < lCpu; i++)
            ASSERT_NEAR(vGpu[static_cast<size_t>(i)], vCpu[static_cast<size_t>(i)], dTolerance) << i;
        lPos += lPiece;
    }
}

struct stRates
{
    long lIn, lOut;
};
// The ratios out to in are 2, 160/147, 147/320 and 1/4: whole and fractional steps, both up and
// down.
const stRates kRates[] = {{44100, 88200}, {44100, 48000}, {96000, 44100}, {192000, 48000}};

template <typename T>
void CompareWithProcessor(double dTolerance)
{
    for (const stRates &R : kRates)
    {
        SCOPED_TRACE(testing::Message() << R.lIn << " -> " << R.lOut);
        // Both objects are initialised from this one design, so a difference in output comes from
        // the filtering and not from the coefficients.
        clPolyphaseDesign Design;
        Design.Initialize(R.lIn, R.lOut, true, false);
        clFakeGpuScope Scope;
        {
            clPolyphaseCuda Gpu;
            clPolyphase Cpu;
            Gpu.Initialize(Design);
            Cpu.Initialize(Design);
            // Makes sure that the comparison really covers the device path.
            EXPECT_TRUE(Gpu.IsOffload());
            EXPECT_EQ(Gpu.GetDelay(), Cpu.GetDelay());
            ExpectSameStream<T>(Gpu, Cpu, R.lIn, R.lOut, dTolerance);
            // A copy of the table on a second object, as the engine makes for
            // every further channel, filters alike from a fresh start.
            clPolyphaseCuda Second;
            // Gpu has already filtered a stream here. The assignment must not bring its history or
            // position along, as Second is compared with a processor object that was just reset.
            Second = Gpu;
            Cpu.Reset();
            ExpectSameStream<T>(Second, Cpu, R.lIn, R.lOut, dTolerance);
            // Gpu runs again after Second has worked, which shows that the copy left its table
            // usable and that Reset clears its own history.
            Gpu.Reset();
            Cpu.Reset();
            ExpectSameStream<T>(Gpu, Cpu, R.lIn, R.lOut, dTolerance);
        }
        EXPECT_TRUE(Scope.Device.setLive.empty());
        EXPECT_TRUE(Scope.Device.setStreams.empty());
    }
}

}  // namespace

// Limits are absolute for input within [-1, 1]; the float one is about eight float steps at 1.0.
TEST(PolyphaseCuda, SameOutputAsProcessorDouble) { CompareWithProcessor<double>(1e-12); }

TEST(PolyphaseCuda, SameOutputAsProcessorFloat) { CompareWithProcessor<float>(1e-6); }

TEST(PolyphaseCuda, ShortDestinationChangesNothing)
{
    clFakeGpuScope Scope;
    clPolyphaseDesign Design;
    Design.Initialize(44100, 88200, true, false);
    clPolyphaseCuda Gpu;
    clPolyphase Cpu;
    Gpu.Initialize(Design);
    Cpu.Initialize(Design);
    std::vector<double> vIn = Noise<double>(100, 1), vOut(300);
    // The processor class tells how many samples 100 inputs yield; it is then reset so that both
    // objects stand at the start again.
    const long lNeed = Cpu.Process(vOut.data(), 300, vIn.data(), 100);
    Cpu.Reset();
    try
    {
        // One place too few. The call must throw before it takes any input, or the stream
        // comparison at the end would start out of step.
        Gpu.Process(vOut.data(), lNeed - 1, vIn.data(), 100);
        ADD_FAILURE() << "no error";
    }
    catch (const std::range_error &x)
    {
        EXPECT_STREQ(x.what(), "clPolyphaseCuda::Interpolate(): lDstCount >= lDstLen");
    }
    ExpectSameStream<double>(Gpu, Cpu, 44100, 88200, 1e-12);
}

TEST(PolyphaseCuda, AssignFromProcessorClassThrows)
{
    clFakeGpuScope Scope;
    clPolyphaseDesign Design;
    Design.Initialize(44100, 88200, true, false);
    clPolyphase Cpu;
    Cpu.Initialize(Design);
    // Never initialised, and the refused assignment must leave it that way: Process below has to
    // throw although 16 places are ample for 4 samples at twice the rate.
    clPolyphaseCuda Gpu;
    try
    {
        Gpu = Cpu;
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error &x)
    {
        EXPECT_STREQ(x.what(), "clPolyphaseCuda::operator=(): source is not type clPolyphaseCuda");
    }
    double adIn[4] = {1, 2, 3, 4}, adOut[16];
    EXPECT_THROW(Gpu.Process(adOut, 16, adIn, 4), std::range_error);
}

TEST(PolyphaseCuda, FailuresReported)
{
    struct stCase
    {
        const char *cpCall;
        int iAt;
        bool bInInit;
        const char *cpMessage;
    };
    // Malloc at 2 appears twice with different messages. During Initialize it is the second
    // allocation of the set-up; in the streaming case the count starts again after the set-up, so
    // it is an allocation made by Process.
    const stCase aCases[] = {
        {"Malloc", 1, true, "clPolyphaseCuda::Rearrange(): cudaMalloc()"},
        {"Malloc", 2, true, "clPolyphaseCuda::IntInit(): cudaMalloc()"},
        {"StreamCreate", 1, true, "clPolyphaseCuda::Initialize(): CUDA exec error: cudaStreamCreate(): cudaErrorFake"},
        {"MemsetAsync", 1, true, "clPolyphaseCuda::Reset(): CUDA exec error: cudaMemsetAsync(): cudaErrorFake"},
        {"Malloc", 2, false, "clPolyphaseCuda::CheckBufSizes(): cudaMalloc"},
        {"MulAcc", 1, false, "clPolyphaseCuda::Interpolate(): CUDA exec error: MulAcc: cudaErrorFake"},
        {"MemcpyAsync", 2, false, "clPolyphaseCuda::Interpolate(): CUDA exec error: cudaMemcpyAsync(): cudaErrorFake"},
    };
    clPolyphaseDesign Design;
    Design.Initialize(44100, 88200, true, false);
    for (const stCase &Case : aCases)
    {
        clFakeGpuScope Scope;
        {
            clPolyphaseCuda Gpu;
            if (!Case.bInInit)
                Gpu.Initialize(Design);
            // Restarts the count, so that iAt refers to the call under test and not to the set-up
            // before it.
            Scope.Device.mapCalls.clear();
            Scope.Device.mapFailAt[Case.cpCall] = Case.iAt;
            // At twice the rate 64 samples need about 128 places. The 200 leave room, so the size
            // check cannot fire in place of the planned failure.
            std::vector<double> vIn(64, 0.5), vOut(200);
            try
            {
                if (Case.bInInit)
                    Gpu.Initialize(Design);
                else
                    Gpu.Process(vOut.data(), 200, vIn.data(), 64);
                ADD_FAILURE() << "no error for " << Case.cpCall;
            }
            catch (const std::exception &x)
            {
                EXPECT_STREQ(x.what(), Case.cpMessage) << Case.cpCall;
            }
        }
        // Checked after the inner block has destroyed the object, including one whose Initialize
        // stopped half-way.
        EXPECT_TRUE(Scope.Device.setLive.empty()) << Case.cpCall;
        EXPECT_TRUE(Scope.Device.setStreams.empty()) << Case.cpCall;
    }
}
