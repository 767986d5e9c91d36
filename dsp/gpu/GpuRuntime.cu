// The CUDA device layer: the runtime's calls, cuFFT and the kernels of the GPU
// classes. Compiled by nvcc when the CUDA toolkit is found.
//
// cuFFT is loaded on first use: linked directly, its library would be loaded
// (a few hundred megabytes to map) by every process of the player and the
// tests, GPU or not.
#include <cuda_runtime.h>
#include <cufft.h>
#include <dlfcn.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/gpu/GpuDevice.h"

namespace
{

// Codes of this layer beyond the runtime's: cuFFT results, and cuFFT missing.
constexpr int kCufftBase = 100000;
constexpr int kNoCufft = 200000;

int FromCufft(cufftResult eResult) { return eResult == CUFFT_SUCCESS ? 0 : kCufftBase + static_cast<int>(eResult); }

constexpr unsigned kThreads = 128;

unsigned Blocks(long lCount) { return static_cast<unsigned>((lCount + kThreads - 1) / kThreads); }

__device__ inline long Index() { return static_cast<long>(blockIdx.x) * kThreads + threadIdx.x; }

template <typename T>
__global__ void ScaleKernel(T *pX, double dK, long lCount)
{
    const long i = Index();
    if (i < lCount)
        pX[i] = static_cast<T>(pX[i] * dK);
}

template <typename T>
__global__ void CplxMulKernel(T *pA, const T *pB, T K, long lCount)
{
    const long i = Index();
    if (i < lCount)
    {
        const T aR = pA[2 * i], aI = pA[2 * i + 1];
        const T bR = pB[2 * i], bI = pB[2 * i + 1];
        pA[2 * i] = (aR * bR - aI * bI) * K;
        pA[2 * i + 1] = (aR * bI + aI * bR) * K;
    }
}

template <typename T>
__global__ void AddKernel(T *pA, const T *pB, long lCount)
{
    const long i = Index();
    if (i < lCount)
        pA[i] += pB[i];
}

// Samples of the call's type, coefficients and the sum in double, as the
// processor class computes.
template <typename T>
__global__ void MulAccKernel(T *pOut, const clGpuDevice::stItem *pItems, long lTaps, long lCount)
{
    const long i = Index();
    if (i < lCount)
    {
        const T *pWindow = static_cast<const T *>(pItems[i].pWindow);
        const double *pdCoeffs = pItems[i].pdCoeffs;
        double dSum = 0.0;
        for (long k = 0; k < lTaps; k++)
            dSum += static_cast<double>(pWindow[k]) * pdCoeffs[k];
        pOut[i] = static_cast<T>(dSum);
    }
}

__global__ void VecMulKernel(double *pdA, const double *pdB, long lCount)
{
    const long i = Index();
    if (i < lCount)
        pdA[i] *= pdB[i];
}

__global__ void AddMulKernel(double *pdA, const double *pdB, double dK, long lCount)
{
    const long i = Index();
    if (i < lCount)
        pdA[i] = (pdA[i] + pdB[i]) * dK;
}

// A launch of nothing is no launch; otherwise the launch's own result.
template <typename Launch>
int Launched(long lCount, Launch fnLaunch)
{
    if (lCount <= 0)
        return 0;
    fnLaunch();
    return static_cast<int>(cudaGetLastError());
}

cudaStream_t AsStream(clGpuDevice::tStream Stream) { return static_cast<cudaStream_t>(Stream); }

struct stCufft
{
    decltype(&cufftPlan1d) pfnPlan1d = nullptr;
    decltype(&cufftSetStream) pfnSetStream = nullptr;
    decltype(&cufftDestroy) pfnDestroy = nullptr;
    decltype(&cufftExecR2C) pfnExecR2C = nullptr;
    decltype(&cufftExecC2R) pfnExecC2R = nullptr;
    decltype(&cufftExecD2Z) pfnExecD2Z = nullptr;
    decltype(&cufftExecZ2D) pfnExecZ2D = nullptr;
    std::string strError;
};

const stCufft &Cufft()
{
    static stCufft Lib;
    static std::once_flag Once;
    std::call_once(Once, [] {
        void *pLib = nullptr;
        for (const char *cpName : {"libcufft.so.12", "libcufft.so"})
            if ((pLib = dlopen(cpName, RTLD_NOW | RTLD_LOCAL)) != nullptr)
                break;
        if (pLib == nullptr)
        {
            const char *cpError = dlerror();
            Lib.strError = cpError != nullptr ? cpError : "libcufft.so.12 not found";
            return;
        }
        auto load = [&](auto &pfn, const char *cpSymbol) {
            pfn = reinterpret_cast<std::remove_reference_t<decltype(pfn)>>(dlsym(pLib, cpSymbol));
            if (pfn == nullptr && Lib.strError.empty())
                Lib.strError = std::string("libcufft lacks ") + cpSymbol;
        };
        load(Lib.pfnPlan1d, "cufftPlan1d");
        load(Lib.pfnSetStream, "cufftSetStream");
        load(Lib.pfnDestroy, "cufftDestroy");
        load(Lib.pfnExecR2C, "cufftExecR2C");
        load(Lib.pfnExecC2R, "cufftExecC2R");
        load(Lib.pfnExecD2Z, "cufftExecD2Z");
        load(Lib.pfnExecZ2D, "cufftExecZ2D");
    });
    return Lib;
}

std::vector<int> ParseList(const char *cpList)
{
    std::vector<int> vList;
    std::stringstream Stream(cpList);
    std::string strItem;
    while (std::getline(Stream, strItem, ','))
        if (!strItem.empty())
            vList.push_back(std::stoi(strItem));
    return vList;
}

class clCudaLayer : public clGpuDevice
{
public:
    eProbe Probe(int &iCount, std::string &strWhy) override
    {
        iCount = 0;
        const cudaError_t eResult = cudaGetDeviceCount(&iCount);
        strWhy = cudaGetErrorName(eResult);
        switch (eResult)
        {
        case cudaSuccess:
            break;
        case cudaErrorNoDevice:
            return PROBE_NO_DEVICE;
        case cudaErrorInsufficientDriver:
            return PROBE_NO_DRIVER;
        default:
            return PROBE_ERROR;
        }
        if (iCount <= 0)
            return PROBE_NO_DEVICE;
        if (!Cufft().strError.empty())
        {
            strWhy = "cuFFT cannot be loaded: " + Cufft().strError;
            return PROBE_ERROR;
        }
        return PROBE_READY;
    }

    int GetCapability(int iDevice, int &iMajor, int &iMinor) override
    {
        cudaError_t eResult = cudaDeviceGetAttribute(&iMajor, cudaDevAttrComputeCapabilityMajor, iDevice);
        if (eResult == cudaSuccess)
            eResult = cudaDeviceGetAttribute(&iMinor, cudaDevAttrComputeCapabilityMinor, iDevice);
        return static_cast<int>(eResult);
    }

    std::vector<int> GetBuiltArchitectures() override { return ParseList(VLT_CUDA_SASS); }
    int GetPortableArchitecture() override { return VLT_CUDA_PTX; }

    int SetDevice(int iDevice) override { return cudaSetDevice(iDevice); }

    int StreamCreate(tStream &Stream) override
    {
        cudaStream_t NewStream = nullptr;
        const cudaError_t eResult = cudaStreamCreate(&NewStream);
        Stream = NewStream;
        return eResult;
    }
    int StreamDestroy(tStream Stream) override { return cudaStreamDestroy(AsStream(Stream)); }
    int StreamSynchronize(tStream Stream) override { return cudaStreamSynchronize(AsStream(Stream)); }
    int DeviceSynchronize() override { return cudaDeviceSynchronize(); }
    int Malloc(void **ppDevice, size_t sizeBytes) override { return cudaMalloc(ppDevice, sizeBytes); }
    int Free(void *pDevice) override { return cudaFree(pDevice); }

    int MemsetAsync(void *pDevice, int iValue, size_t sizeBytes, tStream Stream) override
    {
        return sizeBytes == 0 ? 0 : cudaMemsetAsync(pDevice, iValue, sizeBytes, AsStream(Stream));
    }

    int MemcpyAsync(void *pDst, const void *pSrc, size_t sizeBytes, eCopy eKind, tStream Stream) override
    {
        if (sizeBytes == 0)
            return 0;
        const cudaMemcpyKind eCuda = eKind == COPY_TO_DEVICE ? cudaMemcpyHostToDevice
            : eKind == COPY_TO_HOST                          ? cudaMemcpyDeviceToHost
                                                             : cudaMemcpyDeviceToDevice;
        return cudaMemcpyAsync(pDst, pSrc, sizeBytes, eCuda, AsStream(Stream));
    }

    const char *ErrorName(int iCode) override
    {
        if (iCode == kNoCufft)
            return "cuFFT not loaded";
        if (iCode < kCufftBase)
            return cudaGetErrorName(static_cast<cudaError_t>(iCode));
        switch (static_cast<cufftResult>(iCode - kCufftBase))
        {
        case CUFFT_INVALID_PLAN: return "CUFFT_INVALID_PLAN";
        case CUFFT_ALLOC_FAILED: return "CUFFT_ALLOC_FAILED";
        case CUFFT_INVALID_TYPE: return "CUFFT_INVALID_TYPE";
        case CUFFT_INVALID_VALUE: return "CUFFT_INVALID_VALUE";
        case CUFFT_INTERNAL_ERROR: return "CUFFT_INTERNAL_ERROR";
        case CUFFT_EXEC_FAILED: return "CUFFT_EXEC_FAILED";
        case CUFFT_SETUP_FAILED: return "CUFFT_SETUP_FAILED";
        case CUFFT_INVALID_SIZE: return "CUFFT_INVALID_SIZE";
        case CUFFT_UNALIGNED_DATA: return "CUFFT_UNALIGNED_DATA";
        case CUFFT_INVALID_DEVICE: return "CUFFT_INVALID_DEVICE";
        case CUFFT_NO_WORKSPACE: return "CUFFT_NO_WORKSPACE";
        case CUFFT_NOT_IMPLEMENTED: return "CUFFT_NOT_IMPLEMENTED";
        case CUFFT_NOT_SUPPORTED: return "CUFFT_NOT_SUPPORTED";
        default: return "cuFFT error";
        }
    }

    int PlanCreate(tPlan &Plan, long lSize, eTransform eKind) override
    {
        const stCufft &Lib = Cufft();
        if (!Lib.strError.empty())
            return kNoCufft;
        if (lSize <= 0 || lSize > 0x7fffffffL)
            return FromCufft(CUFFT_INVALID_SIZE);
        const cufftType eType = eKind == FFT_R2C ? CUFFT_R2C
            : eKind == FFT_C2R                   ? CUFFT_C2R
            : eKind == FFT_D2Z                   ? CUFFT_D2Z
                                                 : CUFFT_Z2D;
        cufftHandle Handle = 0;
        const int iResult = FromCufft(Lib.pfnPlan1d(&Handle, static_cast<int>(lSize), eType, 1));
        if (iResult != 0)
            return iResult;
        Plan = static_cast<tPlan>(Handle);
        std::lock_guard<std::mutex> Lock(mutexKinds);
        if (vKinds.size() <= static_cast<size_t>(Handle))
            vKinds.resize(static_cast<size_t>(Handle) + 1);
        vKinds[static_cast<size_t>(Handle)] = eKind;
        return 0;
    }

    int PlanSetStream(tPlan Plan, tStream Stream) override
    {
        return Cufft().strError.empty() ? FromCufft(Cufft().pfnSetStream(Plan, AsStream(Stream))) : kNoCufft;
    }

    int PlanDestroy(tPlan Plan) override
    {
        return Cufft().strError.empty() ? FromCufft(Cufft().pfnDestroy(Plan)) : kNoCufft;
    }

    int Execute(tPlan Plan, void *pIn, void *pOut) override
    {
        const stCufft &Lib = Cufft();
        if (!Lib.strError.empty())
            return kNoCufft;
        eTransform eKind;
        {
            std::lock_guard<std::mutex> Lock(mutexKinds);
            if (Plan < 0 || static_cast<size_t>(Plan) >= vKinds.size())
                return FromCufft(CUFFT_INVALID_PLAN);
            eKind = vKinds[static_cast<size_t>(Plan)];
        }
        switch (eKind)
        {
        case FFT_R2C:
            return FromCufft(Lib.pfnExecR2C(Plan, static_cast<cufftReal *>(pIn), static_cast<cufftComplex *>(pOut)));
        case FFT_C2R:
            return FromCufft(Lib.pfnExecC2R(Plan, static_cast<cufftComplex *>(pIn), static_cast<cufftReal *>(pOut)));
        case FFT_D2Z:
            return FromCufft(Lib.pfnExecD2Z(Plan, static_cast<cufftDoubleReal *>(pIn),
                static_cast<cufftDoubleComplex *>(pOut)));
        default:
            return FromCufft(Lib.pfnExecZ2D(Plan, static_cast<cufftDoubleComplex *>(pIn),
                static_cast<cufftDoubleReal *>(pOut)));
        }
    }

    int Scale(float *pfX, double dK, long lCount, tStream Stream) override
    {
        return Launched(lCount, [&] { ScaleKernel<<<Blocks(lCount), kThreads, 0, AsStream(Stream)>>>(pfX, dK, lCount); });
    }
    int Scale(double *pdX, double dK, long lCount, tStream Stream) override
    {
        return Launched(lCount, [&] { ScaleKernel<<<Blocks(lCount), kThreads, 0, AsStream(Stream)>>>(pdX, dK, lCount); });
    }
    int CplxMul(float *pfA, const float *pfB, float fK, long lCount, tStream Stream) override
    {
        return Launched(lCount,
            [&] { CplxMulKernel<<<Blocks(lCount), kThreads, 0, AsStream(Stream)>>>(pfA, pfB, fK, lCount); });
    }
    int CplxMul(double *pdA, const double *pdB, double dK, long lCount, tStream Stream) override
    {
        return Launched(lCount,
            [&] { CplxMulKernel<<<Blocks(lCount), kThreads, 0, AsStream(Stream)>>>(pdA, pdB, dK, lCount); });
    }
    int Add(float *pfA, const float *pfB, long lCount, tStream Stream) override
    {
        return Launched(lCount, [&] { AddKernel<<<Blocks(lCount), kThreads, 0, AsStream(Stream)>>>(pfA, pfB, lCount); });
    }
    int Add(double *pdA, const double *pdB, long lCount, tStream Stream) override
    {
        return Launched(lCount, [&] { AddKernel<<<Blocks(lCount), kThreads, 0, AsStream(Stream)>>>(pdA, pdB, lCount); });
    }
    int MulAcc(float *pfOut, const stItem *pItems, long lTaps, long lCount, tStream Stream) override
    {
        return Launched(lCount,
            [&] { MulAccKernel<<<Blocks(lCount), kThreads, 0, AsStream(Stream)>>>(pfOut, pItems, lTaps, lCount); });
    }
    int MulAcc(double *pdOut, const stItem *pItems, long lTaps, long lCount, tStream Stream) override
    {
        return Launched(lCount,
            [&] { MulAccKernel<<<Blocks(lCount), kThreads, 0, AsStream(Stream)>>>(pdOut, pItems, lTaps, lCount); });
    }
    int VecMul(double *pdA, const double *pdB, long lCount, tStream Stream) override
    {
        return Launched(lCount, [&] { VecMulKernel<<<Blocks(lCount), kThreads, 0, AsStream(Stream)>>>(pdA, pdB, lCount); });
    }
    int AddMul(double *pdA, const double *pdB, double dK, long lCount, tStream Stream) override
    {
        return Launched(lCount,
            [&] { AddMulKernel<<<Blocks(lCount), kThreads, 0, AsStream(Stream)>>>(pdA, pdB, dK, lCount); });
    }

private:
    // The transform of each plan, by handle: plans are made and used by the
    // channels' threads.
    std::mutex mutexKinds;
    std::vector<eTransform> vKinds;
};

}  // namespace

clGpuDevice &gpu_runtime_layer()
{
    static clCudaLayer Layer;
    return Layer;
}
