// An ALSA PCM as a device: probing what it takes, its rate and formats, and
// the thread that plays it, one period of the IOProc at a time.
#include "platform/coreaudio/AlsaDevice.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "base/LogFile.h"
#include "base/RunningClock.h"
#include "platform/coreaudio/AlsaCalls.h"
#include "platform/coreaudio/AlsaFormats.h"
#include "platform/coreaudio/AlsaWords.h"

namespace
{

constexpr AudioObjectID kStreamBit = 0x80000000u;
// The rates tried one by one on the hardware parameters.
constexpr unsigned int kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};
// DoP rates: DSD64 to DSD512 of both families, as 16 DSD bits a word.
constexpr unsigned int kDoPRates[] = {176400, 192000, 352800, 384000, 705600, 768000, 1411200, 1536000};
constexpr unsigned int kMaxOfferedChannels = 8;
constexpr unsigned int kRingPeriods = 4;
// DSD silence: an idle pattern with as many ones as zeros.
constexpr unsigned char kDSDSilence = 0x69;
// A device that takes nothing for this long while playing is given up: well
// before a writer blocked on the full queue gives up, so that the failure
// names the device.
constexpr uint64_t kStallNs = 5000000000ull;
constexpr uint64_t kResumeNs = 10000000000ull;
// A write that fails again right after its recovery is refused (a sound
// server that died leaves its PCM failing every write at once): retried at
// this pace, and given up once nothing was taken for kRefusedNs.
constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr uint64_t kRefusedNs = 2000000000ull;
// A write waits for room in slices this long: a give-back asked meanwhile
// (a listener's move) is served soon, not at the next period.
constexpr int kWaitSliceMs = 4;
// What a give-back leaves in the ring: the device may have fetched that
// much of it already.
constexpr double kGiveBackKeepSeconds = 0.003;

// The properties whose answer comes from what the PCM takes.
bool NeedsProbe(AudioObjectPropertySelector uSelector)
{
    switch (uSelector)
    {
    case kAudioDevicePropertyAvailableNominalSampleRates:
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyAvailablePhysicalFormats:
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyPhysicalFormat:
        return true;
    default:
        return false;
    }
}

uint64_t NowNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void Log(char cLevel, const std::string &str)
{
    gLogFile.Add(cLevel, str.c_str());
}

OSStatus StatusOfOpen(int iError)
{
    switch (-iError)
    {
    case EBUSY:
        return kAudioDevicePermissionsError;
    case ENODEV:
    case ENOENT:
    case ENXIO:
        return kAudioHardwareBadDeviceError;
    default:
        return kAudioHardwareUnspecifiedError;
    }
}

// A period of about 23 ms at 44.1 kHz, as long in time at higher rates.
unsigned long DefaultPeriod(double dRate)
{
    const unsigned long ulFactor = std::max(1ul, static_cast<unsigned long>(dRate / 44100.0));
    return 1024ul * ulFactor;
}

// The channel counts offered for a range: a fixed count as it is; a wide
// range (a sound server takes any) from its lowest up to eight, so that the
// output finds one that fits its stream instead of spreading it wider.
std::vector<unsigned int> Counts(unsigned int uMin, unsigned int uMax)
{
    const unsigned int uLow = std::max(uMin, 1u);
    const unsigned int uHigh = std::max(uLow, std::min(uMax, kMaxOfferedChannels));
    std::vector<unsigned int> v;
    for (unsigned int c = uLow; c <= uHigh; c++)
        v.push_back(c);
    return v;
}

struct stFormatRange
{
    snd_pcm_format_t eFormat;
    unsigned int uMin;
    unsigned int uMax;
};

struct stDSDOption
{
    snd_pcm_format_t eFormat;
    unsigned int uRate;
    unsigned int uMin;
    unsigned int uMax;
};

}   // namespace

clAlsaDevice::clAlsaDevice(AudioObjectID uIdP, const stAlsaDeviceInfo &infoP) : uId(uIdP), Info(infoP)
{
}

clAlsaDevice::~clAlsaDevice()
{
    bStopReq = true;
    if (thrIO.joinable())
        thrIO.join();
}

int clAlsaDevice::OpenMode() const
{
    // A sound server converts for its clients; anything else gets the
    // words as they are, or is refused.
    return Info.eKind == eAlsaKind::Shared
        ? 0
        : SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT;
}

int clAlsaDevice::Open(snd_pcm_t **ppPcm)
{
    clAlsaWords words;
    const int iOpen = AlsaCalls().open(ppPcm, Info.strPcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK | OpenMode());
    std::string strWhy;
    if (iOpen < 0)
    {
        *ppPcm = nullptr;
        const std::string strReason = words.Reason(iOpen);
        Log('!', "ALSA: cannot open " + Info.strPcm + ": " + strReason);
        if (iOpen == -EBUSY)
            strWhy.clear();
        else if (Info.strPcm == "default")
            strWhy = "ALSA's default device cannot be opened: " + strReason;
        else if (strReason == "Unknown PCM " + Info.strPcm)
            strWhy = "ALSA has no PCM named " + Info.strPcm;
        else if (Info.eKind == eAlsaKind::Hardware && StatusOfOpen(iOpen) == kAudioHardwareBadDeviceError)
            strWhy.clear();
        else
            strWhy = Info.strName + " cannot be opened: " + strReason;
    }
    std::lock_guard<std::mutex> lock(mtxState);
    strFailure = strWhy;
    return iOpen;
}

bool clAlsaDevice::Opens()
{
    const OSStatus iStatus = Probe();
    return iStatus == kAudioHardwareNoError || iStatus == kAudioDevicePermissionsError;
}

std::string clAlsaDevice::Failure()
{
    std::lock_guard<std::mutex> lock(mtxState);
    return strFailure;
}

OSStatus clAlsaDevice::Probe()
{
    auto Probed = [this] {
        std::lock_guard<std::mutex> lock(mtxState);
        return bProbed;
    };
    if (Probed())
        return kAudioHardwareNoError;
    // One probe of the PCM at a time; the properties it does not need (the
    // name, whether it is alive) answer meanwhile.
    std::lock_guard<std::mutex> lockProbe(mtxProbe);
    if (Probed())
        return kAudioHardwareNoError;
    const stAlsaCalls &calls = AlsaCalls();
    snd_pcm_t *pProbe = nullptr;
    const int iOpen = Open(&pProbe);
    if (iOpen < 0)
        return StatusOfOpen(iOpen);
    snd_pcm_hw_params_t *pAny;
    snd_pcm_hw_params_t *pTry;
    snd_pcm_hw_params_alloca(&pAny);
    snd_pcm_hw_params_alloca(&pTry);
    std::map<unsigned int, std::vector<stFormatRange>> mapPCM;
    std::map<unsigned int, stDSDOption> mapDSD;
    if (snd_pcm_hw_params_any(pProbe, pAny) >= 0)
    {
        if (OpenMode() != 0)
            snd_pcm_hw_params_set_rate_resample(pProbe, pAny, 0);
        for (snd_pcm_format_t eFormat : AlsaPCMFormats())
        {
            snd_pcm_hw_params_copy(pTry, pAny);
            unsigned int uMin = 0, uMax = 0;
            if (calls.set_format(pProbe, pTry, eFormat) < 0 || calls.get_channels_min(pTry, &uMin) < 0 ||
                calls.get_channels_max(pTry, &uMax) < 0)
                continue;
            for (unsigned int uRate : kRates)
                if (calls.test_rate(pProbe, pTry, uRate, 0) == 0)
                    mapPCM[uRate].push_back({eFormat, uMin, uMax});
        }
        for (snd_pcm_format_t eFormat : AlsaDSDFormats())
        {
            snd_pcm_hw_params_copy(pTry, pAny);
            unsigned int uMin = 0, uMax = 0;
            if (calls.set_format(pProbe, pTry, eFormat) < 0 || calls.get_channels_min(pTry, &uMin) < 0 ||
                calls.get_channels_max(pTry, &uMax) < 0)
                continue;
            for (unsigned int uDoP : kDoPRates)
            {
                // 16 DSD bits a DoP word; the native frame holds 8 × bytes.
                const unsigned int uNative = uDoP * 2 / AlsaDSDBytes(eFormat);
                if (!mapDSD.count(uDoP) && calls.test_rate(pProbe, pTry, uNative, 0) == 0)
                    mapDSD[uDoP] = {eFormat, uNative, uMin, uMax};
            }
        }
    }
    snd_pcm_close(pProbe);

    std::set<unsigned int> setRates;
    for (const auto &[uRate, v] : mapPCM)
        setRates.insert(uRate);
    for (const auto &[uRate, d] : mapDSD)
        setRates.insert(uRate);
    const bool bExclusive = Info.eKind == eAlsaKind::Hardware;
    std::vector<AudioValueRange> vRatesFound;
    std::vector<stAlsaRecord> vRecordsFound;
    for (unsigned int uRate : setRates)
    {
        const double dR = uRate;
        vRatesFound.push_back({dR, dR});
        const auto itPCM = mapPCM.find(uRate);
        const auto itDSD = mapDSD.find(uRate);
        const stDSDOption *pDSD = itDSD != mapDSD.end() ? &itDSD->second : nullptr;
        std::set<unsigned int> setCounts;
        if (itPCM != mapPCM.end())
            for (const auto &r : itPCM->second)
                for (unsigned int c : Counts(r.uMin, r.uMax))
                    setCounts.insert(c);
        else if (pDSD)
            for (unsigned int c : Counts(pDSD->uMin, pDSD->uMax))
                setCounts.insert(c);
        for (unsigned int uCh : setCounts)
        {
            const bool bDSDHere = pDSD && uCh >= pDSD->uMin && uCh <= pDSD->uMax;
            auto Add = [&](snd_pcm_format_t eFormat, bool bCarriesDoP) {
                stAlsaRecord rec{};
                rec.Virtual.mFormat = AlsaVirtualFormat(eFormat, dR, uCh);
                rec.Virtual.mSampleRateRange = {dR, dR};
                rec.Physical.mFormat = AlsaPhysicalFormat(eFormat, dR, uCh, bExclusive);
                rec.Physical.mSampleRateRange = {dR, dR};
                rec.ePCM = eFormat;
                rec.eDSD = bCarriesDoP ? pDSD->eFormat : SND_PCM_FORMAT_UNKNOWN;
                rec.uDSDRate = bCarriesDoP ? pDSD->uRate : 0;
                vRecordsFound.push_back(rec);
            };
            if (itPCM == mapPCM.end())
            {
                if (bDSDHere)
                    Add(SND_PCM_FORMAT_UNKNOWN, true);
                continue;
            }
            for (const auto &r : itPCM->second)
                if (uCh >= r.uMin && uCh <= r.uMax)
                {
                    // DoP needs 24 bits of integer word: marker and two DSD bytes.
                    const bool bDoPWord = r.eFormat != SND_PCM_FORMAT_S16_LE && r.eFormat != SND_PCM_FORMAT_FLOAT_LE;
                    Add(r.eFormat, bDSDHere && bDoPWord);
                }
        }
    }
    Log(' ', "ALSA: " + Info.strPcm + " takes " + std::to_string(vRatesFound.size()) + " rates, " +
            std::to_string(vRecordsFound.size()) + " formats" + (mapDSD.empty() ? "" : ", DSD natively"));
    std::lock_guard<std::mutex> lock(mtxState);
    vRates = std::move(vRatesFound);
    vRecords = std::move(vRecordsFound);
    bProbed = true;
    if (!vRecords.empty())
    {
        Virtual = vRecords.front().Virtual.mFormat;
        Physical = vRecords.front().Physical.mFormat;
        dRate = Virtual.mSampleRate;
    }
    return kAudioHardwareNoError;
}

OSStatus clAlsaDevice::Read(const AudioObjectPropertyAddress &addr, bool bStream, stAudioValue &value)
{
    if (!NeedsProbe(addr.mSelector))
    {
        std::lock_guard<std::mutex> lock(mtxState);
        return ReadKnownLocked(addr, bStream, value) ? kAudioHardwareNoError : kAudioHardwareUnknownPropertyError;
    }
    if (const OSStatus iStatus = Probe(); iStatus != kAudioHardwareNoError)
        return iStatus;
    std::lock_guard<std::mutex> lock(mtxState);
    std::vector<AudioStreamRangedDescription> vList;
    switch (addr.mSelector)
    {
    case kAudioDevicePropertyAvailableNominalSampleRates:
        SetList(value, vRates);
        return kAudioHardwareNoError;
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyAvailablePhysicalFormats:
        for (const auto &r : vRecords)
            vList.push_back(addr.mSelector == kAudioStreamPropertyAvailableVirtualFormats ? r.Virtual : r.Physical);
        SetList(value, vList);
        return kAudioHardwareNoError;
    case kAudioDevicePropertyNominalSampleRate:
        SetSingle(value, dRate);
        return kAudioHardwareNoError;
    case kAudioStreamPropertyVirtualFormat:
        SetSingle(value, Virtual);
        return kAudioHardwareNoError;
    case kAudioStreamPropertyPhysicalFormat:
        SetSingle(value, Physical);
        return kAudioHardwareNoError;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

bool clAlsaDevice::ReadKnownLocked(const AudioObjectPropertyAddress &addr, bool bStream, stAudioValue &value)
{
    switch (addr.mSelector)
    {
    case kAudioObjectPropertyName:
        SetText(value, bStream ? Info.strName + " output" : Info.strName);
        return true;
    case kAudioObjectPropertyManufacturer:
        SetText(value, "ALSA");
        return true;
    case kAudioObjectPropertyModelName:
        SetText(value, Info.strModel);
        return true;
    case kAudioStreamPropertyDirection:
        // A device has no direction: asked of it, the property is unknown.
        if (!bStream)
            return false;
        SetSingle(value, UInt32(0));
        return true;
    case kAudioDevicePropertyStreams:
        SetList(value, std::vector<AudioObjectID>{uId | kStreamBit});
        return true;
    case kAudioDevicePropertyDeviceIsAlive:
        SetSingle(value, UInt32(bAlive.load() ? 1 : 0));
        return true;
    case kAudioDevicePropertyDeviceUID:
        SetText(value, Info.strPcm);
        return true;
    case kAudioDevicePropertyFailure:
        SetText(value, strFailure);
        return true;
    case kAudioDevicePropertySafetyOffset:
    {
        std::lock_guard<std::mutex> lockClock(mtxClock);
        SetSingle(value, UInt32(bClockSet ? static_cast<UInt32>(dHeldForGood) : 0));
        return true;
    }
    case kAudioDevicePropertyBufferFrameSize:
        SetSingle(value, UInt32(ulRunPeriod && thrIO.joinable()   ? ulRunPeriod
                          : ulPeriodFrames                        ? ulPeriodFrames
                                                                  : DefaultPeriod(dRate > 0 ? dRate : 44100.0)));
        return true;
    default:
        return false;
    }
}

OSStatus clAlsaDevice::Write(const AudioObjectPropertyAddress &addr, bool, UInt32 uSize, const void *pData)
{
    if (NeedsProbe(addr.mSelector))
        if (const OSStatus iStatus = Probe(); iStatus != kAudioHardwareNoError)
            return iStatus;
    std::lock_guard<std::mutex> lock(mtxState);
    const bool bRunning = AnyStarted() || pStarting != nullptr;
    switch (addr.mSelector)
    {
    case kAudioDevicePropertyNominalSampleRate:
    {
        double dNew;
        if (uSize != sizeof(dNew))
            return kAudioHardwareBadPropertySizeError;
        // Rate, formats and period change only between runs.
        if (bRunning)
            return kAudioHardwareIllegalOperationError;
        std::memcpy(&dNew, pData, sizeof(dNew));
        if (std::none_of(vRates.begin(), vRates.end(), [&](const AudioValueRange &r) { return r.mMinimum == dNew; }))
            return kAudioDeviceUnsupportedFormatError;
        dRate = dNew;
        return kAudioHardwareNoError;
    }
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyPhysicalFormat:
    {
        AudioStreamBasicDescription f;
        if (uSize != sizeof(f))
            return kAudioHardwareBadPropertySizeError;
        if (bRunning)
            return kAudioHardwareIllegalOperationError;
        std::memcpy(&f, pData, sizeof(f));
        const bool bVirtual = addr.mSelector == kAudioStreamPropertyVirtualFormat;
        if (std::none_of(vRecords.begin(), vRecords.end(), [&](const stAlsaRecord &r) {
                return SameFormat(bVirtual ? r.Virtual.mFormat : r.Physical.mFormat, f);
            }))
            return kAudioDeviceUnsupportedFormatError;
        (bVirtual ? Virtual : Physical) = f;
        dRate = f.mSampleRate;
        return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyGiveBack:
    {
        UInt32 uMost;
        if (uSize != sizeof(uMost))
            return kAudioHardwareBadPropertySizeError;
        std::memcpy(&uMost, pData, sizeof(uMost));
        // Served by the thread that writes the ring, at its next turn.
        if (bRunning)
            ulGiveBack = uMost;
        return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyBufferFrameSize:
    {
        UInt32 uFrames;
        if (uSize != sizeof(uFrames))
            return kAudioHardwareBadPropertySizeError;
        if (bRunning)
            return kAudioHardwareIllegalOperationError;
        std::memcpy(&uFrames, pData, sizeof(uFrames));
        if (uFrames < 16 || uFrames > (1u << 20))
            return kAudioHardwareIllegalOperationError;
        ulPeriodFrames = uFrames;
        return kAudioHardwareNoError;
    }
    default:
        return kAudioHardwareIllegalOperationError;
    }
}

bool clAlsaDevice::IsStarted()
{
    std::lock_guard<std::mutex> lock(mtxState);
    return AnyStarted() || pStarting != nullptr;
}

int clAlsaDevice::Configure(snd_pcm_t *pPcm, snd_pcm_format_t eFormat, unsigned int uRate, unsigned int uChannels,
    unsigned long ulPeriod, unsigned long &ulPeriodSet, unsigned long &ulBufferSet)
{
    snd_pcm_hw_params_t *pHw;
    snd_pcm_hw_params_alloca(&pHw);
    int iErr = snd_pcm_hw_params_any(pPcm, pHw);
    if (iErr >= 0 && OpenMode() != 0)
        iErr = snd_pcm_hw_params_set_rate_resample(pPcm, pHw, 0);
    if (iErr >= 0)
        iErr = snd_pcm_hw_params_set_access(pPcm, pHw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (iErr >= 0)
        iErr = AlsaCalls().set_format(pPcm, pHw, eFormat);
    if (iErr >= 0)
        iErr = snd_pcm_hw_params_set_channels(pPcm, pHw, uChannels);
    if (iErr >= 0)
        iErr = snd_pcm_hw_params_set_rate(pPcm, pHw, uRate, 0);
    snd_pcm_uframes_t ulP = ulPeriod, ulB = ulPeriod * kRingPeriods;
    int iDir = 0;
    if (iErr >= 0)
        iErr = snd_pcm_hw_params_set_period_size_near(pPcm, pHw, &ulP, &iDir);
    if (iErr >= 0)
        iErr = snd_pcm_hw_params_set_buffer_size_near(pPcm, pHw, &ulB);
    if (iErr >= 0)
        iErr = snd_pcm_hw_params(pPcm, pHw);
    if (iErr < 0)
        return iErr;
    snd_pcm_hw_params_get_period_size(pHw, &ulP, &iDir);
    snd_pcm_hw_params_get_buffer_size(pHw, &ulB);
    ulPeriodSet = ulP;
    ulBufferSet = ulB;
    snd_pcm_sw_params_t *pSw;
    snd_pcm_sw_params_alloca(&pSw);
    if (snd_pcm_sw_params_current(pPcm, pSw) >= 0)
    {
        snd_pcm_sw_params_set_avail_min(pPcm, pSw, ulP);
        snd_pcm_sw_params_set_start_threshold(pPcm, pSw, ulB);
        snd_pcm_sw_params(pPcm, pSw);
    }
    return 0;
}

OSStatus clAlsaDevice::Start(AudioDeviceIOProcID pID)
{
    std::unique_lock<std::mutex> lock(mtxState);
    stAudioIOProc *pProc = FindProc(pID);
    if (pProc == nullptr)
        return kAudioHardwareBadObjectError;
    if (pProc->bStarted)
        return kAudioHardwareNoError;
    if (AnyStarted())
    {
        pProc->bStarted = true;
        return kAudioHardwareNoError;
    }
    // Another start opens the device now.
    if (pStarting != nullptr)
        return kAudioHardwareIllegalOperationError;
    // The PCM is probed, opened and set up without the lock: the device's
    // other properties (its name, whether it is alive) answer meanwhile,
    // while its rate and formats stay as they are.
    pStarting = pID;
    bStartCancelled = false;
    struct stStarted
    {
        clAlsaDevice &Dev;
        std::unique_lock<std::mutex> &Lock;
        ~stStarted()
        {
            if (!Lock.owns_lock())
                Lock.lock();
            Dev.pStarting = nullptr;
        }
    } started{*this, lock};
    lock.unlock();
    if (const OSStatus iStatus = Probe(); iStatus != kAudioHardwareNoError)
        return iStatus;
    lock.lock();
    const stAlsaRecord *pRec = nullptr;
    for (const auto &r : vRecords)
        if (SameFormat(r.Virtual.mFormat, Virtual) && (!pRec || SameFormat(r.Physical.mFormat, Physical)))
        {
            pRec = &r;
            if (SameFormat(r.Physical.mFormat, Physical))
                break;
        }
    if (pRec == nullptr)
        return kAudioDeviceUnsupportedFormatError;
    const stAlsaRecord Rec = *pRec;
    const unsigned int uChannels = Virtual.mChannelsPerFrame;
    unsigned long ulPeriod = ulPeriodFrames ? ulPeriodFrames : DefaultPeriod(Virtual.mSampleRate);
    const double dRateNow = Virtual.mSampleRate;
    // A run that ended by itself (the device went away) is collected here.
    std::thread thrEnded = std::move(thrIO);
    lock.unlock();
    if (thrEnded.joinable())
        thrEnded.join();
    snd_pcm_t *pNew = nullptr;
    const int iOpen = Open(&pNew);
    if (iOpen < 0)
        return StatusOfOpen(iOpen);
    ulPeriod += ulPeriod % 2;   // whole native DSD words of two DoP frames
    unsigned long ulPeriodSet = 0, ulBufferSet = 0, ulRunPeriodNew;
    unsigned int uRate;
    int iErr;
    const bool bDSD = Rec.ePCM == SND_PCM_FORMAT_UNKNOWN;
    if (bDSD)
    {
        const unsigned int uBytes = AlsaDSDBytes(Rec.eDSD);
        uRate = Rec.uDSDRate;
        iErr = Configure(pNew, Rec.eDSD, uRate, uChannels, ulPeriod * 2 / uBytes, ulPeriodSet, ulBufferSet);
        ulRunPeriodNew = std::max(2ul, ulPeriodSet * uBytes / 2);
    }
    else
    {
        uRate = static_cast<unsigned int>(dRateNow);
        iErr = Configure(pNew, Rec.ePCM, uRate, uChannels, ulPeriod, ulPeriodSet, ulBufferSet);
        ulRunPeriodNew = ulPeriodSet + ulPeriodSet % 2;
    }
    const char *cpFormat = snd_pcm_format_name(bDSD ? Rec.eDSD : Rec.ePCM);
    if (iErr < 0)
    {
        Log('!', "ALSA: " + Info.strPcm + " refused " + cpFormat + ", " + std::to_string(uChannels) + " channels at " +
                std::to_string(uRate) + " Hz: " + snd_strerror(iErr));
        snd_pcm_close(pNew);
        return kAudioDeviceUnsupportedFormatError;
    }
    lock.lock();
    pProc = FindProc(pID);
    // Stopped, or its IOProc gone, while the device opened.
    if (pProc == nullptr || bStartCancelled)
    {
        lock.unlock();
        snd_pcm_close(pNew);
        return pProc == nullptr ? kAudioHardwareBadObjectError : kAudioHardwareNoError;
    }
    Log(' ', "ALSA: " + Info.strPcm + " playing " + cpFormat + ", " + std::to_string(uChannels) + " channels at " +
            std::to_string(uRate) + " Hz, period " + std::to_string(ulPeriodSet) + ", ring " +
            std::to_string(ulBufferSet) + " frames");
    pPcm = pNew;
    Run = Rec;
    bRunDSD = bDSD;
    uRunRate = uRate;
    ulRunPeriod = ulRunPeriodNew;
    ulRunBuffer = ulBufferSet;
    pProc->bStarted = true;
    bStopReq = false;
    bAlive = true;
    ulUnderrunsLogged = ulUnderruns.load();
    thrIO = std::thread([this] { ThreadBody(); });
    return kAudioHardwareNoError;
}

OSStatus clAlsaDevice::Stop(AudioDeviceIOProcID pID)
{
    std::unique_lock<std::mutex> lock(mtxState);
    if (thrIO.joinable() && thrIO.get_id() == std::this_thread::get_id())
        return kAudioHardwareIllegalOperationError;   // from inside the IOProc
    // A start still opening the device does not start it.
    if (pID != nullptr && pID == pStarting)
    {
        bStartCancelled = true;
        return kAudioHardwareNoError;
    }
    bool bLast = false;
    const OSStatus Status = MarkStopped(pID, bLast);
    if (Status != kAudioHardwareNoError || !bLast)
        return Status;
    bStopReq = true;
    // The thread plays out what was written (bounded), then closes the PCM.
    std::thread thr = std::move(thrIO);
    lock.unlock();
    if (thr.joinable())
        thr.join();
    return kAudioHardwareNoError;
}

void clAlsaDevice::LogUnderrun()
{
    const uint64_t ullNow = NowNs();
    if (ullLastUnderrunLog != 0 && ullNow - ullLastUnderrunLog < 1000000000ull)
        return;
    const unsigned long ulCount = ulUnderruns.load();
    Log('!', "ALSA: underrun on " + Info.strName + " (" + std::to_string(ulCount - ulUnderrunsLogged) +
            " since the last report, " + std::to_string(ulCount) + " in all)");
    ullLastUnderrunLog = ullNow;
    ulUnderrunsLogged = ulCount;
}

void clAlsaDevice::Lost(int iError)
{
    Log('#', "ALSA: " + Info.strPcm + ": " + snd_strerror(iError) + ": " + Info.strName + " is gone");
    bAlive = false;
    NotifyPropertyListeners(uId, kAudioDevicePropertyDeviceIsAlive);
}

bool clAlsaDevice::WriteAll(const unsigned char *ucpFrames, unsigned long ulFrames, unsigned int uFrameBytes)
{
    const stAlsaCalls &calls = AlsaCalls();
    // Time without progress, counted only while this thread ran: after the
    // player was stopped (Ctrl-Z) the ring is as full as it was left, and the
    // device takes again once the sound server's next cycle comes.
    clRunningClock clockStall;
    // Time of it spent waiting for a suspended device to resume: no refusal.
    uint64_t ullResuming = 0;
    // The call before failed and was recovered from.
    bool bRecovered = false;
    auto Stalled = [&]() {
        const uint64_t ullStalled = clockStall.Elapsed();
        if (clockStall.TakeGap())
            LogNotRunning(clockStall.Skipped());
        return ullStalled - std::min(ullStalled, ullResuming);
    };
    while (ulFrames > 0)
    {
        const snd_pcm_sframes_t lDone = calls.writei(pPcm, ucpFrames, ulFrames);
        if (lDone > 0)
        {
            ucpFrames += static_cast<size_t>(lDone) * uFrameBytes;
            ulFrames -= static_cast<unsigned long>(lDone);
            ullWritten += static_cast<uint64_t>(lDone);
            NoteDelay();
            clockStall.Restart();
            if (clockStall.TakeGap())
                LogNotRunning(clockStall.Skipped());
            ullResuming = 0;
            bRecovered = false;
            continue;
        }
        const int iErr = static_cast<int>(lDone);
        if (iErr == 0 || iErr == -EAGAIN)
        {
            // Bounded: a device that takes nothing for the ring's time (and a
            // second) on a stop is as gone as one that stalls while playing:
            // the rest never plays.
            const uint64_t ullLimit = bStopReq ? RingNs() + 1000000000ull : kStallNs;
            if (Stalled() > ullLimit)
            {
                Lost(-EIO);
                return false;
            }
            if (ulGiveBack.load() != 0)
            {
                ulFrames -= GiveBack(ulFrames);
                continue;
            }
            // A PCM whose wait fails at once would make this loop spin.
            if (snd_pcm_wait(pPcm, kWaitSliceMs) < 0)
                std::this_thread::sleep_for(kRetryPause);
            NoteDelay();
            continue;
        }
        if (bRecovered)
        {
            // Refused again: nothing is left to play out on a stop.
            if (bStopReq)
                return true;
            if (Stalled() > kRefusedNs)
            {
                Lost(iErr);
                return false;
            }
            std::this_thread::sleep_for(kRetryPause);
        }
        else if (iErr == -EPIPE)
        {
            ulUnderruns++;
            LogUnderrun();
        }
        bRecovered = true;
        if (iErr == -EPIPE)
        {
            if (snd_pcm_prepare(pPcm) < 0)
            {
                Lost(iErr);
                return false;
            }
            continue;
        }
        if (iErr == -ESTRPIPE)
        {
            Log(' ', "ALSA: " + Info.strName + " was suspended, resuming");
            clRunningClock clockResume;
            int iResume;
            while ((iResume = calls.resume(pPcm)) == -EAGAIN && clockResume.Elapsed() < kResumeNs && !bStopReq)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (iResume < 0 && snd_pcm_prepare(pPcm) < 0)
            {
                Lost(iResume);
                return false;
            }
            ullResuming += clockResume.Elapsed();
            continue;
        }
        if (iErr == -ENODEV || iErr == -EBADFD || iErr == -ENOTTY || snd_pcm_recover(pPcm, iErr, 1) < 0)
        {
            Lost(iErr);
            return false;
        }
    }
    return true;
}

void clAlsaDevice::LogNotRunning(uint64_t ullSkipped)
{
    Log(' ', "ALSA: the player did not run for a while (" + std::to_string(ullSkipped / 1000000ull) +
            " ms in all): " + Info.strName + " is given its time again");
}

uint64_t clAlsaDevice::RingNs() const
{
    return 1000000000ull * ulRunBuffer / std::max(1u, uRunRate);
}

OSStatus clAlsaDevice::CurrentTime(AudioTimeStamp &Time)
{
    const uint64_t ullNow = NowNs();
    std::lock_guard<std::mutex> lock(mtxClock);
    if (!bClockSet)
        return kAudioHardwareNotRunningError;
    double dPlayed = dPlayedAt;
    // Between two reads of the delay the device plays on at its rate, but
    // never past what had been written.
    if (bClockRuns && ullNow > ullClockNs)
        dPlayed = std::min(dWrittenAt, dPlayed + static_cast<double>(ullNow - ullClockNs) * 1e-9 * dClockRate);
    Time = AudioTimeStamp{dPlayed, ullNow, 1.0, 0, 0, 0};
    return kAudioHardwareNoError;
}

void clAlsaDevice::NoteDelay()
{
    // The ring counts native DSD frames once DoP goes out as DSD.
    const double dPerFrame = bRunDSD ? AlsaDSDBytes(Run.eDSD) / 2.0 : 1.0;
    const snd_pcm_state_t eState = snd_pcm_state(pPcm);
    snd_pcm_sframes_t lDelay = 0;
    const bool bRuns = eState == SND_PCM_STATE_RUNNING;
    if (bRuns && snd_pcm_delay(pPcm, &lDelay) < 0)
        return;
    // Not started yet: all that was written waits in the ring.
    if (!bRuns)
        lDelay = static_cast<snd_pcm_sframes_t>(ullWritten);
    const uint64_t ullPlayed = ullWritten - std::min<uint64_t>(ullWritten, static_cast<uint64_t>(std::max<long>(0, lDelay)));
    // What lies beyond the ring's rewindable part (a sound server's own
    // buffers) and what a give-back leaves in it is played come what may.
    // The pointer read anew first: a sound server may have taken more.
    const snd_pcm_sframes_t lAvail = bRunDSD ? -1 : snd_pcm_avail_update(pPcm);
    const snd_pcm_sframes_t lCan = lAvail < 0 ? 0 : snd_pcm_rewindable(pPcm);
    const auto lKeep = static_cast<snd_pcm_sframes_t>(kGiveBackKeepSeconds * uRunRate);
    const snd_pcm_sframes_t lFixed =
        std::min<snd_pcm_sframes_t>(std::max<snd_pcm_sframes_t>(0, lDelay), std::max<snd_pcm_sframes_t>(0, lDelay - std::max<snd_pcm_sframes_t>(0, lCan)) + lKeep);
    std::lock_guard<std::mutex> lock(mtxClock);
    dHeldForGood = static_cast<double>(lFixed) * dPerFrame;
    bClockSet = true;
    bClockRuns = bRuns;
    dPlayedAt = static_cast<double>(ullPlayed) * dPerFrame;
    dWrittenAt = static_cast<double>(ullWritten) * dPerFrame;
    dClockRate = uRunRate * dPerFrame;
    ullClockNs = NowNs();
}

unsigned long clAlsaDevice::GiveBack(unsigned long ulUnwritten)
{
    const unsigned long ulMost = ulGiveBack.exchange(0);
    // Native DSD has no fade to serve again.
    if (ulMost == 0 || bRunDSD)
        return 0;
    const unsigned long ulOfPeriod = std::min(ulUnwritten, ulMost);
    unsigned long ulRewound = 0;
    // The pointer read anew first: a sound server may have taken more.
    const snd_pcm_sframes_t lAvail = snd_pcm_avail_update(pPcm);
    const snd_pcm_sframes_t lCan = lAvail < 0 ? 0 : snd_pcm_rewindable(pPcm);
    const auto lKeep = static_cast<snd_pcm_sframes_t>(kGiveBackKeepSeconds * uRunRate);
    if (ulOfPeriod == ulUnwritten && lCan > lKeep)
    {
        const auto ulWant = std::min<unsigned long>(ulMost - ulOfPeriod, static_cast<unsigned long>(lCan - lKeep));
        const snd_pcm_sframes_t lDone = ulWant > 0 ? snd_pcm_rewind(pPcm, ulWant) : 0;
        if (lDone > 0)
            ulRewound = static_cast<unsigned long>(lDone);
    }
    ullWritten -= std::min<uint64_t>(ullWritten, ulRewound);
    dHanded -= static_cast<double>(ulOfPeriod + ulRewound);
    NoteDelay();
    return ulOfPeriod;
}

void clAlsaDevice::Drain()
{
    // snd_pcm_drain waits for a sound server that does not answer (a frozen
    // one) without end, whatever the open mode: the ring is watched instead,
    // for as long as it takes to play and a second more. A device whose ring
    // does not move for a second takes nothing any more. Both times run
    // only while this thread does: a player stopped meanwhile loses nothing.
    clRunningClock clockDrain;
    clRunningClock clockStill;
    snd_pcm_sframes_t lAvailSeen = -1;
    while (clockDrain.Elapsed() < RingNs() + 1000000000ull)
    {
        snd_pcm_sframes_t lDelay = 0;
        const snd_pcm_state_t eState = snd_pcm_state(pPcm);
        // Fewer frames than the start threshold were ever written: started
        // here, as a drain would.
        if (eState == SND_PCM_STATE_PREPARED && snd_pcm_delay(pPcm, &lDelay) == 0 && lDelay > 0)
            snd_pcm_start(pPcm);
        else if (eState != SND_PCM_STATE_RUNNING)
            break;
        const snd_pcm_sframes_t lAvail = snd_pcm_avail_update(pPcm);
        if (lAvail < 0)
            break;
        if (static_cast<unsigned long>(lAvail) >= ulRunBuffer)
        {
            // The ring is out; what the sound server holds beyond it plays
            // in its own time.
            if (snd_pcm_delay(pPcm, &lDelay) == 0 && lDelay > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(
                    std::min<uint64_t>(1000000ull * static_cast<uint64_t>(lDelay) / std::max(1u, uRunRate), 1000000ull)));
            break;
        }
        NoteDelay();
        if (lAvail != lAvailSeen)
        {
            lAvailSeen = lAvail;
            clockStill.Restart();
        }
        else if (clockStill.Elapsed() > 1000000000ull)
        {
            Lost(-EIO);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    snd_pcm_drop(pPcm);
}

bool clAlsaDevice::NeedsFill()
{
    // Only a device that plays by its own clock runs dry: it is kept going
    // with silence once less than one and a half periods are left in its
    // ring. One without a clock (a file PCM) and one not yet started never
    // run dry, so a late period is waited for instead. Any other state is
    // recovered from, or found gone, by the write.
    const snd_pcm_state_t eState = snd_pcm_state(pPcm);
    if (eState != SND_PCM_STATE_RUNNING)
        return eState != SND_PCM_STATE_PREPARED;
    const snd_pcm_sframes_t lAvail = snd_pcm_avail_update(pPcm);
    // The ring counts native DSD frames once DoP goes out as DSD.
    const unsigned long ulPeriod = bRunDSD ? ulRunPeriod * 2 / AlsaDSDBytes(Run.eDSD) : ulRunPeriod;
    return lAvail < 0 || static_cast<unsigned long>(lAvail) + ulPeriod * 3 / 2 >= ulRunBuffer;
}

void clAlsaDevice::ThreadBody()
{
    pthread_setname_np(pthread_self(), "vlt-alsa-out");
    AudioStreamBasicDescription format;
    {
        std::lock_guard<std::mutex> lock(mtxState);
        format = Virtual;
    }
    const unsigned int uChannels = format.mChannelsPerFrame;
    const unsigned int uWidth = uChannels ? format.mBytesPerFrame / uChannels : 0;
    const bool bAlignLow = Run.ePCM == SND_PCM_FORMAT_S24_LE;
    std::vector<unsigned char> vPeriod(static_cast<size_t>(ulRunPeriod) * format.mBytesPerFrame);
    std::vector<unsigned char> vNative;
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = uChannels;
    list.mBuffers[0].mDataByteSize = static_cast<UInt32>(vPeriod.size());
    list.mBuffers[0].mData = vPeriod.data();
    dHanded = 0.0;
    ullWritten = 0;
    bool bFirst = true;
    bool bGone = false;
    std::vector<stAudioIOProc> vRun;
    // A quarter period between asks for a late period: the device keeps a
    // ring of several.
    const auto ulIdleWait = std::chrono::microseconds(
        std::clamp<uint64_t>(250000ull * ulRunPeriod / std::max(1.0, format.mSampleRate), 1000, 10000));
    try
    {
        while (!bStopReq)
        {
            {
                std::lock_guard<std::mutex> lock(mtxState);
                vRun.clear();
                for (const auto &p : vProcs)
                    if (p->bStarted)
                        vRun.push_back(*p);
            }
            // Stopped between the loop's check and the copy: a period of
            // zeros now would break a DoP stream's markers before its end.
            if (vRun.empty())
                break;
            if (ulGiveBack.load() != 0)
                GiveBack(0);
            std::memset(vPeriod.data(), 0, vPeriod.size());
            AudioTimeStamp now{};
            if (CurrentTime(now) != kAudioHardwareNoError)
                now = AudioTimeStamp{0.0, NowNs(), 1.0, 0, 0, 0};
            const AudioTimeStamp output{dHanded, now.mHostTime, 1.0, 0, 0, 0};
            bool bData = false;
            bool bPadding = false;
            for (const auto &p : vRun)
            {
                const OSStatus iStatus = p.pProc(uId, &now, nullptr, &now, &list, &output, p.pClientData);
                bData = iStatus == 0 || bData;
                bPadding = iStatus == kAudioDeviceIOProcPadding || bPadding;
            }
            // A period the queue could not serve is silence the music does
            // not have: written only where the device would run dry without
            // it. Silence the output put there is passed over at once.
            if (!bData && !NeedsFill())
            {
                NoteDelay();
                if (!bPadding)
                    std::this_thread::sleep_for(ulIdleWait);
                continue;
            }
            dHanded += static_cast<double>(ulRunPeriod);
            // Whether the period is DoP matters for the first (the device may
            // take DSD natively) and for a native DSD run (it unpacks it);
            // DoP that goes out as PCM is not looked through again.
            const bool bDoP = Run.eDSD != SND_PCM_FORMAT_UNKNOWN && (bFirst || bRunDSD) &&
                AlsaIsDoP(vPeriod.data(), ulRunPeriod, uChannels, uWidth);
            if (bFirst && bDoP && !bRunDSD)
            {
                // The output carries DSD: the device takes it natively.
                const unsigned int uBytes = AlsaDSDBytes(Run.eDSD);
                unsigned long ulPeriodSet = 0, ulBufferSet = 0;
                snd_pcm_drop(pPcm);
                snd_pcm_hw_free(pPcm);
                const int iErr = Configure(pPcm, Run.eDSD, Run.uDSDRate, uChannels, ulRunPeriod * 2 / uBytes, ulPeriodSet,
                    ulBufferSet);
                if (iErr == 0)
                {
                    bRunDSD = true;
                    uRunRate = Run.uDSDRate;
                    ulRunBuffer = ulBufferSet;
                    Log(' ', std::string("ALSA: DoP recognised, ") + Info.strPcm + " playing " +
                            snd_pcm_format_name(Run.eDSD) + " at " + std::to_string(uRunRate) + " Hz");
                }
                else
                {
                    Log('!', "ALSA: " + Info.strPcm + " refused " + snd_pcm_format_name(Run.eDSD) + ": " +
                            snd_strerror(iErr) + "; DoP goes out as PCM");
                    snd_pcm_hw_free(pPcm);
                    Configure(pPcm, Run.ePCM, static_cast<unsigned int>(format.mSampleRate), uChannels, ulRunPeriod,
                        ulPeriodSet, ulBufferSet);
                }
            }
            else if (bFirst && !bDoP && bRunDSD)
                Log('!', "ALSA: " + Info.strName + " takes only DSD at this rate: PCM plays as silence");
            bFirst = false;
            bool bWritten;
            if (bRunDSD)
            {
                const unsigned int uBytes = AlsaDSDBytes(Run.eDSD);
                const unsigned long ulNative = ulRunPeriod * 2 / uBytes;
                vNative.resize(static_cast<size_t>(ulNative) * uChannels * uBytes);
                if (bDoP)
                    AlsaUnpackDoP(vNative.data(), vPeriod.data(), ulRunPeriod, uChannels, uWidth, Run.eDSD);
                else
                    std::memset(vNative.data(), kDSDSilence, vNative.size());
                bWritten = WriteAll(vNative.data(), ulNative, uChannels * uBytes);
            }
            else
            {
                if (bAlignLow)
                    AlsaAlignLow24(reinterpret_cast<int32_t *>(vPeriod.data()), ulRunPeriod * uChannels);
                bWritten = WriteAll(vPeriod.data(), ulRunPeriod, format.mBytesPerFrame);
            }
            if (!bWritten)
            {
                bGone = !bAlive.load();
                break;
            }
        }
        if (!bGone)
            Drain();
    }
    catch (const std::exception &x)
    {
        Log('#', std::string("ALSA device thread: ") + x.what());
    }
    catch (...)
    {
        Log('#', "ALSA device thread: unknown exception");
    }
    {
        std::lock_guard<std::mutex> lock(mtxClock);
        bClockSet = false;
    }
    snd_pcm_close(pPcm);
    pPcm = nullptr;
}
