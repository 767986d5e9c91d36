// clFilter: block convolution of the stream, overlap-add and overlap-save.
#include "dsp/filter/Filter.h"

#include <string>

#include "base/Exception.h"

// Queues the input in InBuf, then turns as many whole blocks as it holds into output in OutBuf; a
// remainder waits there for the next call, so lCount need not match the block size. A caller's own
// spectrum is accepted for overlap-save only.
template <typename T>
void clFilter::PutT(const T *pInput, long lCount, const T *pSpectrum, bool bOwnKernel)
{
    // The method is checked first, so a refused call takes no input.
    if (bOwnKernel ? (eConvolution != CONVOLUTION_OVERLAP_SAVE && eConvolution != CONVOLUTION_OVERLAP_ADD)
                   : (eConvolution != CONVOLUTION_OVERLAP_SAVE))
        throw clXFilter("clFilter::Put(): unsupported convolution type");
    CheckReady<T>("Put", false);
    using C = tFilterCplx<T>;
    InBuf.Put(pInput, lCount);
    T *pWork = static_cast<T *>(Work.GetData());
    T *pOverlap = static_cast<T *>(Overlap.GetData());
    C *spWork = static_cast<C *>(WorkSpectrum.GetData());
    const C *spKernel = bOwnKernel ? static_cast<const C *>(Spectrum.GetData())
                                   : reinterpret_cast<const C *>(pSpectrum);
    if (eConvolution == CONVOLUTION_OVERLAP_ADD)
    {
        const long lH = lHalfSize;
        while (InBuf.Get(pWork, lH))
        {
            // The upper part must be cleared for every block, since Work still holds the previous
            // inverse transform.
            pDSP->Zero(pWork + lH, lFFTSize - lH);
            pDSP->FFTForward(spWork, pWork);
            pDSP->Mul(spWork, spKernel, lSpecBins);
            pDSP->FFTInverse(pWork, spWork);
            // The tail carried from the previous block is added before the new tail replaces it;
            // swapping the two steps would lose it.
            pDSP->Add(pWork, pOverlap, lH);
            pDSP->Copy(pOverlap, pWork + lH, lH);
            OutBuf.Put(pWork, lH);
        }
    }
    else
    {
        const long lM = lOverlap, lS = lStep;
        while (InBuf.Get(pWork + lM, lS))
        {
            // History goes in first: with lM = 4 and lS = 2, the four samples kept from pWork + 2
            // include two that this copy has just placed.
            pDSP->Copy(pWork, pOverlap, lM);
            // The newest M samples are kept before the transform overwrites Work.
            pDSP->Copy(pOverlap, pWork + lS, lM);
            pDSP->FFTForward(spWork, pWork);
            pDSP->Mul(spWork, spKernel, lSpecBins);
            pDSP->FFTInverse(pWork, spWork);
            // With lM = 4 and lS = 12, samples 2 to 13 of the block are emitted.
            OutBuf.Put(pWork + lM / 2, lS);
        }
    }
}

void clFilter::Put(const float *pfInput, long lCount) { PutT(pfInput, lCount, static_cast<const float *>(nullptr), true); }
void clFilter::Put(const double *pdInput, long lCount) { PutT(pdInput, lCount, static_cast<const double *>(nullptr), true); }
void clFilter::Put(const float *pfInput, long lCount, const float *pfSpectrum) { PutT(pfInput, lCount, pfSpectrum, false); }
void clFilter::Put(const double *pdInput, long lCount, const double *pdSpectrum) { PutT(pdInput, lCount, pdSpectrum, false); }

bool clFilter::Get(float *pfOutput, long lCount)
{
    if (bReady && bDouble)
        throw clXFilter("clFilter::Get(): sample type differs from the initialization");
    return OutBuf.Get(pfOutput, lCount);
}

bool clFilter::Get(double *pdOutput, long lCount)
{
    if (bReady && !bDouble)
        throw clXFilter("clFilter::Get(): sample type differs from the initialization");
    return OutBuf.Get(pdOutput, lCount);
}

// The same count that PutT takes from InBuf for each block.
long clFilter::GetInputBlockSize() { return (eConvolution == CONVOLUTION_OVERLAP_ADD) ? lHalfSize : lStep; }

void clFilter::Reset()
{
    // With Overlap zeroed, the next block starts as if silence had gone before; unprocessed input
    // and unread output are dropped.
    Overlap.Zero();
    InBuf.Release();
    OutBuf.Release();
}
