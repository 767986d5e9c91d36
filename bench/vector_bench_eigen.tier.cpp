// Eigen's reference loops, built once per tier the vector race measures them
// at (bench/CMakeLists.txt), with the same instructions as our copy of that tier.
#include "bench/vector_bench_eigen_kernels.h"
#include "dsp/core/TierDispatch.h"

const stEigenRefs &VLT_TIER_NAME(eigen_refs)()
{
    static constexpr stEigenRefs s_Refs =
        MakeRefs(kTierOfUnit == eDSPTier::Baseline ? "eigen" : "eigen_" VLT_TIER_STRING);
    return s_Refs;
}
