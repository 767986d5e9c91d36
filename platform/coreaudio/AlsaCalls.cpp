// alsa-lib's calls, or those a test put in their place.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/coreaudio/AlsaAudio.h"

namespace
{

const stAlsaCalls kDefaultCalls = {snd_pcm_open, snd_pcm_hw_params_set_format, snd_pcm_hw_params_test_rate,
    snd_pcm_hw_params_get_channels_min, snd_pcm_hw_params_get_channels_max, snd_pcm_writei, snd_pcm_resume};

// Replaced tables are kept for the process's life: a device thread may still
// be inside a call of the one it read.
std::atomic<const stAlsaCalls *> gpCalls{&kDefaultCalls};

}   // namespace

const stAlsaCalls &AlsaCalls()
{
    return *gpCalls.load();
}

void clAlsaAudio::SetCalls(const stAlsaCalls &calls)
{
    static std::mutex mtx;
    static std::vector<std::unique_ptr<stAlsaCalls>> vKept;
    std::lock_guard<std::mutex> lock(mtx);
    vKept.push_back(std::make_unique<stAlsaCalls>(calls));
    gpCalls = vKept.back().get();
}

stAlsaCalls clAlsaAudio::DefaultCalls()
{
    return kDefaultCalls;
}

void clAlsaAudio::ResetCalls()
{
    gpCalls = &kDefaultCalls;
}
