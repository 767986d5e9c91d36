// dsp/filter: clDSPOp's FIR and IIR families and filter designs, the FFT
// block-convolution filter clFilter with its stream and designs, and the
// re-blocking buffer clReBuffer. May use dsp/core/, dsp/fft/ and dsp/window/.
//
// FFT block-convolution filter for one channel. The kernel is held as its
// spectrum; the stream is cut into blocks that are transformed, multiplied
// bin by bin and transformed back, joined by overlap-save or overlap-add. The
// kernel comes from a magnitude response (made linear-phase under a window),
// a complex half spectrum, a measured impulse response, or one of the designs
// and response builders. Put takes input of any length, Get hands out output
// of any length once whole blocks are filtered. One object works in the
// precision (float or double) of the form that initialised it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "base/Alloc.h"
#include "base/Exception.h"
#include "dsp/core/DSPOp.h"
#include "dsp/core/DSPTypes.h"
#include "dsp/filter/ReBuffer.h"

// Complex sample of the filter's precision.
template <typename T>
using tFilterCplx = std::conditional_t<std::is_same_v<T, float>, stSCplx, stDCplx>;

class clFilter
{
public:
    enum Convolution_e : int32_t
    {
        CONVOLUTION_NONE = 0,
        CONVOLUTION_OVERLAP_SAVE = 1,
        CONVOLUTION_OVERLAP_ADD = 2
    };
    // Window kinds of Initialize.
    enum : int
    {
        WINDOW_RECTANGULAR = 0,
        WINDOW_KAISER = 1,           // parameter: beta
        WINDOW_KAISER_BESSEL = 2,    // parameter: alpha (beta = pi alpha)
        WINDOW_DOLPH_CHEBYSHEV = 3   // parameter: side-lobe ratio (linear)
    };

    // Spectrum of the N kernel samples into the kernel spectrum: unscaled when
    // bRaw, otherwise scaled by 2/N.
    virtual void TransformKernel(const float *pfKernel, bool bRaw);
    virtual void TransformKernel(const double *pdKernel, bool bRaw);

    clFilter();
    virtual ~clFilter();
    clFilter(const clFilter &) = delete;
    clFilter &operator=(const clFilter &) = delete;

    // Block length L (a power of two, 2 or more); the response is null (flat)
    // or L/2 + 1 magnitudes. False for an unknown window kind, a block length
    // that is no power of two of 2 or more, or an overlap that leaves no new
    // input per overlap-save block.
    virtual bool Initialize(long lBlockLen, const float *pfResponse, int iWindowKind, Convolution_e eMethod,
        float fOverlap, float fWindowParam);
    virtual bool Initialize(long lBlockLen, const double *pdResponse, int iWindowKind, Convolution_e eMethod,
        double dOverlap, double dWindowParam);
    // The impulse response is the kernel, unscaled and without delay. False
    // for a null or empty impulse.
    virtual bool InitializeImpulse(const float *pfImpulse, long lLength, Convolution_e eMethod);
    virtual bool InitializeImpulse(const double *pdImpulse, long lLength, Convolution_e eMethod);
    // Flat response, Dolph-Chebyshev window at 2^-24, overlap-add.
    virtual bool InitializeFloat(long lBlockLen);
    virtual bool InitializeDouble(long lBlockLen);
    // Kaiser-method designs sized from the band edges (1 = Nyquist).
    virtual bool DesignLowpass(float fPassEdge, float fStopEdge, float fAttenuation, float fOverlap);
    virtual bool DesignLowpass(double dPassEdge, double dStopEdge, double dAttenuation, double dOverlap);
    virtual bool DesignHighpass(float fPassEdge, float fStopEdge, float fAttenuation, float fOverlap);
    virtual bool DesignHighpass(double dPassEdge, double dStopEdge, double dAttenuation, double dOverlap);
    virtual void Uninitialize();
    // Magnitudes of L/2 + 1 bins: a linear-phase kernel of L taps.
    virtual void SetResponse(const float *pfMagnitudes);
    virtual void SetResponse(const double *pdMagnitudes);
    // L/2 + 1 complex bins (interleaved): a kernel that starts at time 0.
    virtual void SetComplexResponse(const float *pfBins, bool bWindow);
    virtual void SetComplexResponse(const double *pdBins, bool bWindow);
    virtual void GetResponse(float *pfValues);
    virtual void GetResponse(double *pdValues);
    virtual void GetComplexResponse(float *pfBins);
    virtual void GetComplexResponse(double *pdBins);
    // The kernel the filter convolves with, in the time domain: its first
    // lBlockLen taps (a designed kernel has no more), tap 0 weighing the
    // newest sample, written to pdKernel; returns the count. Double filters.
    long GetKernel(double *pdKernel);
    // New input samples one block consumes.
    virtual long GetInputBlockSize();
    // Filtered samples waiting to be taken by Get.
    long GetOutputCount() const { return OutBuf.GetCount(); }
    // Back to silence; the kernel stays.
    virtual void Reset();
    virtual void Put(const float *pfInput, long lCount);
    virtual void Put(const double *pdInput, long lCount);
    // Overlap-save with the caller's kernel spectrum (K complex values).
    virtual void Put(const float *pfInput, long lCount, const float *pfSpectrum);
    virtual void Put(const double *pdInput, long lCount, const double *pdSpectrum);
    // False, with nothing taken, while fewer than lCount samples are filtered.
    virtual bool Get(float *pfOutput, long lCount);
    virtual bool Get(double *pdOutput, long lCount);
    virtual bool IsOffload();

    // ---- designs and response builders (need an initialised filter) ----
    static float KaiserBeta(float fAttenuation);
    static double KaiserBeta(double dAttenuation);
    // Normalised frequencies (1 = Nyquist) or Hz with the sample rate; the
    // bin edges used are written back. Frequencies outside the band are
    // clamped to it.
    void MakeLowpass(float *pfCutoff, bool bZeroDC);
    void MakeLowpass(double *pdCutoff, bool bZeroDC);
    void MakeLowpass(float *pfCutoffHz, bool bZeroDC, float fSampleRate);
    void MakeLowpass(double *pdCutoffHz, bool bZeroDC, double dSampleRate);
    void MakeHighpass(float *pfCutoff);
    void MakeHighpass(double *pdCutoff);
    void MakeHighpass(float *pfCutoffHz, float fSampleRate);
    void MakeHighpass(double *pdCutoffHz, double dSampleRate);
    void MakeBandpass(float *pfLow, float *pfHigh);
    void MakeBandpass(double *pdLow, double *pdHigh);
    void MakeBandpass(float *pfLowHz, float *pfHighHz, float fSampleRate);
    void MakeBandpass(double *pdLowHz, double *pdHighHz, double dSampleRate);
    void MakeBandstop(float *pfLow, float *pfHigh);
    void MakeBandstop(double *pdLow, double *pdHigh);
    void MakeBandstop(float *pfLowHz, float *pfHighHz, float fSampleRate);
    void MakeBandstop(double *pdLowHz, double *pdHighHz, double dSampleRate);
    void DesignPink(float fSampleRate);
    void DesignPink(double dSampleRate);
    void DesignBrown(float fSampleRate);
    void DesignBrown(double dSampleRate);
    void DesignPreEmphasis(float fSampleRate);
    void DesignPreEmphasis(double dSampleRate);
    void DesignDeEmphasis(float fSampleRate);
    void DesignDeEmphasis(double dSampleRate);
    // In the precision of the last initialisation.
    void SetFlatResponse();
    void PrepareTaper();

    // ---- read-outs ----
    Convolution_e GetConvolution() const { return eConvolution; }
    long GetBlockLen() const { return lBlockLen; }
    long GetFFTSize() const { return lFFTSize; }
    long GetHalfSize() const { return lHalfSize; }
    long GetOverlap() const { return lOverlap; }
    long GetStep() const { return lStep; }
    long GetRespBins() const { return lRespBins; }
    long GetSpecBins() const { return lSpecBins; }
    bool IsDouble() const { return bDouble; }
    const clDSPAlloc &GetTaper() const { return Taper; }

protected:
    // Kernel from the first R bins of Spectrum (linear phase, windowed).
    template <typename T>
    void ApplyResponse();
    void ReleaseBuffers();

    template <typename T>
    bool InitializeT(long lBlockLen, const T *pResponse, int iWindowKind, Convolution_e eMethod, T Overlap,
        T WindowParam);
    template <typename T>
    bool InitializeImpulseT(const T *pImpulse, long lLength, Convolution_e eMethod);
    template <typename T>
    void TransformKernelT(const T *pKernel, bool bRaw);
    template <typename T>
    void SetResponseT(const T *pMagnitudes);
    template <typename T>
    void SetComplexResponseT(const T *pBins, bool bWindow);
    template <typename T>
    void GetComplexResponseT(T *pBins, tFilterCplx<T> *spTarget);
    template <typename T>
    void PutT(const T *pInput, long lCount, const T *pSpectrum, bool bOwnKernel);
    template <typename T>
    bool DesignT(T PassEdge, T StopEdge, T Attenuation, T Overlap, bool bHighpass);
    template <typename T>
    void BandT(T *pLow, T *pHigh, int iKind, bool bZeroDC);
    template <typename T>
    void SlopeT(T SampleRate, int iKind);

    // Throws clXFilter unless the filter is ready in precision T (and, with
    // bResponse, has the block-length transform that responses need).
    template <typename T>
    void CheckReady(const char *cpMethod, bool bResponse) const;

    Convolution_e eConvolution;
    long lBlockLen;
    long lFFTSize;
    long lHalfSize;
    long lOverlap;
    long lStep;
    long lRespBins;
    long lSpecBins;
    std::unique_ptr<clDSPOp> pDSP;
    std::unique_ptr<clDSPOp> pDSPBlock;
    clDSPAlloc Window;
    clDSPAlloc Taper;
    clDSPAlloc Overlap;
    clDSPAlloc Work;
    clDSPAlloc Spectrum;
    clDSPAlloc WorkSpectrum;
    clReBuffer InBuf;
    clReBuffer OutBuf;
    // Set by a successful initialisation: the precision it used, and whether
    // the response operations have their window and size-L transform.
    bool bReady;
    bool bResponseReady;
    bool bDouble;
};

template <typename T>
void clFilter::CheckReady(const char *cpMethod, bool bResponse) const
{
    if (!bReady)
        throw clXFilter(std::string("clFilter::") + cpMethod + "(): filter not initialized");
    if (bDouble != std::is_same_v<T, double>)
        throw clXFilter(std::string("clFilter::") + cpMethod + "(): sample type differs from the initialization");
    if (bResponse && !bResponseReady)
        throw clXFilter(std::string("clFilter::") + cpMethod + "(): no response set-up for an impulse response");
}
