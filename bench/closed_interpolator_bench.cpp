// The closed-form interpolator as the engine drives it: block length 16384,
// input in chunks of 4096 samples, srcLen x F output asked for every call.
// Output samples per second per channel for factors 2, 4 and 8, normal and
// fast mode, float and double.
//
//   closed_interpolator_bench --benchmark_filter='closed/double/fast'
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/rate/Factories.h"

namespace
{

constexpr long kBlockSize = 16384;
constexpr long kChunk = 4096;
constexpr long kChunks = 16;

template <typename T>
std::vector<T> Noise(long lCount)
{
    std::vector<T> v(static_cast<size_t>(lCount));
    unsigned u = 12345u;
    for (T &x : v)
    {
        u = u * 1664525u + 1013904223u;
        x = static_cast<T>(static_cast<double>(u) / 4294967296.0 - 0.5);
    }
    return v;
}

template <typename T>
void BM_Closed(benchmark::State &State, long lFactor, bool bNormal)
{
    std::unique_ptr<clClosedInterpolator> p = closed_interpolator_new();
    p->Initialize(lFactor, kBlockSize, bNormal);
    const std::vector<T> vIn = Noise<T>(kChunk * kChunks);
    std::vector<T> vOut(static_cast<size_t>(kBlockSize * lFactor));
    // Fill the pipeline the way the modulator primes it, so that every call
    // below is answered.
    const std::vector<T> vZeros(static_cast<size_t>(p->GetDelay()));
    if (!p->Process(vOut.data(), p->GetDelay() * lFactor, vZeros.data(), p->GetDelay()))
        State.SkipWithError("priming gave no output");
    for (auto _ : State)
    {
        for (long i = 0; i < kChunks; i++)
            benchmark::DoNotOptimize(p->Process(vOut.data(), kChunk * lFactor, vIn.data() + i * kChunk, kChunk));
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * kChunk * kChunks * lFactor);   // output samples
}

const bool bRegistered = [] {
    for (bool bNormal : {true, false})
        for (long lFactor : {2L, 4L, 8L})
        {
            const std::string strTail = std::string(bNormal ? "normal" : "fast") + "/x" + std::to_string(lFactor);
            benchmark::RegisterBenchmark(("closed/float/" + strTail).c_str(), BM_Closed<float>, lFactor, bNormal)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("closed/double/" + strTail).c_str(), BM_Closed<double>, lFactor, bNormal)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
