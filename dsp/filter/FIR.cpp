// FIR filter state and filtering of clDSPOp. The dot products run in the
// instruction-set copies of FIRKernels.h; set-up, reset and release are the
// only steps that allocate or clear memory.
#include <stdexcept>
#include <string>

#include "dsp/core/DSPOp.h"
#include "dsp/filter/FIRKernels.h"
#include "dsp/filter/FIR.tier.h"  // generated: the tier tables

namespace
{

// One kernel table per instruction-set tier; each call picks its entry through dsp_kernels with
// the object's eTier, so objects on different tiers can share this array.
constexpr tDSPTierTables<stFIRTable> apFIRTables = VLT_TIER_TABLES_FIR(dsp_fir);

// The view holds a copy of the position, so a caller that lets a kernel advance it must store
// Ring.lPosition back into the history afterwards.
template <typename T>
stFIRRing<T> RingOf(clItemBuffer<T> &History)
{
    return stFIRRing<T>{History.pItems, History.lCount, History.lPosition};
}

// Keeps the taps in both orders: {1, 2, 3} is stored as {1, 2, 3} and {3, 2, 1}. The reversed copy
// lines up with an oldest-first window, so filtering is a plain forward dot product. pSrc must not
// overlap pReversed, which is written while pSrc is still being read.
template <typename T>
void InstallCoeffs(T *pCoeffs, T *pReversed, const T *pSrc, long lTaps)
{
    for (long i = 0; i < lTaps; i++)
    {
        pCoeffs[i] = pSrc[i];
        pReversed[i] = pSrc[lTaps - 1 - i];
    }
}

}  // namespace

// Rejects a call whose precision differs from the set-up, since the coefficient blocks are untyped
// and would be read as the wrong element type. A set-up with fewer than one tap is refused here
// too, at first use.
void clDSPOp::CheckFIR(eFIRSetup eNeeded, const char *pszOperation) const
{
    if (eFIRKind == eNeeded && lFIRTaps >= 1)
        return;
    const char *pszWanted = (eNeeded == eFIRSetup::Float) ? "float" : "double";
    throw std::range_error(std::string("clDSPOp::") + pszOperation + "(): no " + pszWanted + " FIR set up");
}

void clDSPOp::FIRInitialize(const float *pfCoeffs, long lTaps)
{
    // Cleared first and set again only at the end, so an allocation that throws midway leaves an
    // object that CheckFIR refuses.
    eFIRKind = eFIRSetup::None;
    lFIRTaps = lTaps;
    lFIRDecimPhase = 0;
    const long lBytes = lTaps * static_cast<long>(sizeof(float));
    auto *pfCoeffBlock = static_cast<float *>(FIRCoeffs.SetSize(lBytes, 64UL));
    auto *pfReversed = static_cast<float *>(FIRCoeffsReversed.SetSize(lBytes, 64UL));
    // Null coefficients only reserve the blocks; FIRSetCoeffs can fill them later.
    if (pfCoeffs)
        InstallCoeffs(pfCoeffBlock, pfReversed, pfCoeffs, lTaps);
    FIRHistoryF.SetCount(lTaps);
    eFIRKind = eFIRSetup::Float;
}

void clDSPOp::FIRInitialize(const double *pdCoeffs, long lTaps)
{
    eFIRKind = eFIRSetup::None;
    lFIRTaps = lTaps;
    lFIRDecimPhase = 0;
    const long lBytes = lTaps * static_cast<long>(sizeof(double));
    auto *pdCoeffBlock = static_cast<double *>(FIRCoeffs.SetSize(lBytes, 64UL));
    auto *pdReversed = static_cast<double *>(FIRCoeffsReversed.SetSize(lBytes, 64UL));
    if (pdCoeffs)
        InstallCoeffs(pdCoeffBlock, pdReversed, pdCoeffs, lTaps);
    FIRHistoryD.SetCount(lTaps);
    eFIRKind = eFIRSetup::Double;
}

// Starts a new stream with the same filter: coefficients, tap count and precision stay.
void clDSPOp::FIRReset()
{
    lFIRDecimPhase = 0;
    FIRHistoryF.Clear();
    FIRHistoryD.Clear();
}

// Swaps the taps without touching history or decimation phase, so a running stream continues.
// pfCoeffs must supply lFIRTaps values.
void clDSPOp::FIRSetCoeffs(const float *pfCoeffs)
{
    CheckFIR(eFIRSetup::Float, "FIRSetCoeffs");
    InstallCoeffs(static_cast<float *>(FIRCoeffs.GetData()), static_cast<float *>(FIRCoeffsReversed.GetData()),
        pfCoeffs, lFIRTaps);
}

void clDSPOp::FIRSetCoeffs(const double *pdCoeffs)
{
    CheckFIR(eFIRSetup::Double, "FIRSetCoeffs");
    InstallCoeffs(static_cast<double *>(FIRCoeffs.GetData()), static_cast<double *>(FIRCoeffsReversed.GetData()),
        pdCoeffs, lFIRTaps);
}

long clDSPOp::FIRGetCoeffCount() { return lFIRTaps; }

// Hands out the taps in forward order as raw storage; the caller has to know whether they are
// float or double. There is no set-up check, and after FIRUninitialize the count is 0.
long clDSPOp::FIRGetCoeffs(clDSPAlloc &Dest)
{
    Dest.Copy(FIRCoeffs);
    return lFIRTaps;
}

// In-place form: source and destination are the same pointer, so the kernels must cope with that.
void clDSPOp::FIRFilter(float *pfData, long lCount) { FIRFilter(pfData, pfData, lCount); }
void clDSPOp::FIRFilter(double *pdData, long lCount) { FIRFilter(pdData, pdData, lCount); }

void clDSPOp::FIRFilter(float *pfDest, const float *pfSrc, long lCount)
{
    CheckFIR(eFIRSetup::Float, "FIRFilter");
    if (lCount <= 0)
        return;
    stFIRRing<float> Ring = RingOf(FIRHistoryF);
    dsp_kernels(apFIRTables, eTier).FilterF(
        pfDest, pfSrc, lCount, Ring, static_cast<const float *>(FIRCoeffsReversed.GetData()));
    // Without this the next block would start from the old ring position and lose continuity.
    FIRHistoryF.lPosition = Ring.lPosition;
}

void clDSPOp::FIRFilter(double *pdDest, const double *pdSrc, long lCount)
{
    CheckFIR(eFIRSetup::Double, "FIRFilter");
    if (lCount <= 0)
        return;
    stFIRRing<double> Ring = RingOf(FIRHistoryD);
    dsp_kernels(apFIRTables, eTier).FilterD(
        pdDest, pdSrc, lCount, Ring, static_cast<const double *>(FIRCoeffsReversed.GetData()));
    FIRHistoryD.lPosition = Ring.lPosition;
}

namespace
{

// One step with the caller's coefficients h[0 .. T-1]: the window is oldest
// first, so h runs backwards against it.
template <typename T>
T FilterSampleWith(clItemBuffer<T> &History, const T *pCoeffs, T tSample)
{
    // Stored before the window is taken, so the new sample is its last element and meets
    // pCoeffs[0]. With three taps the sum is w[0] h[2] + w[1] h[1] + w[2] h[0].
    History.Put(tSample);
    const T *pWin = History.History();
    const long lTaps = History.lCount;
    T tSum = 0;
    for (long c = 0; c < lTaps; c++)
        tSum += pWin[c] * pCoeffs[lTaps - 1 - c];
    return tSum;
}

}  // namespace

// Uses the caller's taps, at least as many as were set up, in place of the stored ones, but shares
// the history with the other filter calls.
float clDSPOp::FIRFilterSample(const float *pfCoeffs, float fSample)
{
    CheckFIR(eFIRSetup::Float, "FIRFilterSample");
    return FilterSampleWith(FIRHistoryF, pfCoeffs, fSample);
}

double clDSPOp::FIRFilterSample(const double *pdCoeffs, double dSample)
{
    CheckFIR(eFIRSetup::Double, "FIRFilterSample");
    return FilterSampleWith(FIRHistoryD, pdCoeffs, dSample);
}

float clDSPOp::FIRFilterSample(float fSample)
{
    CheckFIR(eFIRSetup::Float, "FIRFilterSample");
    FIRHistoryF.Put(fSample);
    // The stored reversed taps match the window order, so no index reversal is needed here.
    return dsp_kernels(apFIRTables, eTier).DotF(
        FIRHistoryF.History(), static_cast<const float *>(FIRCoeffsReversed.GetData()), lFIRTaps);
}

double clDSPOp::FIRFilterSample(double dSample)
{
    CheckFIR(eFIRSetup::Double, "FIRFilterSample");
    FIRHistoryD.Put(dSample);
    return dsp_kernels(apFIRTables, eTier).DotD(
        FIRHistoryD.History(), static_cast<const double *>(FIRCoeffsReversed.GetData()), lFIRTaps);
}

long clDSPOp::FIRDecimate(float *pfData, long lFactor, long lCount)
{
    return FIRDecimate(pfData, pfData, lFactor, lCount);
}

long clDSPOp::FIRDecimate(double *pdData, long lFactor, long lCount)
{
    return FIRDecimate(pdData, pdData, lFactor, lCount);
}

long clDSPOp::FIRDecimate(float *pfDest, const float *pfSrc, long lFactor, long lCount)
{
    CheckFIR(eFIRSetup::Float, "FIRDecimate");
    // Tested before the count, so a bad factor throws even for an empty block.
    if (lFactor < 1)
        throw std::range_error("clDSPOp::FIRDecimate(): lFactor < 1");
    if (lCount <= 0)
        return 0;
    stFIRRing<float> Ring = RingOf(FIRHistoryF);
    // The phase is a member that only set-up, FIRReset and FIRUninitialize zero here, so it
    // belongs to the stream and not to one call.
    const long lOut = dsp_kernels(apFIRTables, eTier).DecimateF(pfDest, pfSrc, lCount, lFactor, lFIRDecimPhase,
        Ring, static_cast<const float *>(FIRCoeffsReversed.GetData()));
    FIRHistoryF.lPosition = Ring.lPosition;
    return lOut;
}

long clDSPOp::FIRDecimate(double *pdDest, const double *pdSrc, long lFactor, long lCount)
{
    CheckFIR(eFIRSetup::Double, "FIRDecimate");
    if (lFactor < 1)
        throw std::range_error("clDSPOp::FIRDecimate(): lFactor < 1");
    if (lCount <= 0)
        return 0;
    stFIRRing<double> Ring = RingOf(FIRHistoryD);
    const long lOut = dsp_kernels(apFIRTables, eTier).DecimateD(pdDest, pdSrc, lCount, lFactor, lFIRDecimPhase,
        Ring, static_cast<const double *>(FIRCoeffsReversed.GetData()));
    FIRHistoryD.lPosition = Ring.lPosition;
    return lOut;
}

// Afterwards CheckFIR throws until a new FIRInitialize.
void clDSPOp::FIRUninitialize()
{
    eFIRKind = eFIRSetup::None;
    lFIRTaps = 0;
    lFIRDecimPhase = 0;
    FIRCoeffs.Free();
    FIRCoeffsReversed.Free();
    FIRHistoryF.Free();
    FIRHistoryD.Free();
}
