// The GPU classes against their processor classes, block by block as the
// engine drives them: a 65536-tap convolution (overlap-save), polyphase
// 44.1 -> 192 kHz and the closed-form interpolator x8 (normal mode), one
// channel each. Without a usable CUDA device only the processor classes run,
// and the program says why.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "dsp/filter/Filter.h"
#include "dsp/gpu/ClosedInterpolatorCuda.h"
#include "dsp/gpu/FilterCuda.h"
#include "dsp/gpu/GpuDevice.h"
#include "dsp/gpu/PolyphaseCuda.h"
#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"

namespace
{

constexpr long kBlock = 16384;

// The fixed seed gives the processor and GPU variants identical data. Two calls also start alike:
// the 16384 input samples equal the beginning of the 65536-tap impulse.
std::vector<double> Noise(size_t sizeCount)
{
    std::mt19937 Gen(1);
    std::uniform_real_distribution<double> Dist(-0.5, 0.5);
    std::vector<double> v(sizeCount);
    for (double &x : v)
        x = Dist(Gen);
    return v;
}

// Filter must offer the InitializeImpulse, Put and Get calls of clFilter; the same body then
// measures either class.
template <typename Filter>
void Convolution(benchmark::State &State)
{
    Filter F;
    const std::vector<double> vImpulse = Noise(65536);
    F.InitializeImpulse(vImpulse.data(), static_cast<long>(vImpulse.size()), clFilter::CONVOLUTION_OVERLAP_SAVE);
    const std::vector<double> vIn = Noise(kBlock);
    std::vector<double> vOut(kBlock);
    for (auto _ : State)
    {
        F.Put(vIn.data(), kBlock);
        // Drains until Get returns false instead of assuming one block out per block in, so
        // finished output does not pile up between iterations.
        while (F.Get(vOut.data(), kBlock))
            benchmark::DoNotOptimize(vOut.data());
    }
    State.SetItemsProcessed(State.iterations() * kBlock);
}

template <typename Poly>
void Polyphase(benchmark::State &State)
{
    clPolyphaseDesign Design;
    Design.Initialize(44100, 192000, false, false);
    Poly P;
    P.Initialize(Design);
    const std::vector<double> vIn = Noise(kBlock);
    // Multiplying first keeps the fraction until the end: 16384 * 192000 / 44100 = 71331 after
    // truncation, plus 2 for rounding, makes 71333. The product, 3,145,728,000, exceeds 32 signed
    // bits and needs a 64-bit long.
    std::vector<double> vOut(kBlock * 192000 / 44100 + 2);
    for (auto _ : State)
        benchmark::DoNotOptimize(P.Process(vOut.data(), static_cast<long>(vOut.size()), vIn.data(), kBlock));
    State.SetItemsProcessed(State.iterations() * kBlock);
}

template <typename Closed>
void ClosedForm(benchmark::State &State)
{
    Closed C;
    C.Initialize(8, kBlock, true);
    const std::vector<double> vIn = Noise(kBlock);
    // Factor 8 on 16384 samples gives 131072 outputs per call, the same capacity that is passed to
    // Process.
    std::vector<double> vOut(8 * kBlock);
    for (auto _ : State)
        benchmark::DoNotOptimize(C.Process(vOut.data(), 8 * kBlock, vIn.data(), kBlock));
    State.SetItemsProcessed(State.iterations() * kBlock);
}

}  // namespace

int main(int argc, char **argv)
{
    // The final 0 keeps a value already set in the environment, so the user's choice wins. The
    // call stands before the device selection.
    setenv("DSP_USE_CUDA", "1", 0);
    benchmark::RegisterBenchmark("Convolution/processor", Convolution<clFilter>);
    benchmark::RegisterBenchmark("Polyphase/processor", Polyphase<clPolyphase>);
    benchmark::RegisterBenchmark("ClosedForm/processor", ClosedForm<clClosedInterpolator>);
    // Registration happens at run time because the GPU entries depend on this result; that is why
    // the program has its own main.
    if (cuda_select_device() >= 0)
    {
        benchmark::RegisterBenchmark("Convolution/gpu", Convolution<clFilterCuda>);
        benchmark::RegisterBenchmark("Polyphase/gpu", Polyphase<clPolyphaseCuda>);
        benchmark::RegisterBenchmark("ClosedForm/gpu", ClosedForm<clClosedInterpolatorCuda>);
    }
    else
    {
        int iCount = 0;
        std::string strWhy;
        // Called here for the reason text alone; the count is not used.
        gpu_device_layer().Probe(iCount, strWhy);
        std::printf("No usable CUDA device (%s): only the processor classes run.\n", strWhy.c_str());
    }
    // Both groups must be registered before RunSpecifiedBenchmarks, which runs what it finds
    // registered.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
