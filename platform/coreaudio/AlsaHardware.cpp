// The table of ALSA devices: the sound cards' playback PCMs, ALSA's default
// and the sound servers' PCMs, each under an identifier that its card keeps.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "base/LogFile.h"
#include "platform/coreaudio/AlsaAudio.h"
#include "platform/coreaudio/AlsaDevice.h"
#include "platform/coreaudio/AlsaWords.h"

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

// Whether ALSA's configuration defines a PCM of that name (listed or not by
// its name hints).
bool Defined(const std::string &strPcm)
{
    snd_config_t *pTop = nullptr;
    if (snd_config_update_ref(&pTop) < 0)
        return false;
    snd_config_t *pNode = nullptr;
    const bool bDefined = snd_config_search(pTop, ("pcm." + strPcm).c_str(), &pNode) == 0;
    snd_config_unref(pTop);
    return bDefined;
}

// The PCMs VLT_ALSA_DEVICES names, in its order.
std::vector<std::string> NamedPcms()
{
    std::vector<std::string> v;
    const char *cpNamed = std::getenv("VLT_ALSA_DEVICES");
    std::stringstream ss(cpNamed ? cpNamed : "");
    std::string strPcm;
    while (std::getline(ss, strPcm, ','))
        if (!(strPcm = Trim(strPcm)).empty())
            v.push_back(strPcm);
    return v;
}

// What ALSA lists now, in a fixed order; vAdopted: PCM names asked for by
// name that ALSA opened, listed after those of VLT_ALSA_DEVICES.
std::vector<stAlsaDeviceInfo> Scan(const std::vector<std::string> &vAdopted)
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
    // The sound servers' PCMs wherever the configuration has them, hinted or not.
    if (mapHints.count("pipewire") || Defined("pipewire"))
        v.push_back({"pipewire", "PipeWire sound server", mapHints["pipewire"], eAlsaKind::Shared});
    if (mapHints.count("pulse") || Defined("pulse"))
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

    std::vector<std::string> vNamed = NamedPcms();
    vNamed.insert(vNamed.end(), vAdopted.begin(), vAdopted.end());
    for (const std::string &strPcm : vNamed)
    {
        if (std::any_of(v.begin(), v.end(), [&](const stAlsaDeviceInfo &i) { return i.strPcm == strPcm; }))
            continue;
        const auto it = mapHints.find(strPcm);
        const std::string strDesc = it != mapHints.end() && !it->second.empty() ? it->second : strPcm;
        v.push_back({strPcm, strDesc, strPcm, eAlsaKind::Named});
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
    // read afresh may say otherwise), and the PCMs asked for by name; the
    // identifiers come back the same.
    void Forget()
    {
        std::vector<std::shared_ptr<clAlsaDevice>> vOld;
        std::lock_guard<std::mutex> lock(mtxTable);
        vAdopted.clear();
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
        std::vector<std::string> vAdoptedNow;
        {
            std::lock_guard<std::mutex> lock(mtxTable);
            vAdoptedNow = vAdopted;
        }
        const auto vInfo = Scan(vAdoptedNow);
        std::vector<std::shared_ptr<clAlsaDevice>> vOld;
        std::unique_lock<std::mutex> lock(mtxTable);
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
        lock.unlock();
        ChooseDefault();
        // vOld's devices are idle: they go when this returns.
    }

    // The default output device: ALSA's default (listed first) when it
    // opens; otherwise the first device that does, the sound servers before
    // the cards before the PCMs named, and a notice that says why.
    void ChooseDefault()
    {
        std::vector<std::shared_ptr<clAlsaDevice>> v;
        {
            std::lock_guard<std::mutex> lock(mtxTable);
            v = vDevices;
        }
        AudioObjectID uChosen = v.empty() ? kAudioObjectUnknown : v.front()->uId;
        std::string strNote;
        if (!v.empty() && !v.front()->Opens())
        {
            strNote = v.front()->Failure();
            bool bFound = false;
            for (eAlsaKind eKind : {eAlsaKind::Shared, eAlsaKind::Hardware, eAlsaKind::Named})
                for (size_t i = 1; i < v.size() && !bFound; i++)
                    if (v[i]->Info.eKind == eKind && v[i]->Opens())
                    {
                        uChosen = v[i]->uId;
                        bFound = true;
                    }
        }
        std::lock_guard<std::mutex> lock(mtxTable);
        uDefault = uChosen;
        strNotice = strNote;
    }

    std::string Notice() override
    {
        std::lock_guard<std::mutex> lock(mtxTable);
        return strNotice;
    }

    // A PCM listed under that name, or one ALSA opens by it (such as a PCM
    // of ~/.asoundrc that VLT_ALSA_DEVICES does not name): listed from now on.
    AudioObjectID TranslateUID(const std::string &strPcm) override
    {
        if (const AudioObjectID uId = DeviceId(strPcm); uId != kAudioObjectUnknown)
            return uId;
        if (strPcm.empty() || !clAlsaDevice(kAudioObjectUnknown, {strPcm, strPcm, strPcm, eAlsaKind::Named}).Opens())
            return kAudioObjectUnknown;
        {
            std::lock_guard<std::mutex> lock(mtxTable);
            if (std::find(vAdopted.begin(), vAdopted.end(), strPcm) == vAdopted.end())
                vAdopted.push_back(strPcm);
        }
        Rescan();
        return DeviceId(strPcm);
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
                ChooseDefault();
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
    std::vector<std::string> vAdopted;
    std::string strNotice;
};

}   // namespace

clAudioHardware &AlsaHardware()
{
    return clAlsaHardware::Get();
}

bool AlsaHasDevices(std::string &strWhy)
{
    std::string strWords;
    if (!AlsaConfigReads(strWords))
    {
        // Nothing of ALSA opens without it, not even a card.
        strWhy = "ALSA's configuration could not be read: " + strWords;
        return false;
    }
    int iCard = -1;
    if (snd_card_next(&iCard) == 0 && iCard >= 0)
        return true;
    // No card: a PCM of the configuration that opens is still a device (a
    // sound server, or a PCM of one's own), even when ALSA's default does not.
    std::vector<std::string> vPcms = {"default"};
    for (const char *cpServer : {"pipewire", "pulse"})
        if (Defined(cpServer))
            vPcms.push_back(cpServer);
    for (const std::string &strPcm : NamedPcms())
        vPcms.push_back(strPcm);
    std::string strDefault;
    for (const std::string &strPcm : vPcms)
    {
        clAlsaWords words;
        snd_pcm_t *pPcm = nullptr;
        const int iOpen = AlsaCalls().open(&pPcm, strPcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (iOpen >= 0)
            snd_pcm_close(pPcm);
        if (iOpen >= 0 || iOpen == -EBUSY)
            return true;
        if (strDefault.empty())
            strDefault = words.Reason(iOpen);
    }
    strWhy = "ALSA's default device cannot be opened: " + strDefault;
    return false;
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
