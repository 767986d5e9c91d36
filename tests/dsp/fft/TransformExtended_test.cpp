// Extended-precision real FFT over double-pair storage: FFTW's long double
// transforms as the oracle (direct, four-step and parallel sizes), exact
// storage of extended values, the bin order, refused sizes, and the same bits
// for any team size.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "dsp/fft/TransformExtended.h"
#include "tests/dsp/fft/TransformOracle.h"
#include "support/TierLimit.h"

namespace
{

using vlt_fft_test::eKind;
using vlt_fft_test::FftwReference;

// Values with all 64 significand bits in use, so that storage rounded to
// double would show.
std::vector<long double> FullValues(long n, unsigned uSeed)
{
    std::mt19937_64 Rng(uSeed);
    std::uniform_real_distribution<double> Dist(-1.0, 1.0);
    std::vector<long double> v(static_cast<size_t>(n));
    for (long double &x : v)
        x = static_cast<long double>(Dist(Rng)) + static_cast<long double>(Dist(Rng)) * 0x1p-53L;
    return v;
}

long double MaxAbs(const std::vector<long double> &v)
{
    long double ld = 0;
    for (long double x : v)
        ld = std::max(ld, fabsl(x));
    return ld;
}

// The packed half spectrum of the package (DC, Nyquist, then bins) read out of
// the transform's own bin order, and written into it.
std::vector<long double> Packed(clTransformExtended &T)
{
    const long n = T.GetSize();
    std::vector<long double> v(static_cast<size_t>(n));
    v[0] = T.Data()[0].Get();
    v[1] = T.Data()[1].Get();
    for (long k = 1; k < n / 2; k++)
    {
        v[2 * k] = T.Data()[2 * T.BinPlace(k)].Get();
        v[2 * k + 1] = T.Data()[2 * T.BinPlace(k) + 1].Get();
    }
    return v;
}

void Place(clTransformExtended &T, const std::vector<long double> &v)
{
    const long n = T.GetSize();
    T.Data()[0].Set(v[0]);
    T.Data()[1].Set(v[1]);
    for (long k = 1; k < n / 2; k++)
    {
        T.Data()[2 * T.BinPlace(k)].Set(v[2 * k]);
        T.Data()[2 * T.BinPlace(k) + 1].Set(v[2 * k + 1]);
    }
}

double RelError(const std::vector<long double> &v, const std::vector<long double> &ref)
{
    long double ldErr = 0;
    for (size_t i = 0; i < ref.size(); i++)
        ldErr = std::max(ldErr, fabsl(v[i] - ref[i]));
    return static_cast<double>(ldErr / MaxAbs(ref));
}

} // namespace

TEST(TransformExtended, StorageHoldsEveryExtendedValue)
{
    std::vector<long double> v = FullValues(1000, 1);
    // A double pair covers the double exponent range (the remainder must not
    // fall below the normal doubles); the cepstra stay far inside it.
    v.push_back(0x1.fffffffffffffffep900L);
    v.push_back(-0x1.0000000000000002p-900L);
    v.push_back(0x1.8000000000000001p-63L);
    v.push_back(0.0L);
    for (long double x : v)
    {
        stExtended e;
        e.Set(x);
        const long double y = e.Get();
        EXPECT_EQ(std::memcmp(&x, &y, 10), 0) << static_cast<double>(x);
    }
}

// The x87 passes, and the double-double vector passes where the processor
// runs them.
std::vector<eDSPTier> Tiers()
{
    std::vector<eDSPTier> v{eDSPTier::Baseline};
    if (dsp_tier_executable(eDSPTier::AVX2))
        v.push_back(eDSPTier::AVX2);
    return v;
}

// Forward against FFTW's r2c, inverse against its c2r, in extended precision:
// an error of the double level (1e-16) would fail by far.
TEST(TransformExtended, MatchesFftwLongDouble)
{
    for (eDSPTier eTier : Tiers())
        for (long n : {4L, 8L, 32L, 1024L, 8192L, 16384L, 131072L, 1048576L})
        {
            SCOPED_TRACE(dsp_tier_name(eTier));
            clTransformExtended T;
            T.Initialize(n, eTier);
            EXPECT_EQ(T.GetSize(), n);
            // The vector passes serve the four-step sizes (above 4096 points).
            EXPECT_EQ(T.UsesVectorPasses(), eTier == eDSPTier::AVX2 && n > 8192) << n;
            const std::vector<long double> x = FullValues(n, static_cast<unsigned>(n));
            for (long i = 0; i < n; i++)
                T.Data()[i].Set(x[static_cast<size_t>(i)]);
            T.Forward();
            EXPECT_LT(RelError(Packed(T), FftwReference(eKind::RealFwd, x)), 2e-18) << n;

            // The inverse of the same spectrum, given in extended values.
            const std::vector<long double> X = FullValues(n, static_cast<unsigned>(n + 1));
            Place(T, X);
            T.Inverse();
            std::vector<long double> y(static_cast<size_t>(n));
            for (long i = 0; i < n; i++)
                y[static_cast<size_t>(i)] = T.Data()[i].Get();
            EXPECT_LT(RelError(y, FftwReference(eKind::RealInv, X)), 2e-18) << n;
        }
}

TEST(TransformExtended, RoundTripAndBinOrder)
{
    for (eDSPTier eTier : Tiers())
        for (long n : {4L, 64L, 8192L, 32768L, 262144L})
        {
            SCOPED_TRACE(dsp_tier_name(eTier));
            clTransformExtended T;
            T.Initialize(n, eTier);
            std::set<long> setPlaces;
            for (long k = 1; k < n / 2; k++)
                setPlaces.insert(T.BinPlace(k));
            ASSERT_EQ(static_cast<long>(setPlaces.size()), n / 2 - 1) << n;
            EXPECT_EQ(*setPlaces.begin(), 1) << n;
            EXPECT_EQ(*setPlaces.rbegin(), n / 2 - 1) << n;

            const std::vector<long double> x = FullValues(n, 7);
            for (long i = 0; i < n; i++)
                T.Data()[i].Set(x[static_cast<size_t>(i)]);
            T.Forward();
            T.Inverse();
            // The error in double-double: (hi - hi') + (lo - lo') with the
            // inverse's factor n/2 taken off exactly.
            double dErr = 0;
            for (long i = 0; i < n; i++)
            {
                stExtended e;
                e.Set(x[static_cast<size_t>(i)]);
                const stExtended &y = T.Data()[i];
                const double dScale = 2.0 / static_cast<double>(n);
                dErr = std::max(dErr, std::fabs((y.dHi * dScale - e.dHi) + (y.dLo * dScale - e.dLo)));
            }
            // The vector passes work to about 2^-104; the x87 passes to the
            // extended 2^-64.
            EXPECT_LT(dErr, T.UsesVectorPasses() ? 1e-28 : 2e-18) << n;
        }
}

// Panels go to threads in any order; each is computed the same way, so the
// bits do not depend on the team.
TEST(TransformExtended, SameBitsForAnyTeamSize)
{
    const long n = 1L << 17;
    const std::vector<long double> x = FullValues(n, 3);
    const int iSaved = omp_get_max_threads();
    for (eDSPTier eTier : Tiers())
    {
        std::vector<stExtended> aResult[2];
        const int aiTeams[2] = {1, 5};
        for (int t = 0; t < 2; t++)
        {
            omp_set_num_threads(aiTeams[t]);
            clTransformExtended T;
            T.Initialize(n, eTier);
            for (long i = 0; i < n; i++)
                T.Data()[i].Set(x[static_cast<size_t>(i)]);
            T.Forward();
            // Something between the transforms, as in a cepstrum.
            for (long i = 0; i < n; i++)
                T.Data()[i].Set(T.Data()[i].Get() * 0.75L);
            T.Inverse();
            aResult[t].assign(T.Data(), T.Data() + n);
        }
        EXPECT_EQ(std::memcmp(aResult[0].data(), aResult[1].data(), sizeof(stExtended) * n), 0) << dsp_tier_name(eTier);
    }
    omp_set_num_threads(iSaved);
}

// A forward transform told where its input ends, and an inverse told which
// values are wanted, skip work but give the same bits: shapes with an even
// and an odd number of radix-4 stages per column, supports that spread one,
// two or no stages, kept rows from one up.
TEST(TransformExtended, HintsSpareWorkNotBits)
{
    for (eDSPTier eTier : Tiers())
        for (long n : {65536L, 1L << 20, 1L << 21})
            for (long lPart : {n / 2000, n / 40, n / 9, n / 3})
            {
                SCOPED_TRACE(dsp_tier_name(eTier));
                clTransformExtended Full, Hinted;
                Full.Initialize(n, eTier);
                Hinted.Initialize(n, eTier);
                std::vector<long double> x = FullValues(n, 5);
                for (long i = 0; i < n; i++)
                {
                    Full.Data()[i].Set(i < lPart ? x[static_cast<size_t>(i)] : 0.0L);
                    Hinted.Data()[i] = Full.Data()[i];
                }
                Full.Forward();
                Hinted.Forward(lPart);
                EXPECT_EQ(std::memcmp(Full.Data(), Hinted.Data(), sizeof(stExtended) * n), 0) << n << " " << lPart;

                // Same spectrum into both, then an inverse that keeps lPart.
                for (long i = 0; i < n; i++)
                    Hinted.Data()[i] = Full.Data()[i];
                Full.Inverse();
                Hinted.Inverse(lPart);
                EXPECT_EQ(std::memcmp(Full.Data(), Hinted.Data(), sizeof(stExtended) * lPart), 0) << n << " " << lPart;
            }
}

TEST(TransformExtended, RefusesSizesThatAreNoPowerOfTwoFromFour)
{
    for (long n : {-8L, 0L, 1L, 2L, 3L, 12L, 1000L})
    {
        clTransformExtended T;
        try
        {
            T.Initialize(n);
            ADD_FAILURE() << n << ": no error";
        }
        catch (const std::range_error &e)
        {
            EXPECT_STREQ(e.what(), "clTransformExtended::Initialize(): lSize not a power of two >= 4");
        }
        EXPECT_EQ(T.GetSize(), 0);
    }
}
