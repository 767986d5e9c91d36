// Eigen's reference loops built for the AVX-512 tier's instruction set.
#include "bench/vector_bench_eigen_kernels.h"

const stEigenRefs &eigen_refs_avx512()
{
    static constexpr stEigenRefs s_Refs = MakeRefs("eigen_avx512");
    return s_Refs;
}
