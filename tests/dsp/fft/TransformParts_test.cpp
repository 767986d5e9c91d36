// Behaviour of the FFT package's building blocks: work-area layout and rebuild rules,
// permutations and small transforms, the entries' edge cases, size refusal,
// and the extended-precision transform object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <complex>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/fft/Transform.h"
#include "tests/dsp/fft/TransformOracle.h"
#include "tests/support/TestSupport.h"
#include "support/TierLimit.h"

using namespace vlt_fft_test;

namespace
{

const long double kPi = 3.141592653589793238462643383279502884L;
const long kSentinelIndex = -777;

std::vector<eDSPTier> ExecutableTiers()
{
    std::vector<eDSPTier> v;
    for (int i = 0; i < static_cast<int>(eDSPTier::Count); i++)
        if (dsp_tier_executable(static_cast<eDSPTier>(i)))
            v.push_back(static_cast<eDSPTier>(i));
    return v;
}

// A work area with sentinels, so that writes outside the documented ranges show.
template <typename T>
struct WorkArea
{
    std::vector<long> index;
    std::vector<T> coef;
    explicit WorkArea(long lCoef, long lIndex = 64) : index(lIndex, kSentinelIndex), coef(lCoef, T(-999))
    {
        index[0] = 0;
        index[1] = 0;
    }
};

template <typename T>
class TransformParts : public ::testing::Test
{
protected:
    vlt_test::clMxcsrGuard Guard;
    clTransformS Transform;
};

typedef ::testing::Types<float, double, long double> tTypes;
TYPED_TEST_SUITE(TransformParts, tTypes);

template <typename T>
double Tol()
{
    return 64.0 * Epsilon<T>();
}

TYPED_TEST(TransformParts, ComplexFFTBuildsTablesOnceAndOnlyGrowsThem)
{
    typedef TypeParam T;
    WorkArea<T> w(600);
    std::vector<T> x(2048, T(0));
    this->Transform.ComplexFFT(1024, 1, x.data(), w.index.data(), w.coef.data());
    EXPECT_EQ(w.index[0], 256);
    EXPECT_EQ(w.index[1], 1);
    const long alLevels[] = {0, 16, 0, 64, 32, 96, 0, 256, 128, 384, 64, 320, 192, 448};
    for (int i = 0; i < 14; i++)
        EXPECT_EQ(w.index[2 + i], alLevels[i]) << i;
    EXPECT_EQ(w.index[16], kSentinelIndex);
    EXPECT_NE(w.coef[253], T(-999));
    EXPECT_EQ(w.coef[254], T(-999));
    EXPECT_EQ(w.coef[255], T(-999));

    // Shorter transforms read the tables as they are; 2048 rebuilds them.
    std::vector<long> saved = w.index;
    for (long n : {64L, 512L, 1024L})
        this->Transform.ComplexFFT(n, -1, x.data(), w.index.data(), w.coef.data());
    EXPECT_EQ(w.index, saved);
    this->Transform.ComplexFFT(2048, 1, x.data(), w.index.data(), w.coef.data());
    EXPECT_EQ(w.index[0], 512);
    for (int i = 0; i < 14; i++)
        EXPECT_EQ(w.index[2 + i], alLevels[i]) << i;
    EXPECT_NE(w.coef[509], T(-999));
    EXPECT_EQ(w.coef[510], T(-999));
}

TYPED_TEST(TransformParts, TwiddleLevelsHoldTheDocumentedValues)
{
    typedef TypeParam T;
    const clTransformKernels<T> &K = clTransformS::Kernels<T>();
    auto c = [](long double a) { return cosl(a); };
    auto s = [](long double a) { return sinl(a); };
    const long double P = kPi;
    {
        WorkArea<T> w(16);
        K.MakeTwiddles(16, w.index.data(), w.coef.data());
        const long double ad[] = {1,          c(P / 4),      0.5L / c(P / 16), 0.5L / c(3 * P / 16), c(P / 8),
                                  s(P / 8),   c(3 * P / 8),  -s(3 * P / 8),    1,                    c(P / 4),
                                  c(P / 8),   s(P / 8),      1,                c(P / 4)};
        for (int i = 0; i < 14; i++)
            EXPECT_NEAR(static_cast<double>(w.coef[i]), static_cast<double>(ad[i]), Tol<T>()) << i;
        EXPECT_EQ(w.coef[14], T(-999));
        EXPECT_EQ(w.index[2], 0);
        EXPECT_EQ(w.index[3], 16);
    }
    {
        WorkArea<T> w(8);
        K.MakeTwiddles(8, w.index.data(), w.coef.data());
        const long double ad[] = {1, c(P / 4), c(P / 8), s(P / 8), 1, c(P / 4)};
        for (int i = 0; i < 6; i++)
            EXPECT_NEAR(static_cast<double>(w.coef[i]), static_cast<double>(ad[i]), Tol<T>()) << i;
        EXPECT_EQ(w.index[2], kSentinelIndex);
        EXPECT_EQ(w.coef[6], T(-999));
    }
    {
        WorkArea<T> w(4);
        K.MakeTwiddles(4, w.index.data(), w.coef.data());
        EXPECT_EQ(w.coef[0], T(1));
        EXPECT_NEAR(static_cast<double>(w.coef[1]), static_cast<double>(c(P / 4)), Tol<T>());
        EXPECT_EQ(w.coef[2], T(-999));
    }
    // Complex FFTs below 12 reals (Ntw <= 2) write only the header.
    for (long n : {2L, 4L, 8L})
    {
        WorkArea<T> w(4);
        std::vector<T> x(n, T(1));
        K.ComplexFFT(n, 1, x.data(), w.index.data(), w.coef.data());
        EXPECT_EQ(w.index[0], n / 4);
        EXPECT_EQ(w.index[1], 1);
        EXPECT_EQ(w.coef[0], T(-999));
    }
}

TYPED_TEST(TransformParts, CosinePartHoldsHalvedCosines)
{
    typedef TypeParam T;
    const clTransformKernels<T> &K = clTransformS::Kernels<T>();
    WorkArea<T> w(8);
    K.MakeCosTable(4, w.index.data(), w.coef.data());
    EXPECT_EQ(w.index[1], 4);
    const long double ad[] = {cosl(kPi / 4), 0.5L * cosl(kPi / 8), 0.5L * cosl(kPi / 4), 0.5L * sinl(kPi / 8)};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(static_cast<double>(w.coef[i]), static_cast<double>(ad[i]), Tol<T>()) << i;
    K.MakeCosTable(2, w.index.data(), w.coef.data() + 4);
    EXPECT_NEAR(static_cast<double>(w.coef[4]), static_cast<double>(cosl(kPi / 4)), Tol<T>());
    EXPECT_NEAR(static_cast<double>(w.coef[5]), static_cast<double>(cosl(kPi / 4) / 2), Tol<T>());
    K.MakeCosTable(1, w.index.data(), w.coef.data() + 6);
    EXPECT_EQ(w.index[1], 1);
    EXPECT_EQ(w.coef[6], T(-999));
}

// The work area shared by transforms of several kinds and sizes.
TYPED_TEST(TransformParts, SharedWorkAreaRebuildsTheRightPart)
{
    typedef TypeParam T;
    const long n = 256;
    WorkArea<T> w(2 * n);
    std::vector<T> x = RandomVector<T>(2 * n, 3);
    auto realOk = [&](long lSize)
    {
        std::vector<T> y(x.begin(), x.begin() + lSize);
        this->Transform.RealFFT(lSize, 1, y.data(), w.index.data(), w.coef.data());
        std::vector<T> ref = FftwReference(eKind::RealFwd, std::vector<T>(x.begin(), x.begin() + lSize));
        return RelativeError(y, ref) < 1e3 * Epsilon<T>();
    };
    EXPECT_TRUE(realOk(n));
    EXPECT_EQ(w.index[0], n / 4);
    EXPECT_EQ(w.index[1], n / 4);
    std::vector<T> y = x;
    this->Transform.ComplexFFT(2 * n, 1, y.data(), w.index.data(), w.coef.data());
    EXPECT_EQ(w.index[0], n / 2);
    EXPECT_EQ(w.index[1], 1);
    EXPECT_TRUE(realOk(n));
    EXPECT_EQ(w.index[1], n / 4);
    // A DCT keeps the twiddles and widens the cosine part; the real FFT then
    // reads the wider part with a stride.
    y.assign(x.begin(), x.begin() + n);
    this->Transform.DCT(n, 1, y.data(), w.index.data(), w.coef.data());
    EXPECT_EQ(w.index[0], n / 2);
    EXPECT_EQ(w.index[1], n);
    EXPECT_TRUE(realOk(n));
    EXPECT_EQ(w.index[1], n);
    // Smaller real transforms on a work area built for 64 leave it alone.
    WorkArea<T> w64(64);
    std::vector<T> z(64);
    this->Transform.RealFFT(64, 1, z.data(), w64.index.data(), w64.coef.data());
    for (long m : {16L, 8L, 4L, 2L})
    {
        std::vector<T> v(x.begin(), x.begin() + m);
        this->Transform.RealFFT(m, 1, v.data(), w64.index.data(), w64.coef.data());
        std::vector<T> ref = FftwReference(eKind::RealFwd, std::vector<T>(x.begin(), x.begin() + m));
        EXPECT_LT(RelativeError(v, ref), 1e3 * Epsilon<T>()) << m;
        EXPECT_EQ(w64.index[0], 16);
        EXPECT_EQ(w64.index[1], 16);
    }
}

TYPED_TEST(TransformParts, BitReversalMovesPointsUntouched)
{
    typedef TypeParam T;
    for (eDSPTier eTier : ExecutableTiers())
    {
        const clTransformKernels<T> &K = clTransformS::Kernels<T>(eTier);
        // Up to the cache-blocked sizes, serial and shared out over threads.
        for (long n : {64L, 128L, 256L, 512L, 1024L, 2048L, 4096L, 8192L, 16384L, 65536L, 131072L, 524288L})
        {
            if (n > 16384 && sizeof(T) > sizeof(double))
                continue;   // long double has no cache-blocked form
            WorkArea<T> w(n / 4, 2 + 1024);
            K.MakeTwiddles(n / 4, w.index.data(), w.coef.data());
            const long N = n / 2;
            long bits = 0;
            while ((1L << bits) < N)
                bits++;
            std::vector<T> x(n);
            for (long p = 0; p < N; p++)
            {
                x[2 * p] = static_cast<T>(p);
                x[2 * p + 1] = static_cast<T>(p + 0.5);
            }
            x[1] = T(0);   // +0 must come back as -0 from the conjugating form
            std::vector<T> y = x;
            K.BitReverse(n, w.index.data(), y.data());
            for (long p = 0; p < N; p++)
            {
                long r = 0;
                for (long b = 0; b < bits; b++)
                    r |= ((p >> b) & 1) << (bits - 1 - b);
                ASSERT_EQ(y[2 * r], x[2 * p]) << "n=" << n << " p=" << p;
                ASSERT_EQ(y[2 * r + 1], x[2 * p + 1]);
            }
            std::vector<T> z = y;
            K.BitReverse(n, w.index.data(), z.data());
            EXPECT_TRUE(SameBits(z.data(), x.data(), n));
            std::vector<T> c = x;
            K.BitReverseConj(n, w.index.data(), c.data());
            for (long p = 0; p < N; p++)
            {
                EXPECT_EQ(c[2 * p], y[2 * p]);
                EXPECT_EQ(c[2 * p + 1], -y[2 * p + 1]);
            }
            EXPECT_TRUE(std::signbit(c[1]));
        }
    }
}

TYPED_TEST(TransformParts, SmallTransformsAndFixedPermutations)
{
    typedef TypeParam T;
    typedef std::complex<long double> C;
    auto expi = [](long double a) { return C(cosl(a), sinl(a)); };
    auto rev = [](int r, int bits)
    {
        int v = 0;
        for (int b = 0; b < bits; b++)
            v |= ((r >> b) & 1) << (bits - 1 - b);
        return v;
    };
    auto near = [](const std::vector<T> &y, const std::vector<C> &want, const std::string &what)
    {
        for (size_t k = 0; k < want.size(); k++)
        {
            EXPECT_NEAR(static_cast<double>(y[2 * k]), static_cast<double>(want[k].real()), Tol<T>()) << what << k;
            EXPECT_NEAR(static_cast<double>(y[2 * k + 1]), static_cast<double>(want[k].imag()), Tol<T>()) << what << k;
        }
    };
    for (eDSPTier eTier : ExecutableTiers())
    {
        const clTransformKernels<T> &K = clTransformS::Kernels<T>(eTier);
        const std::string strTier = std::string(dsp_tier_name(eTier)) + " ";
        WorkArea<T> w(1024, 64);
        K.MakeTwiddles(1024, w.index.data(), w.coef.data());
        const T *w8 = w.coef.data() + 1024 - 8, *w32 = w.coef.data() + 1024 - 32;

        std::vector<T> y = {3, 1, 5, -2};
        K.SmallFFT2(y.data());
        near(y, {C(8, -1), C(-2, 3)}, strTier + "2-point ");
        y = {0, 0, 1, 0, 0, 0, 0, 0};
        K.SmallFFT4Forward(y.data());
        near(y, {C(1, 0), C(0, 1), C(-1, 0), C(0, -1)}, strTier + "4 fwd ");
        y = {0, 0, 1, 0, 0, 0, 0, 0};
        K.SmallFFT4Inverse(y.data());
        near(y, {C(1, 0), C(0, -1), C(-1, 0), C(0, 1)}, strTier + "4 inv ");

        std::vector<T> imp8(16, T(0));
        imp8[2] = 1;
        std::vector<C> want(8);
        y = imp8;
        K.SmallFFT8Plain(y.data(), w8);
        for (int r = 0; r < 8; r++)
            want[r] = expi(2 * kPi * rev(r, 3) / 8);
        near(y, want, strTier + "8 plain ");
        std::vector<T> b = y;
        K.BitReverse8(b.data());
        for (int k = 0; k < 8; k++)
            want[k] = expi(2 * kPi * k / 8);
        near(b, want, strTier + "rev8 ");
        b = y;
        K.BitReverse8Neg(b.data());
        for (int k = 0; k < 8; k++)
            want[k] = expi(-2 * kPi * k / 8);
        near(b, want, strTier + "rev8neg ");

        // Rotated blocks: impulse at 0 gives all ones; at 1, e^(i pi (2 rev(r) + 1)/N).
        for (int N : {8, 16})
        {
            int bits = N == 8 ? 3 : 4;
            auto rot = [&](std::vector<T> &v)
            {
                if (N == 8)
                    K.SmallFFT8Rotated(v.data(), w8);
                else
                    K.SmallFFT16Rotated(v.data(), w32);
            };
            std::vector<T> v(2 * N, T(0));
            v[0] = 1;
            rot(v);
            near(v, std::vector<C>(N, C(1, 0)), strTier + "rot ones ");
            std::fill(v.begin(), v.end(), T(0));
            v[2] = 1;
            rot(v);
            std::vector<C> wr(N);
            for (int r = 0; r < N; r++)
                wr[r] = expi(kPi * (2 * rev(r, bits) + 1) / N);
            near(v, wr, strTier + "rot impulse ");
        }

        // 16-point plain: the same values whether the level for the count 8
        // is level 0 (Ntw = 8) or the end of a large table.
        std::vector<T> x = RandomVector<T>(32, 11);
        WorkArea<T> w8only(8);
        K.MakeTwiddles(8, w8only.index.data(), w8only.coef.data());
        std::vector<T> p = x, q = x;
        K.SmallFFT16Plain(p.data(), w8only.coef.data());
        K.SmallFFT16Plain(q.data(), w8);
        EXPECT_TRUE(SameBits(p.data(), q.data(), 32)) << strTier;
        std::vector<T> f = x, g = x;
        K.BitReverse16(f.data());
        K.BitReverse16Neg(g.data());
        const int aiNeg[16] = {0, 15, 7, 11, 3, 13, 5, 9, 1, 14, 6, 10, 2, 12, 4, 8};
        for (int j = 0; j < 16; j++)
        {
            EXPECT_EQ(f[2 * j], x[2 * rev(j, 4)]);
            EXPECT_EQ(g[2 * j], x[2 * aiNeg[j]]);
            EXPECT_EQ(g[2 * j + 1], x[2 * aiNeg[j] + 1]);
        }
    }
}

TYPED_TEST(TransformParts, ComplexEntryEdgeCases)
{
    typedef TypeParam T;
    WorkArea<T> w(1024, 64);
    std::vector<T> y = {T(0.25), T(-3)};
    this->Transform.ComplexFFT(2, 1, y.data(), w.index.data(), w.coef.data());
    EXPECT_EQ(y, (std::vector<T>{T(0.25), T(-3)}));
    for (long dir : {1L, 0L, -1L})
    {
        y = {1, 2, 3, 5};
        this->Transform.ComplexFFT(4, dir, y.data(), w.index.data(), w.coef.data());
        EXPECT_EQ(y, (std::vector<T>{4, 7, -2, -3}));
    }
    // An impulse at point 1 gives e^(+-2 pi i k/N) at every size; dir = 0 is forward.
    for (long n = 4; n <= 8192; n *= 2)
        for (long dir : {0L, -1L})
        {
            WorkArea<T> wa(n / 4 + 8, 64);
            std::vector<T> x(n, T(0));
            x[2] = 1;
            this->Transform.ComplexFFT(n, dir, x.data(), wa.index.data(), wa.coef.data());
            const long N = n / 2;
            double dErr = 0;
            for (long k = 0; k < N; k++)
            {
                long double a = (dir >= 0 ? 2 : -2) * kPi * k / N;
                dErr = std::max(dErr, static_cast<double>(fabsl(x[2 * k] - cosl(a)) + fabsl(x[2 * k + 1] - sinl(a))));
            }
            EXPECT_LT(dErr, 16 * Tol<T>()) << "n=" << n << " dir=" << dir;
        }
}

// Without fused multiply-adds the inverse core is the forward core on
// conjugated data, value for value; up to 32 reals it is also the forward
// result with point k moved to (N - k) mod N.
TYPED_TEST(TransformParts, InverseCoreMirrorsTheForwardCore)
{
    typedef TypeParam T;
    const clTransformKernels<T> &K = clTransformS::Kernels<T>(eDSPTier::Baseline);
    for (long n = 4; n <= 65536; n *= 2)
    {
        WorkArea<T> w(n / 4 + 8, 2 + 256);
        K.MakeTwiddles(std::max(n / 4, 4L), w.index.data(), w.coef.data());
        const long Ntw = w.index[0];
        std::vector<T> x = RandomVector<T>(n, static_cast<unsigned>(n));
        std::vector<T> b = x, f = x;
        K.cftbsub(n, b.data(), w.index.data(), Ntw, w.coef.data());
        for (long i = 1; i < n; i += 2)
            f[i] = -f[i];
        K.cftfsub(n, f.data(), w.index.data(), Ntw, w.coef.data());
        for (long i = 1; i < n; i += 2)
            f[i] = -f[i];
        EXPECT_TRUE(SameBits(b.data(), f.data(), n)) << "n=" << n;
        if (n <= 32)
        {
            std::vector<T> g = x;
            K.cftfsub(n, g.data(), w.index.data(), Ntw, w.coef.data());
            const long N = n / 2;
            for (long k = 0; k < N; k++)
            {
                long m = (N - k) % N;
                EXPECT_EQ(b[2 * k], g[2 * m]) << "n=" << n;
                EXPECT_EQ(b[2 * k + 1], g[2 * m + 1]) << "n=" << n;
            }
        }
    }
}

TYPED_TEST(TransformParts, RealFFTEdgeCases)
{
    typedef TypeParam T;
    WorkArea<T> w(512, 64);
    std::vector<T> y = {3, 5};
    this->Transform.RealFFT(2, 1, y.data(), w.index.data(), w.coef.data());
    EXPECT_EQ(y, (std::vector<T>{8, -2}));
    this->Transform.RealFFT(2, -1, y.data(), w.index.data(), w.coef.data());
    EXPECT_EQ(y, (std::vector<T>{3, 5}));
    y = {1, 2, 4, 8};
    this->Transform.RealFFT(4, 0, y.data(), w.index.data(), w.coef.data());
    EXPECT_EQ(y, (std::vector<T>{15, -5, -3, -6}));

    const long n = 64;
    std::vector<T> c(n), s(n), one(n, T(1)), alt(n);
    for (long j = 0; j < n; j++)
    {
        c[j] = static_cast<T>(cosl(2 * kPi * j / n));
        s[j] = static_cast<T>(sinl(2 * kPi * j / n));
        alt[j] = (j & 1) ? T(-1) : T(1);
    }
    auto expectOnly = [&](std::vector<T> v, long lPos, double dValue, const char *pszWhat)
    {
        this->Transform.RealFFT(n, 1, v.data(), w.index.data(), w.coef.data());
        for (long i = 0; i < n; i++)
            EXPECT_NEAR(static_cast<double>(v[i]), i == lPos ? dValue : 0.0, 64 * Tol<T>()) << pszWhat << i;
    };
    expectOnly(one, 0, n, "constant ");
    expectOnly(alt, 1, n, "alternating ");
    expectOnly(c, 2, n / 2, "cosine ");
    expectOnly(s, 3, n / 2, "sine ");   // positive: the exponent is positive
}

TYPED_TEST(TransformParts, DCTAndDSTEdgeCases)
{
    typedef TypeParam T;
    const double c = static_cast<double>(cosl(kPi / 4));
    auto run = [&](bool bDCT, long n, long dir, std::vector<T> v)
    {
        WorkArea<T> w(5 * n / 4 + 8, 64);
        if (bDCT)
            this->Transform.DCT(n, dir, v.data(), w.index.data(), w.coef.data());
        else
            this->Transform.DST(n, dir, v.data(), w.index.data(), w.coef.data());
        return v;
    };
    auto expectVec = [](const std::vector<T> &v, const std::vector<double> &want, const char *pszWhat)
    {
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_NEAR(static_cast<double>(v[i]), want[i], 16 * Tol<T>() + 1e-15) << pszWhat << i;
    };
    expectVec(run(true, 2, 1, {2, 3}), {2 + 3 * c, 2 - 3 * c}, "DCT3 n=2 ");
    expectVec(run(true, 2, -1, {2, 3}), {5, -c}, "DCT2 n=2 ");
    expectVec(run(false, 2, 1, {2, 3}), {2 + 3 * c, 3 * c - 2}, "DST3 n=2 ");
    expectVec(run(false, 2, -1, {2, 3}), {-1, 5 * c}, "DST2 n=2 ");

    // The direction counts by the sign of all 64 bits.
    const long n = 32;
    std::vector<T> x = RandomVector<T>(n, 8);
    for (bool bDCT : {true, false})
    {
        EXPECT_EQ(run(bDCT, n, -4294967295L, x), run(bDCT, n, -1, x));
        EXPECT_EQ(run(bDCT, n, 4294967295L, x), run(bDCT, n, 1, x));
        EXPECT_EQ(run(bDCT, n, 0, x), run(bDCT, n, 1, x));
    }

    std::vector<T> imp(n, T(0));
    imp[0] = 1;
    std::vector<double> ones(n, 1.0), dct2(n), dst3(n), dst2(n);
    for (long k = 0; k < n; k++)
    {
        dct2[k] = static_cast<double>(cosl(kPi * k / (2 * n)));
        dst3[k] = (k & 1) ? -1.0 : 1.0;
        dst2[k] = k == 0 ? 1.0 : static_cast<double>(sinl(kPi * k / (2 * n)));
    }
    expectVec(run(true, n, 1, imp), ones, "DCT3 impulse ");
    expectVec(run(true, n, -1, imp), dct2, "DCT2 impulse ");
    expectVec(run(false, n, 1, imp), dst3, "DST3 impulse ");
    expectVec(run(false, n, -1, imp), dst2, "DST2 impulse ");
    std::vector<double> constant(n, 0.0);
    constant[0] = n * 0.5;
    expectVec(run(true, n, -1, std::vector<T>(n, T(0.5))), constant, "DCT2 constant ");

    // A work area built for larger sizes is used as it stands.
    WorkArea<T> w(200, 64);
    std::vector<T> big(64);
    this->Transform.DCT(64, 1, big.data(), w.index.data(), w.coef.data());
    ASSERT_EQ(w.index[0], 16);
    ASSERT_EQ(w.index[1], 64);
    std::vector<T> v = x;
    this->Transform.DCT(16, -1, v.data(), w.index.data(), w.coef.data());
    EXPECT_EQ(w.index[0], 16);
    EXPECT_EQ(w.index[1], 64);
    std::vector<T> ref = FftwReference(eKind::DCT2, std::vector<T>(x.begin(), x.begin() + 16));
    v.resize(16);
    EXPECT_LT(RelativeError(v, ref), 1e3 * Epsilon<T>());

    // n = 2 on a fresh work area: no twiddles, a two-value cosine part.
    WorkArea<T> w2(8, 8);
    std::vector<T> two = {1, 1};
    this->Transform.DST(2, 1, two.data(), w2.index.data(), w2.coef.data());
    EXPECT_EQ(w2.index[0], 0);
    EXPECT_EQ(w2.index[1], 2);
    EXPECT_NEAR(static_cast<double>(w2.coef[0]), c, Tol<T>());
    EXPECT_NEAR(static_cast<double>(w2.coef[1]), c / 2, Tol<T>());
}

TYPED_TEST(TransformParts, SymmetricTransformsEdgeCases)
{
    typedef TypeParam T;
    const double c = static_cast<double>(cosl(kPi / 4));
    auto dct1 = [&](long n, std::vector<T> v, std::vector<long> *pIndex = nullptr, T fill = T(0))
    {
        WorkArea<T> w(5 * n / 8 + 8, 64);
        std::vector<T> work(n / 2 + 1, fill);
        this->Transform.CosineTransformSymmetric(n, v.data(), work.data(), w.index.data(), w.coef.data());
        if (pIndex)
            *pIndex = {w.index[0], w.index[1]};
        return v;
    };
    auto dst1 = [&](long n, std::vector<T> v, std::vector<T> *pWork = nullptr, std::vector<long> *pIndex = nullptr)
    {
        WorkArea<T> w(5 * n / 8 + 8, 64);
        std::vector<T> work(n / 2, T(7));
        this->Transform.SineTransformAntisymmetric(n, v.data(), work.data(), w.index.data(), w.coef.data());
        if (pWork)
            *pWork = work;
        if (pIndex)
            *pIndex = {w.index[0], w.index[1]};
        return v;
    };
    auto expectVec = [](const std::vector<T> &v, const std::vector<double> &want, const char *pszWhat)
    {
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_NEAR(static_cast<double>(v[i]), want[i], 256 * Tol<T>() + 1e-14) << pszWhat << i;
    };
    expectVec(dct1(2, {1, 2, 4}), {7, -3, 3}, "DCT1 n=2 ");
    expectVec(dct1(4, {1, 2, 4, 8, 16}), {31, -15 - 6 * c, 13, -15 + 6 * c, 11}, "DCT1 n=4 ");
    const long n = 32;
    std::vector<T> imp0(n + 1, T(0)), impN(n + 1, T(0)), impH(n + 1, T(0)), ones(n + 1, T(1));
    imp0[0] = 1;
    impN[n] = 1;
    impH[n / 2] = 1;
    std::vector<double> w0(n + 1, 1.0), wN(n + 1), wH(n + 1), wOnes(n + 1);
    for (long k = 0; k <= n; k++)
    {
        wN[k] = (k & 1) ? -1.0 : 1.0;
        wH[k] = static_cast<double>(cosl(kPi * k / 2));
        wOnes[k] = k == 0 ? n + 1.0 : ((k & 1) ? 0.0 : 1.0);
    }
    expectVec(dct1(n, imp0), w0, "DCT1 impulse 0 ");
    expectVec(dct1(n, impN), wN, "DCT1 impulse n ");
    expectVec(dct1(n, impH), wH, "DCT1 impulse n/2 ");
    expectVec(dct1(n, ones), wOnes, "DCT1 ones ");
    EXPECT_EQ(dct1(n, RandomVector<T>(n + 1, 4), nullptr, T(0)), dct1(n, RandomVector<T>(n + 1, 4), nullptr, T(1e30)));
    for (long m : {2L, 4L, 8L, 64L})
    {
        std::vector<long> idx;
        dct1(m, std::vector<T>(m + 1, T(1)), &idx);
        std::vector<long> want = m >= 8 ? std::vector<long>{m / 8, m / 2} : std::vector<long>{0, m / 2};
        EXPECT_EQ(idx, want) << m;
        dst1(m, std::vector<T>(m, T(1)), nullptr, &idx);
        EXPECT_EQ(idx, want) << m;
    }

    // DST-I.
    std::vector<T> work;
    EXPECT_EQ(dst1(2, {9, 5}, &work), (std::vector<T>{0, 5}));
    EXPECT_EQ(work, std::vector<T>(1, T(7)));
    expectVec(dst1(4, {9, 1, 2, 3}), {0, 2 + 4 * c, -2, 4 * c - 2}, "DST1 n=4 ");
    std::vector<T> sH(n, T(0)), s1(n, T(0)), sOnes(n, T(1));
    sH[n / 2] = 1;
    s1[1] = 1;
    sOnes[0] = 123;   // never read
    std::vector<double> vH(n), v1(n), vOnes(n);
    for (long k = 1; k < n; k++)
    {
        vH[k] = static_cast<double>(sinl(kPi * k / 2));
        v1[k] = static_cast<double>(sinl(kPi * k / n));
        vOnes[k] = (k & 1) ? static_cast<double>(1.0L / tanl(kPi * k / (2 * n))) : 0.0;
    }
    expectVec(dst1(n, sH), vH, "DST1 impulse n/2 ");
    expectVec(dst1(n, s1), v1, "DST1 impulse 1 ");
    expectVec(dst1(n, sOnes, &work), vOnes, "DST1 ones ");
    EXPECT_EQ(work[n / 4], T(7));
}

TEST(TransformSizes, EntriesRefuseSizesTheyCannotServe)
{
    clTransformS Transform;
    std::vector<double> data(64), work(64), coef(64);
    std::vector<long> index(64, 0);
    for (long n : {0L, 1L, 3L, 6L, 12L, 48L, -4L})
    {
        try
        {
            Transform.ComplexFFT(n, 1, data.data(), index.data(), coef.data());
            ADD_FAILURE() << "no error for n=" << n;
        }
        catch (const std::range_error &e)
        {
            EXPECT_STREQ(e.what(), "clTransformS::ComplexFFT(): n not a power of two >= 2");
        }
        EXPECT_THROW(Transform.RealFFT(n, 1, data.data(), index.data(), coef.data()), std::range_error);
        EXPECT_THROW(Transform.DCT(n, -1, data.data(), index.data(), coef.data()), std::range_error);
        EXPECT_THROW(Transform.DST(n, 1, data.data(), index.data(), coef.data()), std::range_error);
        EXPECT_THROW(Transform.CosineTransformSymmetric(n, data.data(), work.data(), index.data(), coef.data()),
                     std::range_error);
        EXPECT_THROW(Transform.SineTransformAntisymmetric(n, data.data(), work.data(), index.data(), coef.data()),
                     std::range_error);
    }
    EXPECT_EQ(index[0], 0);   // nothing was built for a refused size
    clTransformST<long double> Ext;
    try
    {
        Ext.FFTInitialize(1000, true);
        ADD_FAILURE() << "no error";
    }
    catch (const std::range_error &e)
    {
        EXPECT_STREQ(e.what(), "clTransformST::FFTInitialize(): lSize not a power of two >= 2");
    }
    EXPECT_EQ(Ext.lFFTSize, 0);
    EXPECT_EQ(Ext.ldpWork, nullptr);
}

TEST(TransformST, ExtendedObjectSetsUpAndTransforms)
{
    clTransformST<long double> Ext;
    Ext.FFTInitialize(1024, true);
    EXPECT_EQ(Ext.lFFTSize, 1024);
    EXPECT_EQ(Ext.ldScale, 2.0L / 1024);
    EXPECT_EQ(Ext.lpIndexTable[0], 256);
    EXPECT_EQ(Ext.lpIndexTable[1], 256);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Ext.ldpWork) % 64, 0u);
    std::vector<long double> x = RandomVector<long double>(1024, 2);
    std::copy(x.begin(), x.end(), Ext.ldpWork);
    Ext.Transform(1);
    std::vector<long double> y(Ext.ldpWork, Ext.ldpWork + 1024);
    EXPECT_LT(RelativeError(y, FftwReference(eKind::RealFwd, x)), 1e-17);
    Ext.RealFFT(1024, -1, Ext.ldpWork, Ext.lpIndexTable, Ext.ldpTrigTable);
    for (long i = 0; i < 1024; i++)
        EXPECT_NEAR(static_cast<double>(Ext.ldpWork[i] * Ext.ldScale), static_cast<double>(x[i]), 1e-17);

    Ext.FFTInitialize(256, false);
    EXPECT_EQ(Ext.ldScale, 1.0L / 256);
    EXPECT_EQ(Ext.lpIndexTable[0], 128);
    std::vector<long double> z = RandomVector<long double>(512, 3);
    std::copy(z.begin(), z.end(), Ext.ldpWork);
    Ext.Transform(-1);
    std::vector<long double> got(Ext.ldpWork, Ext.ldpWork + 512);
    EXPECT_LT(RelativeError(got, FftwReference(eKind::ComplexInv, z)), 1e-17);
}

TEST(TransformKernels, EveryExecutableTierHasACopy)
{
    for (int i = 0; i < static_cast<int>(eDSPTier::Count); i++)
    {
        eDSPTier eTier = static_cast<eDSPTier>(i);
        if (dsp_tier_executable(eTier))
        {
            EXPECT_NE(clTransformS::Kernels<float>(eTier).ComplexFFT, nullptr);
            EXPECT_NE(clTransformS::Kernels<long double>(eTier).RealFFT, nullptr);
        }
        else
            EXPECT_THROW(clTransformS::Kernels<double>(eTier), std::runtime_error);
    }
}

}  // namespace
