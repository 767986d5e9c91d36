// Kernels of the FIR and IIR rate-change stages, written once over the tier
// trait and instantiated by RateStage.tier.cpp once per listed tier.
//
// BlockFIR runs a FIR over a block with the outputs across the vector lanes:
// each coefficient is broadcast once and meets as many outputs as there are
// accumulators, so a tap costs one load and one multiply-add per W outputs
// instead of two loads per W taps of one output.
//
// Cascade runs a chain of biquad sections over a block as a wavefront with
// the sections across the lanes (section k two samples behind section k − 1),
// and can take a zero-stuffed input, keep every n-th output and scale it on
// the way out. Each section's sum is formed in the order of a lone biquad,
// b0·x + b1·x[n−1] + b2·x[n−2] + a1·y[n−1] + a2·y[n−2], with a rounding after
// every product and sum, so the result is bit for bit that of running the
// sections one after another over the stuffed block, then keeping and scaling.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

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
    // Lane j of v, without a trip through memory.
    static double Lane(V v, long j)
    {
        if constexpr (Tr::kLevel == SIMD_AVX512)
            return _mm512_cvtsd_f64(_mm512_permutexvar_pd(_mm512_set1_epi64(j), v));
#if defined(__AVX2__)
        else if constexpr (Tr::kLevel == SIMD_AVX)
            return _mm256_cvtsd_f64(PermuteToLow(v, j));
#endif
        else
            return _mm_cvtsd_f64(j == 0 ? v : _mm_unpackhi_pd(v, v));
    }
#if defined(__AVX2__)
    static __m256d PermuteToLow(__m256d v, long j)
    {
        const __m256i i = _mm256_setr_epi32(int(2 * j), int(2 * j + 1), 0, 0, 0, 0, 0, 0);
        return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), i));
    }
#endif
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
    // Lane j of v, without a trip through memory.
    static float Lane(V v, long j)
    {
        if constexpr (Tr::kLevel == SIMD_AVX512)
            return _mm512_cvtss_f32(_mm512_permutexvar_ps(_mm512_set1_epi32(int(j)), v));
#if defined(__AVX2__)
        else if constexpr (Tr::kLevel == SIMD_AVX)
            return _mm256_cvtss_f32(_mm256_permutevar8x32_ps(v, _mm256_set1_epi32(int(j))));
#endif
        else
        {
            alignas(16) float a[4];
            _mm_store_ps(a, v);
            return a[j];
        }
    }
};

// Lane selection: masks are all ones or all zeros in a lane.
template <class Tr, typename T>
struct stMask
{
    using S = tSimd<Tr, T>;
    using V = typename S::V;
    // m ? b : a, lane by lane.
    static V Select(V a, V b, V m) { return S::xor_(a, S::and_(m, S::xor_(a, b))); }
    // a < b and a == b, lane by lane.
    static V Less(V a, V b) { return Compare<_CMP_LT_OQ>(a, b); }
    static V Equal(V a, V b) { return Compare<_CMP_EQ_OQ>(a, b); }

private:
    template <int kPredicate>
    static V Compare(V a, V b)
    {
        static_assert(kPredicate == _CMP_LT_OQ || kPredicate == _CMP_EQ_OQ, "the SSE form has these two");
        if constexpr (Tr::kLevel == SIMD_AVX512)
        {
            if constexpr (sizeof(T) == 8)
                return _mm512_castsi512_pd(_mm512_movm_epi64(_mm512_cmp_pd_mask(a, b, kPredicate)));
            else
                return _mm512_castsi512_ps(_mm512_movm_epi32(_mm512_cmp_ps_mask(a, b, kPredicate)));
        }
        else if constexpr (Tr::kLevel == SIMD_AVX)
        {
            if constexpr (sizeof(T) == 8)
                return _mm256_cmp_pd(a, b, kPredicate);
            else
                return _mm256_cmp_ps(a, b, kPredicate);
        }
        else if constexpr (sizeof(T) == 8)
            return kPredicate == _CMP_LT_OQ ? _mm_cmplt_pd(a, b) : _mm_cmpeq_pd(a, b);
        else
            return kPredicate == _CMP_LT_OQ ? _mm_cmplt_ps(a, b) : _mm_cmpeq_ps(a, b);
    }
};

// The biquad wavefront of a whole block, NV vectors of sections. Section k
// lives in vector k mod NV, lane k / NV, and works at step t on sample
// t − 2k: its input is what section k − 1 made two steps before, which is
// that vector's y[n−2] register (for vector 0, the last vector's, one lane
// down). The recursion of a section then waits only on its own y[n−1], and
// the hand-over between sections has two steps to arrive. During the ramps
// (the first 2(K − 1) steps and the last ones) a section that has not begun
// keeps its state, and one that has finished goes on over nothing while its
// state at its last sample is kept aside. Lanes past the last section carry
// zero coefficients and feed only each other.
template <class Tr, typename T, long NV>
void CascadeN(T *pDst, const T *pSrc, long lCount, long lUp, long lDown, T Gain, long K, const T *pCoeffs,
    T *pState)
{
    using S = tSimd<Tr, T>;
    using L = stLanes<Tr, T>;
    using M = stMask<Tr, T>;
    using V = typename S::V;
    constexpr long W = S::W;
    constexpr long D = 2;
    constexpr long kLanes = NV * W;
    auto Slot = [](long k) { return (k % NV) * W + k / NV; };
    alignas(64) T aCoef[5][kLanes] = {};
    alignas(64) T aSt[4][kLanes] = {};
    for (long k = 0; k < K; k++)
    {
        for (long c = 0; c < 5; c++)
            aCoef[c][Slot(k)] = pCoeffs[5 * k + c];
        for (long c = 0; c < 4; c++)
            aSt[c][Slot(k)] = pState[4 * k + c];
    }
    V b0[NV], b1[NV], b2[NV], a1[NV], a2[NV], x1[NV], x2[NV], y1[NV], y2[NV];
    for (long v = 0; v < NV; v++)
    {
        b0[v] = S::loadu(aCoef[0] + v * W);
        b1[v] = S::loadu(aCoef[1] + v * W);
        b2[v] = S::loadu(aCoef[2] + v * W);
        a1[v] = S::loadu(aCoef[3] + v * W);
        a2[v] = S::loadu(aCoef[4] + v * W);
        x1[v] = S::loadu(aSt[0] + v * W);
        x2[v] = S::loadu(aSt[1] + v * W);
        y1[v] = S::loadu(aSt[2] + v * W);
        y2[v] = S::loadu(aSt[3] + v * W);
    }
    // One step: every section takes its next sample; section 0 takes tIn.
    auto Step = [&](T tIn) __attribute__((always_inline))
    {
        const V xIn = L::SetLow(L::Rotate(y2[NV - 1]), S::set1(tIn));
        // Downwards, so that vector v still reads vector v − 1's old y[n−2].
#pragma GCC unroll 8
        for (long v = NV - 1; v >= 0; v--)
        {
            const V x = (v == 0) ? xIn : y2[v - 1];
            const V y = S::add(S::add(S::add(S::add(S::mul(b0[v], x), S::mul(b1[v], x1[v])), S::mul(b2[v], x2[v])),
                                   S::mul(a1[v], y1[v])),
                S::mul(a2[v], y2[v]));
            x2[v] = x1[v];
            x1[v] = x;
            y2[v] = y1[v];
            y1[v] = y;
        }
    };
    const long lOutVec = (K - 1) % NV, lOutLane = (K - 1) / NV;
    // The last section's newest output; a register chosen by branches that
    // always go the same way, so that no vector of the loop lives in memory.
    auto Out = [&]() __attribute__((always_inline))
    {
        V yOut = y1[0];
#pragma GCC unroll 8
        for (long v = 1; v < NV; v++)
            if (v == lOutVec)
                yOut = y1[v];
        return L::Lane(yOut, lOutLane) * Gain;
    };
    auto Emit = [&](long s) __attribute__((always_inline))
    {
        if (s >= 0 && s < lCount && s % lDown == 0)
            pDst[s / lDown] = Out();
    };
    auto Input = [&](long t) -> T { return (t < lCount && t % lUp == 0) ? pSrc[t / lUp] : T(0); };

    const long lSteps = lCount + D * (K - 1);
    // Steps where every section is busy and none finishes: no masks.
    const long lCoreFirst = D * (K - 1), lCoreEnd = lCount - 1;
    // Each lane's first step, as a number of the element type (exact: the
    // steps of a block stay far below 2^24 in the float form's use), and
    // its last; lanes past the sections never hold and are never kept.
    alignas(64) T aFirst[kLanes], aLast[kLanes];
    for (long i = 0; i < kLanes; i++)
        aFirst[i] = aLast[i] = T(-1);
    for (long k = 0; k < K; k++)
    {
        aFirst[Slot(k)] = static_cast<T>(D * k);
        aLast[Slot(k)] = static_cast<T>(D * k + lCount - 1);
    }
    alignas(64) T aSaved[4][kLanes];
    for (long c = 0; c < 4; c++)
        std::memcpy(aSaved[c], aSt[c], sizeof aSaved[c]);
    long t = 0;
    while (t < lSteps)
    {
        if (t >= lCoreFirst && t < lCoreEnd)
        {
            long iUp = t % lUp, iSrc = t / lUp;
            long s = t - lCoreFirst;
            long iDown = s % lDown, iDst = s / lDown;
            for (; t < lCoreEnd; t++)
            {
                Step(iUp == 0 ? pSrc[iSrc] : T(0));
                if (++iUp == lUp)
                {
                    iUp = 0;
                    iSrc++;
                }
                if (iDown == 0)
                    pDst[iDst++] = Out();
                if (++iDown == lDown)
                    iDown = 0;
            }
            continue;
        }
        V ox1[NV], ox2[NV], oy1[NV], oy2[NV];
        for (long v = 0; v < NV; v++)
        {
            ox1[v] = x1[v];
            ox2[v] = x2[v];
            oy1[v] = y1[v];
            oy2[v] = y2[v];
        }
        Step(Input(t));
        const V vT = S::set1(static_cast<T>(t));
        for (long v = 0; v < NV; v++)
        {
            const V h = M::Less(vT, S::loadu(aFirst + v * W)), c = M::Equal(vT, S::loadu(aLast + v * W));
            x1[v] = M::Select(x1[v], ox1[v], h);
            x2[v] = M::Select(x2[v], ox2[v], h);
            y1[v] = M::Select(y1[v], oy1[v], h);
            y2[v] = M::Select(y2[v], oy2[v], h);
            S::storeu(aSaved[0] + v * W, M::Select(S::loadu(aSaved[0] + v * W), x1[v], c));
            S::storeu(aSaved[1] + v * W, M::Select(S::loadu(aSaved[1] + v * W), x2[v], c));
            S::storeu(aSaved[2] + v * W, M::Select(S::loadu(aSaved[2] + v * W), y1[v], c));
            S::storeu(aSaved[3] + v * W, M::Select(S::loadu(aSaved[3] + v * W), y2[v], c));
        }
        Emit(t - lCoreFirst);
        t++;
    }
    for (long k = 0; k < K; k++)
        for (long c = 0; c < 4; c++)
            pState[4 * k + c] = aSaved[c][Slot(k)];
}

template <class Tr, typename T>
void Cascade(T *pDst, const T *pSrc, long lCount, long lUp, long lDown, T Gain, long K, const T *pCoeffs, T *pState)
{
    constexpr long W = tSimd<Tr, T>::W;
    switch ((K + W - 1) / W)
    {
        case 1: CascadeN<Tr, T, 1>(pDst, pSrc, lCount, lUp, lDown, Gain, K, pCoeffs, pState); return;
        case 2: CascadeN<Tr, T, 2>(pDst, pSrc, lCount, lUp, lDown, Gain, K, pCoeffs, pState); return;
        case 3: CascadeN<Tr, T, 3>(pDst, pSrc, lCount, lUp, lDown, Gain, K, pCoeffs, pState); return;
        case 4: CascadeN<Tr, T, 4>(pDst, pSrc, lCount, lUp, lDown, Gain, K, pCoeffs, pState); return;
        case 5: CascadeN<Tr, T, 5>(pDst, pSrc, lCount, lUp, lDown, Gain, K, pCoeffs, pState); return;
        case 6: CascadeN<Tr, T, 6>(pDst, pSrc, lCount, lUp, lDown, Gain, K, pCoeffs, pState); return;
        case 7: CascadeN<Tr, T, 7>(pDst, pSrc, lCount, lUp, lDown, Gain, K, pCoeffs, pState); return;
        case 8: CascadeN<Tr, T, 8>(pDst, pSrc, lCount, lUp, lDown, Gain, K, pCoeffs, pState); return;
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
        kCascadeMaxSections<Tr, float>,
        kCascadeMaxSections<Tr, double>,
    };
}

}  // namespace rate_stage_kernels

}  // namespace
