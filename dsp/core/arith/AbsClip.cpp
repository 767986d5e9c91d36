// Absolute value, square root and clipping of clDSPOp, and the clipping
// overrides of clDSPOp_SSE.
#include "dsp/core/arith/AbsSqrtKernels.h"
#include "dsp/core/DSPOp.h"
#include "dsp/core/arith/AbsClip.tier.h"  // generated: the tier tables

namespace
{
// Holds addresses fixed at compile time, so a call through it costs one indexed load and one
// indirect call. Only the Abs and Sqrt members go through this array; the clipping below never
// consults the tier.
constexpr tDSPTierTables<stAbsSqrtTable> apAbsSqrtTables = VLT_TIER_TABLES_AbsClip(dsp_abssqrt);
}

// Names eTier unqualified, so it expands correctly only where that name is in scope, as in the
// clDSPOp members below. AddSub.cpp defines the same macro over another array, so the two sources
// cannot share a translation unit as they stand.
#define VLT_K() dsp_kernels(apAbsSqrtTables, eTier)

// The kernel clears the sign bit alone: -0 becomes +0, and a NaN stays a NaN. A count of zero or
// less returns at once.
void clDSPOp::Abs(float *pfVect, long lCount) { VLT_K().AbsF(pfVect, lCount); }
void clDSPOp::Abs(double *pdVect, long lCount) { VLT_K().AbsD(pdVect, lCount); }
// MakeTable builds the two source-to-destination slots from DSP_T_BASE alone, so these forms do
// not widen with the tier as the in-place ones do. The results are the same either way.
void clDSPOp::Abs(float *pfDest, const float *pfSrc, long lCount) { VLT_K().AbsSrcF(pfDest, pfSrc, lCount); }
void clDSPOp::Abs(double *pdDest, const double *pdSrc, long lCount) { VLT_K().AbsSrcD(pdDest, pdSrc, lCount); }
// Whole vector blocks take a refined reciprocal-root estimate and the leftover elements the exact
// root, so the last bits can depend on the tier and on an element's position. With four lanes and
// lCount 10, elements 0 to 7 are estimated and 8 and 9 are exact; only the AVX-512 in-place copy
// estimates the remainder too.
void clDSPOp::Sqrt(float *pfVect, long lCount) { VLT_K().SqrtF(pfVect, lCount); }
// Doubles take the exact root in vectors and leftovers alike, so position does not affect the
// result.
void clDSPOp::Sqrt(double *pdVect, long lCount) { VLT_K().SqrtD(pdVect, lCount); }
// If the ranges share memory, even when both pointers are equal, each element takes the exact
// root. Sqrt(p, p, n) can therefore differ in the last bits from the in-place Sqrt(p, n).
void clDSPOp::Sqrt(float *pfDest, const float *pfSrc, long lCount) { VLT_K().SqrtSrcF(pfDest, pfSrc, lCount); }
void clDSPOp::Sqrt(double *pdDest, const double *pdSrc, long lCount) { VLT_K().SqrtSrcD(pdDest, pdSrc, lCount); }

// ---- clipping, the clDSPOp forms: comparisons that are false for NaN ----

namespace
{

// One ascending pass dst[i] = fnElem(src[i]); in place when pDest == pSrc.
template <typename T, class FnElem>
void ClipLoop(T *pDest, const T *pSrc, long lCount, FnElem fnElem)
{
    // A count of zero or less runs no iteration. If pDest is pSrc + 1, each step reads what the
    // previous one wrote, so the first clipped value spreads through the whole destination.
    for (long i = 0; i < lCount; ++i)
        pDest[i] = fnElem(pSrc[i]);
}

// There is no lower bound, so -inf passes through. A NaN element stays NaN, and a NaN Max leaves
// the data as it was.
template <typename T>
void ClipAbove(T *pDest, const T *pSrc, long lCount, T Max)
{
    ClipLoop(pDest, pSrc, lCount, [=](T v) { return v > Max ? Max : v; });
}

// Min is tested first and its result is not compared with Max again. With Min 2 and Max 1, an
// input of 0 gives 2 and an input of 3 gives 1; ProcClip below gives 1 for both.
template <typename T>
void ClipRange(T *pDest, const T *pSrc, long lCount, T Min, T Max)
{
    ClipLoop(pDest, pSrc, lCount, [=](T v) { return v < Min ? Min : (v > Max ? Max : v); });
}

// -0 is not less than zero, so it keeps its sign, and NaN also passes unchanged.
template <typename T>
void ClipNegative(T *pDest, const T *pSrc, long lCount)
{
    ClipLoop(pDest, pSrc, lCount, [](T v) { return v < T(0) ? T(0) : v; });
}

}  // namespace

// Passing the vector as both source and destination makes the shared loop work in place.
void clDSPOp::Clip(float *pfVect, long lCount, float fMax) { ClipAbove(pfVect, pfVect, lCount, fMax); }
void clDSPOp::Clip(double *pdVect, long lCount, double dMax) { ClipAbove(pdVect, pdVect, lCount, dMax); }
void clDSPOp::Clip(float *pfDest, const float *pfSrc, long lCount, float fMax)
{
    ClipAbove(pfDest, pfSrc, lCount, fMax);
}
void clDSPOp::Clip(double *pdDest, const double *pdSrc, long lCount, double dMax)
{
    ClipAbove(pdDest, pdSrc, lCount, dMax);
}
void clDSPOp::Clip(float *pfVect, long lCount, float fMin, float fMax)
{
    ClipRange(pfVect, pfVect, lCount, fMin, fMax);
}
void clDSPOp::Clip(double *pdVect, long lCount, double dMin, double dMax)
{
    ClipRange(pdVect, pdVect, lCount, dMin, dMax);
}
void clDSPOp::Clip(float *pfDest, const float *pfSrc, long lCount, float fMin, float fMax)
{
    ClipRange(pfDest, pfSrc, lCount, fMin, fMax);
}
void clDSPOp::Clip(double *pdDest, const double *pdSrc, long lCount, double dMin, double dMax)
{
    ClipRange(pdDest, pdSrc, lCount, dMin, dMax);
}
void clDSPOp::ClipZero(float *pfVect, long lCount) { ClipNegative(pfVect, pfVect, lCount); }
void clDSPOp::ClipZero(double *pdVect, long lCount) { ClipNegative(pdVect, pdVect, lCount); }
void clDSPOp::ClipZero(float *pfDest, const float *pfSrc, long lCount) { ClipNegative(pfDest, pfSrc, lCount); }
void clDSPOp::ClipZero(double *pdDest, const double *pdSrc, long lCount) { ClipNegative(pdDest, pdSrc, lCount); }
// Without bounds the range is -1 to 1: 1.5 becomes 1, -3 becomes -1 and 0.25 is kept.
void clDSPOp::Clip(float *pfVect, long lCount) { ClipRange(pfVect, pfVect, lCount, -1.0f, 1.0f); }
void clDSPOp::Clip(double *pdVect, long lCount) { ClipRange(pdVect, pdVect, lCount, -1.0, 1.0); }
void clDSPOp::Clip(float *pfDest, const float *pfSrc, long lCount) { ClipRange(pfDest, pfSrc, lCount, -1.0f, 1.0f); }
void clDSPOp::Clip(double *pdDest, const double *pdSrc, long lCount) { ClipRange(pdDest, pdSrc, lCount, -1.0, 1.0); }

// ---- clipping, the clDSPOp_SSE overrides: minimum(hi, maximum(lo, v)) ----
// min(a, b) = a < b ? a : b and max(a, b) = a > b ? a : b, as the processor's
// instructions: the element (second operand) survives NaN and ties, so a NaN
// element stays NaN, a NaN bound does nothing, -0 stays -0, and lo > hi gives
// hi. The SSE2 vectors of the baseline run every processor; no dispatch.

namespace
{

using tClipTier = stTierOf<eDSPTier::Baseline>::type;

// The argument order matters: ProcMin(Hi, NaN) returns the NaN, while ProcMin(NaN, Hi) would
// return Hi.
template <typename T>
T ProcMin(T a, T b)
{
    return a < b ? a : b;
}

template <typename T>
T ProcMax(T a, T b)
{
    return a > b ? a : b;
}

// dst[i] = min(Hi, max(Lo, src[i])); bLower false skips the maximum.
template <typename T, bool bLower, bool bUpper>
void ProcClip(T *pDest, const T *pSrc, long lCount, T Lo, T Hi)
{
    // Must come before the byte count below, where a negative lCount cast to size_t would turn
    // into a huge size.
    if (lCount <= 0)
        return;
    using S = tSimd<tClipTier, T>;
    // The scalar twin of the vector body, used for overlapping ranges and leftover elements. Both
    // must follow the same operand order, or an element's result would depend on its position.
    auto fnElem = [=](T v) {
        if constexpr (bLower)
            v = ProcMax(Lo, v);
        // Runs after the maximum, which is why Hi wins when the bounds are crossed.
        if constexpr (bUpper)
            v = ProcMin(Hi, v);
        return v;
    };
    // Going one element at a time lets later reads see earlier writes; a vector block would load
    // several elements before storing any of them.
    if (dsp_forward_overlap(pDest, pSrc, sizeof(T) * size_t(lCount)))
    {
        for (long i = 0; i < lCount; ++i)
            pDest[i] = fnElem(pSrc[i]);
        return;
    }
    // A bound switched off by its template flag is still loaded here but never applied to the
    // data.
    const typename S::V vLo = S::set1(Lo), vHi = S::set1(Hi);
    dsp_for_each<S::W, 4>(
        lCount,
        [&](long i) {
            typename S::V v = S::loadu(pSrc + i);
            // The bound has to be the first operand: the processor's maximum and minimum return
            // the second one for NaN and for zeros of either sign.
            if constexpr (bLower)
                v = S::max(vLo, v);
            if constexpr (bUpper)
                v = S::min(vHi, v);
            S::storeu(pDest + i, v);
        },
        [&](long i) { pDest[i] = fnElem(pSrc[i]); });
}

}  // namespace

// With bLower false the 0.0f is only a filler, so negative elements pass through.
void clDSPOp_SSE::Clip(float *pfVect, long lCount, float fMax)
{
    ProcClip<float, false, true>(pfVect, pfVect, lCount, 0.0f, fMax);
}
void clDSPOp_SSE::Clip(double *pdVect, long lCount, double dMax)
{
    ProcClip<double, false, true>(pdVect, pdVect, lCount, 0.0, dMax);
}
void clDSPOp_SSE::Clip(float *pfDest, const float *pfSrc, long lCount, float fMax)
{
    ProcClip<float, false, true>(pfDest, pfSrc, lCount, 0.0f, fMax);
}
void clDSPOp_SSE::Clip(double *pdDest, const double *pdSrc, long lCount, double dMax)
{
    ProcClip<double, false, true>(pdDest, pdSrc, lCount, 0.0, dMax);
}
void clDSPOp_SSE::Clip(float *pfVect, long lCount, float fMin, float fMax)
{
    ProcClip<float, true, true>(pfVect, pfVect, lCount, fMin, fMax);
}
void clDSPOp_SSE::Clip(double *pdVect, long lCount, double dMin, double dMax)
{
    ProcClip<double, true, true>(pdVect, pdVect, lCount, dMin, dMax);
}
void clDSPOp_SSE::Clip(float *pfDest, const float *pfSrc, long lCount, float fMin, float fMax)
{
    ProcClip<float, true, true>(pfDest, pfSrc, lCount, fMin, fMax);
}
void clDSPOp_SSE::Clip(double *pdDest, const double *pdSrc, long lCount, double dMin, double dMax)
{
    ProcClip<double, true, true>(pdDest, pdSrc, lCount, dMin, dMax);
}
// Only the lower bound is active. Turning bUpper on with this filler of 0.0f would flatten every
// ordinary number to zero.
void clDSPOp_SSE::ClipZero(float *pfVect, long lCount)
{
    ProcClip<float, true, false>(pfVect, pfVect, lCount, 0.0f, 0.0f);
}
void clDSPOp_SSE::ClipZero(double *pdVect, long lCount)
{
    ProcClip<double, true, false>(pdVect, pdVect, lCount, 0.0, 0.0);
}
void clDSPOp_SSE::ClipZero(float *pfDest, const float *pfSrc, long lCount)
{
    ProcClip<float, true, false>(pfDest, pfSrc, lCount, 0.0f, 0.0f);
}
void clDSPOp_SSE::ClipZero(double *pdDest, const double *pdSrc, long lCount)
{
    ProcClip<double, true, false>(pdDest, pdSrc, lCount, 0.0, 0.0);
}
void clDSPOp_SSE::Clip(float *pfVect, long lCount) { ProcClip<float, true, true>(pfVect, pfVect, lCount, -1.0f, 1.0f); }
void clDSPOp_SSE::Clip(double *pdVect, long lCount) { ProcClip<double, true, true>(pdVect, pdVect, lCount, -1.0, 1.0); }
void clDSPOp_SSE::Clip(float *pfDest, const float *pfSrc, long lCount)
{
    ProcClip<float, true, true>(pfDest, pfSrc, lCount, -1.0f, 1.0f);
}
void clDSPOp_SSE::Clip(double *pdDest, const double *pdSrc, long lCount)
{
    ProcClip<double, true, true>(pdDest, pdSrc, lCount, -1.0, 1.0);
}
