// The playback engine's whole PCM chain: a FLAC file decoded, de-interleaved,
// resampled (poly-sinc), limited with the volume ramp, dithered and handed to
// a simulated CoreAudio device (pace fast), which converts it to its sample
// format. Raced in the same run against libsoxr (VHQ) resampling the same
// stereo audio to the same rate, which is only one of those steps.
//
// Also measured: the time from Play to the first real sample at the device
// for every poly-sinc family filter and output rate (the design dominates),
// the hold times of the engine lock per block, and the resident memory over a
// ten-minute track; for the DSD roads (direct, re-modulated at the source's
// rate, DSD64 to DSD256 through PCM, PCM to the modulator) the time from Play
// to the first block and the memory over a ten-minute track to DSD256.
//
// BM_ChainVsSoxr races the chain and libsoxr in alternating rounds and
// prints our time over libsoxr's per audio second (time_vs_soxr; the target
// speed_vs_soxr >= 0.7 is its inverse), and the same in processor time
// (cpu_speed_vs_soxr: the chain's processor time spread over two cores
// against libsoxr's on one; the wall ratio's ceiling, and steadier than it on
// a loaded machine).
//
// Run pinned, for example: taskset -c 2,3 ./engine_bench --benchmark_filter=ChainVsSoxr
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/XmlElement.h"
#include "dsp/core/CpuTier.h"
#include "dsp/core/DSPOp.h"
#include "engine/VorlentaEngine.h"
#include "platform/coreaudio/SimAudio.h"

namespace
{
using E = clVorlentaEngine;
using Clock = std::chrono::steady_clock;

constexpr double kTrackSeconds = 60.0;

const std::string &TempDir()
{
    static std::string strDir = [] {
        char acTemplate[] = "/tmp/vlt_engine_bench_XXXXXX";
        const char *cpDir = mkdtemp(acTemplate);
        if (!cpDir)
            std::abort();
        return std::string(cpDir);
    }();
    return strDir;
}

// A 44.1 kHz stereo 16-bit FLAC of two tones under pink noise, made once
// (sox, then flac).
std::string TrackFile(double dSeconds)
{
    const std::string strStem = TempDir() + "/track" + std::to_string(static_cast<long>(dSeconds));
    const std::string strPath = strStem + ".flac";
    if (!std::ifstream(strPath).good())
    {
        const std::string strCommand = "sox -D -n -r 44100 -b 16 -c 2 " + strStem + ".wav synth " +
                                       std::to_string(dSeconds) +
                                       " sine 997 sine 3001 pinknoise vol 0.25 2>/dev/null && flac -s -f -o " +
                                       strPath + " " + strStem + ".wav && rm " + strStem + ".wav";
        if (std::system(strCommand.c_str()) != 0)
            std::abort();
    }
    return strPath;
}

// A line of /proc/self/status in kB: "VmRSS:" all resident memory,
// "RssAnon:" without the pages of the memory-mapped source file (which are
// page cache, read once and reclaimable).
long ResidentKB(const char *cpKey)
{
    std::ifstream Status("/proc/self/status");
    std::string strLine;
    while (std::getline(Status, strLine))
        if (strLine.rfind(cpKey, 0) == 0)
            return std::atol(strLine.c_str() + strlen(cpKey));
    return 0;
}

// bFirstSample: the device plays at real time and keeps what it played,
// periods of silence left out, so that the first real sample shows.
void Device(bool bFirstSample = false)
{
    clSimAudio::Configure(std::string("[device 5]\nname = Bench DAC\n"
                                      "rates = 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, "
                                      "768000\nstreams = out 2\nperiod = 1024\nvirtual = *:s32:2\nphysical = *:s24:2\n") +
                          (bFirstSample ? "pace = realtime\ncapture = memory\ndrop_silence = 1\n" : "pace = fast\n"));
}

constexpr AudioObjectID kDevice = 5;

// Play to the first period with a real sample at the device (Play was
// pressed at t0), or to the end of playback.
double WaitFirstSample(clVorlentaEngine &Engine, Clock::time_point t0)
{
    while (clSimAudio::Capture(kDevice).empty() && Engine.GetState() != E::ENGINE_STOPPED)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Processor time of the whole process (every thread), in seconds.
double ProcessCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) * 1e-6;
}

struct stRun
{
    double dCpuSeconds = 0.0;   // processor time of all threads over the run
    double dSeconds = 0.0;      // Play to the end of the drain
    double dFirstBlock = 0.0;   // Play to the first real sample at the device
    double dRestart = 0.0;      // the same after Stop and Play again
    std::vector<double> vecLockHold;
    long lRssFirstKB = 0, lRssMaxKB = 0, lRssLastKB = 0;
    long lAnonFirstKB = 0, lAnonMaxKB = 0, lAnonLastKB = 0;
    // Five seconds in, once the chain's buffers have grown to their size:
    // growth after this is what a long play would accumulate.
    long lRssSettledKB = 0, lAnonSettledKB = 0;
};

// Waits for the end of playback (the drain included); with bWatchMemory the
// resident memory is sampled every quarter second.
void PlayToStop(clVorlentaEngine &Engine, stRun &Run, bool bWatchMemory, Clock::time_point t0, double dCpu0)
{
    Clock::time_point tSample = Clock::now();
    while (Engine.GetState() != E::ENGINE_STOPPED)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(bWatchMemory ? 20 : 1));
        if (bWatchMemory && Clock::now() - tSample > std::chrono::milliseconds(250))
        {
            tSample = Clock::now();
            const long lRss = ResidentKB("VmRSS:");
            const long lAnon = ResidentKB("RssAnon:");
            if (Run.lRssFirstKB == 0)
            {
                Run.lRssFirstKB = lRss;
                Run.lAnonFirstKB = lAnon;
            }
            if (Run.lRssSettledKB == 0 && tSample - t0 > std::chrono::seconds(5))
            {
                Run.lRssSettledKB = lRss;
                Run.lAnonSettledKB = lAnon;
            }
            Run.lRssMaxKB = std::max(Run.lRssMaxKB, lRss);
            Run.lRssLastKB = lRss;
            Run.lAnonMaxKB = std::max(Run.lAnonMaxKB, lAnon);
            Run.lAnonLastKB = lAnon;
        }
    }
    Run.dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    Run.dCpuSeconds = ProcessCpuSeconds() - dCpu0;
}

void MemoryCounters(benchmark::State &State, const stRun &Run, double dAudioSeconds)
{
    State.counters["rss_first_MB"] = Run.lRssFirstKB / 1024.0;
    State.counters["rss_5s_MB"] = Run.lRssSettledKB / 1024.0;
    State.counters["rss_max_MB"] = Run.lRssMaxKB / 1024.0;
    State.counters["rss_last_MB"] = Run.lRssLastKB / 1024.0;
    State.counters["anon_first_MB"] = Run.lAnonFirstKB / 1024.0;
    State.counters["anon_5s_MB"] = Run.lAnonSettledKB / 1024.0;
    State.counters["anon_max_MB"] = Run.lAnonMaxKB / 1024.0;
    State.counters["anon_last_MB"] = Run.lAnonLastKB / 1024.0;
    State.counters["x_realtime"] = dAudioSeconds / Run.dSeconds;
}

// One engine on the simulated device, playing the file at uRate through
// iFilter and iDither; with bFirstOnly the device runs at real time and the
// engine stops after the first real sample, then plays once more.
// strCacheDir: the engine's design cache folder (empty: none); dIdle:
// seconds between the settings and Play (a user choosing what to play).
stRun Play(const std::string &strFile, int iFilter, unsigned uRate, int iDither, bool bFirstOnly,
    bool bWatchMemory = false, const std::string &strCacheDir = "", double dIdle = 0.0)
{
    Device(bFirstOnly);
    clXmlElement Config("engine");
    Config.SetAttribute("type", "coreaudio");
    auto *pCore = new clXmlElement("coreaudio");
    pCore->SetAttribute("device", "5");
    pCore->SetAttribute("dev_name", "Bench DAC");
    Config.AddElement(pCore);
    auto *pDefaults = new clXmlElement("defaults");
    pDefaults->SetAttribute("samplerate", std::to_string(uRate).c_str());
    Config.AddElement(pDefaults);

    stRun Run;
    auto pEngine = std::make_unique<clVorlentaEngine>(&Config);
    clString strType;
    pEngine->Initialize(strType);
    if (!strCacheDir.empty())
        pEngine->SetDesignCacheDir(strCacheDir.c_str());
    if (!pEngine->SetTransport(E::TRANSPORT_FLAC, strFile.c_str()))
        std::abort();
    pEngine->SetFilter(iFilter);
    pEngine->SetDither(iDither);
    pEngine->SetSampleRate(uRate);
    pEngine->SetVolume(false, true, -3.0);
    std::this_thread::sleep_for(std::chrono::duration<double>(dIdle));
    const Clock::time_point t0 = Clock::now();
    const double dCpu0 = ProcessCpuSeconds();
    pEngine->Play(-1, false);
    if (bFirstOnly)
    {
        Run.dFirstBlock = WaitFirstSample(*pEngine, t0);
        pEngine->Stop();
        clSimAudio::ClearCapture(kDevice);
        const Clock::time_point t1 = Clock::now();
        pEngine->Play(-1, false);
        Run.dRestart = WaitFirstSample(*pEngine, t1);
    }
    else
    {
        PlayToStop(*pEngine, Run, bWatchMemory, t0, dCpu0);
    }
    Run.vecLockHold = pEngine->GetLockHoldTimes();
    pEngine->Stop();
    if (pEngine->GetOutput()->GetSampleRate() != uRate)
        std::abort();
    return Run;
}

double Percentile(std::vector<double> v, double dP)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(dP * static_cast<double>(v.size() - 1))];
}

// Real-time factor of the chain: the track and the second of drained
// silence, over the wall time from Play to the end of the drain.
void BM_Chain(benchmark::State &State, int iFilter, unsigned uRate, int iDither)
{
    dsp_init();
    const std::string strFile = TrackFile(kTrackSeconds);
    std::vector<double> vecLock;
    double dBest = 1e9, dBestCpu = 1e9;
    for (auto _ : State)
    {
        const stRun Run = Play(strFile, iFilter, uRate, iDither, false);
        State.SetIterationTime(Run.dSeconds);
        dBest = std::min(dBest, Run.dSeconds);
        dBestCpu = std::min(dBestCpu, Run.dCpuSeconds);
        vecLock.insert(vecLock.end(), Run.vecLockHold.begin(), Run.vecLockHold.end());
    }
    State.counters["x_realtime"] = (kTrackSeconds + 1.0) / dBest;
    // Audio seconds per processor second over all threads (the device's
    // conversion included): what one free core would sustain, whatever the
    // load of the machine.
    State.counters["x_per_cpu"] = (kTrackSeconds + 1.0) / dBestCpu;
    State.counters["lock_p50_us"] = Percentile(vecLock, 0.5);
    State.counters["lock_p99_us"] = Percentile(vecLock, 0.99);
}

// The DSD chain: the FLAC track (or, with bDsdSource, a DSD64 DSF made from
// it) to DSD at uBitRate through iModulator, on a DoP device at fast pace.
// Also the time from Play to the first block the device takes.
std::string DsdFile(double dSeconds)
{
    const std::string strPath = TempDir() + "/track" + std::to_string(static_cast<long>(dSeconds)) + ".dsf";
    if (std::ifstream(strPath).good())
        return strPath;
    const long lPCM = static_cast<long>(dSeconds * 44100.0);
    std::vector<double> vecPCM(static_cast<size_t>(lPCM));
    for (long i = 0; i < lPCM; i++)
        vecPCM[static_cast<size_t>(i)] = 0.4 * sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 44100.0);
    clDeltaSigma Modulator;
    Modulator.Initialize(44100, 2822400, clDeltaSigma::OVERSAMPLER_POLY_SINC_2S, clDeltaSigma::MODULATOR_DSD7,
        clDeltaSigma::INTEGRATOR_IIR, nullptr);
    std::vector<uint8_t> vecBytes(static_cast<size_t>(Modulator.GetOutputSize(lPCM)));
    bool bClipped = false;
    Modulator.Process(vecBytes.data(), static_cast<long>(vecBytes.size()), vecPCM.data(), lPCM, &bClipped);
    const size_t sizeBlocks = vecBytes.size() / 4096;
    std::vector<uint8_t> vecSound;
    for (size_t b = 0; b < sizeBlocks; b++)
        for (int c = 0; c < 2; c++)
            for (size_t j = 0; j < 4096; j++)
            {
                const uint8_t u = vecBytes[b * 4096 + j];
                uint8_t r = 0;
                for (int k = 0; k < 8; k++)
                    r |= static_cast<uint8_t>(((u >> k) & 1) << (7 - k));
                vecSound.push_back(r);
            }
    auto LE = [](std::string &str, uint64_t u, int n) {
        for (int i = 0; i < n; i++)
            str.push_back(static_cast<char>(u >> (8 * i)));
    };
    std::string strHead = "DSD ";
    LE(strHead, 28, 8);
    LE(strHead, 92 + vecSound.size(), 8);
    LE(strHead, 0, 8);
    strHead += "fmt ";
    for (uint64_t u : {52ull, 1ull, 0ull, 2ull, 2ull, 2822400ull, 1ull})
        LE(strHead, u, u == 52 ? 8 : 4);
    LE(strHead, sizeBlocks * 4096 * 8, 8);
    LE(strHead, 4096, 4);
    LE(strHead, 0, 4);
    strHead += "data";
    LE(strHead, 12 + vecSound.size(), 8);
    std::ofstream Out(strPath, std::ios::binary);
    Out.write(strHead.data(), static_cast<std::streamsize>(strHead.size()));
    Out.write(reinterpret_cast<const char *>(vecSound.data()), static_cast<std::streamsize>(vecSound.size()));
    return strPath;
}

// An engine on one DSD road of the DoP device: the FLAC track, or a DSD64
// DSF, to DSD at uBitRate through iModulator; bDirect lets a DSD source at the
// output's rate through unchanged. The configuration lives as long as the
// engine that points at it.
struct stSdmEngine
{
    clXmlElement Config{"engine"};
    std::unique_ptr<clVorlentaEngine> pEngine;
};

std::unique_ptr<stSdmEngine> MakeSdmEngine(unsigned uBitRate, int iModulator, bool bDirect, bool bDsdSource,
    const std::string &strFile, const std::string &strCacheDir = "")
{
    auto p = std::make_unique<stSdmEngine>();
    p->Config.SetAttribute("type", "coreaudio");
    p->Config.SetAttribute("direct_sdm", bDirect ? "1" : "0");
    auto *pCore = new clXmlElement("coreaudio");
    pCore->SetAttribute("device", "5");
    pCore->SetAttribute("dev_name", "Bench DAC");
    pCore->SetAttribute("pack_sdm", "1");
    p->Config.AddElement(pCore);
    auto *pDefaults = new clXmlElement("defaults");
    pDefaults->SetAttribute("bitrate", std::to_string(uBitRate).c_str());
    p->Config.AddElement(pDefaults);
    p->pEngine = std::make_unique<clVorlentaEngine>(&p->Config);
    clString strType;
    p->pEngine->Initialize(strType);
    if (!strCacheDir.empty())
        p->pEngine->SetDesignCacheDir(strCacheDir.c_str());
    if (!p->pEngine->SetSDM(true))
        std::abort();
    if (!p->pEngine->SetTransport(bDsdSource ? E::TRANSPORT_DSD : E::TRANSPORT_FLAC, strFile.c_str()))
        std::abort();
    p->pEngine->SetOversampling(clDeltaSigma::OVERSAMPLER_POLY_SINC_2S);
    p->pEngine->SetModulator(iModulator);
    return p;
}

// Play to the first block the chain has made (the engine notes the lock it
// held for it), more than sizeBefore of them; 30 s at most.
double WaitFirstBlock(clVorlentaEngine &Engine, Clock::time_point t0, size_t sizeBefore = 0)
{
    while (Engine.GetLockHoldTimes().size() <= sizeBefore && Engine.GetState() != E::ENGINE_STOPPED)
    {
        if (Clock::now() - t0 > std::chrono::seconds(30))
            std::abort();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_ChainSDM(benchmark::State &State, unsigned uBitRate, int iModulator, bool bDsdSource)
{
    dsp_init();
    const double dSeconds = bDsdSource ? 20.0 : kTrackSeconds;
    const std::string strFile = bDsdSource ? DsdFile(dSeconds) : TrackFile(kTrackSeconds);
    double dBest = 1e9, dBestCpu = 1e9, dFirst = 1e9;
    for (auto _ : State)
    {
        Device();
        const auto pSdm = MakeSdmEngine(uBitRate, iModulator, false, bDsdSource, strFile);
        clVorlentaEngine &Engine = *pSdm->pEngine;
        const Clock::time_point t0 = Clock::now();
        const double dCpu0 = ProcessCpuSeconds();
        Engine.Play(-1, false);
        dFirst = std::min(dFirst, WaitFirstBlock(Engine, t0));
        while (Engine.GetState() != E::ENGINE_STOPPED)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double dWall = std::chrono::duration<double>(Clock::now() - t0).count();
        State.SetIterationTime(dWall);
        dBest = std::min(dBest, dWall);
        dBestCpu = std::min(dBestCpu, ProcessCpuSeconds() - dCpu0);
        Engine.Stop();
        if (Engine.GetOutput()->GetSampleRate() != uBitRate)
            std::abort();
    }
    State.counters["x_realtime"] = (dSeconds + 1.0) / dBest;
    State.counters["x_per_cpu"] = (dSeconds + 1.0) / dBestCpu;
    State.counters["first_block_ms"] = dFirst * 1e3;
}

// Play to the first block on one DSD road, the device at real time, each
// with a new engine as a new process would have it: with no design cache,
// with an empty cache (designs made and written), with the designs on disk,
// and after Stop and Play on that engine. Best and worst of the iterations;
// a time over 300 ms is told on stderr.
void BM_FirstBlockSDM(benchmark::State &State, const char *cpRoad, unsigned uBitRate, int iModulator, bool bDirect,
    bool bDsdSource)
{
    dsp_init();
    const std::string strFile = bDsdSource ? DsdFile(20.0) : TrackFile(1.0);
    const std::string strCache = TempDir() + "/designs_sdm";
    double adBest[4] = {1e9, 1e9, 1e9, 1e9}, adWorst[4] = {};
    // Processor time of every thread from Play to the first block, the least
    // of the fresh engines: the work itself, whatever the load.
    double dCpuBest = 1e9;
    static const char *const acpNames[] = {"cold_ms", "cold_writing_ms", "from_disk_ms", "restart_ms"};
    auto Note = [&](int i, double d) {
        adBest[i] = std::min(adBest[i], d);
        adWorst[i] = std::max(adWorst[i], d);
        if (d > 0.3)
            std::fprintf(stderr, "first block over 300 ms: %s, %s: %.0f ms\n", cpRoad, acpNames[i],
                d * 1e3);
    };
    auto FirstBlock = [&](const std::string &strCacheDir, double *pdRestart) {
        Device(true);
        const auto pSdm = MakeSdmEngine(uBitRate, iModulator, bDirect, bDsdSource, strFile, strCacheDir);
        clVorlentaEngine &Engine = *pSdm->pEngine;
        const Clock::time_point t0 = Clock::now();
        const double dCpu0 = ProcessCpuSeconds();
        Engine.Play(-1, false);
        const double dFirst = WaitFirstBlock(Engine, t0);
        dCpuBest = std::min(dCpuBest, ProcessCpuSeconds() - dCpu0);
        Engine.Stop();
        if (Engine.GetOutput()->GetSampleRate() != uBitRate)
            std::abort();
        if (pdRestart)
        {
            const size_t sizeBefore = Engine.GetLockHoldTimes().size();
            const Clock::time_point t1 = Clock::now();
            Engine.Play(-1, false);
            *pdRestart = WaitFirstBlock(Engine, t1, sizeBefore);
            Engine.Stop();
        }
        return dFirst;
    };
    for (auto _ : State)
    {
        std::filesystem::remove_all(strCache);
        Note(0, FirstBlock("", nullptr));
        Note(1, FirstBlock(strCache, nullptr));
        double dRestart = 0.0;
        const double dDisk = FirstBlock(strCache, &dRestart);
        Note(2, dDisk);
        Note(3, dRestart);
        State.SetIterationTime(dDisk);
    }
    for (int i = 0; i < 4; i++)
    {
        State.counters[std::string(acpNames[i])] = adBest[i] * 1e3;
        State.counters[std::string(acpNames[i]) + "_worst"] = adWorst[i] * 1e3;
    }
    State.counters["cpu_ms"] = dCpuBest * 1e3;
}

// 44.1 kHz to 705.6 kHz with a 65536-tap convolution on each channel (a
// decaying noise response), beside the plain chain of BM_Chain.
void BM_ChainConvolution(benchmark::State &State)
{
    dsp_init();
    const std::string strFile = TrackFile(kTrackSeconds);
    const std::string strImpulse = TempDir() + "/impulse65536.wav";
    if (!std::ifstream(strImpulse).good())
    {
        const std::string strCmd = "sox -D -n -r 44100 -b 32 -e float -c 1 '" + strImpulse +
                                   "' synth 65536s whitenoise fade 0 65536s 65536s vol 0.01";
        if (std::system(strCmd.c_str()) != 0)
            std::abort();
    }
    double dBest = 1e9, dBestCpu = 1e9;
    for (auto _ : State)
    {
        Device();
        clXmlElement Config("engine");
        Config.SetAttribute("type", "coreaudio");
        auto *pCore = new clXmlElement("coreaudio");
        pCore->SetAttribute("device", "5");
        pCore->SetAttribute("dev_name", "Bench DAC");
        Config.AddElement(pCore);
        auto *pDefaults = new clXmlElement("defaults");
        pDefaults->SetAttribute("samplerate", "705600");
        Config.AddElement(pDefaults);
        auto *pConv = new clXmlElement("convolution");
        pConv->SetAttribute("enabled", "1");
        for (const char *cpChannel : {"0", "1"})
        {
            auto *pImpulse = new clXmlElement("impulse");
            pImpulse->SetAttribute("channel", cpChannel);
            pImpulse->SetAttribute("wav", strImpulse.c_str());
            pConv->AddElement(pImpulse);
        }
        Config.AddElement(pConv);
        auto pEngine = std::make_unique<clVorlentaEngine>(&Config);
        clString strType;
        pEngine->Initialize(strType);
        if (!pEngine->SetTransport(E::TRANSPORT_FLAC, strFile.c_str()) || !pEngine->Conv(true))
            std::abort();
        pEngine->SetFilter(E::FILTER_POLY_SINC);
        pEngine->SetDither(5);
        pEngine->SetSampleRate(705600);
        const Clock::time_point t0 = Clock::now();
        const double dCpu0 = ProcessCpuSeconds();
        pEngine->Play(-1, false);
        while (pEngine->GetState() != E::ENGINE_STOPPED)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double dWall = std::chrono::duration<double>(Clock::now() - t0).count();
        State.SetIterationTime(dWall);
        dBest = std::min(dBest, dWall);
        dBestCpu = std::min(dBestCpu, ProcessCpuSeconds() - dCpu0);
        pEngine->Stop();
        if (!pEngine->IsConvolutionReady())
            std::abort();
    }
    State.counters["x_realtime"] = (kTrackSeconds + 1.0) / dBest;
    State.counters["x_per_cpu"] = (kTrackSeconds + 1.0) / dBestCpu;
}

// The reference: libsoxr VHQ on the same stereo samples (as doubles, made
// once), to the same rate, in the engine's read size; one pass, in seconds.
// Wall seconds of libsoxr's stereo conversion of the track; with pdCpu, also
// the processor seconds of the calling thread.
double SoxrSeconds(unsigned uRate, double *pdCpu = nullptr)
{
    const long lFrames = static_cast<long>(kTrackSeconds * 44100.0);
    static std::vector<double> vecIn;
    if (vecIn.empty())
    {
        vecIn.resize(static_cast<size_t>(2 * lFrames));
        for (long i = 0; i < lFrames; i++)
        {
            vecIn[2 * i] = 0.25 * sin(2.0 * M_PI * 997.0 * i / 44100.0);
            vecIn[2 * i + 1] = 0.25 * sin(2.0 * M_PI * 3001.0 * i / 44100.0);
        }
    }
    const long kBlock = 4704;
    std::vector<double> vecOut(static_cast<size_t>(2 * (kBlock * uRate / 44100 + 64)));
    const soxr_io_spec_t IoSpec = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t QSpec = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t Error = nullptr;
    timespec Cpu0{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Cpu0);
    const Clock::time_point t0 = Clock::now();
    soxr_t pSoxr = soxr_create(44100.0, uRate, 2, &Error, &IoSpec, &QSpec, nullptr);
    for (long lPos = 0; lPos < lFrames; lPos += kBlock)
    {
        size_t sizeDone = 0;
        soxr_process(pSoxr, vecIn.data() + 2 * lPos, static_cast<size_t>(std::min(kBlock, lFrames - lPos)), nullptr,
            vecOut.data(), vecOut.size() / 2, &sizeDone);
        benchmark::DoNotOptimize(vecOut.data());
    }
    soxr_delete(pSoxr);
    const double dWall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (pdCpu)
    {
        timespec Cpu1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Cpu1);
        *pdCpu = static_cast<double>(Cpu1.tv_sec - Cpu0.tv_sec) + 1e-9 * static_cast<double>(Cpu1.tv_nsec - Cpu0.tv_nsec);
    }
    return dWall;
}

void BM_SoxrStereo(benchmark::State &State, unsigned uRate)
{
    double dBest = 1e9;
    for (auto _ : State)
    {
        const double dSeconds = SoxrSeconds(uRate);
        State.SetIterationTime(dSeconds);
        dBest = std::min(dBest, dSeconds);
    }
    State.counters["x_realtime"] = kTrackSeconds / dBest;
}

double LoadAverage()
{
    double dLoad = 0.0;
    return getloadavg(&dLoad, 1) == 1 ? dLoad : -1.0;
}

// The whole chain against libsoxr's resampling alone, in alternating rounds
// of one process so that both see the same machine: our time per audio
// second over the reference's (best round of each). The reference runs on
// one core (the thread that calls it); the chain on whatever cores the
// process is given (taskset -c 2,3 for the two of the target). Load average
// before and after, and the vector tier the engine dispatched.
void BM_ChainVsSoxr(benchmark::State &State, int iFilter, unsigned uRate, int iDither)
{
    dsp_init();
    const std::string strFile = TrackFile(kTrackSeconds);
    const double dLoadBefore = LoadAverage();
    double dBest = 1e9, dBestCpu = 1e9, dBestSoxr = 1e9, dBestSoxrCpu = 1e9;
    for (auto _ : State)
    {
        const stRun Run = Play(strFile, iFilter, uRate, iDither, false);
        double dSoxrCpu = 0.0;
        const double dSoxr = SoxrSeconds(uRate, &dSoxrCpu);
        State.SetIterationTime(Run.dSeconds);
        dBest = std::min(dBest, Run.dSeconds);
        dBestCpu = std::min(dBestCpu, Run.dCpuSeconds);
        dBestSoxr = std::min(dBestSoxr, dSoxr);
        dBestSoxrCpu = std::min(dBestSoxrCpu, dSoxrCpu);
    }
    // Seconds of processing per second of audio: the chain plays the track
    // and one second of drained silence, libsoxr the track.
    const double dOurs = dBest / (kTrackSeconds + 1.0), dTheirs = dBestSoxr / kTrackSeconds;
    State.counters["time_vs_soxr"] = dOurs / dTheirs;
    State.counters["speed_vs_soxr"] = dTheirs / dOurs;
    State.counters["x_realtime"] = 1.0 / dOurs;
    State.counters["x_per_cpu"] = (kTrackSeconds + 1.0) / dBestCpu;
    State.counters["soxr_x_realtime"] = 1.0 / dTheirs;
    // In processor time, which a loaded machine's time slices do not inflate:
    // the chain's over two cores (the most it could gain from them) against
    // libsoxr's on one.
    State.counters["soxr_x_per_cpu"] = kTrackSeconds / dBestSoxrCpu;
    State.counters["cpu_speed_vs_soxr"] = 2.0 * (kTrackSeconds + 1.0) / dBestCpu / (kTrackSeconds / dBestSoxrCpu);
    State.counters["load_before"] = dLoadBefore;
    State.counters["load_after"] = LoadAverage();
    State.SetLabel(std::string("tier ") + dsp_tier_name(dsp_active_tier()));
}

// Play to the first real sample at the device (playing at real time), the
// slowest of every poly-sinc family filter and every output rate of both
// families (the prototype design is made when the chain is built), with a
// fresh engine and after Stop and Play on the same one.
void BM_FirstBlock(benchmark::State &State)
{
    dsp_init();
    const std::string strFile = TrackFile(1.0);
    const int aiFilters[] = {6, 7, 8, 9, 13, 14, 15, 16, 17, 18};
    const unsigned auRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};
    double dWorst = 0.0, dWorstRestart = 0.0;
    int iWorstFilter = 0;
    unsigned uWorstRate = 0;
    for (auto _ : State)
    {
        for (int iFilter : aiFilters)
            for (unsigned uRate : auRates)
            {
                if (!E::CanFilterConvert(iFilter, 44100, uRate))
                    continue;
                const stRun Run = Play(strFile, iFilter, uRate, 0, true);
                if (Run.dFirstBlock > 0.3 || Run.dRestart > 0.3)
                    std::fprintf(stderr, "first sample over 300 ms: filter %d, 44100 -> %u: %.0f ms, restart %.0f ms\n",
                        iFilter, uRate, Run.dFirstBlock * 1e3, Run.dRestart * 1e3);
                dWorstRestart = std::max(dWorstRestart, Run.dRestart);
                if (Run.dFirstBlock > dWorst)
                {
                    dWorst = Run.dFirstBlock;
                    iWorstFilter = iFilter;
                    uWorstRate = uRate;
                }
            }
        State.SetIterationTime(dWorst);
    }
    State.counters["worst_ms"] = dWorst * 1e3;
    State.counters["worst_filter"] = iWorstFilter;
    State.counters["worst_rate"] = uWorstRate;
    State.counters["worst_restart_ms"] = dWorstRestart * 1e3;
}

// Play to the first real sample for the slowest designs (minimum phase at
// high rates), each with a new engine as a new process would have it: with
// no design cache; with an empty cache (the design is made and written);
// with the design on disk; after Stop and Play on the same engine (the
// design kept in memory); and with no cache, Play pressed 1.5 s after the
// settings (the design prepared in the background meanwhile). Best and worst
// of the iterations.
void BM_FirstBlockCached(benchmark::State &State, int iFilter, unsigned uRate)
{
    dsp_init();
    const std::string strFile = TrackFile(1.0);
    const std::string strCache = TempDir() + "/designs";
    double adBest[5] = {1e9, 1e9, 1e9, 1e9, 1e9}, adWorst[5] = {};
    auto Note = [&](int i, double d) {
        adBest[i] = std::min(adBest[i], d);
        adWorst[i] = std::max(adWorst[i], d);
    };
    for (auto _ : State)
    {
        std::filesystem::remove_all(strCache);
        const stRun Cold = Play(strFile, iFilter, uRate, 0, true);
        const stRun Writing = Play(strFile, iFilter, uRate, 0, true, false, strCache);
        const stRun Disk = Play(strFile, iFilter, uRate, 0, true, false, strCache);
        Note(0, Cold.dFirstBlock);
        Note(1, Writing.dFirstBlock);
        Note(2, Disk.dFirstBlock);
        Note(3, Disk.dRestart);
        Note(4, Play(strFile, iFilter, uRate, 0, true, false, "", 1.5).dFirstBlock);
        State.SetIterationTime(Disk.dFirstBlock);
    }
    static const char *const acpNames[] = {"cold_ms", "cold_writing_ms", "from_disk_ms", "restart_ms", "prepared_ms"};
    for (int i = 0; i < 5; i++)
    {
        State.counters[std::string(acpNames[i])] = adBest[i] * 1e3;
        State.counters[std::string(acpNames[i]) + "_worst"] = adWorst[i] * 1e3;
    }
}

// Resident memory while a ten-minute track plays at 705.6 kHz: after the
// first quarter second, the most, and at the end; in all and without the
// mapped source file.
void BM_Memory(benchmark::State &State)
{
    dsp_init();
    const std::string strFile = TrackFile(600.0);
    for (auto _ : State)
    {
        const stRun Run = Play(strFile, E::FILTER_POLY_SINC, 705600, 5, false, true);
        State.SetIterationTime(Run.dSeconds);
        MemoryCounters(State, Run, 601.0);
    }
}

// Resident memory while a ten-minute 44.1 kHz FLAC plays to DSD256 through
// the seventh-order adaptive modulator, the device at fast pace.
void BM_MemorySDM(benchmark::State &State)
{
    dsp_init();
    const std::string strFile = TrackFile(600.0);
    for (auto _ : State)
    {
        Device();
        const auto pSdm = MakeSdmEngine(11289600u, clDeltaSigma::MODULATOR_ASDM7, false, false, strFile);
        stRun Run;
        const Clock::time_point t0 = Clock::now();
        const double dCpu0 = ProcessCpuSeconds();
        pSdm->pEngine->Play(-1, false);
        PlayToStop(*pSdm->pEngine, Run, true, t0, dCpu0);
        pSdm->pEngine->Stop();
        if (pSdm->pEngine->GetOutput()->GetSampleRate() != 11289600u)
            std::abort();
        State.SetIterationTime(Run.dSeconds);
        MemoryCounters(State, Run, 601.0);
    }
}
}   // namespace

BENCHMARK_CAPTURE(BM_Chain, poly_sinc_352k8_tpdf, E::FILTER_POLY_SINC, 352800u, 5)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Chain, poly_sinc_352k8_shaped, E::FILTER_POLY_SINC, 352800u, 6)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Chain, poly_sinc_705k6_tpdf, E::FILTER_POLY_SINC, 705600u, 5)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Chain, poly_sinc_705k6_shaped, E::FILTER_POLY_SINC, 705600u, 6)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChainSDM, flac_to_dsd256_asdm7, 11289600u, clDeltaSigma::MODULATOR_ASDM7, false)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChainSDM, dsd64_to_dsd256_through_pcm, 11289600u, clDeltaSigma::MODULATOR_ASDM7, true)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainConvolution)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SoxrStereo, soxr_vhq_352k8, 352800u)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SoxrStereo, soxr_vhq_705k6, 705600u)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChainVsSoxr, poly_sinc_705k6_tpdf, E::FILTER_POLY_SINC, 705600u, 5)
    ->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChainVsSoxr, poly_sinc_352k8_tpdf, E::FILTER_POLY_SINC, 352800u, 5)
    ->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstBlock)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstBlockCached, min_phase_768k, E::FILTER_POLY_SINC_MP, 768000u)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstBlockCached, min_phase_384k, E::FILTER_POLY_SINC_MP, 384000u)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstBlockCached, min_phase_short_768k, E::FILTER_POLY_SINC_SHORT_MP, 768000u)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstBlockCached, min_phase_192k, E::FILTER_POLY_SINC_MP, 192000u)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstBlockSDM, direct_dsd64, "direct_dsd64", 2822400u, clDeltaSigma::MODULATOR_DSD7, true,
    true)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstBlockSDM, dsd64_remodulated, "dsd64_remodulated", 2822400u,
    clDeltaSigma::MODULATOR_DSD7, false, true)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstBlockSDM, dsd64_to_dsd256_through_pcm, "dsd64_to_dsd256_through_pcm", 11289600u,
    clDeltaSigma::MODULATOR_ASDM7, false, true)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstBlockSDM, flac_to_dsd256_asdm7, "flac_to_dsd256_asdm7", 11289600u,
    clDeltaSigma::MODULATOR_ASDM7, false, false)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemorySDM)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
