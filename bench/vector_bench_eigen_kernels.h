// The Eigen reference loops, included by vector_bench_eigen.tier.cpp (one copy per tier).
// Everything here has internal linkage and every loop is flattened, so no
// out-of-line Eigen or helper code is shared (and picked by the linker) across
// the copies built for different instruction sets.
#pragma once

#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <cmath>
#include <complex>
#include <cstdlib>

#include "bench/vector_bench_eigen.h"

// GCC 12 takes the deliberately undefined upper lanes in Eigen's AVX-512
// reductions (_mm256_undefined_pd) for uninitialised reads once inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define VLT_EIGEN_REF __attribute__((flatten, noinline))

namespace
{

// 64-byte aligned buffer of n elements.
template <typename T>
class clRefBuffer
{
public:
    clRefBuffer(long lCount, T Value)
    {
        size_t sizeBytes = (sizeof(T) * size_t(lCount) + 63) / 64 * 64;
        p = static_cast<T *>(std::aligned_alloc(64, sizeBytes));
        for (long i = 0; i < lCount; ++i)
            p[i] = Value;
    }
    ~clRefBuffer() { std::free(p); }
    clRefBuffer(const clRefBuffer &) = delete;
    clRefBuffer &operator=(const clRefBuffer &) = delete;
    T *p;
};

template <typename T>
using tArr = Eigen::Map<Eigen::Array<T, Eigen::Dynamic, 1>, Eigen::Aligned64>;

template <typename T>
T Opaque(T Value)
{
    volatile T vValue = Value;
    return vValue;
}

// Unit-modulus factors keep the values bounded however long it runs.
template <typename T>
void FillUnit(std::complex<T> *p, long n)
{
    for (long i = 0; i < n; ++i)
    {
        T Phase = T(0.001) * T(i);
        p[i] = std::complex<T>(std::cos(Phase), std::sin(Phase));
    }
}

template <typename T>
VLT_EIGEN_REF void RefMulComplexInPlace(benchmark::State &State, long n)
{
    clRefBuffer<std::complex<T>> X(n, {}), Y(n, {});
    FillUnit(X.p, n);
    FillUnit(Y.p, n);
    tArr<std::complex<T>> x(X.p, n), y(Y.p, n);
    for (auto _ : State)
    {
        x *= y;
        benchmark::ClobberMemory();
    }
}

template <typename T>
VLT_EIGEN_REF void RefMulScalar(benchmark::State &State, long n)
{
    clRefBuffer<T> X(n, T(1.5));
    tArr<T> x(X.p, n);
    const T k = Opaque(T(1));
    for (auto _ : State)
    {
        x *= k;
        benchmark::ClobberMemory();
    }
}

template <typename T>
VLT_EIGEN_REF void RefMulVector(benchmark::State &State, long n)
{
    clRefBuffer<T> X(n, T(1.5)), Y(n, T(1));
    tArr<T> x(X.p, n), y(Y.p, n);
    for (auto _ : State)
    {
        x *= y;
        benchmark::ClobberMemory();
    }
}

template <typename T>
VLT_EIGEN_REF void RefAddVector(benchmark::State &State, long n)
{
    clRefBuffer<T> X(n, T(1.5)), Y(n, T(0));
    tArr<T> x(X.p, n), y(Y.p, n);
    for (auto _ : State)
    {
        x += y;
        benchmark::ClobberMemory();
    }
}

template <typename T>
VLT_EIGEN_REF void RefMulAdd(benchmark::State &State, long n)
{
    clRefBuffer<T> X(n, T(1.5));
    tArr<T> x(X.p, n);
    const T a = Opaque(T(1)), b = Opaque(T(0));
    for (auto _ : State)
    {
        x = x * a + b;
        benchmark::ClobberMemory();
    }
}

template <typename T>
VLT_EIGEN_REF void RefMulAcc(benchmark::State &State, long n)
{
    clRefBuffer<T> D(n, T(1.5)), S(n, T(0.25));
    tArr<T> d(D.p, n), s(S.p, n);
    const T k = Opaque(T(0));
    for (auto _ : State)
    {
        d += s * k;
        benchmark::ClobberMemory();
    }
}

template <typename T>
VLT_EIGEN_REF void RefDotProduct(benchmark::State &State, long n)
{
    clRefBuffer<T> A(n, T(0.5)), B(n, T(0.25));
    tArr<T> a(A.p, n), b(B.p, n);
    for (auto _ : State)
        benchmark::DoNotOptimize(a.matrix().dot(b.matrix()));
}

template <typename T>
VLT_EIGEN_REF void RefCopy(benchmark::State &State, long n)
{
    clRefBuffer<T> D(n, T(0)), S(n, T(0.25));
    tArr<T> d(D.p, n), s(S.p, n);
    for (auto _ : State)
    {
        d = s;
        benchmark::ClobberMemory();
    }
}

template <typename T>
VLT_EIGEN_REF void RefZero(benchmark::State &State, long n)
{
    clRefBuffer<T> X(n, T(1));
    tArr<T> x(X.p, n);
    for (auto _ : State)
    {
        x.setZero();
        benchmark::ClobberMemory();
    }
}

// Draws from the C library; the generator itself is the same in every copy.
template <typename T>
VLT_EIGEN_REF void RefPrngFillSigned(benchmark::State &State, long n)
{
    clRefBuffer<T> X(n, T(0));
    tArr<T> x(X.p, n);
    for (auto _ : State)
    {
        x.setRandom();
        benchmark::ClobberMemory();
    }
}

template <typename T>
constexpr stEigenRefSet MakeRefSet()
{
    return stEigenRefSet{&RefMulComplexInPlace<T>, &RefMulScalar<T>, &RefMulVector<T>, &RefAddVector<T>,
        &RefMulAdd<T>, &RefMulAcc<T>, &RefDotProduct<T>, &RefCopy<T>, &RefZero<T>, &RefPrngFillSigned<T>};
}

constexpr stEigenRefs MakeRefs(const char *pszRow)
{
    return stEigenRefs{pszRow, MakeRefSet<float>(), MakeRefSet<double>()};
}

}  // namespace
