// The output side: one device callback of the CoreAudio output (pull,
// deinterleave, convert, place) as a share of its period, the converters of
// every tier against libsamplerate's int-to-float conversion, and the sample
// queue against plain memcpy.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cstring>
#include <vector>

#include "outputs/SampleKernels.h"
#include "outputs/core/CoreMiniEngine.h"
#include "platform/coreaudio/SimAudio.h"

namespace
{

// Times the audio output path with Google Benchmark, from single kernels up to a whole device
// callback. The callback runs build a rig that owns an engine, its queue and a device buffer; each
// iteration refills the queue with the clock stopped and then times one AudioProcess call. Kernel
// runs take the tier from the benchmark argument, look up that tier's function table and loop over
// fixed arrays. The libsamplerate and memcpy runs use the same sizes and counting as their
// counterparts, so the reported rates compare directly.
constexpr unsigned kPeriod = 512;

// An output as Start leaves it, fed from a queue that is refilled outside
// the timing, and a device buffer list of the format's shape.
class clCallbackRig
{
public:
    clCallbackRig(const char *cpFormat, unsigned uChannels, bool bDoP)
        : vData(kPeriod * uChannels * 8, 0), vWords(kPeriod * uChannels), vDSD(2 * kPeriod * uChannels)
    {
        out.VirtualFormatList = {{clSimAudio::ParseFormat(cpFormat), {0, 0}}};
        // Points into the engine's own vector, so VirtualFormatList must not be reassigned or
        // grown afterwards.
        out.pVirtualFormat = &out.VirtualFormatList[0];
        out.SetChannels(uChannels);
        if (bDoP)
        {
            out.bSDM = true;
            out.iPackSDM = 1;
            // Room for four fed blocks: in stereo vDSD holds 2 * 512 * 2 = 2048 bytes, giving
            // 8192. Two bytes per frame and channel are the 16 one-bit samples a DoP word carries.
            out.SDMQueue.SetSize(vDSD.size() * 4);
            out.SDMQueue.SetState(true);
        }
        else
        {
            out.PCMQueue.SetSize(vWords.size() * 4);
            out.PCMQueue.SetState(true);
        }
        // A repeatable pattern of both signs: the cast keeps the low 32 bits, so i = 1 gives
        // -1640531535 and i = 2 gives 1013904226.
        for (size_t i = 0; i < vWords.size(); i++)
            vWords[i] = static_cast<int>(i * 2654435761u);
        for (size_t i = 0; i < vDSD.size(); i++)
            vDSD[i] = static_cast<unsigned char>(i * 37);
        const auto &f = out.pVirtualFormat->mFormat;
        list.mNumberBuffers = 1;
        // One interleaved buffer of exactly one period. vData reserves 8 bytes per sample, so the
        // format may not use more than that.
        list.mBuffers[0] = {f.mChannelsPerFrame, kPeriod * f.mBytesPerFrame, vData.data()};
        Feed();
        out.AudioProcess(1, nullptr, &list, nullptr);   // sizes the work buffers
    }
    void Feed()
    {
        // Pushes one period, the amount one callback is asked for, so each AudioProcess call needs
        // one Feed before it.
        if (out.bSDM)
            out.SDMQueue.TryPush(vDSD.data(), vDSD.size());
        else
            out.PCMQueue.TryPush(vWords.data(), vWords.size());
    }
    clCoreMiniEngine out;
    AudioBufferList list{};
    std::vector<unsigned char> vData;
    std::vector<int> vWords;
    std::vector<unsigned char> vDSD;
};

// Counter "period_share": the callback's time over the period it fills.
void BM_Callback(benchmark::State &state, const char *cpFormat, unsigned uChannels, double dRate, bool bDoP)
{
    clCallbackRig rig(cpFormat, uChannels, bDoP);
    for (auto _ : state)
    {
        state.PauseTiming();
        rig.Feed();
        state.ResumeTiming();
        benchmark::DoNotOptimize(rig.out.AudioProcess(1, nullptr, &rig.list, nullptr));
    }
    // A callback without enough data would do different work and give a misleading time, so a
    // nonzero status voids the run.
    if (rig.out.iPullStatus.load() != 0)
        state.SkipWithError("the callback ran short");
    // Rate and invert together give elapsed time / (iterations * period). At 384 kHz a period is
    // 512 / 384000 = 1.33 ms, so a 13.3 us callback shows as 0.01.
    state.counters["period_share"] =
        benchmark::Counter(kPeriod / dRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Rate and channel count appear both in the format string and as numbers. Keep them equal: the
// counter uses only the numeric rate, and the queue and buffers are sized from the numeric channel
// count.
BENCHMARK_CAPTURE(BM_Callback, s32_2ch_384k, "384000:s32:2", 2, 384000.0, false);
BENCHMARK_CAPTURE(BM_Callback, s32_8ch_384k, "384000:s32:8", 8, 384000.0, false);
BENCHMARK_CAPTURE(BM_Callback, f32_2ch_384k, "384000:f32:2", 2, 384000.0, false);
BENCHMARK_CAPTURE(BM_Callback, f32_8ch_384k, "384000:f32:8", 8, 384000.0, false);
BENCHMARK_CAPTURE(BM_Callback, s24_8ch_384k, "384000:s24:8", 8, 384000.0, false);
// DSD256: 11.2896 MHz one-bit, carried as 705.6 kHz DoP words.
BENCHMARK_CAPTURE(BM_Callback, dop_s32_2ch_dsd256, "705600:s32:2", 2, 705600.0, true);
BENCHMARK_CAPTURE(BM_Callback, dop_s24_8ch_dsd256, "705600:s24:8", 8, 705600.0, true);

constexpr long kWords = 4096;

void BM_Float32(benchmark::State &state)
{
    const auto eTier = static_cast<eDSPTier>(state.range(0));
    // Must come before the kernel call, as instructions the processor lacks would end the whole
    // program.
    if (!dsp_tier_executable(eTier))
    {
        state.SkipWithError("tier not executable here");
        return;
    }
    std::vector<int> vIn(kWords, 123456789);
    std::vector<float> vOut(kWords);
    const auto &k = out_kernels_for(eTier);
    for (auto _ : state)
    {
        k.Float32LSB(vOut.data(), vIn.data(), kWords);
        benchmark::ClobberMemory();
    }
    state.SetLabel(dsp_tier_name(eTier));
    state.SetItemsProcessed(state.iterations() * kWords);
}
BENCHMARK(BM_Float32)->Arg(static_cast<int>(eDSPTier::Baseline))->Arg(static_cast<int>(eDSPTier::AVX2))
    ->Arg(static_cast<int>(eDSPTier::AVX512));

void BM_Float32_libsamplerate(benchmark::State &state)
{
    std::vector<int> vIn(kWords, 123456789);
    std::vector<float> vOut(kWords);
    for (auto _ : state)
    {
        // Input comes first here, whereas Float32LSB takes the output first.
        src_int_to_float_array(vIn.data(), vOut.data(), static_cast<int>(kWords));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWords);
}
BENCHMARK(BM_Float32_libsamplerate);

void BM_Deinterleave32(benchmark::State &state)
{
    const auto eTier = static_cast<eDSPTier>(state.range(0));
    const unsigned uStride = static_cast<unsigned>(state.range(1));
    if (!dsp_tier_executable(eTier))
    {
        state.SkipWithError("tier not executable here");
        return;
    }
    std::vector<int> vIn(kWords * uStride, 7), vOut(kWords);
    const auto &k = out_kernels_for(eTier);
    for (auto _ : state)
    {
        // Picks the last channel: with stride 8 the offset is 7, and the final word read is 4095 *
        // 8 + 7 = 32767, the end of vIn.
        k.Deinterleave32(vOut.data(), vIn.data(), uStride - 1, uStride, kWords);
        benchmark::ClobberMemory();
    }
    state.SetLabel(dsp_tier_name(eTier));
    // Counts the words written, not the uStride times larger input they are picked from.
    state.SetItemsProcessed(state.iterations() * kWords);
}
BENCHMARK(BM_Deinterleave32)->ArgsProduct({{static_cast<int>(eDSPTier::Baseline), static_cast<int>(eDSPTier::AVX2)}, {2, 8}});

// A block through the queue (push and pull, under its lock) against the two
// plain copies it amounts to.
void BM_QueueThroughput(benchmark::State &state)
{
    const long lBlock = state.range(0);
    clSyncQueue<int> q(true);
    // For 1024 words the capacity is 4099, so the fifth block starts at 4096 and splits into 3
    // words and 1021.
    q.SetSize(static_cast<unsigned long>(lBlock) * 4 + 3);   // an odd capacity: blocks wrap
    std::vector<int> vIn(lBlock, 5), vOut(lBlock);
    for (auto _ : state)
    {
        q.TryPush(vIn.data(), lBlock);
        // Pulls as much as was pushed, so the fill level does not build up over the iterations.
        benchmark::DoNotOptimize(q.TryPullAsync(vOut.data(), lBlock));
    }
    // Counts each block once although it is copied in and out; the memcpy run does the same.
    state.SetBytesProcessed(state.iterations() * lBlock * 4);
}
BENCHMARK(BM_QueueThroughput)->Arg(1024)->Arg(16384);

void BM_QueueThroughput_memcpy(benchmark::State &state)
{
    const long lBlock = state.range(0);
    std::vector<int> vIn(lBlock, 5), vRing(lBlock), vOut(lBlock);
    for (auto _ : state)
    {
        // vRing takes the place of the queue's storage, with no lock and no wrap.
        std::memcpy(vRing.data(), vIn.data(), lBlock * 4);
        benchmark::ClobberMemory();
        std::memcpy(vOut.data(), vRing.data(), lBlock * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * lBlock * 4);
}
BENCHMARK(BM_QueueThroughput_memcpy)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
