// Word-length reduction as the engine runs it (double source, MSB-justified
// 32-bit destination, blocks of 4096), per dither type and output word length,
// in the process's tier and in the baseline copy; the plain Convert to 32-bit
// integers of the vector core is the floor. Then the FFT block-convolution
// filter's throughput for a few kernel lengths against a time-domain FIR of
// the same length (the vector core's FIRFilter).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "dsp/noise/Dither.h"
#include "dsp/filter/Filter.h"

namespace
{

constexpr long kBlock = 4096;

std::vector<double> Signal(long lCount)
{
    std::vector<double> v(static_cast<size_t>(lCount));
    for (long i = 0; i < lCount; i++)
        v[static_cast<size_t>(i)] = 0.5 * std::sin(0.01 * static_cast<double>(i)) +
                                    0.3 * std::sin(0.37 * static_cast<double>(i));
    return v;
}

// Args: type, bits, tier (-1 = process tier).
void BM_Dither(benchmark::State &State)
{
    clDither D;
    if (State.range(2) >= 0)
        D.SetTier(static_cast<eDSPTier>(State.range(2)));
    D.Initialize(static_cast<clDither::Type_e>(State.range(0)), State.range(1), 12345);
    const std::vector<double> vIn = Signal(kBlock);
    std::vector<int32_t> vOut(kBlock);
    for (auto _ : State)
    {
        D.ProcessMSB(vOut.data(), vIn.data(), kBlock);
        benchmark::DoNotOptimize(vOut.data());
    }
    State.SetItemsProcessed(State.iterations() * kBlock);
    State.SetLabel(std::string(clDither::TypeName(static_cast<clDither::Type_e>(State.range(0)))) + " " +
                   std::to_string(State.range(1)) + "-bit " +
                   (State.range(2) < 0 ? dsp_tier_name(dsp_active_tier())
                                       : dsp_tier_name(static_cast<eDSPTier>(State.range(2)))));
}

void DitherArgs(benchmark::internal::Benchmark *pB)
{
    for (int iTier : {-1, 0})
        for (int iType = 0; iType <= 8; iType++)
            for (int iBits : {16, 24, 32})
                pB->Args({iType, iBits, iTier});
}
BENCHMARK(BM_Dither)->Apply(DitherArgs);

// The floor: rounding conversion without dither or state.
void BM_ConvertFloor(benchmark::State &State)
{
    auto pOp = dspop_new();
    const std::vector<double> vIn = Signal(kBlock);
    std::vector<int32_t> vOut(kBlock);
    for (auto _ : State)
    {
        pOp->Convert(vOut.data(), vIn.data(), kBlock, false);
        benchmark::DoNotOptimize(vOut.data());
    }
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_ConvertFloor);

// Args: kernel taps, method (1 overlap-save, 2 overlap-add).
void BM_FilterConvolution(benchmark::State &State)
{
    const long lTaps = State.range(0);
    std::vector<double> vH(static_cast<size_t>(lTaps));
    for (long i = 0; i < lTaps; i++)
        vH[static_cast<size_t>(i)] = std::exp(-4.0 * static_cast<double>(i) / static_cast<double>(lTaps));
    clFilter F;
    F.InitializeImpulse(vH.data(), lTaps, static_cast<clFilter::Convolution_e>(State.range(1)));
    std::vector<double> vIn = Signal(kBlock), vZero(static_cast<size_t>(F.GetInputBlockSize()), 0.0);
    F.Put(vZero.data(), F.GetInputBlockSize());
    for (auto _ : State)
    {
        F.Put(vIn.data(), kBlock);
        benchmark::DoNotOptimize(F.Get(vIn.data(), kBlock));
    }
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_FilterConvolution)
    ->ArgsProduct({{64, 1024, 16384, 262144}, {1, 2}})
    ->ArgNames({"taps", "method"});

// Time-domain FIR of the same length, for the crossover.
void BM_FIRDirect(benchmark::State &State)
{
    const long lTaps = State.range(0);
    std::vector<double> vH(static_cast<size_t>(lTaps));
    for (long i = 0; i < lTaps; i++)
        vH[static_cast<size_t>(i)] = std::exp(-4.0 * static_cast<double>(i) / static_cast<double>(lTaps));
    auto pOp = dspop_new();
    pOp->FIRInitialize(vH.data(), lTaps);
    std::vector<double> vIn = Signal(kBlock);
    for (auto _ : State)
    {
        pOp->FIRFilter(vIn.data(), kBlock);
        benchmark::DoNotOptimize(vIn.data());
    }
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_FIRDirect)->Arg(64)->Arg(1024)->ArgName("taps");

}  // namespace

BENCHMARK_MAIN();
