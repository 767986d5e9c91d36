// Statistics of clDSPOp: correlation coefficients, energy, RMS, variance and
// peak level. Every sum is formed in the element type.
#include <cmath>
#include <limits>

#include "dsp/core/DSPOp.h"

namespace
{

// (Sab · s) / (s · √(Saa · Sbb)) with s = 1/n: the two factors cancel but are
// kept, so that n ≤ 0 gives 0/0 = NaN like an all-zero vector.
template <typename T>
T Correlation(const T *pA, const T *pB, long lCount)
{
    T tAB = T(0), tAA = T(0), tBB = T(0);
    for (long i = 0; i < lCount; i++)
    {
        tAB += pA[i] * pB[i];
        tAA += pA[i] * pA[i];
        tBB += pB[i] * pB[i];
    }
    const T s = T(1) / static_cast<T>(lCount);
    return (tAB * s) / (s * std::sqrt(tAA * tBB));
}

template <typename T>
void CorrelationLags(T *pResults, const T *pA, const T *pB, long lCount, const long *plLags, long lLagCount)
{
    for (long k = 0; k < lLagCount; k++)
    {
        const long lLag = plLags[k];
        // A negative lag would read before b and past the end of a.
        pResults[k] = lLag < 0 ? std::numeric_limits<T>::quiet_NaN() : Correlation(pA, pB + lLag, lCount - lLag);
    }
}

template <typename T>
T Energy(const T *pSrc, long lCount)
{
    T tSum = T(0);
    for (long i = 0; i < lCount; i++)
        tSum += pSrc[i] * pSrc[i];
    return tSum;
}

template <typename T>
T Variance(T *pVariance, T *pMean, const T *pSrc, long lCount)
{
    T tSum = T(0);
    for (long i = 0; i < lCount; i++)
        tSum += pSrc[i];
    const T tMean = tSum / static_cast<T>(lCount);
    T tDev = T(0);
    for (long i = 0; i < lCount; i++)
    {
        const T d = pSrc[i] - tMean;
        tDev += d * d;
    }
    const T tVariance = tDev / static_cast<T>(lCount);
    if (pVariance)
        *pVariance = tVariance;
    if (pMean)
        *pMean = tMean;
    return tVariance;
}

}  // namespace

float clDSPOp::CorrelationCoefficient(const float *pfSrc1, const float *pfSrc2, long lCount)
{
    return Correlation(pfSrc1, pfSrc2, lCount);
}
double clDSPOp::CorrelationCoefficient(const double *pdSrc1, const double *pdSrc2, long lCount)
{
    return Correlation(pdSrc1, pdSrc2, lCount);
}

float clDSPOp::CorrelationCoefficient(const float *pfSrc1, const float *pfSrc2, long lLag, long lCount)
{
    if (lLag < 0)
        return std::numeric_limits<float>::quiet_NaN();
    return CorrelationCoefficient(pfSrc1, pfSrc2 + lLag, lCount - lLag);
}
double clDSPOp::CorrelationCoefficient(const double *pdSrc1, const double *pdSrc2, long lLag, long lCount)
{
    if (lLag < 0)
        return std::numeric_limits<double>::quiet_NaN();
    return CorrelationCoefficient(pdSrc1, pdSrc2 + lLag, lCount - lLag);
}

void clDSPOp::CorrelationCoefficient(float *pfResults, const float *pfSrc1, const float *pfSrc2, long lCount,
    const long *plLags, long lLagCount)
{
    CorrelationLags(pfResults, pfSrc1, pfSrc2, lCount, plLags, lLagCount);
}
void clDSPOp::CorrelationCoefficient(double *pdResults, const double *pdSrc1, const double *pdSrc2, long lCount,
    const long *plLags, long lLagCount)
{
    CorrelationLags(pdResults, pdSrc1, pdSrc2, lCount, plLags, lLagCount);
}

float clDSPOp::Energy(const float *pfSrc, long lCount) { return ::Energy(pfSrc, lCount); }
double clDSPOp::Energy(const double *pdSrc, long lCount) { return ::Energy(pdSrc, lCount); }

float clDSPOp::RMS(const float *pfSrc, long lCount)
{
    return std::sqrt(::Energy(pfSrc, lCount) / static_cast<float>(lCount));
}
double clDSPOp::RMS(const double *pdSrc, long lCount)
{
    return std::sqrt(::Energy(pdSrc, lCount) / static_cast<double>(lCount));
}

float clDSPOp::Variance(float *pfVariance, float *pfMean, const float *pfSrc, long lCount)
{
    return ::Variance(pfVariance, pfMean, pfSrc, lCount);
}
double clDSPOp::Variance(double *pdVariance, double *pdMean, const double *pdSrc, long lCount)
{
    return ::Variance(pdVariance, pdMean, pdSrc, lCount);
}

// An empty vector has no level at all: it reads as silence, −infinity, like an
// all-zero vector, not as the level of the extremes' starting values.
float clDSPOp::PeakLevel(const float *pfSrc, long lCount)
{
    if (lCount <= 0)
        return -std::numeric_limits<float>::infinity();
    float fMin, fMax;
    MinMax(&fMin, &fMax, pfSrc, lCount);
    return 20.0f * std::log10(std::fmax(std::fabs(fMin), std::fabs(fMax)));
}

double clDSPOp::PeakLevel(const double *pdSrc, long lCount)
{
    if (lCount <= 0)
        return -std::numeric_limits<double>::infinity();
    double dMin, dMax;
    MinMax(&dMin, &dMax, pdSrc, lCount);
    return 20.0 * std::log10(std::fmax(std::fabs(dMin), std::fabs(dMax)));
}
