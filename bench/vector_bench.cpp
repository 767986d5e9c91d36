// The vector core's hottest operations, every instruction-set tier this
// processor executes, raced against Eigen doing the same work in the same run
// (Eigen as compiled here: the baseline x86-64 instruction set). Counters:
// items_per_second = elements (complex elements for complex forms) per second.
//
//   build-dsp1/bench/vector_bench --benchmark_min_time=0.1
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/DSPOp.h"
#include "dsp/FastPRNG.h"

namespace
{

const long kSizes[] = {64, 1024, 65536};

// 64-byte aligned buffer of n elements.
template <typename T>
class clBuffer
{
public:
    clBuffer(long lCount, T Value) : lSize(lCount)
    {
        size_t sizeBytes = (sizeof(T) * size_t(lCount) + 63) / 64 * 64;
        p = static_cast<T *>(std::aligned_alloc(64, sizeBytes));
        for (long i = 0; i < lCount; ++i)
            p[i] = Value;
    }
    ~clBuffer() { std::free(p); }
    clBuffer(const clBuffer &) = delete;
    clBuffer &operator=(const clBuffer &) = delete;
    T *p;
    long lSize;
};

template <typename T>
using tArr = Eigen::Map<Eigen::Array<T, Eigen::Dynamic, 1>, Eigen::Aligned64>;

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

std::vector<eDSPTier> ExecutableTiers()
{
    std::vector<eDSPTier> v;
    for (int i = 0; i < static_cast<int>(eDSPTier::Count); ++i)
        if (dsp_tier_executable(static_cast<eDSPTier>(i)))
            v.push_back(static_cast<eDSPTier>(i));
    return v;
}

typedef std::function<void(benchmark::State &, clDSPOp &, long)> tDspBody;
typedef std::function<void(benchmark::State &, long)> tRefBody;

// One operation: a row per tier, then Eigen's row, for each size.
void Register(const std::string &strName, tDspBody fnDsp, tRefBody fnRef)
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
    auto *pBench = benchmark::RegisterBenchmark((strName + "/eigen").c_str(), [fnRef](benchmark::State &State) {
        fnRef(State, State.range(0));
        Finish(State, State.range(0));
    });
    for (long n : kSizes)
        pBench->Arg(n);
}

template <typename T, typename C>
void RegisterComplexMul(const char *pszType)
{
    // Unit-modulus factors keep the values bounded however long it runs.
    auto fnFill = [](C *sp, std::complex<T> *cp, long n) {
        for (long i = 0; i < n; ++i)
        {
            T Phase = T(0.001) * T(i);
            if (sp)
                sp[i] = C{std::cos(Phase), std::sin(Phase)};
            if (cp)
                cp[i] = std::complex<T>(std::cos(Phase), std::sin(Phase));
        }
    };
    Register(std::string("MulComplexInPlace<") + pszType + ">",
        [fnFill](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<C> X(n, C{}), Y(n, C{});
            fnFill(X.p, nullptr, n);
            fnFill(Y.p, nullptr, n);
            for (auto _ : State)
            {
                Op.Mul(X.p, Y.p, n);
                benchmark::ClobberMemory();
            }
        },
        [fnFill](benchmark::State &State, long n) {
            clBuffer<std::complex<T>> X(n, {}), Y(n, {});
            fnFill(nullptr, X.p, n);
            fnFill(nullptr, Y.p, n);
            tArr<std::complex<T>> x(X.p, n), y(Y.p, n);
            for (auto _ : State)
            {
                x *= y;
                benchmark::ClobberMemory();
            }
        });
}

template <typename T>
void RegisterReal(const char *pszType)
{
    const std::string strType = std::string("<") + pszType + ">";

    Register("MulScalar" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(1.5));
            const T k = Opaque(T(1));
            for (auto _ : State)
            {
                Op.Mul(X.p, n, k);
                benchmark::ClobberMemory();
            }
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(1.5));
            tArr<T> x(X.p, n);
            const T k = Opaque(T(1));
            for (auto _ : State)
            {
                x *= k;
                benchmark::ClobberMemory();
            }
        });

    Register("MulVector" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(1.5)), Y(n, T(1));
            for (auto _ : State)
            {
                Op.Mul(X.p, Y.p, n);
                benchmark::ClobberMemory();
            }
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(1.5)), Y(n, T(1));
            tArr<T> x(X.p, n), y(Y.p, n);
            for (auto _ : State)
            {
                x *= y;
                benchmark::ClobberMemory();
            }
        });

    Register("AddVector" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(1.5)), Y(n, T(0));
            for (auto _ : State)
            {
                Op.Add(X.p, Y.p, n);
                benchmark::ClobberMemory();
            }
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(1.5)), Y(n, T(0));
            tArr<T> x(X.p, n), y(Y.p, n);
            for (auto _ : State)
            {
                x += y;
                benchmark::ClobberMemory();
            }
        });

    Register("MulAdd" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(1.5));
            const T a = Opaque(T(1)), b = Opaque(T(0));
            for (auto _ : State)
            {
                Op.MulAdd(X.p, n, a, b);
                benchmark::ClobberMemory();
            }
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(1.5));
            tArr<T> x(X.p, n);
            const T a = Opaque(T(1)), b = Opaque(T(0));
            for (auto _ : State)
            {
                x = x * a + b;
                benchmark::ClobberMemory();
            }
        });

    Register("MulAcc" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> D(n, T(1.5)), S(n, T(0.25));
            const T k = Opaque(T(0));
            for (auto _ : State)
            {
                Op.MulAcc(D.p, S.p, n, k);
                benchmark::ClobberMemory();
            }
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> D(n, T(1.5)), S(n, T(0.25));
            tArr<T> d(D.p, n), s(S.p, n);
            const T k = Opaque(T(0));
            for (auto _ : State)
            {
                d += s * k;
                benchmark::ClobberMemory();
            }
        });

    Register("DotProduct" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> A(n, T(0.5)), B(n, T(0.25));
            for (auto _ : State)
                benchmark::DoNotOptimize(Op.DotProduct(A.p, B.p, n));
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> A(n, T(0.5)), B(n, T(0.25));
            tArr<T> a(A.p, n), b(B.p, n);
            for (auto _ : State)
                benchmark::DoNotOptimize(a.matrix().dot(b.matrix()));
        });

    Register("Copy" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> D(n, T(0)), S(n, T(0.25));
            for (auto _ : State)
            {
                Op.Copy(D.p, S.p, n);
                benchmark::ClobberMemory();
            }
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> D(n, T(0)), S(n, T(0.25));
            tArr<T> d(D.p, n), s(S.p, n);
            for (auto _ : State)
            {
                d = s;
                benchmark::ClobberMemory();
            }
        });

    Register("Zero" + strType,
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(1));
            for (auto _ : State)
            {
                Op.Zero(X.p, n);
                benchmark::ClobberMemory();
            }
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(1));
            tArr<T> x(X.p, n);
            for (auto _ : State)
            {
                x.setZero();
                benchmark::ClobberMemory();
            }
        });

    // The generator is one serial chain; its tiers differ only in the fused
    // double scaling. Eigen's reference fill draws from the C library.
    Register("PrngFillSigned" + strType,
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
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(0));
            tArr<T> x(X.p, n);
            for (auto _ : State)
            {
                x.setRandom();
                benchmark::ClobberMemory();
            }
        });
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
