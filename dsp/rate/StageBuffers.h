// Work vectors of the rate-change stages and chains: one block, 64-byte
// aligned, resized only when the requested length changes, so a steady block
// length allocates once.
#pragma once

#include <climits>
#include <stdexcept>

#include "base/Alloc.h"

namespace rate_stage
{

template <typename T>
T *SizeWork(clDSPAlloc &Block, long lCount)
{
    if (lCount < 0 || lCount > LONG_MAX / static_cast<long>(sizeof(T)))
        throw std::range_error("rate stage: work vector length out of range");
    // SetSize keeps the block (and does not touch it) when the size is the same.
    return static_cast<T *>(Block.SetSize(lCount * static_cast<long>(sizeof(T)), 64UL));
}

// Product of a block length and a ratio, refused when it would overflow.
inline long ScaledCount(long lCount, long lRatio, const char *cpWhere)
{
    if (lCount < 0 || lRatio < 1 || lCount > LONG_MAX / 8 / lRatio)
        throw std::range_error(cpWhere);
    return lCount * lRatio;
}

}  // namespace rate_stage
