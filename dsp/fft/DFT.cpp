// Direct DFTs: every term's sine and cosine evaluated afresh, in the element
// type, from the full index product (no table, recurrence or modulo).
#include "dsp/fft/DFT.h"

#include <cmath>

namespace
{

template <typename T>
constexpr T kTwoPi = static_cast<T>(6.283185307179586476925286766559L);
template <typename T>
constexpr T kPi = static_cast<T>(3.141592653589793238462643383279L);

template <typename T>
inline void SinCos(T tAngle, T *pSin, T *pCos)
{
    *pSin = std::sin(tAngle);
    *pCos = std::cos(tAngle);
}

template <typename T>
void Forward(T *pDst, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    const T tN = static_cast<T>(lCount);
    for (long k = 0; k < lCount; k++)
    {
        T tRe = 0;
        T tIm = 0;
        const T tB = static_cast<T>(k) * kTwoPi<T>;
        for (long n = 0; n < lCount; n++)
        {
            T tSin, tCos;
            SinCos((static_cast<T>(n) * tB) / tN, &tSin, &tCos);
            tRe += pSrc[n] * tCos;
            tIm += (-tSin) * pSrc[n];
        }
        pDst[2 * k] = tRe;
        pDst[2 * k + 1] = tIm;
    }
}

template <typename T>
void Inverse(T *pDst, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    const T tN = static_cast<T>(lCount);
    const T tScale = T(1) / tN;
    for (long k = 0; k < lCount; k++)
    {
        T tSum = 0;
        const T tB = static_cast<T>(k) * kTwoPi<T>;
        for (long n = 0; n < lCount; n++)
        {
            T tSin, tCos;
            SinCos((static_cast<T>(n) * tB) / tN, &tSin, &tCos);
            tSum += pSrc[2 * n] * tCos + (-tSin) * pSrc[2 * n + 1];
        }
        pDst[k] = tSum * tScale;
    }
}

// Lanczos sigma factor of bin j: sinc of its frequency relative to Nyquist.
// Bins j and N - j are the same frequency, so they get the same weight.
template <typename T>
inline T SigmaOf(long j, long lCount)
{
    const long lFreq = (j <= lCount - j) ? j : lCount - j;
    if (lFreq == 0)
        return T(1);
    const T tA = (static_cast<T>(2 * lFreq) / static_cast<T>(lCount)) * kPi<T>;
    return std::sin(tA) / tA;
}

template <typename T>
void InverseSigma(T *pDst, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    const T tN = static_cast<T>(lCount);
    const T tScale = T(1) / tN;
    for (long k = 0; k < lCount; k++)
    {
        // Bin 0 is the mean; its imaginary part is never read.
        T tSum = pSrc[0];
        for (long j = 1; j < lCount; j++)
        {
            const T tSigma = SigmaOf<T>(j, lCount);
            T tSin, tCos;
            SinCos(((static_cast<T>(j) * kTwoPi<T>) / tN) * static_cast<T>(k), &tSin, &tCos);
            tSum += tSigma * (pSrc[2 * j] * tCos + (-tSin) * pSrc[2 * j + 1]);
        }
        pDst[k] = tSum * tScale;
    }
}

}  // namespace

void DFTForward(float *pDst, const float *pSrc, long lCount) { Forward(pDst, pSrc, lCount); }
void DFTForward(double *pDst, const double *pSrc, long lCount) { Forward(pDst, pSrc, lCount); }
void DFTInverse(float *pDst, const float *pSrc, long lCount) { Inverse(pDst, pSrc, lCount); }
void DFTInverse(double *pDst, const double *pSrc, long lCount) { Inverse(pDst, pSrc, lCount); }
void DFTInverseSigma(float *pDst, const float *pSrc, long lCount) { InverseSigma(pDst, pSrc, lCount); }
void DFTInverseSigma(double *pDst, const double *pSrc, long lCount) { InverseSigma(pDst, pSrc, lCount); }
