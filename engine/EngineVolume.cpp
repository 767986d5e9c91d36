// Volume, phase inversion and per-channel level trims: one linear gain per
// output channel, handed to the channel's ramped limiter.
#include "engine/VorlentaEngine.h"

#include <algorithm>
#include <cmath>

void clVorlentaEngine::SetVolume(bool bInvertP, bool bLock, double dVolumeP)
{
    if (!bVolumeControl)
        return;
    const double dGain = pow(10.0, dVolumeP / 20.0);
    double dValue = dVolumeLimit < dGain ? dVolumeLimit : dGain;
    if (bInvertP)
        dValue = -dValue;
    // The chain set-up reads the stored volume under the engine lock.
    clSafeMutex guard(mutexEngine);
    if (bLock)
        guard.Wait();
    dVolume = dVolumeP;
    bInvert = bInvertP;
    for (int i = 0; i < CHANNELS_MAX; i++)
    {
        const double dChannel = bSpeakers ? dValue * aSpeaker[i].dLevel : dValue;
        aLimiterRamp[i].SetGain(dChannel);
        // DSD sources passed on directly keep the modulators' fixed headroom.
        if (!bDirectSDM)
            aModulator[i].SetGain(dChannel);
    }
}

void clVorlentaEngine::SetChannelLevels(const double *dpLevels, size_t sizeCount)
{
    const size_t sizeLevels = std::min<size_t>(sizeCount, CHANNELS_MAX);
    // The playback thread sets the speakers up under the engine lock.
    clSafeMutex guard(mutexEngine);
    guard.Wait();
    for (size_t i = 0; i < sizeLevels; i++)
        aSpeaker[i].dLevel = pow(10.0, dpLevels[i] / 20.0);
    // The stored inversion stays in force; the levels change only the gains.
    SetVolume(bInvert, false, dVolume);
}
