// The running half of the ASIO output: starting and stopping the driver,
// the driver's callbacks, and the buffer switch that moves one period from
// the queue into the driver's buffers.
#include "outputs/asio/ASIOMiniEngine.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/LogFile.h"
#include "base/Mutex.h"

// This pointer is how the driver's plain C callbacks reach an object. Each callback loads it once
// and returns at once when it is null. StartAudioClient stores this output before createBuffers,
// and StopAudioClient clears it before disposeBuffers, so a callback that starts after that finds
// nothing to serve.
std::atomic<clASIOMiniEngine *> gASIOMiniEngine{nullptr};

namespace
{

void Log(char cLevel, const clString &strText)
{
    gLogFile.Add(cLevel, strText.c_str());
}

// The %g format keeps up to six significant digits and drops trailing zeros: 44.1 prints as "44.1"
// and 44100 as "44100", but 2822400 as "2.8224e+06".
clString G(double d)
{
    char ac[64];
    std::snprintf(ac, sizeof(ac), "%g", d);
    return clString(ac);
}

// Nanoseconds from the monotonic clock, which setting the wall clock does not move. The seconds
// are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
uint64_t HostTicks()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// During a start the exception reaches the catch block in Start, which undoes the partial start.
// During a period it reaches the callback wrapper, which logs it.
[[noreturn]] void Fail(const char *cpMessage)
{
    throw clXASIOMiniEngine(cpMessage);
}

// A null pX stands for a catch (...) block, where there is no exception object to ask for its
// text.
void LogCaught(const char *cpPrefix, const std::exception *pX)
{
    Log('!', clString(cpPrefix) + (pX ? pX->what() : "unknown exception"));
}

}   // namespace

// --- driver callbacks -------------------------------------------------------

void ASIOME_buffer_switch(long lIndex, ASIOBool bProcessNow)
{
    clASIOMiniEngine *pEngine = gASIOMiniEngine.load();
    if (!pEngine)
        return;
    try
    {
        // The plain callback brings no time information, so it is built here. Clearing it first
        // leaves the rate and clock change flags unset, so BufferSwitch acts on neither; if the
        // position query fails, the flags stay 0.
        std::memset(&pEngine->TimeInfoIn, 0, sizeof(pEngine->TimeInfoIn));
        AsioTimeInfo &info = pEngine->TimeInfoIn.timeInfo;
        if (pEngine->pDriver && pEngine->pDriver->getSamplePosition(&info.samplePosition, &info.systemTime) == ASE_OK)
            info.flags = kSystemTimeValid | kSamplePositionValid;
        // Passing the address of TimeInfoIn itself tells BufferSwitch that the data is already in
        // place, so it skips its copy. The returned time is dropped because this callback has no
        // result.
        pEngine->BufferSwitch(&pEngine->TimeInfoIn, lIndex, bProcessNow);
    }
    catch (const std::exception &x)
    {
        LogCaught("ASIOME_buffer_switch(): ", &x);
    }
    catch (...)
    {
        LogCaught("ASIOME_buffer_switch(): ", nullptr);
    }
}

ASIOTime *ASIOME_buffer_switch_timeinfo(ASIOTime *pParams, long lIndex, ASIOBool bProcessNow)
{
    clASIOMiniEngine *pEngine = gASIOMiniEngine.load();
    if (!pEngine)
        return nullptr;
    try
    {
        // The result points at the output's own TimeInfoOut, which the next period overwrites.
        return pEngine->BufferSwitch(pParams, lIndex, bProcessNow);
    }
    catch (const std::exception &x)
    {
        LogCaught("ASIOME_buffer_switch_timeinfo(): ", &x);
    }
    catch (...)
    {
        LogCaught("ASIOME_buffer_switch_timeinfo(): ", nullptr);
    }
    return nullptr;
}

void ASIOME_samplerate_change(ASIOSampleRate dRate)
{
    clASIOMiniEngine *pEngine = gASIOMiniEngine.load();
    if (!pEngine)
        return;
    try
    {
        pEngine->SampleRateChanged(dRate);
    }
    catch (const std::exception &x)
    {
        LogCaught("ASIOME_samplerate_change(): ", &x);
    }
    catch (...)
    {
        LogCaught("ASIOME_samplerate_change(): ", nullptr);
    }
}

long ASIOME_message(long lSelector, long lValue, void *, double *)
{
    // Without an output, and after an exception, the answer is 0, which in ASIO means not
    // supported.
    clASIOMiniEngine *pEngine = gASIOMiniEngine.load();
    if (!pEngine)
        return 0;
    try
    {
        return pEngine->AsioMessage(lSelector, lValue);
    }
    catch (const std::exception &x)
    {
        LogCaught("ASIOME_message(): ", &x);
    }
    catch (...)
    {
        LogCaught("ASIOME_message(): ", nullptr);
    }
    return 0;
}

// --- start and stop -----------------------------------------------------------

void clASIOMiniEngine::Start()
{
    // The base start and the stage come before the driver, because the first buffer switch can
    // arrive while StartAudioClient is still running and already reads both the queue and the
    // stage.
    clMiniEngine::Start();
    StageForStart();
    try
    {
        StartAudioClient();
    }
    catch (...)
    {
        // Undo what this start did: the driver stopped and its buffers
        // gone, the queue stopped, so the output can be started again.
        try
        {
            // The inner try keeps a second failure during clean-up from replacing the first: the
            // throw after it passes on the exception that made the start fail.
            StopAudioClient();
            clMiniEngine::Stop();
            iLastPull = 2;
        }
        catch (...)
        {
        }
        throw;
    }
    Log('+', clString("ASIO engine running at: ") + clString(uDevRate));
}

// Doubles from 1 until n is reached: 441 gives 512, 512 stays 512, and zero or a negative n gives
// 1.
long clASIOMiniEngine::_ToPowerOfTwo(long n)
{
    if (n > (1l << 62))
        throw std::range_error("_ToPowerOfTwo(): overflow");
    long lPower = 1;
    while (lPower < n)
        lPower <<= 1;
    return lPower;
}

// Turns the period time in milliseconds into frames, fits that to the driver's granularity and
// then to its limits. At 44100 Hz and 10 ms the target is 441 frames: a granularity of 64 gives
// 384, a granularity of 0 or less gives the power of two 512.
long clASIOMiniEngine::ChooseBufferSize(long lMin, long lMax, long lPreferred, long lGranularity)
{
    if (lPeriodTime < 1)
    {
        Log(' ', "Using ASIO default buffer size");
        return lPreferred;
    }
    // The period becomes whole periods per second, so the division rounds: 30 ms gives 33, and
    // 44100 / 33 is 1336 frames. Above 1000 ms the quotient is 0, and the floor of 1 both avoids a
    // division by zero and caps the target at one second.
    long lDivisor = static_cast<long>(1000 / lPeriodTime);
    if (lDivisor < 1)
        lDivisor = 1;
    const long lFrames = static_cast<long>(uDevRate) / lDivisor;
    long lSize;
    if (lGranularity > 0)
    {
        // Rounds down to a multiple of the granularity, but to at least one step, so a very short
        // period does not end at zero frames.
        long lQuot = lFrames / lGranularity;
        if (lQuot == 0)
            lQuot = 1;
        lSize = lGranularity * lQuot;
    }
    else
        lSize = _ToPowerOfTwo(lFrames);
    // The minimum is applied last, so it wins if the driver's two limits contradict each other.
    if (lSize > lMax)
        lSize = lMax;
    if (lSize < lMin)
        lSize = lMin;
    return lSize;
}

// Asks the driver for its figures, picks the buffer size, allocates, publishes this output,
// creates the buffers and starts. A failing step throws, and Start then calls StopAudioClient,
// which sees from bBuffersCreated and bStarted how far things got.
void clASIOMiniEngine::StartAudioClient()
{
    if (!pDriver || !bDriverReady)
        Fail("clASIOMiniEngine::StartAudioClient(): ASIOInit()");
    double dDriverRate = 0.0;
    if (pDriver->getSampleRate(&dDriverRate) != ASE_OK)
        Fail("clASIOMiniEngine::StartAudioClient(): ASIOGetSampleRate()");
    // A different rate is only logged and the start goes on. The cast drops the fraction, so
    // 44100.4 counts as 44100.
    if (static_cast<unsigned int>(dDriverRate) != uDevRate)
        Log('#', clString("ASIO warning: sample rate mismatch ") + G(dDriverRate) + " vs " +
            clString(DriverRate(GetSampleRate())));
    if (pDriver->getChannels(&lInputChannels, &lOutputChannels) != ASE_OK)
        Fail("clASIOMiniEngine::StartAudioClient(): ASIOGetChannels()");
    Log(' ', clString("ASIO channels: ") + clString(lInputChannels) + " in / " + clString(lOutputChannels) + " out");
    // Inputs are logged but not used. With their count at zero, entry k of pBufferInfos is output
    // k, the same index as in pChannelInfos, and BufferSwitch relies on that.
    lInputChannels = 0;
    if (lOutputChannels < 0)
        lOutputChannels = 0;
    ReadOutputChannels("clASIOMiniEngine::StartAudioClient(): ASIOGetChannelInfo()", "Output channel ", false);
    long lMin = 0, lMax = 0, lGranularity = 0;
    if (pDriver->getBufferSize(&lMin, &lMax, &lBufferSize, &lGranularity) != ASE_OK)
        Fail("clASIOMiniEngine::StartAudioClient(): ASIOGetBufferSize()");
    Log(' ', clString("ASIO buffer sizes: ") + clString(lMin) + "/" + clString(lBufferSize) + "/" + clString(lMax) +
        " granularity: " + clString(lGranularity));
    // A driver without outputs fails here too, since no offset is below zero outputs; from here on
    // there is at least one channel.
    if (lChannelOffset >= lOutputChannels || lChannelOffset < 0)
        Fail("clASIOMiniEngine::StartAudioClient(): channel offset too high");
    lBufferSize = ChooseBufferSize(lMin, lMax, lBufferSize, lGranularity);
    Log(' ', clString("Using ASIO buffer size: ") + clString(lBufferSize));
    if (lBufferSize < 1)
        Fail("clASIOMiniEngine::StartAudioClient(): ASIOGetBufferSize()");
    // Map entries that name no output of this driver are left out, once
    // here rather than in every period.
    for (int i = 0; i < CHANNEL_MAP_SIZE; i++)
    {
        bMapValid[i] = iChannelMap[i] >= 0 && iChannelMap[i] < lOutputChannels;
        // The warning is limited to channels the stream really has: with two channels, a bad entry
        // for engine channel 5 is not reported.
        if (bUseMap && !bMapValid[i] && static_cast<unsigned int>(i) < uChannels)
            Log('#', clString("ASIO channel map: engine channel ") + clString(i) + " names output " +
                clString(iChannelMap[i]) + " of " + clString(lOutputChannels) + ", skipped");
    }
    const long lCount = lInputChannels + lOutputChannels;
    pBufferInfos = std::make_unique<ASIOBufferInfo[]>(lCount);
    for (long k = 0; k < lCount; k++)
    {
        // The buffer pointers start as null and are filled in by createBuffers; the buffer switch
        // skips an output whose pointer is null.
        std::memset(&pBufferInfos[k], 0, sizeof(ASIOBufferInfo));
        pBufferInfos[k].isInput = 0;
        pBufferInfos[k].channelNum = k;
    }
    // Callbacks is a member and not a local because the driver gets its address and calls through
    // it after this method has returned.
    Callbacks.bufferSwitch = ASIOME_buffer_switch;
    Callbacks.sampleRateDidChange = ASIOME_samplerate_change;
    Callbacks.asioMessage = ASIOME_message;
    Callbacks.bufferSwitchTimeInfo = ASIOME_buffer_switch_timeinfo;
    // Sizes first: the driver may call back from createBuffers on.
    const bool bNative = IsNativeSDM();
    // Native DSD counts the buffer in one-bit samples: with a divisor of 8, a buffer of 4096 needs
    // 512 bytes per channel. Otherwise a unit is one frame.
    const unsigned long ulPer = bNative ? static_cast<unsigned long>(lBufferSize / iPdmDiv)
                                        : static_cast<unsigned long>(lBufferSize);
    if (bNative)
    {
        PullBuffer.SetSize(ulPer * uChannels, 64ul);
        ChannelBuffer.SetSize(ulPer, 64ul);
    }
    else
    {
        // PCM and DoP travel as 32-bit words. 512 frames of two channels take 4096 bytes
        // interleaved in PullBuffer and 2048 bytes for the single channel in ChannelBuffer.
        PullBuffer.SetSize(ulPer * uChannels * 4ul, 64ul);
        ChannelBuffer.SetSize(ulPer * 4ul, 64ul);
    }
    // The driver may send messages while it creates its buffers, and they need an output to answer
    // them. A buffer switch that comes this early is turned away until bBuffersCreated is set.
    gASIOMiniEngine = this;
    if (pDriver->createBuffers(pBufferInfos.get(), lCount, lBufferSize, &Callbacks) != ASE_OK)
        Fail("clASIOMiniEngine::StartAudioClient(): ASIOCreateBuffers()");
    bBuffersCreated = true;
    if (pDriver->getLatencies(&lInputLatency, &lOutputLatency) != ASE_OK)
        Fail("clASIOMiniEngine::StartAudioClient(): ASIOGetLatencies()");
    Log(' ', clString("Latencies: ") + clString(lInputLatency) + "/" + clString(lOutputLatency));
    pDriver->future(kAsioDisableTimeCodeRead, nullptr);
    // This first call is a probe: a driver that does not support the notification answers with an
    // error, and BufferSwitch then leaves it out.
    bOutputReady = (pDriver->outputReady() == ASE_OK);
    Log(' ', bOutputReady ? "Using ASIO output ready notifications" : "Not using ASIO output ready notifications");
    // Reset before start(), because from then on BufferSwitch advances the count with each period.
    uSamplePosition = 0;
    uSleep(250000);
    if (pDriver->start() != ASE_OK)
        Fail("clASIOMiniEngine::StartAudioClient(): ASIOStart()");
    uSleep(250000);
    bStarted = true;
    Log(' ', clString("ASIO engine started at ") + G(dDriverRate / 1000.0) + " kHz, " + clString(lOutputChannels) +
        " channels, " + clString(lBufferSize) + " sample buffer (" + clString(uChannels) + " channels)");
}

// Works from any stage of a start, as each part is undone only if its flag says it was done. The
// order matters: the driver stops first, then the callbacks lose this output, then the driver's
// buffers go, and the memory that a period works in is freed last.
void clASIOMiniEngine::StopAudioClient()
{
    if (bStarted)
    {
        // The flag falls before the call, so a driver that refuses to stop is not asked again. The
        // refusal is only logged and the rest is still released.
        bStarted = false;
        if (pDriver->stop() != ASE_OK)
            Log('#', "clASIOMiniEngine::StopAudioClient(): ASIOStop()");
        uSleep(250000);
    }
    if (bBuffersCreated)
    {
        // No callback may find this output once its buffers are gone.
        clASIOMiniEngine *pThis = this;
        // Clears the pointer only if it still names this output, so another output that has taken
        // its place stays registered. The local copy is needed because a failed exchange writes
        // the current value into it.
        gASIOMiniEngine.compare_exchange_strong(pThis, nullptr);
        bBuffersCreated = false;
        pDriver->disposeBuffers();
    }
    else
    {
        // Reached, for example, when createBuffers failed: the pointer was already set, but there
        // is nothing to dispose.
        clASIOMiniEngine *pThis = this;
        gASIOMiniEngine.compare_exchange_strong(pThis, nullptr);
    }
    pBufferInfos.reset();
    pChannelInfos.reset();
    ChannelBuffer.Free();
    PullBuffer.Free();
}

void clASIOMiniEngine::Stop()
{
    // Kept aside because StopAudioClient clears bStarted, and the closing log line is meant for an
    // output that really ran.
    const bool bWasStarted = bStarted;
    if (clMiniEngine::IsRunning())
    {
        clMiniEngine::Stop();
        // The driver takes the whole periods still queued; the first short
        // pull ends the wait. A shortfall from before the stop says nothing
        // about data pushed since: only a period after the stop counts. A
        // move's fade ends it too (its silence pulls nothing).
        if (bStarted && !bHalting && QueuedWholePeriods())
        {
            // BufferSwitch stores 0 for a full pull, so the loop goes on while whole periods still
            // arrive. The limit of 25 rounds ends the wait even if the driver has ceased calling.
            iLastPull = 0;
            for (int i = 0; i < 25 && iLastPull == 0; i++)
                uSleep(100000);
        }
    }
    StopAudioClient();
    if (bWasStarted)
        Log('-', "ASIO engine stopped");
    iLastPull = 2;
}

void clASIOMiniEngine::Halt()
{
    // The fade is carried by the driver's periods, so it is asked for only while the queue runs
    // and the driver is started.
    if (clMiniEngine::IsRunning() && bStarted)
        FadeForHalt();
    // A guard object, so that bHalting falls and EndHalt runs after Stop even when Stop throws.
    // While the flag is set, Stop skips its wait for queued data.
    struct stHalting
    {
        clASIOMiniEngine &Output;
        explicit stHalting(clASIOMiniEngine &OutputP) : Output(OutputP) { Output.bHalting = true; }
        ~stHalting()
        {
            Output.bHalting = false;
            Output.EndHalt();
        }
    } Halting(*this);
    Stop();
}

void clASIOMiniEngine::DropForMove()
{
    // The condition tells whether periods can still be expected: not before the driver has
    // started, and not once a clock source change has marked a reset.
    DropQueuesForMove([this] { return bStarted && !bResetPending.load(); });
}

void clASIOMiniEngine::AwaitFadeForMove()
{
    AwaitQueueFade([this] { return bStarted && !bResetPending.load(); });
}

// Works out what one period takes from the queue. For 512 frames of two channels PCM needs 1024
// samples, while DoP needs 2048 bytes, as each DoP word carries two DSD bytes.
bool clASIOMiniEngine::QueuedWholePeriods()
{
    const unsigned long ulFrames = static_cast<unsigned long>(lBufferSize);
    if (IsNativeSDM())
    {
        // NER8 spends a whole output byte on each DSD bit, so a queue byte fills eight units: a
        // buffer of 4096 takes 512 bytes per channel.
        const bool bNER8 = lOutputChannels > 0 && pChannelInfos && pChannelInfos[0].type == ASIOSTDSDInt8NER8;
        return SDMQueue.GetUsedSync() >= (bNER8 ? ulFrames / 8 : ulFrames / iPdmDiv) * uChannels;
    }
    if (bSDM)
        return SDMQueue.GetUsedSync() >= 2 * ulFrames * uChannels;
    return PCMQueue.GetUsedSync() >= ulFrames * uChannels;
}

// --- the period ---------------------------------------------------------------

ASIOTime *clASIOMiniEngine::BufferSwitch(ASIOTime *pParams, long lIndex, ASIOBool)
{
    // Covers calls made before createBuffers has returned or after the stop has begun disposing:
    // there is no period to fill, so null goes back.
    if (!bBuffersCreated)
    {
        Log('#', "Buffer switch called without buffers!");
        return nullptr;
    }
    if (pParams != &TimeInfoIn)
        std::memcpy(&TimeInfoIn, pParams, sizeof(TimeInfoIn));
    const AsioTimeInfo &in = TimeInfoIn.timeInfo;
    // The driver may flag a change to the rate already in use; that is ignored, and only a
    // differing rate goes on to SetSampleRate.
    if ((in.flags & kSampleRateChanged) &&
        (std::isnan(in.sampleRate) || in.sampleRate != static_cast<double>(uDevRate)))
    {
        const double dRate = in.sampleRate;
        // The driver speaks of its own rate: the DoP carrier in DoP mode.
        SetSampleRate(static_cast<unsigned int>(dRate) * (IsDoP() ? 16u : 1u));
        Log('#', clString("ASIO sample rate changed: ") + G(dRate));
    }
    if (in.flags & kClockSourceChanged)
    {
        // The callback only marks the reset and stops the queue. It does not stop or release the
        // driver from within the driver's own call, and the period is still filled below.
        bResetPending = true;
        clMiniEngine::Stop();
    }
    // Multiplying before dividing keeps the precision of the integer scaling; with a timebase of
    // 1/1 the ticks stay nanoseconds.
    const uint64_t ulNow = HostTicks() * static_cast<uint64_t>(lTimebaseNumer) / static_cast<uint64_t>(lTimebaseDenom);
    const long lHalf = (lIndex != 0) ? 1 : 0;
    const unsigned int N = uChannels;
    int r = 0;
    const bool bNative = IsNativeSDM();
    unsigned long m = static_cast<unsigned long>(lBufferSize);
    // The first output's type decides how many bytes the period takes from the queue, while the
    // conversion below uses the type of the output being written.
    long lType0 = (lOutputChannels > 0 && pChannelInfos) ? pChannelInfos[0].type : ASIOSTInt32LSB;
    // A halt or a move fades PCM out over as many periods as it takes; DSD
    // has no fade and goes over to its silence at once.
    const int iHalt = PeriodStage();
    if (bNative)
    {
        // One byte per sample expands eight times for NER8: the byte count
        // per channel is what keeps the expansion within a buffer half.
        m = (lType0 == ASIOSTDSDInt8NER8) ? m / 8 : m / static_cast<unsigned long>(iPdmDiv);
        // From here m counts bytes per channel, so m * N is the whole interleaved period.
        auto *pPull = static_cast<unsigned char *>(PullBuffer.GetData());
        if (iHalt != HALT_NONE)
        {
            // The queue is left untouched and the period is filled with the silence pattern.
            // Setting r to 1 marks it as not pulled, which also ends a wait in Stop.
            std::memset(pPull, SDM_SILENCE, m * N);
            r = 1;
            SilentForHalt(iHalt);
        }
        else
        {
            // A short pull is not played in part: the whole period is overwritten with the
            // underrun pattern. Zero bytes would not do, as in DSD they are not silence.
            r = PullPeriod(SDMQueue, pPull, m * N, SDM_UNDERRUN);
            if (r != 0)
                std::memset(pPull, SDM_UNDERRUN, m * N);
        }
    }
    else if (bSDM && iHalt != HALT_NONE)
    {
        // A DoP receiver knows the stream by its marker bytes, so silence has to go out as DoP
        // words and not as plain zeros.
        SilentDoP(static_cast<int *>(PullBuffer.GetData()), m);
        r = 1;
        SilentForHalt(iHalt);
    }
    else if (bSDM)
        r = PullDoP(static_cast<int *>(PullBuffer.GetData()), m);
    else
        r = PullStaged(static_cast<int *>(PullBuffer.GetData()), m * N, m, iHalt, false);
    // Fills one driver output: picks one engine channel out of the interleaved period into
    // ChannelBuffer, then converts it to that output's own format in the half now due. With two
    // channels, engine channel 1 takes elements 1, 3, 5 and so on. An engine channel of -1 writes
    // silence.
    auto route = [&](long k, int iEngineChannel) {
        const ASIOBufferInfo &bi = pBufferInfos[k];
        if (bi.isInput || !bi.buffers[lHalf])
            return;
        const long lType = pChannelInfos[k].type;
        if (bNative)
        {
            if (iEngineChannel >= 0)
                Deinterleave8(ChannelBuffer.GetData(), PullBuffer.GetData(), iEngineChannel, N, m);
            else
                std::memset(ChannelBuffer.GetData(), SDM_UNDERRUN, m);
            ConvertBits(bi.buffers[lHalf], static_cast<const unsigned char *>(ChannelBuffer.GetData()), m, lType);
        }
        else
        {
            if (iEngineChannel >= 0)
                Deinterleave32(ChannelBuffer.GetData(), PullBuffer.GetData(), iEngineChannel, N, m);
            else
                std::memset(ChannelBuffer.GetData(), 0, m * sizeof(int));
            ConvertSamples(bi.buffers[lHalf], static_cast<const int *>(ChannelBuffer.GetData()), m, lType);
        }
    };
    if (!bUseMap)
    {
        for (long k = 0; k < lOutputChannels; k++)
        {
            // With offset 2 and two channels, outputs 2 and 3 get engine channels 0 and 1. The
            // others get -1 and so silence, because a half left unwritten would keep its old
            // contents.
            const bool bMine = k >= lChannelOffset && k < lChannelOffset + static_cast<long>(N);
            route(k, bMine ? static_cast<int>(k - lChannelOffset) : -1);
        }
    }
    else
    {
        // The index is the engine channel and the entry is the output: a map starting 3, 2 sends
        // engine channel 0 to output 3 and channel 1 to output 2.
        const long lEnd = std::min<long>(N, lOutputChannels);
        // Only the eight mapped channels exist; a bad entry was logged at start.
        for (long i = 0; i < lEnd && i < CHANNEL_MAP_SIZE; i++)
            if (bMapValid[i])
                route(iChannelMap[i], static_cast<int>(i));
    }
    // Comes after the last conversion, since it tells the driver that this half is complete and
    // may be taken.
    if (bOutputReady)
        pDriver->outputReady();
    std::memset(&TimeInfoOut, 0, sizeof(TimeInfoOut));
    TimeInfoOut.timeInfo.speed = 1.0;
    AsioFromU64(TimeInfoOut.timeInfo.systemTime, ulNow);
    // The position reported is that of the period's first frame, as the count moves on only
    // afterwards: buffers of 512 report 0, 512, 1024.
    AsioFromU64(TimeInfoOut.timeInfo.samplePosition, uSamplePosition);
    TimeInfoOut.timeInfo.sampleRate = static_cast<double>(uDevRate);
    TimeInfoOut.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
    uSamplePosition += static_cast<uint64_t>(lBufferSize);
    iLastPull = r;
    // Gets the stage that was read at the head of the period, so one period is handled under a
    // single stage even if a halt is asked for meanwhile.
    EndPeriod(iHalt);
    return &TimeInfoOut;
}

void clASIOMiniEngine::SampleRateChanged(double dRate)
{
    // In DoP mode the driver names the carrier rate, and each carrier frame holds 16 DSD bits per
    // channel: 176400 becomes 2822400.
    SetSampleRate(static_cast<unsigned int>(dRate) * (IsDoP() ? 16u : 1u));
    Log('#', clString("ASIO sample rate changed: ") + G(dRate));
}

long clASIOMiniEngine::AsioMessage(long lSelector, long lValue)
{
    switch (lSelector)
    {
    case kAsioSelectorSupported:
        // The first seven ASIO selectors are answered with yes. Time code is the eighth and gets
        // 0, in line with its own case below.
        if (lValue >= 1 && lValue <= 7)
            return 1;
        Log('%', "ASIO: unknown selector");
        return 0;
    case kAsioEngineVersion:
        // Announces ASIO 2, the version that brought the buffer switch with time information.
        return 2;
    case kAsioResetRequest:
        Log('%', "ASIO: reset request");
        return 1;
    case kAsioBufferSizeChange:
        // Without a period time the size is the driver's own choice, so its change is accepted; a
        // size derived from a configured period is defended.
        if (lPeriodTime == 0)
        {
            Log('%', "ASIO: buffer size changed, accepted");
            return 1;
        }
        Log('%', "ASIO: buffer size changed, rejected");
        return 0;
    case kAsioResyncRequest:
    case kAsioLatenciesChanged:
    // The yes to time information makes the driver call bufferSwitchTimeInfo in place of the plain
    // bufferSwitch.
    case kAsioSupportsTimeInfo:
        return 1;
    case kAsioSupportsTimeCode:
        return 0;
    default:
        Log('!', "ASIO: unknown message");
        return 0;
    }
}

// Runs once per output and period on samples that are already deinterleaved. The type is looked up
// each time because outputs of one driver may differ in format.
void clASIOMiniEngine::ConvertSamples(void *pDst, const int *piSrc, unsigned long ulCount, long lType)
{
    switch (lType)
    {
    case ASIOSTInt16MSB:
        return ConvertInt16MSB(pDst, piSrc, ulCount);
    case ASIOSTInt24MSB:
        return ConvertInt24MSB(pDst, piSrc, ulCount);
    case ASIOSTInt32MSB:
        return ConvertInt32MSB(pDst, piSrc, ulCount);
    case ASIOSTFloat32MSB:
        return ConvertFloat32MSB(pDst, piSrc, ulCount);
    case ASIOSTFloat64MSB:
        return ConvertFloat64MSB(pDst, piSrc, ulCount);
    case ASIOSTInt32MSB16:
    case ASIOSTInt32MSB18:
    case ASIOSTInt32MSB20:
    case ASIOSTInt32MSB24:
        return ConvertInt32MSB24(pDst, piSrc, ulCount);
    case ASIOSTInt16LSB:
        return ConvertInt16LSB(pDst, piSrc, ulCount);
    case ASIOSTInt24LSB:
        return ConvertInt24LSB(pDst, piSrc, ulCount);
    case ASIOSTInt32LSB:
        return ConvertInt32LSB(pDst, piSrc, ulCount);
    case ASIOSTFloat32LSB:
        return ConvertFloat32LSB(pDst, piSrc, ulCount);
    case ASIOSTFloat64LSB:
        return ConvertFloat64LSB(pDst, piSrc, ulCount);
    case ASIOSTInt32LSB16:
    case ASIOSTInt32LSB18:
    case ASIOSTInt32LSB20:
    case ASIOSTInt32LSB24:
        return ConvertInt32LSB24(pDst, piSrc, ulCount);
    default:
        // Ends the period early: the exception leaves BufferSwitch and is logged by the callback
        // wrapper.
        Fail("clASIOMiniEngine::ConvertSamples(): unknown or invalid ASIO data format");
    }
}

// ulCount counts source bytes. The one-bit formats write as many bytes, NER8 writes eight times as
// many.
void clASIOMiniEngine::ConvertBits(void *pDst, const unsigned char *ucpSrc, unsigned long ulCount, long lType)
{
    auto *ucpDst = static_cast<unsigned char *>(pDst);
    switch (lType)
    {
    case ASIOSTDSDInt8LSB1:
        // The source holds the earliest bit at the top of the byte, as the plain copy for MSB1
        // shows. LSB1 wants it at the bottom, so each byte is mirrored through the table: 0x01
        // becomes 0x80.
        for (unsigned long i = 0; i < ulCount; i++)
            ucpDst[i] = ucBitReverse[ucpSrc[i]];
        return;
    case ASIOSTDSDInt8MSB1:
        std::memcpy(ucpDst, ucpSrc, ulCount);
        return;
    case ASIOSTDSDInt8NER8:
        // Each bit becomes a full byte, top bit first: 0xA0 gives FF 00 FF followed by five 00
        // bytes.
        for (unsigned long i = 0; i < ulCount; i++)
            for (int b = 0; b < 8; b++)
                ucpDst[8 * i + b] = (ucpSrc[i] & (0x80 >> b)) ? 0xFF : 0x00;
        return;
    default:
        Fail("clASIOMiniEngine::ConvertBits(): unknown ASIO data format");
    }
}
