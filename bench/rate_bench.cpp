// The multistage, sinc and polynomial resamplers (PCM filters IIR, FIR,
// asymFIR, minphaseFIR, FFT, sinc, polynomial-1 and polynomial-2) against
// libsoxr (VHQ and HQ) and libsamplerate (best and medium sinc) at 44.1 ->
// 176.4 kHz and 96 -> 48 kHz, one channel in blocks of 4096 input samples.
// After the timings a table gives each converter's speed beside its quality,
// measured by running sines through it: the level of a 1 kHz and a 20 kHz
// tone (passband), and the worst image (upsampling: tones of 1-20 kHz, images
// at k·44.1 kHz ± f) or alias (downsampling: tones of 26-46 kHz folding into
// 2-22 kHz) below the input tone.
//
//   taskset -c 2 rate_bench --benchmark_min_time=0.2
//
// --direct keeps the chains' stages as the chain plans them, without
// transform frames (the engine lets the FIR and FFT chains run as one
// composed stage of frames where cheaper). The quality columns are measured
// at the same stretch of every form's stream.
//
// --summary [--rounds=N] [--only=NAME] prints one table instead: each of the
// player's filters 1-5 and 10-12 at both pairs beside libsoxr VHQ, timed in
// alternating rounds in this process, as our time / libsoxr's (median of the
// rounds, in CPU time of the thread), with the dispatched tier and the load
// average. --only names one
// converter (name/pair as in the benchmark names): the table's one row, or
// without --summary that converter in a loop for three seconds, for a profiler.
//
//   taskset -c 2 rate_bench --summary
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/core/CpuTier.h"
#include "dsp/rate/Interpolator.h"
#include "dsp/rate/ReSampler.h"
#include "dsp/rate/RecMultiRate.h"

namespace
{

constexpr long kBlock = 4096;

struct stPair
{
    long lIn, lOut;
};
const stPair aPairs[] = {{44100, 176400}, {96000, 48000}};

std::string PairName(const stPair &P) { return std::to_string(P.lIn) + "-" + std::to_string(P.lOut); }

// One channel of a converter: takes input, appends every output it can give.
class clConverter
{
public:
    virtual ~clConverter() = default;
    virtual void Process(const double *pIn, long n, std::vector<double> &vOut) = 0;
    // Output samples of silence a form adds in front of the stream (frames).
    virtual long Delay() const { return 0; }
};

// Whether the chains may run FIR stages as transform frames, as the engine
// lets them (--direct: the direct sums only, the form before frames).
bool bChainFrames = true;

// The chains are driven as the engine drives them: Put a block, Get its
// share; while the chain is still filling, the share is refused (the engine
// plays zeros then).
template <class Chain>
class clChain : public clConverter
{
public:
    clChain(long lRatio, clRecStage_e eKind, long lLength, double dParam, long lUp, long lDown)
        : pChain(std::make_unique<Chain>()), lUp(lUp), lDown(lDown)
    {
        pChain->SetFastConvolution(bChainFrames);
        pChain->Initialize(lRatio, lLength, nullptr, eKind, 0.0, dParam);
        pChain->Reset();
    }
    void Process(const double *pIn, long n, std::vector<double> &vOut) override
    {
        pChain->Put(pIn, n);
        const long lShare = n * lUp / lDown;
        const size_t sizeOld = vOut.size();
        vOut.resize(sizeOld + static_cast<size_t>(lShare));
        if (!pChain->Get(vOut.data() + sizeOld, lShare))
            vOut.resize(sizeOld);
    }
    long Delay() const override { return pChain->GetFrameDelay(); }

private:
    std::unique_ptr<Chain> pChain;
    long lUp, lDown;
};

// The sinc and polynomial resamplers: Process writes up to ceil(n·R).
template <class Resampler>
class clDirect : public clConverter
{
public:
    template <typename... Args>
    explicit clDirect(double dRatio, Args... args) : dRatio(dRatio)
    {
        R.Initialize(args..., dRatio);
    }
    void Process(const double *pIn, long n, std::vector<double> &vOut) override
    {
        const size_t sizeOld = vOut.size();
        const long lRoom = static_cast<long>(std::ceil(n * dRatio));
        vOut.resize(sizeOld + static_cast<size_t>(lRoom));
        vOut.resize(sizeOld + static_cast<size_t>(R.Process(vOut.data() + sizeOld, lRoom, pIn, n)));
    }

private:
    Resampler R;
    double dRatio;
};

class clSoxr : public clConverter
{
public:
    clSoxr(const stPair &P, unsigned long ulRecipe)
    {
        const soxr_io_spec_t IoSpec = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t QSpec = soxr_quality_spec(ulRecipe, 0);
        soxr_error_t Error = nullptr;
        p = soxr_create(double(P.lIn), double(P.lOut), 1, &Error, &IoSpec, &QSpec, nullptr);
        dRatio = double(P.lOut) / double(P.lIn);
    }
    ~clSoxr() override { soxr_delete(p); }
    void Process(const double *pIn, long n, std::vector<double> &vOut) override
    {
        const size_t sizeOld = vOut.size();
        const size_t sizeRoom = static_cast<size_t>(std::ceil(n * dRatio)) + 64;
        vOut.resize(sizeOld + sizeRoom);
        size_t sizeDone = 0;
        soxr_process(p, pIn, static_cast<size_t>(n), nullptr, vOut.data() + sizeOld, sizeRoom, &sizeDone);
        vOut.resize(sizeOld + sizeDone);
    }

private:
    soxr_t p = nullptr;
    double dRatio = 1.0;
};

class clSrc : public clConverter
{
public:
    clSrc(const stPair &P, int iType)
    {
        int iError = 0;
        p = src_new(iType, 1, &iError);
        dRatio = double(P.lOut) / double(P.lIn);
    }
    ~clSrc() override { src_delete(p); }
    void Process(const double *pIn, long n, std::vector<double> &vOut) override
    {
        vIn.assign(pIn, pIn + n);
        vTmp.resize(static_cast<size_t>(std::ceil(n * dRatio)) + 64);
        SRC_DATA Data{};
        Data.data_in = vIn.data();
        Data.input_frames = n;
        Data.src_ratio = dRatio;
        while (Data.input_frames > 0)
        {
            Data.data_out = vTmp.data();
            Data.output_frames = static_cast<long>(vTmp.size());
            src_process(p, &Data);
            vOut.insert(vOut.end(), vTmp.begin(), vTmp.begin() + Data.output_frames_gen);
            Data.data_in += Data.input_frames_used;
            Data.input_frames -= Data.input_frames_used;
            if (Data.input_frames_used == 0 && Data.output_frames_gen == 0)
                break;
        }
    }

private:
    SRC_STATE *p = nullptr;
    double dRatio = 1.0;
    std::vector<float> vIn, vTmp;
};

struct stFilter
{
    const char *pszName;
    bool bUpOnly;
    std::function<std::unique_ptr<clConverter>(const stPair &)> Make;
};

template <clRecStage_e eKind>
std::unique_ptr<clConverter> MakeChain(const stPair &P, long lLength, double dParam)
{
    if (P.lOut > P.lIn)
        return std::make_unique<clChain<clRecInterpolator>>(P.lOut / P.lIn, eKind, lLength, dParam, P.lOut / P.lIn, 1);
    return std::make_unique<clChain<clRecDecimator>>(P.lIn / P.lOut, eKind, lLength, dParam, 1, P.lIn / P.lOut);
}

const std::vector<stFilter> &Filters()
{
    static const std::vector<stFilter> v = {
        {"IIR", false, [](const stPair &P) { return MakeChain<REC_STAGE_IIR>(P, 256, 0.0); }},
        {"FIR", false, [](const stPair &P) { return MakeChain<REC_STAGE_FIR>(P, 256, 0.0); }},
        {"asymFIR", false, [](const stPair &P) { return MakeChain<REC_STAGE_FIR_MINPHASE>(P, 256, 0.8); }},
        {"minphaseFIR", false, [](const stPair &P) { return MakeChain<REC_STAGE_FIR_MINPHASE>(P, 256, 0.0); }},
        {"FFT-512", false, [](const stPair &P) { return MakeChain<REC_STAGE_FFT>(P, 512, 0.0); }},
        {"FFT-16384", false, [](const stPair &P) { return MakeChain<REC_STAGE_FFT>(P, 16384, 0.0); }},
        {"sinc", false,
            [](const stPair &P) { return std::make_unique<clDirect<clReSampler>>(double(P.lOut) / double(P.lIn)); }},
        {"polynomial-1", true,
            [](const stPair &P) {
                return std::make_unique<clDirect<clInterpolator>>(double(P.lOut) / double(P.lIn),
                    clInterpolator::INTERP_COSINE);
            }},
        {"polynomial-2", true,
            [](const stPair &P) {
                return std::make_unique<clDirect<clInterpolator>>(double(P.lOut) / double(P.lIn),
                    clInterpolator::INTERP_HERMITE);
            }},
        {"soxr-VHQ", false, [](const stPair &P) { return std::make_unique<clSoxr>(P, SOXR_VHQ); }},
        {"soxr-HQ", false, [](const stPair &P) { return std::make_unique<clSoxr>(P, SOXR_HQ); }},
        {"lsr-best", false, [](const stPair &P) { return std::make_unique<clSrc>(P, SRC_SINC_BEST_QUALITY); }},
        {"lsr-medium", false, [](const stPair &P) { return std::make_unique<clSrc>(P, SRC_SINC_MEDIUM_QUALITY); }},
    };
    return v;
}

const std::vector<double> &Noise()
{
    static const std::vector<double> v = [] {
        std::mt19937 Rng(1);
        std::uniform_real_distribution<double> Dist(-0.5, 0.5);
        std::vector<double> vX(16 * kBlock);
        for (auto &x : vX)
            x = Dist(Rng);
        return vX;
    }();
    return v;
}

std::map<std::string, double> mapRate;

void BM_Convert(benchmark::State &State, const stFilter *pFilter, stPair Pair)
{
    auto pConv = pFilter->Make(Pair);
    const std::vector<double> &vX = Noise();
    std::vector<double> vY;
    vY.reserve(vX.size() * 8);
    long lOutputs = 0;
    for (auto _ : State)
    {
        vY.clear();
        for (size_t i = 0; i < vX.size(); i += kBlock)
            pConv->Process(vX.data() + i, kBlock, vY);
        lOutputs += static_cast<long>(vY.size());
        benchmark::DoNotOptimize(vY.data());
    }
    State.counters["out/s"] = benchmark::Counter(static_cast<double>(lOutputs), benchmark::Counter::kIsRate);
}

// ---- quality ----

double ToneAmplitude(const std::vector<double> &x, size_t sizeStart, long lLength, double dFreq, double dRate)
{
    static std::vector<double> vWin;
    if (static_cast<long>(vWin.size()) != lLength)
    {
        vWin.resize(static_cast<size_t>(lLength));
        const double dBeta = 20.0, dNorm = std::cyl_bessel_i(0.0, dBeta);
        for (long n = 0; n < lLength; n++)
        {
            const double t = 2.0 * n / double(lLength - 1) - 1.0;
            vWin[n] = std::cyl_bessel_i(0.0, dBeta * std::sqrt(std::fmax(0.0, 1.0 - t * t))) / dNorm;
        }
    }
    double dRe = 0, dIm = 0, dSum = 0;
    const double dW = 2.0 * M_PI * dFreq / dRate;
    for (long n = 0; n < lLength; n++)
    {
        const double s = x[sizeStart + n] * vWin[n];
        dRe += s * std::cos(dW * n);
        dIm -= s * std::sin(dW * n);
        dSum += vWin[n];
    }
    return 2.0 * std::hypot(dRe, dIm) / dSum;
}

double Db(double d) { return 20.0 * std::log10(std::max(d, 1e-30)); }

// Output of a tone of amplitude 0.5 after a settling second, 16384 samples.
std::vector<double> ToneOut(const stFilter &F, const stPair &P, double dFreq, size_t &sizeStart)
{
    auto pConv = F.Make(P);
    const long lIn = P.lIn + 16384 * P.lIn / P.lOut + 4 * kBlock + pConv->Delay() * P.lIn / P.lOut;
    std::vector<double> vX(static_cast<size_t>(lIn)), vY;
    for (long n = 0; n < lIn; n++)
        vX[n] = 0.5 * std::sin(2.0 * M_PI * dFreq * n / double(P.lIn));
    for (long i = 0; i + kBlock <= lIn; i += kBlock)
        pConv->Process(vX.data() + i, kBlock, vY);
    // The same stretch of the stream in every form: the window's leakage
    // of the tone, near the floor of the image columns, depends on where the
    // tone's phase stands in it.
    sizeStart = static_cast<size_t>(P.lOut) / 2 + static_cast<size_t>(pConv->Delay());
    if (vY.size() < sizeStart + 16384)
        sizeStart = vY.size() > 16384 ? vY.size() - 16384 : 0;
    return vY;
}

struct stQuality
{
    double dPass1k, dPass20k, dWorstDb;
};

stQuality Quality(const stFilter &F, const stPair &P)
{
    stQuality Q{};
    size_t s = 0;
    std::vector<double> y = ToneOut(F, P, 1000.0, s);
    Q.dPass1k = Db(ToneAmplitude(y, s, 16384, 1000.0, double(P.lOut)) / 0.5);
    y = ToneOut(F, P, 20000.0, s);
    Q.dPass20k = Db(ToneAmplitude(y, s, 16384, 20000.0, double(P.lOut)) / 0.5);
    double dWorst = 0.0;
    if (P.lOut > P.lIn)
    {
        for (double f : {1000.0, 10000.0, 20000.0})
        {
            y = ToneOut(F, P, f, s);
            for (long k = 1; k * P.lIn < P.lOut; k++)
                for (double dSign : {-1.0, 1.0})
                {
                    const double g = k * double(P.lIn) + dSign * f;
                    if (g < P.lOut / 2.0)
                        dWorst = std::max(dWorst, ToneAmplitude(y, s, 16384, g, double(P.lOut)));
                }
        }
    }
    else
    {
        for (double f : {26000.0, 30000.0, 38000.0, 46000.0})
        {
            y = ToneOut(F, P, f, s);
            dWorst = std::max(dWorst, ToneAmplitude(y, s, 16384, double(P.lOut) - f, double(P.lOut)));
        }
    }
    Q.dWorstDb = -Db(dWorst / 0.5);
    return Q;
}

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
            auto it = R.counters.find("out/s");
            if (it != R.counters.end())
                mapRate[R.benchmark_name()] = std::max(mapRate[R.benchmark_name()], it->second.value);
        }
    }
};

// ---- the summary ----

// CPU time of this thread: on a machine shared with other work a pass is not
// charged for the time it waits for the core.
double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::string LoadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Seconds for one pass of the noise through the converter, in blocks.
double Pass(clConverter &Conv, std::vector<double> &vY)
{
    const std::vector<double> &vX = Noise();
    vY.clear();
    const double dStart = Now();
    for (size_t i = 0; i < vX.size(); i += kBlock)
        Conv.Process(vX.data() + i, kBlock, vY);
    const double dTime = Now() - dStart;
    benchmark::DoNotOptimize(vY.data());
    return dTime;
}

const stFilter *FindFilter(const std::string &strName)
{
    for (const stFilter &F : Filters())
        if (strName == F.pszName)
            return &F;
    return nullptr;
}

// The player's filter numbers of the converters raced here.
const std::pair<int, const char *> aPlayerFilters[] = {{1, "IIR"}, {2, "FIR"}, {3, "asymFIR"},
    {4, "minphaseFIR"}, {5, "FFT-512"}, {10, "sinc"}, {11, "polynomial-1"}, {12, "polynomial-2"}};

int RunSummary(int argc, char **argv)
{
    bool bSummary = false;
    int iRounds = 9;
    std::string strOnly;
    for (int i = 1; i < argc; i++)
    {
        const std::string strArg = argv[i];
        if (strArg == "--summary")
            bSummary = true;
        else if (strArg.rfind("--rounds=", 0) == 0)
            iRounds = std::max(1, std::atoi(strArg.c_str() + 9));
        else if (strArg.rfind("--only=", 0) == 0)
            strOnly = strArg.substr(7);
        else if (strArg == "--direct")
            bChainFrames = false;
    }
    std::vector<double> vY;
    vY.reserve(Noise().size() * 8);
    if (!strOnly.empty() && !bSummary)
    {
        const size_t sizeSlash = strOnly.find('/');
        const stFilter *pF = FindFilter(strOnly.substr(0, sizeSlash));
        const stPair P = strOnly.substr(sizeSlash + 1) == PairName(aPairs[1]) ? aPairs[1] : aPairs[0];
        if (!pF || sizeSlash == std::string::npos)
        {
            std::fprintf(stderr, "rate_bench: unknown converter %s\n", strOnly.c_str());
            return 1;
        }
        auto pConv = pF->Make(P);
        double dTotal = 0.0, dBest = 1e30;
        long lPasses = 0;
        for (; dTotal < 3.0; lPasses++)
        {
            const double d = Pass(*pConv, vY);
            dTotal += d;
            dBest = std::min(dBest, d);
        }
        std::printf("%s: %.3f ms a pass (best %.3f)\n", strOnly.c_str(), 1e3 * dTotal / static_cast<double>(lPasses),
            1e3 * dBest);
        return 0;
    }
    if (!bSummary)
        return -1;
    std::printf("# multistage, sinc and polynomial filters against libsoxr VHQ, one channel, blocks of %ld;\n"
                "# dispatched tier: %s; load before: %s\n",
        kBlock, dsp_tier_name(dsp_active_tier()), LoadAverage().c_str());
    std::printf("%-7s %-16s %-14s %10s %10s %9s\n", "filter", "name", "pair", "ours ms", "soxr ms", "ours/soxr");
    const stFilter *pSoxr = FindFilter("soxr-VHQ");
    for (const stPair &P : aPairs)
        for (const auto &Player : aPlayerFilters)
        {
            const stFilter *pF = FindFilter(Player.second);
            if ((pF->bUpOnly && P.lOut < P.lIn) ||
                (!strOnly.empty() && strOnly != std::string(pF->pszName) + "/" + PairName(P)))
                continue;
            auto pOurs = pF->Make(P);
            auto pRef = pSoxr->Make(P);
            // One pass each to warm caches and fill the pipelines.
            Pass(*pOurs, vY);
            Pass(*pRef, vY);
            std::vector<double> vOurs, vRef, vRatio;
            for (int r = 0; r < iRounds; r++)
            {
                vOurs.push_back(Pass(*pOurs, vY));
                vRef.push_back(Pass(*pRef, vY));
                vRatio.push_back(vOurs.back() / vRef.back());
            }
            auto Median = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return v[v.size() / 2];
            };
            std::printf("%-7d %-16s %-14s %10.3f %10.3f %9.3f\n", Player.first, pF->pszName, PairName(P).c_str(),
                1e3 * Median(vOurs), 1e3 * Median(vRef), Median(vRatio));
            std::fflush(stdout);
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
    // Our own flag is not Google Benchmark's.
    argc = static_cast<int>(std::remove_if(argv + 1, argv + argc, [](const char *p) {
        return std::string(p) == "--direct";
    }) - argv);
    benchmark::Initialize(&argc, argv);
    for (const stPair &P : aPairs)
        for (const stFilter &F : Filters())
            if (!(F.bUpOnly && P.lOut < P.lIn))
                benchmark::RegisterBenchmark((std::string(F.pszName) + "/" + PairName(P)).c_str(), BM_Convert, &F, P)
                    ->Unit(benchmark::kMillisecond);
    clSummary Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);

    std::printf("\nSpeed (output samples/s, one channel) and quality (tones of amplitude 0.5)\n");
    for (const stPair &P : aPairs)
    {
        std::printf("\n%s       M out/s   1 kHz dB  20 kHz dB  worst %s dB\n", PairName(P).c_str(),
            P.lOut > P.lIn ? "image" : "alias");
        for (const stFilter &F : Filters())
        {
            if (F.bUpOnly && P.lOut < P.lIn)
                continue;
            const stQuality Q = Quality(F, P);
            std::printf("  %-14s %8.2f %10.4f %10.4f %12.1f\n", F.pszName,
                mapRate[std::string(F.pszName) + "/" + PairName(P)] / 1e6, Q.dPass1k, Q.dPass20k, Q.dWorstDb);
        }
    }
    benchmark::Shutdown();
    return 0;
}
