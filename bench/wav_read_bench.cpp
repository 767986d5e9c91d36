// 24-bit WAV reading in 1/75 s blocks: clWaveIO's integer read (map copy and
// right-justification) and the clReadWAV transport on top of it, against
// memcpy of the same bytes from the same mapping. And an 80 MB WAV whose
// size cannot be trusted (0xFFFFFFFF, chunks after the sound, or its last
// 64 MB empty chunk headers) against the same file with its size right:
// the list's open, Play and the first block (the time to first sound), and
// the whole track; run one case a process to read its peak memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <iterator>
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

// The 80 MB file as kind iKind: 0 its size right, 1 0xFFFFFFFF with a
// 300 KB chunk and another after the sound, 2 0xFFFFFFFF with the sound's
// last 64 MB empty "JUNK" headers.
const std::string &TailFile(int iKind)
{
    static vlt_bench::clMediaDir Dir;
    static std::string astrFiles[3];
    if (!astrFiles[iKind].empty())
        return astrFiles[iKind];
    const std::string strWave = Dir.MakeWave("long.wav", 44100, 16, 475);
    std::ifstream In(strWave, std::ios::binary);
    std::vector<char> v((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    const auto Put32 = [&v](size_t sizeAt, uint32_t u) {
        for (int i = 0; i < 4; i++)
            v[sizeAt + size_t(i)] = char(u >> (8 * i));
    };
    const size_t sizeData = 36;   // sox's 16-bit stereo header: "data" at 36
    if (iKind == 1)
    {
        for (const auto &[cpID, uSize] : {std::pair<const char *, uint32_t>{"LIST", 300001}, {"JUNK", 26}})
        {
            v.insert(v.end(), cpID, cpID + 4);
            v.resize(v.size() + 4);
            Put32(v.size() - 4, uSize);
            for (uint32_t i = 0; i < uSize + (uSize & 1); i++)
                v.push_back(char(i * 2654435761u >> 24));
        }
    }
    if (iKind == 2)
        for (size_t sizeAt = v.size() - (64u << 20); sizeAt + 8 <= v.size(); sizeAt += 8)
            std::memcpy(v.data() + sizeAt, "JUNK\0\0\0\0", 8);
    if (iKind != 0)
        Put32(sizeData + 4, 0xFFFFFFFF);
    Put32(4, uint32_t(v.size() - 8));
    astrFiles[iKind] = Dir.File("tail" + std::to_string(iKind) + ".wav");
    std::ofstream(astrFiles[iKind], std::ios::binary).write(v.data(), long(v.size()));
    return astrFiles[iKind];
}

// Kilobytes of a "VmHWM:"-like line of /proc/self/status.
double StatusKB(const char *cpField)
{
    std::ifstream Status("/proc/self/status");
    for (std::string strLine; std::getline(Status, strLine);)
        if (strLine.rfind(cpField, 0) == 0)
            return std::stod(strLine.substr(std::strlen(cpField)));
    return 0.0;
}

// The peak of resident memory is measured from here (Linux resets it).
double StartPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusKB("VmRSS:");
}

void PeakGrowth(benchmark::State &State, double dStartKB)
{
    State.counters["peak_growth_MB"] = (StatusKB("VmHWM:") - dStartKB) / 1024.0;
}

void BM_TailFirstBlock(benchmark::State &State)
{
    const std::string &strPath = TailFile(int(State.range(0)));
    std::vector<int> vBlock;
    const double dStartKB = StartPeak();
    for (auto _ : State)
    {
        clReadWAV Wav;
        Wav.Open(strPath.c_str());
        Wav.SetTrack(1);
        vBlock.resize(Wav.GetBlockSize() / 4);
        benchmark::DoNotOptimize(Wav.Read(vBlock.data(), 1));
    }
    PeakGrowth(State, dStartKB);
}
BENCHMARK(BM_TailFirstBlock)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TailWholeTrack(benchmark::State &State)
{
    const std::string &strPath = TailFile(int(State.range(0)));
    uint64_t uSamples = 0;
    const double dStartKB = StartPeak();
    for (auto _ : State)
    {
        clReadWAV Wav;
        Wav.Open(strPath.c_str());
        Wav.SetTrack(1);
        std::vector<int> vBlock(Wav.GetBlockSize() / 4 * 16);
        uSamples = 0;
        for (size_t sizeGot; (sizeGot = Wav.Read(vBlock.data(), 16)) > 0;)
            uSamples += sizeGot;
    }
    State.counters["seconds"] = double(uSamples) / 2 / 44100;
    PeakGrowth(State, dStartKB);
}
BENCHMARK(BM_TailWholeTrack)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
