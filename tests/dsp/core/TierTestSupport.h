// Shared pieces of the vector-core tests: a fixture per instruction-set tier
// and bit-exact comparisons.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "support/TestSupport.h"
#include "support/TierLimit.h"

namespace vlt_test
{

inline std::vector<eDSPTier> AllTiers()
{
    std::vector<eDSPTier> vTiers;
    for (int i = 0; i < static_cast<int>(eDSPTier::Count); ++i)
        vTiers.push_back(static_cast<eDSPTier>(i));
    return vTiers;
}

inline std::string TierParamName(const ::testing::TestParamInfo<eDSPTier> &Info)
{
    return dsp_tier_name(Info.param);
}

inline bool IsFusedTier(eDSPTier eTier) { return eTier == eDSPTier::AVX2 || eTier == eDSPTier::AVX512; }

// One object per test running the copies of the tier under test; tiers this
// processor cannot execute are skipped, here for every tier test (each
// instantiation named "Tiers" is run as on a lesser processor by the folder's
// tests). MXCSR is restored afterwards.
class clTierTest : public ::testing::TestWithParam<eDSPTier>
{
protected:
    void SetUp() override
    {
        if (!dsp_tier_executable(GetParam()))
            GTEST_SKIP() << "processor cannot execute " << dsp_tier_name(GetParam());
        pOp = dspop_new_tier(GetParam());
        pBase = dspop_new_tier(eDSPTier::Baseline);
    }

    eDSPTier Tier() const { return GetParam(); }
    bool Fused() const { return IsFusedTier(GetParam()); }

    clMxcsrGuard Mxcsr;
    std::unique_ptr<clDSPOp> pOp;
    std::unique_ptr<clDSPOp> pBase;
};

template <typename T>
auto Bits(T Value)
{
    if constexpr (sizeof(T) == 4)
        return std::bit_cast<uint32_t>(Value);
    else
        return std::bit_cast<uint64_t>(Value);
}

// Bit-for-bit equality of two vectors (NaN payloads and zero signs included).
template <typename T>
::testing::AssertionResult SameBits(const T *pA, const T *pB, size_t sizeCount)
{
    for (size_t i = 0; i < sizeCount; ++i)
        if (Bits(pA[i]) != Bits(pB[i]))
            return ::testing::AssertionFailure()
                << "element " << i << ": " << pA[i] << " vs " << pB[i];
    return ::testing::AssertionSuccess();
}

template <typename T>
::testing::AssertionResult SameBits(const std::vector<T> &vA, const std::vector<T> &vB)
{
    if (vA.size() != vB.size())
        return ::testing::AssertionFailure() << "sizes differ";
    return SameBits(vA.data(), vB.data(), vA.size());
}

// Deterministic values in [-fScale, fScale), never zero; different per seed.
template <typename T>
std::vector<T> Ramp(size_t sizeCount, unsigned uSeed, T Scale = T(4))
{
    std::vector<T> v(sizeCount);
    uint32_t u = 2463534242u ^ (uSeed * 2654435761u);
    for (auto &x : v)
    {
        u ^= u << 13;
        u ^= u >> 17;
        u ^= u << 5;
        x = Scale * (T(int32_t(u)) / T(2147483648.0));
        if (x == T(0))
            x = T(0.25);
    }
    return v;
}

// Counts that cover empty, short, vector-width and tail cases of every tier.
inline const std::vector<long> &EdgeCounts()
{
    static const std::vector<long> v = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 127, 200, 1027};
    return v;
}

}  // namespace vlt_test
