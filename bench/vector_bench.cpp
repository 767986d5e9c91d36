// The vector core's hottest operations, every instruction-set tier this
// processor executes, raced against Eigen doing the same work in the same run.
// Eigen's loops live in vector_bench_eigen.tier.cpp, built for the baseline
// x86-64 instruction set (row "eigen"), for the AVX2 tier (row "eigen_avx2") and
// for the AVX-512 tier (row "eigen_avx512"), so each of our tiers can be read
// against an Eigen compiled for the same instructions; a row only runs where
// the processor executes its tier. Counters: items_per_second = elements
// (complex elements for complex forms) per second.
//
//   build-bench/bench/vector_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/vector_bench_eigen.h"
#include "bench/BenchSupport.h"
#include "dsp/core/DSPOp.h"
#include "dsp/noise/FastPRNG.h"

namespace
{

using vlt_bench::clBuffer;
using vlt_bench::ExecutableTiers;

const long kSizes[] = {64, 1024, 65536};

template <typename T>
T Opaque(T Value)
{
    volatile T vValue = Value;
    return vValue;
}

void Finish(benchmark::State &State, long lCount)
{
    State.SetItemsProcessed(int64_t(State.iterations()) * lCount);
}

// Eigen builds this processor can run, baseline first.
std::vector<const stEigenRefs *> ExecutableEigenRefs()
{
    std::vector<const stEigenRefs *> v{&eigen_refs_baseline()};
    if (dsp_tier_executable(eDSPTier::AVX2))
        v.push_back(&eigen_refs_avx2());
    if (dsp_tier_executable(eDSPTier::AVX512))
        v.push_back(&eigen_refs_avx512());
    return v;
}

typedef std::function<void(benchmark::State &, clDSPOp &, long)> tDspBody;
typedef tEigenRefBody stEigenRefSet::*tRefMember;

template <typename T>
const stEigenRefSet &RefSet(const stEigenRefs &Refs)
{
    if constexpr (std::is_same_v<T, float>)
        return Refs.Float;
    else
        return Refs.Double;
}

// One operation: a row per tier, then a row per Eigen build, for each size.
template <typename T>
void Register(const std::string &strName, tDspBody fnDsp, tRefMember pRef)
{
    for (eDSPTier eTier : ExecutableTiers())
    {
        std::string strRow = strName + "/" + dsp_tier_name(eTier) + (eTier == dsp_active_tier() ? "*" : "");
        auto *pBench = benchmark::RegisterBenchmark(strRow.c_str(), [eTier, fnDsp](benchmark::State &State) {
            auto pOp = dspop_new_tier(eTier);
            fnDsp(State, *pOp, State.range(0));
            Finish(State, State.range(0));
        });
        for (long n : kSizes)
            pBench->Arg(n);
    }
    for (const stEigenRefs *pRefs : ExecutableEigenRefs())
    {
        tEigenRefBody fnRef = RefSet<T>(*pRefs).*pRef;
        std::string strRow = strName + "/" + pRefs->pszRow;
        auto *pBench = benchmark::RegisterBenchmark(strRow.c_str(), [fnRef](benchmark::State &State) {
            fnRef(State, State.range(0));
            Finish(State, State.range(0));
        });
        for (long n : kSizes)
            pBench->Arg(n);
    }
}

template <typename T, typename C>
void RegisterComplexMul(const char *pszType)
{
    Register<T>(std::string("MulComplexInPlace<") + pszType + ">",
        [](benchmark::State &State, clDSPOp &Op, long n) {
            // Unit-modulus factors keep the values bounded however long it runs.
            clBuffer<C> X(n, C{}), Y(n, C{});
            for (long i = 0; i < n; ++i)
            {
                T Phase = T(0.001) * T(i);
                X.p[i] = Y.p[i] = C{std::cos(Phase), std::sin(Phase)};
            }
            for (auto _ : State)
            {
                Op.Mul(X.p, Y.p, n);
                benchmark::ClobberMemory();
            }
        },
        &stEigenRefSet::MulComplexInPlace);
}

template <typename T>
void RegisterReal(const char *pszType)
{
    const std::string strType = std::string("<") + pszType + ">";

    Register<T>("MulScalar" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(1.5));
            const T k = Opaque(T(1));
            for (auto _ : State)
            {
                Op.Mul(X.p, n, k);
                benchmark::ClobberMemory();
            }
        },
        &stEigenRefSet::MulScalar);

    Register<T>("MulVector" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(1.5)), Y(n, T(1));
            for (auto _ : State)
            {
                Op.Mul(X.p, Y.p, n);
                benchmark::ClobberMemory();
            }
        },
        &stEigenRefSet::MulVector);

    Register<T>("AddVector" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(1.5)), Y(n, T(0));
            for (auto _ : State)
            {
                Op.Add(X.p, Y.p, n);
                benchmark::ClobberMemory();
            }
        },
        &stEigenRefSet::AddVector);

    Register<T>("MulAdd" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(1.5));
            const T a = Opaque(T(1)), b = Opaque(T(0));
            for (auto _ : State)
            {
                Op.MulAdd(X.p, n, a, b);
                benchmark::ClobberMemory();
            }
        },
        &stEigenRefSet::MulAdd);

    Register<T>("MulAcc" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> D(n, T(1.5)), S(n, T(0.25));
            const T k = Opaque(T(0));
            for (auto _ : State)
            {
                Op.MulAcc(D.p, S.p, n, k);
                benchmark::ClobberMemory();
            }
        },
        &stEigenRefSet::MulAcc);

    Register<T>("DotProduct" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> A(n, T(0.5)), B(n, T(0.25));
            for (auto _ : State)
                benchmark::DoNotOptimize(Op.DotProduct(A.p, B.p, n));
        },
        &stEigenRefSet::DotProduct);

    Register<T>("Copy" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> D(n, T(0)), S(n, T(0.25));
            for (auto _ : State)
            {
                Op.Copy(D.p, S.p, n);
                benchmark::ClobberMemory();
            }
        },
        &stEigenRefSet::Copy);

    Register<T>("Zero" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(1));
            for (auto _ : State)
            {
                Op.Zero(X.p, n);
                benchmark::ClobberMemory();
            }
        },
        &stEigenRefSet::Zero);

    // The generator is one serial chain; its tiers differ only in the fused
    // double scaling. Eigen's reference fill draws from the C library.
    Register<T>("PrngFillSigned" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(0));
            clFastPRNG Prng;
            Prng.SetTier(Op.GetTier());
            for (auto _ : State)
            {
                Prng.FillSigned(X.p, n);
                benchmark::ClobberMemory();
            }
        },
        &stEigenRefSet::PrngFillSigned);
}

bool RegisterAll()
{
    dsp_init();
    RegisterComplexMul<float, stSCplx>("float");
    RegisterComplexMul<double, stDCplx>("double");
    RegisterReal<float>("float");
    RegisterReal<double>("double");
    return true;
}

const bool g_bRegistered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
