// dsp/gpu: the CUDA classes (convolution filter, polyphase resampler,
// closed-form interpolator), the device selection, and the factories that
// choose between them and the processor classes. May use dsp/core/, dsp/fft/,
// dsp/window/, dsp/filter/ and dsp/rate/ (the classes derive from rate's).
//
// The device layer: every call the GPU classes make on the CUDA runtime and
// cuFFT, and their kernels, go through clGpuDevice. The build with the CUDA
// toolkit supplies the real layer (GpuRuntime.cu); without it the layer
// reports that the program has no CUDA support, and the selection answers
// "no GPU". Tests install a layer of their own (gpu_set_device_layer) to run
// the classes' host logic without a device.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

// Results of cuda_select_device() below 0: no GPU for this object.
constexpr int CUDA_DEVICE_OFF = -1;         // offload not requested, no driver or no CUDA support
constexpr int CUDA_DEVICE_NONE = -2;        // the runtime reports no device
constexpr int CUDA_DEVICE_UNSUITABLE = -3;  // no device this binary has code for

// Whether a device's objects are made, and on which device: DSP_USE_CUDA
// (read on every call, under the DSP library's mutex) unset, empty or "0"
// keeps everything on the processor; any other integer asks for a GPU; text
// that is no integer throws clXString "clString::ToInt(): not an integer".
// A device found once is kept until the switch is read as off. With offload
// requested but no usable device, the reason is logged once.
int cuda_select_device();

// The selected device made current for the calling thread (nothing when
// none is selected); the GPU classes call it at their set-up points. A
// failure throws the "CUDA exec error" of gpu_check, naming cpWhere.
void cuda_use_selected_device(const char *cpWhere);

class clGpuDevice
{
public:
    // A device stream and an FFT plan, as the layer hands them out.
    using tStream = void *;
    using tPlan = int;
    static constexpr tPlan PLAN_NONE = -1;
    // Every call returns 0 for success, otherwise a code of the layer's own
    // that ErrorName() spells.
    enum eCopy
    {
        COPY_TO_DEVICE,
        COPY_TO_HOST,
        COPY_ON_DEVICE
    };
    enum eTransform
    {
        FFT_R2C,  // float forward
        FFT_C2R,  // float inverse
        FFT_D2Z,  // double forward
        FFT_Z2D   // double inverse
    };
    enum eProbe
    {
        PROBE_READY,       // iCount devices
        PROBE_NO_SUPPORT,  // built without CUDA
        PROBE_NO_DRIVER,   // no driver, or one older than the runtime
        PROBE_NO_DEVICE,
        PROBE_ERROR
    };
    // One output of a polyphase call: the first of its input samples and
    // its coefficient row, both device addresses (as clPolyphase::_item).
    struct stItem
    {
        const void *pWindow;
        const double *pdCoeffs;
    };

    virtual ~clGpuDevice() = default;

    // ---- runtime ----
    virtual eProbe Probe(int &iCount, std::string &strWhy) = 0;
    // Compute capability of a device.
    virtual int GetCapability(int iDevice, int &iMajor, int &iMinor) = 0;
    // Capabilities (10 * major + minor) the kernels were compiled for as
    // machine code, and the one whose portable code is embedded (0: none).
    virtual std::vector<int> GetBuiltArchitectures() = 0;
    virtual int GetPortableArchitecture() = 0;
    virtual int SetDevice(int iDevice) = 0;
    virtual int StreamCreate(tStream &Stream) = 0;
    virtual int StreamDestroy(tStream Stream) = 0;
    virtual int StreamSynchronize(tStream Stream) = 0;
    virtual int DeviceSynchronize() = 0;
    virtual int Malloc(void **ppDevice, size_t sizeBytes) = 0;
    virtual int Free(void *pDevice) = 0;
    virtual int MemsetAsync(void *pDevice, int iValue, size_t sizeBytes, tStream Stream) = 0;
    virtual int MemcpyAsync(void *pDst, const void *pSrc, size_t sizeBytes, eCopy eKind, tStream Stream) = 0;
    virtual const char *ErrorName(int iCode) = 0;

    // ---- cuFFT: one-dimensional plans of one transform, bound to a stream ----
    virtual int PlanCreate(tPlan &Plan, long lSize, eTransform eKind) = 0;
    virtual int PlanSetStream(tPlan Plan, tStream Stream) = 0;
    virtual int PlanDestroy(tPlan Plan) = 0;
    // Unnormalised transforms of the plan's kind: real to N/2 + 1 complex
    // bins (forward) and back (inverse).
    virtual int Execute(tPlan Plan, void *pIn, void *pOut) = 0;

    // ---- kernels (element-wise, i < lCount, on the stream; each returns
    // the launch's result) ----
    virtual int Scale(float *pfX, double dK, long lCount, tStream Stream) = 0;
    virtual int Scale(double *pdX, double dK, long lCount, tStream Stream) = 0;
    // a[i] = a[i] * b[i] * k over lCount complex bins.
    virtual int CplxMul(float *pfA, const float *pfB, float fK, long lCount, tStream Stream) = 0;
    virtual int CplxMul(double *pdA, const double *pdB, double dK, long lCount, tStream Stream) = 0;
    virtual int Add(float *pfA, const float *pfB, long lCount, tStream Stream) = 0;
    virtual int Add(double *pdA, const double *pdB, long lCount, tStream Stream) = 0;
    // out[i] = sum of window[k] * coeffs[k] over k < lTaps.
    virtual int MulAcc(float *pfOut, const stItem *pItems, long lTaps, long lCount, tStream Stream) = 0;
    virtual int MulAcc(double *pdOut, const stItem *pItems, long lTaps, long lCount, tStream Stream) = 0;
    // a[i] = a[i] * b[i]
    virtual int VecMul(double *pdA, const double *pdB, long lCount, tStream Stream) = 0;
    // a[i] = (a[i] + b[i]) * k
    virtual int AddMul(double *pdA, const double *pdB, double dK, long lCount, tStream Stream) = 0;
};

// The layer in use: the one a test installed, else the build's own.
clGpuDevice &gpu_device_layer();
// Installs a layer (null: back to the build's own) and forgets the selected
// device. Not for use while GPU objects exist.
void gpu_set_device_layer(clGpuDevice *pLayer);
// The build's own layer: CUDA when the toolkit was found, else one that
// answers PROBE_NO_SUPPORT.
clGpuDevice &gpu_runtime_layer();

// Gives back what an object holds on the device, each part when set, in the
// order the device needs (stream work finished, plans, blocks, the stream),
// and clears the handles. Results are not actionable here (destructors and
// the start of every set-up call it): everything is given back regardless.
void gpu_release_all(clGpuDevice &Layer, clGpuDevice::tStream &Stream,
    std::initializer_list<clGpuDevice::tPlan *> Plans, std::initializer_list<void *> Blocks) noexcept;
template <typename... T>
void gpu_release(clGpuDevice &Layer, clGpuDevice::tStream &Stream, std::initializer_list<clGpuDevice::tPlan *> Plans,
    T *&...pBlocks) noexcept
{
    gpu_release_all(Layer, Stream, Plans, {static_cast<void *>(pBlocks)...});
    ((pBlocks = nullptr), ...);
}

// Throws std::runtime_error "<cpWhere>: CUDA exec error: <cpCall>: <name>"
// unless iCode is 0.
void gpu_check(clGpuDevice &Layer, int iCode, const char *cpWhere, const char *cpCall);
