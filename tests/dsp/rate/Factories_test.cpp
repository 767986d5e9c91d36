// The processing-object factories and the GPU offload switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/Exception.h"
#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/rate/Factories.h"
#include "dsp/filter/Filter.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"
#include "dsp/gpu/GpuDevice.h"
#include "support/FakeGpuDevice.h"

namespace
{

// Sets DSP_USE_CUDA for one test and restores the old state.
class clCudaEnv
{
public:
    // A null pszValue removes the variable, which is a different case from setting it to "0". The
    // environment belongs to the whole process, so two of these objects must not overlap on
    // different threads.
    explicit clCudaEnv(const char *pszValue)
    {
        const char *pszOld = std::getenv("DSP_USE_CUDA");
        // Remembers whether the variable existed at all, so that an empty value and an unset one
        // are restored differently.
        bHad = pszOld != nullptr;
        if (bHad)
            strOld = pszOld;
        // The old value has been copied by now; setenv and unsetenv may invalidate the pointer
        // that getenv returned.
        if (pszValue)
            setenv("DSP_USE_CUDA", pszValue, 1);
        else
            unsetenv("DSP_USE_CUDA");
    }
    // Runs also when a fatal assertion or an exception leaves the test early, so the setting does
    // not leak into later tests.
    ~clCudaEnv()
    {
        if (bHad)
            setenv("DSP_USE_CUDA", strOld.c_str(), 1);
        else
            unsetenv("DSP_USE_CUDA");
    }

private:
    bool bHad;
    // Holds a saved value only when bHad is true.
    std::string strOld;
};

}  // namespace

// With a device (the fake layer) every factory hands out the GPU class,
// without one or with offload off the processor class.
TEST(Factories, Choices)
{
    for (const char *pszValue : {static_cast<const char *>(nullptr), "0", "1"})
    {
        vlt_test::clFakeGpuScope Scope(pszValue);
        // The null check comes first because building a std::string from a null pointer is
        // undefined.
        const bool bGpu = pszValue != nullptr && std::string(pszValue) == "1";
        EXPECT_EQ(polyphase_new()->IsOffload(), bGpu);
        EXPECT_EQ(filter_new()->IsOffload(), bGpu);
        EXPECT_EQ(closed_interpolator_new()->IsOffload(), bGpu);
    }
    // The switch is on in both passes and only the probe result changes, so the processor class
    // must come from the failed probe.
    for (auto eProbe : {clGpuDevice::PROBE_NO_DRIVER, clGpuDevice::PROBE_NO_DEVICE})
    {
        vlt_test::clFakeGpuScope Scope("1");
        Scope.Device.eProbeResult = eProbe;
        EXPECT_FALSE(polyphase_new()->IsOffload());
        EXPECT_FALSE(filter_new()->IsOffload());
        EXPECT_FALSE(closed_interpolator_new()->IsOffload());
    }
}

// The objects are deleted through the processor class: the GPU class's
// destructor gives its device resources back.
TEST(Factories, DeleteThroughProcessorClass)
{
    vlt_test::clFakeGpuScope Scope("1");
    {
        // The inner block destroys both objects while Scope is still alive, so its records can be
        // read afterwards.
        std::unique_ptr<clClosedInterpolator> pClosed = closed_interpolator_new();
        pClosed->Initialize(2, 512, true);
        std::unique_ptr<clFilter> pFilter = filter_new();
        ASSERT_TRUE(pFilter->InitializeDouble(64));
        // Without this check the empty sets below would prove nothing, since they would also be
        // empty if no device resource had ever been taken.
        EXPECT_FALSE(Scope.Device.setLive.empty());
    }
    EXPECT_TRUE(Scope.Device.setLive.empty());
    EXPECT_TRUE(Scope.Device.setStreams.empty());
}

// On the build's own layer (no device on the machines the tests run on) every
// request yields a working processor object.
TEST(Factories, PolyphaseOnTheProcessor)
{
    for (const char *pszValue : {static_cast<const char *>(nullptr), "0", "1"})
    {
        clCudaEnv Env(pszValue);
        std::unique_ptr<clPolyphase> pPoly = polyphase_new();
        ASSERT_TRUE(pPoly);
        // The expectation asks for the device under the same setting instead of assuming there is
        // none, so the check also holds on a machine that has one.
        EXPECT_EQ(pPoly->IsOffload(), cuda_select_device() >= 0);
        clPolyphaseDesign Design;
        Design.Initialize(44100, 88200, true, false);
        pPoly->Initialize(Design);
        double adX[4] = {1, 0, 0, 0}, adY[8] = {};
        // Doubling the rate of four inputs would fill all 8 slots, but 7 come back: the number of
        // valid outputs is the return value, not the buffer size.
        EXPECT_EQ(pPoly->Process(adY, 8, adX, 4), 7);
    }
}

TEST(Factories, FilterOnTheProcessor)
{
    for (const char *pszValue : {static_cast<const char *>(nullptr), "0", "1"})
    {
        clCudaEnv Env(pszValue);
        std::unique_ptr<clFilter> pFilter = filter_new();
        ASSERT_TRUE(pFilter);
        EXPECT_EQ(pFilter->IsOffload(), cuda_select_device() >= 0);
        EXPECT_EQ(pFilter->GetConvolution(), clFilter::CONVOLUTION_OVERLAP_ADD);
    }
}

TEST(Factories, ClosedInterpolatorOnTheProcessor)
{
    for (const char *pszValue : {static_cast<const char *>(nullptr), "0", "1"})
    {
        clCudaEnv Env(pszValue);
        std::unique_ptr<clClosedInterpolator> pClosed = closed_interpolator_new();
        ASSERT_TRUE(pClosed);
        EXPECT_EQ(pClosed->IsOffload(), cuda_select_device() >= 0);
        pClosed->Initialize(2, 16, false);
        // The delay equals the length of 16 passed in, yet the first Process below already
        // succeeds with 8 inputs and 16 outputs.
        EXPECT_EQ(pClosed->GetDelay(), 16);
        double adX[8] = {1, 0, 0, 0, 0, 0, 0, 0}, adY[16] = {};
        EXPECT_TRUE(pClosed->Process(adY, 16, adX, 8));
    }
}

TEST(Factories, NonIntegerSwitchThrows)
{
    clCudaEnv Env("yes");
    // Each factory must read the switch itself and let the conversion error through, not fall back
    // to the processor class.
    for (int iFactory = 0; iFactory < 3; iFactory++)
    {
        try
        {
            if (iFactory == 0)
                polyphase_new();
            else if (iFactory == 1)
                filter_new();
            else
                closed_interpolator_new();
            // ADD_FAILURE is not fatal, so the remaining factories are still tried.
            ADD_FAILURE() << "no error from factory " << iFactory;
        }
        catch (const clXString &e)
        {
            EXPECT_STREQ(e.what(), "clString::ToInt(): not an integer");
        }
    }
}
