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

// Accumulators of one row per tier, and whether the rest of a row runs in
// whole vectors before the single taps.
template <class S>
struct stBlocking;

template <class S>
    requires(S::kLevel == SIMD_SSE2 || S::kLevel == SIMD_SSE3)
struct stBlocking<S>
{
    static constexpr int kAcc = 4;
    static constexpr bool bVectorRest = false;
};

template <class S>
    requires(S::kLevel == SIMD_AVX)
struct stBlocking<S>
{
    // With fused multiply-adds (AVX2) eight chains hide the latency of two
    // pipes; plain AVX has separate multiply and add and four suffice.
    static constexpr int kAcc = S::bFused ? 8 : 4;
    static constexpr bool bVectorRest = S::bFused;
};

template <class S>
    requires(S::kLevel == SIMD_AVX512)
struct stBlocking<S>
{
    static constexpr int kAcc = 4;
    static constexpr bool bVectorRest = true;
};

template <class Tr>
__attribute__((always_inline)) inline double DotRow(const double *pdX, const double *pdC, long lTaps)
{
    using S = tSimd<Tr, double>;
    using B = stBlocking<S>;
    constexpr int W = S::W;
    constexpr long kStep = static_cast<long>(B::kAcc) * W;
    typename S::V vAcc[B::kAcc];
    for (int a = 0; a < B::kAcc; a++)
        vAcc[a] = S::zero();
    long k = 0;
    for (; k + kStep <= lTaps; k += kStep)
    {
        for (int a = 0; a < B::kAcc; a++)
            vAcc[a] = S::fmadd(S::loadu(pdX + k + a * W), S::loadu(pdC + k + a * W), vAcc[a]);
    }
    if constexpr (S::kLevel == SIMD_AVX512)
    {
        // Masked steps of 8: the missing lanes load as 0.
        for (int a = 0; k < lTaps; k += W, a = (a + 1) % B::kAcc)
        {
            const long lLeft = lTaps - k;
            const long lN = lLeft < W ? lLeft : W;
            vAcc[a] = S::fmadd(S::loadu_n(pdX + k, lN), S::loadu_n(pdC + k, lN), vAcc[a]);
        }
    }
    else if constexpr (B::bVectorRest)
    {
        for (int a = 0; k + W <= lTaps; k += W, a++)
            vAcc[a] = S::fmadd(S::loadu(pdX + k), S::loadu(pdC + k), vAcc[a]);
    }
    // Pairwise reduction of the accumulators, then the lanes.
    for (int iSpan = B::kAcc / 2; iSpan > 0; iSpan /= 2)
        for (int a = 0; a < iSpan; a++)
            vAcc[a] = S::add(vAcc[a], vAcc[a + iSpan]);
    double dSum = S::hsum(vAcc[0]);
    if constexpr (S::kLevel != SIMD_AVX512)
    {
        double dRest = 0.0;
        for (; k < lTaps; k++)
            dRest = S::sfmadd(pdX[k], pdC[k], dRest);
        dSum += dRest;
    }
    return dSum;
}

template <class Tr, typename T>
void Filter(T *pDst, const clPolyphase::_item *pItems, long lItems, long lTaps)
{
    for (long j = 0; j < lItems; j++)
        pDst[j] = static_cast<T>(DotRow<Tr>(pItems[j].dpWindow, pItems[j].dpCoeffs, lTaps));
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
