// Static helpers of clDSPOp: powers of two and single complex values.
#include <cmath>
#include <stdexcept>

#include "dsp/core/DSPOp.h"
#include "dsp/core/arith/ScalarKernels.h"
#include "dsp/core/arith/ScalarHelpers.tier.h"  // generated: the tier tables

namespace
{
// Both selectors below draw on this one array, so the class's helpers and dsp_scalar_table hand
// out the same set of kernel copies.
constexpr tDSPTierTables<stScalarTable> apScalarTables = VLT_TIER_TABLES_ScalarHelpers(dsp_scalar);

// The helpers here are static and have no object to take a tier from, so each tiered call asks
// dsp_active_tier() for it.
const stScalarTable &ActiveScalar() { return dsp_kernels(apScalarTables, dsp_active_tier()); }

// The largest power of two that a signed 64-bit long can hold; the next shift would reach the sign
// bit.
constexpr long kMaxPower = 1L << 62;
}  // namespace

// Has external linkage, unlike ActiveScalar, so other source files can take the copy for a tier
// they name instead of the active one.
const stScalarTable &dsp_scalar_table(eDSPTier eTier) { return dsp_kernels(apScalarTables, eTier); }

// Gives the smallest exponent e with 2^e >= lValue, a base-2 logarithm rounded up. For 5 the loop
// tries 1, 2, 4 and 8 and returns 3; for 8 it also returns 3. Values of 1 or less, negative ones
// included, return 0.
long clDSPOp::TwosExp(long lValue)
{
    // Above 2^62 no power that fits a long reaches lValue, so the loop below would have no valid
    // place to stop.
    if (lValue > kMaxPower)
        throw std::range_error("clDSPOp::TwosExp(): overflow");
    long lExp = 0;
    while ((1L << lExp) < lValue)
        ++lExp;
    return lExp;
}

// Rounds up to a power of two and leaves exact powers as they are: 5 gives 8, 8 gives 8. Zero and
// negative values give 1, so the result is never below 1.
long clDSPOp::ToPowerOfTwo(long lValue)
{
    if (lValue > kMaxPower)
        throw std::range_error("clDSPOp::ToPowerOfTwo(): overflow");
    long lPower = 1;
    while (lPower < lValue)
        lPower <<= 1;
    return lPower;
}

// Returns 2^uBits - 1, a mask of the low uBits bits, and not the power itself: 0 gives 0, 3 gives
// 7, and 63 gives the largest long.
long clDSPOp::TwosPower(unsigned int uBits)
{
    if (uBits > 64)
        throw std::range_error("clDSPOp::TwosPower(): overflow");
    // Shifting a 64-bit value by 64 is undefined in C++, so the full mask is written directly as
    // -1, which has every bit set. The other widths shift in unsigned arithmetic, where bit 63 can
    // be used without signed overflow.
    return uBits == 64 ? -1L : static_cast<long>((1UL << uBits) - 1UL);
}

// ---- polar forms ----

namespace
{
// Takes Re and Im by value, so the outputs may overwrite the storage the inputs came from; the
// in-place overloads depend on this. The phase is in radians between -pi and pi. For 3 + 4i the
// magnitude is 5 and the phase about 0.927.
template <typename T>
void ToPolar(T *pMagn, T *pPhase, T Re, T Im)
{
    // hypot avoids the overflow or underflow that squaring very large or very small parts could
    // cause on the way to a representable magnitude.
    const T Magn = std::hypot(Re, Im);
    const T Phase = std::atan2(Im, Re);
    *pMagn = Magn;
    *pPhase = Phase;
}

// The inverse of ToPolar, with the phase in radians and again by-value inputs, so in-place use
// works. Magnitude 2 at phase pi/2 gives about 0 + 2i.
template <typename T>
void ToCart(T *pRe, T *pIm, T Magn, T Phase)
{
    const T Re = Magn * std::cos(Phase);
    const T Im = Magn * std::sin(Phase);
    *pRe = Re;
    *pIm = Im;
}
}  // namespace

void clDSPOp::CartToPolar(float *pfMagn, float *pfPhase, float fReal, float fImag)
{
    ToPolar(pfMagn, pfPhase, fReal, fImag);
}
void clDSPOp::CartToPolar(double *pdMagn, double *pdPhase, double dReal, double dImag)
{
    ToPolar(pdMagn, pdPhase, dReal, dImag);
}
void clDSPOp::CartToPolar(float *pfMagn, float *pfPhase, const stSCplx *spCplx)
{
    ToPolar(pfMagn, pfPhase, spCplx->R, spCplx->I);
}
void clDSPOp::CartToPolar(double *pdMagn, double *pdPhase, const stDCplx *spCplx)
{
    ToPolar(pdMagn, pdPhase, spCplx->R, spCplx->I);
}
void clDSPOp::CartToPolar(stSCplx *spDest, const stSCplx *spSrc)
{
    ToPolar(&spDest->R, &spDest->I, spSrc->R, spSrc->I);
}
void clDSPOp::CartToPolar(stDCplx *spDest, const stDCplx *spSrc)
{
    ToPolar(&spDest->R, &spDest->I, spSrc->R, spSrc->I);
}
// Both fields are copied into the parameters before either is overwritten.
void clDSPOp::CartToPolar(stSCplx *spCplx) { ToPolar(&spCplx->R, &spCplx->I, spCplx->R, spCplx->I); }
void clDSPOp::CartToPolar(stDCplx *spCplx) { ToPolar(&spCplx->R, &spCplx->I, spCplx->R, spCplx->I); }

void clDSPOp::PolarToCart(float *pfReal, float *pfImag, float fMagn, float fPhase)
{
    ToCart(pfReal, pfImag, fMagn, fPhase);
}
void clDSPOp::PolarToCart(double *pdReal, double *pdImag, double dMagn, double dPhase)
{
    ToCart(pdReal, pdImag, dMagn, dPhase);
}
void clDSPOp::PolarToCart(stSCplx *spDest, float fMagn, float fPhase) { ToCart(&spDest->R, &spDest->I, fMagn, fPhase); }
void clDSPOp::PolarToCart(stDCplx *spDest, double dMagn, double dPhase)
{
    ToCart(&spDest->R, &spDest->I, dMagn, dPhase);
}
// The source is read as polar, magnitude in R and phase in I, matching what the struct forms of
// CartToPolar write.
void clDSPOp::PolarToCart(stSCplx *spDest, const stSCplx *spSrc) { ToCart(&spDest->R, &spDest->I, spSrc->R, spSrc->I); }
void clDSPOp::PolarToCart(stDCplx *spDest, const stDCplx *spSrc) { ToCart(&spDest->R, &spDest->I, spSrc->R, spSrc->I); }
void clDSPOp::PolarToCart(stSCplx *spCplx) { ToCart(&spCplx->R, &spCplx->I, spCplx->R, spCplx->I); }
void clDSPOp::PolarToCart(stDCplx *spCplx) { ToCart(&spCplx->R, &spCplx->I, spCplx->R, spCplx->I); }

// ---- sums and scaling ----

void clDSPOp::CplxAdd(stSCplx *spDest, const stSCplx *spSrc) { CplxAdd(spDest, spDest, spSrc); }
void clDSPOp::CplxAdd(stDCplx *spDest, const stDCplx *spSrc) { CplxAdd(spDest, spDest, spSrc); }
// The whole result is built as a temporary before it is assigned, so spDest may be either source.
// The two-operand form relies on this when it passes spDest twice.
void clDSPOp::CplxAdd(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2)
{
    *spDest = stSCplx{spSrc1->R + spSrc2->R, spSrc1->I + spSrc2->I};
}
void clDSPOp::CplxAdd(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2)
{
    *spDest = stDCplx{spSrc1->R + spSrc2->R, spSrc1->I + spSrc2->I};
}
// Operand order matters here: the result is spDest - spSrc.
void clDSPOp::CplxSub(stSCplx *spDest, const stSCplx *spSrc) { CplxSub(spDest, spDest, spSrc); }
void clDSPOp::CplxSub(stDCplx *spDest, const stDCplx *spSrc) { CplxSub(spDest, spDest, spSrc); }
void clDSPOp::CplxSub(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2)
{
    *spDest = stSCplx{spSrc1->R - spSrc2->R, spSrc1->I - spSrc2->I};
}
void clDSPOp::CplxSub(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2)
{
    *spDest = stDCplx{spSrc1->R - spSrc2->R, spSrc1->I - spSrc2->I};
}
void clDSPOp::CplxScale(stSCplx *spCplx, float fScale) { *spCplx = stSCplx{spCplx->R * fScale, spCplx->I * fScale}; }
void clDSPOp::CplxScale(stDCplx *spCplx, double dScale) { *spCplx = stDCplx{spCplx->R * dScale, spCplx->I * dScale}; }

// ---- products, quotients and powers (tiered) ----

void clDSPOp::CplxMul(stSCplx *spDest, const stSCplx *spSrc) { ActiveScalar().CplxMulF(spDest, spDest, spSrc); }
// spDest serves as output and first factor; the kernels read all their inputs before writing,
// which makes this valid.
void clDSPOp::CplxMul(stDCplx *spDest, const stDCplx *spSrc) { ActiveScalar().CplxMulD(spDest, spDest, spSrc); }
void clDSPOp::CplxMul(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2)
{
    ActiveScalar().CplxMulF(spDest, spSrc1, spSrc2);
}
void clDSPOp::CplxMul(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2)
{
    ActiveScalar().CplxMulD(spDest, spSrc1, spSrc2);
}
// The second operand is the one conjugated, so swapping the operands conjugates the result. (1 +
// 2i) times the conjugate of (3 + 4i) is 11 + 2i.
void clDSPOp::CplxMulConj(stSCplx *spDest, const stSCplx *spSrc)
{
    ActiveScalar().CplxMulConjF(spDest, spDest, spSrc);
}
void clDSPOp::CplxMulConj(stDCplx *spDest, const stDCplx *spSrc)
{
    ActiveScalar().CplxMulConjD(spDest, spDest, spSrc);
}
void clDSPOp::CplxMulConj(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2)
{
    ActiveScalar().CplxMulConjF(spDest, spSrc1, spSrc2);
}
void clDSPOp::CplxMulConj(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2)
{
    ActiveScalar().CplxMulConjD(spDest, spSrc1, spSrc2);
}
// Divides spDest by spSrc, by multiplying with the conjugate and dividing by the squared
// magnitude: (1 + 2i) / (3 + 4i) is (11 + 2i) / 25 = 0.44 + 0.08i. With a finite dividend, a zero
// divisor makes both parts 0/0, hence NaN.
void clDSPOp::CplxDiv(stSCplx *spDest, const stSCplx *spSrc) { ActiveScalar().CplxDivF(spDest, spDest, spSrc); }
void clDSPOp::CplxDiv(stDCplx *spDest, const stDCplx *spSrc) { ActiveScalar().CplxDivD(spDest, spDest, spSrc); }
void clDSPOp::CplxDiv(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2)
{
    ActiveScalar().CplxDivF(spDest, spSrc1, spSrc2);
}
void clDSPOp::CplxDiv(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2)
{
    ActiveScalar().CplxDivD(spDest, spSrc1, spSrc2);
}
// Evaluates exp(w ln z) with the angle of z from atan2, so one value, the principal one, is
// returned. For i squared the angle pi/2 doubles to pi, giving about -1.
void clDSPOp::CplxPow(stSCplx *spDest, const stSCplx *spBase, const stSCplx *spExp)
{
    ActiveScalar().CplxPowF(spDest, spBase, spExp);
}
void clDSPOp::CplxPow(stDCplx *spDest, const stDCplx *spBase, const stDCplx *spExp)
{
    ActiveScalar().CplxPowD(spDest, spBase, spExp);
}
// Raises the base to 1/w, formed as the conjugate of w over its squared magnitude. A root of 2
// becomes the exponent 2/4 = 0.5, so a base of 4 gives about 2.
void clDSPOp::CplxRoot(stSCplx *spDest, const stSCplx *spBase, const stSCplx *spRoot)
{
    ActiveScalar().CplxRootF(spDest, spBase, spRoot);
}
void clDSPOp::CplxRoot(stDCplx *spDest, const stDCplx *spBase, const stDCplx *spRoot)
{
    ActiveScalar().CplxRootD(spDest, spBase, spRoot);
}

// ---- exponential and logarithms ----

namespace
{
template <typename C>
void ExpOf(C *spDest, const C *spSrc)
{
    const auto e = std::exp(spSrc->R);
    // Im must be saved before R is written: spDest may be spSrc, and both output parts need the
    // original values.
    const auto Im = spSrc->I;
    spDest->R = e * std::cos(Im);
    spDest->I = e * std::sin(Im);
}

template <typename C, bool bDecimal>
void LogOf(C *spDest, const C *spSrc)
{
    // Both parts are copied first because R is overwritten before atan2 needs the original real
    // part.
    const auto Re = spSrc->R, Im = spSrc->I;
    const auto Magn = std::hypot(Re, Im);
    // A zero input has magnitude 0, so the real part becomes minus infinity.
    spDest->R = bDecimal ? std::log10(Magn) : std::log(Magn);
    spDest->I = std::atan2(Im, Re);
}
}  // namespace

void clDSPOp::CplxExp(stSCplx *spDest, const stSCplx *spSrc) { ExpOf(spDest, spSrc); }
void clDSPOp::CplxExp(stDCplx *spDest, const stDCplx *spSrc) { ExpOf(spDest, spSrc); }
// For -1 the result is 0 + pi i.
void clDSPOp::CplxLn(stSCplx *spDest, const stSCplx *spSrc) { LogOf<stSCplx, false>(spDest, spSrc); }
void clDSPOp::CplxLn(stDCplx *spDest, const stDCplx *spSrc) { LogOf<stDCplx, false>(spDest, spSrc); }
void clDSPOp::CplxLog10(stSCplx *spDest, const stSCplx *spSrc) { LogOf<stSCplx, true>(spDest, spSrc); }
void clDSPOp::CplxLog10(stDCplx *spDest, const stDCplx *spSrc) { LogOf<stDCplx, true>(spDest, spSrc); }
