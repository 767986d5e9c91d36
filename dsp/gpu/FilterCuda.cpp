/*
 * Convolves a sample stream with a kernel in the frequency domain, one block at a time, on a
 * device. Set-up makes the selected device current and lets clFilter prepare the kernel; the
 * kernel's transform creates the stream, blocks and plans for one sample type, so it has to come
 * before any Put. Samples then pass from InBuf through the host block Work to pDevWork, through
 * both transforms and back by Work to OutBuf. What one block owes the next stays on the device in
 * pDevOverlap. Device calls are queued on one stream, and the host waits for it before touching
 * Work again.
 */
#include "dsp/gpu/FilterCuda.h"

#include <stdexcept>
#include <string>
#include <type_traits>

namespace
{

// Any type other than float gets the double transforms, so T has to be float or double.
template <typename T>
constexpr clGpuDevice::eTransform kForward = std::is_same_v<T, float> ? clGpuDevice::FFT_R2C : clGpuDevice::FFT_D2Z;
template <typename T>
constexpr clGpuDevice::eTransform kInverse = std::is_same_v<T, float> ? clGpuDevice::FFT_C2R : clGpuDevice::FFT_Z2D;

}  // namespace

// Allocates nothing. Null pointers and PLAN_NONE mark parts that are not held, which lets
// ReleaseDevice run before any Init.
clFilterCuda::clFilterCuda()
    : Device(gpu_device_layer()), sizeSample(0), sizeBin(0), pDevOverlap(nullptr), pDevWork(nullptr),
      pDevKernel(nullptr), pDevSpectrum(nullptr), fInvSize(0.0f), dInvSize(0.0), Stream(nullptr),
      PlanForward(clGpuDevice::PLAN_NONE), PlanInverse(clGpuDevice::PLAN_NONE)
{
}

clFilterCuda::~clFilterCuda()
{
    ReleaseDevice();
}

// Builds the place name for gpu_check: method "Put" and call "Add" give "clFilterCuda::Put(): CUDA
// exec error: Add: " and the layer's error name.
void clFilterCuda::Check(int iCode, const char *cpMethod, const char *cpCall)
{
    gpu_check(Device, iCode, (std::string("clFilterCuda::") + cpMethod + "()").c_str(), cpCall);
}

void clFilterCuda::ReleaseDevice() noexcept
{
    // Leaves the pointers null and the plans at PLAN_NONE. The zeroed sizes then make PutT refuse
    // input until the next Init.
    gpu_release(Device, Stream, {&PlanInverse, &PlanForward}, pDevSpectrum, pDevKernel, pDevWork, pDevOverlap);
    sizeSample = sizeBin = 0;
}

template <typename T>
void clFilterCuda::Init()
{
    // Has to come before the sizes are set, because it zeroes them. It also gives back the
    // resources of an earlier set-up, perhaps of the other sample type.
    ReleaseDevice();
    sizeSample = sizeof(T);
    sizeBin = 2 * sizeof(T);
    if (Device.StreamCreate(Stream) != 0)
    {
        // A failed create may leave anything in the handle. Cleared, it is skipped by the release
        // that later gives back the parts already made; the blocks and plans below follow the same
        // rule.
        Stream = nullptr;
        throw std::runtime_error("clFilterCuda::Init(): cudaStreamCreate()");
    }
    // Sizes in bytes: for float with 1024 points and 513 bins, the work block takes 4096 and each
    // spectrum 513 * 8 = 4104.
    const long lSizes[4] = {lOverlap * sizeSample, lFFTSize * sizeSample, lSpecBins * sizeBin, lSpecBins * sizeBin};
    void **ppBlocks[4] = {&pDevOverlap, &pDevWork, &pDevKernel, &pDevSpectrum};
    for (int i = 0; i < 4; i++)
    {
        // A zero-sized block (no overlap) is still a distinct allocation.
        if (Device.Malloc(ppBlocks[i], static_cast<size_t>(lSizes[i] > 0 ? lSizes[i] : sizeSample)) != 0)
        {
            *ppBlocks[i] = nullptr;
            throw std::runtime_error("clFilterCuda::Init(): cudaMalloc");
        }
    }
    if (Device.PlanCreate(PlanForward, lFFTSize, kForward<T>) != 0)
    {
        PlanForward = clGpuDevice::PLAN_NONE;
        throw std::runtime_error("clFilterCuda::Init(): CUDA init error 1");
    }
    if (Device.PlanCreate(PlanInverse, lFFTSize, kInverse<T>) != 0)
    {
        PlanInverse = clGpuDevice::PLAN_NONE;
        throw std::runtime_error("clFilterCuda::Init(): CUDA init error 1");
    }
    // Puts the transforms in the same queue as the copies and kernels, so they run in the order
    // issued. cuFFT would otherwise use the default stream.
    if (Device.PlanSetStream(PlanForward, Stream) != 0 || Device.PlanSetStream(PlanInverse, Stream) != 0)
        throw std::runtime_error("clFilterCuda::Init(): CUDA init error 2");
    // Device memory comes uninitialised: the history starts as silence, as
    // the processor filter's does.
    Check(Device.MemsetAsync(pDevOverlap, 0, static_cast<size_t>(lOverlap * sizeSample), Stream), "Init",
        "cudaMemsetAsync()");
    Check(Device.StreamSynchronize(Stream), "Init", "cudaStreamSynchronize()");
    Check(Device.DeviceSynchronize(), "Init", "cudaDeviceSynchronize()");
    // cuFFT does not normalise: forward and inverse together multiply by lFFTSize. BlockProduct
    // undoes this with the factor of its precision, 1/1024 for 1024 points.
    fInvSize = 1.0f / static_cast<float>(lFFTSize);
    dInvSize = 1.0 / static_cast<double>(lFFTSize);
}

// Rebuilds the device resources for T, then leaves the kernel's spectrum in pDevKernel. pKernel
// must hold lFFTSize samples. pDevWork is merely scratch here; PutT refills it for its blocks.
template <typename T>
void clFilterCuda::TransformKernelT(const T *pKernel, bool bRaw)
{
    CheckReady<T>("TransformKernel", false);
    Init<T>();
    const size_t sizeBlock = static_cast<size_t>(lFFTSize * sizeSample);
    Check(Device.MemsetAsync(pDevWork, 0, sizeBlock, Stream), "TransformKernel", "cudaMemsetAsync()");
    Check(Device.MemcpyAsync(pDevWork, pKernel, sizeBlock, clGpuDevice::COPY_TO_DEVICE, Stream), "TransformKernel",
        "cudaMemcpyAsync()");
    // The processor filter's scaled transform: the same gain on both classes.
    if (!bRaw)
        Check(Device.Scale(static_cast<T *>(pDevWork), 2.0 / static_cast<double>(lFFTSize), lFFTSize, Stream),
            "TransformKernel", "Scale");
    Check(Device.Execute(PlanForward, pDevWork, pDevKernel), "TransformKernel", "cufftExec");
    // The copy from pKernel is asynchronous, so the caller's memory must stay untouched until the
    // stream has finished.
    Check(Device.StreamSynchronize(Stream), "TransformKernel", "cudaStreamSynchronize()");
}

void clFilterCuda::TransformKernel(const float *pfKernel, bool bRaw) { TransformKernelT(pfKernel, bRaw); }
void clFilterCuda::TransformKernel(const double *pdKernel, bool bRaw) { TransformKernelT(pdKernel, bRaw); }

// Runs one of clFilter's set-up methods between making the device current and clearing the state.
// Reset follows even when the base returns false, and the base's result is what the caller gets.
template <typename F>
bool clFilterCuda::SetUp(const char *cpWhere, F fnBase)
{
    // The device is current before the base builds the kernel, and with it
    // the device resources.
    cuda_use_selected_device(cpWhere);
    const bool bResult = fnBase();
    Reset();
    return bResult;
}

bool clFilterCuda::Initialize(long lBlockLen_, const float *pfResponse, int iWindowKind, Convolution_e eMethod,
    float fOverlap, float fWindowParam)
{
    // The call names clFilter explicitly, so it reaches the base method and not this override
    // again.
    return SetUp("clFilterCuda::Initialize()",
        [&] { return clFilter::Initialize(lBlockLen_, pfResponse, iWindowKind, eMethod, fOverlap, fWindowParam); });
}

bool clFilterCuda::Initialize(long lBlockLen_, const double *pdResponse, int iWindowKind, Convolution_e eMethod,
    double dOverlap, double dWindowParam)
{
    return SetUp("clFilterCuda::Initialize()",
        [&] { return clFilter::Initialize(lBlockLen_, pdResponse, iWindowKind, eMethod, dOverlap, dWindowParam); });
}

bool clFilterCuda::InitializeImpulse(const float *pfImpulse, long lLength, Convolution_e eMethod)
{
    return SetUp("clFilterCuda::InitializeImpulse()", [&] { return clFilter::InitializeImpulse(pfImpulse, lLength, eMethod); });
}

bool clFilterCuda::InitializeImpulse(const double *pdImpulse, long lLength, Convolution_e eMethod)
{
    return SetUp("clFilterCuda::InitializeImpulse()", [&] { return clFilter::InitializeImpulse(pdImpulse, lLength, eMethod); });
}

void clFilterCuda::Uninitialize()
{
    ReleaseDevice();
    clFilter::Uninitialize();
}

void clFilterCuda::Reset()
{
    // Before the first kernel there is no device history, and just the base's state is cleared.
    if (pDevOverlap != nullptr)
    {
        Check(Device.MemsetAsync(pDevOverlap, 0, static_cast<size_t>(lOverlap * sizeSample), Stream), "Reset",
            "cudaMemsetAsync()");
        Check(Device.StreamSynchronize(Stream), "Reset", "cudaStreamSynchronize()");
    }
    clFilter::Reset();
}

// Turns the block in pDevWork into its filtered form in place. The product overwrites
// pDevSpectrum, while pDevKernel is only read and so serves the following blocks.
template <typename T>
void clFilterCuda::BlockProduct()
{
    using C = tFilterCplx<T>;
    const int iForward = Device.Execute(PlanForward, pDevWork, pDevSpectrum);
    if (iForward != 0)
        throw std::runtime_error("clFilterCuda::Put(): CUDA exec error 1");
    const T Inv = std::is_same_v<T, float> ? static_cast<T>(fInvSize) : static_cast<T>(dInvSize);
    Check(Device.CplxMul(static_cast<T *>(pDevSpectrum), static_cast<const T *>(pDevKernel), Inv, lSpecBins,
              Stream),
        "Put", "CplxMul");
    // The layer takes plain T pointers but counts complex bins, which requires a bin to be exactly
    // two adjacent T values.
    static_assert(sizeof(C) == 2 * sizeof(T));
    const int iInverse = Device.Execute(PlanInverse, pDevSpectrum, pDevWork);
    if (iInverse != 0)
        throw std::runtime_error("clFilterCuda::Put(): CUDA exec error 2");
}

// Accepts any lCount: InBuf collects input until a block is full, and the rest waits for the next
// call. With steps of 512 and an empty InBuf, 1200 samples give two blocks and leave 176.
template <typename T>
void clFilterCuda::PutT(const T *pInput, long lCount, const T *pSpectrum, bool bOwnKernel)
{
    // The filter's own kernel works with either overlap method, a caller's spectrum with
    // overlap-save alone. These checks come before InBuf.Put, so a refused call adds no samples.
    if (bOwnKernel ? (eConvolution != CONVOLUTION_OVERLAP_SAVE && eConvolution != CONVOLUTION_OVERLAP_ADD)
                   : (eConvolution != CONVOLUTION_OVERLAP_SAVE))
        throw clXFilter("clFilterCuda::Put(): unsupported convolution type");
    CheckReady<T>("Put", false);
    // Catches a Put of the other precision: after a float kernel sizeSample is 4, and double input
    // needs 8.
    if (pDevWork == nullptr || sizeSample != static_cast<long>(sizeof(T)))
        throw clXFilter("clFilterCuda::Put(): no device kernel of this sample type");
    InBuf.Put(pInput, lCount);
    T *pWork = static_cast<T *>(Work.GetData());
    T *pDevW = static_cast<T *>(pDevWork);
    T *pDevO = static_cast<T *>(pDevOverlap);
    const size_t s = sizeof(T);
    auto copy = [&](void *pDst, const void *pSrc, long lSamples, clGpuDevice::eCopy eKind) {
        Check(Device.MemcpyAsync(pDst, pSrc, static_cast<size_t>(lSamples) * s, eKind, Stream), "Put",
            "cudaMemcpyAsync()");
    };
    if (eConvolution == CONVOLUTION_OVERLAP_ADD)
    {
        const long lH = lHalfSize;
        while (InBuf.Get(pWork, lH))
        {
            // The product of spectra is a circular convolution. The zeros leave room for the
            // block's tail, which would otherwise wrap round onto its start.
            Check(Device.MemsetAsync(pDevW + lH, 0, static_cast<size_t>(lFFTSize - lH) * s, Stream), "Put",
                "cudaMemsetAsync()");
            copy(pDevW, pWork, lH, clGpuDevice::COPY_TO_DEVICE);
            BlockProduct<T>();
            // Adds the previous block's tail to this block's head. This must precede the next
            // copy, which replaces that tail in pDevOverlap with the new one.
            Check(Device.Add(pDevW, pDevO, lH, Stream), "Put", "Add");
            copy(pDevO, pDevW + lH, lH, clGpuDevice::COPY_ON_DEVICE);
            copy(pWork, pDevW, lH, clGpuDevice::COPY_TO_HOST);
            // Work is both source and target of asynchronous copies. Without the wait, OutBuf
            // could take unfinished samples and the next Get could overwrite input still being
            // read.
            Check(Device.StreamSynchronize(Stream), "Put", "cudaStreamSynchronize()");
            OutBuf.Put(pWork, lH);
        }
    }
    else
    {
        const long lM = lOverlap, lS = lStep;
        while (InBuf.Get(pWork, lS))
        {
            if (!bOwnKernel)
            {
                // The processor's half spectra are the conjugates of cuFFT's:
                // converted, the caller's bins filter alike on both classes.
                T *pBins = static_cast<T *>(CallerBins.SetSize(2 * lSpecBins * static_cast<long>(s), 64UL));
                for (long k = 0; k < lSpecBins; k++)
                {
                    pBins[2 * k] = pSpectrum[2 * k];
                    pBins[2 * k + 1] = -pSpectrum[2 * k + 1];
                }
                copy(pDevKernel, pBins, 2 * lSpecBins, clGpuDevice::COPY_TO_DEVICE);
            }
            copy(pDevW + lM, pWork, lS, clGpuDevice::COPY_TO_DEVICE);
            // The old history goes in front of the new samples before the next copy replaces it,
            // and that copy must precede BlockProduct, which overwrites pDevWork. With lOverlap 6
            // and lStep 4 the block holds 10 samples and the new history is samples 4 to 9, two
            // old and four new.
            copy(pDevW, pDevO, lM, clGpuDevice::COPY_ON_DEVICE);
            copy(pDevO, pDevW + lS, lM, clGpuDevice::COPY_ON_DEVICE);
            BlockProduct<T>();
            // Drops half the overlap at the front: with lOverlap 4 and lStep 12, samples 2 to 13
            // of 16 go out.
            copy(pWork, pDevW + lM / 2, lS, clGpuDevice::COPY_TO_HOST);
            Check(Device.StreamSynchronize(Stream), "Put", "cudaStreamSynchronize()");
            OutBuf.Put(pWork, lS);
        }
    }
}

void clFilterCuda::Put(const float *pfInput, long lCount) { PutT(pfInput, lCount, static_cast<const float *>(nullptr), true); }
void clFilterCuda::Put(const double *pdInput, long lCount) { PutT(pdInput, lCount, static_cast<const double *>(nullptr), true); }
void clFilterCuda::Put(const float *pfInput, long lCount, const float *pfSpectrum) { PutT(pfInput, lCount, pfSpectrum, false); }
void clFilterCuda::Put(const double *pdInput, long lCount, const double *pdSpectrum) { PutT(pdInput, lCount, pdSpectrum, false); }

bool clFilterCuda::IsOffload() { return true; }
