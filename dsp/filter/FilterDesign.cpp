// clFilter: Kaiser-method designs and the magnitude-response builders.
#include "dsp/filter/Filter.h"

#include <algorithm>
#include <cmath>

namespace {

// Builds magnitude responses for a filter and hands them to SetResponse, which makes the kernel.
// DesignT derives a Kaiser beta and a power-of-two length from the band edges, initialises the
// filter with a flat response and then shapes it through MakeLowpass or MakeHighpass. BandT writes
// responses of ones and zeros and SlopeT writes frequency-dependent gains; both need a filter
// already initialised in the same precision with response set-up. The forms in Hz convert to
// fractions of Nyquist, run the normalised form and convert the edges it used back.
enum eBand : int { BAND_LOWPASS, BAND_HIGHPASS, BAND_BANDPASS, BAND_BANDSTOP };
enum eSlope : int { SLOPE_PINK, SLOPE_BROWN, SLOPE_PREEMPHASIS, SLOPE_DEEMPHASIS };

// Kaiser's empirical fit from stop-band attenuation in dB to the window's beta. Below 21 dB beta
// is 0, which makes the window rectangular. For 60 dB the last branch gives 0.1102 * 51.3, about
// 5.65. The branches nearly meet at 50 dB, with 4.53 from the middle one and 4.55 from the last.
template <typename T>
T filter_kaiser_beta(T A)
{
    if (A < static_cast<T>(21))
        return static_cast<T>(0);
    if (A <= static_cast<T>(50))
        return static_cast<T>(0.5842) * std::pow(A - static_cast<T>(21), static_cast<T>(0.4)) +
               static_cast<T>(0.07886) * (A - static_cast<T>(21));
    return static_cast<T>(0.1102) * (A - static_cast<T>(8.7));
}

// Divides a natural logarithm to give a base-2 one in DesignT.
template <typename T>
constexpr T kFilterLn2 = static_cast<T>(0.6931471805599453);

// A bin count from a normalised frequency, kept inside 0 .. R so that a
// frequency outside the band cannot address bins beyond the response.
template <typename T>
long filter_bins(T Freq, long lR, bool bCeil)
{
    // With 129 bins, 0.25 gives 32.25, so 32 when rounded down and 33 when rounded up.
    const double dProduct = static_cast<double>(Freq * static_cast<T>(lR));
    // Written as a negation so that NaN ends here as well as zero and negative products.
    if (!(dProduct > 0.0))
        return 0;
    const double dBins = bCeil ? std::ceil(dProduct) : std::floor(dProduct);
    // The comparison is made in double, before the conversion, so a huge or infinite product
    // becomes lR instead of an undefined conversion to long.
    return dBins >= static_cast<double>(lR) ? lR : static_cast<long>(dBins);
}

}  // namespace

float clFilter::KaiserBeta(float fAttenuation) { return filter_kaiser_beta(fAttenuation); }
double clFilter::KaiserBeta(double dAttenuation) { return filter_kaiser_beta(dAttenuation); }

// Sizes, initialises and shapes the filter in one call. For a lowpass from 0.2 to 0.3 at 60 dB,
// the cutoff is 0.25, X is about 227.6 and the exponent about 8.33, so the length is 256 with beta
// 5.65. A request rejected by the checks before Initialize leaves the present filter untouched.
template <typename T>
bool clFilter::DesignT(T PassEdge, T StopEdge, T Attenuation, T Overlap_, bool bHighpass)
{
    // NaN edges fail these comparisons too.
    if (bHighpass ? !(PassEdge > StopEdge) : !(PassEdge < StopEdge))
        return false;
    // The cutoff lies midway between the edges. It is a local copy, so the bin edge that BandT
    // writes back does not reach the caller.
    T Cutoff = (PassEdge + StopEdge) * static_cast<T>(0.5);
    const T Beta = filter_kaiser_beta(Attenuation);
    const T Width = bHighpass ? PassEdge - StopEdge : StopEdge - PassEdge;
    const T X = (Attenuation - static_cast<T>(8)) / (Width * static_cast<T>(2.285));
    // Adding a half before the later truncation rounds log2(X) to the nearest integer, so the
    // length can fall below X: 300 gives 256, while 363 gives 512. An attenuation of 8 dB or less
    // makes X zero or negative, and the logarithm is then minus infinity or NaN, which the negated
    // comparisons below reject.
    const T Exponent = std::log(X) / kFilterLn2<T> + static_cast<T>(0.5);
    // Below 2 taps no filter exists; beyond 2^40 no memory would hold it.
    if (!(Exponent >= static_cast<T>(1)) || !(Exponent < static_cast<T>(41)))
        return false;
    // The inner conversion drops the fraction, so the result is an exact power of two from 2 to
    // 2^40, as Initialize requires.
    const long lLen = static_cast<long>(std::pow(2.0, static_cast<double>(static_cast<long>(Exponent))));
    // This installs a flat kernel first; the Make call below replaces it. It has to come first
    // because BandT takes its bin count from the initialised filter. Under overlap-add, Overlap_
    // does not change the geometry.
    if (!Initialize(lLen, static_cast<const T *>(nullptr), WINDOW_KAISER, CONVOLUTION_OVERLAP_ADD, Overlap_, Beta))
        return false;
    if (bHighpass)
        MakeHighpass(&Cutoff);
    else
        MakeLowpass(&Cutoff, false);
    return true;
}

bool clFilter::DesignLowpass(float a, float b, float A, float fOverlap) { return DesignT(a, b, A, fOverlap, false); }
bool clFilter::DesignLowpass(double a, double b, double A, double dOverlap) { return DesignT(a, b, A, dOverlap, false); }
bool clFilter::DesignHighpass(float a, float b, float A, float fOverlap) { return DesignT(a, b, A, fOverlap, true); }
bool clFilter::DesignHighpass(double a, double b, double A, double dOverlap) { return DesignT(a, b, A, dOverlap, true); }

// Fills a temporary response with ones and zeros, writes the edges used back as bin / R and passes
// the response on. pLow and pHigh are fractions of Nyquist; lowpass and highpass use pLow alone,
// so their wrappers pass the same pointer twice.
template <typename T>
void clFilter::BandT(T *pLow, T *pHigh, int iKind, bool bZeroDC)
{
    // The method name goes into the exception text, so a failed Make call reports SetResponse.
    CheckReady<T>("SetResponse", true);
    const long lR = lRespBins;
    clDSPAlloc Resp;
    T *pResp = static_cast<T *>(Resp.SetSize(lR * static_cast<long>(sizeof(T)), 64UL));
    const T R = static_cast<T>(lR);
    switch (iKind)
    {
        case BAND_LOWPASS:
        {
            // Rounds down, and the passed bins are 0 .. f - 1. A cutoff of 0.25 with 129 bins
            // passes 0 .. 31 and is written back as 32/129, about 0.248. With f = 0 nothing
            // passes.
            const long f = filter_bins(*pLow, lR, false);
            pDSP->Zero(pResp, lR);
            pDSP->Set(pResp, f, static_cast<T>(1));
            if (bZeroDC)
                pResp[0] = 0;
            *pLow = static_cast<T>(f) / R;
            break;
        }
        case BAND_HIGHPASS:
        {
            // Rounds up, and bin f is the first one passed: 0.25 with 129 bins clears 0 .. 32 and
            // is written back as 33/129, about 0.256.
            const long f = filter_bins(*pLow, lR, true);
            pDSP->Set(pResp, lR, static_cast<T>(1));
            // Must follow the fill with ones, since it clears the start of the same range.
            pDSP->Zero(pResp, f);
            *pLow = static_cast<T>(f) / R;
            break;
        }
        default:
        {
            // The low edge rounds up and the high edge down, so the band lo .. hi - 1 stays inside
            // the requested one. With 129 bins, 0.25 to 0.5 gives lo = 33 and hi = 64, which is
            // bins 33 .. 63. Bandstop clears the same bins that bandpass sets.
            const long lo = filter_bins(*pLow, lR, true);
            const long hi = filter_bins(*pHigh, lR, false);
            if (iKind == BAND_BANDPASS)
            {
                pDSP->Zero(pResp, lR);
                pDSP->Set(pResp + lo, hi - lo, static_cast<T>(1));
            }
            else
            {
                pDSP->Set(pResp, lR, static_cast<T>(1));
                pDSP->Zero(pResp + lo, hi - lo);
            }
            *pLow = static_cast<T>(lo) / R;
            *pHigh = static_cast<T>(hi) / R;
            break;
        }
    }
    // SetResponse reads the magnitudes during the call, so Resp may be released on return.
    SetResponse(pResp);
}

void clFilter::MakeLowpass(float *pfCutoff, bool bZeroDC) { BandT(pfCutoff, pfCutoff, BAND_LOWPASS, bZeroDC); }
void clFilter::MakeLowpass(double *pdCutoff, bool bZeroDC) { BandT(pdCutoff, pdCutoff, BAND_LOWPASS, bZeroDC); }
void clFilter::MakeHighpass(float *pfCutoff) { BandT(pfCutoff, pfCutoff, BAND_HIGHPASS, false); }
void clFilter::MakeHighpass(double *pdCutoff) { BandT(pdCutoff, pdCutoff, BAND_HIGHPASS, false); }
void clFilter::MakeBandpass(float *pfLow, float *pfHigh) { BandT(pfLow, pfHigh, BAND_BANDPASS, false); }
void clFilter::MakeBandpass(double *pdLow, double *pdHigh) { BandT(pdLow, pdHigh, BAND_BANDPASS, false); }
void clFilter::MakeBandstop(float *pfLow, float *pfHigh) { BandT(pfLow, pfHigh, BAND_BANDSTOP, false); }
void clFilter::MakeBandstop(double *pdLow, double *pdHigh) { BandT(pdLow, pdHigh, BAND_BANDSTOP, false); }

namespace {

// Runs a normalised builder on frequencies in Hz and writes Hz back.
template <typename T, typename F>
void filter_in_hz(T *pA, T *pB, T SampleRate, F Build)
{
    // Frequencies are divided by Nyquist: 6000 Hz at a rate of 48000 becomes 0.25. If the filter
    // has 129 bins, a lowpass hands back 32/129 of 24000, about 5953.5 Hz.
    const T Half = SampleRate * static_cast<T>(0.5);
    T A = *pA / Half;
    // Without a second frequency, B still holds a valid value, so Build receives two usable
    // pointers.
    T B = (pB != nullptr) ? *pB / Half : A;
    Build(&A, &B);
    *pA = A * Half;
    if (pB != nullptr)
        *pB = B * Half;
}

}  // namespace

void clFilter::MakeLowpass(float *pfCutoffHz, bool bZeroDC, float fSampleRate)
{
    // The typed null lets T be deduced. The lambda calls the overload without a sample rate, which
    // takes normalised frequencies.
    filter_in_hz(pfCutoffHz, static_cast<float *>(nullptr), fSampleRate,
        [&](float *pA, float *) { MakeLowpass(pA, bZeroDC); });
}
void clFilter::MakeLowpass(double *pdCutoffHz, bool bZeroDC, double dSampleRate)
{
    filter_in_hz(pdCutoffHz, static_cast<double *>(nullptr), dSampleRate,
        [&](double *pA, double *) { MakeLowpass(pA, bZeroDC); });
}
void clFilter::MakeHighpass(float *pfCutoffHz, float fSampleRate)
{
    filter_in_hz(pfCutoffHz, static_cast<float *>(nullptr), fSampleRate, [&](float *pA, float *) { MakeHighpass(pA); });
}
void clFilter::MakeHighpass(double *pdCutoffHz, double dSampleRate)
{
    filter_in_hz(pdCutoffHz, static_cast<double *>(nullptr), dSampleRate,
        [&](double *pA, double *) { MakeHighpass(pA); });
}
void clFilter::MakeBandpass(float *pfLowHz, float *pfHighHz, float fSampleRate)
{
    // Both edges are handed on, so both come back in Hz as the bin edges used.
    filter_in_hz(pfLowHz, pfHighHz, fSampleRate, [&](float *pA, float *pB) { MakeBandpass(pA, pB); });
}
void clFilter::MakeBandpass(double *pdLowHz, double *pdHighHz, double dSampleRate)
{
    filter_in_hz(pdLowHz, pdHighHz, dSampleRate, [&](double *pA, double *pB) { MakeBandpass(pA, pB); });
}
void clFilter::MakeBandstop(float *pfLowHz, float *pfHighHz, float fSampleRate)
{
    filter_in_hz(pfLowHz, pfHighHz, fSampleRate, [&](float *pA, float *pB) { MakeBandstop(pA, pB); });
}
void clFilter::MakeBandstop(double *pdLowHz, double *pdHighHz, double dSampleRate)
{
    filter_in_hz(pdLowHz, pdHighHz, dSampleRate, [&](double *pA, double *pB) { MakeBandstop(pA, pB); });
}

// Samples a gain curve at multiples of Nyquist / R and makes it the response. At 48000 Hz with 513
// bins the spacing is about 46.8 Hz. The gains are linear magnitudes, as SetResponse expects.
template <typename T>
void clFilter::SlopeT(T SampleRate, int iKind)
{
    CheckReady<T>("SetResponse", true);
    const long lR = lRespBins;
    clDSPAlloc Resp;
    T *pResp = static_cast<T *>(Resp.SetSize(lR * static_cast<long>(sizeof(T)), 64UL));
    const T Spacing = static_cast<T>(0.5) * SampleRate / static_cast<T>(lR);
    const T Corner = static_cast<T>(20);
    // DC is set apart and the loop starts at 1, so the emphasis curves are not evaluated at 0 Hz.
    pResp[0] = static_cast<T>(1);
    for (long i = 1; i < lR; i++)
    {
        const T f = static_cast<T>(i) * Spacing;
        switch (iKind)
        {
            // An amplitude of sqrt(20 / f) falls by about 3 dB per octave: 80 Hz gives 0.5. The
            // gain is held at 1 below 20 Hz, where the curve also has the value 1, so there is no
            // jump.
            case SLOPE_PINK: pResp[i] = (f < Corner) ? static_cast<T>(1) : std::sqrt(Corner / f); break;
            // Without the square root the slope doubles to about 6 dB per octave, and 80 Hz gives
            // 0.25.
            case SLOPE_BROWN: pResp[i] = (f < Corner) ? static_cast<T>(1) : Corner / f; break;
            case SLOPE_PREEMPHASIS:
                // The curve value is taken as decibels and turned into an amplitude: 20 would
                // become 10, and 0 becomes 1.
                pResp[i] = std::pow(static_cast<T>(10), clDSPOp::PreEmphasis(f) / static_cast<T>(20));
                break;
            default:
                pResp[i] = std::pow(static_cast<T>(10), clDSPOp::DeEmphasis(f) / static_cast<T>(20));
                break;
        }
    }
    SetResponse(pResp);
}

void clFilter::DesignPink(float fSampleRate) { SlopeT(fSampleRate, SLOPE_PINK); }
void clFilter::DesignPink(double dSampleRate) { SlopeT(dSampleRate, SLOPE_PINK); }
void clFilter::DesignBrown(float fSampleRate) { SlopeT(fSampleRate, SLOPE_BROWN); }
void clFilter::DesignBrown(double dSampleRate) { SlopeT(dSampleRate, SLOPE_BROWN); }
void clFilter::DesignPreEmphasis(float fSampleRate) { SlopeT(fSampleRate, SLOPE_PREEMPHASIS); }
void clFilter::DesignPreEmphasis(double dSampleRate) { SlopeT(dSampleRate, SLOPE_PREEMPHASIS); }
void clFilter::DesignDeEmphasis(float fSampleRate) { SlopeT(fSampleRate, SLOPE_DEEMPHASIS); }
void clFilter::DesignDeEmphasis(double dSampleRate) { SlopeT(dSampleRate, SLOPE_DEEMPHASIS); }
