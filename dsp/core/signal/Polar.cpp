// Cartesian and polar forms of complex vectors of clDSPOp, with magnitudes,
// levels and phases, in the element type's math functions.
#include <cmath>

#include "dsp/core/DSPOp.h"

namespace
{

// Decibels relative to a magnitude of 1, with 20 rather than 10 as the factor because the
// magnitude is an amplitude. For 3 + 4i the magnitude is 5 and the level about 13.98. A zero value
// gives log10(0), minus infinity, with no floor applied.
template <typename T>
inline T Level(T re, T im)
{
    return T(20) * std::log10(std::hypot(re, im));
}

// The scalars of n interleaved complex values.
template <typename C>
inline auto Scalars(C *spVect)
{
    return reinterpret_cast<decltype(&spVect->R)>(spVect);
}
// Chosen for pointers to const because it is the more specialized overload. The const is spelled
// out since decltype of a member access gives the declared type without it.
template <typename C>
inline auto Scalars(const C *spVect)
{
    return reinterpret_cast<const decltype(spVect->R) *>(spVect);
}

// Each pair is loaded before either result is stored, so the outputs may be the input arrays
// themselves. A count of zero or less writes nothing.
template <typename T>
void CartToPolarSeparate(T *pMagn, T *pPhase, const T *pReal, const T *pImag, long lCount)
{
    for (long i = 0; i < lCount; i++)
    {
        const T re = pReal[i], im = pImag[i];
        // hypot avoids overflow in the intermediate squares: in float, 1e30 and 1e30 give about
        // 1.41e30, while the squares would already be infinite.
        pMagn[i] = std::hypot(re, im);
        // The imaginary part goes first. Taking both signs keeps the quadrant: -1 - 1i gives
        // -3pi/4, where the plain ratio would give pi/4.
        pPhase[i] = std::atan2(im, re);
    }
}

// lCount counts complex values, not scalars. The two outputs cannot share the source block between
// them: with four values and the phases placed at scalar 4, the first phase would overwrite the
// real part of value 2 before it is read.
template <typename T>
void CartToPolarFromComplex(T *pMagn, T *pPhase, const T *pCart, long lCount)
{
    for (long i = 0; i < lCount; i++)
    {
        const T re = pCart[2 * i], im = pCart[2 * i + 1];
        pMagn[i] = std::hypot(re, im);
        pPhase[i] = std::atan2(im, re);
    }
}

// Also serves in place: both parts are read before either is written.
template <typename T>
void CartToPolarPairs(T *pPolar, const T *pCart, long lCount)
{
    for (long i = 0; i < lCount; i++)
    {
        const T re = pCart[2 * i], im = pCart[2 * i + 1];
        pPolar[2 * i] = std::hypot(re, im);
        pPolar[2 * i + 1] = std::atan2(im, re);
    }
}

// Phases are in radians and need not be wrapped. A magnitude of 2 at pi/2 gives 2 for the
// imaginary part and a tiny rounding residue, not an exact 0, for the real part.
template <typename T>
void PolarToCartSeparate(T *pReal, T *pImag, const T *pMagn, const T *pPhase, long lCount)
{
    for (long i = 0; i < lCount; i++)
    {
        // The local copies matter when pReal is pMagn: the sine line still needs the magnitude
        // that the cosine line has just replaced.
        const T m = pMagn[i], p = pPhase[i];
        pReal[i] = m * std::cos(p);
        pImag[i] = m * std::sin(p);
    }
}

// The destination must not overlay an input, since writing runs ahead of reading: value 0 already
// fills scalar 1, where magnitude 1 would be.
template <typename T>
void PolarToCartIntoComplex(T *pCart, const T *pMagn, const T *pPhase, long lCount)
{
    for (long i = 0; i < lCount; i++)
    {
        const T m = pMagn[i], p = pPhase[i];
        pCart[2 * i] = m * std::cos(p);
        pCart[2 * i + 1] = m * std::sin(p);
    }
}

template <typename T>
void PolarToCartPairs(T *pCart, const T *pPolar, long lCount)
{
    for (long i = 0; i < lCount; i++)
    {
        // Loading both parts first lets pCart and pPolar be the same block.
        const T m = pPolar[2 * i], p = pPolar[2 * i + 1];
        pCart[2 * i] = m * std::cos(p);
        pCart[2 * i + 1] = m * std::sin(p);
    }
}

// Value i is read from scalars 2i and 2i + 1 before scalar i is written, and
// i ≤ 2i: the complex vector itself is a valid destination.
template <typename T, class Fn>
void PerValue(T *pDest, const T *pCart, long lCount, Fn &&fn)
{
    for (long i = 0; i < lCount; i++)
    {
        const T re = pCart[2 * i], im = pCart[2 * i + 1];
        pDest[i] = fn(re, im);
    }
}

// Only the magnitude becomes decibels; the phase stays in radians.
template <typename T>
void MagnitudePhaseDB(T *pMagn, T *pPhase, const T *pCart, long lCount)
{
    for (long i = 0; i < lCount; i++)
    {
        const T re = pCart[2 * i], im = pCart[2 * i + 1];
        pMagn[i] = Level(re, im);
        pPhase[i] = std::atan2(im, re);
    }
}

}  // namespace

void clDSPOp::CartToPolar(float *pfMagn, float *pfPhase, const float *pfReal, const float *pfImag, long lCount)
{
    CartToPolarSeparate(pfMagn, pfPhase, pfReal, pfImag, lCount);
}
void clDSPOp::CartToPolar(double *pdMagn, double *pdPhase, const double *pdReal, const double *pdImag, long lCount)
{
    CartToPolarSeparate(pdMagn, pdPhase, pdReal, pdImag, lCount);
}
void clDSPOp::CartToPolar(float *pfMagn, float *pfPhase, const stSCplx *spCart, long lCount)
{
    CartToPolarFromComplex(pfMagn, pfPhase, Scalars(spCart), lCount);
}
void clDSPOp::CartToPolar(double *pdMagn, double *pdPhase, const stDCplx *spCart, long lCount)
{
    CartToPolarFromComplex(pdMagn, pdPhase, Scalars(spCart), lCount);
}
void clDSPOp::CartToPolar(stSCplx *spPolar, const stSCplx *spCart, long lCount)
{
    CartToPolarPairs(Scalars(spPolar), Scalars(spCart), lCount);
}
void clDSPOp::CartToPolar(stDCplx *spPolar, const stDCplx *spCart, long lCount)
{
    CartToPolarPairs(Scalars(spPolar), Scalars(spCart), lCount);
}
void clDSPOp::CartToPolar(stSCplx *spVect, long lCount) { CartToPolarPairs(Scalars(spVect), Scalars(spVect), lCount); }
void clDSPOp::CartToPolar(stDCplx *spVect, long lCount) { CartToPolarPairs(Scalars(spVect), Scalars(spVect), lCount); }

void clDSPOp::PolarToCart(float *pfReal, float *pfImag, const float *pfMagn, const float *pfPhase, long lCount)
{
    PolarToCartSeparate(pfReal, pfImag, pfMagn, pfPhase, lCount);
}
void clDSPOp::PolarToCart(double *pdReal, double *pdImag, const double *pdMagn, const double *pdPhase, long lCount)
{
    PolarToCartSeparate(pdReal, pdImag, pdMagn, pdPhase, lCount);
}
void clDSPOp::PolarToCart(stSCplx *spCart, const float *pfMagn, const float *pfPhase, long lCount)
{
    PolarToCartIntoComplex(Scalars(spCart), pfMagn, pfPhase, lCount);
}
void clDSPOp::PolarToCart(stDCplx *spCart, const double *pdMagn, const double *pdPhase, long lCount)
{
    PolarToCartIntoComplex(Scalars(spCart), pdMagn, pdPhase, lCount);
}
void clDSPOp::PolarToCart(stSCplx *spCart, const stSCplx *spPolar, long lCount)
{
    PolarToCartPairs(Scalars(spCart), Scalars(spPolar), lCount);
}
void clDSPOp::PolarToCart(stDCplx *spCart, const stDCplx *spPolar, long lCount)
{
    PolarToCartPairs(Scalars(spCart), Scalars(spPolar), lCount);
}
void clDSPOp::PolarToCart(stSCplx *spVect, long lCount) { PolarToCartPairs(Scalars(spVect), Scalars(spVect), lCount); }
void clDSPOp::PolarToCart(stDCplx *spVect, long lCount) { PolarToCartPairs(Scalars(spVect), Scalars(spVect), lCount); }

void clDSPOp::Magnitude(float *pfMagn, const stSCplx *spCart, long lCount)
{
    PerValue(pfMagn, Scalars(spCart), lCount, [](float re, float im) { return std::hypot(re, im); });
}
void clDSPOp::Magnitude(double *pdMagn, const stDCplx *spCart, long lCount)
{
    PerValue(pdMagn, Scalars(spCart), lCount, [](double re, double im) { return std::hypot(re, im); });
}
void clDSPOp::MagnitudeDB(float *pfMagn, const stSCplx *spCart, long lCount)
{
    PerValue(pfMagn, Scalars(spCart), lCount, [](float re, float im) { return Level(re, im); });
}
void clDSPOp::MagnitudeDB(double *pdMagn, const stDCplx *spCart, long lCount)
{
    PerValue(pdMagn, Scalars(spCart), lCount, [](double re, double im) { return Level(re, im); });
}
// The lambda receives the real part first and swaps the two for atan2.
void clDSPOp::Phase(float *pfPhase, const stSCplx *spCart, long lCount)
{
    PerValue(pfPhase, Scalars(spCart), lCount, [](float re, float im) { return std::atan2(im, re); });
}
void clDSPOp::Phase(double *pdPhase, const stDCplx *spCart, long lCount)
{
    PerValue(pdPhase, Scalars(spCart), lCount, [](double re, double im) { return std::atan2(im, re); });
}
// The leading :: in the body is needed, because inside the class the plain name finds these
// members and hides the template.
void clDSPOp::MagnitudePhaseDB(float *pfMagn, float *pfPhase, const stSCplx *spCart, long lCount)
{
    ::MagnitudePhaseDB(pfMagn, pfPhase, Scalars(spCart), lCount);
}
void clDSPOp::MagnitudePhaseDB(double *pdMagn, double *pdPhase, const stDCplx *spCart, long lCount)
{
    ::MagnitudePhaseDB(pdMagn, pdPhase, Scalars(spCart), lCount);
}
