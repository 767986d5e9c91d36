// DSD to PCM: bit expansion, every conversion and filter on a sigma-delta sine
// (level within 0.1 dB, residual reported), DC behaviour of the integrators,
// block counts, Reset that forgets everything, ramps and the byte form.
#include "formats/dsd/DSD.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace
{

constexpr double kRate = 2822400.0;

// A first-order sigma-delta modulator of a sine: MSB-first DSD bytes of one
// channel. Its running mean follows the input, so the level survives any
// lowpass.
std::vector<unsigned char> SigmaDeltaSine(size_t sizeBytes, double dFreq, double dAmp)
{
    std::vector<unsigned char> v(sizeBytes);
    double dState = 0.0, dOut = 1.0;
    for (size_t i = 0; i < sizeBytes; i++)
    {
        unsigned uByte = 0;
        for (int b = 0; b < 8; b++)
        {
            const double x = dAmp * std::sin(2 * M_PI * dFreq * double(i * 8 + b) / kRate);
            dState += x - dOut;
            dOut = dState >= 0 ? 1.0 : -1.0;
            uByte = (uByte << 1) | (dOut > 0 ? 1u : 0u);
        }
        v[i] = static_cast<unsigned char>(uByte);
    }
    return v;
}

// Amplitude of the dFreq component over whole periods at the end of the
// block, and the residual RMS beside it.
void Fit(const std::vector<double> &v, double dRate, double dFreq, double &dAmp, double &dResidual)
{
    const size_t sizePeriod = size_t(std::lround(dRate / dFreq));
    const size_t sizeN = (v.size() / 2) / sizePeriod * sizePeriod;
    const size_t sizeStart = v.size() - sizeN;
    double dS = 0, dC = 0;
    for (size_t i = 0; i < sizeN; i++)
    {
        const double w = 2 * M_PI * dFreq * double(i) / dRate;
        dS += v[sizeStart + i] * std::sin(w);
        dC += v[sizeStart + i] * std::cos(w);
    }
    dS *= 2.0 / double(sizeN);
    dC *= 2.0 / double(sizeN);
    dAmp = std::hypot(dS, dC);
    double dErr = 0;
    for (size_t i = 0; i < sizeN; i++)
    {
        const double w = 2 * M_PI * dFreq * double(i) / dRate;
        const double e = v[sizeStart + i] - dS * std::sin(w) - dC * std::cos(w);
        dErr += e * e;
    }
    dResidual = std::sqrt(dErr / double(sizeN));
}

// The whole stream through one converter in blocks of 4704 bytes.
std::vector<double> RunStream(clDSD &Dsd, const std::vector<unsigned char> &vBytes)
{
    std::vector<double> vOut, vBlock(4704 * 8);
    for (size_t sizeAt = 0; sizeAt + 4704 <= vBytes.size(); sizeAt += 4704)
    {
        Dsd.Convert(vBlock.data(), vBlock.size(), vBytes.data() + sizeAt, 4704, 1);
        const long n = Dsd.Process(vBlock.data(), long(vBlock.size()));
        vOut.insert(vOut.end(), vBlock.begin(), vBlock.begin() + n);
    }
    return vOut;
}

}  // namespace

TEST(DSD, Convert)
{
    clDSD Dsd;
    std::vector<double> v(16, 9.0);
    const unsigned char uc80 = 0x80;
    for (bool b6dB : {false, true})
    {
        Dsd.Initialize(clDSD::CONV_NONE, clDSD::FILT_NONE, b6dB, true);
        const double d = b6dB ? 2.0 : 1.0;
        ASSERT_EQ(Dsd.Convert(v.data(), 8, &uc80, 1, 1), 8u);
        EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 8),
                  (std::vector<double>{d, -d, -d, -d, -d, -d, -d, -d}));
    }
    Dsd.Initialize(clDSD::CONV_NONE, clDSD::FILT_NONE, false, true);
    const unsigned char aucLR[] = {0xFF, 0x00};
    ASSERT_EQ(Dsd.Convert(v.data(), 16, aucLR, 2, 2), 16u);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(v[i], i % 2 == 0 ? 1.0 : -1.0);
    std::fill(v.begin(), v.end(), 9.0);
    EXPECT_EQ(Dsd.Convert(v.data(), 0, aucLR, 0, 1), 0u);
    try
    {
        Dsd.Convert(v.data(), 15, aucLR, 2, 2);
        FAIL();
    }
    catch (const clXDSD &x)
    {
        EXPECT_STREQ(x.what(), "clDSD::Convert(): sizeDst < (sizeSrc << 3)");
    }
    EXPECT_EQ(v, std::vector<double>(16, 9.0));
}

TEST(DSD, SilentSetups)
{
    std::vector<double> v(256, 1.0);
    clDSD Fresh;
    EXPECT_EQ(Fresh.Process(v.data(), 256), 256);
    EXPECT_EQ(v, std::vector<double>(256, 0.0));
    const struct
    {
        clDSD::Conversion_e eConv;
        clDSD::Filter_e eFilt;
        bool bDecimate;
    } aCases[] = {{clDSD::CONV_NONE, clDSD::FILT_STANDARD, true}, {clDSD::CONV_POLY_LIN, clDSD::FILT_SLOW_LIN, false},
                  {clDSD::CONV_NONE, clDSD::FILT_FAST_MP, false}, {clDSD::CONV_NONE, clDSD::FILT_NONE, false}};
    for (const auto &Case : aCases)
    {
        clDSD Dsd;
        Dsd.Initialize(Case.eConv, Case.eFilt, false, Case.bDecimate);
        std::fill(v.begin(), v.end(), 1.0);
        EXPECT_EQ(Dsd.Process(v.data(), 256), 256);
        EXPECT_EQ(v, std::vector<double>(256, 0.0)) << Case.eConv << "/" << Case.eFilt;
    }
}

TEST(DSD, IntegratorsAtDC)
{
    const long lCount = 20000;
    const struct
    {
        clDSD::Filter_e eFilt;
        long lFrom;
        double dTolerance;
    } aCases[] = {{clDSD::FILT_CIC, 56, 0.0},          {clDSD::FILT_WEC, 180, 1e-12},
                  {clDSD::FILT_STANDARD, 10000, 1e-6}, {clDSD::FILT_LOW, 10000, 1e-6},
                  {clDSD::FILT_SAC, 10000, 1e-6},      {clDSD::FILT_FIR511, 510, 1e-3}};
    for (const auto &Case : aCases)
    {
        clDSD Dsd;
        Dsd.Initialize(clDSD::CONV_NONE, Case.eFilt, true, false);
        std::vector<double> v(lCount, 1.0);
        ASSERT_EQ(Dsd.Process(v.data(), lCount), lCount);
        for (long i = Case.lFrom; i < lCount; i++)
            ASSERT_NEAR(v[i], 1.0, Case.dTolerance) << Case.eFilt << " at " << i;
        if (Case.eFilt == clDSD::FILT_CIC) {
            EXPECT_NE(v[Case.lFrom - 1], 1.0);
        }
    }
}

TEST(DSD, BlockCountsAndStartOfTheFFTStages)
{
    const std::vector<unsigned char> vBytes(4704, 0x69);
    for (clDSD::Conversion_e eConv : {clDSD::CONV_TRADITIONAL, clDSD::CONV_SINGLE_STEEP, clDSD::CONV_SINGLE_SHORT})
    {
        clDSD Dsd;
        Dsd.Initialize(eConv, clDSD::FILT_STANDARD, false, true);
        std::vector<double> v(4704 * 8);
        Dsd.Convert(v.data(), v.size(), vBytes.data(), vBytes.size(), 1);
        EXPECT_EQ(Dsd.Process(v.data(), long(v.size())), 2352) << eConv;
        if (eConv != clDSD::CONV_TRADITIONAL) {   // the FFT stage is still filling
            EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 2352), std::vector<double>(2352, 0.0));
        }
    }
}

// The pairs of conversion and filter the level and reset tests run: every
// conversion with the standard filter, every filter with the traditional and
// the polyphase conversion, and every 1-bit-rate filter without decimation.
// (Each pair costs a design; the minimum-phase polyphase designs take half a
// second each, so the grid is not run whole.)
std::vector<std::pair<int, int>> Pairs(bool bMinPhase)
{
    std::vector<std::pair<int, int>> v;
    for (int iConv = 0; iConv <= 6; iConv++)
        if (bMinPhase || (iConv != 4 && iConv != 6))
            v.push_back({iConv, 0});
    for (int iFilt = 1; iFilt <= 9; iFilt++)
        v.push_back({0, iFilt}), v.push_back({3, iFilt});
    for (int iFilt : {0, 1, 6, 7, 8, 9})
        v.push_back({7, iFilt});
    return v;
}

// On a 1102.5 Hz sine at half scale: the level within 0.1 dB, and the
// residual (noise, images and aliases) recorded per pair.
TEST(DSD, LevelOfEveryConversionAndFilter)
{
    const double dFreq = 1102.5;
    const std::vector<unsigned char> vBytes = SigmaDeltaSine(4704 * 12, dFreq, 0.5);
    for (auto [iConv, iFilt] : Pairs(true))
        {
            const bool bDecimate = iConv != 7;
            clDSD Dsd;
            Dsd.Initialize(clDSD::Conversion_e(iConv), clDSD::Filter_e(iFilt), true, bDecimate);
            const std::vector<double> vOut = RunStream(Dsd, vBytes);
            double dAmp = 0, dResidual = 0;
            Fit(vOut, bDecimate ? kRate / 16 : kRate, dFreq, dAmp, dResidual);
            const double dLevel = 20 * std::log10(dAmp / 1.0);   // 6 dB levels: half scale is 1.0
            EXPECT_NEAR(dLevel, 0.0, 0.1) << "conversion " << iConv << " filter " << iFilt;
            RecordProperty("c" + std::to_string(iConv) + "f" + std::to_string(iFilt) + "_residual_db",
                           std::to_string(20 * std::log10(dResidual / 2.0)));
        }
}

TEST(DSD, ResetForgetsEveryHistory)
{
    const std::vector<unsigned char> vLoud(4704, 0xFF);
    const std::vector<unsigned char> vSine = SigmaDeltaSine(4704 * 2, 3000, 0.5);
    // The filters that keep their history longest, after a loud block.
    for (auto [iConv, iFilt] : Pairs(false))
        {
            const bool bDecimate = iConv != 7;
            clDSD Used, Fresh;
            Used.Initialize(clDSD::Conversion_e(iConv), clDSD::Filter_e(iFilt), false, bDecimate);
            Fresh.Initialize(clDSD::Conversion_e(iConv), clDSD::Filter_e(iFilt), false, bDecimate);
            RunStream(Used, vLoud);
            Used.Reset();
            EXPECT_EQ(RunStream(Used, vSine), RunStream(Fresh, vSine)) << "conversion " << iConv << " filter " << iFilt;
        }
}

TEST(DSD, ByteFormAndRamps)
{
    const std::vector<unsigned char> vBytes = SigmaDeltaSine(4704, 1000, 0.5);
    clDSD A, B;
    A.Initialize(clDSD::CONV_POLY_LIN, clDSD::FILT_STANDARD, false, true);
    B.Initialize(clDSD::CONV_POLY_LIN, clDSD::FILT_STANDARD, false, true);
    std::vector<double> vA(4704), vB(4704 * 8);
    const long n = A.Process(vA.data(), vA.size(), vBytes.data(), vBytes.size());
    B.Convert(vB.data(), vB.size(), vBytes.data(), vBytes.size(), 1);
    ASSERT_EQ(B.Process(vB.data(), long(vB.size())), n);
    EXPECT_EQ(std::vector<double>(vA.begin(), vA.begin() + n), std::vector<double>(vB.begin(), vB.begin() + n));
    try
    {
        A.Process(vA.data(), size_t(n - 1), vBytes.data(), vBytes.size());
        FAIL();
    }
    catch (const clXDSD &x)
    {
        EXPECT_STREQ(x.what(), "clDSD::Process(): sizeDst < lProcSize");
    }

    clDSD Dsd;
    std::vector<double> v(10, 1.0);
    Dsd.ProcessRamp(v.data(), 10, 0, 10);   // no ramp: unchanged
    EXPECT_EQ(v, std::vector<double>(10, 1.0));
    // Past the stream's end even without a ramp, and nothing is changed.
    for (size_t pos : {size_t{1}, size_t{11}})
    {
        try
        {
            Dsd.ProcessRamp(v.data(), 10, pos, 10);
            ADD_FAILURE() << "no exception at " << pos;
        }
        catch (const clXDSD &x)
        {
            EXPECT_STREQ(x.what(), "clDSD::ProcessRamp(): k > sizeRamp");
        }
    }
    Dsd.SetRamp(4);
    Dsd.ProcessRamp(v.data(), 10, 0, 10);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[9], 0.0);
    EXPECT_NEAR(v[2], 0.5, 1e-12);
    EXPECT_EQ(v[4], 1.0);
    EXPECT_EQ(v[5], 1.0);
    EXPECT_THROW(Dsd.ProcessRamp(v.data(), 10, 5, 10), clXDSD);   // past the stream's end
    const std::vector<double> vBefore = v;
    EXPECT_THROW(Dsd.ProcessRamp(v.data(), 10, 2, 10), clXDSD);
    EXPECT_EQ(v, vBefore);
}
