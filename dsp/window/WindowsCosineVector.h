// Instruction-set copies of the cosine-sum, flat-top and Blackman windows: the window
// formulas of dsp/window/WindowsCosineKernels.h evaluated for a register of indices at
// a time with a vector cosine, written once over the tier trait and
// instantiated by WindowsCosine.tier.cpp once per listed tier (the baseline
// copy: the plain loop with the math library's cosine).
//
// The vector cosine reduces its argument by multiples of pi/2 in three parts
// (Cody-Waite) and evaluates the Taylor polynomials of sine and cosine on
// |r| <= pi/4 to beyond the type's precision, so it agrees with a faithful
// cosine to within an ulp or two. The copies use no fused multiply-add: all
// vector tiers give the same bits, the baseline may differ in the last bits.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/core/DSPTypes.h"
#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

// How the phases of a flat-top window's terms are formed.
enum eFlatTopPhase : int
{
    DSP_FLAT_TOP_TERMWISE_PERIODIC = 0,   // 2k·i·pi / N, each term on its own (FTNI)
    DSP_FLAT_TOP_TERMWISE_SYMMETRIC = 1,  // 2k·i·pi / (N − 1) (FTSRS)
    DSP_FLAT_TOP_MULTIPLES = 2            // k·z with z = i·2pi / N (HFT windows)
};

struct stWindowCosineTable
{
    // ((a0 − a1·cos 2x) + a2·cos 4x) − a3·cos 6x, x = i·pi/(N − 1)
    void (*CosineSum4F)(float *, long, float, const float *);
    void (*CosineSum4D)(double *, long, double, const double *);
    // a0 − a1·cos(arg 1) + a2·cos(arg 2) − … over iTerms coefficients
    void (*FlatTopF)(float *, long, float, const float *, int, int);
    void (*FlatTopD)(double *, long, double, const double *, int, int);
    // (a0 − 0.5·cos 2x) + 0.08·cos 4x, x = i·pi/D, D = N − 1 when symmetric, else N
    void (*BlackmanF)(float *, long, float, float, bool);
    void (*BlackmanD)(double *, long, double, double, bool);
    // 0.5·(((1 − alpha) − cos 2x) + alpha·cos 4x), x = i·pi/(N − 1), alpha as given
    void (*BlackmanGeneralizedF)(float *, long, float, float);
    void (*BlackmanGeneralizedD)(double *, long, double, double);
};

VLT_DECLARE_TIER_TABLES(stWindowCosineTable, dsp_window_cosine);

namespace
{

namespace window_cosine_kernels
{

// ---- one element, the plain formulas ----

template <typename T>
T CosineSum4Element(long i, T tPi, T tDen, const T *pA)
{
    const T x = static_cast<T>(i);
    const T c1 = std::cos(((T(2) * x) * tPi) / tDen);
    const T c2 = std::cos(((T(4) * x) * tPi) / tDen);
    const T c3 = std::cos(((T(6) * x) * tPi) / tDen);
    return ((pA[0] - pA[1] * c1) + pA[2] * c2) - pA[3] * c3;
}

template <typename T>
inline T FlatTopArgument(T x, int k, T tPi, T tDen, T z, int iMode)
{
    if (iMode != DSP_FLAT_TOP_MULTIPLES)
        return ((static_cast<T>(2 * k) * x) * tPi) / tDen;
    return (k == 1) ? z : ((k == 2) ? z + z : static_cast<T>(k) * z);
}

template <typename T>
T FlatTopElement(long i, T tPi, T tDen, const T *pA, int iTerms, int iMode)
{
    const T x = static_cast<T>(i);
    const T z = (x * (T(2) * tPi)) / tDen;
    T w = pA[0];
    for (int k = 1; k < iTerms; k++)
    {
        const T c = pA[k] * std::cos(FlatTopArgument(x, k, tPi, tDen, z, iMode));
        w = (k & 1) ? w - c : w + c;
    }
    return w;
}

template <typename T>
T BlackmanElement(long i, T tPi, T tDen, T a0)
{
    const T x = static_cast<T>(i);
    return (a0 - T(0.5) * std::cos(((T(2) * x) * tPi) / tDen)) + T(0.08) * std::cos(((x * T(4)) * tPi) / tDen);
}

template <typename T>
T BlackmanGeneralizedElement(long i, T tPi, T tDen, T tAlpha)
{
    const T x = static_cast<T>(i);
    return T(0.5) * (((T(1) - tAlpha) - std::cos(((T(2) * x) * tPi) / tDen)) +
        tAlpha * std::cos(((x * T(4)) * tPi) / tDen));
}

template <typename T>
inline T FlatTopDenominator(long lCount, int iMode)
{
    return static_cast<T>(iMode == DSP_FLAT_TOP_TERMWISE_SYMMETRIC ? lCount - 1 : lCount);
}

// ---- the vector cosine ----

template <typename T, int W>
struct stVecOf
{
    typedef T type __attribute__((vector_size(sizeof(T) * W)));
};
template <typename T, int W>
using tVec = typename stVecOf<T, W>::type;

template <typename T>
struct stCosConst;

template <>
struct stCosConst<double>
{
    using I = int64_t;
    static constexpr double kMagic = 6755399441055744.0;   // 1.5 · 2^52: rounds to an integer
    static constexpr double kTwoOverPi = 0.63661977236758134308;
    // pi/2 in 33-bit pieces: products with quotients below 2^20 are exact.
    static constexpr double kP1 = 1.57079632673412561417e+00;
    static constexpr double kP2 = 6.07710050630396597660e-11;
    static constexpr double kP3 = 2.02226624871116645580e-21;
    static constexpr int kSignShift = 62;
    static constexpr double kQuotientLimit = 1048576.0;
};

template <>
struct stCosConst<float>
{
    using I = int32_t;
    static constexpr float kMagic = 12582912.0f;   // 1.5 · 2^23
    static constexpr float kTwoOverPi = 0.636619772f;
    static constexpr float kP1 = 1.5703125f;
    static constexpr float kP2 = 4.837512969970703125e-4f;
    static constexpr float kP3 = 7.54978995489188216e-8f;
    static constexpr int kSignShift = 30;
    static constexpr float kQuotientLimit = 4096.0f;
};

// cos on |r| <= pi/4: Taylor terms up to r^16 (double) or r^10 (float).
template <typename T, int W>
inline tVec<T, W> CosPoly(tVec<T, W> z)
{
    if constexpr (sizeof(T) == 8)
    {
        tVec<T, W> p = z * (1.0 / 20922789888000.0) + (-1.0 / 87178291200.0);
        p = p * z + (1.0 / 479001600.0);
        p = p * z + (-1.0 / 3628800.0);
        p = p * z + (1.0 / 40320.0);
        p = p * z + (-1.0 / 720.0);
        p = p * z + (1.0 / 24.0);
        p = p * z + (-0.5);
        return p * z + 1.0;
    }
    else
    {
        tVec<T, W> p = z * (-1.0f / 3628800.0f) + (1.0f / 40320.0f);
        p = p * z + (-1.0f / 720.0f);
        p = p * z + (1.0f / 24.0f);
        p = p * z + (-0.5f);
        return p * z + 1.0f;
    }
}

// sin on |r| <= pi/4: Taylor terms up to r^17 (double) or r^11 (float).
template <typename T, int W>
inline tVec<T, W> SinPoly(tVec<T, W> r, tVec<T, W> z)
{
    if constexpr (sizeof(T) == 8)
    {
        tVec<T, W> p = z * (1.0 / 355687428096000.0) + (-1.0 / 1307674368000.0);
        p = p * z + (1.0 / 6227020800.0);
        p = p * z + (-1.0 / 39916800.0);
        p = p * z + (1.0 / 362880.0);
        p = p * z + (-1.0 / 5040.0);
        p = p * z + (1.0 / 120.0);
        p = p * z + (-1.0 / 6.0);
        return r + (r * z) * p;
    }
    else
    {
        tVec<T, W> p = z * (-1.0f / 39916800.0f) + (1.0f / 362880.0f);
        p = p * z + (-1.0f / 5040.0f);
        p = p * z + (1.0f / 120.0f);
        p = p * z + (-1.0f / 6.0f);
        return r + (r * z) * p;
    }
}

// cos x for |x| below about 2^20 (double) or 4096 (float) times pi/2, which
// covers every window phase; callers check the range first.
template <typename T, int W>
inline tVec<T, W> VecCos(tVec<T, W> x)
{
    using C = stCosConst<T>;
    using I = typename C::I;
    const tVec<T, W> vShifted = x * C::kTwoOverPi + C::kMagic;
    const tVec<I, W> vQ = (tVec<I, W>)vShifted;   // the low bits hold the quotient
    const tVec<T, W> t = vShifted - C::kMagic;
    const tVec<T, W> r = ((x - t * C::kP1) - t * C::kP2) - t * C::kP3;
    const tVec<T, W> z = r * r;
    const tVec<T, W> vC = CosPoly<T, W>(z);
    const tVec<T, W> vS = SinPoly<T, W>(r, z);
    // Quadrant q: cos, −sin, −cos, sin.
    const tVec<I, W> vOdd = -(vQ & 1);
    const tVec<I, W> vSign = ((vQ + 1) & 2) << C::kSignShift;
    tVec<I, W> vBits = (((tVec<I, W>)vS) & vOdd) | (((tVec<I, W>)vC) & ~vOdd);
    vBits ^= vSign;
    return (tVec<T, W>)vBits;
}

template <class Tr, typename T>
constexpr int kLanes = int(sizeof(typename tSimd<Tr, float>::V) / sizeof(T));

// Indices i … i + W − 1 converted to T the way the element loop converts them.
template <typename T, int W>
inline tVec<T, W> IndexVector(long i)
{
    tVec<int32_t, W> vI;
    for (int k = 0; k < W; k++)
        vI[k] = static_cast<int32_t>(i + k);
    return __builtin_convertvector(vI, tVec<T, W>);
}

// Whether every phase of a window stays where the vector cosine is accurate
// (and the indices fit 32 bits).
template <typename T>
inline bool VectorRangeOK(long lCount, T tMaxPhaseOverPi)
{
    return lCount < (1L << 30) && tMaxPhaseOverPi * T(2) < stCosConst<T>::kQuotientLimit;
}

// ---- the kernels ----

template <class Tr, typename T>
void CosineSum4(T *pVect, long lCount, T tPi, const T *pA)
{
    if (lCount <= 0)
        return;
    const T tDen = static_cast<T>(lCount - 1);
    long i = 0;
    if constexpr (Tr::kLevel != SIMD_SSE2)
    {
        constexpr int W = kLanes<Tr, T>;
        if (lCount >= 2 && VectorRangeOK(lCount, T(6)))
        {
            for (; i + W <= lCount; i += W)
            {
                const tVec<T, W> x = IndexVector<T, W>(i);
                const tVec<T, W> c1 = VecCos<T, W>(((x * T(2)) * tPi) / tDen);
                const tVec<T, W> c2 = VecCos<T, W>(((x * T(4)) * tPi) / tDen);
                const tVec<T, W> c3 = VecCos<T, W>(((x * T(6)) * tPi) / tDen);
                const tVec<T, W> w = ((pA[0] - c1 * pA[1]) + c2 * pA[2]) - c3 * pA[3];
                __builtin_memcpy(pVect + i, &w, sizeof(w));
            }
        }
    }
    for (; i < lCount; i++)
        pVect[i] = CosineSum4Element(i, tPi, tDen, pA);
}

template <class Tr, typename T>
void FlatTop(T *pVect, long lCount, T tPi, const T *pA, int iTerms, int iMode)
{
    if (lCount <= 0)
        return;
    const T tDen = FlatTopDenominator<T>(lCount, iMode);
    long i = 0;
    if constexpr (Tr::kLevel != SIMD_SSE2)
    {
        constexpr int W = kLanes<Tr, T>;
        if (lCount >= 2 && VectorRangeOK(lCount, static_cast<T>(2 * iTerms)))
        {
            for (; i + W <= lCount; i += W)
            {
                const tVec<T, W> x = IndexVector<T, W>(i);
                const tVec<T, W> z = (x * (T(2) * tPi)) / tDen;
                tVec<T, W> w = tVec<T, W>{} + pA[0];
                for (int k = 1; k < iTerms; k++)
                {
                    tVec<T, W> vArg;
                    if (iMode != DSP_FLAT_TOP_MULTIPLES)
                        vArg = ((x * static_cast<T>(2 * k)) * tPi) / tDen;
                    else
                        vArg = (k == 1) ? z : ((k == 2) ? z + z : z * static_cast<T>(k));
                    const tVec<T, W> c = VecCos<T, W>(vArg) * pA[k];
                    w = (k & 1) ? w - c : w + c;
                }
                __builtin_memcpy(pVect + i, &w, sizeof(w));
            }
        }
    }
    for (; i < lCount; i++)
        pVect[i] = FlatTopElement(i, tPi, tDen, pA, iTerms, iMode);
}

template <class Tr, typename T>
void Blackman(T *pVect, long lCount, T tPi, T a0, bool bSymmetric)
{
    if (lCount <= 0)
        return;
    const T tDen = static_cast<T>(bSymmetric ? lCount - 1 : lCount);
    long i = 0;
    if constexpr (Tr::kLevel != SIMD_SSE2)
    {
        constexpr int W = kLanes<Tr, T>;
        if (lCount >= 2 && VectorRangeOK(lCount, T(4)))
        {
            for (; i + W <= lCount; i += W)
            {
                const tVec<T, W> x = IndexVector<T, W>(i);
                const tVec<T, W> w = (a0 - VecCos<T, W>(((x * T(2)) * tPi) / tDen) * T(0.5)) +
                    VecCos<T, W>(((x * T(4)) * tPi) / tDen) * T(0.08);
                __builtin_memcpy(pVect + i, &w, sizeof(w));
            }
        }
    }
    for (; i < lCount; i++)
        pVect[i] = BlackmanElement(i, tPi, tDen, a0);
}

template <class Tr, typename T>
void BlackmanGeneralized(T *pVect, long lCount, T tPi, T tAlpha)
{
    if (lCount <= 0)
        return;
    const T tDen = static_cast<T>(lCount - 1);
    long i = 0;
    if constexpr (Tr::kLevel != SIMD_SSE2)
    {
        constexpr int W = kLanes<Tr, T>;
        if (lCount >= 2 && VectorRangeOK(lCount, T(4)))
        {
            for (; i + W <= lCount; i += W)
            {
                const tVec<T, W> x = IndexVector<T, W>(i);
                const tVec<T, W> w = (((T(1) - tAlpha) - VecCos<T, W>(((x * T(2)) * tPi) / tDen)) +
                    VecCos<T, W>(((x * T(4)) * tPi) / tDen) * tAlpha) * T(0.5);
                __builtin_memcpy(pVect + i, &w, sizeof(w));
            }
        }
    }
    for (; i < lCount; i++)
        pVect[i] = BlackmanGeneralizedElement(i, tPi, tDen, tAlpha);
}

// Every tier but SSE4.2 has a copy of its own.
constexpr unsigned kWindowTiers = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_AVX | DSP_T_SSE41 | DSP_T_BASE;

constexpr stWindowCosineTable MakeTable()
{
    using Tr = tTierFor<kWindowTiers>;
    return stWindowCosineTable{
        &CosineSum4<Tr, float>,
        &CosineSum4<Tr, double>,
        &FlatTop<Tr, float>,
        &FlatTop<Tr, double>,
        &Blackman<Tr, float>,
        &Blackman<Tr, double>,
        &BlackmanGeneralized<Tr, float>,
        &BlackmanGeneralized<Tr, double>,
    };
}

}  // namespace window_cosine_kernels

}  // namespace
