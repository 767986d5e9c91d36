// Eigen's reference loops built for the AVX2 tier's instruction set (AVX2, FMA).
#include "bench/vector_bench_eigen_kernels.h"

const stEigenRefs &eigen_refs_avx2()
{
    static constexpr stEigenRefs s_Refs = MakeRefs("eigen_avx2");
    return s_Refs;
}
