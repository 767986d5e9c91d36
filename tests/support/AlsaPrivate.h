// A private ALSA configuration for a test: a top-level file of its own
// (ALSA_CONFIG_PATH) that never reads the machine's, whose PCMs are `file`
// PCMs over `null`, so what a device was given lands byte for byte in a file
// of the test's temporary folder. Header only: the tests that use it link
// the platform layer.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <iterator>
#include <string>
#include <vector>

#include "platform/coreaudio/AlsaAudio.h"
#include "support/TestSupport.h"

namespace vlt_test
{

class clAlsaPrivate
{
public:
    // vRecorders: PCMs listed as devices besides "default" (VLT_ALSA_DEVICES),
    // each recording into Recording(name); strExtra: more of the
    // configuration (PCMs, plugin types), "default" included to replace it.
    explicit clAlsaPrivate(const std::vector<std::string> &vRecorders = {}, const std::string &strExtra = "")
    {
        std::ofstream out(Config());
        if (strExtra.find("pcm.!default") == std::string::npos)
            out << "pcm.!default " << FilePcm("default") << "\n";
        std::string strDevices;
        for (const auto &strName : vRecorders)
        {
            out << "pcm." << strName << " " << FilePcm(strName) << "\n";
            strDevices += (strDevices.empty() ? "" : ",") + strName;
        }
        out << strExtra << "\n";
        out.close();
        setenv("ALSA_CONFIG_PATH", Config().c_str(), 1);
        setenv("VLT_COREAUDIO_BACKEND", "alsa", 1);
        setenv("VLT_ALSA_DEVICES", strDevices.c_str(), 1);
        clAlsaAudio::Use();
    }

    ~clAlsaPrivate()
    {
        clAlsaAudio::ResetCalls();
        unsetenv("VLT_ALSA_DEVICES");
        setenv("VLT_COREAUDIO_BACKEND", "sim", 1);
    }

    std::string Config() const { return dir.File("asound.conf"); }
    // The file the PCM of that name records into.
    std::string Recording(const std::string &strName) const { return dir.File(strName + ".raw"); }
    const std::string &Dir() const { return dir.Path(); }

    // A PCM definition that records into Recording(strName) over null.
    std::string FilePcm(const std::string &strName, const std::string &strHint = "") const
    {
        return "{ type file slave.pcm { type null } file \"" + Recording(strName) + "\" format raw" +
            (strHint.empty() ? "" : " hint { show on description \"" + strHint + "\" }") + " }";
    }

    std::vector<unsigned char> Recorded(const std::string &strName) const
    {
        std::ifstream in(Recording(strName), std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    clTempDir dir;
};

// A DAC that takes only these formats (empty: every one the PCM takes), with
// a fixed channel count (0: as the PCM says): what the device offers is
// narrowed through the ALSA call table, the writes still land in the file.
struct stAlsaNarrow
{
    std::mutex mtx;
    std::set<int> setFormats;
    unsigned int uChannels = 0;

    static stAlsaNarrow &Get()
    {
        static stAlsaNarrow n;
        return n;
    }
    static int Format(snd_pcm_t *p, snd_pcm_hw_params_t *hw, snd_pcm_format_t f)
    {
        {
            std::lock_guard<std::mutex> lock(Get().mtx);
            if (!Get().setFormats.empty() && !Get().setFormats.count(f))
                return -EINVAL;
        }
        return snd_pcm_hw_params_set_format(p, hw, f);
    }
    static int ChannelsMin(const snd_pcm_hw_params_t *hw, unsigned int *pu)
    {
        std::lock_guard<std::mutex> lock(Get().mtx);
        if (Get().uChannels)
            return *pu = Get().uChannels, 0;
        return snd_pcm_hw_params_get_channels_min(hw, pu);
    }
    static int ChannelsMax(const snd_pcm_hw_params_t *hw, unsigned int *pu)
    {
        std::lock_guard<std::mutex> lock(Get().mtx);
        if (Get().uChannels)
            return *pu = Get().uChannels, 0;
        return snd_pcm_hw_params_get_channels_max(hw, pu);
    }
};

// The calls of such a DAC, for a test to change further before SetCalls.
inline stAlsaCalls NarrowedCalls(std::set<int> setFormats, unsigned int uChannels)
{
    {
        std::lock_guard<std::mutex> lock(stAlsaNarrow::Get().mtx);
        stAlsaNarrow::Get().setFormats = std::move(setFormats);
        stAlsaNarrow::Get().uChannels = uChannels;
    }
    stAlsaCalls calls = clAlsaAudio::DefaultCalls();
    calls.set_format = stAlsaNarrow::Format;
    calls.get_channels_min = stAlsaNarrow::ChannelsMin;
    calls.get_channels_max = stAlsaNarrow::ChannelsMax;
    return calls;
}

inline void NarrowAlsaDevices(std::set<int> setFormats, unsigned int uChannels)
{
    clAlsaAudio::SetCalls(NarrowedCalls(std::move(setFormats), uChannels));
    clAlsaAudio::Use();
}

}   // namespace vlt_test
