// Inside of the audio hardware layer: what a table of devices answers (the
// simulated devices, the ALSA devices), the property values it hands out, and
// which table the calls of CoreAudio.h reach.
//
// The table is chosen at the first call, and again by clSimAudio::Reset:
//   VLT_COREAUDIO_BACKEND=sim or =alsa chooses it outright;
//   any other VLT_COREAUDIO_* variable asks for the simulation;
//   otherwise ALSA serves whenever it offers a device that opens, and the
//   simulation when there is none, with notices that say why and so
//   (kAudioHardwarePropertyNotice). That simulation only stands in: each
//   listing of the devices while none of it plays looks at ALSA again, and
//   a PCM asked for by name that ALSA opens is taken from ALSA.
// Only the layer's own sources include this.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudio.h"

struct stAudioIOProc
{
    AudioDeviceIOProc pProc;
    void *pClientData;
    bool bStarted;
};

// A property's value: a single record, a list of records, or a text that
// goes out as a new string.
struct stAudioValue
{
    std::vector<unsigned char> vBytes;
    size_t sizeElem = 0;   // list entry size; 0 for a single record
    bool bString = false;
    std::string strText;
};

template <typename T>
void SetSingle(stAudioValue &v, const T &t)
{
    v.vBytes.resize(sizeof(T));
    std::memcpy(v.vBytes.data(), &t, sizeof(T));
}

template <typename T>
void SetList(stAudioValue &v, const std::vector<T> &vItems)
{
    v.sizeElem = sizeof(T);
    v.vBytes.resize(vItems.size() * sizeof(T));
    if (!vItems.empty())
        std::memcpy(v.vBytes.data(), vItems.data(), v.vBytes.size());
}

inline void SetText(stAudioValue &v, const std::string &str)
{
    v.bString = true;
    v.strText = str;
}

// The same format, the rate range and reserved field aside.
inline bool SameFormat(const AudioStreamBasicDescription &a, const AudioStreamBasicDescription &b)
{
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
        a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
        a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
        a.mBitsPerChannel == b.mBitsPerChannel;
}

// A device of a table: its IOProcs, registered and started.
class clAudioDevice
{
public:
    virtual ~clAudioDevice() = default;
    OSStatus CreateIOProc(AudioDeviceIOProc pProc, void *pClientData, AudioDeviceIOProcID *pID);
    // Refused while the IOProc is started.
    OSStatus DestroyIOProc(AudioDeviceIOProcID pID);
    virtual OSStatus Start(AudioDeviceIOProcID pID) = 0;
    virtual OSStatus Stop(AudioDeviceIOProcID pID) = 0;
    // AudioDeviceGetCurrentTime.
    virtual OSStatus CurrentTime(AudioTimeStamp &Time) = 0;

protected:
    // The lock that guards vProcs, held by the helpers' callers.
    virtual std::mutex &ProcMutex() = 0;
    bool AnyStarted() const
    {
        return std::any_of(vProcs.begin(), vProcs.end(), [](const auto &p) { return p->bStarted; });
    }
    stAudioIOProc *FindProc(AudioDeviceIOProcID pID) const
    {
        const auto it = std::find_if(vProcs.begin(), vProcs.end(), [&](const auto &p) { return p.get() == pID; });
        return it == vProcs.end() ? nullptr : it->get();
    }
    // Takes pID out of the started IOProcs; bLast is set when it was the
    // last one started, so that the device's run is to end.
    OSStatus MarkStopped(AudioDeviceIOProcID pID, bool &bLast)
    {
        bLast = false;
        stAudioIOProc *pProc = FindProc(pID);
        if (pProc == nullptr)
            return kAudioHardwareBadObjectError;
        if (pProc->bStarted)
        {
            pProc->bStarted = false;
            bLast = !AnyStarted();
        }
        return kAudioHardwareNoError;
    }

    std::vector<std::unique_ptr<stAudioIOProc>> vProcs;
};

class clAudioHardware
{
public:
    virtual ~clAudioHardware() = default;
    // Whether a test asked this call to fail now.
    virtual bool ShouldFail(AudioObjectID, const char *, AudioObjectPropertySelector) { return false; }
    virtual OSStatus Read(AudioObjectID uObject, const AudioObjectPropertyAddress &addr, stAudioValue &value) = 0;
    virtual OSStatus Write(AudioObjectID uObject, const AudioObjectPropertyAddress &addr, UInt32 uSize,
        const void *pData) = 0;
    // The device of that identifier; null when the table has none.
    virtual std::shared_ptr<clAudioDevice> FindDevice(AudioObjectID uDevice) = 0;
    // What the table has to tell the person about its devices, a line a
    // notice; empty for nothing.
    virtual std::string Notice() { return std::string(); }
    // The device of that persistent identifier; kAudioObjectUnknown for none.
    virtual AudioObjectID TranslateUID(const std::string &) { return kAudioObjectUnknown; }
    // Whether a device of the table plays now (the table must then stay).
    virtual bool AnyPlaying() { return false; }
};

clAudioHardware &SimHardware();
clAudioHardware &AlsaHardware();
// Whether ALSA offers a playback device: a card, or a PCM of its
// configuration that opens. strWhy: what ALSA refused, when it offers none.
bool AlsaHasDevices(std::string &strWhy);

enum class eAudioBackend
{
    Environment,   // as the environment and ALSA say
    Sim,
    Alsa
};
// Makes the calls reach that table from now on.
void SelectAudioHardware(eAudioBackend eBackend);

// Tells the listeners of that property of that object, on the caller's thread.
void NotifyPropertyListeners(AudioObjectID uObject, AudioObjectPropertySelector uSelector);
