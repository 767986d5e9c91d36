// Kernels of the branch convolution (clBranchConvolution), written once over
// the tier trait and instantiated by BranchConvolution.tier.cpp once per listed
// tier.
//
// Spectra are in the packed form of the real FFT: value 0 the DC bin, value 1
// the Nyquist bin (both real), then the real and imaginary parts of bins 1 …
// N/2 - 1. The products run over all N/2 pairs as complex numbers, then the two
// real bins of pair 0 are put right.
#pragma once

#include <immintrin.h>

#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

struct stBranchConvolutionTable
{
    // pdDst = pdX · pdH, bin by bin, over a packed spectrum of lSize reals.
    void (*MulPacked)(double *pdDst, const double *pdX, const double *pdH, long lSize);
    // pdDst += pdX · pdH.
    void (*MulAddPacked)(double *pdDst, const double *pdX, const double *pdH, long lSize);
    // The interleaved stream of P rows (row p at pdRows + p lRowStride): its
    // values lFirst … lFirst + lCount - 1, value j being row j mod P at
    // position j / P, into pdDst (or pfDst, rounded to float).
    void (*InterleaveD)(double *pdDst, const double *pdRows, long lRowStride, long lRows, long lFirst, long lCount);
    void (*InterleaveF)(float *pfDst, const double *pdRows, long lRowStride, long lRows, long lFirst, long lCount);
    // pdDst[m] = pdSrc[m lStride], m < lCount: one phase line of a
    // decimator's input.
    void (*EveryNth)(double *pdDst, const double *pdSrc, long lStride, long lCount);
};

VLT_DECLARE_TIER_TABLES(stBranchConvolutionTable, dsp_branch_convolution);

namespace
{
namespace branch_convolution_kernels
{

template <class Tr, bool bAdd>
void MulPacked(double *pdDst, const double *pdX, const double *pdH, long lSize)
{
    using S = tSimd<Tr, double>;
    using V = typename S::V;
    constexpr long W = S::W;
    const double dDC = pdX[0] * pdH[0];
    const double dNyquist = pdX[1] * pdH[1];
    const double dDC0 = bAdd ? pdDst[0] : 0.0;
    const double dNyquist0 = bAdd ? pdDst[1] : 0.0;
    long i = 0;
    if constexpr (W >= 2)
    {
        for (; i + 2 * W <= lSize; i += 2 * W)
        {
            #pragma GCC unroll 2
            for (long u = 0; u < 2 * W; u += W)
            {
                const V vX = S::loadu(pdX + i + u);
                const V vH = S::loadu(pdH + i + u);
                // (xr hr - xi hi, xr hi + xi hr) per pair.
                const V vCross = S::mul(S::dupim(vX), S::swap(vH));
                V vProd = S::fmaddsub(S::dupre(vX), vH, vCross);
                if constexpr (bAdd)
                    vProd = S::add(S::loadu(pdDst + i + u), vProd);
                S::storeu(pdDst + i + u, vProd);
            }
        }
    }
    for (; i < lSize; i += 2)
    {
        const double dXr = pdX[i], dXi = pdX[i + 1], dHr = pdH[i], dHi = pdH[i + 1];
        const double dR = dXr * dHr - dXi * dHi;
        const double dI = dXr * dHi + dXi * dHr;
        pdDst[i] = bAdd ? pdDst[i] + dR : dR;
        pdDst[i + 1] = bAdd ? pdDst[i + 1] + dI : dI;
    }
    pdDst[0] = dDC0 + dDC;
    pdDst[1] = dNyquist0 + dNyquist;
}

template <typename T>
inline void InterleaveOne(T *pDst, const double *pdRows, long lRowStride, long lRows, long j)
{
    *pDst = static_cast<T>(pdRows[(j % lRows) * lRowStride + j / lRows]);
}

// Four values of four rows: a 4 x 4 transpose, stored as four runs of four.
template <typename T>
__attribute__((always_inline)) inline void Transpose4(T *pDst, long lRows, const double *pdA, long lRowStride)
{
    const __m256d v0 = _mm256_loadu_pd(pdA);
    const __m256d v1 = _mm256_loadu_pd(pdA + lRowStride);
    const __m256d v2 = _mm256_loadu_pd(pdA + 2 * lRowStride);
    const __m256d v3 = _mm256_loadu_pd(pdA + 3 * lRowStride);
    const __m256d t0 = _mm256_unpacklo_pd(v0, v1);
    const __m256d t1 = _mm256_unpackhi_pd(v0, v1);
    const __m256d t2 = _mm256_unpacklo_pd(v2, v3);
    const __m256d t3 = _mm256_unpackhi_pd(v2, v3);
    const __m256d aOut[4] = {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
        _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
    #pragma GCC unroll 4
    for (int i = 0; i < 4; i++)
    {
        if constexpr (sizeof(T) == sizeof(double))
            _mm256_storeu_pd(reinterpret_cast<double *>(pDst) + i * lRows, aOut[i]);
        else
            _mm_storeu_ps(reinterpret_cast<float *>(pDst) + i * lRows, _mm256_cvtpd_ps(aOut[i]));
    }
}

template <class Tr, typename T>
void Interleave(T *pDst, const double *pdRows, long lRowStride, long lRows, long lFirst, long lCount)
{
    using S = tSimd<Tr, double>;
    long j = lFirst;
    const long lEnd = lFirst + lCount;
    if constexpr (S::kLevel >= SIMD_AVX)
    {
        if (lRows % 4 == 0)
        {
            // Up to a whole group of P values, then four groups at a time.
            for (; j < lEnd && j % lRows != 0; j++)
                InterleaveOne(pDst + (j - lFirst), pdRows, lRowStride, lRows, j);
            for (; j + 4 * lRows <= lEnd; j += 4 * lRows)
            {
                const long m = j / lRows;
                T *pOut = pDst + (j - lFirst);
                for (long p = 0; p < lRows; p += 4)
                    Transpose4(pOut + p, lRows, pdRows + p * lRowStride + m, lRowStride);
            }
        }
    }
    if (lRows == 2)
    {
        for (; j < lEnd && j % 2 != 0; j++)
            InterleaveOne(pDst + (j - lFirst), pdRows, lRowStride, lRows, j);
        if constexpr (S::kLevel >= SIMD_AVX)
        {
            // Four values of each row: unpack, then the halves in order.
            for (; j + 8 <= lEnd; j += 8)
            {
                const __m256d v0 = _mm256_loadu_pd(pdRows + j / 2);
                const __m256d v1 = _mm256_loadu_pd(pdRows + lRowStride + j / 2);
                const __m256d vLo = _mm256_unpacklo_pd(v0, v1);
                const __m256d vHi = _mm256_unpackhi_pd(v0, v1);
                const __m256d vA = _mm256_permute2f128_pd(vLo, vHi, 0x20);
                const __m256d vB = _mm256_permute2f128_pd(vLo, vHi, 0x31);
                if constexpr (sizeof(T) == sizeof(double))
                {
                    _mm256_storeu_pd(reinterpret_cast<double *>(pDst + (j - lFirst)), vA);
                    _mm256_storeu_pd(reinterpret_cast<double *>(pDst + (j - lFirst) + 4), vB);
                }
                else
                {
                    _mm_storeu_ps(reinterpret_cast<float *>(pDst + (j - lFirst)), _mm256_cvtpd_ps(vA));
                    _mm_storeu_ps(reinterpret_cast<float *>(pDst + (j - lFirst) + 4), _mm256_cvtpd_ps(vB));
                }
            }
        }
        for (; j + 2 <= lEnd; j += 2)
        {
            pDst[j - lFirst] = static_cast<T>(pdRows[j / 2]);
            pDst[j - lFirst + 1] = static_cast<T>(pdRows[lRowStride + j / 2]);
        }
    }
    for (; j < lEnd; j++)
        InterleaveOne(pDst + (j - lFirst), pdRows, lRowStride, lRows, j);
}

template <class Tr>
void EveryNth(double *pdDst, const double *pdSrc, long lStride, long lCount)
{
    using S = tSimd<Tr, double>;
    long m = 0;
    if constexpr (S::kLevel >= SIMD_AVX)
    {
        if (lStride == 2)
        {
            // Eight inputs give four: the even lanes of each pair of loads.
            for (; m + 4 <= lCount; m += 4)
            {
                const __m256d vA = _mm256_loadu_pd(pdSrc + 2 * m);
                const __m256d vB = _mm256_loadu_pd(pdSrc + 2 * m + 4);
                _mm256_storeu_pd(pdDst + m, _mm256_permute4x64_pd(_mm256_unpacklo_pd(vA, vB), 0xD8));
            }
        }
    }
    for (; m < lCount; m++)
        pdDst[m] = pdSrc[m * lStride];
}

constexpr unsigned kBranchConvolutionTiers = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;

constexpr stBranchConvolutionTable MakeTable()
{
    using Tr = tTierFor<kBranchConvolutionTiers>;
    return stBranchConvolutionTable{&MulPacked<Tr, false>, &MulPacked<Tr, true>, &Interleave<Tr, double>,
        &Interleave<Tr, float>, &EveryNth<Tr>};
}

}  // namespace branch_convolution_kernels
}  // namespace
