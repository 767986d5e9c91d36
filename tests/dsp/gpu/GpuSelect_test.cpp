// Device selection: the offload switch, the runtime's answers, the
// architectures the build has code for, the cache and the fallback log.
#include <gtest/gtest.h>

#include <string>

#include "base/Exception.h"
#include "dsp/gpu/GpuDevice.h"
#include "support/FakeGpuDevice.h"
#include "support/LogCapture.h"

using vlt_test::clFakeGpuDevice;
using vlt_test::clFakeGpuScope;

// This machine has the toolkit (or not) but no driver and no device: the
// build's own layer never yields a device, and says why once.
TEST(GpuSelect, NoDriverFallsBack)
{
    // The switch is on, but the fake layer is then taken out again by the null pointer, so the
    // selection talks to the build's own layer.
    clFakeGpuScope Scope("1");
    gpu_set_device_layer(nullptr);
    vlt_test::clLogCapture Log;
    int iCount = -1;
    std::string strWhy;
    // Asked directly first, to learn the reason this machine gives; the log line is then checked
    // for that same text instead of a fixed one.
    const clGpuDevice::eProbe eProbe = gpu_runtime_layer().Probe(iCount, strWhy);
    // With a real device the selection would succeed, and the negative results expected below
    // would not hold.
    if (eProbe == clGpuDevice::PROBE_READY)
        GTEST_SKIP() << "a CUDA device is present";
    // Called twice on purpose: both calls must fall back, yet only one line may reach the log.
    EXPECT_LT(cuda_select_device(), 0);
    EXPECT_LT(cuda_select_device(), 0);
    int iLines = 0;
    for (const std::string &strLine : Log.Lines())
        if (strLine.find("CUDA offload requested, but") != std::string::npos)
        {
            iLines++;
            EXPECT_NE(strLine.find(strWhy), std::string::npos) << strLine;
        }
    EXPECT_EQ(iLines, 1);
#if defined(VLT_TEST_HAVE_CUDA)
    EXPECT_EQ(eProbe, clGpuDevice::PROBE_NO_DRIVER) << strWhy;
    EXPECT_EQ(strWhy, "cudaErrorInsufficientDriver");
#endif
}

TEST(GpuSelect, SwitchValues)
{
    // A null cpValue stands for an unset variable. An iResult of 0 is the index of the first
    // device, not a sign for off.
    struct stCase
    {
        const char *cpValue;
        int iResult;
    };
    // Unset, empty and "0" keep the offload off. The other values, among them a negative, a
    // hexadecimal and a zero-led number, count as on.
    const stCase aCases[] = {{nullptr, CUDA_DEVICE_OFF}, {"", CUDA_DEVICE_OFF}, {"0", CUDA_DEVICE_OFF}, {"1", 0},
        {"0x1", 0}, {"-1", 0}, {"010", 0}};
    for (const stCase &Case : aCases)
    {
        clFakeGpuScope Scope(Case.cpValue);
        EXPECT_EQ(cuda_select_device(), Case.iResult) << (Case.cpValue ? Case.cpValue : "(unset)");
    }
    // Text that is no integer must raise the conversion error; treating it as off would hide a
    // mistyped setting.
    clFakeGpuScope Scope("yes");
    try
    {
        cuda_select_device();
        ADD_FAILURE() << "no error";
    }
    catch (const clXString &x)
    {
        EXPECT_STREQ(x.what(), "clString::ToInt(): not an integer");
    }
}

TEST(GpuSelect, RuntimeAnswersAndArchitectures)
{
    struct stCase
    {
        const char *cpName;
        clGpuDevice::eProbe eProbe;
        // Compute capability of each device as major and minor; the position in the list is the
        // index that the selection returns.
        std::vector<std::pair<int, int>> vDevices;
        int iPortable;
        int iResult;
    };
    // The first rows list a usable 8.6 device beside a failed probe, so the probe's answer must
    // win over the list. The two 13.0 rows differ only in iPortable: 120 gives device 0, while 0
    // makes it unsuitable. In the last row 6.1 is passed over and 8.9 at index 1 is taken.
    const stCase aCases[] = {
        {"no driver", clGpuDevice::PROBE_NO_DRIVER, {{8, 6}}, 120, CUDA_DEVICE_OFF},
        {"no support", clGpuDevice::PROBE_NO_SUPPORT, {{8, 6}}, 120, CUDA_DEVICE_OFF},
        {"no device", clGpuDevice::PROBE_NO_DEVICE, {}, 120, CUDA_DEVICE_NONE},
        {"runtime error", clGpuDevice::PROBE_ERROR, {{8, 6}}, 120, CUDA_DEVICE_NONE},
        {"Kepler", clGpuDevice::PROBE_READY, {{3, 5}}, 120, CUDA_DEVICE_UNSUITABLE},
        {"Volta below the first build", clGpuDevice::PROBE_READY, {{7, 0}}, 120, CUDA_DEVICE_UNSUITABLE},
        {"Turing", clGpuDevice::PROBE_READY, {{7, 5}}, 120, 0},
        {"Ampere minor above a build", clGpuDevice::PROBE_READY, {{8, 7}}, 120, 0},
        {"newer major, portable code", clGpuDevice::PROBE_READY, {{13, 0}}, 120, 0},
        {"newer major, no portable code", clGpuDevice::PROBE_READY, {{13, 0}}, 0, CUDA_DEVICE_UNSUITABLE},
        {"second device usable", clGpuDevice::PROBE_READY, {{6, 1}, {8, 9}}, 120, 1},
    };
    for (const stCase &Case : aCases)
    {
        clFakeGpuScope Scope("1");
        Scope.Device.eProbeResult = Case.eProbe;
        Scope.Device.vDevices = Case.vDevices;
        Scope.Device.iPortable = Case.iPortable;
        EXPECT_EQ(cuda_select_device(), Case.iResult) << Case.cpName;
    }
}

// A successful choice is cached, so the runtime is probed once for repeated calls. Switching the
// offload off drops the cached device, and a failed selection is never cached.
TEST(GpuSelect, DeviceKeptUntilSwitchedOff)
{
    clFakeGpuScope Scope("1");
    Scope.Device.vDevices = {{8, 0}, {8, 6}};
    EXPECT_EQ(cuda_select_device(), 0);
    EXPECT_EQ(cuda_select_device(), 0);
    EXPECT_EQ(Scope.Device.mapCalls["Probe"], 1);
    setenv("DSP_USE_CUDA", "0", 1);
    EXPECT_EQ(cuda_select_device(), CUDA_DEVICE_OFF);
    setenv("DSP_USE_CUDA", "1", 1);
    // The first device is now too old. A result of 1 therefore proves a new selection, as the old
    // cached answer would have been 0.
    Scope.Device.vDevices = {{6, 0}, {8, 6}};
    EXPECT_EQ(cuda_select_device(), 1);
    EXPECT_EQ(Scope.Device.mapCalls["Probe"], 2);
    // Failures are not kept: the next call asks again.
    clFakeGpuScope Other("1");
    Other.Device.eProbeResult = clGpuDevice::PROBE_NO_DEVICE;
    EXPECT_EQ(cuda_select_device(), CUDA_DEVICE_NONE);
    EXPECT_EQ(cuda_select_device(), CUDA_DEVICE_NONE);
    // Two failed calls make two probes, whereas the two successful calls at the start of the test
    // shared one.
    EXPECT_EQ(Other.Device.mapCalls["Probe"], 2);
}

// Six failing calls with two different reasons must give two lines: repeats of a reason are
// silent, but a new reason is still reported.
TEST(GpuSelect, FallbackLoggedOncePerReason)
{
    clFakeGpuScope Scope("1");
    vlt_test::clLogCapture Log;
    Scope.Device.eProbeResult = clGpuDevice::PROBE_NO_DEVICE;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(cuda_select_device(), CUDA_DEVICE_NONE);
    Scope.Device.eProbeResult = clGpuDevice::PROBE_READY;
    Scope.Device.vDevices = {{5, 2}};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(cuda_select_device(), CUDA_DEVICE_UNSUITABLE);
    const std::vector<std::string> vLines = Log.Lines();
    // Fatal, because the lines are indexed next.
    ASSERT_EQ(vLines.size(), 2u);
    EXPECT_EQ(vLines[0], "? CUDA offload requested, but there is no CUDA device (fake): processing stays on the processor");
    EXPECT_EQ(vLines[1], "? CUDA offload requested, but no CUDA device is of a compute capability this program is "
                         "built for (found: 5.2): processing stays on the processor");
}

TEST(GpuSelect, SetDeviceFailureIsReported)
{
    clFakeGpuScope Scope("1");
    // The selection has to succeed first, since the call under test only makes the chosen device
    // current.
    ASSERT_EQ(cuda_select_device(), 0);
    // The call count is not cleared here, so failing at 1 relies on the selection above not having
    // called SetDevice itself.
    Scope.Device.mapFailAt["SetDevice"] = 1;
    try
    {
        cuda_use_selected_device("clTest::Initialize()");
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error &x)
    {
        EXPECT_STREQ(x.what(), "clTest::Initialize(): CUDA exec error: cudaSetDevice(): cudaErrorFake");
    }
    // Only the first SetDevice fails. The retry must work with the device chosen earlier, so one
    // failure does not spoil the selection.
    cuda_use_selected_device("clTest::Initialize()");
    EXPECT_EQ(Scope.Device.iCurrentDevice, 0);
}
