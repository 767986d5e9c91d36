// What the look-ahead limiters share: the making of their ring and ramp
// table, and the block forms that run the one-sample step over an array.
#pragma once

#include <stdexcept>
#include <utility>

#include "base/Alloc.h"

namespace vlt_limiter
{

// A ring of lRing values and a ramp table of lTable values filled by
// fnWindow(table, lTable), whose entry lPeak is then set to exactly 1 (so a
// ramp ends on its gain). Both blocks are made before anything is handed
// over, so a failed allocation leaves the caller's blocks as they were.
template <typename T, class FWindow>
void MakeRingAndTable(long lRing, long lTable, long lPeak, FWindow &&fnWindow, clDSPAlloc &RingMem,
    clDSPAlloc &TableMem, T *&pRing, T *&pTable)
{
    clDSPAlloc NewRing;
    clDSPAlloc NewTable;
    T *pNewRing = static_cast<T *>(NewRing.SetSize(lRing * static_cast<long>(sizeof(T)), 64UL));
    T *pNewTable = static_cast<T *>(NewTable.SetSize(lTable * static_cast<long>(sizeof(T)), 64UL));
    if (lTable > 1)
        fnWindow(pNewTable, lTable);
    pNewTable[lPeak] = T(1);
    RingMem = std::move(NewRing);
    TableMem = std::move(NewTable);
    pRing = pNewRing;
    pTable = pNewTable;
}

// fnStep(sample) on lCount samples in order, in place, each first copied from
// pSrc when there is one; true when any step limited. A count of 0 or less
// throws std::range_error with cpCountError before any sample is touched.
template <typename T, class FStep>
bool ForEachSample(T *pDst, const T *pSrc, long lCount, const char *cpCountError, FStep &&fnStep)
{
    if (lCount <= 0)
        throw std::range_error(cpCountError);
    bool bLimited = false;
    for (long i = 0; i < lCount; i++)
    {
        if (pSrc)
            pDst[i] = pSrc[i];
        bLimited |= fnStep(pDst[i]);
    }
    return bLimited;
}

}   // namespace vlt_limiter
