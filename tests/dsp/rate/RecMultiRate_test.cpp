// The multistage chains: planning (factors, band flags, refused ratios and
// lengths), hand-over blocks, block-split invariance, delay, and image and
// alias rejection of every stage kind at the player's rate pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RateTestSupport.h"
#include "dsp/rate/RecMultiRate.h"
#include "support/TestSupport.h"

namespace
{

const clRecStage_e kKinds[] = {REC_STAGE_FFT, REC_STAGE_FIR, REC_STAGE_IIR, REC_STAGE_FIR_MINPHASE};

// The engine's set-up of each kind: length and stage parameter.
long LengthOf(clRecStage_e eKind) { return eKind == REC_STAGE_FFT ? 512 : 256; }
double ParamOf(clRecStage_e eKind) { return eKind == REC_STAGE_FIR_MINPHASE ? 0.8 : 0.0; }

template <class Chain>
bool SetUpChain(Chain &C, long lRatio, clRecStage_e eKind, double dBand = 0.0)
{
    return C.Initialize(lRatio, LengthOf(eKind), nullptr, eKind, dBand, ParamOf(eKind));
}

template <class Chain>
std::vector<long> Factors(const Chain &C)
{
    std::vector<long> v;
    for (long k = 0; k < C.GetStages(); k++)
        v.push_back(C.GetStageRatio(k));
    return v;
}

template <class Chain>
std::string ErrorOf(Chain &C, bool bPut)
{
    double d = 0.0;
    try
    {
        if (bPut)
            C.Put(&d, 1);
        else
            C.Get(&d, 1);
    }
    catch (const std::runtime_error &e)
    {
        return e.what();
    }
    return "no exception";
}

// Runs the chain the way the engine does: Put a block, then Get its share
// of output. Returns the output of the successful Gets; a refused Get after
// the first success (a gap the engine would fill with zeros) is counted.
template <class Chain>
std::vector<double> Stream(Chain &C, const std::vector<double> &vIn, const std::vector<long> &vBlocks, long lUp,
    long lDown, long *plGaps = nullptr)
{
    std::vector<double> vOut, vChunk;
    size_t i = 0, b = 0;
    long lGaps = 0;
    while (i < vIn.size())
    {
        const long n = std::min<long>(vBlocks[b++ % vBlocks.size()], static_cast<long>(vIn.size() - i));
        C.Put(vIn.data() + i, n);
        i += static_cast<size_t>(n);
        const long lShare = n * lUp / lDown;
        vChunk.resize(static_cast<size_t>(lShare));
        if (lShare > 0 && C.Get(vChunk.data(), lShare))
            vOut.insert(vOut.end(), vChunk.begin(), vChunk.end());
        else if (!vOut.empty())
            lGaps++;
    }
    if (plGaps)
        *plGaps = lGaps;
    return vOut;
}

// Everything the chain still holds, taken in ever smaller pieces.
template <class Chain>
void Drain(Chain &C, std::vector<double> &vOut)
{
    std::vector<double> vChunk(4096);
    for (long lPiece = 4096; lPiece >= 1; lPiece /= 4)
        while (C.Get(vChunk.data(), lPiece))
            vOut.insert(vOut.end(), vChunk.begin(), vChunk.begin() + lPiece);
}

}  // namespace

TEST(RecMultiRate, PlansFactorsOfThreeAndTwo)
{
    vlt_test::clMxcsrGuard Mxcsr;
    auto pDec = std::make_unique<clRecDecimator>();
    struct stCase
    {
        long lRatio;
        std::vector<long> vFactors;  // empty: refused
    };
    const stCase aCases[] = {
        {1, {}}, {2, {2}}, {4, {2, 2}}, {6, {3, 2}}, {12, {3, 2, 2}}, {16, {2, 2, 2, 2}}, {18, {3, 3, 2}},
        // Odd ratios, and ratios with another prime factor, are refused:
        // 10 would otherwise play at 8.
        {9, {}}, {10, {}}, {14, {}},
    };
    for (const stCase &Case : aCases)
    {
        SCOPED_TRACE(Case.lRatio);
        const bool bOk = SetUpChain(*pDec, Case.lRatio, REC_STAGE_IIR);
        EXPECT_EQ(bOk, !Case.vFactors.empty());
        if (bOk)
        {
            EXPECT_EQ(Factors(*pDec), Case.vFactors);
        }
        else
        {
            EXPECT_EQ(ErrorOf(*pDec, true), "clRecDecimator::Put(): !bInitialized");
            EXPECT_EQ(ErrorOf(*pDec, false), "clRecDecimator::Get(): !bInitialized");
        }
    }
    auto pInt = std::make_unique<clRecInterpolator>();
    EXPECT_FALSE(SetUpChain(*pInt, 1, REC_STAGE_FIR));
    EXPECT_EQ(ErrorOf(*pInt, true), "clRecInterpolator::Put(): !bInitialized");
    EXPECT_FALSE(pInt->Initialize(4, 256, nullptr, static_cast<clRecStage_e>(4), 0.0, 0.0));
}

TEST(RecMultiRate, BandPositionSetsTheStageBands)
{
    vlt_test::clMxcsrGuard Mxcsr;
    auto pDec = std::make_unique<clRecDecimator>();
    struct stCase
    {
        double dBand;
        std::vector<bool> vHigh;
    };
    const stCase aCases[] = {
        {0.3, {false, true, true}}, {0.7, {true, true, true}}, {0.9, {true, false, false}}, {0.1, {false, false, false}}};
    for (const stCase &Case : aCases)
    {
        ASSERT_TRUE(SetUpChain(*pDec, 8, REC_STAGE_IIR, Case.dBand));
        ASSERT_EQ(pDec->GetStages(), 3);
        for (long k = 0; k < 3; k++)
            EXPECT_EQ(pDec->IsHighBand(k), Case.vHigh[k]) << Case.dBand << " stage " << k;
    }
    // A band plan halves at every stage: 6 cannot be made of halvings.
    EXPECT_FALSE(SetUpChain(*pDec, 6, REC_STAGE_IIR, 0.3));
}

TEST(RecMultiRate, BlocksAndRefusedLengths)
{
    vlt_test::clMxcsrGuard Mxcsr;
    auto pDec = std::make_unique<clRecDecimator>();
    auto pInt = std::make_unique<clRecInterpolator>();
    ASSERT_TRUE(SetUpChain(*pDec, 8, REC_STAGE_FFT));
    EXPECT_EQ(pDec->GetBlockSize(), 128);
    EXPECT_GT(pDec->GetReserve(), 0);
    ASSERT_TRUE(SetUpChain(*pDec, 8, REC_STAGE_FIR));
    EXPECT_EQ(pDec->GetBlockSize(), 256);
    EXPECT_EQ(pDec->GetReserve(), 0);
    ASSERT_TRUE(SetUpChain(*pInt, 8, REC_STAGE_FIR));
    EXPECT_FALSE(pInt->IsOffload());
    EXPECT_TRUE(clRecInterpolator::IsValidRatio(48));
    EXPECT_FALSE(clRecInterpolator::IsValidRatio(20));

    // FFT lengths must be powers of two of 4 or more; the automatic design
    // leaves no hand-over block.
    for (long lLength : {500L, 2L, 0L})
        EXPECT_FALSE(pDec->Initialize(4, lLength, nullptr, REC_STAGE_FFT, 0.0, 0.0)) << lLength;
    EXPECT_TRUE(pDec->Initialize(4, 4, nullptr, REC_STAGE_FFT, 0.0, 0.0));
    EXPECT_FALSE(pDec->Initialize(4, 0, nullptr, REC_STAGE_FIR, 0.0, 0.0));
}

TEST(RecMultiRate, NoGapAfterTheFirstOutput)
{
    // Blocks of the engine's sizes and odd ones: once a Get has succeeded,
    // the share of every later block is ready in time.
    vlt_test::clMxcsrGuard Mxcsr;
    const std::vector<double> vIn = vlt_test::UniformNoise<double>(80000, 4, 0.5);
    for (clRecStage_e eKind : kKinds)
        for (const std::vector<long> &vBlocks : {std::vector<long>{588}, std::vector<long>{4704}, std::vector<long>{97, 1000, 12}})
        {
            SCOPED_TRACE(testing::Message() << "kind " << eKind << " block " << vBlocks[0]);
            long lGaps = -1;
            auto pInt = std::make_unique<clRecInterpolator>();
            ASSERT_TRUE(SetUpChain(*pInt, 6, eKind));
            EXPECT_GT(Stream(*pInt, vIn, vBlocks, 6, 1, &lGaps).size(), 400000u);
            EXPECT_EQ(lGaps, 0);
            auto pDec = std::make_unique<clRecDecimator>();
            ASSERT_TRUE(SetUpChain(*pDec, 4, eKind));
            std::vector<long> vEven;
            for (long n : vBlocks)
                vEven.push_back(4 * n);
            EXPECT_GT(Stream(*pDec, vIn, vEven, 1, 4, &lGaps).size(), 10000u);
            EXPECT_EQ(lGaps, 0);
        }
}

TEST(RecMultiRate, BlockSplitDoesNotChangeTheStream)
{
    vlt_test::clMxcsrGuard Mxcsr;
    const std::vector<double> vIn = vlt_test::UniformNoise<double>(12000, 17, 0.5);
    for (clRecStage_e eKind : kKinds)
    {
        for (bool bUp : {true, false})
        {
            SCOPED_TRACE(testing::Message() << "kind " << eKind << (bUp ? " up" : " down"));
            std::vector<double> vOne, vSplit;
            for (int iRun = 0; iRun < 2; iRun++)
            {
                const std::vector<long> vBlocks = iRun ? std::vector<long>{588, 1, 4096, 37, 600}
                                                       : std::vector<long>{12000};
                std::vector<double> vOut;
                if (bUp)
                {
                    auto pInt = std::make_unique<clRecInterpolator>();
                    ASSERT_TRUE(SetUpChain(*pInt, 4, eKind));
                    pInt->Reset();
                    vOut = Stream(*pInt, vIn, vBlocks, 4, 1);
                    Drain(*pInt, vOut);
                }
                else
                {
                    auto pDec = std::make_unique<clRecDecimator>();
                    ASSERT_TRUE(SetUpChain(*pDec, 6, eKind));
                    pDec->Reset();
                    vOut = Stream(*pDec, vIn, vBlocks, 1, 6);
                    Drain(*pDec, vOut);
                }
                (iRun ? vSplit : vOne) = vOut;
            }
            // Both runs end with the same output, sample for sample.
            ASSERT_EQ(vOne.size(), vSplit.size());
            const size_t n = vOne.size();
            ASSERT_GT(n, bUp ? 40000u : 1500u);
            for (size_t i = 0; i < n; i++)
                ASSERT_EQ(vOne[i], vSplit[i]) << i;
        }
    }
}

TEST(RecMultiRate, LinearPhaseFIRChainDelay)
{
    vlt_test::clMxcsrGuard Mxcsr;
    // Two 255-tap stages: 127 samples at twice the rate, then 127 at four
    // times, that is 381 output samples.
    auto pInt = std::make_unique<clRecInterpolator>();
    ASSERT_TRUE(SetUpChain(*pInt, 4, REC_STAGE_FIR));
    std::vector<double> vIn(1024, 0.0), vOut(4096);
    vIn[0] = 1.0;
    pInt->Put(vIn.data(), 1024);
    ASSERT_TRUE(pInt->Get(vOut.data(), 4096));
    long lPeak = 0;
    for (long i = 1; i < 4096; i++)
        if (std::fabs(vOut[i]) > std::fabs(vOut[lPeak]))
            lPeak = i;
    EXPECT_EQ(lPeak, 381);
    // Symmetric about the peak: linear phase.
    for (long k = 1; k < 300; k++)
        ASSERT_NEAR(vOut[lPeak - k], vOut[lPeak + k], 1e-15) << k;
}

namespace
{

struct stRejection
{
    double dPassDb;   // level of the wanted tone
    double dRejectDb; // worst image (up) or alias (down) below the input tone
};

// Up: a 10 kHz tone at 44.1 kHz, images at k·44.1 ± 10 kHz. Down: 96 or 288
// kHz to 48 kHz, a 10 kHz tone and a 30 kHz tone that must not alias to 18 kHz.
stRejection Measure(clRecStage_e eKind, long lRatio, bool bUp)
{
    const long lWarm = 20000, lLength = 16384;
    stRejection R{};
    if (bUp)
    {
        const double dRate = 44100.0, dHigh = dRate * lRatio;
        const std::vector<double> vIn = rate_test::Sine((lWarm + lLength) / lRatio + 4096, 10000.0, dRate);
        auto pInt = std::make_unique<clRecInterpolator>();
        SetUpChain(*pInt, lRatio, eKind);
        pInt->Reset();
        const std::vector<double> vOut = Stream(*pInt, vIn, {4096}, lRatio, 1);
        R.dPassDb = rate_test::Db(rate_test::ToneAmplitude(vOut, lWarm, lLength, 10000.0, dHigh) / 0.5);
        double dWorst = 0.0;
        for (long k = 1; k < lRatio; k++)
            for (double s : {-1.0, 1.0})
            {
                const double f = k * dRate + s * 10000.0;
                if (f < dHigh / 2)
                    dWorst = std::fmax(dWorst, rate_test::ToneAmplitude(vOut, lWarm, lLength, f, dHigh));
            }
        R.dRejectDb = -rate_test::Db(dWorst / 0.5);
    }
    else
    {
        const double dHigh = 48000.0 * lRatio;
        std::vector<double> vIn = rate_test::Sine((lWarm + lLength + 8192) * lRatio, 10000.0, dHigh, 0.25);
        const std::vector<double> vAlias = rate_test::Sine(vIn.size(), 30000.0, dHigh, 0.25);
        for (size_t i = 0; i < vIn.size(); i++)
            vIn[i] += vAlias[i];
        auto pDec = std::make_unique<clRecDecimator>();
        SetUpChain(*pDec, lRatio, eKind);
        pDec->Reset();
        const std::vector<double> vOut = Stream(*pDec, vIn, {4096 * lRatio}, 1, lRatio);
        R.dPassDb = rate_test::Db(rate_test::ToneAmplitude(vOut, lWarm, lLength, 10000.0, 48000.0) / 0.25);
        R.dRejectDb = -rate_test::Db(rate_test::ToneAmplitude(vOut, lWarm, lLength, 18000.0, 48000.0) / 0.25);
    }
    return R;
}

}  // namespace

TEST(RecMultiRate, ImageAndAliasRejection)
{
    vlt_test::clMxcsrGuard Mxcsr;
    struct stCase
    {
        clRecStage_e eKind;
        long lRatio;
        bool bUp;
        double dMinRejectDb;
    };
    // Passband: within 0.1 dB a stage for the IIR tables, flat for the rest.
    const stCase aCases[] = {
        {REC_STAGE_IIR, 4, true, 120.0},  {REC_STAGE_IIR, 2, false, 120.0}, {REC_STAGE_IIR, 6, false, 120.0},
        {REC_STAGE_FIR, 4, true, 120.0},  {REC_STAGE_FIR, 2, false, 120.0}, {REC_STAGE_FIR, 6, false, 120.0},
        {REC_STAGE_FIR_MINPHASE, 4, true, 120.0}, {REC_STAGE_FIR_MINPHASE, 2, false, 120.0},
        {REC_STAGE_FFT, 4, true, 120.0},  {REC_STAGE_FFT, 2, false, 120.0}, {REC_STAGE_FFT, 6, false, 120.0},
    };
    for (const stCase &Case : aCases)
    {
        const stRejection R = Measure(Case.eKind, Case.lRatio, Case.bUp);
        std::printf("kind %d %s %ld: pass %.4f dB, rejection %.1f dB\n", Case.eKind, Case.bUp ? "up" : "down",
            Case.lRatio, R.dPassDb, R.dRejectDb);
        const double dPassTolerance = (Case.eKind == REC_STAGE_IIR) ? 0.1 * (Case.lRatio == 6 ? 2 : Case.lRatio / 2) : 1e-3;
        EXPECT_NEAR(R.dPassDb, 0.0, dPassTolerance) << "kind " << Case.eKind << " ratio " << Case.lRatio;
        EXPECT_GT(R.dRejectDb, Case.dMinRejectDb) << "kind " << Case.eKind << " ratio " << Case.lRatio;
    }
}

TEST(RecMultiRate, FloatFormFollowsTheDoubleForm)
{
    vlt_test::clMxcsrGuard Mxcsr;
    const std::vector<double> vIn = vlt_test::UniformNoise<double>(4096, 12, 0.5);
    const std::vector<float> vInF(vIn.begin(), vIn.end());
    for (clRecStage_e eKind : kKinds)
    {
        auto pD = std::make_unique<clRecInterpolator>();
        auto pF = std::make_unique<clRecInterpolator>();
        ASSERT_TRUE(pD->Initialize(4, LengthOf(eKind), nullptr, eKind, 0.0, 0.0));
        ASSERT_TRUE(pF->Initialize(4, LengthOf(eKind), nullptr, eKind, 0.0f, 0.0f));
        pD->Put(vIn.data(), 4096);
        pF->Put(vInF.data(), 4096);
        std::vector<double> vOut(8192);
        std::vector<float> vOutF(8192);
        ASSERT_TRUE(pD->Get(vOut.data(), 8192)) << eKind;
        ASSERT_TRUE(pF->Get(vOutF.data(), 8192)) << eKind;
        // The float FIR design drops the taps below the float epsilon from
        // both ends, which moves its output by a few samples: the FIR kinds
        // are compared by level, the others sample by sample.
        double dPower = 0.0, dPowerF = 0.0;
        for (size_t i = 1000; i < vOut.size(); i++)
        {
            dPower += vOut[i] * vOut[i];
            dPowerF += double(vOutF[i]) * vOutF[i];
            if (eKind == REC_STAGE_FFT || eKind == REC_STAGE_IIR)
            {
                ASSERT_NEAR(vOutF[i], vOut[i], 2e-5) << "kind " << eKind << " " << i;
            }
        }
        EXPECT_NEAR(dPowerF / dPower, 1.0, 0.01) << eKind;
        // A float chain takes no double samples.
        EXPECT_ANY_THROW(pF->Put(vIn.data(), 16)) << eKind;
    }
}
