// Filter design and filtering of clDSPOp: long Dolph-Chebyshev and Kaiser
// windows (the polyphase prototypes' design time at track start), FIR
// filtering and decimation per instruction-set copy, IIR and biquad cascades.
// A plain scalar FIR loop runs beside the object's copies as the reference.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/core/CpuTier.h"
#include "dsp/core/DSPOp.h"

namespace
{

// Linear congruential generator with a fixed start value, so each run and each tier filters the
// same samples. The unsigned product wraps modulo 2^32, which the division by 4294967296 relies on
// to keep values in [-0.5, 0.5): the first state is 87628868, giving about -0.4796.
std::vector<double> Noise(long lCount)
{
    std::vector<double> v(lCount);
    unsigned u = 12345u;
    for (auto &d : v)
    {
        u = u * 1664525u + 1013904223u;
        d = static_cast<double>(u) / 4294967296.0 - 0.5;
    }
    return v;
}

void BM_WinDolphChebyshev(benchmark::State &State)
{
    auto pOp = dspop_new();
    const long lCount = State.range(0);
    std::vector<double> v(lCount);
    for (auto _ : State)
    {
        // The whole window is computed again in each iteration, into a buffer allocated once. The
        // last argument is 2^-32, about 2.3e-10; the float benchmark passes 2^-24, about 6e-8, in
        // line with the 24-bit significand of a float.
        pOp->WinDolphChebyshev(v.data(), lCount, std::ldexp(1.0, -32));
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_WinDolphChebyshev)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WinDolphChebyshevFloat(benchmark::State &State)
{
    auto pOp = dspop_new();
    const long lCount = State.range(0);
    std::vector<float> v(lCount);
    for (auto _ : State)
    {
        pOp->WinDolphChebyshev(v.data(), lCount, std::ldexp(1.0f, -24));
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_WinDolphChebyshevFloat)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WinKaiser(benchmark::State &State)
{
    auto pOp = dspop_new();
    const long lCount = State.range(0);
    std::vector<double> v(lCount);
    for (auto _ : State)
    {
        pOp->WinKaiser(v.data(), lCount, 14.96454265);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_WinKaiser)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WinKaiserBessel(benchmark::State &State)
{
    auto pOp = dspop_new();
    const long lCount = State.range(0);
    std::vector<double> v(lCount);
    for (auto _ : State)
    {
        pOp->WinKaiserBessel(v.data(), lCount, 7.0);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_WinKaiserBessel)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr long kBlock = 4096;

// Arguments: taps, tier.
template <typename T>
void BM_FIRFilter(benchmark::State &State)
{
    const auto eTier = static_cast<eDSPTier>(State.range(1));
    // SkipWithError does not leave the function, so the return is what keeps dspop_new_tier from
    // being called for a tier this processor cannot execute.
    if (!dsp_tier_executable(eTier))
    {
        State.SkipWithError("tier not executable here");
        return;
    }
    auto pOp = dspop_new_tier(eTier);
    const long lTaps = State.range(0);
    // Design and noise conversion come before the loop, so the measured time is filtering alone.
    pOp->FIRDesign(lTaps, T(0.45), false);
    const auto vNoise = Noise(kBlock);
    // Noise delivers doubles; the iterator constructor converts them to T, so the float and double
    // runs start from the same signal up to rounding.
    std::vector<T> vIn(vNoise.begin(), vNoise.end()), vOut(kBlock);
    for (auto _ : State)
    {
        pOp->FIRFilter(vOut.data(), vIn.data(), kBlock);
        benchmark::DoNotOptimize(vOut.data());
    }
    State.SetItemsProcessed(State.iterations() * kBlock);
    State.SetLabel(dsp_tier_name(eTier));
}

template <typename T>
void BM_FIRDecimate2(benchmark::State &State)
{
    const auto eTier = static_cast<eDSPTier>(State.range(1));
    if (!dsp_tier_executable(eTier))
    {
        State.SkipWithError("tier not executable here");
        return;
    }
    auto pOp = dspop_new_tier(eTier);
    const long lTaps = State.range(0);
    pOp->FIRDesign(lTaps, T(0.45), false);
    const auto vNoise = Noise(kBlock);
    // Decimation by 2 turns the 4096 input samples into 2048 outputs, hence the half-size buffer.
    // A larger factor would need less room, a smaller one more.
    std::vector<T> vIn(vNoise.begin(), vNoise.end()), vOut(kBlock / 2);
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(pOp->FIRDecimate(vOut.data(), vIn.data(), 2, kBlock));
    }
    // Counting inputs rather than outputs keeps the rate directly comparable with BM_FIRFilter at
    // the same taps and tier.
    State.SetItemsProcessed(State.iterations() * kBlock);   // input samples
    State.SetLabel(dsp_tier_name(eTier));
}

// Registers 5 tap counts times 3 tiers, 15 runs per benchmark. The order inside Args must match
// range(0) for taps and range(1) for tier. Tiers are listed without asking the processor; the
// benchmarks skip those it cannot execute.
void FIRArgs(benchmark::internal::Benchmark *pBench)
{
    for (long lTaps : {37L, 127L, 255L, 511L, 1023L})
        for (eDSPTier eTier : {eDSPTier::Baseline, eDSPTier::AVX2, eDSPTier::AVX512})
            pBench->Args({lTaps, static_cast<long>(eTier)});
}
BENCHMARK(BM_FIRFilter<double>)->Apply(FIRArgs);
BENCHMARK(BM_FIRFilter<float>)->Apply(FIRArgs);
BENCHMARK(BM_FIRDecimate2<double>)->Apply(FIRArgs);
BENCHMARK(BM_FIRDecimate2<float>)->Apply(FIRArgs);

// The reference: the textbook loop over a linear history, double.
void BM_FIRPlainLoop(benchmark::State &State)
{
    const long lTaps = State.range(0);
    const auto vH = Noise(lTaps);
    const auto vIn = Noise(kBlock);
    // The first lTaps entries hold the end of the previous block, the remaining kBlock the new
    // one. With 37 taps there are 4133 entries and new sample 0 sits at index 37. The history is
    // zero on the first pass.
    std::vector<double> vHist(lTaps + kBlock), vOut(kBlock);
    for (auto _ : State)
    {
        std::copy(vIn.begin(), vIn.end(), vHist.begin() + lTaps);
        for (long n = 0; n < kBlock; n++)
        {
            double dSum = 0;
            // pX points at the newest sample and k walks back in time. The oldest index read is
            // lTaps + n - (lTaps - 1) = n + 1, so even n = 0 stays inside the buffer.
            const double *pX = vHist.data() + lTaps + n;
            for (long k = 0; k < lTaps; k++)
                dSum += vH[k] * pX[-k];
            vOut[n] = dSum;
        }
        // Carries the last lTaps samples to the front as history for the next pass; with 37 taps,
        // entries 4096 to 4132 move to 0 to 36. Without it, the first outputs of each block would
        // be computed from stale samples.
        std::copy(vHist.end() - lTaps, vHist.end(), vHist.begin());
        benchmark::DoNotOptimize(vOut.data());
    }
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_FIRPlainLoop)->Arg(37)->Arg(255)->Arg(1023);

void BM_IIROrder5(benchmark::State &State)
{
    auto pOp = dspop_new();
    // A 5th-order Butterworth lowpass at 0.2 Nyquist (b then a, a0 = 1).
    const double adCoeffs[] = {0.00021135, 0.00105675, 0.0021135, 0.0021135, 0.00105675, 0.00021135, 1.0,
        -3.61729, 5.31534, -3.93751, 1.47017, -0.22395};
    // The array holds 2 * (5 + 1) = 12 values, which has to agree with the order passed here. Both
    // halves sum to about 0.00676, so the gain at DC is one with the a values taken as denominator
    // coefficients.
    pOp->IIRInitialize(adCoeffs, 5);
    auto v = Noise(kBlock);
    for (auto _ : State)
    {
        pOp->IIRFilter(v.data(), kBlock);
        benchmark::DoNotOptimize(v.data());
    }
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_IIROrder5);

// Arguments: number of sections (one object each, as the cascades hold them).
template <typename T>
void BM_BiquadCascade(benchmark::State &State)
{
    const long lSections = State.range(0);
    std::vector<std::unique_ptr<clDSPOp>> vSections;
    // The first three add up to 0.27, and so does 1 - 1.143 + 0.413. Read as added feedback terms,
    // the last two therefore give unity gain at DC, the opposite sign convention to the a values
    // in BM_IIROrder5.
    const T atC[] = {T(0.0675), T(0.135), T(0.0675), T(1.143), T(-0.413)};
    for (long s = 0; s < lSections; s++)
    {
        vSections.push_back(dspop_new());
        vSections.back()->IIRInitializeBiquad(atC);
    }
    const auto vNoise = Noise(kBlock);
    std::vector<T> vIn(vNoise.begin(), vNoise.end()), vOut(kBlock);
    for (auto _ : State)
    {
        // The first section reads vIn and writes vOut, and the others work in place on vOut. vIn
        // is thus the same noise in each iteration. Section 0 is used unconditionally, so the
        // argument must be at least 1.
        vSections[0]->IIRFilterBiquad(vOut.data(), vIn.data(), kBlock);
        for (long s = 1; s < lSections; s++)
            vSections[s]->IIRFilterBiquad(vOut.data(), kBlock);
        benchmark::DoNotOptimize(vOut.data());
    }
    // Samples count once per block, not once per section, so the reported rate falls as the
    // cascade gets longer.
    State.SetItemsProcessed(State.iterations() * kBlock);
}
BENCHMARK(BM_BiquadCascade<double>)->Arg(1)->Arg(3)->Arg(6);
BENCHMARK(BM_BiquadCascade<float>)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
