// The CoreAudio output up to the start of the device: device listing and
// choice, the device's rates and formats, and saving and restoring the
// device's own settings.
#include "outputs/core/CoreMiniEngine.h"

#include <algorithm>
#include <memory>

#include "base/LogFile.h"
#include "base/XmlElement.h"

namespace
{

// Builds the selector, scope and element that each property call needs. The scope is global unless
// the caller names another, and the element is fixed to the master one, so no address made here
// reaches a single channel.
AudioObjectPropertyAddress Address(AudioObjectPropertySelector uSelector,
    AudioObjectPropertyScope uScope = kAudioObjectPropertyScopeGlobal)
{
    return {uSelector, uScope, kAudioObjectPropertyElementMaster};
}

// The hardware's status is not part of the message: the call names the failure.
void Check(OSStatus iStatus, const char *cpMessage)
{
    if (iStatus != kAudioHardwareNoError)
        throw clXCoreMiniEngine(cpMessage);
}

// Gives the size in bytes, not a count: callers divide it by the size of one record, so 12 bytes
// of 4-byte device identifiers make 3 devices. Throws with cpError when the query fails.
UInt32 PropertySize(AudioObjectID uObject, AudioObjectPropertySelector uSelector, const char *cpError)
{
    const AudioObjectPropertyAddress addr = Address(uSelector);
    UInt32 uSize = 0;
    Check(AudioObjectGetPropertyDataSize(uObject, &addr, 0, nullptr, &uSize), cpError);
    return uSize;
}

// A list of records whose size was read before; shortened to what came.
template <typename T>
std::vector<T> PropertyList(AudioObjectID uObject, AudioObjectPropertySelector uSelector, size_t sizeCount,
    const char *cpError)
{
    std::vector<T> v(sizeCount);
    const AudioObjectPropertyAddress addr = Address(uSelector);
    // uSize works both ways: it goes in as the room in the vector and comes back as the bytes
    // written.
    UInt32 uSize = static_cast<UInt32>(sizeCount * sizeof(T));
    Check(AudioObjectGetPropertyData(uObject, &addr, 0, nullptr, &uSize, v.data()), cpError);
    // The list can shrink between the size query and this read. With room for 5 identifiers and 16
    // bytes returned, 16 / 4 leaves 4 entries and no zeroed one at the end.
    v.resize(uSize / sizeof(T));
    return v;
}

// Hands the status back instead of throwing, so that each caller decides whether a missing
// property is fatal. T sets the size asked for, so it must be exactly the property's own type.
template <typename T>
OSStatus PropertyValue(AudioObjectID uObject, AudioObjectPropertySelector uSelector, T &tValue,
    AudioObjectPropertyScope uScope = kAudioObjectPropertyScopeGlobal)
{
    const AudioObjectPropertyAddress addr = Address(uSelector, uScope);
    UInt32 uSize = sizeof(T);
    return AudioObjectGetPropertyData(uObject, &addr, 0, nullptr, &uSize, &tValue);
}

// The write side of PropertyValue: again T must be the property's own type, and the caller must
// look at the status.
template <typename T>
OSStatus SetPropertyValue(AudioObjectID uObject, AudioObjectPropertySelector uSelector, const T &tValue)
{
    const AudioObjectPropertyAddress addr = Address(uSelector);
    return AudioObjectSetPropertyData(uObject, &addr, 0, nullptr, sizeof(T), &tValue);
}

void Log(char cLevel, const clString &strText)
{
    gLogFile.Add(cLevel, strText.c_str());
}

}   // namespace

clCoreMiniEngine::clCoreMiniEngine() : clCoreMiniEngine(nullptr)
{
}

// Only sets members and asks nothing of the hardware. With bStateSaved false, the Uninitialize
// that opens the first Initialize finds no device state to put back.
clCoreMiniEngine::clCoreMiniEngine(clXmlElement *pSettingsP)
    : clMiniEngine(pSettingsP),
      uDeviceId(kAudioObjectUnknown),
      uChannelOffset(0),
      uOutputStreams(0),
      bIntegerMode(false),
      bNonMixableMode(false),
      bStateSaved(false),
      dSavedRate(0.0),
      SavedVirtualFormat{},
      SavedPhysicalFormat{},
      pVirtualFormat(nullptr),
      pPhysicalFormat(nullptr),
      IOProcId(nullptr),
      sizeFrames(0),
      iPullStatus(0),
      bDeviceLost(false),
      bRateSaved(false),
      bVirtualSaved(false),
      bPhysicalSaved(false),
      bDeviceStarted(false),
      bListening(false)
{
}

clCoreMiniEngine::~clCoreMiniEngine()
{
    // Stops the device and puts its settings back if that was not done yet. An exception that left
    // a destructor would end the program, so it is swallowed here. The qualified name spells out
    // that a destructor runs this class's version, not an override further down.
    try
    {
        clCoreMiniEngine::Uninitialize();
    }
    catch (...)
    {
    }
}

// Rebuilds the list and the map from nothing and, as a side effect, points uDeviceId at the
// system's default device. A caller that wants another device must set uDeviceId after this call,
// as Initialize and FindDeviceByUID do.
void clCoreMiniEngine::DeviceLookup()
{
    DeviceList.clear();
    DeviceMap.clear();
    Check(PropertyValue(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, uDeviceId),
        "clCoreMiniEngine::DeviceLookup(): AudioObjectGetPropertyData(kAudioHardwarePropertyDefaultOutputDevice)");
    Log(' ', clString("CoreAudio default device id: ") + clString(uDeviceId));
    const size_t sizeCount = PropertySize(kAudioObjectSystemObject, kAudioHardwarePropertyDevices,
                                 "clCoreMiniEngine::DeviceLookup(): "
                                 "AudioObjectGetPropertyDataSize(kAudioHardwarePropertyDevices)") /
        sizeof(AudioObjectID);
    Log(' ', clString("CoreAudio devices: ") + clString(static_cast<unsigned long>(sizeCount)));
    if (sizeCount != 0)
    {
        const auto vDevices = PropertyList<AudioObjectID>(kAudioObjectSystemObject, kAudioHardwarePropertyDevices,
            sizeCount, "clCoreMiniEngine::DeviceLookup(): AudioObjectGetPropertyData(kAudioHardwarePropertyDevices)");
        for (AudioObjectID uId : vDevices)
            GetDeviceInfo(uId);
    }
    // What the layer says of the devices as it just listed them.
    CFStringRef sNotice = nullptr;
    // A notice that cannot be read counts as none and is no error. The text matters beyond
    // display: StandsIn takes a non-empty one as a sign that something else plays.
    strNotice = PropertyValue(kAudioObjectSystemObject, kAudioHardwarePropertyNotice, sNotice) == kAudioHardwareNoError
        ? StringFromCF(sNotice)
        : clString();
}

clString clCoreMiniEngine::GetNotice()
{
    clString str = strNotice;
    // Empty lines are skipped, and the newline goes in only when text is already there. An empty
    // strNotice followed by one other notice therefore gives that notice alone, with no blank line
    // before it.
    for (const clString *pLine : {&strDeviceNotice, &strFoundNotice})
        if (!pLine->IsEmpty())
            str = str.IsEmpty() ? *pLine : str + "\n" + *pLine;
    strFoundNotice = "";
    return str;
}

// Adds one device to both DeviceList and DeviceMap. Only the first name query is required and
// throws on failure; the other queries may fail and leave their text empty.
void clCoreMiniEngine::GetDeviceInfo(AudioObjectID uId)
{
    CFStringRef s = nullptr;
    Check(PropertyValue(uId, kAudioObjectPropertyName, s, kAudioObjectPropertyScopeOutput),
        "clCoreMiniEngine::GetDeviceInfo(): AudioObjectGetPropertyData(kAudioObjectPropertyName)");
    clString strName = StringFromCF(s);
    if (strName.IsEmpty())
    {
        // StringFromCF has released the string s pointed to, so s is cleared before each further
        // query and the old reference cannot be used again.
        s = nullptr;
        if (PropertyValue(uId, kAudioObjectPropertyName, s) == kAudioHardwareNoError)
            strName = StringFromCF(s);
    }
    clString strManufacturer, strModel;
    s = nullptr;
    if (PropertyValue(uId, kAudioObjectPropertyManufacturer, s) == kAudioHardwareNoError)
        strManufacturer = StringFromCF(s);
    s = nullptr;
    if (PropertyValue(uId, kAudioObjectPropertyModelName, s) == kAudioHardwareNoError)
        strModel = StringFromCF(s);
    // A device without a name is listed by its maker and model, so that the list still shows
    // something for it.
    if (strName.IsEmpty())
        strName = strManufacturer + " " + strModel;
    DeviceList.push_back(strName);
    // The key is the identifier as decimal text, the same form as the "device" setting, which
    // Initialize looks up here directly. ToUInt turns a key back into an identifier.
    DeviceMap[clString(uId)] = strName;
    Log(' ', clString("CoreAudio device: ") + strName + " (" + clString(uId) + ") - " + strManufacturer + " " +
            strModel);
}

// Chooses the device in rising order of precedence: the system's default, then strDeviceP, then
// the settings. After that it saves the device's state and reads its rates, streams and formats.
// The order matters, as the later steps all work on uDeviceId and on what the earlier ones stored.
void clCoreMiniEngine::Initialize(const clString &strDeviceP, unsigned int uChannelsP, int iPeriodP)
{
    // Must come before DeviceLookup: RestoreDevState writes to uDeviceId, which still names the
    // old device here and is overwritten by the lookup.
    Uninitialize();
    // The rate list is rebuilt with PCM rates: the mode goes back to PCM with
    // it, so that a request for SDM that follows scales the new list.
    bSDM = false;
    clMiniEngine::Initialize(strDeviceP, uChannelsP, iPeriodP);
    strMissingDevice = "";
    strDeviceNotice = "";
    DeviceLookup();
    if (!strDeviceP.IsEmpty())
        uDeviceId = static_cast<AudioObjectID>(strDeviceP.ToUInt());
    if (pSettings)
    {
        try
        {
            clString *pValue = nullptr;
            const bool bDevName = pSettings->GetAttribute(&pValue, "dev_name");
            if (bDevName)
                strDevName = *pValue;
            clString strSaved;
            if (pSettings->GetAttribute(&pValue, "device") && !pValue->IsEmpty())
            {
                // An identifier can belong to another device after a restart or a replug. If the
                // settings hold 73 with the name "DAC" and 73 is now "Speakers", the identifier is
                // dropped and the search goes by name.
                auto it = DeviceMap.find(*pValue);
                // Without a stored name the identifier is all there is to go by.
                if (it != DeviceMap.end() && (!bDevName || it->second == strDevName))
                    uDeviceId = static_cast<AudioObjectID>(pValue->ToUInt());
                else
                {
                    Log(' ', clString("CoreAudio device id changed, trying to find device by name: ") + strDevName);
                    // strSaved does two jobs: being non-empty it starts the search below, and it
                    // is the wording used if that search fails. Without a stored name, identifier
                    // 73 becomes "Audio device 73".
                    strSaved = bDevName ? strDevName : clString("Audio device ") + *pValue;
                }
            }
            // A name alone chooses too: a device's name or the layer's own
            // identifier of it (an ALSA PCM name). The Settings' "Default"
            // entry stores that name without a device: it means the
            // system's default, which plays.
            else if (bDevName && !strDevName.IsEmpty() && strDevName != "Default")
                strSaved = strDevName;
            // The name is tried first, and the layer's identifier only when no name matches. When
            // both fail, uDeviceId keeps the device chosen before the settings were read.
            if (!strSaved.IsEmpty() && !FindDeviceByName(uDeviceId, strDevName) && !FindDeviceByUID(uDeviceId, strDevName))
            {
                // The default device plays instead, and the person is told.
                strMissingDevice = strSaved;
                Log('!', clString("CoreAudio device not found: ") + strSaved);
            }
            // What the layer said of the default is no concern of a device
            // chosen and found.
            else if (!strSaved.IsEmpty())
                strNotice = "";
            // A stored buffer time takes the place of the period set before.
            if (pSettings->GetAttribute(&pValue, "buffer_time"))
                iPeriod = static_cast<int>(pValue->ToUInt());
            // Without this attribute the offset keeps the value it had.
            if (pSettings->GetAttribute(&pValue, "channel_offset"))
                uChannelOffset = static_cast<unsigned int>(pValue->ToUInt());
            Log(' ', clString("CoreAudio selected device: ") + clString(uDeviceId));
        }
        catch (const std::exception &x)
        {
            XRethrow<clXCoreMiniEngine>("clCoreMiniEngine", "Initialize", x);
        }
        catch (...)
        {
            throw clXCoreMiniEngine("clCoreMiniEngine::Initialize(): unknown exception");
        }
    }
    // Runs once uDeviceId is final, because RestoreDevState later writes the saved values to
    // whichever device uDeviceId names.
    SaveDevState();
    ReadNominalRates();
    // Must precede ReadFormats, which uses uOutputStreams to decide whether a format has enough
    // channels.
    CountOutputStreams();
    // The preferences follow the formats of this device alone.
    bIntegerMode = false;
    bNonMixableMode = false;
    // The virtual formats come first: they fill FormatList and settle bIntegerMode, which GetBits
    // needs when it goes through the physical ones.
    ReadFormats(true);
    // Zero means the device reported no physical formats at all, not that none were accepted.
    // uDevBits is then left as it is.
    if (ReadFormats(false) == 0)
    {
        TellMissingDevice();
        return;
    }
    unsigned int uBits;
    // These three widths win over a larger one. Physical formats of 16, 20 and 24 bits give 20,
    // while 16, 24 and 32 match none of the three and go to GetBits, which looks for the largest.
    if (HasPhysicalBits(22))
        uBits = 22;
    else if (HasPhysicalBits(20))
        uBits = 20;
    else if (HasPhysicalBits(18))
        uBits = 18;
    else
        uBits = clCoreMiniEngine::GetBits();
    uDevBits = uBits;
    Log(' ', clString("CoreAudio device bits: ") + clString(uDevBits));
    TellMissingDevice();
}

// Initialize empties strNotice when a device from the settings had to be searched for and was
// found, so a remark about the default device does not count here.
bool clCoreMiniEngine::StandsIn() const
{
    return !strMissingDevice.IsEmpty() || !strNotice.IsEmpty();
}

// Called at both ends of Initialize, once uDeviceId is settled, so that DeviceName gives the
// device that really plays.
void clCoreMiniEngine::TellMissingDevice()
{
    if (!strMissingDevice.IsEmpty())
        strDeviceNotice = strMissingDevice + " is not connected: playing on " + DeviceName();
}

void clCoreMiniEngine::ReadNominalRates()
{
    // The first read that needs the device itself: a device that another
    // program holds, or that is gone, is told in words here.
    const AudioObjectPropertyAddress addr = Address(kAudioDevicePropertyAvailableNominalSampleRates);
    UInt32 uSize = 0;
    // The size is asked for directly and not through PropertySize, whose Check would throw the
    // bare call name where CheckDevice can give the reason.
    CheckDevice(AudioObjectGetPropertyDataSize(uDeviceId, &addr, 0, nullptr, &uSize),
        "clCoreMiniEngine::Initialize(): "
        "AudioObjectGetPropertyDataSize(kAudioDevicePropertyAvailableNominalSampleRates)");
    const size_t sizeCount = uSize / sizeof(AudioValueRange);
    if (sizeCount == 0)
        return;
    const auto vRanges = PropertyList<AudioValueRange>(uDeviceId, kAudioDevicePropertyAvailableNominalSampleRates,
        sizeCount,
        "clCoreMiniEngine::Initialize(): AudioObjectGetPropertyData(kAudioDevicePropertyAvailableNominalSampleRates)");
    // With dual wire a rate is listed at twice the device's own, so 96000 appears as 192000.
    // AddFormat scales the format rates in the same way, and the two must stay in step.
    const int iScale = bDualWire ? 2 : 1;
    for (const auto &r : vRanges)
    {
        Log(' ', clString("CoreAudio nominal rate: ") + clString(r.mMinimum) + " - " + clString(r.mMaximum));
        const int iMin = static_cast<int>(r.mMinimum);
        const int iMax = static_cast<int>(r.mMaximum);
        RateList.push_back(iMin * iScale);
        // A fixed rate arrives as a range with equal ends and is listed once. A true range adds
        // its two ends only: 44100 to 96000 gives those two rates and nothing between them.
        if (iMax != iMin)
            RateList.push_back(iMax * iScale);
    }
}

void clCoreMiniEngine::CountOutputStreams()
{
    const size_t sizeCount =
        PropertySize(uDeviceId, kAudioDevicePropertyStreams,
            "clCoreMiniEngine::Initialize(): AudioObjectGetPropertyDataSize(kAudioDevicePropertyStreams)") /
        sizeof(AudioObjectID);
    // Reset before the early return, so that a device without streams does not keep the count of
    // the one before it.
    uOutputStreams = 0;
    if (sizeCount == 0)
        return;
    Log(' ', clString("CoreAudio number of streams: ") + clString(static_cast<unsigned long>(sizeCount)));
    const auto vStreams = PropertyList<AudioObjectID>(uDeviceId, kAudioDevicePropertyStreams, sizeCount,
        "clCoreMiniEngine::Initialize(): AudioObjectGetPropertyData(kAudioDevicePropertyStreams)");
    for (AudioObjectID uStream : vStreams)
    {
        // Starts as 1 so that a stream counts as output only when the query succeeds and really
        // reports 0.
        UInt32 uDirection = 1;
        if (PropertyValue(uStream, kAudioStreamPropertyDirection, uDirection) == kAudioHardwareNoError &&
            uDirection == 0)
            uOutputStreams++;
    }
    Log(' ', clString("CoreAudio number of output streams: ") + clString(uOutputStreams));
}

// Reads one of the device's two format lists and keeps the formats this output can use. The return
// value counts what the device reported, including formats that were then turned away.
size_t clCoreMiniEngine::ReadFormats(bool bVirtual)
{
    const AudioObjectPropertySelector uSelector =
        bVirtual ? kAudioStreamPropertyAvailableVirtualFormats : kAudioStreamPropertyAvailablePhysicalFormats;
    const size_t sizeCount =
        PropertySize(uDeviceId, uSelector,
            bVirtual ? "clCoreMiniEngine::Initialize(): "
                       "AudioObjectGetPropertyDataSize(kAudioStreamPropertyAvailableVirtualFormats)"
                     : "clCoreMiniEngine::Initialize(): "
                       "AudioObjectGetPropertyDataSize(kAudioStreamPropertyAvailablePhysicalFormats)") /
        sizeof(AudioStreamRangedDescription);
    if (sizeCount == 0)
        return 0;
    const auto vFormats = PropertyList<AudioStreamRangedDescription>(uDeviceId, uSelector, sizeCount,
        bVirtual ? "clCoreMiniEngine::Initialize(): AudioObjectGetPropertyData(kAudioStreamPropertyVirtualFormats)"
                 : "clCoreMiniEngine::Initialize(): AudioObjectGetPropertyData(kAudioStreamPropertyPhysicalFormats)");
    Log(' ', bVirtual ? "CoreAudio virtual formats:" : "CoreAudio physical formats:");
    auto &vList = bVirtual ? VirtualFormatList : PhysicalFormatList;
    for (const auto &f : vFormats)
    {
        // Only linear PCM is kept. With exactly one output stream, a format must carry all the
        // engine's channels: 8 channels on a 2-channel format are refused. With several streams
        // the channels can be spread over them, so the format's own count does not decide.
        const bool bAccepted = f.mFormat.mFormatID == kAudioFormatLinearPCM &&
            (uChannels <= f.mFormat.mChannelsPerFrame || uOutputStreams != 1);
        if (!bAccepted)
            continue;
        vList.push_back(f);
        // One accepted format is enough to set either preference: signed integers among the
        // virtual formats, non-mixable among the physical ones.
        if (bVirtual && (f.mFormat.mFormatFlags & kAudioFormatFlagIsSignedInteger))
            bIntegerMode = true;
        if (!bVirtual && (f.mFormat.mFormatFlags & kAudioFormatFlagIsNonMixable))
            bNonMixableMode = true;
        Log(' ', clString("\t") + FormatToString(f));
        if (bVirtual)
            AddFormat(f);
    }
    // Done once after the loop, when FormatMap holds a single entry for each rate.
    if (bVirtual)
        FillFormatList();
    return sizeCount;
}

// Keeps one format per rate, and a later one replaces an earlier one. If 44100 comes first as
// float and then as 32-bit integer, the entry ends with 32 bits. The channel count stored is the
// engine's, not the format's.
void clCoreMiniEngine::AddFormat(const AudioStreamRangedDescription &format)
{
    const double dRate = bDualWire ? 2.0 * format.mFormat.mSampleRate : format.mFormat.mSampleRate;
    const auto uRateKey = static_cast<unsigned int>(dRate);
    // A format without the signed integer flag counts as 24 bits, which is the precision a 32-bit
    // float sample holds.
    const unsigned int uBits =
        (format.mFormat.mFormatFlags & kAudioFormatFlagIsSignedInteger) ? format.mFormat.mBitsPerChannel : 24;
    FormatMap[uRateKey] = {false, uRateKey, uBits, uChannels};
}

// The map is sorted by its numeric key, so formats are added in rising order of rate. This appends
// without clearing: Uninitialize must have emptied the list and the map first.
void clCoreMiniEngine::FillFormatList()
{
    for (const auto &[uRateKey, format] : FormatMap)
        FormatList.push_back(format);
}

bool clCoreMiniEngine::HasPhysicalBits(unsigned int uBits)
{
    return std::any_of(PhysicalFormatList.begin(), PhysicalFormatList.end(),
        [&](const AudioStreamRangedDescription &f) { return f.mFormat.mBitsPerChannel == uBits; });
}

// The largest physical width. In integer mode only signed integer formats count, so 24-bit integer
// beside 32-bit float gives 24, and 32 otherwise. With nothing to go by, as before Initialize, the
// answer is 24.
unsigned int clCoreMiniEngine::GetBits()
{
    unsigned int uBits = 0;
    for (const auto &f : PhysicalFormatList)
        if (!bIntegerMode || (f.mFormat.mFormatFlags & kAudioFormatFlagIsSignedInteger))
            uBits = std::max(uBits, static_cast<unsigned int>(f.mFormat.mBitsPerChannel));
    return uBits ? uBits : 24;
}

// Names need not be unique: of two devices with the same name, the first in the map's order is
// taken. uId is untouched when nothing matches.
bool clCoreMiniEngine::FindDeviceByName(AudioObjectID &uId, const clString &strName)
{
    for (const auto &[strKey, strValue] : DeviceMap)
        if (strValue == strName)
        {
            uId = static_cast<AudioObjectID>(strKey.ToUInt());
            return true;
        }
    return false;
}

bool clCoreMiniEngine::FindDeviceByUID(AudioObjectID &uId, const clString &strUID)
{
    if (strUID.IsEmpty())
        return false;
    CFStringRef sUID = CFStringCreateWithCString(kCFAllocatorDefault, strUID.c_str(), kCFStringEncodingUTF8);
    if (sUID == nullptr)
        return false;
    const AudioObjectPropertyAddress addr = Address(kAudioHardwarePropertyTranslateUIDToDevice);
    AudioObjectID uFound = kAudioObjectUnknown;
    UInt32 uSize = sizeof(uFound);
    // The string travels as the query's qualifier, which is the reference itself: hence its
    // address and the size of a pointer, not the length of the text.
    const OSStatus iStatus =
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &addr, sizeof(sUID), &sUID, &uSize, &uFound);
    // Released before the status is looked at, so that success and failure both give back the
    // string created above.
    CFRelease(sUID);
    // The call can succeed and still find no device, which it reports as kAudioObjectUnknown.
    if (iStatus != kAudioHardwareNoError || uFound == kAudioObjectUnknown)
        return false;
    // A device the layer lists only since it was asked for by name (and
    // that may have brought ALSA in for the simulation): listed afresh.
    if (DeviceMap.find(clString(uFound)) == DeviceMap.end())
        DeviceLookup();
    // Must follow the lookup: Initialize passes uDeviceId itself as uId, and DeviceLookup sets
    // that to the default device.
    uId = uFound;
    return true;
}

// Returns the mode now in force, not success: a completed switch back to PCM also returns false.
// When CanSDM refuses, both the mode and the rates stay as they are.
bool clCoreMiniEngine::SetSDM(bool bSDMP)
{
    if (!CanSDM())
        return false;
    // The rates are scaled in place, so only a real change of mode may touch them. 176400 becomes
    // 2822400 for SDM and comes back by the division; asking for SDM twice must not multiply
    // twice.
    if (bSDMP != bSDM)
        for (int &iRate : RateList)
            iRate = bSDMP ? iRate * 16 : iRate / 16;
    bSDM = bSDMP;
    return bSDM;
}

// Each value is read on its own, and a failure is logged, not thrown, so a device that lacks one
// of them can still be used. The three flags record which reads worked.
void clCoreMiniEngine::SaveDevState()
{
    bRateSaved = PropertyValue(uDeviceId, kAudioDevicePropertyNominalSampleRate, dSavedRate) == kAudioHardwareNoError;
    if (!bRateSaved)
        Log('!', "clCoreMiniEngine::SaveDevState(): AudioObjectGetPropertyData(kAudioDevicePropertyNominalSampleRate)");
    bVirtualSaved =
        PropertyValue(uDeviceId, kAudioStreamPropertyVirtualFormat, SavedVirtualFormat) == kAudioHardwareNoError;
    if (!bVirtualSaved)
        Log('!', "clCoreMiniEngine::SaveDevState(): AudioObjectGetPropertyData(kAudioStreamPropertyVirtualFormat)");
    bPhysicalSaved =
        PropertyValue(uDeviceId, kAudioStreamPropertyPhysicalFormat, SavedPhysicalFormat) == kAudioHardwareNoError;
    if (!bPhysicalSaved)
        Log('!', "clCoreMiniEngine::SaveDevState(): AudioObjectGetPropertyData(kAudioStreamPropertyPhysicalFormat)");
    bStateSaved = true;
}

// Writes to uDeviceId, which must still name the device the values were read from. A failed write
// is logged and the remaining values are still tried.
void clCoreMiniEngine::RestoreDevState()
{
    if (!bStateSaved)
        return;
    // A value that could not be read holds nothing of the device's: only
    // what was read goes back.
    if (bRateSaved && SetPropertyValue(uDeviceId, kAudioDevicePropertyNominalSampleRate, dSavedRate) != 0)
        Log('!',
            "clCoreMiniEngine::RestoreDevState(): AudioObjectSetPropertyData(kAudioDevicePropertyNominalSampleRate)");
    if (bVirtualSaved && SetPropertyValue(uDeviceId, kAudioStreamPropertyVirtualFormat, SavedVirtualFormat) != 0)
        Log('!', "clCoreMiniEngine::RestoreDevState(): AudioObjectSetPropertyData(kAudioStreamPropertyVirtualFormat)");
    if (bPhysicalSaved && SetPropertyValue(uDeviceId, kAudioStreamPropertyPhysicalFormat, SavedPhysicalFormat) != 0)
        Log('!',
            "clCoreMiniEngine::RestoreDevState(): AudioObjectSetPropertyData(kAudioStreamPropertyPhysicalFormat)");
    // With the flags cleared, a second Uninitialize, such as the destructor's, does not write old
    // values over settings changed since.
    bStateSaved = bRateSaved = bVirtualSaved = bPhysicalSaved = false;
}

// Stops the device before its old rate and formats go back, as changing them under a running
// stream would disturb it. The device list and map are kept, and calling this again does no harm
// to the empty lists.
void clCoreMiniEngine::Uninitialize()
{
    Stop();
    RestoreDevState();
    RateList.clear();
    FormatList.clear();
    VirtualFormatList.clear();
    PhysicalFormatList.clear();
    FormatMap.clear();
    // Pointers into the format lists are no longer valid once the lists are cleared, so the chosen
    // formats are forgotten with them.
    pVirtualFormat = nullptr;
    pPhysicalFormat = nullptr;
}

// Makes a log text of rate, bits, channels and flags, such as "44100/24/2 [ SignedInteger
// AlignedHigh ]". The flags come in the order of the table below, and flags not in the table are
// left out.
clString clCoreMiniEngine::FormatToString(const AudioStreamRangedDescription &format)
{
    const AudioStreamBasicDescription &f = format.mFormat;
    clString str = clString(static_cast<long>(f.mSampleRate)) + "/" + clString(f.mBitsPerChannel) + "/" +
        clString(f.mChannelsPerFrame) + " [ ";
    const struct
    {
        AudioFormatFlags uFlag;
        const char *cpName;
    } aFlags[] = {{kAudioFormatFlagIsFloat, "Float "}, {kAudioFormatFlagIsBigEndian, "BigEndian "},
        {kAudioFormatFlagIsSignedInteger, "SignedInteger "}, {kAudioFormatFlagIsAlignedHigh, "AlignedHigh "},
        {kAudioFormatFlagIsNonInterleaved, "NonInterleaved "}, {kAudioFormatFlagIsNonMixable, "NonMixable "}};
    for (const auto &flag : aFlags)
        if (f.mFormatFlags & flag.uFlag)
            str += flag.cpName;
    str += "]";
    return str;
}

// Takes over the caller's reference and releases it on every path, so s must not be used
// afterwards. Null gives an empty text.
clString clCoreMiniEngine::StringFromCF(CFStringRef s)
{
    if (s == nullptr)
        return clString();
    clString strText;
    // This quick way may return null even for a good string, and then the text is converted
    // through a buffer. The pointer belongs to s, so the text is taken before the release below.
    if (const char *cpText = CFStringGetCStringPtr(s, kCFStringEncodingUTF8))
        strText = cpText;
    else
    {
        // At most six bytes of UTF-8 for each UTF-16 unit, and the NUL.
        const long lBytes = 6 * CFStringGetLength(s) + 6;
        clAlloc buffer;
        try
        {
            buffer.SetSize(lBytes);
        }
        catch (...)
        {
            // The reference is owned here, so it has to be released before the exception goes on.
            CFRelease(s);
            throw;
        }
        // If the conversion fails, the text stays empty and no error is raised.
        if (CFStringGetCString(s, static_cast<char *>(buffer.GetData()), lBytes, kCFStringEncodingUTF8))
            strText = static_cast<const char *>(buffer.GetData());
    }
    CFRelease(s);
    return strText;
}
