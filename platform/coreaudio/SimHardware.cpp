// The simulated audio hardware: the table of devices, their properties, the
// calls of the audio layer, and the handle that tests use.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/LogFile.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/SimAudio.h"
#include "platform/coreaudio/SimDevice.h"

namespace
{

// Binary mode hands the bytes over unchanged. An unreadable path throws with its name in the
// message, while an empty file gives an empty string and leaves the verdict to the parser.
std::string ReadFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
        throw clXSimAudio("cannot read " + strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Two levels of lock: mtxTable covers the table, the default id and the failures, and each
// device's mtxState covers its changeable settings. Lookups take mtxTable just long enough to copy
// a shared_ptr, so a caller can go on with a device that Load drops meanwhile.
class clSimHardware : public clAudioHardware
{
public:
    // Built at the first call, which also reads the environment; the language makes that first
    // call thread-safe.
    static clSimHardware &Get()
    {
        static clSimHardware hw;
        return hw;
    }

    // Loading an empty configuration empties the table and shuts the devices down while the mutex
    // and the vectors still exist.
    ~clSimHardware() { Load(stSimConfig()); }

    // Stops and drops the old devices (outside the table lock: their threads
    // may be inside a period), then puts in the new ones.
    void Load(const stSimConfig &cfg)
    {
        // Holds the old devices past the locked block. The swap leaves vDevices empty, so the loop
        // below fills it with the new ones alone, and other threads see the old table or the new
        // one, never a mix.
        std::vector<std::shared_ptr<clSimDevice>> vOld;
        {
            std::lock_guard<std::mutex> lock(mtxTable);
            vOld.swap(vDevices);
            for (const auto &d : cfg.vDevices)
                vDevices.push_back(std::make_shared<clSimDevice>(d));
            uDefault = cfg.uDefault;
            vFailures = cfg.vFailures;
        }
        for (auto &p : vOld)
            p->Shutdown();
    }

    // Also runs inside the constructor, so it must work on this object directly: a call through
    // Get() there would re-enter the initialisation of the static.
    void LoadEnvironment()
    {
        stSimConfig cfg;
        const char *cpPath = std::getenv("VLT_COREAUDIO_CONFIG");
        try
        {
            // An unset variable and an empty one both mean the default configuration.
            cfg = (cpPath && *cpPath) ? SimParseConfig(ReadFile(cpPath)) : SimDefaultConfig();
        }
        catch (const std::exception &x)
        {
            const std::string strMsg = std::string("CoreAudio simulation: ") + cpPath + ": " + x.what() +
                "; using the default device";
            gLogFile.Add('!', strMsg.c_str());
            std::fprintf(stderr, "%s\n", strMsg.c_str());
            cfg = SimDefaultConfig();
        }
        const char *cpCapture = std::getenv("VLT_COREAUDIO_CAPTURE");
        const char *cpPace = std::getenv("VLT_COREAUDIO_PACE");
        for (auto &d : cfg.vDevices)
        {
            // The variable overrides the capture target of the default device alone; the others
            // keep what their configuration says. The pace below goes to every device.
            if (cpCapture && *cpCapture && d.uId == cfg.uDefault)
                d.strCapture = cpCapture;
            if (cpPace && *cpPace)
            {
                // Caught for each device, so a bad pace is logged and the load still goes through.
                try
                {
                    SimParsePace(cpPace, d.ePace, d.dSpeed);
                }
                catch (const std::exception &x)
                {
                    gLogFile.Add('!', (std::string("CoreAudio simulation: VLT_COREAUDIO_PACE: ") + x.what()).c_str());
                }
            }
        }
        Load(cfg);
    }

    // Matches device ids only; a stream's id gives nullptr. The id can be read without mtxState
    // because no property write changes it.
    std::shared_ptr<clSimDevice> Device(AudioObjectID uId)
    {
        std::lock_guard<std::mutex> lock(mtxTable);
        for (const auto &p : vDevices)
            if (p->Cfg.uId == uId)
                return p;
        return nullptr;
    }

    AudioObjectID DefaultDevice()
    {
        std::lock_guard<std::mutex> lock(mtxTable);
        return uDefault;
    }

    // Whether this call is to fail now; counts a limited failure down.
    bool ShouldFail(AudioObjectID uObject, const char *cpCall, AudioObjectPropertySelector uSelector) override
    {
        // The first matching entry that is not used up decides, in the order they were added. With
        // iCount 2, two matching calls fail and leave it at 0; the third passes over the entry and
        // may still meet a later one. A count of -1 is never lowered, so it fails for ever. Spent
        // entries stay in the list until ClearFailures or the next Load.
        std::lock_guard<std::mutex> lock(mtxTable);
        for (auto &f : vFailures)
            if ((f.uObject == 0 || f.uObject == uObject) && f.strCall == cpCall &&
                (f.uSelector == 0 || f.uSelector == uSelector) && f.iCount != 0)
            {
                if (f.iCount > 0)
                    f.iCount--;
                return true;
            }
        return false;
    }

    void AddFailure(const stSimFailure &f)
    {
        // Appended, so an earlier entry for the same call is spent first: counts of 2 and then 1
        // make three failures in a row.
        std::lock_guard<std::mutex> lock(mtxTable);
        vFailures.push_back(f);
    }

    void ClearFailures()
    {
        std::lock_guard<std::mutex> lock(mtxTable);
        vFailures.clear();
    }

    OSStatus Read(AudioObjectID uObject, const AudioObjectPropertyAddress &addr, stAudioValue &value) override
    {
        // The system object is answered from the table under mtxTable. Devices and streams go
        // through Find, which has released mtxTable by the time mtxState is taken, so a read never
        // holds both.
        if (uObject == kAudioObjectSystemObject)
        {
            std::lock_guard<std::mutex> lock(mtxTable);
            if (addr.mSelector == kAudioHardwarePropertyDevices)
            {
                std::vector<AudioObjectID> vIds;
                for (const auto &p : vDevices)
                    vIds.push_back(p->Cfg.uId);
                SetList(value, vIds);
                return kAudioHardwareNoError;
            }
            if (addr.mSelector == kAudioHardwarePropertyDefaultOutputDevice)
            {
                SetSingle(value, uDefault);
                return kAudioHardwareNoError;
            }
            if (addr.mSelector == kAudioObjectPropertyName)
            {
                SetText(value, "Simulated audio hardware");
                return kAudioHardwareNoError;
            }
            return kAudioHardwareUnknownPropertyError;
        }
        std::shared_ptr<clSimDevice> pDevice;
        const stSimStream *pStream = nullptr;
        if (!Find(uObject, pDevice, pStream))
            return kAudioHardwareBadObjectError;
        std::lock_guard<std::mutex> lock(pDevice->mtxState);
        const stSimDeviceConfig &c = pDevice->Cfg;
        // Direction exists for streams only: 0 is output, 1 is input. Asked of a device it falls
        // through both switches and ends as an unknown property.
        if (pStream && addr.mSelector == kAudioStreamPropertyDirection)
        {
            SetSingle(value, UInt32(pStream->bOutput ? 0 : 1));
            return kAudioHardwareNoError;
        }
        // This first switch serves devices and streams alike. Formats are kept per device, so each
        // of its streams, and the device id itself, reports the same lists and the same current
        // formats.
        switch (addr.mSelector)
        {
        case kAudioObjectPropertyName:
            // A device can carry a second name for the output scope; without one, or in another
            // scope, strName is given.
            if (pStream)
                SetText(value, c.strName + (pStream->bOutput ? " output" : " input"));
            else
                SetText(value,
                    (addr.mScope == kAudioObjectPropertyScopeOutput && c.bOutputName) ? c.strOutputName : c.strName);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyManufacturer:
            SetText(value, c.strManufacturer);
            return kAudioHardwareNoError;
        case kAudioObjectPropertyModelName:
            SetText(value, c.strModel);
            return kAudioHardwareNoError;
        case kAudioStreamPropertyAvailableVirtualFormats:
            SetList(value, c.vVirtual);
            return kAudioHardwareNoError;
        case kAudioStreamPropertyAvailablePhysicalFormats:
            SetList(value, c.vPhysical);
            return kAudioHardwareNoError;
        case kAudioStreamPropertyVirtualFormat:
            SetSingle(value, c.Virtual);
            return kAudioHardwareNoError;
        case kAudioStreamPropertyPhysicalFormat:
            SetSingle(value, c.Physical);
            return kAudioHardwareNoError;
        default:
            break;
        }
        // What follows belongs to devices; a stream stops here.
        if (pStream)
            return kAudioHardwareUnknownPropertyError;
        switch (addr.mSelector)
        {
        case kAudioDevicePropertyAvailableNominalSampleRates:
            SetList(value, c.vRates);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyNominalSampleRate:
            SetSingle(value, c.dRate);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyBufferFrameSize:
            // The effective period, not the raw setting: with uPeriod 0 a rate of 96000 gives
            // 96000 / 44100 = 2.17, cut to 2, so 2048 frames, while 48000 still gives 1024.
            SetSingle(value, UInt32(c.PeriodFrames()));
            return kAudioHardwareNoError;
        case kAudioDevicePropertySafetyOffset:
            // All the ring holds can be given back: the period playing is
            // counted as played.
            SetSingle(value, UInt32(0));
            return kAudioHardwareNoError;
        case kAudioDevicePropertyDeviceIsAlive:
            SetSingle(value, UInt32(1));
            return kAudioHardwareNoError;
        case kAudioDevicePropertyDeviceUID:
            SetText(value, c.strName);
            return kAudioHardwareNoError;
        case kAudioDevicePropertyStreams:
        {
            std::vector<AudioObjectID> vIds;
            // The global scope lists all streams and the output scope those with bOutput set. In
            // any other scope the comparison yields false, which equals bOutput for input streams,
            // so those are listed.
            for (const auto &s : c.vStreams)
                if (addr.mScope == kAudioObjectPropertyScopeGlobal ||
                    (addr.mScope == kAudioObjectPropertyScopeOutput) == s.bOutput)
                    vIds.push_back(s.uId);
            SetList(value, vIds);
            return kAudioHardwareNoError;
        }
        default:
            return kAudioHardwareUnknownPropertyError;
        }
    }

    OSStatus Write(AudioObjectID uObject, const AudioObjectPropertyAddress &addr, UInt32 uSize, const void *pData) override
    {
        // Each case checks the object, the size and the value before it assigns, so a refused
        // write leaves the device as it was.
        std::shared_ptr<clSimDevice> pDevice;
        const stSimStream *pStream = nullptr;
        if (uObject == kAudioObjectSystemObject)
            return kAudioHardwareIllegalOperationError;
        if (!Find(uObject, pDevice, pStream))
            return kAudioHardwareBadObjectError;
        std::lock_guard<std::mutex> lock(pDevice->mtxState);
        stSimDeviceConfig &c = pDevice->Cfg;
        switch (addr.mSelector)
        {
        case kAudioDevicePropertyNominalSampleRate:
        {
            if (pStream)
                return kAudioHardwareUnknownPropertyError;
            double dRate;
            if (uSize != sizeof(dRate))
                return kAudioHardwareBadPropertySizeError;
            // pData is untyped and may not be aligned for a double, hence the copy instead of a
            // cast.
            std::memcpy(&dRate, pData, sizeof(dRate));
            // Both ends of a range count as supported: 44100 to 96000 takes 48000 and 96000
            // itself, and a range with equal ends stands for one fixed rate.
            if (std::none_of(c.vRates.begin(), c.vRates.end(),
                    [&](const AudioValueRange &r) { return dRate >= r.mMinimum && dRate <= r.mMaximum; }))
                return kAudioDeviceUnsupportedFormatError;
            c.dRate = dRate;
            return kAudioHardwareNoError;
        }
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyPhysicalFormat:
        {
            AudioStreamBasicDescription f;
            if (uSize != sizeof(f))
                return kAudioHardwareBadPropertySizeError;
            std::memcpy(&f, pData, sizeof(f));
            // One path for both selectors: the flag picks the list to check against and the field
            // to set. The other format is left alone.
            const bool bVirtual = (addr.mSelector == kAudioStreamPropertyVirtualFormat);
            const auto &vAvail = bVirtual ? c.vVirtual : c.vPhysical;
            // Compares with the mFormat of each entry; the entry's rate range is not consulted
            // here.
            if (std::none_of(vAvail.begin(), vAvail.end(),
                    [&](const AudioStreamRangedDescription &r) { return SameFormat(r.mFormat, f); }))
                return kAudioDeviceUnsupportedFormatError;
            (bVirtual ? c.Virtual : c.Physical) = f;
            // A format carries its rate: the device clock follows it.
            c.dRate = f.mSampleRate;
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyBufferFrameSize:
        {
            UInt32 uFrames;
            if (pStream)
                return kAudioHardwareUnknownPropertyError;
            if (uSize != sizeof(uFrames))
                return kAudioHardwareBadPropertySizeError;
            std::memcpy(&uFrames, pData, sizeof(uFrames));
            // Zero must be refused because uPeriod 0 means "follow the rate". The largest period
            // taken is 1048576 frames. Once written, the period stays fixed when the rate changes.
            if (uFrames == 0 || uFrames > (1u << 20))
                return kAudioHardwareIllegalOperationError;
            c.uPeriod = uFrames;
            return kAudioHardwareNoError;
        }
        case kAudioDevicePropertyGiveBack:
        {
            UInt32 uMost;
            if (pStream)
                return kAudioHardwareUnknownPropertyError;
            if (uSize != sizeof(uMost))
                return kAudioHardwareBadPropertySizeError;
            std::memcpy(&uMost, pData, sizeof(uMost));
            // Called with mtxState held, which is not recursive, so AskGiveBack must not lock it.
            // The request takes effect before the device takes its next period.
            pDevice->AskGiveBack(uMost);
            return kAudioHardwareNoError;
        }
        default:
            return kAudioHardwareIllegalOperationError;
        }
    }

    std::shared_ptr<clAudioDevice> FindDevice(AudioObjectID uDevice) override { return Device(uDevice); }

    bool AnyPlaying() override
    {
        // The table is copied so that the devices are asked with mtxTable free; one that is slow
        // to answer does not block lookups.
        std::vector<std::shared_ptr<clSimDevice>> v;
        {
            std::lock_guard<std::mutex> lock(mtxTable);
            v = vDevices;
        }
        return std::any_of(v.begin(), v.end(), [](const auto &p) { return p->IsRunning(); });
    }

private:
    clSimHardware() { LoadEnvironment(); }

    // Resolves a device or stream id; the first match in table order wins, and the outputs are set
    // only on success. pStream is null for a device. For a stream it points into the device's own
    // vStreams, so the caller must keep pDevice for as long as it uses pStream.
    bool Find(AudioObjectID uObject, std::shared_ptr<clSimDevice> &pDevice, const stSimStream *&pStream)
    {
        std::lock_guard<std::mutex> lock(mtxTable);
        for (const auto &p : vDevices)
        {
            if (p->Cfg.uId == uObject)
            {
                pDevice = p;
                pStream = nullptr;
                return true;
            }
            // Streams are fixed for the device's life: no state lock needed.
            for (const auto &s : p->Cfg.vStreams)
                if (s.uId == uObject)
                {
                    pDevice = p;
                    pStream = &s;
                    return true;
                }
        }
        return false;
    }

    // Guards the three members below. The devices' own settings are behind their mtxState.
    std::mutex mtxTable;
    AudioObjectID uDefault = kAudioObjectUnknown;
    std::vector<std::shared_ptr<clSimDevice>> vDevices;
    std::vector<stSimFailure> vFailures;
};

clSimHardware &HW()
{
    return clSimHardware::Get();
}

// The returned shared_ptr lives to the end of the caller's full expression, so a chained call such
// as DeviceOrThrow(u)->Capture() keeps its device even if the table is replaced during it.
std::shared_ptr<clSimDevice> DeviceOrThrow(AudioObjectID uDevice)
{
    auto p = HW().Device(uDevice);
    if (!p)
        throw clXSimAudio("no simulated device " + std::to_string(uDevice));
    return p;
}

}   // namespace

clAudioHardware &SimHardware()
{
    return HW();
}

// --- the handle of tests and tools -------------------------------------------

void clSimAudio::Configure(const std::string &strText)
{
    // The text is parsed before Load is entered, so an error throws with the old devices still in
    // place and the backend unchanged.
    HW().Load(SimParseConfig(strText));
    SelectAudioHardware(eAudioBackend::Sim);
}

void clSimAudio::ConfigureFile(const std::string &strPath)
{
    // As with Configure, a file that cannot be read or parsed throws before anything is replaced.
    HW().Load(SimParseConfig(ReadFile(strPath)));
    SelectAudioHardware(eAudioBackend::Sim);
}

void clSimAudio::Reset()
{
    // Reads the environment variables afresh. Load also replaces the failure list, so failures
    // added by a test are gone afterwards.
    HW().LoadEnvironment();
    SelectAudioHardware(eAudioBackend::Environment);
}

void clSimAudio::Fail(AudioObjectID uObject, const char *cpCall, AudioObjectPropertySelector uSelector, int iCount)
{
    // 0 works as a wildcard for the object and the selector, but the call name must match exactly.
    // A null name becomes an empty string, since std::string must not be built from null.
    HW().AddFailure({uObject, cpCall ? cpCall : "", uSelector, iCount});
}

void clSimAudio::ClearFailures()
{
    HW().ClearFailures();
}

std::vector<unsigned char> clSimAudio::Capture(AudioObjectID uDevice)
{
    return DeviceOrThrow(uDevice)->Capture();
}

void clSimAudio::ClearCapture(AudioObjectID uDevice)
{
    DeviceOrThrow(uDevice)->ClearCapture();
}

void clSimAudio::CaptureToMemory(AudioObjectID uDevice, bool bOn)
{
    DeviceOrThrow(uDevice)->CaptureToMemory(bOn);
}

AudioStreamBasicDescription clSimAudio::CaptureFormat(AudioObjectID uDevice)
{
    return DeviceOrThrow(uDevice)->CaptureFormat();
}

unsigned long clSimAudio::Periods(AudioObjectID uDevice)
{
    return DeviceOrThrow(uDevice)->Periods();
}

bool clSimAudio::WaitPeriods(AudioObjectID uDevice, unsigned long ulPeriods, unsigned int uTimeoutMs)
{
    return DeviceOrThrow(uDevice)->WaitPeriods(ulPeriods, uTimeoutMs);
}

unsigned long clSimAudio::RunPeriods(AudioObjectID uDevice, unsigned long ulPeriods)
{
    return DeviceOrThrow(uDevice)->RunPeriods(ulPeriods);
}

bool clSimAudio::IsRunning(AudioObjectID uDevice)
{
    return DeviceOrThrow(uDevice)->IsRunning();
}

unsigned long clSimAudio::IOProcCount(AudioObjectID uDevice)
{
    return DeviceOrThrow(uDevice)->IOProcCount();
}

double clSimAudio::NominalRate(AudioObjectID uDevice)
{
    // p is declared before the lock, so the mutex is released before the last reference to its
    // device can go. The same order matters in the two getters below.
    auto p = DeviceOrThrow(uDevice);
    std::lock_guard<std::mutex> lock(p->mtxState);
    return p->Cfg.dRate;
}

AudioStreamBasicDescription clSimAudio::VirtualFormat(AudioObjectID uDevice)
{
    auto p = DeviceOrThrow(uDevice);
    std::lock_guard<std::mutex> lock(p->mtxState);
    return p->Cfg.Virtual;
}

AudioStreamBasicDescription clSimAudio::PhysicalFormat(AudioObjectID uDevice)
{
    auto p = DeviceOrThrow(uDevice);
    std::lock_guard<std::mutex> lock(p->mtxState);
    return p->Cfg.Physical;
}

AudioObjectID clSimAudio::DefaultDevice()
{
    return HW().DefaultDevice();
}
