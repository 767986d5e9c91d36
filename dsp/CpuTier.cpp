/*
 * Asks the processor through the compiler's CPU builtins which tiers it can run, and settles once
 * per process on the highest.
 */
#include "dsp/CpuTier.h"

namespace
{

// Each tier also demands the one below it, so AVX2 passes only if AVX, SSE42 and SSE41 do. Count
// and out-of-range values give false.
bool HasAll(eDSPTier eTier)
{
    __builtin_cpu_init();
    switch (eTier)
    {
        case eDSPTier::Baseline:
            return true;
        case eDSPTier::SSE41:
            return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
        case eDSPTier::SSE42:
            return HasAll(eDSPTier::SSE41) && __builtin_cpu_supports("sse4.2") &&
                   __builtin_cpu_supports("popcnt");
        case eDSPTier::AVX:
            return HasAll(eDSPTier::SSE42) && __builtin_cpu_supports("avx");
        case eDSPTier::AVX2:
            return HasAll(eDSPTier::AVX) && __builtin_cpu_supports("avx2") &&
                   __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c") &&
                   __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
        case eDSPTier::AVX512:
            return HasAll(eDSPTier::AVX2) && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
        default:
            return false;
    }
}

}  // namespace

bool dsp_tier_executable(eDSPTier eTier) { return HasAll(eTier); }

eDSPTier dsp_active_tier()
{
    // A function-local static is initialised once, even when first calls race, so later calls skip
    // the probing.
    static const eDSPTier eActive = []
    {
        // Runs from 5 (AVX512) down to 1, so the first hit is the highest; Baseline needs no test.
        for (int i = static_cast<int>(eDSPTier::Count) - 1; i > 0; --i)
            if (HasAll(static_cast<eDSPTier>(i)))
                return static_cast<eDSPTier>(i);
        return eDSPTier::Baseline;
    }();
    return eActive;
}

const char *dsp_tier_name(eDSPTier eTier)
{
    // Indexed by tier value, so the order must follow eDSPTier.
    static const char *const apszNames[] = {"baseline", "sse41", "sse42", "avx", "avx2", "avx512"};
    int i = static_cast<int>(eTier);
    return (i >= 0 && i < static_cast<int>(eDSPTier::Count)) ? apszNames[i] : "unknown";
}
