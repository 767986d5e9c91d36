/*
 * Changes a sample rate by a whole ratio with one FFT filter that runs at the higher of the two
 * rates. The decimator filters first and then keeps one sample in each group of lRatio; the
 * interpolator spreads the samples out with zeros, filters, and scales the result. Both share the
 * filter, the ratio and the bInitialized flag of the base class, so Initialize must succeed before
 * Put or Get, which throw otherwise. Put feeds the filter and Get drains it, each through a
 * template that serves float and double alike.
 */
#include "dsp/rate/FFTMultiRate.h"

#include <stdexcept>
#include <type_traits>

#include "dsp/rate/Factories.h"
#include "dsp/rate/StageBuffers.h"

namespace
{

// Band edges around 1 / ratio and the attenuation, in each form's precision
// (the double form keeps the float constants widened, as stored designs did).
template <typename T>
struct stFFTStageConsts;

// The edges lie 5% to either side of 1 / ratio: at ratio 4 about 0.2375 and 0.2625.
template <>
struct stFFTStageConsts<double>
{
    static constexpr double kPass = 0.9499999992549419;
    static constexpr double kStop = 1.050000000745058;
    static constexpr double kAttenuation = 144.49000549316406;
};

template <>
struct stFFTStageConsts<float>
{
    static constexpr float kPass = 0.95f;
    static constexpr float kStop = 1.05f;
    static constexpr float kAttenuation = 144.49f;
};

}  // namespace

clFFTMultiRate::clFFTMultiRate() : bInitialized(false), lRatio(1), lFilterSize(0), pFilter(filter_new()) {}

clFFTMultiRate::~clFFTMultiRate()
{
    if (bInitialized)
        pFilter->Uninitialize();
    bInitialized = false;
}

// The pointer type picks the precision of the constants and the design, even when lLength <= 0
// leaves the response unread.
bool clFFTMultiRate::Initialize(long lRatio_, long lLength, const double *pdResponse, bool bHighBand)
{
    return InitializeT(lRatio_, lLength, pdResponse, bHighBand);
}

bool clFFTMultiRate::Initialize(long lRatio_, long lLength, const float *pfResponse, bool bHighBand)
{
    return InitializeT(lRatio_, lLength, pfResponse, bHighBand);
}

template <typename T>
bool clFFTMultiRate::InitializeT(long lRatio_, long lLength, const T *pResponse, bool bHighBand)
{
    using K = stFFTStageConsts<T>;
    // The old set-up goes first, so a refused call, even one for a ratio below 2, leaves the stage
    // uninitialized rather than running on its former filter.
    if (bInitialized)
    {
        pFilter->Uninitialize();
        bInitialized = false;
    }
    if (lRatio_ < 2)
        return false;
    // The sign of lLength selects the path: positive takes that many values from pResponse, zero
    // or negative designs the filter from the band edges.
    lFilterSize = (lLength < 0) ? -lLength : lLength;
    lRatio = lRatio_;
    const T Inverse = T(1) / static_cast<T>(lRatio_);
    bool bReady;
    if (lLength > 0)
    {
        bReady = pFilter->Initialize(lFilterSize, pResponse, clFilter::WINDOW_KAISER_BESSEL,
            clFilter::CONVOLUTION_OVERLAP_ADD, T(0.75), T(7));
        if (bReady)
        {
            // A supplied response has a single cutoff, the lower edge, for both band types: 0.95 /
            // 4 = 0.2375 at ratio 4.
            T Cutoff = K::kPass * Inverse;
            if (bHighBand)
                pFilter->MakeHighpass(&Cutoff);
            else
                pFilter->MakeLowpass(&Cutoff, false);
        }
    }
    else if (bHighBand)
        bReady = pFilter->DesignHighpass(K::kStop * Inverse, K::kPass * Inverse, K::kAttenuation, T(0.75));
    else
        bReady = pFilter->DesignLowpass(K::kPass * Inverse, K::kStop * Inverse, K::kAttenuation, T(0.75));
    // A filter that refused its set-up would throw on the first block; the
    // stage reports it here instead, so a chain can refuse the whole plan.
    if (!bReady)
    {
        // bInitialized is still false here, so the destructors would skip this release.
        pFilter->Uninitialize();
        return false;
    }
    bInitialized = true;
    return true;
}

void clFFTMultiRate::Uninitialize()
{
    pFilter->Uninitialize();
    bInitialized = false;
}

void clFFTMultiRate::Reset() { pFilter->Reset(); }

bool clFFTMultiRate::IsOffload() { return pFilter->IsOffload(); }

// ---- decimator ----

clFFTDecimator::clFFTDecimator() : pDSP(dspop_new()) {}

clFFTDecimator::~clFFTDecimator()
{
    WorkBuf.Free();
    // This clears bInitialized, which keeps the base destructor from uninitializing the filter a
    // second time.
    if (bInitialized)
        clFFTMultiRate::Uninitialize();
}

void clFFTDecimator::Uninitialize()
{
    WorkBuf.Free();
    clFFTMultiRate::Uninitialize();
}

template <typename T>
void clFFTDecimator::PutT(const T *pSrc, long lCount)
{
    if (!bInitialized)
        throw std::runtime_error("clFFTDecimator::Put(): !bInitialized");
    pFilter->Put(pSrc, lCount);
}

template <typename T>
bool clFFTDecimator::GetT(T *pDst, long lCount)
{
    if (!bInitialized)
        throw std::runtime_error("clFFTDecimator::Get(): !bInitialized");
    // lCount is in low-rate samples: 256 of them at ratio 4 need 1024 filtered ones.
    const long lHigh = rate_stage::ScaledCount(lCount, lRatio, "clFFTDecimator::Get(): lCount out of range");
    T *pWork = rate_stage::SizeWork<T>(WorkBuf, lHigh);
    // Until the filter can deliver the full lHigh samples, pDst stays unwritten.
    if (!pFilter->Get(pWork, lHigh))
        return false;
    // The count passed is that of the source, as it is for Interpolate below.
    pDSP->Decimate(pDst, pWork, lRatio, lHigh);
    return true;
}

// Rounds down, since an incomplete group yields no sample: 1023 filtered values at ratio 4 count
// as 255.
long clFFTDecimator::Available() const { return bInitialized ? pFilter->GetOutputCount() / lRatio : 0; }

void clFFTDecimator::Put(const float *pfSrc, long lCount) { PutT(pfSrc, lCount); }
void clFFTDecimator::Put(const double *pdSrc, long lCount) { PutT(pdSrc, lCount); }
bool clFFTDecimator::Get(float *pfDst, long lCount) { return GetT(pfDst, lCount); }
bool clFFTDecimator::Get(double *pdDst, long lCount) { return GetT(pdDst, lCount); }

// ---- interpolator ----

clFFTInterpolator::clFFTInterpolator() : pDSP(dspop_new()) {}

clFFTInterpolator::~clFFTInterpolator()
{
    WorkBuf.Free();
    if (bInitialized)
        clFFTMultiRate::Uninitialize();
}

void clFFTInterpolator::Uninitialize()
{
    WorkBuf.Free();
    clFFTMultiRate::Uninitialize();
}

template <typename T>
void clFFTInterpolator::PutT(const T *pSrc, long lCount)
{
    if (!bInitialized)
        throw std::runtime_error("clFFTInterpolator::Put(): !bInitialized");
    // The filter has to see the zeros too, so 256 input samples at ratio 4 enter it as 1024.
    const long lHigh = rate_stage::ScaledCount(lCount, lRatio, "clFFTInterpolator::Put(): lCount out of range");
    T *pWork = rate_stage::SizeWork<T>(WorkBuf, lHigh);
    pDSP->Interpolate(pWork, pSrc, lRatio, lCount);
    pFilter->Put(pWork, lHigh);
}

template <typename T>
bool clFFTInterpolator::GetT(T *pDst, long lCount)
{
    if (!bInitialized)
        throw std::runtime_error("clFFTInterpolator::Get(): !bInitialized");
    // Here lCount is already in high-rate samples and need not be a multiple of the ratio.
    if (!pFilter->Get(pDst, lCount))
        return false;
    // Zero stuffing spread each sample's energy over ratio samples.
    pDSP->Mul(pDst, lCount, static_cast<T>(lRatio));
    return true;
}

// Counted at the high rate, hence no division by lRatio.
long clFFTInterpolator::Available() const { return bInitialized ? pFilter->GetOutputCount() : 0; }

void clFFTInterpolator::Put(const float *pfSrc, long lCount) { PutT(pfSrc, lCount); }
void clFFTInterpolator::Put(const double *pdSrc, long lCount) { PutT(pdSrc, lCount); }
bool clFFTInterpolator::Get(float *pfDst, long lCount) { return GetT(pfDst, lCount); }
bool clFFTInterpolator::Get(double *pdDst, long lCount) { return GetT(pdDst, lCount); }
