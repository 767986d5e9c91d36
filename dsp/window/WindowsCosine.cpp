// Window generators of clDSPOp: the four-term cosine sums, the flat tops, the
// triangular, Blackman and exponential windows, and the cosine tapers.
#include <cmath>
#include <iterator>

#include "dsp/core/DSPOp.h"
#include "dsp/window/WindowsCosineKernels.h"
#include "dsp/window/WindowsCosineVector.h"
#include "dsp/window/WindowsCosine.tier.h"  // generated: the tier tables

using namespace dsp_window;

namespace
{

// Fills buffers with window shapes and applies cosine tapers, in float and double forms. Most
// generators are thin: they pick the kernel table for the object's tier and hand it the buffer,
// the count, pi in the element's precision and the coefficients or constants that make the window.
// The flat tops built by the macro add a second pass that finds the peak and scales by it.
// Bartlett, the exponential window and the cosine tapers call other functions instead of using the
// table here. Window generators overwrite the buffer, while the CosTaper overloads read samples,
// either in place or from a separate source.
constexpr tDSPTierTables<stWindowCosineTable> apWindowTables = VLT_TIER_TABLES_WindowsCosine(dsp_window_cosine);

}  // namespace

// Expands to an expression that names eTier, so it works only where that name is in scope, as in
// the members of clDSPOp; the free helpers below cannot use it. The table is looked up anew at
// each use and nothing is cached.
#define DSP_TABLE dsp_kernels(apWindowTables, eTier)

// ---- four-term cosine sums ----

void clDSPOp::WinNuttall(float *pfVect, long lCount)
{
    // Float and double forms draw on the same coefficient array, converted to the element type, so
    // an edit to acNuttall changes both. The count goes to the kernel unchecked.
    DSP_TABLE.CosineSum4F(pfVect, lCount, fPi, CoeffsOf<float>(acNuttall).a);
}
void clDSPOp::WinNuttall(double *pdVect, long lCount)
{
    DSP_TABLE.CosineSum4D(pdVect, lCount, dPi, CoeffsOf<double>(acNuttall).a);
}

// Runs the same kernel as WinNuttall; the coefficient set alone makes it a different window.
void clDSPOp::WinBlackmanHarris(float *pfVect, long lCount)
{
    DSP_TABLE.CosineSum4F(pfVect, lCount, fPi, CoeffsOf<float>(acBlackmanHarris).a);
}
void clDSPOp::WinBlackmanHarris(double *pdVect, long lCount)
{
    DSP_TABLE.CosineSum4D(pdVect, lCount, dPi, CoeffsOf<double>(acBlackmanHarris).a);
}

void clDSPOp::WinBlackmanNuttall(float *pfVect, long lCount)
{
    DSP_TABLE.CosineSum4F(pfVect, lCount, fPi, CoeffsOf<float>(acBlackmanNuttall).a);
}
void clDSPOp::WinBlackmanNuttall(double *pdVect, long lCount)
{
    DSP_TABLE.CosineSum4D(pdVect, lCount, dPi, CoeffsOf<double>(acBlackmanNuttall).a);
}

// ---- flat tops ----

void clDSPOp::WinFlatTopFTNI(float *pfVect, long lCount)
{
    // The term count 3 is written by hand and will not follow a change to acFTNI, unlike the macro
    // below, which takes it from the array.
    DSP_TABLE.FlatTopF(pfVect, lCount, fPi, CoeffsOf<float>(acFTNI).a, 3, DSP_FLAT_TOP_TERMWISE_PERIODIC);
}
void clDSPOp::WinFlatTopFTNI(double *pdVect, long lCount)
{
    DSP_TABLE.FlatTopD(pdVect, lCount, dPi, CoeffsOf<double>(acFTNI).a, 3, DSP_FLAT_TOP_TERMWISE_PERIODIC);
}

void clDSPOp::WinFlatTopFTSRS(float *pfVect, long lCount)
{
    // Differs from FTNI in mode as well as terms: five coefficients, evaluated with the symmetric
    // variant instead of the periodic one.
    DSP_TABLE.FlatTopF(pfVect, lCount, fPi, CoeffsOf<float>(acFTSRS).a, 5, DSP_FLAT_TOP_TERMWISE_SYMMETRIC);
}
void clDSPOp::WinFlatTopFTSRS(double *pdVect, long lCount)
{
    DSP_TABLE.FlatTopD(pdVect, lCount, dPi, CoeffsOf<double>(acFTSRS).a, 5, DSP_FLAT_TOP_TERMWISE_SYMMETRIC);
}

namespace
{

// The smallest counts have no centre sample: their largest value is an end
// value that is zero but for rounding, and dividing by it would blow the
// window up, so such a window stays unscaled.
template <typename T>
bool UsablePeak(T tMax)
{
    // The limit is 0.0009765625, exact in both types. A negative or NaN peak also fails the
    // comparison, so the window is then left as generated.
    return tMax > T(1.0 / 1024);
}

}  // namespace

// Normalising scales the largest (signed) value, the centre, to 1.
#define DSP_FLAT_TOP_HFT(Name, acCoeffs)                                                     \
    void clDSPOp::Name(float *pfVect, long lCount, bool bNormalize)                          \
    {                                                                                        \
        if (lCount <= 0)                                                                     \
            return;                                                                          \
        DSP_TABLE.FlatTopF(pfVect, lCount, fPi, CoeffsOf<float>(acCoeffs).a,                 \
            int(std::size(acCoeffs)), DSP_FLAT_TOP_MULTIPLES);                               \
        if (!bNormalize)                                                                     \
            return;                                                                          \
        float fMin, fMax;                                                                    \
        MinMax(&fMin, &fMax, pfVect, lCount);                                                \
        if (UsablePeak(fMax))                                                                \
            Mul(pfVect, lCount, 1.0f / fMax);                                                \
    }                                                                                        \
    void clDSPOp::Name(double *pdVect, long lCount, bool bNormalize)                         \
    {                                                                                        \
        if (lCount <= 0)                                                                     \
            return;                                                                          \
        DSP_TABLE.FlatTopD(pdVect, lCount, dPi, CoeffsOf<double>(acCoeffs).a,                \
            int(std::size(acCoeffs)), DSP_FLAT_TOP_MULTIPLES);                               \
        if (!bNormalize)                                                                     \
            return;                                                                          \
        double dMin, dMax;                                                                   \
        MinMax(&dMin, &dMax, pdVect, lCount);                                                \
        if (UsablePeak(dMax))                                                                \
            Mul(pdVect, lCount, 1.0 / dMax);                                                 \
    }

// Each line defines a float and a double overload. With bNormalize set, a peak of 4 multiplies
// every sample by 0.25; negative lobes keep their sign and do not count as the peak, even if
// larger in magnitude. A count of zero or less returns before the peak search, which would have no
// samples to look at.
DSP_FLAT_TOP_HFT(WinFlatTopHFT144D, acHFT144D)
DSP_FLAT_TOP_HFT(WinFlatTopHFT169D, acHFT169D)
DSP_FLAT_TOP_HFT(WinFlatTopHFT196D, acHFT196D)
DSP_FLAT_TOP_HFT(WinFlatTopHFT223D, acHFT223D)
DSP_FLAT_TOP_HFT(WinFlatTopHFT248D, acHFT248D)

#undef DSP_FLAT_TOP_HFT

// ---- triangular, Blackman and exponential ----

void clDSPOp::WinBartlett(float *pfVect, long lCount) { Bartlett(pfVect, lCount); }
void clDSPOp::WinBartlett(double *pdVect, long lCount) { Bartlett(pdVect, lCount); }

// The last argument is what separates this from WinBlackmanSymmetric, which passes true to the
// same kernel.
void clDSPOp::WinBlackman(float *pfVect, long lCount) { DSP_TABLE.BlackmanF(pfVect, lCount, fPi, 0.42f, false); }
void clDSPOp::WinBlackman(double *pdVect, long lCount) { DSP_TABLE.BlackmanD(pdVect, lCount, dPi, 0.42, false); }

// The float form's constant is one unit above the nearest float to 0.42; kept
// so that results stay those of the established library.
void clDSPOp::WinBlackmanSymmetric(float *pfVect, long lCount)
{
    DSP_TABLE.BlackmanF(pfVect, lCount, fPi, 0.42000002f, true);
}
void clDSPOp::WinBlackmanSymmetric(double *pdVect, long lCount) { DSP_TABLE.BlackmanD(pdVect, lCount, dPi, 0.42, true); }

namespace
{

// Alpha 0 (either sign; a NaN is no zero) picks the alpha that also puts zeros
// at elements 1 and N − 2.
template <typename T>
T GeneralizedAlpha(T tAlpha, long lCount, T tPi)
{
    if (tAlpha != T(0))
        return tAlpha;
    // For a count of 5 the cosine is that of pi/2, about 0, giving 0.5 / 1 = 0.5; for long windows
    // the cosine nears 1 and alpha nears 0.25.
    return T(0.5) / (std::cos((T(2) * tPi) / static_cast<T>(lCount - 1)) + T(1));
}

}  // namespace

void clDSPOp::WinBlackmanGeneralized(float *pfVect, long lCount, float fAlpha)
{
    // The check comes before GeneralizedAlpha is evaluated, since its formula has no meaning for
    // an empty window. An alpha of 0 therefore cannot be requested literally.
    if (lCount > 0)
        DSP_TABLE.BlackmanGeneralizedF(pfVect, lCount, fPi, GeneralizedAlpha(fAlpha, lCount, fPi));
}
void clDSPOp::WinBlackmanGeneralized(double *pdVect, long lCount, double dAlpha)
{
    if (lCount > 0)
        DSP_TABLE.BlackmanGeneralizedD(pdVect, lCount, dPi, GeneralizedAlpha(dAlpha, lCount, dPi));
}

void clDSPOp::WinExponential(float *pfVect, long lCount, float fPeak) { Exponential(pfVect, lCount, fPeak); }
void clDSPOp::WinExponential(double *pdVect, long lCount, double dPeak) { Exponential(pdVect, lCount, dPeak); }

// ---- cosine tapers ----

void clDSPOp::WinCosTaper(float *pfVect, long lCount, float fRatio) { CosTaperWindow(pfVect, lCount, fPi, fRatio); }
// The caller sets the extent through dRatio, passed on unchecked, whereas the CosTaper overloads
// below fix it at a tenth of the count.
void clDSPOp::WinCosTaper(double *pdVect, long lCount, double dRatio)
{
    CosTaperWindow(pdVect, lCount, dPi, dRatio);
}

// The tapered length at each end is the count over ten, rounded through the
// object (halves to even with the processor's rounding).
void clDSPOp::CosTaper(float *pfVect, long lCount)
{
    // The namespace must be spelled out: inside a member, plain CosTaper finds the class's own
    // overloads. Source and destination are the same buffer here, so the helper has to tolerate
    // that. With halves to even, 25 samples give 2.5 and a taper of 2, while 35 give 3.5 and a
    // taper of 4; a count of 4 rounds to 0.
    if (lCount > 0)
        dsp_window::CosTaper(pfVect, pfVect, lCount, Round(static_cast<float>(lCount) / 10.0f), fPi);
}
void clDSPOp::CosTaper(double *pdVect, long lCount)
{
    if (lCount > 0)
        dsp_window::CosTaper(pdVect, pdVect, lCount, Round(static_cast<double>(lCount) / 10.0), dPi);
}
void clDSPOp::CosTaper(float *pfDest, const float *pfSrc, long lCount)
{
    // Same taper length as the in-place form, so both yield the same result for equal input; only
    // the destination is written through this pointer pair, as pfSrc is const.
    if (lCount > 0)
        dsp_window::CosTaper(pfDest, pfSrc, lCount, Round(static_cast<float>(lCount) / 10.0f), fPi);
}
void clDSPOp::CosTaper(double *pdDest, const double *pdSrc, long lCount)
{
    if (lCount > 0)
        dsp_window::CosTaper(pdDest, pdSrc, lCount, Round(static_cast<double>(lCount) / 10.0), dPi);
}

#undef DSP_TABLE
