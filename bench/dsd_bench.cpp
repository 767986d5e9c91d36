// DSD to PCM and the DSD readers' byte shuffles.
// - clDSD::Process as a real-time factor ("rtf": seconds of sound per second
//   of work) for the conversions and filters at DSD64 to DSD512, one channel
//   and six channels in parallel, beside libsoxr decimating the same ±1 stream
//   by 16 (high quality);
// - clSourceDSD::Deinterleave (each instruction-set copy) and the DSF reader's
//   block rearrangement in bytes/s, beside memcpy of the same bytes.
//
// --summary [--rounds=N] [--no-quality] [--no-speed] [--conv=7,...] prints one
// table instead: for DSD64 and DSD512, one channel and six on two threads
// (pin the run with taskset), every conversion's real-time factor (and the
// 1-bit-rate road's with filters 0, 8 and 9) beside libsoxr's 16:1
// decimation of the same channels, measured in alternating rounds (median of
// N), and our time / libsoxr's; then every conversion and filter on clean
// DSD64 from our seventh-order modulator: level at 20 kHz against 1 kHz, the
// worst alias of a tone above the output band (dB below the tone; at the
// 1-bit rate the tone itself), and the noise in 20 Hz - 20 kHz (dB below full
// scale) beside a -6 dB 1 kHz tone.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "MediaBench.h"
#include "dsp/core/CpuTier.h"
#include "formats/dsd/DSD.h"
#include "dsp/core/DSPOp.h"
#include "dsp/sdm/DeltaSigma.h"
#include "formats/dsd/DSF.h"
#include "transports/StreamReader.h"

namespace
{

constexpr uint32_t kBase = 2822400;

std::vector<unsigned char> NoiseBytes(size_t n, unsigned uSeed)
{
    std::vector<unsigned char> v(n);
    std::mt19937 Gen(uSeed);
    for (auto &b : v)
        b = static_cast<unsigned char>(Gen());
    return v;
}

// Args: conversion, filter, rate multiple of DSD64 (1, 2, 4, 8), channels (1 or 6).
void BM_DSDProcess(benchmark::State &State)
{
    const auto eConv = clDSD::Conversion_e(State.range(0));
    const auto eFilt = clDSD::Filter_e(State.range(1));
    const long lMul = State.range(2);
    const int iChannels = int(State.range(3));
    const size_t sizeBytes = size_t(kBase) * size_t(lMul) / 600;   // one 1/75 s block a channel
    std::vector<std::unique_ptr<clDSD>> vDsd;
    std::vector<std::vector<double>> vBuf(size_t(iChannels), std::vector<double>(sizeBytes * 8));
    const auto vBytes = NoiseBytes(sizeBytes, 1);
    for (int c = 0; c < iChannels; c++)
    {
        vDsd.push_back(std::make_unique<clDSD>());
        vDsd.back()->Initialize(eConv, eFilt, false, eConv != clDSD::CONV_NONE);
    }
    for (auto _ : State)
    {
#pragma omp parallel for num_threads(2) schedule(dynamic) if (iChannels > 1)
        for (int c = 0; c < iChannels; c++)
        {
            vDsd[size_t(c)]->Convert(vBuf[size_t(c)].data(), sizeBytes * 8, vBytes.data(), sizeBytes, 1);
            benchmark::DoNotOptimize(vDsd[size_t(c)]->Process(vBuf[size_t(c)].data(), long(sizeBytes * 8)));
        }
    }
    State.counters["rtf"] = benchmark::Counter(double(State.iterations()) / 75.0, benchmark::Counter::kIsRate);
}

void DSDArgs(benchmark::internal::Benchmark *b)
{
    for (long lMul : {1, 2, 4, 8})
        for (long lCh : {1, 6})
        {
            for (long c = 0; c <= 6; c++)
                b->Args({c, 0, lMul, lCh});
            for (long f = 1; f <= 9; f++)
                b->Args({3, f, lMul, lCh});
            for (long f : {0, 6, 8, 9})
                b->Args({7, f, lMul, lCh});
        }
}
BENCHMARK(BM_DSDProcess)->Apply(DSDArgs)->ArgNames({"conv", "filt", "x64", "ch"})->UseRealTime()->MinTime(0.2);

// libsoxr on the same ±1 stream: Args: rate multiple, channels.
void BM_SoxrDecimate16(benchmark::State &State)
{
    const long lMul = State.range(0);
    const int iChannels = int(State.range(1));
    const size_t sizeIn = size_t(kBase) * size_t(lMul) / 75;
    std::vector<double> vIn(sizeIn);
    const auto vBytes = NoiseBytes(sizeIn / 8, 1);
    for (size_t i = 0; i < sizeIn; i++)
        vIn[i] = (vBytes[i / 8] >> (7 - i % 8)) & 1 ? 1.0 : -1.0;
    std::vector<soxr_t> vSoxr;
    std::vector<std::vector<double>> vOut(size_t(iChannels), std::vector<double>(sizeIn / 16 + 64));
    const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t Q = soxr_quality_spec(SOXR_HQ, 0);
    for (int c = 0; c < iChannels; c++)
        vSoxr.push_back(soxr_create(double(kBase * lMul), double(kBase * lMul / 16), 1, nullptr, &Io, &Q, nullptr));
    for (auto _ : State)
    {
#pragma omp parallel for num_threads(2) schedule(dynamic) if (iChannels > 1)
        for (int c = 0; c < iChannels; c++)
        {
            size_t sizeDone = 0;
            soxr_process(vSoxr[size_t(c)], vIn.data(), sizeIn, nullptr, vOut[size_t(c)].data(),
                         vOut[size_t(c)].size(), &sizeDone);
            benchmark::DoNotOptimize(sizeDone);
        }
    }
    for (auto p : vSoxr)
        soxr_delete(p);
    State.counters["rtf"] = benchmark::Counter(double(State.iterations()) / 75.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoxrDecimate16)
    ->ArgsProduct({{1, 2, 4, 8}, {1, 6}})
    ->ArgNames({"x64", "ch"})
    ->UseRealTime()
    ->MinTime(0.2);

// Stereo into the 5.1 frame and a swapped 6-channel layout, 1 s of DSD64.
// Arg: 0 memcpy, 1 baseline, 2 AVX2, 3 AVX-512; second arg source channels.
void BM_Deinterleave(benchmark::State &State)
{
    const uint32_t uSrc = uint32_t(State.range(1));
    const uint64_t uFrames = kBase / 8;
    const auto vSrc = NoiseBytes(uFrames * uSrc, 2);
    std::vector<unsigned char> vDst(uFrames * 6, 0xAA);
    const uint32_t au2[] = {0, 1};
    const uint32_t au6[] = {1, 0, 2, 3, 5, 4};
    const uint64_t uFeatures = dsp_feature_word();
    dsd_deinterleave_fn fn = nullptr;
    switch (State.range(0))
    {
    case 1: fn = dsd_deinterleave_baseline; break;
    case 2:
        if ((uFeatures & DSP_FEAT_AVX2) == 0)
            return State.SkipWithError("no AVX2");
        fn = dsd_deinterleave_avx2;
        break;
    case 3:
        if ((uFeatures & DSP_FEAT_AVX512BW) == 0 || (uFeatures & DSP_FEAT_OS_AVX512) == 0)
            return State.SkipWithError("no AVX-512");
        fn = dsd_deinterleave_avx512;
        break;
    default: break;
    }
    for (auto _ : State)
    {
        if (fn == nullptr)
            std::memcpy(vDst.data(), vSrc.data(), vSrc.size());
        else
            fn(vDst.data(), vSrc.data(), uFrames, uSrc == 2 ? au2 : au6, 6, uSrc);
        benchmark::DoNotOptimize(vDst.data());
    }
    State.SetBytesProcessed(int64_t(State.iterations() * vSrc.size()));
}
BENCHMARK(BM_Deinterleave)->ArgsProduct({{0, 1, 2, 3}, {2, 6}})->ArgNames({"copy", "src"})->MinTime(0.2);

// The DSF reader's rearrangement (with the bit reversal of an LSB-first file
// when Arg is 1) over a mapped file of 10 s of stereo DSD64, against memcpy.
const std::string &DsfFile(bool bMSB)
{
    static vlt_bench::clMediaDir Dir;
    static std::string astrPath[2];
    std::string &strPath = astrPath[bMSB];
    if (strPath.empty())
    {
        strPath = Dir.File(bMSB ? "msb.dsf" : "lsb.dsf");
        clDSF Writer;
        Writer.Create(strPath.c_str(), kBase, 2);
        Writer.SetMSB(bMSB);
        const auto vGroup = NoiseBytes(8192, 3);
        for (int i = 0; i < 10 * int(kBase) / 8 / 4096; i++)
            Writer.Write(vGroup.data(), vGroup.size());
        Writer.SetSampleCount(uint64_t(10) * kBase);
        Writer.Close();
    }
    return strPath;
}

void BM_DSFRead(benchmark::State &State)
{
    const bool bMSB = State.range(0) == 0;
    const bool bCopy = State.range(0) == 2;
    clDSF Dsf;
    Dsf.Open(clStreamReader::Create(DsfFile(bMSB).c_str()));
    std::vector<unsigned char> vBlock(8192 * 4), vSrc(8192 * 4);
    uint64_t uBytes = 0;
    for (auto _ : State)
    {
        Dsf.SeekFrame(0);
        uint64_t uGot;
        while ((uGot = bCopy ? 0 : Dsf.Read(vBlock.data(), vBlock.size())) != 0)
            uBytes += uGot;
        if (bCopy)
            for (uint64_t u = 0; u < Dsf.GetDataSize(); u += vBlock.size(), uBytes += vBlock.size())
                std::memcpy(vBlock.data(), vSrc.data(), vBlock.size());
        benchmark::DoNotOptimize(vBlock.data());
    }
    State.SetBytesProcessed(int64_t(uBytes));
}
BENCHMARK(BM_DSFRead)->Arg(0)->Arg(1)->Arg(2)->ArgName("lsb1_copy2")->Unit(benchmark::kMillisecond)->MinTime(0.3);

// ---- the summary ----

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string LoadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds of work for lBlocks blocks of 1/75 s, channels on two threads:
// ours (Convert and Process, as the engine calls them) or libsoxr's.
struct stRace
{
    long lMul;
    int iChannels;
    int iConv;
    size_t sizeBytes;
    std::vector<unsigned char> vBytes;
    std::vector<std::unique_ptr<clDSD>> vDsd;
    std::vector<std::vector<double>> vBuf;
    std::vector<double> vIn;
    std::vector<soxr_t> vSoxr;
    std::vector<std::vector<double>> vOut;

    stRace(long lMulP, int iChannelsP, int iConvP, int iFilt)
        : lMul(lMulP), iChannels(iChannelsP), iConv(iConvP), sizeBytes(size_t(kBase) * size_t(lMul) / 600),
          vBytes(NoiseBytes(sizeBytes, 1))
    {
        for (int c = 0; c < iChannels; c++)
        {
            vDsd.push_back(std::make_unique<clDSD>());
            vDsd.back()->Initialize(clDSD::Conversion_e(iConv), clDSD::Filter_e(iFilt), false, iConv != clDSD::CONV_NONE);
            vBuf.emplace_back(sizeBytes * 8);
        }
        vIn.resize(sizeBytes * 8);
        for (size_t i = 0; i < vIn.size(); i++)
            vIn[i] = (vBytes[i / 8] >> (7 - i % 8)) & 1 ? 1.0 : -1.0;
        const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t Q = soxr_quality_spec(SOXR_HQ, 0);
        for (int c = 0; c < iChannels; c++)
        {
            vSoxr.push_back(soxr_create(double(kBase * lMul), double(kBase * lMul / 16), 1, nullptr, &Io, &Q, nullptr));
            vOut.emplace_back(vIn.size() / 16 + 64);
        }
    }
    ~stRace()
    {
        for (auto p : vSoxr)
            soxr_delete(p);
    }
    double Ours(int iBlocks)
    {
        const double t0 = Now();
        for (int b = 0; b < iBlocks; b++)
        {
#pragma omp parallel for num_threads(2) schedule(dynamic) if (iChannels > 1)
            for (int c = 0; c < iChannels; c++)
            {
                vDsd[size_t(c)]->Convert(vBuf[size_t(c)].data(), sizeBytes * 8, vBytes.data(), sizeBytes, 1);
                benchmark::DoNotOptimize(vDsd[size_t(c)]->Process(vBuf[size_t(c)].data(), long(sizeBytes * 8)));
            }
        }
        return Now() - t0;
    }
    double Soxr(int iBlocks)
    {
        const double t0 = Now();
        for (int b = 0; b < iBlocks; b++)
        {
#pragma omp parallel for num_threads(2) schedule(dynamic) if (iChannels > 1)
            for (int c = 0; c < iChannels; c++)
            {
                size_t sizeDone = 0;
                soxr_process(vSoxr[size_t(c)], vIn.data(), vIn.size(), nullptr, vOut[size_t(c)].data(),
                             vOut[size_t(c)].size(), &sizeDone);
                benchmark::DoNotOptimize(sizeDone);
            }
        }
        return Now() - t0;
    }
};

bool Wanted(const std::vector<int> &vConvs, int iConv)
{
    return vConvs.empty() || std::find(vConvs.begin(), vConvs.end(), iConv) != vConvs.end();
}

// Every conversion with filter 0, and the engine's 1-bit-rate road
// (conversion 7) with each integrator it can ask for.
const struct
{
    int iConv, iFilt;
} kSpeedRows[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {7, 8}, {7, 9}};

void SpeedTable(int iRounds, const std::vector<int> &vConvs)
{
    std::printf("%-7s %-3s %-5s %-5s %10s %10s %12s\n", "rate", "ch", "conv", "filt", "ours rtf", "soxr rtf",
                "ours/soxr t");
    for (long lMul : {1L, 8L})
        for (int iChannels : {1, 6})
            for (const auto &Row : kSpeedRows)
            {
                if (!Wanted(vConvs, Row.iConv))
                    continue;
                stRace Race(lMul, iChannels, Row.iConv, Row.iFilt);
                const int iBlocks = lMul == 1 ? 30 : 8;
                Race.Ours(2);
                Race.Soxr(2);
                std::vector<double> vOurs, vSoxr;
                for (int r = 0; r < iRounds; r++)
                {
                    vOurs.push_back(Race.Ours(iBlocks));
                    vSoxr.push_back(Race.Soxr(iBlocks));
                }
                const double dOurs = Median(vOurs), dSoxr = Median(vSoxr);
                const double dAudio = iBlocks / 75.0;
                std::printf("DSD%-4ld %-3d %-5d %-5d %10.2f %10.2f %12.3f%s\n", 64 * lMul, iChannels, Row.iConv,
                            Row.iFilt, dAudio / dOurs, dAudio / dSoxr, dOurs / dSoxr,
                            Row.iConv == 7 ? "  (filter at the 1-bit rate)" : "");
                std::fflush(stdout);
            }
}

// Clean DSD64 of a sine from our seventh-order modulator.
std::vector<unsigned char> ModulatedSine(double dFreq, double dAmp, long lSamples)
{
    clDeltaSigma Mod;
    Mod.Initialize(long(kBase), long(kBase), clDeltaSigma::OVERSAMPLER_POLY_SINC, clDeltaSigma::MODULATOR_DSD7,
                   clDeltaSigma::INTEGRATOR_IIR, nullptr);
    // The modulator seeds its dither (and settles its loop with it) from the
    // clock: a fixed seed and a start over make the table the same in every
    // run, so that two builds can be compared.
    Mod.SetSeed(1);
    Mod.Reset();
    std::vector<unsigned char> v(size_t(lSamples / 8));
    const long lBlock = 65536;
    std::vector<double> vIn(lBlock);
    for (long lAt = 0; lAt < lSamples; lAt += lBlock)
    {
        for (long i = 0; i < lBlock; i++)
            vIn[size_t(i)] = dAmp * std::sin(2 * M_PI * dFreq * double(lAt + i) / kBase);
        Mod.Modulate(v.data() + lAt / 8, lBlock / 8, vIn.data(), lBlock, nullptr);
    }
    return v;
}

constexpr long kAnalysis = 32768;

// Tones fall on the analysis's bins (a whole number of periods in kAnalysis
// outputs at the PCM rate, or 16 times as many at the 1-bit rate: the same
// bins), so a plain block needs no window and leaks nothing.
double OnBin(double dFreq, double dOut)
{
    const double dBin = dOut / kAnalysis;
    return std::round(dFreq / dBin) * dBin;
}

struct stSpectrum
{
    std::vector<stDCplx> vBins;
    long lSize;
    double dRate;
    double Bin() const { return dRate / double(lSize); }
};

// The spectrum of the last outputs of one converter: kAnalysis of them at
// the PCM rate, 16 kAnalysis at the 1-bit rate (conversion 7).
stSpectrum Spectrum(int iConv, int iFilt, const std::vector<unsigned char> &vBytes)
{
    const bool bDecimate = iConv != clDSD::CONV_NONE;
    clDSD Dsd;
    Dsd.Initialize(clDSD::Conversion_e(iConv), clDSD::Filter_e(iFilt), false, bDecimate);
    std::vector<double> vOut, vBlock(8 * 4704);
    for (size_t sizeAt = 0; sizeAt + 4704 <= vBytes.size(); sizeAt += 4704)
    {
        Dsd.Convert(vBlock.data(), vBlock.size(), vBytes.data() + sizeAt, 4704, 1);
        const long n = Dsd.Process(vBlock.data(), long(vBlock.size()));
        vOut.insert(vOut.end(), vBlock.begin(), vBlock.begin() + n);
    }
    stSpectrum S{{}, bDecimate ? kAnalysis : 16 * kAnalysis, bDecimate ? kBase / 16.0 : double(kBase)};
    std::vector<double> v(vOut.end() - S.lSize, vOut.end());
    auto pOp = dspop_new();
    pOp->FFTInitialize(S.lSize, true);
    S.vBins.resize(size_t(S.lSize / 2 + 1));
    pOp->FFTForwardRaw(S.vBins.data(), v.data());
    return S;
}

double Amplitude(const stSpectrum &S, double dFreq)
{
    const auto k = size_t(std::lround(dFreq / S.Bin()));
    return 2 * std::hypot(S.vBins[k].R, S.vBins[k].I) / double(S.lSize);
}

// RMS of 20 Hz - 20 kHz but for the tone's bin.
double BandNoise(const stSpectrum &S, double dTone)
{
    const double dBin = S.Bin();
    double dPower = 0;
    for (long k = 1; k < S.lSize / 2; k++)
    {
        const double f = double(k) * dBin;
        if (f < 20.0 || f > 20000.0 || std::fabs(f - dTone) < 0.5 * dBin)
            continue;
        dPower += 2 * (S.vBins[size_t(k)].R * S.vBins[size_t(k)].R + S.vBins[size_t(k)].I * S.vBins[size_t(k)].I);
    }
    return std::sqrt(dPower) / double(S.lSize);
}

void QualityTable(const std::vector<int> &vConvs)
{
    const double dOut = kBase / 16.0;
    const long lSamples = long(kBase) / 2 / 65536 * 65536 + 65536;
    const double dAmp = 0.5;
    const double d1k = OnBin(1000.0, dOut), d20k = OnBin(20000.0, dOut);
    const auto v1k = ModulatedSine(d1k, dAmp, lSamples);
    const auto v20k = ModulatedSine(d20k, dAmp, lSamples);
    std::vector<double> vAliasFreq;
    std::vector<std::vector<unsigned char>> vAlias;
    for (double f : {100000.0, 130000.0, 160000.0, 190000.0, 250000.0, 340000.0})
    {
        vAliasFreq.push_back(OnBin(f, dOut));
        vAlias.push_back(ModulatedSine(vAliasFreq.back(), dAmp, lSamples));
    }
    std::printf("\nclean DSD64 (seventh-order modulator, tones at -6 dB), output at %.0f Hz (conversion 7: %u Hz);"
                " tones above the band at 100, 130, 160, 190, 250, 340 kHz\n", dOut, kBase);
    std::printf("%-5s %-5s %14s %18s %20s\n", "conv", "filt", "20 kHz (dB)", "worst alias (dBc)", "noise 20-20k (dBFS)");
    std::printf("(20 kHz against 1 kHz; the alias of the tone in brackets, against the tone; conversion 7 keeps the"
                " 1-bit rate: the tone itself, as the filter passes it)\n");
    struct stRow
    {
        int iConv, iFilt;
    };
    std::vector<stRow> vRows;
    for (int iConv = 0; iConv <= 6; iConv++)
        for (int iFilt = 0; iFilt <= 9; iFilt++)
            vRows.push_back({iConv, iFilt});
    for (int iFilt : {0, 8, 9})
        vRows.push_back({7, iFilt});
    for (const stRow &Row : vRows)
    {
        const int iConv = Row.iConv, iFilt = Row.iFilt;
        if (!Wanted(vConvs, iConv))
            continue;
        const auto s1k = Spectrum(iConv, iFilt, v1k);
        const double dRef = Amplitude(s1k, d1k);
        const double dLevel20 = 20 * std::log10(Amplitude(Spectrum(iConv, iFilt, v20k), d20k) / dRef);
        double dWorst = -400, dWorstAt = 0;
        for (size_t a = 0; a < vAlias.size(); a++)
        {
            const double f = vAliasFreq[a];
            const double fAlias = iConv == clDSD::CONV_NONE ? f : std::fabs(f - std::round(f / dOut) * dOut);
            const double dAlias = 20 * std::log10(Amplitude(Spectrum(iConv, iFilt, vAlias[a]), fAlias) / dAmp + 1e-30);
            if (dAlias > dWorst)
            {
                dWorst = dAlias;
                dWorstAt = f;
            }
        }
        const double dNoise = 20 * std::log10(BandNoise(s1k, d1k) * std::sqrt(2.0) + 1e-30);
        std::printf("%-5d %-5d %14.3f %11.1f (%3.0fk) %20.1f\n", iConv, iFilt, dLevel20, dWorst, dWorstAt / 1000,
                    dNoise);
        std::fflush(stdout);
    }
}

int RunSummary(int argc, char **argv)
{
    bool bSummary = false, bQuality = true, bSpeed = true;
    int iRounds = 5;
    std::vector<int> vConvs;
    for (int i = 1; i < argc; i++)
    {
        const std::string strArg = argv[i];
        if (strArg == "--summary")
            bSummary = true;
        else if (strArg == "--no-quality")
            bQuality = false;
        else if (strArg == "--no-speed")
            bSpeed = false;
        else if (strArg.rfind("--rounds=", 0) == 0)
            iRounds = std::max(1, std::atoi(strArg.c_str() + 9));
        else if (strArg.rfind("--conv=", 0) == 0)
        {
            // A comma-separated list of conversions.
            size_t sizeAt = 7;
            while (sizeAt < strArg.size())
            {
                vConvs.push_back(std::atoi(strArg.c_str() + sizeAt));
                const size_t sizeComma = strArg.find(',', sizeAt);
                sizeAt = sizeComma == std::string::npos ? strArg.size() : sizeComma + 1;
            }
        }
    }
    if (!bSummary)
        return -1;
    std::printf("# DSD to PCM against libsoxr HQ 16:1; dispatched tier: %s; load before: %s\n",
                dsp_tier_name(dsp_active_tier()), LoadAverage().c_str());
    if (bSpeed)
        SpeedTable(iRounds, vConvs);
    if (bQuality)
        QualityTable(vConvs);
    std::printf("# load after: %s\n", LoadAverage().c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const int iSummary = RunSummary(argc, argv);
    if (iSummary >= 0)
        return iSummary;
    return vlt_bench::RunRegisteredBenchmarks(argc, argv);
}
