/*
 * Checks the filter's design functions from two sides. The response builders are run on a
 * rectangular-window filter from RectFilter and their bins are read back through BuiltBins, while
 * finished low-pass and high-pass designs are measured with a steady sine in GainAt. GainAt
 * streams through the filter and leaves its state behind, so a filter needs a Reset before it is
 * measured again. The band builders take their edges by pointer and write back the edge they
 * really used, rounded to whole bins, which is why the tests pass copies and compare them
 * afterwards.
 */
#include "dsp/filter/Filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

class FilterDesignTest : public ::testing::Test
{
protected:
    // The fixture is built anew for every test, so this guard is constructed before each body and
    // destroyed after it.
    vlt_test::clMxcsrGuard Guard;
};

// A rectangular-window overlap-add filter reads back 2 (-1)^k times the
// magnitudes it was given, so the builders' bins can be checked exactly.
template <typename T>
std::vector<T> BuiltBins(clFilter &F)
{
    std::vector<T> v(static_cast<size_t>(F.GetRespBins()));
    F.GetResponse(v.data());
    // Undoes the factor 2 and the alternating sign. Bin 3 of an all-ones response reads back as
    // -2, and -2 * -0.5 gives 1.
    for (size_t k = 0; k < v.size(); k++)
        v[k] *= (k % 2) ? T(-0.5) : T(0.5);
    return v;
}

clFilter *RectFilter(clFilter &F, long lLen)
{
    // The cast null pointer selects the double overload. EXPECT is used because ASSERT needs a
    // function that returns void.
    EXPECT_TRUE(F.Initialize(lLen, static_cast<const double *>(nullptr), 0, clFilter::CONVOLUTION_OVERLAP_ADD, 0.75, 0.0));
    return &F;
}

// Gain of a filter at a normalised frequency (1 = Nyquist), from a steady sine.
double GainAt(clFilter &F, double dFreq)
{
    const long lCount = 16 * F.GetFFTSize();
    std::vector<double> vIn(static_cast<size_t>(lCount)), vOut(static_cast<size_t>(lCount));
    for (long i = 0; i < lCount; i++)
        vIn[static_cast<size_t>(i)] = std::sin(M_PI * dFreq * static_cast<double>(i));
    F.Put(vIn.data(), lCount);
    // Output is released in whole blocks, so one FFT size is left in the filter to be sure that
    // Get can be served. With an FFT of 2048, 32768 samples go in, 30720 are taken and the last
    // 15360 of them are measured.
    const long lHave = lCount - F.GetFFTSize();
    EXPECT_TRUE(F.Get(vOut.data(), lHave));
    // RMS over the settled second half against the input's RMS there.
    double dOut = 0.0, dIn = 0.0;
    for (long i = lHave / 2; i < lHave; i++)
    {
        dOut += vOut[static_cast<size_t>(i)] * vOut[static_cast<size_t>(i)];
        dIn += vIn[static_cast<size_t>(i)] * vIn[static_cast<size_t>(i)];
    }
    // Both sums cover the same number of samples, so the count cancels. The filter's delay shifts
    // the phase of the sine but hardly changes its level over so many periods.
    return std::sqrt(dOut / dIn);
}

}  // namespace

TEST_F(FilterDesignTest, KaiserBetaValues)
{
    EXPECT_EQ(clFilter::KaiserBeta(20.0), 0.0);
    EXPECT_EQ(clFilter::KaiserBeta(21.0), 0.0);
    EXPECT_NEAR(clFilter::KaiserBeta(30.0), 2.11662, 1e-5);
    // 50 still belongs to the middle range of the formula; the straight line used above it would
    // give 4.5513 here.
    EXPECT_NEAR(clFilter::KaiserBeta(50.0), 4.53351, 1e-5);
    EXPECT_NEAR(clFilter::KaiserBeta(60.0), 5.65326, 1e-5);
    EXPECT_NEAR(clFilter::KaiserBeta(144.49), 14.96406, 1e-5);
    EXPECT_NEAR(clFilter::KaiserBeta(144.49f), 14.96406f, 1e-4f);
}

TEST_F(FilterDesignTest, LowpassDesignSizesAndResponse)
{
    // The transition band is 0.1 / r wide, so r = 3 needs the longer filter. The probes lie well
    // inside the passband and the stopband: 0.25 and 0.65 for r = 2, whose edges are 0.475 and
    // 0.525.
    for (int r : {2, 3})
    {
        clFilter F;
        ASSERT_TRUE(F.DesignLowpass(0.95 / r, 1.05 / r, 144.49, 0.75));
        EXPECT_EQ(F.GetBlockLen(), r == 2 ? 1024 : 2048);
        EXPECT_EQ(F.GetFFTSize(), r == 2 ? 2048 : 4096);
        EXPECT_EQ(F.GetConvolution(), clFilter::CONVOLUTION_OVERLAP_ADD);
        EXPECT_NEAR(GainAt(F, 0.5 / r), 1.0, 1e-4) << r;
        F.Reset();
        EXPECT_LT(GainAt(F, 1.3 / r), 1e-6) << r;
    }
    // The passband bin count of the design's cutoff, as the builder sees it.
    clFilter F;
    RectFilter(F, 2048);
    // The middle of the two edges is 1/3. Of 1025 bins that is 341.67, cut down to 341 whole bins,
    // and the pointer returns 341/1025.
    double dCut = (0.95 / 3 + 1.05 / 3) * 0.5;
    F.MakeLowpass(&dCut, false);
    EXPECT_DOUBLE_EQ(dCut, 341.0 / 1025.0);

    clFilter H;
    // The passband edge comes first here too, so for a high-pass the first argument is the larger
    // one.
    ASSERT_TRUE(H.DesignHighpass(1.05 / 2, 0.95 / 2, 144.49, 0.75));
    EXPECT_EQ(H.GetBlockLen(), 1024);
    EXPECT_LT(GainAt(H, 0.3), 1e-6);
    H.Reset();
    EXPECT_NEAR(GainAt(H, 0.8), 1.0, 1e-4);

    clFilter Fl;
    ASSERT_TRUE(Fl.DesignLowpass(0.95f / 2, 1.05f / 2, 144.49f, 0.75f));
    EXPECT_EQ(Fl.GetBlockLen(), 1024);
    EXPECT_FALSE(Fl.IsDouble());
}

TEST_F(FilterDesignTest, DesignsRefuseWhatNoFilterCanServe)
{
    clFilter F;
    ASSERT_TRUE(F.InitializeDouble(256));
    // Edges in the wrong order leave the filter as it was.
    EXPECT_FALSE(F.DesignLowpass(0.5, 0.5, 100.0, 0.75));
    EXPECT_FALSE(F.DesignLowpass(0.6, 0.5, 100.0, 0.75));
    EXPECT_FALSE(F.DesignHighpass(0.5, 0.6, 100.0, 0.75));
    EXPECT_EQ(F.GetBlockLen(), 256);
    EXPECT_EQ(F.GetInputBlockSize(), 256);
    // Too short (attenuation at or below 8 dB, or a very wide band), too long.
    EXPECT_FALSE(F.DesignLowpass(0.1, 0.2, 8.0, 0.75));
    EXPECT_FALSE(F.DesignLowpass(0.0, 1.0, 9.0, 0.75));
    EXPECT_FALSE(F.DesignLowpass(0.5, 0.5 + 1e-15, 144.0, 0.75));
    // NaN compares false with everything, so a check for edges in the wrong order does not catch
    // it unless it is written to fail on unordered values.
    EXPECT_FALSE(F.DesignLowpass(std::nan(""), 0.5, 100.0, 0.75));
}

TEST_F(FilterDesignTest, BandBuildersSetTheirBins)
{
    clFilter F;
    RectFilter(F, 1024);
    ASSERT_EQ(F.GetRespBins(), 513);
    // iKind 0 to 3 means low-pass, high-pass, band-pass and band-stop. A lower band edge is
    // rounded up to a bin and an upper one down: 0.25 * 513 = 128.25 starts at 129, and 0.5 * 513
    // = 256.5 ends before 256. The Back fields are the edges expected in the caller's variables
    // afterwards.
    struct stCase { int iKind; double dLow, dHigh; long lFrom, lTo; bool bInside; double dLowBack, dHighBack; };
    // bInside: bins lFrom .. lTo-1 are 1 (else 0 there and 1 elsewhere).
    const stCase aCases[] = {
        {0, 0.5, 0, 0, 256, true, 256.0 / 513, 0},
        {1, 0.5, 0, 0, 257, false, 257.0 / 513, 0},
        {2, 0.25, 0.5, 129, 256, true, 129.0 / 513, 256.0 / 513},
        {3, 0.25, 0.5, 129, 256, false, 129.0 / 513, 256.0 / 513},
        {0, 1.5, 0, 0, 513, true, 1.0, 0},       // beyond Nyquist: every bin
        {1, -0.5, 0, 0, 0, false, 0.0, 0},       // below 0: every bin
        {2, -1.0, 4.0, 0, 513, true, 0.0, 1.0},
        {2, 0.6, 0.4, 0, 0, true, 308.0 / 513, 205.0 / 513},   // empty band
    };
    // One filter serves all cases in turn, so each builder has to write every bin, the zeros
    // included, or remains of the previous case would show up.
    for (const stCase &c : aCases)
    {
        double dLow = c.dLow, dHigh = c.dHigh;
        switch (c.iKind)
        {
            case 0: F.MakeLowpass(&dLow, false); break;
            case 1: F.MakeHighpass(&dLow); break;
            case 2: F.MakeBandpass(&dLow, &dHigh); break;
            default: F.MakeBandstop(&dLow, &dHigh); break;
        }
        EXPECT_DOUBLE_EQ(dLow, c.dLowBack) << c.iKind << " " << c.dLow;
        if (c.iKind >= 2)
        {
            EXPECT_DOUBLE_EQ(dHigh, c.dHighBack) << c.iKind;
        }
        const std::vector<double> vBins = BuiltBins<double>(F);
        for (long k = 0; k < 513; k++)
        {
            const bool bIn = (k >= c.lFrom && k < c.lTo);
            ASSERT_NEAR(vBins[static_cast<size_t>(k)], (bIn == c.bInside) ? 1.0 : 0.0, 1e-12)
                << c.iKind << " " << c.dLow << " bin " << k;
        }
    }
    // The flag set to true also clears the DC bin; bin 1 must keep its gain of 1.
    double dCut = 0.5;
    F.MakeLowpass(&dCut, true);
    EXPECT_NEAR(BuiltBins<double>(F)[0], 0.0, 1e-12);
    EXPECT_NEAR(BuiltBins<double>(F)[1], 1.0, 1e-12);

    // Hz forms at 44.1 kHz.
    double dHz = 11025.0;
    // 11025 Hz is half of the 22050 Hz Nyquist frequency, so bin 256 is chosen as before, and the
    // edge returned in Hz is about 11003.5.
    F.MakeLowpass(&dHz, false, 44100.0);
    EXPECT_NEAR(dHz, 256.0 / 513 * 22050.0, 1e-9);
    double dLowHz = 5512.5, dHighHz = 11025.0;
    F.MakeBandstop(&dLowHz, &dHighHz, 44100.0);
    EXPECT_NEAR(dLowHz, 129.0 / 513 * 22050.0, 1e-9);
    EXPECT_NEAR(dHighHz, 256.0 / 513 * 22050.0, 1e-9);

    clFilter G;
    ASSERT_TRUE(G.Initialize(1024, static_cast<const float *>(nullptr), 0, clFilter::CONVOLUTION_OVERLAP_ADD, 0.75f, 0.0f));
    float fHz = 11025.0f;
    G.MakeHighpass(&fHz, 44100.0f);
    EXPECT_NEAR(fHz, 257.0f / 513 * 22050.0f, 1e-2f);
    const std::vector<float> vBinsF = BuiltBins<float>(G);
    EXPECT_NEAR(vBinsF[256], 0.0f, 1e-5f);
    EXPECT_NEAR(vBinsF[257], 1.0f, 1e-5f);
}

TEST_F(FilterDesignTest, SlopeAndEmphasisBuilders)
{
    clFilter F;
    RectFilter(F, 1024);
    F.DesignPink(44100.0);
    std::vector<double> v = BuiltBins<double>(F);
    EXPECT_NEAR(v[0], 1.0, 1e-12);
    // Bins are 22050 / 513 = 42.98 Hz apart. Pink is the square root of 20 / f, so bin 1 gives
    // sqrt(0.46531) = 0.68213, while brown below is 20 / f itself. DC has no finite value and is
    // set to 1.
    EXPECT_NEAR(v[1], 0.68213, 1e-5);
    EXPECT_NEAR(v[4], std::sqrt(20.0 / (4 * 22050.0 / 513)), 1e-12);
    F.DesignBrown(44100.0);
    v = BuiltBins<double>(F);
    EXPECT_NEAR(v[1], 0.46531, 1e-5);
    EXPECT_NEAR(v[512], 20.0 / (512 * 22050.0 / 513), 1e-12);

    F.DesignPreEmphasis(44100.0);
    v = BuiltBins<double>(F);
    const double f100 = 100 * 22050.0 / 513;
    // PreEmphasis returns decibels, hence the division by 20 to get a magnitude.
    EXPECT_NEAR(v[100], std::pow(10.0, clDSPOp::PreEmphasis(f100) / 20.0), 1e-12);
    EXPECT_GT(v[512], 3.0);   // towards +10.46 dB
    F.DesignDeEmphasis(44100.0);
    const std::vector<double> vDe = BuiltBins<double>(F);
    EXPECT_NEAR(vDe[100] * v[100], 1.0, 1e-12);

    // The noise source's set-up: float, Dolph-Chebyshev, then pink.
    clFilter P;
    ASSERT_TRUE(P.Initialize(1024, static_cast<const float *>(nullptr), 3, clFilter::CONVOLUTION_OVERLAP_ADD, 0.75f,
        0x1p-24f));
    P.DesignPink(44100.0f);
    std::vector<float> vNoise(8192, 0.5f);
    P.Put(vNoise.data(), 8192);
    EXPECT_TRUE(P.Get(vNoise.data(), 4096));
}

TEST_F(FilterDesignTest, PrepareTaperCoversTheFFTSize)
{
    clFilter F;
    ASSERT_TRUE(F.Initialize(64, static_cast<const double *>(nullptr), 0, clFilter::CONVOLUTION_OVERLAP_SAVE, 0.75, 0.0));
    F.PrepareTaper();
    ASSERT_EQ(F.GetTaper().GetSize(), 256 * static_cast<long>(sizeof(double)));
    std::vector<double> vWant(256);
    // Overlap-save with a block length of 64 uses an FFT of 256 and overlaps 192 of it, so the
    // taper's fraction is 192 / 256. The values must match exactly.
    dspop_new()->WinTukey(vWant.data(), 256, 192.0 / 256.0);
    const double *pd = static_cast<const double *>(F.GetTaper().GetData());
    for (size_t i = 0; i < 256; i++)
        EXPECT_EQ(pd[i], vWant[i]) << i;
}
