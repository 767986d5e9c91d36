// IIR filter state and filtering of clDSPOp: one general filter of any order
// in direct form I, or one biquad section. Only the set-ups allocate.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "dsp/core/DSPOp.h"
#include "dsp/filter/IIRKernels.h"
#include "dsp/filter/IIR.tier.h"  // generated: the tier tables

namespace
{

// The general filters pick their kernel here by eTier; the biquads bypass the table and use
// BiquadRun.
constexpr tDSPTierTables<stIIRTable> apIIRTables = VLT_TIER_TABLES_IIR(dsp_iir);

// y = ((((c0 x[n] + c1 x[n-1]) + c2 x[n-2]) + c3 y[n-1]) + c4 y[n-2]), added in
// this order; the state stays in registers for the block.
template <typename T>
void BiquadRun(T *pDest, const T *pSrc, long lCount, const T *pC, T *pX, T *pY)
{
    // pX and pY are oldest first. The feedback terms are added, whereas the general kernels
    // subtract theirs, so c3 and c4 carry the opposite sign to a denominator. With c0 = 1, c3 =
    // 0.5 and the rest zero, the input 1, 0, 0 gives 1, 0.5, 0.25.
    const T c0 = pC[0], c1 = pC[1], c2 = pC[2], c3 = pC[3], c4 = pC[4];
    T x0 = pX[0], x1 = pX[1], x2 = pX[2];
    T y0 = pY[0], y1 = pY[1];
    for (long i = 0; i < lCount; i++)
    {
        x0 = x1;
        x1 = x2;
        // The input is read before pDest[i] is written, which lets source and destination be the
        // same array.
        x2 = pSrc[i];
        const T tY = ((((c0 * x2 + c1 * x1) + c2 * x0) + c3 * y1) + c4 * y0);
        pDest[i] = tY;
        y0 = y1;
        y1 = tY;
    }
    // Writing the registers back lets the next call continue the stream without a seam.
    pX[0] = x0;
    pX[1] = x1;
    pX[2] = x2;
    pY[0] = y0;
    pY[1] = y1;
}

template <typename T>
T *SizeBlock(clDSPAlloc &Block, long lElements)
{
    return static_cast<T *>(Block.SetSize(lElements * static_cast<long>(sizeof(T)), 64UL));
}

const char *SetupName(int iKind)
{
    // The index is the numeric value of eIIRSetup, so the names must stand in the order of its
    // enumerators.
    static const char *const apszNames[] = {"IIR", "float IIR", "double IIR", "float biquad", "double biquad"};
    return apszNames[iKind];
}

}  // namespace

// The kind must match exactly: a biquad set-up does not serve IIRFilter, nor a double one the
// float overload. This keeps a kernel from reading blocks sized for another type or layout.
void clDSPOp::CheckIIR(eIIRSetup eNeeded, const char *pszOperation) const
{
    if (eIIRKind == eNeeded)
        return;
    throw std::range_error(std::string("clDSPOp::") + pszOperation + "(): no " +
        SetupName(static_cast<int>(eNeeded)) + " set up");
}

void clDSPOp::IIRInitialize(const float *pfCoeffs, long lOrder)
{
    // Cleared first and set last, so that if an allocation throws midway, CheckIIR refuses to
    // filter on a half-built state.
    eIIRKind = eIIRSetup::None;
    lIIROrder = lOrder;
    pfIIRFeedback = SizeBlock<float>(IIRFeedback, lOrder + 1);
    pfIIRFeedForward = SizeBlock<float>(IIRFeedForward, lOrder + 1);
    pfIIRInput = SizeBlock<float>(IIRInput, lOrder + 1);
    pfIIROutput = SizeBlock<float>(IIROutput, lOrder);
    // pfCoeffs holds 2 * (lOrder + 1) values, numerator first: for order 2, elements 0 to 2 are b0
    // to b2 and 3 to 5 are a0 to a2. The kernels multiply the finished sum by a0 rather than
    // dividing by it.
    std::memcpy(pfIIRFeedForward, pfCoeffs, static_cast<size_t>(lOrder + 1) * sizeof(float));
    std::memcpy(pfIIRFeedback, pfCoeffs + lOrder + 1, static_cast<size_t>(lOrder + 1) * sizeof(float));
    IIRInput.Zero();
    IIROutput.Zero();
    eIIRKind = eIIRSetup::Float;
}

void clDSPOp::IIRInitialize(const double *pdCoeffs, long lOrder)
{
    // This set-up serves both the double IIRFilter and IIRFilterDoubleState, with the same
    // coefficient layout as the float one.
    eIIRKind = eIIRSetup::None;
    lIIROrder = lOrder;
    pdIIRFeedback = SizeBlock<double>(IIRFeedback, lOrder + 1);
    pdIIRFeedForward = SizeBlock<double>(IIRFeedForward, lOrder + 1);
    pdIIRInput = SizeBlock<double>(IIRInput, lOrder + 1);
    pdIIROutput = SizeBlock<double>(IIROutput, lOrder);
    std::memcpy(pdIIRFeedForward, pdCoeffs, static_cast<size_t>(lOrder + 1) * sizeof(double));
    std::memcpy(pdIIRFeedback, pdCoeffs + lOrder + 1, static_cast<size_t>(lOrder + 1) * sizeof(double));
    IIRInput.Zero();
    IIROutput.Zero();
    eIIRKind = eIIRSetup::Double;
}

void clDSPOp::IIRInitializeBiquad(const float *pfCoeffs)
{
    eIIRKind = eIIRSetup::None;
    lIIROrder = 2;
    // The size of the member array decides how much is read, so pfCoeffs must supply that many
    // floats.
    std::memcpy(fBiquad, pfCoeffs, sizeof(fBiquad));
    // Three inputs, though only two past ones matter: BiquadRun shifts the oldest out before its
    // first use.
    pfIIRInput = SizeBlock<float>(IIRInput, 3);
    pfIIROutput = SizeBlock<float>(IIROutput, 2);
    IIRInput.Zero();
    IIROutput.Zero();
    eIIRKind = eIIRSetup::BiquadFloat;
}

void clDSPOp::IIRInitializeBiquad(const double *pdCoeffs)
{
    eIIRKind = eIIRSetup::None;
    lIIROrder = 2;
    std::memcpy(dBiquad, pdCoeffs, sizeof(dBiquad));
    pdIIRInput = SizeBlock<double>(IIRInput, 3);
    pdIIROutput = SizeBlock<double>(IIROutput, 2);
    IIRInput.Zero();
    IIROutput.Zero();
    eIIRKind = eIIRSetup::BiquadDouble;
}

// Filtering in place works because the kernels read each input, or a whole chunk of them, before
// writing the outputs that replace it.
void clDSPOp::IIRFilter(float *pfData, long lCount) { IIRFilter(pfData, pfData, lCount); }
void clDSPOp::IIRFilter(double *pdData, long lCount) { IIRFilter(pdData, pdData, lCount); }

void clDSPOp::IIRFilter(float *pfDest, const float *pfSrc, long lCount)
{
    CheckIIR(eIIRSetup::Float, "IIRFilter");
    // The kernel updates both histories, so a stream may be cut into calls of any length.
    dsp_kernels(apIIRTables, eTier).RunF(pfDest, pfSrc, lCount, lIIROrder, pfIIRFeedForward, pfIIRFeedback,
        pfIIRInput, pfIIROutput);
}

void clDSPOp::IIRFilter(double *pdDest, const double *pdSrc, long lCount)
{
    CheckIIR(eIIRSetup::Double, "IIRFilter");
    dsp_kernels(apIIRTables, eTier).RunD(pdDest, pdSrc, lCount, lIIROrder, pdIIRFeedForward, pdIIRFeedback,
        pdIIRInput, pdIIROutput);
}

float clDSPOp::IIRFilter(float fSample)
{
    // A block of one sample, sharing its history with the block calls, so both may be mixed on one
    // stream.
    float fOut;
    IIRFilter(&fOut, &fSample, 1);
    return fOut;
}

double clDSPOp::IIRFilter(double dSample)
{
    double dOut;
    IIRFilter(&dOut, &dSample, 1);
    return dOut;
}

void clDSPOp::IIRFilterDoubleState(float *pfData, long lCount) { IIRFilterDoubleState(pfData, pfData, lCount); }

void clDSPOp::IIRFilterDoubleState(float *pfDest, const float *pfSrc, long lCount)
{
    // Needs the double set-up although the samples are float: coefficients and histories stay in
    // double, and only the result is rounded to float.
    CheckIIR(eIIRSetup::Double, "IIRFilterDoubleState");
    dsp_kernels(apIIRTables, eTier).RunFD(pfDest, pfSrc, lCount, lIIROrder, pdIIRFeedForward, pdIIRFeedback,
        pdIIRInput, pdIIROutput);
}

float clDSPOp::IIRFilterDoubleState(float fSample)
{
    float fOut;
    IIRFilterDoubleState(&fOut, &fSample, 1);
    return fOut;
}

void clDSPOp::IIRFilterBiquad(float *pfData, long lCount) { IIRFilterBiquad(pfData, pfData, lCount); }
void clDSPOp::IIRFilterBiquad(double *pdData, long lCount) { IIRFilterBiquad(pdData, pdData, lCount); }

void clDSPOp::IIRFilterBiquad(float *pfDest, const float *pfSrc, long lCount)
{
    CheckIIR(eIIRSetup::BiquadFloat, "IIRFilterBiquad");
    if (lCount > 0)
        BiquadRun(pfDest, pfSrc, lCount, fBiquad, pfIIRInput, pfIIROutput);
}

void clDSPOp::IIRFilterBiquad(double *pdDest, const double *pdSrc, long lCount)
{
    CheckIIR(eIIRSetup::BiquadDouble, "IIRFilterBiquad");
    if (lCount > 0)
        BiquadRun(pdDest, pdSrc, lCount, dBiquad, pdIIRInput, pdIIROutput);
}

// Coefficients and eIIRKind stay, so filtering can resume at once without another set-up.
void clDSPOp::IIRReset()
{
    // Byte-wise, so it serves every kind and precision of set-up.
    IIRInput.Zero();
    IIROutput.Zero();
}

void clDSPOp::IIRUninitialize()
{
    // From here CheckIIR refuses every filter call, so the pointers into the freed blocks are not
    // used until a set-up renews them.
    eIIRKind = eIIRSetup::None;
    lIIROrder = 0;
    IIRFeedback.Free();
    IIRFeedForward.Free();
    IIRInput.Free();
    IIROutput.Free();
}
