// clFilter: construction, set-up, kernel and response conversion.
#include "dsp/filter/Filter.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/Exception.h"
#include "dsp/fft/Transform.h"

namespace {

// Sets up a block-convolution filter and turns impulse responses, magnitudes or complex bins into
// the kernel spectrum it keeps. An initialisation drops the old state, fixes the block geometry,
// allocates the buffers in one precision and raises the ready flags, and then derives the kernel.
// Responses of L/2 + 1 bins go through a size-L inverse into the work buffer, are padded with
// zeros to N and end in TransformKernel, which overwrites the spectrum; the read-outs walk the
// same path backwards. CheckReady guards these steps, so the flags and the precision must be set
// before a kernel is made.
constexpr unsigned long kFilterAlign = 64;

template <typename T>
T *filter_block(clDSPAlloc &Block, long lCount)
{
    // SetSize is given bytes, so the count is in items of T; complex buffers are requested as two
    // T per bin.
    return static_cast<T *>(Block.SetSize(lCount * static_cast<long>(sizeof(T)), kFilterAlign));
}

}  // namespace

// Both transform objects exist from here on, because ReleaseBuffers dereferences them without a
// test, even on a filter that was not initialised.
clFilter::clFilter()
    : eConvolution(CONVOLUTION_OVERLAP_ADD), lBlockLen(0), lFFTSize(0), lHalfSize(0), lOverlap(0), lStep(0),
      lRespBins(0), lSpecBins(0), pDSP(dspop_new()), pDSPBlock(dspop_new()), bReady(false), bResponseReady(false),
      bDouble(false)
{
}

clFilter::~clFilter()
{
    // Has to run before the resets below, since it calls through pDSP and pDSPBlock.
    ReleaseBuffers();
    eConvolution = CONVOLUTION_NONE;
    lBlockLen = lFFTSize = lHalfSize = lOverlap = lStep = lRespBins = lSpecBins = 0;
    pDSPBlock.reset();
    pDSP.reset();
}

void clFilter::ReleaseBuffers()
{
    // With the flags down, CheckReady throws until an initialisation succeeds. The geometry fields
    // are left alone here; Uninitialize and the destructor clear them.
    bReady = false;
    bResponseReady = false;
    pDSP->FFTUninitialize();
    pDSPBlock->FFTUninitialize();
    Window.Free();
    Taper.Free();
    Overlap.Free();
    Work.Free();
    Spectrum.Free();
    WorkSpectrum.Free();
    InBuf.Release();
    OutBuf.Release();
}

void clFilter::Uninitialize()
{
    ReleaseBuffers();
    eConvolution = CONVOLUTION_NONE;
    lBlockLen = lFFTSize = lHalfSize = lOverlap = lStep = lRespBins = lSpecBins = 0;
}

template <typename T>
bool clFilter::InitializeT(long lBlockLen_, const T *pResponse, int iWindowKind, Convolution_e eMethod, T Overlap_,
    T WindowParam)
{
    ReleaseBuffers();
    eConvolution = eMethod;
    // The transforms need powers of two; an overlap-save block must take at
    // least one new sample, or Put would never hand a block on.
    if (!clTransformS::IsTransformSize(lBlockLen_) || lBlockLen_ > (1L << 56))
        return false;
    const long lL = lBlockLen_;
    // The cap of 2^56 on L keeps 4 * L, and the byte counts derived from it, inside a 64-bit long.
    const long lN = (eMethod == CONVOLUTION_OVERLAP_ADD) ? 2 * lL : 4 * lL;
    long lM;
    if (eMethod == CONVOLUTION_OVERLAP_ADD)
    {
        // Overlap-add fixes the overlap at half the transform, so the Overlap_ argument has no
        // effect in this mode.
        lM = lN / 2;
    }
    else
    {
        // The added half rounds to the nearest sample. The negated comparisons that follow also
        // reject a NaN overlap, and they run before the conversion to long, which is undefined for
        // values out of range.
        const T Kept = Overlap_ * static_cast<T>(lN) + static_cast<T>(0.5);
        if (!(Kept >= static_cast<T>(0)) || !(Kept < static_cast<T>(lN)))
            return false;
        lM = static_cast<long>(Kept);
    }
    lBlockLen = lL;
    lFFTSize = lN;
    lHalfSize = lN / 2;
    lOverlap = lM;
    lStep = lN - lM;
    lRespBins = lL / 2 + 1;
    lSpecBins = lHalfSize + 1;
    // CheckReady compares this with the sample type, so it must be set before the SetResponse or
    // ApplyResponse call below.
    bDouble = std::is_same_v<T, double>;

    filter_block<T>(Overlap, lOverlap);
    filter_block<T>(Work, lFFTSize);
    filter_block<T>(Spectrum, 2 * lSpecBins);
    filter_block<T>(WorkSpectrum, 2 * lSpecBins);
    T *pWindow = filter_block<T>(Window, lBlockLen);

    switch (iWindowKind)
    {
        case WINDOW_RECTANGULAR: pDSP->Set(pWindow, lBlockLen, static_cast<T>(1)); break;
        case WINDOW_KAISER: pDSP->WinKaiser(pWindow, lBlockLen, WindowParam); break;
        case WINDOW_KAISER_BESSEL: pDSP->WinKaiserBessel(pWindow, lBlockLen, WindowParam); break;
        case WINDOW_DOLPH_CHEBYSHEV: pDSP->WinDolphChebyshev(pWindow, lBlockLen, WindowParam); break;
        // The geometry and buffers are already in place here, but bReady is still false, so the
        // filter stays unusable.
        default: return false;
    }
    // N/L cancels the gain of the unscaled size-L inverse against the 2/N of
    // the size-N forward transform.
    pDSP->Mul(pWindow, lBlockLen, static_cast<T>(lFFTSize / lBlockLen));

    pDSP->FFTInitialize(lFFTSize, true);
    pDSPBlock->FFTInitialize(lBlockLen, true);
    // Raised before the kernel is made, because SetResponse and TransformKernel check these flags
    // and would throw otherwise.
    bReady = true;
    bResponseReady = true;
    if (pResponse != nullptr)
    {
        SetResponse(pResponse);
    }
    else
    {
        // A null response means unity gain: the bins are set to 1 + 0i directly, and the same
        // windowing path follows as for given magnitudes.
        tFilterCplx<T> *spSpec = static_cast<tFilterCplx<T> *>(Spectrum.GetData());
        pDSP->Set(spSpec, lRespBins, tFilterCplx<T>{1, 0});
        ApplyResponse<T>();
    }
    Overlap.Zero();
    InBuf.Release();
    OutBuf.Release();
    return true;
}

bool clFilter::Initialize(long lBlockLen_, const float *pfResponse, int iWindowKind, Convolution_e eMethod,
    float fOverlap, float fWindowParam)
{
    return InitializeT(lBlockLen_, pfResponse, iWindowKind, eMethod, fOverlap, fWindowParam);
}

bool clFilter::Initialize(long lBlockLen_, const double *pdResponse, int iWindowKind, Convolution_e eMethod,
    double dOverlap, double dWindowParam)
{
    return InitializeT(lBlockLen_, pdResponse, iWindowKind, eMethod, dOverlap, dWindowParam);
}

bool clFilter::InitializeFloat(long lBlockLen_)
{
    // The typed null selects the float overload. The 0.75 is not used under overlap-add, and 2^-24
    // as a linear side-lobe ratio is about -144.5 dB.
    return Initialize(lBlockLen_, static_cast<const float *>(nullptr), WINDOW_DOLPH_CHEBYSHEV,
        CONVOLUTION_OVERLAP_ADD, 0.75f, 0x1p-24f);
}

bool clFilter::InitializeDouble(long lBlockLen_)
{
    return Initialize(lBlockLen_, static_cast<const double *>(nullptr), WINDOW_DOLPH_CHEBYSHEV,
        CONVOLUTION_OVERLAP_ADD, 0.75, 0x1p-24);
}

// Makes the impulse itself the kernel, with neither window nor rotation. For lP = 1024,
// overlap-add gives N = 2048 and step 1024, overlap-save N = 4096, overlap 3072 and step 1024.
// bResponseReady stays false and the size-L transform is not set up, so the response setters and
// getters throw on such a filter.
template <typename T>
bool clFilter::InitializeImpulseT(const T *pImpulse, long lLength, Convolution_e eMethod)
{
    ReleaseBuffers();
    eConvolution = eMethod;
    if (pImpulse == nullptr || lLength <= 0)
        return false;
    const long lP = clDSPOp::ToPowerOfTwo(lLength);
    if (lP > (1L << 56))
        throw std::range_error("clFilter::InitializeImpulse(): impulse too long");
    long lN = (eMethod == CONVOLUTION_OVERLAP_ADD) ? 2 * lP : 4 * lP;
    // Short impulses still get a transform of 64 points: lP = 16 under overlap-add would give 32,
    // and is raised to 64 with overlap and step 32.
    if (lN < 64)
        lN = 64;
    lFFTSize = lN;
    // The block length equals the transform size here, unlike in InitializeT, so GetKernel returns
    // all N taps of an impulse filter.
    lBlockLen = lN;
    lHalfSize = lN / 2;
    lRespBins = lSpecBins = lHalfSize + 1;
    lOverlap = (eMethod == CONVOLUTION_OVERLAP_ADD) ? lHalfSize : 3 * (lN / 4);
    lStep = lN - lOverlap;
    bDouble = std::is_same_v<T, double>;

    filter_block<T>(Overlap, lOverlap);
    filter_block<T>(Work, lFFTSize);
    filter_block<T>(Spectrum, 2 * lSpecBins);
    filter_block<T>(WorkSpectrum, 2 * lSpecBins);
    // Window is borrowed as scratch for the padded impulse and freed once the spectrum exists.
    // Zeroing all N samples first supplies the padding behind the lLength copied ones.
    T *pScratch = filter_block<T>(Window, lFFTSize);
    pDSP->Zero(pScratch, lFFTSize);
    pDSP->Copy(pScratch, pImpulse, lLength);
    pDSP->FFTInitialize(lFFTSize, true);
    // TransformKernel below checks this flag.
    bReady = true;
    // Unscaled: the 2/N of each block's forward transform and the unscaled
    // inverse then give exactly the linear convolution.
    TransformKernel(pScratch, true);
    Window.Free();
    Overlap.Zero();
    InBuf.Release();
    OutBuf.Release();
    return true;
}

bool clFilter::InitializeImpulse(const float *pfImpulse, long lLength, Convolution_e eMethod)
{
    return InitializeImpulseT(pfImpulse, lLength, eMethod);
}

bool clFilter::InitializeImpulse(const double *pdImpulse, long lLength, Convolution_e eMethod)
{
    return InitializeImpulseT(pdImpulse, lLength, eMethod);
}

// Reads N samples, so callers pad shorter kernels with zeros, and replaces the whole kernel
// spectrum. The response set-up is not required, because impulse filters come through here too.
template <typename T>
void clFilter::TransformKernelT(const T *pKernel, bool bRaw)
{
    CheckReady<T>("TransformKernel", false);
    tFilterCplx<T> *spSpec = static_cast<tFilterCplx<T> *>(Spectrum.GetData());
    if (bRaw)
        pDSP->FFTForwardRaw(spSpec, pKernel);
    else
        pDSP->FFTForwardCopy(spSpec, pKernel);
}

void clFilter::TransformKernel(const float *pfKernel, bool bRaw) { TransformKernelT(pfKernel, bRaw); }
void clFilter::TransformKernel(const double *pdKernel, bool bRaw) { TransformKernelT(pdKernel, bRaw); }

// Turns the first L/2 + 1 bins of Spectrum into the final kernel. Input and result share that
// buffer: the inverse reads the response before TransformKernel writes N/2 + 1 kernel bins over
// it, so the bins must be filled afresh before another call.
template <typename T>
void clFilter::ApplyResponse()
{
    clDSPAlloc Temp;
    T *pTemp = filter_block<T>(Temp, lBlockLen);
    T *pWork = static_cast<T *>(Work.GetData());
    const long lHalfL = lBlockLen / 2;
    // Clears all N samples because the copies below fill L of them; the rest must be zero padding
    // for the size-N transform.
    pDSP->Zero(pWork, lFFTSize);
    pDSPBlock->FFTInverse(pTemp, static_cast<const tFilterCplx<T> *>(Spectrum.GetData()));
    // Rotating by L/2 centres the zero-phase kernel: linear phase, delay L/2.
    pDSP->Copy(pWork, pTemp + lHalfL, lBlockLen - lHalfL);
    // For L = 8, samples 4..7 land at 0..3 and samples 0..3 at 4..7, which puts time zero at index
    // 4, the middle of the window.
    pDSP->Copy(pWork + (lBlockLen - lHalfL), pTemp, lHalfL);
    pDSP->Mul(pWork, static_cast<const T *>(Window.GetData()), lBlockLen);
    TransformKernel(pWork, false);
}

template <typename T>
void clFilter::SetResponseT(const T *pMagnitudes)
{
    CheckReady<T>("SetResponse", true);
    tFilterCplx<T> *spSpec = static_cast<tFilterCplx<T> *>(Spectrum.GetData());
    // Zero imaginary parts give a zero-phase response, which ApplyResponse relies on when it
    // centres the kernel.
    for (long k = 0; k < lRespBins; k++)
        spSpec[k] = tFilterCplx<T>{pMagnitudes[k], 0};
    ApplyResponse<T>();
}

void clFilter::SetResponse(const float *pfMagnitudes) { SetResponseT(pfMagnitudes); }
void clFilter::SetResponse(const double *pdMagnitudes) { SetResponseT(pdMagnitudes); }

void clFilter::SetFlatResponse()
{
    // An uninitialised filter takes the float branch, where CheckReady throws.
    if (bReady && bDouble)
    {
        CheckReady<double>("SetFlatResponse", true);
        pDSP->Set(static_cast<stDCplx *>(Spectrum.GetData()), lRespBins, stDCplx{1, 0});
        ApplyResponse<double>();
    }
    else
    {
        CheckReady<float>("SetFlatResponse", true);
        pDSP->Set(static_cast<stSCplx *>(Spectrum.GetData()), lRespBins, stSCplx{1, 0});
        ApplyResponse<float>();
    }
}

template <typename T>
void clFilter::SetComplexResponseT(const T *pBins, bool bWindow)
{
    CheckReady<T>("SetComplexResponse", true);
    T *pWork = static_cast<T *>(Work.GetData());
    pDSP->Zero(pWork, lFFTSize);
    // The inverse fills the first L samples and the cleared rest stays as padding. Without the
    // rotation of ApplyResponse, the phase of the bins decides where the kernel lies in time.
    pDSPBlock->FFTInverse(pWork, reinterpret_cast<const tFilterCplx<T> *>(pBins));
    if (bWindow)
        pDSP->Mul(pWork, static_cast<const T *>(Window.GetData()), lBlockLen);
    TransformKernel(pWork, false);
}

void clFilter::SetComplexResponse(const float *pfBins, bool bWindow) { SetComplexResponseT(pfBins, bWindow); }
void clFilter::SetComplexResponse(const double *pdBins, bool bWindow) { SetComplexResponseT(pdBins, bWindow); }

// Goes back from the kernel spectrum to N samples in Work, then forward at size L. The result goes
// to spTarget when given, otherwise to pBins as interleaved pairs, so one of them must be
// non-null.
template <typename T>
void clFilter::GetComplexResponseT(T *pBins, tFilterCplx<T> *spTarget)
{
    T *pWork = static_cast<T *>(Work.GetData());
    pDSP->FFTInverse(pWork, static_cast<const tFilterCplx<T> *>(Spectrum.GetData()));
    // Only the first L samples of the kernel are seen.
    pDSPBlock->FFTForward(spTarget != nullptr ? spTarget : reinterpret_cast<tFilterCplx<T> *>(pBins), pWork);
}

long clFilter::GetKernel(double *pdKernel)
{
    CheckReady<double>("GetKernel", false);
    // A block is the unscaled inverse of its scaled spectrum times this
    // one: convolution with the inverse of this spectrum, scaled once more.
    clDSPAlloc Temp;
    // The inverse yields N samples, more than the caller's lBlockLen, so it needs a buffer of its
    // own.
    double *pdTemp = filter_block<double>(Temp, lFFTSize);
    pDSP->FFTInverse(pdTemp, static_cast<const stDCplx *>(Spectrum.GetData()));
    pDSP->Copy(pdKernel, pdTemp, lBlockLen);
    pDSP->Mul(pdKernel, lBlockLen, pDSP->FFTGetScale());
    return lBlockLen;
}

void clFilter::GetComplexResponse(float *pfBins)
{
    CheckReady<float>("GetComplexResponse", true);
    GetComplexResponseT<float>(pfBins, nullptr);
}

void clFilter::GetComplexResponse(double *pdBins)
{
    CheckReady<double>("GetComplexResponse", true);
    GetComplexResponseT<double>(pdBins, nullptr);
}

void clFilter::GetResponse(float *pfValues)
{
    CheckReady<float>("GetResponse", true);
    // WorkSpectrum serves as scratch and its content is lost. Its N/2 + 1 bins are enough for the
    // L/2 + 1 written.
    stSCplx *spBins = static_cast<stSCplx *>(WorkSpectrum.GetData());
    GetComplexResponseT<float>(nullptr, spBins);
    for (long k = 0; k < lRespBins; k++)
        pfValues[k] = spBins[k].R;
}

void clFilter::GetResponse(double *pdValues)
{
    CheckReady<double>("GetResponse", true);
    stDCplx *spBins = static_cast<stDCplx *>(WorkSpectrum.GetData());
    GetComplexResponseT<double>(nullptr, spBins);
    for (long k = 0; k < lRespBins; k++)
        pdValues[k] = spBins[k].R;
}

void clFilter::PrepareTaper()
{
    if (bReady && bDouble)
    {
        CheckReady<double>("PrepareTaper", false);
        double *pd = filter_block<double>(Taper, lFFTSize);
        pDSP->WinTukey(pd, lFFTSize, static_cast<double>(lOverlap) / static_cast<double>(lFFTSize));
    }
    else
    {
        CheckReady<float>("PrepareTaper", false);
        float *pf = filter_block<float>(Taper, lFFTSize);
        pDSP->WinTukey(pf, lFFTSize, static_cast<float>(lOverlap) / static_cast<float>(lFFTSize));
    }
}

bool clFilter::IsOffload() { return false; }

// The header only declares this template, so these instantiations let other translation units link
// to it.
template void clFilter::ApplyResponse<float>();
template void clFilter::ApplyResponse<double>();
