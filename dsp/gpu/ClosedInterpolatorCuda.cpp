/*
 * Runs the block transforms of the interpolator on a CUDA device, while the processor class keeps
 * the sizes, the window and the host buffers. Process queues input and hands each full block to
 * ProcessBlockDevice, which uploads it, windows it, transforms it forward, pads the spectrum and
 * transforms it back at the output length. The middle half of the result supplies the output,
 * which goes through WorkBuf into OutBuf. All device work is queued on one Stream, so its steps
 * run in order, and the host waits before touching results. Initialize must succeed before Process
 * is called.
 */
#include "dsp/gpu/ClosedInterpolatorCuda.h"

#include <stdexcept>
#include <vector>

// The null pointers and PLAN_NONE mark what has not been created, so Uninitialize can run at any
// stage.
clClosedInterpolatorCuda::clClosedInterpolatorCuda()
    : Device(gpu_device_layer()), pDevAverage(nullptr), pDevWork(nullptr), pDevSpectrum(nullptr),
      pDevWindow(nullptr), PlanForward(clGpuDevice::PLAN_NONE), PlanInverse(clGpuDevice::PLAN_NONE), Stream(nullptr)
{
}

clClosedInterpolatorCuda::~clClosedInterpolatorCuda() { Uninitialize(); }

void clClosedInterpolatorCuda::Check(int iCode, const char *cpWhere, const char *cpCall)
{
    gpu_check(Device, iCode, cpWhere, cpCall);
}

void clClosedInterpolatorCuda::Uninitialize() noexcept
{
    // Cleared before the release, so that Process refuses to run on freed device memory.
    bInitialized = false;
    gpu_release(Device, Stream, {&PlanInverse, &PlanForward}, pDevWindow, pDevSpectrum, pDevWork, pDevAverage);
}

void clClosedInterpolatorCuda::Initialize(long lFactor, long lBlockSize_, bool bNormal_)
{
    // Setting up again starts from nothing, and whatever an earlier failed attempt left behind is
    // released here.
    Uninitialize();
    if (lFactor < 1)
        throw std::range_error("clClosedInterpolatorCuda::Initialize(): lFactor <= 0");
    cuda_use_selected_device("clClosedInterpolatorCuda::Initialize()");
    // The sizes, their checks, the host buffers and the window are the
    // processor class's.
    clClosedInterpolator::Initialize(lFactor, lBlockSize_, bNormal_);
    // The flag stays false until the device side is complete, whatever the processor class set; an
    // exception below thus leaves an object that Process refuses.
    bInitialized = false;
    const long B = lBlockSize;
    if (Device.StreamCreate(Stream) != 0)
    {
        Stream = nullptr;
        throw std::runtime_error("clClosedInterpolatorCuda::Initialize(): cudaStreamCreate()");
    }
    // Counted in doubles: one output block, one full inverse transform, lSpecSize complex bins of
    // two doubles each, and the window.
    const long lSizes[4] = {lOutSize >> iOutShift, lOutSize, 2 * lSpecSize, B};
    double **ppBlocks[4] = {&pDevAverage, &pDevWork, &pDevSpectrum, &pDevWindow};
    for (int i = 0; i < 4; i++)
    {
        if (Device.Malloc(reinterpret_cast<void **>(ppBlocks[i]), static_cast<size_t>(lSizes[i]) * sizeof(double)) != 0)
        {
            *ppBlocks[i] = nullptr;
            throw std::runtime_error("clClosedInterpolatorCuda::Initialize(): cudaMalloc()");
        }
    }
    Check(Device.DeviceSynchronize(), "clClosedInterpolatorCuda::Initialize()", "cudaDeviceSynchronize()");
    // Has to follow the allocations: with a Stream present, Reset clears the device blocks as
    // well.
    Reset();
    if (Device.PlanCreate(PlanForward, B, clGpuDevice::FFT_D2Z) != 0)
    {
        // A failed creation is marked as none, so that the later release does not take it for a
        // real plan.
        PlanForward = clGpuDevice::PLAN_NONE;
        throw std::runtime_error("clClosedInterpolatorCuda::Initialize(): CUDA init error");
    }
    if (Device.PlanCreate(PlanInverse, lOutSize, clGpuDevice::FFT_Z2D) != 0)
    {
        PlanInverse = clGpuDevice::PLAN_NONE;
        throw std::runtime_error("clClosedInterpolatorCuda::Initialize(): CUDA init error");
    }
    // Both transforms join the Stream of the copies; otherwise they could run before their input
    // has arrived.
    if (Device.PlanSetStream(PlanForward, Stream) != 0 || Device.PlanSetStream(PlanInverse, Stream) != 0)
        throw std::runtime_error("clClosedInterpolatorCuda::Initialize(): CUDA init error");
    // The window with the forward transform's 1/B: the unnormalised pair of
    // transforms then has unit gain.
    std::vector<double> vWindow(static_cast<size_t>(B));
    pDSP->Mul(vWindow.data(), static_cast<const double *>(WindowBuf.GetData()), B, 1.0 / static_cast<double>(B));
    Check(Device.MemcpyAsync(pDevWindow, vWindow.data(), vWindow.size() * sizeof(double),
              clGpuDevice::COPY_TO_DEVICE, Stream),
        "clClosedInterpolatorCuda::Initialize()", "cudaMemcpyAsync()");
    // The copy is asynchronous and vWindow dies at the end of this function, so the wait must come
    // first.
    Check(Device.StreamSynchronize(Stream), "clClosedInterpolatorCuda::Initialize()", "cudaStreamSynchronize()");
    bInitialized = true;
}

void clClosedInterpolatorCuda::Reset()
{
    clClosedInterpolator::Reset();
    WorkBuf.Zero();
    // Without a Stream there are no device blocks yet, and clearing the host state is all there is
    // to do.
    if (Stream == nullptr)
        return;
    const size_t d = sizeof(double);
    if (Device.MemsetAsync(pDevAverage, 0, static_cast<size_t>(lOutSize >> iOutShift) * d, Stream) != 0 ||
        Device.MemsetAsync(pDevWork, 0, static_cast<size_t>(lOutSize) * d, Stream) != 0 ||
        Device.MemsetAsync(pDevSpectrum, 0, static_cast<size_t>(2 * lSpecSize) * d, Stream) != 0)
        throw std::runtime_error("clClosedInterpolatorCuda::Reset(): cudaMemset()");
    Check(Device.StreamSynchronize(Stream), "clClosedInterpolatorCuda::Reset()", "cudaStreamSynchronize()");
}

bool clClosedInterpolatorCuda::IsOffload() { return true; }

bool clClosedInterpolatorCuda::Process(float *, long, const float *, long)
{
    throw std::runtime_error("clClosedInterpolatorCuda::Process(): single precision is not supported");
}

bool clClosedInterpolatorCuda::Process(double *dst, long dstLen, const double *src, long srcLen)
{
    if (!bInitialized)
        throw std::runtime_error("clClosedInterpolatorCuda::Process(): not initialized");
    CheckStream<double>("Process");
    InBuf.Put(src, srcLen);
    // New samples go behind the lOverlap places kept for history: with lBlockSize 8 and lOverlap
    // 4, each block takes four and writes them to 4 to 7.
    double *pNew = static_cast<double *>(WorkBuf.GetData()) + lOverlap;
    while (InBuf.Get(pNew, lBlockSize - lOverlap))
        ProcessBlockDevice();
    // The input has been consumed whatever this returns, so a caller that gets false must not send
    // the same samples again.
    return OutBuf.Get(dst, dstLen);
}

void clClosedInterpolatorCuda::ProcessBlockDevice()
{
    const char *cpWhere = "clClosedInterpolatorCuda::Process()";
    double *pWork = static_cast<double *>(WorkBuf.GetData());
    double *pCarry = static_cast<double *>(CarryBuf.GetData());
    const long B = lBlockSize;
    const long m = lOverlap;
    const size_t d = sizeof(double);
    // The previous block's last m samples complete this block, then its own last m are saved. Both
    // must happen before the output is downloaded into the same pWork.
    pDSP->Copy(pWork, pCarry, m);
    pDSP->Copy(pCarry, pWork + (B - m), m);
    Check(Device.MemcpyAsync(pDevWork, pWork, static_cast<size_t>(B) * d, clGpuDevice::COPY_TO_DEVICE, Stream),
        cpWhere, "cudaMemcpyAsync()");
    // The window already contains the 1/B factor, so no scaling follows the inverse transform.
    Check(Device.VecMul(pDevWork, pDevWindow, B, Stream), cpWhere, "VecMul");
    if (Device.Execute(PlanForward, pDevWork, pDevSpectrum) != 0)
        throw std::runtime_error("clClosedInterpolatorCuda::Process(): CUDA exec error 1");
    // With B = 8 and lSpecSize = 9, the forward transform fills bins 0 to 4, which are doubles 0
    // to 9. Doubles 10 to 17 are zeroed, and the halved bin 4 sits at doubles 8 and 9, its real
    // and imaginary parts.
    if (lOutSize > B)
    {
        // The padding must read as zeros: a complex-to-real transform may
        // overwrite its input.
        Check(Device.MemsetAsync(pDevSpectrum + 2 * (B / 2 + 1), 0, static_cast<size_t>(lSpecSize - (B / 2 + 1)) * 2 * d,
                  Stream),
            cpWhere, "cudaMemsetAsync()");
        // The short transform's Nyquist bin is an ordinary bin of the long
        // one, counted twice: halved, as the processor class does.
        Check(Device.Scale(pDevSpectrum + B, 0.5, 2, Stream), cpWhere, "Scale");
    }
    if (Device.Execute(PlanInverse, pDevSpectrum, pDevWork) != 0)
        throw std::runtime_error("clClosedInterpolatorCuda::Process(): CUDA exec error 2");
    const long lOut = lOutSize >> iOutShift;
    if (bNormal)
    {
        // With lOutSize 16, h is 4: samples 4 to 7 are combined with the quarter kept from the
        // previous block and sent out, and samples 8 to 11 are kept for the next. This relies on
        // lOut being equal to h.
        const long h = lOutSize / 4;
        Check(Device.AddMul(pDevAverage, pDevWork + h, 0.5, h, Stream), cpWhere, "AddMul");
        Check(Device.MemcpyAsync(pWork, pDevAverage, static_cast<size_t>(h) * d, clGpuDevice::COPY_TO_HOST, Stream),
            cpWhere, "cudaMemcpyAsync()");
        // Queued after the download of pDevAverage, since it overwrites what that copy reads.
        Check(Device.MemcpyAsync(pDevAverage, pDevWork + lOutSize / 2, static_cast<size_t>(h) * d,
                  clGpuDevice::COPY_ON_DEVICE, Stream),
            cpWhere, "cudaMemcpyAsync()");
    }
    else
        Check(Device.MemcpyAsync(pWork, pDevWork + lOutSize / 4, static_cast<size_t>(lOut) * d,
                  clGpuDevice::COPY_TO_HOST, Stream),
            cpWhere, "cudaMemcpyAsync()");
    // Until this wait returns, pWork may still be receiving data; OutBuf must not read it, nor the
    // next block refill it, any earlier.
    Check(Device.StreamSynchronize(Stream), cpWhere, "cudaStreamSynchronize()");
    OutBuf.Put(pWork, lOut);
}
