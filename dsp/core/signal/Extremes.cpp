// Extremes, non-zero bounds, peak, mean, sorting and median of clDSPOp.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "dsp/core/DSPOp.h"
#include "dsp/core/signal/ExtremesKernels.h"
#include "dsp/core/signal/Extremes.tier.h"  // generated: the tier tables

namespace
{

constexpr tDSPTierTables<stExtremesTable> apExtremesTables = VLT_TIER_TABLES_Extremes(dsp_extremes);

// Both forms start from the largest finite value and skip NaNs, so one NaN
// sample cannot hide the extremes of the rest of the vector. With bLaterWins
// a tie (+0 and -0) takes the later element, otherwise the earlier stays.
template <bool bLaterWins, typename T>
void MinMaxOf(T *pMin, T *pMax, const T *pSrc, long lCount)
{
    T Min = std::numeric_limits<T>::max();
    T Max = -std::numeric_limits<T>::max();
    for (long i = 0; i < lCount; ++i)
    {
        const T x = pSrc[i];
        if (std::isnan(x))
            continue;
        if constexpr (bLaterWins)
        {
            Min = (Min < x) ? Min : x;
            Max = (Max > x) ? Max : x;
        }
        else
        {
            Min = (x < Min) ? x : Min;
            Max = (x > Max) ? x : Max;
        }
    }
    *pMin = Min;
    *pMax = Max;
}

template <typename T>
long LastNonZeroOf(const T *pSrc, long lCount)
{
    constexpr T Epsilon = std::numeric_limits<T>::epsilon();
    for (long i = lCount - 1; i >= 0; --i)
        if (std::fabs(pSrc[i]) > Epsilon)
            return i;
    return -1;
}

// Ascending with every NaN after every number (+0 and -0 equal, in any
// order). The NaNs are set aside first, so the numbers sort with the plain
// order, which is a strict weak order; a comparator that calls a NaN greater
// than everything and everything greater than a NaN is not, and sorting with
// it is undefined.
template <typename T>
void SortFloating(T *pVect, long lCount)
{
    if (lCount <= 1)
        return;
    T *pNaNs = std::partition(pVect, pVect + lCount, [](T x) { return !std::isnan(x); });
    std::sort(pVect, pNaNs);
}

// The two middle elements are halved before they are added, so the median
// of two large values of one sign cannot overflow.
template <typename T>
T MiddleOfSorted(const T *pSorted, long lCount)
{
    if (lCount & 1)
        return pSorted[(lCount - 1) / 2];
    return pSorted[lCount / 2 - 1] * T(0.5) + pSorted[lCount / 2] * T(0.5);
}

// Work block size in bytes; a negative count stays negative (SetSize refuses
// it), an impossible one asks for more than can be allocated.
template <typename T>
long WorkBytes(long lCount)
{
    constexpr long lSize = static_cast<long>(sizeof(T));
    return (lCount > LONG_MAX / lSize) ? LONG_MAX : lCount * lSize;
}

}  // namespace

void clDSPOp::MinMax(float *pfMin, float *pfMax, const float *pfSrc, long lCount)
{
    MinMaxOf<false>(pfMin, pfMax, pfSrc, lCount);
}
void clDSPOp::MinMax(double *pdMin, double *pdMax, const double *pdSrc, long lCount)
{
    MinMaxOf<false>(pdMin, pdMax, pdSrc, lCount);
}
void clDSPOp_SSE::MinMax(float *pfMin, float *pfMax, const float *pfSrc, long lCount)
{
    MinMaxOf<true>(pfMin, pfMax, pfSrc, lCount);
}
void clDSPOp_SSE::MinMax(double *pdMin, double *pdMax, const double *pdSrc, long lCount)
{
    MinMaxOf<true>(pdMin, pdMax, pdSrc, lCount);
}

long clDSPOp::FirstNonZero(const float *pfSrc, long lCount)
{
    return dsp_kernels(apExtremesTables, eTier).FirstNonZeroF(pfSrc, lCount);
}
long clDSPOp::FirstNonZero(const double *pdSrc, long lCount)
{
    return dsp_kernels(apExtremesTables, eTier).FirstNonZeroD(pdSrc, lCount);
}
long clDSPOp::LastNonZero(const float *pfSrc, long lCount) { return LastNonZeroOf(pfSrc, lCount); }
long clDSPOp::LastNonZero(const double *pdSrc, long lCount) { return LastNonZeroOf(pdSrc, lCount); }

long clDSPOp::PeakIndex(const float *pfSrc, long lCount)
{
    return dsp_kernels(apExtremesTables, eTier).PeakIndexF(pfSrc, lCount);
}
long clDSPOp::PeakIndex(const double *pdSrc, long lCount)
{
    return dsp_kernels(apExtremesTables, eTier).PeakIndexD(pdSrc, lCount);
}

float clDSPOp::Mean(const float *pfSrc, long lCount) { return dsp_kernels(apExtremesTables, eTier).MeanF(pfSrc, lCount); }
double clDSPOp::Mean(const double *pdSrc, long lCount)
{
    return dsp_kernels(apExtremesTables, eTier).MeanD(pdSrc, lCount);
}

void clDSPOp::Sort(float *pfVect, long lCount) { SortFloating(pfVect, lCount); }
void clDSPOp::Sort(double *pdVect, long lCount) { SortFloating(pdVect, lCount); }
void clDSPOp::Sort(long *plVect, long lCount)
{
    if (lCount > 1)
        std::sort(plVect, plVect + lCount);
}

float clDSPOp::Median(const float *pfSrc, long lCount)
{
    if (lCount == 0)
        return 0.0f;
    clDSPAlloc Work;
    auto *pfWork = static_cast<float *>(Work.SetSize(WorkBytes<float>(lCount), 64UL));
    Copy(pfWork, pfSrc, lCount);
    Sort(pfWork, lCount);
    return MiddleOfSorted(pfWork, lCount);
}
double clDSPOp::Median(const double *pdSrc, long lCount)
{
    if (lCount == 0)
        return 0.0;
    clDSPAlloc Work;
    auto *pdWork = static_cast<double *>(Work.SetSize(WorkBytes<double>(lCount), 64UL));
    Copy(pdWork, pdSrc, lCount);
    Sort(pdWork, lCount);
    return MiddleOfSorted(pdWork, lCount);
}
