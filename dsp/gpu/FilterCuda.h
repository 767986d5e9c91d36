// clFilterCuda: the FFT block-convolution filter with its per-block work on
// a GPU: both transforms in cuFFT, the spectrum product and the overlap-add
// sum as kernels, the samples moved to and from the device once a block. The
// kernel preparation, the sizes and the re-blocking stay clFilter's. Made by
// filter_new when a device is selected.
#pragma once

#include "dsp/filter/Filter.h"
#include "dsp/gpu/GpuDevice.h"

class clFilterCuda : public clFilter
{
public:
    clFilterCuda();
    ~clFilterCuda() override;

    void TransformKernel(const float *pfKernel, bool bRaw) override;
    void TransformKernel(const double *pdKernel, bool bRaw) override;
    bool Initialize(long lBlockLen, const float *pfResponse, int iWindowKind, Convolution_e eMethod,
        float fOverlap, float fWindowParam) override;
    bool Initialize(long lBlockLen, const double *pdResponse, int iWindowKind, Convolution_e eMethod,
        double dOverlap, double dWindowParam) override;
    bool InitializeImpulse(const float *pfImpulse, long lLength, Convolution_e eMethod) override;
    bool InitializeImpulse(const double *pdImpulse, long lLength, Convolution_e eMethod) override;
    void Uninitialize() override;
    void Reset() override;
    void Put(const float *pfInput, long lCount) override;
    void Put(const double *pdInput, long lCount) override;
    void Put(const float *pfInput, long lCount, const float *pfSpectrum) override;
    void Put(const double *pdInput, long lCount, const double *pdSpectrum) override;
    bool IsOffload() override;

private:
    // Device resources for precision T: stream, blocks and plans.
    template <typename T>
    void Init();
    void ReleaseDevice() noexcept;
    template <typename T>
    void TransformKernelT(const T *pKernel, bool bRaw);
    template <typename T>
    void PutT(const T *pInput, long lCount, const T *pSpectrum, bool bOwnKernel);
    // Forward transform, product with the kernel spectrum, inverse.
    template <typename T>
    void BlockProduct();
    void Check(int iCode, const char *cpMethod, const char *cpCall);
    // Device made current, the base's set-up (fnBase), then Reset.
    template <typename F>
    bool SetUp(const char *cpWhere, F fnBase);

    clGpuDevice &Device;
    long sizeSample;
    long sizeBin;
    void *pDevOverlap;
    void *pDevWork;
    void *pDevKernel;
    void *pDevSpectrum;
    float fInvSize;
    double dInvSize;
    clGpuDevice::tStream Stream;
    clGpuDevice::tPlan PlanForward;
    clGpuDevice::tPlan PlanInverse;
    // A caller's spectrum in the device's sign convention.
    clDSPAlloc CallerBins;
};
