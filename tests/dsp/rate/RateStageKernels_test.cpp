// The rate-stage kernels of every tier this processor can execute against
// plain one-output-at-a-time references: the biquad wavefront bit for bit
// against the sections run one after another (it rounds after every product
// and sum in every tier), the block FIRs bit
// for bit against a chain of multiply-adds over the taps, fused where the
// tier fuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/core/TierTestSupport.h"
#include "dsp/rate/IIRTables.h"
#include "dsp/rate/RateStageOps.h"

namespace
{

// Fills a vector from a 32-bit linear congruential generator, so one seed gives the same values on
// every run. The top 24 bits, divided by 2^24 and lowered by 0.5, land in [-0.5, 0.5) and are
// exact in float as well as double, so both precisions get the same input.
template <typename T>
std::vector<T> Noise(long lCount, uint32_t uSeed)
{
    std::vector<T> v(static_cast<size_t>(lCount));
    for (auto &x : v)
    {
        uSeed = uSeed * 1664525u + 1013904223u;
        x = static_cast<T>(static_cast<double>(uSeed >> 8) / 16777216.0 - 0.5);
    }
    return v;
}

// The block zero-stuffed by lUp, through the sections one after another,
// every lDown-th sample kept and scaled.
template <typename T>
std::vector<T> ReferenceCascade(const std::vector<T> &vSrc, long lCount, long lUp, long lDown, T Gain, long K,
    const T *c, T *s)
{
    // lCount counts samples after the stuffing. With lUp 3 and lCount 6, u becomes a, 0, 0, b, 0,
    // 0 and vSrc needs just two values.
    std::vector<T> u(static_cast<size_t>(lCount), T(0));
    for (long i = 0; i < lCount; i += lUp)
        u[static_cast<size_t>(i)] = vSrc[static_cast<size_t>(i / lUp)];
    for (long k = 0; k < K; k++)
    {
        // Each section owns five coefficients and four states: its last two inputs, newest first,
        // then its last two outputs, newest first. The feedback terms are added, so their sign is
        // already in the coefficients.
        const T *ck = c + 5 * k;
        T *sk = s + 4 * k;
        for (T &x : u)
        {
            // The grouping fixes the order of rounding. The results are compared bit for bit, so
            // regrouping these sums would break the match.
            const T y = ((((ck[0] * x + ck[1] * sk[0]) + ck[2] * sk[1]) + ck[3] * sk[2]) + ck[4] * sk[3]);
            // The older value moves before the newer one overwrites it; the other way round both
            // slots would hold x.
            sk[1] = sk[0];
            sk[0] = x;
            sk[3] = sk[2];
            sk[2] = y;
            // x refers into u, so this output is what the next section reads as its input.
            x = y;
        }
    }
    std::vector<T> vOut;
    // Keeps indices 0, lDown, 2 * lDown and so on, which rounds the count up: 7 samples at lDown 3
    // give outputs from 0, 3 and 6. The gain comes last and never enters the state.
    for (long i = 0; i < lCount; i += lDown)
        vOut.push_back(u[static_cast<size_t>(i)] * Gain);
    return vOut;
}

template <typename T>
void CheckCascade(eDSPTier eTier, long K)
{
    const auto Table = iir_rate_table<T>(K == 9 ? 3 : 2, K == 9);
    // Sections past the table's repeat it: only the lane layout matters here.
    std::vector<T> vCoeffs;
    for (long k = 0; k < K; k++)
        vCoeffs.insert(vCoeffs.end(), Table.pCoeffs + 5 * (k % Table.lSections),
            Table.pCoeffs + 5 * (k % Table.lSections) + 5);
    const stRateStageTable &Kernels = rate_stage::KernelsOf(eTier);
    // Lane limits differ by tier and precision. A cascade longer than the limit is passed over
    // without a failure.
    if (K > (sizeof(T) == 8 ? Kernels.lCascadeSectionsD : Kernels.lCascadeSectionsF))
        return;
    // Blocks shorter than the ramps (two steps a section), and longer; plain,
    // stuffed and decimating.
    for (long lCount : {1L, 2L, 7L, 300L})
        for (auto [lUp, lDown, Gain] : {std::tuple{1L, 1L, T(1)}, std::tuple{2L, 1L, T(2)}, std::tuple{3L, 1L, T(3)},
                 std::tuple{1L, 2L, T(1)}, std::tuple{1L, 3L, T(1)}})
        {
            SCOPED_TRACE(testing::Message() << dsp_tier_name(eTier) << ", " << K << " sections, " << sizeof(T) * 8
                                            << " bit, " << lCount << " samples, up " << lUp << ", down " << lDown);
            const long lHigh = lCount * lUp;
            const std::vector<T> vSrc = Noise<T>(lCount, 5);
            // A running stream: the state from noise.
            std::vector<T> vState = Noise<T>(4 * K, 7);
            // Copied before the kernel runs, because the kernel advances vState in place and the
            // reference must start from the same state.
            std::vector<T> vStateRef = vState;
            // Room for the outputs rounded up, plus one guard element: 7 samples at lDown 3 give 9
            // / 3 + 1 = 4, three outputs and the guard. The guard must still hold -7 afterwards.
            std::vector<T> vDst(static_cast<size_t>((lHigh + lDown - 1) / lDown + 1), T(-7));
            if constexpr (sizeof(T) == 8)
                Kernels.CascadeD(vDst.data(), vSrc.data(), lHigh, lUp, lDown, Gain, K, vCoeffs.data(), vState.data());
            else
                Kernels.CascadeF(vDst.data(), vSrc.data(), lHigh, lUp, lDown, Gain, K, vCoeffs.data(), vState.data());
            const std::vector<T> vRef =
                ReferenceCascade(vSrc, lHigh, lUp, lDown, Gain, K, vCoeffs.data(), vStateRef.data());
            for (size_t i = 0; i < vRef.size(); i++)
                ASSERT_EQ(vlt_test::Bits(vDst[i]), vlt_test::Bits(vRef[i])) << "output " << i;
            ASSERT_EQ(vDst[vRef.size()], T(-7)) << "written past the outputs";
            // The final state must match too, or the next call on the same stream would start
            // wrong.
            for (size_t i = 0; i < vState.size(); i++)
                ASSERT_EQ(vlt_test::Bits(vState[i]), vlt_test::Bits(vStateRef[i])) << "state " << i;
            // In place.
            if (lUp == 1 && lDown == 1)
            {
                std::vector<T> v = vSrc, vStateIn = vStateRef;
                // The runs above advanced both states, so the same seed restores the starting
                // noise for kernel and reference alike.
                vStateRef = Noise<T>(4 * K, 7);
                vStateIn = vStateRef;
                if constexpr (sizeof(T) == 8)
                    Kernels.CascadeD(v.data(), v.data(), lCount, 1, 1, T(1), K, vCoeffs.data(), vStateIn.data());
                else
                    Kernels.CascadeF(v.data(), v.data(), lCount, 1, 1, T(1), K, vCoeffs.data(), vStateIn.data());
                // The reference reads vSrc, which is still intact, since the kernel overwrote its
                // own copy v.
                const std::vector<T> vRefIn =
                    ReferenceCascade(vSrc, lCount, 1, 1, T(1), K, vCoeffs.data(), vStateRef.data());
                for (size_t i = 0; i < vRefIn.size(); i++)
                    ASSERT_EQ(vlt_test::Bits(v[i]), vlt_test::Bits(vRefIn[i])) << "in place, output " << i;
            }
        }
}

// Adds the products in tap order without reversing the taps. A fused step rounds once, an unfused
// one twice, so bFused has to match the tier. tStart opens the sum; adding it at the end would
// round differently.
template <typename T>
T Chain(const T *pCoef, const T *pSrc, long lTaps, T tStart, bool bFused)
{
    T tSum = tStart;
    for (long i = 0; i < lTaps; i++)
        tSum = bFused ? static_cast<T>(std::fma(pCoef[i], pSrc[i], tSum)) : pCoef[i] * pSrc[i] + tSum;
    return tSum;
}

template <typename T>
void CheckFIRs(eDSPTier eTier)
{
    SCOPED_TRACE(testing::Message() << dsp_tier_name(eTier) << ", " << sizeof(T) * 8 << " bit");
    const bool bFused = vlt_test::IsFusedTier(eTier);
    const stRateStageTable &Kernels = rate_stage::KernelsOf(eTier);
    // Counts below, at and past the vector blocks; taps odd and even.
    for (long lCount : {1L, 7L, 64L, 203L})
        for (long lTaps : {1L, 5L, 128L})
        {
            // The last output starts at lCount - 1 and reads lTaps values, so 203 outputs of 128
            // taps need 330 inputs.
            const std::vector<T> vLine = Noise<T>(lCount + lTaps - 1, 11);
            // Enough for the largest L, eight branches of lTaps each; the block FIR uses just the
            // first lTaps.
            const std::vector<T> vCoef = Noise<T>(8 * lTaps, 13);
            const std::vector<T> vOld = Noise<T>(lCount, 17);
            for (bool bAdd : {false, true})
            {
                // Starts from old contents in both modes: with bAdd they open each sum, without it
                // they must leave no trace.
                std::vector<T> v = vOld;
                if constexpr (sizeof(T) == 8)
                    Kernels.BlockFIRD(v.data(), vLine.data(), lCount, vCoef.data(), lTaps, bAdd);
                else
                    Kernels.BlockFIRF(v.data(), vLine.data(), lCount, vCoef.data(), lTaps, bAdd);
                for (long j = 0; j < lCount; j++)
                    ASSERT_EQ(vlt_test::Bits(v[static_cast<size_t>(j)]),
                        vlt_test::Bits(Chain(vCoef.data(), vLine.data() + j, lTaps,
                            bAdd ? vOld[static_cast<size_t>(j)] : T(0), bFused)))
                        << "block, " << lCount << " outputs, " << lTaps << " taps, output " << j;
            }
            for (long L : {1L, 2L, 3L, 4L, 8L})
            {
                std::vector<T> v(static_cast<size_t>(lCount * L));
                // 1.5, 2.5 and so on are not powers of two, so multiplying rounds, and the point
                // where the gain is applied shows in the bits.
                const T Gain = static_cast<T>(L) + T(0.5);
                if constexpr (sizeof(T) == 8)
                    Kernels.BranchFIRD(v.data(), vLine.data(), lCount, vCoef.data(), L, lTaps, Gain);
                else
                    Kernels.BranchFIRF(v.data(), vLine.data(), lCount, vCoef.data(), L, lTaps, Gain);
                // Every branch filters the same inputs from j with its own taps, and the outputs
                // interleave: for L 3, output 2 of branch 1 is at index 7.
                for (long j = 0; j < lCount; j++)
                    for (long p = 0; p < L; p++)
                        ASSERT_EQ(vlt_test::Bits(v[static_cast<size_t>(j * L + p)]),
                            vlt_test::Bits(static_cast<T>(
                                Chain(vCoef.data() + p * lTaps, vLine.data() + j, lTaps, T(0), bFused) * Gain)))
                            << "branches " << L << ", " << lCount << " outputs, " << lTaps << " taps, output " << j
                            << " branch " << p;
            }
        }
}

class RateStageKernels : public vlt_test::clTierTest
{
};

TEST_P(RateStageKernels, CascadeIsTheSectionsOneAfterAnother)
{
    // One to eight vectors of sections, a partly filled last one included.
    for (long K : {1L, 2L, 5L, 9L, 10L, 16L, 17L, 32L})
    {
        CheckCascade<double>(Tier(), K);
        CheckCascade<float>(Tier(), K);
    }
}

TEST_P(RateStageKernels, BlockAndBranchFIRsAreChainsOverTheTaps)
{
    CheckFIRs<double>(Tier());
    CheckFIRs<float>(Tier());
}

INSTANTIATE_TEST_SUITE_P(Tiers, RateStageKernels, ::testing::ValuesIn(vlt_test::AllTiers()), vlt_test::TierParamName);

}  // namespace
