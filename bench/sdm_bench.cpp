// The sigma-delta modulator. Per loop kind: ns per output sample of the plain
// and the fused copy, against a plain second-order sigma-delta loop written
// here as the floor (the least a 1-bit loop with a bit bucket can cost).
// Then the whole modulator, oversampling included, from 44.1 kHz to DSD64 ..
// DSD512 for 2 and 6 channels (one caller thread per channel, as the
// engine's channel workers), direct and pipelined: the real-time factor is
// seconds of audio per second of wall time. Pin with taskset to measure on a
// given number of cores.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/core/CpuTier.h"
#include "dsp/sdm/DeltaSigma.h"

namespace
{

constexpr long kBlock = 65536;

std::vector<double> Signal(long lCount, double dRate)
{
    std::vector<double> v(static_cast<size_t>(lCount));
    const double dW = 2.0 * std::acos(-1.0) / dRate;
    for (long i = 0; i < lCount; i++)
        v[static_cast<size_t>(i)] = 0.35 * std::sin(dW * 997.0 * static_cast<double>(i)) +
                                    0.15 * std::sin(dW * 6007.0 * static_cast<double>(i));
    return v;
}

// The floor: second-order loop, +-1 feedback, with the same bit packing.
void BM_SecondOrderFloor(benchmark::State &State)
{
    const auto In = Signal(kBlock, 2822400.0);
    std::vector<uint8_t> Out(kBlock / 8);
    double x1 = 0.0, x2 = 0.0, y = 0.0;
    for (auto _ : State)
    {
        uint8_t ucByte = 0;
        for (long i = 0; i < kBlock; i++)
        {
            x1 += In[static_cast<size_t>(i)] * 0.5 - y;
            x2 += x1 - y;
            const uint8_t ucBit = x2 >= 0.0 ? 1 : 0;
            y = ucBit ? 1.0 : -1.0;
            ucByte = static_cast<uint8_t>((ucByte << 1) | ucBit);
            if ((i & 7) == 7)
                Out[static_cast<size_t>(i >> 3)] = ucByte;
        }
        benchmark::DoNotOptimize(Out.data());
        benchmark::ClobberMemory();
    }
    State.counters["ns/sample"] = benchmark::Counter(static_cast<double>(kBlock) * static_cast<double>(State.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SecondOrderFloor)->Unit(benchmark::kMicrosecond);

// Args: kind, tier (0 plain, 4 fused).
void BM_Loop(benchmark::State &State)
{
    const int iKind = static_cast<int>(State.range(0));
    const auto eTier = static_cast<eDSPTier>(State.range(1));
    if (!dsp_tier_executable(eTier))
    {
        State.SkipWithError("tier not executable here");
        return;
    }
    const long lRate = (iKind == 3 || iKind == 4) ? 11289600 : 2822400;
    clDeltaSigma D;
    D.Initialize(lRate, lRate, clDeltaSigma::OVERSAMPLER_POLY_SINC, static_cast<clDeltaSigma::Modulator_e>(iKind),
        clDeltaSigma::INTEGRATOR_IIR, nullptr);
    D.SetKernelTier(eTier);
    const auto In = Signal(kBlock, static_cast<double>(lRate));
    std::vector<uint8_t> Out(kBlock / 8);
    for (auto _ : State)
        benchmark::DoNotOptimize(D.Modulate(Out.data(), kBlock / 8, In.data(), kBlock, nullptr));
    State.counters["ns/sample"] = benchmark::Counter(static_cast<double>(kBlock) * static_cast<double>(State.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Loop)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 4}})->Unit(benchmark::kMicrosecond);

// Args: DSD multiple (1, 2, 4, 8), channels, pipelined, kind, oversampler.
void BM_Modulator(benchmark::State &State)
{
    const long lMultiple = State.range(0);
    const long lChannels = State.range(1);
    const bool bPipelined = State.range(2) != 0;
    const auto eMod = static_cast<clDeltaSigma::Modulator_e>(State.range(3));
    const auto eOs = static_cast<clDeltaSigma::Oversampler_e>(State.range(4));
    const long lOutRate = 2822400 * lMultiple;
    std::vector<std::unique_ptr<clVorlentaDeltaSigma>> Channels;
    for (long c = 0; c < lChannels; c++)
    {
        Channels.push_back(std::make_unique<clVorlentaDeltaSigma>());
        Channels.back()->Initialize(44100, lOutRate, eOs, eMod, clDeltaSigma::INTEGRATOR_IIR,
            c == 0 ? nullptr : Channels.front().get());
    }
    const long lIn = 4096;
    const long lBlocks = 11;   // about one second of audio a round
    const auto In = Signal(lIn * lBlocks, 44100.0);
    const long lOutSize = Channels.front()->GetOutputSize(lIn);
    std::vector<std::vector<uint8_t>> Out(static_cast<size_t>(lChannels), std::vector<uint8_t>(static_cast<size_t>(lOutSize)));
    for (auto _ : State)
    {
        std::vector<std::thread> Workers;
        for (long c = 0; c < lChannels; c++)
            Workers.emplace_back([&, c] {
                clDeltaSigma &D = *Channels[static_cast<size_t>(c)];
                uint8_t *pOut = Out[static_cast<size_t>(c)].data();
                for (long b = 0; b < lBlocks; b++)
                {
                    const double *pIn = In.data() + b * lIn;
                    if (bPipelined)
                        D.ProcessPipelined(pOut, lOutSize, pIn, lIn, nullptr);
                    else
                        D.Process(pOut, lOutSize, pIn, lIn, nullptr);
                }
            });
        for (auto &t : Workers)
            t.join();
    }
    const double dAudioSeconds = static_cast<double>(lIn * lBlocks) / 44100.0;
    State.counters["RTF"] = benchmark::Counter(dAudioSeconds * static_cast<double>(State.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Modulator)
    ->ArgsProduct({{1, 2, 4, 8}, {2, 6}, {0, 1}, {clDeltaSigma::MODULATOR_ASDM7}, {clDeltaSigma::OVERSAMPLER_POLY_SINC}})
    ->ArgsProduct({{4}, {2}, {0, 1}, {clDeltaSigma::MODULATOR_ASDM7, clDeltaSigma::MODULATOR_DSD7},
        {clDeltaSigma::OVERSAMPLER_POLY_SINC_2S, clDeltaSigma::OVERSAMPLER_POLY_SINC_SHORT_2S}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
