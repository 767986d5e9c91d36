// Instruction-set tiers of the DSP library and the choice among them.
#pragma once

enum class eDSPTier : int
{
    Baseline = 0,
    SSE41,
    SSE42,
    AVX,
    AVX2,
    AVX512,
    Count
};

// The tier every dispatched operation runs in this process (fixed once chosen).
eDSPTier dsp_active_tier();

// Whether this processor can execute a tier's copies at all. This is looser than
// the dispatch rule, so tests and benchmarks can run every copy the CPU executes
// even where dispatch would not choose it.
bool dsp_tier_executable(eDSPTier eTier);

const char *dsp_tier_name(eDSPTier eTier);
