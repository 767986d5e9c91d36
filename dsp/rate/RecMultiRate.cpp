#include "dsp/rate/RecMultiRate.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "dsp/rate/StageBuffers.h"

namespace
{

template <bool bDecimate>
std::string ChainMethod(const char *cpMethod)
{
    return std::string(bDecimate ? "clRecDecimator::" : "clRecInterpolator::") + cpMethod;
}

}  // namespace

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::clRecChain()
    : bInitialized(false), eStage(REC_STAGE_FFT), lRatio(1), lFilterSize(0), lStages(0), lBlockSize(0),
      lReserve(0), bStarted(false), bHighBand{}, aFactor{}
{
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::~clRecChain()
{
    if (bInitialized)
        Uninitialize();
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
template <typename F>
auto clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::WithStages(F &&Func)
{
    switch (eStage)
    {
    case REC_STAGE_FFT: return Func(FFTStage_);
    case REC_STAGE_IIR: return Func(IIRStage_);
    default: return Func(FIRStage_);
    }
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
long clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::FFTReserve()
{
    // Stage k's output lags by less than its filter's step plus one group of
    // its ratio; up an interpolator that lag grows by every later factor.
    long lTotal = 1;
    for (long k = 0; k < lStages; k++)
    {
        long lLag = FFTStage_[k].Granularity() + aFactor[k];
        if (!bDecimate)
            for (long j = k + 1; j < lStages; j++)
                lLag *= aFactor[j];
        lTotal += lLag;
    }
    return lTotal;
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
long clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::GetFrameDelay() const
{
    if (bInitialized && bComposed)
        return bDecimate ? Composed.GetFrameDelay() / lRatio : Composed.GetFrameDelay() * lRatio;
    if (!bInitialized || (eStage != REC_STAGE_FIR && eStage != REC_STAGE_FIR_MINPHASE))
        return 0;
    // Stage k's delay in its input samples, carried to the output rate.
    long lTotal = 0;
    for (long k = 0; k < lStages; k++)
    {
        long lDelay = FIRStage_[k].GetFrameDelay();
        for (long j = k; j < lStages; j++)
            lDelay = bDecimate ? lDelay / aFactor[j] : lDelay * aFactor[j];
        lTotal += lDelay;
    }
    return lTotal;
}

namespace
{

// (a spread by lFactor) * b, tap lists with tap 0 weighing the newest
// sample. Spread by lFactor: lFactor - 1 zeros between the taps, the filter
// at a rate lFactor times higher that acts on every lFactor-th sample. Each
// tap is a sum of a few hundred products, rounded far below what the frames'
// transforms round.
std::vector<double> ConvolveSpread(const std::vector<double> &a, long lFactor, const std::vector<double> &b)
{
    const size_t f = static_cast<size_t>(lFactor);
    std::vector<double> c((a.size() - 1) * f + b.size(), 0.0);
    for (size_t i = 0; i < a.size(); i++)
    {
        const double dA = a[i];
        double *pdC = c.data() + i * f;
        for (size_t j = 0; j < b.size(); j++)
            pdC[j] += dA * b[j];
    }
    return c;
}

}  // namespace

// The chain as one linear map: an interpolator's stage k filters the
// stuffed output of the stages before it, so the composed filter is h_k *
// (the composed filter so far, spread by f_k); a decimator's stage k acts on
// every (f_0 … f_k-1)-th sample of the input, so it is h_k spread by that
// product, * the composed filter so far. The gains multiply to the ratio up,
// to 1 down. Each stage's cost counts as often as it runs per output.
template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
bool clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::Compose()
{
    if (eStage == REC_STAGE_IIR)
        return false;
    if (eStage == REC_STAGE_FFT ? FFTStage_[0].IsOffload() : lStages < 2)
        return false;
    // First what the chain costs and how long the composed filter is, so
    // that a composition that would not pay is never computed.
    std::vector<long> vTaps(static_cast<size_t>(lStages));
    double dChain = 0.0;
    long lTotal = 1, lBefore = 1;
    for (long k = 0; k < lStages; k++)
    {
        double dCost;
        if (eStage == REC_STAGE_FFT)
        {
            clFilter &F = FFTStage_[k].GetFilter();
            vTaps[static_cast<size_t>(k)] = F.GetBlockLen();
            dCost = clBranchConvolution::BlockCostPerOutput(F.GetFFTSize(), F.GetInputBlockSize()) *
                    (bDecimate ? static_cast<double>(aFactor[k]) : 1.0);
        }
        else
        {
            clDSPAlloc Coeffs;
            vTaps[static_cast<size_t>(k)] = FIRStage_[k].GetCoeffs(Coeffs);
            dCost = FIRStage_[k].CostPerOutput();
        }
        // Stage k's outputs per output of the chain.
        double dShare = 1.0;
        for (long j = k + 1; j < lStages; j++)
            dShare = bDecimate ? dShare * static_cast<double>(aFactor[j]) : dShare / static_cast<double>(aFactor[j]);
        dChain += dCost * dShare;
        lTotal = bDecimate ? (vTaps[static_cast<size_t>(k)] - 1) * lBefore + lTotal
                           : vTaps[static_cast<size_t>(k)] + (lTotal - 1) * aFactor[k];
        lBefore *= aFactor[k];
    }
    if (!Composed.FramesPay(lTotal, lRatio, dChain))
        return false;
    std::vector<double> vTotal;
    lBefore = 1;
    clDSPAlloc Block;
    for (long k = 0; k < lStages; k++)
    {
        const long lTaps = vTaps[static_cast<size_t>(k)];
        if (eStage == REC_STAGE_FFT)
            FFTStage_[k].GetFilter().GetKernel(rate_stage::SizeWork<double>(Block, lTaps));
        else
            FIRStage_[k].GetCoeffs(Block);
        const double *pdTaps = static_cast<const double *>(Block.GetData());
        const std::vector<double> vH(pdTaps, pdTaps + lTaps);
        if (k == 0)
            vTotal = vH;
        else if (bDecimate)
            vTotal = ConvolveSpread(vH, lBefore, vTotal);
        else
            vTotal = ConvolveSpread(vTotal, aFactor[k], vH);
        lBefore *= aFactor[k];
    }
    return Composed.InitializeFrames(vTotal.data(), static_cast<long>(vTotal.size()), lRatio,
        bDecimate ? 1.0 : static_cast<double>(lRatio), dChain);
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
bool clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::IsValidRatio(long lRatio_)
{
    if (lRatio_ < 2 || (lRatio_ & 1))
        return false;
    long lCount = 0;
    for (long lRemaining = lRatio_; lRemaining > 1; lCount++)
    {
        if (lRemaining % 3 == 0)
            lRemaining /= 3;
        else if (lRemaining % 2 == 0)
            lRemaining /= 2;
        else
            return false;
    }
    return lCount <= kMaxStages;
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
void clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::GetStageFlags(double dBandPosition)
{
    // Each 2x stage halves the band; after a stage that keeps the upper band
    // the spectrum is mirrored, so the sense of "upper" flips below it.
    double dProbe = 0.5, dStep = 0.5;
    bool bInverted = false;
    for (long k = 0; k < lStages && k < kMaxStages; k++)
    {
        dStep /= 2.0;
        if (dBandPosition <= dProbe)
        {
            bHighBand[k] = bInverted;
            dProbe -= dStep;
        }
        else
        {
            bHighBand[k] = !bInverted;
            dProbe += dStep;
        }
        if (bHighBand[k])
            bInverted = !bInverted;
    }
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
template <typename T>
bool clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::SetUpStage(long k, const T *pReserved,
    long lLength, double dStageParam)
{
    const long f = aFactor[k];
    const bool b = bHighBand[k];
    // 256 gives 255 taps: the windowed-sinc design wants an odd length.
    const long lOdd = (lFilterSize & 1) ? lFilterSize : (lFilterSize > 0 ? lFilterSize - 1 : 0);
    switch (eStage)
    {
    case REC_STAGE_FFT:
        return FFTStage_[k].Initialize(f, lLength, pReserved, b);
    case REC_STAGE_FIR:
        FIRStage_[k].SetFastConvolution(bFastAllowed);
        return FIRStage_[k].Initialize(f, pReserved, b, lOdd);
    case REC_STAGE_IIR:
        return IIRStage_[k].Initialize(f, pReserved, b);
    case REC_STAGE_FIR_MINPHASE:
        FIRStage_[k].SetFastConvolution(bFastAllowed);
        return FIRStage_[k].InitializeMinimumPhase(f, pReserved, b, lOdd, static_cast<T>(dStageParam));
    }
    return false;
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
template <typename T>
bool clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::InitializeT(long lRatio_, long lLength,
    const void *pReserved, Stage_e eStage_, double dBandPosition, double dStageParam)
{
    if (bInitialized)
        Uninitialize();
    if (lRatio_ < 2)
        return false;
    eStage = eStage_;
    lFilterSize = (lLength < 0) ? -lLength : lLength;
    lRatio = lRatio_;
    const double dEpsilon = std::is_same_v<T, float> ? double(FLT_EPSILON) : DBL_EPSILON;
    lStages = 0;
    if (std::fabs(dBandPosition) < dEpsilon)
    {
        // The whole ratio must come out of 3s and 2s: a remainder with another
        // prime factor (10 = 2 · 5) would otherwise play at another ratio.
        if (!IsValidRatio(lRatio_))
            return false;
        for (long lRemaining = lRatio_; lRemaining > 1; lStages++)
        {
            aFactor[lStages] = (lRemaining % 3 == 0) ? 3 : 2;
            bHighBand[lStages] = false;
            lRemaining /= aFactor[lStages];
        }
    }
    else
    {
        const long lCount = static_cast<long>(std::log(static_cast<double>(lRatio_)) / std::log(2.0) + 0.5);
        // A band plan halves the rate at every stage: only powers of two
        // come out exact.
        if (lCount > kMaxStages || lCount < 1 || (1L << lCount) != lRatio_)
            return false;
        lStages = lCount;
        for (long k = 0; k < lStages; k++)
            aFactor[k] = 2;
        GetStageFlags(dBandPosition);
    }
    if (eStage_ < REC_STAGE_FFT || eStage_ > REC_STAGE_FIR_MINPHASE)
        return false;

    lBlockSize = (eStage_ == REC_STAGE_FFT) ? static_cast<long>(static_cast<double>(lFilterSize) * 0.25)
                                            : lFilterSize;
    if (lBlockSize < 1)
        return false;
    long lWork = lBlockSize;
    if (!bDecimate)
    {
        if (lStages - 1 >= 62 || lBlockSize > (LONG_MAX / 16) >> (lStages - 1))
            return false;
        lWork = lBlockSize << (lStages - 1);
    }

    for (long k = 0; k < lStages; k++)
    {
        if (!SetUpStage<T>(k, static_cast<const T *>(pReserved), lLength, dStageParam))
        {
            WithStages([&](auto &aStages) {
                for (long j = 0; j <= k; j++)
                    aStages[j].Uninitialize();
            });
            return false;
        }
    }
    rate_stage::SizeWork<T>(WorkBuf, lWork);
    WorkBuf2.Free();
    if (!bDecimate && eStage_ != REC_STAGE_FFT && lStages > 1)
    {
        // The direct hand-over's two work vectors: a piece through every
        // stage but the last.
        long lInner = kDirectPiece;
        for (long k = 0; k + 1 < lStages; k++)
            lInner = rate_stage::ScaledCount(lInner, aFactor[k], "clRecInterpolator::Initialize(): ratio too large");
        rate_stage::SizeWork<T>(WorkBuf, std::max(lWork, lInner));
        rate_stage::SizeWork<T>(WorkBuf2, lInner);
    }
    bComposed = false;
    if constexpr (std::is_same_v<T, double>)
        if (bFastAllowed)
            bComposed = Compose();
    lReserve = (eStage_ == REC_STAGE_FFT && !bComposed) ? FFTReserve() : 0;
    bStarted = false;
    bInitialized = true;
    return true;
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
bool clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::Initialize(long lRatio_, long lLength,
    const void *pReserved, Stage_e eStage_, double dBandPosition, double dStageParam)
{
    return InitializeT<double>(lRatio_, lLength, pReserved, eStage_, dBandPosition, dStageParam);
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
bool clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::Initialize(long lRatio_, long lLength,
    const void *pReserved, Stage_e eStage_, float fBandPosition, float fStageParam)
{
    return InitializeT<float>(lRatio_, lLength, pReserved, eStage_, fBandPosition, fStageParam);
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
template <typename T>
void clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::PutT(const T *pSrc, long lCount, const char *cpWhere)
{
    if (!bInitialized)
        throw std::runtime_error(ChainMethod<bDecimate>(cpWhere) + "(): !bInitialized");
    if (bComposed)
    {
        Composed.Put(pSrc, lCount);
        return;
    }
    if constexpr (!bDecimate)
        if (eStage != REC_STAGE_FFT && lStages > 1)
        {
            PutDirect(pSrc, lCount);
            return;
        }
    T *pWork = static_cast<T *>(WorkBuf.GetData());
    const long lWork = WorkBuf.GetSize() / static_cast<long>(sizeof(T));
    WithStages([&](auto &aStages) {
        aStages[0].Put(pSrc, lCount);
        for (long k = 0; k + 1 < lStages; k++)
        {
            for (long lReady = aStages[k].Available(); lReady > 0; lReady = aStages[k].Available())
            {
                const long lPiece = std::min(lReady, lWork);
                if (!aStages[k].Get(pWork, lPiece))
                    break;
                aStages[k + 1].Put(pWork, lPiece);
            }
        }
    });
}

// An interpolator's FIR and IIR stages make every output of an input at
// once: the inner stages write theirs straight into the next stage's input,
// a piece of the block at a time, and only the last stage buffers.
template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
template <typename T>
void clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::PutDirect(const T *pSrc, long lCount)
{
    T *apWork[2] = {static_cast<T *>(WorkBuf.GetData()), static_cast<T *>(WorkBuf2.GetData())};
    WithStages([&](auto &aStages) {
        if constexpr (!bDecimate && !std::is_same_v<decltype(aStages[0]), FFTStage &>)
            for (long lDone = 0; lDone < lCount; lDone += kDirectPiece)
            {
                long q = std::min(kDirectPiece, lCount - lDone);
                const T *pIn = pSrc + lDone;
                for (long k = 0; k + 1 < lStages; k++)
                {
                    aStages[k].Filter(apWork[k & 1], pIn, q);
                    pIn = apWork[k & 1];
                    q *= aFactor[k];
                }
                aStages[lStages - 1].Put(pIn, q);
            }
    });
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
template <typename T>
bool clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::GetT(T *pDst, long lCount, const char *cpWhere)
{
    if (!bInitialized)
        throw std::runtime_error(ChainMethod<bDecimate>(cpWhere) + "(): !bInitialized");
    if (bComposed)
        return Composed.Get(pDst, lCount);
    return WithStages([&](auto &aStages) {
        auto &Last = aStages[lStages - 1];
        if (!bStarted && Last.Available() < lCount + lReserve)
            return false;
        if (!Last.Get(pDst, lCount))
            return false;
        bStarted = true;
        return true;
    });
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
void clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::Put(const float *pfSrc, long lCount)
{
    PutT(pfSrc, lCount, "Put");
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
void clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::Put(const double *pdSrc, long lCount)
{
    PutT(pdSrc, lCount, "Put");
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
bool clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::Get(float *pfDst, long lCount)
{
    return GetT(pfDst, lCount, "Get");
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
bool clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::Get(double *pdDst, long lCount)
{
    return GetT(pdDst, lCount, "Get");
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
void clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::Reset()
{
    if (bComposed)
        Composed.Reset();
    WithStages([&](auto &aStages) {
        for (long k = 0; k < lStages; k++)
            aStages[k].Reset();
    });
    bStarted = false;
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
bool clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::IsOffload()
{
    return eStage == REC_STAGE_FFT && FFTStage_[0].IsOffload();
}

template <class FFTStage, class FIRStage, class IIRStage, bool bDecimate>
void clRecChain<FFTStage, FIRStage, IIRStage, bDecimate>::Uninitialize()
{
    WorkBuf.Free();
    WorkBuf2.Free();
    WithStages([&](auto &aStages) {
        for (long k = 0; k < lStages; k++)
            aStages[k].Uninitialize();
    });
    if (bComposed)
        Composed.Uninitialize();
    bComposed = false;
    bInitialized = false;
}

template class clRecChain<clFFTDecimator, clFIRDecimator, clIIRDecimator, true>;
template class clRecChain<clFFTInterpolator, clFIRInterpolator, clIIRInterpolator, false>;

clRecDecimator::~clRecDecimator() = default;
clRecInterpolator::~clRecInterpolator() = default;
