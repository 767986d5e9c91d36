// Outputs of the multistage chains, the sinc resampler and the polynomial
// interpolators at the benchmark's two pairs (44.1 -> 176.4 kHz up, 96 -> 48
// kHz down) and at ratios of 3, 6 and 8, against checksums recorded from the plain one-sample-at-a-time
// implementation. The fast paths (vector recursions, fused stages) must stay
// within rounding of it: any lost, repeated or shifted sample, or a state
// shared between channels, moves the weighted sum far outside the tolerance.
// Each case feeds every channel its own signal, in odd blocks, channel after
// channel within each block as the engine does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/rate/Interpolator.h"
#include "dsp/rate/ReSampler.h"
#include "dsp/rate/RecMultiRate.h"

namespace
{

enum eFilter
{
    IIR,
    FIR,
    ASYM_FIR,
    MINPHASE_FIR,
    FFT,
    SINC,
    POLY1,
    POLY2
};

const char *Name(eFilter e)
{
    static const char *apsz[] = {"IIR", "FIR", "asymFIR", "minphaseFIR", "FFT", "sinc", "polynomial-1",
        "polynomial-2"};
    return apsz[e];
}

// Input of channel c: a sine of its own frequency plus uniform noise from a
// seeded generator; sample i of the weighting comes from a second one.
double Lcg(uint64_t &u)
{
    u = u * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(u >> 11) / 9007199254740992.0 - 0.5;
}

std::vector<double> Input(long lCount, int iChannel)
{
    std::vector<double> v(static_cast<size_t>(lCount));
    uint64_t u = 17 + static_cast<uint64_t>(iChannel);
    for (long i = 0; i < lCount; i++)
        v[static_cast<size_t>(i)] =
            0.4 * std::sin(0.0123 * (iChannel + 1) * static_cast<double>(i)) + 0.2 * Lcg(u);
    return v;
}

// One channel of a converter in either precision: takes a block, appends what
// it gives.
template <typename T>
using tConvert = std::function<void(const T *, long, std::vector<T> &)>;

template <class Chain, typename T>
tConvert<T> MakeChain(long lRatio, clRecStage_e eKind, long lLength, T tParam, bool bUp)
{
    auto pChain = std::make_shared<Chain>();
    EXPECT_TRUE(pChain->Initialize(lRatio, lLength, nullptr, eKind, T(0), tParam));
    pChain->Reset();
    auto plIn = std::make_shared<long>(0);
    return [=](const T *p, long n, std::vector<T> &vOut) {
        pChain->Put(p, n);
        // The block's share, as the engine asks: odd blocks down by 2 carry a
        // half sample over to the next share. A refused share stays behind.
        auto Total = [&](long lIn) { return bUp ? lIn * lRatio : lIn / lRatio; };
        const long lShare = Total(*plIn + n) - Total(*plIn);
        *plIn += n;
        std::vector<T> v(static_cast<size_t>(lShare));
        if (lShare > 0 && pChain->Get(v.data(), lShare))
            vOut.insert(vOut.end(), v.begin(), v.end());
    };
}

// lFactor: the rate goes up by it, or down by its magnitude when negative.
template <typename T>
tConvert<T> MakeConverter(eFilter e, long lFactor)
{
    const bool bUp = lFactor > 0;
    const long lRatio = bUp ? lFactor : -lFactor;
    const double dRatio = bUp ? static_cast<double>(lRatio) : 1.0 / static_cast<double>(lRatio);
    auto Chain = [&](clRecStage_e eKind, long lLength, double dParam) {
        return bUp ? MakeChain<clRecInterpolator, T>(lRatio, eKind, lLength, T(dParam), true)
                   : MakeChain<clRecDecimator, T>(lRatio, eKind, lLength, T(dParam), false);
    };
    switch (e)
    {
        case IIR: return Chain(REC_STAGE_IIR, 256, 0.0);
        case FIR: return Chain(REC_STAGE_FIR, 256, 0.0);
        case ASYM_FIR: return Chain(REC_STAGE_FIR_MINPHASE, 256, 0.8);
        case MINPHASE_FIR: return Chain(REC_STAGE_FIR_MINPHASE, 256, 0.0);
        case FFT: return Chain(REC_STAGE_FFT, 512, 0.0);
        case SINC:
        {
            auto p = std::make_shared<clReSampler>();
            p->Initialize(dRatio);
            return [=](const T *pIn, long n, std::vector<T> &vOut) {
                std::vector<T> v(static_cast<size_t>(std::ceil(static_cast<double>(n) * dRatio)) + 1);
                v.resize(static_cast<size_t>(p->Process(v.data(), static_cast<long>(v.size()), pIn, n)));
                vOut.insert(vOut.end(), v.begin(), v.end());
            };
        }
        default:
        {
            auto p = std::make_shared<clInterpolator>();
            p->Initialize(e == POLY1 ? clInterpolator::INTERP_COSINE : clInterpolator::INTERP_HERMITE, dRatio);
            return [=](const T *pIn, long n, std::vector<T> &vOut) {
                std::vector<T> v(static_cast<size_t>(std::ceil(static_cast<double>(n) * dRatio)) + 1);
                v.resize(static_cast<size_t>(p->Process(v.data(), static_cast<long>(v.size()), pIn, n)));
                vOut.insert(vOut.end(), v.begin(), v.end());
            };
        }
    }
}

const char *const kIds[] = {"IIR", "FIR", "ASYM_FIR", "MINPHASE_FIR", "FFT", "SINC", "POLY1", "POLY2"};

struct stSums
{
    long lCount;   // outputs of all channels
    double dSum;   // sum over channels of (c + 1) · Σ w_i y_i, w from a generator
    double dNorm;  // sqrt of Σ y² over all channels: the scale of the tolerance
};

template <typename T>
stSums RunCase(eFilter e, long lFactor, int iChannels, long lBlock)
{
    const long lInput = lFactor > 0 ? 12000 : 40000;
    std::vector<tConvert<T>> vConv;
    std::vector<std::vector<T>> vIn, vOut(static_cast<size_t>(iChannels));
    for (int c = 0; c < iChannels; c++)
    {
        vConv.push_back(MakeConverter<T>(e, lFactor));
        const std::vector<double> v = Input(lInput, c);
        vIn.emplace_back(v.begin(), v.end());
    }
    for (long i = 0; i < lInput; i += lBlock)
        for (int c = 0; c < iChannels; c++)
            vConv[static_cast<size_t>(c)](vIn[static_cast<size_t>(c)].data() + i, std::min(lBlock, lInput - i),
                vOut[static_cast<size_t>(c)]);
    stSums S{0, 0.0, 0.0};
    double dSquares = 0.0;
    for (int c = 0; c < iChannels; c++)
    {
        uint64_t u = 99;
        double dChannel = 0.0;
        for (T y : vOut[static_cast<size_t>(c)])
        {
            dChannel += Lcg(u) * static_cast<double>(y);
            dSquares += static_cast<double>(y) * static_cast<double>(y);
        }
        S.dSum += (c + 1) * dChannel;
        S.lCount += static_cast<long>(vOut[static_cast<size_t>(c)].size());
    }
    S.dNorm = std::sqrt(dSquares);
    return S;
}

struct stCase
{
    eFilter e;
    long lFactor;  // up by it, or down by its magnitude when negative
    int iChannels;
    long lBlock;
    long lCount;       // recorded output count (double and float alike)
    double dSum;       // recorded weighted sum, double samples
    double dSumFloat;  // the same for float samples
};

// Recorded from the one-sample-at-a-time stages and the plain convolution.
const stCase kCases[] = {
    {IIR, 4, 1, 1001, 48000, 16.164122449417079, 16.163986878006536},
    {IIR, 4, 2, 333, 96000, 59.884690097257355, 59.884128245094473},
    {IIR, 4, 6, 4097, 288000, -146.43311857605192, -146.43281853283759},
    {IIR, -2, 1, 1001, 20000, 7.6274625953610693, 7.6274704000265912},
    {IIR, -2, 2, 333, 40000, 6.5475260086395135, 6.5476864437257865},
    {IIR, -2, 6, 4097, 120000, -57.679455221965199, -57.679099885081499},
    {FIR, 4, 1, 1001, 48000, 2.882315802560687, -5.2129558193519889},
    {FIR, 4, 2, 333, 96000, -11.490008939589199, -25.311433735559945},
    {FIR, 4, 6, 4097, 288000, -88.586524575723843, -230.04144161252501},
    {FIR, -2, 1, 1001, 20000, -5.3580578582729865, -3.1275963938554434},
    {FIR, -2, 2, 333, 40000, -8.5318300704667784, -14.618140839816682},
    {FIR, -2, 6, 4097, 120000, 60.59528009846818, 10.491948104212298},
    {ASYM_FIR, 4, 2, 333, 96000, -25.083547607114408, -25.083287965073868},
    {ASYM_FIR, -2, 6, 4097, 120000, 45.940778981059339, 45.940708973147636},
    {MINPHASE_FIR, 4, 6, 4097, 288000, -73.28421792140746, -73.284246127385245},
    {MINPHASE_FIR, -2, 2, 333, 40000, 5.5716710284723439, 5.5716704860078083},
    {FFT, 4, 1, 1001, 43996, -5.5348197134248025, -5.5348259139442177},
    {FFT, 4, 6, 4097, 189672, -46.664176496583359, -46.664178658433237},
    {FFT, -2, 2, 333, 38668, -1.6721261429838414, -1.6721190644260531},
    {FFT, -2, 6, 4097, 107712, -41.136672615301805, -41.136641870430275},
    {SINC, 4, 1, 1001, 47997, 5.2441889659941872, 5.2441901057781122},
    {SINC, 4, 2, 333, 95994, 30.979317643942544, 30.979319881129012},
    {SINC, -2, 6, 4097, 120000, -65.220374582920499, -65.22037478718967},
    {SINC, -2, 1, 1001, 20000, -5.5287509007298441, -5.5287508080156886},
    {POLY1, 4, 2, 333, 96000, 57.74586239446046, 57.745861883445293},
    {POLY2, 4, 6, 4097, 288000, -135.18951437238138, -135.18950730291385},
    {IIR, 6, 2, 333, 144000, -71.822560796248467, -71.82345511874783},
    {IIR, -6, 1, 1001, 6666, -0.77783543957885115, -0.77782708526797839},
    {FIR, 6, 1, 1001, 72000, -40.144788645815275, -34.256405365960411},
    {FIR, -6, 2, 333, 13332, 1.5027158325763672, -11.42415226633603},
    {FIR, -12, 6, 4097, 19998, -34.11277687419453, -76.871879786520523},
    {MINPHASE_FIR, -6, 1, 1001, 6666, -1.4096086366702427, -1.4096076198925769},
    {SINC, 3, 1, 1001, 35998, 13.012312550681955, 13.012312707453095},
    {SINC, 8, 2, 333, 191986, -59.735272975461612, -59.735273173468201},
    {SINC, -3, 2, 333, 26668, -27.079262193595074, -27.079261601833075},
    {SINC, -4, 1, 1, 10000, -1.3346436744174277, -1.3346432804124579},
    {SINC, 2, 1, 1, 23999, 11.882667481234925, 11.882667253692949},
    {POLY1, 6, 1, 1001, 72000, -60.212993278073725, -60.212994381336088},
    {POLY2, 3, 1, 1001, 36000, 7.3932637728746657, 7.3932639228612338},
};

TEST(RateGolden, OutputsMatchTheRecordedOnes)
{
    for (const stCase &C : kCases)
    {
        const std::string strCase = std::string(Name(C.e)) + " by " + std::to_string(C.lFactor) + ", " +
                                    std::to_string(C.iChannels) + " channels, blocks of " +
                                    std::to_string(C.lBlock);
        const stSums D = RunCase<double>(C.e, C.lFactor, C.iChannels, C.lBlock);
        const stSums F = RunCase<float>(C.e, C.lFactor, C.iChannels, C.lBlock);
        // Rounding of the sums of products in another order: far below one
        // part in 10^9 in double, a few float epsilons in float.
        EXPECT_EQ(D.lCount, C.lCount) << strCase;
        EXPECT_EQ(F.lCount, C.lCount) << strCase;
        EXPECT_NEAR(D.dSum, C.dSum, 1e-9 * D.dNorm) << strCase;
        EXPECT_NEAR(F.dSum, C.dSumFloat, 2e-5 * F.dNorm) << strCase;
        if (D.lCount != C.lCount || std::fabs(D.dSum - C.dSum) > 1e-9 * D.dNorm ||
            std::fabs(F.dSum - C.dSumFloat) > 2e-5 * F.dNorm)
            std::printf("    {%s, %ld, %d, %ld, %ld, %.17g, %.17g},\n", kIds[C.e], C.lFactor,
                C.iChannels, C.lBlock, D.lCount, D.dSum, F.dSum);
    }
}

}  // namespace
