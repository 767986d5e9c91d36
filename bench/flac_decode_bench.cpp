// FLAC decoding through clReadFLAC (stream reader, libFLAC callbacks, channel
// layout, sample ring, 1/75 s blocks) against the same file decoded by the
// flac tool ("flac -d -c", output to /dev/null) and by libFLAC alone with an
// empty write callback. Throughput counts the 24-bit PCM bytes of the file.
#include <benchmark/benchmark.h>

#include <FLAC/stream_decoder.h>

#include <vector>

#include "MediaBench.h"
#include "transports/ReadFLAC.h"

namespace
{

constexpr unsigned uRate = 96000;
constexpr unsigned uSeconds = 30;
// 96000 frames * 30 s * 2 channels * 3 bytes = 17,280,000 bytes per decoded file.
constexpr double dPCMBytes = double(uRate) * uSeconds * 2 * 3;

// Creates the test file on the first call and returns the same path afterwards. Dir is declared
// before strFlac because the initializer uses it.
const std::string &FlacFile()
{
    static vlt_bench::clMediaDir Dir;
    static const std::string strFlac = [] {
        const std::string strWave = Dir.MakeWave("music.wav", uRate, 24, uSeconds);
        const std::string strOut = Dir.File("music.flac");
        vlt_bench::clMediaDir::Run("flac -s -5 -f -o '" + strOut + "' '" + strWave + "'");
        return strOut;
    }();
    return strFlac;
}

void Report(benchmark::State &State)
{
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * dPCMBytes));
    // kIsRate divides the decoded seconds by the elapsed time: 10 iterations in 2 s give 300 / 2 =
    // 150 times real time.
    State.counters["x realtime"] =
        benchmark::Counter(double(uSeconds) * double(State.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadFLAC(benchmark::State &State)
{
    clReadFLAC Flac;
    if (!Flac.Open(FlacFile().c_str()))
    {
        State.SkipWithError("clReadFLAC::Open() failed");
        return;
    }
    // The block size is divided by 4 to get a count of ints, the unit in which Read's result is
    // compared below.
    std::vector<int> vBlock(Flac.GetBlockSize() / 4);
    for (auto _ : State)
    {
        // The file is opened once, outside the timing, so each pass depends on this call to begin
        // again at the first track. The inner loop ends at the first read that does not fill the
        // buffer.
        Flac.SetTrack(1);
        while (Flac.Read(vBlock.data(), 1) == vBlock.size())
            benchmark::DoNotOptimize(vBlock.data());
    }
    Report(State);
}
BENCHMARK(BM_ReadFLAC)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Touches only the last sample of the first channel. Returning CONTINUE matters: an abort status
// would stop the decoder after one frame.
FLAC__StreamDecoderWriteStatus DiscardCB(const FLAC__StreamDecoder *, const FLAC__Frame *pFrame,
                                         const FLAC__int32 *const ppBuffer[], void *)
{
    benchmark::DoNotOptimize(ppBuffer[0][pFrame->header.blocksize - 1]);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Empty but required: libFLAC refuses to initialize a decoder without an error callback, while the
// metadata callback may be null.
void ErrorCB(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *)
{
}

void BM_libFLAC(benchmark::State &State)
{
    FLAC__StreamDecoder *pDecoder = FLAC__stream_decoder_new();
    for (auto _ : State)
    {
        // One decoder object serves all iterations. finish returns it to the uninitialized state,
        // without which the next init_file would be refused.
        FLAC__stream_decoder_init_file(pDecoder, FlacFile().c_str(), DiscardCB, nullptr, ErrorCB, nullptr);
        FLAC__stream_decoder_process_until_end_of_stream(pDecoder);
        FLAC__stream_decoder_finish(pDecoder);
    }
    FLAC__stream_decoder_delete(pDecoder);
    Report(State);
}
BENCHMARK(BM_libFLAC)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FlacTool(benchmark::State &State)
{
    // Each iteration starts the tool anew, so process startup is part of its time.
    const std::string strCommand = "flac -d -c -s '" + FlacFile() + "' > /dev/null";
    for (auto _ : State)
        vlt_bench::clMediaDir::Run(strCommand);
    Report(State);
}
BENCHMARK(BM_FlacTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
