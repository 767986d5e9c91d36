// clPolyphaseCuda: the polyphase resampler with the coefficient table, the
// input window and the dot products on a GPU. The host keeps the schedule
// (which window and which phase row each output takes, as clPolyphase
// computes it) and hands the device the list; one kernel computes every
// output of a call. Every object owns a copy of the table on the device.
// Made by polyphase_new when a device is selected.
#pragma once

#include "dsp/gpu/GpuDevice.h"
#include "dsp/rate/Polyphase.h"

class clPolyphaseCuda : public clPolyphase
{
public:
    clPolyphaseCuda();
    ~clPolyphaseCuda() override;

    void Initialize(const clPolyphaseDesign &Design) override;
    void Reset() override;
    // Copies the source's table (a clPolyphaseCuda's) into device memory of
    // its own; history cleared.
    clPolyphaseCuda &operator=(const clPolyphase &Src) override;
    clPolyphaseCuda &operator=(const clPolyphaseCuda &Src) { return operator=(static_cast<const clPolyphase &>(Src)); }
    bool IsOffload() override;
    // Gives back every device resource.
    virtual void Uninitialize() noexcept;

protected:
    void Rearrange(const clPolyphaseDesign &Design) override;
    void IntInit() override;
    long Interpolate(float *pfDst, long lDstLen, const float *pfSrc, long lSrcLen) override;
    long Interpolate(double *pdDst, long lDstLen, const double *pdSrc, long lSrcLen) override;
    long Decimate(float *pfDst, long lDstLen, const float *pfSrc, long lSrcLen) override;
    long Decimate(double *pdDst, long lDstLen, const double *pdSrc, long lSrcLen) override;

private:
    template <typename T>
    long Run(T *pDst, long lDstLen, const T *pSrc, long lSrcLen, bool bDecimate);
    void CheckBufSizes(long lDstLen, long lSrcLen, long lSampleBytes);
    void CreateStream(const char *cpWhere);
    // The phase rows' device addresses.
    void MakePhases();
    void Check(int iCode, const char *cpWhere, const char *cpCall);

    clGpuDevice &Device;
    long sizeTable;
    long sizeHistory;
    long sizeInput;
    long sizeOutput;
    long sizeItems;
    void *pDevInput;
    void *pDevOutput;
    void *pDevHistory;
    void *pDevItems;
    clGpuDevice::tStream Stream;
};
