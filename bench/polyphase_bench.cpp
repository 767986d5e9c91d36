// The polyphase resampler against libsoxr (SOXR_VHQ) and libsamplerate
// (SRC_SINC_BEST_QUALITY), side by side in one run: output samples per second
// per channel for the poly-sinc designs the player offers (filters 6, 7, 8, 9,
// 13, 14, 15, 18), double precision, every instruction-set copy, at 44.1 -> 48,
// 44.1 -> 192, 44.1 -> 352.8, 44.1 -> 705.6 and 96 -> 44.1 kHz. All three
// convert the same noise in blocks of 4096 input frames.
//
// Also measured: the multiply-accumulates per second of whole calls (the
// schedule and the work vector included) against the core's peak rate on the
// same tier (a tight loop of independent multiply-adds, fused where the tier
// fuses, measured again right after each run), and the design (set-up) time
// of every prototype. A summary table with the ratios follows the run; pin
// the program to one core (taskset) for steady figures.
//
//   taskset -c 7 polyphase_bench --benchmark_filter='poly/44100-48000' --benchmark_repetitions=3
//
// --summary [--rounds=N] [--tier=name] [--pairs=44100-48000,...]
// [--filters=6,...] prints one table instead, on the
// dispatched tier (or the one named): for every rate pair and design our time
// divided by libsoxr VHQ's for the same input, and the share of the tier's
// multiply-add peak reached by the filtering loop alone and by whole calls
// (counting K useful taps an output, and for the loop also every multiply-add
// it issues, zeros included), the ratio to libsoxr at 100% of the peak,
// ours, libsoxr's and the peak loop measured in alternating rounds (the best
// round of each, in processor time of the thread).
//
//   taskset -c 7 polyphase_bench --summary
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/core/CpuTier.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"
#include "dsp/rate/PolyphaseKernels.h"

namespace
{

constexpr long kBlock = 4096;
constexpr long kInput = 16 * kBlock;

struct stPair
{
    long lIn, lOut;
};
const stPair aPairs[] = {{44100, 48000}, {44100, 88200}, {44100, 176400}, {44100, 192000}, {44100, 352800}, {44100, 705600}, {96000, 44100}};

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

const int aiFilters[] = {6, 7, 8, 9, 13, 14, 15, 18};

bool CanServe(int iFilter, long lIn, long lOut)
{
    switch (iFilter)
    {
    case 13:
        return clPolyphaseLanczos::CanConvert(lIn, lOut);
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
    case 13:
    {
        auto p = std::make_unique<clPolyphaseLanczos>();
        p->Initialize(lIn, lOut, static_cast<uint16_t>(23));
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

// Seconds of this thread's processor time: other processes' time slices on
// a shared core do not count (their cache traffic still does).
double Now()
{
    timespec Ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Ts);
    return static_cast<double>(Ts.tv_sec) + 1e-9 * static_cast<double>(Ts.tv_nsec);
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
        const double t0 = Now();
        dSink = dSink + fnLoop(lTurns);
        const double dSec = Now() - t0;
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


// ---- the summary: paired rounds on one tier ----


std::string LoadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The best round: on a shared machine the others' time slices only ever add
// to a round, so the shortest is the closest to the code's own speed.
double Best(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// The steps of the engine's call with the filtering loop left out: the time
// of the loop is that of whole calls less this.
class clTimedPolyphase : public clPolyphase
{
public:
    using clPolyphase::clPolyphase;
    long Prepare(long lDstLen, const double *pdSrc, long lSrcLen)
    {
        double *dpWork = LoadWork(pdSrc, lSrcLen, lDstLen);
        const long lItems = CountOutputs(lDstLen, lSrcLen, bDecimation, "clTimedPolyphase::Prepare");
        FillSchedule(dpWork, lItems);
        AdvancePhase(lItems, lSrcLen);
        KeepHistory(dpWork + lSrcLen);
        return lItems;
    }
    // Multiply-adds the loop issues per output, zeros included: the lanes of
    // the interleaved blocks over the whole block length (lag zeros, and the
    // empty lanes of the vectors of a last short block), or the row rounded
    // up to whole vectors of iWidth doubles (the lag steps of the older tiles
    // left out, so a lower bound there). The columns that reach outside a
    // call are not counted: under one lane in a thousand at these block sizes.
    double IssuedTaps(long lWidth) const
    {
        if (dpBlocks != nullptr && lSuper > 0)
        {
            const long lFull = stPolyphaseLayout::kBlockLanes;
            const long lRest = lSuper % lFull;
            const long lLanes = lSuper / lFull * lFull + (lRest + lWidth - 1) / lWidth * lWidth;
            return static_cast<double>(lLanes * lBlockLen) / static_cast<double>(lSuper);
        }
        return static_cast<double>((lPhaseLength + lWidth - 1) / lWidth * lWidth);
    }
};

long VectorWidth(eDSPTier eTier)
{
    switch (eTier)
    {
    case eDSPTier::AVX512:
        return 8;
    case eDSPTier::AVX:
    case eDSPTier::AVX2:
        return 4;
    default:
        return 2;
    }
}

struct stRaceRow
{
    int iFilter;
    // The form: direct sum, or frames (of size lFrames, 0: the engine's choice).
    bool bFrames = false;
    long lFrames = 0;
    long lTaps = 0;
    std::unique_ptr<clTimedPolyphase> pPoly;
    // Seconds of whole calls, of the calls without the filtering loop, of
    // libsoxr, and the peak rate, per round.
    std::vector<double> vOurs, vFilter, vSoxr, vPeak;
    long lOutputs = 0;
};

// One pass of the whole input in the engine's blocks: seconds of the whole
// calls, or (bPrepareOnly) of everything but the filtering loop.
double PassOurs(stRaceRow &Row, std::vector<double> &vY, bool bPrepareOnly = false)
{
    const std::vector<double> &vX = Input();
    long lOutputs = 0;
    const long lDstLen = static_cast<long>(vY.size());
    const double t0 = Now();
    for (long lPos = 0; lPos < kInput; lPos += kBlock)
        lOutputs += bPrepareOnly ? Row.pPoly->Prepare(lDstLen, vX.data() + lPos, kBlock)
                                 : Row.pPoly->Process(vY.data(), lDstLen, vX.data() + lPos, kBlock);
    const double dSec = Now() - t0;
    Row.lOutputs = lOutputs;
    benchmark::DoNotOptimize(vY.data());
    return dSec;
}

double PassSoxr(soxr_t pSoxr, std::vector<double> &vY)
{
    const std::vector<double> &vX = Input();
    const double t0 = Now();
    for (long lPos = 0; lPos < kInput; lPos += kBlock)
    {
        size_t sizeDone = 0;
        soxr_process(pSoxr, vX.data() + lPos, kBlock, nullptr, vY.data(), vY.size(), &sizeDone);
    }
    benchmark::DoNotOptimize(vY.data());
    return Now() - t0;
}

int RunSummary(int argc, char **argv)
{
    bool bSummary = false;
    int iRounds = 9;
    std::string strPairs;
    std::string strFilters;
    std::string strForms = ",direct,engine,";
    long lFrameSize = 0;
    eDSPTier eTier = dsp_active_tier();
    for (int i = 1; i < argc; i++)
    {
        const std::string strArg = argv[i];
        if (strArg == "--summary")
            bSummary = true;
        else if (strArg.rfind("--rounds=", 0) == 0)
            iRounds = std::max(1, std::atoi(strArg.c_str() + 9));
        else if (strArg.rfind("--pairs=", 0) == 0)
            strPairs = "," + strArg.substr(8) + ",";
        else if (strArg.rfind("--filters=", 0) == 0)
            strFilters = "," + strArg.substr(10) + ",";
        else if (strArg.rfind("--forms=", 0) == 0)
            strForms = "," + strArg.substr(8) + ",";
        else if (strArg.rfind("--frame-size=", 0) == 0)
            lFrameSize = std::atol(strArg.c_str() + 13);
        else if (strArg.rfind("--tier=", 0) == 0)
        {
            bool bKnown = false;
            for (int t = 0; t < static_cast<int>(eDSPTier::Count); t++)
                if (strArg.substr(7) == dsp_tier_name(static_cast<eDSPTier>(t)))
                {
                    eTier = static_cast<eDSPTier>(t);
                    bKnown = true;
                }
            if (!bKnown || !dsp_tier_executable(eTier))
            {
                std::fprintf(stderr, "polyphase_bench: tier %s unknown or not executable here\n", strArg.c_str() + 7);
                return 1;
            }
        }
    }
    if (!bSummary)
        return -1;
    std::printf("# poly-sinc designs against libsoxr VHQ, double, blocks of %ld frames; tier %s (dispatched: %s);"
                " load before: %s\n",
        kBlock, dsp_tier_name(eTier), dsp_tier_name(dsp_active_tier()), LoadAverage().c_str());
    std::printf("# time ratio: ours / libsoxr for the same input (below 1: faster); share of the tier's multiply-add"
                " peak (loop of independent FMAs in the same rounds) by the filtering loop alone and by whole calls,"
                " counting K useful taps an output, and by the loop counting the multiply-adds it issues (issued"
                " taps an output, zeros included); at peak/soxr: the time of K taps an output at 100%% of the"
                " peak over libsoxr's (the ratio the direct sum cannot beat on this core)\n");
    std::printf("# form: direct (the direct sum), or the engine's choice (frames of an FFT length N where they cost"
                " less: fft N, its added latency in input samples beside it; loop columns then blank)\n");
    std::printf("%-14s %6s %-16s %5s %7s %10s %10s %11s %12s %12s %13s %13s\n", "pair", "filter", "form", "taps",
        "issued", "ours ms", "soxr ms", "ours/soxr", "loop %peak", "call %peak", "issued %peak", "peak/soxr");
    const auto Listed = [](const std::string &strList, const std::string &strItem) {
        return strList.empty() || strList.find("," + strItem + ",") != std::string::npos;
    };
    for (const stPair &Pair : aPairs)
    {
        if (!Listed(strPairs, PairName(Pair)))
            continue;
        const soxr_io_spec_t IoSpec = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t QSpec = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_t pSoxr = soxr_create(static_cast<double>(Pair.lIn), static_cast<double>(Pair.lOut), 1, nullptr,
            &IoSpec, &QSpec, nullptr);
        std::vector<double> vY(2 * (kBlock * Pair.lOut / Pair.lIn) + 64);
        std::vector<stRaceRow> vRows;
        for (int iFilter : aiFilters)
        {
            if (!CanServe(iFilter, Pair.lIn, Pair.lOut) || !Listed(strFilters, std::to_string(iFilter)))
                continue;
            auto pDesign = MakeDesign(iFilter, Pair.lIn, Pair.lOut);
            for (const char *pszForm : {"direct", "engine"})
            {
                if (!Listed(strForms, pszForm))
                    continue;
                stRaceRow Row;
                Row.iFilter = iFilter;
                Row.pPoly = std::make_unique<clTimedPolyphase>(eTier);
                if (std::string(pszForm) == "engine")
                    Row.pPoly->SetFastConvolution(true, lFrameSize);
                Row.pPoly->Initialize(*pDesign);
                Row.bFrames = Row.pPoly->IsFastConvolution();
                if (std::string(pszForm) == "engine" && !Row.bFrames && Listed(strForms, "direct"))
                    continue;
                Row.lTaps = pDesign->GetPhaseLength();
                Row.lFrames = Row.bFrames ? Row.pPoly->GetDelay() - Row.lTaps : 0;
                vRows.push_back(std::move(Row));
            }
        }
        // A warm-up pass of each, then rounds in which every design runs right
        // beside libsoxr and the peak loop.
        PassSoxr(pSoxr, vY);
        for (auto &Row : vRows)
            PassOurs(Row, vY);
        for (int r = 0; r < iRounds; r++)
            for (auto &Row : vRows)
            {
                Row.vSoxr.push_back(PassSoxr(pSoxr, vY));
                Row.vOurs.push_back(PassOurs(Row, vY));
                Row.vFilter.push_back(Row.bFrames ? 0.0 : PassOurs(Row, vY, true));
                Row.vPeak.push_back(MeasurePeak(eTier, 300000));
            }
        soxr_delete(pSoxr);
        for (auto &Row : vRows)
        {
            const double dOurs = Best(Row.vOurs);
            const double dSoxr = Best(Row.vSoxr);
            const double dPeak = *std::max_element(Row.vPeak.begin(), Row.vPeak.end());
            const double dMacs = static_cast<double>(Row.lOutputs) * static_cast<double>(Row.lTaps);
            const double dIssued = Row.pPoly->IssuedTaps(VectorWidth(eTier));
            const double dLoop = dOurs - Best(Row.vFilter);
            const std::string strForm = Row.bFrames
                ? "fft " + std::to_string(Row.lFrames + Row.lTaps - 1) + " +" +
                      std::to_string(Row.lFrames)
                : "direct";
            if (Row.bFrames)
                std::printf("%-14s %6d %-16s %5ld %7s %10.3f %10.3f %11.2f %12s %11.1f%% %13s %13.2f\n",
                    PairName(Pair).c_str(), Row.iFilter, strForm.c_str(), Row.lTaps, "-", dOurs * 1e3, dSoxr * 1e3,
                    dOurs / dSoxr, "-", 100.0 * dMacs / dOurs / dPeak, "-", dMacs / dPeak / dSoxr);
            else
                std::printf("%-14s %6d %-16s %5ld %7.1f %10.3f %10.3f %11.2f %11.1f%% %11.1f%% %12.1f%% %13.2f\n",
                    PairName(Pair).c_str(), Row.iFilter, strForm.c_str(), Row.lTaps, dIssued, dOurs * 1e3,
                    dSoxr * 1e3, dOurs / dSoxr, 100.0 * dMacs / dLoop / dPeak, 100.0 * dMacs / dOurs / dPeak,
                    100.0 * static_cast<double>(Row.lOutputs) * dIssued / dLoop / dPeak, dMacs / dPeak / dSoxr);
            std::fflush(stdout);
        }
    }
    std::printf("# load after: %s\n", LoadAverage().c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const int iSummary = RunSummary(argc, argv);
    if (iSummary >= 0)
        return iSummary;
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
