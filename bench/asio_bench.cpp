// The ASIO output's buffer switch (pull, route, convert, write into the
// driver's buffer halves) as a share of its period, for PCM at 384 kHz and
// DSD256 (native and DoP), beside libsamplerate's int-to-float conversion
// and plain memcpy of the same period as references.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cstring>
#include <vector>

#include "outputs/asio/ASIOMiniEngine.h"

namespace
{

// Native DSD packs eight of these into a byte, so a half is 64 bytes per channel there; PCM and
// DoP count whole frames, 512 samples per channel.
constexpr long kBuffer = 512;   // frames (PCM, DoP) or bits (native DSD) per half

// An output as StartAudioClient leaves it, without a driver behind it.
class clSwitchRig
{
public:
    // iMode picks the path: 0 is PCM, 1 native DSD, 2 DoP. Both DSD modes set bSDM, and only DoP
    // also sets iPackSDM.
    clSwitchRig(long lType, unsigned uChannels, int iMode)
    {
        out.SetChannels(uChannels);
        out.bSDM = iMode != 0;
        out.iPackSDM = iMode == 2 ? 1 : 0;
        out.lBufferSize = kBuffer;
        out.lOutputChannels = uChannels;
        out.pBufferInfos = std::make_unique<ASIOBufferInfo[]>(uChannels);
        out.pChannelInfos = std::make_unique<ASIOChannelInfo[]>(uChannels);
        // Eight bytes per frame and half, more than the widest sample type benchmarked here needs.
        // The pointers taken below stay valid only while these vectors are not resized.
        vHalves.assign(uChannels, std::vector<unsigned char>(2 * kBuffer * 8));
        for (unsigned k = 0; k < uChannels; k++)
        {
            // Half 0 starts at the buffer's beginning and half 1 lies 4096 bytes further on.
            out.pBufferInfos[k] = {0, static_cast<long>(k), {vHalves[k].data(), vHalves[k].data() + kBuffer * 8}};
            out.pChannelInfos[k] = {};
            out.pChannelInfos[k].type = lType;
        }
        const bool bNative = iMode == 1;
        const unsigned long ulPer = bNative ? kBuffer / 8 : kBuffer;
        // Interleaved over the channels: native DSD takes 64 one-byte units per channel, the other
        // modes 512 four-byte samples.
        out.PullBuffer.SetSize(ulPer * uChannels * (bNative ? 1ul : 4ul), 64ul);
        out.ChannelBuffer.SetSize(ulPer * (bNative ? 1ul : 4ul), 64ul);
        if (out.bSDM)
        {
            // One period of source bytes. A DoP frame carries 16 DSD bits, hence two bytes per
            // frame and channel: 1024 per channel against 64 natively.
            vDSD.resize((bNative ? kBuffer / 8 : 2 * kBuffer) * uChannels);
            // 37 is odd, so the pattern runs through all 256 byte values before it repeats.
            for (size_t i = 0; i < vDSD.size(); i++)
                vDSD[i] = static_cast<unsigned char>(i * 37);
            out.SDMQueue.SetSize(vDSD.size() * 4);
            out.SDMQueue.SetState(true);
        }
        else
        {
            vWords.resize(kBuffer * uChannels);
            // The product is cut to its low 32 bits, which spreads the words over the full range
            // with both signs; i = 1 gives -1640531535.
            for (size_t i = 0; i < vWords.size(); i++)
                vWords[i] = static_cast<int>(i * 2654435761u);
            out.PCMQueue.SetSize(vWords.size() * 4);
            out.PCMQueue.SetState(true);
        }
        out.bBuffersCreated = true;
        std::memset(&time, 0, sizeof(time));
    }
    // The constructor set this flag by hand, so it is taken back before out is destroyed. As the
    // first member, out goes last, when the halves its buffer infos point to are already freed.
    ~clSwitchRig() { out.bBuffersCreated = false; }
    void Feed()
    {
        if (out.bSDM)
            out.SDMQueue.TryPush(vDSD.data(), vDSD.size());
        else
            out.PCMQueue.TryPush(vWords.data(), vWords.size());
    }
    clASIOMiniEngine out;
    ASIOTime time;
    std::vector<std::vector<unsigned char>> vHalves;
    std::vector<int> vWords;
    std::vector<unsigned char> vDSD;
};

// Counter "period_share": the buffer switch's time over the period it fills.
void BM_BufferSwitch(benchmark::State &state, long lType, unsigned uChannels, int iMode, double dPeriodRate)
{
    clSwitchRig rig(lType, uChannels, iMode);
    long lIndex = 0;
    for (auto _ : state)
    {
        // Refilling the queue is the producer's work, so it stays outside the measured time; each
        // switch gets one fresh period.
        state.PauseTiming();
        rig.Feed();
        state.ResumeTiming();
        benchmark::DoNotOptimize(rig.out.BufferSwitch(&rig.time, lIndex, 1));
        // Alternates between halves 0 and 1, as a double-buffering driver does.
        lIndex ^= 1;
    }
    if (rig.out.iLastPull != 0)
        state.SkipWithError("the buffer switch ran short");
    // The inverted rate comes out as time per iteration divided by the period. At 384 kHz the
    // period is 512 / 384000 s, about 1.33 ms, so a switch taking 13.3 µs reports 0.01.
    state.counters["period_share"] = benchmark::Counter(kBuffer / dPeriodRate,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_BufferSwitch, int32lsb_2ch_384k, ASIOSTInt32LSB, 2, 0, 384000.0);
BENCHMARK_CAPTURE(BM_BufferSwitch, int32lsb_8ch_384k, ASIOSTInt32LSB, 8, 0, 384000.0);
BENCHMARK_CAPTURE(BM_BufferSwitch, float32lsb_8ch_384k, ASIOSTFloat32LSB, 8, 0, 384000.0);
BENCHMARK_CAPTURE(BM_BufferSwitch, int24msb_8ch_384k, ASIOSTInt24MSB, 8, 0, 384000.0);
// DSD256: 11.2896 MHz one-bit, 512 bits per half natively; DoP at 705.6 kHz.
BENCHMARK_CAPTURE(BM_BufferSwitch, dsd_msb1_2ch_dsd256, ASIOSTDSDInt8MSB1, 2, 1, 11289600.0);
BENCHMARK_CAPTURE(BM_BufferSwitch, dsd_lsb1_8ch_dsd256, ASIOSTDSDInt8LSB1, 8, 1, 11289600.0);
BENCHMARK_CAPTURE(BM_BufferSwitch, dop_int32lsb_2ch_dsd256, ASIOSTInt32LSB, 2, 2, 705600.0);
BENCHMARK_CAPTURE(BM_BufferSwitch, dop_int32lsb_8ch_dsd256, ASIOSTInt32LSB, 8, 2, 705600.0);

// References over one 8-channel PCM period.
void BM_Reference_libsamplerate_8ch(benchmark::State &state)
{
    std::vector<int> vIn(kBuffer * 8, 123456789);
    std::vector<float> vOut(kBuffer * 8);
    for (auto _ : state)
    {
        // The length counts single samples over all channels, 4096 here, not frames.
        src_int_to_float_array(vIn.data(), vOut.data(), static_cast<int>(vIn.size()));
        benchmark::ClobberMemory();
    }
    state.counters["period_share"] = benchmark::Counter(kBuffer / 384000.0,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Reference_libsamplerate_8ch);

void BM_Reference_memcpy_8ch(benchmark::State &state)
{
    std::vector<int> vIn(kBuffer * 8, 123456789), vOut(kBuffer * 8);
    for (auto _ : state)
    {
        std::memcpy(vOut.data(), vIn.data(), vIn.size() * sizeof(int));
        benchmark::ClobberMemory();
    }
    state.counters["period_share"] = benchmark::Counter(kBuffer / 384000.0,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Reference_memcpy_8ch);

}   // namespace

BENCHMARK_MAIN();
