// The FFT package against FFTW (planned with FFTW_MEASURE, same precision and
// thread count), side by side: complex and real forward transforms, float and
// double, 2^8 .. 2^20 points (complex) or samples (real), on one thread and
// on all threads. Both transform in place, repeatedly, on the same buffer.
//
//   fft_bench --benchmark_filter='complex/double/.*/threads:1'
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <omp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/fft/Transform.h"

namespace
{

template <typename T>
struct FftwApi;

template <>
struct FftwApi<double>
{
    typedef fftw_plan Plan;
    static void InitThreads() { fftw_init_threads(); }
    static void Threads(int n) { fftw_plan_with_nthreads(n); }
    static void *Malloc(size_t n) { return fftw_malloc(n); }
    static void Free(void *p) { fftw_free(p); }
    static Plan Complex(int n, void *buf)
    {
        auto *c = static_cast<fftw_complex *>(buf);
        return fftw_plan_dft_1d(n, c, c, FFTW_BACKWARD, FFTW_MEASURE);
    }
    static Plan Real(int n, void *buf)
    {
        return fftw_plan_dft_r2c_1d(n, static_cast<double *>(buf), static_cast<fftw_complex *>(buf), FFTW_MEASURE);
    }
    static void Execute(Plan p) { fftw_execute(p); }
    static void Destroy(Plan p) { fftw_destroy_plan(p); }
};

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
    static void Execute(Plan p) { fftwf_execute(p); }
    static void Destroy(Plan p) { fftwf_destroy_plan(p); }
};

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
    index[0] = index[1] = 0;
    FillRandom(data, nReals);
    const clTransformKernels<T> &K = clTransformS::Kernels<T>();
    if (bComplex)
        K.ComplexFFT(nReals, 1, data, index, coef);
    else
        K.RealFFT(nReals, 1, data, index, coef);
    FillRandom(data, nReals);
    for (auto _ : state)
    {
        if (bComplex)
            K.ComplexFFT(nReals, 1, data, index, coef);
        else
            K.RealFFT(nReals, 1, data, index, coef);
        benchmark::ClobberMemory();
    }
    state.counters["tier"] = static_cast<double>(dsp_active_tier());
}

template <typename T>
void BM_Fftw(benchmark::State &state, bool bComplex, long n, int iThreads)
{
    typedef FftwApi<T> F;
    F::Threads(iThreads);
    const long nAlloc = bComplex ? 2 * n : n + 2;
    T *buf = static_cast<T *>(F::Malloc(sizeof(T) * nAlloc));
    auto plan = bComplex ? F::Complex(static_cast<int>(n), buf) : F::Real(static_cast<int>(n), buf);
    FillRandom(buf, nAlloc);
    for (auto _ : state)
    {
        F::Execute(plan);
        benchmark::ClobberMemory();
    }
    F::Destroy(plan);
    F::Free(buf);
}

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

}  // namespace

int main(int argc, char **argv)
{
    FftwApi<double>::InitThreads();
    FftwApi<float>::InitThreads();
    Register<double>("double");
    Register<float>("float");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
