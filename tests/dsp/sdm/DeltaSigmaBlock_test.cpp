// Block operations of the modulator: byte bookkeeping, the 1-bit path, the
// pipeline, restarts and the faults they must survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "SdmTestSupport.h"
#include "dsp/rate/Factories.h"
#include "dsp/filter/Filter.h"

namespace {

using DS = clDeltaSigma;
using Bytes = std::vector<uint8_t>;

std::vector<double> Sine(long n, long lOffset, double dAmp = 0.4, double dW = 0.031)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (long i = 0; i < n; i++)
        v[static_cast<size_t>(i)] = dAmp * std::sin(dW * static_cast<double>(i + lOffset));
    return v;
}

// Two objects alike: same set-up and seed.
void MakePair(DS &A, DS &B, long lIn, long lOut, DS::Oversampler_e eOs, DS::Modulator_e eMod = DS::MODULATOR_DSD7,
    DS::Integrator_e eInteg = DS::INTEGRATOR_IIR)
{
    A.Initialize(lIn, lOut, eOs, eMod, eInteg, nullptr);
    B.Initialize(lIn, lOut, eOs, eMod, eInteg, nullptr);
    SyncSeed(A, 77u);
    SyncSeed(B, 77u);
}

// Blocks of 12 samples: 1 byte, then 2; any division of the same samples
// gives the same bytes.
TEST(DeltaSigmaBlock, ModulateCarriesBitsBetweenCalls)
{
    DS A, B;
    MakePair(A, B, 2822400, 2822400, DS::OVERSAMPLER_POLY_SINC);
    const auto Src = Sine(4800, 0);
    Bytes OutA(600), OutB(600);
    unsigned char *pOut = OutA.data();
    long lPos = 0, lCall = 0;
    for (long lLen : {12L, 12L, 7L, 1L, 100L, 4668L})
    {
        const long lBytes = A.Modulate(pOut, 600, Src.data() + lPos, lLen, nullptr);
        if (lCall < 2)
        {
            EXPECT_EQ(lBytes, lCall + 1);
        }
        pOut += lBytes;
        lPos += lLen;
        lCall++;
    }
    EXPECT_EQ(pOut - OutA.data(), 600);
    EXPECT_EQ(B.Modulate(OutB.data(), 600, Src.data(), 4800, nullptr), 600);
    EXPECT_EQ(OutA, OutB);
    // A destination too short for the samples.
    EXPECT_EQ(A.Modulate(OutA.data(), 1, Src.data(), 9, nullptr), -1);
    // The protected loop reports its own message.
    clSdmProbe P;
    P.Initialize(2822400, 2822400, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD5, DS::INTEGRATOR_IIR, nullptr);
    long lShort = 1;
    EXPECT_THROW(P.ModulateBlock(OutA.data(), lShort, Src.data(), 17), std::runtime_error);
}

// A destination one byte short gives -1 and changes nothing: the next call
// gives what the first would have.
TEST(DeltaSigmaBlock, OneByteShortChangesNothing)
{
    DS A, B;
    MakePair(A, B, 44100, 2822400, DS::OVERSAMPLER_POLY_SINC_SHORT);
    const long n = 1000;
    const auto Src = Sine(n, 0);
    const long lSize = A.GetOutputSize(n);
    Bytes OutA(static_cast<size_t>(lSize)), OutB(static_cast<size_t>(lSize));
    EXPECT_EQ(A.Process(OutA.data(), lSize - 1, Src.data(), n, nullptr), -1);
    EXPECT_EQ(A.ProcessPipelined(OutA.data(), lSize - 1, Src.data(), n, nullptr), -1);
    EXPECT_EQ(A.Process(OutA.data(), lSize, Src.data(), n, nullptr), lSize);
    EXPECT_EQ(B.Process(OutB.data(), lSize, Src.data(), n, nullptr), lSize);
    EXPECT_EQ(OutA, OutB);
    const unsigned char aBits[4] = {0x96, 0x96, 0x96, 0x96};
    EXPECT_EQ(A.Process(OutA.data(), A.GetOutputSize(32) - 1, aBits, 4, nullptr), -1);
}

// The pipeline returns each block one call late: the first call gives 0
// bytes and no clip, then exactly what direct processing gave one call
// earlier. Equal PCM rates bypass the pipeline.
TEST(DeltaSigmaBlock, PipelineIsOneBlockLate)
{
    for (auto eOs : {DS::OVERSAMPLER_POLY_SINC, DS::OVERSAMPLER_POLY_SINC_2S, DS::OVERSAMPLER_CLOSED_FORM_FAST})
    {
        DS Direct, Piped;
        MakePair(Direct, Piped, 44100, 2822400, eOs, DS::MODULATOR_ASDM7);
        const long n = 2048;
        const long lSize = Direct.GetOutputSize(n);
        std::vector<Bytes> Expected;
        // (The closed form's transforms are costly in a test: fewer blocks.)
        const int iBlocks = eOs == DS::OVERSAMPLER_CLOSED_FORM_FAST ? 4 : 12;
        for (int iBlock = 0; iBlock < iBlocks; iBlock++)
        {
            const auto Src = Sine(n, iBlock * n);
            Bytes OutD(static_cast<size_t>(lSize)), OutP(static_cast<size_t>(lSize));
            EXPECT_EQ(Direct.Process(OutD.data(), lSize, Src.data(), n, nullptr), lSize);
            Expected.push_back(OutD);
            bool bClip = true;
            const long lBytes = Piped.ProcessPipelined(OutP.data(), lSize, Src.data(), n, &bClip);
            EXPECT_FALSE(bClip);
            if (iBlock == 0)
            {
                EXPECT_EQ(lBytes, 0);
            }
            else
            {
                ASSERT_EQ(lBytes, lSize) << eOs;
                EXPECT_EQ(OutP, Expected[static_cast<size_t>(iBlock - 1)]) << eOs << " block " << iBlock;
            }
        }
        // After Reset the pipeline starts empty again.
        Piped.Reset();
        Bytes Out(static_cast<size_t>(lSize));
        const auto Src = Sine(n, 0);
        EXPECT_EQ(Piped.ProcessPipelined(Out.data(), lSize, Src.data(), n, nullptr), 0);
    }
    DS Same;
    Same.Initialize(2822400, 2822400, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD7, DS::INTEGRATOR_IIR, nullptr);
    const auto Src = Sine(800, 0);
    Bytes Out(100);
    EXPECT_EQ(Same.ProcessPipelined(Out.data(), 100, Src.data(), 800, nullptr), 100);

    // A 1-bit input oversampled twofold, in blocks of several pieces each.
    DS Direct, Piped;
    MakePair(Direct, Piped, 2822400, 5644800, DS::OVERSAMPLER_DSD_SOURCE, DS::MODULATOR_ASDM7, DS::INTEGRATOR_CIC);
    const long lSrcLen = 3001;
    const long lSize = Direct.GetOutputSize(8 * lSrcLen);
    Bytes Previous;
    for (int iBlock = 0; iBlock < 4; iBlock++)
    {
        Bytes Bits(static_cast<size_t>(lSrcLen));
        for (size_t i = 0; i < Bits.size(); i++)
            Bits[i] = static_cast<uint8_t>((i * 7 + iBlock) % 5 < 3 ? 0x6B : 0x94);
        Bytes OutD(static_cast<size_t>(lSize)), OutP(static_cast<size_t>(lSize));
        EXPECT_EQ(Direct.Process(OutD.data(), lSize, Bits.data(), lSrcLen, nullptr), lSize);
        EXPECT_EQ(Piped.ProcessPipelined(OutP.data(), lSize, Bits.data(), lSrcLen, nullptr),
            iBlock == 0 ? 0 : lSize);
        if (iBlock > 0)
        {
            EXPECT_EQ(OutP, Previous) << "block " << iBlock;
        }
        Previous = OutD;
    }
}

// Float samples run the same road as their exact double values.
TEST(DeltaSigmaBlock, FloatFormsMatchDouble)
{
    DS A, B;
    MakePair(A, B, 44100, 2822400, DS::OVERSAMPLER_POLY_SINC);
    const long n = 4096;
    const auto Src = Sine(n, 0);
    std::vector<float> SrcF(Src.begin(), Src.end());
    std::vector<double> SrcD(SrcF.begin(), SrcF.end());
    const long lSize = A.GetOutputSize(n);
    Bytes OutA(static_cast<size_t>(lSize)), OutB(static_cast<size_t>(lSize));
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(A.ProcessPipelined(OutA.data(), lSize, SrcF.data(), n, nullptr),
            B.ProcessPipelined(OutB.data(), lSize, SrcD.data(), n, nullptr));
        EXPECT_EQ(OutA, OutB);
        EXPECT_EQ(A.Process(OutA.data(), lSize, SrcF.data(), n, nullptr), lSize);
        EXPECT_EQ(B.Process(OutB.data(), lSize, SrcD.data(), n, nullptr), lSize);
        EXPECT_EQ(OutA, OutB);
    }
    EXPECT_EQ(A.Modulate(OutA.data(), lSize, SrcF.data(), n, nullptr), n / 8);
}

// The direct operations oversample a block in cache-sized pieces: the bytes
// are those of oversampling the whole block at once and modulating it.
TEST(DeltaSigmaBlock, PiecesGiveTheWholeBlock)
{
    const struct
    {
        long lIn, lOut;
        DS::Oversampler_e eOs;
    } aCases[] = {{44100, 11289600, DS::OVERSAMPLER_POLY_SINC}, {44100, 2822400, DS::OVERSAMPLER_POLY_SINC_2S},
        {44100, 11289600, DS::OVERSAMPLER_POLY_SINC_SHORT_2S}, {2822400, 5644800, DS::OVERSAMPLER_DSD_SOURCE}};
    for (const auto &c : aCases)
    {
        const bool bOneBit = c.eOs == DS::OVERSAMPLER_DSD_SOURCE;
        clSdmProbe A, B;
        MakePair(A, B, c.lIn, c.lOut, c.eOs);
        // Not a whole number of pieces.
        const long n = bOneBit ? 8 * 3001 : 3001;
        const long lSize = A.GetOutputSize(n);
        Bytes OutA(static_cast<size_t>(lSize)), OutB(static_cast<size_t>(lSize));
        clDSPAlloc Whole;
        for (int iBlock = 0; iBlock < 3; iBlock++)
        {
            const auto Src = Sine(n, iBlock * n, 0.4, 0.0007);
            Bytes Bits(static_cast<size_t>(n / 8));
            for (size_t i = 0; i < Bits.size(); i++)
                Bits[i] = static_cast<uint8_t>(0x5A ^ (i * 37) ^ iBlock);
            const long lBytesA = bOneBit ? A.Process(OutA.data(), lSize, Bits.data(), n / 8, nullptr)
                                         : A.Process(OutA.data(), lSize, Src.data(), n, nullptr);
            const double *pdIn = Src.data();
            if (bOneBit)
            {
                double *pdDecoded = B.Unpack(Bits.data(), n / 8);
                B.Decode(pdDecoded, n);
                pdIn = pdDecoded;
            }
            double *pdOver = B.SizeBlock(Whole, n);
            const long lRes = B.Oversample(pdOver, B.lOutLen, pdIn, n);
            long lBytesB = lSize;
            B.ModulateBlock(OutB.data(), lBytesB, pdOver, lRes);
            ASSERT_EQ(lBytesA, lBytesB) << c.eOs;
            EXPECT_TRUE(std::equal(OutA.begin(), OutA.begin() + lBytesA, OutB.begin())) << c.eOs << " " << iBlock;
        }
    }
}

// A destination of GetOutputSize(n) bytes always takes the call, whatever
// partial byte the calls before it left (odd lengths leave some): every
// oversampler with every rate pair it converts (one test each, so that they
// run side by side), every modulator, and the 1-bit path.
const long alOutputSizeLengths[] = {1, 3, 278, 5, 279, 7, 555, 3, 1001, 2, 2048, 1, 4095, 13, 4801, 3, 999};

class OutputSizeIsAlwaysEnough : public ::testing::TestWithParam<int>
{
};

TEST_P(OutputSizeIsAlwaysEnough, EveryRatePair)
{
    const auto eOs = static_cast<DS::Oversampler_e>(GetParam());
    const long alIn[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    const long alOut[] = {2822400, 5644800, 11289600};
    long lPairs = 0;
    for (long lIn : alIn)
        for (long lOut : alOut)
        {
            DS D;
            if (!D.CanConvert(lIn, lOut, eOs, DS::MODULATOR_DSD7))
                continue;
            lPairs++;
            D.Initialize(lIn, lOut, eOs, DS::MODULATOR_DSD7, DS::INTEGRATOR_IIR, nullptr);
            long lPos = 0;
            for (long n : alOutputSizeLengths)
            {
                const auto Src = Sine(n, lPos);
                lPos += n;
                const long lSize = D.GetOutputSize(n);
                Bytes Out(static_cast<size_t>(lSize));
                long lBytes = -2;
                EXPECT_NO_THROW(lBytes = D.Process(Out.data(), lSize, Src.data(), n, nullptr))
                    << lIn << " -> " << lOut << " n " << n;
                EXPECT_GE(lBytes, 0) << lIn << " -> " << lOut << " n " << n;
                EXPECT_LE(lBytes, lSize);
            }
        }
    EXPECT_GT(lPairs, 0);
}

INSTANTIATE_TEST_SUITE_P(DeltaSigmaBlock, OutputSizeIsAlwaysEnough,
    ::testing::Range(static_cast<int>(DS::OVERSAMPLER_POLY_SINC), static_cast<int>(DS::OVERSAMPLER_DSD_SOURCE)));

TEST(DeltaSigmaBlock, OutputSizeIsAlwaysEnoughForEveryModulatorAndOneBit)
{
    for (int iMod = DS::MODULATOR_DSD5; iMod <= DS::MODULATOR_ASDM7; iMod++)
    {
        const auto eMod = static_cast<DS::Modulator_e>(iMod);
        const long lOut = (eMod == DS::MODULATOR_DSD5V2_256 || eMod == DS::MODULATOR_DSD7_256) ? 11289600 : 2822400;
        DS D;
        D.Initialize(48000, lOut, DS::OVERSAMPLER_POLY_SINC, eMod, DS::INTEGRATOR_IIR, nullptr);
        for (long n : alOutputSizeLengths)
        {
            const auto Src = Sine(n, 0);
            Bytes Out(static_cast<size_t>(D.GetOutputSize(n)));
            EXPECT_GE(D.Process(Out.data(), static_cast<long>(Out.size()), Src.data(), n, nullptr), 0) << iMod;
        }
    }
    for (long lOut : {5644800L, 11289600L})
    {
        DS D;
        D.Initialize(2822400, lOut, DS::OVERSAMPLER_DSD_SOURCE, DS::MODULATOR_DSD7, DS::INTEGRATOR_IIR, nullptr);
        for (long n : alOutputSizeLengths)
        {
            Bytes Bits(static_cast<size_t>(n), 0x69);
            Bytes Out(static_cast<size_t>(D.GetOutputSize(8 * n)));
            EXPECT_GE(D.Process(Out.data(), static_cast<long>(Out.size()), Bits.data(), n, nullptr), 0) << lOut;
        }
    }
}

// The 1-bit decoding: most significant bit first, a one as +2.0.
TEST(DeltaSigmaBlock, OneBitDecoding)
{
    clSdmProbe P;
    P.Initialize(2822400, 2822400, DS::OVERSAMPLER_DSD_SOURCE, DS::MODULATOR_DSD7, DS::INTEGRATOR_IIR, nullptr);
    const unsigned char aBits[2] = {0xF0, 0x01};
    const double *pd = P.Unpack(aBits, 2);
    const double adExpected[16] = {2, 2, 2, 2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, 2};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(pd[i], adExpected[i]) << i;
}

// 1-bit input through each decoder at equal rates: an idle pattern decodes
// to about 0 (density 1/2), all ones to +2.0, which the limiter brings down
// to full scale or below (the decoders' step responses overshoot), and the
// density follows the limited level: 1/2 + b L.
TEST(DeltaSigmaBlock, OneBitPathPerDecoder)
{
    for (auto eInteg : {DS::INTEGRATOR_IIR, DS::INTEGRATOR_FIR, DS::INTEGRATOR_CIC})
    {
        DS D;
        D.Initialize(2822400, 2822400, DS::OVERSAMPLER_DSD_SOURCE, DS::MODULATOR_DSD7, eInteg, nullptr);
        Bytes Src(16384, 0x96), Out(16384);
        bool bClip = true;
        EXPECT_EQ(D.Process(Out.data(), 16384, Src.data(), 16384, &bClip), 16384);
        EXPECT_FALSE(bClip) << eInteg;
        EXPECT_NEAR(DensityOfOnes(Out, 8192), 0.5, 0.01) << eInteg;
        std::fill(Src.begin(), Src.end(), 0xFF);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(D.ProcessPipelined(Out.data(), 16384, Src.data(), 16384, &bClip), i == 0 ? 0 : 16384);
        const double dGain = D.GetLimiterGain();
        EXPECT_LE(dGain, 0.5);
        EXPECT_GT(dGain, 0.4);
        EXPECT_NEAR(DensityOfOnes(Out, 8192), 0.5 + 0.248046875 * 2.0 * dGain, 0.005) << eInteg;
    }
}

// A convolution on the 1-bit path: the decoded signal passes through it
// (here an impulse of 0.45: +2.0 becomes 0.9, no limiting).
TEST(DeltaSigmaBlock, ConvolutionOnOneBitPath)
{
    DS D;
    D.Initialize(2822400, 2822400, DS::OVERSAMPLER_DSD_SOURCE, DS::MODULATOR_DSD7, DS::INTEGRATOR_CIC, nullptr);
    auto Filter = filter_new();
    std::vector<double> Impulse(64, 0.0);
    Impulse[0] = 0.45;
    ASSERT_TRUE(Filter->InitializeImpulse(Impulse.data(), 64L, clFilter::CONVOLUTION_OVERLAP_ADD));
    D.SetConvolutionFilter(Filter.get());
    Bytes Src(1024, 0xFF), Out(1024);
    for (int i = 0; i < 4; i++)
    {
        bool bClip = true;
        EXPECT_EQ(D.Process(Out.data(), 1024, Src.data(), 1024, &bClip), 1024);
        EXPECT_FALSE(bClip);
    }
    EXPECT_NEAR(DensityOfOnes(Out, 512), 0.5 + 0.248046875 * 0.9, 0.005);
    EXPECT_EQ(D.GetLimiterGain(), 1.0);
    D.SetConvolutionFilter(nullptr);
}

// A loop restart finishes the byte under assembly with settled bits: every
// block still gives exactly n/8 bytes, the call reports a clip, and the
// stream goes on with settled (idle-like) bits.
TEST(DeltaSigmaBlock, RestartKeepsByteCountExact)
{
    clSdmProbe Bad;
    DS Good;
    // A sign loop: its fixed +-1 feedback cannot pull a wild state back.
    Bad.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_ASDM7, DS::INTEGRATOR_IIR, nullptr);
    Good.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_ASDM7, DS::INTEGRATOR_IIR, nullptr);
    const long n = 1001;   // not a multiple of 8: bits carry across calls
    const long lSize = Bad.GetOutputSize(n);
    Bytes OutBad(static_cast<size_t>(lSize)), OutGood(static_cast<size_t>(lSize));
    long lTotalBad = 0, lTotalGood = 0;
    std::vector<double> Silence(static_cast<size_t>(n), 0.0);
    for (int iBlock = 0; iBlock < 6; iBlock++)
    {
        if (iBlock == 2)
            Bad.Loop.dInteg[3] = 1e6;   // drive the loop into a run of equal bits
        bool bClipBad = false, bClipGood = true;
        lTotalBad += Bad.Process(OutBad.data(), lSize, Silence.data(), n, &bClipBad);
        lTotalGood += Good.Process(OutGood.data(), lSize, Silence.data(), n, &bClipGood);
        EXPECT_EQ(lTotalBad, lTotalGood) << iBlock;
        EXPECT_EQ(bClipBad, iBlock == 2) << iBlock;
        EXPECT_FALSE(bClipGood);
        if (iBlock > 2)
        {
            EXPECT_NEAR(DensityOfOnes(OutBad), 0.5, 0.02);
        }
    }
    EXPECT_EQ(lTotalBad, 6 * n * 64 / 8);
}

// NaN and infinities are silence in front of the oversampler and the
// limiter: no limiting, no restart, and the stream carries on.
TEST(DeltaSigmaBlock, NonFiniteInputIsSilence)
{
    for (auto eOs : {DS::OVERSAMPLER_POLY_SINC, DS::OVERSAMPLER_CLOSED_FORM})
    {
        DS D;
        D.Initialize(44100, 2822400, eOs, DS::MODULATOR_ASDM7, DS::INTEGRATOR_IIR, nullptr);
        const long n = eOs == DS::OVERSAMPLER_CLOSED_FORM ? 16384 : 4096;
        const long lSize = D.GetOutputSize(n);
        Bytes Out(static_cast<size_t>(lSize));
        for (int iBlock = 0; iBlock < (eOs == DS::OVERSAMPLER_CLOSED_FORM ? 3 : 8); iBlock++)
        {
            auto Src = Sine(n, iBlock * n);
            if (iBlock == 1)
            {
                Src[10] = std::numeric_limits<double>::quiet_NaN();
                Src[20] = std::numeric_limits<double>::infinity();
                Src[30] = -std::numeric_limits<double>::infinity();
            }
            bool bClip = true;
            EXPECT_EQ(D.Process(Out.data(), lSize, Src.data(), n, &bClip), lSize);
            EXPECT_FALSE(bClip) << iBlock;
        }
        EXPECT_EQ(D.GetLimiterGain(), 1.0);
        EXPECT_NEAR(DensityOfOnes(Out), 0.5, 0.01);
        // Straight into the loop as well.
        std::vector<double> Bad(800, std::numeric_limits<double>::quiet_NaN());
        bool bClip = true;
        EXPECT_EQ(D.Modulate(Out.data(), lSize, Bad.data(), 800, &bClip), 100);
        EXPECT_FALSE(bClip);
    }
}

// A worker's failure reaches the caller; the half it concerned is dropped,
// never modulated twice, and the pipeline goes on.
TEST(DeltaSigmaBlock, PipelineWorkerFailures)
{
    DS D;
    D.Initialize(2822400, 2822400, DS::OVERSAMPLER_DSD_SOURCE, DS::MODULATOR_DSD7, DS::INTEGRATOR_IIR, nullptr);
    Bytes Src(1024, 0x96), Out(4096);
    // Oversampling worker: an unusable convolution filter throws there.
    auto Broken = filter_new();
    EXPECT_EQ(D.ProcessPipelined(Out.data(), 1024, Src.data(), 1024, nullptr), 0);
    D.SetConvolutionFilter(Broken.get());
    EXPECT_ANY_THROW(D.ProcessPipelined(Out.data(), 1024, Src.data(), 1024, nullptr));
    D.SetConvolutionFilter(nullptr);
    // The failed block's half is empty: no bytes, no stale ones.
    EXPECT_EQ(D.ProcessPipelined(Out.data(), 1024, Src.data(), 1024, nullptr), 0);
    EXPECT_EQ(D.ProcessPipelined(Out.data(), 1024, Src.data(), 1024, nullptr), 1024);

    // Modulation worker: a destination too short for the previous (longer)
    // block. The error comes back, and that block is not modulated again.
    Bytes Long(4096, 0x96);
    EXPECT_EQ(D.ProcessPipelined(Out.data(), 4096, Long.data(), 4096, nullptr), 1024);
    try
    {
        D.ProcessPipelined(Out.data(), 1024, Src.data(), 1024, nullptr);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error &x)
    {
        EXPECT_STREQ(x.what(), "(*lpDstLen << 3) < lLength");
    }
    EXPECT_EQ(D.ProcessPipelined(Out.data(), 4096, Src.data(), 1024, nullptr), 1024);
}

// Reset settles the loop and brings the limiter back to unity gain.
TEST(DeltaSigmaBlock, ResetRestoresLimiter)
{
    DS D;
    D.Initialize(44100, 2822400, DS::OVERSAMPLER_POLY_SINC, DS::MODULATOR_DSD5V2, DS::INTEGRATOR_IIR, nullptr);
    std::vector<double> Loud(2048, 1.8);
    Bytes Out(static_cast<size_t>(D.GetOutputSize(2048)));
    bool bClip = false;
    D.Process(Out.data(), static_cast<long>(Out.size()), Loud.data(), 2048, &bClip);
    EXPECT_TRUE(bClip);
    EXPECT_LT(D.GetLimiterGain(), 0.6);
    D.Reset();
    EXPECT_EQ(D.GetLimiterGain(), 1.0);
    // The gain in front of the limiter applies from the next sample.
    D.SetGain(0.5);
    std::fill(Loud.begin(), Loud.end(), 1.5);
    D.Process(Out.data(), static_cast<long>(Out.size()), Loud.data(), 2048, &bClip);
    EXPECT_FALSE(bClip);
}

} // namespace
