// The conversions every block of audio runs (16-bit, packed 24-bit and
// left-justified N-bit samples to float as the file reader does, float to
// double as the engine does), in samples per second, against memcpy of the
// same source bytes as the floor. Each runs in the process's tier and in the
// baseline copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dsp/core/DSPOp.h"

namespace
{

std::unique_ptr<clDSPOp> MakeOp(int iTier)
{
    return iTier < 0 ? dspop_new() : dspop_new_tier(static_cast<eDSPTier>(iTier));
}

template <typename T>
std::vector<T> Noise(size_t sizeCount)
{
    std::vector<T> v(sizeCount);
    uint32_t u = 2463534242u;
    for (auto &x : v)
    {
        u ^= u << 13;
        u ^= u >> 17;
        u ^= u << 5;
        if constexpr (std::is_floating_point_v<T>)
            x = T(int32_t(u)) / T(2147483648.0);
        else
            x = static_cast<T>(u);
    }
    return v;
}

void SetRate(benchmark::State &State, long lCount, size_t sizeSrcBytes)
{
    State.SetItemsProcessed(State.iterations() * lCount);
    State.SetBytesProcessed(State.iterations() * int64_t(sizeSrcBytes));
}

// Arguments: sample count, tier (-1 = the process's tier, 0 = baseline).
void BM_Int16ToFloat(benchmark::State &State)
{
    const long n = State.range(0);
    auto pOp = MakeOp(int(State.range(1)));
    auto vSrc = Noise<short>(n);
    std::vector<float> vDst(n);
    for (auto _ : State)
    {
        pOp->Convert(vDst.data(), vSrc.data(), n, false);
        benchmark::DoNotOptimize(vDst.data());
        benchmark::ClobberMemory();
    }
    SetRate(State, n, n * sizeof(short));
}

void BM_Packed24ToFloat(benchmark::State &State)
{
    const long n = State.range(0);
    auto pOp = MakeOp(int(State.range(1)));
    auto vSrc = Noise<unsigned char>(3 * n);
    std::vector<float> vDst(n);
    for (auto _ : State)
    {
        pOp->ConvertPacked24(vDst.data(), vSrc.data(), n);
        benchmark::DoNotOptimize(vDst.data());
        benchmark::ClobberMemory();
    }
    SetRate(State, n, 3 * n);
}

void BM_LeftBits24ToFloat(benchmark::State &State)
{
    const long n = State.range(0);
    auto pOp = MakeOp(int(State.range(1)));
    auto vSrc = Noise<int>(n);
    std::vector<float> vDst(n);
    for (auto _ : State)
    {
        pOp->ConvertBitsLeft(vDst.data(), vSrc.data(), n, 24);
        benchmark::DoNotOptimize(vDst.data());
        benchmark::ClobberMemory();
    }
    SetRate(State, n, n * sizeof(int));
}

void BM_FloatToDouble(benchmark::State &State)
{
    const long n = State.range(0);
    auto pOp = MakeOp(int(State.range(1)));
    auto vSrc = Noise<float>(n);
    std::vector<double> vDst(n);
    for (auto _ : State)
    {
        pOp->Convert(vDst.data(), vSrc.data(), n);
        benchmark::DoNotOptimize(vDst.data());
        benchmark::ClobberMemory();
    }
    SetRate(State, n, n * sizeof(float));
}

// The floor: moving the source bytes of one sample format, nothing converted.
// Argument 1 is the source sample size in bytes.
void BM_Memcpy(benchmark::State &State)
{
    const long n = State.range(0);
    const size_t sizeBytes = size_t(n) * size_t(State.range(1));
    auto vSrc = Noise<unsigned char>(sizeBytes);
    std::vector<unsigned char> vDst(sizeBytes);
    for (auto _ : State)
    {
        std::memcpy(vDst.data(), vSrc.data(), sizeBytes);
        benchmark::DoNotOptimize(vDst.data());
        benchmark::ClobberMemory();
    }
    SetRate(State, n, sizeBytes);
}

void ConversionArgs(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgNames({"n", "tier"});
    for (long n : {4096L, 1L << 20})
        for (long lTier : {-1L, 0L})
            pBench->Args({n, lTier});
}

void MemcpyArgs(benchmark::internal::Benchmark *pBench)
{
    pBench->ArgNames({"n", "bytes"});
    for (long n : {4096L, 1L << 20})
        for (long lBytes : {2L, 3L, 4L})
            pBench->Args({n, lBytes});
}

BENCHMARK(BM_Int16ToFloat)->Apply(ConversionArgs);
BENCHMARK(BM_Packed24ToFloat)->Apply(ConversionArgs);
BENCHMARK(BM_LeftBits24ToFloat)->Apply(ConversionArgs);
BENCHMARK(BM_FloatToDouble)->Apply(ConversionArgs);
BENCHMARK(BM_Memcpy)->Apply(MemcpyArgs);

}  // namespace

BENCHMARK_MAIN();
