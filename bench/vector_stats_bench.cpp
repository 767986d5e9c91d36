// The second half of the vector core (division, conjugate products, sums and
// deviations, convolution, peak search, normalisation, sorting), every
// instruction-set tier this processor executes, raced against Eigen (or the
// standard library for sorting) doing the same work in the same run.
// Counters: items_per_second = elements per second.
//
//   build-dsp2/bench/vector_stats_bench --benchmark_min_time=0.1
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "dsp/core/DSPOp.h"

namespace
{

using vlt_bench::clBuffer;
using vlt_bench::ExecutableTiers;

// Element counts, not bytes: 65536 doubles are 512 KiB per array, so the largest size also
// measures the caches and not just the arithmetic.
const long kSizes[] = {64, 1024, 65536};

// Aligned64 is a promise to Eigen, which may then use aligned loads and stores. The mapped pointer
// must lie on a 64-byte boundary, or such an access can fault.
template <typename T>
using tArr = Eigen::Map<Eigen::Array<T, Eigen::Dynamic, 1>, Eigen::Aligned64>;

// Deterministic values in [0.5, 1.5): no zeros, no overflow when divided.
template <typename T>
void FillVaried(T *p, long n)
{
    // The seed is fixed, so every buffer of one length and type gets the same values, in each run
    // and in both rows of a race.
    uint32_t u = 0x9e3779b9u;
    for (long i = 0; i < n; ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, which this generator step relies on.
        u = u * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, a range float holds exactly. A shifted value of
        // 8388608 gives 0.5 + 8388608 / 16777216 = 1.0.
        p[i] = T(0.5) + T(u >> 8) / T(16777216.0);
    }
}

// A body sets up its buffers and runs the whole timed loop itself, so the std::function call
// happens once per run and not once per iteration.
typedef std::function<void(benchmark::State &, clDSPOp &, long)> tDspBody;
typedef std::function<void(benchmark::State &, long)> tRefBody;

// One operation: a row per tier (the dispatched one marked *), then the
// reference's row, for each size.
void Register(const std::string &strName, const std::string &strRef, tDspBody fnDsp, tRefBody fnRef,
    const long *plSizes = kSizes, size_t sizeSizes = std::size(kSizes))
{
    for (eDSPTier eTier : ExecutableTiers())
    {
        std::string strRow = strName + "/" + dsp_tier_name(eTier) + (eTier == dsp_active_tier() ? "*" : "");
        // The captures are copies because this lambda is only stored here. It runs from main, long
        // after Register and its arguments are gone.
        auto *pBench = benchmark::RegisterBenchmark(strRow.c_str(), [eTier, fnDsp](benchmark::State &State) {
            // The operations object is created before the body enters its timed loop, so its
            // construction isn't measured.
            auto pOp = dspop_new_tier(eTier);
            fnDsp(State, *pOp, State.range(0));
            // Iterations times elements per call: 1000 iterations at size 64 count as 64000 items.
            State.SetItemsProcessed(int64_t(State.iterations()) * State.range(0));
        });
        // Each Arg adds a separate run of the same row, and the body reads its value back as
        // State.range(0).
        for (size_t i = 0; i < sizeSizes; ++i)
            pBench->Arg(plSizes[i]);
    }
    // The reference is registered once, outside the tier loop: it has a single build, with the
    // flags of this translation unit, whatever number of tiers it is compared with.
    auto *pBench = benchmark::RegisterBenchmark((strName + "/" + strRef).c_str(), [fnRef](benchmark::State &State) {
        fnRef(State, State.range(0));
        State.SetItemsProcessed(int64_t(State.iterations()) * State.range(0));
    });
    for (size_t i = 0; i < sizeSizes; ++i)
        pBench->Arg(plSizes[i]);
}

template <typename T>
void RegisterReal(const char *pszType)
{
    const std::string strType = std::string("<") + pszType + ">";

    Register("DivThreeOperand" + strType, "eigen",
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(0)), Y(n, T(0)), Z(n, T(0));
            FillVaried(X.p, n);
            FillVaried(Y.p, n);
            // Both fills produce the same sequence. Without the reversal every quotient would be x
            // / x = 1.
            std::reverse(Y.p, Y.p + n);
            for (auto _ : State)
            {
                Op.Div(Z.p, X.p, Y.p, n);
                // Makes the compiler assume that memory is read here, so it can't drop the stores
                // or merge iterations whose result nobody uses.
                benchmark::ClobberMemory();
            }
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(0)), Y(n, T(0)), Z(n, T(0));
            FillVaried(X.p, n);
            FillVaried(Y.p, n);
            std::reverse(Y.p, Y.p + n);
            tArr<T> x(X.p, n), y(Y.p, n), z(Z.p, n);
            for (auto _ : State)
            {
                // Eigen evaluates the quotient straight into z, without a temporary array.
                z = x / y;
                benchmark::ClobberMemory();
            }
        });

    // A reduction writes no array, so its result goes to DoNotOptimize instead. Otherwise the
    // compiler could remove the whole loop.
    Register("Sum" + strType, "eigen",
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(0));
            FillVaried(X.p, n);
            for (auto _ : State)
                benchmark::DoNotOptimize(Op.Sum(X.p, n));
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(0));
            FillVaried(X.p, n);
            tArr<T> x(X.p, n);
            for (auto _ : State)
                benchmark::DoNotOptimize(x.sum());
        });

    Register("MeanStdDev" + strType, "eigen",
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(0));
            FillVaried(X.p, n);
            T Dev, Mean;
            for (auto _ : State)
            {
                // The outputs come deviation first, then mean. Both have type T, so swapping them
                // would compile without complaint.
                Op.MeanStdDev(&Dev, &Mean, X.p, n);
                benchmark::DoNotOptimize(Dev);
                benchmark::DoNotOptimize(Mean);
            }
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(0));
            FillVaried(X.p, n);
            tArr<T> x(X.p, n);
            for (auto _ : State)
            {
                const T Mean = x.mean();
                // This is a second pass over x, after the one for the mean. Dividing by n and not
                // n - 1 gives the population deviation: for 1 and 3 the mean is 2, the squares sum
                // to 2, and the result is sqrt(2 / 2) = 1.
                const T Dev = std::sqrt((x - Mean).square().sum() / T(n));
                benchmark::DoNotOptimize(Dev);
                benchmark::DoNotOptimize(Mean);
            }
        });

    Register("InnerProduct" + strType, "eigen",
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(0)), Y(n, T(0));
            FillVaried(X.p, n);
            FillVaried(Y.p, n);
            for (auto _ : State)
                benchmark::DoNotOptimize(Op.InnerProduct(X.p, Y.p, n));
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(0)), Y(n, T(0));
            FillVaried(X.p, n);
            FillVaried(Y.p, n);
            tArr<T> x(X.p, n), y(Y.p, n);
            // The product is a lazy expression that sum() consumes as it goes, so no intermediate
            // array is stored.
            for (auto _ : State)
                benchmark::DoNotOptimize((x * y).sum());
        });

    Register("PeakIndex" + strType, "eigen",
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(0));
            FillVaried(X.p, n);
            for (auto _ : State)
                benchmark::DoNotOptimize(Op.PeakIndex(X.p, n));
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(0));
            FillVaried(X.p, n);
            tArr<T> x(X.p, n);
            for (auto _ : State)
            {
                Eigen::Index lIndex;
                // The peak is the largest magnitude. The fill is all positive, so abs() doesn't
                // change the answer here, but its work is still part of the measurement.
                x.abs().maxCoeff(&lIndex);
                benchmark::DoNotOptimize(lIndex);
            }
        });

    Register("Normalize" + strType, "eigen",
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(0)), Y(n, T(0));
            FillVaried(X.p, n);
            for (auto _ : State)
            {
                Op.Normalize(Y.p, X.p, n);
                benchmark::ClobberMemory();
            }
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(0)), Y(n, T(0));
            FillVaried(X.p, n);
            tArr<T> x(X.p, n), y(Y.p, n);
            for (auto _ : State)
            {
                const T Mean = x.mean();
                const T Dev = std::sqrt((x - Mean).square().sum() / T(n));
                // The results go to y, so x stays the same for the next iteration. Dev isn't zero
                // because the fill varies; a constant input would divide by zero.
                y = (x - Mean) / Dev;
                benchmark::ClobberMemory();
            }
        });

    // Sorting a fresh copy each turn; the reference sorts with std::sort.
    static const long kSortSizes[] = {64, 1024, 16384};
    Register("Sort" + strType, "std_sort",
        [](benchmark::State &State, clDSPOp &Op, long n) {
            clBuffer<T> X(n, T(0)), Y(n, T(0));
            FillVaried(X.p, n);
            for (auto _ : State)
            {
                // Without the copy, every iteration after the first would sort data that is
                // already in order. The copy is inside the timed loop of both rows, so it adds the
                // same work to each.
                std::memcpy(Y.p, X.p, sizeof(T) * size_t(n));
                Op.Sort(Y.p, n);
                benchmark::ClobberMemory();
            }
        },
        [](benchmark::State &State, long n) {
            clBuffer<T> X(n, T(0)), Y(n, T(0));
            FillVaried(X.p, n);
            for (auto _ : State)
            {
                std::memcpy(Y.p, X.p, sizeof(T) * size_t(n));
                std::sort(Y.p, Y.p + n);
                benchmark::ClobberMemory();
            }
        },
        kSortSizes, std::size(kSortSizes));
}

// T is the real type and C the complex type the operations take. The fill writes C through a T
// pointer, so C must be exactly two adjacent T values, real part first.
template <typename T, typename C>
void RegisterComplex(const char *pszType)
{
    const std::string strType = std::string("<") + pszType + ">";
    // Unit-modulus factors keep the values bounded however long it runs.
    auto fnFill = [](T *p, long n) {
        for (long i = 0; i < n; ++i)
        {
            // Element i takes slots 2i and 2i + 1, so element 0 becomes (1, 0).
            p[2 * i] = std::cos(T(0.001) * T(i));
            p[2 * i + 1] = std::sin(T(0.001) * T(i));
        }
    };
    // x op= y in place on unit-modulus vectors, ours and Eigen's.
    auto fnPair = [&](const char *pszName, auto fnDsp, auto fnRef) {
        // The inner lambdas copy fnFill and the two operations, although fnPair itself captures by
        // reference: they run after RegisterComplex has returned.
        Register(pszName + strType, "eigen",
            [fnFill, fnDsp](benchmark::State &State, clDSPOp &Op, long n) {
                clBuffer<C> X(n, C{}), Y(n, C{});
                fnFill(reinterpret_cast<T *>(X.p), n);
                fnFill(reinterpret_cast<T *>(Y.p), n);
                for (auto _ : State)
                {
                    fnDsp(Op, X.p, Y.p, n);
                    benchmark::ClobberMemory();
                }
            },
            [fnFill, fnRef](benchmark::State &State, long n) {
                clBuffer<std::complex<T>> X(n, {}), Y(n, {});
                fnFill(reinterpret_cast<T *>(X.p), n);
                fnFill(reinterpret_cast<T *>(Y.p), n);
                tArr<std::complex<T>> x(X.p, n), y(Y.p, n);
                for (auto _ : State)
                {
                    fnRef(x, y);
                    benchmark::ClobberMemory();
                }
            });
    };
    fnPair("MulConjInPlace", [](clDSPOp &Op, C *pX, const C *pY, long n) { Op.MulConj(pX, pY, n); },
        [](tArr<std::complex<T>> &x, tArr<std::complex<T>> &y) { x *= y.conjugate(); });
    // Dividing by a factor of modulus 1 gives the same values as multiplying by its conjugate, so
    // X stays bounded here too, and no divisor is zero.
    fnPair("DivComplexVector", [](clDSPOp &Op, C *pX, const C *pY, long n) { Op.Div(pX, pY, n); },
        [](tArr<std::complex<T>> &x, tArr<std::complex<T>> &y) { x /= y; });
}

// The initialiser runs before main, so all rows are registered by the time the benchmark library
// looks for them. The bool exists only to give that call a place.
const bool g_bRegistered = [] {
    RegisterReal<float>("float");
    RegisterReal<double>("double");
    RegisterComplex<float, stSCplx>("cfloat");
    RegisterComplex<double, stDCplx>("cdouble");
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
