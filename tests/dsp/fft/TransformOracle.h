// Reference transforms for the FFT package tests: FFTW in the same precision
// (with its sign and scaling mapped to the package's conventions) and direct
// sums in long double for small sizes.
#pragma once

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "dsp/fft/Transform.h"

namespace vlt_fft_test
{

// Bit-identical values, compared on the bytes that hold the value: an x87
// long double occupies 16 bytes of which only 10 are defined.
template <typename T>
bool SameBits(const T *pA, const T *pB, long lCount)
{
    constexpr size_t sizeValue = std::is_same_v<T, long double> ? 10 : sizeof(T);
    for (long i = 0; i < lCount; i++)
        if (std::memcmp(pA + i, pB + i, sizeValue) != 0)
            return false;
    return true;
}

enum class eKind
{
    ComplexFwd,
    ComplexInv,
    RealFwd,
    RealInv,
    DCT3,   // dir >= 0
    DCT2,   // dir < 0
    DST3,
    DST2,
    DCT1,
    DST1
};

inline const char *KindName(eKind e)
{
    static const char *const apsz[] = {"ComplexFwd", "ComplexInv", "RealFwd", "RealInv", "DCT3",
                                       "DCT2",       "DST3",       "DST2",    "DCT1",    "DST1"};
    return apsz[static_cast<int>(e)];
}

// Number of values the array of a transform of size n holds.
inline long DataLength(eKind e, long n) { return e == eKind::DCT1 ? n + 1 : n; }

template <typename T>
struct Fftw;

#define VLT_FFTW_TRAITS(T, P)                                                                    \
    template <>                                                                                  \
    struct Fftw<T>                                                                               \
    {                                                                                            \
        typedef P##_complex C;                                                                   \
        typedef P##_plan Plan;                                                                   \
        static void *Malloc(size_t n) { return P##_malloc(n); }                                  \
        static void Free(void *p) { P##_free(p); }                                               \
        static Plan Dft(int n, C *in, C *out, int sign)                                          \
        {                                                                                        \
            return P##_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE);                             \
        }                                                                                        \
        static Plan R2C(int n, T *in, C *out) { return P##_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); } \
        static Plan C2R(int n, C *in, T *out) { return P##_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE); } \
        static Plan R2R(int n, T *in, T *out, P##_r2r_kind k)                                    \
        {                                                                                        \
            return P##_plan_r2r_1d(n, in, out, k, FFTW_ESTIMATE);                                \
        }                                                                                        \
        static void Execute(Plan p) { P##_execute(p); }                                          \
        static void Destroy(Plan p) { P##_destroy_plan(p); }                                     \
    };

VLT_FFTW_TRAITS(float, fftwf)
VLT_FFTW_TRAITS(double, fftw)
VLT_FFTW_TRAITS(long double, fftwl)
#undef VLT_FFTW_TRAITS

// FFTW's r2r transforms of one kind, on a real vector.
template <typename T>
std::vector<T> FftwR2R(const std::vector<T> &x, int kind)
{
    typedef Fftw<T> F;
    int n = static_cast<int>(x.size());
    T *in = static_cast<T *>(F::Malloc(sizeof(T) * n));
    T *out = static_cast<T *>(F::Malloc(sizeof(T) * n));
    auto plan = F::R2R(n, in, out, static_cast<decltype(FFTW_REDFT00)>(kind));
    std::memcpy(in, x.data(), sizeof(T) * n);
    F::Execute(plan);
    std::vector<T> y(out, out + n);
    F::Destroy(plan);
    F::Free(in);
    F::Free(out);
    return y;
}

// What the package should leave in its array, by FFTW in T's precision.
template <typename T>
std::vector<T> FftwReference(eKind e, const std::vector<T> &x)
{
    typedef Fftw<T> F;
    typedef typename F::C C;
    const long n = static_cast<long>(x.size());
    switch (e)
    {
        case eKind::ComplexFwd:
        case eKind::ComplexInv:
        {
            // The package's forward exponent is FFTW's backward one.
            int N = static_cast<int>(n / 2);
            C *buf = static_cast<C *>(F::Malloc(sizeof(C) * N));
            auto plan = F::Dft(N, buf, buf, e == eKind::ComplexFwd ? FFTW_BACKWARD : FFTW_FORWARD);
            std::memcpy(static_cast<void *>(buf), x.data(), sizeof(T) * n);
            F::Execute(plan);
            std::vector<T> y(n);
            std::memcpy(y.data(), static_cast<void *>(buf), sizeof(T) * n);
            F::Destroy(plan);
            F::Free(buf);
            return y;
        }
        case eKind::RealFwd:
        {
            T *in = static_cast<T *>(F::Malloc(sizeof(T) * n));
            C *out = static_cast<C *>(F::Malloc(sizeof(C) * (n / 2 + 1)));
            auto plan = F::R2C(static_cast<int>(n), in, out);
            std::memcpy(in, x.data(), sizeof(T) * n);
            F::Execute(plan);
            std::vector<T> y(n);
            y[0] = out[0][0];
            y[1] = out[n / 2][0];
            for (long k = 1; k < n / 2; k++)
            {
                y[2 * k] = out[k][0];
                y[2 * k + 1] = -out[k][1];   // positive exponent
            }
            F::Destroy(plan);
            F::Free(in);
            F::Free(out);
            return y;
        }
        case eKind::RealInv:
        {
            // y(j) = R0/2 + (-1)^j R(n/2)/2 + sum (R cos + I sin): half of
            // FFTW's c2r of the conjugated half spectrum.
            C *in = static_cast<C *>(F::Malloc(sizeof(C) * (n / 2 + 1)));
            T *out = static_cast<T *>(F::Malloc(sizeof(T) * n));
            auto plan = F::C2R(static_cast<int>(n), in, out);
            in[0][0] = x[0];
            in[0][1] = 0;
            in[n / 2][0] = x[1];
            in[n / 2][1] = 0;
            for (long k = 1; k < n / 2; k++)
            {
                in[k][0] = x[2 * k];
                in[k][1] = -x[2 * k + 1];
            }
            F::Execute(plan);
            std::vector<T> y(n);
            for (long j = 0; j < n; j++)
                y[j] = out[j] / 2;
            F::Destroy(plan);
            F::Free(in);
            F::Free(out);
            return y;
        }
        case eKind::DCT2:
        {
            std::vector<T> y = FftwR2R(x, FFTW_REDFT10);
            for (T &v : y)
                v /= 2;
            return y;
        }
        case eKind::DCT3:
        {
            std::vector<T> xx = x;
            xx[0] *= 2;
            std::vector<T> y = FftwR2R(xx, FFTW_REDFT01);
            for (T &v : y)
                v /= 2;
            return y;
        }
        case eKind::DST2:
        {
            // Results of index 1 .. n; index n goes to element 0.
            std::vector<T> r = FftwR2R(x, FFTW_RODFT10);
            std::vector<T> y(n);
            for (long k = 1; k < n; k++)
                y[k] = r[k - 1] / 2;
            y[0] = r[n - 1] / 2;
            return y;
        }
        case eKind::DST3:
        {
            // Coefficients of index 1 .. n; index n comes from element 0.
            std::vector<T> xx(n);
            for (long j = 1; j < n; j++)
                xx[j - 1] = x[j];
            xx[n - 1] = 2 * x[0];
            std::vector<T> y = FftwR2R(xx, FFTW_RODFT01);
            for (T &v : y)
                v /= 2;
            return y;
        }
        case eKind::DCT1:
        {
            std::vector<T> xx = x;   // n + 1 values
            xx.front() *= 2;
            xx.back() *= 2;
            std::vector<T> y = FftwR2R(xx, FFTW_REDFT00);
            for (T &v : y)
                v /= 2;
            return y;
        }
        case eKind::DST1:
        {
            std::vector<T> y(n, T(0));
            if (n > 2)
            {
                std::vector<T> xx(x.begin() + 1, x.end());
                std::vector<T> r = FftwR2R(xx, FFTW_RODFT00);
                for (long k = 1; k < n; k++)
                    y[k] = r[k - 1] / 2;
            }
            else
                y[1] = x[1];
            return y;
        }
    }
    return {};
}

// Direct sums in long double, straight from the definitions.
template <typename T>
std::vector<long double> DirectReference(eKind e, const std::vector<T> &xIn)
{
    typedef long double ld;
    const ld pi = 3.141592653589793238462643383279502884L;
    std::vector<ld> x(xIn.begin(), xIn.end());
    const long n = static_cast<long>(x.size());
    std::vector<ld> y(x.size(), 0.0L);
    switch (e)
    {
        case eKind::ComplexFwd:
        case eKind::ComplexInv:
        {
            const long N = n / 2;
            const ld sg = e == eKind::ComplexFwd ? 1 : -1;
            for (long k = 0; k < N; k++)
                for (long j = 0; j < N; j++)
                {
                    ld a = sg * 2 * pi * static_cast<ld>((j * k) % N) / N;
                    y[2 * k] += x[2 * j] * cosl(a) - x[2 * j + 1] * sinl(a);
                    y[2 * k + 1] += x[2 * j] * sinl(a) + x[2 * j + 1] * cosl(a);
                }
            return y;
        }
        case eKind::RealFwd:
            for (long j = 0; j < n; j++)
            {
                y[0] += x[j];
                y[1] += (j & 1) ? -x[j] : x[j];
                for (long k = 1; k < n / 2; k++)
                {
                    ld a = 2 * pi * static_cast<ld>((j * k) % n) / n;
                    y[2 * k] += x[j] * cosl(a);
                    y[2 * k + 1] += x[j] * sinl(a);
                }
            }
            return y;
        case eKind::RealInv:
            for (long j = 0; j < n; j++)
            {
                y[j] = x[0] / 2 + ((j & 1) ? -x[1] : x[1]) / 2;
                for (long k = 1; k < n / 2; k++)
                {
                    ld a = 2 * pi * static_cast<ld>((j * k) % n) / n;
                    y[j] += x[2 * k] * cosl(a) + x[2 * k + 1] * sinl(a);
                }
            }
            return y;
        case eKind::DCT3:
            for (long k = 0; k < n; k++)
                for (long j = 0; j < n; j++)
                    y[k] += x[j] * cosl(pi * static_cast<ld>((j * (2 * k + 1)) % (4 * n)) / (2 * n));
            return y;
        case eKind::DCT2:
            for (long k = 0; k < n; k++)
                for (long j = 0; j < n; j++)
                    y[k] += x[j] * cosl(pi * static_cast<ld>(((2 * j + 1) * k) % (4 * n)) / (2 * n));
            return y;
        case eKind::DST3:
            for (long k = 0; k < n; k++)
                for (long j = 1; j <= n; j++)
                    y[k] += (j == n ? x[0] : x[j]) * sinl(pi * static_cast<ld>((j * (2 * k + 1)) % (4 * n)) / (2 * n));
            return y;
        case eKind::DST2:
            for (long k = 1; k <= n; k++)
            {
                ld s = 0;
                for (long j = 0; j < n; j++)
                    s += x[j] * sinl(pi * static_cast<ld>(((2 * j + 1) * k) % (4 * n)) / (2 * n));
                y[k == n ? 0 : k] = s;
            }
            return y;
        case eKind::DCT1:
        {
            const long m = n - 1;
            for (long k = 0; k <= m; k++)
                for (long j = 0; j <= m; j++)
                    y[k] += x[j] * cosl(pi * static_cast<ld>((j * k) % (2 * m)) / m);
            return y;
        }
        case eKind::DST1:
            for (long k = 1; k < n; k++)
                for (long j = 1; j < n; j++)
                    y[k] += x[j] * sinl(pi * static_cast<ld>((j * k) % (2 * n)) / n);
            return y;
    }
    return y;
}

// Runs one transform of the kind with a kernel copy on a fresh work area
// sized as the kind needs; data is transformed in place.
template <typename T>
void RunKind(const clTransformKernels<T> &K, eKind e, long n, T *data)
{
    std::vector<long> index(2 + 2 * static_cast<long>(std::sqrt(static_cast<double>(n))) + 64, 0);
    std::vector<T> coef(n + n / 2 + 8);
    std::vector<T> work(n / 2 + 1);
    switch (e)
    {
        case eKind::ComplexFwd:
            K.ComplexFFT(n, 1, data, index.data(), coef.data());
            break;
        case eKind::ComplexInv:
            K.ComplexFFT(n, -1, data, index.data(), coef.data());
            break;
        case eKind::RealFwd:
            K.RealFFT(n, 1, data, index.data(), coef.data());
            break;
        case eKind::RealInv:
            K.RealFFT(n, -1, data, index.data(), coef.data());
            break;
        case eKind::DCT3:
            K.DCT(n, 1, data, index.data(), coef.data());
            break;
        case eKind::DCT2:
            K.DCT(n, -1, data, index.data(), coef.data());
            break;
        case eKind::DST3:
            K.DST(n, 1, data, index.data(), coef.data());
            break;
        case eKind::DST2:
            K.DST(n, -1, data, index.data(), coef.data());
            break;
        case eKind::DCT1:
            K.CosineTransformSymmetric(n, data, work.data(), index.data(), coef.data());
            break;
        case eKind::DST1:
            K.SineTransformAntisymmetric(n, data, work.data(), index.data(), coef.data());
            break;
    }
}

template <typename T>
std::vector<T> RandomVector(long n, unsigned uSeed)
{
    std::mt19937_64 rng(uSeed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<T> v(n);
    for (T &x : v)
        x = static_cast<T>(dist(rng));
    return v;
}

// Largest deviation relative to the largest reference magnitude.
template <typename T, typename R>
double RelativeError(const std::vector<T> &y, const std::vector<R> &ref)
{
    long double dMax = 0, dErr = 0;
    for (size_t i = 0; i < ref.size(); i++)
    {
        dMax = std::max(dMax, fabsl(static_cast<long double>(ref[i])));
        dErr = std::max(dErr, fabsl(static_cast<long double>(y[i]) - static_cast<long double>(ref[i])));
    }
    return static_cast<double>(dMax > 0 ? dErr / dMax : dErr);
}

template <typename T>
double Epsilon()
{
    return static_cast<double>(std::numeric_limits<T>::epsilon());
}

}  // namespace vlt_fft_test
