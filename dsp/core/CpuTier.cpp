/*
 * Turns the processor's CPUID and XGETBV answers into one feature word and picks the highest tier
 * whose whole need mask that word contains. The word and the chosen tier are each cached in an
 * atomic on first use, the tier being derived from the word. Dispatch compares against kTierNeed,
 * while the question whether a copy can run at all uses the looser kTierExec; the two differ only
 * for AVX-512.
 */
#include "dsp/core/CpuTier.h"

#include <cpuid.h>

#include <atomic>

namespace
{

constexpr uint64_t kSSE41Need = DSP_FEAT_X87 | DSP_FEAT_CMOV | DSP_FEAT_MMX | DSP_FEAT_FXSR | DSP_FEAT_SSE |
    DSP_FEAT_SSE2 | DSP_FEAT_SSE3 | DSP_FEAT_SSSE3 | DSP_FEAT_SSE41;
constexpr uint64_t kSSE42Need = kSSE41Need | DSP_FEAT_SSE42 | DSP_FEAT_POPCNT;
constexpr uint64_t kAVXNeed = kSSE42Need | DSP_FEAT_AVX | DSP_FEAT_OS_AVX;
// Builds on the SSE4.2 mask but repeats both AVX bits, so the masks stay nested and a word that
// admits AVX2 also admits AVX.
constexpr uint64_t kAVX2Need = kSSE42Need | DSP_FEAT_F16C | DSP_FEAT_AVX | DSP_FEAT_FMA | DSP_FEAT_BMI1 |
    DSP_FEAT_BMI2 | DSP_FEAT_LZCNT | DSP_FEAT_AVX2 | DSP_FEAT_OS_AVX;
// What the AVX-512 copies execute; dispatch also asks for ADX and RDSEED.
constexpr uint64_t kAVX512Exec = kAVX2Need | DSP_FEAT_AVX512F | DSP_FEAT_AVX512CD | DSP_FEAT_AVX512BW |
    DSP_FEAT_AVX512DQ | DSP_FEAT_AVX512VL | DSP_FEAT_OS_AVX512;
constexpr uint64_t kAVX512Need = kAVX512Exec | DSP_FEAT_ADX | DSP_FEAT_RDSEED;

// Both tables are indexed by the eDSPTier value, so their order must follow the enum. The zero for
// the baseline matches every word.
constexpr uint64_t kTierNeed[] = {0, kSSE41Need, kSSE42Need, kAVXNeed, kAVX2Need, kAVX512Need};
constexpr uint64_t kTierExec[] = {0, kSSE41Need, kSSE42Need, kAVXNeed, kAVX2Need, kAVX512Exec};

uint64_t Bit(unsigned uReg, int iBit, uint64_t uFeature) { return (uReg >> iBit) & 1u ? uFeature : 0; }

uint64_t ReadFeatures()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    uint64_t uWord = DSP_FEAT_VALID;
    unsigned uMax = __get_cpuid_max(0, nullptr);
    // The valid bit alone still counts as a computed word: it leads to the baseline tier and is
    // not computed again.
    if (uMax < 1)
        return uWord;
    __cpuid(1, a, b, c, d);
    uWord |= Bit(d, 0, DSP_FEAT_X87) | Bit(d, 15, DSP_FEAT_CMOV) | Bit(d, 23, DSP_FEAT_MMX) |
        Bit(d, 24, DSP_FEAT_FXSR) | Bit(d, 25, DSP_FEAT_SSE) | Bit(d, 26, DSP_FEAT_SSE2) |
        Bit(c, 0, DSP_FEAT_SSE3) | Bit(c, 9, DSP_FEAT_SSSE3) | Bit(c, 19, DSP_FEAT_SSE41) |
        Bit(c, 20, DSP_FEAT_SSE42) | Bit(c, 23, DSP_FEAT_POPCNT) | Bit(c, 28, DSP_FEAT_AVX) |
        Bit(c, 29, DSP_FEAT_F16C) | Bit(c, 12, DSP_FEAT_FMA);
    // XGETBV is only there when the system enabled it (OSXSAVE); the register
    // state it reports decides whether the wide registers survive a switch.
    if ((c >> 27) & 1u)
    {
        unsigned uLo = 0, uHi = 0;
        __asm__ volatile("xgetbv" : "=a"(uLo), "=d"(uHi) : "c"(0));
        // A low half of 0x7 passes here but leaves 0x6 under the mask 0xE6, so AVX is admitted and
        // AVX-512 is not.
        if ((uLo & 0x6u) == 0x6u)
            uWord |= DSP_FEAT_OS_AVX;
        if ((uLo & 0xE6u) == 0xE6u)
            uWord |= DSP_FEAT_OS_AVX512;
    }
    if (uMax >= 7)
    {
        // Overwrites all four registers, so the bits of leaf 1 must have been collected before
        // this point.
        __cpuid_count(7, 0, a, b, c, d);
        uWord |= Bit(b, 3, DSP_FEAT_BMI1) | Bit(b, 5, DSP_FEAT_AVX2) | Bit(b, 8, DSP_FEAT_BMI2) |
            Bit(b, 16, DSP_FEAT_AVX512F) | Bit(b, 17, DSP_FEAT_AVX512DQ) | Bit(b, 18, DSP_FEAT_RDSEED) |
            Bit(b, 19, DSP_FEAT_ADX) | Bit(b, 28, DSP_FEAT_AVX512CD) | Bit(b, 30, DSP_FEAT_AVX512BW) |
            Bit(b, 31, DSP_FEAT_AVX512VL);
    }
    if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000001u)
    {
        __cpuid(0x80000001u, a, b, c, d);
        uWord |= Bit(c, 5, DSP_FEAT_LZCNT);
    }
    return uWord;
}

// Computing the word twice gives the same value, so a relaxed publish is
// enough: a racing second thread only repeats the identification.
std::atomic<uint64_t> g_uFeatures{0};
// -1 means not chosen yet; real tiers start at 0.
std::atomic<int> g_iActiveTier{-1};

}  // namespace

uint64_t dsp_feature_word()
{
    uint64_t uWord = g_uFeatures.load(std::memory_order_relaxed);
    if (!(uWord & DSP_FEAT_VALID))
    {
        uWord = ReadFeatures();
        g_uFeatures.store(uWord, std::memory_order_relaxed);
    }
    return uWord;
}

eDSPTier dsp_tier_for_features(uint64_t uFeatures)
{
    // Searches from the top down, so a word with every AVX-512 bit but no ADX falls to AVX2.
    for (int i = static_cast<int>(eDSPTier::Count) - 1; i > 0; --i)
        if ((uFeatures & kTierNeed[i]) == kTierNeed[i])
            return static_cast<eDSPTier>(i);
    return eDSPTier::Baseline;
}

eDSPTier dsp_active_tier()
{
    int iTier = g_iActiveTier.load(std::memory_order_relaxed);
    if (iTier < 0)
    {
        iTier = static_cast<int>(dsp_tier_for_features(dsp_feature_word()));
        g_iActiveTier.store(iTier, std::memory_order_relaxed);
    }
    return static_cast<eDSPTier>(iTier);
}

bool dsp_tier_executable(eDSPTier eTier)
{
    int i = static_cast<int>(eTier);
    if (i < 0 || i >= static_cast<int>(eDSPTier::Count))
        return false;
    return (dsp_feature_word() & kTierExec[i]) == kTierExec[i];
}

void dsp_limit_tier_for_tests(eDSPTier eTier)
{
    const int i = static_cast<int>(eTier);
    if (i < 0 || i >= static_cast<int>(eDSPTier::Count))
        return;
    // Masking the current word can only remove features, so repeated calls narrow it further. The
    // need masks lack the valid bit; without adding it, the next read would query the processor
    // again and undo the limit.
    g_uFeatures.store((dsp_feature_word() & kTierNeed[i]) | DSP_FEAT_VALID, std::memory_order_relaxed);
    g_iActiveTier.store(-1, std::memory_order_relaxed);
}

const char *dsp_tier_name(eDSPTier eTier)
{
    static const char *const apszNames[] = {"baseline", "sse41", "sse42", "avx", "avx2", "avx512"};
    int i = static_cast<int>(eTier);
    return (i >= 0 && i < static_cast<int>(eDSPTier::Count)) ? apszNames[i] : "unknown";
}
