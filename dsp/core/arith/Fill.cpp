// Fill, copy and move operations of clDSPOp. The fills dispatch to their
// instruction-set copies; copies and moves are the platform's block moves,
// with an element loop where an overlap must give one ascending pass.
#include <climits>
#include <cstring>

#include "dsp/core/DSPOp.h"
#include "dsp/core/arith/FillKernels.h"
#include "dsp/core/arith/Fill.tier.h"  // generated: the tier tables

namespace
{

constexpr tDSPTierTables<stFillTable> apFillTables = VLT_TIER_TABLES_Fill(dsp_fill);

// Below this size a copy runs the tier's vector loop, above it the
// platform's block move (which switches to string moves and streaming).
constexpr size_t kBlockMoveBytes = 65536;

// dst[i] = src[i] for i ascending. A destination that starts inside the
// source repeats the leading elements, as the element-by-element pass does;
// every other placement gives what a memory move gives.
template <typename T>
void CopyAscending(T *pDest, const T *pSrc, long lCount, void (*fnBlocks)(T *, const T *, long))
{
    if (lCount <= 0 || pDest == pSrc)
        return;
    const size_t sizeBytes = sizeof(T) * static_cast<size_t>(lCount);
    if (dsp_forward_overlap(pDest, pSrc, sizeBytes))
    {
        // Volatile keeps the compiler from turning this into a block move,
        // which would not repeat the elements.
        volatile T *pvDest = pDest;
        for (long i = 0; i < lCount; ++i)
            pvDest[i] = pSrc[i];
        return;
    }
    if (sizeBytes < kBlockMoveBytes)
        fnBlocks(pDest, pSrc, lCount);
    else
        std::memmove(pDest, pSrc, sizeBytes);
}

// One pass: for each i ascending, read src[i], write it to dst2[i], then to
// dst1[i]. Only three mutually disjoint vectors (or one destination given
// twice) may take the block copies: any other overlap decides element by
// element which write lands last.
template <typename T>
void CopyTwice(T *pDest1, T *pDest2, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    size_t sizeBytes = sizeof(T) * static_cast<size_t>(lCount);
    if (dsp_ranges_disjoint(pDest1, sizeBytes, pSrc, sizeBytes) &&
        dsp_ranges_disjoint(pDest2, sizeBytes, pSrc, sizeBytes) &&
        (pDest1 == pDest2 || dsp_ranges_disjoint(pDest1, sizeBytes, pDest2, sizeBytes)))
    {
        std::memcpy(pDest2, pSrc, sizeBytes);
        if (pDest1 != pDest2)
            std::memcpy(pDest1, pSrc, sizeBytes);
        return;
    }
    // Volatile keeps the compiler from merging the pass into block moves.
    volatile T *pvDest1 = pDest1;
    volatile T *pvDest2 = pDest2;
    for (long i = 0; i < lCount; ++i)
    {
        T Value = pSrc[i];
        pvDest2[i] = Value;
        pvDest1[i] = Value;
    }
}

template <typename T>
void MoveBlock(T *pDest, const T *pSrc, long lCount)
{
    if (lCount > 0)
        std::memmove(pDest, pSrc, sizeof(T) * static_cast<size_t>(lCount));
}

}  // namespace

void clDSPOp::Zero(float *pfDest, long lCount) { dsp_kernels(apFillTables, eTier).ZeroF(pfDest, lCount); }
void clDSPOp::Zero(double *pdDest, long lCount) { dsp_kernels(apFillTables, eTier).ZeroD(pdDest, lCount); }
void clDSPOp::Zero(stSCplx *spDest, long lCount) { dsp_kernels(apFillTables, eTier).ZeroSC(spDest, lCount); }
void clDSPOp::Zero(stDCplx *spDest, long lCount) { dsp_kernels(apFillTables, eTier).ZeroDC(spDest, lCount); }

void clDSPOp::Set(float *pfDest, long lCount, float fValue)
{
    dsp_kernels(apFillTables, eTier).SetF(pfDest, lCount, fValue);
}
void clDSPOp::Set(double *pdDest, long lCount, double dValue)
{
    dsp_kernels(apFillTables, eTier).SetD(pdDest, lCount, dValue);
}
void clDSPOp::Set(stSCplx *spDest, long lCount, stSCplx sValue)
{
    dsp_kernels(apFillTables, eTier).SetSC(spDest, lCount, sValue);
}
void clDSPOp::Set(stDCplx *spDest, long lCount, stDCplx sValue)
{
    dsp_kernels(apFillTables, eTier).SetDC(spDest, lCount, sValue);
}

// The bounded fills write x[lStart] .. x[e - 1] with e = min(lStart + lCount,
// lLength): the run that starts where the caller asked, cut at the vector's
// length. A negative start is clamped to 0.
namespace
{
bool BoundedRun(long lStart, long lCount, long lLength, long &lFirst, long &lRun)
{
    if (lCount <= 0)
        return false;
    long lEnd = (lStart > LONG_MAX - lCount) ? LONG_MAX : lStart + lCount;
    if (lLength < lEnd)
        lEnd = lLength;
    lFirst = lStart < 0 ? 0 : lStart;
    lRun = lEnd - lFirst;
    return lRun > 0;
}
}  // namespace

void clDSPOp::Set(float *pfDest, long lStart, long lCount, long lLength, float fValue)
{
    long lFirst, lRun;
    if (BoundedRun(lStart, lCount, lLength, lFirst, lRun))
        Set(pfDest + lFirst, lRun, fValue);
}
void clDSPOp::Set(double *pdDest, long lStart, long lCount, long lLength, double dValue)
{
    long lFirst, lRun;
    if (BoundedRun(lStart, lCount, lLength, lFirst, lRun))
        Set(pdDest + lFirst, lRun, dValue);
}
void clDSPOp::Set(stSCplx *spDest, long lStart, long lCount, long lLength, stSCplx sValue)
{
    long lFirst, lRun;
    if (BoundedRun(lStart, lCount, lLength, lFirst, lRun))
        Set(spDest + lFirst, lRun, sValue);
}
void clDSPOp::Set(stDCplx *spDest, long lStart, long lCount, long lLength, stDCplx sValue)
{
    long lFirst, lRun;
    if (BoundedRun(lStart, lCount, lLength, lFirst, lRun))
        Set(spDest + lFirst, lRun, sValue);
}

void clDSPOp::Copy(float *pfDest, const float *pfSrc, long lCount)
{
    CopyAscending(pfDest, pfSrc, lCount, dsp_kernels(apFillTables, eTier).CopyF);
}
void clDSPOp::Copy(double *pdDest, const double *pdSrc, long lCount)
{
    CopyAscending(pdDest, pdSrc, lCount, dsp_kernels(apFillTables, eTier).CopyD);
}
void clDSPOp::Copy(stSCplx *spDest, const stSCplx *spSrc, long lCount)
{
    CopyAscending(reinterpret_cast<float *>(spDest), reinterpret_cast<const float *>(spSrc), 2 * lCount,
        dsp_kernels(apFillTables, eTier).CopyF);
}
void clDSPOp::Copy(stDCplx *spDest, const stDCplx *spSrc, long lCount)
{
    CopyAscending(reinterpret_cast<double *>(spDest), reinterpret_cast<const double *>(spSrc), 2 * lCount,
        dsp_kernels(apFillTables, eTier).CopyD);
}
void clDSPOp::Copy(float *pfDest1, float *pfDest2, const float *pfSrc, long lCount)
{
    CopyTwice(pfDest1, pfDest2, pfSrc, lCount);
}
void clDSPOp::Copy(double *pdDest1, double *pdDest2, const double *pdSrc, long lCount)
{
    CopyTwice(pdDest1, pdDest2, pdSrc, lCount);
}

void clDSPOp::Move(float *pfDest, const float *pfSrc, long lCount) { MoveBlock(pfDest, pfSrc, lCount); }
void clDSPOp::Move(double *pdDest, const double *pdSrc, long lCount) { MoveBlock(pdDest, pdSrc, lCount); }
void clDSPOp::Move(stSCplx *spDest, const stSCplx *spSrc, long lCount) { MoveBlock(spDest, spSrc, lCount); }
void clDSPOp::Move(stDCplx *spDest, const stDCplx *spSrc, long lCount) { MoveBlock(spDest, spSrc, lCount); }
