// The polyphase filtering loop and the row gather, written once over the tier
// trait of dsp/core/Simd.h.
//
// Each output is the dot product of K work-vector samples and a reversed
// coefficient row, accumulated in double in one vector accumulator (steps of
// the tier's width W, the row's zero padding completing the last step, then
// the lanes summed pairwise); sums may differ in the last bits between tiers.
//
// Outputs are grouped so that loads are shared: the schedule of an L/M
// conversion repeats every P = L outputs (the same rows, windows M samples
// on), and consecutive outputs have windows a few samples apart. A tile takes
// A consecutive outputs under the first one's window, each against a copy of
// its row shifted by its window's lag, and B columns one period apart: it
// loads A + B vectors per step for A x B multiply-adds, and the rows stay
// cached while all their columns of the call pass. A lag of d only moves tap
// k from lane k mod W to lane (k + d) mod W (whole steps of zeros in front
// add nothing), and the pairwise sum of the lanes is the same under such a
// rotation: every output's sum is the one it has alone, whatever tile it
// falls in and however the stream was cut into blocks. Outputs that fit no
// tile run side by side under their own rows and windows.
//
// Periodic designs whose consecutive outputs lie close (every player design
// at the usual rate pairs) take the interleaved blocks instead (see
// clPolyphase::dpBlocks): eight consecutive outputs are the lanes of one
// accumulator, each lane's row shifted by its window's lag, so that one
// broadcast input sample feeds all eight, one coefficient load serves every
// column of the tile, and no output needs a sum across lanes. A lane adds its
// taps in order from the first; the lag zeros add nothing, so here too every
// output's sum is the same whatever tile or call it falls in. The summation
// order differs from the tiles', within rounding.
#pragma once

#include <algorithm>
#include <array>
#include <utility>

#include "dsp/rate/Polyphase.h"
#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

// Where the shifted row copies are: copy d (d < lShifts) of row p (p-th row
// of the table at dpTable + p * lRowStride) starts at dpShifted + (p *
// lShifts + d) * lShiftStride and holds the row from position d on, zeros in
// front. There are at most kShifts copies, as many as the lags of kMaxLagRows
// consecutive outputs need.
struct stPolyphaseLayout
{
    static constexpr long kShifts = 8;
    static constexpr long kMaxLagRows = 4;
    const double *dpTable;
    long lRowStride;
    const double *dpShifted;
    long lShifts;
    long lShiftStride;
    // The schedule repeats every lPeriod outputs with the windows lAdvance
    // samples on (0: no such structure, every output stands alone).
    long lPeriod;
    long lAdvance;
    // Interleaved blocks (null: none, the shifted copies serve): see
    // clPolyphase::dpBlocks. The first output of the call sits at lStartPos
    // of the super-period; L and M give the lags.
    static constexpr long kBlockLanes = 8;
    // The most a block's last window may lag behind its first: the work
    // vector has that many samples of margin on either side.
    static constexpr long kMaxSpan = 24;
    const double *dpBlocks;
    long lBlockLen;
    long lSuper;
    long lSuperAdvance;
    long lUp;
    long lDown;
    long lStartPos;
};

struct stPolyphaseTable
{
    void (*FilterD)(double *pdDst, const clPolyphase::_item *pItems, long lItems, long lTaps,
        const stPolyphaseLayout &Layout);
    void (*FilterF)(float *pfDst, const clPolyphase::_item *pItems, long lItems, long lTaps,
        const stPolyphaseLayout &Layout);
    // pdRow[k] = pdProto[lPhase + (lTaps - 1 - k) lPhases], k < lTaps.
    void (*GatherReversed)(double *pdRow, const double *pdProto, long lPhase, long lPhases, long lTaps);
};

VLT_DECLARE_TIER_TABLES(stPolyphaseTable, dsp_polyphase);

namespace
{
namespace polyphase_kernels
{

// Tile limits per tier, from the register file: A x B accumulators, A rows
// and a window must fit. kFree leftover outputs run side by side.
template <class S>
struct stBlocking
{
    // Rows of a tile: up to kMaxA under one window, up to kMaxLaggedA when
    // their windows lag (their shifted rows then carry extra zero steps).
    static constexpr int kMaxA = S::kLevel == SIMD_AVX512 ? stPolyphaseLayout::kMaxLagRows : 4;
    static constexpr int kMaxLaggedA = S::kLevel == SIMD_AVX512 ? stPolyphaseLayout::kMaxLagRows : 3;
    static constexpr int kMaxB = 12;
    static constexpr int kMaxTile = S::kLevel == SIMD_AVX512 ? 24 : (S::bFused ? 12 : 8);
    static constexpr int kFree = S::kLevel == SIMD_AVX512 ? 12 : 8;
};

// The lane sums of a tile, output n = b A + a from n0 on: eight at a time on
// 512-bit tiers and four on 256-bit ones, each add done for all of them at
// once in exactly the pairwise order of S::hsum (halves, quarters, then the
// last pair); the rest one by one.
template <class S, int A, int B, int n0, typename T>
__attribute__((always_inline)) inline void StoreSums(const typename S::V (&vAcc)[A][B], T *pOut, long lOutStride)
{
    constexpr int N = A * B;
    if constexpr (n0 >= N)
        return;
    else if constexpr (S::kLevel == SIMD_AVX512 && n0 + 8 <= N)
    {
        const auto At = [&](int n) { return vAcc[n % A][n / A]; };
        __m512d avS[4];
        #pragma GCC unroll 4
        for (int j = 0; j < 4; j++)
        {
            const __m512d v0 = At(n0 + 2 * j);
            const __m512d v1 = At(n0 + 2 * j + 1);
            avS[j] = _mm512_add_pd(_mm512_shuffle_f64x2(v0, v1, 0x44), _mm512_shuffle_f64x2(v0, v1, 0xEE));
        }
        const __m512d vT0 = _mm512_add_pd(_mm512_shuffle_f64x2(avS[0], avS[1], 0x88),
            _mm512_shuffle_f64x2(avS[0], avS[1], 0xDD));
        const __m512d vT1 = _mm512_add_pd(_mm512_shuffle_f64x2(avS[2], avS[3], 0x88),
            _mm512_shuffle_f64x2(avS[2], avS[3], 0xDD));
        // Outputs n0, n0 + 4, n0 + 1, n0 + 5, …
        alignas(64) double adR[8];
        _mm512_store_pd(adR, _mm512_add_pd(_mm512_unpacklo_pd(vT0, vT1), _mm512_unpackhi_pd(vT0, vT1)));
        #pragma GCC unroll 8
        for (int k = 0; k < 8; k++)
        {
            const int n = n0 + k;
            pOut[(n / A) * lOutStride + n % A] = static_cast<T>(adR[(k % 4) * 2 + k / 4]);
        }
        StoreSums<S, A, B, n0 + 8>(vAcc, pOut, lOutStride);
    }
    else if constexpr (S::kLevel == SIMD_AVX && n0 + 4 <= N)
    {
        const auto At = [&](int n) { return vAcc[n % A][n / A]; };
        const __m256d v01 = _mm256_add_pd(_mm256_permute2f128_pd(At(n0), At(n0 + 1), 0x20),
            _mm256_permute2f128_pd(At(n0), At(n0 + 1), 0x31));
        const __m256d v23 = _mm256_add_pd(_mm256_permute2f128_pd(At(n0 + 2), At(n0 + 3), 0x20),
            _mm256_permute2f128_pd(At(n0 + 2), At(n0 + 3), 0x31));
        // Outputs n0, n0 + 2, n0 + 1, n0 + 3.
        alignas(32) double adR[4];
        _mm256_store_pd(adR, _mm256_hadd_pd(v01, v23));
        #pragma GCC unroll 4
        for (int k = 0; k < 4; k++)
        {
            const int n = n0 + k;
            pOut[(n / A) * lOutStride + n % A] = static_cast<T>(adR[(k % 2) * 2 + k / 2]);
        }
        StoreSums<S, A, B, n0 + 4>(vAcc, pOut, lOutStride);
    }
    else
    {
        pOut[(n0 / A) * lOutStride + n0 % A] = static_cast<T>(S::hsum(vAcc[n0 % A][n0 / A]));
        StoreSums<S, A, B, n0 + 1>(vAcc, pOut, lOutStride);
    }
}

// Output (a, b) = row a under window b, stored to pOut[b * lOutStride + a];
// lSteps whole vectors.
template <class Tr, typename T, int A, int B>
void DotTile(const double *const *apRow, const double *const *apWin, T *pOut, long lOutStride, long lSteps)
{
    using S = tSimd<Tr, double>;
    using V = typename S::V;
    constexpr int W = S::W;
    const double *apR[A];
    const double *apX[B];
    V vAcc[A][B];
    #pragma GCC unroll 16
    for (int a = 0; a < A; a++)
        apR[a] = apRow[a];
    #pragma GCC unroll 16
    for (int b = 0; b < B; b++)
    {
        apX[b] = apWin[b];
        #pragma GCC unroll 16
        for (int a = 0; a < A; a++)
            vAcc[a][b] = S::zero();
    }
    const long lEnd = lSteps * W;
    for (long k = 0; k < lEnd; k += W)
    {
        V vR[A];
        #pragma GCC unroll 16
        for (int a = 0; a < A; a++)
            vR[a] = S::loadu(apR[a] + k);
        #pragma GCC unroll 16
        for (int b = 0; b < B; b++)
        {
            const V vX = S::loadu(apX[b] + k);
            #pragma GCC unroll 16
            for (int a = 0; a < A; a++)
                vAcc[a][b] = S::fmadd(vX, vR[a], vAcc[a][b]);
        }
    }
    StoreSums<S, A, B, 0>(vAcc, pOut, lOutStride);
}

// G outputs, each under its own row and window (the same arithmetic per
// output as a tile).
template <class Tr, int G>
void DotFree(const double *const *apRow, const double *const *apWin, double *pdSum, long lSteps)
{
    using S = tSimd<Tr, double>;
    using V = typename S::V;
    constexpr int W = S::W;
    const double *apR[G];
    const double *apX[G];
    V vAcc[G];
    #pragma GCC unroll 16
    for (int g = 0; g < G; g++)
    {
        apR[g] = apRow[g];
        apX[g] = apWin[g];
        vAcc[g] = S::zero();
    }
    const long lEnd = lSteps * W;
    for (long k = 0; k < lEnd; k += W)
        #pragma GCC unroll 16
        for (int g = 0; g < G; g++)
            vAcc[g] = S::fmadd(S::loadu(apX[g] + k), S::loadu(apR[g] + k), vAcc[g]);
    #pragma GCC unroll 16
    for (int g = 0; g < G; g++)
        pdSum[g] = S::hsum(vAcc[g]);
}

using tDotFn = void (*)(const double *const *, const double *const *, double *, long);
template <typename T>
using tTileFn = void (*)(const double *const *, const double *const *, T *, long, long);

// [A - 1][B - 1] -> DotTile<A, B> for A * B within the tile limit.
template <class Tr, typename T = double>
struct stTiles
{
    using Bl = stBlocking<tSimd<Tr, double>>;

    template <int A, int... iB>
    static constexpr std::array<tTileFn<T>, Bl::kMaxB> Row(std::integer_sequence<int, iB...>)
    {
        return {((A * (iB + 1) <= Bl::kMaxTile) ? &DotTile<Tr, T, A, iB + 1> : nullptr)...};
    }
    template <int... iA>
    static constexpr std::array<std::array<tTileFn<T>, Bl::kMaxB>, Bl::kMaxA> All(
        std::integer_sequence<int, iA...>)
    {
        return {Row<iA + 1>(std::make_integer_sequence<int, Bl::kMaxB>{})...};
    }
    template <int... iG>
    static constexpr std::array<tDotFn, Bl::kFree> Free(std::integer_sequence<int, iG...>)
    {
        return {&DotFree<Tr, iG + 1>...};
    }
    static constexpr auto aTile = All(std::make_integer_sequence<int, Bl::kMaxA>{});
    static constexpr auto aFree = Free(std::make_integer_sequence<int, Bl::kFree>{});
};

// Copy lLag of the row at dpRow.
inline const double *ShiftedRow(const stPolyphaseLayout &Layout, const double *dpRow, long lLag)
{
    const long lPhase = (dpRow - Layout.dpTable) / Layout.lRowStride;
    return Layout.dpShifted + (lPhase * Layout.lShifts + lLag) * Layout.lShiftStride;
}

template <class Tr, typename T>
class clFilterRun
{
    using S = tSimd<Tr, double>;
    using Bl = stBlocking<S>;
    static constexpr int W = S::W;

public:
    clFilterRun(T *pDst, long lTaps, const stPolyphaseLayout &Layout) : pDst(pDst), lTaps(lTaps), Layout(Layout)
    {
    }

    // Outputs that fit no tile, kFree at a time.
    void AddFree(const clPolyphase::_item &Item, long lIdx)
    {
        apFreeRow[iFree] = Item.dpCoeffs;
        apFreeWin[iFree] = Item.dpWindow;
        alFreeIdx[iFree] = lIdx;
        if (++iFree == Bl::kFree)
            FlushFree();
    }
    void FlushFree()
    {
        if (iFree == 0)
            return;
        double adSum[Bl::kFree];
        stTiles<Tr>::aFree[iFree - 1](apFreeRow, apFreeWin, adSum, (lTaps + W - 1) / W);
        for (int g = 0; g < iFree; g++)
            pDst[alFreeIdx[g]] = static_cast<T>(adSum[g]);
        iFree = 0;
    }

    // The tiles of A consecutive outputs whose windows start within
    // lShifts - 1 samples of the first one's (pFirst, in the first period),
    // and of the same outputs lColumns periods on.
    void RunRows(const clPolyphase::_item *pFirst, long lFirst, int A, long lColumns)
    {
        const int iMaxB = Bl::kMaxTile / A < Bl::kMaxB ? Bl::kMaxTile / A : Bl::kMaxB;
        const double *apRow[Bl::kMaxA];
        const double *apWin[Bl::kMaxB];
        for (int a = 0; a < A; a++)
            apRow[a] = ShiftedRow(Layout, pFirst[a].dpCoeffs, pFirst[a].dpWindow - pFirst[0].dpWindow);
        const long lSteps = (lTaps + (pFirst[A - 1].dpWindow - pFirst[0].dpWindow) + W - 1) / W;
        // Tiles of nearly equal width.
        const long lTiles = (lColumns + iMaxB - 1) / iMaxB;
        long q = 0;
        for (long t = 0; t < lTiles; t++)
        {
            const int B = static_cast<int>((lColumns - q) / (lTiles - t));
            const double *dpWindow = pFirst[0].dpWindow + q * Layout.lAdvance;
            for (int b = 0; b < B; b++, dpWindow += Layout.lAdvance)
                apWin[b] = dpWindow;
            stTiles<Tr, T>::aTile[A - 1][B - 1](apRow, apWin, pDst + lFirst + q * Layout.lPeriod, Layout.lPeriod,
                lSteps);
            q += B;
        }
    }

private:
    T *pDst;
    long lTaps;
    const stPolyphaseLayout &Layout;
    int iFree = 0;
    const double *apFreeRow[Bl::kFree];
    const double *apFreeWin[Bl::kFree];
    long alFreeIdx[Bl::kFree];
};

// ---- interleaved blocks ----

// Columns of one block side by side: kBlockLanes outputs a column, B columns
// one super-period apart. Each lane sums its taps one after the other from
// the first, the same for every output whatever tile or call it falls in;
// the lag zeros in front of a lane add nothing to its sum. A block of fewer
// lanes (the last of a super-period that is not a whole number of blocks)
// runs on the vectors its lanes fill, NV of kVectors; the tile is then wider.
template <class S>
struct stBlockTiles
{
    static constexpr int kVectors = static_cast<int>(stPolyphaseLayout::kBlockLanes) / S::W;
    static constexpr int kMaxAcc = S::kLevel == SIMD_AVX512 ? 24 : 12;
    static constexpr int MaxB(int NV) { return kMaxAcc / NV; }
};

// Lanes 0 … NV W - 1 of column b go to apOut[b].
template <class Tr, typename T, int NV, int B>
void DotBlock(const double *dpCoef, const double *dpX, long lAdvance, long lLen, T *const *apOut)
{
    using S = tSimd<Tr, double>;
    using V = typename S::V;
    constexpr int W = S::W;
    constexpr long kLanes = stPolyphaseLayout::kBlockLanes;
    const double *apX[B];
    V vAcc[B][NV];
    #pragma GCC unroll 24
    for (int b = 0; b < B; b++)
    {
        apX[b] = dpX + b * lAdvance;
        #pragma GCC unroll 8
        for (int v = 0; v < NV; v++)
            vAcc[b][v] = S::zero();
    }
    for (long k = 0; k < lLen; k++)
    {
        V vC[NV];
        #pragma GCC unroll 8
        for (int v = 0; v < NV; v++)
            vC[v] = S::loadu(dpCoef + k * kLanes + v * W);
        #pragma GCC unroll 24
        for (int b = 0; b < B; b++)
        {
            const V vX = S::set1(apX[b][k]);
            #pragma GCC unroll 8
            for (int v = 0; v < NV; v++)
                vAcc[b][v] = S::fmadd(vX, vC[v], vAcc[b][v]);
        }
    }
    #pragma GCC unroll 24
    for (int b = 0; b < B; b++)
    {
        if constexpr (sizeof(T) == sizeof(double))
        {
            #pragma GCC unroll 8
            for (int v = 0; v < NV; v++)
                S::storeu(apOut[b] + v * W, vAcc[b][v]);
        }
        else
        {
            alignas(64) double adSum[kLanes];
            #pragma GCC unroll 8
            for (int v = 0; v < NV; v++)
                S::storeu(adSum + v * W, vAcc[b][v]);
            #pragma GCC unroll 8
            for (int j = 0; j < NV * W; j++)
                apOut[b][j] = static_cast<T>(adSum[j]);
        }
    }
}

// [NV - 1][B - 1] -> DotBlock<NV, B> for B up to MaxB(NV).
template <class Tr, typename T>
struct stBlockFns
{
    using Bt = stBlockTiles<tSimd<Tr, double>>;
    using tFn = void (*)(const double *, const double *, long, long, T *const *);
    template <int NV, int... iB>
    static constexpr std::array<tFn, Bt::kMaxAcc> Row(std::integer_sequence<int, iB...>)
    {
        return {((iB + 1 <= Bt::MaxB(NV)) ? &DotBlock<Tr, T, NV, (iB + 1 <= Bt::MaxB(NV) ? iB + 1 : 1)> : nullptr)...};
    }
    template <int... iV>
    static constexpr std::array<std::array<tFn, Bt::kMaxAcc>, Bt::kVectors> All(std::integer_sequence<int, iV...>)
    {
        return {Row<iV + 1>(std::make_integer_sequence<int, Bt::kMaxAcc>{})...};
    }
    static constexpr auto aTile = All(std::make_integer_sequence<int, Bt::kVectors>{});
};

// Every block over the columns the call touches. Output i of the call sits at
// position lStartPos + i of the super-period (column (lStartPos + i) / lSuper).
// Columns whose lanes all lie in the call store in place; the first and the
// last of a block may reach outside it (and a block of fewer lanes always
// does): they go to scratch, of which the lanes inside are kept.
template <class Tr, typename T>
void FilterBlocks(T *pDst, const clPolyphase::_item *pItems, long lItems, const stPolyphaseLayout &Ly)
{
    using Bt = stBlockTiles<tSimd<Tr, double>>;
    constexpr long kLanes = stPolyphaseLayout::kBlockLanes;
    const long lSuper = Ly.lSuper;
    const long lPos0 = Ly.lStartPos;
    // Window of position 0 of column 0, as a step count from output 0's.
    const long lOrigin = -(lPos0 * Ly.lDown / Ly.lUp);
    const double *const dpWin0 = pItems[0].dpWindow;
    constexpr long W = tSimd<Tr, double>::W;
    const long lBlocks = (lSuper + kLanes - 1) / kLanes;
    alignas(64) T aScratch[Bt::kMaxAcc * kLanes];
    T *apOut[Bt::kMaxAcc];
    // What a block's tiles need, worked out once a call (the divisions would
    // otherwise sit between two tiles, after the mispredicted loop exit).
    struct stRun
    {
        const double *dpCoef;
        long lLag;                // window of column 0, in steps from dpWin0
        long lBase;               // output index of lane 0 of column c: c lSuper + lBase
        long lLanes;
        long cBegin;
        long lTiles;
        long lWidth;              // tiles of lWidth columns, the first lWider of them one more
        long lWider;
        int iVectors;
    };
    constexpr long kGroup = 64;
    stRun aRuns[kGroup];
    // Tile t of every block of a group, then tile t + 1: the windows of a
    // few columns stay cached while the blocks' coefficients stream past
    // them (cheaper than the whole work vector passing once for every block).
    for (long e0 = 0; e0 < lBlocks; e0 += kGroup)
    {
        const long lRuns = std::min(kGroup, lBlocks - e0);
        long lMaxTiles = 0;
        for (long r = 0; r < lRuns; r++)
        {
            stRun &R = aRuns[r];
            const long lFirst = (e0 + r) * kLanes;
            R.lLanes = std::min(kLanes, lSuper - lFirst);
            R.iVectors = static_cast<int>((R.lLanes + W - 1) / W);
            R.dpCoef = Ly.dpBlocks + (e0 + r) * Ly.lBlockLen * kLanes;
            R.lLag = lOrigin + lFirst * Ly.lDown / Ly.lUp;
            R.lBase = lFirst - lPos0;
            R.cBegin = R.lBase + R.lLanes - 1 >= 0 ? 0 : 1;
            const long lColumns = (lItems - R.lBase + lSuper - 1) / lSuper - R.cBegin;
            const long lMaxB = Bt::MaxB(R.iVectors);
            // Tiles of nearly equal width.
            R.lTiles = lColumns > 0 ? (lColumns + lMaxB - 1) / lMaxB : 0;
            R.lWidth = R.lTiles > 0 ? lColumns / R.lTiles : 0;
            R.lWider = R.lTiles > 0 ? lColumns % R.lTiles : 0;
            lMaxTiles = std::max(lMaxTiles, R.lTiles);
        }
        for (long t = 0; t < lMaxTiles; t++)
            for (long r = 0; r < lRuns; r++)
            {
                const stRun &R = aRuns[r];
                if (t >= R.lTiles)
                    continue;
                const long c0 = R.cBegin + t * R.lWidth + std::min(t, R.lWider);
                const long B = R.lWidth + (t < R.lWider ? 1 : 0);
                bool bScratch = false;
                for (long b = 0; b < B; b++)
                {
                    const long i = (c0 + b) * lSuper + R.lBase;
                    const bool bWhole = R.lLanes == kLanes && i >= 0 && i + kLanes <= lItems;
                    apOut[b] = bWhole ? pDst + i : aScratch + b * kLanes;
                    bScratch = bScratch || !bWhole;
                }
                const double *dpWindow = dpWin0 + (R.lLag + c0 * Ly.lSuperAdvance);
                stBlockFns<Tr, T>::aTile[R.iVectors - 1][B - 1](R.dpCoef, dpWindow, Ly.lSuperAdvance, Ly.lBlockLen,
                    apOut);
                for (long b = 0; bScratch && b < B; b++)
                {
                    if (apOut[b] != aScratch + b * kLanes)
                        continue;
                    const long i0 = (c0 + b) * lSuper + R.lBase;
                    for (long j = std::max(0L, -i0); j < R.lLanes && i0 + j < lItems; j++)
                        pDst[i0 + j] = aScratch[b * kLanes + j];
                }
            }
    }
}

template <class Tr, typename T>
void Filter(T *pDst, const clPolyphase::_item *pItems, long lItems, long lTaps, const stPolyphaseLayout &Layout)
{
    using Bl = stBlocking<tSimd<Tr, double>>;
    if (Layout.dpBlocks != nullptr && lItems > 0)
    {
        FilterBlocks<Tr, T>(pDst, pItems, lItems, Layout);
        return;
    }
    clFilterRun<Tr, T> Run(pDst, lTaps, Layout);
    const long lPeriod = Layout.lPeriod;
    const long lReach = Layout.lShifts - 1;
    if (Layout.lAdvance <= 0 || lPeriod <= 0 || lPeriod > lItems)
    {
        for (long i = 0; i < lItems; i++)
            Run.AddFree(pItems[i], i);
        Run.FlushFree();
        return;
    }
    for (long r0 = 0; r0 < lPeriod;)
    {
        // Rows r0 … r0 + A - 1: consecutive outputs close enough to share a
        // window.
        int A = 1;
        while (A < Bl::kMaxA && r0 + A < lPeriod)
        {
            const long lLag = pItems[r0 + A].dpWindow - pItems[r0].dpWindow;
            if (lLag > lReach || (lLag > 0 && A >= Bl::kMaxLaggedA))
                break;
            A++;
        }
        // Whole columns (all A outputs present), then the rest of the last.
        const long lColumns = (lItems - r0 - A) / lPeriod + 1;
        Run.RunRows(pItems + r0, r0, A, lColumns);
        const long lLast = r0 + lColumns * lPeriod;
        for (int a = 0; a < A && lLast + a < lItems; a++)
            Run.AddFree(pItems[lLast + a], lLast + a);
        r0 += A;
    }
    Run.FlushFree();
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
