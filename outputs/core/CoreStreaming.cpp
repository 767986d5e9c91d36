// The running half of the CoreAudio output: choosing and setting the device
// formats, the IOProc that pulls one period from the queue and places every
// channel in the device's buffers, and the stop that lets the device drain.
#include <algorithm>
#include <cstring>

#include "base/LogFile.h"
#include "base/Mutex.h"
#include "outputs/core/CoreMiniEngine.h"

namespace
{

AudioObjectPropertyAddress Address(AudioObjectPropertySelector uSelector)
{
    return {uSelector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
}

void Check(OSStatus iStatus, const char *cpMessage)
{
    if (iStatus != kAudioHardwareNoError)
        throw clXCoreMiniEngine(cpMessage);
}

void Log(char cLevel, const clString &strText)
{
    gLogFile.Add(cLevel, strText.c_str());
}

// Bytes of one sample of a format; 0 when the record cannot say.
unsigned long SampleWidth(const AudioStreamBasicDescription &f)
{
    return f.mChannelsPerFrame ? f.mBytesPerFrame / f.mChannelsPerFrame : 0;
}

using InterleaveFn = void (*)(void *, const void *, unsigned int, unsigned int, unsigned long);

InterleaveFn InterleaverFor(unsigned long ulWidth, bool bDualWire)
{
    switch (ulWidth)
    {
    case 2:
        return bDualWire ? clMiniEngine::InterleaveDualWire16 : clMiniEngine::Interleave16;
    case 3:
        return bDualWire ? clMiniEngine::InterleaveDualWire24 : clMiniEngine::Interleave24;
    case 4:
        return bDualWire ? clMiniEngine::InterleaveDualWire32 : clMiniEngine::Interleave32;
    case 8:
        return bDualWire ? clMiniEngine::InterleaveDualWire64 : clMiniEngine::Interleave64;
    default:
        return nullptr;
    }
}

static_assert(clMiniEngine::PULL_PADDING == kAudioDeviceIOProcPadding, "the device knows the output's padding");

// A drain gives up once the device has taken nothing for 250 polls of
// 10 ms (one that stopped), and after 30 s in all (one that never ends);
// a device that is slow but takes on is awaited, so the end is heard whole.
// Short polls: a queue that a move left empty is drained at once.
constexpr unsigned int kDrainPolls = 250;
constexpr unsigned int kDrainPollsInAll = 3000;
// Then the device plays what it holds: waited for while its output moves.
constexpr unsigned int kPlayOutPolls = 10;
constexpr const char *kMethodEnd = "(): ";
constexpr long kDrainPollUs = 10000;
// What the device may give back at most: about twice what a listener's ALSA
// default holds ahead of what it plays, and at least its ring of periods
// (ALSA's four, and the one on its way to it) with one to spare.
constexpr double kGiveBackSeconds = 0.2;
constexpr unsigned long kGiveBackPeriods = 6;

}   // namespace

OSStatus AudioProcessCB(AudioObjectID inDevice, const AudioTimeStamp *inNow, const AudioBufferList *,
    const AudioTimeStamp *, AudioBufferList *outOutputData, const AudioTimeStamp *inOutputTime, void *inClientData)
{
    try
    {
        return static_cast<clCoreMiniEngine *>(inClientData)->AudioProcess(inDevice, inNow, outOutputData,
            inOutputTime);
    }
    catch (const std::exception &x)
    {
        gLogFile.Add('#', (std::string("AudioProcessCB(): ") + x.what()).c_str());
    }
    catch (...)
    {
        gLogFile.Add('#', "AudioProcessCB(): unknown exception");
    }
    return 1;
}

const AudioStreamRangedDescription *clCoreMiniEngine::ChooseFormat(
    const std::vector<AudioStreamRangedDescription> &vList, unsigned int uRate, bool bPrefer,
    unsigned int uPreferFlag, const char *cpPreferLog)
{
    for (const auto &f : vList)
    {
        // A record whose frame is narrower than its channel count has no
        // sample width: no buffer size could be read from it.
        if (static_cast<unsigned int>(f.mFormat.mSampleRate) != uRate || SampleWidth(f.mFormat) == 0)
            continue;
        if (bPrefer && !(f.mFormat.mFormatFlags & uPreferFlag))
            continue;
        if (bPrefer)
            gLogFile.Add(' ', cpPreferLog);
        return &f;
    }
    return nullptr;
}

void clCoreMiniEngine::LookAgain()
{
    if (!StandsIn())
        return;
    const AudioObjectID uBefore = uDeviceId;
    Reinitialize();
    if (uDeviceId != uBefore && !StandsIn())
        strFoundNotice = clString("Playing on ") + DeviceName();
}

void clCoreMiniEngine::Start()
{
    const std::lock_guard<std::recursive_mutex> lockDevice(mutexDevice);
    // Also collects a device left started by a stop that failed half-way.
    Stop();
    LookAgain();
    const unsigned int uWantRate = bSDM ? uDevRate / 16 : uDevRate;
    pVirtualFormat = nullptr;
    pPhysicalFormat = nullptr;
    gLogFile.Add('+', "CoreAudio engine starting...");
    clMiniEngine::Start();
    try
    {
        pVirtualFormat = ChooseFormat(VirtualFormatList, uWantRate, bIntegerMode, kAudioFormatFlagIsSignedInteger,
            "CoreAudio using integer mode");
        if (!pVirtualFormat)
            throw clXCoreMiniEngine("clCoreMiniEngine::Start(): virtual format not available");
        Log(' ', clString("CoreAudio virtual format: ") + FormatToString(*pVirtualFormat));
        pPhysicalFormat = ChooseFormat(PhysicalFormatList, uWantRate, bNonMixableMode, kAudioFormatFlagIsNonMixable,
            "CoreAudio using non-mixable mode");
        if (!pPhysicalFormat)
            throw clXCoreMiniEngine("clCoreMiniEngine::Start(): physical format not available");
        Log(' ', clString("CoreAudio physical format: ") + FormatToString(*pPhysicalFormat));

        const AudioObjectPropertyAddress addrRate = Address(kAudioDevicePropertyNominalSampleRate);
        const double dRate = pVirtualFormat->mFormat.mSampleRate;
        Check(AudioObjectSetPropertyData(uDeviceId, &addrRate, 0, nullptr, sizeof(dRate), &dRate),
            "clCoreMiniEngine::Start(): AudioObjectSetPropertyData(kAudioDevicePropertyNominalSampleRate)");
        const AudioObjectPropertyAddress addrVirtual = Address(kAudioStreamPropertyVirtualFormat);
        Check(AudioObjectSetPropertyData(uDeviceId, &addrVirtual, 0, nullptr, sizeof(AudioStreamBasicDescription),
                  &pVirtualFormat->mFormat),
            "clCoreMiniEngine::Start(): AudioObjectSetPropertyData(kAudioStreamPropertyVirtualFormat)");
        uDevChannels = pVirtualFormat->mFormat.mChannelsPerFrame;
        // The buffer time (ms) is the device's period: a device that cannot
        // take it keeps its own.
        if (iPeriod > 0)
        {
            const auto uFrames = static_cast<UInt32>(dRate * iPeriod / 1000.0);
            const AudioObjectPropertyAddress addrFrames = Address(kAudioDevicePropertyBufferFrameSize);
            if (AudioObjectSetPropertyData(uDeviceId, &addrFrames, 0, nullptr, sizeof(uFrames), &uFrames) != 0)
                Log('!', clString("CoreAudio buffer of ") + clString(uFrames) + " frames not taken");
        }
        const AudioObjectPropertyAddress addrPhysical = Address(kAudioStreamPropertyPhysicalFormat);
        Check(AudioObjectSetPropertyData(uDeviceId, &addrPhysical, 0, nullptr, sizeof(AudioStreamBasicDescription),
                  &pPhysicalFormat->mFormat),
            "clCoreMiniEngine::Start(): AudioObjectSetPropertyData(kAudioStreamPropertyPhysicalFormat)");

        sizeFrames = 0;
        // A stop that follows at once still waits for the device to take
        // what the queue holds.
        iPullStatus = 0;
        // What may be given back: the device's ring of a few periods, at
        // least. DSD and dual wire have no fade: nothing of them is served
        // again.
        UInt32 uPeriodFrames = 0;
        const AudioObjectPropertyAddress addrPeriod = Address(kAudioDevicePropertyBufferFrameSize);
        UInt32 uPeriodSize = sizeof(uPeriodFrames);
        if (AudioObjectGetPropertyData(uDeviceId, &addrPeriod, 0, nullptr, &uPeriodSize, &uPeriodFrames) != 0)
            uPeriodFrames = 0;
        const auto ulKeep = std::max(static_cast<unsigned long>(kGiveBackSeconds * std::max(1u, uRate)),
            kGiveBackPeriods * static_cast<unsigned long>(uPeriodFrames));
        dStoppedAt = -1.0;
        Handed.Reset(bSDM, uChannels, bSDM || bDualWire ? 0 : ulKeep);
        StageForStart();
        AudioDeviceIOProcID newId = nullptr;
        Check(AudioDeviceCreateIOProcID(uDeviceId, AudioProcessCB, this, &newId),
            "clCoreMiniEngine::Start(): AudioDeviceCreateIOProcID()");
        IOProcId = newId;
        bDeviceLost = false;
        const AudioObjectPropertyAddress addrAlive = Address(kAudioDevicePropertyDeviceIsAlive);
        bListening = AudioObjectAddPropertyListener(uDeviceId, &addrAlive, DeviceAliveCB, this) ==
            kAudioHardwareNoError;
        CheckDevice(AudioDeviceStart(uDeviceId, IOProcId), "clCoreMiniEngine::Start(): AudioDeviceStart()");
        bDeviceStarted = true;
        uDevicePlaying = uDeviceId;
    }
    catch (...)
    {
        // Undo what this start did: the listener, the registration and the
        // running queue.
        StopListening();
        if (IOProcId != nullptr && AudioDeviceDestroyIOProcID(uDeviceId, IOProcId) == kAudioHardwareNoError)
            IOProcId = nullptr;
        clMiniEngine::Stop();
        throw;
    }
    Log('+', clString("CoreAudio engine started at: ") + clString(uRate) + " (" + clString(uDevRate) + ")");
}

void clCoreMiniEngine::Stop()
{
    const std::lock_guard<std::recursive_mutex> lockDevice(mutexDevice);
    const bool bRunning = IsRunning();
    if (!bRunning && !bDeviceStarted && IOProcId == nullptr)
        return;
    gLogFile.Add('-', "CoreAudio engine stopping...");
    const bool bLostBefore = bDeviceLost.load();
    clMiniEngine::Stop();
    // The device plays on until it has taken what the queue holds. Only a
    // pull after the stop reports the end (2): an underrun reported just
    // before it (1) says nothing about what was written since. Then until
    // the device has played what it holds of it, its periods still served
    // (with silence), so that a move can still fade what it has not played.
    // A move meanwhile (the listener's, in a track's last moments before a
    // track at another rate) ends it once its fade has been heard: the rest
    // is the place left.
    if (bRunning && bDeviceStarted && !bHalting)
    {
        unsigned long ulPullsSeen = ulPulls.load();
        unsigned int uIdle = 0;
        unsigned int uPoll = 0;
        for (; uPoll < kDrainPollsInAll && uIdle < kDrainPolls && iPullStatus.load() != 2 &&
               iHaltStage.load() != HALT_CUT;
             uPoll++)
        {
            uSleep(kDrainPollUs);
            const unsigned long ulNow = ulPulls.load();
            uIdle = ulNow == ulPullsSeen ? uIdle + 1 : 0;
            ulPullsSeen = ulNow;
        }
        // A device whose output stands still (one not yet started) is not
        // waited for: it plays what it holds as it stops.
        double dPlayed = -1.0;
        for (unsigned int uStill = 0; uPoll < kDrainPollsInAll && uStill < kPlayOutPolls && uIdle < kDrainPolls &&
                                      iHaltStage.load() != HALT_CUT;
             uPoll++)
        {
            const double dBefore = dPlayed;
            if (PlayedOut(dPlayed))
                break;
            uSleep(kDrainPollUs);
            uStill = dPlayed == dBefore ? uStill + 1 : 0;
        }
    }
    AudioTimeStamp Stopped{};
    const AudioObjectID uPlaying = uDevicePlaying.load();
    dStoppedAt = uPlaying != kAudioObjectUnknown && AudioDeviceGetCurrentTime(uPlaying, &Stopped) == kAudioHardwareNoError
                     ? Stopped.mSampleTime
                     : -1.0;
    uDevicePlaying = kAudioObjectUnknown;
    StopDevice();
    gLogFile.Add('-', "CoreAudio engine stopped");
    // Lost on the way out (it stopped taking the rest): told here, as no
    // write is left to tell it.
    if (bDeviceLost.load() && !bLostBefore)
        XThrow<clXCoreMiniEngine>("clCoreMiniEngine", "Stop", (DeviceName() + " was disconnected").c_str());
}

void clCoreMiniEngine::Halt()
{
    const std::lock_guard<std::recursive_mutex> lockDevice(mutexDevice);
    if (IsRunning() && bDeviceStarted && !bDeviceLost.load())
        FadeForHalt();
    struct stHalting
    {
        clCoreMiniEngine &Output;
        explicit stHalting(clCoreMiniEngine &OutputP) : Output(OutputP) { Output.bHalting = true; }
        ~stHalting()
        {
            Output.bHalting = false;
            Output.EndHalt();
        }
    } Halting(*this);
    Stop();
}


bool clCoreMiniEngine::FadeForMove()
{
    // A device that went away has nothing to fade. A stopped output (a stop
    // and start between tracks of two rates) keeps the move for its start,
    // and one that stops fades out of what it still plays.
    return !bDeviceLost.load() && AskFadeForMove();
}

void clCoreMiniEngine::DropForMove()
{
    DropQueuesForMove([this] { return !bDeviceLost.load(); });
}

void clCoreMiniEngine::GiveBackHeld()
{
    const AudioObjectID uPlaying = uDevicePlaying.load();
    const auto uMost = static_cast<UInt32>(Handed.KeptFrames());
    if (uPlaying == kAudioObjectUnknown || uMost == 0)
        return;
    // A device that cannot give back plays what it holds before the fade.
    const AudioObjectPropertyAddress addr = Address(kAudioDevicePropertyGiveBack);
    AudioObjectSetPropertyData(uPlaying, &addr, 0, nullptr, sizeof(uMost), &uMost);
}

void clCoreMiniEngine::GetQueueCounts(bool bSDMQueue, uint64_t &ullWritten, uint64_t &ullTaken)
{
    clMiniEngine::GetQueueCounts(bSDMQueue, ullWritten, ullTaken);
    const AudioObjectID uPlaying = uDevicePlaying.load();
    AudioTimeStamp Now{};
    uint64_t ullPlayed = 0;
    // A device stopped between tracks (another rate) played up to where it
    // stopped: what it gave back and never played again is not counted.
    const double dStopped = dStoppedAt.load();
    if (uPlaying != kAudioObjectUnknown && AudioDeviceGetCurrentTime(uPlaying, &Now) == kAudioHardwareNoError &&
        Handed.QueueAt(bSDMQueue, Now.mSampleTime, ullPlayed))
        ullTaken = std::min(ullTaken, ullPlayed);
    else if (uPlaying == kAudioObjectUnknown && dStopped >= 0.0 && Handed.QueueAt(bSDMQueue, dStopped, ullPlayed))
        ullTaken = std::min(ullTaken, ullPlayed);
}

uint64_t clCoreMiniEngine::GetHeldForGood(bool bSDMQueue)
{
    const AudioObjectID uPlaying = uDevicePlaying.load();
    AudioTimeStamp Now{};
    UInt32 uSafety = 0;
    const AudioObjectPropertyAddress addr = Address(kAudioDevicePropertySafetyOffset);
    UInt32 uSize = sizeof(uSafety);
    uint64_t ullPlayed = 0, ullFixed = 0;
    if (uPlaying == kAudioObjectUnknown || AudioDeviceGetCurrentTime(uPlaying, &Now) != kAudioHardwareNoError ||
        AudioObjectGetPropertyData(uPlaying, &addr, 0, nullptr, &uSize, &uSafety) != kAudioHardwareNoError ||
        uSafety == 0 || !Handed.QueueAt(bSDMQueue, Now.mSampleTime, ullPlayed) ||
        !Handed.QueueAt(bSDMQueue, Now.mSampleTime + uSafety, ullFixed))
        return 0;
    return ullFixed - std::min(ullFixed, ullPlayed);
}

bool clCoreMiniEngine::PlayedOut(double &dPlayed)
{
    AudioTimeStamp Now{};
    if (AudioDeviceGetCurrentTime(uDeviceId, &Now) != kAudioHardwareNoError)
        return true;
    dPlayed = Now.mSampleTime;
    return Handed.PlayedOut(dPlayed);
}

void clCoreMiniEngine::AwaitFadeForMove()
{
    AwaitQueueFade([this] { return !bDeviceLost.load(); });
}

clString clCoreMiniEngine::GetLoss()
{
    return bDeviceLost.load() ? DeviceName() + " was disconnected" : clString();
}

void clCoreMiniEngine::StopDevice()
{
    if (bDeviceStarted)
    {
        Check(AudioDeviceStop(uDeviceId, IOProcId), "clCoreMiniEngine::Stop(): AudioDeviceStop()");
        bDeviceStarted = false;
    }
    StopListening();
    if (IOProcId != nullptr)
    {
        Check(AudioDeviceDestroyIOProcID(uDeviceId, IOProcId), "clCoreMiniEngine::Stop(): AudioDeviceDestroyIOProcID()");
        IOProcId = nullptr;
    }
}

bool clCoreMiniEngine::ConvertSamples(void *pDst, const int *piSrc, unsigned long ulCount, unsigned long ulWidth,
    unsigned int uFlags)
{
    const bool bBig = (uFlags & kAudioFormatFlagIsBigEndian) != 0;
    if (uFlags & kAudioFormatFlagIsFloat)
    {
        if (ulWidth == 4)
            (bBig ? ConvertFloat32MSB : ConvertFloat32LSB)(pDst, piSrc, ulCount);
        else if (ulWidth == 8)
            (bBig ? ConvertFloat64MSB : ConvertFloat64LSB)(pDst, piSrc, ulCount);
        else
            return false;
        return true;
    }
    if (uFlags & kAudioFormatFlagIsSignedInteger)
    {
        if (ulWidth == 2)
            (bBig ? ConvertInt16MSB : ConvertInt16LSB)(pDst, piSrc, ulCount);
        else if (ulWidth == 3)
            (bBig ? ConvertInt24MSB : ConvertInt24LSB)(pDst, piSrc, ulCount);
        else if (ulWidth == 4)
            (bBig ? ConvertInt32MSB : ConvertInt32LSB)(pDst, piSrc, ulCount);
        else
            return false;
        return true;
    }
    return false;
}

OSStatus clCoreMiniEngine::AudioProcess(AudioObjectID, const AudioTimeStamp *, AudioBufferList *pOutput,
    const AudioTimeStamp *pOutputTime)
{
    if (pOutput == nullptr || pOutput->mNumberBuffers == 0)
        return 0;
    const AudioStreamBasicDescription *pFormat = pVirtualFormat ? &pVirtualFormat->mFormat : nullptr;
    const unsigned long ulWidth = pFormat ? SampleWidth(*pFormat) : 0;
    if (ulWidth == 0)
        return 1;
    const unsigned int uFlags = pFormat->mFormatFlags;
    const int iHalt = PeriodStage();
    // Where the period plays: before the end of what was handed, the device
    // gave back what followed.
    bGivenBackNow = pOutputTime != nullptr && Handed.At(pOutputTime->mSampleTime);
    int iStatus = 1;
    unsigned int j = 0;
    for (unsigned int i = 0; i < pOutput->mNumberBuffers; i++)
    {
        const AudioBuffer &buf = pOutput->mBuffers[i];
        const unsigned long ulFrames = buf.mNumberChannels ? buf.mDataByteSize / ulWidth / buf.mNumberChannels : 0;
        const unsigned long ulExpected = bDualWire ? sizeFrames / 2 : sizeFrames;
        if (ulFrames != ulExpected)
        {
            if (i > 0)
            {
                gLogFile.Add('#', "CoreAudio cannot handle varying multi-buffer size!");
                return 1;
            }
            Log(' ', clString("CoreAudio allocate buffers of size ") + clString(ulFrames));
            const unsigned long ulNew = bDualWire ? 2 * ulFrames : ulFrames;
            // sizeFrames takes the new count only once every buffer is there:
            // after a failed allocation the next period sizes them again.
            sizeFrames = 0;
            PullBuffer.SetSize(static_cast<unsigned long>(uChannels) * ulNew * 4, 64ul);
            ChannelBuffer.SetSize(ulNew * 4, 64ul);
            ConvertBuffer.SetSize(ulNew * ulWidth, 64ul);
            sizeFrames = ulNew;
        }
        if (i == 0 && !bSDM && SameLayout(buf, ulWidth, uFlags))
        {
            // The period's frames are the device's frames word for word:
            // pulled straight into its buffer, no per-channel round.
            auto *piDevice = static_cast<int *>(buf.mData);
            iStatus = ServePCM(piDevice, static_cast<size_t>(uChannels) * sizeFrames, iHalt);
            j += buf.mNumberChannels;
            continue;
        }
        if (i == 0)
        {
            auto *piPull = static_cast<int *>(PullBuffer.GetData());
            if (bSDM)
            {
                if (iPackSDM != 1)
                    throw clXCoreMiniEngine("no native SDM support");
                // DSD has no fade: a halt or a move goes over to DSD silence
                // at once, and the new place comes back as it is.
                uint64_t ullWritten = 0, ullBefore = 0, ullAfter = 0;
                SDMQueue.GetCountsSync(ullWritten, ullBefore);
                if (iHalt != HALT_NONE)
                {
                    SilentDoP(piPull, sizeFrames);
                    iStatus = 1;
                    SilentForHalt(iHalt);
                }
                else
                    iStatus = bDualWire ? PullDoPDualWire(piPull, sizeFrames) : PullDoP(piPull, sizeFrames);
                SDMQueue.GetCountsSync(ullWritten, ullAfter);
                Handed.Handed(ulFrames, ullBefore, ullAfter - ullBefore, iStatus == 0, nullptr);
            }
            else if (piPull)
                iStatus = ServePCM(piPull, static_cast<size_t>(PullBuffer.GetSize()) / sizeof(int), iHalt);
        }
        for (unsigned int k = 0; k < buf.mNumberChannels; k++, j++)
        {
            if (j < uChannelOffset || j - uChannelOffset >= uChannels)
                continue;
            PlaceChannel(pOutput, i, k, j, ulWidth, uFlags);
        }
    }
    iPullStatus = iStatus;
    ulPulls.fetch_add(1);
    EndPeriod(iHalt);
    // A period without music says so (an underrun, or silence of the
    // output's or engine's own): a device ignores the result and plays the
    // silence; the simulated device at its fast pace waits for data, and an
    // ALSA device writes it only where it would run dry without it.
    return iStatus;
}

int clCoreMiniEngine::ServePCM(int *piWords, size_t sizeWords, int iHalt)
{
    const unsigned long ulItems = static_cast<unsigned long>(uChannels) * sizeFrames;
    // The device's frames of the period: half the stream's in dual wire.
    const unsigned long ulDeviceFrames = bDualWire ? sizeFrames / 2 : sizeFrames;
    uint64_t ullWritten = 0, ullBefore = 0, ullAfter = 0;
    if (Handed.GivenBack() > 0)
    {
        // What the device gave back plays again where it was: faded out
        // from its first frame when a halt or a move asked for it back.
        uint64_t ullFrom = 0;
        const unsigned long ulAgain = Handed.ServeGivenBack(piWords, sizeFrames, ullFrom);
        const unsigned long ulItemsAgain = ulAgain * uChannels;
        int iStatus = 0;
        if (iHalt != HALT_NONE)
        {
            std::fill(piWords + ulItemsAgain, piWords + ulItems, PCM_SILENCE);
            if (FadeGivenBack(piWords, sizeFrames, iHalt, bGivenBackNow))
                Handed.DropGivenBack();
        }
        else if (ulAgain < sizeFrames)
        {
            // The rest of the period comes from the queue, as it did before.
            iStatus = PullPeriodMarked(PCMQueue, piWords + ulItemsAgain, ulItems - ulItemsAgain, PCM_SILENCE,
                PCM_SILENCE);
            if (iStatus != 0 && iStatus != PULL_PADDING)
                std::fill(piWords + ulItemsAgain, piWords + ulItems, PCM_SILENCE);
            iStatus = 0;
        }
        Handed.Handed(ulDeviceFrames, ullFrom, ulItems, true, piWords);
        return iStatus;
    }
    PCMQueue.GetCountsSync(ullWritten, ullBefore);
    const int iStatus = PullStaged(piWords, sizeWords, sizeFrames, iHalt, true);
    PCMQueue.GetCountsSync(ullWritten, ullAfter);
    // A drop meanwhile moved the count on: the pull itself took a period.
    const uint64_t ullTaken = std::min<uint64_t>(ullAfter - ullBefore, ulItems);
    const bool bMusic = iStatus == 0 && iHalt != HALT_WAIT;
    Handed.Handed(ulDeviceFrames, ullAfter - ullTaken, ullTaken, bMusic, bMusic ? piWords : nullptr);
    return iStatus;
}

bool clCoreMiniEngine::SameLayout(const AudioBuffer &buf, unsigned long ulWidth, unsigned int uFlags) const
{
    // One interleaved buffer of exactly our channels in native 32-bit
    // integers: what the queue holds.
    const unsigned int uKinds = kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian |
                                kAudioFormatFlagIsNonInterleaved | kAudioFormatFlagIsSignedInteger;
    return ulWidth == sizeof(int) && (uFlags & uKinds) == kAudioFormatFlagIsSignedInteger && !bDualWire &&
           uChannelOffset == 0 && uChannels > 0 && buf.mNumberChannels == uChannels && buf.mData != nullptr &&
           buf.mDataByteSize >= static_cast<unsigned long>(uChannels) * sizeFrames * sizeof(int) && sizeFrames > 0;
}

void clCoreMiniEngine::PlaceChannel(AudioBufferList *pOutput, unsigned int i, unsigned int k, unsigned int j,
    unsigned long ulWidth, unsigned int uFlags)
{
    if (sizeFrames == 0)
        return;
    const unsigned int c = j - uChannelOffset;
    Deinterleave32(ChannelBuffer.GetData(), PullBuffer.GetData(), c, uChannels, sizeFrames);
    const AudioBuffer &buf = pOutput->mBuffers[i];
    const unsigned int n = buf.mNumberChannels;
    if (!(uFlags & kAudioFormatFlagIsNonInterleaved) && n > 1)
    {
        InterleaveFn fnPlace = InterleaverFor(ulWidth, bDualWire);
        // Dual wire takes slots 2k and 2k + 1: a pair that would reach past
        // the frame is dropped.
        if (fnPlace == nullptr || buf.mData == nullptr || (bDualWire && 2 * k + 1 >= n))
            return;
        void *pConvert = ConvertBuffer.GetData();
        if (!ConvertSamples(pConvert, static_cast<const int *>(ChannelBuffer.GetData()), sizeFrames, ulWidth, uFlags))
            std::memset(pConvert, 0, sizeFrames * ulWidth);
        fnPlace(buf.mData, pConvert, k, n, sizeFrames);
        return;
    }
    // One channel a buffer: device channel j is buffer j of the list (2j and
    // 2j + 1 in dual wire), which must exist and hold the period.
    const auto *piChannel = static_cast<const int *>(ChannelBuffer.GetData());
    if (!bDualWire)
    {
        if (j >= pOutput->mNumberBuffers)
            return;
        AudioBuffer &dst = pOutput->mBuffers[j];
        if (dst.mData == nullptr || dst.mDataByteSize < sizeFrames * ulWidth)
            return;
        if (!ConvertSamples(dst.mData, piChannel, sizeFrames, ulWidth, uFlags))
            std::memset(dst.mData, 0, dst.mDataByteSize);
        return;
    }
    const unsigned long ulDevFrames = sizeFrames / 2;
    if (2ul * j + 1 >= pOutput->mNumberBuffers)
        return;
    AudioBuffer &even = pOutput->mBuffers[2 * j];
    AudioBuffer &odd = pOutput->mBuffers[2 * j + 1];
    if (even.mData == nullptr || odd.mData == nullptr || even.mDataByteSize < ulDevFrames * ulWidth ||
        odd.mDataByteSize < ulDevFrames * ulWidth)
        return;
    auto *ucpConvert = static_cast<unsigned char *>(ConvertBuffer.GetData());
    if (!ConvertSamples(ucpConvert, piChannel, sizeFrames, ulWidth, uFlags))
        std::memset(ucpConvert, 0, sizeFrames * ulWidth);
    auto *ucpEven = static_cast<unsigned char *>(even.mData);
    auto *ucpOdd = static_cast<unsigned char *>(odd.mData);
    for (unsigned long f = 0; f < ulDevFrames; f++)
    {
        std::memcpy(ucpEven + f * ulWidth, ucpConvert + 2 * f * ulWidth, ulWidth);
        std::memcpy(ucpOdd + f * ulWidth, ucpConvert + (2 * f + 1) * ulWidth, ulWidth);
    }
}

void clCoreMiniEngine::StopListening()
{
    if (!bListening)
        return;
    const AudioObjectPropertyAddress addrAlive = Address(kAudioDevicePropertyDeviceIsAlive);
    AudioObjectRemovePropertyListener(uDeviceId, &addrAlive, DeviceAliveCB, this);
    bListening = false;
}

OSStatus clCoreMiniEngine::DeviceAliveCB(AudioObjectID uObject, UInt32, const AudioObjectPropertyAddress *,
    void *pClientData)
{
    auto *pThis = static_cast<clCoreMiniEngine *>(pClientData);
    try
    {
        UInt32 uAlive = 1;
        const AudioObjectPropertyAddress addr = Address(kAudioDevicePropertyDeviceIsAlive);
        UInt32 uSize = sizeof(uAlive);
        if (AudioObjectGetPropertyData(uObject, &addr, 0, nullptr, &uSize, &uAlive) != kAudioHardwareNoError ||
            uAlive != 0)
            return 0;
        // Nothing drains the queues any more: writers waiting for room wake
        // and are refused, and the refusal names the device.
        pThis->bDeviceLost = true;
        pThis->PCMQueue.SetState(false);
        pThis->SDMQueue.SetState(false);
    }
    catch (const std::exception &x)
    {
        gLogFile.Add('#', (std::string("DeviceAliveCB(): ") + x.what()).c_str());
    }
    catch (...)
    {
        gLogFile.Add('#', "DeviceAliveCB(): unknown exception");
    }
    return 0;
}

bool clCoreMiniEngine::Pushed(bool bDone, const char *cpMethod)
{
    if (!bDone && bDeviceLost.load())
        XThrow<clXCoreMiniEngine>("clCoreMiniEngine", cpMethod, (DeviceName() + " was disconnected").c_str());
    return bDone;
}

clString clCoreMiniEngine::DeviceName() const
{
    const auto it = DeviceMap.find(clString(uDeviceId));
    return it != DeviceMap.end() ? it->second : clString("Audio device ") + clString(uDeviceId);
}

clString clCoreMiniEngine::DeviceFailure() const
{
    const AudioObjectPropertyAddress addr = Address(kAudioDevicePropertyFailure);
    CFStringRef s = nullptr;
    UInt32 uSize = sizeof(s);
    if (AudioObjectGetPropertyData(uDeviceId, &addr, 0, nullptr, &uSize, &s) != kAudioHardwareNoError)
        return clString();
    return StringFromCF(s);
}

void clCoreMiniEngine::CheckDevice(OSStatus iStatus, const char *cpMessage) const
{
    if (iStatus == kAudioHardwareNoError)
        return;
    clString strWords;
    if (iStatus == kAudioDevicePermissionsError)
        strWords = DeviceName() + " is in use by another program";
    else
    {
        strWords = DeviceFailure();
        if (strWords.IsEmpty() && iStatus == kAudioHardwareBadDeviceError)
            strWords = DeviceName() + " is not connected";
    }
    if (strWords.IsEmpty())
        throw clXCoreMiniEngine(cpMessage);
    // Standing in for a device that is gone: the person chose that one.
    if (!strMissingDevice.IsEmpty())
        strWords = strMissingDevice + " is not connected, and " + strWords;
    // "Class::Method(): " of the message, then what the person can act on.
    const std::string strMessage = cpMessage;
    const auto sizeEnd = strMessage.find(kMethodEnd);
    const std::string strPrefix =
        sizeEnd == std::string::npos ? std::string() : strMessage.substr(0, sizeEnd + std::strlen(kMethodEnd));
    throw clXCoreMiniEngine(strPrefix + strWords.c_str());
}
