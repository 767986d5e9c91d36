// Eigen's reference loops built for the baseline x86-64 instruction set.
#include "bench/vector_bench_eigen_kernels.h"

const stEigenRefs &eigen_refs_baseline()
{
    static constexpr stEigenRefs s_Refs = MakeRefs("eigen");
    return s_Refs;
}
