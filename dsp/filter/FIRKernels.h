// FIR filtering kernels, written once over the tier trait and instantiated by
// FIR.tier.cpp once per listed tier. The history is a doubled ring: every
// input is stored at p and p + T, so after the position advances the last T
// inputs stand contiguously at items[p .. p+T-1], oldest first, and the dot
// product walks them forward together with the reversed coefficients.
#pragma once

#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

// The history of one precision as the kernels see it.
template <typename T>
struct stFIRRing
{
    T *pItems;       // 2 * lCount items
    long lCount;     // the tap count
    long lPosition;  // slot of the next input
};

struct stFIRTable
{
    void (*FilterF)(float *, const float *, long, stFIRRing<float> &, const float *);
    void (*FilterD)(double *, const double *, long, stFIRRing<double> &, const double *);
    long (*DecimateF)(float *, const float *, long, long, long &, stFIRRing<float> &, const float *);
    long (*DecimateD)(double *, const double *, long, long, long &, stFIRRing<double> &, const double *);
    float (*DotF)(const float *, const float *, long);
    double (*DotD)(const double *, const double *, long);
};

VLT_DECLARE_TIER_TABLES(stFIRTable, dsp_fir);

namespace
{

namespace fir_kernels
{

// Sum of pA[i] * pB[i] with four partial sums of W lanes each.
template <class Tr, typename T>
T Dot(const T *pA, const T *pB, long n)
{
    using S = tSimd<Tr, T>;
    constexpr int W = S::W;
    typename S::V v0 = S::zero(), v1 = S::zero(), v2 = S::zero(), v3 = S::zero();
    long i = 0;
    for (; i + 4 * W <= n; i += 4 * W)
    {
        v0 = S::fmadd(S::loadu(pA + i), S::loadu(pB + i), v0);
        v1 = S::fmadd(S::loadu(pA + i + W), S::loadu(pB + i + W), v1);
        v2 = S::fmadd(S::loadu(pA + i + 2 * W), S::loadu(pB + i + 2 * W), v2);
        v3 = S::fmadd(S::loadu(pA + i + 3 * W), S::loadu(pB + i + 3 * W), v3);
    }
    for (; i + W <= n; i += W)
        v0 = S::fmadd(S::loadu(pA + i), S::loadu(pB + i), v0);
    T tSum = S::hsum(S::add(S::add(v0, v1), S::add(v2, v3)));
    for (; i < n; i++)
        tSum = S::sfmadd(pA[i], pB[i], tSum);
    return tSum;
}

template <typename T>
inline const T *Push(stFIRRing<T> &Ring, T tX)
{
    Ring.pItems[Ring.lPosition] = tX;
    Ring.pItems[Ring.lPosition + Ring.lCount] = tX;
    if (++Ring.lPosition == Ring.lCount)
        Ring.lPosition = 0;
    return Ring.pItems + Ring.lPosition;
}

// dst[i] = output for src[i]; dst may be src, since each input is read before
// its output is stored.
template <class Tr, typename T>
void Filter(T *pDst, const T *pSrc, long lCount, stFIRRing<T> &Ring, const T *pRev)
{
    for (long i = 0; i < lCount; i++)
    {
        const T *pWin = Push(Ring, pSrc[i]);
        pDst[i] = Dot<Tr, T>(pWin, pRev, Ring.lCount);
    }
}

// Every input enters the history; an output is made for the inputs whose
// stream position (lPhase) is 0, then the phase advances modulo the factor.
template <class Tr, typename T>
long Decimate(T *pDst, const T *pSrc, long lCount, long lFactor, long &lPhase, stFIRRing<T> &Ring,
    const T *pRev)
{
    long lOut = 0;
    long lPh = lPhase;
    for (long i = 0; i < lCount; i++)
    {
        const T *pWin = Push(Ring, pSrc[i]);
        if (lPh == 0)
            pDst[lOut++] = Dot<Tr, T>(pWin, pRev, Ring.lCount);
        if (++lPh >= lFactor)
            lPh = 0;
    }
    lPhase = lPh;
    return lOut;
}

constexpr unsigned kFIRTiers = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;

constexpr stFIRTable MakeTable()
{
    using Tr = tTierFor<kFIRTiers>;
    return stFIRTable{
        &Filter<Tr, float>,
        &Filter<Tr, double>,
        &Decimate<Tr, float>,
        &Decimate<Tr, double>,
        &Dot<Tr, float>,
        &Dot<Tr, double>,
    };
}

}  // namespace fir_kernels

}  // namespace
