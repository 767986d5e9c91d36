// The 1-bit kernels of clDSDBitPath, written once over the tier trait and
// instantiated by DSDBits.tier.cpp once per listed tier: packing ±level
// values back into bytes, the integrator IIR stepped a byte at a time through
// tables of partial sums, the decimating FIR as sums of nibble tables, the
// FIR at the 1-bit rate as sums of byte tables, and the block convolution's
// expansion of the bits and its spectral fold.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/core/Simd.h"
#include "dsp/core/TierDispatch.h"

// The IIR of order up to kDSDIIROrder as byte steps on its modal state s (one
// value per real pole, two per pole pair): the eight outputs of a byte are
// Out s + Cur[byte], the state after it Trans s + CurState[byte].
constexpr long kDSDIIROrder = 5;
constexpr long kDSDGroup = 4;     // decimated outputs per table entry
constexpr long kDSDNibbles = 17;  // 16 nibble values, then the silence before the stream
// The FIR at the 1-bit rate: a group of 8 outputs (one input byte) a table
// entry, one table row a byte value and the silence before the stream.
constexpr long kDSDByteRows = 257;
constexpr long kDSDByteRow = 8;

struct stDSDIIRModel
{
    const double *pdOut;       // kDSDIIROrder columns of 8 outputs
    const double *pdCur;       // 256 rows of 8 outputs
    const double *pdTrans;     // kDSDIIROrder columns of 8 (state, zero-padded)
    const double *pdCurState;  // 256 rows of 8 (state, zero-padded)
    // Two bytes at a step where no output is wanted: Trans2 s +
    // FirstState[first byte] + CurState[second byte].
    const double *pdTrans2;
    const double *pdFirstState;
};

struct stDSDBitTable
{
    // lBytes x 8 values, each +dLevel or -dLevel, into bytes (MSB first);
    // false when any value is something else (nothing to rely on written).
    bool (*Pack)(unsigned char *, const double *, long, double);
    // lBytes byte steps. pdState: the kDSDIIROrder state values. pdDst (may
    // be null) takes 8 outputs a byte;
    // pdRecord (may be null) takes the state before every byte whose index
    // from the call's start has the parity lParity; returns the states taken.
    long (*IIR)(double *, const unsigned char *, long, const stDSDIIRModel &, double *, double *, long);
    // lGroups groups of kDSDGroup outputs; group g sums lPositions table
    // positions over the nibble indices (times kDSDGroup) from
    // pucNib + 4 kDSDGroup g.
    void (*Groups)(double *, const unsigned char *, long, const double *, long);
    // lGroups groups of 8 outputs at the 1-bit rate; group g sums lPositions
    // table positions over the byte indices (row offsets, times kDSDByteRow)
    // from pusIdx + g.
    void (*ByteGroups)(double *, const uint16_t *, long, const double *, long);
    // lNibbles nibble indices (times kDSDGroup) into their four values each,
    // from rows of kDSDGroup values.
    void (*Expand)(double *, const unsigned char *, long, const double *);
    // The block convolution's spectral fold: lM complex sums over the eight
    // segments of lM bins, R[t] = sum over m < 8 of S[m lM + t] X[m lM + t].
    void (*Fold)(double *, const double *, const double *, long);
};

VLT_DECLARE_TIER_TABLES(stDSDBitTable, dsd_bits);

namespace
{
namespace dsd_bits_kernels
{

template <class Tr>
bool Pack(unsigned char *pucDst, const double *pdSrc, long lBytes, double dLevel)
{
    using S = tSimd<Tr, double>;
    constexpr int W = S::W;
    constexpr int Q = 8 / W;
    // Bit b of a sign mask (sample b) is bit 7 - b of the byte, inverted.
    static constexpr struct stReverse
    {
        unsigned char auc[256];
        constexpr stReverse() : auc()
        {
            for (unsigned v = 0; v < 256; v++)
            {
                unsigned r = 0;
                for (int b = 0; b < 8; b++)
                    r |= ((v >> b) & 1u) << (7 - b);
                auc[v] = static_cast<unsigned char>(~r & 0xffu);
            }
        }
    } Reverse;
    // ±level have the level's magnitude: (|x| - level)^2 sums to zero only
    // then (a NaN or an infinity stays in the sum).
    const typename S::V vSign = S::set1(-0.0), vLevel = S::set1(dLevel);
    typename S::V vBad = S::zero();
    for (long t = 0; t < lBytes; t++)
    {
        unsigned uSigns = 0;
        for (int q = 0; q < Q; q++)
        {
            const typename S::V v = S::loadu(pdSrc + 8 * t + q * W);
            uSigns |= S::signs(v) << (q * W);
            const typename S::V vD = S::sub(S::andnot(vSign, v), vLevel);
            vBad = S::fmadd(vD, vD, vBad);
        }
        pucDst[t] = Reverse.auc[uSigns];
    }
    alignas(64) double adBad[W];
    S::storeu(adBad, vBad);
    for (int i = 0; i < W; i++)
        if (!(adBad[i] == 0.0))
            return false;
    return true;
}

template <class Tr>
long IIR(double *pdDst, const unsigned char *pucSrc, long lBytes, const stDSDIIRModel &Model, double *pdState,
    double *pdRecord, long lParity)
{
    using S = tSimd<Tr, double>;
    constexpr int W = S::W;
    constexpr int Q = 8 / W;
    alignas(64) double adS[8] = {};
    for (long k = 0; k < kDSDIIROrder; k++)
        adS[k] = pdState[k];
    long lRecorded = 0;
    long t = 0;
    if (pdDst == nullptr)
    {
        // States only: two bytes a step, each step starting on a byte whose
        // state is recorded.
        auto Record = [&] {
            if (pdRecord != nullptr)
            {
                for (long k = 0; k < kDSDIIROrder; k++)
                    pdRecord[lRecorded * kDSDIIROrder + k] = adS[k];
                lRecorded++;
            }
        };
        auto Step = [&](const double *pdTrans, const double *pdFirst, const double *pdSecond) {
            typename S::V vS[Q];
            for (int q = 0; q < Q; q++)
                vS[q] = pdFirst != nullptr ? S::add(S::loadu(pdFirst + q * W), S::loadu(pdSecond + q * W))
                                           : S::loadu(pdSecond + q * W);
            for (long k = 0; k < kDSDIIROrder; k++)
            {
                const typename S::V vK = S::set1(adS[k]);
                for (int q = 0; q < Q; q++)
                    vS[q] = S::fmadd(S::loadu(pdTrans + k * 8 + q * W), vK, vS[q]);
            }
            for (int q = 0; q < Q; q++)
                S::storeu(adS + q * W, vS[q]);
        };
        if (lBytes > 0 && (0 & 1) != lParity)
        {
            Step(Model.pdTrans, nullptr, Model.pdCurState + pucSrc[0] * 8);
            t = 1;
        }
        for (; t + 2 <= lBytes; t += 2)
        {
            Record();
            Step(Model.pdTrans2, Model.pdFirstState + pucSrc[t] * 8, Model.pdCurState + pucSrc[t + 1] * 8);
        }
        if (t < lBytes)
        {
            Record();
            Step(Model.pdTrans, nullptr, Model.pdCurState + pucSrc[t] * 8);
        }
        for (long k = 0; k < kDSDIIROrder; k++)
            pdState[k] = adS[k];
        return pdRecord != nullptr ? lRecorded : 0;
    }
    for (; t < lBytes; t++)
    {
        if (pdRecord != nullptr && (t & 1) == lParity)
        {
            for (long k = 0; k < kDSDIIROrder; k++)
                pdRecord[lRecorded * kDSDIIROrder + k] = adS[k];
            lRecorded++;
        }
        const long lCur = pucSrc[t];
        typename S::V vS[Q], vY[Q];
        for (int q = 0; q < Q; q++)
            vS[q] = S::loadu(Model.pdCurState + lCur * 8 + q * W);
        if (pdDst != nullptr)
            for (int q = 0; q < Q; q++)
                vY[q] = S::loadu(Model.pdCur + lCur * 8 + q * W);
        for (long k = 0; k < kDSDIIROrder; k++)
        {
            const typename S::V vK = S::set1(adS[k]);
            for (int q = 0; q < Q; q++)
                vS[q] = S::fmadd(S::loadu(Model.pdTrans + k * 8 + q * W), vK, vS[q]);
            if (pdDst != nullptr)
                for (int q = 0; q < Q; q++)
                    vY[q] = S::fmadd(S::loadu(Model.pdOut + k * 8 + q * W), vK, vY[q]);
        }
        if (pdDst != nullptr)
            for (int q = 0; q < Q; q++)
                S::storeu(pdDst + 8 * t + q * W, vY[q]);
        for (int q = 0; q < Q; q++)
            S::storeu(adS + q * W, vS[q]);
    }
    for (long k = 0; k < kDSDIIROrder; k++)
        pdState[k] = adS[k];
    return lRecorded;
}

// Sums of table rows: lGroups groups of lOut outputs, group g adding up
// lPositions table positions over the row offsets from pIdx + lStride g.
// Four partial sums over the positions (position modulo 4), added pairwise
// at the end: the same order in every tier. Unrolled over the vectors of an
// entry, so that the partial sums stay in registers. Loads from the table
// bound the loop: blocking groups or more partial sums measured no faster.
template <class Tr, long lOut, long lRows, class tIdx>
void TableSums(double *pdDst, const tIdx *pIdx, long lGroups, long lStride, const double *pdTable, long lPositions)
{
    using S = tSimd<Tr, double>;
    constexpr int W = S::W;
    constexpr int Q = lOut / W;
    static_assert(lOut % W == 0);
    constexpr long lRow = lRows * lOut;
    for (long g = 0; g < lGroups; g++)
    {
        const tIdx *pI = pIdx + lStride * g;
        typename S::V a0[Q], a1[Q], a2[Q], a3[Q];
#pragma GCC unroll 4
        for (int q = 0; q < Q; q++)
            a0[q] = a1[q] = a2[q] = a3[q] = S::zero();
        const double *pdRow = pdTable;
        long b = 0;
        for (; b + 4 <= lPositions; b += 4, pdRow += 4 * lRow)
        {
            const double *p0 = pdRow + pI[b];
            const double *p1 = pdRow + lRow + pI[b + 1];
            const double *p2 = pdRow + 2 * lRow + pI[b + 2];
            const double *p3 = pdRow + 3 * lRow + pI[b + 3];
#pragma GCC unroll 4
            for (int q = 0; q < Q; q++)
            {
                a0[q] = S::add(a0[q], S::loadu(p0 + q * W));
                a1[q] = S::add(a1[q], S::loadu(p1 + q * W));
                a2[q] = S::add(a2[q], S::loadu(p2 + q * W));
                a3[q] = S::add(a3[q], S::loadu(p3 + q * W));
            }
        }
        for (long r = 0; b < lPositions; b++, r++, pdRow += lRow)
        {
            const double *p = pdRow + pI[b];
#pragma GCC unroll 4
            for (int q = 0; q < Q; q++)
            {
                typename S::V &a = r == 0 ? a0[q] : r == 1 ? a1[q] : a2[q];
                a = S::add(a, S::loadu(p + q * W));
            }
        }
#pragma GCC unroll 4
        for (int q = 0; q < Q; q++)
            S::storeu(pdDst + g * lOut + q * W, S::add(S::add(a0[q], a1[q]), S::add(a2[q], a3[q])));
    }
}

// The decimator: nibble indices premultiplied by kDSDGroup, groups 16
// nibbles (64 bits: four outputs 16 bits apart) apart.
template <class Tr>
void Groups(double *pdDst, const unsigned char *pucNib, long lGroups, const double *pdTable, long lPositions)
{
    TableSums<Tr, kDSDGroup, kDSDNibbles>(pdDst, pucNib, lGroups, 4 * kDSDGroup, pdTable, lPositions);
}

// The filter at the 1-bit rate: a group of eight outputs (a cache line of
// the table) a byte.
template <class Tr>
void ByteGroups(double *pdDst, const uint16_t *pusIdx, long lGroups, const double *pdTable, long lPositions)
{
    TableSums<Tr, kDSDByteRow, kDSDByteRows>(pdDst, pusIdx, lGroups, 1, pdTable, lPositions);
}

template <class Tr>
void Expand(double *pdDst, const unsigned char *pucNib, long lNibbles, const double *pdRows)
{
    using S = tSimd<Tr, double>;
    constexpr int W = S::W;
    static_assert(kDSDGroup % W == 0);
    for (long n = 0; n < lNibbles; n++)
    {
        const double *pdRow = pdRows + pucNib[n];
        for (int q = 0; q < kDSDGroup / W; q++)
            S::storeu(pdDst + kDSDGroup * n + q * W, S::loadu(pdRow + q * W));
    }
}

// The products split as x (sr, sr) + swap(x (si, si)): the swap is linear,
// so one swap of the sum serves all eight segments. The segments lie a
// power of two apart and share cache sets: each step takes a whole cache
// line (8 values) of all sixteen streams before it moves on.
template <class Tr>
void Fold(double *pdR, const double *pdX, const double *pdS, long lM)
{
    using S = tSimd<Tr, double>;
    constexpr int W = S::W;
    constexpr int Q = 8 / W;
    for (long t = 0; t < 2 * lM; t += 8)
    {
        typename S::V vRe[Q], vIm[Q];
        for (int q = 0; q < Q; q++)
            vRe[q] = vIm[q] = S::zero();
        for (long m = 0; m < 8; m++)
        {
            const long i = 2 * m * lM + t;
            for (int q = 0; q < Q; q++)
            {
                const typename S::V vX = S::loadu(pdX + i + q * W), vS = S::loadu(pdS + i + q * W);
                vRe[q] = S::fmadd(vX, S::dupre(vS), vRe[q]);
                vIm[q] = S::fmadd(vX, S::dupim(vS), vIm[q]);
            }
        }
        for (int q = 0; q < Q; q++)
            S::storeu(pdR + t + q * W, S::addsub(vRe[q], S::swap(vIm[q])));
    }
}

constexpr unsigned kDSDBitTiers = DSP_T_AVX2 | DSP_T_BASE;

constexpr stDSDBitTable MakeTable()
{
    using Tr = tTierFor<kDSDBitTiers>;
    return stDSDBitTable{&Pack<Tr>, &IIR<Tr>, &Groups<Tr>, &ByteGroups<Tr>, &Expand<Tr>, &Fold<Tr>};
}

}  // namespace dsd_bits_kernels
}  // namespace
