// Accuracy of every transform of the FFT package against direct sums in long
// double and against FFTW, in float, double and long double, for every
// instruction-set copy this processor executes; round trips; the parallel
// recursion against the serial one.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dsp/fft/Transform.h"
#include "tests/dsp/fft/TransformOracle.h"
#include "tests/support/TestSupport.h"
#include "support/TierLimit.h"

using namespace vlt_fft_test;

namespace
{

// The accuracy and tier tests loop over this list, so a kind left out of it gets no accuracy check
// at all. Random seeds use the enum value, not the position here, so reordering the list leaves
// the inputs unchanged.
const eKind aeAllKinds[] = {eKind::ComplexFwd, eKind::ComplexInv, eKind::RealFwd, eKind::RealInv, eKind::DCT3,
                            eKind::DCT2,       eKind::DST3,       eKind::DST2,    eKind::DCT1,    eKind::DST1};

// Smallest e with 2^e >= n, so a size that is not a power of two rounds up: 8 gives 3, 9 gives 4,
// and 1 gives 0.
long Log2(long n)
{
    long e = 0;
    while ((1L << e) < n)
        e++;
    return e;
}

// Generous for a correct split-radix FFT, far below what any wrong twiddle,
// sign or permutation produces.
template <typename T>
double Tolerance(long n)
{
    // Rounding error builds up stage by stage, so the bound follows the number of stages rather
    // than n. For n = 2 it is 8 * (1 + 2) = 24 epsilon, for n = 1024 it is 8 * (10 + 2) = 96
    // epsilon.
    return 8.0 * Epsilon<T>() * static_cast<double>(Log2(n) + 2);
}

template <typename T>
void CheckAgainstFftw(const clTransformKernels<T> &K, eKind e, long n, const std::string &strWhat)
{
    // The seed depends only on size and kind, so a failing case can be repeated alone with the
    // same seed.
    std::vector<T> x = RandomVector<T>(DataLength(e, n), static_cast<unsigned>(n * 31 + static_cast<int>(e)));
    std::vector<T> ref = FftwReference(e, x);
    std::vector<T> y = x;
    RunKind(K, e, n, y.data());
    EXPECT_LT(RelativeError(y, ref), Tolerance<T>(n)) << strWhat << " " << KindName(e) << " n=" << n;
}

template <typename T>
class TransformAccuracy : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the guard is constructed before the body
    // runs and destroyed after it.
    vlt_test::clMxcsrGuard Guard;
};

typedef ::testing::Types<float, double, long double> tTypes;
TYPED_TEST_SUITE(TransformAccuracy, tTypes);

TYPED_TEST(TransformAccuracy, MatchesDirectSumsForSmallSizes)
{
    typedef TypeParam T;
    const clTransformKernels<T> &K = clTransformS::Kernels<T>();
    for (eKind e : aeAllKinds)
        for (long n = 2; n <= 256; n *= 2)
        {
            std::vector<T> x = RandomVector<T>(DataLength(e, n), static_cast<unsigned>(n + 7 * static_cast<int>(e)));
            // The reference stays in long double whatever T is. For float and double its own
            // rounding is negligible, while for long double the tolerance has to cover the
            // reference's error too.
            std::vector<long double> ref = DirectReference(e, x);
            std::vector<T> y = x;
            RunKind(K, e, n, y.data());
            EXPECT_LT(RelativeError(y, ref), Tolerance<T>(n)) << KindName(e) << " n=" << n;
        }
}

// Every size up to 2^16 and the sizes where the parallel recursion takes
// over (two slices, then four).
TYPED_TEST(TransformAccuracy, MatchesFftwAcrossSizes)
{
    typedef TypeParam T;
    const clTransformKernels<T> &K = clTransformS::Kernels<T>();
    // Separates long double from the other two by size. It selects smaller parallel sizes: 2^17,
    // 2^18 and 2^19 instead of 2^19, 2^20 and 2^21.
    const bool bLong = sizeof(T) > sizeof(double);
    for (eKind e : aeAllKinds)
    {
        for (long n = 2; n <= 65536; n *= 2)
            CheckAgainstFftw(K, e, n, "active copy");
        const long nPar = bLong ? 131072 : 524288;
        CheckAgainstFftw(K, e, nPar, "active copy");
    }
    // Only the complex transforms run at these two larger sizes; the other kinds stop at nPar,
    // apart from the one real forward case below.
    for (long n : {bLong ? 262144L : 1048576L, bLong ? 524288L : 2097152L})
    {
        CheckAgainstFftw(K, eKind::ComplexFwd, n, "active copy");
        CheckAgainstFftw(K, eKind::ComplexInv, n, "active copy");
    }
    CheckAgainstFftw(K, eKind::RealFwd, 1048576, "active copy");
}

// Forward then inverse gives back the input times the factor each
// transform documents.
TYPED_TEST(TransformAccuracy, RoundTripsReturnScaledInput)
{
    typedef TypeParam T;
    clTransformS Transform;
    for (long n : {2L, 4L, 8L, 16L, 32L, 64L, 128L, 1024L, 8192L})
    {
        // The index and coefficient tables are fresh for each n but shared by all transforms in
        // this iteration. Later calls therefore also show that they cope with tables left by a
        // different kind of transform.
        std::vector<long> index(2 + 256, 0);
        std::vector<T> coef(2 * n);
        std::vector<T> work(n / 2 + 1);
        // One element more than n, because DCT-I works on the n + 1 values 0 .. n. The other
        // transforms here are given length n and compared over n values.
        const std::vector<T> x = RandomVector<T>(n + 1, static_cast<unsigned>(n));
        const double tol = Tolerance<T>(n);
        const T scale = T(2) / static_cast<T>(n);
        auto check = [&](const std::vector<T> &y, long lCount, const char *pszWhat)
        {
            std::vector<T> ref(x.begin(), x.begin() + lCount);
            std::vector<T> got(y.begin(), y.begin() + lCount);
            EXPECT_LT(RelativeError(got, ref), tol) << pszWhat << " n=" << n;
        };

        std::vector<T> y = x;
        Transform.ComplexFFT(n, 1, y.data(), index.data(), coef.data());
        Transform.ComplexFFT(n, -1, y.data(), index.data(), coef.data());
        // n counts real numbers, so the data is n/2 complex points and an unscaled round trip
        // multiplies by n/2. For n = 8 that is a factor of 4, undone by 2/8.
        for (long i = 0; i < n; i++)
            y[i] *= T(2) / static_cast<T>(n);
        check(y, n, "complex");

        y = x;
        Transform.RealFFT(n, 1, y.data(), index.data(), coef.data());
        Transform.RealFFT(n, -1, y.data(), index.data(), coef.data());
        for (long i = 0; i < n; i++)
            y[i] *= scale;
        check(y, n, "real");

        // DCT-II undone: halve element 0, scale by 2/n, DCT-III.
        y = x;
        Transform.DCT(n, -1, y.data(), index.data(), coef.data());
        y[0] /= 2;
        for (long i = 0; i < n; i++)
            y[i] *= scale;
        Transform.DCT(n, 1, y.data(), index.data(), coef.data());
        check(y, n, "DCT-II then III");

        // DCT-III undone: DCT-II, then 1/n for element 0 and 2/n for the rest.
        y = x;
        Transform.DCT(n, 1, y.data(), index.data(), coef.data());
        Transform.DCT(n, -1, y.data(), index.data(), coef.data());
        // Element 0 is finished here, which is why the loop below starts at 1. With n = 8 it is
        // scaled by 1/8 and the others by 1/4.
        y[0] /= static_cast<T>(n);
        for (long i = 1; i < n; i++)
            y[i] *= scale;
        check(y, n, "DCT-III then II");

        y = x;
        Transform.DST(n, -1, y.data(), index.data(), coef.data());
        // Slot 0 takes the half weight that belongs to the highest-frequency DST-II term. The
        // halving must come between the two transforms; the common factor 2/n can wait until
        // afterwards because the transform is linear.
        y[0] /= 2;
        Transform.DST(n, 1, y.data(), index.data(), coef.data());
        for (long i = 0; i < n; i++)
            y[i] *= scale;
        check(y, n, "DST-II then III");

        y = x;
        Transform.DST(n, 1, y.data(), index.data(), coef.data());
        Transform.DST(n, -1, y.data(), index.data(), coef.data());
        for (long i = 0; i < n; i++)
            y[i] *= scale;
        y[0] /= 2;
        check(y, n, "DST-III then II");

        // DCT-I: halve the end values, transform, twice: n/2 times the input.
        y = x;
        for (int iPass = 0; iPass < 2; iPass++)
        {
            y[0] /= 2;
            y[n] /= 2;
            Transform.CosineTransformSymmetric(n, y.data(), work.data(), index.data(), coef.data());
        }
        for (long i = 0; i <= n; i++)
            y[i] *= scale;
        check(y, n + 1, "DCT-I twice");

        // DST-I twice: n/2 times the input at 1 .. n-1, 0 at 0.
        y = x;
        Transform.SineTransformAntisymmetric(n, y.data(), work.data(), index.data(), coef.data());
        Transform.SineTransformAntisymmetric(n, y.data(), work.data(), index.data(), coef.data());
        EXPECT_EQ(y[0], T(0));
        // The transform returns 0 here whatever the input was, so the original value is put back
        // to keep element 0 out of the error that check measures.
        y[0] = x[0];
        for (long i = 1; i < n; i++)
            y[i] *= scale;
        check(y, n, "DST-I twice");
    }
}

// Each tier's copy against FFTW and against the plain copy (they may differ
// in the last bits where a copy fuses multiply-adds).
template <typename T>
void CheckAllTiers()
{
    const clTransformKernels<T> &Plain = clTransformS::Kernels<T>(eDSPTier::Baseline);
    std::vector<const clTransformKernels<T> *> apDone;
    for (int i = 0; i < static_cast<int>(eDSPTier::Count); i++)
    {
        eDSPTier eTier = static_cast<eDSPTier>(i);
        // Must come before any kernel of the tier is run: executing instructions the processor
        // lacks would end the whole test program rather than fail one case.
        if (!dsp_tier_executable(eTier))
        {
            std::printf("tier %s not executable here, skipped\n", dsp_tier_name(eTier));
            continue;
        }
        const clTransformKernels<T> &K = clTransformS::Kernels<T>(eTier);
        // Copies are identified by the address of their kernel table, so tiers that return the
        // same table are tested once, under the name of the first.
        if (std::find(apDone.begin(), apDone.end(), &K) != apDone.end())
            continue;   // a tier that shares another tier's copy
        apDone.push_back(&K);
        const std::string strTier = dsp_tier_name(eTier);
        for (eKind e : aeAllKinds)
        {
            std::vector<long> alSizes = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};
            if (e == eKind::ComplexFwd || e == eKind::ComplexInv)
                alSizes.push_back(524288);   // the parallel path
            for (long n : alSizes)
            {
                CheckAgainstFftw(K, e, n, strTier);
                // Both copies start from the same data, so any difference between a and b comes
                // from the kernels alone.
                std::vector<T> x = RandomVector<T>(DataLength(e, n), 99);
                std::vector<T> a = x, b = x;
                RunKind(Plain, e, n, a.data());
                RunKind(K, e, n, b.data());
                EXPECT_LT(RelativeError(b, a), Tolerance<T>(n)) << strTier << " vs plain " << KindName(e) << " n=" << n;
            }
        }
    }
}

TEST(TransformTiers, FloatCopiesAgree)
{
    vlt_test::clMxcsrGuard Guard;
    CheckAllTiers<float>();
}

TEST(TransformTiers, DoubleCopiesAgree)
{
    vlt_test::clMxcsrGuard Guard;
    CheckAllTiers<double>();
}

// The parallel paths perform exactly the serial passes: the recursion, the
// complex FFT and the real FFT both ways give the same bits for any thread count.
template <typename T>
void CheckParallelBitIdentical(const clTransformKernels<T> &K, std::initializer_list<long> alSizes)
{
    for (long n : alSizes)
    {
        std::vector<long> index(2 + 2048, 0);
        std::vector<T> coef(n / 4);
        const std::vector<T> x = RandomVector<T>(n, 5);
        K.MakeTwiddles(n / 4, index.data(), coef.data());
        // MakeTwiddles leaves the table length in index[0]; the first stage and both recursions
        // need it to find their twiddles.
        const long Ntw = index[0];

        std::vector<T> serial = x;
        // The first stage reads the last n/4 entries of the table. When Ntw equals n/4, as in
        // 131072 for n = 524288, the offset is 0.
        K.Radix4FirstStage(n, serial.data(), coef.data() + Ntw - n / 4);
        // Snapshot between the first stage and the recursion. Each threaded run restarts from it,
        // so only the recursion is compared.
        std::vector<T> staged = serial;
        K.Radix4Recursion(n, serial.data(), Ntw, coef.data());

        std::vector<T> full, realFwd, realInv;
        for (int iThreads : {1, 2, 3, 4, 8})
        {
            omp_set_num_threads(iThreads);
            std::vector<T> par = staged;
            K.cftrec4_th(n, par.data(), Ntw, coef.data());
            EXPECT_TRUE(SameBits(par.data(), serial.data(), n))
                << "n=" << n << " threads=" << iThreads;
            std::vector<T> y = x;
            // New tables for each thread count, so the twiddles are rebuilt under that setting and
            // any difference in them would show up in the compared bits.
            std::vector<long> idx(2 + 2048, 0);
            std::vector<T> cf(n / 4);
            K.ComplexFFT(n, -1, y.data(), idx.data(), cf.data());
            // The first pass, with one thread, becomes the reference for the later thread counts.
            if (full.empty())
                full = y;
            else
                EXPECT_TRUE(SameBits(full.data(), y.data(), n))
                    << "complex FFT n=" << n << " threads=" << iThreads;

            std::vector<T> fwd = x, inv = x;
            std::vector<long> ridx(2 + 2048, 0);
            std::vector<T> rcf(n / 2);
            K.RealFFT(n, 1, fwd.data(), ridx.data(), rcf.data());
            // The inverse is fed x, not the forward result, so a forward mismatch cannot spread
            // into this comparison. It does reuse the tables of the forward call.
            K.RealFFT(n, -1, inv.data(), ridx.data(), rcf.data());
            // Both references are stored together, so testing one of them for emptiness is enough.
            if (realFwd.empty())
            {
                realFwd = fwd;
                realInv = inv;
            }
            else
            {
                EXPECT_TRUE(SameBits(realFwd.data(), fwd.data(), n)) << "real FFT n=" << n << " threads=" << iThreads;
                EXPECT_TRUE(SameBits(realInv.data(), inv.data(), n))
                    << "inverse real FFT n=" << n << " threads=" << iThreads;
            }
        }
    }
    // The thread count set in the loop outlives this function. Without the reset, later tests in
    // the same process would run with 8 threads. The checks above are non-fatal, so a mismatch
    // does not skip this line.
    omp_set_num_threads(omp_get_num_procs());
}

TEST(TransformParallel, SameBitsAsSerialFloat)
{
    CheckParallelBitIdentical(clTransformS::Kernels<float>(), {524288, 1048576, 2097152});
}

TEST(TransformParallel, SameBitsAsSerialDouble)
{
    CheckParallelBitIdentical(clTransformS::Kernels<double>(), {524288, 1048576, 2097152});
}

TEST(TransformParallel, SameBitsAsSerialLongDouble)
{
    // A quarter of the float and double sizes, the same three at which the FFTW comparison
    // exercises long double in parallel.
    CheckParallelBitIdentical(clTransformS::Kernels<long double>(), {131072, 262144, 524288});
}

}  // namespace
