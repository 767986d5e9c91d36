#include "dsp/rate/FIRMultiRate.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "dsp/rate/StageBuffers.h"

namespace
{

// 0.95351 / ratio, the lower-band cutoff for the ratios the stage serves.
struct stFIRRow
{
    long lRatio;
    long lTaps;
    long lHighTaps;
    double dCutoff;
};

constexpr stFIRRow kFIRRows[] = {
    {2, 255, 255, 0.476755},
    {3, 383, 191, 0.31783666666666666},
    {4, 511, 127, 0.2383775},
    {8, 1023, 63, 0.11918875},
};

const stFIRRow *FindRow(long lRatio)
{
    for (const stFIRRow &Row : kFIRRows)
        if (Row.lRatio == lRatio)
            return &Row;
    return nullptr;
}

}  // namespace

// ---- common ----

clFIRMultiRate::clFIRMultiRate() : lRatio(1), pFIR(dspop_new()), bReady(false) {}

clFIRMultiRate::~clFIRMultiRate() { pFIR->FIRUninitialize(); }

double clFIRMultiRate::Cutoff(long lRatio)
{
    const stFIRRow *pRow = FindRow(lRatio);
    return pRow ? pRow->dCutoff : 0.0;
}

long clFIRMultiRate::DefaultTaps(long lRatio, bool bHighBand)
{
    const stFIRRow *pRow = FindRow(lRatio);
    if (!pRow)
        return 0;
    return bHighBand ? pRow->lHighTaps : pRow->lTaps;
}

template <typename T>
bool clFIRMultiRate::Design(long lRatio_, bool bHighBand, long lTaps, bool bMinimumPhase, T PhaseMix)
{
    lRatio = lRatio_;
    const stFIRRow *pRow = FindRow(lRatio_);
    if (!pRow)
    {
        bReady = false;
        return false;
    }
    const long lLength = (lTaps != 0) ? lTaps : (bHighBand ? pRow->lHighTaps : pRow->lTaps);
    const T Cutoff = static_cast<T>(pRow->dCutoff);
    bReady = false;
    if (bMinimumPhase)
        pFIR->FIRDesignMinimumPhase(lLength, Cutoff, false, PhaseMix);
    else
        pFIR->FIRDesign(lLength, Cutoff, false);
    if (bHighBand)
    {
        // z -> -z: every odd tap negated mirrors the response about half the
        // Nyquist frequency, and a minimum-phase prototype stays minimum phase.
        clDSPAlloc Coeffs;
        const long lCount = pFIR->FIRGetCoeffs(Coeffs);
        T *pCoeffs = static_cast<T *>(Coeffs.GetData());
        for (long k = 1; k < lCount; k += 2)
            pCoeffs[k] = -pCoeffs[k];
        pFIR->FIRInitialize(pCoeffs, lCount);
    }
    bReady = true;
    CoefficientsChanged(std::is_same_v<T, double>);
    return true;
}

bool clFIRMultiRate::Initialize(long lRatio_, const double *, bool bHighBand, long lTaps)
{
    return Design<double>(lRatio_, bHighBand, lTaps, false, 0.0);
}

bool clFIRMultiRate::Initialize(long lRatio_, const float *, bool bHighBand, long lTaps)
{
    return Design<float>(lRatio_, bHighBand, lTaps, false, 0.0f);
}

bool clFIRMultiRate::InitializeMinimumPhase(long lRatio_, const double *, bool bHighBand, long lTaps,
    double dPhaseMix)
{
    return Design<double>(lRatio_, bHighBand, lTaps, true, dPhaseMix);
}

bool clFIRMultiRate::InitializeMinimumPhase(long lRatio_, const float *, bool bHighBand, long lTaps,
    float fPhaseMix)
{
    return Design<float>(lRatio_, bHighBand, lTaps, true, fPhaseMix);
}

void clFIRMultiRate::Reset() { pFIR->FIRReset(); }

void clFIRMultiRate::CheckReady(const char *cpWhere) const
{
    if (!bReady)
        throw std::runtime_error(std::string(cpWhere) + "(): not initialized");
}

// ---- decimator ----

clFIRDecimator::clFIRDecimator() : pDSP(dspop_new()) {}

clFIRDecimator::~clFIRDecimator() { WorkBuf.Free(); }

void clFIRDecimator::Put(const float *pfSrc, long lCount)
{
    CheckReady("clFIRDecimator::Put");
    InBuf.Put(pfSrc, lCount);
}

void clFIRDecimator::Put(const double *pdSrc, long lCount)
{
    CheckReady("clFIRDecimator::Put");
    InBuf.Put(pdSrc, lCount);
}

template <typename T>
bool clFIRDecimator::GetT(T *pDst, long lCount)
{
    CheckReady("clFIRDecimator::Get");
    const long lHigh = rate_stage::ScaledCount(lCount, lRatio, "clFIRDecimator::Get(): lCount out of range");
    T *pWork = rate_stage::SizeWork<T>(WorkBuf, lHigh);
    if (!InBuf.Get(pWork, lHigh))
        return false;
    const long lOut = pFIR->FIRDecimate(pDst, pWork, lRatio, lHigh);
    if (lOut != lCount)
        throw std::runtime_error("clFIRDecimator::Get(): result size mismatch");
    return true;
}

bool clFIRDecimator::Get(float *pfDst, long lCount) { return GetT(pfDst, lCount); }
bool clFIRDecimator::Get(double *pdDst, long lCount) { return GetT(pdDst, lCount); }

void clFIRDecimator::Reset()
{
    pFIR->FIRReset();
    InBuf.Reset();
}

void clFIRDecimator::Uninitialize()
{
    WorkBuf.Free();
    pFIR->FIRUninitialize();
    bReady = false;
}

// ---- interpolator ----

clFIRInterpolator::clFIRInterpolator()
    : pDSP(dspop_new()), lBranchTaps(0), lHistoryPos(0), bDoubleBranches(true)
{
}

clFIRInterpolator::~clFIRInterpolator() { WorkBuf.Free(); }

template <typename T>
void clFIRInterpolator::Branches(const T *pCoeffs, long lTaps)
{
    const long L = lRatio;
    const long K = (lTaps + L - 1) / L;
    T *pBranch = rate_stage::SizeWork<T>(BranchCoeffs, K * L);
    // Branch p, slot i (oldest first): the tap that meets the input K-1-i
    // periods back.
    for (long p = 0; p < L; p++)
        for (long i = 0; i < K; i++)
        {
            const long j = p + (K - 1 - i) * L;
            pBranch[p * K + i] = (j < lTaps) ? pCoeffs[j] : T(0);
        }
    T *pHistory = rate_stage::SizeWork<T>(History, 2 * K);
    std::memset(pHistory, 0, 2 * K * sizeof(T));
    lBranchTaps = K;
    lHistoryPos = 0;
    bDoubleBranches = std::is_same_v<T, double>;
}

void clFIRInterpolator::CoefficientsChanged(bool bDouble)
{
    clDSPAlloc Coeffs;
    const long lTaps = pFIR->FIRGetCoeffs(Coeffs);
    if (bDouble)
        Branches(static_cast<const double *>(Coeffs.GetData()), lTaps);
    else
        Branches(static_cast<const float *>(Coeffs.GetData()), lTaps);
}

template <typename T>
void clFIRInterpolator::PutT(const T *pSrc, long lCount)
{
    CheckReady("clFIRInterpolator::Put");
    if (bDoubleBranches != std::is_same_v<T, double>)
        throw std::runtime_error("clFIRInterpolator::Put(): sample type differs from the initialization");
    if (lCount <= 0)
        return;
    const long L = lRatio, K = lBranchTaps;
    const long lHigh = rate_stage::ScaledCount(lCount, L, "clFIRInterpolator::Put(): lCount out of range");
    T *pWork = rate_stage::SizeWork<T>(WorkBuf, lHigh);
    T *pHistory = static_cast<T *>(History.GetData());
    const T *pBranch = static_cast<const T *>(BranchCoeffs.GetData());
    const T Gain = static_cast<T>(L);
    long lPos = lHistoryPos;
    for (long n = 0; n < lCount; n++)
    {
        pHistory[lPos] = pSrc[n];
        pHistory[lPos + K] = pSrc[n];
        if (++lPos >= K)
            lPos = 0;
        T *pOut = pWork + n * L;
        // Zero stuffing spread each sample's energy over L samples.
        for (long p = 0; p < L; p++)
            pOut[p] = pDSP->DotProduct(pHistory + lPos, pBranch + p * K, K) * Gain;
    }
    lHistoryPos = lPos;
    OutBuf.Put(pWork, lHigh);
}

void clFIRInterpolator::Put(const float *pfSrc, long lCount) { PutT(pfSrc, lCount); }
void clFIRInterpolator::Put(const double *pdSrc, long lCount) { PutT(pdSrc, lCount); }
bool clFIRInterpolator::Get(float *pfDst, long lCount) { return OutBuf.Get(pfDst, lCount); }
bool clFIRInterpolator::Get(double *pdDst, long lCount) { return OutBuf.Get(pdDst, lCount); }

void clFIRInterpolator::Reset()
{
    pFIR->FIRReset();
    if (lBranchTaps > 0)
        History.Zero();
    lHistoryPos = 0;
    OutBuf.Reset();
}

void clFIRInterpolator::Uninitialize()
{
    WorkBuf.Free();
    pFIR->FIRUninitialize();
    BranchCoeffs.Free();
    History.Free();
    lBranchTaps = 0;
    lHistoryPos = 0;
    bReady = false;
}
