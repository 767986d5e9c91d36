// General-order IIR filter kernels of clDSPOp, written once over the tier
// trait and instantiated by IIR.tier.cpp once per listed tier: the fused
// tiers form every product sum and the recursion's last step with fused
// multiply-adds, the others round after each operation.
#pragma once

#include <algorithm>
#include <cstring>

#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

// (destination, source, count, order, numerator b0..bN, denominator a0..aN,
// input history X[0..N], output history Y[0..N-1]).
struct stIIRTable
{
    void (*RunF)(float *, const float *, long, long, const float *, const float *, float *, float *);
    void (*RunD)(double *, const double *, long, long, const double *, const double *, double *, double *);
    void (*RunFD)(float *, const float *, long, long, const double *, const double *, double *, double *);
};

VLT_DECLARE_TIER_TABLES(stIIRTable, dsp_iir);

namespace
{

namespace iir_kernels
{

// Orders the chunked form below serves, and its chunk of samples.
constexpr long kChunkOrder = 16;
constexpr long kChunk = 256;

// y = a0 (b0 x[n] + … + bN x[n-N] - a1 y[n-1] - … - aN y[n-N]), a chunk of
// samples at a time: the feed-forward sums of the chunk first (independent of
// each other), then the recursion, which subtracts the fed-back terms from
// the oldest to the newest, (((s - aN y[n-N]) - …) - a1 y[n-1]): output
// n-k enters k steps before the end, so no output waits longer than one
// multiply-add for the one before it.
// The histories are oldest first: X[N] is the newest input, Y[N-1] the
// newest output. Order 1 to kChunkOrder.
template <class Tr, typename TS, typename TC>
void ChunkRun(TS *pDest, const TS *pSrc, long lCount, long lOrder, const TC *pNum, const TC *pDen, TC *pX, TC *pY)
{
    using S = tSimd<Tr, TC>;
    const long N = lOrder;
    // Inputs and outputs of the chunk behind their histories: x[N + i] is
    // input i of the chunk, y[N + i] output i.
    TC x[kChunkOrder + kChunk], y[kChunkOrder + kChunk], s[kChunk];
    const TC a0 = pDen[0];
    for (long lDone = 0; lDone < lCount; lDone += kChunk)
    {
        const long n = std::min(kChunk, lCount - lDone);
        for (long k = 0; k < N; k++)
        {
            x[k] = pX[k + 1];
            y[k] = pY[k];
        }
        for (long i = 0; i < n; i++)
            x[N + i] = static_cast<TC>(pSrc[lDone + i]);
        for (long i = 0; i < n; i++)
        {
            TC tFeed = 0;
            for (long j = 0; j <= N; j++)
                tFeed = S::sfmadd(pNum[j], x[N + i - j], tFeed);
            s[i] = tFeed;
        }
        for (long i = 0; i < n; i++)
        {
            const TC *pYi = y + N + i;
            TC tY = s[i];
            for (long j = N; j >= 1; j--)
                tY = S::sfmadd(-pDen[j], pYi[-j], tY);
            if (a0 != TC(1))
                tY *= a0;
            y[N + i] = tY;
            pDest[lDone + i] = static_cast<TS>(tY);
        }
        // The newest N + 1 inputs and N outputs become the histories.
        for (long k = 0; k <= N; k++)
            pX[k] = x[n - 1 + k];
        for (long k = 0; k < N; k++)
            pY[k] = y[n + k];
    }
}

// ChunkRun for an order known when compiling: the output history stays in
// registers, so the recursion never waits on a store and a load.
template <class Tr, long N, typename TS, typename TC>
void ChunkRunOrder(TS *pDest, const TS *pSrc, long lCount, const TC *pNum, const TC *pDen, TC *pX, TC *pY)
{
    using S = tSimd<Tr, TC>;
    TC x[N + kChunk], s[kChunk], b[N + 1], aNeg[N + 1], y[N];
    for (long j = 0; j <= N; j++)
    {
        b[j] = pNum[j];
        aNeg[j] = -pDen[j];
    }
    for (long k = 0; k < N; k++)
        y[k] = pY[k];
    const TC a0 = pDen[0];
    const bool bScale = a0 != TC(1);
    for (long lDone = 0; lDone < lCount; lDone += kChunk)
    {
        const long n = std::min(kChunk, lCount - lDone);
        for (long k = 0; k < N; k++)
            x[k] = pX[k + 1];
        for (long i = 0; i < n; i++)
            x[N + i] = static_cast<TC>(pSrc[lDone + i]);
        for (long i = 0; i < n; i++)
        {
            TC tFeed = 0;
#pragma GCC unroll 16
            for (long j = 0; j <= N; j++)
                tFeed = S::sfmadd(b[j], x[N + i - j], tFeed);
            s[i] = tFeed;
        }
        for (long i = 0; i < n; i++)
        {
            // y[N - k] is the output k samples back.
            TC tY = s[i];
#pragma GCC unroll 16
            for (long j = N; j >= 1; j--)
                tY = S::sfmadd(aNeg[j], y[N - j], tY);
            if (bScale)
                tY *= a0;
#pragma GCC unroll 16
            for (long k = 0; k + 1 < N; k++)
                y[k] = y[k + 1];
            y[N - 1] = tY;
            pDest[lDone + i] = static_cast<TS>(tY);
        }
        for (long k = 0; k <= N; k++)
            pX[k] = x[n - 1 + k];
    }
    for (long k = 0; k < N; k++)
        pY[k] = y[k];
}

// The same one sample at a time with histories shifted in place: any order.
template <class Tr, typename TS, typename TC>
void GeneralRun(TS *pDest, const TS *pSrc, long lCount, long lOrder, const TC *pNum, const TC *pDen, TC *pX,
    TC *pY)
{
    switch (lOrder)
    {
        // The orders the player's converters, modulators and dither use.
        case 4: ChunkRunOrder<Tr, 4>(pDest, pSrc, lCount, pNum, pDen, pX, pY); return;
        case 5: ChunkRunOrder<Tr, 5>(pDest, pSrc, lCount, pNum, pDen, pX, pY); return;
        case 6: ChunkRunOrder<Tr, 6>(pDest, pSrc, lCount, pNum, pDen, pX, pY); return;
        default: break;
    }
    if (lOrder >= 1 && lOrder <= kChunkOrder)
    {
        ChunkRun<Tr>(pDest, pSrc, lCount, lOrder, pNum, pDen, pX, pY);
        return;
    }
    for (long i = 0; i < lCount; i++)
    {
        if (lOrder > 0)
            std::memmove(pX, pX + 1, static_cast<size_t>(lOrder) * sizeof(TC));
        pX[lOrder] = static_cast<TC>(pSrc[i]);
        TC tFeed = 0;
        for (long j = 0; j <= lOrder; j++)
            tFeed += pNum[j] * pX[lOrder - j];
        TC tBack = 0;
        for (long j = 1; j <= lOrder; j++)
            tBack += pDen[j] * pY[lOrder - j];
        const TC tY = (tFeed - tBack) * pDen[0];
        if (lOrder > 0)
        {
            std::memmove(pY, pY + 1, static_cast<size_t>(lOrder - 1) * sizeof(TC));
            pY[lOrder - 1] = tY;
        }
        pDest[i] = static_cast<TS>(tY);
    }
}


constexpr unsigned kFused = DSP_T_AVX2 | DSP_T_BASE;

constexpr stIIRTable MakeTable()
{
    using Tr = tTierFor<kFused>;
    return stIIRTable{&GeneralRun<Tr, float, float>, &GeneralRun<Tr, double, double>, &GeneralRun<Tr, float, double>};
}

}  // namespace iir_kernels

}  // namespace
