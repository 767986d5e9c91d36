// Kernels of the FIR and IIR rate-change stages, written once over the tier
// trait and instantiated by RateStage.tier.cpp once per listed tier.
//
// BlockFIR runs a FIR over a block with the outputs across the vector lanes:
// each coefficient is broadcast once and meets as many outputs as there are
// accumulators, so a tap costs one load and one multiply-add per W outputs
// instead of two loads per W taps of one output.
//
// Cascade runs a chain of biquad sections as a wavefront with the sections
// across the lanes: at step t section k works on sample t − k, fed by what
// section k − 1 made at step t − 1. Each section's sum is formed in the order
// of a lone biquad, b0·x + b1·x[n−1] + b2·x[n−2] + a1·y[n−1] + a2·y[n−2], with
// a rounding after every product and sum, so the result is bit for bit that
// of running the sections one after another.
#pragma once

#include <algorithm>

#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"
#include "dsp/rate/RateStageOps.h"



VLT_DECLARE_TIER_TABLES(stRateStageTable, dsp_rate_stage);

namespace
{

namespace rate_stage_kernels
{

template <class Tr, typename T>
void BlockFIR(T *pDst, const T *pSrc, long lCount, const T *pCoef, long lTaps, bool bAdd)
{
    using S = tSimd<Tr, T>;
    constexpr long W = S::W;
    constexpr long kAcc = 8;
    long j = 0;
    for (; j + kAcc * W <= lCount; j += kAcc * W)
    {
        typename S::V v[kAcc];
        for (long a = 0; a < kAcc; a++)
            v[a] = bAdd ? S::loadu(pDst + j + a * W) : S::zero();
        const T *pS = pSrc + j;
        for (long i = 0; i < lTaps; i++)
        {
            const typename S::V c = S::set1(pCoef[i]);
#pragma GCC unroll 8
            for (long a = 0; a < kAcc; a++)
                v[a] = S::fmadd(c, S::loadu(pS + i + a * W), v[a]);
        }
        for (long a = 0; a < kAcc; a++)
            S::storeu(pDst + j + a * W, v[a]);
    }
    for (; j + W <= lCount; j += W)
    {
        typename S::V v = bAdd ? S::loadu(pDst + j) : S::zero();
        for (long i = 0; i < lTaps; i++)
            v = S::fmadd(S::set1(pCoef[i]), S::loadu(pSrc + j + i), v);
        S::storeu(pDst + j, v);
    }
    for (; j < lCount; j++)
    {
        T tSum = bAdd ? pDst[j] : T(0);
        for (long i = 0; i < lTaps; i++)
            tSum = S::sfmadd(pCoef[i], pSrc[j + i], tSum);
        pDst[j] = tSum;
    }
}

// Each line load serves all L branches; NV vectors of outputs a branch keep
// L·NV accumulators in flight. Every output is the same chain of
// multiply-adds over the taps wherever it falls in the block.
template <class Tr, typename T, long L>
void BranchFIRL(T *pDst, const T *pLine, long lCount, const T *pBranches, long lTaps, T Gain)
{
    using S = tSimd<Tr, T>;
    constexpr long W = S::W;
    constexpr long NV = (8 / L) > 0 ? 8 / L : 1;
    alignas(64) T aOut[L][NV * W];
    long j = 0;
    for (; j + NV * W <= lCount; j += NV * W)
    {
        typename S::V v[L][NV];
        for (long p = 0; p < L; p++)
            for (long a = 0; a < NV; a++)
                v[p][a] = S::zero();
        const T *pS = pLine + j;
        for (long i = 0; i < lTaps; i++)
        {
            typename S::V x[NV];
#pragma GCC unroll 8
            for (long a = 0; a < NV; a++)
                x[a] = S::loadu(pS + i + a * W);
#pragma GCC unroll 8
            for (long p = 0; p < L; p++)
            {
                const typename S::V c = S::set1(pBranches[p * lTaps + i]);
#pragma GCC unroll 8
                for (long a = 0; a < NV; a++)
                    v[p][a] = S::fmadd(c, x[a], v[p][a]);
            }
        }
        for (long p = 0; p < L; p++)
            for (long a = 0; a < NV; a++)
                S::storeu(aOut[p] + a * W, v[p][a]);
        T *pOut = pDst + j * L;
        for (long n = 0; n < NV * W; n++)
            for (long p = 0; p < L; p++)
                pOut[n * L + p] = aOut[p][n] * Gain;
    }
    for (; j < lCount; j++)
        for (long p = 0; p < L; p++)
        {
            T tSum = T(0);
            for (long i = 0; i < lTaps; i++)
                tSum = S::sfmadd(pBranches[p * lTaps + i], pLine[j + i], tSum);
            pDst[j * L + p] = tSum * Gain;
        }
}

template <class Tr, typename T>
void BranchFIR(T *pDst, const T *pLine, long lCount, const T *pBranches, long lBranches, long lTaps, T Gain)
{
    switch (lBranches)
    {
        case 1: BranchFIRL<Tr, T, 1>(pDst, pLine, lCount, pBranches, lTaps, Gain); return;
        case 2: BranchFIRL<Tr, T, 2>(pDst, pLine, lCount, pBranches, lTaps, Gain); return;
        case 3: BranchFIRL<Tr, T, 3>(pDst, pLine, lCount, pBranches, lTaps, Gain); return;
        case 4: BranchFIRL<Tr, T, 4>(pDst, pLine, lCount, pBranches, lTaps, Gain); return;
        case 8: BranchFIRL<Tr, T, 8>(pDst, pLine, lCount, pBranches, lTaps, Gain); return;
        default: break;
    }
}

// Lane moves of the wavefront: Rotate moves every lane up by one and the top
// lane to lane 0; SetLow takes lane 0 from b and the rest from a.
template <class Tr, typename T>
struct stLanes;

template <class Tr>
struct stLanes<Tr, double>
{
    using V = typename tSimd<Tr, double>::V;
    static V Rotate(V v)
    {
        if constexpr (Tr::kLevel == SIMD_AVX512)
            return _mm512_permutexvar_pd(_mm512_setr_epi64(7, 0, 1, 2, 3, 4, 5, 6), v);
#if defined(__AVX2__)
        else if constexpr (Tr::kLevel == SIMD_AVX)
            return _mm256_permute4x64_pd(v, 0x93);
#endif
        else
            return _mm_shuffle_pd(v, v, 1);
    }
    static V SetLow(V a, V b)
    {
        if constexpr (Tr::kLevel == SIMD_AVX512)
            return _mm512_mask_blend_pd(1, a, b);
        else if constexpr (Tr::kLevel == SIMD_AVX)
            return _mm256_blend_pd(a, b, 1);
        else
            return _mm_move_sd(a, b);
    }
};

template <class Tr>
struct stLanes<Tr, float>
{
    using V = typename tSimd<Tr, float>::V;
    static V Rotate(V v)
    {
        if constexpr (Tr::kLevel == SIMD_AVX512)
            return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14), v);
#if defined(__AVX2__)
        else if constexpr (Tr::kLevel == SIMD_AVX)
            return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6));
#endif
        else
            return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 3));
    }
    static V SetLow(V a, V b)
    {
        if constexpr (Tr::kLevel == SIMD_AVX512)
            return _mm512_mask_blend_ps(1, a, b);
        else if constexpr (Tr::kLevel == SIMD_AVX)
            return _mm256_blend_ps(a, b, 1);
        else
            return _mm_move_ss(a, b);
    }
};

// Sections in lanes, NV vectors; lanes past the last section carry zero
// coefficients and stay zero.
template <class Tr, typename T, long NV>
void CascadeN(T *pDst, const T *pSrc, long lFirst, long lLast, long K, const T *pCoeffs, T *pState, T *pCarry)
{
    using S = tSimd<Tr, T>;
    using L = stLanes<Tr, T>;
    using V = typename S::V;
    constexpr long W = S::W;
    alignas(64) T aLoad[7][NV * W] = {};
    for (long k = 0; k < K; k++)
    {
        for (long c = 0; c < 5; c++)
            aLoad[c][k] = pCoeffs[5 * k + c];
        aLoad[5][k] = pCarry[k];
    }
    V b0[NV], b1[NV], b2[NV], a1[NV], a2[NV], x[NV], x1[NV], x2[NV], y1[NV], y2[NV];
    for (long v = 0; v < NV; v++)
    {
        b0[v] = S::loadu(aLoad[0] + v * W);
        b1[v] = S::loadu(aLoad[1] + v * W);
        b2[v] = S::loadu(aLoad[2] + v * W);
        a1[v] = S::loadu(aLoad[3] + v * W);
        a2[v] = S::loadu(aLoad[4] + v * W);
        x[v] = S::loadu(aLoad[5] + v * W);
    }
    for (long c = 0; c < 4; c++)
        for (long k = 0; k < K; k++)
            aLoad[c][k] = pState[4 * k + c];
    for (long v = 0; v < NV; v++)
    {
        x1[v] = S::loadu(aLoad[0] + v * W);
        x2[v] = S::loadu(aLoad[1] + v * W);
        y1[v] = S::loadu(aLoad[2] + v * W);
        y2[v] = S::loadu(aLoad[3] + v * W);
    }
    const long lLastLane = (K - 1) % W, lLastVec = (K - 1) / W;
    alignas(64) T aOut[W];
    for (long t = lFirst; t < lLast; t++)
    {
        V y[NV];
#pragma GCC unroll 8
        for (long v = 0; v < NV; v++)
        {
            y[v] = S::add(S::add(S::add(S::add(S::mul(b0[v], x[v]), S::mul(b1[v], x1[v])), S::mul(b2[v], x2[v])),
                              S::mul(a1[v], y1[v])),
                S::mul(a2[v], y2[v]));
            x2[v] = x1[v];
            x1[v] = x[v];
            y2[v] = y1[v];
            y1[v] = y[v];
        }
        S::storeu(aOut, y[lLastVec]);
        pDst[t - (K - 1)] = aOut[lLastLane];
        // Section k's next input is what section k − 1 just made; section 0's
        // is the next sample.
        V r[NV];
#pragma GCC unroll 8
        for (long v = 0; v < NV; v++)
            r[v] = L::Rotate(y[v]);
        x[0] = L::SetLow(r[0], S::set1(t + 1 < lLast ? pSrc[t + 1] : T(0)));
#pragma GCC unroll 8
        for (long v = 1; v < NV; v++)
            x[v] = L::SetLow(r[v], r[v - 1]);
    }
    for (long v = 0; v < NV; v++)
    {
        S::storeu(aLoad[0] + v * W, x1[v]);
        S::storeu(aLoad[1] + v * W, x2[v]);
        S::storeu(aLoad[2] + v * W, y1[v]);
        S::storeu(aLoad[3] + v * W, y2[v]);
        S::storeu(aLoad[5] + v * W, x[v]);
    }
    for (long k = 0; k < K; k++)
    {
        for (long c = 0; c < 4; c++)
            pState[4 * k + c] = aLoad[c][k];
        // Section 0's input of step lLast is the caller's to give.
        if (k > 0)
            pCarry[k] = aLoad[5][k];
    }
}

template <class Tr, typename T>
void Cascade(T *pDst, const T *pSrc, long lFirst, long lLast, long K, const T *pCoeffs, T *pState, T *pCarry)
{
    constexpr long W = tSimd<Tr, T>::W;
    switch ((K + W - 1) / W)
    {
        case 1: CascadeN<Tr, T, 1>(pDst, pSrc, lFirst, lLast, K, pCoeffs, pState, pCarry); return;
        case 2: CascadeN<Tr, T, 2>(pDst, pSrc, lFirst, lLast, K, pCoeffs, pState, pCarry); return;
        case 3: CascadeN<Tr, T, 3>(pDst, pSrc, lFirst, lLast, K, pCoeffs, pState, pCarry); return;
        case 4: CascadeN<Tr, T, 4>(pDst, pSrc, lFirst, lLast, K, pCoeffs, pState, pCarry); return;
        case 5: CascadeN<Tr, T, 5>(pDst, pSrc, lFirst, lLast, K, pCoeffs, pState, pCarry); return;
        case 6: CascadeN<Tr, T, 6>(pDst, pSrc, lFirst, lLast, K, pCoeffs, pState, pCarry); return;
        case 7: CascadeN<Tr, T, 7>(pDst, pSrc, lFirst, lLast, K, pCoeffs, pState, pCarry); return;
        case 8: CascadeN<Tr, T, 8>(pDst, pSrc, lFirst, lLast, K, pCoeffs, pState, pCarry); return;
        default: break;
    }
}

// Most sections the vector wavefront takes in one tier: eight vectors.
template <class Tr, typename T>
constexpr long kCascadeMaxSections = 8 * tSimd<Tr, T>::W;

constexpr unsigned kRateStageTiers = DSP_T_AVX512 | DSP_T_AVX2 | DSP_T_BASE;

constexpr stRateStageTable MakeTable()
{
    using Tr = tTierFor<kRateStageTiers>;
    return stRateStageTable{
        &BlockFIR<Tr, float>,
        &BlockFIR<Tr, double>,
        &BranchFIR<Tr, float>,
        &BranchFIR<Tr, double>,
        &Cascade<Tr, float>,
        &Cascade<Tr, double>,
    };
}

}  // namespace rate_stage_kernels

}  // namespace
