// Helpers shared by the vector-core benchmark programs (baseline-compiled
// translation units only: the per-tier Eigen kernels keep their own copies so
// that no inline function is merged across instruction sets).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "dsp/core/CpuTier.h"

namespace vlt_bench
{

// 64-byte aligned buffer of n elements, every element set to Value.
template <typename T>
class clBuffer
{
public:
    clBuffer(long lCount, T Value) : lSize(lCount)
    {
        size_t sizeBytes = (sizeof(T) * size_t(lCount) + 63) / 64 * 64;
        p = static_cast<T *>(std::aligned_alloc(64, sizeBytes));
        for (long i = 0; i < lCount; ++i)
            p[i] = Value;
    }
    ~clBuffer() { std::free(p); }
    clBuffer(const clBuffer &) = delete;
    clBuffer &operator=(const clBuffer &) = delete;
    T *p;
    long lSize;
};

// Every tier whose copies this processor can execute, baseline first.
inline std::vector<eDSPTier> ExecutableTiers()
{
    std::vector<eDSPTier> v;
    for (int i = 0; i < static_cast<int>(eDSPTier::Count); ++i)
        if (dsp_tier_executable(static_cast<eDSPTier>(i)))
            v.push_back(static_cast<eDSPTier>(i));
    return v;
}

// The Google Benchmark run of a program that has quick modes of its own.
inline int RunRegisteredBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vlt_bench
