// The polyphase filtering loop and the row gather, written once over the tier
// trait of dsp/Simd.h. Each output is one dot product of K work-vector
// samples and a reversed coefficient row, accumulated in double; the copies
// differ only in their blocking, so sums may differ in the last bits between
// tiers (never between calls of one tier).
#pragma once

#include "dsp/Polyphase.h"
#include "dsp/Simd.h"
#include "dsp/TierDispatch.h"

struct stPolyphaseTable
{
    void (*FilterD)(double *pdDst, const clPolyphase::_item *pItems, long lItems, long lTaps);
    void (*FilterF)(float *pfDst, const clPolyphase::_item *pItems, long lItems, long lTaps);
    // pdRow[k] = pdProto[lPhase + (lTaps - 1 - k) lPhases], k < lTaps.
    void (*GatherReversed)(double *pdRow, const double *pdProto, long lPhase, long lPhases, long lTaps);
};

extern const stPolyphaseTable dsp_polyphase_baseline, dsp_polyphase_sse41, dsp_polyphase_avx,
    dsp_polyphase_avx2, dsp_polyphase_avx512;

namespace
{
namespace polyphase_kernels
{

// Accumulators of one row per tier, whether the rest of a row runs in whole
// vectors before the single taps, and how many outputs that share a window
// position are computed together (their window loads are shared; each keeps
// its own accumulators, so its sum is the same whichever group it is in).
template <class S>
struct stBlocking;

template <class S>
    requires(S::kLevel == SIMD_SSE2 || S::kLevel == SIMD_SSE3)
struct stBlocking<S>
{
    static constexpr int kAcc = 4;
    static constexpr bool bVectorRest = false;
    static constexpr int kGroup = 3;
};

// Fused tiers keep two accumulators per output (a short reduction) and rely
// on the outputs of a group for the independent chains.
template <class S>
    requires(S::kLevel == SIMD_AVX)
struct stBlocking<S>
{
    static constexpr int kAcc = S::bFused ? 2 : 4;
    static constexpr bool bVectorRest = S::bFused;
    static constexpr int kGroup = S::bFused ? 4 : 3;
};

template <class S>
    requires(S::kLevel == SIMD_AVX512)
struct stBlocking<S>
{
    static constexpr int kAcc = 2;
    static constexpr bool bVectorRest = true;
    static constexpr int kGroup = 6;
};

// G dot products of G items: with bShared all of them under one window (the
// window is loaded once per vector), otherwise each under its own (the
// independent chains of two items hide the multiply-add latency).
template <class Tr, int G, bool bShared>
__attribute__((always_inline)) inline void DotRows(const clPolyphase::_item *pItems, double *pdSum, long lTaps)
{
    using S = tSimd<Tr, double>;
    using B = stBlocking<S>;
    constexpr int W = S::W;
    constexpr long kStep = static_cast<long>(B::kAcc) * W;
    const double *apC[G];
    const double *apX[G];
    typename S::V vAcc[G][B::kAcc];
    #pragma GCC unroll 16
    for (int g = 0; g < G; g++)
    {
        apC[g] = pItems[g].dpCoeffs;
        apX[g] = pItems[bShared ? 0 : g].dpWindow;
        #pragma GCC unroll 16
        for (int a = 0; a < B::kAcc; a++)
            vAcc[g][a] = S::zero();
    }
    long k = 0;
    for (; k + kStep <= lTaps; k += kStep)
    {
        #pragma GCC unroll 16
        for (int a = 0; a < B::kAcc; a++)
        {
            const typename S::V vX = S::loadu(apX[0] + k + a * W);
            #pragma GCC unroll 16
            for (int g = 0; g < G; g++)
                vAcc[g][a] = S::fmadd(bShared ? vX : S::loadu(apX[g] + k + a * W), S::loadu(apC[g] + k + a * W),
                    vAcc[g][a]);
        }
    }
    // The rest of the row (fewer than kStep taps): accumulator a takes the
    // a-th vector. The index stays a constant after unrolling, so the
    // accumulators stay in registers.
    if constexpr (S::kLevel == SIMD_AVX512)
    {
        // Steps of 8, the last one masked: the missing lanes load as 0.
        #pragma GCC unroll 16
        for (int a = 0; a < B::kAcc; a++)
        {
            if (k >= lTaps)
                break;
            const long lLeft = lTaps - k;
            if (lLeft >= W)
            {
                const typename S::V vX = S::loadu(apX[0] + k);
                #pragma GCC unroll 16
                for (int g = 0; g < G; g++)
                    vAcc[g][a] = S::fmadd(bShared ? vX : S::loadu(apX[g] + k), S::loadu(apC[g] + k), vAcc[g][a]);
                k += W;
            }
            else
            {
                const typename S::V vX = S::loadu_n(apX[0] + k, lLeft);
                #pragma GCC unroll 16
                for (int g = 0; g < G; g++)
                    vAcc[g][a] = S::fmadd(bShared ? vX : S::loadu_n(apX[g] + k, lLeft),
                        S::loadu_n(apC[g] + k, lLeft), vAcc[g][a]);
                k = lTaps;
            }
        }
    }
    else if constexpr (B::bVectorRest)
    {
        #pragma GCC unroll 16
        for (int a = 0; a < B::kAcc; a++)
        {
            if (k + W > lTaps)
                break;
            const typename S::V vX = S::loadu(apX[0] + k);
            #pragma GCC unroll 16
            for (int g = 0; g < G; g++)
                vAcc[g][a] = S::fmadd(bShared ? vX : S::loadu(apX[g] + k), S::loadu(apC[g] + k), vAcc[g][a]);
            k += W;
        }
    }
    #pragma GCC unroll 16
    for (int g = 0; g < G; g++)
    {
        // Pairwise reduction of the accumulators, then the lanes, then the
        // single taps.
        #pragma GCC unroll 16
        for (int iSpan = B::kAcc / 2; iSpan > 0; iSpan /= 2)
            #pragma GCC unroll 16
            for (int a = 0; a < iSpan; a++)
                vAcc[g][a] = S::add(vAcc[g][a], vAcc[g][a + iSpan]);
        double dSum = S::hsum(vAcc[g][0]);
        if constexpr (S::kLevel != SIMD_AVX512)
        {
            double dRest = 0.0;
            for (long i = k; i < lTaps; i++)
                dRest = S::sfmadd(apX[g][i], apC[g][i], dRest);
            dSum += dRest;
        }
        pdSum[g] = dSum;
    }
}

// A group of iCount outputs (1 … kGroup), shared window or not.
template <class Tr, bool bShared, int G = stBlocking<tSimd<Tr, double>>::kGroup>
__attribute__((always_inline)) inline void DotGroup(int iCount, const clPolyphase::_item *pItems, double *pdSum,
    long lTaps)
{
    if constexpr (G > 1)
    {
        if (iCount < G)
        {
            DotGroup<Tr, bShared, G - 1>(iCount, pItems, pdSum, lTaps);
            return;
        }
    }
    DotRows<Tr, G, bShared>(pItems, pdSum, lTaps);
}

template <class Tr, typename T>
void Filter(T *pDst, const clPolyphase::_item *pItems, long lItems, long lTaps)
{
    using B = stBlocking<tSimd<Tr, double>>;
    double adSum[B::kGroup];
    for (long j = 0; j < lItems;)
    {
        // Interpolation by L/M gives about L/M outputs per window position:
        // those share their window loads. Otherwise the next outputs run side
        // by side under their own windows.
        int iRun = 1;
        while (iRun < B::kGroup && j + iRun < lItems && pItems[j + iRun].dpWindow == pItems[j].dpWindow)
            iRun++;
        if (iRun >= 2)
            DotGroup<Tr, true>(iRun, pItems + j, adSum, lTaps);
        else
        {
            iRun = static_cast<int>(lItems - j < B::kGroup ? lItems - j : B::kGroup);
            DotGroup<Tr, false>(iRun, pItems + j, adSum, lTaps);
        }
        for (int g = 0; g < iRun; g++)
            pDst[j + g] = static_cast<T>(adSum[g]);
        j += iRun;
    }
}

template <class Tr>
void GatherReversed(double *pdRow, const double *pdProto, long lPhase, long lPhases, long lTaps)
{
    // Element k reads tap lTaps - 1 - k of the phase.
    const double *pdLast = pdProto + lPhase + (lTaps - 1) * lPhases;
    long k = 0;
    if constexpr (Tr::kLevel == SIMD_AVX512)
    {
        const __m512i vStride = _mm512_set1_epi64(-8 * lPhases);
        __m512i vIdx = _mm512_mullo_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_epi64(-lPhases));
        for (; k + 8 <= lTaps; k += 8)
        {
            _mm512_storeu_pd(pdRow + k, _mm512_i64gather_pd(vIdx, pdLast, 8));
            vIdx = _mm512_add_epi64(vIdx, vStride);
        }
    }
    else if constexpr (Tr::kLevel == SIMD_AVX && Tr::bFused)
    {
        const __m256i vStride = _mm256_set1_epi64x(-4 * lPhases);
        __m256i vIdx = _mm256_setr_epi64x(0, -lPhases, -2 * lPhases, -3 * lPhases);
        for (; k + 4 <= lTaps; k += 4)
        {
            _mm256_storeu_pd(pdRow + k, _mm256_i64gather_pd(pdLast, vIdx, 8));
            vIdx = _mm256_add_epi64(vIdx, vStride);
        }
    }
    else
    {
        for (; k + 2 <= lTaps; k += 2)
            _mm_storeu_pd(pdRow + k, _mm_setr_pd(pdLast[-k * lPhases], pdLast[-(k + 1) * lPhases]));
    }
    for (; k < lTaps; k++)
        pdRow[k] = pdLast[-k * lPhases];
}

// The filtering loop exists for baseline/SSE4.1, AVX, AVX2 and AVX-512; the
// gather for baseline, AVX2 and AVX-512 (the others fall back to the next
// lower copy, same results).
constexpr unsigned kFilter = DSP_T_BASE | DSP_T_SSE41 | DSP_T_AVX | DSP_T_AVX2 | DSP_T_AVX512;
constexpr unsigned kGather = DSP_T_BASE | DSP_T_AVX2 | DSP_T_AVX512;

constexpr stPolyphaseTable MakeTable()
{
    return stPolyphaseTable{&Filter<tTierFor<kFilter>, double>, &Filter<tTierFor<kFilter>, float>,
        &GatherReversed<tTierFor<kGather>>};
}

}  // namespace polyphase_kernels
}  // namespace
