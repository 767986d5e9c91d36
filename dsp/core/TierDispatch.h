// Dispatch of an operation family to its instruction-set copies.
//
// A family's kernels are one table struct of function pointers, one slot per
// form. The family's tier source (Name.tier.cpp) defines one constant table and
// the build compiles it once per tier the family's line in dsp/CMakeLists.txt
// lists (vlt_tier_kernels in cmake/Vorlenta.cmake). The family keeps an array of
// six table pointers, indexed by eDSPTier, in which a tier without a copy of its
// own points at the next lower one; the build writes that array as the macro
// VLT_TIER_TABLES_<Name>(prefix) into the generated header "<folder>/Name.tier.h".
// All of it is constant-initialised: nothing runs at start-up and nothing can
// be seen half-built by another thread.
#pragma once

#include "dsp/core/CpuTier.h"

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

// Declares the copies prefix_baseline .. prefix_avx512 of a table; only those
// the build lists are defined, and only those the tier array names are used.
#define VLT_DECLARE_TIER_TABLES(Type, prefix)                                                          \
    extern const Type prefix##_baseline, prefix##_sse41, prefix##_sse42, prefix##_avx, prefix##_avx2, \
        prefix##_avx512

// Inside a tier source the build defines VLT_TIER to the tier's name (avx2).
// VLT_TIER_NAME(dsp_mul) is the exported table of this copy, dsp_mul_avx2, and
// kTierOfUnit its tier. Everything else of the unit keeps internal linkage, so
// no instantiation can be shared between copies.
#define VLT_TIER_CAT_(a, b) a##_##b
#define VLT_TIER_CAT(a, b) VLT_TIER_CAT_(a, b)
#define VLT_TIER_NAME(name) VLT_TIER_CAT(name, VLT_TIER)
#define VLT_TIER_QUOTE_(t) #t
#define VLT_TIER_QUOTE(t) VLT_TIER_QUOTE_(t)
#define VLT_TIER_STRING VLT_TIER_QUOTE(VLT_TIER)
#define VLT_TIER_ENUM_baseline eDSPTier::Baseline
#define VLT_TIER_ENUM_sse41 eDSPTier::SSE41
#define VLT_TIER_ENUM_sse42 eDSPTier::SSE42
#define VLT_TIER_ENUM_avx eDSPTier::AVX
#define VLT_TIER_ENUM_avx2 eDSPTier::AVX2
#define VLT_TIER_ENUM_avx512 eDSPTier::AVX512

#ifdef VLT_TIER
namespace
{
constexpr eDSPTier kTierOfUnit = VLT_TIER_CAT(VLT_TIER_ENUM, VLT_TIER);
}
#endif
