// The bit road of clDSD against its value road (one double a bit through the
// stages themselves): every conversion and filter, blocks of uneven sizes, the
// byte form, and a stream that leaves the bit road part way.
//
// The value road is chosen by feeding ±1 to a converter set up for ±2 (the
// 6 dB levels): its input is then no bit stream, and both roads see the same
// numbers.
#include "formats/dsd/DSD.h"

#include "dsp/core/CpuTier.h"
#include "formats/dsd/DSDBits.h"
#include "support/TierLimit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

struct stCase
{
    int iConv;
    int iFilt;
    bool bDecimate;
};

std::vector<stCase> Cases()
{
    std::vector<stCase> v;
    // The minimum-phase designs take long to make: a few filters there.
    for (int c = 0; c <= 6; c++)
        for (int f = 0; f <= 9; f++)
            if ((c != 4 && c != 6) || f == 0 || f == 2 || f == 7)
                v.push_back({c, f, true});
    for (int f : {0, 1, 6, 7, 8, 9})
        v.push_back({7, f, false});
    return v;
}

// A fifth-order-ish noise-shaped stream: a sine well inside the band, so the
// outputs are of real signal size.
std::vector<unsigned char> Stream(size_t sizeBytes, unsigned uSeed)
{
    std::vector<unsigned char> v(sizeBytes);
    std::mt19937 Gen(uSeed);
    std::uniform_real_distribution<double> Dither(-0.1, 0.1);
    double s1 = 0, s2 = 0, dOut = 1;
    for (size_t i = 0; i < sizeBytes; i++)
    {
        unsigned u = 0;
        for (int b = 0; b < 8; b++)
        {
            const double x = 0.5 * std::sin(2 * M_PI * 3000.0 * double(i * 8 + b) / 2822400.0);
            s1 += x - dOut;
            s2 += s1 - dOut;
            dOut = s2 + 0.5 * s1 + Dither(Gen) >= 0 ? 1.0 : -1.0;
            u = (u << 1) | (dOut > 0 ? 1u : 0u);
        }
        v[i] = static_cast<unsigned char>(u);
    }
    return v;
}

const size_t kBlocks[] = {700, 1, 3, 4704, 2, 1001, 64, 5, 4704};

// The stream in blocks of kBlocks' sizes (bytes), as ±1 values unless
// bByteForm; pdMix: from block iMixFrom on, every block is scaled by it.
std::vector<double> RunBlocks(clDSD &Dsd, const std::vector<unsigned char> &vBytes, bool bByteForm, int iMixFrom = -1)
{
    std::vector<double> vOut, vBlock;
    size_t sizeAt = 0;
    for (int iBlock = 0; sizeAt < vBytes.size(); iBlock++)
    {
        const size_t n = std::min(kBlocks[size_t(iBlock) % std::size(kBlocks)], vBytes.size() - sizeAt);
        vBlock.assign(8 * n + 16, 0.0);
        long lGot;
        if (bByteForm)
            lGot = Dsd.Process(vBlock.data(), vBlock.size(), vBytes.data() + sizeAt, n);
        else
        {
            for (size_t i = 0; i < 8 * n; i++)
                vBlock[i] = ((vBytes[sizeAt + i / 8] >> (7 - i % 8)) & 1u) != 0 ? 1.0 : -1.0;
            if (iMixFrom >= 0 && iBlock >= iMixFrom)
                vBlock[0] *= 0.5;
            lGot = Dsd.Process(vBlock.data(), long(8 * n));
        }
        vOut.insert(vOut.end(), vBlock.begin(), vBlock.begin() + lGot);
        sizeAt += n;
    }
    return vOut;
}

double Peak(const std::vector<double> &v)
{
    double d = 0;
    for (double x : v)
        d = std::max(d, std::fabs(x));
    return d;
}

void ExpectSame(const std::vector<double> &vWant, const std::vector<double> &vGot, const std::string &strWhat)
{
    ASSERT_EQ(vWant.size(), vGot.size()) << strWhat;
    const double dPeak = std::max(Peak(vWant), 1e-300);
    size_t sizeWorst = 0;
    double dWorst = 0;
    for (size_t i = 0; i < vWant.size(); i++)
        if (std::fabs(vWant[i] - vGot[i]) > dWorst)
        {
            dWorst = std::fabs(vWant[i] - vGot[i]);
            sizeWorst = i;
        }
    // Rounding: the roads add the same terms in another order.
    EXPECT_LE(dWorst, 1e-9 * dPeak) << strWhat << " at " << sizeWorst << " of " << vWant.size() << ": "
                                    << vWant[sizeWorst] << " vs " << vGot[sizeWorst] << ", peak " << dPeak;
}

TEST(DSDBits, EveryRoadGivesTheValueRoadsOutput)
{
    const auto vBytes = Stream(16000, 7);
    for (const stCase &c : Cases())
    {
        const std::string strWhat =
            "conv " + std::to_string(c.iConv) + " filt " + std::to_string(c.iFilt) + (c.bDecimate ? "" : " 1-bit rate");
        clDSD Values, Bits;
        Values.Initialize(clDSD::Conversion_e(c.iConv), clDSD::Filter_e(c.iFilt), true, c.bDecimate);
        Bits.Initialize(clDSD::Conversion_e(c.iConv), clDSD::Filter_e(c.iFilt), false, c.bDecimate);
        const auto vWant = RunBlocks(Values, vBytes, false);
        ExpectSame(vWant, RunBlocks(Bits, vBytes, false), strWhat);
        // A Reset starts the stream over, on either road.
        Bits.Reset();
        ExpectSame(vWant, RunBlocks(Bits, vBytes, true), strWhat + " byte form");
        // Leaving the bit road in block 4, after about 5400 bytes, and in
        // block 1, while the whole stream is still at hand.
        for (int iMix : {4, 1})
        {
            Values.Reset();
            Bits.Reset();
            ExpectSame(RunBlocks(Values, vBytes, false, iMix), RunBlocks(Bits, vBytes, false, iMix),
                       strWhat + " leaving in block " + std::to_string(iMix));
        }
    }
}

// The bit road's decimator in each instruction-set copy against the sum
// written out in long double: the integrator's direct form, then the
// response at every 16th output. Responses short and long, with and without
// the integrator, in one long block (the block convolution) and in short
// ones (the tables).
TEST(DSDBits, EachTierGivesTheDirectSum)
{
    const auto vBytes = Stream(6000, 11);
    const long lBits = static_cast<long>(8 * vBytes.size());
    std::vector<long double> vX(static_cast<size_t>(lBits));
    for (long i = 0; i < lBits; i++)
        vX[size_t(i)] = ((vBytes[size_t(i / 8)] >> (7 - i % 8)) & 1u) != 0 ? 1.0L : -1.0L;
    for (long lTaps : {700L, 3056L, 4100L})
        for (long lOrder : {0L, 5L})
            for (long lPhase : {0L, 15L})
            {
                // A windowed sinc at a 16th of the band.
                std::vector<long double> vResponse(static_cast<size_t>(lTaps));
                for (long k = 0; k < lTaps; k++)
                {
                    const long double t = static_cast<long double>(k) - static_cast<long double>(lTaps - 1) / 2;
                    const long double w = 0.5L - 0.5L * std::cos(2 * M_PIl * (k + 0.5L) / lTaps);
                    vResponse[size_t(k)] = (t == 0 ? 1.0L / 16 : std::sin(M_PIl * t / 16) / (M_PIl * t)) * w;
                }
                std::vector<long double> vY = vX;
                if (lOrder > 0)
                {
                    const double *pd = clDSD::adStandard;
                    for (long n = 0; n < lBits; n++)
                    {
                        long double s = 0;
                        for (long k = 0; k <= 5; k++)
                            s += n >= k ? pd[k] * vX[size_t(n - k)] : 0;
                        for (long k = 1; k <= 5; k++)
                            s -= n >= k ? pd[6 + k] * vY[size_t(n - k)] : 0;
                        vY[size_t(n)] = pd[6] * s;
                    }
                }
                std::vector<double> vWant;
                for (long j = 0; 16 * j + lPhase < lBits; j++)
                {
                    long double s = 0;
                    for (long k = 0; k < lTaps && k <= 16 * j + lPhase; k++)
                        s += vResponse[size_t(k)] * vY[size_t(16 * j + lPhase - k)];
                    vWant.push_back(static_cast<double>(s));
                }
                for (eDSPTier eTier : {eDSPTier::Baseline, eDSPTier::AVX2, eDSPTier::AVX512})
                {
                    if (!dsp_tier_executable(eTier))
                        continue;
                    const std::string strWhat = std::string(dsp_tier_name(eTier)) + ", " + std::to_string(lTaps) +
                                                " taps, order " + std::to_string(lOrder) + ", phase " +
                                                std::to_string(lPhase);
                    clDSDBitPath Path(eTier);
                    if (lOrder > 0)
                        Path.SetIntegrator(clDSD::adStandard, 5);
                    Path.SetDecimator(vResponse, lPhase);
                    Path.Build(1.0);
                    for (bool bLong : {true, false})
                    {
                        Path.Reset();
                        std::vector<double> vGot, vBlock;
                        for (size_t sizeAt = 0; sizeAt < vBytes.size();)
                        {
                            const size_t n = std::min<size_t>(bLong ? 5000 : 37, vBytes.size() - sizeAt);
                            Path.Load(vBytes.data() + sizeAt, n);
                            vBlock.assign(n, 0.0);
                            const long lGot = Path.Run(vBlock.data());
                            vGot.insert(vGot.end(), vBlock.begin(), vBlock.begin() + lGot);
                            sizeAt += n;
                        }
                        ExpectSame(vWant, vGot, strWhat + (bLong ? ", long blocks" : ", short blocks"));
                    }
                }
            }
}

// The engine's 1-bit-rate road (conversion 7) in one call over the whole
// stream and cut into blocks of every size, in either form: the same numbers
// to the last bit. The comb cascade (filter 9) adds integers in every road,
// so there the bit road also gives the value road's numbers exactly.
TEST(DSDBits, TheBitRateRoadDoesNotDependOnTheCut)
{
    const auto vBytes = Stream(12000, 5);
    for (int iFilt : {0, 1, 6, 8, 9})
    {
        const std::string strWhat = "filt " + std::to_string(iFilt);
        clDSD Whole, Cut;
        Whole.Initialize(clDSD::CONV_NONE, clDSD::Filter_e(iFilt), false, false);
        Cut.Initialize(clDSD::CONV_NONE, clDSD::Filter_e(iFilt), false, false);
        std::vector<double> vWhole(8 * vBytes.size());
        ASSERT_EQ(Whole.Process(vWhole.data(), vWhole.size(), vBytes.data(), vBytes.size()), long(vWhole.size()));
        EXPECT_EQ(vWhole, RunBlocks(Cut, vBytes, false)) << strWhat;
        Cut.Reset();
        EXPECT_EQ(vWhole, RunBlocks(Cut, vBytes, true)) << strWhat << " byte form";
        if (iFilt == clDSD::FILT_CIC)
        {
            clDSD Values;
            Values.Initialize(clDSD::CONV_NONE, clDSD::FILT_CIC, true, false);
            EXPECT_EQ(vWhole, RunBlocks(Values, vBytes, false)) << "the comb cascade on the value road";
        }
    }
}

// The filter at the 1-bit rate in each instruction-set copy against the sum
// written out in long double, for responses from one tap to well past a
// table position's eight, at both levels: within the rounding of the table
// entries and of the four partial sums (a few units in the last place of the
// response's absolute sum), whatever the cut.
TEST(DSDBits, BitRateFilterIsTheDirectSumOnEveryTier)
{
    const auto vBytes = Stream(3000, 13);
    const long lBits = static_cast<long>(8 * vBytes.size());
    std::mt19937 Gen(17);
    std::uniform_real_distribution<double> Tap(-1.0, 1.0);
    for (long lTaps : {1L, 7L, 8L, 9L, 57L, 181L, 511L})
        for (double dLevel : {1.0, 2.0})
        {
            std::vector<long double> vResponse(static_cast<size_t>(lTaps));
            long double tAbs = 0;
            for (auto &t : vResponse)
            {
                t = Tap(Gen);
                tAbs += std::fabs(t);
            }
            std::vector<double> vWant(static_cast<size_t>(lBits));
            for (long n = 0; n < lBits; n++)
            {
                long double s = 0;
                for (long k = 0; k < lTaps && k <= n; k++)
                    s += vResponse[size_t(k)] *
                         (((vBytes[size_t((n - k) / 8)] >> (7 - (n - k) % 8)) & 1u) != 0 ? dLevel : -dLevel);
                vWant[size_t(n)] = static_cast<double>(s);
            }
            const double dBound = 64 * std::numeric_limits<double>::epsilon() * static_cast<double>(tAbs) * dLevel;
            for (eDSPTier eTier : {eDSPTier::Baseline, eDSPTier::AVX2, eDSPTier::AVX512})
            {
                if (!dsp_tier_executable(eTier))
                    continue;
                const std::string strWhat = std::string(dsp_tier_name(eTier)) + ", " + std::to_string(lTaps) +
                                            " taps, level " + std::to_string(dLevel);
                clDSDBitPath Path(eTier);
                Path.SetFilter(vResponse);
                Path.Build(dLevel);
                std::vector<double> vFirst;
                for (size_t sizeBlock : {size_t(3000), size_t(1), size_t(37)})
                {
                    Path.Reset();
                    std::vector<double> vGot, vBlock;
                    for (size_t sizeAt = 0; sizeAt < vBytes.size();)
                    {
                        const size_t n = std::min(sizeBlock, vBytes.size() - sizeAt);
                        Path.Load(vBytes.data() + sizeAt, n);
                        vBlock.assign(8 * n, 0.0);
                        ASSERT_EQ(Path.Run(vBlock.data()), long(8 * n));
                        vGot.insert(vGot.end(), vBlock.begin(), vBlock.end());
                        sizeAt += n;
                    }
                    ASSERT_EQ(vWant.size(), vGot.size());
                    double dWorst = 0;
                    for (size_t i = 0; i < vWant.size(); i++)
                        dWorst = std::max(dWorst, std::fabs(vWant[i] - vGot[i]));
                    EXPECT_LE(dWorst, dBound) << strWhat << ", blocks of " << sizeBlock;
                    if (vFirst.empty())
                        vFirst = vGot;
                    else
                        EXPECT_EQ(vFirst, vGot) << strWhat << ", blocks of " << sizeBlock;
                }
            }
        }
}

}  // namespace
