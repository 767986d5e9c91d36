// The output interface and the null output: format state, settings, the two
// queues and their sizing. DoP packing and the sample converters live in
// their own files.
#include "outputs/MiniEngine.h"

#include <algorithm>
#include <cstring>

#include "base/LogFile.h"
#include "base/XmlElement.h"

// Starts in PCM mode with no rate or channels. The settings element is kept as a plain pointer and
// not deleted here, so it must outlive the calls to Initialize.
clMiniEngine::clMiniEngine(clXmlElement *pSettingsP)
    : bSDM(false),
      bDualWire(false),
      iPeriod(0),
      uDevChannels(0),
      uChannels(0),
      uDevRate(0),
      uRate(0),
      uDevBits(0),
      uDACBits(0),
      uDoPPhase(0),
      iPackSDM(0),
      pSettings(pSettingsP),
      PCMQueue(false),
      SDMQueue(false)
{
}

clMiniEngine::~clMiniEngine()
{
    // The base's own stop: a device output has already stopped its device.
    try
    {
        // Named with its class because virtual dispatch no longer reaches a derived output at this
        // point. Anything thrown is swallowed, as it must not leave a destructor.
        clMiniEngine::SetRunning(false);
    }
    catch (...)
    {
    }
}

void clMiniEngine::DeviceLookup()
{
}

void clMiniEngine::Initialize(const clString &strDeviceP, unsigned int uChannelsP, int iPeriodP)
{
    // Reinitialize passes strDevice itself by reference, so this can be an assignment of the
    // string to itself.
    strDevice = strDeviceP;
    iPeriod = iPeriodP;
    if (pSettings)
    {
        // An attribute that is absent leaves its setting as it was. Any nonzero number turns dual
        // wire on, while SDM packing takes only exactly 1.
        clString *pValue = nullptr;
        if (pSettings->GetAttribute(&pValue, "dualwire"))
            bDualWire = (pValue->ToUInt() != 0);
        if (pSettings->GetAttribute(&pValue, "dac_bits"))
            uDACBits = static_cast<unsigned int>(pValue->ToUInt());
        if (pSettings->GetAttribute(&pValue, "pack_sdm"))
            iPackSDM = (pValue->ToUInt() == 1) ? 1 : 0;
    }
    // Has to follow the settings, since the device channel count depends on bDualWire.
    SetChannels(uChannelsP);
    if (bDualWire)
        gLogFile.Add(' ', "Dual wire mode enabled");
    if (uDACBits != 0)
        gLogFile.Add(' ', (clString("DAC bits: ") + clString(uDACBits)).c_str());
    if (iPackSDM != 0)
        gLogFile.Add(' ', (clString("SDM packing: ") + clString(iPackSDM)).c_str());
}

void clMiniEngine::Reinitialize()
{
    // Read before the teardown so that the same mode can be asked for again after Initialize.
    const bool bMode = GetSDM();
    gLogFile.Add(' ', "Attempting to uninitialize...");
    try
    {
        Uninitialize();
    }
    catch (const std::exception &x)
    {
        // A failed teardown is only logged and the initialization is still tried; a failure of
        // that one goes to the caller.
        gLogFile.Add('#', (XPrefix("clMiniEngine", "Reinitialize") + x.what()).c_str());
    }
    gLogFile.Add(' ', "Attempting to initialize...");
    try
    {
        Initialize(strDevice, uChannels, iPeriod);
        SetSDM(bMode);
    }
    catch (const std::exception &x)
    {
        XRethrow<clXMiniEngine>("clMiniEngine", "Reinitialize", x);
    }
}

void clMiniEngine::Uninitialize()
{
}

void clMiniEngine::DiscoverFormats()
{
}

bool clMiniEngine::IsResetPending()
{
    return false;
}

clString clMiniEngine::GetNotice()
{
    return clString();
}

bool clMiniEngine::CanPCM()
{
    return true;
}

bool clMiniEngine::CanSDM()
{
    return iPackSDM != 0;
}

// Ignores the requested mode and returns the one in force, so a caller learns from the result what
// it got.
bool clMiniEngine::SetSDM(bool)
{
    return bSDM;
}

bool clMiniEngine::GetSDM()
{
    return bSDM;
}

bool clMiniEngine::IsRateSupported(unsigned int uRateP)
{
    const int iRate = static_cast<int>(uRateP);
    // An empty RateList supports no rate at all, which is how the null output answers.
    return std::find(RateList.begin(), RateList.end(), iRate) != RateList.end();
}

void clMiniEngine::SetSampleRate(unsigned int uRateP)
{
    uRate = uRateP;
    // Dual wire spreads one channel over two device channels, each at half the rate: a stream at
    // 88200 runs the device at 44100, and SetChannels turns 2 channels into 4.
    uDevRate = bDualWire ? uRateP / 2 : uRateP;
    gLogFile.Add(' ', (clString("Set sampling rate: ") + clString(uRate) + " (" + clString(uDevRate) + ")").c_str());
}

unsigned int clMiniEngine::GetSampleRate()
{
    return uRate;
}

void clMiniEngine::SetChannels(unsigned int uChannelsP)
{
    uChannels = uChannelsP;
    uDevChannels = bDualWire ? 2 * uChannelsP : uChannelsP;
    gLogFile.Add(' ',
        (clString("Set channels: ") + clString(uChannels) + " (" + clString(uDevChannels) + ")").c_str());
}

unsigned int clMiniEngine::GetChannels()
{
    return uChannels;
}

unsigned int clMiniEngine::GetBits()
{
    // The DAC setting can only lower the figure: 20 on a 24-bit device gives 20, while 32 on the
    // same device still gives 24.
    if (uDACBits != 0 && uDACBits <= uDevBits)
        return uDACBits;
    return uDevBits;
}

void clMiniEngine::SetBufferTime(double dSeconds)
{
    SizeQueue(dSeconds, true);
}

void clMiniEngine::SizeQueue(double dSeconds, bool bFillAll)
{
    // The queue of the mode in use keeps its storage when its capacity stays
    // (SetSize), so a restart does not touch a fresh second of memory.
    const double dRate = static_cast<double>(GetSampleRate());
    if (bSDM)
    {
        // The queue of the other mode gives up its storage, so only one of them holds memory.
        PCMQueue.Free();
        // 1.5, not 0.5: a one-bit count that falls just short of a whole byte
        // per channel still gets that byte.
        const auto ulBits = static_cast<unsigned long>(dRate * dSeconds + 1.5);
        // Dividing before multiplying gives each channel whole bytes: one second at 2822400 makes
        // 352800 bytes a channel, 705600 for stereo.
        SDMQueue.SetSize((ulBits / 8) * uChannels);
        SDMQueue.Lock();
        if (bFillAll)
            SDMQueue.Fill(SDM_SILENCE);
        SDMQueue.MarkLeadIn();
    }
    else
    {
        SDMQueue.Free();
        // Adding 0.5 rounds to the nearest frame. The size is a multiple of the channel count, so
        // the end of the ring falls between frames.
        const auto ulFrames = static_cast<unsigned long>(dRate * dSeconds + 0.5);
        PCMQueue.SetSize(ulFrames * uChannels);
        PCMQueue.Lock();
        if (bFillAll)
            PCMQueue.Fill(PCM_SILENCE);
        PCMQueue.MarkLeadIn();
    }
}

void clMiniEngine::SetBufferTimePrimed(double dSeconds, unsigned long ulPrimeFrames)
{
    // Only the primed part is written: the rest is free room, never read
    // before the writer has filled it.
    SizeQueue(dSeconds, false);
    if (bSDM)
    {
        SDMQueue.Fill(SDM_SILENCE, ulPrimeFrames * uChannels);
        // Marked again because the mark set in SizeQueue came before this silence was written.
        SDMQueue.MarkLeadIn();
    }
    else
    {
        PCMQueue.Fill(PCM_SILENCE, ulPrimeFrames * uChannels);
        PCMQueue.MarkLeadIn();
    }
}

void clMiniEngine::SetPadding(bool bPadding)
{
    if (bSDM)
        SDMQueue.MarkPadding(bPadding);
    else
        PCMQueue.MarkPadding(bPadding);
}

void clMiniEngine::SetRunning(bool bRunning)
{
    // Only the queue of the current mode is switched. Changing bSDM between a start and its stop
    // would leave the other queue in its running state.
    if (bSDM)
        SDMQueue.SetState(bRunning);
    else
        PCMQueue.SetState(bRunning);
}

void clMiniEngine::Start()
{
    // A move that a stop overtook refuses nothing of the new start.
    RefuseForMove(false);
    SetRunning(true);
}

void clMiniEngine::Configure(const _format_t &format, double dSeconds)
{
    // Mode, channels and rate come before the buffer time, which computes the queue size from all
    // three; the start comes last, once the queue is filled.
    SetSDM(format.dsd);
    SetChannels(format.channels);
    SetSampleRate(format.rate);
    SetBufferTime(dSeconds);
    Start();
}

void clMiniEngine::Stop()
{
    SetRunning(false);
}

double clMiniEngine::GetQueuedSeconds()
{
    // Guards the division below before a format has been set. Stereo at 44100 counts 88200 items a
    // second, stereo DSD at 2822400 counts 705600 bytes.
    if (uChannels == 0 || uRate == 0)
        return 0.0;
    // DSD queues hold bytes of eight one-bit samples a channel.
    const double dItemsPerSecond = bSDM ? uChannels * (uRate / 8.0) : static_cast<double>(uChannels) * uRate;
    return static_cast<double>(bSDM ? SDMQueue.GetUsedSync() : PCMQueue.GetUsedSync()) / dItemsPerSecond;
}

void clMiniEngine::GetQueueCounts(bool bSDMQueue, uint64_t &ullWritten, uint64_t &ullTaken)
{
    if (bSDMQueue)
        SDMQueue.GetCountsSync(ullWritten, ullTaken);
    else
        PCMQueue.GetCountsSync(ullWritten, ullTaken);
}

void clMiniEngine::SetPushRefused(bool bRefused)
{
    const std::lock_guard<std::mutex> lock(mtxRefusal);
    // Stop and move each have their own flag, so clearing one does not lift a refusal the other
    // still needs.
    bRefusedStop = bRefused;
    ApplyRefusal();
}

void clMiniEngine::RefuseForMove(bool bRefused)
{
    const std::lock_guard<std::mutex> lock(mtxRefusal);
    bRefusedMove = bRefused;
    ApplyRefusal();
}

bool clMiniEngine::IsRefusedForMove()
{
    const std::lock_guard<std::mutex> lock(mtxRefusal);
    return bRefusedMove;
}

// Callers hold mtxRefusal, so the two flags are combined as one consistent pair. Both queues get
// the result, whichever mode is in use.
void clMiniEngine::ApplyRefusal()
{
    const bool bRefused = bRefusedStop || bRefusedMove;
    PCMQueue.SetRefused(bRefused);
    SDMQueue.SetRefused(bRefused);
}

bool clMiniEngine::IsRunning()
{
    return bSDM ? SDMQueue.GetState() : PCMQueue.GetState();
}

bool clMiniEngine::PushPCM(const int *piSamples, unsigned long ulFrames)
{
    if (ulFrames == 0)
        return true;
    return PCMQueue.Push(piSamples, ulFrames * uChannels, PUSH_TIMEOUT_MS);
}

bool clMiniEngine::PushPCMFrames(unsigned long ulFrames, const FrameWriter &fnFrames, int *piScratch)
{
    // Makes the whole block in piScratch first, so that buffer needs room for ulFrames times
    // uChannels words.
    fnFrames(piScratch, 0, ulFrames);
    return PushPCM(piScratch, ulFrames);
}

bool clMiniEngine::PushPCMQueued(unsigned long ulFrames, const FrameWriter &fnFrames, int *piScratch)
{
    if (ulFrames == 0)
        return true;
    const unsigned long ulChannels = uChannels;
    bool bSplit = false;
    // The callback gets a stretch of the ring and its place in the block, counted in items. If a
    // stereo block is split after 51 items, neither part holds whole frames, so both are copied
    // from the scratch block.
    const bool bDone =
        PCMQueue.PushWrite(ulFrames * ulChannels, PUSH_TIMEOUT_MS, [&](int *piDst, unsigned long ulFirst, unsigned long ulCount) {
            // The ring wraps between frames unless it was sized or filled
            // otherwise: then the block is made aside and copied in.
            if (ulFirst % ulChannels == 0 && ulCount % ulChannels == 0)
                fnFrames(piDst, ulFirst / ulChannels, ulCount / ulChannels);
            else
            {
                // The block is made once, at the first uneven stretch; later stretches copy from
                // the same scratch contents.
                if (!bSplit)
                    fnFrames(piScratch, 0, ulFrames);
                bSplit = true;
                std::memcpy(piDst, piScratch + ulFirst, ulCount * sizeof(int));
            }
        });
    return bDone;
}

bool clMiniEngine::PushSDM(const unsigned char *ucpBytes, unsigned long ulFrames)
{
    if (ulFrames == 0)
        return true;
    // Here a frame is one byte, eight one-bit samples, for each channel.
    return SDMQueue.Push(ucpBytes, ulFrames * uChannels, PUSH_TIMEOUT_MS);
}
