// The FFT package, one copy per tier the build lists: the same algorithm with
// each tier's vector butterflies. SSE4.1/4.2 bring nothing the butterflies use
// over SSE2, so those tiers take the baseline copy (the build lists no copy of
// their own for them).
#include <type_traits>

#include "dsp/core/TierDispatch.h"
#include "dsp/fft/TransformKernels.h"

namespace vlt_fft
{
namespace
{

// The butterflies of the tier this copy is compiled for.
using tUnitButterflies = std::conditional_t<kTierOfUnit == eDSPTier::AVX512, TierAVX512,
    std::conditional_t<kTierOfUnit == eDSPTier::AVX2, TierAVX2,
        std::conditional_t<kTierOfUnit == eDSPTier::AVX, TierAVX, TierPlain>>>;

}  // namespace

constinit const clTransformKernels<float> VLT_TIER_NAME(g_KernelsFloat) =
    MakeKernelTable<float, tUnitButterflies>();
constinit const clTransformKernels<double> VLT_TIER_NAME(g_KernelsDouble) =
    MakeKernelTable<double, tUnitButterflies>();

}  // namespace vlt_fft
