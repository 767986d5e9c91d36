// The table of ALSA devices: the sound cards' playback PCMs, ALSA's default
// and the sound servers' PCMs, each under an identifier that its card keeps.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "base/LogFile.h"
#include "platform/coreaudio/AlsaAudio.h"
#include "platform/coreaudio/AlsaDevice.h"

namespace
{

constexpr AudioObjectID kStreamBit = 0x80000000u;
// Identifiers of ALSA devices: from here on, where no simulated device is.
constexpr AudioObjectID kFirstId = 1000;
constexpr AudioObjectID kIdRange = 0x40000000u;

// FNV-1a: the same text gives the same identifier on every start.
AudioObjectID IdOf(const std::string &strKey)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : strKey)
    {
        h ^= c;
        h *= 16777619u;
    }
    return kFirstId + h % kIdRange;
}

std::string Trim(const std::string &str)
{
    const auto b = str.find_first_not_of(" \t");
    const auto e = str.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : str.substr(b, e - b + 1);
}

std::string FirstLine(const char *cp)
{
    std::string str = cp ? cp : "";
    const auto n = str.find('\n');
    return n == std::string::npos ? str : str.substr(0, n);
}

// What ALSA lists now, in a fixed order.
std::vector<stAlsaDeviceInfo> Scan()
{
    std::vector<stAlsaDeviceInfo> v;
    v.push_back({"default", "Default (system sound)", "ALSA's default device", eAlsaKind::Shared});
    std::map<std::string, std::string> mapHints;   // name -> description
    void **ppHints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &ppHints) == 0)
    {
        for (void **pp = ppHints; *pp; pp++)
        {
            char *cpName = snd_device_name_get_hint(*pp, "NAME");
            char *cpDesc = snd_device_name_get_hint(*pp, "DESC");
            char *cpIO = snd_device_name_get_hint(*pp, "IOID");
            if (cpName && (!cpIO || std::string(cpIO) == "Output"))
                mapHints[cpName] = FirstLine(cpDesc);
            std::free(cpName);
            std::free(cpDesc);
            std::free(cpIO);
        }
        snd_device_name_free_hint(ppHints);
    }
    if (mapHints.count("pipewire"))
        v.push_back({"pipewire", "PipeWire sound server", mapHints["pipewire"], eAlsaKind::Shared});
    if (mapHints.count("pulse"))
        v.push_back({"pulse", "PulseAudio sound server", mapHints["pulse"], eAlsaKind::Shared});

    int iCard = -1;
    while (snd_card_next(&iCard) == 0 && iCard >= 0)
    {
        snd_ctl_t *pCtl = nullptr;
        if (snd_ctl_open(&pCtl, ("hw:" + std::to_string(iCard)).c_str(), SND_CTL_NONBLOCK) < 0)
            continue;
        snd_ctl_card_info_t *pCard;
        snd_ctl_card_info_alloca(&pCard);
        if (snd_ctl_card_info(pCtl, pCard) < 0)
        {
            snd_ctl_close(pCtl);
            continue;
        }
        const std::string strId = snd_ctl_card_info_get_id(pCard);
        const std::string strCard = snd_ctl_card_info_get_name(pCard);
        const std::string strLong = snd_ctl_card_info_get_longname(pCard);
        int iDev = -1;
        while (snd_ctl_pcm_next_device(pCtl, &iDev) == 0 && iDev >= 0)
        {
            snd_pcm_info_t *pInfo;
            snd_pcm_info_alloca(&pInfo);
            snd_pcm_info_set_device(pInfo, static_cast<unsigned int>(iDev));
            snd_pcm_info_set_subdevice(pInfo, 0);
            snd_pcm_info_set_stream(pInfo, SND_PCM_STREAM_PLAYBACK);
            if (snd_ctl_pcm_info(pCtl, pInfo) < 0)
                continue;
            v.push_back({"hw:CARD=" + strId + ",DEV=" + std::to_string(iDev),
                strCard + ": " + snd_pcm_info_get_name(pInfo), strLong, eAlsaKind::Hardware});
        }
        snd_ctl_close(pCtl);
    }

    if (const char *cpNamed = std::getenv("VLT_ALSA_DEVICES"))
    {
        std::stringstream ss(cpNamed);
        std::string strPcm;
        while (std::getline(ss, strPcm, ','))
        {
            strPcm = Trim(strPcm);
            if (strPcm.empty() ||
                std::any_of(v.begin(), v.end(), [&](const stAlsaDeviceInfo &i) { return i.strPcm == strPcm; }))
                continue;
            const auto it = mapHints.find(strPcm);
            const std::string strDesc = it != mapHints.end() && !it->second.empty() ? it->second : strPcm;
            v.push_back({strPcm, strDesc, strPcm, eAlsaKind::Named});
        }
    }
    return v;
}

class clAlsaHardware : public clAudioHardware
{
public:
    static clAlsaHardware &Get()
    {
        static clAlsaHardware hw;
        return hw;
    }

    // Drops the idle devices with what was read of them (a configuration
    // read afresh may say otherwise); their identifiers come back the same.
    void Forget()
    {
        std::vector<std::shared_ptr<clAlsaDevice>> vOld;
        std::lock_guard<std::mutex> lock(mtxTable);
        for (auto &p : vDevices)
            if (!p->IsStarted())
                vOld.push_back(p);
        vDevices.erase(std::remove_if(vDevices.begin(), vDevices.end(), [](const auto &p) { return !p->IsStarted(); }),
            vDevices.end());
    }

    // Lists the devices again: one still listed keeps its object and
    // identifier; one that plays stays until it is stopped.
    void Rescan()
    {
        const auto vInfo = Scan();
        std::vector<std::shared_ptr<clAlsaDevice>> vOld;
        std::lock_guard<std::mutex> lock(mtxTable);
        std::vector<std::shared_ptr<clAlsaDevice>> vNew;
        auto Taken = [&](AudioObjectID uId) {
            return std::any_of(vNew.begin(), vNew.end(), [&](const auto &p) { return p->uId == uId; });
        };
        for (const auto &info : vInfo)
        {
            auto it = std::find_if(vDevices.begin(), vDevices.end(), [&](const auto &p) {
                return p->Info.strPcm == info.strPcm && p->Info.strName == info.strName;
            });
            if (it != vDevices.end() && !Taken((*it)->uId))
            {
                vNew.push_back(*it);
                continue;
            }
            // Two texts of one hash: the later in the list takes the next free one.
            AudioObjectID uId = IdOf(info.strPcm);
            while (Taken(uId) || std::any_of(vDevices.begin(), vDevices.end(), [&](const auto &p) {
                       return p->uId == uId && p->Info.strPcm != info.strPcm;
                   }))
                uId = kFirstId + (uId - kFirstId + 1) % kIdRange;
            vNew.push_back(std::make_shared<clAlsaDevice>(uId, info));
        }
        for (auto &p : vDevices)
            if (std::find(vNew.begin(), vNew.end(), p) == vNew.end())
            {
                if (p->IsStarted())
                    vNew.push_back(p);
                else
                    vOld.push_back(p);
            }
        vDevices.swap(vNew);
        uDefault = vDevices.empty() ? kAudioObjectUnknown : vDevices.front()->uId;
        // vOld's devices are idle: they go when this returns.
    }

    std::shared_ptr<clAlsaDevice> Device(AudioObjectID uId)
    {
        std::lock_guard<std::mutex> lock(mtxTable);
        for (const auto &p : vDevices)
            if (p->uId == (uId & ~kStreamBit))
                return p;
        return nullptr;
    }

    AudioObjectID DeviceId(const std::string &strPcm)
    {
        std::lock_guard<std::mutex> lock(mtxTable);
        for (const auto &p : vDevices)
            if (p->Info.strPcm == strPcm)
                return p->uId;
        return kAudioObjectUnknown;
    }

    OSStatus Read(AudioObjectID uObject, const AudioObjectPropertyAddress &addr, stAudioValue &value) override
    {
        if (uObject == kAudioObjectSystemObject)
        {
            if (addr.mSelector == kAudioHardwarePropertyDevices)
            {
                // Each listing sees what is plugged in now.
                Rescan();
                std::lock_guard<std::mutex> lock(mtxTable);
                std::vector<AudioObjectID> vIds;
                for (const auto &p : vDevices)
                    vIds.push_back(p->uId);
                SetList(value, vIds);
                return kAudioHardwareNoError;
            }
            if (addr.mSelector == kAudioHardwarePropertyDefaultOutputDevice)
            {
                std::lock_guard<std::mutex> lock(mtxTable);
                SetSingle(value, uDefault);
                return kAudioHardwareNoError;
            }
            if (addr.mSelector == kAudioObjectPropertyName)
            {
                SetText(value, "ALSA");
                return kAudioHardwareNoError;
            }
            return kAudioHardwareUnknownPropertyError;
        }
        auto p = Device(uObject);
        if (!p)
            return kAudioHardwareBadObjectError;
        return p->Read(addr, (uObject & kStreamBit) != 0, value);
    }

    OSStatus Write(AudioObjectID uObject, const AudioObjectPropertyAddress &addr, UInt32 uSize,
        const void *pData) override
    {
        if (uObject == kAudioObjectSystemObject)
            return kAudioHardwareIllegalOperationError;
        auto p = Device(uObject);
        if (!p)
            return kAudioHardwareBadObjectError;
        return p->Write(addr, (uObject & kStreamBit) != 0, uSize, pData);
    }

    std::shared_ptr<clAudioDevice> FindDevice(AudioObjectID uDevice) override
    {
        return (uDevice & kStreamBit) ? nullptr : Device(uDevice);
    }

private:
    clAlsaHardware() { Rescan(); }

    std::mutex mtxTable;
    AudioObjectID uDefault = kAudioObjectUnknown;
    std::vector<std::shared_ptr<clAlsaDevice>> vDevices;
};

}   // namespace

clAudioHardware &AlsaHardware()
{
    return clAlsaHardware::Get();
}

bool AlsaHasDevices()
{
    int iCard = -1;
    if (snd_card_next(&iCard) == 0 && iCard >= 0)
        return true;
    const char *cpNamed = std::getenv("VLT_ALSA_DEVICES");
    if (cpNamed && *cpNamed)
        return true;
    // No card: a default that opens is still a device (a sound server, or
    // a PCM of one's own configuration).
    snd_pcm_t *pPcm = nullptr;
    if (snd_pcm_open(&pPcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_close(pPcm);
    return true;
}

void clAlsaAudio::Use()
{
    snd_config_update_free_global();
    clAlsaHardware::Get().Forget();
    clAlsaHardware::Get().Rescan();
    SelectAudioHardware(eAudioBackend::Alsa);
}

AudioObjectID clAlsaAudio::DeviceId(const std::string &strPcm)
{
    return clAlsaHardware::Get().DeviceId(strPcm);
}

unsigned long clAlsaAudio::Underruns(AudioObjectID uDevice)
{
    auto p = clAlsaHardware::Get().Device(uDevice);
    return p ? p->Underruns() : 0;
}
