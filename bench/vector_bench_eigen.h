// Eigen's side of the vector-core race, compiled once for each instruction set
// it is raced at (vector_bench_eigen.tier.cpp), so that every tier of ours is
// measured against an Eigen built for the same instructions.
#pragma once

#include <benchmark/benchmark.h>

typedef void (*tEigenRefBody)(benchmark::State &State, long lCount);

// One element type's reference loops; each runs the whole timed loop itself,
// so no call crosses the translation units inside the measurement.
struct stEigenRefSet
{
    tEigenRefBody MulComplexInPlace;
    tEigenRefBody MulScalar;
    tEigenRefBody MulVector;
    tEigenRefBody AddVector;
    tEigenRefBody MulAdd;
    tEigenRefBody MulAcc;
    tEigenRefBody DotProduct;
    tEigenRefBody Copy;
    tEigenRefBody Zero;
    tEigenRefBody PrngFillSigned;
};

struct stEigenRefs
{
    const char *pszRow;  // benchmark row name: "eigen", "eigen_avx2", ...
    stEigenRefSet Float;
    stEigenRefSet Double;
};

// Baseline x86-64, AVX2 and AVX-512 builds of the same loops. Call the AVX2 and
// AVX-512 ones only where the processor executes that tier.
const stEigenRefs &eigen_refs_baseline();
const stEigenRefs &eigen_refs_avx2();
const stEigenRefs &eigen_refs_avx512();
