// Dispatch of an operation family to its instruction-set copies.
//
// A family's kernels are one table struct of function pointers, one slot per
// form. Each tier unit (Name.cpp for baseline, Name_<tier>.cpp for the others)
// defines one constant table; the family keeps an array of six table pointers,
// indexed by eDSPTier, in which a tier without a unit of its own points at the
// next lower one. All of it is constant-initialised: nothing runs at start-up
// and nothing can be seen half-built by another thread.
#pragma once

#include "dsp/CpuTier.h"

template <class Table>
using tDSPTierTables = const Table *const[static_cast<int>(eDSPTier::Count)];

// The table of one tier. eTier comes from the object (or dsp_active_tier()),
// so it is always a valid index.
template <class Table>
inline const Table &dsp_kernels(const Table *const (&apTables)[static_cast<int>(eDSPTier::Count)],
    eDSPTier eTier)
{
    return *apTables[static_cast<int>(eTier)];
}
