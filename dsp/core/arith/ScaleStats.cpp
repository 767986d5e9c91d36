// Scaling onto a range, zero truncation, mean and deviation, sum and square
// of clDSPOp.
#include <stdexcept>

#include "dsp/core/DSPOp.h"
#include "dsp/core/arith/ScaleStatsKernels.h"
#include "dsp/core/arith/ScaleStats.tier.h"  // generated: the tier tables

namespace
{
// One kernel table per tier, from which Kernels picks.
constexpr tDSPTierTables<stScaleStatsTable> apScaleStatsTables = VLT_TIER_TABLES_ScaleStats(dsp_scalestats);

// Callers pass the object's own eTier, so the choice follows the object and not the active tier.
const stScaleStatsTable &Kernels(eDSPTier eTier) { return dsp_kernels(apScaleStatsTables, eTier); }
}  // namespace

// The extremes come from this object's MinMax and the scaling is its MulAdd,
// so the overrides of the class that runs apply. A count of 0 or less still
// asks MinMax; MulAdd then writes nothing.

void clDSPOp::ScaleBipolar(float *pfVect, long lCount)
{
    float fMin, fMax;
    MinMax(&fMin, &fMax, pfVect, lCount);
    // Maps [min, max] onto [-1, 1]. For values from 2 to 6 the scale is 2/4 = 0.5 and the offset 1
    // - 6 * 0.5 = -2, so 2 goes to -1 and 6 to 1. The span must not be zero: a constant vector has
    // no finite scale.
    const float fScale = 2.0f / (fMax - fMin);
    // The offset is derived from the maximum and comes from a kernel, because the fused copy
    // rounds 1 - max * scale only once. Computing it inline could change the last bits.
    MulAdd(pfVect, lCount, fScale, Kernels(eTier).BipolarOffsetF(fMax, fScale));
}
void clDSPOp::ScaleBipolar(double *pdVect, long lCount)
{
    double dMin, dMax;
    MinMax(&dMin, &dMax, pdVect, lCount);
    const double dScale = 2.0 / (dMax - dMin);
    MulAdd(pdVect, lCount, dScale, Kernels(eTier).BipolarOffsetD(dMax, dScale));
}
void clDSPOp::ScaleBipolar(float *pfDest, const float *pfSrc, long lCount)
{
    float fMin, fMax;
    // The extremes are taken from the source before MulAdd writes to the destination.
    MinMax(&fMin, &fMax, pfSrc, lCount);
    const float fScale = 2.0f / (fMax - fMin);
    MulAdd(pfDest, pfSrc, lCount, fScale, Kernels(eTier).BipolarOffsetF(fMax, fScale));
}
void clDSPOp::ScaleBipolar(double *pdDest, const double *pdSrc, long lCount)
{
    double dMin, dMax;
    MinMax(&dMin, &dMax, pdSrc, lCount);
    const double dScale = 2.0 / (dMax - dMin);
    MulAdd(pdDest, pdSrc, lCount, dScale, Kernels(eTier).BipolarOffsetD(dMax, dScale));
}

void clDSPOp::ScaleUnipolar(float *pfVect, long lCount)
{
    float fMin, fMax;
    MinMax(&fMin, &fMax, pfVect, lCount);
    // Maps [min, max] onto [0, 1]. For values from 2 to 6 the scale is 0.25 and the offset -(2 *
    // 0.25) = -0.5, so 2 goes to 0 and 6 to 1. As in the bipolar form, min and max must differ.
    const float fScale = 1.0f / (fMax - fMin);
    MulAdd(pfVect, lCount, fScale, -(fMin * fScale));
}
void clDSPOp::ScaleUnipolar(double *pdVect, long lCount)
{
    double dMin, dMax;
    MinMax(&dMin, &dMax, pdVect, lCount);
    const double dScale = 1.0 / (dMax - dMin);
    MulAdd(pdVect, lCount, dScale, -(dMin * dScale));
}
void clDSPOp::ScaleUnipolar(float *pfDest, const float *pfSrc, long lCount)
{
    float fMin, fMax;
    MinMax(&fMin, &fMax, pfSrc, lCount);
    const float fScale = 1.0f / (fMax - fMin);
    MulAdd(pfDest, pfSrc, lCount, fScale, -(fMin * fScale));
}
void clDSPOp::ScaleUnipolar(double *pdDest, const double *pdSrc, long lCount)
{
    double dMin, dMax;
    MinMax(&dMin, &dMax, pdSrc, lCount);
    const double dScale = 1.0 / (dMax - dMin);
    MulAdd(pdDest, pdSrc, lCount, dScale, -(dMin * dScale));
}

namespace
{
// The kept stretch [first, last] of a vector, from the object's own scans.
// Returns false when it already starts at index 0 (or is empty), with the
// result length in lLength.
bool KeptStretch(long lFirst, long lLast, long &lLength)
{
    // With nothing to cut at the front, trailing zeros are dropped through the length alone and no
    // data has to move. A last index of -1 gives length 0.
    if (lFirst <= 0)
    {
        lLength = lLast + 1;
        return false;
    }
    // Consistent scans never report this; checked before anything moves.
    if (lLast < lFirst)
        throw std::runtime_error("clDSPOp::TruncateZeros(): last < first");
    // Both ends are inclusive, hence the + 1: first 2 and last 4 keep 3 elements.
    lLength = lLast - lFirst + 1;
    return true;
}
}  // namespace

// Cuts zeros at both ends and keeps those in between. {0, 0, 3, 0, 5, 0} has its kept stretch at
// indices 2 to 4, so 3, 0, 5 move to the front and 3 is returned. Elements past the returned
// length are not cleared.
long clDSPOp::TruncateZeros(float *pfVect, long lCount)
{
    long lLength;
    const long lFirst = FirstNonZero(pfVect, lCount);
    // The kept stretch and its new place can overlap, so this form uses Move where the two-buffer
    // form uses Copy.
    if (KeptStretch(lFirst, LastNonZero(pfVect, lCount), lLength))
        Move(pfVect, pfVect + lFirst, lLength);
    return lLength;
}
long clDSPOp::TruncateZeros(double *pdVect, long lCount)
{
    long lLength;
    const long lFirst = FirstNonZero(pdVect, lCount);
    if (KeptStretch(lFirst, LastNonZero(pdVect, lCount), lLength))
        Move(pdVect, pdVect + lFirst, lLength);
    return lLength;
}
long clDSPOp::TruncateZeros(float *pfDest, const float *pfSrc, long lCount)
{
    long lLength;
    const long lFirst = FirstNonZero(pfSrc, lCount);
    // Unlike the in-place form, this one must also copy when nothing is cut at the front, since
    // the destination does not hold the data yet. An empty result copies nothing.
    if (KeptStretch(lFirst, LastNonZero(pfSrc, lCount), lLength))
        Copy(pfDest, pfSrc + lFirst, lLength);
    else if (lLength > 0)
        Copy(pfDest, pfSrc, lLength);
    return lLength;
}
long clDSPOp::TruncateZeros(double *pdDest, const double *pdSrc, long lCount)
{
    long lLength;
    const long lFirst = FirstNonZero(pdSrc, lCount);
    if (KeptStretch(lFirst, LastNonZero(pdSrc, lCount), lLength))
        Copy(pdDest, pdSrc + lFirst, lLength);
    else if (lLength > 0)
        Copy(pdDest, pdSrc, lLength);
    return lLength;
}

// The deviation comes first in the argument list, then the mean. It divides by the count, not the
// count minus one: {1, 3} has mean 2 and deviation sqrt(2 / 2) = 1. A count of 0 gives NaN for
// both.
void clDSPOp::MeanStdDev(float *pfStdDev, float *pfMean, const float *pfSrc, long lCount)
{
    Kernels(eTier).MeanStdDevF(pfStdDev, pfMean, pfSrc, lCount);
}
void clDSPOp::MeanStdDev(double *pdStdDev, double *pdMean, const double *pdSrc, long lCount)
{
    Kernels(eTier).MeanStdDevD(pdStdDev, pdMean, pdSrc, lCount);
}

// The total is kept in the element type, and elements are not added strictly left to right, so
// rounding may differ from a plain loop.
float clDSPOp::Sum(const float *pfSrc, long lCount) { return Kernels(eTier).SumF(pfSrc, lCount); }
double clDSPOp::Sum(const double *pdSrc, long lCount) { return Kernels(eTier).SumD(pdSrc, lCount); }

// The in-place kernel calls the two-buffer one with the same pointer twice; a count of 0 or less
// changes nothing.
void clDSPOp::Square(float *pfVect, long lCount) { Kernels(eTier).SquareF(pfVect, lCount); }
void clDSPOp::Square(double *pdVect, long lCount) { Kernels(eTier).SquareD(pdVect, lCount); }
// Where a vector pass would read elements already overwritten in an overlapping destination, the
// kernel goes element by element in ascending order.
void clDSPOp::Square(float *pfDest, const float *pfSrc, long lCount) { Kernels(eTier).Square2F(pfDest, pfSrc, lCount); }
void clDSPOp::Square(double *pdDest, const double *pdSrc, long lCount)
{
    Kernels(eTier).Square2D(pdDest, pdSrc, lCount);
}
