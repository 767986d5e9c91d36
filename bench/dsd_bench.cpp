// DSD to PCM and the DSD readers' byte shuffles.
// - clDSD::Process as a real-time factor ("rtf": seconds of sound per second
//   of work) for the conversions and filters at DSD64 to DSD512, one channel
//   and six channels in parallel, beside libsoxr decimating the same ±1 stream
//   by 16 (high quality);
// - clSourceDSD::Deinterleave (each instruction-set copy) and the DSF reader's
//   block rearrangement in bytes/s, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <soxr.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MediaBench.h"
#include "dsp/core/CpuTier.h"
#include "formats/dsd/DSD.h"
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
            for (long f : {0, 8, 9})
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

}  // namespace

BENCHMARK_MAIN();
