// The FFT package against FFTW (planned with FFTW_MEASURE, same precision and
// thread count), side by side: complex and real forward transforms, float and
// double, 2^8 .. 2^20 points (complex) or samples (real), on one thread and
// on all threads. Both transform in place, repeatedly, on the same buffer.
//
//   fft_bench --benchmark_filter='complex/double/.*/threads:1'
//
// Two quick modes print one table each instead of Google Benchmark's report:
//
//   fft_bench --summary [--tiers=avx2,baseline] [--kinds=complex,real,dct2,dct3,dst2,dst3]
//             [--precisions=float,double] [--sizes=8-20] [--rounds=7] [--batch-ms=2] [--times]
//             [--wisdom=FILE]
//     our time / FFTW's time on one thread for every kind, precision, size
//     (log2: points for complex, values otherwise) and tier; median of the
//     rounds, ours and FFTW's batches taking turns.
//   fft_bench --scaling [--threads=1,2,4,8] [--kinds=complex] [--precisions=float] [--sizes=18]
//     times and speed-ups over thread counts beside FFTW's threaded plans.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "dsp/fft/Transform.h"

namespace
{

// Declared without a body, so using any type but float or double fails to compile. The two
// specialisations carry the same static names, which lets templates on T reach either FFTW
// library.
template <typename T>
struct FftwApi;

// FFTW keeps separate planners, wisdom and thread settings per precision, so each call here
// affects double plans only.
template <>
struct FftwApi<double>
{
    typedef fftw_plan Plan;
    static void InitThreads() { fftw_init_threads(); }
    // Applies to plans made afterwards; a plan that already exists keeps the thread count it was
    // made with.
    static void Threads(int n) { fftw_plan_with_nthreads(n); }
    static void *Malloc(size_t n) { return fftw_malloc(n); }
    static void Free(void *p) { fftw_free(p); }
    // Passing the same pointer as input and output requests an in-place plan. n counts complex
    // points, so buf holds 2n reals. FFTW_MEASURE runs trial transforms and overwrites buf, so
    // callers fill it after planning.
    static Plan Complex(int n, void *buf)
    {
        auto *c = static_cast<fftw_complex *>(buf);
        return fftw_plan_dft_1d(n, c, c, FFTW_BACKWARD, FFTW_MEASURE);
    }
    // In place, the output needs n/2+1 complex values, that is n+2 reals for even n. With n = 256
    // the buffer must hold 258 doubles.
    static Plan Real(int n, void *buf)
    {
        return fftw_plan_dft_r2c_1d(n, static_cast<double *>(buf), static_cast<fftw_complex *>(buf), FFTW_MEASURE);
    }
    // Real input and output of the same length n; the kind chooses which cosine or sine transform
    // is planned.
    static Plan R2R(int n, void *buf, fftw_r2r_kind eKind)
    {
        return fftw_plan_r2r_1d(n, static_cast<double *>(buf), static_cast<double *>(buf), eKind, FFTW_MEASURE);
    }
    static void Execute(Plan p) { fftw_execute(p); }
    static void Destroy(Plan p) { fftw_destroy_plan(p); }
    static void ImportWisdom(const char *psz) { fftw_import_wisdom_from_filename(psz); }
    static void ExportWisdom(const char *psz) { fftw_export_wisdom_to_filename(psz); }
};

// Mirrors the double version call for call through the fftwf_ library. An operation added to one
// is needed in the other, since the templates below are instantiated for both.
template <>
struct FftwApi<float>
{
    typedef fftwf_plan Plan;
    static void InitThreads() { fftwf_init_threads(); }
    static void Threads(int n) { fftwf_plan_with_nthreads(n); }
    static void *Malloc(size_t n) { return fftwf_malloc(n); }
    static void Free(void *p) { fftwf_free(p); }
    static Plan Complex(int n, void *buf)
    {
        auto *c = static_cast<fftwf_complex *>(buf);
        return fftwf_plan_dft_1d(n, c, c, FFTW_BACKWARD, FFTW_MEASURE);
    }
    static Plan Real(int n, void *buf)
    {
        return fftwf_plan_dft_r2c_1d(n, static_cast<float *>(buf), static_cast<fftwf_complex *>(buf), FFTW_MEASURE);
    }
    static Plan R2R(int n, void *buf, fftwf_r2r_kind eKind)
    {
        return fftwf_plan_r2r_1d(n, static_cast<float *>(buf), static_cast<float *>(buf), eKind, FFTW_MEASURE);
    }
    static void Execute(Plan p) { fftwf_execute(p); }
    static void Destroy(Plan p) { fftwf_destroy_plan(p); }
    static void ImportWisdom(const char *psz) { fftwf_import_wisdom_from_filename(psz); }
    static void ExportWisdom(const char *psz) { fftwf_export_wisdom_to_filename(psz); }
};

// The generator is seeded afresh on each call, so equal lengths give equal data and our code and
// FFTW work on the same input. Floats are drawn as doubles and then rounded, so both precisions
// follow the same sequence.
template <typename T>
void FillRandom(T *p, long n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (long i = 0; i < n; i++)
        p[i] = static_cast<T>(dist(rng));
}

// n: points (complex) or samples (real).
template <typename T>
void BM_Ours(benchmark::State &state, bool bComplex, long n, int iThreads)
{
    omp_set_num_threads(iThreads);
    const long nReals = bComplex ? 2 * n : n;
    clTransformS Transform;
    clDSPAlloc Data, Coef, Index;
    T *data = static_cast<T *>(Data.SetSize(nReals * static_cast<long>(sizeof(T)), 64UL));
    T *coef = static_cast<T *>(Coef.SetSize((nReals / 2 + 8) * static_cast<long>(sizeof(T)), 64UL));
    long *index = static_cast<long *>(Index.SetSize(4096L * static_cast<long>(sizeof(long)), 64UL));
    // Both leading entries must be zero before the first call, which then builds its tables in
    // index and coef. Later calls reuse them, so the two arrays have to stay with this length.
    index[0] = index[1] = 0;
    FillRandom(data, nReals);
    const clTransformKernels<T> &K = clTransformS::Kernels<T>();
    if (bComplex)
        K.ComplexFFT(nReals, 1, data, index, coef);
    else
        K.RealFFT(nReals, 1, data, index, coef);
    // The set-up call has transformed the buffer, so random input is put back before timing
    // starts.
    FillRandom(data, nReals);
    for (auto _ : state)
    {
        if (bComplex)
            K.ComplexFFT(nReals, 1, data, index, coef);
        else
            K.RealFFT(nReals, 1, data, index, coef);
        // Makes the compiler treat memory as read and changed here, so it can't drop or merge the
        // stores of successive transforms.
        benchmark::ClobberMemory();
    }
    // Reports the tier as its enum number, because benchmark counters hold only doubles.
    state.counters["tier"] = static_cast<double>(dsp_active_tier());
}

// FFTW's counterpart to BM_Ours. The thread count has to be set before the plan is made, and
// planning stays outside the timed loop.
template <typename T>
void BM_Fftw(benchmark::State &state, bool bComplex, long n, int iThreads)
{
    typedef FftwApi<T> F;
    F::Threads(iThreads);
    // The two extra reals in the real case hold the last complex output value of the in-place
    // transform.
    const long nAlloc = bComplex ? 2 * n : n + 2;
    T *buf = static_cast<T *>(F::Malloc(sizeof(T) * nAlloc));
    auto plan = bComplex ? F::Complex(static_cast<int>(n), buf) : F::Real(static_cast<int>(n), buf);
    // Comes after planning, because FFTW_MEASURE destroys the buffer's contents.
    FillRandom(buf, nAlloc);
    for (auto _ : state)
    {
        F::Execute(plan);
        benchmark::ClobberMemory();
    }
    F::Destroy(plan);
    F::Free(buf);
}

// Registers our and FFTW's benchmark next to each other for every combination, so the report lists
// them in pairs. A name reads complex/double/vlt/n:256/threads:1, and filters match against it.
template <typename T>
void Register(const char *pszType)
{
    const int iAll = omp_get_num_procs();
    for (bool bComplex : {true, false})
        for (int iThreads : {1, iAll})
            for (long n = 256; n <= 1048576; n *= 4)
            {
                std::string strBase = std::string(bComplex ? "complex/" : "real/") + pszType + "/";
                std::string strTail = "/n:" + std::to_string(n) + "/threads:" + std::to_string(iThreads);
                // The lambda copies its captures because the benchmark runs after these loops have
                // ended. Wall-clock time is requested since the main thread's CPU time would leave
                // out work done by other threads.
                benchmark::RegisterBenchmark((strBase + "vlt" + strTail).c_str(),
                                             [=](benchmark::State &s) { BM_Ours<T>(s, bComplex, n, iThreads); })
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
                benchmark::RegisterBenchmark((strBase + "fftw" + strTail).c_str(),
                                             [=](benchmark::State &s) { BM_Fftw<T>(s, bComplex, n, iThreads); })
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
            }
}


// ---- quick modes -----------------------------------------------------------

enum class eKind
{
    Complex,
    Real,
    DCT2,
    DCT3,
    DST2,
    DST3
};

struct stKindName
{
    eKind e;
    const char *psz;
};
// Serves both ways: RunQuickMode turns names into kinds with it, and the row printers turn kinds
// back into names.
const stKindName aKinds[] = {{eKind::Complex, "complex"}, {eKind::Real, "real"}, {eKind::DCT2, "dct2"},
                             {eKind::DCT3, "dct3"},       {eKind::DST2, "dst2"}, {eKind::DST3, "dst3"}};

// Cuts a comma-separated list and drops empty items, so "8,,9," gives 8 and 9, and an empty string
// gives an empty list.
std::vector<std::string> Split(const std::string &str)
{
    std::vector<std::string> v;
    std::stringstream ss(str);
    std::string strItem;
    while (std::getline(ss, strItem, ','))
        if (!strItem.empty())
            v.push_back(strItem);
    return v;
}

// Settings of the two quick modes. Tiers and kinds have no default here because it depends on the
// mode; RunQuickMode fills them in. The size range is in log2 and includes both ends.
struct stOptions
{
    std::vector<eDSPTier> aeTiers;
    std::vector<eKind> aeKinds;
    std::vector<std::string> astrPrecisions = {"float", "double"};
    int iMinLog = 8, iMaxLog = 20;
    std::vector<int> aiThreads = {1, 2, 4, 8};
    int iRounds = 7;
    double dBatchMs = 2.0;
    bool bTimes = false;
    std::string strWisdom;
};

// 64-byte aligned, freed on scope exit.
template <typename T>
struct stAligned
{
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up: 257 doubles take 2056 bytes, which becomes 33 blocks of 64, or 2112. The memory is left
    // uninitialised.
    explicit stAligned(long n)
        : p(static_cast<T *>(std::aligned_alloc(64, (sizeof(T) * static_cast<size_t>(n) + 63) / 64 * 64)))
    {
    }
    ~stAligned() { std::free(p); }
    // A copy would free the same block twice. This also makes clSubject uncopyable, so its plan
    // has a single owner.
    stAligned(const stAligned &) = delete;
    stAligned &operator=(const stAligned &) = delete;
    T *p;
};

// The steady clock never steps back when the system time is adjusted. Its starting point is
// arbitrary, so only differences between two readings mean anything.
double NowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The first three fields are the 1, 5 and 15 minute averages on Linux. Where the file can't be
// opened, the result is just the two separating spaces.
std::string LoadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// One transform under test: ours (a tier's copy) or FFTW's plan, on a buffer
// of its own that each batch starts from the same data.
template <typename T>
class clSubject
{
public:
    // A null pK selects FFTW here, in Run and in the destructor. The thread count must be set
    // before construction, as the plan is made here. Every buffer gets two spare values for the
    // in-place real output, and one Coef size serves all kinds: 256 values give 256 + 64 + 16 =
    // 336.
    clSubject(eKind e, long n, const clTransformKernels<T> *pK)
        : eKind_(e), n(n), nValues(e == eKind::Complex ? 2 * n : n), pK(pK), Data(nValues + 2), Fresh(nValues + 2),
          Coef(nValues + nValues / 4 + 16), Index(4096)
    {
        FillRandom(Fresh.p, nValues + 2);
        Index.p[0] = Index.p[1] = 0;
        if (!pK)
        {
            typedef FftwApi<T> F;
            const int iN = static_cast<int>(n);
            // FFTW's REDFT10 and REDFT01 are the DCT-II and DCT-III, RODFT10 and RODFT01 the
            // DST-II and DST-III. All plans are bound to Data, which must neither move nor be
            // freed while they live.
            switch (e)
            {
                case eKind::Complex: plan = F::Complex(iN, Data.p); break;
                case eKind::Real: plan = F::Real(iN, Data.p); break;
                case eKind::DCT2: plan = F::R2R(iN, Data.p, FFTW_REDFT10); break;
                case eKind::DCT3: plan = F::R2R(iN, Data.p, FFTW_REDFT01); break;
                case eKind::DST2: plan = F::R2R(iN, Data.p, FFTW_RODFT10); break;
                case eKind::DST3: plan = F::R2R(iN, Data.p, FFTW_RODFT01); break;
            }
        }
        // Data gets its first defined contents only now, since planning would have overwritten
        // them. Fresh is never handed to the planner and stays intact.
        Reset();
        Run();   // builds our tables
    }
    // The plan goes first; the buffers it points to are freed afterwards, when the members are
    // destroyed.
    ~clSubject()
    {
        if (!pK)
            FftwApi<T>::Destroy(plan);
    }
    // Copies the two spare values as well, so nothing left there by an earlier transform survives.
    void Reset() { std::memcpy(Data.p, Fresh.p, sizeof(T) * static_cast<size_t>(nValues + 2)); }
    // Transforms Data in place, so consecutive calls each work on the previous call's output. Only
    // Reset brings back the original input.
    void Run()
    {
        if (!pK)
        {
            FftwApi<T>::Execute(plan);
            return;
        }
        switch (eKind_)
        {
            case eKind::Complex: pK->ComplexFFT(nValues, 1, Data.p, Index.p, Coef.p); break;
            case eKind::Real: pK->RealFFT(nValues, 1, Data.p, Index.p, Coef.p); break;
            // The sign picks the direction: -1 for type 2 and 1 for type 3, for the DCT and the
            // DST alike.
            case eKind::DCT2: pK->DCT(nValues, -1, Data.p, Index.p, Coef.p); break;
            case eKind::DCT3: pK->DCT(nValues, 1, Data.p, Index.p, Coef.p); break;
            case eKind::DST2: pK->DST(nValues, -1, Data.p, Index.p, Coef.p); break;
            case eKind::DST3: pK->DST(nValues, 1, Data.p, Index.p, Coef.p); break;
        }
    }
    // Seconds per transform over a batch of lCalls.
    double Batch(long lCalls)
    {
        Reset();
        const double t0 = NowSeconds();
        for (long i = 0; i < lCalls; i++)
        {
            Run();
            benchmark::ClobberMemory();
        }
        return (NowSeconds() - t0) / static_cast<double>(lCalls);
    }

private:
    // Members are initialised in this order, whatever the constructor's list says. nValues must
    // stay ahead of the buffers, whose sizes are computed from it.
    eKind eKind_;
    long n, nValues;
    const clTransformKernels<T> *pK;
    stAligned<T> Data, Fresh, Coef;
    stAligned<long> Index;
    typename FftwApi<T>::Plan plan{};
};

// Takes its argument by value so that sorting leaves the caller's list alone. The list must not be
// empty. For an even count this is the upper of the two middle values: of four, the third
// smallest.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median seconds per transform of ours and FFTW's, batches taking turns.
template <typename T>
void TimePair(clSubject<T> &Ours, clSubject<T> &Fftw, const stOptions &O, double &dOurs, double &dFftw)
{
    // A single call of each gives the batch length, and the slower one decides. At 60 us per call
    // and a 2 ms batch, 33 calls are made; at 5 ms the division truncates to 0 and is raised to 1.
    // The 1e-9 floor prevents division by zero when the clock shows no time passing.
    const double dOne = std::max(Ours.Batch(1), Fftw.Batch(1));
    const long lCalls = std::max(1L, static_cast<long>(O.dBatchMs * 1e-3 / std::max(dOne, 1e-9)));
    std::vector<double> vOurs, vFftw;
    // Alternating the batches spreads a passing disturbance over both sides, and the medians then
    // discard lone outliers.
    for (int r = 0; r < O.iRounds; r++)
    {
        vOurs.push_back(Ours.Batch(lCalls));
        vFftw.push_back(Fftw.Batch(lCalls));
    }
    dOurs = Median(vOurs);
    dFftw = Median(vFftw);
}

// fn(T{}, name) for each precision asked for, in the order asked.
template <typename Fn>
void EachPrecision(const stOptions &O, Fn fn)
{
    for (const std::string &strPrec : O.astrPrecisions)
    {
        if (strPrec == "float")
            fn(float{}, "float");
        else if (strPrec == "double")
            fn(double{}, "double");
    }
}

// Prints one row per tier and kind, with a ratio for each size and the largest ratio at the end.
// Below 1 means ours is faster: 3 us against 4 us prints 0.75.
template <typename T>
void SummaryRows(const stOptions &O, const char *pszPrec)
{
    for (eDSPTier eTier : O.aeTiers)
        for (eKind e : O.aeKinds)
        {
            const char *pszKind = "";
            for (const stKindName &k : aKinds)
                if (k.e == e)
                    pszKind = k.psz;
            std::printf("%-9s %-8s %-7s", dsp_tier_name(eTier), pszKind, pszPrec);
            std::string strTimes;
            double dWorst = 0;
            for (int l = O.iMinLog; l <= O.iMaxLog; l++)
            {
                const long n = 1L << l;
                // Both subjects are built anew for each size, as tables and plans belong to one
                // length. FFTW's side is measured again for every tier, so each ratio compares
                // timings taken side by side.
                clSubject<T> Ours(e, n, &clTransformS::Kernels<T>(eTier));
                clSubject<T> Fftw(e, n, nullptr);
                double dOurs, dFftw;
                TimePair(Ours, Fftw, O, dOurs, dFftw);
                const double dRatio = dOurs / dFftw;
                dWorst = std::max(dWorst, dRatio);
                std::printf(" %5.2f", dRatio);
                // A row can take long to fill, so each ratio is shown as soon as it is known. The
                // absolute times are collected for a line of their own below, which keeps the
                // columns aligned.
                std::fflush(stdout);
                char sz[64];
                std::snprintf(sz, sizeof sz, " %.3g/%.3g", dOurs * 1e6, dFftw * 1e6);
                strTimes += sz;
            }
            std::printf("  %5.2f\n", dWorst);
            if (O.bTimes)
                std::printf("  us ours/fftw:%s\n", strTimes.c_str());
        }
}

// The load averages before and after let a reader judge whether other work disturbed the run.
int RunSummary(const stOptions &O)
{
    std::printf("# our time / FFTW's (FFTW_MEASURE, same precision, 1 thread), median of %d rounds\n", O.iRounds);
    std::printf("# dispatched tier here: %s; load before: %s\n", dsp_tier_name(dsp_active_tier()),
                LoadAverage().c_str());
    std::printf("%-9s %-8s %-7s", "tier", "kind", "prec");
    // Each heading is six characters wide, like the ratios printed by SummaryRows; change the two
    // formats together.
    for (int l = O.iMinLog; l <= O.iMaxLog; l++)
        std::printf("  2^%-2d", l);
    std::printf("  worst\n");
    // Must come before the rows are made, because FFTW's plans take their thread count when they
    // are created.
    omp_set_num_threads(1);
    FftwApi<float>::Threads(1);
    FftwApi<double>::Threads(1);
    EachPrecision(O, [&](auto tag, const char *psz) { SummaryRows<decltype(tag)>(O, psz); });
    std::printf("# load after: %s\n", LoadAverage().c_str());
    return 0;
}

// Prints one row per thread count: both times in microseconds, both speed-ups, then our time over
// FFTW's. Going from 800 us to 250 us gives a speed-up of 3.20.
template <typename T>
void ScalingRows(const stOptions &O, const char *pszPrec)
{
    for (eKind e : O.aeKinds)
        for (int l = O.iMinLog; l <= O.iMaxLog; l++)
        {
            const long n = 1L << l;
            double dOurs1 = 0, dFftw1 = 0;
            for (int iThreads : O.aiThreads)
            {
                // Set before the subjects exist, so that FFTW plans for this thread count and our
                // set-up call already runs under it. That is why both are rebuilt on each pass.
                omp_set_num_threads(iThreads);
                FftwApi<T>::Threads(iThreads);
                // Scaling measures a single tier; further entries in the list are not used.
                clSubject<T> Ours(e, n, &clTransformS::Kernels<T>(O.aeTiers.front()));
                clSubject<T> Fftw(e, n, nullptr);
                double dOurs, dFftw;
                TimePair(Ours, Fftw, O, dOurs, dFftw);
                // Zero marks that no baseline has been taken yet. The first thread count listed
                // becomes the baseline, so --threads=2,4 gives speed-ups relative to two threads.
                if (dOurs1 == 0)
                {
                    dOurs1 = dOurs;
                    dFftw1 = dFftw;
                }
                const char *pszKind = "";
                for (const stKindName &k : aKinds)
                    if (k.e == e)
                        pszKind = k.psz;
                std::printf("%-8s %-7s 2^%-3d %7d %10.1f %10.1f %8.2f %8.2f %7.2f\n", pszKind, pszPrec, l, iThreads,
                            dOurs * 1e6, dFftw * 1e6, dOurs1 / dOurs, dFftw1 / dFftw, dOurs / dFftw);
                std::fflush(stdout);
            }
        }
}

int RunScaling(const stOptions &O)
{
    std::printf("# thread scaling, tier %s, median of %d rounds; load before: %s\n", dsp_tier_name(O.aeTiers.front()),
                O.iRounds, LoadAverage().c_str());
    std::printf("%-8s %-7s %-5s %7s %10s %10s %8s %8s %7s\n", "kind", "prec", "size", "threads", "ours us",
                "fftw us", "ours x", "fftw x", "ratio");
    EachPrecision(O, [&](auto tag, const char *psz) { ScalingRows<decltype(tag)>(O, psz); });
    std::printf("# load after: %s\n", LoadAverage().c_str());
    return 0;
}

// Accepts "active" or the name of a tier. A known tier that can't run here also returns false, so
// the caller has one message for both cases.
bool ParseTier(const std::string &str, eDSPTier &eTier)
{
    if (str == "active")
    {
        eTier = dsp_active_tier();
        return true;
    }
    for (int i = 0; i < static_cast<int>(eDSPTier::Count); i++)
        if (str == dsp_tier_name(static_cast<eDSPTier>(i)))
        {
            eTier = static_cast<eDSPTier>(i);
            return dsp_tier_executable(eTier);
        }
    return false;
}

// Returns -1 when argv holds neither quick mode, else the mode's exit code.
int RunQuickMode(int argc, char **argv)
{
    bool bSummary = false, bScaling = false, bPrecisions = false;
    stOptions O;
    std::string strTiers, strKinds, strSizes;
    for (int i = 1; i < argc; i++)
    {
        const std::string strArg = argv[i];
        // Matches only at the start of the argument and stores what follows the equals sign:
        // "--sizes=8-20" yields "8-20". strOut is untouched when there is no match.
        auto value = [&](const char *pszName, std::string &strOut)
        {
            const std::string strPrefix = std::string(pszName) + "=";
            if (strArg.rfind(strPrefix, 0) != 0)
                return false;
            strOut = strArg.substr(strPrefix.size());
            return true;
        };
        std::string strValue;
        if (strArg == "--summary")
            bSummary = true;
        else if (strArg == "--scaling")
            bScaling = true;
        else if (strArg == "--times")
            O.bTimes = true;
        else if (value("--tiers", strTiers) || value("--kinds", strKinds) || value("--sizes", strSizes) ||
                 value("--wisdom", O.strWisdom))
            ;
        else if (value("--precisions", strValue))
        {
            O.astrPrecisions = Split(strValue);
            bPrecisions = true;
        }
        else if (value("--rounds", strValue))
            O.iRounds = std::max(1, std::atoi(strValue.c_str()));
        else if (value("--batch-ms", strValue))
            O.dBatchMs = std::atof(strValue.c_str());
        else if (value("--threads", strValue))
        {
            O.aiThreads.clear();
            for (const std::string &s : Split(strValue))
                O.aiThreads.push_back(std::max(1, std::atoi(s.c_str())));
        }
        else if (bSummary || bScaling)
        {
            std::fprintf(stderr, "fft_bench: unknown argument %s\n", strArg.c_str());
            return 2;
        }
    }
    if (!bSummary && !bScaling)
        return -1;
    if (strTiers.empty())
        strTiers = bScaling ? "active" : "avx2,baseline";
    for (const std::string &s : Split(strTiers))
    {
        eDSPTier eTier;
        if (!ParseTier(s, eTier))
        {
            std::fprintf(stderr, "fft_bench: tier %s unknown or not executable here\n", s.c_str());
            return 2;
        }
        O.aeTiers.push_back(eTier);
    }
    if (strKinds.empty())
        strKinds = bScaling ? "complex" : "complex,real,dct2,dct3,dst2,dst3";
    for (const std::string &s : Split(strKinds))
    {
        bool bFound = false;
        for (const stKindName &k : aKinds)
            if (s == k.psz)
            {
                O.aeKinds.push_back(k.e);
                bFound = true;
            }
        if (!bFound)
        {
            std::fprintf(stderr, "fft_bench: kind %s unknown\n", s.c_str());
            return 2;
        }
    }
    for (const std::string &s : O.astrPrecisions)
        if (s != "float" && s != "double")
        {
            std::fprintf(stderr, "fft_bench: precision %s unknown (float, double)\n", s.c_str());
            return 2;
        }
    // Scaling defaults to 2^18 and float. bPrecisions is needed because the precision list is
    // never empty by default, so the list alone can't show whether the user chose it.
    if (bScaling)
    {
        O.iMinLog = O.iMaxLog = 18;
        if (!bPrecisions)
            O.astrPrecisions = {"float"};
    }
    if (!strSizes.empty())
    {
        // A single number sets both ends: "18" means 18 to 18. Text that isn't a number becomes 0
        // through atoi and is caught by the range check below.
        const size_t pos = strSizes.find('-');
        O.iMinLog = std::atoi(strSizes.substr(0, pos).c_str());
        O.iMaxLog = pos == std::string::npos ? O.iMinLog : std::atoi(strSizes.substr(pos + 1).c_str());
        if (O.iMinLog < 2 || O.iMaxLog > 24 || O.iMinLog > O.iMaxLog)
        {
            std::fprintf(stderr, "fft_bench: sizes are log2 values from 2 to 24, e.g. --sizes=8-20\n");
            return 2;
        }
    }
    // Import has to precede planning to be of use. The two libraries keep separate wisdom, hence a
    // second file with ".f" added for float. The import result is ignored, so a file that doesn't
    // exist yet merely means that FFTW measures afresh.
    if (!O.strWisdom.empty())
    {
        FftwApi<float>::ImportWisdom((O.strWisdom + ".f").c_str());
        FftwApi<double>::ImportWisdom(O.strWisdom.c_str());
    }
    const int iResult = bSummary ? RunSummary(O) : RunScaling(O);
    // Written after the run, when the planners also hold what they learned in it, so a later run
    // with the same file can skip much of the measuring.
    if (!O.strWisdom.empty())
    {
        FftwApi<float>::ExportWisdom((O.strWisdom + ".f").c_str());
        FftwApi<double>::ExportWisdom(O.strWisdom.c_str());
    }
    return iResult;
}

}  // namespace

int main(int argc, char **argv)
{
    // FFTW requires thread set-up before its other calls, so both precisions are prepared ahead of
    // any planning or wisdom import.
    FftwApi<double>::InitThreads();
    FftwApi<float>::InitThreads();
    const int iQuick = RunQuickMode(argc, argv);
    // A negative result means no quick mode was asked for, and the registered benchmarks run
    // instead.
    if (iQuick >= 0)
        return iQuick;
    Register<double>("double");
    Register<float>("float");
    return vlt_bench::RunRegisteredBenchmarks(argc, argv);
}
