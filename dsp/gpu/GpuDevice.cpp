// The device selection, the layer in use, and the layer of a build without
// CUDA.
#include "dsp/gpu/GpuDevice.h"

#include <stdexcept>
#include <string>

#include "base/Environment.h"
#include "base/LogFile.h"
#include "base/Mutex.h"
#include "base/String.h"
#include "dsp/core/DSPOp.h"

namespace
{

// Guarded by dsp_mutex.
int giCudaDevice = CUDA_DEVICE_OFF;
// Not owned: whoever installs a layer keeps it alive. Null stands for the build's own layer.
clGpuDevice *gpLayer = nullptr;
std::string gstrLogged;

// Offload was asked for and cannot be had: said once per reason, not once
// per object (the engine makes several per channel at every set-up).
void LogFallback(const std::string &strWhy)
{
    // Compares with the last reason alone, so two reasons that alternate are logged at each
    // change.
    if (strWhy == gstrLogged)
        return;
    gstrLogged = strWhy;
    gLogFile.Add(clLogFile::LOG_WARNING,
        ("CUDA offload requested, but " + strWhy + ": processing stays on the processor").c_str());
}

// Machine code for X.y runs on X.z with z >= y; portable code is compiled
// for the device by the driver, for its own capability and later ones.
bool CanRun(clGpuDevice &Layer, int iMajor, int iMinor)
{
    // A device of capability 8.6 gives 86. Machine code built for 80 runs on it, code for 90 does
    // not (other major), and portable code for 70 does, as 86 >= 70.
    const int iCapability = 10 * iMajor + iMinor;
    for (int iBuilt : Layer.GetBuiltArchitectures())
        if (iBuilt / 10 == iMajor && iBuilt <= iCapability)
            return true;
    const int iPortable = Layer.GetPortableArchitecture();
    return iPortable > 0 && iCapability >= iPortable;
}

#if !defined(VLT_HAVE_CUDA)
// Probe answers PROBE_NO_SUPPORT, so cuda_select_device stops there and the factories make the
// processor classes. The calls that return a result code fail with kNone.
class clNoCudaLayer : public clGpuDevice
{
public:
    eProbe Probe(int &iCount, std::string &strWhy) override
    {
        iCount = 0;
        strWhy = "this build has no CUDA support";
        return PROBE_NO_SUPPORT;
    }
    int GetCapability(int, int &, int &) override { return kNone; }
    std::vector<int> GetBuiltArchitectures() override { return {}; }
    int GetPortableArchitecture() override { return 0; }
    int SetDevice(int) override { return kNone; }
    int StreamCreate(tStream &) override { return kNone; }
    int StreamDestroy(tStream) override { return kNone; }
    int StreamSynchronize(tStream) override { return kNone; }
    int DeviceSynchronize() override { return kNone; }
    int Malloc(void **, size_t) override { return kNone; }
    int Free(void *) override { return kNone; }
    int MemsetAsync(void *, int, size_t, tStream) override { return kNone; }
    int MemcpyAsync(void *, const void *, size_t, eCopy, tStream) override { return kNone; }
    const char *ErrorName(int) override { return "no CUDA support"; }
    int PlanCreate(tPlan &, long, eTransform) override { return kNone; }
    int PlanSetStream(tPlan, tStream) override { return kNone; }
    int PlanDestroy(tPlan) override { return kNone; }
    int Execute(tPlan, void *, void *) override { return kNone; }
    int Scale(float *, double, long, tStream) override { return kNone; }
    int Scale(double *, double, long, tStream) override { return kNone; }
    int CplxMul(float *, const float *, float, long, tStream) override { return kNone; }
    int CplxMul(double *, const double *, double, long, tStream) override { return kNone; }
    int Add(float *, const float *, long, tStream) override { return kNone; }
    int Add(double *, const double *, long, tStream) override { return kNone; }
    int MulAcc(float *, const stItem *, long, long, tStream) override { return kNone; }
    int MulAcc(double *, const stItem *, long, long, tStream) override { return kNone; }
    int VecMul(double *, const double *, long, tStream) override { return kNone; }
    int AddMul(double *, const double *, double, long, tStream) override { return kNone; }

private:
    // Any value but 0 would do: 0 means success, and gpu_check throws on the rest.
    static constexpr int kNone = 1;
};
#endif

// For callers that already hold dsp_mutex; gpu_device_layer is the entry that takes it.
clGpuDevice &LayerLocked() { return gpLayer != nullptr ? *gpLayer : gpu_runtime_layer(); }

}  // namespace

#if !defined(VLT_HAVE_CUDA)
clGpuDevice &gpu_runtime_layer()
{
    static clNoCudaLayer Layer;
    return Layer;
}
#endif

clGpuDevice &gpu_device_layer()
{
    // The lock covers the lookup, not the use of the returned reference. GPU objects keep that
    // reference for life, so the layer must not be swapped under them.
    clSafeMutex Guard(dsp_mutex);
    Guard.Wait();
    return LayerLocked();
}

void gpu_set_device_layer(clGpuDevice *pLayer)
{
    clSafeMutex Guard(dsp_mutex);
    Guard.Wait();
    // A device index belongs to the layer that reported it, so the selection goes with the old
    // layer. Clearing the last reason lets the new layer log its own.
    gpLayer = pLayer;
    giCudaDevice = CUDA_DEVICE_OFF;
    gstrLogged.clear();
}

void gpu_release_all(clGpuDevice &Layer, clGpuDevice::tStream &Stream,
    std::initializer_list<clGpuDevice::tPlan *> Plans, std::initializer_list<void *> Blocks) noexcept
{
    // Queued work may still use the plans and blocks, so it has to finish before they are
    // destroyed.
    if (Stream != nullptr)
        (void)Layer.StreamSynchronize(Stream);
    for (clGpuDevice::tPlan *pPlan : Plans)
    {
        if (*pPlan != clGpuDevice::PLAN_NONE)
            (void)Layer.PlanDestroy(*pPlan);
        *pPlan = clGpuDevice::PLAN_NONE;
    }
    // The block pointers arrive as copies, so this function cannot clear the owner's; gpu_release
    // sets them to null afterwards.
    for (void *pBlock : Blocks)
        if (pBlock != nullptr)
            (void)Layer.Free(pBlock);
    if (Stream != nullptr)
        (void)Layer.StreamDestroy(Stream);
    Stream = nullptr;
    (void)Layer.DeviceSynchronize();
}

void gpu_check(clGpuDevice &Layer, int iCode, const char *cpWhere, const char *cpCall)
{
    if (iCode != 0)
        throw std::runtime_error(std::string(cpWhere) + ": CUDA exec error: " + cpCall + ": " + Layer.ErrorName(iCode));
}

// Holds dsp_mutex throughout, so objects made on several threads agree on one device and the probe
// is not run twice at once.
int cuda_select_device()
{
    clSafeMutex Guard(dsp_mutex);
    Guard.Wait();
    const clString strValue = clEnvironment::GetValue("DSP_USE_CUDA");
    // The number is a switch, not a device index: "3" asks for a GPU just as "1" does, and the
    // loop below picks which.
    if (strValue.IsEmpty() || strValue.ToInt() == 0)
    {
        // Forgetting the device here means that switching offload on again probes afresh.
        giCudaDevice = CUDA_DEVICE_OFF;
        return CUDA_DEVICE_OFF;
    }
    // Only a success is remembered. After a failure giCudaDevice is still below 0, so the next
    // call probes again and can find a device that has since appeared.
    if (giCudaDevice >= 0)
        return giCudaDevice;
    clGpuDevice &Layer = LayerLocked();
    int iCount = 0;
    std::string strWhy;
    switch (Layer.Probe(iCount, strWhy))
    {
    case clGpuDevice::PROBE_READY:
        break;
    case clGpuDevice::PROBE_NO_SUPPORT:
        LogFallback(strWhy);
        return CUDA_DEVICE_OFF;
    case clGpuDevice::PROBE_NO_DRIVER:
        LogFallback("the CUDA driver is missing or older than the runtime (" + strWhy + ")");
        return CUDA_DEVICE_OFF;
    case clGpuDevice::PROBE_NO_DEVICE:
        LogFallback("there is no CUDA device (" + strWhy + ")");
        return CUDA_DEVICE_NONE;
    default:
        LogFallback("the CUDA runtime failed (" + strWhy + ")");
        return CUDA_DEVICE_NONE;
    }
    // The first device this binary has code for; a device the kernels were
    // not built for would fail at the first launch.
    std::string strSeen;
    // Takes the lowest suitable index. With code built for 80 alone, devices of 5.2 and 8.6 give
    // index 1, after "5.2" has been noted. A device whose capability cannot be read is passed over
    // and not listed.
    for (int iDevice = 0; iDevice < iCount; iDevice++)
    {
        int iMajor = 0, iMinor = 0;
        if (Layer.GetCapability(iDevice, iMajor, iMinor) != 0)
            continue;
        if (CanRun(Layer, iMajor, iMinor))
        {
            giCudaDevice = iDevice;
            // If the device is later given up and offload fails again, the reason is logged anew
            // even if it is the same as before.
            gstrLogged.clear();
            return iDevice;
        }
        strSeen += (strSeen.empty() ? "" : ", ") + std::to_string(iMajor) + "." + std::to_string(iMinor);
    }
    LogFallback("no CUDA device is of a compute capability this program is built for (found: " +
        (strSeen.empty() ? std::string("none readable") : strSeen) + ")");
    return CUDA_DEVICE_UNSUITABLE;
}

// CUDA keeps the current device per host thread, so selecting a device on one thread does not make
// it current on another.
void cuda_use_selected_device(const char *cpWhere)
{
    // The index is copied in a scope of its own, so that dsp_mutex is released before
    // gpu_device_layer takes it again.
    int iDevice;
    {
        clSafeMutex Guard(dsp_mutex);
        Guard.Wait();
        iDevice = giCudaDevice;
    }
    if (iDevice >= 0)
    {
        clGpuDevice &Layer = gpu_device_layer();
        gpu_check(Layer, Layer.SetDevice(iDevice), cpWhere, "cudaSetDevice()");
    }
}
