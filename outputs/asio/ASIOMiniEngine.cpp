// The ASIO output up to the start of streaming: driver list, driver loading
// and initialisation, rate and format discovery, mode and rate.
#include "outputs/asio/ASIOMiniEngine.h"

#include <cstdio>
#include <cstring>

#include "base/LogFile.h"
#include "base/XmlElement.h"

namespace
{

// Candidates put to the driver one by one; a rate missing here is never offered. The ascending
// order carries over to RateList and FormatList. For DoP these are carrier rates, so 176400 stands
// for a 2822400 stream.
const unsigned int kPCMRates[] = {32000, 44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000, 256000,
    352800, 384000, 512000, 705600, 768000, 1024000, 1411200, 1536000};
// One-bit rates, asked for only while the driver itself runs in DSD; they enter the lists without
// a factor.
const unsigned int kDSDRates[] = {2048000, 2822400, 3072000, 4096000, 5644800, 6144000, 8192000, 11289600,
    12000000, 12288000, 16384000, 22579200, 24000000, 24576000, 32768000, 45158400, 49152000};

void Log(char cLevel, const clString &strText)
{
    gLogFile.Add(cLevel, strText.c_str());
}

// The io-format request of `future`: the type, the rest zero.
ASIOIoFormat IoFormat(int64_t llType)
{
    ASIOIoFormat fmt;
    std::memset(&fmt, 0, sizeof(fmt));
    fmt.FormatType = llType;
    return fmt;
}

// Marked as not returning, so code after a failed check may rely on the condition, as
// InitAudioBase does with pRecord.
[[noreturn]] void Fail(const char *cpMessage)
{
    throw clXASIOMiniEngine(cpMessage);
}

}   // namespace

// Without settings InitAudioBase keeps the caller's device name and period, and a driver that
// refuses init is no error.
clASIOMiniEngine::clASIOMiniEngine() : clASIOMiniEngine(nullptr)
{
}

clASIOMiniEngine::clASIOMiniEngine(clXmlElement *pSettingsP)
    : clMiniEngine(pSettingsP),
      bBuffersCreated(false),
      bStarted(false),
      bResetPending(false),
      bOutputReady(false),
      bUseMap(false),
      bCanPCM(true),
      bCanSDM(false),
      iPdmDiv(8),
      lPeriodTime(0),
      lInputChannels(0),
      lOutputChannels(0),
      lBufferSize(0),
      lInputLatency(0),
      lOutputLatency(0),
      iDriverCount(0),
      uSamplePosition(0),
      lTimebaseNumer(1),
      lTimebaseDenom(1),
      pDriver(nullptr),
      iLastPull(2),
      lChannelOffset(0),
      bLibHeld(false),
      bDriverReady(false)
{
    // Identity map: channel i goes to slot i until the settings say otherwise.
    for (int i = 0; i < CHANNEL_MAP_SIZE; i++)
    {
        iChannelMap[i] = i;
        bMapValid[i] = true;
    }
    // Table for turning the bit order of a byte round: bit i moves to bit 7 - i, so 0x01 gives
    // 0x80 and 0x13 gives 0xC8.
    for (int b = 0; b < 256; b++)
    {
        uint8_t r = 0;
        for (int bit = 0; bit < 8; bit++)
            if (b & (1 << bit))
                r |= static_cast<uint8_t>(0x80 >> bit);
        ucBitReverse[b] = r;
    }
    std::memset(&Callbacks, 0, sizeof(Callbacks));
    std::memset(&TimeInfoIn, 0, sizeof(TimeInfoIn));
    std::memset(&TimeInfoOut, 0, sizeof(TimeInfoOut));
}

clASIOMiniEngine::~clASIOMiniEngine()
{
    // An exception that leaves a destructor ends the program, so a failing Stop is swallowed and
    // the clean-up below still runs.
    try
    {
        clASIOMiniEngine::Stop();
    }
    catch (...)
    {
    }
    // A late callback must find no output rather than this one.
    clASIOMiniEngine *pThis = this;
    // Clears the global pointer only if it names this object, so destroying a listing instance
    // leaves a live output registered. The exchange overwrites its first argument on a mismatch,
    // hence the local copy of this.
    gASIOMiniEngine.compare_exchange_strong(pThis, nullptr);
    ReleaseDriver();
    pDriverRecords.reset();
    ChannelBuffer.Free();
    PullBuffer.Free();
}

// The driver object must go before its library, since its destructor is code in that library.
// Pointer and flags are reset on the way, so a second call does nothing.
void clASIOMiniEngine::ReleaseDriver()
{
    if (pDriver)
    {
        delete pDriver;
        pDriver = nullptr;
    }
    bDriverReady = false;
    // Only the reference this output took: a listing instance (the settings
    // dialog's) never unloads the library a live output uses.
    if (bLibHeld)
    {
        bLibHeld = false;
        if (AsioLibWrapper::IsLoaded())
            AsioLibWrapper::UnloadLib();
    }
}

// Asks for the list twice, first with a null buffer for the number of drivers, then to fill an
// array of that size. The old records are dropped first, so a failure leaves none behind.
void clASIOMiniEngine::DeviceLookup()
{
    pDriverRecords.reset();
    iDriverCount = 0;
    const int iDrvs = AsioLibWrapper::GetDriverList(nullptr, 0);
    if (iDrvs < 0)
        Fail("clASIOMiniEngine::DeviceLookup(): lDrvs < 0");
    Log(' ', clString("ASIO drivers: ") + clString(iDrvs));
    DeviceList.clear();
    DeviceMap.clear();
    // An empty driver folder is no failure of the look-up: it lists nothing.
    if (iDrvs == 0)
        return;
    pDriverRecords = std::make_unique<AsioDriverRecord[]>(iDrvs);
    // The count of the second call is the one that holds from here on; a negative one becomes 0,
    // which InitAudioBase reports as no device.
    iDriverCount = AsioLibWrapper::GetDriverList(pDriverRecords.get(), iDrvs);
    if (iDriverCount < 0)
        iDriverCount = 0;
    for (int i = 0; i < iDriverCount; i++)
    {
        const AsioDriverRecord &rec = pDriverRecords[i];
        // Such drivers are only left out of the lists shown to the user. Their records stay, so
        // InitAudioBase still finds one that is named exactly.
        if (std::strstr(rec.Name, "x86"))
            continue;
        DeviceList.emplace_back(rec.DisplayName);
        DeviceMap.emplace(clString(rec.Name), clString(rec.DisplayName));
        Log(' ', clString("Found ASIO driver: '") + rec.DisplayName + "' (" + clString(rec.Number) + "," + rec.Name +
            ")");
    }
}

// Starts by undoing an earlier initialisation, so one object can be moved to another device.
// Throws if no usable driver is found.
void clASIOMiniEngine::Initialize(const clString &strDeviceP, unsigned int uChannelsP, int iPeriodP)
{
    Uninitialize();
    clMiniEngine::Initialize(strDeviceP, uChannelsP, iPeriodP);
    if (bDualWire)
    {
        Log('#', "Dual wire not supported for ASIO");
        // The flag is cleared first, so that SetChannels runs with single wire in force.
        bDualWire = false;
        SetChannels(uChannelsP);
    }
    // The monotonic clock counts nanoseconds already.
    lTimebaseNumer = 1;
    lTimebaseDenom = 1;
    Log(' ', clString("Time base ") + clString(static_cast<long>(lTimebaseNumer)) + "/" +
        clString(static_cast<long>(lTimebaseDenom)));
    if (!pDriverRecords)
        DeviceLookup();
    // Holds only without settings: InitAudioBase replaces it with period_time, or with 0 when the
    // settings lack that attribute.
    lPeriodTime = iPeriodP;
    InitAudioBase(strDeviceP);
}

// Settles the device name, loads the library, creates and initialises the driver, then asks for
// its formats and rates. A failure throws midway and leaves what was already taken to
// ReleaseDriver, which Uninitialize and the destructor call.
void clASIOMiniEngine::InitAudioBase(const clString &strDeviceP)
{
    clString strName = strDeviceP;
    lChannelOffset = 0;
    // Set back here because the object may carry the map of an earlier initialisation.
    for (int i = 0; i < CHANNEL_MAP_SIZE; i++)
        iChannelMap[i] = i;
    // Without any driver there is nothing to initialise: that is a failure,
    // not an output without a device.
    if (!pDriverRecords || iDriverCount < 1)
        Fail("clASIOMiniEngine::InitAudioBase(): device not found");
    // No name given: the first entry of DeviceMap serves as the default, and a device named in the
    // settings still overrides it.
    if (strName.IsEmpty() && !DeviceMap.empty())
        strName = DeviceMap.begin()->first;
    if (pSettings)
    {
        clString *pValue = nullptr;
        if (pSettings->GetAttribute(&pValue, "device") && !pValue->IsEmpty())
            strName = *pValue;
        if (pSettings->GetAttribute(&pValue, "channel_offset") && !pValue->IsEmpty())
            lChannelOffset = pValue->ToInt();
        if (pSettings->GetAttribute(&pValue, "use_map") && pValue->ToInt() != 0)
            bUseMap = true;
        if (pSettings->GetAttribute(&pValue, "pdm_div"))
        {
            // The unit of the driver's DSD buffer size: 8 when it counts bits, 1 when it counts
            // bytes. Any other value falls back to 8 with a log entry.
            const long lDiv = pValue->ToInt();
            if (lDiv == 1 || lDiv == 8)
                iPdmDiv = static_cast<int32_t>(lDiv);
            else
            {
                iPdmDiv = 8;
                Log('#', "clASIOMiniEngine::InitAudioBase(): invalid value for pdm_div");
            }
        }
        // There may be several channel elements. One with src 0 and dst 2 sends channel 0 to slot
        // 2; a src outside the map is ignored, and of two with the same src the later one wins.
        auto range = pSettings->mapElements.equal_range(clString("channel"));
        for (auto it = range.first; it != range.second; ++it)
        {
            const long lSrc = it->second->GetAttribute("src").ToInt();
            const long lDst = it->second->GetAttribute("dst").ToInt();
            if (lSrc >= 0 && lSrc < CHANNEL_MAP_SIZE)
                iChannelMap[lSrc] = static_cast<int32_t>(lDst);
        }
        if (pSettings->GetAttribute(&pValue, "period_time"))
        {
            lPeriodTime = pValue->ToInt();
            Log(' ', "Period time set");
        }
        else
        {
            lPeriodTime = 0;
            Log(' ', "Period time not set, using default");
        }
    }
    // The match is on the exact internal name, not on the display name.
    const AsioDriverRecord *pRecord = nullptr;
    for (int i = 0; i < iDriverCount && !pRecord; i++)
        if (std::strcmp(pDriverRecords[i].Name, strName.c_str()) == 0)
            pRecord = &pDriverRecords[i];
    if (!pRecord)
        Fail("clASIOMiniEngine::InitAudioBase(): device not found");
    std::string strWhy;
    if (!AsioLibWrapper::LoadLib(*pRecord, &strWhy))
        Fail((std::string("clASIOMiniEngine::InitAudioBase(): The ASIO driver \"") + pRecord->DisplayName +
              "\" cannot be loaded: " + strWhy)
                 .c_str());
    // Set as soon as the library is loaded, so that a failure in the steps below still gets it
    // unloaded.
    bLibHeld = true;
    void *pNew = nullptr;
    if (AsioLibWrapper::CreateInstance(pRecord->Number, &pNew) != 0 || !pNew)
        Fail("clASIOMiniEngine::InitAudioBase(): AsioLibWrapper::CreateInstance()");
    // From here on this object owns the driver; ReleaseDriver deletes it.
    pDriver = static_cast<IASIO *>(pNew);
    Log(' ', clString("Loaded ASIO driver: ") + strName + " (" + pRecord->DisplayName + ")");
    if (!pDriver->init(nullptr))
    {
        // With settings the output is meant to play, so a refusal is fatal. Without them the call
        // returns normally with bDriverReady false, after which DiscoverRates returns 0 and
        // SetSampleRate and ControlPanel throw.
        if (pSettings)
            Fail("clASIOMiniEngine::InitAudioBase(): ASIOInit()");
        return;
    }
    bDriverReady = true;
    // future() reports success as ASE_SUCCESS, not as ASE_OK, which the other driver calls return;
    // a comparison with ASE_OK would read a yes as a no.
    ASIOIoFormat fmt = IoFormat(kASIODSDFormat);
    if (pDriver->future(kAsioCanDoIoFormat, &fmt) == ASE_SUCCESS)
    {
        bCanSDM = true;
        Log(' ', "ASIO device supports DSD");
        fmt = IoFormat(kASIOPCMFormat);
        // PCM is questioned only if the driver knows DSD. One that refuses the DSD request keeps
        // the bCanPCM it had, true from the constructor.
        bCanPCM = (pDriver->future(kAsioCanDoIoFormat, &fmt) == ASE_SUCCESS);
        if (bCanPCM)
            Log(' ', "ASIO device supports PCM");
    }
    else
        bCanSDM = false;
    // The type is only a starting value; the driver overwrites it with its current format. If it
    // does not answer, bSDM stays as it was.
    fmt = IoFormat(kASIOPCMFormat);
    if (pDriver->future(kAsioGetIoFormat, &fmt) == ASE_SUCCESS)
    {
        if (fmt.FormatType == kASIODSDFormat)
        {
            bSDM = true;
            Log(' ', "ASIO default format is DSD");
        }
        else
        {
            bSDM = false;
            Log(' ', "ASIO default format is PCM");
            bCanPCM = true;
        }
    }
    // A driver without rates could only be refused rate by rate later, in
    // words that hide whose fault it is.
    if (DiscoverRates() == 0)
        Fail((std::string("clASIOMiniEngine::InitAudioBase(): The ASIO driver \"") + pRecord->DisplayName +
              "\" offers no sampling rates")
                 .c_str());
}

// Fills RateList with stream rates and refreshes the channel counts, the channel names and
// uDevBits. Returns the number of rates, or 0 without a ready driver, in which case the old list
// stays.
long clASIOMiniEngine::DiscoverRates()
{
    const bool bDSDTable = IsNativeSDM();
    // A DoP word carries 16 stream bits per channel, so a driver rate of 176400 is listed as
    // 2822400. The log shows the driver's rate.
    const unsigned int uFactor = IsDoP() ? 16 : 1;
    if (!pDriver || !bDriverReady)
        return 0;
    RateList.clear();
    const unsigned int *puRates = bDSDTable ? kDSDRates : kPCMRates;
    const size_t sizeRates = bDSDTable ? std::size(kDSDRates) : std::size(kPCMRates);
    for (size_t i = 0; i < sizeRates; i++)
    {
        if (pDriver->canSampleRate(static_cast<double>(puRates[i])) == ASE_OK)
        {
            RateList.push_back(static_cast<int>(puRates[i] * uFactor));
            Log(' ', clString("Rate available: ") + clString(puRates[i]));
        }
    }
    if (RateList.empty())
        Log('!', "ASIO: no sampling rates available");
    if (pDriver->getChannels(&lInputChannels, &lOutputChannels) != ASE_OK)
        Fail("clASIOMiniEngine::DiscoverRates(): ASIOGetChannels()");
    Log(' ', clString("Default ASIO channels: ") + clString(lInputChannels) + " in / " + clString(lOutputChannels) +
        " out");
    // The count sizes an array next, and a negative one would turn into a huge size.
    if (lOutputChannels < 0)
        lOutputChannels = 0;
    // Called for its side effects, the names and uDevBits; the channel records themselves are
    // dropped right after.
    ReadOutputChannels("clASIOMiniEngine::DiscoverRates(): ASIOGetChannelInfo()", "Default output channel ", true);
    pChannelInfos.reset();
    return static_cast<long>(RateList.size());
}

// Leaves pChannelInfos filled for the caller, one record per output channel. A single channel that
// cannot be read fails the whole call with cpError.
void clASIOMiniEngine::ReadOutputChannels(const char *cpError, const char *cpLogPrefix, bool bLogType)
{
    pChannelInfos = std::make_unique<ASIOChannelInfo[]>(lOutputChannels);
    ChannelNames.clear();
    for (long k = 0; k < lOutputChannels; k++)
    {
        ASIOChannelInfo &info = pChannelInfos[k];
        std::memset(&info, 0, sizeof(info));
        // The driver reads channel and isInput to know which record is wanted, so both must be set
        // after the memset and before the call.
        info.channel = k;
        info.isInput = 0;
        if (pDriver->getChannelInfo(&info) != ASE_OK)
            Fail(cpError);
        // The name is a fixed array filled by the driver; ending it here keeps a name without a
        // terminator from being read past the array.
        info.name[sizeof(info.name) - 1] = '\0';
        ChannelNames.emplace_back(info.name);
        Log(' ', clString(cpLogPrefix) + clString(k) + ": " + info.name);
        // The first channel's type stands for the whole device.
        if (bLogType && k == 0)
            LogSampleType(info.type);
    }
}

// Does more than log: it sets uDevBits, which DiscoverFormats later reports for PCM. An unknown
// type leaves the previous value in place.
void clASIOMiniEngine::LogSampleType(ASIOSampleType lType)
{
    if (IsNativeSDM())
    {
        const char *cpName = "unknown";
        switch (lType)
        {
        case ASIOSTDSDInt8LSB1:
            cpName = "LSB1";
            uDevBits = 1;
            break;
        case ASIOSTDSDInt8MSB1:
            cpName = "MSB1";
            uDevBits = 1;
            break;
        case ASIOSTDSDInt8NER8:
            cpName = "NER8";
            uDevBits = 8;
            break;
        default:
            break;
        }
        Log(' ', clString("ASIO DSD format ") + cpName);
        return;
    }
    // The useful bits count, not the size of the container: an 18-bit sample in a 32-bit item
    // gives 18. Float32 counts as 24, the width of its significand, and Float64 as 32, since it
    // holds a whole 32-bit source word.
    switch (lType)
    {
    case ASIOSTInt16MSB:
    case ASIOSTInt16LSB:
    case ASIOSTInt32MSB16:
    case ASIOSTInt32LSB16:
        uDevBits = 16;
        break;
    case ASIOSTInt32MSB18:
    case ASIOSTInt32LSB18:
        uDevBits = 18;
        break;
    case ASIOSTInt32MSB20:
    case ASIOSTInt32LSB20:
        uDevBits = 20;
        break;
    case ASIOSTInt24MSB:
    case ASIOSTInt24LSB:
    case ASIOSTInt32MSB24:
    case ASIOSTInt32LSB24:
    case ASIOSTFloat32MSB:
    case ASIOSTFloat32LSB:
        uDevBits = 24;
        break;
    case ASIOSTInt32MSB:
    case ASIOSTInt32LSB:
    case ASIOSTFloat64MSB:
    case ASIOSTFloat64LSB:
        uDevBits = 32;
        break;
    default:
        break;
    }
    Log(' ', clString("ASIO SampleFormat ") + clString(lType) + ", " + clString(uDevBits) + "-bit");
}

// A driver answers canSampleRate for the format it is in, so this switches it to PCM, then to DSD,
// probes the rates in each, and leaves it set to PCM.
void clASIOMiniEngine::DiscoverFormats()
{
    if (!pDriver || !bDriverReady)
        return;
    FormatList.clear();
    auto loop = [&](bool bDSD) {
        const unsigned int *puRates = bDSD ? kDSDRates : kPCMRates;
        const size_t sizeRates = bDSD ? std::size(kDSDRates) : std::size(kPCMRates);
        // DSD is one bit by nature; for PCM this is the width last found by LogSampleType.
        const unsigned int uBits = bDSD ? 1 : uDevBits;
        for (size_t i = 0; i < sizeRates; i++)
        {
            if (pDriver->canSampleRate(static_cast<double>(puRates[i])) != ASE_OK)
                continue;
            FormatList.push_back({bDSD, puRates[i], uBits, uChannels});
            Log(' ', clString(bDSD ? "ASIO DSD format available: " : "ASIO PCM format available: ") +
                clString(puRates[i]) + "/" + clString(uBits) + "/" + clString(uChannels));
        }
    };
    ASIOIoFormat fmt = IoFormat(kASIOPCMFormat);
    if (pDriver->future(kAsioSetIoFormat, &fmt) == ASE_SUCCESS)
        loop(false);
    fmt = IoFormat(kASIODSDFormat);
    if (pDriver->future(kAsioSetIoFormat, &fmt) == ASE_SUCCESS)
        loop(true);
    fmt = IoFormat(kASIOPCMFormat);
    pDriver->future(kAsioSetIoFormat, &fmt);
    // A driver that takes neither format request is probed as it stands and listed as PCM.
    if (FormatList.empty())
        loop(false);
}

// Returns the mode now in force, not whether the call succeeded: a refused SetSDM(true) gives
// false, a refused SetSDM(false) gives true. Callers must compare the result with what they asked
// for.
bool clASIOMiniEngine::SetSDM(bool bSDMP)
{
    if (bSDMP == bSDM)
        return bSDM;
    // DoP travels as PCM, so the driver's own format is left alone and this branch works without a
    // driver.
    if (iPackSDM == 1)
    {
        bSDM = bSDMP;
        // The DoP carrier and the stream rate part here: the queue holds
        // the stream rate, the driver runs at a sixteenth of it.
        if (uRate != 0)
            uDevRate = DriverRate(uRate);
    }
    else if (pDriver && bDriverReady)
    {
        ASIOIoFormat fmt = IoFormat(bSDMP ? kASIODSDFormat : kASIOPCMFormat);
        const bool bOk = (pDriver->future(kAsioSetIoFormat, &fmt) == ASE_SUCCESS);
        if (bSDMP)
        {
            bSDM = bOk;
            Log(' ', bOk ? "ASIO format set to DSD" : "ASIO failed to change format to DSD");
            if (iPdmDiv == 1)
                Log(' ', "ASIO DSD buffer size is in bytes");
            else if (iPdmDiv == 8)
                Log(' ', "ASIO DSD buffer size is in bits");
            else
                Log(' ', "ASIO DSD buffer size is invalid (BUG!)");
        }
        else
        {
            // A driver that refuses PCM is still in DSD, so the flag stays true.
            bSDM = !bOk;
            Log(' ', bOk ? "ASIO format set to PCM" : "ASIO failed to change format to PCM");
        }
    }
    else
        Fail("clASIOMiniEngine::SetSDM(): no driver");
    // The rates on offer depend on the mode. An empty list is only logged here, whereas
    // InitAudioBase treats it as a failure.
    DiscoverRates();
    return bSDM;
}

// Turns a stream rate into the rate the driver runs at, undoing the factor of DiscoverRates:
// 2822400 becomes 176400 with DoP and stays as it is otherwise.
unsigned int clASIOMiniEngine::DriverRate(unsigned int uStreamRate) const
{
    return IsDoP() ? uStreamRate / 16 : uStreamRate;
}

// The base class gets the stream rate, the driver the converted one. Needs a driver that has
// passed init, and throws if there is none or it refuses the rate.
void clASIOMiniEngine::SetSampleRate(unsigned int uRateP)
{
    clMiniEngine::SetSampleRate(uRateP);
    const unsigned int uDriverRate = DriverRate(uRateP);
    uDevRate = uDriverRate;
    if (!pDriver || !bDriverReady)
        Fail("clASIOMiniEngine::SetSampleRate(): no driver");
    if (pDriver->setSampleRate(static_cast<double>(uDriverRate)) != ASE_OK)
        Fail("clASIOMiniEngine::SetSampleRate(): ASIOSetSampleRate()");
}

// False means only that the driver has no panel; other errors throw. Both success codes are
// accepted.
bool clASIOMiniEngine::ControlPanel()
{
    if (!pDriver || !bDriverReady)
        Fail("clASIOMiniEngine::ControlPanel(): no driver");
    const ASIOError eResult = pDriver->controlPanel();
    if (eResult == ASE_NotPresent)
        return false;
    if (eResult != ASE_OK && eResult != ASE_SUCCESS)
        Fail((clString("clASIOMiniEngine::ControlPanel(): ASIOControlPanel(): error ") + clString(eResult)).c_str());
    return true;
}

// The base class goes first, then the stream rate is sent to the driver again, which also works
// out uDevRate anew. Throws without a ready driver.
void clASIOMiniEngine::Reinitialize()
{
    clMiniEngine::Reinitialize();
    SetSampleRate(uRate);
}

// Streaming must end before the driver object is deleted. Dropping the records makes the next
// Initialize look the drivers up afresh.
void clASIOMiniEngine::Uninitialize()
{
    Stop();
    ReleaseDriver();
    pDriverRecords.reset();
    iDriverCount = 0;
}

bool clASIOMiniEngine::IsResetPending()
{
    // Reading the flag does not clear it.
    return bResetPending;
}

bool clASIOMiniEngine::CanPCM()
{
    return bCanPCM;
}

bool clASIOMiniEngine::CanSDM()
{
    // With DoP the driver only sees PCM, so its own lack of DSD does not matter.
    return iPackSDM == 1 ? true : bCanSDM;
}

void clASIOMiniEngine::LogError(const char *cpWhere, const char *cpWhat)
{
    Log('#', clString(cpWhere) + ": " + cpWhat);
}
