// A device layer without a device, for the GPU classes' host logic: device
// memory is host memory, the transforms are FFTW's (unnormalised, e^-i
// forward, half spectra: cuFFT's conventions; the complex-to-real transform
// overwrites its input, as cuFFT may), the kernels are plain loops. Calls can
// be made to fail, devices and architectures set, and the traffic counted.
#pragma once

#include <fftw3.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dsp/gpu/GpuDevice.h"

namespace vlt_test
{

// Stands in for the device in one process. Nearly every call goes through Count first, which
// tallies it by name and decides whether it fails; a call told to fail returns before it touches
// memory or its outputs, except the freeing and destroying ones, which do their work and then
// report. Streams order nothing here, because each operation is finished when its call returns.
// The tallies and sets have no lock, so calls must not overlap between threads.
class clFakeGpuDevice : public clGpuDevice
{
public:
    // Must not be 0: callers of Count take a zero result as leave to go on.
    static constexpr int kFailCode = 77;

    ~clFakeGpuDevice() override
    {
        // At most one of the two handles in an entry is set, as a plan has one precision.
        for (auto &Plan : mapPlans)
            fftw_destroy_plan(Plan.second.Plan), fftwf_destroy_plan(Plan.second.PlanF);
        for (void *p : setLive)
            std::free(p);
    }

    // ---- what the test sets ----
    eProbe eProbeResult = PROBE_READY;
    // The index is the device ordinal and the size is the count Probe reports; {8, 6} comes back
    // as major 8, minor 6.
    std::vector<std::pair<int, int>> vDevices = {{8, 6}};  // capabilities
    std::vector<int> vBuilt = {75, 80, 86, 89, 90, 100, 120};
    int iPortable = 120;
    // Call name -> the ordinal (1-based, counted from now) that fails.
    std::map<std::string, int> mapFailAt;

    // ---- what the test reads ----
    std::map<std::string, int> mapCalls;
    // Byte totals of the copies that succeeded; a copy made to fail adds nothing.
    size_t sizeToDevice = 0, sizeToHost = 0;
    int iCurrentDevice = -1;
    std::set<void *> setLive;   // device blocks not freed
    std::set<tStream> setStreams;
    size_t LivePlans() const { return mapPlans.size(); }
    // Every block is filled with this pattern when allocated: what the class
    // does not clear shows.
    static constexpr unsigned char kGarbage = 0xA5;

    eProbe Probe(int &iCount, std::string &strWhy) override
    {
        // The result of Count is dropped, so an entry for "Probe" in mapFailAt has no effect;
        // eProbeResult alone decides the outcome, and the count and text are filled in either way.
        Count("Probe");
        iCount = static_cast<int>(vDevices.size());
        strWhy = eProbeResult == PROBE_NO_DRIVER ? "cudaErrorInsufficientDriver" : "fake";
        return eProbeResult;
    }
    int GetCapability(int iDevice, int &iMajor, int &iMinor) override
    {
        if (int i = Count("GetCapability"))
            return i;
        // at() throws std::out_of_range for an ordinal outside vDevices, a negative one included,
        // since the cast makes it huge.
        iMajor = vDevices.at(static_cast<size_t>(iDevice)).first;
        iMinor = vDevices.at(static_cast<size_t>(iDevice)).second;
        return 0;
    }
    std::vector<int> GetBuiltArchitectures() override { return vBuilt; }
    int GetPortableArchitecture() override { return iPortable; }
    int SetDevice(int iDevice) override
    {
        if (int i = Count("SetDevice"))
            return i;
        iCurrentDevice = iDevice;
        return 0;
    }
    int StreamCreate(tStream &Stream) override
    {
        if (int i = Count("StreamCreate"))
            return i;
        // The handle is just a number, 0x1001 for the first stream, and is never dereferenced.
        // Counting up keeps handles distinct and non-null.
        Stream = reinterpret_cast<tStream>(++uNextStream);
        setStreams.insert(Stream);
        return 0;
    }
    int StreamDestroy(tStream Stream) override
    {
        // Erased before the call is counted, so the stream is gone even when the call is set to
        // fail.
        setStreams.erase(Stream);
        return Count("StreamDestroy");
    }
    int StreamSynchronize(tStream) override { return Count("StreamSynchronize"); }
    int DeviceSynchronize() override { return Count("DeviceSynchronize"); }
    int Malloc(void **ppDevice, size_t sizeBytes) override
    {
        if (int i = Count("Malloc"))
            return i;
        *ppDevice = std::malloc(sizeBytes > 0 ? sizeBytes : 1);
        // Uses the size asked for, not the one byte a zero-size request is given so that it still
        // has a pointer of its own for setLive.
        std::memset(*ppDevice, kGarbage, sizeBytes);
        setLive.insert(*ppDevice);
        return 0;
    }
    int Free(void *pDevice) override
    {
        // Leaves before Count, so a refused pointer is not tallied and cannot use up a planned
        // failure.
        if (setLive.erase(pDevice) == 0)
            return 1;  // not a live block: a double free shows as a live-set mismatch
        std::free(pDevice);
        // A planned failure is reported after the memory is gone: the caller sees an error, yet
        // setLive no longer holds the block.
        return Count("Free");
    }
    int MemsetAsync(void *pDevice, int iValue, size_t sizeBytes, tStream) override
    {
        if (int i = Count("MemsetAsync"))
            return i;
        std::memset(pDevice, iValue, sizeBytes);
        return 0;
    }
    int MemcpyAsync(void *pDst, const void *pSrc, size_t sizeBytes, eCopy eKind, tStream) override
    {
        if (int i = Count("MemcpyAsync"))
            return i;
        // The direction does not change the copy, only the total it is added to; kinds other than
        // to device and to host go to sizeOnDevice.
        std::memmove(pDst, pSrc, sizeBytes);
        (eKind == COPY_TO_DEVICE ? sizeToDevice : eKind == COPY_TO_HOST ? sizeToHost : sizeOnDevice) += sizeBytes;
        return 0;
    }
    const char *ErrorName(int iCode) override { return iCode == kFailCode ? "cudaErrorFake" : "cudaErrorOther"; }

    int PlanCreate(tPlan &Plan, long lSize, eTransform eKind) override
    {
        if (int i = Count("PlanCreate"))
            return i;
        stPlan New {eKind, lSize, nullptr, nullptr};
        // Planned on scratch blocks (FFTW_ESTIMATE leaves them alone), run on
        // any blocks through the new-array interface.
        std::vector<double> vIn(static_cast<size_t>(2 * lSize + 2)), vOut(static_cast<size_t>(2 * lSize + 2));
        // 2n + 2 values are enough for either side of a transform: for n = 8 the real side has 8
        // values and the half spectrum 5 complex ones, 10 values, against 18 here.
        std::vector<float> vInF(vIn.size()), vOutF(vOut.size());
        const int n = static_cast<int>(lSize);
        switch (eKind)
        {
        case FFT_D2Z:
            // FFTW_UNALIGNED is needed because Execute runs the plan on other arrays, whose
            // alignment may differ from that of the scratch blocks.
            New.Plan = fftw_plan_dft_r2c_1d(n, vIn.data(), reinterpret_cast<fftw_complex *>(vOut.data()), FFTW_ESTIMATE | FFTW_UNALIGNED);
            break;
        case FFT_Z2D:
            New.Plan = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex *>(vIn.data()), vOut.data(), FFTW_ESTIMATE | FFTW_UNALIGNED);
            break;
        case FFT_R2C:
            New.PlanF = fftwf_plan_dft_r2c_1d(n, vInF.data(), reinterpret_cast<fftwf_complex *>(vOutF.data()), FFTW_ESTIMATE | FFTW_UNALIGNED);
            break;
        case FFT_C2R:
            New.PlanF = fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex *>(vInF.data()), vOutF.data(), FFTW_ESTIMATE | FFTW_UNALIGNED);
            break;
        }
        // Handles start at 1 and are not reused, so a destroyed plan's handle is not found again
        // and 0 is never a plan.
        Plan = ++iNextPlan;
        mapPlans[Plan] = New;
        return 0;
    }
    int PlanSetStream(tPlan, tStream) override { return Count("PlanSetStream"); }
    int PlanDestroy(tPlan Plan) override
    {
        auto it = mapPlans.find(Plan);
        if (it == mapPlans.end())
            return 1;
        fftw_destroy_plan(it->second.Plan);
        fftwf_destroy_plan(it->second.PlanF);
        // Taken out before the count, so LivePlans drops even when the call is set to fail.
        mapPlans.erase(it);
        return Count("PlanDestroy");
    }
    int Execute(tPlan Plan, void *pIn, void *pOut) override
    {
        const char *cpName = "Execute";
        // at() throws for an unknown or destroyed handle, before anything is counted.
        const stPlan &P = mapPlans.at(Plan);
        if (P.eKind == FFT_R2C || P.eKind == FFT_D2Z)
            cpName = "ExecuteForward";
        else
            cpName = "ExecuteInverse";
        // Two tallies per call: "Execute" over both directions, then one for the direction. Only
        // the second can fail, so mapFailAt needs "ExecuteForward" or "ExecuteInverse".
        Count("Execute");
        if (int i = Count(cpName))
            return i;
        // The plans were made with separate input and output, and FFTW requires the same of the
        // arrays given here. A forward and inverse pair of length 8 turns 1.0 into 8.0 until the
        // caller scales by 1/8.
        switch (P.eKind)
        {
        case FFT_D2Z:
            fftw_execute_dft_r2c(P.Plan, static_cast<double *>(pIn), static_cast<fftw_complex *>(pOut));
            break;
        case FFT_Z2D:
            fftw_execute_dft_c2r(P.Plan, static_cast<fftw_complex *>(pIn), static_cast<double *>(pOut));
            break;
        case FFT_R2C:
            fftwf_execute_dft_r2c(P.PlanF, static_cast<float *>(pIn), static_cast<fftwf_complex *>(pOut));
            break;
        case FFT_C2R:
            fftwf_execute_dft_c2r(P.PlanF, static_cast<fftwf_complex *>(pIn), static_cast<float *>(pOut));
            break;
        }
        return 0;
    }

    // The product is formed in double and rounded to float once.
    int Scale(float *pfX, double dK, long lCount, tStream) override { return Loop("Scale", lCount, [&](long i) { pfX[i] = static_cast<float>(pfX[i] * dK); }); }
    int Scale(double *pdX, double dK, long lCount, tStream) override { return Loop("Scale", lCount, [&](long i) { pdX[i] *= dK; }); }
    int CplxMul(float *pfA, const float *pfB, float fK, long lCount, tStream) override { return CplxMulT("CplxMul", pfA, pfB, fK, lCount); }
    int CplxMul(double *pdA, const double *pdB, double dK, long lCount, tStream) override { return CplxMulT("CplxMul", pdA, pdB, dK, lCount); }
    int Add(float *pfA, const float *pfB, long lCount, tStream) override { return Loop("Add", lCount, [&](long i) { pfA[i] += pfB[i]; }); }
    int Add(double *pdA, const double *pdB, long lCount, tStream) override { return Loop("Add", lCount, [&](long i) { pdA[i] += pdB[i]; }); }
    int MulAcc(float *pfOut, const stItem *pItems, long lTaps, long lCount, tStream) override { return MulAccT("MulAcc", pfOut, pItems, lTaps, lCount); }
    int MulAcc(double *pdOut, const stItem *pItems, long lTaps, long lCount, tStream) override { return MulAccT("MulAcc", pdOut, pItems, lTaps, lCount); }
    int VecMul(double *pdA, const double *pdB, long lCount, tStream) override { return Loop("VecMul", lCount, [&](long i) { pdA[i] *= pdB[i]; }); }
    int AddMul(double *pdA, const double *pdB, double dK, long lCount, tStream) override
    {
        return Loop("AddMul", lCount, [&](long i) { pdA[i] = (pdA[i] + pdB[i]) * dK; });
    }

    size_t sizeOnDevice = 0;

private:
    // Plan serves the double transforms and PlanF the float ones; the other stays null.
    struct stPlan
    {
        eTransform eKind;
        long lSize;
        fftw_plan Plan;
        fftwf_plan PlanF;
    };

    // Counts the call; its result: 0, or kFailCode when it is the one set to fail.
    int Count(const std::string &strName)
    {
        // The ordinal is compared with the running tally: with mapCalls empty, mapFailAt["Malloc"]
        // = 3 lets two calls pass, fails the third and lets the fourth pass.
        const int iCall = ++mapCalls[strName];
        auto it = mapFailAt.find(strName);
        return (it != mapFailAt.end() && it->second == iCall) ? kFailCode : 0;
    }
    template <typename F>
    int Loop(const char *cpName, long lCount, F fnElement)
    {
        // Checked before the first element, so a kernel set to fail leaves its data unchanged. A
        // count of zero or less is tallied and does nothing.
        if (int i = Count(cpName))
            return i;
        for (long i = 0; i < lCount; i++)
            fnElement(i);
        return 0;
    }
    template <typename T>
    int CplxMulT(const char *cpName, T *pA, const T *pB, T K, long lCount)
    {
        return Loop(cpName, lCount, [&](long i) {
            // lCount is in complex values, two array elements each. The parts are copied first
            // because pA is overwritten: (1+2i)(3+4i) with K = 0.5 gives -2.5+5i, and the
            // imaginary part still needs the old real one.
            const T aR = pA[2 * i], aI = pA[2 * i + 1], bR = pB[2 * i], bI = pB[2 * i + 1];
            pA[2 * i] = (aR * bR - aI * bI) * K;
            pA[2 * i + 1] = (aR * bI + aI * bR) * K;
        });
    }
    template <typename T>
    int MulAccT(const char *cpName, T *pOut, const stItem *pItems, long lTaps, long lCount)
    {
        return Loop(cpName, lCount, [&](long i) {
            // The window pointer is untyped, so the items must hold data of the overload's type.
            const T *pWindow = static_cast<const T *>(pItems[i].pWindow);
            // Summed in double for float data too, and rounded once at the end. Window {1, 2} with
            // coefficients {0.5, 0.25} gives 1.0; no taps give 0.
            double dSum = 0.0;
            for (long k = 0; k < lTaps; k++)
                dSum += static_cast<double>(pWindow[k]) * pItems[i].pdCoeffs[k];
            pOut[i] = static_cast<T>(dSum);
        });
    }

    std::map<tPlan, stPlan> mapPlans;
    uintptr_t uNextStream = 0x1000;
    tPlan iNextPlan = 0;
};

// Installs a fake layer for the life of the object, and the switch value.
class clFakeGpuScope
{
public:
    explicit clFakeGpuScope(const char *cpSwitch = "1")
    {
        // Copied into strOld below, because the setenv that follows may invalidate the pointer
        // getenv returned.
        const char *cpOld = std::getenv("DSP_USE_CUDA");
        bHad = cpOld != nullptr;
        if (bHad)
            strOld = cpOld;
        if (cpSwitch != nullptr)
            setenv("DSP_USE_CUDA", cpSwitch, 1);
        else
            unsetenv("DSP_USE_CUDA");
        // The layer is a pointer to the member Device, so this object must outlive whatever uses
        // the layer.
        gpu_set_device_layer(&Device);
    }
    ~clFakeGpuScope()
    {
        // Done in the destructor's body, while Device still exists; members are destroyed after
        // it.
        gpu_set_device_layer(nullptr);
        if (bHad)
            setenv("DSP_USE_CUDA", strOld.c_str(), 1);
        else
            unsetenv("DSP_USE_CUDA");
    }
    clFakeGpuDevice Device;

private:
    // Tells a variable that was unset from one set to an empty text, so that each is restored as
    // it was.
    bool bHad;
    std::string strOld;
};

}  // namespace vlt_test
