// Instruction-set tiers of the DSP library and the choice among them.
#pragma once

#include <cstdint>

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

// Bits of the processor-feature word. The word also records the operating
// system's support of the AVX and AVX-512 register state, without which the
// instructions fault even when the processor has them.
enum eDSPFeature : uint64_t
{
    DSP_FEAT_X87 = 1ull << 0,
    DSP_FEAT_CMOV = 1ull << 1,
    DSP_FEAT_MMX = 1ull << 2,
    DSP_FEAT_FXSR = 1ull << 3,
    DSP_FEAT_SSE = 1ull << 4,
    DSP_FEAT_SSE2 = 1ull << 5,
    DSP_FEAT_SSE3 = 1ull << 6,
    DSP_FEAT_SSSE3 = 1ull << 7,
    DSP_FEAT_SSE41 = 1ull << 8,
    DSP_FEAT_SSE42 = 1ull << 9,
    DSP_FEAT_POPCNT = 1ull << 10,
    DSP_FEAT_AVX = 1ull << 11,
    DSP_FEAT_F16C = 1ull << 12,
    DSP_FEAT_FMA = 1ull << 13,
    DSP_FEAT_BMI1 = 1ull << 14,
    DSP_FEAT_BMI2 = 1ull << 15,
    DSP_FEAT_LZCNT = 1ull << 16,
    DSP_FEAT_AVX2 = 1ull << 17,
    DSP_FEAT_AVX512F = 1ull << 18,
    DSP_FEAT_AVX512CD = 1ull << 19,
    DSP_FEAT_AVX512BW = 1ull << 20,
    DSP_FEAT_AVX512DQ = 1ull << 21,
    DSP_FEAT_AVX512VL = 1ull << 22,
    DSP_FEAT_ADX = 1ull << 23,
    DSP_FEAT_RDSEED = 1ull << 24,
    DSP_FEAT_OS_AVX = 1ull << 25,      // XCR0 saves SSE and AVX state
    DSP_FEAT_OS_AVX512 = 1ull << 26,   // XCR0 also saves opmask and the upper ZMM state
    DSP_FEAT_VALID = 1ull << 63        // the word has been computed
};

// The process-wide processor-feature word: computed on first use (race-free),
// never changed afterwards.
uint64_t dsp_feature_word();

// The tier a feature word admits under the dispatch rule.
eDSPTier dsp_tier_for_features(uint64_t uFeatures);

// The tier every dispatched operation runs in this process (fixed once chosen).
eDSPTier dsp_active_tier();

// Whether this processor can execute a tier's copies at all. This is looser than
// the dispatch rule (the AVX-512 copies use neither ADX nor RDSEED), so tests
// and benchmarks can run every copy the CPU executes even where dispatch would
// not choose it.
bool dsp_tier_executable(eDSPTier eTier);

const char *dsp_tier_name(eDSPTier eTier);

// For tests: from now on the feature word keeps only what eTier needs, as on a
// processor that has nothing beyond it; dispatch and dsp_tier_executable
// follow. Called before any DSP work of the process; the player never calls it.
void dsp_limit_tier_for_tests(eDSPTier eTier);
