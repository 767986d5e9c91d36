// The calls of the audio hardware layer: each goes to the table of devices
// chosen for the process (ALSA's or the simulated one), and the property
// listeners, which are the same for both.
#include "platform/coreaudio/AudioHardware.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/LogFile.h"

namespace
{

// One registration. All four fields together make its identity, both for the duplicate check on
// adding and for the match on removing. The scope and element of the address are not kept, so a
// listener hears of its selector whatever scope it named.
struct stListener
{
    AudioObjectID uObject;
    AudioObjectPropertySelector uSelector;
    AudioObjectPropertyListenerProc pProc;
    void *pClientData;
};

struct stSelection
{
    std::mutex mtx;
    // Null until the first choice and never null again. It is atomic because HW() reads it without
    // the mutex on every call.
    std::atomic<clAudioHardware *> pCurrent{nullptr};
    std::string strNotice;
    // The simulation plays because ALSA opened nothing, not by choice.
    bool bStandIn = false;
};

stSelection &Selection()
{
    static stSelection sel;
    return sel;
}

// Held while listeners are called, so that a removal waits for the call.
std::mutex &ListenerMutex()
{
    static std::mutex mtx;
    return mtx;
}

// Touched only with ListenerMutex held; listeners are called in the order they were added.
std::vector<stListener> &Listeners()
{
    static std::vector<stListener> v;
    return v;
}

// A variable set to the empty text counts as not set, so VLT_COREAUDIO_PACE= alone does not ask
// for the simulation.
bool AnySimulationVariable()
{
    for (const char *cpName : {"VLT_COREAUDIO_CONFIG", "VLT_COREAUDIO_CAPTURE", "VLT_COREAUDIO_PACE"})
    {
        const char *cpValue = std::getenv(cpName);
        if (cpValue && *cpValue)
            return true;
    }
    return false;
}

// What Choose found, carried to UseLocked. Keeping the two apart lets the slow look at ALSA run
// without the lock, which is then held only to publish the result.
struct stChoice
{
    clAudioHardware *pTable;
    bool bAlsa;
    std::string strNotice;
    bool bStandIn;
};

// The table for eBackend, and what to tell of it. Choosing by the
// environment may open ALSA's PCMs: never under the selection's lock.
stChoice Choose(eAudioBackend eBackend)
{
    stChoice choice{nullptr, false, std::string(), false};
    if (eBackend == eAudioBackend::Environment)
    {
        const char *cpBackend = std::getenv("VLT_COREAUDIO_BACKEND");
        // getenv answers null for an unset variable, and a std::string must not be built from
        // null.
        const std::string strBackend = cpBackend ? cpBackend : "";
        if (strBackend == "sim")
            eBackend = eAudioBackend::Sim;
        else if (strBackend == "alsa")
            eBackend = eAudioBackend::Alsa;
        else
        {
            // The comparison is exact, so "ALSA" in capitals lands here too. The value is logged
            // and the choice then goes on as if the variable were unset.
            if (!strBackend.empty())
                gLogFile.Add('!', ("Audio devices: VLT_COREAUDIO_BACKEND=" + strBackend +
                                      " is neither sim nor alsa; choosing by the devices found").c_str());
            std::string strWhy;
            if (AnySimulationVariable())
                eBackend = eAudioBackend::Sim;
            else if (AlsaHasDevices(strWhy))
                eBackend = eAudioBackend::Alsa;
            else
            {
                eBackend = eAudioBackend::Sim;
                choice.bStandIn = true;
                choice.strNotice = (strWhy.empty() ? "" : strWhy + "\n") +
                    "No sound device was found: playing into a simulated device, which nobody hears";
            }
        }
    }
    // Environment has been resolved to one of the other two by now. A backend asked for outright
    // is taken without a look at its devices, so ALSA chosen by name serves even when it has none.
    choice.bAlsa = eBackend == eAudioBackend::Alsa;
    choice.pTable = choice.bAlsa ? &AlsaHardware() : &SimHardware();
    return choice;
}

// Under the selection's lock.
void UseLocked(const stChoice &choice)
{
    stSelection &sel = Selection();
    sel.strNotice = choice.strNotice;
    sel.bStandIn = choice.bStandIn;
    sel.pCurrent = choice.pTable;
    gLogFile.Add(' ', choice.bAlsa ? "Audio devices: ALSA" : "Audio devices: simulated");
    if (!sel.strNotice.empty())
        gLogFile.Add('!', sel.strNotice.c_str());
}

// Puts a line break only between two texts that both hold something: "a" and "b" give two lines,
// an empty text and "b" give just "b".
std::string JoinLines(const std::string &strA, const std::string &strB)
{
    return strA.empty() ? strB : strB.empty() ? strA : strA + "\n" + strB;
}

// Gives the serving table, choosing it on the first call. Several threads may choose at once; the
// first to get the lock publishes its choice, and the second test of the pointer makes the others
// drop theirs.
clAudioHardware &HW()
{
    stSelection &sel = Selection();
    if (clAudioHardware *p = sel.pCurrent.load())
        return *p;
    const stChoice choice = Choose(eAudioBackend::Environment);
    std::lock_guard<std::mutex> lock(sel.mtx);
    if (sel.pCurrent.load() == nullptr)
        UseLocked(choice);
    return *sel.pCurrent.load();
}

// The simulation standing in for ALSA gives way once ALSA offers a device
// (a sound server started after the player), or, with strPcm, once ALSA
// opens that PCM; never while one of its devices plays. True when ALSA
// serves now.
bool LeaveStandIn(const std::string &strPcm = std::string())
{
    // Works in three steps: a short look at the flag under the lock, the slow questions to ALSA
    // without it, then the switch under the lock again.
    stSelection &sel = Selection();
    {
        std::lock_guard<std::mutex> lock(sel.mtx);
        if (!sel.bStandIn)
            return false;
    }
    // Calls find their device through the serving table. Were it exchanged during playback, the
    // stop of a simulated device would look for its identifier among ALSA's.
    if (SimHardware().AnyPlaying())
        return false;
    std::string strWhy;
    // Asks ALSA's table directly, since HW() still answers with the simulation here. The reason in
    // strWhy is dropped: on failure the notice of the first choice stays.
    const bool bOpens = strPcm.empty() ? AlsaHasDevices(strWhy)
                                       : AlsaHardware().TranslateUID(strPcm) != kAudioObjectUnknown;
    // The lock was free while ALSA was asked, so another thread may have made a choice meanwhile;
    // the flag is therefore tested again.
    std::lock_guard<std::mutex> lock(sel.mtx);
    if (!sel.bStandIn || !bOpens)
        return false;
    UseLocked(Choose(eAudioBackend::Alsa));
    return true;
}

// A device call, unless a test made it fail.
template <typename Fn>
OSStatus OnDevice(AudioObjectID uDevice, const char *cpCall, Fn fnCall)
{
    // Asked before the device is looked up, so a failure set by a test also comes back for an
    // identifier the table lacks. The selector is 0 because no property is involved.
    if (HW().ShouldFail(uDevice, cpCall, 0))
        return kAudioHardwareUnspecifiedError;
    // The shared pointer keeps the device alive until the call returns, even if the table lets go
    // of it meanwhile.
    auto p = HW().FindDevice(uDevice);
    return p ? fnCall(*p) : kAudioHardwareBadDeviceError;
}

// The layer's own properties of the system object, whichever table serves.
bool ReadSystemProperty(AudioObjectID uObject, const AudioObjectPropertyAddress &addr, UInt32 uQualifierSize,
    const void *pQualifier, OSStatus &iStatus, stAudioValue &value)
{
    // False means that the property is not the layer's own and the table is to be asked; iStatus
    // is set only when the answer is true.
    if (uObject != kAudioObjectSystemObject)
        return false;
    if (addr.mSelector == kAudioHardwarePropertyNotice)
    {
        // Called before the lock is taken: on a first call it makes the choice that fills the
        // notice, and it locks the same mutex, which cannot be taken twice by one thread.
        clAudioHardware &hw = HW();
        std::string strNotice;
        {
            std::lock_guard<std::mutex> lock(Selection().mtx);
            strNotice = Selection().strNotice;
        }
        SetText(value, JoinLines(strNotice, hw.Notice()));
        iStatus = kAudioHardwareNoError;
        return true;
    }
    if (addr.mSelector == kAudioHardwarePropertyTranslateUIDToDevice)
    {
        CFStringRef sUID = nullptr;
        // The qualifier must be exactly one CFStringRef, 8 bytes on a 64-bit system. The string
        // still belongs to the caller and is not released here.
        if (pQualifier == nullptr || uQualifierSize != sizeof(sUID))
        {
            iStatus = kAudioHardwareBadPropertySizeError;
            return true;
        }
        std::memcpy(&sUID, pQualifier, sizeof(sUID));
        // A null string, or one that yields no UTF-8 pointer, is no error: the answer is
        // kAudioObjectUnknown with a success status.
        const char *cpUID = sUID ? CFStringGetCStringPtr(sUID, kCFStringEncodingUTF8) : nullptr;
        AudioObjectID uFound = cpUID ? HW().TranslateUID(cpUID) : kAudioObjectUnknown;
        // Any PCM that ALSA opens, whatever else it offers.
        if (cpUID && uFound == kAudioObjectUnknown && LeaveStandIn(cpUID))
            uFound = HW().TranslateUID(cpUID);
        SetSingle(value, uFound);
        iStatus = kAudioHardwareNoError;
        return true;
    }
    return false;
}

// A property's value: the layer's own, or what the table answers.
OSStatus ReadProperty(AudioObjectID uObject, const AudioObjectPropertyAddress &addr, UInt32 uQualifierSize,
    const void *pQualifier, const char *cpCall, stAudioValue &value)
{
    // Done before anything is read, so that this very call already lists ALSA's devices if the
    // switch succeeds. Before the first choice the flag is false, and HW() below chooses instead.
    if (uObject == kAudioObjectSystemObject && (addr.mSelector == kAudioHardwarePropertyDefaultOutputDevice ||
                                                   addr.mSelector == kAudioHardwarePropertyDevices))
        LeaveStandIn();
    // cpCall tells the size query from the data query, so a test can let one of them fail and not
    // the other.
    if (HW().ShouldFail(uObject, cpCall, addr.mSelector))
        return kAudioHardwareUnspecifiedError;
    OSStatus iStatus;
    if (ReadSystemProperty(uObject, addr, uQualifierSize, pQualifier, iStatus, value))
        return iStatus;
    return HW().Read(uObject, addr, value);
}

}   // namespace

void SelectAudioHardware(eAudioBackend eBackend)
{
    const stChoice choice = Choose(eBackend);
    std::lock_guard<std::mutex> lock(Selection().mtx);
    UseLocked(choice);
}

void NotifyPropertyListeners(AudioObjectID uObject, AudioObjectPropertySelector uSelector)
{
    // Held through the calls, so a listener must not add or remove listeners or notify from inside
    // its call: the mutex is not recursive. The address lives on this stack and is valid only
    // during the call.
    std::lock_guard<std::mutex> lock(ListenerMutex());
    const AudioObjectPropertyAddress addr{uSelector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
    for (const auto &l : Listeners())
        if (l.uObject == uObject && l.uSelector == uSelector)
            l.pProc(uObject, 1, &addr, l.pClientData);
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress *inAddress,
    UInt32 inQualifierDataSize, const void *inQualifierData, UInt32 *outDataSize)
{
    if (inAddress == nullptr || outDataSize == nullptr)
        return kAudioHardwareIllegalOperationError;
    // Reads the whole value just to measure it. A text counts as one CFStringRef, and no string is
    // created, so there is nothing to release after a size query.
    stAudioValue value;
    const OSStatus iStatus = ReadProperty(inObjectID, *inAddress, inQualifierDataSize, inQualifierData,
        "AudioObjectGetPropertyDataSize", value);
    if (iStatus != kAudioHardwareNoError)
        return iStatus;
    *outDataSize = static_cast<UInt32>(value.bString ? sizeof(CFStringRef) : value.vBytes.size());
    return kAudioHardwareNoError;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress *inAddress,
    UInt32 inQualifierDataSize, const void *inQualifierData, UInt32 *ioDataSize, void *outData)
{
    if (inAddress == nullptr || ioDataSize == nullptr || outData == nullptr)
        return kAudioHardwareIllegalOperationError;
    stAudioValue value;
    const OSStatus iStatus = ReadProperty(inObjectID, *inAddress, inQualifierDataSize, inQualifierData,
        "AudioObjectGetPropertyData", value);
    if (iStatus != kAudioHardwareNoError)
        return iStatus;
    if (value.bString)
    {
        // Checked before the string is created, so that a buffer too small leaves no string
        // without an owner.
        if (*ioDataSize < sizeof(CFStringRef))
            return kAudioHardwareBadPropertySizeError;
        CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, value.strText.c_str(), kCFStringEncodingUTF8);
        if (s == nullptr)
            return kAudioHardwareUnspecifiedError;
        // The caller now owns the new string and has to release it.
        std::memcpy(outData, &s, sizeof(s));
        *ioDataSize = sizeof(CFStringRef);
        return kAudioHardwareNoError;
    }
    size_t sizeCopy = value.vBytes.size();
    // Rounds a list down to whole entries: three 4-byte identifiers (12 bytes) into 10 bytes give
    // 10 / 4 * 4 = 8, two identifiers. Room for less than one entry succeeds with 0 bytes, while a
    // single record that does not fit is refused.
    if (value.sizeElem != 0)
        sizeCopy = std::min<size_t>(sizeCopy, (*ioDataSize / value.sizeElem) * value.sizeElem);
    else if (*ioDataSize < sizeCopy)
        return kAudioHardwareBadPropertySizeError;
    // The data pointer of an empty vector may be null, which memcpy does not accept even for 0
    // bytes.
    if (sizeCopy != 0)
        std::memcpy(outData, value.vBytes.data(), sizeCopy);
    *ioDataSize = static_cast<UInt32>(sizeCopy);
    return kAudioHardwareNoError;
}

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress *inAddress,
    UInt32, const void *, UInt32 inDataSize, const void *inData)
{
    if (inAddress == nullptr || inData == nullptr)
        return kAudioHardwareIllegalOperationError;
    if (HW().ShouldFail(inObjectID, "AudioObjectSetPropertyData", inAddress->mSelector))
        return kAudioHardwareUnspecifiedError;
    // The qualifier is ignored and the data size goes on unchecked: judging it is left to the
    // table's Write.
    return HW().Write(inObjectID, *inAddress, inDataSize, inData);
}

OSStatus AudioDeviceCreateIOProcID(AudioObjectID inDevice, AudioDeviceIOProc inProc, void *inClientData,
    AudioDeviceIOProcID *outIOProcID)
{
    return OnDevice(inDevice, "AudioDeviceCreateIOProcID",
        [&](clAudioDevice &d) { return d.CreateIOProc(inProc, inClientData, outIOProcID); });
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID)
{
    return OnDevice(inDevice, "AudioDeviceDestroyIOProcID", [&](clAudioDevice &d) { return d.DestroyIOProc(inIOProcID); });
}

OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID)
{
    return OnDevice(inDevice, "AudioDeviceStart", [&](clAudioDevice &d) { return d.Start(inProcID); });
}

OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID)
{
    return OnDevice(inDevice, "AudioDeviceStop", [&](clAudioDevice &d) { return d.Stop(inProcID); });
}

OSStatus AudioDeviceGetCurrentTime(AudioObjectID inDevice, AudioTimeStamp *outTime)
{
    // Checked here because the lambda turns the pointer into a reference.
    if (outTime == nullptr)
        return kAudioHardwareIllegalOperationError;
    return OnDevice(inDevice, "AudioDeviceGetCurrentTime", [&](clAudioDevice &d) { return d.CurrentTime(*outTime); });
}

OSStatus clAudioDevice::CreateIOProc(AudioDeviceIOProc pProc, void *pClientData, AudioDeviceIOProcID *pID)
{
    if (pProc == nullptr || pID == nullptr)
        return kAudioHardwareIllegalOperationError;
    std::lock_guard<std::mutex> lock(ProcMutex());
    // Each record has its own allocation, and its address is the identifier: it stays valid while
    // vProcs grows. The same proc registered twice gets two identifiers, started and destroyed
    // separately.
    vProcs.push_back(std::make_unique<stAudioIOProc>(stAudioIOProc{pProc, pClientData, false}));
    *pID = vProcs.back().get();
    return kAudioHardwareNoError;
}

OSStatus clAudioDevice::DestroyIOProc(AudioDeviceIOProcID pID)
{
    std::lock_guard<std::mutex> lock(ProcMutex());
    // Compares addresses without reading through pID, so a null or unknown identifier gives
    // kAudioHardwareBadObjectError.
    stAudioIOProc *p = FindProc(pID);
    if (p == nullptr)
        return kAudioHardwareBadObjectError;
    if (p->bStarted)
        return kAudioHardwareIllegalOperationError;
    // The search cannot miss, as the lock has been held since FindProc. Erasing frees the record,
    // and pID must not be used afterwards.
    vProcs.erase(std::find_if(vProcs.begin(), vProcs.end(), [&](const auto &u) { return u.get() == p; }));
    return kAudioHardwareNoError;
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress *inAddress,
    AudioObjectPropertyListenerProc inListener, void *inClientData)
{
    if (inAddress == nullptr || inListener == nullptr)
        return kAudioHardwareIllegalOperationError;
    std::lock_guard<std::mutex> lock(ListenerMutex());
    auto &v = Listeners();
    const stListener l{inObjectID, inAddress->mSelector, inListener, inClientData};
    // A repeated registration is dropped yet answered with success, so a single removal undoes any
    // number of equal adds.
    if (std::none_of(v.begin(), v.end(), [&](const stListener &o) {
            return o.uObject == l.uObject && o.uSelector == l.uSelector && o.pProc == l.pProc &&
                o.pClientData == l.pClientData;
        }))
        v.push_back(l);
    return kAudioHardwareNoError;
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress *inAddress,
    AudioObjectPropertyListenerProc inListener, void *inClientData)
{
    if (inAddress == nullptr)
        return kAudioHardwareIllegalOperationError;
    // Waits for a notification in progress on another thread; once this returns, the listener is
    // called no more and its client data may be freed.
    std::lock_guard<std::mutex> lock(ListenerMutex());
    auto &v = Listeners();
    v.erase(std::remove_if(v.begin(), v.end(),
                [&](const stListener &o) {
                    return o.uObject == inObjectID && o.uSelector == inAddress->mSelector && o.pProc == inListener &&
                        o.pClientData == inClientData;
                }),
        v.end());
    // Success also when nothing matched, so removing twice does no harm.
    return kAudioHardwareNoError;
}
