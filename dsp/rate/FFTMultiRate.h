// Rate change of one channel by an integer ratio with an FFT block-convolution
// lowpass (or, for the upper band, highpass) as the anti-alias or anti-image
// filter. clFFTMultiRate owns and designs the filter, clFFTDecimator filters
// and keeps every ratio-th sample, clFFTInterpolator stuffs zeros, filters and
// restores the gain. The filter comes from filter_new, so a stage runs on a GPU
// whenever the factory hands out the GPU filter.
//
// A stage works in the precision of the Initialize form that set it up (the
// type of the response pointer chooses it) and is then fed only that type.
#pragma once

#include <memory>

#include "base/Alloc.h"
#include "dsp/core/DSPOp.h"
#include "dsp/filter/Filter.h"

class clFFTMultiRate
{
public:
    clFFTMultiRate();
    virtual ~clFFTMultiRate();
    clFFTMultiRate(const clFFTMultiRate &) = delete;
    clFFTMultiRate &operator=(const clFFTMultiRate &) = delete;

    // lLength > 0: a block-convolution filter of that block length (a power
    // of two, 2 or more) with a brick-wall 0/1 response at 0.95 / lRatio under
    // a Kaiser-Bessel window (alpha 7); the response given is replaced.
    // lLength <= 0: a Kaiser-method design whose transition band is centred
    // on 1 / lRatio and which sizes itself. False, leaving the stage
    // uninitialised, for a ratio below 2 or when the filter refuses the
    // set-up (a block length that is no power of two, for one).
    bool Initialize(long lRatio, long lLength, const double *pdResponse, bool bHighBand);
    bool Initialize(long lRatio, long lLength, const float *pfResponse, bool bHighBand);
    virtual void Uninitialize();
    // The filter forgets its history and buffered samples; the design stays.
    virtual void Reset();
    bool IsOffload();

    bool IsInitialized() const { return bInitialized; }
    // Samples the filter turns over at a time (its output comes in such
    // steps, at the high rate); 0 before Initialize.
    long Granularity() { return bInitialized ? pFilter->GetInputBlockSize() : 0; }
    long GetRatio() const { return lRatio; }
    long GetFilterSize() const { return lFilterSize; }
    clFilter &GetFilter() { return *pFilter; }

protected:
    template <typename T>
    bool InitializeT(long lRatio, long lLength, const T *pResponse, bool bHighBand);

    bool bInitialized;
    long lRatio;
    long lFilterSize;
    std::unique_ptr<clFilter> pFilter;
};

class clFFTDecimator : public clFFTMultiRate
{
public:
    clFFTDecimator();
    ~clFFTDecimator() override;

    void Uninitialize() override;
    // Input at the high rate.
    void Put(const float *pfSrc, long lCount);
    void Put(const double *pdSrc, long lCount);
    // lCount samples at the low rate; false, with nothing written, while the
    // filter has fewer than lCount × ratio samples ready.
    bool Get(float *pfDst, long lCount);
    bool Get(double *pdDst, long lCount);
    // Output samples a Get could take now.
    long Available() const;

protected:
    template <typename T>
    void PutT(const T *pSrc, long lCount);
    template <typename T>
    bool GetT(T *pDst, long lCount);

    clDSPAlloc WorkBuf;
    std::unique_ptr<clDSPOp> pDSP;
};

class clFFTInterpolator : public clFFTMultiRate
{
public:
    clFFTInterpolator();
    ~clFFTInterpolator() override;

    void Uninitialize() override;
    // Input at the low rate.
    void Put(const float *pfSrc, long lCount);
    void Put(const double *pdSrc, long lCount);
    // lCount samples at the high rate; false, with nothing written, while
    // fewer are ready.
    bool Get(float *pfDst, long lCount);
    bool Get(double *pdDst, long lCount);
    // Output samples a Get could take now.
    long Available() const;

protected:
    template <typename T>
    void PutT(const T *pSrc, long lCount);
    template <typename T>
    bool GetT(T *pDst, long lCount);

    clDSPAlloc WorkBuf;
    std::unique_ptr<clDSPOp> pDSP;
};
