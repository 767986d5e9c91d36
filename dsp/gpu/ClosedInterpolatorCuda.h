// clClosedInterpolatorCuda: the closed-form interpolator with the window, both
// transforms and the normal mode's averaging on a GPU, in double precision
// only. The host keeps the FIFOs and the carried samples; per block it sends
// B samples and receives the block's output. Made by closed_interpolator_new
// when a device is selected.
#pragma once

#include "dsp/gpu/GpuDevice.h"
#include "dsp/rate/ClosedInterpolator.h"

class clClosedInterpolatorCuda : public clClosedInterpolator
{
public:
    clClosedInterpolatorCuda();
    ~clClosedInterpolatorCuda() override;

    void Initialize(long lFactor, long lBlockSize, bool bNormal) override;
    // Single precision is not served: throws std::runtime_error.
    bool Process(float *dst, long dstLen, const float *src, long srcLen) override;
    bool Process(double *dst, long dstLen, const double *src, long srcLen) override;
    // Also clears both FIFOs and the device's carried state.
    void Reset() override;
    bool IsOffload() override;

private:
    void Uninitialize() noexcept;
    void ProcessBlockDevice();
    void Check(int iCode, const char *cpWhere, const char *cpCall);

    clGpuDevice &Device;
    double *pDevAverage;
    double *pDevWork;
    double *pDevSpectrum;
    double *pDevWindow;
    clGpuDevice::tPlan PlanForward;
    clGpuDevice::tPlan PlanInverse;
    clGpuDevice::tStream Stream;
};
