// The polyphase resampler against libsoxr (SOXR_VHQ) and libsamplerate
// (SRC_SINC_BEST_QUALITY), side by side in one run: output samples per second
// per channel for the poly-sinc designs the player offers (filters 6, 7, 8, 9,
// 14, 15, 18), double precision, every instruction-set copy, at 44.1 -> 48,
// 44.1 -> 352.8, 44.1 -> 705.6 and 96 -> 44.1 kHz. All three convert the same
// noise in blocks of 4096 input frames.
//
// Also measured: the multiply-accumulates per second of whole calls (the
// schedule and the work vector included) against the core's peak rate on the
// same tier (a tight loop of independent multiply-adds, fused where the tier
// fuses, measured again right after each run), and the design (set-up) time
// of every prototype. A summary table with the ratios follows the run; pin
// the program to one core (taskset) for steady figures.
//
//   taskset -c 7 polyphase_bench --benchmark_filter='poly/44100-48000' --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/core/CpuTier.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"

namespace
{

constexpr long kBlock = 4096;
constexpr long kInput = 16 * kBlock;

struct stPair
{
    long lIn, lOut;
};
const stPair aPairs[] = {{44100, 48000}, {44100, 352800}, {44100, 705600}, {96000, 44100}};

std::string PairName(const stPair &Pair) { return std::to_string(Pair.lIn) + "-" + std::to_string(Pair.lOut); }

const std::vector<double> &Input()
{
    static const std::vector<double> v = [] {
        std::mt19937 Rng(1);
        std::uniform_real_distribution<double> Dist(-0.5, 0.5);
        std::vector<double> vX(kInput);
        for (auto &x : vX)
            x = Dist(Rng);
        return vX;
    }();
    return v;
}

// ---- the engine's poly-sinc designs by filter number ----

const int aiFilters[] = {6, 7, 8, 9, 14, 15, 18};

bool CanServe(int iFilter, long lIn, long lOut)
{
    switch (iFilter)
    {
    case 15:
        return clPolyphaseExt::CanConvert(lIn, lOut);
    case 18:
        return clPolyphaseMQA::CanConvert(lIn, lOut);
    default:
        return clPolyphaseDesign::CanConvert(lIn, lOut);
    }
}

std::unique_ptr<clPolyphaseDesign> MakeDesign(int iFilter, long lIn, long lOut)
{
    switch (iFilter)
    {
    case 6:
    case 7:
    case 8:
    case 9:
    {
        auto p = std::make_unique<clPolyphaseDesign>();
        p->Initialize(lIn, lOut, iFilter >= 8, iFilter == 7 || iFilter == 9);
        return p;
    }
    case 14:
    {
        auto p = std::make_unique<clPolyphaseHalfband>();
        p->Initialize(lIn, lOut, 7.0);
        return p;
    }
    case 15:
    {
        auto p = std::make_unique<clPolyphaseExt>();
        p->Initialize(lIn, lOut);
        return p;
    }
    default:
    {
        auto p = std::make_unique<clPolyphaseMQA>();
        p->Initialize(lIn, lOut);
        return p;
    }
    }
}

// ---- peak multiply-add rate of one core, per tier ----

constexpr int kChains = 12;

// kChains independent multiply-add chains; the body is the same for every
// tier, only the vector type and the operations differ (each function must
// carry its tier's target so the intrinsics inline).
#define VLT_PEAK_BODY(V, SET, MAC, LOW)                                                                              \
    V aAcc[kChains];                                                                                                 \
    _Pragma("GCC unroll 16") for (int i = 0; i < kChains; i++)                                                       \
        aAcc[i] = SET(1.0 + i * 1e-3);                                                                               \
    const V vMul = SET(0.9999999);                                                                                   \
    const V vAdd = SET(1e-7);                                                                                        \
    for (long t = 0; t < lTurns; t++)                                                                                \
    {                                                                                                                \
        _Pragma("GCC unroll 16") for (int i = 0; i < kChains; i++)                                                   \
            aAcc[i] = MAC(aAcc[i], vMul, vAdd);                                                                      \
    }                                                                                                                \
    double dSum = 0.0;                                                                                               \
    for (int i = 0; i < kChains; i++)                                                                                \
        dSum += LOW(aAcc[i]);                                                                                        \
    return dSum;

#define VLT_SSE_MAC(a, m, c) _mm_add_pd(_mm_mul_pd(a, m), c)
#define VLT_AVX_MAC(a, m, c) _mm256_add_pd(_mm256_mul_pd(a, m), c)

__attribute__((noinline)) double PeakSSE2(long lTurns)
{
    VLT_PEAK_BODY(__m128d, _mm_set1_pd, VLT_SSE_MAC, _mm_cvtsd_f64)
}

__attribute__((target("avx"), noinline)) double PeakAVX(long lTurns)
{
    VLT_PEAK_BODY(__m256d, _mm256_set1_pd, VLT_AVX_MAC, _mm256_cvtsd_f64)
}

__attribute__((target("avx2,fma"), noinline)) double PeakAVX2(long lTurns)
{
    VLT_PEAK_BODY(__m256d, _mm256_set1_pd, _mm256_fmadd_pd, _mm256_cvtsd_f64)
}

__attribute__((target("avx512f"), noinline)) double PeakAVX512(long lTurns)
{
    VLT_PEAK_BODY(__m512d, _mm512_set1_pd, _mm512_fmadd_pd, _mm512_cvtsd_f64)
}

// Multiply-accumulates per second: best of several timed runs.
double MeasurePeak(eDSPTier eTier, long lTurns = 20000000)
{
    std::function<double(long)> fnLoop;
    int iLanes = 2;
    switch (eTier)
    {
    case eDSPTier::AVX:
        fnLoop = PeakAVX;
        iLanes = 4;
        break;
    case eDSPTier::AVX2:
        fnLoop = PeakAVX2;
        iLanes = 4;
        break;
    case eDSPTier::AVX512:
        fnLoop = PeakAVX512;
        iLanes = 8;
        break;
    default:
        fnLoop = PeakSSE2;
        break;
    }
    double dBest = 0.0;
    volatile double dSink = 0.0;
    for (int r = 0; r < 5; r++)
    {
        const auto t0 = std::chrono::steady_clock::now();
        dSink = dSink + fnLoop(lTurns);
        const double dSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        dBest = std::max(dBest, static_cast<double>(lTurns) * kChains * iLanes / dSec);
    }
    return dBest;
}

std::map<eDSPTier, double> mapPeak;

// ---- benchmarks ----

void BM_Poly(benchmark::State &State, int iFilter, stPair Pair, eDSPTier eTier)
{
    auto pDesign = MakeDesign(iFilter, Pair.lIn, Pair.lOut);
    clPolyphase Poly(eTier);
    Poly.Initialize(*pDesign);
    const std::vector<double> &vX = Input();
    std::vector<double> vY((kBlock * Pair.lOut + Pair.lIn - 1) / Pair.lIn);
    long lOutputs = 0;
    for (auto _ : State)
    {
        for (long lPos = 0; lPos < kInput; lPos += kBlock)
            lOutputs += Poly.Process(vY.data(), static_cast<long>(vY.size()), vX.data() + lPos, kBlock);
        benchmark::DoNotOptimize(vY.data());
    }
    const double dMacs = static_cast<double>(lOutputs) * static_cast<double>(Poly.GetDelay());
    // The peak again right after the run: clock and neighbours change
    // during a long run, the share is taken against the same moment.
    State.counters["peak"] = MeasurePeak(eTier, 2000000);
    State.counters["out/s"] = benchmark::Counter(static_cast<double>(lOutputs), benchmark::Counter::kIsRate);
    State.counters["MAC/s"] = benchmark::Counter(dMacs, benchmark::Counter::kIsRate);
    State.counters["taps"] = static_cast<double>(Poly.GetDelay());
}

void BM_Soxr(benchmark::State &State, stPair Pair)
{
    const soxr_io_spec_t IoSpec = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t QSpec = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t Error = nullptr;
    soxr_t pSoxr = soxr_create(static_cast<double>(Pair.lIn), static_cast<double>(Pair.lOut), 1, &Error, &IoSpec,
        &QSpec, nullptr);
    if (Error)
    {
        State.SkipWithError(Error);
        return;
    }
    const std::vector<double> &vX = Input();
    std::vector<double> vY(2 * (kBlock * Pair.lOut / Pair.lIn) + 64);
    long lOutputs = 0;
    for (auto _ : State)
    {
        for (long lPos = 0; lPos < kInput; lPos += kBlock)
        {
            size_t sizeDone = 0;
            soxr_process(pSoxr, vX.data() + lPos, kBlock, nullptr, vY.data(), vY.size(), &sizeDone);
            lOutputs += static_cast<long>(sizeDone);
        }
        benchmark::DoNotOptimize(vY.data());
    }
    soxr_delete(pSoxr);
    State.counters["out/s"] = benchmark::Counter(static_cast<double>(lOutputs), benchmark::Counter::kIsRate);
}

void BM_Src(benchmark::State &State, stPair Pair)
{
    int iError = 0;
    SRC_STATE *pSrc = src_new(SRC_SINC_BEST_QUALITY, 1, &iError);
    if (!pSrc)
    {
        State.SkipWithError(src_strerror(iError));
        return;
    }
    const std::vector<double> &vXd = Input();
    std::vector<float> vX(vXd.begin(), vXd.end());
    std::vector<float> vY(2 * (kBlock * Pair.lOut / Pair.lIn) + 64);
    long lOutputs = 0;
    for (auto _ : State)
    {
        for (long lPos = 0; lPos < kInput; lPos += kBlock)
        {
            SRC_DATA Data{};
            Data.data_in = vX.data() + lPos;
            Data.input_frames = kBlock;
            Data.data_out = vY.data();
            Data.output_frames = static_cast<long>(vY.size());
            Data.src_ratio = static_cast<double>(Pair.lOut) / static_cast<double>(Pair.lIn);
            // Everything that fits is consumed; what the converter keeps back
            // waits in its own buffer.
            while (Data.input_frames > 0)
            {
                src_process(pSrc, &Data);
                lOutputs += Data.output_frames_gen;
                Data.data_in += Data.input_frames_used;
                Data.input_frames -= Data.input_frames_used;
                if (Data.input_frames_used == 0 && Data.output_frames_gen == 0)
                    break;
            }
        }
        benchmark::DoNotOptimize(vY.data());
    }
    src_delete(pSrc);
    State.counters["out/s"] = benchmark::Counter(static_cast<double>(lOutputs), benchmark::Counter::kIsRate);
}

void BM_Design(benchmark::State &State, int iFilter, stPair Pair)
{
    long lTaps = 0;
    for (auto _ : State)
    {
        auto pDesign = MakeDesign(iFilter, Pair.lIn, Pair.lOut);
        lTaps = pDesign->GetLength();
        benchmark::DoNotOptimize(pDesign->GetCoeffs());
    }
    State.counters["N"] = static_cast<double>(lTaps);
}

// ---- summary ----

class clSummary : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &vRuns) override
    {
        ConsoleReporter::ReportRuns(vRuns);
        for (const Run &R : vRuns)
        {
            if (R.error_occurred || R.run_type != Run::RT_Iteration)
                continue;
            // Names without the "/iterations:N" that fixed counts append.
            std::string strName = R.benchmark_name();
            const size_t sizeCut = strName.find("/iterations:");
            if (sizeCut != std::string::npos)
                strName.erase(sizeCut);
            auto Get = [&](const char *psz) {
                auto it = R.counters.find(psz);
                return it == R.counters.end() ? 0.0 : it->second.value;
            };
            stEntry New;
            New.dOutRate = Get("out/s");
            New.dMacRate = Get("MAC/s");
            New.dTaps = Get("taps");
            New.dPeak = Get("peak");
            New.dMillis = R.GetAdjustedRealTime();   // every benchmark here reports in ms
            // With --benchmark_repetitions the best repetition counts (the
            // others met a busier machine): the highest share of the peak,
            // the highest rate, or the shortest set-up.
            auto it = mapRuns.find(strName);
            if (it == mapRuns.end() || New.Better(it->second))
                mapRuns[strName] = New;
        }
    }

    void PrintTable() const
    {
        std::printf("\nSummary: output samples/s per channel (M), MAC/s (G) and share of the tier's peak"
                    " (measured right after each run)\n");
        for (const stPair &Pair : aPairs)
        {
            const std::string strPair = PairName(Pair);
            const double dSoxr = Value("soxr/" + strPair);
            const double dSrc = Value("lsr/" + strPair);
            std::printf("\n%s   soxr VHQ %.2f M/s   libsamplerate best %.2f M/s\n", strPair.c_str(), dSoxr / 1e6,
                dSrc / 1e6);
            std::printf("  filter taps |");
            for (int t = 0; t < static_cast<int>(eDSPTier::Count); t++)
                std::printf(" %-20s|", dsp_tier_name(static_cast<eDSPTier>(t)));
            std::printf(" best/soxr best/lsr\n");
            for (int iFilter : aiFilters)
            {
                if (!CanServe(iFilter, Pair.lIn, Pair.lOut))
                    continue;
                double dBest = 0.0;
                double dTaps = 0.0;
                std::printf("  %6d", iFilter);
                std::string strRow;
                for (int t = 0; t < static_cast<int>(eDSPTier::Count); t++)
                {
                    const auto eTier = static_cast<eDSPTier>(t);
                    auto it = mapRuns.find(PolyName(iFilter, Pair, eTier));
                    char acCell[64];
                    if (it == mapRuns.end())
                        std::snprintf(acCell, sizeof(acCell), " %-20s|", "-");
                    else
                    {
                        dTaps = it->second.dTaps;
                        dBest = std::max(dBest, it->second.dOutRate);
                        const double dPeak = it->second.dPeak > 0.0 ? it->second.dPeak
                                                                    : (mapPeak.count(eTier) ? mapPeak.at(eTier) : 0.0);
                        std::snprintf(acCell, sizeof(acCell), " %5.1fM %5.2fG %3.0f%%  |", it->second.dOutRate / 1e6,
                            it->second.dMacRate / 1e9, dPeak > 0 ? 100.0 * it->second.dMacRate / dPeak : 0.0);
                    }
                    strRow += acCell;
                }
                std::printf(" %4.0f |%s %8.2f %8.2f\n", dTaps, strRow.c_str(), dSoxr > 0 ? dBest / dSoxr : 0.0,
                    dSrc > 0 ? dBest / dSrc : 0.0);
            }
        }
        std::printf("\nDesign (set-up) time\n");
        for (const stPair &Pair : aPairs)
            for (int iFilter : aiFilters)
            {
                auto it = mapRuns.find("design/" + PairName(Pair) + "/f" + std::to_string(iFilter));
                if (it != mapRuns.end())
                    std::printf("  %-16s filter %2d  %9.1f ms\n", PairName(Pair).c_str(), iFilter,
                        it->second.dMillis);
            }
        for (const auto &Entry : mapRuns)
            if (Entry.first.rfind("design/largest", 0) == 0)
                std::printf("  %-30s %9.1f ms\n", Entry.first.c_str(), Entry.second.dMillis);
    }

    static std::string PolyName(int iFilter, const stPair &Pair, eDSPTier eTier)
    {
        return "poly/" + PairName(Pair) + "/f" + std::to_string(iFilter) + "/" + dsp_tier_name(eTier);
    }

private:
    struct stEntry
    {
        double dOutRate = 0.0, dMacRate = 0.0, dTaps = 0.0, dMillis = 0.0, dPeak = 0.0;
        bool Better(const stEntry &Old) const
        {
            if (dPeak > 0.0 && Old.dPeak > 0.0)
                return dMacRate / dPeak > Old.dMacRate / Old.dPeak;
            if (dOutRate > 0.0 || Old.dOutRate > 0.0)
                return dOutRate > Old.dOutRate;
            return dMillis < Old.dMillis;
        }
    };
    double Value(const std::string &strName) const
    {
        auto it = mapRuns.find(strName);
        return it == mapRuns.end() ? 0.0 : it->second.dOutRate;
    }
    std::map<std::string, stEntry> mapRuns;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::printf("Peak multiply-add rate of one core (independent chains):\n");
    for (int t = 0; t < static_cast<int>(eDSPTier::Count); t++)
    {
        const auto eTier = static_cast<eDSPTier>(t);
        if (!dsp_tier_executable(eTier))
            continue;
        mapPeak[eTier] = MeasurePeak(eTier);
        std::printf("  %-8s %7.2f GMAC/s%s\n", dsp_tier_name(eTier), mapPeak[eTier] / 1e9,
            (eTier == eDSPTier::AVX2 || eTier == eDSPTier::AVX512) ? " (fused)" : " (multiply + add)");
    }
    for (const stPair &Pair : aPairs)
    {
        for (int iFilter : aiFilters)
        {
            if (!CanServe(iFilter, Pair.lIn, Pair.lOut))
                continue;
            for (int t = 0; t < static_cast<int>(eDSPTier::Count); t++)
            {
                const auto eTier = static_cast<eDSPTier>(t);
                if (!dsp_tier_executable(eTier) || eTier == eDSPTier::SSE42)   // sse42 runs the sse41 copy
                    continue;
                benchmark::RegisterBenchmark(clSummary::PolyName(iFilter, Pair, eTier).c_str(), BM_Poly, iFilter,
                    Pair, eTier)
                    ->Unit(benchmark::kMillisecond);
            }
        }
        benchmark::RegisterBenchmark(("soxr/" + PairName(Pair)).c_str(), BM_Soxr, Pair)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("lsr/" + PairName(Pair)).c_str(), BM_Src, Pair)->Unit(benchmark::kMillisecond);
    }
    for (const stPair &Pair : aPairs)
        for (int iFilter : aiFilters)
            if (CanServe(iFilter, Pair.lIn, Pair.lOut))
                benchmark::RegisterBenchmark(("design/" + PairName(Pair) + "/f" + std::to_string(iFilter)).c_str(),
                    BM_Design, iFilter, Pair)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(2);
    // The largest prototypes the player builds: minimum phase from 44.1 to
    // 384 and 768 kHz (1280 and 5120 phases), and the halfband from 96 to
    // 44.1 kHz.
    benchmark::RegisterBenchmark("design/largest/mp-44100-384000", BM_Design, 7, stPair{44100, 384000})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("design/largest/mp-44100-768000", BM_Design, 7, stPair{44100, 768000})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("design/largest/sinc-44100-384000", BM_Design, 6, stPair{44100, 384000})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    clSummary Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintTable();
    benchmark::Shutdown();
    return 0;
}
