// 24-bit WAV reading in 1/75 s blocks: clWaveIO's integer read (map copy and
// right-justification) and the clReadWAV transport on top of it, against
// memcpy of the same bytes from the same mapping.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "MediaBench.h"
#include "formats/riff/WaveIO.h"
#include "transports/ReadWAV.h"
#include "transports/StreamReader.h"

namespace
{

constexpr unsigned uRate = 96000;
constexpr unsigned uSeconds = 30;
constexpr size_t sizeBlockFrames = uRate / 75;

const std::string &WaveFile()
{
    static vlt_bench::clMediaDir Dir;
    static const std::string strWave = Dir.MakeWave("music.wav", uRate, 24, uSeconds);
    return strWave;
}

void Report(benchmark::State &State, uint64_t uBytes)
{
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * uBytes));
}

void BM_WaveIORead24(benchmark::State &State)
{
    clWaveIO Wave;
    Wave.Open(clStreamReader::Create(WaveFile().c_str()));
    std::vector<int> vBlock(sizeBlockFrames * 2);
    for (auto _ : State)
    {
        Wave.SeekFrame(0);
        while (Wave.Read(vBlock.data(), vBlock.size()) == vBlock.size())
            benchmark::DoNotOptimize(vBlock.data());
    }
    Report(State, Wave.GetSampleCount() * 3);
}
BENCHMARK(BM_WaveIORead24)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_ReadWAV24(benchmark::State &State)
{
    clReadWAV Wav;
    Wav.Open(WaveFile().c_str());
    Wav.SetTrack(1);
    std::vector<int> vBlock(Wav.GetBlockSize() / 4);
    for (auto _ : State)
    {
        Wav.SeekTo(0);
        while (Wav.Read(vBlock.data(), 1) == vBlock.size())
            benchmark::DoNotOptimize(vBlock.data());
    }
    Report(State, uint64_t(uRate) * uSeconds * 2 * 3);
}
BENCHMARK(BM_ReadWAV24)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_Memcpy24(benchmark::State &State)
{
    clWaveIO Wave;
    Wave.Open(clStreamReader::Create(WaveFile().c_str()));
    const uint64_t uStart = Wave.GetDataChunk()->GetStart();
    const uint64_t uData = Wave.GetDataChunk()->GetDataSize();
    std::unique_ptr<clStreamReader> pReader(clStreamReader::Create(WaveFile().c_str()));
    const size_t sizeBlock = sizeBlockFrames * 2 * 3;
    std::vector<unsigned char> vBlock(sizeBlock);
    for (auto _ : State)
    {
        pReader->Seek(uStart);
        while (pReader->Read(vBlock.data(), sizeBlock) == sizeBlock)
            benchmark::DoNotOptimize(vBlock.data());
    }
    Report(State, uData);
}
BENCHMARK(BM_Memcpy24)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
