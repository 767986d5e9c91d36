// The plain polyphase prototype: rate rules, windowed sinc, window cache and
// gain normalisation shared by every design.
#include "dsp/rate/PolyphaseDesign.h"

#include <xmmintrin.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "dsp/core/CpuTier.h"
#include "dsp/core/DSPOp.h"

namespace
{

// Up factors beyond this make tables too large to be worth building.
constexpr long kMaxFactor = 100000;
// Cutoffs as fractions of the lower Nyquist frequency: 21025 Hz and
// 20512.5 Hz at 44.1 kHz.
constexpr double kCutoffNormal = 0.953514739229025;
constexpr double kCutoffShort = 0.9302721088435374;
// Taps per phase: interpolating, and per unit of the down ratio when
// decimating.
constexpr long kTapsNormal = 117;
constexpr long kTapsShort = 71;
constexpr long kDecimTapsNormal = 191;
constexpr long kDecimTapsShort = 127;
// GetWindow matches a cached window by kind and length alone, which holds because every Kaiser
// request there uses this one value.
constexpr double kKaiserAlpha = 7.0;
// 2^-32: side lobes about 192.7 dB down.
constexpr double kChebyshevRatio = 2.3283064365386963e-10;

// The design code's format number, part of every store key: bump it when
// any design's coefficients change, and stored prototypes of the old code
// are no longer found.
constexpr int kDesignFormat = 1;

// Rounding up keeps the filter at least as long as the ratio asks: 191 taps at 96000 to 44100 Hz
// (inverse ratio about 2.177) give 415.8, so 416.
long DecimatingTaps(long lTaps, double dInvRatio)
{
    return static_cast<long>(std::ceil(static_cast<double>(lTaps) * dInvRatio));
}

}  // namespace

clPolyphaseDesign::clPolyphaseDesign()
    : dpKaiserWindow(nullptr), dpChebyWindow(nullptr), bDecimation(false), lWindowLength(0), lLength(0),
      lPhaseLength(0), lUpFactor(1), lDownFactor(1), lRateRemainder(0), lPhaseCount(0), dRatio(1.0), dInvRatio(1.0),
      dpPrototype(nullptr), pDSP(dspop_new())
{
}

clPolyphaseDesign::~clPolyphaseDesign() = default;

// Derives the geometry from two rates and then designs at once. For 44100 to 48000 Hz the factors
// are 160 up and 147 down, giving 160 phases of 117 taps and a prototype of 18720 coefficients.
// Zero is rejected before the divisions, negative rates by the factor search.
void clPolyphaseDesign::Initialize(long lInRate, long lOutRate, bool bShort, bool bMinPhase)
{
    if (lInRate == 0 || lOutRate == 0)
        throw std::range_error("lInRate == 0 || lOutRate == 0");
    dRatio = static_cast<double>(lOutRate) / static_cast<double>(lInRate);
    dInvRatio = static_cast<double>(lInRate) / static_cast<double>(lOutRate);
    bDecimation = lInRate > lOutRate;
    // Larger rate modulo smaller: zero marks an integer ratio. 44100 to 88200 leaves 0, 44100 to
    // 48000 leaves 3900, and Design picks the window from that.
    lRateRemainder = bDecimation ? lInRate % lOutRate : lOutRate % lInRate;
    SmallestCommonMultiple(lInRate, lOutRate, &lUpFactor, &lDownFactor);
    lPhaseCount = lUpFactor;
    if (bDecimation)
        lPhaseLength = DecimatingTaps(bShort ? kDecimTapsShort : kDecimTapsNormal, dInvRatio);
    else
        lPhaseLength = bShort ? kTapsShort : kTapsNormal;
    lLength = lPhaseLength * lPhaseCount;
    Design(bShort, bMinPhase);
}

// The sign gives the direction: 4 means four phases of 117 taps, -4 means one phase of 191 * 4 =
// 764 taps.
void clPolyphaseDesign::Initialize(long lRatioP, bool bShort, bool bMinPhase)
{
    if (lRatioP == 0)
        throw std::range_error("lRatioP == 0");
    bDecimation = lRatioP < 0;
    const long lD = bDecimation ? -lRatioP : lRatioP;
    if (bDecimation)
    {
        dRatio = 1.0 / static_cast<double>(lD);
        dInvRatio = static_cast<double>(lD);
        lUpFactor = 1;
        lDownFactor = lD;
        lPhaseCount = 1;
        lPhaseLength = DecimatingTaps(bShort ? kDecimTapsShort : kDecimTapsNormal, dInvRatio);
    }
    else
    {
        dRatio = static_cast<double>(lD);
        dInvRatio = 1.0 / static_cast<double>(lD);
        lUpFactor = lD;
        lDownFactor = 1;
        lPhaseCount = lD;
        lPhaseLength = bShort ? kTapsShort : kTapsNormal;
    }
    // The ratio is an integer in both directions, but Design still gives a decimation the Kaiser
    // window because it tests bDecimation as well.
    lRateRemainder = 0;
    lLength = lPhaseLength * lPhaseCount;
    Design(bShort, bMinPhase);
}

// In input samples, rounded down: 117 taps give 58. The value depends on the length alone, so a
// minimum-phase design reports the same number.
long clPolyphaseDesign::GetDelay() { return lPhaseLength / 2; }
long clPolyphaseDesign::GetPhaseLength() { return lPhaseLength; }
long clPolyphaseDesign::GetPhaseCount() { return lPhaseCount; }
long clPolyphaseDesign::GetLength() { return lLength; }

void clPolyphaseDesign::GetFactors(long *plUp, long *plDown)
{
    *plUp = lUpFactor;
    *plDown = lDownFactor;
}

// A phase is every lPhaseCount-th prototype coefficient, so with 160 phases row 3 takes indices 3,
// 163, 323 and so on. pdDest needs room for lPhaseLength values, and lPhase must lie in [0,
// lPhaseCount).
void clPolyphaseDesign::GetPhaseCoeffs(double *pdDest, long lPhase)
{
    for (long k = 0; k < lPhaseLength; k++)
        pdDest[k] = dpPrototype[lPhase + k * lPhaseCount];
}

// The buffer stays owned by this object, and the next design writes over its contents.
double *clPolyphaseDesign::GetCoeffs() { return dpPrototype; }
bool clPolyphaseDesign::IsDecimation() { return bDecimation; }

// Steps through the multiples of lA until lB divides one. 44100 and 48000 meet at 7056000, giving
// factors 160 and 147. Stopping at the first hit leaves the two without a common divisor, and the
// outputs are written only on success.
void clPolyphaseDesign::SmallestCommonMultiple(long lA, long lB, long *plFactorA, long *plFactorB)
{
    // The search below divides by lB and counts in steps of lA.
    if (lA <= 0 || lB <= 0)
        throw std::range_error("clPolyphaseDesign::SmallestCommonMultiple(): rate <= 0");
    long i = 1;
    long m = lA;
    while (m % lB != 0)
    {
        // The count is raised before the test, so a factor of exactly kMaxFactor is still
        // accepted.
        if (++i > kMaxFactor)
            throw std::range_error("clPolyphaseDesign::SmallestCommonMultiple(): maximum factor exceeded");
        m += lA;
    }
    *plFactorA = i;
    *plFactorB = m / lB;
}

// Runs the same search as the design itself, so both agree on which rate pairs have usable
// factors. Only the range error becomes false; other exceptions pass through.
bool clPolyphaseDesign::CanConvert(long lInRate, long lOutRate)
{
    long lUp = 0;
    long lDown = 0;
    try
    {
        SmallestCommonMultiple(lInRate, lOutRate, &lUp, &lDown);
    }
    catch (const std::range_error &)
    {
        return false;
    }
    return true;
}

// Halves the output rate until it is below 2 * lK * lInRate. From 44100 to 352800 with lK = 2 the
// limit is 176400, so the result is 88200. The test for a positive rate ends the loop when the
// limit is zero or negative, where halving would otherwise stay at 0 forever.
long clPolyphaseDesign::GetMidRate(long lInRate, long lOutRate, long lK)
{
    while (lOutRate >= 2 * lK * lInRate && lOutRate > 0)
        lOutRate /= 2;
    return lOutRate;
}

// lLength must be final before this runs, since the loaded or computed coefficients fill exactly
// that many places.
double *clPolyphaseDesign::SizePrototype()
{
    dpPrototype = static_cast<double *>(CoeffBuf.SetSize(lLength * static_cast<long>(sizeof(double)), 64UL));
    return dpPrototype;
}

void clPolyphaseDesign::FillSinc(double dStep)
{
    // With an odd number of taps the centre falls in phase lPhaseCount / 2, the row NormalizeGain
    // measures: 18720 / 2 = 9360 = 58 * 160 + 80.
    const long lCentre = lLength / 2;
    for (long n = 0; n < lLength; n++)
        dpPrototype[n] = (n == lCentre) ? 1.0 : clDSPOp::Sinc(static_cast<double>(n - lCentre) * dStep);
}

// Both kinds of window live in WindowBuf, so this must run before anything writes there; otherwise
// a cached pointer would name another window's data.
void clPolyphaseDesign::ForgetWindows()
{
    dpKaiserWindow = nullptr;
    dpChebyWindow = nullptr;
    lWindowLength = 0;
}

const double *clPolyphaseDesign::GetWindow(eWindowKind eKind, long lCount)
{
    double *dpCached = (eKind == WINDOW_KAISER) ? dpKaiserWindow : dpChebyWindow;
    if (dpCached != nullptr && lWindowLength == lCount)
        return dpCached;
    ForgetWindows();
    auto *dpWindow = static_cast<double *>(WindowBuf.SetSize(lCount * static_cast<long>(sizeof(double)), 64UL));
    if (eKind == WINDOW_KAISER)
        pDSP->WinKaiserBessel(dpWindow, lCount, kKaiserAlpha);
    else
        pDSP->WinDolphChebyshev(dpWindow, lCount, kChebyshevRatio);
    // Published only once complete: a failed computation leaves no cache.
    lWindowLength = lCount;
    if (eKind == WINDOW_KAISER)
        dpKaiserWindow = dpWindow;
    else
        dpChebyWindow = dpWindow;
    return dpWindow;
}

// Scales the whole prototype so that the middle phase sums to 1, which makes a constant input come
// out of that phase at its own level. One common factor keeps the phases' relation to each other;
// scaling each row separately would alter the filter's shape.
void clPolyphaseDesign::NormalizeGain()
{
    const long lMiddle = lPhaseCount / 2;
    double dSum = 0.0;
    for (long k = 0; k < lPhaseLength; k++)
        dSum += dpPrototype[lMiddle + k * lPhaseCount];
    pDSP->Mul(dpPrototype, lLength, 1.0 / dSum);
}

std::string clPolyphaseDesign::KeyNumber(const char *cpName, double dValue)
{
    // Hexadecimal: exact, and the same text in every locale.
    char acText[64];
    std::snprintf(acText, sizeof(acText), " %s=%a", cpName, dValue);
    return acText;
}

// Fills dpPrototype either from the store or by running fnDesign, which must write the finished,
// normalised coefficients there. The geometry members have to be set first, as they size the
// buffer and enter the key.
void clPolyphaseDesign::DesignStored(const char *cpClass, const std::string &strParams, bool bSlow,
    const std::function<void()> &fnDesign)
{
    bLoaded = false;
    SizePrototype();
    if (pStore == nullptr)
    {
        fnDesign();
        return;
    }
    // Everything the coefficients depend on: the code's format, the
    // instruction-set tier (the vector kernels round differently), the
    // rounding and flush-to-zero modes of the thread, the geometry and the
    // caller's parameters.
    char acGeometry[256];
    // The mask keeps the rounding, flush-to-zero and denormals-are-zero bits of MXCSR. The sticky
    // exception flags are left out, because earlier arithmetic sets them and equal designs would
    // then get different keys.
    std::snprintf(acGeometry, sizeof(acGeometry),
        "polyphase-design %d %s tier=%d mxcsr=%x up=%ld down=%ld phases=%ld taps=%ld length=%ld decimation=%d remainder=%ld",
        kDesignFormat, cpClass, static_cast<int>(dsp_active_tier()), _mm_getcsr() & 0xE040u, lUpFactor, lDownFactor, lPhaseCount,
        lPhaseLength, lLength, bDecimation ? 1 : 0, lRateRemainder);
    const std::string strKey =
        std::string(acGeometry) + KeyNumber("ratio", dRatio) + KeyNumber("inverse", dInvRatio) + strParams;
    if (pStore->Load(strKey, dpPrototype, lLength))
    {
        bLoaded = true;
        return;
    }
    const auto tStart = std::chrono::steady_clock::now();
    fnDesign();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    // Quick designs are recomputed rather than stored; bSlow saves one whatever time it took.
    if (bSlow || dSeconds > STORE_SECONDS)
        pStore->Save(strKey, dpPrototype, lLength);
}

void clPolyphaseDesign::Design(bool bShort, bool bMinPhase)
{
    // The step works out as the cutoff divided by the larger factor: a decimation multiplies by
    // the ratio L/M, turning 1/L into 1/M. Decimating by 4 gives 0.9535 / 4, about 0.238.
    double dStep = (bShort ? kCutoffShort : kCutoffNormal) / static_cast<double>(lUpFactor);
    if (bDecimation)
        dStep *= dRatio;
    // Integer up-ratios place every output on the input grid's multiples, so
    // the deep Chebyshev stopband pays off; any other ratio gets Kaiser.
    const bool bKaiser = lRateRemainder != 0 || bDecimation;
    // The window's own parameter is not part of this text, so changing kKaiserAlpha or
    // kChebyshevRatio calls for a new kDesignFormat.
    const std::string strParams = KeyNumber("step", dStep) + (bKaiser ? " window=kaiser" : " window=chebyshev") +
                                  (bShort ? " short" : "") + (bMinPhase ? " minimum-phase" : "");
    DesignStored("sinc", strParams, bMinPhase, [&] {
        FillSinc(dStep);
        const double *dpWindow = GetWindow(bKaiser ? WINDOW_KAISER : WINDOW_CHEBYSHEV, lLength);
        pDSP->Mul(dpPrototype, dpWindow, lLength);
        if (bMinPhase)
            MinimumPhase();
        // Comes last because windowing and the minimum-phase step both change the coefficients
        // whose sum is measured.
        NormalizeGain();
    });
}

// ---- shared steps of the variants ----

void clPolyphaseDesign::SetRates(long lInRate, long lOutRate, bool bDecimate)
{
    // The caller states the direction here; it is not derived from the rates. lLength is still
    // that of the earlier geometry until SetPhaseLength runs.
    bDecimation = bDecimate;
    dRatio = static_cast<double>(lOutRate) / static_cast<double>(lInRate);
    dInvRatio = static_cast<double>(lInRate) / static_cast<double>(lOutRate);
    SmallestCommonMultiple(lInRate, lOutRate, &lUpFactor, &lDownFactor);
    lPhaseCount = lUpFactor;
}

void clPolyphaseDesign::SetRatio(long lRatioP)
{
    bDecimation = lRatioP < 0;
    const long lD = bDecimation ? -lRatioP : lRatioP;
    if (bDecimation)
    {
        lUpFactor = 1;
        lDownFactor = lD;
        dRatio = 1.0 / static_cast<double>(lD);
        dInvRatio = static_cast<double>(lD);
    }
    else
    {
        lUpFactor = lD;
        lDownFactor = 1;
        dRatio = static_cast<double>(lD);
        dInvRatio = 1.0 / static_cast<double>(lD);
    }
    lPhaseCount = lUpFactor;
}

// Call after SetRates or SetRatio, since the total length uses the phase count they set.
void clPolyphaseDesign::SetPhaseLength(long lTaps)
{
    lPhaseLength = lTaps;
    lLength = lPhaseLength * lPhaseCount;
}

// lOwnLength and dpOwn are the caller's window cache, touched only when the design is really
// computed and not when the store supplies it. eKind indexes the name table, so the enumerators
// must keep its order.
void clPolyphaseDesign::DesignOwnWindow(double dStep, eOwnWindow eKind, double dParam, long &lOwnLength,
    double *&dpOwn)
{
    static const char *const acpWindows[] = {" window=nuttall", " window=kaiser-bessel", " window=chebyshev"};
    const std::string strParams = KeyNumber("step", dStep) + acpWindows[eKind] + KeyNumber("parameter", dParam);
    DesignStored("own-window", strParams, false, [&] { DesignOwnWindowNow(dStep, eKind, dParam, lOwnLength, dpOwn); });
}

void clPolyphaseDesign::DesignOwnWindowNow(double dStep, eOwnWindow eKind, double dParam, long &lOwnLength,
    double *&dpOwn)
{
    FillSinc(dStep);
    // Only the length is compared, so one cache pair must stay with one window kind and one
    // parameter.
    if (dpOwn == nullptr || lOwnLength != lLength)
    {
        // The new window overwrites WindowBuf, so the windows cached by GetWindow have to be
        // dropped first.
        ForgetWindows();
        auto *dpWindow = static_cast<double *>(WindowBuf.SetSize(lLength * static_cast<long>(sizeof(double)), 64UL));
        switch (eKind)
        {
        case OWN_NUTTALL:
            pDSP->WinNuttall(dpWindow, lLength);
            break;
        case OWN_KAISER_BESSEL:
            pDSP->WinKaiserBessel(dpWindow, lLength, dParam);
            break;
        case OWN_CHEBYSHEV:
            pDSP->WinDolphChebyshev(dpWindow, lLength, kChebyshevRatio);
            break;
        }
        // Set after the computation, so an exception from it does not mark the cache as filled.
        lOwnLength = lLength;
        dpOwn = dpWindow;
    }
    pDSP->Mul(dpPrototype, dpOwn, lLength);
    NormalizeGain();
}

// Gives the variants the same rounding as the plain design: 127 taps at an inverse ratio of 2
// become 254.
long clPolyphaseDesign::CeilTaps(long lTaps, double dInvRatio) { return DecimatingTaps(lTaps, dInvRatio); }
