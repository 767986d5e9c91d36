// clFilterCuda's host logic on the fake device layer: the same output as
// clFilter block for block, the traffic per block, every failure reported
// in words, and every device resource given back.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/filter/Filter.h"
#include "dsp/gpu/FilterCuda.h"
#include "support/FakeGpuDevice.h"

using vlt_test::clFakeGpuScope;

namespace
{

// The seed is fixed per call site, so every run tests the same samples. Values are drawn as double
// and then narrowed to T, so the float and double tests work on the same sequence.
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

// The two ways to define a filter that the comparison covers: from a response, or from a ready
// impulse.
enum class eInit
{
    Response,
    Impulse
};

// Works through the base class reference, so one piece of code sets up the device filter and its
// processor reference with the same arguments. vImpulse is read only for eInit::Impulse.
template <typename T>
bool Init(clFilter &F, eInit eHow, clFilter::Convolution_e eMethod, const std::vector<T> &vImpulse)
{
    if (eHow == eInit::Impulse)
        return F.InitializeImpulse(vImpulse.data(), static_cast<long>(vImpulse.size()), eMethod);
    // The cast on the null pointer gives the call its sample type, which a bare nullptr would not
    // carry; T(0.75) and T(8) follow that type.
    return F.Initialize(64, static_cast<const T *>(nullptr), clFilter::WINDOW_KAISER, eMethod, T(0.75), T(8));
}

// Feeds both filters the same stream in uneven pieces and compares what
// comes out.
template <typename T>
void ExpectSameStream(clFilter &Gpu, clFilter &Cpu, double dTolerance)
{
    const std::vector<T> vIn = Noise<T>(3000, 7);
    // The pieces add up to the 3000 samples of vIn, so a change to one must keep the sum at or
    // below that. They run from a single sample to more than a thousand, so that block boundaries
    // fall inside pieces as well as between them.
    const long alPieces[] = {1, 63, 200, 7, 512, 1000, 1217};
    long lPos = 0;
    for (long lPiece : alPieces)
    {
        Gpu.Put(vIn.data() + lPos, lPiece);
        Cpu.Put(vIn.data() + lPos, lPiece);
        lPos += lPiece;
        // The counts must agree after each piece, not just at the end: a device filter that gave
        // its blocks out later would fail here. The check also comes before the buffers are sized,
        // as both take their length from the processor's count.
        ASSERT_EQ(Gpu.GetOutputCount(), Cpu.GetOutputCount());
        const long lReady = Cpu.GetOutputCount();
        std::vector<T> vGpu(static_cast<size_t>(lReady)), vCpu(static_cast<size_t>(lReady));
        // All ready output is drained, so the next piece starts from an empty queue on both sides.
        // When nothing is ready lReady is 0, and Get must still return true.
        ASSERT_TRUE(Gpu.Get(vGpu.data(), lReady));
        ASSERT_TRUE(Cpu.Get(vCpu.data(), lReady));
        for (long i = 0; i < lReady; i++)
            ASSERT_NEAR(vGpu[static_cast<size_t>(i)], vCpu[static_cast<size_t>(i)], dTolerance) << "sample " << i;
    }
}

// Runs the four combinations of set-up and convolution method, each on its own fake device. The
// filters live in an inner block, so their destructors have run by the time the device is checked
// for leftovers.
template <typename T>
void CompareWithProcessor(double dTolerance)
{
    const std::vector<T> vImpulse = Noise<T>(100, 3);
    for (eInit eHow : {eInit::Response, eInit::Impulse})
        for (auto eMethod : {clFilter::CONVOLUTION_OVERLAP_ADD, clFilter::CONVOLUTION_OVERLAP_SAVE})
        {
            SCOPED_TRACE(testing::Message() << "impulse " << (eHow == eInit::Impulse) << " method " << eMethod);
            // Declared outside the inner block because it has to outlive the filters: they release
            // their resources through it, and its records are read afterwards.
            clFakeGpuScope Scope;
            {
                clFilterCuda Gpu;
                clFilter Cpu;
                ASSERT_TRUE(Init(Gpu, eHow, eMethod, vImpulse));
                ASSERT_TRUE(Init(Cpu, eHow, eMethod, vImpulse));
                // Without this check the outputs could agree merely because the work had stayed on
                // the processor.
                EXPECT_TRUE(Gpu.IsOffload());
                EXPECT_EQ(Gpu.GetInputBlockSize(), Cpu.GetInputBlockSize());
                ExpectSameStream<T>(Gpu, Cpu, dTolerance);
                // A new response rebuilds the device blocks; the fresh history
                // must be silence, not what the allocation held.
                Gpu.Reset();
                Cpu.Reset();
                // Only the filters built from a response are given a new one; the impulse filters
                // end with the Reset.
                if (eHow == eInit::Response)
                {
                    // One magnitude per response bin, all 0.5, sized from the processor filter and
                    // handed to both.
                    std::vector<T> vMag(static_cast<size_t>(Cpu.GetRespBins()), T(0.5));
                    Gpu.SetResponse(vMag.data());
                    Cpu.SetResponse(vMag.data());
                    // The same 3000 samples are sent again. Both filters were reset, so anything
                    // left from the first pass on one side shows as a difference in the first
                    // samples.
                    ExpectSameStream<T>(Gpu, Cpu, dTolerance);
                }
            }
            // Memory, streams and transform plans are tracked apart, so a leak of one kind is not
            // hidden by the others being released.
            EXPECT_TRUE(Scope.Device.setLive.empty());
            EXPECT_TRUE(Scope.Device.setStreams.empty());
            EXPECT_EQ(Scope.Device.LivePlans(), 0u);
        }
}

}  // namespace

// The tolerances are absolute and suit input within [-1, 1]. The float limit of 2e-5 is about 170
// float steps at 1.0, where a step is 2^-23 or some 1.2e-7.
TEST(FilterCuda, SameOutputAsProcessorDouble) { CompareWithProcessor<double>(1e-12); }

TEST(FilterCuda, SameOutputAsProcessorFloat) { CompareWithProcessor<float>(2e-5); }

// One block moves its new samples to the device and its output back, and
// nothing else crosses.
TEST(FilterCuda, TrafficPerBlock)
{
    clFakeGpuScope Scope;
    clFilterCuda F;
    ASSERT_TRUE(F.Initialize(64, static_cast<const double *>(nullptr), 0, clFilter::CONVOLUTION_OVERLAP_SAVE, 0.75, 0.0));
    // The set-up may send data to the device, so its share is taken off below. The bytes to the
    // host are compared without such a correction, which also requires that the set-up reads
    // nothing back.
    const size_t sizeBefore = Scope.Device.sizeToDevice;
    const long lStep = F.GetInputBlockSize();
    // Three full blocks and five samples over. The five do not fill a block and must stay on the
    // host: sending them would add 5 * 8 = 40 bytes to the count.
    std::vector<double> vIn(static_cast<size_t>(3 * lStep + 5), 0.25);
    F.Put(vIn.data(), static_cast<long>(vIn.size()));
    EXPECT_EQ(Scope.Device.sizeToDevice - sizeBefore, 3 * lStep * sizeof(double));
    EXPECT_EQ(Scope.Device.sizeToHost, 3 * lStep * sizeof(double));
    EXPECT_EQ(Scope.Device.mapCalls["StreamSynchronize"] > 0, true);
}

// The caller's spectrum replaces the kernel's, as on the processor: a
// spectrum of complex bins (a delay) shows whether both read the bins alike.
TEST(FilterCuda, CallerSpectrum)
{
    clFakeGpuScope Scope;
    clFilterCuda Gpu;
    clFilter Cpu;
    // The cast gives the braced list a single element type, clFilter *, so one loop can set up
    // both objects.
    for (clFilter *p : {static_cast<clFilter *>(&Gpu), &Cpu})
        ASSERT_TRUE(p->Initialize(64, static_cast<const double *>(nullptr), 0, clFilter::CONVOLUTION_OVERLAP_SAVE, 0.5, 0.0));
    const long lN = Cpu.GetFFTSize(), lK = Cpu.GetSpecBins();
    // Each bin takes two doubles, real part at 2k and imaginary part at 2k + 1.
    std::vector<double> vKernel(static_cast<size_t>(2 * lK));
    const double dPi = std::acos(-1.0);
    for (long k = 0; k < lK; k++)
    {
        // A delay of 5 samples turns bin k by 2 pi * 5k / N. The real part is the cosine and the
        // imaginary part the negative sine; bin 0 becomes (2/N, 0). A sign or order mix-up of the
        // parts would therefore change the output.
        const double dAngle = 2.0 * dPi * static_cast<double>(k * 5) / static_cast<double>(lN);
        vKernel[static_cast<size_t>(2 * k)] = 2.0 / static_cast<double>(lN) * std::cos(dAngle);
        vKernel[static_cast<size_t>(2 * k + 1)] = -2.0 / static_cast<double>(lN) * std::sin(dAngle);
    }
    const std::vector<double> vIn = Noise<double>(1000, 11);
    Gpu.Put(vIn.data(), 500, vKernel.data());
    Cpu.Put(vIn.data(), 500, vKernel.data());
    // Then a plain Put filters with the caller's last spectrum.
    Gpu.Put(vIn.data() + 500, 500);
    // The processor is handed the spectrum again, so the reference does not depend on clFilter
    // remembering it.
    Cpu.Put(vIn.data() + 500, 500, vKernel.data());
    ASSERT_EQ(Gpu.GetOutputCount(), Cpu.GetOutputCount());
    std::vector<double> vG(static_cast<size_t>(Cpu.GetOutputCount())), vC(vG.size());
    Gpu.Get(vG.data(), static_cast<long>(vG.size()));
    Cpu.Get(vC.data(), static_cast<long>(vC.size()));
    for (size_t i = 0; i < vG.size(); i++)
        ASSERT_NEAR(vG[i], vC[i], 1e-12) << i;
    // An overlap-add filter takes no caller spectrum, and no input.
    clFilterCuda Add;
    ASSERT_TRUE(Add.Initialize(64, static_cast<const double *>(nullptr), 0, clFilter::CONVOLUTION_OVERLAP_ADD, 0.5, 0.0));
    // The refusal has to come before the samples are taken in, so the output count below stays 0
    // although 500 were offered.
    EXPECT_THROW(Add.Put(vIn.data(), 500, vKernel.data()), clXFilter);
    EXPECT_EQ(Add.GetOutputCount(), 0);
}

// Each device call that fails stops the work with a message that names it.
TEST(FilterCuda, FailuresReported)
{
    struct stCase
    {
        const char *cpCall;
        // Counted from 1, starting where mapCalls is cleared, just before the call under test.
        int iAt;       // which call of that name fails
        bool bInInit;  // the set-up fails, else the streaming
        const char *cpMessage;
    };
    // Values of iAt above 1 let earlier calls of that name succeed, so the failure meets a
    // half-built object or a stream under way. With Malloc at 3, two allocations already exist and
    // must still be released.
    const stCase aCases[] = {
        {"StreamCreate", 1, true, "clFilterCuda::Init(): cudaStreamCreate()"},
        {"Malloc", 3, true, "clFilterCuda::Init(): cudaMalloc"},
        {"PlanCreate", 2, true, "clFilterCuda::Init(): CUDA init error 1"},
        {"PlanSetStream", 1, true, "clFilterCuda::Init(): CUDA init error 2"},
        {"Scale", 1, true, "clFilterCuda::TransformKernel(): CUDA exec error: Scale: cudaErrorFake"},
        {"ExecuteForward", 2, false, "clFilterCuda::Put(): CUDA exec error 1"},
        {"ExecuteInverse", 1, false, "clFilterCuda::Put(): CUDA exec error 2"},
        {"CplxMul", 1, false, "clFilterCuda::Put(): CUDA exec error: CplxMul: cudaErrorFake"},
        {"Add", 1, false, "clFilterCuda::Put(): CUDA exec error: Add: cudaErrorFake"},
        {"MemcpyAsync", 4, false, "clFilterCuda::Put(): CUDA exec error: cudaMemcpyAsync(): cudaErrorFake"},
        {"StreamSynchronize", 4, false, "clFilterCuda::Put(): CUDA exec error: cudaStreamSynchronize(): cudaErrorFake"},
    };
    for (const stCase &Case : aCases)
    {
        clFakeGpuScope Scope;
        {
            // Lives in the inner block so that it is destroyed, even after a failed set-up, before
            // the device's records are checked.
            clFilterCuda F;
            std::vector<double> vIn(400, 0.5);
            if (!Case.bInInit)
            {
                ASSERT_TRUE(F.Initialize(64, static_cast<const double *>(nullptr), 0, clFilter::CONVOLUTION_OVERLAP_ADD, 0.5, 0.0));
            }
            // Drops the calls counted during the set-up above. ExecuteForward at 2 thus means the
            // second forward transform inside Put, however many the set-up made.
            Scope.Device.mapCalls.clear();
            Scope.Device.mapFailAt[Case.cpCall] = Case.iAt;
            try
            {
                if (Case.bInInit)
                    F.Initialize(64, static_cast<const double *>(nullptr), 0, clFilter::CONVOLUTION_OVERLAP_ADD, 0.5, 0.0);
                else
                    F.Put(vIn.data(), static_cast<long>(vIn.size()));
                // Reached only if nothing was thrown. It records the failure without leaving the
                // test, so the release checks still run.
                ADD_FAILURE() << "no error for " << Case.cpCall;
            }
            catch (const std::runtime_error &x)
            {
                EXPECT_STREQ(x.what(), Case.cpMessage) << Case.cpCall;
            }
        }
        // Whatever failed, destruction gives everything back.
        EXPECT_TRUE(Scope.Device.setLive.empty()) << Case.cpCall;
        EXPECT_TRUE(Scope.Device.setStreams.empty()) << Case.cpCall;
        EXPECT_EQ(Scope.Device.LivePlans(), 0u) << Case.cpCall;
    }
}

// An unsupported window is answered with false, not an exception, and leaves no device memory
// behind. Reset and Uninitialize must still be callable on the object afterwards.
TEST(FilterCuda, UnsupportedWindowMakesNothing)
{
    clFakeGpuScope Scope;
    clFilterCuda F;
    EXPECT_FALSE(F.Initialize(64, static_cast<const double *>(nullptr), 9, clFilter::CONVOLUTION_OVERLAP_ADD, 0.5, 0.0));
    EXPECT_TRUE(Scope.Device.setLive.empty());
    F.Reset();
    F.Uninitialize();
    EXPECT_EQ(F.GetConvolution(), clFilter::CONVOLUTION_NONE);
}
