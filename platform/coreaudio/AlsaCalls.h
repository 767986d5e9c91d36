// The alsa-lib calls through which the ALSA devices open, probe and play a
// PCM, gathered in one table so that a test can stand in for one of them:
// make a device busy at open, fail a write with an underrun, a suspend or an
// unplug, or narrow what a device reports to what a given DAC takes.
#pragma once

#include <alsa/asoundlib.h>

struct stAlsaCalls
{
    int (*open)(snd_pcm_t **ppPcm, const char *cpName, snd_pcm_stream_t eStream, int iMode);
    int (*set_format)(snd_pcm_t *pPcm, snd_pcm_hw_params_t *pParams, snd_pcm_format_t eFormat);
    int (*test_rate)(snd_pcm_t *pPcm, snd_pcm_hw_params_t *pParams, unsigned int uRate, int iDir);
    int (*get_channels_min)(const snd_pcm_hw_params_t *pParams, unsigned int *puChannels);
    int (*get_channels_max)(const snd_pcm_hw_params_t *pParams, unsigned int *puChannels);
    snd_pcm_sframes_t (*writei)(snd_pcm_t *pPcm, const void *pBuffer, snd_pcm_uframes_t ulFrames);
    int (*resume)(snd_pcm_t *pPcm);
};

// The calls in force (alsa-lib's own unless a test replaced them).
const stAlsaCalls &AlsaCalls();
